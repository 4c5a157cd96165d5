// ssotool login: connects to `ssotool serve` and runs the client side of a
// login (StartLogin, then ContinueLogin on each answer) through a
// CSSOWrapper of its own; frames.h describes the conversation.
//
// The login is complete when ContinueLogin answers 2: the server has proved
// itself too. Then it prints one line (or with --json one object) on
// standard output and exits 0. Anything else exits 1 with one line on
// standard error saying why (with --json, the object on standard output
// too): the server's error with its codes and details, the client
// provider's refusal, a connection that closed or failed, or no answer
// within --io-timeout.

#include <asio.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "tools/ssotool/cli/command_line.h"
#include "tools/ssotool/cli/commands.h"
#include "tools/ssotool/cli/io.h"
#include "tools/ssotool/cli/json_line.h"
#include "tools/ssotool/cli/text.h"
#include "tools/ssotool/cli/tool_errors.h"
#include "tools/ssotool/login/frames.h"
#include "tools/ssotool/login/http_login.h"
#include "tools/ssotool/login/login_options.h"
#include "tools/ssotool/login/net.h"
#include "tools/ssotool/login/provider_host.h"

namespace ssotool {
namespace {

using asio::ip::tcp;
using Milliseconds = std::chrono::milliseconds;

struct LoginOptions {
  std::string connect;
  std::string providerConfig;
  std::string target;
  std::string user;
  std::string maxFrame = kDefaultMaxFrame;
  std::string ioTimeout = kDefaultIoTimeout;
  std::string http;
  // Whether --http was given (it may be given empty), and --connect.
  bool useHttp = false;
  bool connectGiven = false;
  bool json = false;
  bool trace = false;
};

// Why a login did not complete; `refusal` when a provider or the server
// refused it, `side` saying whose.
struct LoginFailed {
  std::string reason;
  std::optional<Refusal> refusal;
  const char* side = nullptr;
};

[[noreturn]] void Fail(std::string reason) {
  throw LoginFailed{std::move(reason), std::nullopt, nullptr};
}

// A connection whose every operation runs against the deadline.
class Connection : private TimedClientConnection<Fail> {
 public:
  Connection(Milliseconds timeout, uint32_t maxFrame)
      : TimedClientConnection(timeout), m_maxFrame(maxFrame) {}

  void Connect(const tcp::endpoint& server) {
    const asio::error_code error =
        Run("no connection to the server",
            [&](auto done) { m_socket.async_connect(server, done); });
    if (error) {
      Fail("cannot connect to " + EndpointText(server) + ": " +
           error.message());
    }
  }

  void Send(const std::vector<unsigned char>& frame) {
    const asio::error_code error =
        Run("no room to send to the server",
            [&](auto done) { AsyncWriteFrame(m_socket, frame, done); });
    if (error) Fail("cannot send to the server: " + error.message());
  }

  Frame Receive() {
    std::optional<std::string> refused;
    const asio::error_code error =
        Run("no answer from the server", [&](auto done) {
          AsyncReadFrame(m_socket, m_frame, m_maxFrame,
                         [&refused, done](const asio::error_code& e,
                                          std::optional<std::string> why) {
                           refused = std::move(why);
                           done(e);
                         });
        });
    if (error == asio::error::eof) {
      Fail("the server closed the connection before the login completed");
    }
    if (error) Fail("the connection to the server failed: " + error.message());
    try {
      if (refused) throw FrameError(*refused);
      return DecodeFrame(m_frame);
    } catch (const FrameError& bad) {
      Fail(std::string("the server's frame is refused: ") + bad.what());
    }
  }

 private:
  const uint32_t m_maxFrame;
  std::vector<unsigned char> m_frame;
};

[[noreturn]] void Refused(const char* side, const std::string& what,
                          const Refusal& refusal) {
  throw LoginFailed{what + ": " + Describe(refusal), refusal, side};
}

// The conversation of frames.h, client side; answers the exchange's
// identifier once the login is complete. The login starts before the
// connection is made, so that a client whose provider cannot start one (no
// key for the user, expired credentials) never troubles the server.
std::u16string Converse(ProviderHost& provider, Connection& connection,
                        const tcp::endpoint& server, const std::u16string& user,
                        const std::u16string& target) {
  StepOutcome step = provider.Start(user, target);
  if (step.refusal) {
    Refused("client", "the provider cannot start the login", *step.refusal);
  }
  if (step.result != TESMO_RESULT_CONTINUE) {
    Fail("the provider has no first message for the server (result " +
         std::to_string(step.result) + ")");
  }
  const std::u16string exchange = step.exchange;
  connection.Connect(server);
  for (int round = 0;; ++round) {
    if (round == kMaxLoginSteps) {
      Fail("the login did not end within " + std::to_string(kMaxLoginSteps) +
           " steps");
    }
    try {
      connection.Send(EncodeFrame(LoginStep{
          provider.name(), user, target, exchange, std::move(step.message)}));
    } catch (const ToolFailure& failure) {
      Fail(failure.what());
    }
    Frame answer = connection.Receive();
    if (const Refusal* refusal = std::get_if<Refusal>(&answer)) {
      Refused("server", "the server refused the login", *refusal);
    }
    step = provider.Continue(std::get<LoginStep>(answer).message);
    if (step.refusal) {
      Refused("client", "the provider refused the server's answer",
              *step.refusal);
    }
    if (step.result == TESMO_RESULT_DONE) return exchange;
    if (step.result != TESMO_RESULT_CONTINUE) {
      Fail("the provider answered " + std::to_string(step.result) +
           ", neither continue nor done");
    }
  }
}

nlohmann::ordered_json ReportOf(const LoginOptions& options,
                                const ProviderHost& provider) {
  // The outcome goes first; it is filled in at the end.
  return {{"outcome", nullptr},
          {"connect", options.connect},
          {"provider", Utf8(provider.name().c_str())},
          {"user", options.user},
          {"target", options.target}};
}

int RunLogin(const LoginOptions& options) {
  if (options.useHttp) {
    return RunHttpLogin({options.http, options.providerConfig, options.target,
                         options.user, options.maxFrame, options.ioTimeout,
                         options.json, options.trace});
  }
  if (!options.connectGiven) {
    throw UsageError("--connect or --http is required");
  }
  const tcp::endpoint server = ParseEndpoint(options.connect, "--connect");
  const std::string& configPath = ProviderConfigPath(options.providerConfig);
  const uint32_t maxFrame = ParseMaxFrame(options.maxFrame);
  const Milliseconds timeout = ParseSeconds(options.ioTimeout, "--io-timeout");
  const std::u16string user = WideArgument(options.user, "--user").c_str();
  const std::u16string target =
      WideArgument(options.target, "--target").c_str();
  for (const auto& [text, what] :
       {std::pair{&user, "--user"}, std::pair{&target, "--target"}}) {
    if (text->find(u'\n') != std::u16string::npos) {
      throw UsageError(std::string(what) +
                       " holds a line feed, which a frame cannot carry");
    }
  }
  LoginSide side(configPath, options.trace);
  ProviderHost& provider = side.provider();
  nlohmann::ordered_json report = ReportOf(options, provider);
  try {
    Connection connection(timeout, maxFrame);
    const std::u16string exchange =
        Converse(provider, connection, server, user, target);
    if (options.json) {
      report["outcome"] = "complete";
      report["exchange"] = Utf8(exchange.c_str());
      WriteJsonLine(report);
    } else {
      const std::string who = LoggedInUser(options.user);
      StandardOutput().Write(
          "login complete: " + who + " to " + Quoted(options.target) + " at " +
          EndpointText(server) + "; the server proved itself too\n");
    }
    return kExitOk;
  } catch (const LoginFailed& failed) {
    if (options.json) {
      report["outcome"] = "failed";
      report["reason"] = failed.reason;
      if (failed.refusal) {
        report["refused_by"] = failed.side;
        report["result"] = failed.refusal->result;
        report["error_code"] = failed.refusal->code;
        report["details"] = failed.refusal->details;
      }
      WriteJsonLine(report);
    }
    throw ToolFailure(failed.reason);
  }
}

}  // namespace

void AddLoginCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<LoginOptions>();
  CLI::App* command = app.add_subcommand(
      "login",
      "Log in to `ssotool serve` at --connect, or to an HTTP Negotiate "
      "server at --http, with the SSO provider of --provider-config; exits 0 "
      "once the login is complete and the server has proved itself too (an "
      "HTTP server that sends no final token is accepted and said to have "
      "proved nothing)");
  command->footer(kExitCodesFooter);
  CLI::Option* connect =
      command
          ->add_option("--connect", options->connect,
                       "The server: a numeric address and a port")
          ->option_text("ADDR:PORT");
  CLI::Option* http =
      command
          ->add_option("--http", options->http,
                       "Log in to an HTTP server with Negotiate (RFC 4559) "
                       "instead: GET this http:// URL with bare GSS-API tokens "
                       "for the Kerberos provider")
          ->option_text("URL")
          ->excludes(connect);
  AddProviderConfigOption(*command, options->providerConfig);
  command
      ->add_option("--target", options->target,
                   "The server to log in to, as the provider names it")
      ->option_text("NAME")
      ->required();
  command
      ->add_option("--user", options->user,
                   "The user to log in as (default: empty, as the provider "
                   "takes it)")
      ->option_text("NAME");
  AddMaxFrameOption(*command, options->maxFrame);
  AddIoTimeoutOption(*command, options->ioTimeout,
                     "Seconds that connecting and each frame may take");
  command->add_flag("--json", options->json,
                    "Print the outcome as one JSON object");
  command->add_flag("--trace", options->trace, kTraceHelp);
  command->callback([&action, options, connect, http] {
    options->connectGiven = connect->count() > 0;
    options->useHttp = http->count() > 0;
    action = [options] { return RunLogin(*options); };
  });
}

}  // namespace ssotool
