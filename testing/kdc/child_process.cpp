/*
 * Starts programs by fork and execve and makes sure that they are reaped. RunTool and ChildProcess
 * both build an ExecArgs first, open the descriptors and hand them to Spawn, which sets up the
 * child. RunTool then feeds input and collects output in Exchange until the output ends or time
 * runs out, and throws on a timeout. ChildProcess keeps only the process id, where -1 means that
 * there is nothing to signal or reap.
 */
#include "testing/kdc/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace quon_testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kStopGrace{1500};

// Call it directly after the failed call, since errno is read here and a call in between may
// change it.
[[noreturn]] void FailErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Setting -1 makes a second Reset harmless; without it the destructor could close a number that
  // has since been given to another file.
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// argv and envp as execve wants them; built before fork, since the child of
// a threaded process may only make async-signal-safe calls.
class ExecArgs {
 public:
  // Stores pointers into the caller's strings, not copies, so both vectors must stay alive and
  // unchanged until Spawn has returned. The absolute path is required because execve does not
  // search PATH.
  ExecArgs(const std::vector<std::string>& argv,
           const std::vector<std::string>& env)
      : argv_(Pointers(argv)), env_(Pointers(env)) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
      throw std::invalid_argument("a program is started by its absolute path");
  }
  char* const* argv() const { return argv_.data(); }
  char* const* env() const { return env_.data(); }

 private:
  static std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts)
      pointers.push_back(const_cast<char*>(text.c_str()));
    // execve finds the end of each array by this null pointer.
    pointers.push_back(nullptr);
    return pointers;
  }

  std::vector<char*> argv_;
  std::vector<char*> env_;
};

// Forks and executes; in the child, `in` becomes standard input and `out`
// standard output and error. The child dies with the calling thread, starts
// with default signal handling whatever the test process blocked or
// ignored, and inherits no other descriptor.
pid_t Spawn(const ExecArgs& args, int in, int out) {
  // Taken before the fork, so that the child can tell whether its parent is still the same
  // process.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) FailErrno("fork");
  if (pid > 0) return pid;

  // A parent that died before prctl took effect would never trigger the signal; the changed
  // getppid reveals that case. _exit skips the exit handlers and stdio buffers copied from the
  // parent.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  // The signal mask and ignored signals survive execve, so both have to be reset here.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
    signal(sig, SIG_DFL);
  // dup2 leaves close-on-exec off on the copies, which is why these three descriptors survive
  // execve.
  if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
      dup2(out, STDERR_FILENO) < 0)
    _exit(127);
  close_range(STDERR_FILENO + 1, ~0U, 0);
  execve(args.argv()[0], args.argv(), args.env());
  _exit(127);
}

int ExitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int WaitFor(pid_t pid) {
  int status = 0;
  // A signal handler may interrupt the wait, which is then simply repeated; the raw status is
  // returned for ExitStatus to decode.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) FailErrno("waitpid");
  }
  return status;
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  WaitFor(pid);
}

// Feeds `input` to `in` and collects everything from `out` until the child
// closes it. Returns false when `deadline` passes first.
bool Exchange(Fd& in, int out_fd, std::string_view input,
              Clock::time_point deadline, std::string& output) {
  // Closing at once lets a child that reads its standard input see the end of it.
  if (input.empty()) in.Reset();
  size_t written = 0;
  for (;;) {
    // Watches both directions, since a child may print before it has read all its input. Once `in`
    // is closed, only the first entry is passed to poll.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {in.get(), POLLOUT, 0}};
    // Computed anew on each pass, so interrupted or partial steps never extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return false;
    const int ready =
        poll(fds, in.get() >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) FailErrno("poll");
    if (ready <= 0) continue;
    if (in.get() >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A child that stops reading early must not kill us with SIGPIPE.
      const ssize_t sent = send(in.get(), input.data() + written,
                                input.size() - written, MSG_NOSIGNAL);
      if (sent > 0) written += static_cast<size_t>(sent);
      // An error such as EPIPE counts the rest as written: the input is closed, but the child's
      // output is still collected.
      if (sent < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written == input.size()) in.Reset();
    }
    // A hang-up alone does not end the loop, because the pipe may still hold data; only a read of
    // 0 bytes does.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t got = read(out_fd, buffer, sizeof buffer);
      if (got == 0) return true;
      if (got > 0) output.append(buffer, static_cast<size_t>(got));
      if (got < 0 && errno != EINTR) FailErrno("read");
    }
  }
}

}  // namespace

std::optional<std::string> FindProgram(std::string_view name) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The extra folders come last, so a program found on PATH wins.
  path += ":/usr/sbin:/sbin:/usr/local/sbin";
  size_t start = 0;
  // With PATH "/bin" the first folder ends at the colon at 4 and the next starts at 5; after the
  // last folder start is size + 1, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries depend on the current directory and would give a path that
    // ExecArgs refuses.
    if (folder.empty() || folder[0] != '/') continue;
    std::string candidate = folder + "/" + std::string(name);
    struct stat info {};
    // Directories also pass the X_OK test, hence the check for a regular file.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

ToolResult RunTool(const std::vector<std::string>& argv,
                   const std::vector<std::string>& env, std::string_view input,
                   std::chrono::milliseconds timeout) {
  const ExecArgs args(argv, env);
  // A socket rather than a pipe for standard input, so that writing to a
  // child that has stopped reading can use MSG_NOSIGNAL.
  int in_pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0)
    FailErrno("socketpair");
  Fd child_in(in_pair[0]);
  Fd in(in_pair[1]);
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) FailErrno("pipe2");
  Fd out(out_pipe[0]);
  Fd child_out(out_pipe[1]);

  const pid_t pid = Spawn(args, child_in.get(), child_out.get());
  // The parent must drop its copies: while it held the write end of the pipe, Exchange would never
  // see the end of the output.
  child_in.Reset();
  child_out.Reset();

  ToolResult result;
  bool finished = false;
  try {
    finished =
        Exchange(in, out.get(), input, Clock::now() + timeout, result.output);
  } catch (...) {
    KillAndReap(pid);
    throw;
  }
  if (!finished) {
    KillAndReap(pid);
    throw std::runtime_error(
        argv[0] + " did not finish in time; output: " + result.output);
  }
  result.exit_status = ExitStatus(WaitFor(pid));
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env,
                           const std::string& output_path) {
  const ExecArgs args(argv, env);
  Fd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) FailErrno("open /dev/null");
  // Appending keeps the output of earlier runs when a program is started again with the same file.
  Fd out(open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
              0600));
  if (out.get() < 0) FailErrno("open " + output_path);
  pid_ = Spawn(args, in.get(), out.get());
}

ChildProcess::~ChildProcess() { Stop(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // Without this check a self-assignment would stop the child it is meant to keep.
  if (this != &other) {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

bool ChildProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  // Once the child is reaped the system may reuse its id, so it is forgotten here and Stop cannot
  // signal a stranger.
  pid_ = -1;
  return false;
}

void ChildProcess::Stop() {
  if (pid_ < 0) return;
  // Cleared first, so that a second Stop or the destructor finds nothing to do.
  const pid_t pid = std::exchange(pid_, -1);
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + kStopGrace;
  int status = 0;
  while (Clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stop runs in the destructor and in the noexcept move assignment, where an escaping exception
  // would end the process.
  try {
    KillAndReap(pid);
  } catch (...) {
    // Nothing more can be done about a child that cannot be reaped.
  }
}

}  // namespace quon_testing
