// Counts and fails allocations through a replaced global operator new, which
// is why this suite is a binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

#include "tamlib/strings.h"
#include "tamlib/trace.h"

namespace {

// Only the test thread's allocations are counted or failed.
thread_local long t_allocations = 0;
thread_local bool t_failAllocations = false;

void* CountedAllocate(size_t bytes) {
  if (t_failAllocations) throw std::bad_alloc();
  ++t_allocations;
  if (void* block = std::malloc(bytes ? bytes : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

// Every form is replaced: the sanitizer runtimes define them all strongly,
// and leaving one out would pull in theirs beside ours.
void* operator new(size_t bytes) { return CountedAllocate(bytes); }
void* operator new[](size_t bytes) { return CountedAllocate(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return CountedAllocate(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t bytes, const std::nothrow_t& tag) noexcept {
  return operator new(bytes, tag);
}
void* operator new(size_t bytes, std::align_val_t alignment) {
  if (t_failAllocations) throw std::bad_alloc();
  ++t_allocations;
  const size_t align = static_cast<size_t>(alignment);
  const size_t rounded = (bytes + align - 1) / align * align;
  if (void* block = std::aligned_alloc(align, rounded ? rounded : align)) {
    return block;
  }
  throw std::bad_alloc();
}
void* operator new[](size_t bytes, std::align_val_t alignment) {
  return operator new(bytes, alignment);
}
void* operator new(size_t bytes, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  try {
    return operator new(bytes, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t bytes, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
  return operator new(bytes, alignment, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace TamLib201 {
namespace {

// Counts the allocations made while it lives.
class AllocationCounter {
 public:
  AllocationCounter() : m_start(t_allocations) {}
  long count() const { return t_allocations - m_start; }

 private:
  long m_start;
};

// Makes every operator new on this thread throw while it lives.
class FailAllocations {
 public:
  FailAllocations() { t_failAllocations = true; }
  ~FailAllocations() { t_failAllocations = false; }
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
  EXPECT_EQ(counter.count(), 0);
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
    EXPECT_EQ(counter.count(), 1);
  }
  {
    AllocationCounter counter;
    const SWCharString empty(u"");
    EXPECT_EQ(counter.count(), 0);
  }
  SWCharString s(u"abc");
  FailAllocations fail;
  EXPECT_THROW(SWCharString(u"def"), std::bad_alloc);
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
  EXPECT_EQ(counter.count(), 0);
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
