// io.h: where ssotool's input comes from and its output goes.
//
// "-" stands for standard input or standard output.
//
// Input is read whole, up to a limit that the caller sets, so that a huge or
// endless input (a pipe that never ends, /dev/zero) fails instead of eating
// the machine's memory. Opening an input never waits: a named pipe without a
// writer reads as empty.
//
// An output file is written whole or not at all: the bytes go to a temporary
// file in the target's directory, which replaces the target only on Commit,
// so a failing command never leaves a partial (or any new) output file
// behind. A symbolic link stays a link to the replaced file. A new file is
// created 0600 (less the umask): the tool writes logon tokens and buffers
// that carry credentials. A replaced file keeps its permission bits, less
// set-user-ID, set-group-ID and sticky, when the writer owns it and can keep
// its group; otherwise the replacement is a new file of the writer's and gets
// 0600 too, since the old bits said what the old owner let others do with
// their file, not with the writer's. Named pipes, devices, sockets and
// directories are refused (writing into one could block, or reach something
// other than a file); standard output is "-". The null device is the one
// exception: its output is discarded without opening it.
//
// Standard output goes through one buffer of the process's own
// (StandardOutput()), never through stdio. The first write error is kept and
// whoever finishes the command reports it.
//
// Thread safety: none; the tool is single-threaded.
// Failure: ReadAll, Output and Commit throw ToolFailure naming the file and
// the system's reason.
#ifndef SSOTOOL_IO_H_
#define SSOTOOL_IO_H_

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/ssotool/cli/sink.h"

namespace ssotool {

inline constexpr char kStdStream[] = "-";

// How `path` is named in messages: the path itself, or "standard input".
std::string InputName(const std::string& path);

// Everything in `path` (or standard input for "-"). Throws ToolFailure when
// it holds more than `limit` bytes.
std::string ReadAll(const std::string& path, uint64_t limit);

// Bytes on their way to a file descriptor, through a buffer that is written
// out when full, on Flush, and after each line feed when `line_buffered`.
// After the first failed write everything else is dropped; error() says
// why.
class FdWriter : public Sink {
 public:
  explicit FdWriter(int fd, bool line_buffered = false);
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  void Write(std::string_view bytes) override;
  void Flush();
  // 0, or the errno of the first write that failed.
  int error() const { return m_error; }

 private:
  void WriteOut(std::string_view bytes);

  int m_fd;
  bool m_lineBuffered;
  int m_error = 0;
  std::string m_buffer;
};

// The process's standard output.
FdWriter& StandardOutput();

// The text of a standard output that failed, e.g.
//   cannot write standard output: No space left on device
std::string StandardOutputFailure(int error);

// One output of a command: standard output for "-", else a file (see the
// top of this file). The constructor refuses a target that cannot be
// written; nothing appears at a file's path before Commit.
class Output : public Sink {
 public:
  explicit Output(const std::string& path);
  ~Output() override;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view bytes) override;
  // Flushes; a file is then put in place. Throws ToolFailure when anything
  // written could not be (the temporary file is removed then).
  void Commit();

 private:
  enum class Kind { kStandardOutput, kDiscard, kFile };

  void OpenTemporaryFile();
  void RemoveTemporaryFile();

  std::string m_path;
  Kind m_kind = Kind::kFile;
  // The file that Commit replaces: `m_path`, or where a link in it points.
  std::string m_target;
  // The target as it was, when it exists.
  std::optional<struct stat> m_existing;
  std::string m_temp;
  std::optional<FdWriter> m_file;
  int m_fd = -1;
};

}  // namespace ssotool

#endif  // SSOTOOL_IO_H_
