// replay_guard.h: the exchange ids of the proofs a server has accepted,
// remembered until their challenges expire, so that no proof is accepted
// twice, in bounded memory.
//
// Thread safety: every operation may be called from any number of threads
// at once. A large guard is split into shards by the first byte of the
// exchange id, each locked on its own, so that servers accepting logins on
// many threads do not queue for one lock; Accepts takes no lock.
// Bound: at most `capacity` ids, each shard holding an equal share. When
// one more would not fit in its shard, the id of that shard's oldest
// challenge goes, and from then on every challenge of that shard issued no
// later than that one is refused: a forgotten id can never be replayed (it
// belongs to the same shard), and all a full guard costs is that the oldest
// logins in progress fail. Exchange ids are random, so the shards fill
// evenly. Only proofs that verified are recorded, so only users who hold a
// key can fill it.
#ifndef TESMO_REFERENCE_REPLAY_GUARD_H_
#define TESMO_REFERENCE_REPLAY_GUARD_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <utility>
#include <vector>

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
  ~ReplayGuard();

  // Whether the challenge `id`, issued at `issued`, may still be answered
  // at `now`: issued no later than now, less than the lifetime ago, and
  // after the last challenge of its shard whose id was forgotten early.
  bool Accepts(const ExchangeId& id, Millis issued, Millis now) const;

  // Records the accepted proof of challenge `id`, issued at `issued`.
  // Returns false, recording nothing, when the challenge may no longer be
  // answered or its proof has been recorded before.
  bool Record(const ExchangeId& id, Millis issued, Millis now);

  // The number of ids remembered.
  size_t size() const;

  // A guard is split into this many shards when each gets at least
  // kMinShardCapacity ids; a smaller one has one shard.
  static constexpr size_t kShards = 16;
  static constexpr size_t kMinShardCapacity = 256;

 private:
  struct Shard;

  Shard& ShardOf(const ExchangeId& id) const;

  const Millis lifetime_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_REPLAY_GUARD_H_
