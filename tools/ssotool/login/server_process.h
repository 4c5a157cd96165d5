// server_process.h: `ssotool serve` in a process of its own, for the tests
// and the benchmarks.
//
// The server listens on 127.0.0.1 port 0; the constructor reads the port
// from its first line ("listening on 127.0.0.1:PORT"). Its output is
// collected line by line as it comes. The child dies with the thread that
// started it (PR_SET_PDEATHSIG), and the destructor kills and reaps it
// unless Stop did: no server outlives its test, whatever way the test ends.
//
// Thread safety: WaitForLine, WaitForLines, Lines, CountLines and
// StandardError may be called from any thread at once; Stop, Kill, Pause,
// Resume and destruction from one thread at a time.
// Failure: the constructor throws std::runtime_error when the server cannot
// be started or does not say where it listens within the start timeout (its
// standard error is in the text); the object is then gone and so is the
// child.
#ifndef SSOTOOL_SERVER_PROCESS_H_
#define SSOTOOL_SERVER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tamlib/locks.h"
#include "tamlib/thread_annotations.h"

namespace quon_testing {

class ServerProcess {
 public:
  // Runs `ssotool serve --listen 127.0.0.1:0` followed by `args`, with
  // `extra_env` ("NAME=value") added to this process's environment, less
  // TAMLIB_TRACE.
  ServerProcess(const std::string& ssotool,
                const std::vector<std::string>& args,
                const std::vector<std::string>& extra_env = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const { return m_port; }
  // "127.0.0.1:PORT", for --connect.
  std::string address() const;
  pid_t pid() const { return m_pid; }

  // The first standard-output line holding `text`, once it comes; nothing
  // when none has within `timeout` or the server has closed its output.
  std::optional<std::string> WaitForLine(const std::string& text,
                                         std::chrono::milliseconds timeout);
  // Waits until `count` lines hold `text`; false at the timeout.
  bool WaitForLines(const std::string& text, size_t count,
                    std::chrono::milliseconds timeout);
  std::vector<std::string> Lines() const;
  size_t CountLines(const std::string& text) const;
  std::string StandardError() const;

  // Sends `signal` and waits up to `timeout` for the server to end; answers
  // its exit code (128 + the signal's number when a signal ended it), or
  // nothing after killing it at the timeout.
  std::optional<int> Stop(int signal, std::chrono::milliseconds timeout);
  // SIGKILL and reap; nothing when it has already ended.
  void Kill();
  // SIGSTOP and SIGCONT.
  void Pause();
  void Resume();

 private:
  void Collect(int out, int err);

  pid_t m_pid = -1;
  bool m_reaped = false;
  uint16_t m_port = 0;
  std::thread m_collector;
  mutable TamLib201::CS_Wrapper m_lock;
  std::vector<std::string> m_lines GUARDED_BY(m_lock);
  std::string m_partial GUARDED_BY(m_lock);
  std::string m_err GUARDED_BY(m_lock);
  bool m_closed GUARDED_BY(m_lock) = false;
};

}  // namespace quon_testing

#endif  // SSOTOOL_SERVER_PROCESS_H_
