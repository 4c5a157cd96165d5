// ScopedPluginCopy on Windows: the copy lies in a new directory under the
// system's temporary directory. The modes are POSIX's and not applied: a
// Windows file's rights are its DACL, which the copy inherits.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_plugin_copy.h"

namespace quon_testing {
namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ScopedPluginCopy: %s\n", what.c_str());
  std::abort();
}

}  // namespace

ScopedPluginCopy::ScopedPluginCopy(const std::string& from_dir,
                                   mode_t /*dir_mode*/, mode_t /*file_mode*/) {
  static std::atomic<unsigned> counter{0};
  std::error_code error;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path(error) /
      ("quon-plugin-" + std::to_string(GetCurrentProcessId()) + "-" +
       std::to_string(counter++));
  if (error || !std::filesystem::create_directory(dir, error)) {
    Die("cannot create " + dir.string());
  }
  m_dir = dir.string();
  m_file = PluginFile(m_dir);
  std::filesystem::copy_file(PluginFile(from_dir), m_file, error);
  if (error) Die("cannot copy to " + m_file + ": " + error.message());
}

ScopedPluginCopy::~ScopedPluginCopy() {
  std::error_code ignored;
  std::filesystem::remove(m_file, ignored);
  std::filesystem::remove(m_dir, ignored);
}

}  // namespace quon_testing
