// replay_guard.h: the exchange ids of the proofs a server has accepted,
// remembered until their challenges expire, so that no proof is accepted
// twice, in bounded memory.
//
// Thread safety: every operation may be called from any number of threads
// at once; one lock guards the ids.
// Bound: at most `capacity` ids. When one more would not fit, the id of the
// oldest challenge goes, and from then on every challenge issued no later
// than that one is refused: a forgotten id can never be replayed, and all a
// full guard costs is that the oldest logins in progress fail. Only proofs
// that verified are recorded, so only users who hold a key can fill it.
#ifndef TESMO_REFERENCE_REPLAY_GUARD_H_
#define TESMO_REFERENCE_REPLAY_GUARD_H_

#include <chrono>
#include <cstddef>
#include <set>
#include <utility>

#include "plugins/kit/mutex.h"
#include "plugins/reference/login_protocol.h"

namespace tesmo_reference {

class ReplayGuard {
 public:
  // Times on the server's monotonic clock.
  using Millis = std::chrono::milliseconds;

  // Challenges live for `lifetime` from their issue.
  ReplayGuard(size_t capacity, Millis lifetime);
  ReplayGuard(const ReplayGuard&) = delete;
  ReplayGuard& operator=(const ReplayGuard&) = delete;

  // Whether a challenge issued at `issued` may still be answered at `now`:
  // issued no later than now, less than the lifetime ago, and after the
  // last challenge whose id was forgotten early.
  bool Accepts(Millis issued, Millis now) const;

  // Records the accepted proof of challenge `id`, issued at `issued`.
  // Returns false, recording nothing, when the challenge may no longer be
  // answered or its proof has been recorded before.
  bool Record(const ExchangeId& id, Millis issued, Millis now);

  // The number of ids remembered.
  size_t size() const;

 private:
  bool AcceptsLocked(Millis issued, Millis now) const
      TESMO_KIT_REQUIRES(mutex_);
  void DropExpired(Millis now) TESMO_KIT_REQUIRES(mutex_);

  const size_t capacity_;
  const Millis lifetime_;
  mutable tesmo_kit::Mutex mutex_;
  // Ordered by issue time: the front expires, and is forgotten, first.
  std::set<std::pair<Millis, ExchangeId>> used_ TESMO_KIT_GUARDED_BY(mutex_);
  // Challenges issued at or before this time are refused.
  Millis forgotten_up_to_ TESMO_KIT_GUARDED_BY(mutex_) = Millis::min();
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_REPLAY_GUARD_H_
