// Shared acquire and release of one lock by every thread of a run: CRWLock
// against std::shared_mutex and pthread_rwlock_t. The hold is empty, so the
// figure is the lock's own read-side cost and how it grows with threads.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "bench/bench_support.h"
#include "tamlib/locks.h"
#include "tamlib/thread_annotations.h"

namespace quon_bench {
namespace {

struct CRWLockReads {
  TamLib201::CRWLock lock;
  void Lock() ACQUIRE_SHARED(lock) { lock.LockShared(); }
  void Unlock() RELEASE_SHARED(lock) { lock.UnlockShared(); }
};

struct SharedMutexReads {
  std::shared_mutex lock;
  void Lock() { lock.lock_shared(); }
  void Unlock() { lock.unlock_shared(); }
};

struct PthreadRwlockReads {
  pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
  void Lock() { pthread_rwlock_rdlock(&lock); }
  void Unlock() { pthread_rwlock_unlock(&lock); }
};

// One lock for all the threads of a run, never destroyed.
template <typename Reads>
Reads& TheLock() {
  static Reads* const reads = new Reads();
  return *reads;
}

template <typename Reads>
void BM_SharedAcquireRelease(benchmark::State& state) {
  Reads& reads = TheLock<Reads>();
  for (auto _ : state) {
    reads.Lock();
    reads.Unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

// The machine's own ceiling for this kind of work: each thread increments
// and decrements a counter on a line of its own, nothing shared. Where this
// row falls short of N times one thread, so must every lock.
void BM_OwnCounter(benchmark::State& state) {
  struct alignas(128) Counter {
    std::atomic<int32_t> value{0};
  };
  static Counter* const counters = new Counter[256];
  std::atomic<int32_t>& mine = counters[state.thread_index() % 256].value;
  for (auto _ : state) {
    mine.fetch_add(1, std::memory_order_seq_cst);
    mine.fetch_sub(1, std::memory_order_seq_cst);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OwnCounter)->Name("Lock/own-counter")->Apply(ScalingThreads);

BENCHMARK(BM_SharedAcquireRelease<CRWLockReads>)
    ->Name("Lock/CRWLock")
    ->Apply(ScalingThreads);
BENCHMARK(BM_SharedAcquireRelease<SharedMutexReads>)
    ->Name("Lock/std::shared_mutex")
    ->Apply(ScalingThreads);
BENCHMARK(BM_SharedAcquireRelease<PthreadRwlockReads>)
    ->Name("Lock/pthread_rwlock")
    ->Apply(ScalingThreads);

}  // namespace
}  // namespace quon_bench
