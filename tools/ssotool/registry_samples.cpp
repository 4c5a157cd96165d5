#include "tools/ssotool/registry_samples.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ssotool {

std::vector<std::string> InstalledRegistrySamples() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path tool = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // SSOTOOL_SAMPLES_FROM_BINDIR: where the samples lie seen from the
  // installed bin directory ("../share/quonsecurity/providers").
  const fs::path providers = tool.parent_path() / SSOTOOL_SAMPLES_FROM_BINDIR;
  std::vector<std::string> samples;
  for (fs::directory_iterator it(providers, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path sample = it->path() / "registry.ini.sample";
    if (fs::is_regular_file(sample, error)) {
      samples.push_back(sample.lexically_normal().string());
    }
  }
  std::sort(samples.begin(), samples.end());
  return samples;
}

}  // namespace ssotool
