// ScopedPluginCopy on Windows: the copy lies in a new directory under the
// system's temporary directory. A Windows file's rights are its DACL, so
// the POSIX modes asked for become what they mean there: write for group or
// others grants Everyone the rights to change the directory's entries or the
// file's data (under Wine that is the file's mode again); the other bits
// leave the inherited DACL as it is.
#include <windows.h>
// windows.h first: aclapi.h builds on its types.
#include <aclapi.h>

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

// Adds an entry that allows Everyone `rights` on `path`.
void GrantEveryone(const std::string& path, DWORD rights) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    Die("cannot read the DACL of " + path);
  }
  char everyone[] = "EVERYONE";
  EXPLICIT_ACCESS_A access = {};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = everyone;
  PACL changed = nullptr;
  const DWORD status = SetEntriesInAclA(1, &access, dacl, &changed);
  const DWORD set =
      status == ERROR_SUCCESS
          ? SetNamedSecurityInfoA(const_cast<char*>(path.c_str()),
                                  SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, changed, nullptr)
          : status;
  LocalFree(changed);
  LocalFree(descriptor);
  if (set != ERROR_SUCCESS) Die("cannot change the DACL of " + path);
}

constexpr mode_t kWriteByOthers = 0022;

}  // namespace

ScopedPluginCopy::ScopedPluginCopy(const std::string& from_dir, mode_t dir_mode,
                                   mode_t file_mode) {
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
  if ((file_mode & kWriteByOthers) != 0) {
    GrantEveryone(m_file, FILE_GENERIC_WRITE | DELETE);
  }
  if ((dir_mode & kWriteByOthers) != 0) {
    GrantEveryone(m_dir, FILE_GENERIC_WRITE | FILE_DELETE_CHILD);
  }
}

ScopedPluginCopy::~ScopedPluginCopy() {
  std::error_code ignored;
  std::filesystem::remove(m_file, ignored);
  std::filesystem::remove(m_dir, ignored);
}

}  // namespace quon_testing
