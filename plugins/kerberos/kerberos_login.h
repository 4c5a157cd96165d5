// kerberos_login.h: both sides of a login: the client's GSS-API initiator
// steps and the server's acceptor steps, each token framed in an envelope,
// and the exchanges each side keeps between its steps.
//
// Thread safety: every operation may be called from any number of threads at
// once; an exchange is stepped by one thread at a time (PendingExchanges).
// Failure: every refusal throws ProviderError; the exchange a failing step
// used is gone afterwards. See each operation for its codes.
#ifndef TESMO_KERBEROS_KERBEROS_LOGIN_H_
#define TESMO_KERBEROS_KERBEROS_LOGIN_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/kerberos/kerberos_config.h"
#include "plugins/kerberos/pending_exchanges.h"

namespace tesmo_kerberos {

struct StartedLogin {
  std::vector<uint8_t> message;
  // The exchange id in hex, for logs.
  std::string exchange_name;
};

struct AuthenticatedUser {
  // "alice@REALM".
  std::string principal;
  // Principal, Realm, LocalName (when it maps), Mechanism; in that order.
  std::vector<std::pair<std::string, std::string>> attributes;
};

struct AcceptedLogin {
  // The message to send to the client (an acceptor token, or done); never
  // empty.
  std::vector<uint8_t> reply;
  // Set when the client is authenticated: the exchange is complete.
  std::optional<AuthenticatedUser> user;
};

// The realm of a principal name: what follows its last unquoted '@'.
std::string RealmOf(std::string_view principal);

class KerberosLogins {
 public:
  explicit KerberosLogins(
      PendingExchanges::Clock clock = &PendingExchanges::SteadyNow);
  KerberosLogins(const KerberosLogins&) = delete;
  KerberosLogins& operator=(const KerberosLogins&) = delete;

  // Client: starts a login to `target`, asking for mutual authentication,
  // with the credentials in `impersonated` (the memory cache of the context
  // the calling thread impersonates) or else in the configuration's
  // CredentialCache (or the default cache). `user`, when not empty, must
  // name their principal. Throws kTesmoKrbNoCredentials,
  // kTesmoKrbCredentialsExpired, kTesmoKrbUserMismatch,
  // kTesmoKrbInvalidArgument (target), the KDC's refusals
  // (kTesmoKrbUnknownService, kTesmoKrbKdcUnreachable, ...),
  // kTesmoKrbTooManyExchanges.
  StartedLogin Start(std::string_view provider, const KerberosConfig& config,
                     std::string_view user, std::string_view target,
                     const std::optional<std::string>& impersonated = {});

  // Client: takes the server's acceptor token or done. Returns the next
  // initiator token (also when the client's context is complete but has a
  // last token for the server: the exchange then waits for the server's
  // done), or an empty vector when the login is complete and the server
  // verified. Throws kTesmoKrbMalformedMessage, kTesmoKrbUnexpectedMessage
  // (an initiator token, a token after the client was complete),
  // kTesmoKrbUnknownExchange (none pending: finished, expired, of another
  // provider or configuration, or being stepped), kTesmoKrbMutualAuthFailed
  // (the server did not prove itself, or said done before it had), and what
  // the mechanism refuses (kTesmoKrbAuthenticationFailed for an answer that
  // does not verify).
  std::vector<uint8_t> Continue(std::string_view provider,
                                const KerberosConfig& config,
                                std::span<const uint8_t> message);

  // Server `server` (empty: any key of the keytab): takes a client's
  // initiator token, krb5 or SPNEGO whatever the configuration's Mechanism.
  // Throws kTesmoKrbMalformedMessage, kTesmoKrbUnexpectedMessage (an
  // acceptor token or done), kTesmoKrbUnsupportedMechanism (a first token of
  // another mechanism), kTesmoKrbUnknownExchange (a later token of no
  // pending exchange), kTesmoKrbBadParameter (no Keytab),
  // kTesmoKrbKeytabLacksService, kTesmoKrbWrongServer,
  // kTesmoKrbReplayedMessage, kTesmoKrbClockSkew,
  // kTesmoKrbAuthenticationFailed, kTesmoKrbCredentialsExpired,
  // kTesmoKrbMutualAuthFailed (a client that did not ask for it, where
  // MutualAuthentication is required), kTesmoKrbTooManyExchanges.
  AcceptedLogin Accept(std::string_view provider, const KerberosConfig& config,
                       std::string_view server,
                       std::span<const uint8_t> message);

  // Drops the pending exchanges of `provider`; Clear drops every one.
  void DropProvider(std::string_view provider);
  void Clear();

  size_t pending_client_exchanges() const { return client_.size(); }
  size_t pending_server_exchanges() const {
    return server_.size() + unproven_.size();
  }
  size_t unproven_server_exchanges() const { return unproven_.size(); }

 private:
  PendingExchanges client_;
  // Server exchanges whose client has shown a ticket the mechanism took.
  PendingExchanges server_;
  // Server exchanges whose messages proved nothing yet: anyone can make
  // them, so they take no place from the others and are dropped oldest
  // first.
  PendingExchanges unproven_;
};

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_KERBEROS_LOGIN_H_
