// locks.h: the core library's reader/writer lock, critical section and their
// scoped holders.
//
// Thread safety: every lock operation may be called from any thread. A scoped
// holder belongs to the thread that built it.
// Shared holds are re-entrant: a thread that holds the lock shared, or
// exclusively, may take it shared again, and that never waits, not even for
// a writer that is waiting (which waits for this very thread). A shared hold
// taken by the exclusive holder must be released before the exclusive one.
// New readers still wait for a writer that is waiting or inside. Exclusive
// holds are not re-entrant, and a thread that holds the lock shared must not
// ask for it exclusively. A thread that shares its reader slot (see below)
// keeps track of up to 8 locks it holds shared at once; taking a further one
// again while a writer waits blocks, as a first shared hold does.
//
// CRWLock is built for a read side that many threads take at once and a write
// side that is rare (package initialisation and termination). Each reader
// counts itself in a reader slot of its own thread, on a cache line no other
// slot shares, so readers on different cores never write the same line. A
// thread gets a free slot the first time it reads, and gives it back when it
// ends; the slot number is the same for every lock. A writer announces
// itself, which sends new readers to wait, and then waits for every slot to
// drain; writers therefore never starve, while a steady stream of writers
// could hold readers back. Its memory cost is fixed and inline (no
// allocation): kReaderSlots slots of kSlotBytes each plus a small header,
// 4,288 bytes per lock on x86-64. Once 24 threads have slots of their own,
// further threads share the last 8 slots, which stays correct and only costs
// speed.
#ifndef TAMLIB_LOCKS_H_
#define TAMLIB_LOCKS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "tamlib/export.h"
#include "tamlib/thread_annotations.h"

namespace TamLib201 {

class CAPABILITY("mutex") TAMLIB_EXPORT CRWLock {
 public:
  CRWLock();
  ~CRWLock();
  CRWLock(const CRWLock&) = delete;
  CRWLock& operator=(const CRWLock&) = delete;

  void LockExclusive() ACQUIRE();
  void UnlockExclusive() RELEASE();
  void LockShared() ACQUIRE_SHARED();
  void UnlockShared() RELEASE_SHARED();

 private:
  // Reader slots per lock, and the distance between two slots' counters:
  // two cache lines, so that neither a slot's neighbour nor the line the
  // hardware prefetches along with it holds another slot's counter.
  static constexpr std::size_t kReaderSlots = 32;
  static constexpr std::size_t kSlotBytes = 128;

  struct ReaderSlot {
    // Readers of the threads mapped to this slot that are inside, or are
    // passing through on their way to wait for a writer.
    std::atomic<int32_t> m_readers{0};
    unsigned char m_pad[kSlotBytes - sizeof(std::atomic<int32_t>)];
  };

  // Kept out of the dynamic symbols so that calls stay direct and inline.
  TAMLIB_HIDDEN std::atomic<int32_t>& ReadersOfSlot(uint32_t slot);

  // Serialises the writers: only the one holding it announces itself.
  std::mutex m_writerGate;
  // 1 from the moment a writer announces itself until it lets go; readers
  // that find it set step back and wait.
  std::atomic<int32_t> m_writerAnnounced{0};
  // The thread that holds the lock exclusively, or a default id. Read only
  // while a writer is announced.
  std::atomic<std::thread::id> m_writer{};
  // Shared holds taken by the exclusive holder; only that thread touches it.
  int m_writerSharedHolds = 0;
  // Keeps the slots off the lines of the header, which every reader reads.
  [[maybe_unused]] unsigned char m_headerPad[kSlotBytes];
  ReaderSlot m_slots[kReaderSlots];
};

// Holds a CRWLock shared from construction to destruction.
class SCOPED_CAPABILITY CReadLocker {
 public:
  explicit CReadLocker(CRWLock& lock) ACQUIRE_SHARED(lock) : m_lock(lock) {
    m_lock.LockShared();
  }
  ~CReadLocker() RELEASE() { m_lock.UnlockShared(); }
  CReadLocker(const CReadLocker&) = delete;
  CReadLocker& operator=(const CReadLocker&) = delete;

 private:
  CRWLock& m_lock;
};

// Holds a CRWLock exclusively from construction to destruction.
class SCOPED_CAPABILITY CWriteLocker {
 public:
  explicit CWriteLocker(CRWLock& lock) ACQUIRE(lock) : m_lock(lock) {
    m_lock.LockExclusive();
  }
  ~CWriteLocker() RELEASE() { m_lock.UnlockExclusive(); }
  CWriteLocker(const CWriteLocker&) = delete;
  CWriteLocker& operator=(const CWriteLocker&) = delete;

 private:
  CRWLock& m_lock;
};

// The platform offers both spellings; they behave alike.
using CSmartReadLocker = CReadLocker;
using CSmartWriteLocker = CWriteLocker;

// A plain critical section.
class CAPABILITY("mutex") TAMLIB_EXPORT CS_Wrapper {
 public:
  CS_Wrapper();
  ~CS_Wrapper();
  CS_Wrapper(const CS_Wrapper&) = delete;
  CS_Wrapper& operator=(const CS_Wrapper&) = delete;

  void Lock() ACQUIRE();
  void Unlock() RELEASE();

 private:
  std::mutex m_mutex;
};

// Holds a CS_Wrapper from construction to destruction.
class SCOPED_CAPABILITY CSLocker {
 public:
  explicit CSLocker(CS_Wrapper& cs) ACQUIRE(cs) : m_cs(cs) { m_cs.Lock(); }
  ~CSLocker() RELEASE() { m_cs.Unlock(); }
  CSLocker(const CSLocker&) = delete;
  CSLocker& operator=(const CSLocker&) = delete;

 private:
  CS_Wrapper& m_cs;
};

}  // namespace TamLib201

#endif  // TAMLIB_LOCKS_H_
