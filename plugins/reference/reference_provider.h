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
 * chain; reconfiguring drops the provider's login exchanges in progress and
 * wipes its old secrets. Parameters, in any order:
 *
 *   "Secret.<user>"            REQUIRED (at least one), SECRET, PREFIX
 *       The shared secret of <user>: any non-empty text. Both sides of a
 *       login hold it: a client for the users it logs in as, a server for
 *       every user it accepts. The node's attribute must carry the SECRET bit;
 *       the provider refuses a secret that arrives unmarked, since something
 *       on the way may have shown it. <user> is 1 to 255 bytes of UTF-8.
 *   "Attribute.<user>.<name>"  PREFIX
 *       An attribute that a server hands out with <user>'s successful login
 *       (<name> is the part after the last '.'). <user> needs a secret.
 *   "ExchangeLifetime"         optional, default "60"
 *       Seconds (1 to 3600) that a login exchange may take from its first
 *       message to its last.
 *
 * Any other name, an empty or duplicate secret, a null name or value is
 * refused with kTesmoRefBadParameter; the error names the parameter, never
 * its value. Secrets come only from this chain: nothing is built in. They
 * never appear in an error record, a message text or any output, and are
 * wiped from memory when the configuration is replaced, the provider's
 * package terminates or the plug-in is unloaded.
 *
 * SSOGetRequiredParameters(name, &chain) lists these three parameters for
 * any provider name, with the attribute bits below and the default value as
 * the node's value (empty when there is none); the chain goes back through
 * SSOFreeParameters.
 *
 * ---------------------------------------------------------------------------
 * Login protocol
 *
 * A challenge-response over the user's shared secret, which never travels.
 * Each side contributes a fresh 32-byte nonce from the kernel's random source
 * (Nc from the client, Ns from the server); each proof is an HMAC-SHA-256
 * under the secret over a transcript that binds the direction, the user, the
 * server's name, both nonces and the server's exchange id. Proofs are
 * compared in constant time. The server answers every hello with a
 * challenge, for known and unknown users alike, and refuses the proof of an
 * unknown user exactly as it refuses a wrong secret, so that a client cannot
 * learn which users exist.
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
 * exchange. The server's target check: the hello's target must equal the
 * server argument of SSOAcceptLogin exactly.
 *
 * Exchange state lives in the plug-in: a server exchange is consumed by its
 * proof, whether or not the proof verifies, so a replayed proof fails; a
 * client exchange is consumed by the server proof. Both expire after
 * ExchangeLifetime seconds. At most kTesmoRefMaxPendingExchanges client and
 * as many server exchanges are pending at once per package.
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
 * Wire format (all integers one byte; nonces 32 bytes, exchange ids 16
 * bytes, proofs 32 bytes; nothing may follow the last field):
 *   hello          01 01 | len user(UTF-8, 1-255) | len target(UTF-8, 0-255)
 *                  | Nc
 *   challenge      01 02 | Nc | exchange id | Ns
 *   client proof   01 03 | exchange id | HMAC(secret, T("client proof"))
 *   server proof   01 04 | Nc | HMAC(secret, T("server proof"))
 *   T(label) = "tesmo-reference-login-v1" 00 | label 00 | len user | user
 *              | len target | target | Nc | Ns | exchange id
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

/* Attribute bits of a parameter node (the low 8 bits of the chain's field). */
enum TesmoRefParameterAttribute {
  /* The provider needs at least one parameter of this name. */
  kTesmoRefParamRequired = 0x01,
  /* The value is a secret: pass it marked, never log it. */
  kTesmoRefParamSecret = 0x02,
  /* The listed name is a prefix that a user name (and more) completes. */
  kTesmoRefParamPrefix = 0x04
};

/* Parameter names (UTF-8 here; the chain carries them as UTF-16). */
#define TESMO_REF_PARAM_SECRET_PREFIX "Secret."
#define TESMO_REF_PARAM_ATTRIBUTE_PREFIX "Attribute."
#define TESMO_REF_PARAM_EXCHANGE_LIFETIME "ExchangeLifetime"

/* Attribute names of a successful login, before the configured ones. */
#define TESMO_REF_ATTR_USER_NAME "UserName"
#define TESMO_REF_ATTR_PROVIDER "Provider"

enum TesmoRefLimits {
  kTesmoRefDefaultExchangeLifetimeSeconds = 60,
  kTesmoRefMaxExchangeLifetimeSeconds = 3600,
  kTesmoRefMaxPendingExchanges = 4096,
  /* The longest message any step accepts. */
  kTesmoRefMaxMessageLength = 1024
};

/* Result codes. 103 doubles as SSOLookupSecurityContext's "not found". */
enum TesmoRefResult {
  kTesmoRefOk = 0,
  kTesmoRefInvalidArgument = 101,
  kTesmoRefNotInitialized = 102,
  kTesmoRefUnknownKey = 103,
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
