// ssotool serve and ssotool login on the loopback interface with the
// reference provider: logins per second at 1, 8 and 32 concurrent clients
// (each login an ssotool process, as an integrator's client would be), and
// the server's memory while 10,000 connections are opened and abandoned.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/ssotool/raw_client.h"
#include "tools/ssotool/server_process.h"

extern char** environ;

namespace quon_bench {
namespace {

using quon_testing::RawClient;
using quon_testing::ServerProcess;

constexpr int kAbandoned = 10000;
// Connections open at once while they are abandoned, within the server's
// bound so that none waits in the backlog.
constexpr int kWave = 500;
constexpr char kWaveBound[] = "512";
constexpr std::chrono::seconds kPatience(120);

// The server and client provider configs, made once for the run, with a
// fresh 32-byte key; removed when the run ends.
class LoginConfigs {
 public:
  static const LoginConfigs& Get() {
    static const LoginConfigs configs;
    return configs;
  }

  ~LoginConfigs() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  const std::string& server() const { return m_server; }
  const std::string& client() const { return m_client; }

 private:
  LoginConfigs() {
    const char* tmp = std::getenv("TMPDIR");
    m_dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
            "/quon-bench-login-XXXXXX";
    if (mkdtemp(m_dir.data()) == nullptr) std::abort();
    unsigned char key[32];
    if (getrandom(key, sizeof key, 0) != sizeof key) std::abort();
    std::string hex;
    for (unsigned char byte : key) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", byte);
      hex += digits;
    }
    const std::string provider =
        std::string("[Provider]\nDirectory=") + QUON_BENCH_REFERENCE_DIR;
    const std::string secret = "[Secrets]\nSecret.bench-user=" + hex + "\n";
    m_server = Write(m_dir + "/server.ini",
                     provider + "\nName=bench-server\n" + secret);
    m_client = Write(m_dir + "/client.ini",
                     provider + "\nName=bench-client\n" + secret);
  }

  static std::string Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0600);
    return path;
  }

  std::string m_dir;
  std::string m_server;
  std::string m_client;
};

std::unique_ptr<ServerProcess> StartServer(std::vector<std::string> extra) {
  std::vector<std::string> args = {"--provider-config",
                                   LoginConfigs::Get().server(), "--server",
                                   "bench-server"};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<ServerProcess>(SSOTOOL_PATH, args);
}

// One `ssotool login`, its output discarded; true when it exits 0.
bool Login(const std::string& address) {
  const std::string config = LoginConfigs::Get().client();
  const char* argv[] = {SSOTOOL_PATH,    "login",      "--connect",
                        address.c_str(), "--target",   "bench-server",
                        "--user",        "bench-user", "--provider-config",
                        config.c_str(),  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, SSOTOOL_PATH, &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A field of /proc/<pid>/status in KiB, such as "VmRSS".
long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  long value = 0;
  while (status >> name) {
    if (name == field + ":" && status >> value) return value;
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// Each iteration: `clients` logins at once, each from a process of its own.
void BM_Logins(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const auto server = StartServer({});
  const std::string address = server->address();
  for (auto _ : state) {
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        if (!Login(address)) ++failed;
      });
    }
    for (std::thread& thread : threads) thread.join();
    if (failed > 0) {
      state.SkipWithError("a login failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * clients);
  server->Stop(SIGTERM, kPatience);
}
BENCHMARK(BM_Logins)
    ->Name("ServeLogin/logins")
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The server after one login, then while waves of connections each send
// half a frame and are abandoned, and after they are all gone.
void BM_AbandonedConnections(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The waves all come from 127.0.0.1: their bound is the server's.
    const auto server = StartServer(
        {"--max-connections", kWaveBound, "--max-per-peer", kWaveBound});
    if (!Login(server->address())) {
      state.SkipWithError("the first login failed");
      break;
    }
    server->WaitForLine(": ok: ", kPatience);
    const long before = StatusKib(server->pid(), "VmRSS");
    state.ResumeTiming();

    const quon_testing::Bytes halfFrame = {1, 0, 0, 0, 40, 'b', 'e', 'n'};
    for (int opened = 0; opened < kAbandoned; opened += kWave) {
      std::vector<std::unique_ptr<RawClient>> wave;
      for (int i = 0; i < kWave; ++i) {
        wave.push_back(std::make_unique<RawClient>(server->port()));
        wave.back()->Send(halfFrame);
      }
    }
    const bool allEnded =
        server->WaitForLines("login from ", kAbandoned + 1, kPatience);

    state.PauseTiming();
    if (!allEnded) {
      state.SkipWithError("the server did not end every connection");
      break;
    }
    state.counters["rss_before_kib"] = static_cast<double>(before);
    state.counters["rss_after_kib"] =
        static_cast<double>(StatusKib(server->pid(), "VmRSS"));
    state.counters["peak_kib"] =
        static_cast<double>(StatusKib(server->pid(), "VmHWM"));
    server->Stop(SIGTERM, kPatience);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AbandonedConnections)
    ->Name("ServeLogin/AbandonedConnections")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quon_bench
