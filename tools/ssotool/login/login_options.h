// login_options.h: what `ssotool serve` and `ssotool login` share: their
// common options, how those values are checked (the Parse functions of
// command_line.h, throwing UsageError), and the set-up of a side.
//
// Thread safety: the options are read on one thread; a LoginSide is built
// and destroyed while no other thread runs.
#ifndef SSOTOOL_LOGIN_OPTIONS_H_
#define SSOTOOL_LOGIN_OPTIONS_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tools/ssotool/cli/trace_sinks.h"
#include "tools/ssotool/login/provider_host.h"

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

// Whom a completed login names: the --user, quoted, or, without one, the
// user the provider chose.
std::string LoggedInUser(const std::string& user);

// What a side of the login sets up before it touches the network, and
// undoes in reverse order: SIGPIPE ignored (a peer that goes away while
// this side writes must not end it unheard), the library's traces on
// standard error when `trace`, the per-thread refusal recorder, and the
// provider of the config file at `config_path`.
class LoginSide {
 public:
  LoginSide(const std::string& config_path, bool trace);
  LoginSide(const LoginSide&) = delete;
  LoginSide& operator=(const LoginSide&) = delete;

  ProviderHost& provider() { return *m_provider; }

 private:
  std::unique_ptr<StderrTraceSink> m_trace;
  ThreadRefusalRecorder m_refusals;
  std::unique_ptr<ProviderHost> m_provider;
};

}  // namespace ssotool

#endif  // SSOTOOL_LOGIN_OPTIONS_H_
