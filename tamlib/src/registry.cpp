#include "tamlib/registry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace TamLib201 {
namespace {

constexpr char kDefaultRegistryPath[] = "/etc/tamlib/registry.ini";

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string contents((std::istreambuf_iterator<char>(file)),
                       std::istreambuf_iterator<char>());
  if (file.bad()) return {};
  return contents;
}

SWCharString Widen(std::string_view utf8) {
  std::u16string wide;
  if (!Utf8ToUtf16(utf8.data(), utf8.size(), wide)) return SWCharString();
  return SWCharString(wide.data(), wide.size());
}

// Calls `onValue(name, value)` for every "Name=Value" line of the section
// `key`. Lines are trimmed of blanks and of a CR before their LF; ';' and '#'
// start comment lines; a line that is neither a section, a comment nor holds a
// '=' is ignored. A section that occurs twice is read twice.
template <typename OnValue>
void ParseSection(std::string_view contents, std::string_view key,
                  OnValue onValue) {
  if (contents.substr(0, 3) == "\xEF\xBB\xBF") contents.remove_prefix(3);
  bool inSection = false;
  while (!contents.empty()) {
    const size_t eol = contents.find('\n');
    std::string_view line = contents.substr(0, eol);
    contents.remove_prefix(eol == std::string_view::npos ? contents.size()
                                                         : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      inSection = line.back() == ']' &&
                  TrimBlanks(line.substr(1, line.size() - 2)) == key;
      continue;
    }
    if (!inSection) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = TrimBlanks(line.substr(0, equals));
    if (name.empty()) continue;
    onValue(name, TrimBlanks(line.substr(equals + 1)));
  }
}

}  // namespace

std::string RegistryFilePath() {
  const char* named = secure_getenv("TAMLIB_REGISTRY");
  return named && *named ? std::string(named)
                         : std::string(kDefaultRegistryPath);
}

Registry::Registry(const SWCharString& key) {
  std::string narrowKey;
  if (!Utf16ToUtf8(key.c_str(), key.length(), narrowKey)) return;
  const std::string contents = ReadWholeFile(RegistryFilePath());
  // A later line for the same name replaces an earlier one.
  ParseSection(contents, narrowKey,
               [this](std::string_view name, std::string_view value) {
                 const SWCharString wideName = Widen(name);
                 if (!wideName.isEmpty())
                   m_values.SetAt(wideName, Widen(value));
               });
}

Registry::~Registry() = default;

SWCharString Registry::ReadValue(const SWCharString& name) const {
  SWCharString value;
  m_values.Lookup(name, value);
  return value;
}

CompanyRegistry::CompanyRegistry(const SWCharString& key, bool /*readOnly*/)
    : Registry(key) {}

CompanyRegistry::~CompanyRegistry() = default;

namespace {

// stat of `path`; false when it fails or the path cannot be narrowed.
bool StatPath(const SWCharString& path, struct stat* info) {
  std::string narrow;
  if (path.isEmpty() || !Utf16ToUtf8(path.c_str(), path.length(), narrow)) {
    return false;
  }
  if (narrow.find('\0') != std::string::npos) return false;
  return ::stat(narrow.c_str(), info) == 0;
}

}  // namespace

bool SFileSys::exists(const SWCharString& path) {
  struct stat info;
  return StatPath(path, &info);
}

bool SFileSys::isDir(const SWCharString& path) {
  struct stat info;
  return StatPath(path, &info) && S_ISDIR(info.st_mode);
}

}  // namespace TamLib201
