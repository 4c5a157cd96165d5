// child_process.h: the programs a test realm runs (kdb5_util, kadmin.local,
// kinit, krb5kdc), started with an environment of the realm's own.
//
// Thread safety: RunTool may be called from any thread. A ChildProcess
// belongs to the thread that started it: the child is killed when that
// thread ends (PR_SET_PDEATHSIG), so that a test that crashes leaves no
// daemon behind.
// Failure: a program that cannot be started, or that runs past its time,
// throws std::runtime_error; the child is gone by then.
#ifndef QUON_TESTING_KDC_CHILD_PROCESS_H_
#define QUON_TESTING_KDC_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quon_testing {

// The absolute path of the program `name` on PATH or in the sbin folders
// (which an unprivileged PATH often lacks), or nullopt.
std::optional<std::string> FindProgram(std::string_view name);

struct ToolResult {
  // The exit status, or -1 when a signal ended the program.
  int exit_status = -1;
  // Standard output and standard error, interleaved.
  std::string output;
};

// Runs `argv` (argv[0] an absolute path) with exactly the environment `env`
// ("NAME=value" entries), writes `input` to its standard input and closes
// it, and waits for it. Throws std::runtime_error when it cannot start or
// does not finish within `timeout` (it is killed then).
ToolResult RunTool(
    const std::vector<std::string>& argv, const std::vector<std::string>& env,
    std::string_view input,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A long-running child whose standard input is /dev/null and whose output
// goes to a file.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts `argv` with exactly `env`; output appended to `output_path`.
  ChildProcess(const std::vector<std::string>& argv,
               const std::vector<std::string>& env,
               const std::string& output_path);
  // Stops the child (Stop).
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's process id, or -1 when none runs.
  pid_t pid() const { return pid_; }
  // True while the child has not exited. Reaps it when it has.
  bool Running();
  // SIGTERM, then waitpid; SIGKILL when it has not ended within a second
  // and a half. Does nothing when no child runs.
  void Stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace quon_testing

#endif  // QUON_TESTING_KDC_CHILD_PROCESS_H_
