#include "tools/ssotool/http_serve.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kerberos/negotiate_edge.h"
#include "tools/ssotool/frames.h"
#include "tools/ssotool/http_message.h"
#include "tools/ssotool/io.h"
#include "tools/ssotool/net.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"

namespace ssotool {
namespace {

using asio::ip::tcp;
using Milliseconds = std::chrono::milliseconds;
using tesmo_kerberos::EdgeRole;
using tesmo_kerberos::NegotiateEdge;
using tesmo_kerberos::NegotiateEdgeError;

// As the framed server: the pause after a failed accept, and how long and
// how much a closing connection still reads so that its last answer is not
// lost to a reset.
constexpr Milliseconds kAcceptRetry(100);
constexpr Milliseconds kMaxLinger(1000);
constexpr size_t kMaxLingerBytes = 64 * 1024;
constexpr char kJsonType[] = "application/json";

void WriteLine(const std::string& text) {
  FdWriter& out = StandardOutput();
  out.Write(Printable(text) + "\n");
  out.Flush();
}

std::string Utf8OrMark(const std::u16string& text) {
  try {
    return Utf8(text.c_str());
  } catch (const ToolFailure&) {
    return "(not valid UTF-16)";
  }
}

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

class HttpSession;

class HttpServer {
 public:
  HttpServer(const ServerSettings& settings, ProviderHost& provider)
      : m_settings(settings),
        m_provider(provider),
        m_workers(settings.workers),
        m_acceptor(m_io),
        m_signals(m_io, SIGINT, SIGTERM),
        m_drainTimer(m_io),
        m_retryTimer(m_io) {}

  int Run();

  const ServerSettings& settings() const { return m_settings; }
  ProviderHost& provider() const { return m_provider; }
  asio::io_context& io() { return m_io; }
  asio::thread_pool& workers() { return m_workers; }
  bool draining() const { return m_draining; }

  void Ended(HttpSession* session);

 private:
  void Listen();
  void AcceptNext();
  void OnAccepted(const asio::error_code& error, tcp::socket socket);
  void WaitForSignal();
  void OnSignal(int number);
  void StopIfIdle();

  const ServerSettings m_settings;
  ProviderHost& m_provider;
  asio::io_context m_io;
  asio::thread_pool m_workers;
  tcp::acceptor m_acceptor;
  asio::signal_set m_signals;
  asio::steady_timer m_drainTimer;
  asio::steady_timer m_retryTimer;
  std::unordered_map<HttpSession*, std::shared_ptr<HttpSession>> m_sessions;
  bool m_accepting = false;
  bool m_acceptFailed = false;
  bool m_draining = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(HttpServer& server, tcp::socket socket, std::string peer)
      : m_server(server),
        m_socket(std::move(socket)),
        m_deadline(m_socket.get_executor()),
        m_peer(std::move(peer)),
        m_in(server.settings().maxFrame) {}

  void Start() { ReadRequest(); }

  // The server drains: a connection waiting for a request with no login
  // under way closes now; one in a login closes once the login has ended.
  void Stop() {
    if (Idle()) Cancel();
  }

  // The drain is over: the connection is dropped at its next step.
  void Drop() {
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
    if (idle) return Close();
    if (m_timedOut) {
      return Refuse(kHttpRequestTimeout, "no complete request within " +
                                             SecondsText(settings().ioTimeout));
    }
    if (error == asio::error::eof) {
      return DropWith("dropped: the client closed the connection mid-exchange");
    }
    DropWith("dropped: " + error.message());
  }

  // A login begins here, with the first leg that Wrap gives an exchange id,
  // and ends in EndExchange: the one place for a deadline on a whole login.
  void Authenticate(const NegotiateField& credentials) {
    if (!credentials.present) {
      // A new request without credentials abandons a login under way.
      EndExchange();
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

  // The login at this connection is over; its one line is written.
  void EndLogin(const std::string& outcome) {
    WriteLine("login from " + m_peer + ": " + outcome);
    EndExchange();
  }

  void EndExchange() {
    m_edge.Reset();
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
      return DropWith(
          m_timedOut ? "dropped: the client took no answer within " +
                           SecondsText(settings().ioTimeout)
                     : "dropped: cannot answer the client: " + error.message());
    }
    if (m_dropped && m_edge.started()) return DropWith(kServerStopped);
    Linger();
  }

  // Ends a login under way with `outcome` (when there is one) and closes.
  void DropWith(const std::string& outcome) {
    if (m_edge.started() || m_legs > 0) EndLogin(outcome);
    Close();
  }

  // Half-closes, then reads and drops what the client still sends until it
  // closes too, for a short while at most.
  void Linger() {
    if (m_ended) return;
    m_ended = true;
    asio::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    m_deadline.expires_after(std::min(settings().ioTimeout, kMaxLinger));
    m_deadline.async_wait(
        [self = shared_from_this()](const asio::error_code& error) {
          asio::error_code ignoredCancel;
          if (!error) self->m_socket.cancel(ignoredCancel);
        });
    DropIncoming();
  }

  void DropIncoming() {
    m_socket.async_read_some(
        asio::buffer(m_scratch),
        [self = shared_from_this()](const asio::error_code& error, size_t n) {
          self->m_lingered += n;
          if (error || self->m_lingered > kMaxLingerBytes) {
            self->Finish();
          } else {
            self->DropIncoming();
          }
        });
  }

  void Close() {
    if (m_ended) return;
    m_ended = true;
    Finish();
  }

  void Finish() {
    asio::error_code ignored;
    m_deadline.cancel();
    m_socket.close(ignored);
    m_server.Ended(this);
  }

  // Every read and write runs against the deadline, as in the framed
  // server: the generation tells a deadline that expired as its operation
  // finished from one that still counts.
  void Arm() {
    m_timedOut = false;
    const uint64_t generation = ++m_generation;
    m_deadline.expires_after(settings().ioTimeout);
    m_deadline.async_wait(
        [self = shared_from_this(), generation](const asio::error_code& error) {
          if (error || generation != self->m_generation || self->m_ended)
            return;
          self->m_timedOut = true;
          asio::error_code ignored;
          self->m_socket.cancel(ignored);
        });
  }

  void Disarm() {
    ++m_generation;
    m_deadline.cancel();
  }

  static constexpr char kServerStopped[] =
      "dropped: the server stopped before the login completed";

  HttpServer& m_server;
  tcp::socket m_socket;
  asio::steady_timer m_deadline;
  const std::string m_peer;
  // Holds at most --max-frame bytes: a longer head fails the read.
  asio::streambuf m_in;
  std::string m_out;
  NegotiateEdge m_edge{EdgeRole::kServer};
  std::array<unsigned char, 256> m_scratch{};
  size_t m_lingered = 0;
  uint64_t m_generation = 0;
  int m_legs = 0;
  bool m_reading = false;
  bool m_keepAlive = true;
  bool m_head = false;
  bool m_timedOut = false;
  bool m_dropped = false;
  bool m_ended = false;
};

int HttpServer::Run() {
  Listen();
  WriteLine("listening on " + EndpointText(m_acceptor.local_endpoint()) +
            " (HTTP)");
  WaitForSignal();
  AcceptNext();
  m_io.run();
  m_workers.join();
  WriteLine("stopped");
  return kExitOk;
}

void HttpServer::Listen() {
  try {
    m_acceptor.open(m_settings.listen.protocol());
    m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_acceptor.bind(m_settings.listen);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const asio::system_error& error) {
    throw ToolFailure("cannot listen on " + EndpointText(m_settings.listen) +
                      ": " + error.code().message());
  }
}

void HttpServer::AcceptNext() {
  if (m_draining || m_accepting ||
      m_sessions.size() >= m_settings.maxConnections) {
    return;
  }
  m_accepting = true;
  m_acceptor.async_accept(
      [this](const asio::error_code& error, tcp::socket socket) {
        OnAccepted(error, std::move(socket));
      });
}

// Where a connection is admitted: the one place for a bound per peer.
void HttpServer::OnAccepted(const asio::error_code& error, tcp::socket socket) {
  m_accepting = false;
  if (m_draining) return;
  if (error) {
    if (!m_acceptFailed) {
      WriteLine("cannot accept a connection: " + error.message() +
                "; trying again");
    }
    m_acceptFailed = true;
    m_retryTimer.expires_after(kAcceptRetry);
    m_retryTimer.async_wait([this](const asio::error_code& cancelled) {
      if (!cancelled) AcceptNext();
    });
    return;
  }
  m_acceptFailed = false;
  asio::error_code unknown;
  const tcp::endpoint peer = socket.remote_endpoint(unknown);
  auto session = std::make_shared<HttpSession>(
      *this, std::move(socket), unknown ? "(unknown)" : EndpointText(peer));
  m_sessions.emplace(session.get(), session);
  session->Start();
  AcceptNext();
}

void HttpServer::Ended(HttpSession* session) {
  m_sessions.erase(session);
  if (m_draining) {
    StopIfIdle();
  } else {
    AcceptNext();
  }
}

void HttpServer::WaitForSignal() {
  m_signals.async_wait([this](const asio::error_code& error, int number) {
    if (!error) OnSignal(number);
  });
}

void HttpServer::OnSignal(int number) {
  const char* name = number == SIGINT ? "SIGINT" : "SIGTERM";
  if (m_draining) {
    WriteLine(std::string("stopping at once on a second ") + name +
              ": dropping " + std::to_string(m_sessions.size()) +
              " connections");
    for (auto& [raw, session] : m_sessions) session->Drop();
    return;
  }
  m_draining = true;
  asio::error_code ignored;
  m_acceptor.close(ignored);
  m_retryTimer.cancel();
  WriteLine(std::string("stopping on ") + name + ": no new connections, " +
            std::to_string(m_sessions.size()) + " open, " +
            SecondsText(m_settings.drain) + " for logins in flight to finish");
  WaitForSignal();
  m_drainTimer.expires_after(m_settings.drain);
  m_drainTimer.async_wait([this](const asio::error_code& error) {
    if (error) return;
    WriteLine("drain deadline: dropping " + std::to_string(m_sessions.size()) +
              " connections");
    for (auto& [raw, session] : m_sessions) session->Drop();
  });
  // Stop may end a session at once, which erases it from the map.
  std::vector<std::shared_ptr<HttpSession>> sessions;
  for (auto& [raw, session] : m_sessions) sessions.push_back(session);
  for (auto& session : sessions) session->Stop();
  StopIfIdle();
}

void HttpServer::StopIfIdle() {
  if (!m_sessions.empty()) return;
  m_drainTimer.cancel();
  m_signals.cancel();
  m_io.stop();
}

}  // namespace

int RunHttpServe(const ServerSettings& settings, ProviderHost& provider) {
  HttpServer server(settings, provider);
  return server.Run();
}

}  // namespace ssotool
