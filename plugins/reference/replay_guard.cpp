#include "plugins/reference/replay_guard.h"

namespace tesmo_reference {

using tesmo_kit::MutexLock;

// One share of the ids, on cache lines of its own.
struct alignas(128) ReplayGuard::Shard {
  explicit Shard(size_t shard_capacity) : capacity(shard_capacity) {}

  bool Accepts(Millis issued, Millis now, Millis lifetime) const {
    const Millis forgotten(forgotten_up_to.load(std::memory_order_acquire));
    return issued > forgotten && issued <= now && now < issued + lifetime;
  }

  bool Record(const ExchangeId& id, Millis issued, Millis now, Millis lifetime)
      TESMO_KIT_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    while (!used.empty() && used.begin()->first + lifetime <= now)
      used.erase(used.begin());
    if (!Accepts(issued, now, lifetime) || !Insert(issued, id)) return false;
    if (used.size() > capacity) {
      // The mark covers every id of the same issue time as well.
      const Millis forgotten = used.begin()->first;
      forgotten_up_to.store(forgotten.count(), std::memory_order_release);
      while (!used.empty() && used.begin()->first <= forgotten)
        spare_nodes.push_back(used.extract(used.begin()));
    }
    return true;
  }

  // Inserts into `used`, in a node of one forgotten before when there is
  // one, so that a full shard allocates nothing while it is locked.
  bool Insert(Millis issued, const ExchangeId& id) TESMO_KIT_REQUIRES(mutex) {
    if (spare_nodes.empty()) return used.emplace(issued, id).second;
    spare_nodes.back().value() = {issued, id};
    auto result = used.insert(std::move(spare_nodes.back()));
    if (result.inserted) {
      spare_nodes.pop_back();
    } else {
      spare_nodes.back() = std::move(result.node);
    }
    return result.inserted;
  }

  size_t size() const TESMO_KIT_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    return used.size();
  }

  const size_t capacity;
  mutable tesmo_kit::Mutex mutex;
  // Ordered by issue time: the front expires, and is forgotten, first.
  std::set<std::pair<Millis, ExchangeId>> used TESMO_KIT_GUARDED_BY(mutex);
  std::vector<decltype(used)::node_type> spare_nodes
      TESMO_KIT_GUARDED_BY(mutex);
  // Challenges issued at or before this time are refused. Written under the
  // lock, and only ever raised; read without it, since Record checks again
  // under it.
  std::atomic<Millis::rep> forgotten_up_to{Millis::min().count()};
};

ReplayGuard::ReplayGuard(size_t capacity, Millis lifetime)
    : lifetime_(lifetime) {
  const size_t shards =
      capacity >= kShards * kMinShardCapacity ? kShards : size_t{1};
  for (size_t i = 0; i < shards; ++i)
    shards_.push_back(std::make_unique<Shard>(capacity / shards));
}

ReplayGuard::~ReplayGuard() = default;

bool ReplayGuard::Accepts(const ExchangeId& id, Millis issued,
                          Millis now) const {
  return ShardOf(id).Accepts(issued, now, lifetime_);
}

bool ReplayGuard::Record(const ExchangeId& id, Millis issued, Millis now) {
  return ShardOf(id).Record(id, issued, now, lifetime_);
}

size_t ReplayGuard::size() const {
  size_t total = 0;
  for (const std::unique_ptr<Shard>& shard : shards_) total += shard->size();
  return total;
}

ReplayGuard::Shard& ReplayGuard::ShardOf(const ExchangeId& id) const {
  return *shards_[id[0] % shards_.size()];
}

}  // namespace tesmo_reference
