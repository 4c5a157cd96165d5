// SSOSessionManager.h: the library's front door, the process-wide session
// manager.
//
// Use:
//   SSOSessionManager* manager = SSOSessionManager::instance();
//   manager->InitPackage();              // loads and initialises the provider
//   manager->AcquireCurrentSecurityContext(name, params, sessionKey);
//   manager->Impersonate(sessionKey); ... manager->Revert(sessionKey);
//   manager->ReleaseSecurityContext(sessionKey);
//   manager->TermPackage();              // may be followed by InitPackage again
//
// Order of calls: instance() first (it never initialises anything); then
// InitPackage; every other operation fails with 61219 until InitPackage has
// succeeded and after TermPackage. A second InitPackage fails with 61219 and
// leaves the first one working.
//
// Thread safety: safe to call from any thread. InitPackage and TermPackage
// hold the manager exclusively, so no other call runs, and no call reaches the
// provider, while the provider is being loaded or unloaded. Every other
// operation holds it shared: they run in parallel and the provider receives
// concurrent calls.
//
// Failure: every operation reports failure by throwing a
// SessionManagerException; out-arguments are written only on success.
// Ownership: the manager is never deleted; every text and array is the
// caller's.
#ifndef QUONSECURITYLITE_SSOSESSIONMANAGER_H_
#define QUONSECURITYLITE_SSOSESSIONMANAGER_H_

#include <cstdint>

#include "QUONSecurityLite/Export.h"
#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SessionManagerException.h"

namespace QuonlibsecurityLite103 {

class QUONSECURITY_EXPORT SSOSessionManager {
 public:
  enum ManagerType : int32_t {
    UNINITIALIZED = 0,
    MANAGED_SERVER = 1,  // no operation of the library enters this state
    UNMANAGED_SERVER = 2,
  };

  // The one manager of the process, created on first use; never null.
  static SSOSessionManager* instance();

  SSOSessionManager(const SSOSessionManager&) = default;
  SSOSessionManager& operator=(const SSOSessionManager&) = default;
  virtual ~SSOSessionManager();

  virtual ManagerType GetType() = 0;
  // Loads the SSO provider and initialises its package.
  virtual void InitPackage() = 0;
  // Terminates the provider's package and unloads it.
  virtual void TermPackage() = 0;

  // Stores a copy of the parameters under the key, replacing an earlier entry.
  virtual void SetParameters(const SmartAnsiString& i_key,
                             const AnsiParasArray& i_params) = 0;
  virtual void SetParameters(const SmartWCharString& i_key,
                             const WCharParasArray& i_params) = 0;

  // Checks a token that a client presents; a session key the provider knows
  // comes back unchanged as the session key.
  virtual void AcquireContext(const SmartWCharString& i_token,
                              SmartWCharString& o_sessionKey) = 0;
  virtual void AcquireContext(const SmartAnsiString& i_token,
                              SmartAnsiString& o_sessionKey) = 0;

  // Acquires a security context for the current user and returns its session
  // key. `i_name` goes to the provider unchanged.
  virtual void AcquireCurrentSecurityContext(const SmartWCharString& i_name,
                                             const WCharParasArray& i_params,
                                             SmartWCharString& o_sessionKey) = 0;
  virtual void AcquireCurrentSecurityContext(const SmartAnsiString& i_name,
                                             const AnsiParasArray& i_params,
                                             SmartAnsiString& o_sessionKey) = 0;

  virtual void ReleaseSecurityContext(const SmartWCharString& i_sessionKey) = 0;
  virtual void ReleaseSecurityContext(const SmartAnsiString& i_sessionKey) = 0;
  virtual void ReleaseAllSecurityContexts() = 0;
  virtual void Impersonate(const SmartWCharString& i_sessionKey) = 0;
  virtual void Impersonate(const SmartAnsiString& i_sessionKey) = 0;
  virtual void Revert(const SmartWCharString& i_sessionKey) = 0;
  virtual void Revert(const SmartAnsiString& i_sessionKey) = 0;

 protected:
  SSOSessionManager() = default;
};

}  // namespace QuonlibsecurityLite103

#endif  // QUONSECURITYLITE_SSOSESSIONMANAGER_H_
