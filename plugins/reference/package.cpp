/*
 * Puts one lock and one flag in front of the provider registry, the context table and the login
 * exchanges. An operation that needs the package set up takes the lock shared, checks the flag
 * under it and forwards the call. The login calls first fetch the provider's configuration from
 * the registry and hand it to the exchanges along with the message or names.
 */
#include "plugins/reference/package.h"

#include <utility>

#include "plugins/reference/errors.h"

namespace tesmo_reference {

using tesmo_kit::ReaderLock;
using tesmo_kit::WriterLock;

Package::Package(LoginExchanges::Clock clock) : exchanges_(std::move(clock)) {}

void Package::Init() {
  WriterLock lock(mutex_);
  initialized_ = true;
}

// Does not ask for an earlier Init, so calling it twice is accepted. The flag and the three clears
// change under a single exclusive hold, so no operation can pass the check and then meet
// half-emptied tables.
void Package::Term() {
  WriterLock lock(mutex_);
  initialized_ = false;
  exchanges_.Clear();
  contexts_.ReleaseAll();
  providers_.Clear();
}

bool Package::initialized() const {
  ReaderLock lock(mutex_);
  return initialized_;
}

// Reads the flag without locking. The caller must hold mutex_ already and keep it until its work
// is done, or Term could run between the check and the use.
void Package::RequireInitialized() const {
  if (!initialized_)
    Fail(kTesmoRefNotInitialized, {},
         u"SSOInitPackage has not been called, or SSOTermPackage has");
}

void Package::InitProvider(std::u16string_view provider,
                           const linkedParasList* chain) {
  ReaderLock lock(mutex_);
  RequireInitialized();
  // Parsing comes first because it throws on a bad chain: a refused reconfiguration then leaves
  // the old configuration and its logins as they were.
  std::shared_ptr<const ProviderConfig> config =
      ProviderConfig::Parse(provider, chain);
  // The client's exchanges are dropped before the new configuration goes in,
  // so that no exchange it starts is lost; one that the old configuration
  // starts meanwhile is refused later for its generation. The server's
  // challenges go with the old configuration's key.
  exchanges_.DropProvider(provider);
  providers_.Configure(provider, std::move(config));
}

LoginExchanges::Started Package::StartLogin(std::u16string_view provider,
                                            std::u16string_view user,
                                            std::u16string_view target) {
  ReaderLock lock(mutex_);
  RequireInitialized();
  // Find returns a shared_ptr that lives until the end of this full expression, so the
  // configuration outlasts the call even if InitProvider, which also holds the lock only shared,
  // replaces it meanwhile. An unknown provider throws here before the exchange starts.
  return exchanges_.Start(provider, *providers_.Find(provider), user, target);
}

std::vector<uint8_t> Package::ContinueLogin(std::u16string_view provider,
                                            std::span<const uint8_t> message) {
  ReaderLock lock(mutex_);
  RequireInitialized();
  return exchanges_.Continue(provider, *providers_.Find(provider), message);
}

LoginExchanges::Accepted Package::AcceptLogin(
    std::u16string_view provider, std::u16string_view server,
    std::span<const uint8_t> message) {
  ReaderLock lock(mutex_);
  RequireInitialized();
  return exchanges_.Accept(provider, *providers_.Find(provider), server,
                           message);
}

std::u16string Package::AcquireCurrentSecurityContext(
    std::u16string_view provider) {
  ReaderLock lock(mutex_);
  RequireInitialized();
  return contexts_.AcquireCurrent(provider);
}

void Package::AssociateSecurityContext(std::u16string_view context_key,
                                       std::u16string_view session_key) {
  ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.Associate(context_key, session_key);
}

bool Package::LookupSecurityContext(std::u16string_view key) const {
  ReaderLock lock(mutex_);
  RequireInitialized();
  return contexts_.Lookup(key);
}

void Package::Impersonate(std::u16string_view key) {
  ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.Impersonate(key);
}

void Package::Revert(std::u16string_view key) {
  ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.Revert(key);
}

void Package::ReleaseSecurityContext(std::u16string_view key) {
  ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.Release(key);
}

void Package::ReleaseAllSecurityContexts() {
  ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.ReleaseAll();
}

void Package::ReleaseAllProviderSecContexts(std::u16string_view provider) {
  ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.ReleaseProvider(provider);
}

}  // namespace tesmo_reference
