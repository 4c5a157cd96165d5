// kerberos_config.h: the configuration of one named provider, read from its
// parameters, and the parameters SSOGetRequiredParameters lists.
//
// Thread safety: a KerberosConfig is immutable once parsed (but for its
// cache of acceptor credentials, which is locked) and shared by
// std::shared_ptr, so a login in progress keeps the configuration it
// started with even if the provider is reconfigured meanwhile.
// Failure: Parse throws ProviderError kTesmoKrbBadParameter with the
// parameter's name, the provider and the reason as arguments.
#ifndef TESMO_KERBEROS_KERBEROS_CONFIG_H_
#define TESMO_KERBEROS_KERBEROS_CONFIG_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kerberos/gss_handles.h"
#include "plugins/kit/lock_annotations.h"
#include "plugins/kit/mutex.h"

namespace tesmo_kerberos {

// One parameter as the chain carries it, in UTF-8.
struct Parameter {
  std::string name;
  std::string value;
};

// One parameter as SSOGetRequiredParameters lists it.
struct ListedParameter {
  std::string name;
  int32_t attribute = 0;
  std::string default_value;
};

// The most nodes a configuration chain may have; guards against a chain that
// loops back on itself.
inline constexpr size_t kMaxConfigurationNodes = 4096;

class KerberosConfig {
 public:
  // Reads the parameters of provider `provider`. A Keytab is read at once
  // (its acceptor credentials are kept for the logins to come), and so is
  // the mechanism's presence.
  static std::shared_ptr<const KerberosConfig> Parse(
      std::string_view provider, const std::vector<Parameter>& parameters);

  KerberosConfig(const KerberosConfig&) = delete;
  KerberosConfig& operator=(const KerberosConfig&) = delete;

  const std::string& keytab() const { return keytab_; }
  // Empty: the default cache.
  const std::string& credential_cache() const { return credential_cache_; }
  gss_OID mechanism() const { return mechanism_; }
  // "krb5" or "spnego": what a client logs in with. A server accepts both.
  const std::string& mechanism_name() const { return mechanism_name_; }
  // Empty: the library's default.
  const std::string& replay_cache() const { return replay_cache_; }
  std::chrono::seconds exchange_lifetime() const { return exchange_lifetime_; }
  // A server's: false accepts a client that does not ask for mutual
  // authentication.
  bool mutual_required() const { return mutual_required_; }
  // Distinct for every configuration parsed in this process: a login
  // exchange started under one configuration is not finished under another.
  uint64_t generation() const { return generation_; }

  // The acceptor credentials for `server` (empty: any key of the keytab),
  // acquired on first use and kept. Throws kTesmoKrbBadParameter when no
  // Keytab is configured, and what AcquireAcceptor throws.
  Credentials AcceptorCredentials(std::string_view provider,
                                  std::string_view server) const;

 private:
  KerberosConfig();

  std::string keytab_;
  std::string credential_cache_;
  gss_OID mechanism_;
  std::string mechanism_name_;
  std::string replay_cache_;
  std::chrono::seconds exchange_lifetime_;
  bool mutual_required_ = true;
  uint64_t generation_;
  mutable tesmo_kit::Mutex acceptors_mutex_;
  mutable std::map<std::string, Credentials, std::less<>> acceptors_
      TESMO_KIT_GUARDED_BY(acceptors_mutex_);
};

// The parameters of a caller's chain (only read), in UTF-8, in order.
// Throws kTesmoKrbBadParameter for a null name or value, text that is not
// UTF-16, or more than kMaxConfigurationNodes nodes.
std::vector<Parameter> ReadParameters(std::string_view provider,
                                      const linkedParasList* chain);

// The parameters, in order, with their attribute bits (none) and defaults.
std::vector<ListedParameter> ListedParameters();

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_KERBEROS_CONFIG_H_
