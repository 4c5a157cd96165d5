// package.h: the provider package: its configured providers, security
// contexts and login exchanges, set up by Init and torn down by Term.
//
// Thread safety: every operation may be called from any number of threads
// at once. Init and Term take the package's lock exclusively, so they wait
// for the operations in flight; every other operation holds it shared for
// its whole run.
// Failure: every operation but Init and Term throws ProviderError
// kTesmoRefNotInitialized while the package is not initialised, and the
// ProviderErrors of the classes it calls (see there). The package is
// unchanged by a failure.
#ifndef TESMO_REFERENCE_PACKAGE_H_
#define TESMO_REFERENCE_PACKAGE_H_

#include <span>
#include <string>
#include <string_view>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/mutex.h"
#include "plugins/reference/context_table.h"
#include "plugins/reference/login_exchanges.h"
#include "plugins/reference/provider_config.h"

namespace tesmo_reference {

class Package {
 public:
  explicit Package(LoginExchanges::Clock clock = &LoginExchanges::SteadyNow);
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Initialising twice is accepted and keeps the state.
  void Init();
  // Releases every context and exchange and forgets (wipes) every provider's
  // configuration. Never fails.
  void Term();
  bool initialized() const;

  // Configures `provider` from `chain`; its logins in progress fail.
  void InitProvider(std::u16string_view provider, const linkedParasList* chain);

  LoginExchanges::Started StartLogin(std::u16string_view provider,
                                     std::u16string_view user,
                                     std::u16string_view target);
  std::vector<uint8_t> ContinueLogin(std::u16string_view provider,
                                     std::span<const uint8_t> message);
  LoginExchanges::Accepted AcceptLogin(std::u16string_view provider,
                                       std::u16string_view server,
                                       std::span<const uint8_t> message);

  std::u16string AcquireCurrentSecurityContext(std::u16string_view provider);
  void AssociateSecurityContext(std::u16string_view context_key,
                                std::u16string_view session_key);
  bool LookupSecurityContext(std::u16string_view key) const;
  void Impersonate(std::u16string_view key);
  void Revert(std::u16string_view key);
  void ReleaseSecurityContext(std::u16string_view key);
  void ReleaseAllSecurityContexts();
  void ReleaseAllProviderSecContexts(std::u16string_view provider);

 private:
  void RequireInitialized() const TESMO_KIT_REQUIRES_SHARED(mutex_);

  mutable tesmo_kit::SharedMutex mutex_;
  bool initialized_ TESMO_KIT_GUARDED_BY(mutex_) = false;
  // Each is locked on its own; the package's lock only keeps Init and Term
  // apart from their users.
  ProviderRegistry providers_;
  ContextTable contexts_;
  LoginExchanges exchanges_;
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_PACKAGE_H_
