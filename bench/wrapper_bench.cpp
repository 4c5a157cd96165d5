// A guarded CSSOWrapper call against a direct call of the same entry point
// through the pointer the wrapper resolved, one thread, with the benchmark
// plug-in answering at once.
#include <benchmark/benchmark.h>

#include "QUONSecurityLite/SSOWrapper.h"
#include "bench/bench_support.h"

namespace quon_bench {
namespace {

using QuonlibsecurityLite103::CSSOWrapper;
using QuonlibsecurityLite103::CSSOWrapperTestPeer;

constexpr char16_t kKey[] = u"LIBQUONSECURITYbench-key";

void BM_GuardedImpersonate(benchmark::State& state) {
  CSSOWrapper& wrapper = NoopWrapper();
  for (auto _ : state) {
    wrapper.Impersonate(kKey);
  }
}
BENCHMARK(BM_GuardedImpersonate)->Name("Wrapper/Impersonate/guarded");

void BM_DirectImpersonate(benchmark::State& state) {
  const PFN_SSOImpersonate entry =
      CSSOWrapperTestPeer::ImpersonateEntry(NoopWrapper());
  for (auto _ : state) {
    // Through a volatile copy, so that every iteration really calls.
    PFN_SSOImpersonate volatile call = entry;
    benchmark::DoNotOptimize(call(kKey));
  }
}
BENCHMARK(BM_DirectImpersonate)->Name("Wrapper/Impersonate/direct");

}  // namespace
}  // namespace quon_bench
