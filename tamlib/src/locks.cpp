#include "tamlib/locks.h"

namespace TamLib201 {

// The analysis cannot see through std::shared_mutex, which carries no
// annotations, so the lock's own operations are exempt from it; everything
// built on them is checked.

CRWLock::CRWLock() = default;
CRWLock::~CRWLock() = default;

void CRWLock::LockExclusive() NO_THREAD_SAFETY_ANALYSIS {
  m_mutex.lock();
  m_writer.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CRWLock::UnlockExclusive() NO_THREAD_SAFETY_ANALYSIS {
  m_writer.store(std::thread::id(), std::memory_order_relaxed);
  m_mutex.unlock();
}

// Only the exclusive holder can find its own id in m_writer (it stored it
// itself, and cleared it before letting go), so a relaxed load suffices and a
// shared request from that thread is counted instead of blocking on itself.
void CRWLock::LockShared() NO_THREAD_SAFETY_ANALYSIS {
  if (m_writer.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++m_writerSharedHolds;
    return;
  }
  m_mutex.lock_shared();
}

void CRWLock::UnlockShared() NO_THREAD_SAFETY_ANALYSIS {
  if (m_writer.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
      m_writerSharedHolds > 0) {
    --m_writerSharedHolds;
    return;
  }
  m_mutex.unlock_shared();
}

CS_Wrapper::CS_Wrapper() = default;
CS_Wrapper::~CS_Wrapper() = default;

void CS_Wrapper::Lock() NO_THREAD_SAFETY_ANALYSIS { m_mutex.lock(); }

void CS_Wrapper::Unlock() NO_THREAD_SAFETY_ANALYSIS { m_mutex.unlock(); }

}  // namespace TamLib201
