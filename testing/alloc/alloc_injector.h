// alloc_injector.h: makes a chosen allocation fail, for tests of the paths
// that handle running out of memory.
//
// While a ScopedAllocFailure is alive, the allocations of the thread that
// built it are counted from 1: every operator new / new[] of the process (the
// injector replaces the global family, so allocations inside the core library
// count too) and every runtime-heap allocation of the core library (RtMalloc,
// and so _wcsdup). Under ThreadSanitizer, whose runtime owns operator new,
// only the runtime heap is counted; see CountsOperatorNew. The failAt-th one
// fails: a throwing operator new throws std::bad_alloc, a nothrow one and
// RtMalloc answer null. In kKeepFailing mode every later one fails as well.
// failAt 0 only counts.
//
//   quon_testing::ForEachAllocationFailure(
//       quon_testing::FailureMode::kFailOnce,
//       [&] { DoTheOperation(); },
//       [&](const quon_testing::AllocRun& run) { CheckNothingLeaked(run); });
//
// Arm only around the operation under test: gtest's own assertions allocate,
// so keep them out of the armed window (ForEachAllocationFailure does).
//
// Thread safety: one armed scope at a time, in the whole process. Other
// threads may allocate meanwhile; they are neither counted nor failed.
#ifndef QUON_TESTING_ALLOC_ALLOC_INJECTOR_H_
#define QUON_TESTING_ALLOC_ALLOC_INJECTOR_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace quon_testing {

enum class FailureMode {
  kFailOnce,     // only the failAt-th allocation fails
  kKeepFailing,  // the failAt-th and every later one fail
};

// Where an allocation came from.
enum class AllocSource {
  kNone,         // no allocation failed
  kOperatorNew,  // operator new / new[], any form
  kRuntimeHeap,  // the core library's RtMalloc (and so _wcsdup)
};

class ScopedAllocFailure {
 public:
  // Arms the injector for the calling thread. REQUIRES: no other scope armed.
  ScopedAllocFailure(uint64_t failAt, FailureMode mode);
  // Disarms it; allocations succeed again.
  ~ScopedAllocFailure();
  ScopedAllocFailure(const ScopedAllocFailure&) = delete;
  ScopedAllocFailure& operator=(const ScopedAllocFailure&) = delete;

  // Allocations counted so far, failed ones included.
  uint64_t allocations() const;
  // Allocations made to fail so far.
  uint64_t failures() const;
  // True once the failAt-th allocation has been reached.
  bool reached() const { return failures() != 0; }
  // Where the failAt-th allocation came from; kNone until it is reached.
  AllocSource failedSource() const;
};

// One run of ForEachAllocationFailure.
struct AllocRun {
  FailureMode mode = FailureMode::kFailOnce;
  uint64_t failAt = 0;
  // Whether the operation reached the failAt-th allocation.
  bool reached = false;
  // Where the failAt-th allocation came from, when it was reached.
  AllocSource failedSource = AllocSource::kNone;
  // Allocations counted during the run.
  uint64_t allocations = 0;
  // What the operation threw; null when it returned.
  std::exception_ptr error;
};

// Runs `operation` with failAt = 1, 2, 3 ... until a run no longer reaches
// the failing allocation, and calls `check` after every run, the last one
// included, with the injector disarmed. Returns the number of runs. Throws
// std::logic_error when `maxRuns` runs all reached their failure.
uint64_t ForEachAllocationFailure(
    FailureMode mode, const std::function<void()>& operation,
    const std::function<void(const AllocRun&)>& check,
    uint64_t maxRuns = 100000);

// False where operator new is not counted (ThreadSanitizer builds). Tests
// that need an operator new to fail skip themselves there.
bool CountsOperatorNew();

// While alive, looks into every block given back to the heap just before it
// goes (every operator delete where the injector owns it, see
// WatchesOperatorDelete, and every RtFree, and so every chain text) and
// counts the blocks that still hold one of `needles`: byte strings such as a
// secret's text in each encoding the library keeps it in. For tests that a
// secret is wiped before its memory is released. A block is looked at whole
// (malloc_usable_size), slack included, so needles of 32 bytes or more keep
// stale bytes past a block's end from matching.
//
// Thread safety: one watch at a time in the process; the frees of every
// thread are looked at.
class ScopedFreeWatch {
 public:
  explicit ScopedFreeWatch(std::vector<std::string> needles);
  // Stops looking and wipes the needles, so that they linger nowhere either.
  ~ScopedFreeWatch();
  ScopedFreeWatch(const ScopedFreeWatch&) = delete;
  ScopedFreeWatch& operator=(const ScopedFreeWatch&) = delete;

  // Blocks looked at so far, and those among them that held a needle.
  uint64_t blocksSeen() const;
  uint64_t blocksHoldingNeedle() const;

 private:
  std::vector<std::string> m_needles;
};

// Zeroes `size` bytes at `data` where the compiler cannot drop it, even
// right before the block is freed.
void WipeBytes(void* data, size_t size);

// The needles of an ASCII `secret`: its bytes as narrow (UTF-8) text and as
// wide (UTF-16) text, the two forms the library keeps texts in.
std::vector<std::string> TextNeedles(const char* secret);

// What a ScopedFreeWatch over the TextNeedles of `secret` saw while `use` ran.
struct FreedBlocks {
  uint64_t seen = 0;
  uint64_t holdingSecret = 0;
};
FreedBlocks WatchFrees(const char* secret, const std::function<void()>& use);

// False where operator delete is not the injector's (ThreadSanitizer builds):
// a ScopedFreeWatch then sees only RtFree.
bool WatchesOperatorDelete();

// Under LeakSanitizer, checks for unreachable blocks now, reports them and
// answers true if there were any; without it, answers false. Call it between
// runs, with nothing armed.
bool LeaksFound();

// The exception held by `error` if it is an E, else null. The object lives as
// long as `error` does.
template <typename E>
const E* ErrorAs(const std::exception_ptr& error) {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return &e;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace quon_testing

#endif  // QUON_TESTING_ALLOC_ALLOC_INJECTOR_H_
