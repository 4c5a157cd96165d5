/* reference_provider.h: what callers of the reference SSO provider need to
 * know: its configuration parameters and their attribute bits, its login
 * protocol, and its result and message codes.
 *
 * The reference provider is the Tesmo.dll built from plugins/reference. It
 * implements the 21 entry points of TesmoPlugin.h; this header adds no entry
 * point and holds only constants, so C and C++ callers can include it.
 *
 * Thread safety: every entry point may be called from any number of threads
 * at once. SSOInitPackage and SSOTermPackage wait for calls in flight and
 * make later calls wait for them.
 *
 * ---------------------------------------------------------------------------
 * Providers and configuration
 *
 * One plug-in hosts any number of named providers. SSOInitProvider(name,
 * chain) configures (or reconfigures) the provider of that name from the
 * chain; reconfiguring fails the provider's logins in progress and wipes its
 * old keys. Parameters, in any order:
 *
 *   "Secret.<user>"            REQUIRED (this or ServerKey), SECRET, PREFIX
 *       The key of <user>: 16 to 64 bytes written as hex digits (32 to 128
 *       digits of either case, nothing else), such as the output of
 *       "openssl rand -hex 32". A key, not a password: nothing stretches
 *       it, so it must come from a random source. A client holds it for the
 *       users it logs in as. A server that holds it derives its own key
 *       from it for each login, which works but lets whoever reads that
 *       server's configuration log in as <user> anywhere; give servers
 *       ServerKey instead.
 *   "ServerKey.<user>"         REQUIRED (this or Secret), SECRET, PREFIX
 *       The key that one server holds for <user>: exactly 32 bytes as 64
 *       hex digits, K_server below, derived from the user's key for the
 *       name that the server's caller passes to SSOAcceptLogin as server.
 *       It lets that server check <user>'s logins and do nothing else: it
 *       starts no login, and it is of no use against any other server. An
 *       administrator computes it where the user's key is kept, with any
 *       HMAC-SHA-256 (the README shows a command).
 *   "Attribute.<user>.<name>"  PREFIX
 *       An attribute that a server hands out with <user>'s successful login
 *       (<name> is the part after the last '.'). <user> needs a key.
 *   "ExchangeLifetime"         optional, default "60"
 *       Seconds (1 to 3600) that a login exchange may take from its first
 *       message to its last.
 *
 * A user has one key: Secret or ServerKey. The nodes of both must carry the
 * SECRET bit; the provider refuses a key that arrives unmarked, since
 * something on the way may have shown it. <user> is 1 to 255 bytes of UTF-8.
 * Any other name, a key of another form or length, a user with two keys, a
 * duplicate, a null name or value is refused with kTesmoRefBadParameter; the
 * error names the parameter, never its value. Keys come only from this
 * chain: nothing is built in. They never appear in an error record, a
 * message text or any output, and are wiped from memory when the
 * configuration is replaced, the provider's package terminates or the
 * plug-in is unloaded.
 *
 * SSOGetRequiredParameters(name, &chain) lists these four parameters for
 * any provider name, with the attribute bits below and the default value as
 * the node's value (empty when there is none); the chain goes back through
 * SSOFreeParameters.
 *
 * ---------------------------------------------------------------------------
 * Login protocol (version 2)
 *
 * A challenge-response over a key that never travels. Each side contributes
 * a fresh 32-byte nonce from the kernel's random source (Nc from the client,
 * Ns from the server). Proofs are keyed by K_server, the user's key derived
 * for the one server the login is addressed to:
 *   K_server = HMAC-SHA-256(K_user, "tesmo-reference-server-key-v2" 00
 *                                   | len target | target)
 * so that what one server holds proves nothing to another. Each proof is an
 * HMAC-SHA-256 under K_server over a transcript that binds the direction,
 * the user, the server's name, both nonces and the exchange id. Digests are
 * compared in constant time.
 *
 *   client SSOStartLogin(provider, user, target)  -> hello
 *   server SSOAcceptLogin(provider, server, hello) -> challenge
 *   client SSOContinueLogin(provider, challenge)   -> client proof
 *   server SSOAcceptLogin(provider, server, proof) -> server proof, and the
 *          authenticated user (o_user) with its attributes (o_attributes)
 *   client SSOContinueLogin(provider, server proof) -> no output: done
 *
 * Every step answers 0 on success; the library turns that into 1 when the
 * step produced a message for the peer and 2 when it did not. A caller sends
 * each message to the peer while it sees 1. The client is done on 2. The
 * server is done when o_user is set: that step still yields the server proof
 * (so the library says 1), which the caller sends before it ends the
 * exchange. The server's target check: the target of the hello (and of the
 * proof) must equal the server argument of SSOAcceptLogin exactly.
 *
 * The server keeps nothing for a hello. Its challenge carries a ticket: a
 * fresh exchange id, Ns and the time of issue, sealed with an HMAC-SHA-256
 * under the provider's challenge key together with the hello's fields. Every
 * SSOInitProvider draws a new challenge key from the kernel's random source,
 * so reconfiguring the provider or restarting the package invalidates every
 * challenge handed out before. Nothing in a ticket is secret (the client
 * needs Ns and the id in clear to compute its proof), so it is sealed, not
 * encrypted: the seal only has to show the server that it issued exactly
 * this ticket for exactly this hello. The client sends the hello's fields
 * and the ticket back with its proof; the server checks, in this order and
 * before it looks anything up, the seal (another provider's ticket, an old
 * or altered one: 110), the ticket's age against ExchangeLifetime (110) and
 * the target (119), then the proof (109). Only a proof that verifies uses up
 * its ticket: the server remembers the ids of accepted proofs until their
 * tickets expire, and a second proof of a remembered id is refused (110). A
 * proof is accepted at most once, ever.
 *
 * The memory of proofs is bounded: at most kTesmoRefMaxRememberedProofs ids
 * per provider, and of them at most kTesmoRefMaxRememberedProofsPerUser of
 * any one user. The ids are kept in 16 shares, each with a sixteenth of both
 * bounds (so that servers on many threads do not wait for each other); an
 * id's share is a keyed hash (SipHash-2-4) of it under a key that every
 * configuration draws from the kernel's random source, so that nobody who
 * sees exchange ids can tell which go to the same share. Each share judges a
 * proof's age and whether it was seen together, under its lock, at the
 * latest time it has been given; that time never goes back, so a proof
 * forgotten as expired stays expired. When a user holds its part of a share,
 * its own oldest id there is forgotten; when a share is full, the oldest id
 * of the user who holds the most in it. From then on every ticket of that
 * user in that share issued no later than the forgotten id is refused as
 * expired (110, once its proof has been checked), so that no forgotten proof
 * can be replayed, and the cost falls on the user who filled the memory: a
 * key holder completing logins as fast as it can makes only its own older
 * logins in progress fail, never another user's that holds less than it in
 * the share. Hellos, for any user, cost the server no memory; only users
 * with a key can fill its memory of proofs.
 *
 * The server answers every hello with a challenge, for known and unknown
 * users alike, and checks the proof of an unknown user exactly as that of a
 * known one, with a key of its own drawn at random, and refuses it as it
 * refuses a wrong key: the same work and the same answer (109), so that a
 * client cannot learn which users exist. Every key costs HMAC-SHA-256 the
 * same: none is longer than its 64-byte block.
 *
 * The client keeps its exchange from SSOStartLogin to the server proof,
 * which consumes it, at most kTesmoRefMaxPendingExchanges per package at
 * once (120); it expires after ExchangeLifetime seconds and goes when its
 * provider is reconfigured.
 *
 * SSOStartLogin's chain is not read: a login takes no parameters of its own.
 * Its out text (optional) is the exchange's identifier in hex, for logs.
 * SSOAcceptLogin's o_attributes and o_user may be null addresses when the
 * caller does not want them. Every out-argument is null (or 0) after a
 * failure.
 *
 * Null arguments: SSOStartLogin's target, SSOAcquireCurrentSecurityContext's
 * name and SSOReleaseAllProviderSecContexts' provider may be null and then
 * read as empty; every other text and every out-address the operation needs
 * must be non-null, or the call fails with kTesmoRefInvalidArgument.
 *
 * Wire format (lengths one byte; nonces 32 bytes, exchange ids 16 bytes,
 * issue times 8 bytes big-endian (milliseconds of the server's monotonic
 * clock, meaningful to that server only), seals and proofs 32 bytes; nothing
 * may follow the last field; no message is longer than
 * kTesmoRefMaxMessageLength):
 *   hello          02 01 | H
 *   challenge      02 02 | Nc | ticket
 *   client proof   02 03 | H | ticket | HMAC(K_server, T("client proof"))
 *   server proof   02 04 | Nc | HMAC(K_server, T("server proof"))
 *   H              = len user (UTF-8, 1-255) | user
 *                    | len target (UTF-8, 0-255) | target | Nc
 *   ticket         = exchange id | Ns | issued | seal
 *   seal           = HMAC(challenge key, "tesmo-reference-challenge-v2" 00
 *                         | H | exchange id | Ns | issued)
 *   T(label)       = "tesmo-reference-login-v2" 00 | label 00 | len user
 *                    | user | len target | target | Nc | Ns | exchange id
 * A message of version 1 (the protocol before per-server keys and tickets)
 * is refused as malformed (107).
 *
 * ---------------------------------------------------------------------------
 * Security contexts
 *
 * SSOAcquireCurrentSecurityContext(name, chain, &key) creates a context for
 * the process's effective user, owned by the provider called <name> (which
 * need not be configured; the chain is not read), and hands out its key: 32
 * hex digits (128 bits from the kernel's random source), released with
 * SSOFreeString. SSOAssociateSecurityContext(key, session key) lets the
 * session key stand for the context too; SSOLookupSecurityContext,
 * SSOImpersonate, SSORevert and SSOReleaseSecurityContext accept either.
 * Impersonation is kept per thread as a stack: SSORevert must name the
 * context impersonated last on the calling thread. Releasing a context ends
 * its impersonations on every thread. Keys never appear in error records.
 *
 * ---------------------------------------------------------------------------
 * Errors
 *
 * Every failure answers one of the result codes below and leaves an error
 * record for it on the calling thread: SSOGetError(result, &record) hands out
 * the record of the last failure with that result on this thread (null when
 * there is none), SSOFreeError releases it. The record's msgCode is the
 * matching kTesmoRefMsg... code, its arguments (at most three) fill %1 to %3
 * of the message text that SSOGetMessageContent(msgCode, &text) hands out,
 * and its details say what went wrong in words, prefixed with the entry
 * point's name. A lookup that finds no context (103) is an answer, not a
 * failure, and leaves no record; SSOGetError and SSOFreeError record nothing
 * of their own, so that asking never replaces the record asked for. Records
 * never name a secret or a context key.
 */
#ifndef TESMO_REFERENCE_REFERENCE_PROVIDER_H_
#define TESMO_REFERENCE_REFERENCE_PROVIDER_H_

#include "QUONSecurityLite/TesmoPlugin.h"

/* Attribute bits of a parameter node (the low 8 bits of the chain's field). */
enum TesmoRefParameterAttribute {
  /* The provider needs at least one parameter among those marked so. */
  kTesmoRefParamRequired = TESMO_PARAM_REQUIRED,
  /* The value is a secret: pass it marked, never log it. */
  kTesmoRefParamSecret = TESMO_PARAM_SECRET,
  /* The listed name is a prefix that a user name (and more) completes. */
  kTesmoRefParamPrefix = TESMO_PARAM_PREFIX
};

/* Parameter names (UTF-8 here; the chain carries them as UTF-16). */
#define TESMO_REF_PARAM_SECRET_PREFIX "Secret."
#define TESMO_REF_PARAM_SERVER_KEY_PREFIX "ServerKey."
#define TESMO_REF_PARAM_ATTRIBUTE_PREFIX "Attribute."
#define TESMO_REF_PARAM_EXCHANGE_LIFETIME "ExchangeLifetime"

/* Attribute names of a successful login, before the configured ones. */
#define TESMO_REF_ATTR_USER_NAME "UserName"
#define TESMO_REF_ATTR_PROVIDER "Provider"

enum TesmoRefLimits {
  kTesmoRefDefaultExchangeLifetimeSeconds = 60,
  kTesmoRefMaxExchangeLifetimeSeconds = 3600,
  /* Client exchanges pending at once, per package. */
  kTesmoRefMaxPendingExchanges = 4096,
  /* Accepted proofs a server remembers at once, per provider, and of them
   * at most this many of any one user. */
  kTesmoRefMaxRememberedProofs = 16384,
  kTesmoRefMaxRememberedProofsPerUser = 4096,
  /* A user's key (Secret.<user>), in bytes, and a server's (ServerKey.). */
  kTesmoRefMinKeyBytes = 16,
  kTesmoRefMaxKeyBytes = 64,
  kTesmoRefServerKeyBytes = 32,
  /* The longest message any step accepts. */
  kTesmoRefMaxMessageLength = 1024
};

/* Result codes. The interface's "not found" of SSOLookupSecurityContext
 * doubles as the result of an operation on a key the provider does not
 * know. */
enum TesmoRefResult {
  kTesmoRefOk = TESMO_RESULT_OK,
  kTesmoRefInvalidArgument = 101,
  kTesmoRefNotInitialized = 102,
  kTesmoRefUnknownKey = TESMO_RESULT_CONTEXT_NOT_FOUND,
  kTesmoRefUnknownProvider = 104,
  kTesmoRefBadParameter = 105,
  kTesmoRefUnknownUser = 106,
  kTesmoRefMalformedMessage = 107,
  kTesmoRefUnexpectedMessage = 108,
  kTesmoRefAuthenticationFailed = 109,
  kTesmoRefUnknownExchange = 110,
  kTesmoRefUnbalancedRevert = 111,
  kTesmoRefKeyInUse = 112,
  kTesmoRefOutOfMemory = 113,
  kTesmoRefRandomSourceFailed = 114,
  kTesmoRefUserLookupFailed = 115,
  kTesmoRefInternalError = 116,
  kTesmoRefUnknownMessageCode = 117,
  kTesmoRefNotHandedOut = 118,
  kTesmoRefWrongServer = 119,
  kTesmoRefTooManyExchanges = 120,
  kTesmoRefCryptoFailure = 121
};

/* Message codes (the error record's msgCode): 7000 + the result code. The
 * texts that SSOGetMessageContent hands out for them:
 *   7101 "Invalid argument %1: %2."
 *   7102 "The reference provider package is not initialised."
 *   7103 "Unknown security context key."
 *   7104 "Provider %1 is not configured."
 *   7105 "Parameter %1 of provider %2 is refused: %3."
 *   7106 "User %1 is not known to provider %2."
 *   7107 "Malformed login message: %1."
 *   7108 "Login message out of order: %1."
 *   7109 "Authentication failed for user %1."
 *   7110 "The login exchange is unknown, finished or expired."
 *   7111 "Revert does not match the last impersonation on this thread."
 *   7112 "The session key already stands for another security context."
 *   7113 "Out of memory."
 *   7114 "The kernel's random source failed: %1."
 *   7115 "No account for user id %1: %2."
 *   7116 "Internal error: %1."
 *   7117 "No message text for code %1."
 *   7118 "The %1 was not handed out by this provider or was already released."
 *   7119 "The login is addressed to %1, not to %2."
 *   7120 "Too many login exchanges in progress."
 *   7121 "Cryptographic operation failed: %1."
 */
enum TesmoRefMessageCode {
  kTesmoRefMsgBase = 7000,
  kTesmoRefMsgFirst = 7101,
  kTesmoRefMsgLast = 7121
};

#endif /* TESMO_REFERENCE_REFERENCE_PROVIDER_H_ */
