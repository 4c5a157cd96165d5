// ssotool serve: accepts logins over TCP and runs the server side of each
// (AcceptLogin until the provider names the user) through a CSSOWrapper of
// its own; frames.h describes the conversation.
//
// Threads: one I/O thread (this one) runs every socket, timer and session
// step; the provider calls block, so they run on a pool of worker threads,
// and their outcome is posted back. A session has at most one operation
// under way, a read, a write or one provider call, so no login exchange is
// ever stepped from two threads at once, and session state is only touched
// on the I/O thread.
//
// Bounds (serve_limits.h): every read of a frame and every write has a
// deadline (--io-timeout), and the whole login one of its own from the
// accept (--login-timeout); a login takes at most kMaxLoginSteps steps, and
// a connection carries one login; at most --max-connections connections
// are served at once, further ones wait in the listen backlog until one
// ends, and at most --max-per-peer of them from one address, further ones
// from it are refused at once; a frame is at most --max-frame bytes, held
// in memory only as its bytes arrive.
//
// Output, on standard output, each line written whole at once:
//   listening on ADDR:PORT
//   login from PEER: ok: user "NAME"
//   login from PEER: refused by the provider: DETAILS (result R, error code C)
//   login from PEER: refused: WHY       (a frame the server refuses, or
//                                        a peer over --max-per-peer)
//   login from PEER: dropped: WHY       (late, gone, or the server stopped)
//   stopping on SIGTERM: ...
//   stopped
// One line per connection; texts that others chose are escaped. Standard
// error is for the tool's own failure and --trace.
//
// SIGINT or SIGTERM: stop accepting, let the connections in flight finish
// within --drain-seconds, drop the rest, exit 0. A second signal drops them
// at once.
//
// The listening, the accepting within the bounds, the signals and the
// drain are serve_listener.h's, shared with --http, which serves HTTP
// Negotiate instead with the same options (http_serve.h).

#include <array>
#include <asio.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "tools/ssotool/cli/command_line.h"
#include "tools/ssotool/cli/commands.h"
#include "tools/ssotool/cli/io.h"
#include "tools/ssotool/cli/text.h"
#include "tools/ssotool/cli/tool_errors.h"
#include "tools/ssotool/login/frames.h"
#include "tools/ssotool/login/http_serve.h"
#include "tools/ssotool/login/login_options.h"
#include "tools/ssotool/login/net.h"
#include "tools/ssotool/login/provider_host.h"
#include "tools/ssotool/login/serve_limits.h"
#include "tools/ssotool/login/serve_listener.h"
#include "tools/ssotool/login/serve_settings.h"

namespace ssotool {
namespace {

using asio::ip::tcp;
using Clock = LoginDeadline::Clock;

constexpr char kDefaultMaxConnections[] = "256";
constexpr unsigned kMaxMaxConnections = 100000;
constexpr unsigned kMaxWorkers = 256;
constexpr char kDefaultDrainSeconds[] = "10";
constexpr char kDefaultLoginTimeout[] = "10";
// --max-per-peer by default: this share of --max-connections, at least 1.
constexpr size_t kDefaultPeerShare = 4;

struct ServeOptions {
  std::string listen;
  std::string providerConfig;
  std::string server;
  std::string maxConnections = kDefaultMaxConnections;
  std::string maxFrame = kDefaultMaxFrame;
  std::string ioTimeout = kDefaultIoTimeout;
  std::string loginTimeout = kDefaultLoginTimeout;
  std::string maxPerPeer;
  bool maxPerPeerGiven = false;  // else the default share
  std::string drainSeconds = kDefaultDrainSeconds;
  std::string workers = "0";
  bool trace = false;
  bool http = false;
};

Refusal ToolRefusal(const std::string& why) {
  return Refusal{kToolRefusalResult, kToolRefusalCode, why};
}

class Server : public Listener {
 public:
  using Listener::Listener;

 private:
  std::shared_ptr<Connection> Admit(tcp::socket socket, std::string peer,
                                    PeerTable::Slot slot) override;
  std::string TurnedAwayAnswer(const std::string& why) const override;
};

class Session : public Connection,
                public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket, std::string peer,
          PeerTable::Slot slot)
      : m_server(server),
        m_socket(std::move(socket)),
        m_deadline(m_socket.get_executor()),
        m_login(Clock::now(), settings().loginTimeout, settings().ioTimeout),
        m_peer(std::move(peer)),
        m_slot(std::move(slot)) {}

  void Start() { ReadStep(); }

  // A connection carries its login from the first frame: it has the drain
  // to finish it.
  void Stop() override {}

  // The server stops: the connection is dropped at its next step.
  void Drop() override {
    if (m_ended) return;
    m_dropped = true;
    asio::error_code ignored;
    m_socket.cancel(ignored);
  }

 private:
  const ServerSettings& settings() const { return m_server.settings(); }

  void ReadStep() {
    if (m_dropped) return End(kServerStopped);
    Arm(m_login.ForOperationAt(Clock::now()));
    AsyncReadFrame(m_socket, m_frame, settings().maxFrame,
                   [self = shared_from_this()](const asio::error_code& error,
                                               std::optional<std::string> why) {
                     self->OnFrame(error, std::move(why));
                   });
  }

  void OnFrame(const asio::error_code& error,
               std::optional<std::string> refused) {
    Disarm();
    if (m_dropped) return End(kServerStopped);
    if (error) return EndRead(error);
    if (refused) return Refuse(ToolRefusal(*refused), "refused: " + *refused);
    Frame frame;
    try {
      frame = DecodeFrame(m_frame);
    } catch (const FrameError& bad) {
      return Refuse(ToolRefusal(bad.what()),
                    std::string("refused: ") + bad.what());
    }
    std::vector<unsigned char>().swap(m_frame);
    LoginStep* step = std::get_if<LoginStep>(&frame);
    if (step == nullptr) {
      const std::string why =
          "a server error from the client, where a login step was expected";
      return Refuse(ToolRefusal(why), "refused: " + why);
    }
    if (std::optional<std::string> why =
            m_single.Check(LoginName(*step), step->message)) {
      return Refuse(ToolRefusal(*why), "refused: " + *why);
    }
    if (++m_steps > kMaxLoginSteps) {
      const std::string why = "the exchange did not end within " +
                              std::to_string(kMaxLoginSteps) + " steps";
      return Refuse(ToolRefusal(why), "refused: " + why);
    }
    Accept(std::move(*step));
  }

  // A read that failed: late, the client gone, or the connection broken.
  void EndRead(const asio::error_code& error) {
    if (m_deadline.timedOut()) {
      const std::string why =
          m_deadline.lateForLogin()
              ? LoginLate()
              : "no complete frame within " + SecondsText(settings().ioTimeout);
      return Refuse(ToolRefusal(why), "dropped: " + why);
    }
    if (error == asio::error::eof) {
      return End(m_steps == 0 ? "dropped: the client closed the connection "
                                "before its first frame"
                              : "dropped: the client closed the connection "
                                "mid-exchange");
    }
    End("dropped: " + error.message());
  }

  // The provider call blocks: it runs on a worker, and its outcome comes
  // back to the I/O thread.
  void Accept(LoginStep step) {
    asio::post(m_server.workers(),
               [self = shared_from_this(), step = std::move(step)]() mutable {
                 StepOutcome outcome = self->m_server.provider().Accept(
                     self->settings().server, step.message);
                 asio::io_context& io = self->m_server.io();
                 asio::post(io, [self = std::move(self), step = std::move(step),
                                 outcome = std::move(outcome)]() mutable {
                   self->OnAccepted(std::move(step), std::move(outcome));
                 });
               });
  }

  void OnAccepted(LoginStep step, StepOutcome outcome) {
    if (m_dropped) return End(kServerStopped);
    // The provider took the rest of the login's time: its answer would
    // arrive after the deadline.
    if (m_login.PassedAt(Clock::now())) {
      return Refuse(ToolRefusal(LoginLate()), "dropped: " + LoginLate());
    }
    if (outcome.refusal) {
      return Refuse(*outcome.refusal,
                    "refused by the provider: " + Describe(*outcome.refusal));
    }
    if (!outcome.user && outcome.result != TESMO_RESULT_CONTINUE) {
      const std::string why =
          "the provider ended the exchange without naming the user (result " +
          std::to_string(outcome.result) + ")";
      return Refuse(ToolRefusal(why), "refused: " + why);
    }
    LoginStep answer{m_server.provider().name(), std::move(step.user),
                     std::move(step.target), std::move(step.exchange),
                     std::move(outcome.message)};
    std::vector<unsigned char> frame;
    try {
      frame = EncodeFrame(answer);
    } catch (const ToolFailure& failure) {
      return Refuse(ToolRefusal(failure.what()),
                    std::string("refused: ") + failure.what());
    }
    if (!outcome.user) {
      Send(std::move(frame), [this] { ReadStep(); });
      return;
    }
    const std::string user = Quoted(Utf8OrMark(*outcome.user));
    Send(
        std::move(frame), [this, user] { End("ok: user " + user); },
        " after the provider authenticated " + user);
  }

  // Writes `frame`, then runs `then` on this session; a failure ends the
  // session, its log line followed by `context`.
  void Send(std::vector<unsigned char> frame, std::function<void()> then,
            std::string context = "") {
    m_out = std::move(frame);
    Arm(m_login.ForOperationAt(Clock::now()));
    AsyncWriteFrame(m_socket, m_out,
                    [self = shared_from_this(), then = std::move(then),
                     context = std::move(context)](const asio::error_code& e) {
                      self->OnSent(e, then, context);
                    });
  }

  // A frame that went out counts even when the server is stopping or the
  // deadline expired as it went: `then` decides what comes next.
  void OnSent(const asio::error_code& error, const std::function<void()>& then,
              const std::string& context) {
    Disarm();
    std::vector<unsigned char>().swap(m_out);
    if (!error) return then();
    if (m_dropped) return End(kServerStopped + context);
    if (m_deadline.timedOut() && m_deadline.lateForLogin()) {
      return End("dropped: " + LoginLate() + context);
    }
    if (m_deadline.timedOut()) {
      return End("dropped: the client took no answer within " +
                 SecondsText(settings().ioTimeout) + context);
    }
    End("dropped: cannot answer the client: " + error.message() + context);
  }

  // Sends a server error where the connection still takes one, then ends
  // with `outcome`. The error has a frame's time to leave even when the
  // login's deadline has passed: it says why the login ends.
  void Refuse(const Refusal& refusal, const std::string& outcome) {
    try {
      m_out = EncodeFrame(refusal);
    } catch (const ToolFailure&) {
      return End(outcome);
    }
    Arm({Clock::now() + settings().ioTimeout, false});
    AsyncWriteFrame(m_socket, m_out,
                    [self = shared_from_this(),
                     outcome](const asio::error_code&) { self->End(outcome); });
  }

  // Logs the connection's one line and closes it.
  void End(const std::string& outcome) {
    if (m_ended) return;
    m_ended = true;
    Disarm();
    WriteLogLine("login from " + m_peer + ": " + outcome);
    Linger();
  }

  // Closing waits for what the client still sends, so that it does not
  // lose the last frame to a reset.
  void Linger() {
    ssotool::Linger(m_socket, m_deadline.timer(), settings().ioTimeout,
                    [self = shared_from_this()] { self->Close(); });
  }

  void Close() {
    asio::error_code ignored;
    m_deadline.timer().cancel();
    m_socket.close(ignored);
    m_slot.reset();
    m_server.Ended(this);
  }

  std::string LoginLate() const {
    return "the login did not complete within " + SecondsText(m_login.whole());
  }

  // What the frames say about which login they belong to: their four IDs,
  // which a frame's ID field joins with line feeds and none of which can
  // hold one, as the bytes of their UTF-16.
  static std::string LoginName(const LoginStep& step) {
    std::u16string name;
    for (const std::u16string* id :
         {&step.provider, &step.user, &step.target, &step.exchange}) {
      name += *id;
      name += u'\n';
    }
    return std::string(reinterpret_cast<const char*>(name.data()),
                       name.size() * sizeof(char16_t));
  }

  // Every read and write runs against its deadline (`due`: the frame's or
  // the whole login's).
  void Arm(const LoginDeadline::Due& due) {
    m_deadline.Arm(due, shared_from_this(), m_socket, m_ended);
  }

  void Disarm() { m_deadline.Disarm(); }

  static constexpr char kServerStopped[] =
      "dropped: the server stopped before the login completed";

  Server& m_server;
  tcp::socket m_socket;
  OperationDeadline m_deadline;
  const LoginDeadline m_login;
  const std::string m_peer;
  std::optional<PeerTable::Slot> m_slot;
  SingleLogin m_single;
  std::vector<unsigned char> m_frame;
  std::vector<unsigned char> m_out;
  int m_steps = 0;
  bool m_dropped = false;
  bool m_ended = false;
};

std::shared_ptr<Connection> Server::Admit(tcp::socket socket, std::string peer,
                                          PeerTable::Slot slot) {
  auto session = std::make_shared<Session>(*this, std::move(socket),
                                           std::move(peer), std::move(slot));
  session->Start();
  return session;
}

std::string Server::TurnedAwayAnswer(const std::string& why) const {
  const std::vector<unsigned char> frame = EncodeFrame(ToolRefusal(why));
  return std::string(frame.begin(), frame.end());
}

ServerSettings CheckOptions(const ServeOptions& options) {
  ServerSettings settings;
  settings.listen = ParseEndpoint(options.listen, "--listen");
  settings.server = WideArgument(options.server, "--server").c_str();
  settings.maxConnections =
      ParseNumber(options.maxConnections, "--max-connections", 1,
                  kMaxMaxConnections, "a number of connections");
  settings.maxPerPeer =
      !options.maxPerPeerGiven
          ? std::max<size_t>(1, settings.maxConnections / kDefaultPeerShare)
          : ParseNumber(options.maxPerPeer, "--max-per-peer", 1,
                        static_cast<unsigned>(settings.maxConnections),
                        "a number of connections");
  settings.maxFrame = ParseMaxFrame(options.maxFrame);
  settings.ioTimeout = ParseSeconds(options.ioTimeout, "--io-timeout");
  settings.loginTimeout = ParseSeconds(options.loginTimeout, "--login-timeout");
  settings.drain = ParseSeconds(options.drainSeconds, "--drain-seconds");
  const unsigned workers = ParseNumber(options.workers, "--workers", 0,
                                       kMaxWorkers, "a number of threads");
  settings.workers = workers != 0
                         ? workers
                         : std::max(2u, std::thread::hardware_concurrency());
  return settings;
}

int RunServe(const ServeOptions& options) {
  const ServerSettings settings = CheckOptions(options);
  const std::string& configPath = ProviderConfigPath(options.providerConfig);
  // Before any thread starts: the provider's host may set TAMLIB_REGISTRY.
  LoginSide side(configPath, options.trace);
  if (options.http) return RunHttpServe(settings, side.provider());
  Server server(settings, side.provider());
  return server.Run("");
}

}  // namespace

void AddServeCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* command = app.add_subcommand(
      "serve",
      "Accept logins over TCP and run the server side of each with the SSO "
      "provider of --provider-config, one line per login on standard output");
  command->footer(kExitCodesFooter);
  command
      ->add_option("--listen", options->listen,
                   "Where to listen: a numeric address and a port (0: any "
                   "free port; the first line says which)")
      ->option_text("ADDR:PORT")
      ->required();
  AddProviderConfigOption(*command, options->providerConfig);
  command
      ->add_option("--server", options->server,
                   "The name the server answers to, passed to AcceptLogin "
                   "(default: empty, as the provider takes it)")
      ->option_text("NAME");
  command
      ->add_option("--max-connections", options->maxConnections,
                   "Connections served at once; more wait in the listen "
                   "backlog")
      ->option_text(std::string("N (default ") + kDefaultMaxConnections + ")");
  CLI::Option* maxPerPeer =
      command
          ->add_option(
              "--max-per-peer", options->maxPerPeer,
              "Connections served at once from one address, 1 to "
              "--max-connections (the default at least 1); further ones "
              "from it are refused and logged")
          ->option_text("N (default a quarter of --max-connections)");
  AddMaxFrameOption(*command, options->maxFrame);
  AddIoTimeoutOption(*command, options->ioTimeout,
                     "Seconds that each frame may take to arrive or leave");
  command
      ->add_option("--login-timeout", options->loginTimeout,
                   "Seconds that a whole login may take, from the connection "
                   "to the last step")
      ->option_text(std::string("SECONDS (default ") + kDefaultLoginTimeout +
                    ")");
  command
      ->add_option("--drain-seconds", options->drainSeconds,
                   "Seconds that logins in flight have to finish after SIGINT "
                   "or SIGTERM")
      ->option_text(std::string("SECONDS (default ") + kDefaultDrainSeconds +
                    ")");
  command
      ->add_option("--workers", options->workers,
                   "Threads for the provider's calls; 0 is one per core, at "
                   "least 2")
      ->option_text("N (default 0)");
  command->add_flag("--http", options->http,
                    "Speak HTTP/1.1 with Negotiate (RFC 4559) instead of "
                    "frames: bare GSS-API tokens for the Kerberos provider, "
                    "--max-frame bounding each request head");
  command->add_flag("--trace", options->trace, kTraceHelp);
  command->callback([&action, options, maxPerPeer] {
    options->maxPerPeerGiven = maxPerPeer->count() > 0;
    action = [options] { return RunServe(*options); };
  });
}

}  // namespace ssotool
