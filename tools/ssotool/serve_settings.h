// serve_settings.h: the checked options of `ssotool serve`, which the framed
// server (serve.cpp) and the HTTP server (http_serve.h) both run by.
//
// Thread safety: a value; read from any thread once made.
#ifndef SSOTOOL_SERVE_SETTINGS_H_
#define SSOTOOL_SERVE_SETTINGS_H_

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ssotool {

struct ServerSettings {
  asio::ip::tcp::endpoint listen;
  std::u16string server;
  size_t maxConnections = 0;
  size_t maxPerPeer = 0;
  // The longest frame; over HTTP, the longest request head.
  uint32_t maxFrame = 0;
  std::chrono::milliseconds ioTimeout{};
  std::chrono::milliseconds loginTimeout{};
  std::chrono::milliseconds drain{};
  unsigned workers = 0;
};

}  // namespace ssotool

#endif  // SSOTOOL_SERVE_SETTINGS_H_
