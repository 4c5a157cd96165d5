// kit_entry_points.cpp: the 21 C entry points of every plug-in built on the
// kit, over the plug-in's Provider (plugin_provider.h). What each one
// promises is in QUONSecurityLite/TesmoPlugin.h.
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
#include "plugins/kit/plugin_provider.h"
#include "plugins/kit/provider_error.h"

namespace tesmo_kit {
namespace {

Provider& TheProvider() {
  static Provider& provider = PluginProvider();
  return provider;
}

const PluginCodes& Codes() { return TheProvider().codes(); }

// The guard, answering with the provider's codes.
template <typename Body>
uint32_t Run(std::u16string_view entry_point, Body&& body) noexcept {
  return Guarded(Codes().kit, entry_point, std::forward<Body>(body));
}

[[noreturn]] void Fail(const FailureCode& code,
                       std::vector<std::u16string> args,
                       std::u16string details) {
  throw ProviderError(code.result, code.msg_code, std::move(args),
                      std::move(details));
}

// A text the interface lets be null.
std::optional<std::u16string_view> MaybeText(const char16_t* text) {
  if (text == nullptr) return std::nullopt;
  return std::u16string_view(text);
}

std::span<const uint8_t> MessageBytes(const unsigned char* bytes,
                                      uint64_t length) {
  std::span<const uint8_t> message = RequiredBytes(bytes, length, u"message");
  if (length > Codes().max_message_length)
    Fail(Codes().message_too_long, {u"longer than any login message"},
         u"the message is " + Decimal(length) + u" bytes long");
  return message;
}

// An empty message is none: null.
unsigned char* HandOutMessage(const std::vector<uint8_t>& message) {
  return message.empty() ? nullptr : HandOutBuffer(message);
}

std::u16string SignedDecimal(int32_t value) {
  return value < 0 ? u"-" + Decimal(-static_cast<int64_t>(value))
                   : Decimal(static_cast<uint64_t>(value));
}

}  // namespace
}  // namespace tesmo_kit

using tesmo_kit::HandOutChain;
using tesmo_kit::HandOutText;
using tesmo_kit::MaybeText;
using tesmo_kit::MessageBytes;
using tesmo_kit::OptionalText;
using tesmo_kit::PendingHandOut;
using tesmo_kit::Provider;
using tesmo_kit::ReleaseBuffer;
using tesmo_kit::ReleaseChain;
using tesmo_kit::ReleaseText;
using tesmo_kit::RequiredOut;
using tesmo_kit::RequiredText;
using tesmo_kit::Reset;
using tesmo_kit::Run;
using tesmo_kit::TheProvider;

extern "C" {

uint32_t SSOInitPackage(void) {
  return Run(u"SSOInitPackage", [] { TheProvider().Init(); });
}

uint32_t SSOTermPackage(void) {
  return Run(u"SSOTermPackage", [] { TheProvider().Term(); });
}

uint32_t SSOInitProvider(const char16_t* provider,
                         const linkedParasList* params) {
  return Run(u"SSOInitProvider", [&] {
    TheProvider().InitProvider(RequiredText(provider, u"provider"), params);
  });
}

uint32_t SSOGetRequiredParameters(const char16_t* provider,
                                  linkedParasList** o_params) {
  Reset<linkedParasList*>(o_params, nullptr);
  return Run(u"SSOGetRequiredParameters", [&] {
    const std::u16string_view name = RequiredText(provider, u"provider");
    linkedParasList*& params_out = RequiredOut(o_params, u"o_params");
    params_out = HandOutChain(TheProvider().RequiredParameters(name));
  });
}

uint32_t SSOStartLogin(const char16_t* provider, const char16_t* user,
                       const char16_t* target, const linkedParasList* params,
                       char16_t** o_text, unsigned char** o_bytes,
                       uint64_t* o_length) {
  Reset<char16_t*>(o_text, nullptr);
  Reset<unsigned char*>(o_bytes, nullptr);
  Reset<uint64_t>(o_length, 0);
  return Run(u"SSOStartLogin", [&] {
    unsigned char*& bytes_out = RequiredOut(o_bytes, u"o_bytes");
    uint64_t& length_out = RequiredOut(o_length, u"o_length");
    const Provider::Started started =
        TheProvider().StartLogin(RequiredText(provider, u"provider"),
                                 MaybeText(user), MaybeText(target), params);
    PendingHandOut<unsigned char> message(
        tesmo_kit::HandOutMessage(started.message), ReleaseBuffer);
    PendingHandOut<char16_t> name(
        o_text != nullptr ? HandOutText(started.exchange_name) : nullptr,
        ReleaseText);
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
  return Run(u"SSOContinueLogin", [&] {
    unsigned char*& bytes_out = RequiredOut(o_bytes, u"o_bytes");
    uint64_t& length_out = RequiredOut(o_length, u"o_length");
    const std::vector<uint8_t> reply = TheProvider().ContinueLogin(
        RequiredText(provider, u"provider"), MessageBytes(bytes, length));
    bytes_out = tesmo_kit::HandOutMessage(reply);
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
  return Run(u"SSOAcceptLogin", [&] {
    unsigned char*& bytes_out = RequiredOut(o_bytes, u"o_bytes");
    uint64_t& length_out = RequiredOut(o_length, u"o_length");
    const Provider::Accepted accepted = TheProvider().AcceptLogin(
        RequiredText(provider, u"provider"), MaybeText(server),
        MessageBytes(bytes, length));
    PendingHandOut<unsigned char> reply(
        tesmo_kit::HandOutMessage(accepted.reply), ReleaseBuffer);
    const bool done = accepted.user.has_value();
    PendingHandOut<linkedParasList> attributes(
        done && o_attributes != nullptr
            ? HandOutChain(accepted.user->attributes)
            : nullptr,
        ReleaseChain);
    PendingHandOut<char16_t> user(
        done && o_user != nullptr ? HandOutText(accepted.user->name) : nullptr,
        ReleaseText);
    length_out = accepted.reply.size();
    bytes_out = reply.Take();
    Reset(o_attributes, attributes.Take());
    Reset(o_user, user.Take());
  });
}

uint32_t SSOImpersonate(const char16_t* key) {
  return Run(u"SSOImpersonate",
             [&] { TheProvider().Impersonate(RequiredText(key, u"key")); });
}

uint32_t SSORevert(const char16_t* key) {
  return Run(u"SSORevert",
             [&] { TheProvider().Revert(RequiredText(key, u"key")); });
}

uint32_t SSOAssociateSecurityContext(const char16_t* pluginKey,
                                     const char16_t* sessionKey) {
  return Run(u"SSOAssociateSecurityContext", [&] {
    TheProvider().AssociateSecurityContext(
        RequiredText(pluginKey, u"pluginKey"),
        RequiredText(sessionKey, u"sessionKey"));
  });
}

uint32_t SSOLookupSecurityContext(const char16_t* key) {
  bool known = false;
  const uint32_t result = Run(u"SSOLookupSecurityContext", [&] {
    known = TheProvider().LookupSecurityContext(RequiredText(key, u"key"));
  });
  if (result != TESMO_RESULT_OK) return result;
  // Not knowing a key is an answer here, not a failure: no record.
  return known ? TESMO_RESULT_OK : TESMO_RESULT_CONTEXT_NOT_FOUND;
}

uint32_t SSOAcquireCurrentSecurityContext(const char16_t* name,
                                          const linkedParasList* params,
                                          char16_t** o_key) {
  Reset<char16_t*>(o_key, nullptr);
  return Run(u"SSOAcquireCurrentSecurityContext", [&] {
    char16_t*& key_out = RequiredOut(o_key, u"o_key");
    const std::u16string key =
        TheProvider().AcquireCurrentSecurityContext(OptionalText(name), params);
    try {
      key_out = HandOutText(key);
    } catch (...) {
      // Nobody could ever name this context: do not keep it.
      try {
        TheProvider().ReleaseSecurityContext(key);
      } catch (...) {
      }
      throw;
    }
  });
}

uint32_t SSOReleaseSecurityContext(const char16_t* key) {
  return Run(u"SSOReleaseSecurityContext", [&] {
    TheProvider().ReleaseSecurityContext(RequiredText(key, u"key"));
  });
}

uint32_t SSOReleaseAllSecurityContexts(void) {
  return Run(u"SSOReleaseAllSecurityContexts",
             [] { TheProvider().ReleaseAllSecurityContexts(); });
}

uint32_t SSOReleaseAllProviderSecContexts(const char16_t* provider) {
  return Run(u"SSOReleaseAllProviderSecContexts", [&] {
    TheProvider().ReleaseAllProviderSecContexts(OptionalText(provider));
  });
}

uint32_t SSOFreeBuffer(unsigned char* bytes) {
  return Run(u"SSOFreeBuffer", [&] { ReleaseBuffer(bytes); });
}

uint32_t SSOFreeString(char16_t* text) {
  return Run(u"SSOFreeString", [&] { ReleaseText(text); });
}

uint32_t SSOFreeParameters(linkedParasList* params) {
  return Run(u"SSOFreeParameters", [&] { ReleaseChain(params); });
}

// The error functions record no failure of their own: that would replace
// the very record a caller is about to ask for.
uint32_t SSOGetError(uint32_t code, SSOErrorRecord** o_record) {
  return tesmo_kit::GetErrorRecord(tesmo_kit::Codes().kit, code, o_record);
}

uint32_t SSOFreeError(SSOErrorRecord* record) {
  return tesmo_kit::FreeErrorRecord(tesmo_kit::Codes().kit, record);
}

uint32_t SSOGetMessageContent(int32_t code, char16_t** o_text) {
  Reset<char16_t*>(o_text, nullptr);
  return Run(u"SSOGetMessageContent", [&] {
    char16_t*& text_out = RequiredOut(o_text, u"o_text");
    const std::optional<std::u16string> text = TheProvider().MessageText(code);
    if (!text) {
      const std::u16string number = tesmo_kit::SignedDecimal(code);
      tesmo_kit::Fail(tesmo_kit::Codes().unknown_message_code, {number},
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
TESMO_ENTRY_POINTS(TESMO_CHECK_SIGNATURE)
#undef TESMO_CHECK_SIGNATURE
