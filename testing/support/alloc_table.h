// alloc_table.h: one row per operation for the allocation-failure loop.
//
// A row says how to bring the object under test to its starting state, the
// call, what a run that completes ends in, which exceptions a run whose
// allocation failed may end in, and how to check the state afterwards.
// RunAllocRow counts the allocations of a clean run (the operation's
// allocation sites; after a first run that pays for one-time set-up), then
// fails the 1st, 2nd, 3rd ... allocation in turn with ForEachAllocationFailure
// and checks every run:
//   - a run that completes (returns, or throws the row's `completes_with`)
//     passes `check_completed`; it may have reached its failure only when the
//     row `absorbs` failures (a trace lost for lack of memory, say);
//   - a run that fails ends in one of `fails_with` and passes `check_failed`
//     (the state as before the call);
//   - no run leaks (under LeakSanitizer).
// Exceptions are compared as labels (DescribeError, exception_text.h), such
// as "std::bad_alloc", "SessionManagerException 42502" or
// "CSSOException 42500: LoadDLL() failed to load Tesmo.dll".
//
// Every callback but `call` runs with the injector disarmed, so it may use
// gtest assertions; `call` must not.
//
// Thread safety: as the injector's: one row at a time in the process.
#ifndef QUON_TESTING_SUPPORT_ALLOC_TABLE_H_
#define QUON_TESTING_SUPPORT_ALLOC_TABLE_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "testing/alloc/alloc_injector.h"
#include "testing/support/exception_text.h"

namespace quon_testing {

struct AllocRow {
  std::string name = {};
  // Brings the object under test to the state the call starts from; runs
  // before the clean run and before every failing run.
  std::function<void()> arrange = [] {};
  // The operation, the only part that runs armed.
  std::function<void()> call = {};
  // What a complete run ends in: "returned", or the label of the exception
  // that the operation throws when nothing fails (a refusal it is asked for).
  std::string completes_with = "returned";
  // What a run whose allocation failed may end in.
  std::vector<std::string> fails_with = {};
  // A failure may be absorbed: the run completes all the same.
  bool absorbs = false;
  // The operation must not allocate at all (it reports running out of
  // memory, say).
  bool allocates_nothing = false;
  // After a complete run: the operation's result.
  std::function<void(const AllocRun&)> check_completed = [](const AllocRun&) {};
  // After a failed run: the state as before the call.
  std::function<void(const AllocRun&)> check_failed = [](const AllocRun&) {};
  // Undoes what the run left behind (releases what it handed out); runs after
  // every run, after the checks.
  std::function<void()> tidy = [] {};
};

// What one row did in one mode.
struct AllocTally {
  // Allocations of a run in which none fails.
  uint64_t sites = 0;
  // Runs of the loop, the last (complete) one included.
  uint64_t runs = 0;
  // Runs that reached their failure and completed all the same.
  uint64_t absorbed = 0;
  // Failed runs by how they ended.
  std::map<std::string, uint64_t> endings;
};

inline const char* ModeName(FailureMode mode) {
  return mode == FailureMode::kFailOnce ? "fail once" : "keep failing";
}

// Runs `row` in `mode`; see the top of this file. Prints one summary line.
inline AllocTally RunAllocRow(const AllocRow& row, FailureMode mode) {
  SCOPED_TRACE(row.name + ", " + ModeName(mode));
  AllocTally tally;
  const auto runCall = [&] {
    try {
      row.call();
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };

  // A first run pays for what the process sets up once (static locals, the
  // loader's caches); the second is counted.
  row.arrange();
  runCall();
  row.tidy();
  row.arrange();
  std::exception_ptr clean;
  {
    ScopedAllocFailure counting(0, mode);
    clean = runCall();
    tally.sites = counting.allocations();
  }
  AllocRun cleanRun;
  cleanRun.mode = mode;
  cleanRun.error = clean;
  EXPECT_EQ(DescribeError(clean), row.completes_with) << "clean run";
  row.check_completed(cleanRun);
  row.tidy();

  row.arrange();
  tally.runs = ForEachAllocationFailure(
      mode, [&] { row.call(); },
      [&](const AllocRun& run) {
        SCOPED_TRACE(::testing::Message() << "allocation " << run.failAt);
        const std::string ending = DescribeError(run.error);
        if (!run.reached || ending == row.completes_with) {
          if (run.reached) {
            ++tally.absorbed;
            EXPECT_TRUE(row.absorbs) << "a failed allocation went unnoticed";
          }
          EXPECT_EQ(ending, row.completes_with);
          row.check_completed(run);
        } else {
          ++tally.endings[ending];
          EXPECT_THAT(row.fails_with, ::testing::Contains(ending));
          row.check_failed(run);
        }
        EXPECT_FALSE(LeaksFound());
        row.tidy();
        row.arrange();
      });
  row.tidy();

  std::string endings;
  for (const auto& [ending, count] : tally.endings) {
    endings +=
        (endings.empty() ? "" : ", ") + std::to_string(count) + " x " + ending;
  }
  if (endings.empty()) endings = "no failed run";
  if (tally.absorbed != 0) {
    endings += ", " + std::to_string(tally.absorbed) + " absorbed";
  }
  std::printf("[ alloc    ] %s (%s): %llu allocation sites, %llu runs; %s\n",
              row.name.c_str(), ModeName(mode),
              static_cast<unsigned long long>(tally.sites),
              static_cast<unsigned long long>(tally.runs), endings.c_str());
  // Each run repeats the clean run up to its failing allocation, so every
  // allocation of the clean run must have been failed once.
  if (!row.absorbs) {
    EXPECT_GE(tally.runs, tally.sites + 1)
        << "arrange does not bring back the starting state";
  }
  if (row.allocates_nothing) {
    EXPECT_EQ(tally.sites, 0u);
  }
  return tally;
}

// The rows again, for a run while a trace sink listens: a trace or report
// that cannot be formatted for lack of memory is dropped, so any row may
// absorb a failure, and even a row that allocates nothing of its own may
// format a trace.
inline std::vector<AllocRow> Traced(std::vector<AllocRow> rows) {
  for (AllocRow& row : rows) {
    row.name += ", traced";
    row.absorbs = true;
    row.allocates_nothing = false;
  }
  return rows;
}

// Runs every row in both modes and prints the totals under `suite`.
inline void RunAllocTable(const char* suite,
                          const std::vector<AllocRow>& rows) {
  uint64_t sites = 0;
  uint64_t runs = 0;
  for (const AllocRow& row : rows) {
    for (FailureMode mode :
         {FailureMode::kFailOnce, FailureMode::kKeepFailing}) {
      const AllocTally tally = RunAllocRow(row, mode);
      if (mode == FailureMode::kFailOnce) sites += tally.sites;
      runs += tally.runs;
    }
  }
  std::printf(
      "[ alloc    ] %s: %zu operations, %llu allocation sites, %llu runs in "
      "both modes\n",
      suite, rows.size(), static_cast<unsigned long long>(sites),
      static_cast<unsigned long long>(runs));
}

}  // namespace quon_testing

#endif  // QUON_TESTING_SUPPORT_ALLOC_TABLE_H_
