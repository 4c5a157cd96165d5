// bench_support.h: what the benchmarks of the suite share: the thread counts
// of the scaling rows and wrappers loaded with the suite's plug-ins (their
// private side through CSSOWrapperTestPeer, src/wrapper/wrapper_test_util.h).
//
// Thread safety: NoopWrapper may be called from any thread; the wrapper it
// answers is initialised once and never terminated. LoadWrapper changes the
// process environment while it loads: call it while no other thread runs.
// The rest keeps no state.
#ifndef QUON_BENCH_BENCH_SUPPORT_H_
#define QUON_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>

#include <cstdint>

#include "QUONSecurityLite/SSOWrapper.h"
#include "src/wrapper/wrapper_test_util.h"

namespace quon_bench {

// The machine's core count as the benchmarks see it.
int CoreCount();

// The thread counts of every scaling row: 1, 2, 4, 8 and the core count.
void ScalingThreads(benchmark::internal::Benchmark* benchmark);

// A wrapper that has loaded and initialised the benchmark plug-in. Aborts
// the program when the plug-in cannot be loaded: no figure would mean
// anything then.
QuonlibsecurityLite103::CSSOWrapper& NoopWrapper();

// The benchmark plug-in's folder, for the registry.
const char* NoopPluginDir();

// A new wrapper that has loaded and initialised the Tesmo.dll in
// `plugin_dir`, for the run's length (never released); aborts the program
// when it cannot, as NoopWrapper does.
QuonlibsecurityLite103::CSSOWrapper& LoadWrapper(const char* plugin_dir);

}  // namespace quon_bench

#endif  // QUON_BENCH_BENCH_SUPPORT_H_
