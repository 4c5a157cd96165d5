/*
 * Copies a plug-in's library into a fresh temporary folder, sets the modes asked for, and tries to
 * remove both on destruction; a failed set-up step aborts the process.
 */
#include "testing/support/scoped_plugin_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "testing/support/plugin_dirs.h"

namespace quon_testing {
namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ScopedPluginCopy: %s\n", what.c_str());
  std::abort();
}

}  // namespace

ScopedPluginCopy::ScopedPluginCopy(const std::string& from_dir, mode_t dir_mode,
                                   mode_t file_mode) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/quon-plugin-XXXXXX";
  // mkdtemp writes the folder's real name over the X's in place.
  if (mkdtemp(pattern.data()) == nullptr) Die("cannot create " + pattern);
  m_dir = pattern;
  m_file = PluginFile(m_dir);
  std::error_code error;
  std::filesystem::copy_file(PluginFile(from_dir), m_file, error);
  if (error) Die("cannot copy to " + m_file + ": " + error.message());
  // The folder's mode comes last, since one without search permission could block the chmod of the
  // file inside.
  if (chmod(m_file.c_str(), file_mode) != 0 ||
      chmod(m_dir.c_str(), dir_mode) != 0) {
    Die("cannot set the modes of " + m_file);
  }
}

ScopedPluginCopy::~ScopedPluginCopy() {
  // The file goes first because rmdir removes only an empty folder.
  std::remove(m_file.c_str());
  rmdir(m_dir.c_str());
}

}  // namespace quon_testing
