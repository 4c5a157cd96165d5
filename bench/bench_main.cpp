// The benchmark suite's entry point: points the registry at the benchmark
// plug-in for the whole run (the session manager reads it when it
// initialises), records the core count beside the figures, and stops the
// Kerberos rows' test realm when the run ends.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_realm.h"
#include "bench/bench_support.h"
#include "testing/support/scoped_registry.h"

int main(int argc, char** argv) {
  const quon_testing::ScopedRegistry registry(quon_bench::NoopPluginDir());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("cores", std::to_string(quon_bench::CoreCount()));
  benchmark::RunSpecifiedBenchmarks();
  quon_bench::StopBenchRealm();
  benchmark::Shutdown();
  return 0;
}
