// raw_client.h: a TCP peer of `ssotool serve` that the test drives byte by
// byte, and a relay that records a real login's frames, for the tests of
// clients that misbehave.
//
// Everything runs on the loopback interface and waits no longer than the
// timeout it is given.
//
// Thread safety: one object belongs to one thread at a time.
// Failure: the constructors throw std::runtime_error; the rest answers
// false or nothing.
#ifndef SSOTOOL_RAW_CLIENT_H_
#define SSOTOOL_RAW_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quon_testing {

using Bytes = std::vector<unsigned char>;

Bytes ToBytes(std::string_view text);

class RawClient {
 public:
  // Connects to 127.0.0.1:port, from `from` when given: another address of
  // the loopback network (127.0.0.2, say), so that the server sees another
  // peer.
  explicit RawClient(uint16_t port, const char* from = nullptr);
  // Takes over a connected socket.
  explicit RawClient(int fd) : m_fd(fd) {}
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // "ADDR:PORT" of this end, as the server's log names the peer.
  std::string LocalAddress() const;

  bool Send(const Bytes& bytes);
  // One whole frame, by the lengths it carries.
  std::optional<Bytes> ReadFrame(std::chrono::milliseconds timeout);
  // True when the peer closes the connection (end of stream or reset)
  // within the timeout; bytes that come first are dropped.
  bool WaitForClose(std::chrono::milliseconds timeout);
  // What arrives until the peer closes, or nothing when it does not close
  // within the timeout.
  std::optional<std::string> ReadUntilClose(std::chrono::milliseconds timeout);
  void Close();

 private:
  bool ReadExactly(unsigned char* into, size_t count,
                   std::chrono::steady_clock::time_point deadline);

  int m_fd = -1;
};

// Listens on 127.0.0.1, takes one connection and relays it to the server at
// `server_port` frame by frame, in turn, keeping every frame; gives up when
// nobody connects within the timeout.
class FrameRelay {
 public:
  FrameRelay(uint16_t server_port, std::chrono::milliseconds timeout);
  ~FrameRelay();
  FrameRelay(const FrameRelay&) = delete;
  FrameRelay& operator=(const FrameRelay&) = delete;

  uint16_t port() const { return m_port; }
  // Waits for the relay to end; then the frames each side sent, in order.
  void Join();
  const std::vector<Bytes>& client_frames() const { return m_client; }
  const std::vector<Bytes>& server_frames() const { return m_server; }

 private:
  void Relay(uint16_t server_port, std::chrono::milliseconds timeout);

  int m_listener = -1;
  uint16_t m_port = 0;
  std::vector<Bytes> m_client;
  std::vector<Bytes> m_server;
  std::thread m_thread;
};

}  // namespace quon_testing

#endif  // SSOTOOL_RAW_CLIENT_H_
