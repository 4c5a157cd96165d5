// security_contexts.h: the provider's security contexts (a user's Kerberos
// credentials, copied into a memory cache of the context's own), the session
// keys that stand for them, and each thread's impersonations.
//
// Thread safety: every operation may be called from any number of threads
// at once; one lock guards the table. Impersonation is per thread, as the
// Kerberos library's cache name is: what one thread impersonates does not
// change what another one does. Each thread keeps its impersonations as a
// stack (innermost last) of the contexts and the cache names beneath them,
// shared by every table, since the library's name is one per thread.
// Releasing a context destroys its memory cache at once, which ends its
// impersonations on every thread: a thread that still names the cache finds
// no credentials in it, and its next call here drops the released contexts
// from its stack and goes back to the name beneath them.
// Keys: a context's own key is 32 hex digits from 128 bits of the kernel's
// random source; a session key is any non-empty text the caller associates.
// Keys are credentials: no error names one.
// Failure: every refusal throws ProviderError; the table is unchanged then.
#ifndef TESMO_KERBEROS_SECURITY_CONTEXTS_H_
#define TESMO_KERBEROS_SECURITY_CONTEXTS_H_

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/kit/lock_annotations.h"
#include "plugins/kit/mutex.h"

namespace tesmo_kerberos {

struct ContextState;

class SecurityContexts {
 public:
  SecurityContexts();
  // Releases every context.
  ~SecurityContexts();
  SecurityContexts(const SecurityContexts&) = delete;
  SecurityContexts& operator=(const SecurityContexts&) = delete;

  // Creates a context owned by `provider` from the credentials in
  // `source_cache` (empty: the default; on a thread that impersonates, the
  // impersonated context's instead) and returns its key. `source_subject`
  // names the source in error texts. Throws kTesmoKrbNoCredentials,
  // kTesmoKrbCredentialsExpired.
  std::string AcquireCurrent(std::string_view provider,
                             const std::string& source_cache,
                             std::string_view source_subject);

  // Lets `session_key` stand for the context whose own key is `context_key`.
  // Associating the same pair again is accepted. Throws kTesmoKrbUnknownKey
  // when `context_key` is not a context's own key, kTesmoKrbInvalidArgument
  // for an empty session key, kTesmoKrbKeyInUse when the session key already
  // stands for another context.
  void Associate(std::string_view context_key, std::string_view session_key);

  // True when `key` is a context's own key or a session key.
  bool Lookup(std::string_view key) const;
  // The principal of the context `key` stands for, or nullopt.
  std::optional<std::string> PrincipalOf(std::string_view key) const;

  // Makes the context of `key` the calling thread's credentials; nests.
  // Throws kTesmoKrbUnknownKey.
  void Impersonate(std::string_view key);
  // Ends the calling thread's last impersonation, which must be of the
  // context of `key`, and restores the cache name beneath it. Throws
  // kTesmoKrbUnknownKey, or kTesmoKrbUnbalancedRevert.
  void Revert(std::string_view key);
  // The memory cache the calling thread impersonates last, or nullopt.
  std::optional<std::string> ImpersonatedCache();

  // Release the context of `key` (throws kTesmoKrbUnknownKey), every
  // context, or every context of `provider` (returns how many went), with
  // their session keys and credentials.
  void Release(std::string_view key);
  void ReleaseAll();
  size_t ReleaseProvider(std::string_view provider);

  size_t size() const;

 private:
  using ContextRef = std::shared_ptr<ContextState>;
  using KeyTable = std::map<std::string, ContextRef, std::less<>>;

  ContextRef Resolve(std::string_view key) const TESMO_KIT_REQUIRES(mutex_);
  ContextRef ResolveOrFail(std::string_view key) const;
  // Erases the contexts that `doomed` picks with their session keys, ends
  // them outside the lock and settles the calling thread. Returns how many.
  template <typename Predicate>
  size_t EraseContexts(Predicate doomed);

  mutable tesmo_kit::Mutex mutex_;
  // By own key.
  KeyTable contexts_ TESMO_KIT_GUARDED_BY(mutex_);
  KeyTable session_keys_ TESMO_KIT_GUARDED_BY(mutex_);
};

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_SECURITY_CONTEXTS_H_
