#include "plugins/reference/replay_guard.h"

namespace tesmo_reference {

using tesmo_kit::MutexLock;

ReplayGuard::ReplayGuard(size_t capacity, Millis lifetime)
    : capacity_(capacity), lifetime_(lifetime) {}

bool ReplayGuard::Accepts(Millis issued, Millis now) const {
  MutexLock lock(mutex_);
  return AcceptsLocked(issued, now);
}

bool ReplayGuard::Record(const ExchangeId& id, Millis issued, Millis now) {
  MutexLock lock(mutex_);
  DropExpired(now);
  if (!AcceptsLocked(issued, now) || !used_.emplace(issued, id).second)
    return false;
  if (used_.size() > capacity_) {
    // The mark covers every id of the same issue time as well.
    forgotten_up_to_ = used_.begin()->first;
    while (!used_.empty() && used_.begin()->first <= forgotten_up_to_)
      used_.erase(used_.begin());
  }
  return true;
}

size_t ReplayGuard::size() const {
  MutexLock lock(mutex_);
  return used_.size();
}

bool ReplayGuard::AcceptsLocked(Millis issued, Millis now) const {
  return issued > forgotten_up_to_ && issued <= now && now < issued + lifetime_;
}

void ReplayGuard::DropExpired(Millis now) {
  while (!used_.empty() && used_.begin()->first + lifetime_ <= now)
    used_.erase(used_.begin());
}

}  // namespace tesmo_reference
