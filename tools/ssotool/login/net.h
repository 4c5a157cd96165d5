// net.h: what `ssotool serve` and `ssotool login` share on the network:
// addresses as the command line gives them, and whole frames (frames.h) read
// and written on a TCP socket through Asio.
//
// AsyncReadFrame takes the bytes into a FrameAssembler (frames.h) as they
// arrive, checking each length against the limit as soon as it is in: the
// memory it holds grows with the bytes received, never with a length the
// peer only announced. Neither operation has a deadline of its own: the caller
// arms a timer and cancels the socket when it expires, or, on a client's own
// thread, runs the operation with RunWithin.
//
// Thread safety: as Asio's sockets: one read and one write at a time per
// socket, handlers run on the socket's executor.
// Failure: ParseEndpoint throws UsageError; the operations report through
// their handlers.
#ifndef SSOTOOL_NET_H_
#define SSOTOOL_NET_H_

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ssotool {

// "ADDR:PORT": a numeric IPv4 address, or an IPv6 one in brackets
// ("[::1]:8080"), and a port from 0 to 65535; nothing is looked up.
// `option` names it in the refusal.
asio::ip::tcp::endpoint ParseEndpoint(std::string_view text,
                                      std::string_view option);

// How an endpoint reads in output: "127.0.0.1:5000", "[::1]:5000".
std::string EndpointText(const asio::ip::tcp::endpoint& endpoint);

// How a deadline reads in output: "10 s", "0.5 s".
std::string SecondsText(std::chrono::milliseconds duration);

// `refusal` is set when the bytes were refused (FrameError's text); `error`
// when the socket failed or was cancelled.
using ReadDone = std::function<void(const asio::error_code& error,
                                    std::optional<std::string> refusal)>;
using WriteDone = std::function<void(const asio::error_code& error)>;

// Reads one frame into `frame`, which must outlive the operation; `frame`
// is only written once the frame is whole.
void AsyncReadFrame(asio::ip::tcp::socket& socket,
                    std::vector<unsigned char>& frame, uint32_t limit,
                    ReadDone done);

// Writes `frame`, which must outlive the operation.
void AsyncWriteFrame(asio::ip::tcp::socket& socket,
                     const std::vector<unsigned char>& frame, WriteDone done);

// For a client that steps on its own thread: starts an operation of
// `socket`'s with start(done) and runs `io` until the operation is done or
// `timeout` has passed. A late operation is cancelled by closing the
// socket, and nothing comes back; otherwise the operation's outcome.
template <typename Start>
std::optional<asio::error_code> RunWithin(asio::io_context& io,
                                          asio::ip::tcp::socket& socket,
                                          std::chrono::milliseconds timeout,
                                          Start start) {
  std::optional<asio::error_code> outcome;
  start([&outcome](const asio::error_code& error, auto&&...) {
    outcome = error;
  });
  io.restart();
  io.run_for(timeout);
  if (!outcome) {
    asio::error_code ignored;
    socket.close(ignored);
    // The cancelled operation's handler still runs, and `outcome` must
    // outlive it.
    io.restart();
    io.run();
    return std::nullopt;
  }
  return outcome;
}

// What a client's connections share, stepped on their own thread: a socket
// whose every operation runs against one timeout; `Fail` (which throws)
// reports a late one.
template <void (*Fail)(std::string)>
class TimedClientConnection {
 protected:
  explicit TimedClientConnection(std::chrono::milliseconds timeout)
      : m_timeout(timeout) {}

  // Starts an operation and waits for it until the deadline; a late one is
  // cancelled by closing the socket, which fails the login.
  template <typename Start>
  asio::error_code Run(const char* late, Start start) {
    const std::optional<asio::error_code> outcome =
        RunWithin(m_io, m_socket, m_timeout, start);
    if (!outcome) Fail(std::string(late) + " within " + SecondsText(m_timeout));
    return *outcome;
  }

  const std::chrono::milliseconds m_timeout;
  asio::io_context m_io;
  asio::ip::tcp::socket m_socket{m_io};
};

}  // namespace ssotool

#endif  // SSOTOOL_NET_H_
