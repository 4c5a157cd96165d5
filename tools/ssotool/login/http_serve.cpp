#include "tools/ssotool/login/http_serve.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kerberos/negotiate_edge.h"
#include "tools/ssotool/cli/io.h"
#include "tools/ssotool/cli/text.h"
#include "tools/ssotool/cli/tool_errors.h"
#include "tools/ssotool/login/frames.h"
#include "tools/ssotool/login/http_message.h"
#include "tools/ssotool/login/net.h"
#include "tools/ssotool/login/serve_limits.h"
#include "tools/ssotool/login/serve_listener.h"

namespace ssotool {
namespace {

using asio::ip::tcp;
using Clock = LoginDeadline::Clock;
using tesmo_kerberos::EdgeRole;
using tesmo_kerberos::NegotiateEdge;
using tesmo_kerberos::NegotiateEdgeError;

constexpr char kJsonType[] = "application/json";

// A body others may have put bytes into (the provider's details): invalid
// UTF-8 is replaced, never a failure.
std::string JsonText(const nlohmann::ordered_json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

nlohmann::ordered_json Reason(const char* outcome, const std::string& why) {
  return {{"outcome", outcome}, {"reason", why}};
}

// What a session sends: the status, fields beyond the standard ones, the
// body, and whether the connection closes after it.
struct Answer {
  int status = kHttpOk;
  HeaderFields fields;
  nlohmann::ordered_json body;
  bool close = false;
};

class HttpServer : public Listener {
 public:
  using Listener::Listener;

 private:
  std::shared_ptr<Connection> Admit(tcp::socket socket, std::string peer,
                                    PeerTable::Slot slot) override;
  std::string TurnedAwayAnswer(const std::string& why) const override;
};

class HttpSession : public Connection,
                    public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(HttpServer& server, tcp::socket socket, std::string peer,
              PeerTable::Slot slot)
      : m_server(server),
        m_socket(std::move(socket)),
        m_deadline(m_socket.get_executor()),
        m_peer(std::move(peer)),
        m_slot(std::move(slot)),
        m_in(server.settings().maxFrame) {}

  void Start() { ReadRequest(); }

  // The server drains: a connection waiting for a request with no login
  // under way closes now; one in a login closes once the login has ended.
  void Stop() override {
    if (Idle()) Cancel();
  }

  // The drain is over: the connection is dropped at its next step.
  void Drop() override {
    m_dropped = true;
    Cancel();
  }

 private:
  const ServerSettings& settings() const { return m_server.settings(); }

  bool Idle() const {
    return m_reading && m_in.size() == 0 && !m_edge.started();
  }

  void Cancel() {
    if (m_ended) return;
    asio::error_code ignored;
    m_socket.cancel(ignored);
  }

  void ReadRequest() {
    if (m_dropped) return DropWith(kServerStopped);
    if (m_server.draining() && !m_edge.started() && m_in.size() == 0)
      return Close();
    m_reading = true;
    Arm();
    asio::async_read_until(
        m_socket, m_in, kHeadEnd,
        [self = shared_from_this()](const asio::error_code& error, size_t n) {
          self->OnHead(error, n);
        });
  }

  void OnHead(const asio::error_code& error, size_t length) {
    Disarm();
    const bool idle = Idle();
    m_reading = false;
    if (m_dropped) return DropWith(kServerStopped);
    if (error) return EndRead(error, idle);
    const std::string head(asio::buffers_begin(m_in.data()),
                           asio::buffers_begin(m_in.data()) + length);
    m_in.consume(length);
    try {
      const HttpRequest request = ParseRequestHead(head);
      m_keepAlive = KeepsAlive(request.fields, request.minorVersion);
      m_head = request.method == "HEAD";
      Authenticate(FindNegotiate(FieldValues(request.fields, "authorization")));
    } catch (const HttpError& bad) {
      Refuse(bad.status(), bad.what());
    }
  }

  // A read that failed: late, the client gone, the head too long, or the
  // connection broken; between logins a connection may end unremarked.
  void EndRead(const asio::error_code& error, bool idle) {
    if (error == asio::error::not_found) {
      return Refuse(kHttpHeadersTooLarge,
                    "a request head over " +
                        std::to_string(settings().maxFrame) + " bytes");
    }
    // A login's clock runs between its requests too.
    if (m_deadline.timedOut() && m_deadline.lateForLogin()) return LoginLate();
    if (idle) return Close();
    if (m_deadline.timedOut()) {
      return Refuse(kHttpRequestTimeout, "no complete request within " +
                                             SecondsText(settings().ioTimeout));
    }
    if (error == asio::error::eof) {
      return DropWith("dropped: the client closed the connection mid-exchange");
    }
    DropWith("dropped: " + error.message());
  }

  // A login's deadline runs from its first request, the challenge without
  // credentials included, to its end in EndLogin. A request without
  // credentials abandons the exchange under way but not the clock: else a
  // client without credentials could hold the connection for ever by
  // starting over before each deadline.
  void Authenticate(const NegotiateField& credentials) {
    const Clock::time_point now = Clock::now();
    if (!m_login)
      m_login.emplace(now, settings().loginTimeout, settings().ioTimeout);
    if (m_login->PassedAt(now)) return LoginLate();
    if (!credentials.present) {
      m_edge.Reset();
      m_legs = 0;
      return Send({kHttpUnauthorized,
                   {{"WWW-Authenticate", kNegotiateScheme}},
                   Reason("unauthorized", "no Negotiate credentials"),
                   !m_keepAlive});
    }
    if (credentials.token.empty())
      return Refuse(kHttpBadRequest, "Negotiate credentials without a token");
    if (++m_legs > kMaxLoginSteps) {
      return Refuse(kHttpForbidden, "the exchange did not end within " +
                                        std::to_string(kMaxLoginSteps) +
                                        " legs");
    }
    std::vector<uint8_t> message;
    try {
      message = m_edge.Wrap(credentials.token);
    } catch (const NegotiateEdgeError& bad) {
      return Refuse(kHttpBadRequest, bad.what());
    }
    AcceptOnWorker(std::move(message));
  }

  // The login's deadline passed: the client is told, the login dropped.
  void LoginLate() {
    const std::string why = "the login did not complete within " +
                            SecondsText(settings().loginTimeout);
    EndLogin("dropped: " + why);
    Send({kHttpForbidden, {}, Reason("refused", why), true});
  }

  // The provider call blocks: it runs on a worker, and its outcome comes
  // back to the I/O thread.
  void AcceptOnWorker(std::vector<uint8_t> message) {
    asio::post(m_server.workers(), [self = shared_from_this(),
                                    message = std::move(message)]() mutable {
      StepOutcome outcome =
          self->m_server.provider().Accept(self->settings().server, message);
      asio::io_context& io = self->m_server.io();
      asio::post(
          io, [self = std::move(self), outcome = std::move(outcome)]() mutable {
            self->OnAccepted(std::move(outcome));
          });
    });
  }

  void OnAccepted(StepOutcome outcome) {
    if (m_dropped) return DropWith(kServerStopped);
    if (outcome.refusal) return RefusedByProvider(*outcome.refusal);
    std::vector<uint8_t> token;
    try {
      token = m_edge.Unwrap(outcome.message);
    } catch (const NegotiateEdgeError& bad) {
      return Refuse(kHttpForbidden, bad.what());
    }
    HeaderFields fields;
    if (!token.empty() || !outcome.user)
      fields.emplace_back("WWW-Authenticate", NegotiateValue(token));
    if (!outcome.user) {
      if (outcome.result != TESMO_RESULT_CONTINUE || token.empty()) {
        return Refuse(kHttpForbidden,
                      "the provider ended the exchange without naming the "
                      "user (result " +
                          std::to_string(outcome.result) + ")");
      }
      return Send({kHttpUnauthorized, std::move(fields),
                   Reason("continue", "the login takes another leg"),
                   !m_keepAlive});
    }
    const std::string user = Utf8OrMark(*outcome.user);
    nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
    for (const auto& [name, value] : outcome.attributes)
      attributes[Utf8OrMark(name)] = Utf8OrMark(value);
    EndLogin("ok: user " + Quoted(user));
    Send({kHttpOk,
          std::move(fields),
          {{"outcome", "ok"}, {"user", user}, {"attributes", attributes}},
          !m_keepAlive || m_server.draining()});
  }

  void RefusedByProvider(const Refusal& refusal) {
    EndLogin("refused by the provider: " + Describe(refusal));
    nlohmann::ordered_json body = Reason("refused", refusal.details);
    body["result"] = refusal.result;
    body["error_code"] = refusal.code;
    Send({kHttpForbidden, {}, std::move(body), true});
  }

  // A request the server does not take: the answer says why, the login (if
  // any) ends with the reason, and the connection closes.
  void Refuse(int status, const std::string& why) {
    EndLogin("refused: " + why);
    Send({status, {}, Reason("refused", why), true});
  }

  // The login at this connection is over; its one line is written, and the
  // next request, if any, starts the next login's clock.
  void EndLogin(const std::string& outcome) {
    WriteLogLine("login from " + m_peer + ": " + outcome);
    EndExchange();
  }

  void EndExchange() {
    m_edge.Reset();
    m_login.reset();
    m_legs = 0;
  }

  void Send(Answer answer) {
    const std::string body = JsonText(answer.body);
    HeaderFields fields = {{"Content-Type", kJsonType},
                           {"Content-Length", std::to_string(body.size())},
                           {"Cache-Control", "no-store"}};
    if (answer.close) fields.emplace_back("Connection", "close");
    fields.insert(fields.end(), answer.fields.begin(), answer.fields.end());
    m_out = ResponseHead(answer.status, fields);
    if (!m_head) m_out += body;
    Arm();
    asio::async_write(m_socket, asio::buffer(m_out),
                      [self = shared_from_this(), close = answer.close](
                          const asio::error_code& error, size_t) {
                        self->OnSent(error, close);
                      });
  }

  void OnSent(const asio::error_code& error, bool close) {
    Disarm();
    std::string().swap(m_out);
    if (!error && !close && !m_dropped) return ReadRequest();
    if (error && m_edge.started()) {
      if (m_deadline.timedOut() && m_deadline.lateForLogin()) {
        return DropWith("dropped: the login did not complete within " +
                        SecondsText(settings().loginTimeout));
      }
      return DropWith(m_deadline.timedOut()
                          ? "dropped: the client took no answer within " +
                                SecondsText(settings().ioTimeout)
                          : "dropped: cannot answer the client: " +
                                error.message());
    }
    if (m_dropped && m_edge.started()) return DropWith(kServerStopped);
    Linger();
  }

  // Ends a login under way with `outcome` (when there is one) and closes.
  void DropWith(const std::string& outcome) {
    if (m_edge.started() || m_legs > 0) EndLogin(outcome);
    Close();
  }

  // Closing waits for what the client still sends, so that it does not
  // lose the last answer to a reset.
  void Linger() {
    if (m_ended) return;
    m_ended = true;
    ssotool::Linger(m_socket, m_deadline.timer(), settings().ioTimeout,
                    [self = shared_from_this()] { self->Finish(); });
  }

  void Close() {
    if (m_ended) return;
    m_ended = true;
    Finish();
  }

  void Finish() {
    asio::error_code ignored;
    m_deadline.timer().cancel();
    m_socket.close(ignored);
    m_slot.reset();
    m_server.Ended(this);
  }

  // Every read and write runs against its deadline, as in the framed
  // server: --io-timeout, or the login's own when it comes first.
  void Arm() {
    const Clock::time_point now = Clock::now();
    m_deadline.Arm(m_login
                       ? m_login->ForOperationAt(now)
                       : LoginDeadline::Due{now + settings().ioTimeout, false},
                   shared_from_this(), m_socket, m_ended);
  }

  void Disarm() { m_deadline.Disarm(); }

  static constexpr char kServerStopped[] =
      "dropped: the server stopped before the login completed";

  HttpServer& m_server;
  tcp::socket m_socket;
  OperationDeadline m_deadline;
  const std::string m_peer;
  std::optional<PeerTable::Slot> m_slot;
  // From the login's first request to its end; none between logins.
  std::optional<LoginDeadline> m_login;
  // Holds at most --max-frame bytes: a longer head fails the read.
  asio::streambuf m_in;
  std::string m_out;
  NegotiateEdge m_edge{EdgeRole::kServer};
  int m_legs = 0;
  bool m_reading = false;
  bool m_keepAlive = true;
  bool m_head = false;
  bool m_dropped = false;
  bool m_ended = false;
};

std::shared_ptr<Connection> HttpServer::Admit(tcp::socket socket,
                                              std::string peer,
                                              PeerTable::Slot slot) {
  auto session = std::make_shared<HttpSession>(
      *this, std::move(socket), std::move(peer), std::move(slot));
  session->Start();
  return session;
}

// 503 with the reason, the connection closing.
std::string HttpServer::TurnedAwayAnswer(const std::string& why) const {
  const std::string body = JsonText(Reason("refused", why));
  return ResponseHead(kHttpServiceUnavailable,
                      {{"Content-Type", kJsonType},
                       {"Content-Length", std::to_string(body.size())},
                       {"Cache-Control", "no-store"},
                       {"Connection", "close"}}) +
         body;
}

}  // namespace

int RunHttpServe(const ServerSettings& settings, ProviderHost& provider) {
  HttpServer server(settings, provider);
  return server.Run(" (HTTP)");
}

}  // namespace ssotool
