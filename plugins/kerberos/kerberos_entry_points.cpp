// entry_points.cpp: the 21 C entry points of the Kerberos provider's
// Tesmo.dll. Each checks its arguments, converts the interface's UTF-16 to
// the UTF-8 the core (and GSS-API) speaks, calls the package and hands out
// what it produced. A provider must never throw across the C boundary, so
// every entry point runs its body inside the kit's guard, which turns any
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
#include "plugins/kerberos/kerberos_config.h"
#include "plugins/kerberos/kerberos_error.h"
#include "plugins/kerberos/kerberos_package.h"
#include "plugins/kerberos/kerberos_provider.h"
#include "plugins/kit/arguments.h"
#include "plugins/kit/guard.h"
#include "plugins/kit/hand_outs.h"
#include "plugins/kit/interface_text.h"

namespace tesmo_kerberos {
namespace {

using tesmo_kit::ChainEntry;

// One package serves all entry points. It is built on first use, which the language makes safe
// between threads, and that first use happens inside a guarded body, so a throwing constructor
// becomes an error result as well.
KerberosPackage& ThePackage() {
  static KerberosPackage package;
  return package;
}

// The kit's guard, answering with the Kerberos provider's codes.
template <typename Body>
uint32_t Guarded(std::u16string_view entry_point, Body&& body) noexcept {
  // Because this wrapper is noexcept, an exception that got past the kit's guard would end the
  // process rather than unwind into C code.
  return tesmo_kit::Guarded(kKerberosCodes, entry_point,
                            std::forward<Body>(body));
}

// A text argument in UTF-8; text that is not UTF-16 is refused.
std::string Utf8(std::u16string_view text, std::string_view what) {
  // The second parameter is the argument's name as the error text shows it; the text itself is not
  // repeated in the error.
  std::optional<std::string> utf8 = tesmo_kit::ToUtf8(text);
  if (!utf8)
    Fail(kTesmoKrbInvalidArgument, {std::string(what), "not valid UTF-16"},
         "the " + std::string(what) + " is not valid UTF-16");
  return std::move(*utf8);
}

// The span borrows the caller's memory and copies nothing, so it is good only for the duration of
// the call. An overlong message is reported as malformed, not as an invalid argument, and is
// refused before the package sees it.
std::span<const uint8_t> MessageBytes(const unsigned char* bytes,
                                      uint64_t length) {
  std::span<const uint8_t> message =
      tesmo_kit::RequiredBytes(bytes, length, u"message");
  if (length > kTesmoKrbMaxMessageLength)
    Fail(kTesmoKrbMalformedMessage, {"longer than any login message"},
         "the message is " + std::to_string(length) + " bytes long");
  return message;
}

// Attributes of a login carry no attribute bits, hence the fixed 0; ListedChain passes on the bits
// of each listed parameter instead.
std::vector<ChainEntry> ToChain(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<ChainEntry> chain;
  for (const auto& [name, value] : entries)
    chain.push_back({tesmo_kit::Widen(name), tesmo_kit::Widen(value), 0});
  return chain;
}

std::vector<ChainEntry> ListedChain() {
  std::vector<ChainEntry> chain;
  for (const ListedParameter& parameter : ListedParameters())
    chain.push_back({tesmo_kit::Widen(parameter.name),
                     tesmo_kit::Widen(parameter.default_value),
                     parameter.attribute});
  return chain;
}

}  // namespace
}  // namespace tesmo_kerberos

using tesmo_kerberos::Fail;
using tesmo_kerberos::Guarded;
using tesmo_kerberos::kKerberosCodes;
using tesmo_kerberos::ThePackage;
using tesmo_kerberos::Utf8;
using tesmo_kit::OptionalText;
using tesmo_kit::PendingHandOut;
using tesmo_kit::RequiredOut;
using tesmo_kit::RequiredText;
using tesmo_kit::Reset;

extern "C" {

uint32_t SSOInitPackage(void) {
  return Guarded(u"SSOInitPackage", [] { ThePackage().Init(); });
}

uint32_t SSOTermPackage(void) {
  return Guarded(u"SSOTermPackage", [] { ThePackage().Term(); });
}

uint32_t SSOInitProvider(const char16_t* provider,
                         const linkedParasList* params) {
  return Guarded(u"SSOInitProvider", [&] {
    const std::string name =
        Utf8(RequiredText(provider, u"provider"), "provider");
    // The chain is converted in full before the package is called, so a bad node leaves the
    // package's providers untouched.
    ThePackage().InitProvider(name,
                              tesmo_kerberos::ReadParameters(name, params));
  });
}

uint32_t SSOGetRequiredParameters(const char16_t* provider,
                                  linkedParasList** o_params) {
  // Outputs are cleared before the guard, so a caller that ignores the result finds null instead
  // of a stale pointer whichever check fails.
  Reset<linkedParasList*>(o_params, nullptr);
  return Guarded(u"SSOGetRequiredParameters", [&] {
    // Only the presence of a name is required. The list is the same for every provider, and the
    // package is not asked whether this one exists.
    RequiredText(provider, u"provider");
    linkedParasList*& params_out = RequiredOut(o_params, u"o_params");
    params_out = tesmo_kit::HandOutChain(tesmo_kerberos::ListedChain());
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
    // The required outputs are checked before the package starts anything; otherwise a login could
    // be started whose message has nowhere to go. The exchange name in o_text is optional.
    unsigned char*& bytes_out = RequiredOut(o_bytes, u"o_bytes");
    uint64_t& length_out = RequiredOut(o_length, u"o_length");
    // C++ does not fix the order in which these arguments are evaluated, so when several are bad,
    // any one of them may be the one reported.
    const tesmo_kerberos::StartedLogin started = ThePackage().StartLogin(
        Utf8(RequiredText(provider, u"provider"), "provider"),
        Utf8(OptionalText(user), "user"), Utf8(OptionalText(target), "target"));
    // Each allocation is held by an owner until all have succeeded. If handing out the name
    // throws, the message buffer is released and the caller still sees null and 0.
    PendingHandOut<unsigned char> message(
        tesmo_kit::HandOutBuffer(started.message), tesmo_kit::ReleaseBuffer);
    // The name is allocated only when the caller gave a place for it, since nobody would free it
    // otherwise.
    PendingHandOut<char16_t> name(
        o_text != nullptr
            ? tesmo_kit::HandOutText(tesmo_kit::Widen(started.exchange_name))
            : nullptr,
        tesmo_kit::ReleaseText);
    // From here on the results are moved into the outputs, and ownership passes to the caller, who
    // frees the message with SSOFreeBuffer and the name with SSOFreeString.
    length_out = started.message.size();
    bytes_out = message.Take();
    Reset(o_text, name.Take());
  });
}

uint32_t SSOContinueLogin(const char16_t* provider, const unsigned char* bytes,
                          uint64_t length, unsigned char** o_bytes,
                          uint64_t* o_length) {
  Reset<unsigned char*>(o_bytes, nullptr);
  Reset<uint64_t>(o_length, 0);
  return Guarded(u"SSOContinueLogin", [&] {
    // Both outputs are required even though a step may produce no reply, because that is not known
    // until the package has run.
    unsigned char*& bytes_out = RequiredOut(o_bytes, u"o_bytes");
    uint64_t& length_out = RequiredOut(o_length, u"o_length");
    const std::vector<uint8_t> reply = ThePackage().ContinueLogin(
        Utf8(RequiredText(provider, u"provider"), "provider"),
        tesmo_kerberos::MessageBytes(bytes, length));
    // No reply is a success: the outputs keep the null and 0 they were reset to, which tells the
    // caller there is nothing to send.
    if (reply.empty()) return;
    // This is the only allocation, so no pending owner is needed; if it throws, both outputs are
    // still reset.
    bytes_out = tesmo_kit::HandOutBuffer(reply);
    length_out = reply.size();
  });
}

uint32_t SSOAcceptLogin(const char16_t* provider, const char16_t* server,
                        const unsigned char* bytes, uint64_t length,
                        unsigned char** o_bytes, uint64_t* o_length,
                        linkedParasList** o_attributes, char16_t** o_user) {
  // All four outputs are cleared, including the optional ones, so an unfinished login cannot leave
  // an earlier user's name in place.
  Reset<unsigned char*>(o_bytes, nullptr);
  Reset<uint64_t>(o_length, 0);
  Reset<linkedParasList*>(o_attributes, nullptr);
  Reset<char16_t*>(o_user, nullptr);
  return Guarded(u"SSOAcceptLogin", [&] {
    unsigned char*& bytes_out = RequiredOut(o_bytes, u"o_bytes");
    uint64_t& length_out = RequiredOut(o_length, u"o_length");
    // An absent server, like an empty one, accepts with any key.
    const tesmo_kerberos::AcceptedLogin accepted = ThePackage().AcceptLogin(
        Utf8(RequiredText(provider, u"provider"), "provider"),
        Utf8(OptionalText(server), "server"),
        tesmo_kerberos::MessageBytes(bytes, length));
    // The reply is handed out whether or not the login is complete, as the peer may need it in
    // either case.
    PendingHandOut<unsigned char> reply(
        tesmo_kit::HandOutBuffer(accepted.reply), tesmo_kit::ReleaseBuffer);
    // The user is present only once the login is complete. Until then the call succeeds with a
    // null user and null attributes, so a caller that passed o_user can tell the two cases apart
    // by it.
    const bool done = accepted.user.has_value();
    // The test of done also protects the access to accepted.user, which must not be dereferenced
    // while empty. As in SSOStartLogin, the three pending owners release everything if a later
    // allocation throws.
    PendingHandOut<linkedParasList> attributes(
        done && o_attributes != nullptr
            ? tesmo_kit::HandOutChain(
                  tesmo_kerberos::ToChain(accepted.user->attributes))
            : nullptr,
        tesmo_kit::ReleaseChain);
    PendingHandOut<char16_t> user(
        done && o_user != nullptr
            ? tesmo_kit::HandOutText(tesmo_kit::Widen(accepted.user->principal))
            : nullptr,
        tesmo_kit::ReleaseText);
    // Nothing is published before this point, so the caller gets either the complete set or none
    // of it.
    length_out = accepted.reply.size();
    bytes_out = reply.Take();
    Reset(o_attributes, attributes.Take());
    Reset(o_user, user.Take());
  });
}

uint32_t SSOImpersonate(const char16_t* key) {
  return Guarded(u"SSOImpersonate", [&] {
    ThePackage().Impersonate(Utf8(RequiredText(key, u"key"), "key"));
  });
}

uint32_t SSORevert(const char16_t* key) {
  return Guarded(u"SSORevert", [&] {
    ThePackage().Revert(Utf8(RequiredText(key, u"key"), "key"));
  });
}

uint32_t SSOAssociateSecurityContext(const char16_t* pluginKey,
                                     const char16_t* sessionKey) {
  return Guarded(u"SSOAssociateSecurityContext", [&] {
    // If both keys are bad, the one reported is not fixed, since the arguments have no set order
    // of evaluation.
    ThePackage().AssociateSecurityContext(
        Utf8(RequiredText(pluginKey, u"pluginKey"), "pluginKey"),
        Utf8(RequiredText(sessionKey, u"sessionKey"), "sessionKey"));
  });
}

uint32_t SSOLookupSecurityContext(const char16_t* key) {
  // Lives outside the guarded body because that body can report only success or an error, and this
  // function has a third answer.
  bool known = false;
  const uint32_t result = Guarded(u"SSOLookupSecurityContext", [&] {
    known = ThePackage().LookupSecurityContext(
        Utf8(RequiredText(key, u"key"), "key"));
  });
  // A real failure, such as a key that is not UTF-16, is returned first; otherwise it would be
  // passed off as an unknown key, since known is still false.
  if (result != kTesmoKrbOk) return result;
  // Not knowing a key is an answer here, not a failure: no record.
  return known ? kTesmoKrbOk : kTesmoKrbUnknownKey;
}

uint32_t SSOAcquireCurrentSecurityContext(const char16_t* name,
                                          const linkedParasList* params,
                                          char16_t** o_key) {
  Reset<char16_t*>(o_key, nullptr);
  return Guarded(u"SSOAcquireCurrentSecurityContext", [&] {
    // Checked before acquiring, so a missing o_key does not create a context that the caller could
    // not release.
    char16_t*& key_out = RequiredOut(o_key, u"o_key");
    // The name may be absent here, unlike in SSOInitProvider. The converted name also labels any
    // refusal from ReadParameters.
    const std::string provider = Utf8(OptionalText(name), "name");
    // The session manager passes its caller's parameters here.
    const std::string key = ThePackage().AcquireCurrentSecurityContext(
        provider, tesmo_kerberos::ReadParameters(provider, params));
    // The context already exists in the package when its key is copied out, so a failed copy has
    // to be undone by hand.
    try {
      key_out = tesmo_kit::HandOutText(tesmo_kit::Widen(key));
    } catch (...) {
      // Nobody could ever name this context: do not keep it.
      try {
        // A failure of this release is swallowed, so that the throw below passes on the original
        // exception and the caller learns why the hand-out failed.
        ThePackage().ReleaseSecurityContext(key);
      } catch (...) {
      }
      throw;
    }
  });
}

uint32_t SSOReleaseSecurityContext(const char16_t* key) {
  return Guarded(u"SSOReleaseSecurityContext", [&] {
    ThePackage().ReleaseSecurityContext(Utf8(RequiredText(key, u"key"), "key"));
  });
}

uint32_t SSOReleaseAllSecurityContexts(void) {
  return Guarded(u"SSOReleaseAllSecurityContexts",
                 [] { ThePackage().ReleaseAllSecurityContexts(); });
}

uint32_t SSOReleaseAllProviderSecContexts(const char16_t* provider) {
  return Guarded(u"SSOReleaseAllProviderSecContexts", [&] {
    // An absent provider name is passed on as optional text rather than refused.
    ThePackage().ReleaseAllProviderSecContexts(
        Utf8(OptionalText(provider), "provider"));
  });
}

uint32_t SSOFreeBuffer(unsigned char* bytes) {
  // Takes back the message buffers of the three login calls. Each kind of hand-out has its own
  // release function, and they must not be mixed.
  return Guarded(u"SSOFreeBuffer", [&] { tesmo_kit::ReleaseBuffer(bytes); });
}

uint32_t SSOFreeString(char16_t* text) {
  // For the text outputs: exchange names, users, context keys and message texts.
  return Guarded(u"SSOFreeString", [&] { tesmo_kit::ReleaseText(text); });
}

uint32_t SSOFreeParameters(linkedParasList* params) {
  // Releases a whole chain, so it is called once with the head that SSOGetRequiredParameters or
  // SSOAcceptLogin gave, not for each node.
  return Guarded(u"SSOFreeParameters",
                 [&] { tesmo_kit::ReleaseChain(params); });
}

// The error functions record no failure of their own: that would replace
// the very record a caller is about to ask for.
uint32_t SSOGetError(uint32_t code, SSOErrorRecord** o_record) {
  return tesmo_kit::GetErrorRecord(kKerberosCodes, code, o_record);
}

uint32_t SSOFreeError(SSOErrorRecord* record) {
  return tesmo_kit::FreeErrorRecord(kKerberosCodes, record);
}

uint32_t SSOGetMessageContent(int32_t code, char16_t** o_text) {
  Reset<char16_t*>(o_text, nullptr);
  return Guarded(u"SSOGetMessageContent", [&] {
    char16_t*& text_out = RequiredOut(o_text, u"o_text");
    // An empty optional means that the code has no message, which becomes an error with a record,
    // and o_text stays null.
    const std::optional<std::string_view> text =
        tesmo_kerberos::MessageText(code);
    if (!text)
      Fail(kTesmoKrbUnknownMessageCode, {std::to_string(code)},
           "no message has the code " + std::to_string(code));
    // The text found is only a view, so the caller is given a widened copy to free with
    // SSOFreeString.
    text_out = tesmo_kit::HandOutText(tesmo_kit::Widen(*text));
  });
}

}  // extern "C"

// Each definition has exactly the type the library resolves it as.
#define TESMO_CHECK_SIGNATURE(name, args)                      \
  static_assert(std::is_same_v<decltype(&::name), PFN_##name>, \
                #name " does not match PFN_" #name);
// The list macro applies the check to each entry point it names. A changed parameter or return
// type then stops the build, instead of being called through a pointer of the wrong type at run
// time.
TESMO_ENTRY_POINTS(TESMO_CHECK_SIGNATURE)
#undef TESMO_CHECK_SIGNATURE
