// SSOSessionManager.h: the library's front door, the process-wide session
// manager through which callers reach the SSO provider plug-in.
//
// Use:
//   SSOSessionManager* manager = SSOSessionManager::instance();
//   manager->InitPackage();              // loads and initialises the provider
//   manager->AcquireCurrentSecurityContext(name, params, sessionKey);
//   manager->Impersonate(sessionKey); ... manager->Revert(sessionKey);
//   manager->ReleaseSecurityContext(sessionKey);
//   manager->TermPackage();              // InitPackage may follow again
//
// Order of calls: instance() first (it never initialises anything); then
// InitPackage; every other operation fails with 61219 until InitPackage has
// succeeded and again after TermPackage. A second InitPackage fails with 61219
// and leaves the first one working. A failed InitPackage leaves the manager
// uninitialised, as it found it; it may simply be called again.
//
// Session keys: AcquireCurrentSecurityContext hands out a session key, the
// text "LIBQUONSECURITY" followed by the provider's own key for the context.
// AcquireContext accepts only such keys, and only while the provider still
// knows them. The other operations pass a key to the provider unchanged and
// check nothing about it. The manager keeps no table of keys: contexts live in
// the provider, and a TermPackage ends them all.
//
// Text: every operation that takes text has a narrow (UTF-8) and a wide
// (UTF-16) form with the same results; a text that cannot be converted from
// one to the other becomes "?".
//
// Thread safety: every operation may be called from any thread at any time.
// instance() is serialised. InitPackage and TermPackage hold the manager
// exclusively: they wait for the calls in flight to end, and no other call
// runs, nor reaches the provider, while the provider is being loaded,
// initialised, terminated or unloaded. Every other operation holds the manager
// shared for its whole run: they run in parallel, so the provider receives
// concurrent calls. Nothing calls back into the caller.
//
// Calls from the provider: an entry point that the manager called for one of
// the shared operations may call back into the manager on the same thread,
// any operation but InitPackage and TermPackage; the call goes ahead at once,
// even while a TermPackage (or InitPackage) waits for the shared holds to
// end. SSOInitPackage and SSOTermPackage run with the manager held
// exclusively and may call GetType only. InitPackage and TermPackage from a
// provider's entry point wait for that entry point, that is forever, and so
// does a callback that the provider makes on another thread while an entry
// point waits for it. An entry point that never returns keeps every later
// InitPackage and TermPackage waiting.
//
// Failure: an operation reports failure by throwing a SessionManagerException
// (catch it by const reference); its code tells what happened (see
// SessionManagerException.h), and a failure inside the provider carries the
// provider's own code, arguments and details. Out of memory arrives as code
// 42502 or, where it strikes while copying or converting text, as
// std::bad_alloc. Besides these two, one more exception type may arrive: see
// AcquireCurrentSecurityContext.
// Out-arguments are written only on success; after a failure they hold what
// they held before. No failure changes the manager's state (a failed
// InitPackage undoes what it did).
//
// Ownership: the manager is never deleted; every text and array is the
// caller's, only read (in-arguments) or overwritten (out-arguments).
#ifndef QUONSECURITYLITE_SSOSESSIONMANAGER_H_
#define QUONSECURITYLITE_SSOSESSIONMANAGER_H_

#include <cstdint>

#include "QUONSecurityLite/Export.h"
#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SessionManagerException.h"

namespace QuonlibsecurityLite103 {

// The process-wide session manager: the road of a request from the
// provider's package to a security context and back. Every operation may
// be called from any thread.
class QUONSECURITY_EXPORT SSOSessionManager {
 public:
  // What the manager is set up as.
  enum ManagerType : int32_t {
    UNINITIALIZED = 0,
    MANAGED_SERVER = 1,  // no operation of the library enters this state
    UNMANAGED_SERVER = 2,
  };

  // The one manager of the process, created on first use; never null. Out of
  // memory creating it: 42502, and the next call tries again.
  static SSOSessionManager* instance();

  // Copies nothing of the process's manager: it is reached by instance().
  SSOSessionManager(const SSOSessionManager&) = default;
  // Assigns nothing: the manager holds its state in the library.
  SSOSessionManager& operator=(const SSOSessionManager&) = default;
  virtual ~SSOSessionManager();

  // UNINITIALIZED, or UNMANAGED_SERVER between a successful InitPackage and
  // the TermPackage that ends it.
  virtual ManagerType GetType() = 0;
  // Finds the provider through the registry, loads it and initialises its
  // package; the manager is UNMANAGED_SERVER afterwards. Already initialised:
  // 61219. A provider that cannot be found, loaded or initialised: the
  // failure as the provider wrapper describes it (code 42500 and a text, or
  // the provider's own error); the manager stays UNINITIALIZED.
  virtual void InitPackage() = 0;
  // Terminates the provider's package and unloads it; UNINITIALIZED
  // afterwards. A failure of the provider's own termination does not stop it.
  // Not initialised: 61219.
  virtual void TermPackage() = 0;

  // Stores a copy of the parameters under the key, replacing an earlier entry
  // (a narrow and a wide key with the same characters are the same key).
  virtual void SetParameters(const SmartAnsiString& i_key,
                             const AnsiParasArray& i_params) = 0;
  // As above, in wide texts.
  virtual void SetParameters(const SmartWCharString& i_key,
                             const WCharParasArray& i_params) = 0;

  // Checks a token that a client presents; a session key the provider knows
  // comes back unchanged in `o_sessionKey`. An empty token: 61218. A token
  // without "LIBQUONSECURITY" (a logon token, which this mode does not take):
  // 61219, and the provider is not asked. A key the provider does not know:
  // 61211.
  virtual void AcquireContext(const SmartWCharString& i_token,
                              SmartWCharString& o_sessionKey) = 0;
  // As above, in narrow texts.
  virtual void AcquireContext(const SmartAnsiString& i_token,
                              SmartAnsiString& o_sessionKey) = 0;

  // Acquires a security context for the current user from the provider and
  // puts its session key in `o_sessionKey`. `i_name` and the parameters go to
  // the provider unchanged (node by node, in order; only the low 8 bits of an
  // attribute). The provider giving no key, or an empty one: 61218. The
  // provider's key always goes back to it; should handing it back fail, that
  // failure arrives as the wrapper's CSSOException (SSOException.h), the one
  // exception the manager lets through as it is. A call that fails after the
  // provider created the context (the association refused, memory running
  // out) first has the provider release it again, with the provider's key;
  // a failure of that release is swallowed.
  virtual void AcquireCurrentSecurityContext(
      const SmartWCharString& i_name, const WCharParasArray& i_params,
      SmartWCharString& o_sessionKey) = 0;
  // As above, in narrow texts.
  virtual void AcquireCurrentSecurityContext(const SmartAnsiString& i_name,
                                             const AnsiParasArray& i_params,
                                             SmartAnsiString& o_sessionKey) = 0;

  // Each passes the session key to the provider's operation of the same name.
  virtual void ReleaseSecurityContext(const SmartWCharString& i_sessionKey) = 0;
  // As above, in narrow texts.
  virtual void ReleaseSecurityContext(const SmartAnsiString& i_sessionKey) = 0;
  // Releases every security context of the provider.
  virtual void ReleaseAllSecurityContexts() = 0;
  // The calling thread acts as the user of the session key's context.
  virtual void Impersonate(const SmartWCharString& i_sessionKey) = 0;
  // As above, in narrow texts.
  virtual void Impersonate(const SmartAnsiString& i_sessionKey) = 0;
  // Ends Impersonate: the thread is itself again.
  virtual void Revert(const SmartWCharString& i_sessionKey) = 0;
  // As above, in narrow texts.
  virtual void Revert(const SmartAnsiString& i_sessionKey) = 0;

 protected:
  SSOSessionManager() = default;
};

}  // namespace QuonlibsecurityLite103

#endif  // QUONSECURITYLITE_SSOSESSIONMANAGER_H_
