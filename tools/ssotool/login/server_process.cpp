/*
 * Starts a server as a child process, with its standard output and standard error on two pipes,
 * and gathers what it writes on a collector thread. The constructor forks, starts the collector
 * and waits for the line that names the port. The collector fills the line list and the error text
 * under one lock, and the waiting and counting methods search that list by polling. The collector
 * ends when both pipes reach their end, so the child is killed before the thread is joined.
 */
#include "tools/ssotool/login/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/ssotool/cli/tool_environment.h"

namespace quon_testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartTimeout(60);
constexpr std::chrono::milliseconds kPollInterval(10);
constexpr char kListening[] = "listening on 127.0.0.1:";

// Close-on-exec keeps the pipe ends out of other programs this process may start; a write end held
// there would delay the end of file that Collect waits for.
void MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
}

}  // namespace

ServerProcess::ServerProcess(const std::string& ssotool,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv = {ssotool, "serve", "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = ToolEnvironment(extra_env);
  // Built before the fork, since allocating memory in the child of a threaded process could
  // deadlock.
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);

  int out[2];
  int err[2];
  MakePipe(out);
  MakePipe(err);
  const pid_t parent = getpid();
  m_pid = fork();
  if (m_pid == 0) {
    // Only async-signal-safe calls until exec: the parent has threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; the changed parent
    // pid reveals that.
    if (getppid() != parent) _exit(127);
    // The copies made by dup2 do not carry close-on-exec, so they survive execve while the
    // original pipe ends close.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    _exit(127);
  }
  // While the parent held a write end, the collector would never see the end of the output.
  close(out[1]);
  close(err[1]);
  if (m_pid < 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  m_collector =
      std::thread([this, out = out[0], err = err[0]] { Collect(out, err); });

  const std::optional<std::string> listening =
      WaitForLine(kListening, kStartTimeout);
  // WaitForLine matches anywhere in a line, but the port is cut off at a fixed offset, so the text
  // must stand at the start.
  if (!listening || listening->rfind(kListening, 0) != 0) {
    const std::string why = StandardError();
    // The destructor does not run when a constructor throws, and destroying a joinable thread
    // would terminate the process.
    Kill();
    m_collector.join();
    throw std::runtime_error("ssotool serve did not start: " + why);
  }
  m_port = static_cast<uint16_t>(
      std::stoul(listening->substr(std::strlen(kListening))));
}

ServerProcess::~ServerProcess() {
  Kill();
  if (m_collector.joinable()) m_collector.join();
}

std::string ServerProcess::address() const {
  return "127.0.0.1:" + std::to_string(m_port);
}

void ServerProcess::Collect(int out, int err) {
  int fds[2] = {out, err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    // A closed pipe has descriptor -1, which poll skips, leaving its revents at 0.
    pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || polled[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(fds[i], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i]);
        fds[i] = -1;
        continue;
      }
      TamLib201::CSLocker lock(m_lock);
      if (i == 1) {
        m_err.append(chunk, static_cast<size_t>(n));
        continue;
      }
      m_partial.append(chunk, static_cast<size_t>(n));
      // The chunks "stop" and "ped\nx" give the line "stopped" and leave "x" in m_partial until
      // its newline comes.
      for (size_t end; (end = m_partial.find('\n')) != std::string::npos;) {
        m_lines.push_back(m_partial.substr(0, end));
        m_partial.erase(0, end + 1);
      }
    }
  }
  TamLib201::CSLocker lock(m_lock);
  // Set after the last line is stored, so a waiter that sees it has already searched the whole
  // output.
  m_closed = true;
}

std::optional<std::string> ServerProcess::WaitForLine(
    const std::string& text, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    {
      TamLib201::CSLocker lock(m_lock);
      for (const std::string& line : m_lines) {
        if (line.find(text) != std::string::npos) return line;
      }
      if (m_closed) return std::nullopt;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool ServerProcess::WaitForLines(const std::string& text, size_t count,
                                 std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (CountLines(text) < count) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

std::vector<std::string> ServerProcess::Lines() const {
  TamLib201::CSLocker lock(m_lock);
  return m_lines;
}

size_t ServerProcess::CountLines(const std::string& text) const {
  TamLib201::CSLocker lock(m_lock);
  size_t count = 0;
  for (const std::string& line : m_lines) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::string ServerProcess::StandardError() const {
  TamLib201::CSLocker lock(m_lock);
  return m_err;
}

std::optional<int> ServerProcess::Stop(int signal,
                                       std::chrono::milliseconds timeout) {
  if (m_reaped) return std::nullopt;
  kill(m_pid, signal);
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      // From here on the system may reuse the pid, so Kill must not signal it again.
      m_reaped = true;
      // A server ended by SIGKILL, signal 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) {
      Kill();
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

void ServerProcess::Kill() {
  if (m_reaped || m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  int status = 0;
  // SIGKILL also ends a paused process, so this wait needs no Resume first; it is repeated only
  // when a signal interrupts it.
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_reaped = true;
}

void ServerProcess::Pause() { kill(m_pid, SIGSTOP); }
void ServerProcess::Resume() { kill(m_pid, SIGCONT); }

}  // namespace quon_testing
