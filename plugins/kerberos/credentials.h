// credentials.h: Kerberos credentials for the provider: a client's from a
// credential cache, a server's from a keytab, both through the GSS-API
// credential store (never through process-wide settings); service and user
// names; the memory caches that security contexts keep their copies in; and
// the calling thread's cache name.
//
// Thread safety: every function may be called from any thread. The thread's
// cache name belongs to the calling thread alone.
// Failure: every function but DestroyCache throws ProviderError; see each.
#ifndef TESMO_KERBEROS_CREDENTIALS_H_
#define TESMO_KERBEROS_CREDENTIALS_H_

#include <optional>
#include <string>
#include <string_view>

#include "plugins/kerberos/gss_handles.h"

namespace tesmo_kerberos {

struct InitiatorCredentials {
  Credentials handle;
  GssName name;
  // The principal, "alice@REALM".
  std::string principal;
};

// A client's credentials for `mechanism` from `cache` (a krb5 cache name;
// empty: the calling thread's cache name, else KRB5CCNAME, else the system
// default). `subject` names the cache in error texts. Throws
// kTesmoKrbNoCredentials (no cache, an empty one) and
// kTesmoKrbCredentialsExpired (its initial ticket has expired).
InitiatorCredentials AcquireInitiator(const std::string& cache,
                                      std::string_view subject,
                                      gss_OID mechanism);

// A server's credentials for both mechanisms (krb5 and SPNEGO: the library
// steps each token with the mechanism it is for) from `keytab`, as `server`
// (empty: any key of the keytab), checking replays against `replay_cache`
// (empty: the library's default). Throws kTesmoKrbKeytabLacksService (no
// keytab, no key for the server), kTesmoKrbInvalidArgument (a server name that
// is not one).
Credentials AcquireAcceptor(const std::string& keytab,
                            const std::string& replay_cache,
                            std::string_view server);

// A service: with a '/' a principal ("svc/host", "svc/host@REALM"),
// otherwise host-based ("svc@host", "svc"). `what` names the argument in
// error texts. Throws kTesmoKrbInvalidArgument.
GssName ImportServiceName(std::string_view name, std::string_view what);
// A user principal: "alice" (the default realm) or "alice@REALM".
GssName ImportPrincipal(std::string_view name, std::string_view what);
std::string DisplayName(gss_name_t name);
bool SameName(gss_name_t a, gss_name_t b);
// The local account name the realm's rules map `name` to, as they give it,
// or nullopt when they map it to none.
std::optional<std::string> LocalName(gss_name_t name);
// Why `name` cannot be a local account's name (POSIX's portable user names:
// 1 to 32 bytes of A-Z, a-z, 0-9, '.', '_' and '-', not starting with '-',
// not "." or ".."), or nullopt when it can.
std::optional<std::string> WhyNotAnAccountName(std::string_view name);

// Copies a client's credentials into the memory cache `cache`.
void StoreInMemoryCache(const Credentials& credentials,
                        const std::string& cache);
// Destroys `cache` and its credentials; does nothing for one that is gone.
void DestroyCache(const std::string& cache) noexcept;

// The cache name the calling thread uses when it has set none.
std::string DefaultCacheName();
// Makes `cache` (nullopt: none, back to the default) the calling thread's
// cache name and returns the name it used before (the default when it had
// set none).
std::string SwapThreadCacheName(const std::optional<std::string>& cache);

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_CREDENTIALS_H_
