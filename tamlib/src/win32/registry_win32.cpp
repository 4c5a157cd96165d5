// The registry on Windows: the real one. A company's key is
// HKEY_LOCAL_MACHINE\SOFTWARE\<key>; each of its string values is read with
// RegGetValueW when the object is built (a REG_EXPAND_SZ value with its
// environment variables expanded; a value of another type reads as absent).
//
// A value that the machine-wide key lacks is read from the user's
// HKEY_CURRENT_USER\Software\<key>, so that a user without administrator
// rights can install a provider for their own programs. An elevated
// process never reads the user's key: a program the user runs without
// elevation could write it, and so choose the library an administrator's
// process loads.
//
// TAMLIB_REGISTRY, when set, names a key that stands in for
// HKEY_LOCAL_MACHINE\SOFTWARE (the user's key is then not read), such as
// "HKEY_CURRENT_USER\Software\Tests\run-1": tests and tools point a process
// at a registry of their own with it, as on POSIX systems they point it at a
// file.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "tamlib/registry.h"
#include "tamlib/src/ascii_fold.h"
#include "tamlib/src/win32/win32_text.h"
#include "tamlib/trace.h"

namespace TamLib201 {
namespace {

constexpr char kMachineRoot[] = "HKEY_LOCAL_MACHINE\\SOFTWARE";

// A root key and the path of a key beneath it.
struct KeyLocation {
  HKEY root = HKEY_LOCAL_MACHINE;
  std::u16string subKey;  // of the company key's parent
  bool mayFallBackToUser = false;
};

// Names of the predefined keys, as TAMLIB_REGISTRY may begin.
std::optional<HKEY> PredefinedKey(std::string_view name) {
  if (name == "HKEY_LOCAL_MACHINE" || name == "HKLM") return HKEY_LOCAL_MACHINE;
  if (name == "HKEY_CURRENT_USER" || name == "HKCU") return HKEY_CURRENT_USER;
  return std::nullopt;
}

std::string OverrideText() {
  const std::wstring named = EnvironmentValue(L"TAMLIB_REGISTRY");
  return named.empty() ? std::string()
                       : FromWin32ToUtf8(named.data(), named.size());
}

bool ProcessIsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return true;  // unknown counts as elevated: the user's key is not read
  }
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenElevation, &elevation,
                                        sizeof elevation, &size);
  CloseHandle(token);
  return !read || elevation.TokenIsElevated != 0;
}

// Where this process reads; nullopt when TAMLIB_REGISTRY names no key of a
// predefined root.
std::optional<KeyLocation> Location() {
  const std::string named = OverrideText();
  KeyLocation location;
  if (named.empty()) {
    location.subKey = u"SOFTWARE";
    location.mayFallBackToUser = !ProcessIsElevated();
    return location;
  }
  const size_t slash = named.find('\\');
  const std::optional<HKEY> root = PredefinedKey(named.substr(0, slash));
  if (!root) return std::nullopt;
  location.root = *root;
  if (slash != std::string::npos &&
      !Utf8ToUtf16(named.data() + slash + 1, named.size() - slash - 1,
                   location.subKey)) {
    return std::nullopt;
  }
  return location;
}

std::u16string Join(const std::u16string& parent, const std::u16string& key) {
  return parent.empty() ? key : parent + u"\\" + key;
}

bool IsValidUtf16(const std::u16string& text) {
  std::string ignored;
  return Utf16ToUtf8(text.data(), text.size(), ignored);
}

// One string value; an error code of RegGetValueW otherwise (ERROR_FILE_NOT_
// FOUND for an absent key or value, ERROR_UNSUPPORTED_TYPE for a value that
// is not a string).
LSTATUS ReadString(HKEY root, const std::u16string& subKey,
                   const std::u16string& name, std::u16string& value) {
  // REG_SZ alone admits REG_EXPAND_SZ too, with its variables expanded.
  constexpr DWORD kFlags = RRF_RT_REG_SZ;
  for (;;) {
    DWORD bytes = 0;
    LSTATUS status =
        RegGetValueW(root, AsWin32(subKey.c_str()), AsWin32(name.c_str()),
                     kFlags, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return status;
    std::u16string buffer(bytes / sizeof(char16_t) + 1, u'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    status = RegGetValueW(root, AsWin32(subKey.c_str()), AsWin32(name.c_str()),
                          kFlags, nullptr, buffer.data(), &got);
    if (status == ERROR_MORE_DATA) continue;  // it grew in between
    if (status != ERROR_SUCCESS) return status;
    buffer.resize(got / sizeof(char16_t));
    while (!buffer.empty() && buffer.back() == u'\0') buffer.pop_back();
    value = std::move(buffer);
    return ERROR_SUCCESS;
  }
}

// Whether the key exists and can be read.
LSTATUS ProbeKey(HKEY root, const std::u16string& subKey) {
  HKEY key = nullptr;
  const LSTATUS status =
      RegOpenKeyExW(root, AsWin32(subKey.c_str()), 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

// Every string value of one key, folded names first wins: `into` already
// holds those of a key read before.
void ReadAllStrings(HKEY root, const std::u16string& subKey,
                    SIMap<SWCharString, SWCharString>& into) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, AsWin32(subKey.c_str()), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];  // the registry's longest value name, and its zero
    DWORD nameLength = sizeof name / sizeof name[0];
    const LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr,
                                         nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    const std::u16string wideName(FromWin32(name), nameLength);
    const std::u16string folded = FoldAscii(std::u16string_view(wideName));
    const SWCharString foldedName(folded.data(), folded.size());
    SWCharString existing;
    if (foldedName.isEmpty() || into.Lookup(foldedName, existing)) continue;
    std::u16string value;
    if (ReadString(root, subKey, wideName, value) != ERROR_SUCCESS) continue;
    into.SetAt(foldedName, IsValidUtf16(value)
                               ? SWCharString(value.data(), value.size())
                               : SWCharString());
  }
  RegCloseKey(key);
}

// Traces which key a reader read, or that there was none, as the POSIX
// reader traces its file: a registry that gives nothing says why here.
// Like every trace, it is dropped when memory runs out building it.
void TraceRegistryRead(const std::u16string& key, bool found) try {
  if (!ShouldTrace(0, u"TamLib201")) return;
  const std::string named = OverrideText();
  const std::string root = named.empty() ? std::string(kMachineRoot) : named;
  std::u16string text;
  if (!Utf8ToUtf16(root.data(), root.size(), text)) return;
  text = u"Registry: key " + text + u"\\" + key +
         (named.empty() ? u" (TAMLIB_REGISTRY is unset: the default): "
                        : u" (named by TAMLIB_REGISTRY): ") +
         (found ? u"read" : u"does not exist");
  STrace(u"%1", SWCharString(text.data(), text.size()));
} catch (const std::bad_alloc&) {
}

}  // namespace

std::string RegistryFilePath() {
  const std::string named = OverrideText();
  return named.empty() ? std::string(kMachineRoot) : named;
}

RegistryFile InspectRegistryFile() {
  RegistryFile file;
  const std::optional<KeyLocation> location = Location();
  if (!location) {
    file.state = RegistryFileState::kUnopenable;
    file.error = ERROR_INVALID_PARAMETER;
    return file;
  }
  const LSTATUS status = ProbeKey(location->root, location->subKey);
  if (status == ERROR_SUCCESS) {
    file.state = RegistryFileState::kRead;
  } else if (status == ERROR_FILE_NOT_FOUND) {
    file.state = RegistryFileState::kAbsent;
  } else {
    file.state = RegistryFileState::kUnopenable;
    file.error = static_cast<int>(status);
  }
  return file;
}

RegistryValue InspectRegistryValue(std::string_view key,
                                   std::string_view name) {
  RegistryValue result;
  result.file = InspectRegistryFile();
  const std::optional<KeyLocation> location = Location();
  std::u16string wideKey;
  std::u16string wideName;
  if (!location || !Utf8ToUtf16(key.data(), key.size(), wideKey) ||
      !Utf8ToUtf16(name.data(), name.size(), wideName)) {
    return result;
  }
  struct Place {
    HKEY root;
    std::u16string subKey;
  };
  Place places[2] = {{location->root, Join(location->subKey, wideKey)},
                     {HKEY_CURRENT_USER, Join(u"Software", wideKey)}};
  const int count = location->mayFallBackToUser ? 2 : 1;
  bool keyFound = false;
  for (int i = 0; i < count; ++i) {
    if (ProbeKey(places[i].root, places[i].subKey) != ERROR_SUCCESS) continue;
    keyFound = true;
    std::u16string value;
    if (ReadString(places[i].root, places[i].subKey, wideName, value) !=
        ERROR_SUCCESS) {
      continue;
    }
    std::string utf8;
    if (!Utf16ToUtf8(value.data(), value.size(), utf8)) {
      result.state = RegistryValueState::kNotUtf8;
      return result;
    }
    result.state = RegistryValueState::kFound;
    result.value = std::move(utf8);
    return result;
  }
  if (result.file.state != RegistryFileState::kRead && !keyFound) {
    result.state = RegistryValueState::kNoFile;
  } else {
    result.state =
        keyFound ? RegistryValueState::kNoName : RegistryValueState::kNoSection;
  }
  return result;
}

Registry::Registry(const SWCharString& key) {
  const std::optional<KeyLocation> location = Location();
  if (!location || key.isEmpty()) return;
  const std::u16string wideKey(key.c_str(), key.length());
  const std::u16string machineKey = Join(location->subKey, wideKey);
  bool found = ProbeKey(location->root, machineKey) == ERROR_SUCCESS;
  ReadAllStrings(location->root, machineKey, m_values);
  if (location->mayFallBackToUser) {
    const std::u16string userKey = Join(u"Software", wideKey);
    found = found || ProbeKey(HKEY_CURRENT_USER, userKey) == ERROR_SUCCESS;
    ReadAllStrings(HKEY_CURRENT_USER, userKey, m_values);
  }
  TraceRegistryRead(wideKey, found);
}

namespace {

DWORD AttributesOf(const SWCharString& path) {
  if (path.isEmpty()) return INVALID_FILE_ATTRIBUTES;
  const std::u16string wide(path.c_str(), path.length());
  if (wide.find(u'\0') != std::u16string::npos) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(AsWin32(wide.c_str()));
}

}  // namespace

bool SFileSys::exists(const SWCharString& path) {
  return AttributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool SFileSys::isDir(const SWCharString& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace TamLib201
