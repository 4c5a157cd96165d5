// login_exchanges.h: both sides of the login exchange, and the state that
// the client keeps between its steps.
//
// Thread safety: every operation may be called from any number of threads
// at once; one lock guards the client's pending exchanges, and each moves
// forward at most once per step (a second answer to the same message
// fails). The server's state is the proofs it has accepted, kept (and
// locked) by the configuration they were accepted under.
// State: a client exchange lives from Start to the server proof. Once it
// has expired (the configuration's ExchangeLifetime) it is refused, and
// dropped when its next message comes or when the pending exchanges are
// full; it is dropped at once when its provider is reconfigured, and on
// Clear. At most kTesmoRefMaxPendingExchanges are pending at once. A server
// keeps nothing until a client has proved its key: its challenge carries what
// it needs, sealed, and comes back with the proof. Failure: every refusal
// throws ProviderError; see each operation.
#ifndef TESMO_REFERENCE_LOGIN_EXCHANGES_H_
#define TESMO_REFERENCE_LOGIN_EXCHANGES_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/kit/chains.h"
#include "plugins/kit/mutex.h"
#include "plugins/reference/login_protocol.h"
#include "plugins/reference/provider_config.h"

namespace tesmo_reference {

class LoginExchanges {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The monotonic clock, the default.
  static std::chrono::steady_clock::time_point SteadyNow();

  // `clock` tells the time for expiry; tests pass their own.
  explicit LoginExchanges(Clock clock = &SteadyNow);
  LoginExchanges(const LoginExchanges&) = delete;
  LoginExchanges& operator=(const LoginExchanges&) = delete;

  struct Started {
    std::vector<uint8_t> hello;
    // The exchange's identifier in hex, for logs.
    std::u16string exchange_name;
  };

  // Client: starts a login of `user` to the server `target`. Throws
  // kTesmoRefInvalidArgument (user empty, a name not valid UTF-16 or longer
  // than 255 bytes of UTF-8), kTesmoRefUnknownUser (no Secret for the
  // user), kTesmoRefTooManyExchanges.
  Started Start(std::u16string_view provider, const ProviderConfig& config,
                std::u16string_view user, std::u16string_view target);

  // Client: takes the server's next message and returns the reply to send,
  // or an empty vector when the exchange is complete (the server proved the
  // key). Throws kTesmoRefMalformedMessage, kTesmoRefUnexpectedMessage
  // (a client's message, or the server proof before the challenge),
  // kTesmoRefUnknownExchange (none pending for the message: finished,
  // expired, of another provider or configuration),
  // kTesmoRefAuthenticationFailed (the server's proof does not verify).
  std::vector<uint8_t> Continue(std::u16string_view provider,
                                const ProviderConfig& config,
                                std::span<const uint8_t> message);

  struct AuthenticatedUser {
    std::u16string name;
    // "UserName", "Provider", then the user's configured attributes.
    std::vector<tesmo_kit::ChainEntry> attributes;
  };
  struct Accepted {
    // The message to send to the client; never empty.
    std::vector<uint8_t> reply;
    // Set when the client's proof verified: the exchange is complete.
    std::optional<AuthenticatedUser> user;
  };

  // Server `server`: takes the client's next message. Throws
  // kTesmoRefMalformedMessage, kTesmoRefUnexpectedMessage (a server's
  // message), kTesmoRefWrongServer (the hello or proof is addressed to
  // another server), kTesmoRefUnknownExchange (the proof's challenge was not
  // issued under `config`, has expired or has been answered by an accepted
  // proof already), kTesmoRefAuthenticationFailed (the proof does not
  // verify, or the user is unknown). Only a proof that verifies uses up its
  // challenge. The seal, the age and the target, which can refuse a proof
  // without its key, are checked first; whether its proof was seen before,
  // or its challenge is one its user's forgotten proofs cover, is decided
  // after, when the proof is recorded.
  Accepted Accept(std::u16string_view provider, const ProviderConfig& config,
                  std::u16string_view server, std::span<const uint8_t> message);

  // Drops the pending client exchanges of `provider`; Clear drops every one.
  void DropProvider(std::u16string_view provider);
  void Clear();

  size_t pending_client_exchanges() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct ClientExchange {
    std::u16string provider;
    uint64_t generation = 0;
    std::u16string user;
    Hello hello;
    // The server's, once its challenge has come.
    std::optional<Ticket> ticket;
    TimePoint deadline;
  };

  std::vector<uint8_t> AnswerChallenge(std::u16string_view provider,
                                       const ProviderConfig& config,
                                       const Challenge& challenge);
  void CheckServerProof(std::u16string_view provider,
                        const ProviderConfig& config, const ServerProof& proof);
  Accepted AnswerHello(const ProviderConfig& config, std::u16string_view server,
                       const Hello& hello);
  Accepted CheckClientProof(std::u16string_view provider,
                            const ProviderConfig& config,
                            std::u16string_view server,
                            const ClientProof& proof);

  // Finds the pending client exchange of `nonce` that belongs to `provider`
  // under `config`; throws kTesmoRefUnknownExchange (and drops an expired
  // one).
  ClientExchange& FindClientExchange(std::u16string_view provider,
                                     const ProviderConfig& config,
                                     const Nonce& nonce, TimePoint now)
      TESMO_KIT_REQUIRES(mutex_);
  void DropExpired(TimePoint now) TESMO_KIT_REQUIRES(mutex_);

  const Clock clock_;
  mutable tesmo_kit::Mutex mutex_;
  std::map<Nonce, ClientExchange> client_exchanges_
      TESMO_KIT_GUARDED_BY(mutex_);
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_LOGIN_EXCHANGES_H_
