// pending_exchanges.h: the login exchanges of one side that wait for the
// peer's next message, keyed by exchange id.
//
// Thread safety: every operation may be called from any number of threads
// at once; one lock guards the table. Take removes an exchange, so the
// thread that took it is the only one that steps its security context; a
// second message for it meanwhile finds nothing.
// Bounds: at most `capacity` exchanges wait at once; each is dropped when it
// expires (ExchangeLifetime after its start), when its provider is
// reconfigured, and on Clear. A full table refuses a new exchange, or, made
// with Overflow::kDropOldest, drops the one nearest its end to make room.
// Dropped security contexts are deleted outside the lock.
#ifndef TESMO_KERBEROS_PENDING_EXCHANGES_H_
#define TESMO_KERBEROS_PENDING_EXCHANGES_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/kerberos/envelope.h"
#include "plugins/kerberos/gss_handles.h"
#include "plugins/kit/lock_annotations.h"
#include "plugins/kit/mutex.h"

namespace tesmo_kerberos {

struct PendingExchange {
  std::string provider;
  uint64_t generation = 0;
  std::chrono::steady_clock::time_point deadline;
  GssContext context;
  // A client's: the target and credentials every step passes again.
  GssName target;
  Credentials credentials;
  // What the exchange's error texts name: the target, or the server.
  std::string subject;
  // A server's: the mechanism of the client's first token ("krb5" or
  // "spnego") and its OID.
  std::string mechanism_name;
  gss_OID mechanism = GSS_C_NO_OID;
  // A server's: the mechanism beneath has taken a token of the client's.
  bool proven = false;
  // A client's: its security context is complete and its last token sent;
  // it waits for the server's done.
  bool awaiting_done = false;
};

enum class Overflow { kRefuse, kDropOldest };

class PendingExchanges {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static std::chrono::steady_clock::time_point SteadyNow();

  explicit PendingExchanges(Clock clock = &SteadyNow,
                            size_t capacity = kTesmoKrbMaxPendingExchanges,
                            Overflow overflow = Overflow::kRefuse);
  PendingExchanges(const PendingExchanges&) = delete;
  PendingExchanges& operator=(const PendingExchanges&) = delete;

  std::chrono::steady_clock::time_point Now() const { return clock_(); }

  // Keeps `exchange` under `id`. Throws kTesmoKrbTooManyExchanges when the
  // table is full and refuses then, kTesmoKrbUnexpectedMessage when an exchange
  // waits under `id` already; `exchange` is dropped then.
  void Put(const ExchangeId& id, PendingExchange exchange);

  // Removes and returns the exchange under `id` if it belongs to `provider`
  // under the configuration `generation` and has not expired. An expired
  // one is dropped; one of another provider or configuration stays.
  std::optional<PendingExchange> Take(const ExchangeId& id,
                                      std::string_view provider,
                                      uint64_t generation);

  void DropProvider(std::string_view provider);
  void Clear();
  size_t size() const;

 private:
  using Table = std::map<ExchangeId, PendingExchange>;

  // Moves the expired exchanges into `dropped`.
  void DropExpired(std::chrono::steady_clock::time_point now, Table& dropped)
      TESMO_KIT_REQUIRES(mutex_);

  const Clock clock_;
  const size_t capacity_;
  const Overflow overflow_;
  mutable tesmo_kit::Mutex mutex_;
  Table exchanges_ TESMO_KIT_GUARDED_BY(mutex_);
};

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_PENDING_EXCHANGES_H_
