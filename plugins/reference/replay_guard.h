// replay_guard.h: the exchange ids of the proofs a server has accepted,
// remembered until their challenges expire, so that no proof is accepted
// twice, in bounded memory that no one user can take from the others.
//
// Thread safety: every operation may be called from any number of threads
// at once. A large guard is split into shards, each locked on its own, so
// that servers accepting logins on many threads do not queue for one lock;
// Accepts takes no lock. The shard of an id is a keyed hash of it, under a
// key drawn from the kernel's random source for each guard, so that nobody
// who sees exchange ids can tell which of them share a shard.
// Time: each shard judges at the latest time it has been given, so that its
// time never goes back: a proof whose id was swept out as expired is
// expired for every later call too, however early its caller read the
// clock. Expiry and membership are judged together under the shard's lock.
// Bound: at most `capacity` ids, each shard holding an equal share, and at
// most `holder_capacity` ids of any one holder (the user a proof logged
// in), likewise shared out. When one more would not fit, the oldest id of
// that holder in that shard goes (when the holder is at its share) or the
// oldest of the shard's largest holder (when the shard is full), and from
// then on every challenge of that holder in that shard issued no later than
// it is refused: a forgotten id can never be replayed (its holder and shard
// are fixed by the sealed challenge), and what a full guard costs falls on
// the logins in progress of the user who filled it, never on those of a
// user who holds fewer ids in the shard. Memory: the ids, and in each shard
// a small record for each holder that holds ids there or has had some
// forgotten early, so at most one per holder.
#ifndef TESMO_REFERENCE_REPLAY_GUARD_H_
#define TESMO_REFERENCE_REPLAY_GUARD_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugins/reference/login_protocol.h"
#include "plugins/reference/siphash.h"

namespace tesmo_reference {

class ReplayGuard {
 public:
  // Times on the server's monotonic clock.
  using Millis = std::chrono::milliseconds;
  // Who a proof belongs to: the user it logged in, by the number its
  // configuration gives the user.
  using Holder = uint32_t;

  // Challenges live for `lifetime` from their issue. Throws ProviderError
  // kTesmoRefRandomSourceFailed when no key can be drawn.
  ReplayGuard(size_t capacity, size_t holder_capacity, Millis lifetime);
  ReplayGuard(const ReplayGuard&) = delete;
  ReplayGuard& operator=(const ReplayGuard&) = delete;
  ~ReplayGuard();

  // Whether the challenge `id`, issued at `issued`, may still be answered
  // at `now` (or the later time its shard has seen): issued no later, and
  // less than the lifetime before. A first check, before the proof's work;
  // Record decides.
  bool Accepts(const ExchangeId& id, Millis issued, Millis now) const;

  // Records the accepted proof of challenge `id`, issued at `issued`, that
  // logged in `holder`; `now` is the caller's reading of the clock, from
  // any moment before the call. Returns false, recording nothing, when the
  // challenge may no longer be answered (expired, or of a holder's ids
  // forgotten early) or its proof has been recorded before.
  bool Record(const ExchangeId& id, Holder holder, Millis issued, Millis now);

  // The number of ids remembered, in all and of `holder`.
  size_t size() const;
  size_t held_by(Holder holder) const;

  // A guard is split into this many shards when each gets at least
  // kMinShardCapacity ids; a smaller one has one shard.
  static constexpr size_t kShards = 16;
  static constexpr size_t kMinShardCapacity = 256;

 private:
  struct Shard;

  Shard& ShardOf(const ExchangeId& id) const;

  const SipKey shard_key_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_REPLAY_GUARD_H_
