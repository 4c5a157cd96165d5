/* TesmoPlugin.h: the interface between libQUONSecurityLitew-1-3 and an SSO
 * provider plug-in, for plug-in authors.
 *
 * A plug-in is a shared object named exactly "Tesmo.dll" that exports the 21
 * entry points below with C linkage. The library resolves them by name and
 * calls nothing else.
 *
 * Results: every entry point answers an unsigned 32-bit result (the
 * TESMO_RESULT_ values below); below TESMO_RESULT_FIRST_ERROR (100) is
 * success, 100 and above is an error code that the library passes to
 * SSOGetError to ask for the error's description. SSOTermPackage's,
 * SSOGetError's and SSOFreeError's results are ignored.
 * SSOLookupSecurityContext answers TESMO_RESULT_OK for a key it knows and
 * TESMO_RESULT_CONTEXT_NOT_FOUND (103) for one it does not. SSOStartLogin,
 * SSOContinueLogin and SSOAcceptLogin answer TESMO_RESULT_OK or a value from
 * 1 to 99 (TESMO_RESULT_CONTINUE: more messages follow; TESMO_RESULT_DONE:
 * the exchange is complete); for the last two, TESMO_RESULT_FAILED_EXCHANGE
 * (3) is an error.
 *
 * Text is zero-terminated UTF-16 in char16_t. A chain is a pointer to the first
 * linkedParasList node, null for none.
 *
 * Ownership: texts, bytes and chains passed in belong to the caller and are
 * only read. Out texts, bytes, chains and error records belong to the plug-in
 * until the library hands them back through SSOFreeString, SSOFreeBuffer,
 * SSOFreeParameters and SSOFreeError.
 *
 * Thread safety: the library calls a plug-in from many threads at once, but
 * never while SSOInitPackage or SSOTermPackage runs when the calls come
 * through the session manager. A plug-in must be safe for concurrent calls.
 * An entry point may throw a C++ exception; the library catches it.
 *
 * Calling back: an entry point may call the session manager
 * (SSOSessionManager::instance()) on its own thread while it runs, for any
 * operation but InitPackage and TermPackage; such a call does not wait for a
 * TermPackage that waits for the entry point to return. SSOInitPackage and
 * SSOTermPackage may call GetType only. Calling InitPackage or TermPackage
 * from an entry point, or waiting in an entry point for a callback made on
 * another thread, never ends. TermPackage waits for every entry point in
 * flight: one that never returns blocks it, and the process's shutdown with
 * it.
 */
#ifndef QUONSECURITYLITE_TESMOPLUGIN_H_
#define QUONSECURITYLITE_TESMOPLUGIN_H_

#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface: the entry points, their arguments and
 * results, and the layouts below. Any change to them makes a new version,
 * which a new library (another minor version, another file name) speaks. */
#define TESMO_PLUGIN_INTERFACE_VERSION 1

/* The result space of every entry point. */
/* Success. A login step that answers it is judged by its output: continue
 * when it produced a message for the peer, done when it produced none. */
#define TESMO_RESULT_OK 0u
/* A login step succeeded and the exchange goes on: send its message. */
#define TESMO_RESULT_CONTINUE 1u
/* A login step succeeded and the exchange is complete. */
#define TESMO_RESULT_DONE 2u
/* SSOContinueLogin and SSOAcceptLogin: the exchange failed, an error
 * although it lies below the error codes. */
#define TESMO_RESULT_FAILED_EXCHANGE 3u
/* The first error code; every result from here on is one. */
#define TESMO_RESULT_FIRST_ERROR 100u
/* SSOLookupSecurityContext: the plug-in knows no context of that key, an
 * answer rather than a failure there. */
#define TESMO_RESULT_CONTEXT_NOT_FOUND 103u

/* How a provider numbers its results. */
/* The last success result: 1 to this are a login step's own answers. */
#define TESMO_RESULT_LAST_SUCCESS 99u
/* TESMO_RESULT_FIRST_ERROR (100) is also the result of every exception the
 * library makes without a plug-in result (its own failures, a plug-in error
 * without an error record), so a caller cannot tell a provider's 100 from
 * them: a provider numbers its own errors from here on. */
#define TESMO_RESULT_FIRST_PROVIDER_ERROR 101u
/* Every provider's codes and the codes of its error records (msgCode) are
 * its own; two providers may use the same numbers. A provider documents
 * them in a header of its own, and its SSOGetMessageContent knows the text
 * of every msgCode its records carry. */

/* The attribute bits of the parameters that SSOGetRequiredParameters lists
 * and that SSOInitProvider, SSOStartLogin and SSOAcquireCurrentSecurityContext
 * receive. A provider ignores the bits it does not know. */
/* The provider needs this parameter (or, with TESMO_PARAM_PREFIX, at least
 * one parameter of the family). */
#define TESMO_PARAM_REQUIRED 0x01
/* The value is a secret: the caller passes it marked so and never logs it;
 * the library keeps it out of its traces. */
#define TESMO_PARAM_SECRET 0x02
/* The listed name is a prefix that a further name completes
 * ("Secret." for "Secret.alice"). */
#define TESMO_PARAM_PREFIX 0x04

/* One parameter of a chain: 32 bytes on a 64-bit platform. */
typedef struct linkedParasList {
  /* The parameter's name. */
  char16_t* name;
  /* The low 8 bits of the caller's attribute, zero-extended. */
  int32_t attribute;
  /* Its value. */
  char16_t* value;
  /* The next parameter, or null. */
  struct linkedParasList* next;
} linkedParasList;

/* One message argument of an error record. */
typedef struct SSOErrorArg {
  /* The argument's text. */
  char16_t* pszText;
  /* The next argument, or null. */
  struct SSOErrorArg* pNext;
} SSOErrorArg;

/* The description of one error result. */
typedef struct SSOErrorRecord {
  /* The result code that was asked about. */
  uint32_t errCode;
  /* The error (message) code. */
  int32_t msgCode;
  /* At most three arguments, or null. The library reports a longer chain
   * and still takes every argument of it, in order; it cuts a chain where
   * it links back to an argument already taken, or after 4,096. */
  SSOErrorArg* pArgs;
  /* Free text, or null. */
  char16_t* pszDetails;
} SSOErrorRecord;

/* The 21 entry points as X(name, parameters), in the order in which the
 * library resolves them when it loads a plug-in. */
#define TESMO_ENTRY_POINTS(X)                                                \
  X(SSOInitPackage, (void))                                                  \
  X(SSOTermPackage, (void))                                                  \
  X(SSOInitProvider,                                                         \
    (const char16_t* provider, const linkedParasList* params))               \
  X(SSOFreeBuffer, (unsigned char* bytes))                                   \
  X(SSOFreeString, (char16_t* text))                                         \
  X(SSOGetError, (uint32_t code, SSOErrorRecord * *o_record))                \
  X(SSOFreeError, (SSOErrorRecord * record))                                 \
  X(SSOGetMessageContent, (int32_t code, char16_t** o_text))                 \
  X(SSOStartLogin,                                                           \
    (const char16_t* provider, const char16_t* user, const char16_t* target, \
     const linkedParasList* params, char16_t** o_text,                       \
     unsigned char** o_bytes, uint64_t* o_length))                           \
  X(SSOContinueLogin,                                                        \
    (const char16_t* provider, const unsigned char* bytes, uint64_t length,  \
     unsigned char** o_bytes, uint64_t* o_length))                           \
  X(SSOAcceptLogin,                                                          \
    (const char16_t* provider, const char16_t* server,                       \
     const unsigned char* bytes, uint64_t length, unsigned char** o_bytes,   \
     uint64_t* o_length, linkedParasList** o_attributes, char16_t** o_user)) \
  X(SSOGetRequiredParameters,                                                \
    (const char16_t* provider, linkedParasList** o_params))                  \
  X(SSOFreeParameters, (linkedParasList * params))                           \
  X(SSOImpersonate, (const char16_t* key))                                   \
  X(SSORevert, (const char16_t* key))                                        \
  X(SSOAssociateSecurityContext,                                             \
    (const char16_t* pluginKey, const char16_t* sessionKey))                 \
  X(SSOLookupSecurityContext, (const char16_t* key))                         \
  X(SSOAcquireCurrentSecurityContext,                                        \
    (const char16_t* name, const linkedParasList* params, char16_t** o_key)) \
  X(SSOReleaseSecurityContext, (const char16_t* key))                        \
  X(SSOReleaseAllSecurityContexts, (void))                                   \
  X(SSOReleaseAllProviderSecContexts, (const char16_t* provider))

/* The contract of each entry point.
 *
 * Common to all: an entry point answers TESMO_RESULT_OK (or, for a login
 * step, a value up to TESMO_RESULT_LAST_SUCCESS) or an error result. With an
 * error result (100 and above, and 3 for SSOContinueLogin and SSOAcceptLogin)
 * the calling thread's SSOGetError for that result hands out the failure's
 * record until the thread's next failure of the same result. Every
 * out-argument is set on every path: after a failure an out pointer is null
 * and an out length 0, so the caller has nothing to hand back. A null
 * out-argument that the call needs is an invalid argument; an optional one
 * (o_text of SSOStartLogin, o_attributes and o_user of SSOAcceptLogin) is
 * left out. What an entry point hands out goes back through the free entry
 * point of its kind, once.
 *
 * Keys: SSOAcquireCurrentSecurityContext hands out a context's own key (the
 * plug-in key). The library then associates a session key of its own with
 * it (SSOAssociateSecurityContext) and from then on mostly passes the
 * session key. SSOLookupSecurityContext, SSOImpersonate, SSORevert and
 * SSOReleaseSecurityContext accept either form for the same context.
 *
 * SSOInitPackage: readies the package; a second call keeps the state.
 * SSOTermPackage: releases every context and login exchange and forgets
 *   every provider's configuration; a key handed out before is unknown
 *   after a new SSOInitPackage. Its result is ignored.
 * SSOInitProvider(provider, params): configures the named provider from the
 *   chain (null for none); a second call replaces the configuration, and the
 *   provider's logins in progress fail.
 * SSOGetRequiredParameters(provider, o_params): the parameters the provider
 *   reads, each with its default value (empty for none) and TESMO_PARAM_
 *   bits, as a chain for SSOFreeParameters; null for none.
 * SSOStartLogin(provider, user, target, params, o_text, o_bytes, o_length):
 *   the client's first step of a login of `user` (null: the provider's
 *   default user) to the server `target`. o_bytes/o_length: the message for
 *   the server, never empty; o_text: the exchange's name for logs (the
 *   exchange id), when asked for.
 * SSOAcceptLogin(provider, server, bytes, length, o_bytes, o_length,
 *   o_attributes, o_user): the server's step for a client's message,
 *   `server` being the name it answers to (null: the provider's default).
 *   o_bytes/o_length: the message back to the client, null and 0 for none.
 *   Once the client is authenticated, o_user names the user and
 *   o_attributes carries what the provider knows of them (null for none);
 *   the server's side of the login is then complete, and a reply still goes
 *   to the client (its proof of the server, say).
 * SSOContinueLogin(provider, bytes, length, o_bytes, o_length): the client's
 *   step for the server's reply. o_bytes/o_length: the next message for the
 *   server; null and 0 when the login is complete on the client's side
 *   (mutual authentication included).
 *   A login step answers TESMO_RESULT_OK and is judged by its output
 *   (continue with a message, done without), or says so with
 *   TESMO_RESULT_CONTINUE or TESMO_RESULT_DONE. A message the provider did
 *   not make, or one changed on the way, fails with an error result and a
 *   record; so does a message of an exchange that is finished, expired or
 *   was never started.
 * SSOAcquireCurrentSecurityContext(name, params, o_key): a new context of
 *   the calling thread's current user, acquired for `name` (null: empty);
 *   o_key is its plug-in key, for SSOFreeString. `name` is what
 *   SSOReleaseAllProviderSecContexts matches. When o_key cannot be handed
 *   out, the context is released again.
 * SSOAssociateSecurityContext(pluginKey, sessionKey): makes sessionKey a
 *   second key of the context of pluginKey; refused for an unknown
 *   pluginKey and for a sessionKey that names another context.
 * SSOLookupSecurityContext(key): TESMO_RESULT_OK for a key of a live
 *   context, TESMO_RESULT_CONTEXT_NOT_FOUND without a record for any other;
 *   an error result only for a failure (a null key, say).
 * SSOImpersonate(key): the calling thread acts as the context's user until
 *   SSORevert. Impersonations nest per thread.
 * SSORevert(key): ends the calling thread's last impersonation, which must
 *   be of the same context; any other Revert (no impersonation, another
 *   context, an unknown key) is refused with an error result.
 * SSOReleaseSecurityContext(key): forgets the context and all its keys.
 * SSOReleaseAllSecurityContexts(): forgets every context.
 * SSOReleaseAllProviderSecContexts(provider): forgets the contexts acquired
 *   under that name, and only those.
 * SSOFreeBuffer, SSOFreeString, SSOFreeParameters(p): take back what the
 *   plug-in handed out; null does nothing; any other pointer (not handed
 *   out, of another kind, or back already) is refused with an error result
 *   and not touched.
 * SSOGetError(code, o_record): the calling thread's record of the last
 *   failure with `code`, for SSOFreeError, or null when there is none. It
 *   records no failure of its own. Its result is ignored.
 * SSOFreeError(record): takes back a record; null does nothing. Its result
 *   is ignored.
 * SSOGetMessageContent(code, o_text): the text of a record's msgCode, with
 *   %1 to %3 standing for the record's arguments, for SSOFreeString; an
 *   error result for a code the provider has no text for.
 *
 * Who calls back: see "Calling back" above. A provider built on the plug-in
 * kit (plugins/kit/tesmo_kit.h) gets the argument checks, the resets, the
 * hand-outs, the error records and the free entry points from the kit, and
 * writes its logic only; docs/WRITING-A-PROVIDER.md walks through one. */

/* A plug-in built with hidden visibility still exports its entry points; on
   Windows they are the DLL's exports, by their plain C names. */
#if defined(_WIN32)
#define TESMO_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TESMO_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/* PFN_<name>: the type of each entry point; <name>: its declaration. */
#define TESMO_DECLARE_ENTRY_POINT(name, args) \
  typedef uint32_t(*PFN_##name) args;         \
  TESMO_PLUGIN_EXPORT uint32_t name args;
TESMO_ENTRY_POINTS(TESMO_DECLARE_ENTRY_POINT)
#undef TESMO_DECLARE_ENTRY_POINT

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(linkedParasList) == 32, "linkedParasList is 32 bytes");
static_assert(offsetof(linkedParasList, name) == 0);
static_assert(offsetof(linkedParasList, attribute) == 8);
static_assert(offsetof(linkedParasList, value) == 16);
static_assert(offsetof(linkedParasList, next) == 24);
static_assert(sizeof(SSOErrorArg) == 16);
static_assert(offsetof(SSOErrorArg, pszText) == 0);
static_assert(offsetof(SSOErrorArg, pNext) == 8);
static_assert(sizeof(SSOErrorRecord) == 24);
static_assert(offsetof(SSOErrorRecord, errCode) == 0);
static_assert(offsetof(SSOErrorRecord, msgCode) == 4);
static_assert(offsetof(SSOErrorRecord, pArgs) == 8);
static_assert(offsetof(SSOErrorRecord, pszDetails) == 16);
#endif

#endif /* QUONSECURITYLITE_TESMOPLUGIN_H_ */
