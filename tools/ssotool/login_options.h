// login_options.h: the options that `ssotool serve` and `ssotool login`
// share, and how their values are checked (the Parse functions of
// command_line.h, throwing UsageError).
//
// Thread safety: none needed; called while the command line is read.
#ifndef SSOTOOL_LOGIN_OPTIONS_H_
#define SSOTOOL_LOGIN_OPTIONS_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace ssotool {

inline constexpr char kDefaultMaxFrame[] = "64K";
inline constexpr char kDefaultIoTimeout[] = "10";

// --provider-config FILE, required.
void AddProviderConfigOption(CLI::App& command, std::string& path);
// --max-frame SIZE.
void AddMaxFrameOption(CLI::App& command, std::string& size);
// --io-timeout SECONDS; `help` says what it bounds.
void AddIoTimeoutOption(CLI::App& command, std::string& seconds,
                        const std::string& help);

// The --provider-config value, refused when empty.
const std::string& ProviderConfigPath(const std::string& value);
// The --max-frame value: a size from kMinMaxFrameBytes to kMaxMaxFrameBytes.
uint32_t ParseMaxFrame(std::string_view value);

}  // namespace ssotool

#endif  // SSOTOOL_LOGIN_OPTIONS_H_
