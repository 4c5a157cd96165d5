/* kerberos_provider.h: what callers of the Kerberos SSO provider need to
 * know: its configuration parameters, its login messages, and its result and
 * message codes.
 *
 * The Kerberos provider signs users on with their Kerberos credentials over
 * GSS-API (MIT Kerberos): a user who has a ticket (kinit, or the desktop
 * login) is accepted by every service of the realm without a password. This
 * header adds no entry point and holds only constants, so C and C++ callers
 * can include it.
 *
 * Products that hand bare GSS-API tokens to existing Kerberos services (HTTP
 * Negotiate, say) put on and take off the envelope below with the Negotiate
 * edge, plugins/kerberos/negotiate_edge.h, which also turns kTesmoKrbDone
 * into "no token" and back.
 *
 * Thread safety: every operation may be called from any number of threads at
 * once. One login exchange is stepped by one thread at a time: a second
 * message for an exchange that another thread is stepping finds no exchange.
 *
 * ---------------------------------------------------------------------------
 * Providers and configuration
 *
 * One plug-in hosts any number of named providers, each configured from a
 * parameter chain (SSOInitProvider; SSOAcquireCurrentSecurityContext reads
 * the same parameters from its own chain). Reconfiguring a provider drops
 * its login exchanges in progress. Parameters, in any order, each at most
 * once; none is required and none is secret:
 *
 *   "Keytab"            the keytab a server accepts logins with (a path, or
 *                       a krb5 keytab name such as FILE:/path). Needed to
 *                       accept, not to log in. Checked when configured: a
 *                       keytab that cannot be read or holds no key is
 *                       refused then, not at the first login.
 *   "CredentialCache"   the credential cache a client logs in with, for
 *                       example FILE:/path; default: the process's default
 *                       cache (KRB5CCNAME, else the system default).
 *   "Mechanism"         "krb5" (default) or "spnego": what a client logs in
 *                       with; a mechanism that the GSS-API library does not
 *                       offer is refused. A server accepts both whatever
 *                       it says (a client chooses what it sends).
 *   "ReplayCache"       the replay cache a server checks logins against;
 *                       default: the Kerberos library's own default (in the
 *                       directory KRB5RCACHEDIR names, else the system's),
 *                       shared by every acceptor of the same user. "none" is
 *                       refused in any spelling: it would accept a replayed
 *                       login.
 *   "ExchangeLifetime"  seconds (1 to 3600) a login exchange may take from
 *                       its first message to its last; default 60.
 *   "MutualAuthentication"  a server's: "required" (default) refuses a
 *                       client that does not ask the server to prove
 *                       itself; "optional" accepts it too (many HTTP
 *                       Negotiate clients never ask). A client always asks
 *                       and always requires it.
 *
 * Any other name, a value given twice or an ill-formed value is refused
 * with kTesmoKrbBadParameter, naming the parameter. An empty Keytab,
 * CredentialCache or ReplayCache means the default. SSOGetRequiredParameters
 * lists the six parameters in this order, with no attribute bits and the
 * defaults as values (empty for the library's own), so that the list can
 * come back as it is. The provider never sets KRB5CCNAME or any other
 * variable of the process.
 *
 * ---------------------------------------------------------------------------
 * Login
 *
 * One GSS-API security context per login. The client always asks for
 * mutual authentication and requires it: the server proves itself to the
 * client too. Either side judges it by the flags the context returns, never
 * by whether a last token travels.
 *
 *   client SSOStartLogin(provider, user, target) -> initiator token
 *          target: the service, host-based ("svc@host", or "svc") or a
 *          principal ("svc/host", "svc/host@REALM": a name with '/').
 *          user: empty means whoever the credential cache holds; otherwise
 *          it must name that principal ("alice" in the default realm, or
 *          "alice@REALM"), or the login fails with kTesmoKrbUserMismatch.
 *   server SSOAcceptLogin(provider, server, token) -> acceptor token or
 *          done, and on success the client's principal (o_user, "alice@REALM")
 * with the attributes Principal, Realm, LocalName (see below) and Mechanism
 *          ("krb5" or "spnego": the one the client's first token used).
 *          server: the acceptor principal of the keytab, in the forms of
 *          target; empty accepts with any key of the keytab. A first token
 *          that is neither a krb5 nor a SPNEGO token is refused with
 *          kTesmoKrbUnsupportedMechanism.
 *   client SSOContinueLogin(provider, acceptor token or done) -> nothing
 *          when the login is complete, or the next initiator token.
 *
 * LocalName is the local account name the realm's mapping rules
 * (auth_to_local) give for the principal, handed out only when it is a
 * name a local account can have: 1 to 32 bytes of A-Z, a-z, 0-9, '.', '_'
 * and '-', not starting with '-', not "." or "..". Otherwise the attribute
 * is left out and the provider traces why (one line on standard error when
 * the environment variable TESMO_KERBEROS_TRACE is set). It is the realm's
 * mapping, not a check that such an account exists on this host.
 *
 * Every step answers 0 on success; the library turns that into 1 when the
 * step produced a message for the peer and 2 when it did not. The server is
 * done when o_user is set: that step still yields a message (the acceptor
 * token, or a done message when the mechanism has nothing more to say; the
 * library says 1), which the caller sends to the client. The client is done
 * when a step produces nothing (2). The exchanges:
 *
 *   case                           client -> server -> client ...
 *   krb5, or SPNEGO on the first   I(AP-REQ) -> A(AP-REP) -> done (2)
 *     mechanism the client lists
 *   SPNEGO, the server takes a     I(mechanisms, no usable token)
 *     later mechanism (RFC 4178)     -> A(request MIC)
 *                                    -> I(AP-REQ) -> A(AP-REP, MIC)
 *                                    -> I(MIC) -> D -> done (2)
 *   a server of another kind that  I(AP-REQ) -> A(AP-REP, MIC)
 *     sends the list MIC at once     -> I(MIC) -> D -> done (2)
 *   a client of another kind that  krb5: I(AP-REQ) -> D; SPNEGO:
 *     does not ask for mutual        I(AP-REQ) -> A(accept-completed);
 *     authentication (Mutual-        the client needs neither
 *     Authentication optional)
 *
 * I: kTesmoKrbInitiatorToken, A: kTesmoKrbAcceptorToken, D: kTesmoKrbDone.
 * The server names the user with its last message (A or D).
 *
 * Exchange state lives in the plug-in, keyed by the exchange id: a client
 * exchange from SSOStartLogin to the server's last message, a server
 * exchange while its mechanism wants more. Each is consumed by the step that
 * uses it, whether or not that step succeeds, and expires after
 * ExchangeLifetime. At most kTesmoKrbMaxPendingExchanges client and as many
 * server exchanges are pending at once. A server exchange whose messages
 * have proved nothing yet (a SPNEGO first message without a token the
 * server takes, which anyone can send) is kept apart, at most
 * kTesmoKrbMaxUnprovenExchanges of them, the oldest dropped to make room for
 * a new one: such messages never take a place from a login that has shown a
 * ticket, nor refuse a new one. A replayed initiator token is refused by the
 * replay cache. SSOStartLogin's chain is not read; its out text (optional) is
 * the exchange id in hex, for logs. SSOAcceptLogin's o_attributes and o_user
 * may be null addresses when the caller does not want them. Every
 * out-argument is null (or 0) after a failure.
 *
 * Null arguments: SSOStartLogin's user and target, SSOAcceptLogin's server,
 * SSOAcquireCurrentSecurityContext's name and
 * SSOReleaseAllProviderSecContexts' provider may be null and then read as
 * empty; every other text and every out-address the operation needs must be
 * non-null, or the call fails with kTesmoKrbInvalidArgument, and so does
 * text that is not valid UTF-16.
 *
 * Wire format: every login message is an envelope around one GSS-API token
 * (integers big-endian; nothing may follow the token):
 *   offset 0   1 byte   version, kTesmoKrbEnvelopeVersion
 *   offset 1   1 byte   message type: kTesmoKrbInitiatorToken (client to
 *                       server), kTesmoKrbAcceptorToken (server to client)
 *                       or kTesmoKrbDone (server to client: done, no token)
 *   offset 2   16 bytes exchange id, random, chosen by the client
 *   offset 18  4 bytes  token length N: 1 to kTesmoKrbMaxTokenBytes for a
 *                       token, 0 for kTesmoKrbDone
 *   offset 22  N bytes  the token: one complete DER element (one tag byte,
 *                       a definite length, the contents), as every krb5 and
 *                       SPNEGO token is
 *
 * ---------------------------------------------------------------------------
 * Security contexts
 *
 * SSOAcquireCurrentSecurityContext(name, chain, &key) takes the Kerberos
 * credentials the provider would log in with (its CredentialCache, or the
 * default; the impersonated context's on a thread that impersonates) and
 * copies them into a memory cache of the new context's own, so that a later
 * kdestroy or renewal of the source does not change the context. No
 * credentials, or expired ones, are refused (kTesmoKrbNoCredentials,
 * kTesmoKrbCredentialsExpired). The key is 32 hex digits (128 bits from the
 * kernel's random source), released with SSOFreeString.
 *
 * SSOImpersonate(key): from then on, logins started on the calling thread
 * use the context's credentials, and so does any GSS-API use of the default
 * credentials on that thread (the Kerberos library keeps the cache name per
 * thread). SSORevert(key) restores what the thread used before, as a stack;
 * it must name the context impersonated last on the calling thread.
 * SSOAssociateSecurityContext(key, session key) lets the session key stand
 * for the context too; SSOLookupSecurityContext answers 0 for a key it knows
 * and kTesmoKrbUnknownKey for one it does not. Releasing a context destroys
 * its credentials and ends its impersonations on every thread (another
 * thread's own GSS-API calls find no credentials from then on; its next
 * provider call restores what lay beneath). Keys never appear in error
 * records.
 *
 * ---------------------------------------------------------------------------
 * Errors
 *
 * Every failure answers one of the result codes below (never 3 from a login
 * step) and leaves an error record for it on the calling thread, as the
 * reference provider does: msgCode is 7000 + the result code, its arguments
 * fill %1 to %3 of the message text below, and its details name the GSS-API
 * call that failed with its major and minor status texts as the Kerberos
 * library gave them at the moment of failure. A wrong key and an unknown
 * client both answer kTesmoKrbAuthenticationFailed, so that a client cannot
 * learn which principals exist.
 */
#ifndef TESMO_KERBEROS_KERBEROS_PROVIDER_H_
#define TESMO_KERBEROS_KERBEROS_PROVIDER_H_

#include "QUONSecurityLite/TesmoPlugin.h"

/* Parameter names (UTF-8 here; the chain carries them as UTF-16). */
#define TESMO_KRB_PARAM_KEYTAB "Keytab"
#define TESMO_KRB_PARAM_CREDENTIAL_CACHE "CredentialCache"
#define TESMO_KRB_PARAM_MECHANISM "Mechanism"
#define TESMO_KRB_PARAM_REPLAY_CACHE "ReplayCache"
#define TESMO_KRB_PARAM_EXCHANGE_LIFETIME "ExchangeLifetime"
#define TESMO_KRB_PARAM_MUTUAL_AUTHENTICATION "MutualAuthentication"

/* Values of Mechanism. */
#define TESMO_KRB_MECHANISM_KRB5 "krb5"
#define TESMO_KRB_MECHANISM_SPNEGO "spnego"

/* Values of MutualAuthentication. */
#define TESMO_KRB_MUTUAL_REQUIRED "required"
#define TESMO_KRB_MUTUAL_OPTIONAL "optional"

/* The replay cache type that accepts replays, refused as ReplayCache. */
#define TESMO_KRB_REPLAY_CACHE_NONE "none"

/* Attribute names of a successful login, in this order. */
#define TESMO_KRB_ATTR_PRINCIPAL "Principal"
#define TESMO_KRB_ATTR_REALM "Realm"
#define TESMO_KRB_ATTR_LOCAL_NAME "LocalName"
#define TESMO_KRB_ATTR_MECHANISM "Mechanism"

enum TesmoKrbLimits {
  kTesmoKrbDefaultExchangeLifetimeSeconds = 60,
  kTesmoKrbMaxExchangeLifetimeSeconds = 3600,
  kTesmoKrbMaxPendingExchanges = 4096,
  kTesmoKrbMaxUnprovenExchanges = 1024
};

/* The login envelope. */
enum TesmoKrbEnvelope {
  kTesmoKrbEnvelopeVersion = 1,
  kTesmoKrbInitiatorToken = 1,
  kTesmoKrbAcceptorToken = 2,
  kTesmoKrbDone = 3,
  kTesmoKrbExchangeIdBytes = 16,
  kTesmoKrbEnvelopeHeaderBytes = 22,
  /* Room for large tickets (a ticket with authorization data). */
  kTesmoKrbMaxTokenBytes = 65536,
  kTesmoKrbMaxMessageLength =
      kTesmoKrbEnvelopeHeaderBytes + kTesmoKrbMaxTokenBytes
};

/* Result codes. The plug-in interface's "no such context", which
 * SSOLookupSecurityContext answers, is also what every operation on an
 * unknown key fails with. */
enum TesmoKrbResult {
  kTesmoKrbOk = TESMO_RESULT_OK,
  kTesmoKrbUnknownKey = TESMO_RESULT_CONTEXT_NOT_FOUND,
  kTesmoKrbInvalidArgument = 201,
  kTesmoKrbNotInitialized = 202,
  kTesmoKrbUnknownProvider = 203,
  kTesmoKrbBadParameter = 204,
  kTesmoKrbNoCredentials = 205,
  kTesmoKrbCredentialsExpired = 206,
  kTesmoKrbMalformedMessage = 207,
  kTesmoKrbUnexpectedMessage = 208,
  kTesmoKrbAuthenticationFailed = 209,
  kTesmoKrbReplayedMessage = 210,
  kTesmoKrbClockSkew = 211,
  kTesmoKrbKdcUnreachable = 212,
  kTesmoKrbUnknownService = 213,
  kTesmoKrbKeytabLacksService = 214,
  kTesmoKrbWrongServer = 215,
  kTesmoKrbMutualAuthFailed = 216,
  kTesmoKrbUserMismatch = 217,
  kTesmoKrbUnknownExchange = 218,
  kTesmoKrbTooManyExchanges = 219,
  kTesmoKrbUnbalancedRevert = 220,
  kTesmoKrbKeyInUse = 221,
  kTesmoKrbOutOfMemory = 222,
  kTesmoKrbRandomSourceFailed = 223,
  kTesmoKrbInternalError = 224,
  kTesmoKrbUnknownMessageCode = 225,
  kTesmoKrbNotHandedOut = 226,
  kTesmoKrbGssFailure = 227,
  kTesmoKrbUnsupportedMechanism = 228
};

/* Message codes (the error record's msgCode): 7000 + the result code. The
 * texts that SSOGetMessageContent hands out for them:
 *   7103 "Unknown security context key."
 *   7201 "Invalid argument %1: %2."
 *   7202 "The Kerberos provider package is not initialised."
 *   7203 "Provider %1 is not configured."
 *   7204 "Parameter %1 of provider %2 is refused: %3."
 *   7205 "No Kerberos credentials in %1: %2."
 *   7206 "The Kerberos credentials in %1 have expired: %2."
 *   7207 "Malformed login message: %1."
 *   7208 "Login message out of order: %1."
 *   7209 "Kerberos authentication failed: %1."
 *   7210 "The login message is a replay: %1."
 *   7211 "The clocks of client, server and KDC differ too much: %1."
 *   7212 "No KDC can be reached: %1."
 *   7213 "The service %1 is not known to the realm: %2."
 *   7214 "The keytab holds no key for the service: %1."
 *   7215 "The login is not addressed to %1: %2."
 *   7216 "Mutual authentication not achieved: %1."
 *   7217 "The credential cache holds %1, not %2."
 *   7218 "The login exchange is unknown, finished or expired."
 *   7219 "Too many login exchanges in progress."
 *   7220 "Revert does not match the last impersonation on this thread."
 *   7221 "The session key already stands for another security context."
 *   7222 "Out of memory."
 *   7223 "The kernel's random source failed: %1."
 *   7224 "Internal error: %1."
 *   7225 "No message text for code %1."
 *   7226 "The %1 was not handed out by this provider or was already released."
 *   7227 "GSS-API call %1 failed: %2."
 *   7228 "The login message is neither a krb5 nor a SPNEGO token: %1."
 */
enum TesmoKrbMessageCode {
  kTesmoKrbMsgBase = 7000,
  kTesmoKrbMsgFirst = 7201,
  kTesmoKrbMsgLast = 7228
};

#endif /* TESMO_KERBEROS_KERBEROS_PROVIDER_H_ */
