// ssotool derive-key: the key a server of the reference provider holds for
// a user, ServerKey.<user>, derived from the user's key for that server's
// name, so that the server can check the user's logins and nothing else:
//
//   K_server = HMAC-SHA-256(K_user, "tesmo-reference-server-key-v2" 00
//                                   | len server | server)
//
// The user's key comes from a file that only its owner may read (never from
// the command line, where other users see it); the line printed is the one
// the server's provider config takes under [Secrets]. Every copy of either
// key is wiped once the line is written.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugins/reference/reference_provider.h"
#include "tools/ssotool/codec.h"
#include "tools/ssotool/commands.h"
#include "tools/ssotool/io.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"

namespace ssotool {
namespace {

constexpr char kServerKeyLabel[] = "tesmo-reference-server-key-v2";
// A key file holds hex digits and a line feed; anything much longer is not
// one.
constexpr size_t kMaxKeyFileBytes = 4096;
// A user or server name is at most this long in UTF-8, as the reference
// provider takes it (its length travels in one byte).
constexpr size_t kMaxNameBytes = 255;

struct DeriveKeyOptions {
  std::string user;
  std::string server;
  std::string secretFile;
};

// Bytes that are wiped when they go (an empty vector may hold no storage
// at all, and explicit_bzero takes no null pointer).
struct WipedBytes {
  std::vector<uint8_t> bytes;
  ~WipedBytes() {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  }
};
struct WipedText {
  std::string text;
  ~WipedText() { explicit_bzero(text.data(), text.size()); }
};

void CheckName(const std::string& name, const char* what, bool may_be_empty) {
  std::string problem;
  if (!WideText(name, problem)) {
    throw UsageError(std::string(what) + " " + problem);
  }
  if (name.empty() && !may_be_empty) {
    throw UsageError(std::string(what) + " needs a name");
  }
  if (name.size() > kMaxNameBytes) {
    throw UsageError(std::string(what) + " must be at most " +
                     std::to_string(kMaxNameBytes) + " bytes of UTF-8");
  }
}

// The file's text, refused unless it is a regular file that neither group
// nor others may read or change.
void ReadKeyFile(const std::string& path, WipedText& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw ToolFailure("cannot open " + Printable(path) + ": " +
                      std::strerror(errno));
  }
  const std::unique_ptr<int, void (*)(int*)> closer(
      new int(fd), [](int* p) { close(*p), delete p; });
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    throw ToolFailure(Printable(path) + " is not a regular file");
  }
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o",
                  static_cast<unsigned>(info.st_mode & 07777));
    throw ToolFailure(Printable(path) +
                      " holds a key but others may read or change it (mode " +
                      mode + "); make it private: chmod 600 " +
                      Printable(path));
  }
  out.text.resize(kMaxKeyFileBytes + 1);
  size_t filled = 0;
  while (filled < out.text.size()) {
    const ssize_t n =
        read(fd, out.text.data() + filled, out.text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw ToolFailure("cannot read " + Printable(path) + ": " +
                        std::strerror(errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > kMaxKeyFileBytes) {
    throw ToolFailure(Printable(path) + " is too long to hold a key");
  }
  out.text.resize(filled);
}

// The user's key: the file's hex digits, blanks and line ends around them
// ignored, 16 to 64 bytes as the reference provider's Secret.<user> takes.
void ParseUserKey(const std::string& text, const std::string& path,
                  WipedBytes& key) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  const std::string_view digits =
      first == std::string::npos
          ? std::string_view()
          : std::string_view(text).substr(first, last - first + 1);
  const bool hex = digits.size() % 2 == 0 &&
                   digits.find_first_not_of("0123456789abcdefABCDEF") ==
                       std::string_view::npos;
  const size_t bytes = digits.size() / 2;
  if (!hex || bytes < kTesmoRefMinKeyBytes || bytes > kTesmoRefMaxKeyBytes) {
    // The file's contents are a secret: the message never shows them.
    throw ToolFailure(Printable(path) + " does not hold a user's key: " +
                      std::to_string(kTesmoRefMinKeyBytes) + " to " +
                      std::to_string(kTesmoRefMaxKeyBytes) +
                      " bytes as hex digits (openssl rand -hex 32)");
  }
  key.bytes.resize(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    key.bytes[i] = static_cast<uint8_t>(
        std::stoul(std::string(digits.substr(2 * i, 2)), nullptr, 16));
  }
}

void DeriveServerKey(const WipedBytes& user_key, const std::string& server,
                     WipedBytes& server_key) {
  std::string input(kServerKeyLabel, sizeof kServerKeyLabel);  // with its 00
  input += static_cast<char>(server.size());
  input += server;
  server_key.bytes.resize(kTesmoRefServerKeyBytes);
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), user_key.bytes.data(),
           static_cast<int>(user_key.bytes.size()),
           reinterpret_cast<const unsigned char*>(input.data()), input.size(),
           server_key.bytes.data(), &length) == nullptr ||
      length != kTesmoRefServerKeyBytes) {
    throw ToolFailure("HMAC-SHA-256 failed");
  }
}

int RunDeriveKey(const DeriveKeyOptions& options) {
  CheckName(options.user, "--user", false);
  CheckName(options.server, "--server", true);
  if (options.user.find_first_of("=\r\n") != std::string::npos) {
    throw UsageError("--user cannot hold '=' or a line end in a config file");
  }
  if (options.secretFile.empty()) {
    throw UsageError("--secret-file needs a file name");
  }
  WipedText file;
  ReadKeyFile(options.secretFile, file);
  WipedBytes user_key;
  ParseUserKey(file.text, options.secretFile, user_key);
  WipedBytes server_key;
  DeriveServerKey(user_key, options.server, server_key);
  WipedText line;
  line.text = TESMO_REF_PARAM_SERVER_KEY_PREFIX + options.user + "=" +
              EncodeHex(server_key.bytes) + "\n";
  StandardOutput().Write(line.text);
  StandardOutput().Flush();
  return kExitOk;
}

}  // namespace

void AddDeriveKeyCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<DeriveKeyOptions>();
  CLI::App* command = app.add_subcommand(
      "derive-key",
      "Derive the key that one server of the reference provider holds for a "
      "user (ServerKey.<user>) from the user's key, and print the line for "
      "the server's provider config, under [Secrets]. The server can then "
      "check the user's logins to it and nothing else");
  command->footer(kExitCodesFooter);
  command->add_option("--user", options->user, "The user's name")
      ->option_text("NAME")
      ->required();
  command
      ->add_option("--server", options->server,
                   "The server's name, as its caller passes it to "
                   "AcceptLogin (ssotool serve --server)")
      ->option_text("NAME")
      ->required();
  command
      ->add_option("--secret-file", options->secretFile,
                   "A file that only its owner may read, holding the "
                   "user's key as hex digits (the value of "
                   "Secret.<user>)")
      ->option_text("FILE")
      ->required();
  command->callback([&action, options] {
    action = [options] { return RunDeriveKey(*options); };
  });
}

}  // namespace ssotool
