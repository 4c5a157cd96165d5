// An error result on its whole way out: the wrapper fetches the plug-in's
// error record and throws a CSSOException, which becomes an InternalException
// as the session manager turns it, caught as SessionManagerException. Run at
// the scaling thread counts to show whether throwing serialises threads.
#include <benchmark/benchmark.h>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "bench/bench_support.h"
#include "src/foundations/ExceptionImpl.h"

namespace quon_bench {
namespace {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;
using QuonlibsecurityLite103::CSSOWrapperTestPeer;
using QuonlibsecurityLite103::InternalException;
using QuonlibsecurityLite103::SessionManagerException;

constexpr uint32_t kErrorResult = 150;

void RaiseThroughTheManagersTurn(CSSOWrapper& wrapper) {
  try {
    CSSOWrapperTestPeer::RaiseError(wrapper, kErrorResult);
  } catch (const CSSOException& xn) {
    throw InternalException(xn);
  }
}

void BM_ErrorToInternalException(benchmark::State& state) {
  CSSOWrapper& wrapper = NoopWrapper();
  int32_t code = 0;
  for (auto _ : state) {
    try {
      RaiseThroughTheManagersTurn(wrapper);
    } catch (const SessionManagerException& xn) {
      code = xn.GetErrorCode();
    }
    benchmark::DoNotOptimize(code);
  }
  if (code != 4711) state.SkipWithError("the plug-in's code did not arrive");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ErrorToInternalException)
    ->Name("Exception/CSSOException->InternalException")
    ->Apply(ScalingThreads);

}  // namespace
}  // namespace quon_bench
