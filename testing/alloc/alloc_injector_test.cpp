#include "testing/alloc/alloc_injector.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tamlib/heap.h"

namespace quon_testing {
namespace {

// Keeps the compiler from dropping an allocation whose block is unused.
void* volatile g_sink;
// Recorded here instead of asserted on the spot, because AllocateOnce runs while the injector is
// armed. Once true it stays true.
bool g_misaligned = false;

// Outcomes of one allocation: true when it succeeded.
enum class Kind { kNew, kNewArray, kNothrowNew, kAlignedNew, kRtMalloc };

// Each case frees with the form that matches its allocation. On failure it returns before the
// free, so a stale g_sink from an earlier call is not released again.
bool AllocateOnce(Kind kind) {
  switch (kind) {
    case Kind::kNew:
      try {
        g_sink = ::operator new(24);
      } catch (const std::bad_alloc&) {
        return false;
      }
      ::operator delete(g_sink);
      return true;
    case Kind::kNewArray:
      try {
        g_sink = ::operator new[](24);
      } catch (const std::bad_alloc&) {
        return false;
      }
      ::operator delete[](g_sink);
      return true;
    case Kind::kNothrowNew:
      g_sink = ::operator new(24, std::nothrow);
      if (g_sink == nullptr) return false;
      ::operator delete(g_sink, std::nothrow);
      return true;
    case Kind::kAlignedNew:
      try {
        // 64 exceeds the usual max_align_t alignment, so this takes the posix_memalign branch of
        // the injector.
        g_sink = ::operator new (24, std::align_val_t{64});
      } catch (const std::bad_alloc&) {
        return false;
      }
      g_misaligned |= reinterpret_cast<uintptr_t>(g_sink) % 64 != 0;
      ::operator delete (g_sink, std::align_val_t{64});
      return true;
    case Kind::kRtMalloc:
      g_sink = TamLib201::RtMalloc(24);
      if (g_sink == nullptr) return false;
      TamLib201::RtFree(g_sink);
      return true;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

// Runs the allocations of `kinds` in order under one armed scope.
std::vector<bool> Outcomes(uint64_t failAt, FailureMode mode,
                           const std::vector<Kind>& kinds,
                           uint64_t* counted = nullptr) {
  // Sized before arming, so its own allocation is not counted; assigning the elements allocates
  // nothing.
  std::vector<bool> outcomes(kinds.size());
  {
    ScopedAllocFailure armed(failAt, mode);
    for (size_t i = 0; i < kinds.size(); ++i) {
      outcomes[i] = AllocateOnce(kinds[i]);
    }
    if (counted) *counted = armed.allocations();
  }
  return outcomes;
}

// Every kind the injector counts in this build, mixed.
const std::vector<Kind>& CountedKinds() {
  // The first call builds the list with operator new, so callers fetch it before they arm
  // anything.
  static const std::vector<Kind> kinds =
      CountsOperatorNew()
          ? std::vector<Kind>{Kind::kNew,        Kind::kRtMalloc,
                              Kind::kNewArray,   Kind::kNothrowNew,
                              Kind::kAlignedNew, Kind::kRtMalloc}
          : std::vector<Kind>(4, Kind::kRtMalloc);
  return kinds;
}

TEST(ScopedAllocFailure, FailOnceFailsOnlyTheNthAllocationOfAnyKind) {
  const std::vector<Kind>& kEveryKind = CountedKinds();
  for (uint64_t failAt = 1; failAt <= kEveryKind.size(); ++failAt) {
    SCOPED_TRACE(failAt);
    uint64_t counted = 0;
    const std::vector<bool> outcomes =
        Outcomes(failAt, FailureMode::kFailOnce, kEveryKind, &counted);
    // A failed allocation counts too and the later ones still run, so the total is the same for
    // every failAt.
    EXPECT_EQ(counted, kEveryKind.size());
    EXPECT_FALSE(g_misaligned);
    for (size_t i = 0; i < outcomes.size(); ++i) {
      // i starts at 0 and failAt at 1: with failAt 3 only outcomes[2] is false.
      EXPECT_EQ(outcomes[i], i + 1 != failAt) << "allocation " << i + 1;
    }
  }
}

TEST(ScopedAllocFailure, KeepFailingFailsTheNthAndEveryLaterOne) {
  const std::vector<Kind>& kinds = CountedKinds();
  std::vector<bool> expected(kinds.size(), false);
  // With failAt 3, allocations 1 and 2 succeed and the rest fail.
  expected[0] = expected[1] = true;
  EXPECT_EQ(Outcomes(3, FailureMode::kKeepFailing, kinds), expected);
}

TEST(ScopedAllocFailure, ZeroOnlyCountsAndDisarmingLetsEverythingThrough) {
  const std::vector<Kind>& kEveryKind = CountedKinds();
  uint64_t counted = 0;
  // failAt 0 wins over the mode: even kKeepFailing fails nothing.
  EXPECT_EQ(Outcomes(0, FailureMode::kKeepFailing, kEveryKind, &counted),
            std::vector<bool>(kEveryKind.size(), true));
  EXPECT_EQ(counted, kEveryKind.size());
  { ScopedAllocFailure armed(1, FailureMode::kKeepFailing); }
  // The scope above ended before its first allocation, so a setting that outlived it would fail
  // the first of these.
  for (Kind kind : kEveryKind) EXPECT_TRUE(AllocateOnce(kind));
}

TEST(ScopedAllocFailure, OtherThreadsAreNeitherCountedNorFailed) {
  std::atomic<int> step{0};  // 1: armed, 2: the other thread is done
  bool otherSucceeded = false;
  // Started before arming, since creating a thread may itself allocate on this one.
  std::thread other([&] {
    while (step.load() != 1) std::this_thread::yield();
    otherSucceeded = AllocateOnce(Kind::kNew) && AllocateOnce(Kind::kRtMalloc);
    step.store(2);
  });
  // Starts at 1 so that the expected 0 must come from the injector.
  uint64_t counted = 1;
  {
    ScopedAllocFailure armed(1, FailureMode::kKeepFailing);
    step.store(1);
    while (step.load() != 2) std::this_thread::yield();
    // This thread allocates nothing inside the scope, so any count would stem from the other
    // thread.
    counted = armed.allocations();
  }
  // Joining also makes the plain bool written by the other thread visible here.
  other.join();
  EXPECT_TRUE(otherSucceeded);
  EXPECT_EQ(counted, 0u);
}

TEST(ForEachAllocationFailure, FailsEachAllocationInTurnUntilOneRunCompletes) {
  const std::vector<Kind>& kinds = CountedKinds();
  std::vector<AllocRun> runs;
  const uint64_t count = ForEachAllocationFailure(
      FailureMode::kFailOnce,
      [&] {
        for (Kind kind : kinds) {
          // Turns each kind of failure, null results included, into an exception that ends the run
          // at once.
          if (!AllocateOnce(kind)) throw std::bad_alloc();
        }
      },
      [&](const AllocRun& run) { runs.push_back(run); });
  // Six kinds give seven runs: one failing at each allocation and a last one that completes.
  ASSERT_EQ(count, kinds.size() + 1);
  ASSERT_EQ(runs.size(), kinds.size() + 1);
  for (uint64_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].failAt, i + 1);
    EXPECT_TRUE(runs[i].reached);
    // The run stops at its failure, so the number counted equals failAt.
    EXPECT_EQ(runs[i].allocations, i + 1);
    EXPECT_EQ(runs[i].failedSource, kinds[i] == Kind::kRtMalloc
                                        ? AllocSource::kRuntimeHeap
                                        : AllocSource::kOperatorNew);
    EXPECT_NE(ErrorAs<std::bad_alloc>(runs[i].error), nullptr);
  }
  EXPECT_FALSE(runs.back().reached);
  EXPECT_EQ(runs.back().failedSource, AllocSource::kNone);
  EXPECT_EQ(runs.back().allocations, kinds.size());
  EXPECT_EQ(runs.back().error, nullptr);
}

TEST(ForEachAllocationFailure, GoesOnPastAFailureThatTheOperationAbsorbs) {
  const std::vector<Kind>& kinds = CountedKinds();
  std::vector<bool> completed;
  ForEachAllocationFailure(
      FailureMode::kFailOnce,
      [&] {
        // Ignores the failures, so each run goes through the whole list and returns normally.
        for (Kind kind : kinds) AllocateOnce(kind);
      },
      [&](const AllocRun& run) { completed.push_back(run.error == nullptr); });
  // The sweep goes by whether the failure was reached, not by an error, so it still makes one run
  // per allocation plus the last.
  EXPECT_EQ(completed, std::vector<bool>(kinds.size() + 1, true));
}

TEST(ForEachAllocationFailure, RefusesAnOperationThatNeverCompletes) {
  EXPECT_THROW(ForEachAllocationFailure(
                   FailureMode::kKeepFailing,
                   [] {
                     // Allocates until an allocation fails, so every run
                     // reaches its failure.
                     for (;;) {
                       // Freed on each turn, so the loop holds one block at most while it waits
                       // for the failure.
                       void* block = TamLib201::RtMalloc(1);
                       if (block == nullptr) break;
                       TamLib201::RtFree(block);
                     }
                   },
                   [](const AllocRun&) {}, 5),
               std::logic_error);
}

TEST(ScopedFreeWatch, CountsFreedBlocksThatStillHoldANeedle) {
  constexpr char kSecret[] = "a secret of more than thirty-two bytes";
  constexpr size_t kBlockSize = 128;
  struct Case {
    const char* why;
    bool runtimeHeap;
    bool wide;
    bool wiped;
    uint64_t holding;
  };
  const Case kCases[] = {
      {"operator delete, narrow text", false, false, false, 1},
      {"operator delete, wide text", false, true, false, 1},
      {"operator delete, wiped first", false, false, true, 0},
      {"RtFree, narrow text", true, false, false, 1},
      {"RtFree, wide text", true, true, false, 1},
      {"RtFree, wiped first", true, true, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    if (!c.runtimeHeap && !WatchesOperatorDelete()) continue;
    const std::string text = TextNeedles(kSecret)[c.wide ? 1 : 0];
    ASSERT_LE(text.size() + 3, kBlockSize);
    uint64_t seen = 0;
    uint64_t holding = 0;
    {
      ScopedFreeWatch watch(TextNeedles(kSecret));
      char* block =
          static_cast<char*>(c.runtimeHeap ? TamLib201::RtMalloc(kBlockSize)
                                           : ::operator new(kBlockSize));
      std::memset(block, 'x', kBlockSize);
      // At an odd offset: a needle is found wherever it lies.
      std::memcpy(block + 3, text.data(), text.size());
      if (c.wiped) WipeBytes(block, kBlockSize);
      if (c.runtimeHeap) {
        TamLib201::RtFree(block);
      } else {
        ::operator delete(block);
      }
      seen = watch.blocksSeen();
      holding = watch.blocksHoldingNeedle();
    }
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(holding, c.holding);
  }
}

}  // namespace
}  // namespace quon_testing
