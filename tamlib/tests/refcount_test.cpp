/*
 * Checks reference counting by hand and through the smart pointer. Each test gives its Tracked
 * object the address of a local flag that the destructor sets, so destruction can still be seen
 * once the object's memory is gone. That flag must outlive the last reference.
 */
#include "tamlib/refcount.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace TamLib201 {
namespace {

// Sets *destroyed when the last reference goes.
class Tracked : public CRefCount {
 public:
  explicit Tracked(bool* destroyed) : m_destroyed(destroyed) {}
  ~Tracked() override { *m_destroyed = true; }

 private:
  bool* m_destroyed;
};

TEST(CRefCount, ANewObjectHoldsOneReferenceAndTheLastReleaseDestroysIt) {
  bool destroyed = false;
  Tracked* object = new Tracked(&destroyed);
  EXPECT_EQ(object->refCount(), 1);
  object->addRef();
  EXPECT_EQ(object->refCount(), 2);
  object->release();
  EXPECT_FALSE(destroyed);
  object->release();
  EXPECT_TRUE(destroyed);
}

TEST(CSmartRefCountPtr, AdoptsCopiesAndReleases) {
  bool destroyed = false;
  {
    CSmartRefCountPtr<Tracked> first(new Tracked(&destroyed));
    EXPECT_EQ(first->refCount(), 1);  // adopted, no addRef
    {
      CSmartRefCountPtr<Tracked> second(first);
      EXPECT_EQ(first->refCount(), 2);
      CSmartRefCountPtr<Tracked> third;
      third = second;
      EXPECT_EQ(first->refCount(), 3);
      // The move hands over the reference that third held instead of adding one, so the count
      // stays at 3: first, second and moved.
      CSmartRefCountPtr<Tracked> moved(std::move(third));
      EXPECT_EQ(first->refCount(), 3);
    }
    EXPECT_EQ(first->refCount(), 1);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST(CSmartRefCountPtr, ReassigningReleasesThePreviousObject) {
  bool firstGone = false;
  bool secondGone = false;
  CSmartRefCountPtr<Tracked> p(new Tracked(&firstGone));
  // The raw pointer is adopted here as well. Had the assignment added a reference, the reset below
  // would leave a count of 1 and secondGone would stay false.
  p = new Tracked(&secondGone);
  EXPECT_TRUE(firstGone);
  EXPECT_FALSE(secondGone);
  CSmartRefCountPtr<Tracked>& alias = p;
  p = alias;  // self-assignment keeps the object
  EXPECT_FALSE(secondGone);
  p.reset();
  EXPECT_TRUE(secondGone);
  EXPECT_TRUE(!p);
}

TEST(CRefCount, ConcurrentCopiesDestroyExactlyOnce) {
  bool destroyed = false;
  CSmartRefCountPtr<Tracked> shared(new Tracked(&destroyed));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Capturing by value gives each thread a reference of its own for as long as it runs. After
    // the joins those are gone too, so the count must be back to 1.
    threads.emplace_back([shared] {
      for (int i = 0; i < 10000; ++i) {
        CSmartRefCountPtr<Tracked> copy(shared);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared->refCount(), 1);
  shared.reset();
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace TamLib201
