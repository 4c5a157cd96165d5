// Counts and fails allocations through the allocation injector, which
// replaces the global operator new; the suites of the library use it too.
#include <gtest/gtest.h>

#include <new>
#include <utility>

#include "tamlib/strings.h"
#include "tamlib/trace.h"
#include "testing/alloc/alloc_injector.h"

namespace TamLib201 {
namespace {

using quon_testing::FailureMode;
using quon_testing::ScopedAllocFailure;

// Counts the allocations made while it lives.
class AllocationCounter {
 public:
  AllocationCounter() : m_counting(0, FailureMode::kFailOnce) {}
  uint64_t count() const { return m_counting.allocations(); }

 private:
  ScopedAllocFailure m_counting;
};

// Makes every allocation on this thread fail while it lives.
class FailAllocations {
 public:
  FailAllocations() : m_failing(1, FailureMode::kKeepFailing) {}
  // Where the first failed allocation came from.
  quon_testing::AllocSource source() const { return m_failing.failedSource(); }

 private:
  ScopedAllocFailure m_failing;
};

TEST(SWCharStringAllocation, CopyMoveAssignAndDestroyNeverAllocate) {
  const SWCharString original(u"Out of memory in CSSOWrapper.");
  AllocationCounter counter;
  {
    SWCharString copy(original);
    SWCharString assigned;
    assigned = copy;
    SWCharString moved(std::move(copy));
    assigned = std::move(moved);
    SWCharString empty;
    SWCharString emptyCopy(empty);
    EXPECT_EQ(assigned.c_str(), original.c_str());
  }
  EXPECT_EQ(counter.count(), 0u);
}

TEST(SWCharStringAllocation, CopiesStillWorkWhenOperatorNewFails) {
  const SWCharString original(u"Out of memory");
  FailAllocations fail;
  SWCharString copy(original);
  SWCharString assigned;
  assigned = copy;
  EXPECT_TRUE(assigned == u"Out of memory");
}

TEST(SWCharStringAllocation, BuildingTextGoesThroughOperatorNew) {
  {
    AllocationCounter counter;
    const SWCharString built(u"abc");
    EXPECT_EQ(counter.count(), 1u);
  }
  {
    AllocationCounter counter;
    const SWCharString empty(u"");
    EXPECT_EQ(counter.count(), 0u);
  }
  SWCharString s(u"abc");
  FailAllocations fail;
  EXPECT_THROW(SWCharString(u"def"), std::bad_alloc);
  EXPECT_EQ(fail.source(), quon_testing::AllocSource::kOperatorNew);
  EXPECT_THROW(s += u"def", std::bad_alloc);
  EXPECT_THROW(s.copyFrom("def"), std::bad_alloc);
  EXPECT_TRUE(s == u"abc");  // a failed change leaves the old text
}

TEST(TraceAllocation, BuildingParametersNeverAllocates) {
  const SWCharString name(u"name");
  AllocationCounter counter;
  const STraceParameter fromString(name);
  const STraceParameter fromRaw(u"value");
  const STraceParameter fromNumber(42UL);
  EXPECT_EQ(counter.count(), 0u);
}

TEST(TraceAllocation, ReportsThatCannotBeBuiltAreDroppedWithoutThrowing) {
  CapturingTraceSink sink;
  const SWCharString name(u"name");
  {
    FailAllocations fail;
    EXPECT_NO_THROW(STrace(u"New Param: (%1, %2)", name, u"value"));
    EXPECT_NO_THROW(SAssert(u"src", 1, "0", "Out of memory!"));
    EXPECT_NO_THROW(SAssert(u"src", 2, "0", u"Out of memory!"));
  }
  EXPECT_TRUE(sink.traces().empty());
  EXPECT_TRUE(sink.asserts().empty());
  // With memory back, the same reports arrive.
  STrace(u"New Param: (%1, %2)", name, u"value");
  EXPECT_TRUE(sink.HasTrace("New Param: (name, value)"));
}

}  // namespace
}  // namespace TamLib201
