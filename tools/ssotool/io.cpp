#include "io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool_errors.h"

namespace ssotool {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path,
                       int error) {
  throw ToolFailure(what + " " + path + ": " + std::strerror(error));
}

std::string ReadFd(int fd, const std::string& name) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read", name, errno);
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

// Answers 0 or the errno of the first failed write.
int WriteFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The mode a newly created file gets from the process's umask.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  std::string temp = DirectoryOf(path) + "/.ssotool-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) Fail("cannot create a temporary file beside", path, errno);
  int error = WriteFd(fd, bytes);
  if (error == 0 && fchmod(fd, NewFileMode()) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    Fail("cannot write", path, error);
  }
}

}  // namespace

std::string ReadAll(const std::string& path) {
  if (path == kStdStream) return ReadFd(STDIN_FILENO, "standard input");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open", path, errno);
  try {
    std::string bytes = ReadFd(fd, path);
    close(fd);
    return bytes;
  } catch (...) {
    close(fd);
    throw;
  }
}

std::string InputName(const std::string& path) {
  return path == kStdStream ? std::string("standard input") : path;
}

void WriteAll(const std::string& path, std::string_view bytes) {
  if (path != kStdStream) {
    WriteFileAtomically(path, bytes);
    return;
  }
  const int error = WriteFd(STDOUT_FILENO, bytes);
  if (error != 0) Fail("cannot write", "standard output", error);
}

}  // namespace ssotool
