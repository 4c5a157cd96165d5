#include "tools/ssotool/net.h"

#include <charconv>
#include <cstdio>
#include <memory>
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

// Reads into the assembler until its frame is whole, a length is refused
// or the socket fails.
void ReadSome(asio::ip::tcp::socket& socket,
              std::shared_ptr<FrameAssembler> assembler,
              std::vector<unsigned char>& frame, ReadDone done) {
  const std::span<unsigned char> room = assembler->Room();
  socket.async_read_some(asio::buffer(room.data(), room.size()),
                         [&socket, &frame, assembler = std::move(assembler),
                          done = std::move(done)](const asio::error_code& error,
                                                  size_t count) mutable {
                           bool whole = false;
                           try {
                             whole = assembler->Took(count);
                           } catch (const FrameError& refused) {
                             done({}, refused.what());
                             return;
                           }
                           if (whole) {
                             frame = assembler->Release();
                             done({}, std::nullopt);
                           } else if (error) {
                             done(error, std::nullopt);
                           } else {
                             ReadSome(socket, std::move(assembler), frame,
                                      std::move(done));
                           }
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
  ReadSome(socket, std::make_shared<FrameAssembler>(limit), frame,
           std::move(done));
}

void AsyncWriteFrame(asio::ip::tcp::socket& socket,
                     const std::vector<unsigned char>& frame, WriteDone done) {
  asio::async_write(socket, asio::buffer(frame),
                    [done = std::move(done)](const asio::error_code& error,
                                             size_t) { done(error); });
}

}  // namespace ssotool
