// refcount.h: intrusive reference counting.
//
// Thread safety: the count is atomic, so references to one object may be taken
// and dropped from any thread. A CSmartRefCountPtr object itself belongs to one
// thread at a time.
#ifndef TAMLIB_REFCOUNT_H_
#define TAMLIB_REFCOUNT_H_

#include <atomic>
#include <utility>

#include "tamlib/export.h"

namespace TamLib201 {

// Base of reference-counted objects. A new object holds one reference, which
// the first CSmartRefCountPtr adopts; the last release destroys it.
class TAMLIB_EXPORT CRefCount {
 public:
  CRefCount() = default;
  CRefCount(const CRefCount&) = delete;
  CRefCount& operator=(const CRefCount&) = delete;

  virtual void addRef();
  virtual void release();
  virtual ~CRefCount();

  // The current count, for tests and diagnostics only.
  long refCount() const { return m_count.load(std::memory_order_acquire); }

 private:
  std::atomic<long> m_count{1};
};

template <typename T>
class CSmartRefCountPtr {
 public:
  CSmartRefCountPtr() = default;
  // Adopts the reference that `object` already holds: no addRef.
  explicit CSmartRefCountPtr(T* object) : m_p(object) {}
  CSmartRefCountPtr(const CSmartRefCountPtr& other) : m_p(other.m_p) {
    if (m_p) m_p->addRef();
  }
  CSmartRefCountPtr(CSmartRefCountPtr&& other) noexcept
      : m_p(std::exchange(other.m_p, nullptr)) {}
  ~CSmartRefCountPtr() { reset(); }

  CSmartRefCountPtr& operator=(const CSmartRefCountPtr& other) {
    if (other.m_p) other.m_p->addRef();
    T* old = std::exchange(m_p, other.m_p);
    if (old) old->release();
    return *this;
  }
  CSmartRefCountPtr& operator=(CSmartRefCountPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(m_p, std::exchange(other.m_p, nullptr));
      if (old) old->release();
    }
    return *this;
  }
  // Adopts `object` (no addRef) and releases the previous object.
  CSmartRefCountPtr& operator=(T* object) {
    T* old = std::exchange(m_p, object);
    if (old) old->release();
    return *this;
  }

  // Releases the object, if any, and leaves the pointer empty.
  void reset() {
    T* old = std::exchange(m_p, nullptr);
    if (old) old->release();
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator!() const { return m_p == nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace TamLib201

#endif  // TAMLIB_REFCOUNT_H_
