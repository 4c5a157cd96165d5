// mutex.h: the locks of a plug-in built on the kit, annotated for clang's
// thread-safety analysis (lock_annotations.h).
//
// Thread safety: every lock operation may be called from any thread; a scoped
// holder belongs to the thread that built it. No lock is recursive.
#ifndef TESMO_KIT_MUTEX_H_
#define TESMO_KIT_MUTEX_H_

#include <mutex>
#include <shared_mutex>

#include "plugins/kit/lock_annotations.h"

namespace tesmo_kit {

class TESMO_KIT_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() TESMO_KIT_ACQUIRE() { mutex_.lock(); }
  void Unlock() TESMO_KIT_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// A reader/writer lock: exclusive for setting up and tearing down state,
// shared for everything that only uses it.
class TESMO_KIT_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() TESMO_KIT_ACQUIRE() { mutex_.lock(); }
  void Unlock() TESMO_KIT_RELEASE() { mutex_.unlock(); }
  void LockShared() TESMO_KIT_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() TESMO_KIT_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

class TESMO_KIT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TESMO_KIT_ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.Lock();
  }
  ~MutexLock() TESMO_KIT_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

class TESMO_KIT_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) TESMO_KIT_ACQUIRE_SHARED(mutex)
      : mutex_(mutex) {
    mutex_.LockShared();
  }
  ~ReaderLock() TESMO_KIT_RELEASE() { mutex_.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

class TESMO_KIT_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) TESMO_KIT_ACQUIRE(mutex)
      : mutex_(mutex) {
    mutex_.Lock();
  }
  ~WriterLock() TESMO_KIT_RELEASE() { mutex_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace tesmo_kit

#endif  // TESMO_KIT_MUTEX_H_
