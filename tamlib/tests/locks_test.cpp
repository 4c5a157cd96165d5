#include "tamlib/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "testing/support/test_checks.h"

namespace TamLib201 {
namespace {

using std::chrono::milliseconds;

// Generous: only a deadlock or a lock that wrongly blocks comes near it.
constexpr milliseconds kDeadline{10000};

// Runs `task` on a thread of its own and answers whether it finished before
// the deadline. A task that hangs is left behind, holding its own share of
// the state, so that the test fails instead of hanging.
template <typename Task>
bool FinishesInTime(Task task) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([task, done]() mutable {
    task();
    done->set_value();
  }).detach();
  return finished.wait_for(kDeadline) == std::future_status::ready;
}

// Outside the analysed scope on purpose: the shared request of an exclusive
// holder happens in a callee that knows nothing of the caller's lock, as in
// the code that relies on it.
struct Guarded {
  CRWLock lock;
  int value GUARDED_BY(lock) = 0;
};

int ReadShared(Guarded& g) {
  CReadLocker hold(g.lock);
  return g.value;
}

TEST(CRWLock, TheExclusiveHolderMayAlsoTakeItSharedWithoutBlocking) {
  auto g = std::make_shared<Guarded>();
  EXPECT_TRUE(FinishesInTime([g] {
    CWriteLocker hold(g->lock);
    g->value = 7;
    EXPECT_EQ(ReadShared(*g), 7);
    EXPECT_EQ(ReadShared(*g), 7);  // and again, after releasing the first
  }));
  // Once the exclusive hold is gone, other threads can take it either way.
  EXPECT_TRUE(FinishesInTime([g] {
    CWriteLocker hold(g->lock);
    g->value = 8;
  }));
  EXPECT_TRUE(FinishesInTime([g] { EXPECT_EQ(ReadShared(*g), 8); }));
}

int ReadSharedTwice(Guarded& g) {
  CReadLocker hold(g.lock);
  return ReadShared(g) + g.value;
}

TEST(CRWLock, NestedSharedHoldsOfTheExclusiveHolderAreCounted) {
  auto g = std::make_shared<Guarded>();
  EXPECT_TRUE(FinishesInTime([g] {
    CWriteLocker hold(g->lock);
    g->value = 2;
    EXPECT_EQ(ReadSharedTwice(*g), 4);
  }));
  // Had an inner release let go of the real lock, this would hang or fail.
  EXPECT_TRUE(FinishesInTime([g] { CWriteLocker hold(g->lock); }));
  EXPECT_TRUE(FinishesInTime([g] { EXPECT_EQ(ReadSharedTwice(*g), 4); }));
}

// A writer that asks for the lock while this thread holds it shared, and
// notes when it got in.
struct WaitingWriter {
  explicit WaitingWriter(CRWLock& lock)
      : thread([this, &lock] {
          tid.store(quon_testing::SystemThreadId());
          CWriteLocker hold(lock);
          inside.store(true);
        }) {}
  ~WaitingWriter() { thread.join(); }

  std::atomic<pid_t> tid{0};
  std::atomic<bool> inside{false};
  std::thread thread;

  bool IsWaiting() {
    while (tid.load() == 0) std::this_thread::yield();
    return quon_testing::WaitUntilAsleep(tid.load()) && !inside.load();
  }
};

// Threads that hold every reader slot of their own while they live, so that
// a thread started meanwhile shares a slot with others (which changes how it
// knows what it holds).
class SlotOccupiers {
 public:
  SlotOccupiers() {
    CRWLock lock;
    for (int i = 0; i < 32; ++i) {
      m_threads.emplace_back([this, &lock] {
        { CReadLocker hold(lock); }  // takes a slot for the thread's life
        m_ready.fetch_add(1);
        while (!m_done.load()) m_done.wait(false);
      });
    }
    while (m_ready.load() < 32) std::this_thread::yield();
  }
  ~SlotOccupiers() {
    m_done.store(true);
    m_done.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }

 private:
  std::atomic<int> m_ready{0};
  std::atomic<bool> m_done{false};
  std::vector<std::thread> m_threads;
};

// Runs `test` once on a thread with a reader slot of its own and once on one
// that shares its slot.
template <typename Test>
void OnOwnAndSharedSlots(Test test) {
  for (const bool crowded : {false, true}) {
    SCOPED_TRACE(crowded ? "a shared slot" : "a slot of its own");
    std::optional<SlotOccupiers> occupiers;
    if (crowded) occupiers.emplace();
    test();
  }
}

// The writer waits for this thread to let go; had the second shared hold
// waited for the writer, neither would ever move (a plug-in calling back into
// the manager during TermPackage).
TEST(CRWLock, AReaderTakesItAgainWhileAWriterWaitsForIt) {
  OnOwnAndSharedSlots([] {
    auto g = std::make_shared<Guarded>();
    EXPECT_TRUE(FinishesInTime([g] {
      std::unique_ptr<WaitingWriter> writer;
      {
        CReadLocker outer(g->lock);
        writer = std::make_unique<WaitingWriter>(g->lock);
        ASSERT_TRUE(writer->IsWaiting());
        EXPECT_EQ(ReadSharedTwice(*g), 0);
        EXPECT_FALSE(writer->inside.load());
        // The outer hold still keeps the writer out.
        EXPECT_TRUE(writer->IsWaiting());
      }
      writer.reset();  // joins: the writer got in once the outer hold went
    }));
  });
}

// Holding one lock shared lets a thread into no other lock past its writer.
TEST(CRWLock, ASharedHoldOfOneLockIsNoPassIntoAnother) {
  struct State {
    CRWLock held;
    CRWLock other;
    std::atomic<pid_t> readerTid{0};
    std::atomic<bool> writerDone{false};
    std::atomic<bool> readerSawWriterDone{false};
  };
  OnOwnAndSharedSlots([] {
    auto state = std::make_shared<State>();
    EXPECT_TRUE(FinishesInTime([state] {
      std::thread reader;
      {
        CWriteLocker writing(state->other);
        reader = std::thread([state] {
          CReadLocker holding(state->held);
          state->readerTid.store(quon_testing::SystemThreadId());
          CReadLocker hold(state->other);
          state->readerSawWriterDone.store(state->writerDone.load());
        });
        while (state->readerTid.load() == 0) std::this_thread::yield();
        EXPECT_TRUE(quon_testing::WaitUntilAsleep(state->readerTid.load()));
        state->writerDone.store(true);
      }
      reader.join();
      EXPECT_TRUE(state->readerSawWriterDone.load());
    }));
  });
}

TEST(CRWLock, ReadersHoldItTogether) {
  // More readers than the lock has slots makes some of them share one.
  for (int readerCount : {4, 40}) {
    SCOPED_TRACE(readerCount);
    auto lock = std::make_shared<CRWLock>();
    auto inside = std::make_shared<std::atomic<int>>(0);
    // Each reader waits, holding the lock shared, until all are inside: only
    // possible if they hold it at the same time.
    EXPECT_TRUE(FinishesInTime([lock, inside, readerCount] {
      std::vector<std::thread> readers;
      for (int i = 0; i < readerCount; ++i) {
        readers.emplace_back([lock, inside, readerCount] {
          CReadLocker hold(*lock);
          inside->fetch_add(1);
          while (inside->load() < readerCount) std::this_thread::yield();
        });
      }
      for (std::thread& reader : readers) reader.join();
    }));
  }
}

TEST(CRWLock, AWriterGetsInWhileReadersKeepComing) {
  constexpr int kReaders = 4;
  struct State {
    CRWLock lock;
    std::atomic<bool> stop{false};
    std::atomic<int> readersInside{0};
  };
  auto state = std::make_shared<State>();
  // The readers overlap all the time, so there is never a moment without
  // one; a lock that lets new readers pass a waiting writer starves it.
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([state] {
      while (!state->stop.load()) {
        CReadLocker hold(state->lock);
        state->readersInside.fetch_add(1);
        std::this_thread::yield();
        state->readersInside.fetch_sub(1);
      }
    });
  }
  while (state->readersInside.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(FinishesInTime([state] {
    for (int i = 0; i < 20; ++i) {
      CWriteLocker hold(state->lock);
      EXPECT_EQ(state->readersInside.load(), 0);
    }
  }));
  state->stop.store(true);
  for (std::thread& reader : readers) reader.join();
}

TEST(CRWLock, ReadersNeverSeeAWriterHalfwayThrough) {
  constexpr int kReaders = 6;
  constexpr int kWriters = 2;
  constexpr int kReads = 20000;
  constexpr int kWrites = 500;
  struct Pair {
    CRWLock lock;
    long first GUARDED_BY(lock) = 0;
    long second GUARDED_BY(lock) = 0;
  };
  Pair pair;
  std::atomic<int> writersInside{0};
  std::atomic<long> tornReads{0};
  std::atomic<long> crowdedWrites{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        CReadLocker hold(pair.lock);
        if (writersInside.load() != 0 || pair.first != pair.second) {
          tornReads.fetch_add(1);
        }
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        CWriteLocker hold(pair.lock);
        if (writersInside.fetch_add(1) != 0) crowdedWrites.fetch_add(1);
        ++pair.first;
        std::this_thread::yield();
        ++pair.second;
        writersInside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(tornReads.load(), 0);
  EXPECT_EQ(crowdedWrites.load(), 0);
  CReadLocker hold(pair.lock);
  EXPECT_EQ(pair.first, kWriters * kWrites);
  EXPECT_EQ(pair.second, kWriters * kWrites);
}

TEST(CRWLock, AWriterExcludesReadersUntilItLetsGo) {
  auto g = std::make_shared<Guarded>();
  auto readerDone = std::make_shared<std::atomic<bool>>(false);
  std::thread reader;
  {
    CWriteLocker hold(g->lock);
    reader = std::thread([g, readerDone] {
      EXPECT_EQ(ReadShared(*g), 1);
      readerDone->store(true);
    });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(readerDone->load());
    g->value = 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!readerDone->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(readerDone->load());
  reader.join();
}

TEST(CS_Wrapper, SerialisesItsHolders) {
  struct Counter {
    CS_Wrapper cs;
    long count GUARDED_BY(cs) = 0;
  };
  Counter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < 10000; ++i) {
        CSLocker hold(counter.cs);
        ++counter.count;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  CSLocker hold(counter.cs);
  EXPECT_EQ(counter.count, 40000);
}

}  // namespace
}  // namespace TamLib201
