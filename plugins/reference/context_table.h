// context_table.h: the security contexts of the provider, the session keys
// that stand for them, and each thread's impersonations.
//
// Thread safety: every operation may be called from any number of threads
// at once; one lock guards the table. Impersonation is per thread: what one
// thread impersonates does not change what another one does.
// Keys: a context's own key is 32 hex digits from 128 bits of the kernel's
// random source; a session key is any non-empty text the caller associates.
// Keys are credentials: no error names one.
// Failure: every refusal throws ProviderError; the table is unchanged then.
#ifndef TESMO_REFERENCE_CONTEXT_TABLE_H_
#define TESMO_REFERENCE_CONTEXT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plugins/kit/mutex.h"

namespace tesmo_reference {

// What a security context is: a user account, owned by a provider.
struct SecurityContext {
  std::u16string key;
  std::u16string provider;
  std::u16string user;
  // The account's user and group id on POSIX systems; 0 on Windows, whose
  // accounts have SIDs instead.
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// The account of the process's effective user: getpwuid_r(geteuid()) on
// POSIX systems (account_posix.cpp), GetUserNameW on Windows
// (account_win32.cpp).
// Throws ProviderError kTesmoRefUserLookupFailed when it has none.
SecurityContext CurrentUserAccount();

class ContextTable {
 public:
  ContextTable();
  ~ContextTable();
  ContextTable(const ContextTable&) = delete;
  ContextTable& operator=(const ContextTable&) = delete;

  // Creates a context for the process's effective user, owned by
  // `provider`, and returns its key.
  std::u16string AcquireCurrent(std::u16string_view provider);

  // Lets `session_key` stand for the context whose own key is `context_key`.
  // Associating the same pair again is accepted. Throws kTesmoRefUnknownKey
  // when `context_key` is not a context's own key, kTesmoRefInvalidArgument
  // for an empty session key, kTesmoRefKeyInUse when the session key already
  // stands for something else.
  void Associate(std::u16string_view context_key,
                 std::u16string_view session_key);

  // True when `key` is a context's own key or a session key.
  bool Lookup(std::u16string_view key) const;

  // The context that `key` stands for, or nullopt.
  std::optional<SecurityContext> Find(std::u16string_view key) const;

  // Makes the context of `key` the calling thread's current one; nests.
  // Throws kTesmoRefUnknownKey.
  void Impersonate(std::u16string_view key);

  // Ends the calling thread's last impersonation, which must be of the
  // context of `key`. Throws kTesmoRefUnknownKey, or kTesmoRefUnbalancedRevert
  // when the thread is not impersonating that context last.
  void Revert(std::u16string_view key);

  // The context that the calling thread impersonates last, or nullopt.
  std::optional<SecurityContext> Impersonated() const;

  // Release the context of `key` (throws kTesmoRefUnknownKey), every
  // context, or every context of `provider` (returns how many went). Their
  // session keys go with them, and so do their impersonations on every
  // thread.
  void Release(std::u16string_view key);
  void ReleaseAll();
  size_t ReleaseProvider(std::u16string_view provider);

  size_t size() const;

 private:
  // Shared with the thread-exit hooks, which drop a finished thread's
  // impersonations.
  struct State;

  std::shared_ptr<State> state_;
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_CONTEXT_TABLE_H_
