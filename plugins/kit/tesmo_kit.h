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
// docs/WRITING-A-PROVIDER.md walks through a whole provider: the contract of
// each entry point in prose, the CMake recipe in and out of this tree, a
// worked provider (testing/plugins/tiny/tiny_provider.cpp) and how to check
// one with `ssotool conform`.
//
// ---------------------------------------------------------------------------
// Writing the entry points: don't
//
// The kit defines all 21 (kit_entry_points.cpp, TesmoKit::plugin) over the
// tesmo_kit::Provider a plug-in implements (plugin_provider.h): argument
// checks and resets, the guard, the hand-outs, Lookup's 103, the release of
// a context whose key cannot be handed out, the free entry points,
// SSOGetError, SSOFreeError and SSOGetMessageContent. A provider gives the
// kit its codes for the failures the kit detects, implements the methods,
// and defines the one object:
//
//   constexpr tesmo_kit::PluginCodes kCodes = {
//       .kit = {.invalid_argument = {kMyInvalidArgument, kMyMsgInvalid},
//               .not_handed_out = {kMyNotHandedOut, kMyMsgNotHandedOut},
//               .out_of_memory = {kMyOutOfMemory, kMyMsgOutOfMemory},
//               .internal_error = {kMyInternalError, kMyMsgInternal}},
//       .unknown_message_code = {kMyUnknownMessage, kMyMsgUnknownMessage},
//       .message_too_long = {kMyMalformed, kMyMsgMalformed},
//       .max_message_length = 1024};
//
//   class MyProvider : public tesmo_kit::Provider {
//    public:
//     MyProvider() : Provider(kCodes) {}
//     void Impersonate(std::u16string_view key) override { ... }
//     ...
//   };
//   TESMO_KIT_PROVIDER(MyProvider)
//
// quon_add_plugin(... LIBS ... TesmoKit::plugin) links the entry points in.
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
// HandOutErrorRecord; the kit's entry points call them on what the
// Provider's methods return. Every pointer is registered, and ReleaseText,
// ReleaseBuffer and ReleaseChain (behind the free entry points) refuse a
// pointer that is not out (never handed out, of another kind, or back
// already) instead of freeing it. An entry point with several outputs keeps
// each in a PendingHandOut until all exist, so a late failure takes the
// early ones back.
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
// Randomness
//
// random_source.h fills a buffer from the kernel's random source:
// TryFillRandom answers false when it cannot, FillRandom throws the
// provider's code for it.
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
#include "plugins/kit/random_source.h"

#endif  // TESMO_KIT_TESMO_KIT_H_
