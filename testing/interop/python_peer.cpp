#include "testing/interop/python_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "testing/kdc/child_process.h"

namespace quon_testing {
namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kLineTimeoutMs = 20000;
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("python peer: " + what);
}

void WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write to the peer");
    written += static_cast<size_t>(n);
  }
}

}  // namespace

std::optional<std::string> PythonPeer::Missing() {
  if (access(kPython, X_OK) != 0)
    return std::string(kPython) + " is not installed (Debian package python3)";
  const ToolResult probe =
      RunTool({kPython, "-c", "import gssapi"}, {"PATH=/usr/bin:/bin"}, "");
  if (probe.exit_status != 0)
    return "python3-gssapi is not installed (Debian package python3-gssapi)";
  return std::nullopt;
}

PythonPeer::PythonPeer(const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) Fail("pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    Fail("pipe failed");
  }
  std::vector<std::string> argv = {kPython, QUON_GSS_PEER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv, c_env;
  for (std::string& arg : argv) c_argv.push_back(arg.data());
  c_argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (std::string& entry : env_copy) c_env.push_back(entry.data());
  c_env.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) Fail("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execve(c_argv[0], c_argv.data(), c_env.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_peer_ = in[1];
  from_peer_ = out[0];
}

PythonPeer::~PythonPeer() {
  close(to_peer_);
  close(from_peer_);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

PeerLine PythonPeer::Next() {
  size_t end;
  while ((end = pending_.find('\n')) == std::string::npos) {
    pollfd ready = {from_peer_, POLLIN, 0};
    const int polled = poll(&ready, 1, kLineTimeoutMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) Fail("silent for 20 seconds");
    char buffer[4096];
    const ssize_t n = read(from_peer_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("ended without a line; it said: " + pending_);
    pending_.append(buffer, static_cast<size_t>(n));
  }
  const std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  const size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  const std::string rest =
      space == std::string::npos ? "" : line.substr(space + 1);
  PeerLine parsed;
  parsed.text = rest;
  if (word == "continue" || word == "complete") {
    parsed.kind = word == "continue" ? PeerLine::Kind::kContinue
                                     : PeerLine::Kind::kComplete;
    if (rest != "-") parsed.token = FromBase64(rest);
  } else if (word == "result") {
    parsed.kind = PeerLine::Kind::kResult;
  } else if (word == "refused") {
    parsed.kind = PeerLine::Kind::kRefused;
  } else {
    Fail("unknown line: " + line);
  }
  return parsed;
}

void PythonPeer::Send(std::span<const uint8_t> token) {
  WriteAll(to_peer_, Base64(token) + "\n");
}

std::string Base64(std::span<const uint8_t> bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (left > 1) group |= uint32_t{bytes[i + 1]} << 8;
    if (left > 2) group |= bytes[i + 2];
    for (size_t k = 0; k < 4; ++k)
      text += k <= left ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
  }
  return text;
}

std::vector<uint8_t> FromBase64(const std::string& text) {
  std::vector<uint8_t> bytes;
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
    if (at == nullptr) Fail("not base64: " + text);
    group = (group << 6) | static_cast<uint32_t>(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>(group >> bits));
    }
  }
  return bytes;
}

}  // namespace quon_testing
