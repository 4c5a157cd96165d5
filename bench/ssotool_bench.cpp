// ssotool as a process, on inputs of 64 MiB: base64 decoding against
// coreutils' base64 -d on the same file, and the peak memory of unpacking a
// 64 MiB buffer (with --json, and as the readable hex dump) measured
// against the buffer's size. Every run's standard output goes to
// /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quon_bench {
namespace {

constexpr size_t kMessageBytes = size_t{64} << 20;

// How a finished child went: its exit status and the most memory it held.
struct ChildRun {
  int status = -1;
  long max_rss_kib = 0;
};

// Runs `argv` with standard input from /dev/null and standard output to
// `stdout_path`; nothing when it could not be started.
std::optional<ChildRun> RunChild(const std::vector<std::string>& argv,
                                 const std::string& stdout_path) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) {
    pointers.push_back(const_cast<char*>(arg.c_str()));
  }
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A child spawned with file actions starts out with this process's peak
  // memory as its own, which the rows that pack hundreds of MiB have
  // raised: bring the peak down to what is held now first.
  std::ofstream("/proc/self/clear_refs") << "5";
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr,
                                   pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  ChildRun run;
  rusage usage{};
  while (wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.max_rss_kib = usage.ru_maxrss;
  return run;
}

bool Succeeded(const std::optional<ChildRun>& run) {
  return run && WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0;
}

// The inputs, made once for the whole run in a directory of their own:
// a 64 MiB message, the same in base64 as coreutils writes it (lines of 76
// characters), and an SSO buffer that carries it.
class Inputs {
 public:
  static const Inputs& Get() {
    static const Inputs* const inputs = new Inputs();
    return *inputs;
  }

  bool ok() const { return m_ok; }
  std::string File(const char* name) const { return m_dir + "/" + name; }

 private:
  Inputs() {
    const char* tmp = std::getenv("TMPDIR");
    m_dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
            "/quon-bench-XXXXXX";
    if (mkdtemp(m_dir.data()) == nullptr) return;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Get().m_dir, ignored);
    });
    std::string message(kMessageBytes, '\0');
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (char& byte : message) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<char>(state);
    }
    std::ofstream(File("message"), std::ios::binary) << message;
    m_ok =
        Succeeded(RunChild({"base64", File("message")}, File("message.b64"))) &&
        Succeeded(
            RunChild({SSOTOOL_PATH, "pack", "--kind", "1", "--id1", "bench",
                      "--message-file", File("message"), "-o", File("buffer")},
                     "/dev/null"));
  }

  std::string m_dir;
  bool m_ok = false;
};

// Times `argv` run to the end, as one iteration each.
void TimeRuns(benchmark::State& state, const std::vector<std::string>& argv) {
  const Inputs& inputs = Inputs::Get();
  if (!inputs.ok()) {
    state.SkipWithError("the inputs could not be made");
    return;
  }
  for (auto _ : state) {
    if (!Succeeded(RunChild(argv, "/dev/null"))) {
      state.SkipWithError((argv[0] + " failed").c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kMessageBytes));
}

void BM_Base64DecodeSsotool(benchmark::State& state) {
  const Inputs& inputs = Inputs::Get();
  TimeRuns(state, {SSOTOOL_PATH, "pack", "--kind", "1", "--id1", "bench",
                   "--message-file", inputs.File("message.b64"), "--in-format",
                   "base64"});
}
BENCHMARK(BM_Base64DecodeSsotool)
    ->Name("Ssotool/Base64Decode64MiB/ssotool")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Base64DecodeCoreutils(benchmark::State& state) {
  TimeRuns(state, {"base64", "-d", Inputs::Get().File("message.b64")});
}
BENCHMARK(BM_Base64DecodeCoreutils)
    ->Name("Ssotool/Base64Decode64MiB/coreutils")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Peak memory of one unpack of the 64 MiB buffer, as a multiple of the
// buffer's size (counter "peak_per_buffer_byte").
void UnpackPeak(benchmark::State& state, std::vector<std::string> options) {
  const Inputs& inputs = Inputs::Get();
  if (!inputs.ok()) {
    state.SkipWithError("the inputs could not be made");
    return;
  }
  std::vector<std::string> argv = {SSOTOOL_PATH, "unpack"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(inputs.File("buffer"));
  struct stat buffer;
  if (stat(inputs.File("buffer").c_str(), &buffer) != 0) {
    state.SkipWithError("no buffer file");
    return;
  }
  long peakKib = 0;
  for (auto _ : state) {
    const std::optional<ChildRun> run = RunChild(argv, "/dev/null");
    if (!Succeeded(run)) {
      state.SkipWithError("ssotool unpack failed");
      break;
    }
    peakKib = std::max(peakKib, run->max_rss_kib);
  }
  state.counters["peak_per_buffer_byte"] =
      static_cast<double>(peakKib) * 1024 / static_cast<double>(buffer.st_size);
}

void BM_UnpackJsonPeak(benchmark::State& state) {
  UnpackPeak(state, {"--json"});
}
BENCHMARK(BM_UnpackJsonPeak)
    ->Name("Ssotool/UnpackJson64MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_UnpackDumpPeak(benchmark::State& state) { UnpackPeak(state, {}); }
BENCHMARK(BM_UnpackDumpPeak)
    ->Name("Ssotool/UnpackDump64MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quon_bench
