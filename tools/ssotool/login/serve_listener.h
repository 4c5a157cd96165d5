// serve_listener.h: what the framed server (serve.cpp) and the HTTP server
// (http_serve.cpp) of `ssotool serve` share: the listening socket, the
// accepting within --max-connections and --max-per-peer, the worker pool
// for the provider's calls, and the stop on SIGINT or SIGTERM with its
// drain. Each server says only how a connection is served (Admit) and what
// a peer over its bound is told (TurnedAwayAnswer).
//
// Log lines (standard output, each written whole, its quoted texts
// escaped):
//   listening on ADDR:PORT[ (HTTP)]
//   login from PEER: refused: ADDR already holds ... (--max-per-peer)
//   stopping on SIGTERM: no new connections, N open, S for logins in
//   flight to finish
//   drain deadline: dropping N connections
//   stopped
//
// Thread safety: everything runs on the I/O thread (io()); the provider's
// calls go to workers() and post their outcome back.
// Failure: Run throws ToolFailure when it cannot listen.
#ifndef SSOTOOL_SERVE_LISTENER_H_
#define SSOTOOL_SERVE_LISTENER_H_

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "tools/ssotool/login/provider_host.h"
#include "tools/ssotool/login/serve_limits.h"
#include "tools/ssotool/login/serve_settings.h"

namespace ssotool {

// Half-closes `socket`, then reads and drops what the peer still sends
// until it closes too, for `within` (at most a second) and 64 KiB at most:
// closing with unread bytes would reset the connection, and the peer could
// lose the last answer. Then runs `then`, which closes the socket; it keeps
// the socket's and the timer's owner alive until then.
void Linger(asio::ip::tcp::socket& socket, asio::steady_timer& timer,
            std::chrono::milliseconds within, std::function<void()> then);

// A session's deadline for its reads and writes, one at a time: when `due`
// passes before Disarm, the operation is cancelled (the socket's), and its
// handler then fails and sees timedOut(). The generation tells a deadline
// that expired as its operation finished from one that still counts. Runs
// on the socket's executor, as the session does.
class OperationDeadline {
 public:
  explicit OperationDeadline(const asio::any_io_executor& executor)
      : m_timer(executor) {}

  // `owner` keeps the session, which holds `socket`, `ended` and this,
  // alive until the wait ends; a session that has `ended` is left alone.
  void Arm(const LoginDeadline::Due& due, std::shared_ptr<void> owner,
           asio::ip::tcp::socket& socket, const bool& ended) {
    m_timedOut = false;
    m_lateForLogin = due.whole_login;
    const uint64_t generation = ++m_generation;
    m_timer.expires_at(due.at);
    m_timer.async_wait([this, owner = std::move(owner), generation, &socket,
                        &ended](const asio::error_code& error) {
      if (error || generation != m_generation || ended) return;
      m_timedOut = true;
      asio::error_code ignored;
      socket.cancel(ignored);
    });
  }

  void Disarm() {
    ++m_generation;
    m_timer.cancel();
  }

  // The last armed operation was cancelled by its deadline; lateForLogin:
  // the whole login's deadline, not the operation's.
  bool timedOut() const { return m_timedOut; }
  bool lateForLogin() const { return m_lateForLogin; }

  // For Linger, and to cancel at the close.
  asio::steady_timer& timer() { return m_timer; }

 private:
  asio::steady_timer m_timer;
  uint64_t m_generation = 0;
  bool m_timedOut = false;
  bool m_lateForLogin = false;
};

// One line of the log, written out at once, its control characters
// escaped. Only the I/O thread writes. A log that can no longer be written
// does not stop the serving; the tool reports it when it ends.
void WriteLogLine(const std::string& text);

// `text` in UTF-8, or a mark saying that it was not valid UTF-16.
std::string Utf8OrMark(const std::u16string& text);

// One served connection, as the listener sees it.
class Connection {
 public:
  virtual ~Connection() = default;
  // The server drains: the connection finishes its login, if any, and
  // closes; one with none may close at once.
  virtual void Stop() = 0;
  // The drain is over: the connection is dropped at its next step.
  virtual void Drop() = 0;
};

class Listener {
 public:
  Listener(const ServerSettings& settings, ProviderHost& provider);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  virtual ~Listener() = default;

  // Serves until a signal; answers the exit code. `kind` follows the
  // address in the first line (" (HTTP)", or empty).
  int Run(const std::string& kind);

  const ServerSettings& settings() const { return m_settings; }
  ProviderHost& provider() const { return m_provider; }
  asio::io_context& io() { return m_io; }
  asio::thread_pool& workers() { return m_workers; }
  bool draining() const { return m_draining; }

  // The connection has closed; it calls this last.
  void Ended(Connection* connection);

 protected:
  // Serves `socket` from `peer` ("ADDR:PORT"), which holds `slot` until it
  // ends: the connection to keep until Ended, already started.
  virtual std::shared_ptr<Connection> Admit(asio::ip::tcp::socket socket,
                                            std::string peer,
                                            PeerTable::Slot slot) = 0;
  // What a peer over --max-per-peer is sent before it is closed, for `why`.
  virtual std::string TurnedAwayAnswer(const std::string& why) const = 0;

 private:
  void Listen();
  void AcceptNext();
  void OnAccepted(const asio::error_code& error, asio::ip::tcp::socket socket);
  void TurnAway(asio::ip::tcp::socket& socket, const std::string& peer,
                const std::string& address);
  void WaitForSignal();
  void OnSignal(int number);
  void DropAll();
  void StopIfIdle();

  const ServerSettings m_settings;
  ProviderHost& m_provider;
  // Outlives every connection, whose slots it counts.
  PeerTable m_peers;
  // Declared before everything that lives on it, so destroyed after it.
  asio::io_context m_io;
  asio::thread_pool m_workers;
  asio::ip::tcp::acceptor m_acceptor;
  asio::signal_set m_signals;
  asio::steady_timer m_drainTimer;
  asio::steady_timer m_retryTimer;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> m_connections;
  bool m_accepting = false;
  bool m_acceptFailed = false;
  bool m_draining = false;
};

}  // namespace ssotool

#endif  // SSOTOOL_SERVE_LISTENER_H_
