#include "tamlib/locks.h"

#include "tamlib/src/address_wait.h"
#include "tamlib/src/thread_exit.h"

namespace TamLib201 {

// The analysis cannot see through the atomics and the writer gate that the
// lock is made of, so the lock's own operations are exempt from it;
// everything built on them is checked.
//
// The protocol between a reader and a writer is a store-then-load handshake
// on two variables: the reader increments its slot and then reads
// m_writerAnnounced, the writer sets m_writerAnnounced and then reads every
// slot. With sequentially consistent operations on both sides at least one of
// them sees the other, so a reader never enters while a writer proceeds. The
// releases and acquires of the same operations carry the data guarded by the
// lock from writer to readers and back, which the thread sanitizer sees as it
// is.

namespace {

constexpr uint32_t kNoSlot = ~uint32_t{0};
// Marks a thread's slot number when other threads may count in the same
// slot.
constexpr uint32_t kSharedSlot = uint32_t{1} << 31;
// Of every lock's slots, the last ones are for threads that find no slot of
// their own free.
constexpr uint32_t kSharedSlots = 8;

uint32_t SlotIndex(uint32_t slot) { return slot & ~kSharedSlot; }

// Hands reader slots to threads, and takes them back when the threads end.
// A new reader thread gets a slot of its own while one is free, so that
// threads that read at the same time count in slots of their own however
// many threads came and went before them; a thread that finds none free
// shares the least held of the last kSharedSlots slots. Slot numbers are the
// same for every lock.
//
// A slot of its own also tells a thread, from its own slot's count, whether
// it already holds a lock shared: nobody else counts there. A thread on a
// shared slot keeps a record of its holds instead (SharedHolds).
class SlotPool {
 public:
  static constexpr uint32_t kMaxSlots = 256;

  static SlotPool& Get() {
    // Never destroyed: threads may end after static destruction has begun.
    static SlotPool* const pool = new SlotPool();
    return *pool;
  }

  uint32_t Take(uint32_t slots) {
    std::lock_guard<std::mutex> hold(m_mutex);
    const uint32_t firstShared = slots - kSharedSlots;
    for (uint32_t slot = 0; slot < firstShared; ++slot) {
      if (m_holders[slot] == 0) {
        m_holders[slot] = 1;
        return slot;
      }
    }
    uint32_t best = firstShared;
    for (uint32_t slot = firstShared + 1; slot < slots; ++slot) {
      if (m_holders[slot] < m_holders[best]) best = slot;
    }
    ++m_holders[best];
    return best | kSharedSlot;
  }

  void Give(uint32_t slot) {
    std::lock_guard<std::mutex> hold(m_mutex);
    --m_holders[SlotIndex(slot)];
  }

 private:
  std::mutex m_mutex;
  uint32_t m_holders[kMaxSlots] = {};
};

// What one thread on a shared slot holds shared, lock by lock, so that it can
// take a lock it already holds again at once: queueing behind a writer that
// waits for this very thread to let go would deadlock. A thread rarely holds
// more than a few locks shared at once; beyond kTrackedLocks further locks go
// untracked, and taking one of those again waits for a writer as a first
// hold does.
struct SharedHold {
  const CRWLock* lock = nullptr;
  uint32_t count = 0;
};
constexpr uint32_t kTrackedLocks = 8;

struct SharedHolds {
  uint32_t tracked = 0;
  SharedHold holds[kTrackedLocks] = {};
};

// The thread's slot number, read on every acquire and release. It lives in
// the static TLS block (initial-exec): with the default model every acquire
// and release calls into the dynamic linker, which made a shared acquire and
// release 2.4 times as long here (18 ns against 7.5 ns; 12 ns with TLS
// descriptors). The block has room to spare for four bytes even when the
// library is loaded late.
__attribute__((tls_model("initial-exec"))) thread_local uint32_t t_readerSlot =
    kNoSlot;

// Only threads on shared slots touch it, so it can stay in the default
// model. Constant-initialised and trivially destructible: no guard.
thread_local SharedHolds t_sharedHolds;

// Gives the thread's slot back when the thread ends (AtThreadExit). A lock
// used later in the thread's end counts in a shared slot: another thread may
// have the old one by then.
void ReturnSlot(uint32_t slot) {
  SlotPool::Get().Give(slot);
  // Every lock's last slot, which is a shared one (see ReadersOfSlot).
  t_readerSlot = (SlotPool::kMaxSlots - 1) | kSharedSlot;
}

uint32_t ThisThreadSlot(uint32_t slots) {
  uint32_t slot = t_readerSlot;
  if (slot == kNoSlot) [[unlikely]] {
    slot = SlotPool::Get().Take(slots);
    t_readerSlot = slot;
    AtThreadExit(&ReturnSlot, slot);
  }
  return slot;
}

// The most recent holds are the likeliest to be released next, so the search
// starts from the end.
SharedHold* FindHold(SharedHolds& mine, const CRWLock* lock) {
  for (uint32_t i = mine.tracked; i-- > 0;) {
    if (mine.holds[i].lock == lock) return &mine.holds[i];
  }
  return nullptr;
}

// Notes one more shared hold of `lock`; answers whether the thread held it
// already.
bool NoteSharedHold(SharedHolds& mine, const CRWLock* lock) {
  if (SharedHold* hold = FindHold(mine, lock)) {
    ++hold->count;
    return true;
  }
  if (mine.tracked < kTrackedLocks) {
    mine.holds[mine.tracked++] = SharedHold{lock, 1};
  }
  return false;
}

void DropSharedHold(SharedHolds& mine, const CRWLock* lock) {
  SharedHold* hold = FindHold(mine, lock);
  if (hold != nullptr && --hold->count == 0) {
    *hold = mine.holds[--mine.tracked];
  }
}

// Counts a reader out of its slot and wakes a writer that may wait on it. A
// writer that saw this reader announced itself before it looked, so the
// announcement is visible here.
void LeaveSlot(std::atomic<int32_t>& readers,
               const std::atomic<int32_t>& writerAnnounced) {
  readers.fetch_sub(1, std::memory_order_seq_cst);
  if (writerAnnounced.load(std::memory_order_seq_cst) != 0) {
    WakeAll(readers);
  }
}

void WaitWhileAWriterIsAnnounced(std::atomic<int32_t>& writerAnnounced) {
  int32_t announced;
  while ((announced = writerAnnounced.load(std::memory_order_acquire)) != 0) {
    WaitWhileEqual(writerAnnounced, announced);
  }
}

}  // namespace

CRWLock::CRWLock() = default;
CRWLock::~CRWLock() = default;

std::atomic<int32_t>& CRWLock::ReadersOfSlot(uint32_t slot) {
  static_assert(kReaderSlots <= SlotPool::kMaxSlots);
  static_assert(SlotPool::kMaxSlots % kReaderSlots == 0);
  static_assert(kSharedSlots < kReaderSlots);
  return m_slots[SlotIndex(slot) % kReaderSlots].m_readers;
}

void CRWLock::LockExclusive() NO_THREAD_SAFETY_ANALYSIS {
  m_writerGate.lock();
  m_writerAnnounced.store(1, std::memory_order_seq_cst);
  for (ReaderSlot& slot : m_slots) {
    int32_t readers;
    while ((readers = slot.m_readers.load(std::memory_order_seq_cst)) != 0) {
      WaitWhileEqual(slot.m_readers, readers);
    }
  }
  m_writer.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CRWLock::UnlockExclusive() NO_THREAD_SAFETY_ANALYSIS {
  m_writer.store(std::thread::id(), std::memory_order_relaxed);
  m_writerAnnounced.store(0, std::memory_order_seq_cst);
  WakeAll(m_writerAnnounced);
  m_writerGate.unlock();
}

// The fast path is one increment of the thread's own slot and one read of
// the announcement (and, on a shared slot, a note in the thread's record).
// Only with a writer announced can the caller be the exclusive holder: only
// that thread can find its own id in m_writer (it stored it itself, and
// clears it before letting go), so a relaxed load suffices, and its shared
// request is counted instead of blocking on itself. A thread that already
// holds the lock shared goes on too: its slot cannot drain before it lets
// go, so the writer is still waiting and cannot be inside. On a slot of its
// own, a count above zero before its increment is its own hold.
void CRWLock::LockShared() NO_THREAD_SAFETY_ANALYSIS {
  const uint32_t slot = ThisThreadSlot(kReaderSlots);
  std::atomic<int32_t>& readers = ReadersOfSlot(slot);
  const bool shared = (slot & kSharedSlot) != 0;
  const bool noted = shared && NoteSharedHold(t_sharedHolds, this);
  for (;;) {
    const int32_t before = readers.fetch_add(1, std::memory_order_seq_cst);
    if (m_writerAnnounced.load(std::memory_order_seq_cst) == 0) [[likely]] {
      return;
    }
    if (m_writer.load(std::memory_order_relaxed) ==
        std::this_thread::get_id()) {
      readers.fetch_sub(1, std::memory_order_relaxed);
      if (shared) DropSharedHold(t_sharedHolds, this);
      ++m_writerSharedHolds;
      return;
    }
    if (shared ? noted : before > 0) return;
    // A writer is on its way in or inside: step back so that it can drain
    // the slots, and try again once it has let go.
    LeaveSlot(readers, m_writerAnnounced);
    WaitWhileAWriterIsAnnounced(m_writerAnnounced);
  }
}

void CRWLock::UnlockShared() NO_THREAD_SAFETY_ANALYSIS {
  if (m_writerAnnounced.load(std::memory_order_relaxed) != 0 &&
      m_writer.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
      m_writerSharedHolds > 0) {
    --m_writerSharedHolds;
    return;
  }
  const uint32_t slot = ThisThreadSlot(kReaderSlots);
  if ((slot & kSharedSlot) != 0) DropSharedHold(t_sharedHolds, this);
  LeaveSlot(ReadersOfSlot(slot), m_writerAnnounced);
}

CS_Wrapper::CS_Wrapper() = default;
CS_Wrapper::~CS_Wrapper() = default;

void CS_Wrapper::Lock() NO_THREAD_SAFETY_ANALYSIS { m_mutex.lock(); }

void CS_Wrapper::Unlock() NO_THREAD_SAFETY_ANALYSIS { m_mutex.unlock(); }

}  // namespace TamLib201
