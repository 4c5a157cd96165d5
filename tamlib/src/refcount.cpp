#include "tamlib/refcount.h"

namespace TamLib201 {

void CRefCount::addRef() { m_count.fetch_add(1, std::memory_order_relaxed); }

// acq_rel: every other holder's writes to the object happen before the last
// holder destroys it.
void CRefCount::release() {
  if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

CRefCount::~CRefCount() = default;

}  // namespace TamLib201
