/*
 * Supplies thread counts for scaling rows and wrappers initialised from a plug-in folder, one of
 * them built on first use and then shared.
 */
#include "bench/bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "QUONSecurityLite/SSOException.h"
#include "testing/support/scoped_registry.h"

namespace quon_bench {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;

int CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency answers 0 when it cannot tell.
  return cores > 0 ? static_cast<int>(cores) : 1;
}

void ScalingThreads(benchmark::internal::Benchmark* benchmark) {
  // The set drops duplicates: 8 cores give 1, 2, 4, 8, and 6 cores give 1, 2, 4, 6, 8.
  for (int threads : std::set<int>{1, 2, 4, 8, CoreCount()}) {
    benchmark->Threads(threads);
  }
  benchmark->UseRealTime();
}

CSSOWrapper& NoopWrapper() {
  // Initialised once even when several threads call first; held by pointer, so no destructor runs
  // at exit.
  static CSSOWrapper* const wrapper = &LoadWrapper(NoopPluginDir());
  return *wrapper;
}

CSSOWrapper& LoadWrapper(const char* plugin_dir) {
  // The wrapper reads the registry only while it initialises.
  const quon_testing::ScopedRegistry registry(plugin_dir);
  auto* loaded = new CSSOWrapper();
  try {
    loaded->InitPackage();
  } catch (const CSSOException& xn) {
    std::fprintf(stderr, "the plug-in in %s did not load (%d)\n", plugin_dir,
                 xn.m_lErrorCode);
    std::abort();
  }
  return *loaded;
}

const char* NoopPluginDir() { return QUON_BENCH_PLUGIN_DIR; }

}  // namespace quon_bench
