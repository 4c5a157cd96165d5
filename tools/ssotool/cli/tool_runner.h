// tool_runner.h: runs the built ssotool in a process of its own, for the
// tests: arguments, standard input, and the exit code, standard output and
// standard error that come back.
//
// The child gets this process's environment (TAMLIB_REGISTRY from a
// ScopedRegistry included) without TAMLIB_TRACE, so that a trace switched
// on for the test run does not change what the tool prints.
//
// Thread safety: Run may be called from any thread; it changes nothing in
// this process.
#ifndef SSOTOOL_TOOL_RUNNER_H_
#define SSOTOOL_TOOL_RUNNER_H_

#include <ostream>
#include <string>
#include <vector>

namespace quon_testing {

struct ToolRun {
  // The exit code, or 128 + the signal's number when a signal ended it.
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  // Fed to the tool's standard input.
  std::string input;
  // When set, the tool's standard output is this file (opened for writing)
  // instead of a pipe, and ToolRun::out stays empty.
  std::string stdout_path;
  // A tool still running after this long is killed and fails the test, so
  // that a tool that hangs cannot hang the suite.
  int deadline_seconds = 120;
  // Runs the tool as the unprivileged user nobody (through setpriv) when
  // the test runs as root, for the checks that root's rights would hide.
  bool unprivileged = false;
};

// Whether RunOptions::unprivileged can drop root's rights here.
bool CanRunUnprivileged();

// Runs ssotool with `args` (not counting the program name), feeding `input`
// to its standard input. A failure to start it fails the calling test.
ToolRun RunTool(const std::vector<std::string>& args,
                const std::string& input = "");
ToolRun RunToolWith(const std::vector<std::string>& args,
                    const RunOptions& options);

// How a run reads in a failure message.
void PrintTo(const ToolRun& run, std::ostream* os);

// A temporary directory of the test's own, removed with everything in it.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const {
    return m_path + "/" + name;
  }
  // The names of the entries in the directory, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string m_path;
};

std::string ReadFile(const std::string& path);
// Bytes from hex digits; spaces between them are skipped.
std::string FromHex(const std::string& hex);
// `text` without the line feeds and spaces at its end.
std::string Trimmed(std::string text);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace quon_testing

#endif  // SSOTOOL_TOOL_RUNNER_H_
