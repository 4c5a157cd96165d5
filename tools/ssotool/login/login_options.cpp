/*
 * Registers the shared login options as raw strings, which CLI11 fills in while parsing, then
 * checks their values and builds a login side from them. The Add functions bind the caller's
 * strings by reference, so those must outlive the parse.
 */
#include "tools/ssotool/login/login_options.h"

#include <signal.h>

#include "tools/ssotool/cli/command_line.h"
#include "tools/ssotool/cli/text.h"
#include "tools/ssotool/cli/tool_errors.h"
#include "tools/ssotool/login/frames.h"
#include "tools/ssotool/login/provider_config_file.h"

namespace ssotool {

void AddProviderConfigOption(CLI::App& command, std::string& path) {
  command
      .add_option("--provider-config", path,
                  "The provider config file: [Provider] Directory and Name, "
                  "[Parameters], [Secrets] (the file must then be private, "
                  "mode 600)")
      ->option_text("FILE")
      ->required();
}

void AddMaxFrameOption(CLI::App& command, std::string& size) {
  command
      .add_option("--max-frame", size,
                  "The longest frame taken from the peer, 4K to 16M; K and M "
                  "multiply by 1024 and 1024^2")
      ->option_text(std::string("SIZE (default ") + kDefaultMaxFrame + ")");
}

void AddIoTimeoutOption(CLI::App& command, std::string& seconds,
                        const std::string& help) {
  command.add_option("--io-timeout", seconds, help)
      ->option_text(std::string("SECONDS (default ") + kDefaultIoTimeout + ")");
}

// Returns the argument itself, not a copy, so the caller's string must outlive the result.
const std::string& ProviderConfigPath(const std::string& value) {
  if (value.empty()) throw UsageError("--provider-config needs a file name");
  return value;
}

uint32_t ParseMaxFrame(std::string_view value) {
  const uint64_t size = ParseSize(value, "--max-frame");
  // Compared in 64 bits before narrowing: 4294967296 + 65536, cast first, would wrap to 65536 and
  // pass.
  if (size < kMinMaxFrameBytes || size > kMaxMaxFrameBytes) {
    throw UsageError("--max-frame must be a size from 4K to 16M, not '" +
                     Printable(value) + "'");
  }
  return static_cast<uint32_t>(size);
}

LoginSide::LoginSide(const std::string& config_path, bool trace) {
  signal(SIGPIPE, SIG_IGN);
  // Built before the provider and, as the earlier member, destroyed after it, so the sink spans
  // the provider's whole life.
  if (trace) m_trace = std::make_unique<StderrTraceSink>();
  // A local, so its secrets are wiped when the constructor returns or ProviderHost throws.
  const ProviderConfig config = LoadProviderConfig(config_path);
  m_provider = std::make_unique<ProviderHost>(config);
}

std::string LoggedInUser(const std::string& user) {
  return user.empty() ? std::string("the provider's default user")
                      : Quoted(user);
}

}  // namespace ssotool
