#include "plugins/reference/replay_guard.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "plugins/kit/mutex.h"
#include "plugins/reference/random.h"

namespace tesmo_reference {

using tesmo_kit::MutexLock;

namespace {

SipKey RandomSipKey() {
  SipKey key{};
  FillRandom({reinterpret_cast<uint8_t*>(key.data()), sizeof key});
  return key;
}

}  // namespace

// One share of the ids, on cache lines of its own.
struct alignas(128) ReplayGuard::Shard {
  // Ordered by issue time: the front expires, and is forgotten, first.
  using Key = std::pair<Millis, ExchangeId>;

  struct Holding {
    std::set<Key> ids;
    // The holder's challenges issued at or before this time are refused.
    // Only ever raised.
    Millis forgotten_up_to = Millis::min();
  };
  using Holdings = std::map<Holder, Holding>;

  Shard(size_t shard_capacity, size_t holder_share, Millis challenge_lifetime)
      : capacity(shard_capacity),
        holder_capacity(holder_share),
        lifetime(challenge_lifetime) {}

  bool Alive(Millis issued, Millis now) const {
    return issued <= now && now < issued + lifetime;
  }

  bool Accepts(Millis issued, Millis now) const {
    return Alive(issued, std::max(now, Millis(latest.load(kReadTime))));
  }

  bool Record(const ExchangeId& id, Holder holder, Millis issued, Millis now)
      TESMO_KIT_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    now = Advance(now);
    SweepExpired(now);
    auto holding = holdings.find(holder);
    const bool forgotten =
        holding != holdings.end() && issued <= holding->second.forgotten_up_to;
    const Key key{issued, id};
    if (!Alive(issued, now) || forgotten || used.contains(key)) return false;
    if (holding == holdings.end()) {
      holding = holdings.emplace(holder, Holding{}).first;
      by_size.emplace(0, holder);
    }
    Remember(key, *holding);
    if (holding->second.ids.size() > holder_capacity) {
      ForgetOldest(*holding);
    } else if (used.size() > capacity) {
      ForgetOldest(Largest());
    }
    return true;
  }

  // The later of `now` and the latest time this shard has judged at.
  Millis Advance(Millis now) TESMO_KIT_REQUIRES(mutex) {
    const Millis latest_seen(latest.load(std::memory_order_relaxed));
    if (now <= latest_seen) return latest_seen;
    latest.store(now.count(), std::memory_order_release);
    return now;
  }

  void SweepExpired(Millis now) TESMO_KIT_REQUIRES(mutex) {
    while (!used.empty() && !Alive(used.begin()->first.first, now)) {
      auto holding = holdings.find(used.begin()->second);
      std::set<Key>& ids = holding->second.ids;
      const size_t before = ids.size();
      ids.erase(used.begin()->first);
      used.erase(used.begin());
      if (!ids.empty()) {
        Resized(*holding, before);
      } else {
        // Every id the holder had forgotten early was older than this one,
        // so its mark has expired with it.
        by_size.erase({before, holding->first});
        holdings.erase(holding);
      }
    }
  }

  // Moves a holder in the order by size, from `before` to what it holds.
  void Resized(const Holdings::value_type& holding, size_t before)
      TESMO_KIT_REQUIRES(mutex) {
    auto node = by_size.extract({before, holding.first});
    node.value().first = holding.second.ids.size();
    by_size.insert(std::move(node));
  }

  // Inserts into both orders, in nodes of ids forgotten before when there
  // are some, so that a full shard allocates nothing while it is locked.
  void Remember(const Key& key, Holdings::value_type& holding)
      TESMO_KIT_REQUIRES(mutex) {
    const size_t before = holding.second.ids.size();
    if (spare_used.empty() || spare_ids.empty()) {
      used.emplace(key, holding.first);
      holding.second.ids.insert(key);
    } else {
      spare_used.back().key() = key;
      spare_used.back().mapped() = holding.first;
      used.insert(std::move(spare_used.back()));
      spare_used.pop_back();
      spare_ids.back().value() = key;
      holding.second.ids.insert(std::move(spare_ids.back()));
      spare_ids.pop_back();
    }
    Resized(holding, before);
  }

  void ForgetOldest(Holdings::value_type& holding) TESMO_KIT_REQUIRES(mutex) {
    std::set<Key>& ids = holding.second.ids;
    const size_t before = ids.size();
    const Key oldest = *ids.begin();
    holding.second.forgotten_up_to =
        std::max(holding.second.forgotten_up_to, oldest.first);
    spare_ids.push_back(ids.extract(ids.begin()));
    spare_used.push_back(used.extract(oldest));
    Resized(holding, before);
  }

  // The holder with the most ids here. REQUIRES: `used` is not empty.
  Holdings::value_type& Largest() TESMO_KIT_REQUIRES(mutex) {
    return *holdings.find(by_size.rbegin()->second);
  }

  size_t size() const TESMO_KIT_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    return used.size();
  }

  size_t held_by(Holder holder) const TESMO_KIT_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    auto holding = holdings.find(holder);
    return holding == holdings.end() ? 0 : holding->second.ids.size();
  }

  static constexpr std::memory_order kReadTime = std::memory_order_acquire;

  const size_t capacity;
  const size_t holder_capacity;
  const Millis lifetime;
  mutable tesmo_kit::Mutex mutex;
  // Every id, with its holder.
  std::map<Key, Holder> used TESMO_KIT_GUARDED_BY(mutex);
  // The same ids by holder. A holder stays while it has ids here: one whose
  // last id went by expiry has no mark that still matters, and one whose
  // last went early stays for its mark.
  Holdings holdings TESMO_KIT_GUARDED_BY(mutex);
  // Every holder here, by how many ids it holds, so that a full shard finds
  // its largest without walking them all.
  std::set<std::pair<size_t, Holder>> by_size TESMO_KIT_GUARDED_BY(mutex);
  std::vector<decltype(used)::node_type> spare_used TESMO_KIT_GUARDED_BY(mutex);
  std::vector<std::set<Key>::node_type> spare_ids TESMO_KIT_GUARDED_BY(mutex);
  // The latest time the shard has judged at. Written under the lock, and
  // only ever raised; read without it by Accepts, since Record judges again
  // under it.
  std::atomic<Millis::rep> latest{Millis::min().count()};
};

ReplayGuard::ReplayGuard(size_t capacity, size_t holder_capacity,
                         Millis lifetime)
    : shard_key_(RandomSipKey()) {
  const size_t shards =
      capacity >= kShards * kMinShardCapacity ? kShards : size_t{1};
  const size_t holder_share = std::max<size_t>(1, holder_capacity / shards);
  for (size_t i = 0; i < shards; ++i)
    shards_.push_back(
        std::make_unique<Shard>(capacity / shards, holder_share, lifetime));
}

ReplayGuard::~ReplayGuard() = default;

bool ReplayGuard::Accepts(const ExchangeId& id, Millis issued,
                          Millis now) const {
  return ShardOf(id).Accepts(issued, now);
}

bool ReplayGuard::Record(const ExchangeId& id, Holder holder, Millis issued,
                         Millis now) {
  return ShardOf(id).Record(id, holder, issued, now);
}

size_t ReplayGuard::size() const {
  size_t total = 0;
  for (const std::unique_ptr<Shard>& shard : shards_) total += shard->size();
  return total;
}

size_t ReplayGuard::held_by(Holder holder) const {
  size_t total = 0;
  for (const std::unique_ptr<Shard>& shard : shards_)
    total += shard->held_by(holder);
  return total;
}

ReplayGuard::Shard& ReplayGuard::ShardOf(const ExchangeId& id) const {
  if (shards_.size() == 1) return *shards_.front();
  return *shards_[SipHash24(shard_key_, id) % shards_.size()];
}

}  // namespace tesmo_reference
