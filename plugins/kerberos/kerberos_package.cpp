/*
 * Puts one lock and one initialised check in front of the provider table, the login exchanges and
 * the security contexts. Each operation other than Init, Term and the plain state query takes the
 * package lock shared, checks the flag under it, then hands the work on. Login steps first fetch
 * the provider's configuration, so InitProvider must have run for that name; acquiring a context
 * can do without it. Where both locks are held, the package lock is taken before the provider
 * table's.
 */
#include "plugins/kerberos/kerberos_package.h"

#include <optional>
#include <utility>

#include "plugins/kerberos/kerberos_error.h"

namespace tesmo_kerberos {
namespace {

constexpr char kDefaultCacheSubject[] = "the default credential cache";

// Wording for a cache name: "FILE:/path" comes back as it is, an empty name becomes the
// default-cache phrase.
std::string CacheSubject(const std::string& cache) {
  return cache.empty() ? kDefaultCacheSubject : cache;
}

}  // namespace

KerberosPackage::KerberosPackage(PendingExchanges::Clock clock)
    : logins_(std::move(clock)) {}

void KerberosPackage::Init() {
  tesmo_kit::WriterLock lock(mutex_);
  initialized_ = true;
}

void KerberosPackage::Term() {
  // Declared before the locks, so it is destroyed after them: configurations whose last reference
  // is here are freed with neither lock held.
  std::map<std::string, std::shared_ptr<const KerberosConfig>, std::less<>>
      dropped;
  tesmo_kit::WriterLock lock(mutex_);
  initialized_ = false;
  contexts_.ReleaseAll();
  logins_.Clear();
  tesmo_kit::MutexLock providers_lock(providers_mutex_);
  dropped.swap(providers_);
}

// Takes the lock itself; code that already holds it calls RequireInitialized instead.
bool KerberosPackage::initialized() const {
  tesmo_kit::ReaderLock lock(mutex_);
  return initialized_;
}

void KerberosPackage::InitProvider(std::string_view provider,
                                   const std::vector<Parameter>& parameters) {
  // Shared is enough although the table changes: providers_mutex_ guards the map, and this lock
  // only holds off Init and Term.
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  // Parsed before the table is touched, so a refused parameter throws with the former
  // configuration and its exchanges still in place.
  std::shared_ptr<const KerberosConfig> config =
      KerberosConfig::Parse(provider, parameters);
  {
    tesmo_kit::MutexLock providers_lock(providers_mutex_);
    providers_.insert_or_assign(std::string(provider), std::move(config));
  }
  logins_.DropProvider(provider);
}

StartedLogin KerberosPackage::StartLogin(std::string_view provider,
                                         std::string_view user,
                                         std::string_view target) {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  // The configuration reference stays valid for the whole call: the temporary shared_ptr lives to
  // the end of the statement, even if InitProvider replaces the entry meanwhile.
  return logins_.Start(provider, *ConfigOf(provider), user, target,
                       contexts_.ImpersonatedCache());
}

std::vector<uint8_t> KerberosPackage::ContinueLogin(
    std::string_view provider, std::span<const uint8_t> message) {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  return logins_.Continue(provider, *ConfigOf(provider), message);
}

AcceptedLogin KerberosPackage::AcceptLogin(std::string_view provider,
                                           std::string_view server,
                                           std::span<const uint8_t> message) {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  return logins_.Accept(provider, *ConfigOf(provider), server, message);
}

std::string KerberosPackage::AcquireCurrentSecurityContext(
    std::string_view name, const std::vector<Parameter>& parameters) {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  // Stays null when the caller gave parameters or the name is not configured; both cases then go
  // to Parse. With an empty list and an unknown name, Parse sees no parameters, so no
  // kTesmoKrbUnknownProvider arises here.
  std::shared_ptr<const KerberosConfig> config;
  if (parameters.empty()) {
    tesmo_kit::MutexLock providers_lock(providers_mutex_);
    auto configured = providers_.find(name);
    if (configured != providers_.end()) config = configured->second;
  }
  // The session manager passes its caller's parameters here and never
  // configures the provider.
  if (config == nullptr) config = KerberosConfig::Parse(name, parameters);
  // The cache name is passed on unchanged, even when empty; only the subject text is replaced.
  return contexts_.AcquireCurrent(name, config->credential_cache(),
                                  CacheSubject(config->credential_cache()));
}

void KerberosPackage::AssociateSecurityContext(std::string_view context_key,
                                               std::string_view session_key) {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.Associate(context_key, session_key);
}

bool KerberosPackage::LookupSecurityContext(std::string_view key) const {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  return contexts_.Lookup(key);
}

void KerberosPackage::Impersonate(std::string_view key) {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.Impersonate(key);
}

void KerberosPackage::Revert(std::string_view key) {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.Revert(key);
}

void KerberosPackage::ReleaseSecurityContext(std::string_view key) {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.Release(key);
}

void KerberosPackage::ReleaseAllSecurityContexts() {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.ReleaseAll();
}

void KerberosPackage::ReleaseAllProviderSecContexts(std::string_view provider) {
  tesmo_kit::ReaderLock lock(mutex_);
  RequireInitialized();
  contexts_.ReleaseProvider(provider);
}

// The caller must hold mutex_ until its operation ends, or Term could run between this check and
// the work it protects.
void KerberosPackage::RequireInitialized() const {
  if (!initialized_)
    Fail(kTesmoKrbNotInitialized, {},
         "SSOInitPackage has not been called, or SSOTermPackage has");
}

// Returns a shared reference rather than a pointer into the map, so the caller can use the
// configuration after providers_mutex_ is released. Fail must not return, since the iterator is
// dereferenced right after it.
std::shared_ptr<const KerberosConfig> KerberosPackage::ConfigOf(
    std::string_view provider) const {
  tesmo_kit::MutexLock lock(providers_mutex_);
  auto it = providers_.find(provider);
  if (it == providers_.end())
    Fail(kTesmoKrbUnknownProvider, {std::string(provider)},
         "provider " + std::string(provider) +
             " has not been set up by SSOInitProvider");
  return it->second;
}

}  // namespace tesmo_kerberos
