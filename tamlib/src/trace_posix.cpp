// The platform part of tracing on POSIX systems: each line's prefix and the
// file that TAMLIB_TRACE names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "tamlib/locks.h"
#include "tamlib/src/trace_platform.h"
#include "tamlib/src/trusted_path.h"
#include "tamlib/trace.h"

namespace TamLib201 {
namespace {

// "[pid] 2026-12-23T10:00:00.123456Z tid ": who wrote a line and when, in
// UTC with microseconds, as operators merge traces of several processes.
std::string LinePrefixHere() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm utc;
  gmtime_r(&now.tv_sec, &utc);
  char stamp[96];
  const int length = std::snprintf(
      stamp, sizeof stamp, "[%ld] %04d-%02d-%02dT%02d:%02d:%02d.%06ldZ %ld ",
      static_cast<long>(::getpid()), utc.tm_year + 1900, utc.tm_mon + 1,
      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
      static_cast<long>(now.tv_nsec / 1000), static_cast<long>(::gettid()));
  if (length <= 0) return {};
  return std::string(stamp,
                     std::min(static_cast<size_t>(length), sizeof stamp - 1));
}

// Writes all of `line` to `fd`, going on after a signal or a partial write.
// A line that cannot be written is lost: tracing must not fail its caller.
void WriteAll(int fd, const std::string& line) {
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

// The sink behind TAMLIB_TRACE: one line per report, appended to a file or
// to stderr with one write each, so that nothing is lost when the process
// dies and lines of several processes do not mix.
class FileTraceSink : public LineTraceSink {
 public:
  FileTraceSink(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
  ~FileTraceSink() override {
    if (m_owned) ::close(m_fd);
  }

 private:
  void WriteLine(const std::string& line) override { WriteAll(m_fd, line); }

  const int m_fd;
  const bool m_owned;
};

// Why the opened trace file is not used, or empty when it may be: only a
// regular file of the process's own user, so that a trace cannot be pointed
// into another user's file or a device.
std::string RefusalOfTraceFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  const uid_t euid = ::geteuid();
  if (info.st_uid != euid) {
    return "owned by uid " + std::to_string(info.st_uid) +
           ", not by the effective user (uid " + std::to_string(euid) + ")";
  }
  return {};
}

void ReportUnusableTraceFile(const char* target, const std::string& why) {
  std::string line = "tamlib: TAMLIB_TRACE file ";
  AppendEscaped(line, target);
  line += " not used: ";
  line += why;
  line += "; no traces are written\n";
  WriteAll(STDERR_FILENO, line);
}

// Opens the TAMLIB_TRACE file: only in a directory that nobody but root and
// the effective user can change, reached through such directories and links
// alone (as a plug-in is: a link planted on the way could point the
// process's writes into its own files), never through a symbolic link at the
// end, never handed to a child process, created readable by its owner only;
// O_NONBLOCK keeps a FIFO from holding the process up until the check
// refuses it.
int OpenTraceFile(const char* target) {
  const TrustedWalk walk = WalkToTrustedDirectory(AbsolutePath(target));
  if (walk.outcome != TrustedWalk::Outcome::kTrusted) {
    ReportUnusableTraceFile(target, walk.why);
    return -1;
  }
  const int fd = ::openat(walk.fd.get(), walk.lastName.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW |
                              O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          0600);
  if (fd < 0) {
    // ELOOP is O_NOFOLLOW's answer; ENXIO that of a FIFO without a reader.
    const char* why = errno == ELOOP   ? "a symbolic link"
                      : errno == ENXIO ? "not a regular file"
                                       : std::strerror(errno);
    ReportUnusableTraceFile(target, why);
    return -1;
  }
  const std::string refusal = RefusalOfTraceFile(fd);
  if (!refusal.empty()) {
    ::close(fd);
    ReportUnusableTraceFile(target, refusal);
    return -1;
  }
  return fd;
}

// The sink that TAMLIB_TRACE asks for, or null. It lives as long as the
// process: a trace may come from any static destructor.
TraceSink* MakeEnvironmentSinkHere() {
  const char* target = secure_getenv("TAMLIB_TRACE");
  if (target == nullptr || *target == '\0') return nullptr;
  if (std::strcmp(target, "stderr") == 0) {
    return new (std::nothrow) FileTraceSink(STDERR_FILENO, /*owned=*/false);
  }
  const int fd = OpenTraceFile(target);
  if (fd < 0) return nullptr;
  TraceSink* sink = new (std::nothrow) FileTraceSink(fd, /*owned=*/true);
  if (sink == nullptr) ::close(fd);
  return sink;
}

}  // namespace

std::string LinePrefix() { return LinePrefixHere(); }

TraceSink* MakeEnvironmentSink() { return MakeEnvironmentSinkHere(); }

}  // namespace TamLib201
