// test_checks.h: small checks that the suites of several components share.
//
// AssertConditions reads what a capturing trace sink was asserted about;
// WithinSeconds bounds a call that could deadlock; WaitUntilAsleep waits for
// another thread to block.
//
// Thread safety: AssertConditions as CapturingTraceSink::asserts(), from any
// thread; WithinSeconds and WaitUntilAsleep from any thread.
#ifndef QUON_TESTING_SUPPORT_TEST_CHECKS_H_
#define QUON_TESTING_SUPPORT_TEST_CHECKS_H_

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tamlib/trace.h"
// WaitUntilAsleep, which asks the system.
#include "testing/support/test_platform.h"

namespace quon_testing {

// The condition of every assertion the sink captured, in order.
inline std::vector<std::string> AssertConditions(
    const TamLib201::CapturingTraceSink& sink) {
  std::vector<std::string> conditions;
  for (const auto& report : sink.asserts()) {
    conditions.push_back(report.condition);
  }
  return conditions;
}

// Runs `op` on a thread of its own and waits `seconds` at most, so that a
// deadlock fails the test instead of hanging it. The stuck thread still uses
// what it was given, so the process cannot go on: it ends here.
template <typename Op>
void WithinSeconds(int seconds, Op op) {
  std::future<void> done = std::async(std::launch::async, std::move(op));
  if (done.wait_for(std::chrono::seconds(seconds)) !=
      std::future_status::ready) {
    std::fprintf(stderr, "Not done within %d s: deadlock.\n", seconds);
    std::abort();
  }
  done.get();
}

}  // namespace quon_testing

#endif  // QUON_TESTING_SUPPORT_TEST_CHECKS_H_
