/*
 * Parses and prints endpoints and moves whole frames over a TCP socket. A read is a chain of three
 * async reads in which a handler checks the lengths it has, grows the caller's frame vector and
 * starts the next read. The done callback is moved along the chain, so one step ends up calling
 * it. Socket and frame are captured by reference and must stay alive until then.
 */
#include "tools/ssotool/net.h"

#include <charconv>
#include <cstdio>
#include <span>
#include <utility>

#include "tools/ssotool/frames.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"

namespace ssotool {
namespace {

[[noreturn]] void BadEndpoint(std::string_view text, std::string_view option) {
  throw UsageError(std::string(option) +
                   " must be ADDR:PORT with a numeric address (IPv6 in "
                   "brackets), not '" +
                   Printable(text) + "'");
}

// Reads the message of a frame whose head and ID field with M are in.
void ReadMessage(asio::ip::tcp::socket& socket,
                 std::vector<unsigned char>& frame, uint32_t limit,
                 ReadDone done) {
  uint32_t messageLength = 0;
  try {
    // The frame ends with the length field M at this point, which is what gives the message
    // length.
    messageLength = CheckMessageLength(frame, limit);
  } catch (const FrameError& refused) {
    done({}, refused.what());
    return;
  }
  // An empty message leaves nothing to read, so the frame is already complete.
  if (messageLength == 0) {
    done({}, std::nullopt);
    return;
  }
  // Taken before the resize, so the message lands right behind the bytes already read.
  const size_t start = frame.size();
  frame.resize(start + messageLength);
  asio::async_read(
      socket, asio::buffer(frame.data() + start, messageLength),
      [done = std::move(done)](const asio::error_code& error, size_t) {
        done(error, std::nullopt);
      });
}

}  // namespace

asio::ip::tcp::endpoint ParseEndpoint(std::string_view text,
                                      std::string_view option) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) BadEndpoint(text, option);
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  // The split is at the last colon: "[::1]:8080" gives "[::1]" and "8080". Without brackets,
  // "::1:8080" leaves the host "::1", whose colon gets it refused as ambiguous.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    BadEndpoint(text, option);
  }
  unsigned port = 0;
  const char* end = portText.data() + portText.size();
  const auto [at, error] = std::from_chars(portText.data(), end, port);
  // from_chars takes no sign or leading blank here and stops at the first non-digit, so "80x"
  // leaves at short of end. The range check must come before the cast, which would turn 65536 into
  // 0.
  if (portText.empty() || error != std::errc() || at != end || port > 65535) {
    BadEndpoint(text, option);
  }
  asio::error_code bad;
  const asio::ip::address address = asio::ip::make_address(host, bad);
  if (bad) BadEndpoint(text, option);
  return {address, static_cast<unsigned short>(port)};
}

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + address + "]:" + port
                                    : address + ":" + port;
}

std::string SecondsText(std::chrono::milliseconds duration) {
  char text[32];
  // The double divisor keeps fractions: 500 gives "0.5 s", 10000 gives "10 s".
  std::snprintf(text, sizeof text, "%g s", duration.count() / 1000.0);
  return text;
}

void AsyncReadFrame(asio::ip::tcp::socket& socket,
                    std::vector<unsigned char>& frame, uint32_t limit,
                    ReadDone done) {
  frame.resize(kFrameHeadBytes);
  asio::async_read(
      socket, asio::buffer(frame),
      [&socket, &frame, limit, done = std::move(done)](
          const asio::error_code& error, size_t) mutable {
        if (error) {
          done(error, std::nullopt);
          return;
        }
        uint32_t idLength = 0;
        try {
          idLength =
              CheckFrameHead(std::span<const unsigned char, kFrameHeadBytes>(
                                 frame.data(), kFrameHeadBytes),
                             limit);
        } catch (const FrameError& refused) {
          done({}, refused.what());
          return;
        }
        // Resizing keeps the head but may move the storage, so the buffer for the next read is
        // made afterwards.
        frame.resize(kFrameHeadBytes + idLength + kLengthFieldBytes);
        asio::async_read(socket,
                         asio::buffer(frame.data() + kFrameHeadBytes,
                                      idLength + kLengthFieldBytes),
                         [&socket, &frame, limit, done = std::move(done)](
                             const asio::error_code& idError, size_t) mutable {
                           if (idError) {
                             done(idError, std::nullopt);
                             return;
                           }
                           ReadMessage(socket, frame, limit, std::move(done));
                         });
      });
}

void AsyncWriteFrame(asio::ip::tcp::socket& socket,
                     const std::vector<unsigned char>& frame, WriteDone done) {
  asio::async_write(socket, asio::buffer(frame),
                    [done = std::move(done)](const asio::error_code& error,
                                             size_t) { done(error); });
}

}  // namespace ssotool
