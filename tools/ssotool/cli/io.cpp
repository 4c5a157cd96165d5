#include "tools/ssotool/cli/io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tools/ssotool/cli/tool_errors.h"

namespace ssotool {
namespace {

// Reads of unknown length (pipes, devices) come in pieces of this size.
constexpr size_t kReadPiece = size_t{1} << 20;
// What FdWriter gathers before it writes.
constexpr size_t kWriteBuffer = size_t{64} << 10;

[[noreturn]] void Fail(const std::string& what, const std::string& path,
                       int error) {
  throw ToolFailure(what + " " + path + ": " + std::strerror(error));
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : m_fd(fd) {}
  ~FdCloser() { close(m_fd); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int m_fd;
};

// Waits until `fd` is ready for `events`, for a standard input or output
// that its owner left non-blocking.
void Await(int fd, short events) {
  pollfd ready = {fd, events, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// Fills `piece` as far as `fd` gives bytes; answers false at the end of the
// input.
bool ReadPiece(int fd, const std::string& name, std::string& piece) {
  size_t filled = 0;
  bool more = true;
  while (filled < piece.size()) {
    const ssize_t n = read(fd, piece.data() + filled, piece.size() - filled);
    if (n == 0) {
      more = false;
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        Await(fd, POLLIN);
        continue;
      }
      Fail("cannot read", name, errno);
    }
    filled += static_cast<size_t>(n);
  }
  piece.resize(filled);
  return more;
}

[[noreturn]] void TooLarge(const std::string& name, uint64_t limit) {
  throw ToolFailure(name + " is larger than the input limit of " +
                    std::to_string(limit) + " bytes (--max-input raises it)");
}

// Everything `fd` gives, up to `limit` bytes. A regular file of `expected`
// bytes is read in one piece of its size; anything else in pieces that are
// joined once at the end, each freed as soon as it is copied, so that the
// input is never held much more than once.
std::string ReadFd(int fd, const std::string& name, uint64_t limit,
                   uint64_t expected) {
  std::vector<std::string> pieces;
  uint64_t total = 0;
  // One byte more than expected or allowed shows a file that grew, or an
  // input past the limit, without reading on.
  uint64_t pieceSize = expected > 0 ? expected + 1 : kReadPiece;
  for (bool more = true; more;) {
    const uint64_t room = limit - total;
    std::string piece(room < pieceSize ? room + 1 : pieceSize, '\0');
    more = ReadPiece(fd, name, piece);
    total += piece.size();
    if (total > limit) TooLarge(name, limit);
    pieces.push_back(std::move(piece));
    pieceSize = kReadPiece;
  }
  if (pieces.size() == 1) return std::move(pieces.front());
  std::string bytes;
  bytes.reserve(total);
  for (std::string& piece : pieces) {
    bytes += piece;
    std::string().swap(piece);
  }
  return bytes;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsNullDevice(const struct stat& info) {
  struct stat null;
  return S_ISCHR(info.st_mode) && stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && info.st_rdev == null.st_rdev;
}

// What a target that is no regular file is, for the refusal.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

[[noreturn]] void RefuseTarget(const std::string& path,
                               const std::string& why) {
  throw ToolFailure("cannot write " + path + ": " + why +
                    "; only regular files are replaced, and - writes "
                    "standard output");
}

// The mode that the replacement of `old` gets, or nothing to leave it the
// new file's own. The replacement belongs to the writer: the old bits carry
// over only when it also has the old file's owner and group.
std::optional<mode_t> KeptMode(int fd, const struct stat& old) {
  if (old.st_uid != geteuid()) return std::nullopt;
  struct stat now;
  if (fstat(fd, &now) != 0) return std::nullopt;
  if (now.st_gid != old.st_gid &&
      fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    return std::nullopt;
  }
  return old.st_mode & 0777;
}

}  // namespace

std::string InputName(const std::string& path) {
  return path == kStdStream ? std::string("standard input") : path;
}

std::string ReadAll(const std::string& path, uint64_t limit) {
  if (path == kStdStream) {
    return ReadFd(STDIN_FILENO, InputName(path), limit, 0);
  }
  // Non-blocking, so that a named pipe without a writer cannot hold the open
  // forever; what it is decides the rest.
  const int fd =
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open", path, errno);
  const FdCloser closer(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) Fail("cannot read", path, errno);
  if (S_ISDIR(info.st_mode)) Fail("cannot read", path, EISDIR);
  if (S_ISREG(info.st_mode)) {
    if (static_cast<uint64_t>(info.st_size) > limit) TooLarge(path, limit);
    return ReadFd(fd, path, limit, static_cast<uint64_t>(info.st_size));
  }
  // A pipe or a device is then read like standard input: a pipe whose
  // writer is there is waited for, one without a writer ends at once.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Fail("cannot read", path, errno);
  }
  return ReadFd(fd, path, limit, 0);
}

FdWriter::FdWriter(int fd, bool line_buffered)
    : m_fd(fd), m_lineBuffered(line_buffered) {}

void FdWriter::Write(std::string_view bytes) {
  if (m_error != 0) return;
  if (m_buffer.size() + bytes.size() > kWriteBuffer) Flush();
  if (bytes.size() >= kWriteBuffer) {
    WriteOut(bytes);
    return;
  }
  m_buffer.append(bytes);
  if (m_lineBuffered && bytes.find('\n') != std::string_view::npos) Flush();
}

void FdWriter::Flush() {
  if (m_buffer.empty()) return;
  WriteOut(m_buffer);
  m_buffer.clear();
}

void FdWriter::WriteOut(std::string_view bytes) {
  while (m_error == 0 && !bytes.empty()) {
    const ssize_t n = write(m_fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EAGAIN) {
        Await(m_fd, POLLOUT);
      } else if (errno != EINTR) {
        m_error = errno;
      }
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

FdWriter& StandardOutput() {
  // Whole lines at once on a terminal, so that they interleave with the
  // traces and failures on standard error as they happen.
  static FdWriter* const writer =
      new FdWriter(STDOUT_FILENO, isatty(STDOUT_FILENO) == 1);
  return *writer;
}

std::string StandardOutputFailure(int error) {
  return std::string("cannot write standard output: ") + std::strerror(error);
}

Output::Output(const std::string& path) : m_path(path), m_target(path) {
  if (path == kStdStream) {
    m_kind = Kind::kStandardOutput;
    return;
  }
  struct stat link;
  if (lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT) Fail("cannot write", path, errno);
    OpenTemporaryFile();
    return;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    // A link to nothing: creating its target would write wherever the link
    // points, and replacing the link would break it.
    if (errno == ENOENT) {
      RefuseTarget(path, "a symbolic link to a file that does not exist");
    }
    Fail("cannot write", path, errno);
  }
  if (IsNullDevice(info)) {
    m_kind = Kind::kDiscard;
    return;
  }
  if (!S_ISREG(info.st_mode)) RefuseTarget(path, KindOf(info.st_mode));
  m_existing = info;
  if (S_ISLNK(link.st_mode)) {
    const std::unique_ptr<char, decltype(&free)> resolved(
        realpath(path.c_str(), nullptr), &free);
    if (!resolved) Fail("cannot resolve", path, errno);
    m_target = resolved.get();
  }
  OpenTemporaryFile();
}

Output::~Output() { RemoveTemporaryFile(); }

void Output::OpenTemporaryFile() {
  m_temp = DirectoryOf(m_target) + "/.ssotool-XXXXXX";
  m_fd = mkostemp(m_temp.data(), O_CLOEXEC);
  if (m_fd < 0) {
    m_temp.clear();
    Fail("cannot create a temporary file beside", m_path, errno);
  }
  m_file.emplace(m_fd);
}

void Output::RemoveTemporaryFile() {
  if (m_fd >= 0) close(std::exchange(m_fd, -1));
  if (!m_temp.empty()) unlink(m_temp.c_str());
  m_temp.clear();
}

void Output::Write(std::string_view bytes) {
  switch (m_kind) {
    case Kind::kStandardOutput:
      StandardOutput().Write(bytes);
      break;
    case Kind::kFile:
      m_file->Write(bytes);
      break;
    case Kind::kDiscard:
      break;
  }
}

void Output::Commit() {
  if (m_kind == Kind::kDiscard) return;
  if (m_kind == Kind::kStandardOutput) {
    StandardOutput().Flush();
    const int error = StandardOutput().error();
    if (error != 0) throw ToolFailure(StandardOutputFailure(error));
    return;
  }
  m_file->Flush();
  int error = m_file->error();
  if (error == 0 && m_existing) {
    const std::optional<mode_t> mode = KeptMode(m_fd, *m_existing);
    if (mode && fchmod(m_fd, *mode) != 0) error = errno;
  }
  if (error == 0 && fsync(m_fd) != 0) error = errno;
  if (error == 0) {
    const int fd = std::exchange(m_fd, -1);
    if (close(fd) != 0) error = errno;
  }
  if (error == 0 && rename(m_temp.c_str(), m_target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    RemoveTemporaryFile();
    Fail("cannot write", m_path, error);
  }
  m_temp.clear();
}

}  // namespace ssotool
