// The benchmark suite's entry point: records the core count beside the
// figures, and stops the Kerberos rows' test realm when the run ends.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_realm.h"
#include "bench_support.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("cores", std::to_string(quon_bench::CoreCount()));
  benchmark::RunSpecifiedBenchmarks();
  quon_bench::StopBenchRealm();
  benchmark::Shutdown();
  return 0;
}
