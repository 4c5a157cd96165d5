/*
 * Starts ssotool as a child process with its standard streams redirected, and supplies the file
 * helpers that go with such tests. RunToolWith builds the arguments and environment, spawns the
 * child, lets Exchange feed and drain the pipes until the deadline, and then reaps the child for
 * its exit code. Problems with the run itself are recorded as test failures, not thrown, so a
 * caller still gets a ToolRun back; its exit_code stays -1 if the child never started.
 */
#include "tools/ssotool/cli/tool_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/ssotool/cli/tool_environment.h"

namespace quon_testing {
namespace {

// Drops root's rights for RunOptions::unprivileged (util-linux).
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe MakePipe() {
  int fds[2];
  // Close-on-exec keeps the original ends out of the child, which gets only the copies that dup2
  // makes on descriptors 0 to 2. If it inherited the write end of its own input, it would never
  // see end of file there.
  if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << strerror(errno);
  return {fds[0], fds[1]};
}

// Feeds `input` to `to_child` and collects both outputs until the child
// closes them, without letting either side block the other. Answers false
// when the deadline came first.
bool Exchange(int to_child, const std::string& input, int from_out,
              int from_err, ToolRun& run,
              std::chrono::steady_clock::time_point deadline) {
  size_t written = 0;
  // With nothing to send, closing at once gives the child an immediate end of file.
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  // A descriptor becomes -1 once closed. poll ignores negative entries, and the loop ends when all
  // three are -1.
  while (from_out >= 0 || from_err >= 0 || to_child >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is recomputed on each pass, so steady output or interrupted polls do not
    // extend the deadline. A poll that times out leaves revents at 0 and comes back here.
    if (left.count() <= 0) {
      for (int fd : {to_child, from_out, from_err}) {
        if (fd >= 0) close(fd);
      }
      return false;
    }
    pollfd fds[3] = {
        {from_out, POLLIN, 0}, {from_err, POLLIN, 0}, {to_child, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << strerror(errno);
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up without data must reach read(), whose 0
      // closes the descriptor.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? from_out : from_err) = -1;
      }
    }
    if (to_child >= 0 && fds[2].revents != 0) {
      const ssize_t n =
          write(to_child, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A child that stops reading (it refused its input) ends the feed.
      if (n < 0 && errno != EINTR) written = input.size();
      // Reached when everything is sent or when an error cut the feed short; closing is what tells
      // the child that its input has ended.
      if (written == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
  }
  return true;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args,
                const std::string& input) {
  RunOptions options;
  options.input = input;
  return RunToolWith(args, options);
}

bool CanRunUnprivileged() {
  return geteuid() != 0 || access(kSetpriv, X_OK) == 0;
}

ToolRun RunToolWith(const std::vector<std::string>& args,
                    const RunOptions& options) {
  // A child that exits before reading all its input must not kill us.
  signal(SIGPIPE, SIG_IGN);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(options.deadline_seconds);

  std::vector<std::string> argv;
  // setpriv becomes the program to start, and the tool's path and arguments follow as its
  // operands. Without root there are no rights to drop, so the option changes nothing.
  if (options.unprivileged && geteuid() == 0) {
    argv = {kSetpriv, "--reuid=" + std::to_string(kNobody),
            "--regid=" + std::to_string(kNobody), "--clear-groups"};
  }
  argv.push_back(SSOTOOL_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = ToolEnvironment();
  // These point into the strings of argv and env, so neither vector may change before posix_spawn
  // has returned.
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);

  const Pipe in = MakePipe();
  const Pipe out = MakePipe();
  const Pipe err = MakePipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  if (options.stdout_path.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     options.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

  ToolRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv.front().c_str(), &actions, nullptr,
                                  argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here before Exchange: while this process held a write end of
  // `out` or `err`, reading it would never reach end of file. With stdout_path set, no copy of
  // out.write is then left, so `out` ends at once and run.out stays empty.
  close(in.read);
  close(out.write);
  close(err.write);
  if (spawned != 0) {
    // posix_spawn returns the error number, so the message uses `spawned` and not errno.
    ADD_FAILURE() << "cannot start " << SSOTOOL_PATH << ": "
                  << strerror(spawned);
    close(in.write);
    close(out.read);
    close(err.read);
    return run;
  }
  if (!Exchange(in.write, options.input, out.read, err.read, run, deadline)) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << "ssotool did not finish within "
                  << options.deadline_seconds << " s; killed";
  }

  int status = 0;
  // Also runs after a kill, so that no zombie is left behind.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed at the deadline by SIGKILL (9) reports 128 + 9 = 137.
  run.exit_code =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

void PrintTo(const ToolRun& run, std::ostream* os) {
  *os << "exit " << run.exit_code << "\n--- stdout ---\n"
      << run.out << "--- stderr ---\n"
      << run.err << "---";
}

ScopedTempDir::ScopedTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  m_path = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
           "/ssotool-test-XXXXXX";
  // mkdtemp replaces the X's in place, so m_path then holds the real name.
  if (mkdtemp(m_path.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
  }
}

ScopedTempDir::~ScopedTempDir() {
  // Passing an error_code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> ScopedTempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Stepping back one before the loop adds two skips just the space: in "64 00" the space at
    // index 2 leads to index 3, where "00" starts.
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    bytes.push_back(
        static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing first flushes the buffer, so that a late write error shows in the stream state checked
  // next. ASSERT_TRUE leaves only this function; the calling test goes on.
  out.close();
  ASSERT_TRUE(out) << "cannot write " << path;
}

}  // namespace quon_testing
