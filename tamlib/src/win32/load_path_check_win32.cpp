// CheckLoadPath on Windows: who may change what gets loaded, by owner and
// DACL. The file, its directory and every directory above it up to the root
// of its volume must be owned by the user or by the system's own accounts
// (SYSTEM, Administrators, TrustedInstaller), and none of them may grant
// Everyone, Users or Authenticated Users a right that changes what the path
// resolves to:
//   - the file: writing its data, deleting it, changing its DACL or owner;
//   - its directory: that too, and adding or removing entries, since the
//     loader resolves the library's own imports from there;
//   - a directory above it: removing or renaming entries, deleting it,
//     changing its DACL or owner. Adding entries is allowed (C:\ lets Users
//     create folders), as a sticky directory is on POSIX systems.
// A link or junction on the way is followed: the checks apply to the final
// path the system opens. Allow entries count; deny entries are not weighed
// against them, which can only refuse more.
#include <windows.h>
// windows.h first: aclapi.h builds on its types.
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <memory>
#include <string>

#include "tamlib/shared_library.h"
#include "tamlib/src/win32/win32_text.h"

namespace TamLib201 {
namespace {

using Verdict = LoadPathCheck::Verdict;

LoadPathCheck Refused(const std::string& path, const std::string& rule) {
  return {Verdict::kRefused, "refusing to load " + path + ": " + rule};
}

LoadPathCheck NotFound(const std::string& entry, DWORD error) {
  return {Verdict::kNotFound, entry + ": " + Win32ErrorText(error)};
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// "C:\..." or "C:/...", or a UNC path "\\server\share\...".
bool IsAbsolute(const std::u16string& path) {
  if (path.size() >= 3 && path[1] == u':' && IsSeparator(path[2])) {
    const char16_t drive = path[0];
    return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
  }
  return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// Closes a handle on every path out.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : m_handle(handle) {}
  ~ScopedHandle() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The SID of the process's user; null when it cannot be read.
std::unique_ptr<unsigned char[]> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return nullptr;
  }
  const ScopedHandle hold(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
    return nullptr;
  }
  return buffer;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return IsWellKnownSid(sid, type) != FALSE;
}

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unreadable SID";
  const std::unique_ptr<void, LocalFreeDeleter> hold(text);
  return FromWin32ToUtf8(text, std::wcslen(text));
}

// TrustedInstaller's service SID, which owns much of the system's own tree.
bool IsTrustedInstaller(PSID sid) {
  static constexpr wchar_t kTrustedInstaller[] =
      L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  PSID installer = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstaller, &installer)) return false;
  const std::unique_ptr<void, LocalFreeDeleter> hold(installer);
  return EqualSid(sid, installer) != FALSE;
}

bool IsTrustedOwner(PSID owner, PSID user) {
  return (user != nullptr && EqualSid(owner, user)) ||
         IsWellKnown(owner, WinLocalSystemSid) ||
         IsWellKnown(owner, WinBuiltinAdministratorsSid) ||
         IsTrustedInstaller(owner);
}

// The groups that stand for anybody on the machine.
const char* BroadGroup(PSID sid) {
  if (IsWellKnown(sid, WinWorldSid)) return "Everyone";
  if (IsWellKnown(sid, WinBuiltinUsersSid)) return "Users";
  if (IsWellKnown(sid, WinAuthenticatedUserSid)) return "Authenticated Users";
  return nullptr;
}

enum class Role { kFile, kOwnDirectory, kAncestor };

ACCESS_MASK ForbiddenRights(Role role) {
  constexpr ACCESS_MASK kChangesItself = DELETE | WRITE_DAC | WRITE_OWNER;
  switch (role) {
    case Role::kFile:
      return kChangesItself | FILE_WRITE_DATA | FILE_APPEND_DATA;
    case Role::kOwnDirectory:
      return kChangesItself | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
             FILE_DELETE_CHILD;
    case Role::kAncestor:
      return kChangesItself | FILE_DELETE_CHILD;
  }
  return 0;
}

const char* RoleName(Role role) {
  return role == Role::kFile ? "file" : "directory";
}

// Why `entry` must not be trusted in its `role`, or empty.
std::string SecurityRule(const std::u16string& entry, Role role, PSID user,
                         DWORD* error) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  *error = GetNamedSecurityInfoW(
      AsWin32(entry.c_str()), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
      &dacl, nullptr, &descriptor);
  if (*error != ERROR_SUCCESS) return {};
  const std::unique_ptr<void, LocalFreeDeleter> hold(descriptor);
  const std::string name =
      std::string(RoleName(role)) + " " +
      FromWin32ToUtf8(AsWin32(entry.c_str()), entry.size());
  if (owner == nullptr || !IsTrustedOwner(owner, user)) {
    return name + " is owned by " +
           (owner != nullptr ? SidText(owner) : std::string("nobody")) +
           ", neither the user nor the system";
  }
  if (dacl == nullptr) return name + " has no DACL: everybody may change it";
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                             FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    const char* group = BroadGroup(sid);
    if (group == nullptr) continue;
    ACCESS_MASK rights = allowed->Mask;
    MapGenericMask(&rights, &mapping);
    if ((rights & ForbiddenRights(role)) != 0) {
      return name + " lets " + group + " change it";
    }
  }
  return {};
}

// The path the system opens for `path`, links and junctions resolved,
// without the "\\?\" prefix; empty with `error` set when it cannot be opened.
std::u16string FinalPath(const std::u16string& path, DWORD* error) {
  const ScopedHandle file(
      CreateFileW(AsWin32(path.c_str()), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return {};
  }
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleW(
      file.get(), buffer, sizeof buffer / sizeof buffer[0], VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) {
    *error = length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    return {};
  }
  std::u16string final(FromWin32(buffer), length);
  if (final.rfind(u"\\\\?\\UNC\\", 0) == 0) {
    final = u"\\\\" + final.substr(8);
  } else if (final.rfind(u"\\\\?\\", 0) == 0) {
    final = final.substr(4);
  }
  return final;
}

// The directory above `path` ("C:\a" for "C:\a\b", "C:\" for "C:\a"), or
// empty at the root.
std::u16string Parent(const std::u16string& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  const size_t slash = path.find_last_of(u"\\/", end == 0 ? 0 : end - 1);
  if (slash == std::u16string::npos) return {};
  std::u16string parent = path.substr(0, slash);
  if (parent.size() == 2 && parent[1] == u':') return parent + u"\\";
  // The root of a volume, or of a UNC share, has no parent to check.
  if (parent.size() < 3 || parent == path) return {};
  return parent;
}

}  // namespace

LoadPathCheck CheckLoadPath(const std::string& path) {
  std::u16string wide;
  if (!ToWin32Path(path, wide) || !IsAbsolute(wide)) {
    return Refused(path, "it is not an absolute path");
  }
  DWORD error = ERROR_SUCCESS;
  const std::u16string final = FinalPath(wide, &error);
  if (final.empty()) return NotFound(path, error);
  const DWORD attributes = GetFileAttributesW(AsWin32(final.c_str()));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return NotFound(path, GetLastError());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Refused(path, FromWin32ToUtf8(AsWin32(final.c_str()), final.size()) +
                             " is not a regular file");
  }
  const std::unique_ptr<unsigned char[]> user = CurrentUserSid();
  PSID userSid =
      user ? reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid : nullptr;
  Role role = Role::kFile;
  for (std::u16string entry = final; !entry.empty(); entry = Parent(entry)) {
    if (std::string rule = SecurityRule(entry, role, userSid, &error);
        !rule.empty()) {
      return Refused(path, rule);
    }
    if (error != ERROR_SUCCESS) {
      return NotFound(FromWin32ToUtf8(AsWin32(entry.c_str()), entry.size()),
                      error);
    }
    role = role == Role::kFile ? Role::kOwnDirectory : Role::kAncestor;
  }
  return {Verdict::kTrusted, {}};
}

}  // namespace TamLib201
