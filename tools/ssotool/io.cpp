#include "io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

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

// Writes a new file beside `path` and renames it over `path`, so that the
// target holds either its old contents or all the new ones. A target that
// exists keeps its permission bits; a new one gets the umask's.
void ReplaceRegularFile(const std::string& path, std::string_view bytes,
                        std::optional<mode_t> existing_mode) {
  std::string temp = DirectoryOf(path) + "/.ssotool-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) Fail("cannot create a temporary file beside", path, errno);
  int error = WriteFd(fd, bytes);
  const mode_t mode = existing_mode ? *existing_mode & 07777 : NewFileMode();
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    Fail("cannot write", path, error);
  }
}

// A device or a pipe (such as /dev/null or /dev/stdout) is written in place:
// it holds no contents that a failure could leave half replaced, and
// renaming a file over it would replace the device itself.
void WriteInPlace(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open", path, errno);
  int error = WriteFd(fd, bytes);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) Fail("cannot write", path, error);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) Fail("cannot write", path, errno);
    ReplaceRegularFile(path, bytes, std::nullopt);
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    WriteInPlace(path, bytes);
    return;
  }
  // A symbolic link stays one: the file it names is replaced.
  std::unique_ptr<char, decltype(&free)> resolved(
      realpath(path.c_str(), nullptr), &free);
  if (!resolved) Fail("cannot resolve", path, errno);
  ReplaceRegularFile(resolved.get(), bytes, info.st_mode);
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
    WriteFile(path, bytes);
    return;
  }
  const int error = WriteFd(STDOUT_FILENO, bytes);
  if (error != 0) Fail("cannot write", "standard output", error);
}

}  // namespace ssotool
