#include "tools/ssotool/serve_listener.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "tools/ssotool/io.h"
#include "tools/ssotool/net.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"

namespace ssotool {
namespace {

using asio::ip::tcp;

// After a failed accept (out of descriptors, say), the next try waits.
constexpr std::chrono::milliseconds kAcceptRetry(100);
// How long and how much a closing connection still reads.
constexpr std::chrono::milliseconds kMaxLinger(1000);
constexpr size_t kMaxLingerBytes = 64 * 1024;

struct Lingering {
  tcp::socket& socket;
  std::function<void()> then;
  std::array<unsigned char, 256> scratch{};
  size_t dropped = 0;
};

void DropIncoming(std::shared_ptr<Lingering> lingering) {
  Lingering& state = *lingering;
  state.socket.async_read_some(
      asio::buffer(state.scratch),
      [lingering = std::move(lingering)](const asio::error_code& error,
                                         size_t n) mutable {
        lingering->dropped += n;
        if (error || lingering->dropped > kMaxLingerBytes) {
          lingering->then();
        } else {
          DropIncoming(std::move(lingering));
        }
      });
}

}  // namespace

void Linger(tcp::socket& socket, asio::steady_timer& timer,
            std::chrono::milliseconds within, std::function<void()> then) {
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  auto lingering =
      std::make_shared<Lingering>(Lingering{socket, std::move(then)});
  timer.expires_after(std::min(within, kMaxLinger));
  // Holds the state, and with `then` the socket's owner, until it runs.
  timer.async_wait([lingering](const asio::error_code& error) {
    asio::error_code ignoredCancel;
    if (!error) lingering->socket.cancel(ignoredCancel);
  });
  DropIncoming(std::move(lingering));
}

void WriteLogLine(const std::string& text) {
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

Listener::Listener(const ServerSettings& settings, ProviderHost& provider)
    : m_settings(settings),
      m_provider(provider),
      m_peers(settings.maxPerPeer),
      m_workers(settings.workers),
      m_acceptor(m_io),
      m_signals(m_io, SIGINT, SIGTERM),
      m_drainTimer(m_io),
      m_retryTimer(m_io) {}

int Listener::Run(const std::string& kind) {
  Listen();
  WriteLogLine("listening on " + EndpointText(m_acceptor.local_endpoint()) +
               kind);
  WaitForSignal();
  AcceptNext();
  m_io.run();
  m_workers.join();
  WriteLogLine("stopped");
  return kExitOk;
}

void Listener::Listen() {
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

void Listener::AcceptNext() {
  if (m_draining || m_accepting ||
      m_connections.size() >= m_settings.maxConnections) {
    return;
  }
  m_accepting = true;
  m_acceptor.async_accept(
      [this](const asio::error_code& error, tcp::socket socket) {
        OnAccepted(error, std::move(socket));
      });
}

void Listener::OnAccepted(const asio::error_code& error, tcp::socket socket) {
  m_accepting = false;
  if (m_draining) return;
  if (error) {
    if (!m_acceptFailed) {
      WriteLogLine("cannot accept a connection: " + error.message() +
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
  if (unknown) {
    // Gone before it could be counted: nothing to serve.
    WriteLogLine("login from (unknown): dropped: " + unknown.message());
    asio::error_code ignored;
    socket.close(ignored);
    AcceptNext();
    return;
  }
  const std::string address = PeerOf(peer.address());
  std::optional<PeerTable::Slot> slot = m_peers.Take(address);
  if (!slot) {
    TurnAway(socket, EndpointText(peer), address);
  } else {
    std::shared_ptr<Connection> connection =
        Admit(std::move(socket), EndpointText(peer), std::move(*slot));
    m_connections.emplace(connection.get(), std::move(connection));
  }
  AcceptNext();
}

// A peer over its bound is told why and closed at once, taking no slot:
// waiting for the answer to leave, or lingering for what the peer still
// sends, would let that peer hold connections again. The answer goes out
// if the socket's buffer takes it at once, as it does on a new connection.
void Listener::TurnAway(tcp::socket& socket, const std::string& peer,
                        const std::string& address) {
  const std::string why =
      address + " already holds the most connections that one address may: " +
      std::to_string(m_peers.max_per_peer()) + " (--max-per-peer)";
  WriteLogLine("login from " + peer + ": refused: " + why);
  asio::error_code ignored;
  try {
    const std::string answer = TurnedAwayAnswer(why);
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(answer), ignored);
  } catch (const ToolFailure&) {
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

void Listener::Ended(Connection* connection) {
  m_connections.erase(connection);
  if (m_draining) {
    StopIfIdle();
  } else {
    AcceptNext();
  }
}

void Listener::WaitForSignal() {
  m_signals.async_wait([this](const asio::error_code& error, int number) {
    if (!error) OnSignal(number);
  });
}

void Listener::OnSignal(int number) {
  const char* name = number == SIGINT ? "SIGINT" : "SIGTERM";
  if (m_draining) {
    WriteLogLine(std::string("stopping at once on a second ") + name +
                 ": dropping " + std::to_string(m_connections.size()) +
                 " connections");
    DropAll();
    return;
  }
  m_draining = true;
  asio::error_code ignored;
  m_acceptor.close(ignored);
  m_retryTimer.cancel();
  WriteLogLine(std::string("stopping on ") + name + ": no new connections, " +
               std::to_string(m_connections.size()) + " open, " +
               SecondsText(m_settings.drain) +
               " for logins in flight to finish");
  WaitForSignal();
  m_drainTimer.expires_after(m_settings.drain);
  m_drainTimer.async_wait([this](const asio::error_code& error) {
    if (error) return;
    WriteLogLine("drain deadline: dropping " +
                 std::to_string(m_connections.size()) + " connections");
    DropAll();
  });
  // Stop may end a connection at once, which erases it from the map.
  std::vector<std::shared_ptr<Connection>> open;
  for (auto& [raw, connection] : m_connections) open.push_back(connection);
  for (auto& connection : open) connection->Stop();
  StopIfIdle();
}

void Listener::DropAll() {
  std::vector<std::shared_ptr<Connection>> open;
  for (auto& [raw, connection] : m_connections) open.push_back(connection);
  for (auto& connection : open) connection->Drop();
}

void Listener::StopIfIdle() {
  if (!m_connections.empty()) return;
  m_drainTimer.cancel();
  m_signals.cancel();
  m_io.stop();
}

}  // namespace ssotool
