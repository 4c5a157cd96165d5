#include "tamlib/locks.h"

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

// Slots are handed to threads in turn, the first time a thread reads, so the
// threads that read at the same time mostly find slots of their own.
constexpr uint32_t kNoSlot = ~uint32_t{0};
std::atomic<uint32_t> g_nextReaderSlot{0};
thread_local uint32_t t_readerSlot = kNoSlot;

}  // namespace

CRWLock::CRWLock() = default;
CRWLock::~CRWLock() = default;

CRWLock::ReaderSlot& CRWLock::SlotOfThisThread() {
  uint32_t slot = t_readerSlot;
  if (slot == kNoSlot) [[unlikely]] {
    slot = g_nextReaderSlot.fetch_add(1, std::memory_order_relaxed);
    t_readerSlot = slot;
  }
  return m_slots[slot % kReaderSlots];
}

void CRWLock::LeaveSlot(ReaderSlot& slot) {
  slot.m_readers.fetch_sub(1, std::memory_order_seq_cst);
  // A writer that saw this reader waits on the slot; it announced itself
  // before it looked, so the announcement is visible here.
  if (m_writerAnnounced.load(std::memory_order_seq_cst) != 0) {
    slot.m_readers.notify_all();
  }
}

void CRWLock::WaitWhileAWriterIsAnnounced() {
  int32_t announced;
  while ((announced = m_writerAnnounced.load(std::memory_order_acquire)) != 0) {
    m_writerAnnounced.wait(announced, std::memory_order_acquire);
  }
}

void CRWLock::LockExclusive() NO_THREAD_SAFETY_ANALYSIS {
  m_writerGate.lock();
  m_writerAnnounced.store(1, std::memory_order_seq_cst);
  for (ReaderSlot& slot : m_slots) {
    int32_t readers;
    while ((readers = slot.m_readers.load(std::memory_order_seq_cst)) != 0) {
      slot.m_readers.wait(readers, std::memory_order_acquire);
    }
  }
  m_writer.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CRWLock::UnlockExclusive() NO_THREAD_SAFETY_ANALYSIS {
  m_writer.store(std::thread::id(), std::memory_order_relaxed);
  m_writerAnnounced.store(0, std::memory_order_seq_cst);
  m_writerAnnounced.notify_all();
  m_writerGate.unlock();
}

// Only the exclusive holder can find its own id in m_writer (it stored it
// itself, and cleared it before letting go), so a relaxed load suffices and a
// shared request from that thread is counted instead of blocking on itself.
void CRWLock::LockShared() NO_THREAD_SAFETY_ANALYSIS {
  if (m_writer.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++m_writerSharedHolds;
    return;
  }
  ReaderSlot& slot = SlotOfThisThread();
  for (;;) {
    slot.m_readers.fetch_add(1, std::memory_order_seq_cst);
    if (m_writerAnnounced.load(std::memory_order_seq_cst) == 0) return;
    // A writer is on its way in or inside: step back so that it can drain
    // the slots, and try again once it has let go.
    LeaveSlot(slot);
    WaitWhileAWriterIsAnnounced();
  }
}

void CRWLock::UnlockShared() NO_THREAD_SAFETY_ANALYSIS {
  if (m_writer.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
      m_writerSharedHolds > 0) {
    --m_writerSharedHolds;
    return;
  }
  LeaveSlot(SlotOfThisThread());
}

CS_Wrapper::CS_Wrapper() = default;
CS_Wrapper::~CS_Wrapper() = default;

void CS_Wrapper::Lock() NO_THREAD_SAFETY_ANALYSIS { m_mutex.lock(); }

void CS_Wrapper::Unlock() NO_THREAD_SAFETY_ANALYSIS { m_mutex.unlock(); }

}  // namespace TamLib201
