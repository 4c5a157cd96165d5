// tesmo_kit.h: the plug-in kit, what every SSO provider plug-in (Tesmo.dll)
// needs around its own logic. Including this header brings in all of it.
//
// The kit depends on the plug-in interface (QUONSecurityLite/TesmoPlugin.h)
// and the C++ standard library only, never on the library that loads the
// plug-in: a provider is a product of its own. Link TesmoKit::kit; include
// its headers by their path from the repository root ("plugins/kit/...").
//
// Thread safety: everything in the kit may be used from any thread at once,
// unless its header says otherwise.
//
// ---------------------------------------------------------------------------
// Writing the entry points
//
// Give the kit your provider's codes for the failures it detects on its own,
// each with the message code of its error record:
//
//   constexpr tesmo_kit::ProviderCodes kCodes = {
//       .invalid_argument = {kMyInvalidArgument, kMyMsgInvalidArgument},
//       .not_handed_out = {kMyNotHandedOut, kMyMsgNotHandedOut},
//       .out_of_memory = {kMyOutOfMemory, kMyMsgOutOfMemory},
//       .internal_error = {kMyInternalError, kMyMsgInternalError}};
//
// Then each entry point is a one-liner over the guard (guard.h): reset the
// out-arguments first, so that a failure leaves null or 0 behind, and do
// the rest inside Guarded, which never lets an exception out:
//
//   uint32_t SSOImpersonate(const char16_t* key) {
//     return Guarded(kCodes, u"SSOImpersonate", [&] {
//       ThePackage().Impersonate(RequiredText(key, u"key"));
//     });
//   }
//   uint32_t SSOFreeString(char16_t* text) {
//     return Guarded(kCodes, u"SSOFreeString", [&] { ReleaseText(text); });
//   }
//
// RequiredText, OptionalText, RequiredOut, RequiredBytes and Reset
// (arguments.h) check and reset arguments. SSOGetError and SSOFreeError are
// GetErrorRecord and FreeErrorRecord; they record nothing themselves.
//
// Recording errors
//
// Throw tesmo_kit::ProviderError(result, msg_code, args, details) from
// anywhere below an entry point (provider_error.h); most providers wrap it
// in a Fail(result, args, details) of their own that knows the message code
// of each result. Guarded stores it for the calling thread (ThreadErrors),
// the details prefixed with the entry point's name, and answers its result.
// At most kMaxErrorArgs arguments travel; never put a secret or a context
// key into an error, since callers log them. std::bad_alloc and any other
// exception become out_of_memory and internal_error records.
//
// Handing out and taking back
//
// Whatever crosses to the caller is made by hand_outs.h: HandOutText,
// HandOutBuffer, HandOutChain (from ChainEntry values, chains.h) and
// HandOutErrorRecord. Every pointer is registered, and SSOFreeString,
// SSOFreeBuffer and SSOFreeParameters are one-liners over ReleaseText,
// ReleaseBuffer and ReleaseChain, which refuse a pointer that is not out
// (never handed out, of another kind, or back already) instead of freeing
// it. An entry point with several outputs keeps each in a PendingHandOut
// until all exist, so a late failure takes the early ones back.
//
// Reading parameter chains
//
// VisitChain (chains.h) walks a caller's linkedParasList with a bound, since
// a chain may loop back on itself.
//
// Text
//
// The interface speaks zero-terminated UTF-16 (char16_t); interface_text.h
// converts strictly to and from UTF-8 (refusing, never altering, malformed
// input) and formats numbers and hex for messages.
//
// Locks
//
// mutex.h holds Mutex, SharedMutex and their scoped holders MutexLock,
// ReaderLock and WriterLock, annotated for clang's -Wthread-safety; mark
// what a lock guards with TESMO_KIT_GUARDED_BY (lock_annotations.h).
//
// Testing
//
// TesmoKit::test_support gives a provider's tests TestChain (test_chain.h),
// a caller's chain built from a list, and ResultOf (test_result.h), the
// result code a call fails with.
#ifndef TESMO_KIT_TESMO_KIT_H_
#define TESMO_KIT_TESMO_KIT_H_

#include "plugins/kit/arguments.h"
#include "plugins/kit/chains.h"
#include "plugins/kit/guard.h"
#include "plugins/kit/hand_outs.h"
#include "plugins/kit/interface_text.h"
#include "plugins/kit/lock_annotations.h"
#include "plugins/kit/mutex.h"
#include "plugins/kit/plugin_provider.h"
#include "plugins/kit/provider_error.h"

#endif  // TESMO_KIT_TESMO_KIT_H_
