// kerberos_entry_points.cpp: the Kerberos provider as the kit's Provider.
// The kit defines the 21 entry points over it (plugins/kit/plugin_provider.h);
// what is left here is the provider's own: the interface's UTF-16 becomes
// the UTF-8 that the package (and GSS-API) speaks, parameter chains become
// its parameters, and its results become the kit's.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kerberos/kerberos_config.h"
#include "plugins/kerberos/kerberos_error.h"
#include "plugins/kerberos/kerberos_package.h"
#include "plugins/kerberos/kerberos_provider.h"
#include "plugins/kit/interface_text.h"
#include "plugins/kit/plugin_provider.h"

namespace tesmo_kerberos {
namespace {

using tesmo_kit::ChainEntry;
using tesmo_kit::Widen;

constexpr tesmo_kit::PluginCodes kPluginCodes = {
    .kit = kKerberosCodes,
    .unknown_message_code = {kTesmoKrbUnknownMessageCode,
                             MessageCodeFor(kTesmoKrbUnknownMessageCode)},
    .message_too_long = {kTesmoKrbMalformedMessage,
                         MessageCodeFor(kTesmoKrbMalformedMessage)},
    .max_message_length = kTesmoKrbMaxMessageLength};

// A text argument in UTF-8; text that is not UTF-16 is refused. A null one
// reads as empty: an absent user, target or server, like an empty one, is
// the default.
std::string Utf8(std::optional<std::u16string_view> text,
                 std::string_view what) {
  std::optional<std::string> utf8 = tesmo_kit::ToUtf8(text.value_or(u""));
  if (!utf8)
    Fail(kTesmoKrbInvalidArgument, {std::string(what), "not valid UTF-16"},
         "the " + std::string(what) + " is not valid UTF-16");
  return std::move(*utf8);
}

std::vector<ChainEntry> ToChain(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<ChainEntry> chain;
  for (const auto& [name, value] : entries)
    chain.push_back({Widen(name), Widen(value), 0});
  return chain;
}

class KerberosProvider : public tesmo_kit::Provider {
 public:
  KerberosProvider() : Provider(kPluginCodes) {}

  // A provider's parameters are read once, into its configuration.
  void InitProvider(std::u16string_view provider,
                    const linkedParasList* params) override {
    const std::string name = Utf8(provider, "provider");
    package_.InitProvider(name, ReadParameters(name, params));
  }
  void Init() override { package_.Init(); }
  void Term() override { package_.Term(); }
  std::vector<ChainEntry> RequiredParameters(std::u16string_view) override {
    std::vector<ChainEntry> chain;
    for (const ListedParameter& parameter : ListedParameters())
      chain.push_back({Widen(parameter.name), Widen(parameter.default_value),
                       parameter.attribute});
    return chain;
  }

  // No parameters are read: the provider's configuration holds them.
  Started StartLogin(std::u16string_view provider,
                     std::optional<std::u16string_view> user,
                     std::optional<std::u16string_view> target,
                     const linkedParasList*) override {
    StartedLogin started = package_.StartLogin(
        Utf8(provider, "provider"), Utf8(user, "user"), Utf8(target, "target"));
    return {std::move(started.message), Widen(started.exchange_name)};
  }
  std::vector<uint8_t> ContinueLogin(
      std::u16string_view provider, std::span<const uint8_t> message) override {
    return package_.ContinueLogin(Utf8(provider, "provider"), message);
  }
  // An absent server, like an empty one, accepts with any key.
  Accepted AcceptLogin(std::u16string_view provider,
                       std::optional<std::u16string_view> server,
                       std::span<const uint8_t> message) override {
    AcceptedLogin accepted = package_.AcceptLogin(
        Utf8(provider, "provider"), Utf8(server, "server"), message);
    Accepted out{std::move(accepted.reply), std::nullopt};
    if (accepted.user)
      out.user = User{Widen(accepted.user->principal),
                      ToChain(accepted.user->attributes)};
    return out;
  }

  // The session manager passes its caller's parameters here.
  std::u16string AcquireCurrentSecurityContext(
      std::u16string_view name, const linkedParasList* params) override {
    const std::string provider = Utf8(name, "name");
    return Widen(package_.AcquireCurrentSecurityContext(
        provider, ReadParameters(provider, params)));
  }
  void AssociateSecurityContext(std::u16string_view context_key,
                                std::u16string_view session_key) override {
    package_.AssociateSecurityContext(Utf8(context_key, "pluginKey"),
                                      Utf8(session_key, "sessionKey"));
  }
  bool LookupSecurityContext(std::u16string_view key) override {
    return package_.LookupSecurityContext(Utf8(key, "key"));
  }
  void Impersonate(std::u16string_view key) override {
    package_.Impersonate(Utf8(key, "key"));
  }
  void Revert(std::u16string_view key) override {
    package_.Revert(Utf8(key, "key"));
  }
  void ReleaseSecurityContext(std::u16string_view key) override {
    package_.ReleaseSecurityContext(Utf8(key, "key"));
  }
  void ReleaseAllSecurityContexts() override {
    package_.ReleaseAllSecurityContexts();
  }
  void ReleaseAllProviderSecContexts(std::u16string_view provider) override {
    package_.ReleaseAllProviderSecContexts(Utf8(provider, "provider"));
  }

  // The table is UTF-8, like every text of the package.
  std::optional<std::u16string> MessageText(int32_t msg_code) override {
    const std::optional<std::string_view> text =
        tesmo_kerberos::MessageText(msg_code);
    return text ? std::optional(Widen(*text)) : std::nullopt;
  }

 private:
  KerberosPackage package_;
};

}  // namespace
}  // namespace tesmo_kerberos

TESMO_KIT_PROVIDER(tesmo_kerberos::KerberosProvider)
