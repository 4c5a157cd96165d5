// locks.h: the core library's reader/writer lock, critical section and their
// scoped holders.
//
// Thread safety: every lock operation may be called from any thread. A scoped
// holder belongs to the thread that built it.
// CRWLock is not recursive, with one exception: the thread that holds it
// exclusively may also take it shared (and must release that shared hold
// before it releases the exclusive one); this never blocks.
#ifndef TAMLIB_LOCKS_H_
#define TAMLIB_LOCKS_H_

#include <atomic>
#include <mutex>
#include <shared_mutex>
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
  std::shared_mutex m_mutex;
  // The thread that holds the lock exclusively, or a default id.
  std::atomic<std::thread::id> m_writer{};
  // Shared holds taken by the exclusive holder; only that thread touches it.
  int m_writerSharedHolds = 0;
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
