#include "tools/ssotool/provider_config_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tamlib/strings.h"
#include "tools/ssotool/parameter_chain.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"

namespace ssotool {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned: with a signed char, the bytes of non-ASCII UTF-8 would be negative and
    // count as control characters.
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// Section names and [Provider] keys match as the registry's names do:
// without regard to ASCII case ("[provider]", "NAME=" do as well), blanks
// around them ignored. Parameter names reach the provider as written.
bool SameName(std::string_view name, std::string_view known) {
  if (name.size() != known.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto fold = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (fold(name[i]) != fold(known[i])) return false;
  }
  return true;
}

enum class Section { kNone, kProvider, kParameters, kSecrets };

class Parser {
 public:
  Parser(std::string_view source, ProviderConfig& config)
      : m_source(source), m_config(config) {}

  void Parse(std::string_view text) {
    if (text.size() > kMaxProviderConfigBytes) {
      throw ToolFailure(std::string(m_source) + ": longer than " +
                        std::to_string(kMaxProviderConfigBytes) + " bytes");
    }
    if (text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
      text.remove_prefix(kUtf8ByteOrderMark.size());
    }
    while (!text.empty()) {
      ++m_line;
      const size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      // The last line may lack a newline. Then end is npos, and end + 1 would wrap to 0, remove
      // nothing and loop forever.
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ParseLine(line);
    }
    if (m_config.name.empty()) {
      throw ToolFailure(std::string(m_source) +
                        ": no Name under [Provider]: the provider to use");
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw ToolFailure(std::string(m_source) + ":" + std::to_string(m_line) +
                      ": " + what);
  }

  void ParseLine(std::string_view line) {
    // Tested before comments are skipped, so a zero byte in a comment is refused as well.
    if (line.find('\0') != std::string_view::npos) Fail("holds a zero byte");
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
      return;
    }
    if (trimmed.front() == '[') {
      EnterSection(trimmed);
      return;
    }
    // Splits the untrimmed line at its first '=', so the value keeps its blanks and any further
    // '='. "Name = a=b" gives the name "Name" and the value " a=b".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      Fail("neither a section, a setting nor a comment");
    }
    const std::string_view name = Trim(line.substr(0, equals));
    if (name.empty()) Fail("a setting without a name");
    Set(name, line.substr(equals + 1));
  }

  void EnterSection(std::string_view header) {
    if (header.back() != ']') Fail("a section header without its ']'");
    const std::string_view name = Trim(header.substr(1, header.size() - 2));
    if (SameName(name, "Provider")) {
      m_section = Section::kProvider;
    } else if (SameName(name, "Parameters")) {
      m_section = Section::kParameters;
    } else if (SameName(name, "Secrets")) {
      m_section = Section::kSecrets;
      m_config.has_secrets_section = true;
    } else {
      Fail("unknown section [" + Printable(name) +
           "]; the sections are [Provider], [Parameters] and [Secrets]");
    }
  }

  void Set(std::string_view name, std::string_view value) {
    switch (m_section) {
      case Section::kNone:
        Fail("a setting before the first section");
      case Section::kProvider:
        SetProviderKey(name, value);
        return;
      case Section::kParameters:
        // Repeated names are not refused here, unlike the keys of [Provider]; entries stay in file
        // order.
        m_config.parameters.push_back(
            {Wide(name, "name"), Wide(value, "value")});
        return;
      case Section::kSecrets: {
        ProviderSetting& secret = m_config.secrets.emplace_back();
        secret.name = Wide(name, "name");
        secret.value = Wide(value, "value");
        return;
      }
    }
  }

  void SetProviderKey(std::string_view name, std::string_view value) {
    if (SameName(name, "Name")) {
      if (m_nameSeen) Fail("Name is set twice");
      m_nameSeen = true;
      if (value.empty()) Fail("Name is empty");
      m_config.name = Wide(value, "value");
    } else if (SameName(name, "Directory")) {
      if (m_config.directory) Fail("Directory is set twice");
      if (value.empty()) Fail("Directory is empty");
      if (Trim(value) != value || HasControlCharacter(value)) {
        Fail(
            "Directory starts or ends with blanks or holds control "
            "characters");
      }
      Wide(value, "value");
      m_config.directory = std::string(value);
    } else {
      Fail("unknown key " + Quoted(name) +
           " under [Provider]; the keys are Name and Directory");
    }
  }

  // The UTF-16 form of a name or value; refused, without showing it, when it
  // is not UTF-8.
  std::u16string Wide(std::string_view utf8, const char* what) const {
    std::u16string wide;
    if (!TamLib201::Utf8ToUtf16(utf8.data(), utf8.size(), wide)) {
      Fail(std::string("the ") + what + " is not valid UTF-8");
    }
    return wide;
  }

  const std::string_view m_source;
  ProviderConfig& m_config;
  size_t m_line = 0;
  Section m_section = Section::kNone;
  bool m_nameSeen = false;
};

[[noreturn]] void FailFile(const std::string& what, const std::string& path,
                           int error) {
  throw ToolFailure(what + " " + path + ": " + std::strerror(error));
}

// The file's bytes, up to one more than the limit (so that a longer file
// shows), and its status as the opened file has it.
std::string ReadBounded(int fd, const std::string& path, struct stat* info) {
  if (fstat(fd, info) != 0) FailFile("cannot read", path, errno);
  if (!S_ISREG(info->st_mode)) {
    throw ToolFailure(path + ": not a regular file");
  }
  std::string bytes(kMaxProviderConfigBytes + 1, '\0');
  size_t filled = 0;
  // A read may return fewer bytes than asked for, so this goes on until the end of the file or a
  // full buffer. The one spare byte makes an oversized file exceed the limit that Parse checks.
  while (filled < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, so that nothing done before the message is built can change it.
      const int error = errno;
      // The part already read may hold secrets, and the caller's Wiper does not cover this buffer
      // yet.
      explicit_bzero(bytes.data(), bytes.size());
      FailFile("cannot read", path, error);
    }
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

ProviderConfig::~ProviderConfig() {
  for (ProviderSetting& secret : secrets) Wipe(secret.value);
}

ProviderConfig ParseProviderConfig(std::string_view text,
                                   std::string_view source) {
  ProviderConfig config;
  Parser(source, config).Parse(text);
  return config;
}

ProviderConfig LoadProviderConfig(const std::string& path) {
  // Non-blocking, so that a named pipe cannot hold the tool up before the
  // check that refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) FailFile("cannot open", path, errno);
  struct stat info;
  std::string text;
  try {
    text = ReadBounded(fd, path, &info);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  // Declared after the text, so it runs before the string is freed, also when parsing or the mode
  // check throws.
  struct Wiper {
    std::string& text;
    ~Wiper() { explicit_bzero(text.data(), text.size()); }
  } wiper{text};
  ProviderConfig config = ParseProviderConfig(text, path);
  // Checked after parsing, which is what finds the section. The mask covers the group and other
  // bits: 0640 leaves 040 and is refused, 0600 leaves 0 and passes. The mode comes from the opened
  // descriptor, so it belongs to the file that was read.
  if (config.has_secrets_section && (info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o",
                  static_cast<unsigned>(info.st_mode & 07777));
    throw ToolFailure(path +
                      " holds [Secrets] but others may read or change "
                      "it (mode " +
                      mode + "); make it private: chmod 600 " + path);
  }
  return config;
}

}  // namespace ssotool
