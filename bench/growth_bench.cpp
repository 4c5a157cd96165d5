// Cost as the message grows: pack and unpack of SSO buffers whose message
// runs from 0 bytes to 256 MiB, the largest pack against a plain allocation,
// copy and release of its message, and the peak memory of packing a 256 MiB
// message, measured in a child process of its own so that nothing else the
// suite holds counts.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOBufferHelper.h"
#include "bench/buffer_fields.h"
#include "tamlib/heap.h"

namespace quon_bench {
namespace {

using QuonlibsecurityLite103::CSSOBufferHelper;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr int64_t kLargestMessageBytes = 256 * kMiB;

// From nothing to 256 MiB. At 64 MiB and above every pack gets fresh pages
// from the kernel (the allocator maps blocks that large anew each time);
// below that it reuses its own memory.
void MessageSizes(benchmark::internal::Benchmark* benchmark) {
  for (int64_t bytes : {int64_t{0}, kKiB, 64 * kKiB, kMiB, 16 * kMiB, 64 * kMiB,
                        kLargestMessageBytes}) {
    benchmark->Arg(bytes);
  }
  benchmark->Unit(benchmark::kMicrosecond);
}

void BM_PackGrowth(benchmark::State& state) {
  const Ids ids;
  const size_t bytes = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char> message = Message(bytes);
  for (auto _ : state) {
    unsigned char* buffer = nullptr;
    uint64_t length = 0;
    CSSOBufferHelper::PackBuffer(kKind, ids.id1, ids.id2, ids.id3, ids.id4,
                                 message.data(), static_cast<uint32_t>(bytes),
                                 &buffer, &length);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
    CSSOBufferHelper::FreeBuffer(&buffer);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PackGrowth)->Name("Buffer/Pack")->Apply(MessageSizes);

// What the largest pack cannot do without: a block of its message's size
// from the same allocator, the message copied in, the block freed. At this
// size it is mostly the fresh pages the kernel hands the block.
void BM_AllocCopyFreeLargest(benchmark::State& state) {
  const std::vector<unsigned char> message =
      Message(static_cast<size_t>(kLargestMessageBytes));
  for (auto _ : state) {
    void* block = TamLib201::RtMalloc(message.size());
    if (block == nullptr) {
      state.SkipWithError("no memory for the block");
      break;
    }
    benchmark::DoNotOptimize(block);
    std::memcpy(block, message.data(), message.size());
    benchmark::ClobberMemory();
    TamLib201::RtFree(block);
  }
  state.SetBytesProcessed(state.iterations() * kLargestMessageBytes);
}
BENCHMARK(BM_AllocCopyFreeLargest)
    ->Name("Buffer/Pack256MiB/malloc+memcpy+free")
    ->Unit(benchmark::kMicrosecond);

void BM_UnpackGrowth(benchmark::State& state) {
  const Ids ids;
  TimeUnpack(state, PackedBuffer(ids, static_cast<size_t>(state.range(0))),
             ids);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnpackGrowth)->Name("Buffer/Unpack")->Apply(MessageSizes);

// A "Vm...:" figure of /proc/self/status, in bytes.
std::optional<uint64_t> StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    }
  }
  return std::nullopt;
}

// In the child: the most memory that the caller's message and its pack held
// above what the process held before; 0 when it cannot be told.
uint64_t PackPeakAboveBaseline() {
  const std::optional<uint64_t> before = StatusBytes("VmRSS");
  if (!before) return 0;
  const Ids ids;
  const std::vector<unsigned char> message =
      Message(static_cast<size_t>(kLargestMessageBytes));
  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  CSSOBufferHelper::PackBuffer(
      kKind, ids.id1, ids.id2, ids.id3, ids.id4, message.data(),
      static_cast<uint32_t>(message.size()), &buffer, &length);
  benchmark::DoNotOptimize(buffer);
  CSSOBufferHelper::FreeBuffer(&buffer);
  // The high-water mark of a forked child starts at what it inherited.
  const std::optional<uint64_t> peak = StatusBytes("VmHWM");
  return peak && *peak > *before ? *peak - *before : 0;
}

// Forks a child that packs once and reports its peak over a pipe. The suite
// runs one benchmark at a time, so no other thread is alive to fork with.
std::optional<uint64_t> MeasureInChild() {
  int ends[2];
  if (pipe(ends) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(ends[0]);
    const uint64_t peak = PackPeakAboveBaseline();
    const bool written = write(ends[1], &peak, sizeof peak) == sizeof peak;
    _exit(written && peak > 0 ? 0 : 1);
  }
  close(ends[1]);
  uint64_t peak = 0;
  ssize_t got;
  while ((got = read(ends[0], &peak, sizeof peak)) < 0 && errno == EINTR) {
  }
  close(ends[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof peak || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return peak;
}

// Counter "peak_per_byte": the peak over the message and the buffer it
// packs into; 1 is the least that holding both can cost.
void BM_PackPeak(benchmark::State& state) {
  uint64_t peak = 0;
  for (auto _ : state) {
    const std::optional<uint64_t> measured = MeasureInChild();
    if (!measured) {
      state.SkipWithError("the child could not measure its peak memory");
      return;
    }
    peak = std::max(peak, *measured);
  }
  const Ids ids;
  const double held = 2.0 * static_cast<double>(kLargestMessageBytes) +
                      static_cast<double>(PackedBuffer(ids, 0).size());
  state.counters["peak_per_byte"] = static_cast<double>(peak) / held;
}
BENCHMARK(BM_PackPeak)
    ->Name("Buffer/PackPeak/256MiB")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quon_bench
