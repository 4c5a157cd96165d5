/*
 * Keeps waiting exchanges in a map under one lock. Put first sweeps out expired entries, then
 * makes room or refuses, then inserts; Take removes an entry before handing it over. Whatever is
 * removed moves into a local declared ahead of the lock, and since locals are destroyed in reverse
 * order, its destructor runs after the unlock, also when Put throws.
 */
#include "plugins/kerberos/pending_exchanges.h"

#include <algorithm>
#include <utility>

#include "plugins/kerberos/kerberos_error.h"

namespace tesmo_kerberos {

std::chrono::steady_clock::time_point PendingExchanges::SteadyNow() {
  return std::chrono::steady_clock::now();
}

PendingExchanges::PendingExchanges(Clock clock, size_t capacity,
                                   Overflow overflow)
    : clock_(std::move(clock)), capacity_(capacity), overflow_(overflow) {}

void PendingExchanges::Put(const ExchangeId& id, PendingExchange exchange) {
  Table dropped;
  tesmo_kit::MutexLock lock(mutex_);
  DropExpired(clock_(), dropped);
  // The empty check matters for a capacity of 0: there is nothing to evict then, and the next
  // check refuses the exchange.
  if (exchanges_.size() >= capacity_ && overflow_ == Overflow::kDropOldest &&
      !exchanges_.empty()) {
    auto oldest = std::min_element(
        exchanges_.begin(), exchanges_.end(), [](const auto& a, const auto& b) {
          return a.second.deadline < b.second.deadline;
        });
    // Moves the map node itself, so no PendingExchange is copied or destroyed while the lock is
    // held.
    dropped.insert(exchanges_.extract(oldest));
  }
  if (exchanges_.size() >= capacity_)
    Fail(kTesmoKrbTooManyExchanges, {},
         "too many login exchanges are pending; try again later");
  // Reached only when there is room, so a duplicate id in a full, refusing table is reported as
  // too many exchanges.
  if (!exchanges_.emplace(id, std::move(exchange)).second)
    Fail(kTesmoKrbUnexpectedMessage, {"an exchange with this id is pending"},
         "another login exchange waits under the same exchange id");
}

std::optional<PendingExchange> PendingExchanges::Take(const ExchangeId& id,
                                                      std::string_view provider,
                                                      uint64_t generation) {
  std::optional<PendingExchange> taken;
  tesmo_kit::MutexLock lock(mutex_);
  auto it = exchanges_.find(id);
  if (it == exchanges_.end() || it->second.provider != provider ||
      it->second.generation != generation)
    return std::nullopt;
  taken = std::move(it->second);
  exchanges_.erase(it);
  // A deadline equal to the present time counts as expired, as in DropExpired.
  if (taken->deadline <= clock_()) {
    // Dropped here, after the lock is released (declared before it).
    return std::nullopt;
  }
  return taken;
}

void PendingExchanges::DropProvider(std::string_view provider) {
  Table dropped;
  tesmo_kit::MutexLock lock(mutex_);
  for (auto it = exchanges_.begin(); it != exchanges_.end();) {
    if (it->second.provider == provider) {
      // Steps the iterator on before the node leaves the map; afterwards it could no longer lead
      // to the next entry.
      dropped.insert(exchanges_.extract(it++));
    } else {
      ++it;
    }
  }
}

void PendingExchanges::Clear() {
  Table dropped;
  tesmo_kit::MutexLock lock(mutex_);
  // Only the swap happens under the lock, however many exchanges there are to destroy.
  dropped.swap(exchanges_);
}

size_t PendingExchanges::size() const {
  tesmo_kit::MutexLock lock(mutex_);
  return exchanges_.size();
}

void PendingExchanges::DropExpired(std::chrono::steady_clock::time_point now,
                                   Table& dropped) {
  for (auto it = exchanges_.begin(); it != exchanges_.end();) {
    if (it->second.deadline <= now) {
      dropped.insert(exchanges_.extract(it++));
    } else {
      ++it;
    }
  }
}

}  // namespace tesmo_kerberos
