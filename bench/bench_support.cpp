#include "bench/bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "QUONSecurityLite/SSOException.h"

namespace quon_bench {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;

int CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

void ScalingThreads(benchmark::internal::Benchmark* benchmark) {
  for (int threads : std::set<int>{1, 2, 4, 8, CoreCount()}) {
    benchmark->Threads(threads);
  }
  benchmark->UseRealTime();
}

CSSOWrapper& NoopWrapper() {
  static CSSOWrapper* const wrapper = [] {
    auto* loaded = new CSSOWrapper();
    try {
      loaded->InitPackage();
    } catch (const CSSOException& xn) {
      std::fprintf(stderr, "the benchmark plug-in in %s did not load (%d)\n",
                   NoopPluginDir(), xn.m_lErrorCode);
      std::abort();
    }
    return loaded;
  }();
  return *wrapper;
}

const char* NoopPluginDir() { return QUON_BENCH_PLUGIN_DIR; }

}  // namespace quon_bench
