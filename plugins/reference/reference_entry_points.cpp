// entry_points.cpp: the 21 C entry points of the reference provider's
// Tesmo.dll. Each checks its arguments, calls the package and hands out what
// the package produced. A provider must never throw across the C boundary,
// so every entry point runs its body inside the kit's guard, which turns any
// exception into an error result with an error record.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/arguments.h"
#include "plugins/kit/guard.h"
#include "plugins/kit/hand_outs.h"
#include "plugins/kit/interface_text.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/package.h"
#include "plugins/reference/provider_config.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {
namespace {

// Built on the first call, which the language serialises when several threads arrive at once, and
// then shared by all entry points that need the package.
Package& ThePackage() {
  static Package package;
  return package;
}

// The kit's guard, answering with the reference provider's codes.
template <typename Body>
uint32_t Guarded(std::u16string_view entry_point, Body&& body) noexcept {
  // The wrapper is noexcept, so an exception that got past the kit's guard would end the process
  // instead of unwinding into a C caller.
  return tesmo_kit::Guarded(kReferenceCodes, entry_point,
                            std::forward<Body>(body));
}

// Returns a view of the caller's memory, not a copy, so the span is good only while the entry
// point runs. The pointer check comes first; a message of exactly kTesmoRefMaxMessageLength bytes
// still passes, one byte more is refused as malformed.
std::span<const uint8_t> MessageBytes(const unsigned char* bytes,
                                      uint64_t length) {
  std::span<const uint8_t> message =
      tesmo_kit::RequiredBytes(bytes, length, u"message");
  if (length > kTesmoRefMaxMessageLength)
    Fail(kTesmoRefMalformedMessage, {u"longer than any login message"},
         u"the message is " + tesmo_kit::Decimal(length) + u" bytes long");
  return message;
}

}  // namespace
}  // namespace tesmo_reference

using tesmo_kit::Decimal;
using tesmo_kit::HandOutBuffer;
using tesmo_kit::HandOutChain;
using tesmo_kit::HandOutText;
using tesmo_kit::OptionalText;
using tesmo_kit::PendingHandOut;
using tesmo_kit::ReleaseBuffer;
using tesmo_kit::ReleaseChain;
using tesmo_kit::ReleaseText;
using tesmo_kit::RequiredOut;
using tesmo_kit::RequiredText;
using tesmo_kit::Reset;
using tesmo_reference::Fail;
using tesmo_reference::Guarded;
using tesmo_reference::kReferenceCodes;
using tesmo_reference::LoginExchanges;
using tesmo_reference::MessageBytes;
using tesmo_reference::MessageText;
using tesmo_reference::RequiredParameters;
using tesmo_reference::ThePackage;

extern "C" {

uint32_t SSOInitPackage(void) {
  return Guarded(u"SSOInitPackage", [] { ThePackage().Init(); });
}

uint32_t SSOTermPackage(void) {
  return Guarded(u"SSOTermPackage", [] { ThePackage().Term(); });
}

uint32_t SSOInitProvider(const char16_t* provider,
                         const linkedParasList* params) {
  // Only the provider name is checked here. The chain goes on as it came, so what a null or faulty
  // chain means is decided by the package.
  return Guarded(u"SSOInitProvider", [&] {
    ThePackage().InitProvider(RequiredText(provider, u"provider"), params);
  });
}

uint32_t SSOGetRequiredParameters(const char16_t* provider,
                                  linkedParasList** o_params) {
  // Done outside the guard and before any check, so that a refused call leaves null behind and not
  // the caller's old value. A null o_params gets past this line and is refused by RequiredOut
  // below.
  Reset<linkedParasList*>(o_params, nullptr);
  return Guarded(u"SSOGetRequiredParameters", [&] {
    // Checked but not used: the list of parameters is the same whatever provider is named.
    RequiredText(provider, u"provider");
    linkedParasList*& params_out = RequiredOut(o_params, u"o_params");
    // The caller owns the chain from here on and gives it back through SSOFreeParameters.
    params_out = HandOutChain(RequiredParameters());
  });
}

uint32_t SSOStartLogin(const char16_t* provider, const char16_t* user,
                       const char16_t* target,
                       const linkedParasList* /*params: none are read*/,
                       char16_t** o_text, unsigned char** o_bytes,
                       uint64_t* o_length) {
  Reset<char16_t*>(o_text, nullptr);
  Reset<unsigned char*>(o_bytes, nullptr);
  Reset<uint64_t>(o_length, 0);
  return Guarded(u"SSOStartLogin", [&] {
    // Both places for the hello are checked before StartLogin runs, so no login is begun whose
    // first message could not be delivered.
    unsigned char*& bytes_out = RequiredOut(o_bytes, u"o_bytes");
    uint64_t& length_out = RequiredOut(o_length, u"o_length");
    LoginExchanges::Started started = ThePackage().StartLogin(
        RequiredText(provider, u"provider"), RequiredText(user, u"user"),
        OptionalText(target));
    // Held by a PendingHandOut while the name is still to be made: if HandOutText throws, the
    // buffer goes back through ReleaseBuffer and is not lost.
    PendingHandOut<unsigned char> hello(HandOutBuffer(started.hello),
                                        ReleaseBuffer);
    // The exchange name is optional. With a null o_text no string is made, since nobody would
    // receive it to free it.
    PendingHandOut<char16_t> name(
        o_text != nullptr ? HandOutText(started.exchange_name) : nullptr,
        ReleaseText);
    // The caller's variables are written only once both hand-outs exist. A failure before this
    // point leaves them at the null and 0 set at the start.
    length_out = started.hello.size();
    bytes_out = hello.Take();
    Reset(o_text, name.Take());
  });
}

uint32_t SSOContinueLogin(const char16_t* provider, const unsigned char* bytes,
                          uint64_t length, unsigned char** o_bytes,
                          uint64_t* o_length) {
  Reset<unsigned char*>(o_bytes, nullptr);
  Reset<uint64_t>(o_length, 0);
  return Guarded(u"SSOContinueLogin", [&] {
    unsigned char*& bytes_out = RequiredOut(o_bytes, u"o_bytes");
    uint64_t& length_out = RequiredOut(o_length, u"o_length");
    std::vector<uint8_t> reply = ThePackage().ContinueLogin(
        RequiredText(provider, u"provider"), MessageBytes(bytes, length));
    // Success with null bytes and length 0 is how a caller learns that the login is finished on
    // its side and nothing is left to send.
    if (reply.empty()) return;
    // A single hand-out needs no PendingHandOut: if this throws, there is nothing else to give
    // back and o_length is still 0.
    bytes_out = HandOutBuffer(reply);
    length_out = reply.size();
  });
}

uint32_t SSOAcceptLogin(const char16_t* provider, const char16_t* server,
                        const unsigned char* bytes, uint64_t length,
                        unsigned char** o_bytes, uint64_t* o_length,
                        linkedParasList** o_attributes, char16_t** o_user) {
  Reset<unsigned char*>(o_bytes, nullptr);
  Reset<uint64_t>(o_length, 0);
  Reset<linkedParasList*>(o_attributes, nullptr);
  Reset<char16_t*>(o_user, nullptr);
  return Guarded(u"SSOAcceptLogin", [&] {
    // Bytes and length are required at each step, while o_attributes and o_user may be null. The
    // required ones are checked before AcceptLogin can change the state of an exchange.
    unsigned char*& bytes_out = RequiredOut(o_bytes, u"o_bytes");
    uint64_t& length_out = RequiredOut(o_length, u"o_length");
    LoginExchanges::Accepted accepted = ThePackage().AcceptLogin(
        RequiredText(provider, u"provider"), RequiredText(server, u"server"),
        MessageBytes(bytes, length));
    PendingHandOut<unsigned char> reply(HandOutBuffer(accepted.reply),
                                        ReleaseBuffer);
    // The package names a user only when the login is complete on the server's side. At earlier
    // steps the reply goes out alone and o_attributes and o_user stay null.
    const bool done = accepted.user.has_value();
    // The reply, the attributes and the name are each held until all three exist, so a failure in
    // a later one releases those before it.
    PendingHandOut<linkedParasList> attributes(
        done && o_attributes != nullptr
            ? HandOutChain(accepted.user->attributes)
            : nullptr,
        ReleaseChain);
    PendingHandOut<char16_t> user(
        done && o_user != nullptr ? HandOutText(accepted.user->name) : nullptr,
        ReleaseText);
    // As in SSOStartLogin, results are published last, so the caller sees either the full set or
    // the cleared values.
    length_out = accepted.reply.size();
    bytes_out = reply.Take();
    Reset(o_attributes, attributes.Take());
    Reset(o_user, user.Take());
  });
}

uint32_t SSOImpersonate(const char16_t* key) {
  return Guarded(u"SSOImpersonate",
                 [&] { ThePackage().Impersonate(RequiredText(key, u"key")); });
}

uint32_t SSORevert(const char16_t* key) {
  return Guarded(u"SSORevert",
                 [&] { ThePackage().Revert(RequiredText(key, u"key")); });
}

uint32_t SSOAssociateSecurityContext(const char16_t* pluginKey,
                                     const char16_t* sessionKey) {
  return Guarded(u"SSOAssociateSecurityContext", [&] {
    // The plug-in key is the one SSOAcquireCurrentSecurityContext handed out. Once associated, the
    // context is found under the session key as well.
    ThePackage().AssociateSecurityContext(
        RequiredText(pluginKey, u"pluginKey"),
        RequiredText(sessionKey, u"sessionKey"));
  });
}

uint32_t SSOLookupSecurityContext(const char16_t* key) {
  // Set inside the guard but judged after it. A real failure, such as a null key, keeps its own
  // code and record; only a plain miss becomes kTesmoRefUnknownKey below.
  bool known = false;
  const uint32_t result = Guarded(u"SSOLookupSecurityContext", [&] {
    known = ThePackage().LookupSecurityContext(RequiredText(key, u"key"));
  });
  if (result != kTesmoRefOk) return result;
  // Not knowing a key is an answer here, not a failure: no record.
  return known ? kTesmoRefOk : kTesmoRefUnknownKey;
}

uint32_t SSOAcquireCurrentSecurityContext(
    const char16_t* name, const linkedParasList* /*params: none are read*/,
    char16_t** o_key) {
  Reset<char16_t*>(o_key, nullptr);
  return Guarded(u"SSOAcquireCurrentSecurityContext", [&] {
    // Checked before the context is acquired, so a null o_key creates nothing that would have to
    // be released.
    char16_t*& key_out = RequiredOut(o_key, u"o_key");
    const std::u16string key =
        ThePackage().AcquireCurrentSecurityContext(OptionalText(name));
    try {
      key_out = HandOutText(key);
    } catch (...) {
      // Nobody could ever name this context: do not keep it.
      try {
        // A failure of this release is swallowed, because the caller should hear of the hand-out's
        // failure that led here.
        ThePackage().ReleaseSecurityContext(key);
      } catch (...) {
      }
      // The inner handler has ended, so this passes on the exception from HandOutText.
      throw;
    }
  });
}

uint32_t SSOReleaseSecurityContext(const char16_t* key) {
  return Guarded(u"SSOReleaseSecurityContext", [&] {
    ThePackage().ReleaseSecurityContext(RequiredText(key, u"key"));
  });
}

uint32_t SSOReleaseAllSecurityContexts(void) {
  return Guarded(u"SSOReleaseAllSecurityContexts",
                 [] { ThePackage().ReleaseAllSecurityContexts(); });
}

uint32_t SSOReleaseAllProviderSecContexts(const char16_t* provider) {
  return Guarded(u"SSOReleaseAllProviderSecContexts", [&] {
    // Null is let through here, unlike in the calls that configure or use a provider.
    ThePackage().ReleaseAllProviderSecContexts(OptionalText(provider));
  });
}

uint32_t SSOFreeBuffer(unsigned char* bytes) {
  return Guarded(u"SSOFreeBuffer", [&] { ReleaseBuffer(bytes); });
}

uint32_t SSOFreeString(char16_t* text) {
  return Guarded(u"SSOFreeString", [&] { ReleaseText(text); });
}

uint32_t SSOFreeParameters(linkedParasList* params) {
  return Guarded(u"SSOFreeParameters", [&] { ReleaseChain(params); });
}

// The error functions record no failure of their own: that would replace
// the very record a caller is about to ask for.
uint32_t SSOGetError(uint32_t code, SSOErrorRecord** o_record) {
  // Goes straight to the kit without Guarded.
  return tesmo_kit::GetErrorRecord(kReferenceCodes, code, o_record);
}

uint32_t SSOFreeError(SSOErrorRecord* record) {
  return tesmo_kit::FreeErrorRecord(kReferenceCodes, record);
}

uint32_t SSOGetMessageContent(int32_t code, char16_t** o_text) {
  Reset<char16_t*>(o_text, nullptr);
  return Guarded(u"SSOGetMessageContent", [&] {
    char16_t*& text_out = RequiredOut(o_text, u"o_text");
    // An empty optional means the code is unknown, which is reported as an error with the number
    // as its argument.
    std::optional<std::u16string_view> text = MessageText(code);
    if (!text) {
      // Widened to 64 bits before the sign is changed, since the lowest int32_t has no positive
      // counterpart in 32 bits. Code -4 becomes "-" and "4"; -2147483648 becomes "-" and
      // "2147483648".
      const std::u16string number =
          code < 0 ? u"-" + Decimal(-static_cast<int64_t>(code))
                   : Decimal(static_cast<uint64_t>(code));
      Fail(kTesmoRefUnknownMessageCode, {number},
           u"no message has the code " + number);
    }
    text_out = HandOutText(*text);
  });
}

}  // extern "C"

// Each definition has exactly the type the library resolves it as.
#define TESMO_CHECK_SIGNATURE(name, args)                      \
  static_assert(std::is_same_v<decltype(&::name), PFN_##name>, \
                #name " does not match PFN_" #name);
// Expands to one static_assert per entry point in the header's list, so a definition whose type
// drifts from its PFN_ type stops the build.
TESMO_ENTRY_POINTS(TESMO_CHECK_SIGNATURE)
#undef TESMO_CHECK_SIGNATURE
