#include "tamlib/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tamlib/src/ascii_fold.h"
#include "tamlib/src/trusted_path.h"
#include "tamlib/trace.h"

namespace TamLib201 {
namespace {

constexpr char kDefaultRegistryPath[] = "/etc/tamlib/registry.ini";

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiChar(a[i]) != FoldAsciiChar(b[i])) return false;
  }
  return true;
}

// Whether `section`, without its blanks, is `key`, ASCII case aside.
bool DiffersInBlanksOnly(std::string_view section, std::string_view key) {
  std::string squeezed;
  for (const char c : section) {
    if (c != ' ' && c != '\t') squeezed += c;
  }
  return EqualIgnoringAsciiCase(squeezed, key);
}

RegistryFile Failed(RegistryFileState state, int error = 0) {
  RegistryFile file;
  file.state = state;
  file.error = error;
  return file;
}

RegistryFile Untrusted(std::string why) {
  RegistryFile file;
  file.state = RegistryFileState::kUntrusted;
  file.reason = std::move(why);
  return file;
}

// Walks to the file as to a plug-in: the registry says which code runs, so
// it counts only where nobody but root and the effective user can change
// it. Answers the checked file opened for reading, or why nothing is read.
std::variant<UniqueFd, RegistryFile> OpenTrustedRegistryFile(
    const std::string& path) {
  const std::string absolute = AbsolutePath(path);
  if (absolute.empty()) return Failed(RegistryFileState::kUnopenable, errno);
  const TrustedWalk walk = WalkToTrustedFile(absolute);
  switch (walk.outcome) {
    case TrustedWalk::Outcome::kTrusted:
      break;
    case TrustedWalk::Outcome::kNotFound:
      return walk.error == ENOENT || walk.error == ENOTDIR
                 ? Failed(RegistryFileState::kAbsent)
                 : Failed(RegistryFileState::kUnopenable, walk.error);
    case TrustedWalk::Outcome::kRefused:
      switch (walk.rule) {
        case TrustedWalk::Rule::kNotARegularFile:
          return Failed(RegistryFileState::kNotARegularFile);
        case TrustedWalk::Rule::kTooManyLinks:
          return Failed(RegistryFileState::kUnopenable, ELOOP);
        default:
          return Untrusted(walk.why);
      }
  }
  // Without blocking, so that nothing can hold the reader up.
  UniqueFd fd(ReopenChecked(walk.fd.get(), walk.info,
                            O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.valid()) return fd;
  if (errno == ESTALE) {
    return Untrusted(absolute + " changed while it was checked");
  }
  return Failed(RegistryFileState::kUnopenable, errno);
}

// The walk judged the file on its descriptor and opened that very file, so
// nothing can be swapped in between; fstat then gives its size.
RegistryFile ReadRegistryFile(const std::string& path) {
  std::variant<UniqueFd, RegistryFile> opened = OpenTrustedRegistryFile(path);
  if (auto* failed = std::get_if<RegistryFile>(&opened)) {
    return std::move(*failed);
  }
  const UniqueFd fd = std::move(std::get<UniqueFd>(opened));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    return Failed(RegistryFileState::kReadFailed, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return Failed(RegistryFileState::kNotARegularFile);
  }
  if (static_cast<unsigned long long>(info.st_size) > kMaxRegistryFileBytes) {
    return Failed(RegistryFileState::kTooLarge);
  }
  // The size fstat gives may be stale, or 0 as in /proc: the cap holds for
  // what is read.
  std::string contents;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failed(RegistryFileState::kReadFailed, errno);
    }
    if (contents.size() + static_cast<size_t>(got) > kMaxRegistryFileBytes) {
      return Failed(RegistryFileState::kTooLarge);
    }
    contents.append(chunk, static_cast<size_t>(got));
  }
  RegistryFile file;
  file.state = RegistryFileState::kRead;
  file.contents = std::move(contents);
  return file;
}

SWCharString Widen(std::string_view utf8) {
  std::u16string wide;
  if (!Utf8ToUtf16(utf8.data(), utf8.size(), wide)) return SWCharString();
  return SWCharString(wide.data(), wide.size());
}

// Calls `onValue(name, value)` for every "Name=Value" line of the section
// `key` and `onSection(name, isKey)` for every section header. Lines are
// trimmed of blanks and of a CR before their LF; ';' and '#' start comment
// lines; a line that is neither a section, a comment nor holds a '=' is
// ignored. A section that occurs twice is read twice.
template <typename OnValue, typename OnSection>
void ParseSection(std::string_view contents, std::string_view key,
                  OnValue onValue, OnSection onSection) {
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
      inSection = false;
      if (line.size() >= 2 && line.back() == ']') {
        const std::string_view section = line.substr(1, line.size() - 2);
        inSection = EqualIgnoringAsciiCase(TrimBlanks(section), key);
        onSection(section, inSection);
      }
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

// Traces which registry file a reader read (or why it read none) and, when
// the file has no section of `key`, that too: a registry that is refused
// gives callers one text of their own, so the trace is where the reason is
// found. The words are those of ssotool check.
// Like every trace, it is dropped when memory runs out building it.
void TraceRegistryRead(const RegistryFile& file, std::string_view key,
                       bool sectionFound) try {
  if (!ShouldTrace(0, u"TamLib201")) return;
  const char* named = secure_getenv("TAMLIB_REGISTRY");
  std::string text = "Registry: file " + RegistryFilePath() +
                     (named && *named ? " (named by TAMLIB_REGISTRY)"
                                      : " (TAMLIB_REGISTRY is unset: the "
                                        "default)") +
                     ": ";
  const std::string error = file.error ? std::strerror(file.error) : "";
  switch (file.state) {
    case RegistryFileState::kRead:
      text += sectionFound
                  ? std::string("read")
                  : "read, but it has no [" + std::string(key) + "] section";
      break;
    case RegistryFileState::kAbsent:
      text += "does not exist";
      break;
    case RegistryFileState::kNotARegularFile:
      text += "not a regular file: no registry is read from it";
      break;
    case RegistryFileState::kUnopenable:
      text += "cannot be opened: " + error;
      break;
    case RegistryFileState::kTooLarge:
      text += "larger than " + std::to_string(kMaxRegistryFileBytes) +
              " bytes: it is not read";
      break;
    case RegistryFileState::kReadFailed:
      text += "cannot be read: " + error;
      break;
    case RegistryFileState::kUntrusted:
      text += "not trusted: " + file.reason + "; no registry is read from it";
      break;
  }
  STrace(u"%1", Widen(text));
} catch (const std::bad_alloc&) {
}

}  // namespace

std::string RegistryFilePath() {
  const char* named = secure_getenv("TAMLIB_REGISTRY");
  return named && *named ? std::string(named)
                         : std::string(kDefaultRegistryPath);
}

RegistryFile InspectRegistryFile() {
  return ReadRegistryFile(RegistryFilePath());
}

RegistryValue InspectRegistryValue(std::string_view key,
                                   std::string_view name) {
  RegistryValue result;
  result.file = InspectRegistryFile();
  if (result.file.state != RegistryFileState::kRead) return result;
  bool sectionFound = false;
  std::optional<std::string_view> nearSection;
  std::optional<std::string_view> lastValue;
  ParseSection(
      result.file.contents, key,
      [&](std::string_view lineName, std::string_view value) {
        if (EqualIgnoringAsciiCase(lineName, name)) lastValue = value;
      },
      [&](std::string_view section, bool isKey) {
        sectionFound = sectionFound || isKey;
        if (!nearSection && DiffersInBlanksOnly(section, key)) {
          nearSection = section;
        }
      });
  if (!sectionFound) {
    result.state = RegistryValueState::kNoSection;
    result.nearSection = nearSection.value_or("");
  } else if (!lastValue) {
    result.state = RegistryValueState::kNoName;
  } else if (std::u16string wide;
             !Utf8ToUtf16(lastValue->data(), lastValue->size(), wide)) {
    result.state = RegistryValueState::kNotUtf8;
  } else {
    result.state = RegistryValueState::kFound;
    result.value = *lastValue;
  }
  return result;
}

Registry::Registry(const SWCharString& key) {
  std::string narrowKey;
  if (!Utf16ToUtf8(key.c_str(), key.length(), narrowKey)) return;
  const RegistryFile file = InspectRegistryFile();
  bool sectionFound = false;
  // A later line for the same name replaces an earlier one.
  ParseSection(
      file.contents, narrowKey,
      [this](std::string_view name, std::string_view value) {
        const SWCharString wideName = Widen(FoldAscii(name));
        if (!wideName.isEmpty()) m_values.SetAt(wideName, Widen(value));
      },
      [&sectionFound](std::string_view, bool isKey) {
        sectionFound = sectionFound || isKey;
      });
  TraceRegistryRead(file, narrowKey, sectionFound);
}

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
