// Feeds arbitrary text to the parser of ssotool's --provider-config files.
// It must either refuse with one ToolFailure line that names the source, or
// yield a config whose promises hold: a provider name, and a Directory that
// the registry file can carry unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/ssotool/cli/tool_errors.h"
#include "tools/ssotool/login/provider_config_file.h"

namespace {

bool HoldsControlCharacter(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const ssotool::ProviderConfig config =
        ssotool::ParseProviderConfig(text, "fuzz");
    FUZZ_CHECK(!config.name.empty());
    if (config.directory) {
      const std::string& directory = *config.directory;
      FUZZ_CHECK(!directory.empty());
      FUZZ_CHECK(!HoldsControlCharacter(directory));
      FUZZ_CHECK(directory.front() != ' ' && directory.back() != ' ');
    }
    FUZZ_CHECK(config.has_secrets_section || config.secrets.empty());
  } catch (const ssotool::ToolFailure& refused) {
    const std::string_view why = refused.what();
    FUZZ_CHECK(why.rfind("fuzz", 0) == 0);
    FUZZ_CHECK(why.find('\n') == std::string_view::npos);
  }
  return 0;
}
