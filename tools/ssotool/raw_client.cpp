#include "tools/ssotool/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/ssotool/frames.h"

namespace quon_testing {
namespace {

using Clock = std::chrono::steady_clock;

// A frame the tests never need to be longer than.
constexpr uint64_t kLongestFrame = 16 * 1024 * 1024;

// Port and address are stored in network byte order. Port 0 lets the kernel pick a free port when
// binding.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Clamped at 0 because poll takes a negative timeout as "wait forever". Fractions are cut off, so
// 0.4 ms left becomes 0 and poll only looks once.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `fd` to become readable; false at the deadline.
bool Readable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd polled{fd, POLLIN, 0};
    const int ready = poll(&polled, 1, MillisecondsUntil(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    // A signal restarts the wait with the time that is left, not the full timeout. Other errors
    // count as not readable.
    if (errno != EINTR) return false;
  }
}

// Each byte is widened to uint32_t before the shift; as a promoted int, a first byte of 0x80 or
// more would be shifted into the sign bit. The bytes 00 00 01 02 give 258.
uint32_t BigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

}  // namespace

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

RawClient::RawClient(uint16_t port, const char* from) {
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) Fail("socket");
  if (from != nullptr) {
    sockaddr_in local = Loopback(0);
    if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) !=
            0) {
      const int error = errno;
      close(m_fd);
      errno = error;
      Fail(std::string("bind to ") + from);
    }
  }
  const sockaddr_in address = Loopback(port);
  if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address),
              sizeof address) != 0) {
    const int error = errno;
    close(m_fd);
    errno = error;
    Fail("connect to 127.0.0.1:" + std::to_string(port));
  }
}

RawClient::~RawClient() { Close(); }

// Resetting m_fd makes a second call harmless, which the destructor relies on after an explicit
// Close.
void RawClient::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

std::string RawClient::LocalAddress() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// send may take only part of the data, so the loop continues from what was accepted. MSG_NOSIGNAL
// turns a vanished peer into a false result; without it SIGPIPE would by default end the whole
// test process.
bool RawClient::Send(const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One deadline covers all the pieces, so a peer that trickles bytes cannot extend it by starting a
// new wait. A count of 0 succeeds at once, which frames with an empty identifier or message need.
bool RawClient::ReadExactly(unsigned char* into, size_t count,
                            Clock::time_point deadline) {
  size_t got = 0;
  while (got < count) {
    if (!Readable(m_fd, deadline)) return false;
    const ssize_t n = recv(m_fd, into + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Grows one buffer in three steps: the head, whose identifier length starts at byte 1; the
// identifier with the length field after it; then the message. The result is the complete frame,
// ready to be forwarded. Timeout, close and an oversized length all give nothing, and bytes
// already read are lost, so the connection cannot be read in step afterwards.
std::optional<Bytes> RawClient::ReadFrame(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  Bytes frame(ssotool::kFrameHeadBytes);
  if (!ReadExactly(frame.data(), frame.size(), deadline)) return std::nullopt;
  const uint64_t idLength = BigEndian32(frame.data() + 1);
  // Checked before the resize, so that a garbled length of up to 4 GiB is not allocated.
  if (idLength > kLongestFrame) return std::nullopt;
  frame.resize(frame.size() + idLength + ssotool::kLengthFieldBytes);
  if (!ReadExactly(frame.data() + ssotool::kFrameHeadBytes,
                   idLength + ssotool::kLengthFieldBytes, deadline)) {
    return std::nullopt;
  }
  const uint64_t messageLength =
      BigEndian32(frame.data() + frame.size() - ssotool::kLengthFieldBytes);
  if (messageLength > kLongestFrame) return std::nullopt;
  const size_t start = frame.size();
  frame.resize(start + messageLength);
  if (!ReadExactly(frame.data() + start, messageLength, deadline)) {
    return std::nullopt;
  }
  return frame;
}

bool RawClient::WaitForClose(std::chrono::milliseconds timeout) {
  return ReadUntilClose(timeout).has_value();
}

std::optional<std::string> RawClient::ReadUntilClose(
    std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string received;
  for (;;) {
    if (!Readable(m_fd, deadline)) return std::nullopt;
    char chunk[4096];
    const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return received;
    received.append(chunk, static_cast<size_t>(n));
  }
}

FrameRelay::FrameRelay(uint16_t server_port,
                       std::chrono::milliseconds timeout) {
  m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) Fail("socket");
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address),
           sizeof address) != 0 ||
      listen(m_listener, 1) != 0 ||
      getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) !=
          0) {
    close(m_listener);
    Fail("relay listener");
  }
  m_port = ntohs(address.sin_port);
  // Started last, when the listener and m_port are set. The socket already listens, so a client
  // may connect before the thread first runs.
  m_thread = std::thread(
      [this, server_port, timeout] { Relay(server_port, timeout); });
}

FrameRelay::~FrameRelay() {
  // The thread still uses m_listener, so it has to finish before the descriptor is closed.
  Join();
  if (m_listener >= 0) close(m_listener);
}

// The relay thread fills m_client and m_server without a lock, so they may be read only after this
// returns. Calling it again does nothing.
void FrameRelay::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void FrameRelay::Relay(uint16_t server_port,
                       std::chrono::milliseconds timeout) {
  if (!Readable(m_listener, Clock::now() + timeout)) return;
  const int accepted = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return;
  RawClient client(accepted);
  try {
    RawClient server(server_port);
    for (;;) {
      std::optional<Bytes> frame = client.ReadFrame(timeout);
      if (!frame || !server.Send(*frame)) return;
      // Recorded only after it was passed on, so a frame whose forwarding failed is missing from
      // the record.
      m_client.push_back(std::move(*frame));
      frame = server.ReadFrame(timeout);
      if (!frame || !client.Send(*frame)) return;
      m_server.push_back(std::move(*frame));
    }
  } catch (const std::runtime_error&) {
    // The server is gone: the relay ends, and the client sees it close.
  }
}

}  // namespace quon_testing
