// provider_config.h: the configuration of one named provider, read from the
// parameter chain of SSOInitProvider, and the registry of configured
// providers.
//
// Thread safety: a ProviderConfig is immutable once parsed and shared by
// std::shared_ptr, so a login in progress keeps the configuration it started
// with even if the provider is reconfigured meanwhile. ProviderRegistry is
// locked; call it from any thread.
// Secrets: parsed straight from the chain into Secret objects and wiped when
// the last holder of the configuration lets go. No error names a value.
#ifndef TESMO_REFERENCE_PROVIDER_CONFIG_H_
#define TESMO_REFERENCE_PROVIDER_CONFIG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/chains.h"
#include "plugins/kit/mutex.h"
#include "plugins/reference/secret.h"

namespace tesmo_reference {

// The longest user name, in UTF-8 bytes, that a login message can carry.
inline constexpr size_t kMaxUserNameBytes = 255;
// The most nodes a configuration chain may have; guards against a chain that
// loops back on itself.
inline constexpr size_t kMaxConfigurationNodes = 4096;

struct UserAccount {
  Secret secret;
  // The configured attributes, in chain order.
  std::vector<tesmo_kit::ChainEntry> attributes;
};

class ProviderConfig {
 public:
  // Reads `chain` (the caller's, only read) for the provider `provider`.
  // Throws ProviderError kTesmoRefBadParameter with the parameter's name, the
  // provider and the reason as arguments; nothing is kept then.
  static std::shared_ptr<const ProviderConfig> Parse(
      std::u16string_view provider, const linkedParasList* chain);

  ProviderConfig(const ProviderConfig&) = delete;
  ProviderConfig& operator=(const ProviderConfig&) = delete;

  // The account of `user`, or null. Lives as long as this configuration.
  const UserAccount* FindUser(std::u16string_view user) const;
  std::chrono::seconds exchange_lifetime() const { return exchange_lifetime_; }
  // Distinct for every configuration parsed in this process: a login
  // exchange started under one configuration is not finished under another.
  uint64_t generation() const { return generation_; }

 private:
  ProviderConfig();

  std::map<std::u16string, UserAccount, std::less<>> users_;
  std::chrono::seconds exchange_lifetime_;
  uint64_t generation_;
};

// The parameters that SSOGetRequiredParameters lists, in order: name,
// attribute bits, default value (empty when none).
std::vector<tesmo_kit::ChainEntry> RequiredParameters();

class ProviderRegistry {
 public:
  // Installs `config` under `provider`, replacing any earlier one.
  void Configure(std::u16string_view provider,
                 std::shared_ptr<const ProviderConfig> config);
  // The configuration of `provider`; throws ProviderError
  // kTesmoRefUnknownProvider when there is none.
  std::shared_ptr<const ProviderConfig> Find(
      std::u16string_view provider) const;
  // Forgets every provider.
  void Clear();

 private:
  mutable tesmo_kit::Mutex mutex_;
  std::map<std::u16string, std::shared_ptr<const ProviderConfig>, std::less<>>
      providers_ TESMO_KIT_GUARDED_BY(mutex_);
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_PROVIDER_CONFIG_H_
