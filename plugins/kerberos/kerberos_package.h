// kerberos_package.h: the Kerberos provider package: its configured
// providers, login exchanges and security contexts, set up by Init and torn
// down by Term. The plug-in's entry points are thin calls of these
// operations.
//
// Thread safety: every operation may be called from any number of threads
// at once. Init and Term take the package's lock exclusively, so they wait
// for the operations in flight; every other operation holds it shared for
// its whole run.
// Failure: every operation but Init and Term throws ProviderError
// kTesmoKrbNotInitialized while the package is not initialised, and the
// ProviderErrors of the classes it calls (see there). The package is
// unchanged by a failure.
#ifndef TESMO_KERBEROS_KERBEROS_PACKAGE_H_
#define TESMO_KERBEROS_KERBEROS_PACKAGE_H_

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/kerberos/kerberos_config.h"
#include "plugins/kerberos/kerberos_login.h"
#include "plugins/kerberos/security_contexts.h"
#include "plugins/kit/lock_annotations.h"
#include "plugins/kit/mutex.h"

namespace tesmo_kerberos {

class KerberosPackage {
 public:
  explicit KerberosPackage(
      PendingExchanges::Clock clock = &PendingExchanges::SteadyNow);
  KerberosPackage(const KerberosPackage&) = delete;
  KerberosPackage& operator=(const KerberosPackage&) = delete;

  // Initialising twice is accepted and keeps the state.
  void Init();
  // Releases every context and exchange and forgets every provider. Never
  // fails.
  void Term();
  bool initialized() const;

  // Configures `provider` from `parameters`; its exchanges in progress go.
  void InitProvider(std::string_view provider,
                    const std::vector<Parameter>& parameters);

  // Logins of a configured provider (kTesmoKrbUnknownProvider otherwise). A
  // client logs in with the context the calling thread impersonates, else
  // with the provider's CredentialCache, else with the default cache.
  StartedLogin StartLogin(std::string_view provider, std::string_view user,
                          std::string_view target);
  std::vector<uint8_t> ContinueLogin(std::string_view provider,
                                     std::span<const uint8_t> message);
  AcceptedLogin AcceptLogin(std::string_view provider, std::string_view server,
                            std::span<const uint8_t> message);

  // A context from the credentials the provider `name` would log in with:
  // read from `parameters` when there are any, else the provider's
  // configuration when it has one, else the defaults.
  std::string AcquireCurrentSecurityContext(
      std::string_view name, const std::vector<Parameter>& parameters);
  void AssociateSecurityContext(std::string_view context_key,
                                std::string_view session_key);
  bool LookupSecurityContext(std::string_view key) const;
  void Impersonate(std::string_view key);
  void Revert(std::string_view key);
  void ReleaseSecurityContext(std::string_view key);
  void ReleaseAllSecurityContexts();
  void ReleaseAllProviderSecContexts(std::string_view provider);

 private:
  void RequireInitialized() const TESMO_KIT_REQUIRES_SHARED(mutex_);
  std::shared_ptr<const KerberosConfig> ConfigOf(
      std::string_view provider) const;

  mutable tesmo_kit::SharedMutex mutex_;
  bool initialized_ TESMO_KIT_GUARDED_BY(mutex_) = false;
  // Each is locked on its own; the package's lock only keeps Init and Term
  // apart from their users.
  mutable tesmo_kit::Mutex providers_mutex_;
  std::map<std::string, std::shared_ptr<const KerberosConfig>, std::less<>>
      providers_ TESMO_KIT_GUARDED_BY(providers_mutex_);
  KerberosLogins logins_;
  SecurityContexts contexts_;
};

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_KERBEROS_PACKAGE_H_
