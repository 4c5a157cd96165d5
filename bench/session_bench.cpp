// The session manager's read side at the scaling thread counts: Impersonate
// and AcquireCurrentSecurityContext with eight parameters, through the
// benchmark plug-in. Total throughput at N threads is set against N times
// the single thread's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOSessionManager.h"
#include "bench/bench_support.h"

namespace quon_bench {
namespace {

using QuonlibsecurityLite103::SessionManagerException;
using QuonlibsecurityLite103::SmartWCharString;
using QuonlibsecurityLite103::SSOSessionManager;
using QuonlibsecurityLite103::WCharParameter;
using QuonlibsecurityLite103::WCharParasArray;

// Serves both benchmarks: one hands it in as the session key, the other expects to get exactly
// this text back, marker "LIBQUONSECURITY" followed by "bench-key".
constexpr char16_t kSessionKey[] = u"LIBQUONSECURITYbench-key";
constexpr int kParameterCount = 8;

// The manager, its package initialised once for the whole run.
SSOSessionManager& ReadyManager() {
  // Benchmark threads can arrive here together. The language runs a static local's initialiser
  // once and makes the other threads wait, so none sees the manager before InitPackage has
  // returned.
  static SSOSessionManager* const manager = [] {
    SSOSessionManager* ready = SSOSessionManager::instance();
    try {
      ready->InitPackage();
    } catch (const SessionManagerException& xn) {
      std::fprintf(stderr, "the session manager did not initialise (%d)\n",
                   static_cast<int>(xn.GetErrorCode()));
      std::abort();
    }
    return ready;
  }();
  return *manager;
}

WCharParasArray EightParameters() {
  // Names and values pair up by index, so both lists must keep the same order: index 2 gives Port
  // = 4711 with attribute 2.
  static constexpr const char16_t* kNames[kParameterCount] = {
      u"Realm",   u"Server", u"Port",      u"Protocol",
      u"Timeout", u"Domain", u"Principal", u"Mode"};
  static constexpr const char16_t* kValues[kParameterCount] = {
      u"corp.zone", u"srv-07.corp.zone", u"4711",       u"tls1.3", u"30",
      u"north",     u"svc-app",          u"interactive"};
  WCharParasArray params(kParameterCount);
  for (int i = 0; i < kParameterCount; ++i) {
    WCharParameter parameter;
    parameter.name = kNames[i];
    parameter.value = kValues[i];
    parameter.attribute = i;
    params.SetAt(static_cast<uint64_t>(i), parameter);
  }
  return params;
}

void BM_SessionImpersonate(benchmark::State& state) {
  // Every benchmark thread runs this whole function. Fetching the manager and building the key
  // before the loop keeps initialisation and string construction out of the timing.
  SSOSessionManager& manager = ReadyManager();
  const SmartWCharString sessionKey(kSessionKey);
  for (auto _ : state) {
    manager.Impersonate(sessionKey);
  }
  // Each thread reports its own iterations and the library adds them up: 4 threads of 1000
  // iterations count as 4000 items, which makes the rate a total.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionImpersonate)
    ->Name("Session/Impersonate")
    ->Apply(ScalingThreads);

void BM_SessionAcquireCurrentSecurityContext(benchmark::State& state) {
  SSOSessionManager& manager = ReadyManager();
  const SmartWCharString name(u"bench-user");
  const WCharParasArray params = EightParameters();
  // Local to the thread, so threads never write to the same string. It outlives the loop because
  // the check below reads what the last call left.
  SmartWCharString sessionKey;
  for (auto _ : state) {
    manager.AcquireCurrentSecurityContext(name, params, sessionKey);
    benchmark::DoNotOptimize(sessionKey.c_str());
  }
  // The copy into a u16string makes this compare characters, not pointers. It runs once after the
  // loop, so its cost is not timed.
  if (std::u16string(sessionKey.c_str()) != kSessionKey) {
    state.SkipWithError("the session key is not the marker and the key");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionAcquireCurrentSecurityContext)
    ->Name("Session/AcquireCurrentSecurityContext")
    ->Apply(ScalingThreads);

}  // namespace
}  // namespace quon_bench
