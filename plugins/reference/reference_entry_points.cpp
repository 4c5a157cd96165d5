// reference_entry_points.cpp: the reference provider as the kit's Provider.
// The kit defines the 21 entry points over it (plugins/kit/plugin_provider.h);
// what is left here is the provider's own: which texts it needs, and the
// package and message table it answers with.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/arguments.h"
#include "plugins/kit/plugin_provider.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/package.h"
#include "plugins/reference/provider_config.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {
namespace {

using tesmo_kit::RequiredText;

// Pairs the 1024-byte message limit with kTesmoRefMalformedMessage (107), so an overlong message
// counts as one that does not parse.
constexpr tesmo_kit::PluginCodes kPluginCodes = {
    .kit = kReferenceCodes,
    .unknown_message_code = ReferenceFailure(kTesmoRefUnknownMessageCode),
    .message_too_long = ReferenceFailure(kTesmoRefMalformedMessage),
    .max_message_length = kTesmoRefMaxMessageLength};

// Adapts Package to the kit's Provider interface. Most overrides forward straight to package_,
// which is the only state here; the login steps also convert the results of LoginExchanges into
// the kit's types. No lock is taken at this level.
class ReferenceProvider : public tesmo_kit::Provider {
 public:
  ReferenceProvider() : Provider(kPluginCodes) {}

  void Init() override { package_.Init(); }
  void Term() override { package_.Term(); }
  void InitProvider(std::u16string_view provider,
                    const linkedParasList* params) override {
    package_.InitProvider(provider, params);
  }
  std::vector<tesmo_kit::ChainEntry> RequiredParameters(
      std::u16string_view) override {
    // The qualification is needed: inside the class the plain name finds this override, which
    // hides the namespace's function.
    return tesmo_reference::RequiredParameters();
  }

  // A login names its user and the server it is for; no parameters are
  // read.
  Started StartLogin(std::u16string_view provider,
                     std::optional<std::u16string_view> user,
                     std::optional<std::u16string_view> target,
                     const linkedParasList*) override {
    // An absent target becomes the empty name, which matches only a server whose own name argument
    // is empty too, since the two must be equal exactly.
    LoginExchanges::Started started = package_.StartLogin(
        provider, RequiredText(user, u"user"), target.value_or(u""));
    return {std::move(started.hello), std::move(started.exchange_name)};
  }
  std::vector<uint8_t> ContinueLogin(
      std::u16string_view provider, std::span<const uint8_t> message) override {
    return package_.ContinueLogin(provider, message);
  }
  Accepted AcceptLogin(std::u16string_view provider,
                       std::optional<std::u16string_view> server,
                       std::span<const uint8_t> message) override {
    // Serves both server steps, the hello and the client's proof; no step is passed in, so the
    // message itself must tell them apart.
    LoginExchanges::Accepted accepted = package_.AcceptLogin(
        provider, RequiredText(server, u"server"), message);
    Accepted out{std::move(accepted.reply), std::nullopt};
    // A hello yields a challenge and no user, so out.user stays empty. After a proof that
    // verifies, the user is set beside the server proof, which still has to be sent.
    if (accepted.user)
      out.user = User{std::move(accepted.user->name),
                      std::move(accepted.user->attributes)};
    return out;
  }

  std::u16string AcquireCurrentSecurityContext(
      std::u16string_view name, const linkedParasList*) override {
    return package_.AcquireCurrentSecurityContext(name);
  }
  // Both keys have the same type, so swapping them would compile: the context's key comes first,
  // the session key that will stand for it second.
  void AssociateSecurityContext(std::u16string_view context_key,
                                std::u16string_view session_key) override {
    package_.AssociateSecurityContext(context_key, session_key);
  }
  bool LookupSecurityContext(std::u16string_view key) override {
    return package_.LookupSecurityContext(key);
  }
  void Impersonate(std::u16string_view key) override {
    package_.Impersonate(key);
  }
  void Revert(std::u16string_view key) override { package_.Revert(key); }
  void ReleaseSecurityContext(std::u16string_view key) override {
    package_.ReleaseSecurityContext(key);
  }
  void ReleaseAllSecurityContexts() override {
    package_.ReleaseAllSecurityContexts();
  }
  void ReleaseAllProviderSecContexts(std::u16string_view provider) override {
    package_.ReleaseAllProviderSecContexts(provider);
  }

  std::optional<std::u16string> MessageText(int32_t msg_code) override {
    // An unknown code yields nullopt here; the result code for that case is in kPluginCodes.
    if (auto text = tesmo_reference::MessageText(msg_code))
      return std::u16string(*text);
    return std::nullopt;
  }

 private:
  Package package_;
};

}  // namespace
}  // namespace tesmo_reference

// The class is local to this file, so the macro must be used here, and with the qualified name, as
// both namespaces are closed.
TESMO_KIT_PROVIDER(tesmo_reference::ReferenceProvider)
