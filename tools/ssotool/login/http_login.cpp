#include "tools/ssotool/login/http_login.h"

#include <asio.hpp>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kerberos/negotiate_edge.h"
#include "tools/ssotool/cli/command_line.h"
#include "tools/ssotool/cli/io.h"
#include "tools/ssotool/cli/json_line.h"
#include "tools/ssotool/cli/text.h"
#include "tools/ssotool/cli/tool_errors.h"
#include "tools/ssotool/login/frames.h"
#include "tools/ssotool/login/http_message.h"
#include "tools/ssotool/login/login_options.h"
#include "tools/ssotool/login/net.h"
#include "tools/ssotool/login/provider_host.h"

namespace ssotool {
namespace {

using asio::ip::tcp;
using Milliseconds = std::chrono::milliseconds;
using tesmo_kerberos::EdgeRole;
using tesmo_kerberos::NegotiateEdge;
using tesmo_kerberos::NegotiateEdgeError;

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";
constexpr char kDefaultPort[] = "80";
// Of a body that is not the JSON of a reason, this much is quoted.
constexpr size_t kMaxQuotedBody = 200;

struct Url {
  std::string host;       // as written, an IPv6 address without brackets
  std::string port;       // digits
  std::string authority;  // for the Host field
  std::string path;       // with the query; "/" at least
};

[[noreturn]] void BadUrl(std::string_view url, const std::string& why) {
  throw UsageError("--http " + why + ", not '" + Printable(url) + "'");
}

Url ParseUrl(std::string_view text) {
  if (text.size() >= kHttpsScheme.size() &&
      std::equal(kHttpsScheme.begin(), kHttpsScheme.end(), text.begin(),
                 [](char a, char b) { return a == std::tolower(b); })) {
    throw UsageError(
        "--http takes http:// URLs only: this tool has no TLS, so it cannot "
        "speak https (put a TLS-terminating proxy before it, or test against "
        "a plain http:// endpoint)");
  }
  if (!text.starts_with(kHttpScheme)) BadUrl(text, "must be an http:// URL");
  std::string_view rest = text.substr(kHttpScheme.size());
  rest = rest.substr(0, rest.find('#'));
  const size_t slash = rest.find_first_of("/?");
  Url url;
  url.authority = std::string(rest.substr(0, slash));
  url.path =
      slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (url.path.front() == '?') url.path.insert(0, "/");
  std::string_view authority = url.authority;
  if (authority.find('@') != std::string_view::npos)
    BadUrl(text, "must not hold a user name or password");
  std::string_view port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) BadUrl(text, "has an unclosed '['");
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      BadUrl(text, "has text after its IPv6 address");
    if (!after.empty()) port = after.substr(1);
  } else {
    const size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) BadUrl(text, "names no host");
  url.port = port.empty() ? kDefaultPort : std::string(port);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(
      url.port.data(), url.port.data() + url.port.size(), number);
  if (error != std::errc() || end != url.port.data() + url.port.size() ||
      number == 0 || number > 65535)
    BadUrl(text, "has a port that is not 1 to 65535");
  for (char c : url.path) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      BadUrl(text, "has blanks or control characters in its path");
  }
  return url;
}

// Why a login did not complete; `refusal` when a provider refused it, and
// what the server answered when it did.
struct LoginFailed {
  std::string reason;
  const char* side = nullptr;
  std::optional<Refusal> refusal;
  std::optional<int> status;
  std::optional<nlohmann::ordered_json> response;
};

[[noreturn]] void Fail(std::string reason) {
  LoginFailed failed;
  failed.reason = std::move(reason);
  throw failed;
}

[[noreturn]] void Refused(const std::string& what, const Refusal& refusal) {
  LoginFailed failed;
  failed.reason = what + ": " + Describe(refusal);
  failed.side = "client";
  failed.refusal = refusal;
  throw failed;
}

struct Received {
  HttpResponse head;
  std::string body;
  bool keepsAlive = false;
};

// A connection whose every operation runs against the deadline.
class HttpConnection : private TimedClientConnection<Fail> {
 public:
  HttpConnection(Milliseconds timeout, uint32_t maxBytes)
      : TimedClientConnection(timeout), m_maxBytes(maxBytes), m_in(maxBytes) {}

  void Connect(const Url& url) {
    tcp::resolver resolver(m_io);
    tcp::resolver::results_type endpoints;
    asio::error_code error = Run("no address for the host", [&](auto done) {
      resolver.async_resolve(
          url.host, url.port, asio::ip::resolver_base::numeric_service,
          [&endpoints, done](const asio::error_code& e,
                             tcp::resolver::results_type found) {
            endpoints = std::move(found);
            done(e);
          });
    });
    if (error)
      Fail("cannot resolve " + Quoted(url.host) + ": " + error.message());
    error = Run("no connection to the server", [&](auto done) {
      asio::async_connect(m_socket, endpoints, done);
    });
    if (error) {
      Fail("cannot connect to " + Quoted(url.authority) + ": " +
           error.message());
    }
  }

  void Send(const std::string& request) {
    const asio::error_code error =
        Run("no room to send to the server", [&](auto done) {
          asio::async_write(m_socket, asio::buffer(request), done);
        });
    if (error) Fail("cannot send to the server: " + error.message());
  }

  Received Receive() {
    size_t headLength = 0;
    asio::error_code error = Run("no answer from the server", [&](auto done) {
      asio::async_read_until(
          m_socket, m_in, kHeadEnd,
          [&headLength, done](const asio::error_code& e, size_t n) {
            headLength = n;
            done(e);
          });
    });
    if (error == asio::error::not_found) {
      Fail("the server's answer has a head over " + std::to_string(m_maxBytes) +
           " bytes");
    }
    if (error == asio::error::eof) {
      Fail("the server closed the connection before the login completed");
    }
    if (error) Fail("the connection to the server failed: " + error.message());
    Received received;
    const std::string head(asio::buffers_begin(m_in.data()),
                           asio::buffers_begin(m_in.data()) + headLength);
    m_in.consume(headLength);
    std::optional<uint64_t> length;
    try {
      received.head = ParseResponseHead(head);
      length = ResponseBodyLength(received.head);
    } catch (const HttpError& bad) {
      Fail(std::string("the server's answer is refused: ") + bad.what());
    }
    received.keepsAlive =
        length && KeepsAlive(received.head.fields, received.head.minorVersion);
    received.body = ReadBody(length);
    return received;
  }

 private:
  // The body after the head: `length` bytes, or to the end of the
  // connection; at most m_maxBytes either way.
  std::string ReadBody(std::optional<uint64_t> length) {
    if (length && *length > m_maxBytes) {
      Fail("the server's answer has a body of " + std::to_string(*length) +
           " bytes, over " + std::to_string(m_maxBytes));
    }
    if (length && m_in.size() < *length) {
      const asio::error_code error =
          Run("no complete answer from the server", [&](auto done) {
            asio::async_read(m_socket, m_in,
                             asio::transfer_exactly(*length - m_in.size()),
                             done);
          });
      if (error) Fail("the server's answer ends early: " + error.message());
    } else if (!length) {
      const asio::error_code error =
          Run("no complete answer from the server",
              [&](auto done) { asio::async_read(m_socket, m_in, done); });
      if (error != asio::error::eof) {
        Fail(error == asio::error::not_found || !error
                 ? "the server's answer is over " + std::to_string(m_maxBytes) +
                       " bytes"
                 : "the server's answer ends early: " + error.message());
      }
    }
    const size_t size = length ? static_cast<size_t>(*length) : m_in.size();
    std::string body(asio::buffers_begin(m_in.data()),
                     asio::buffers_begin(m_in.data()) + size);
    m_in.consume(size);
    return body;
  }

  const uint32_t m_maxBytes;
  asio::streambuf m_in;
};

// The server's body as JSON, when it is.
std::optional<nlohmann::ordered_json> JsonBody(const std::string& body) {
  nlohmann::ordered_json parsed =
      nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// What the server said besides its status: the reason of a JSON body, or
// the start of the body itself.
std::string ServersReason(const Received& answer) {
  const std::optional<nlohmann::ordered_json> json = JsonBody(answer.body);
  if (json && json->is_object() && json->contains("reason") &&
      (*json)["reason"].is_string())
    return (*json)["reason"].get<std::string>();
  std::string text = answer.body.substr(0, kMaxQuotedBody);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

[[noreturn]] void ServerRefused(const std::string& what,
                                const Received& answer) {
  std::string reason = what + ": " + std::to_string(answer.head.status) + " " +
                       answer.head.reason;
  const std::string said = ServersReason(answer);
  if (!said.empty()) reason += ": " + said;
  LoginFailed failed;
  failed.reason = std::move(reason);
  failed.side = "server";
  failed.status = answer.head.status;
  failed.response = JsonBody(answer.body);
  throw failed;
}

// How the login ended: the server's last answer, and whether it proved
// itself with a final token.
struct Completed {
  Received answer;
  bool proved = false;
};

class NegotiateClient {
 public:
  NegotiateClient(ProviderHost& provider, HttpConnection& connection,
                  const Url& url)
      : m_provider(provider), m_connection(connection), m_url(url) {}

  Completed Login(const std::u16string& user, const std::u16string& target) {
    StepOutcome step = m_provider.Start(user, target);
    if (step.refusal)
      Refused("the provider cannot start the login", *step.refusal);
    if (step.result != TESMO_RESULT_CONTINUE) {
      Fail("the provider has no first message for the server (result " +
           std::to_string(step.result) + ")");
    }
    std::vector<uint8_t> token = Unwrap(step.message);
    m_connection.Connect(m_url);
    for (int leg = 0; leg < kMaxLoginSteps; ++leg) {
      m_connection.Send(Request(token));
      Received answer = m_connection.Receive();
      NegotiateField challenge;
      try {
        challenge =
            FindNegotiate(FieldValues(answer.head.fields, "www-authenticate"));
      } catch (const HttpError& bad) {
        Fail(std::string("the server's Negotiate answer is refused: ") +
             bad.what());
      }
      if (answer.head.status == kHttpOk) {
        if (!challenge.token.empty()) {
          Verify(Continue(challenge.token));
          return {std::move(answer), true};
        }
        // The first token alone: the server proved nothing.
        if (!m_heardServer) return {std::move(answer), false};
        // After the server's tokens, its provider judges the done.
        Verify(ContinueWith(DoneMessage()));
        return {std::move(answer), true};
      }
      if (answer.head.status != kHttpUnauthorized)
        ServerRefused("the server refused the login", answer);
      if (!challenge.present)
        ServerRefused("the server does not offer Negotiate", answer);
      if (challenge.token.empty())
        ServerRefused("the server refused the login", answer);
      if (!answer.keepsAlive) {
        Fail(
            "the server wants another leg but closes the connection, to "
            "which the legs are tied");
      }
      token = NextLeg(challenge.token);
    }
    Fail("the login did not end within " + std::to_string(kMaxLoginSteps) +
         " legs");
  }

 private:
  std::string Request(const std::vector<uint8_t>& token) const {
    return RequestHead("GET", m_url.path,
                       {{"Host", m_url.authority},
                        {"User-Agent", "ssotool"},
                        {"Accept", "application/json, */*"},
                        {"Authorization", NegotiateValue(token)}});
  }

  std::vector<uint8_t> Unwrap(const std::vector<unsigned char>& message) {
    try {
      return m_edge.Unwrap(message);
    } catch (const NegotiateEdgeError& bad) {
      Fail(std::string("the provider's message cannot go to the server: ") +
           bad.what());
    }
  }

  StepOutcome Continue(const std::vector<uint8_t>& token) {
    std::vector<uint8_t> message;
    try {
      message = m_edge.Wrap(token);
    } catch (const NegotiateEdgeError& bad) {
      Fail(std::string("the server's token is refused: ") + bad.what());
    }
    m_heardServer = true;
    return ContinueWith(message);
  }

  std::vector<uint8_t> DoneMessage() const {
    try {
      return m_edge.WrapDone();
    } catch (const NegotiateEdgeError& bad) {
      Fail(std::string("the server's done cannot reach the provider: ") +
           bad.what());
    }
  }

  StepOutcome ContinueWith(const std::vector<uint8_t>& message) {
    StepOutcome step = m_provider.Continue(message);
    if (step.refusal)
      Refused("the provider refused the server's answer", *step.refusal);
    return step;
  }

  // A 200 ends the login: the provider must be complete with it. One that
  // still has a token for the server (SPNEGO's list MIC, when the server
  // sent its own MIC with a 200) is refused: after a 200 no request of
  // this login is left to carry it, and the next one would begin another
  // login, so the server would never check what the client requires.
  static void Verify(const StepOutcome& step) {
    if (step.result == TESMO_RESULT_CONTINUE && !step.message.empty()) {
      Fail(
          "the server accepted (200) while the provider still has a token for "
          "it, which no request is left to carry: the login is not complete");
    }
    if (step.result != TESMO_RESULT_DONE) {
      Fail("the server accepted, but the provider is not done (result " +
           std::to_string(step.result) + "): the login is not complete");
    }
  }

  // A 401's token: the provider's answer goes to the server.
  std::vector<uint8_t> NextLeg(const std::vector<uint8_t>& token) {
    const StepOutcome step = Continue(token);
    if (step.result != TESMO_RESULT_CONTINUE || step.message.empty()) {
      Fail("the server wants another leg, but the provider has none (result " +
           std::to_string(step.result) + ")");
    }
    return Unwrap(step.message);
  }

  ProviderHost& m_provider;
  HttpConnection& m_connection;
  const Url& m_url;
  NegotiateEdge m_edge{EdgeRole::kClient};
  // Whether a token of the server's has reached the provider.
  bool m_heardServer = false;
};

}  // namespace

int RunHttpLogin(const HttpLoginOptions& options) {
  const Url url = ParseUrl(options.url);
  const std::string& configPath = ProviderConfigPath(options.providerConfig);
  const uint32_t maxBytes = ParseMaxFrame(options.maxFrame);
  const Milliseconds timeout = ParseSeconds(options.ioTimeout, "--io-timeout");
  const std::u16string user = WideArgument(options.user, "--user").c_str();
  const std::u16string target =
      WideArgument(options.target, "--target").c_str();
  LoginSide side(configPath, options.trace);
  ProviderHost& provider = side.provider();
  nlohmann::ordered_json report = {{"outcome", nullptr},
                                   {"http", options.url},
                                   {"provider", Utf8(provider.name().c_str())},
                                   {"user", options.user},
                                   {"target", options.target}};
  try {
    HttpConnection connection(timeout, maxBytes);
    NegotiateClient client(provider, connection, url);
    const Completed completed = client.Login(user, target);
    if (options.json) {
      report["outcome"] = "complete";
      report["status"] = completed.answer.head.status;
      report["server_proved"] = completed.proved;
      if (auto body = JsonBody(completed.answer.body))
        report["response"] = *body;
      WriteJsonLine(report);
    } else {
      const std::string who = LoggedInUser(options.user);
      StandardOutput().Write(
          "login complete: " + who + " to " + Quoted(options.target) + " at " +
          Quoted(options.url) +
          (completed.proved ? "; the server proved itself too\n"
                            : "; the server sent no final token, so it did "
                              "not prove itself\n"));
    }
    return kExitOk;
  } catch (const LoginFailed& failed) {
    if (options.json) {
      report["outcome"] = "failed";
      report["reason"] = failed.reason;
      if (failed.side) report["refused_by"] = failed.side;
      if (failed.status) report["status"] = *failed.status;
      if (failed.response) report["response"] = *failed.response;
      if (failed.refusal) {
        report["result"] = failed.refusal->result;
        report["error_code"] = failed.refusal->code;
        report["details"] = failed.refusal->details;
      }
      WriteJsonLine(report);
    }
    throw ToolFailure(failed.reason);
  }
}

}  // namespace ssotool
