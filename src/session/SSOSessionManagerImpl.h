// SSOSessionManagerImpl.h: the one implementation of SSOSessionManager, the
// process-wide object behind SSOSessionManager::instance().
//
// It owns the parameter cache and the plug-in wrapper from InitPackage to
// TermPackage and guards them, and its state, with one reader/writer lock:
// exclusive for InitPackage and TermPackage, shared for every other operation
// for its whole run, plug-in calls included. Whenever nobody holds the lock
// exclusively, either the state is UNINITIALIZED and both pointers are empty,
// or it is UNMANAGED_SERVER and both are set.
//
// Lock order: m_lock first, then the wrapper's or the cache's own lock; the
// instance lock is only ever held alone. Neither the wrapper nor the cache
// calls back into the manager.
//
// Failure: every failure of the manager's own is an InternalException; a
// CSSOException from a wrapper call becomes an InternalException made from it
// (see SSOSessionManager.h for the one that is let through).
#ifndef QUON_SESSION_SSOSESSIONMANAGERIMPL_H_
#define QUON_SESSION_SSOSESSIONMANAGERIMPL_H_

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOSessionManager.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "src/foundations/LibraryStatics.h"
#include "src/params/ParameterCache.h"
#include "src/params/SmartParasSeq.h"
#include "tamlib/locks.h"
#include "tamlib/refcount.h"
#include "tamlib/strings.h"
#include "tamlib/thread_annotations.h"

namespace QuonlibsecurityLite103 {

class SSOSessionManagerImpl : public SSOSessionManager {
 public:
  using ParasPtr = TamLib201::CSmartRefCountPtr<SmartParasSeq>;

  // UNINITIALIZED, no cache, no wrapper; starts nothing.
  SSOSessionManagerImpl();
  // Shuts the package down as TermPackage would, without the lock, and
  // swallows whatever that throws. No other thread may use the object.
  ~SSOSessionManagerImpl() override;
  SSOSessionManagerImpl(const SSOSessionManagerImpl&) = delete;
  SSOSessionManagerImpl& operator=(const SSOSessionManagerImpl&) = delete;

  ManagerType GetType() override;
  void InitPackage() override;
  void TermPackage() override;

  void SetParameters(const SmartAnsiString& i_key,
                     const AnsiParasArray& i_params) override;
  void SetParameters(const SmartWCharString& i_key,
                     const WCharParasArray& i_params) override;
  void AcquireContext(const SmartWCharString& i_token,
                      SmartWCharString& o_sessionKey) override;
  void AcquireContext(const SmartAnsiString& i_token,
                      SmartAnsiString& o_sessionKey) override;
  void AcquireCurrentSecurityContext(const SmartWCharString& i_name,
                                     const WCharParasArray& i_params,
                                     SmartWCharString& o_sessionKey) override;
  void AcquireCurrentSecurityContext(const SmartAnsiString& i_name,
                                     const AnsiParasArray& i_params,
                                     SmartAnsiString& o_sessionKey) override;
  void ReleaseSecurityContext(const SmartWCharString& i_sessionKey) override;
  void ReleaseSecurityContext(const SmartAnsiString& i_sessionKey) override;
  void ReleaseAllSecurityContexts() override;
  void Impersonate(const SmartWCharString& i_sessionKey) override;
  void Impersonate(const SmartAnsiString& i_sessionKey) override;
  void Revert(const SmartWCharString& i_sessionKey) override;
  void Revert(const SmartAnsiString& i_sessionKey) override;

 private:
  friend class SSOSessionManager;
  friend class SSOSessionManagerImplTestPeer;

  // Creates the cache and the wrapper where missing and has the wrapper
  // initialise the package. On any failure both pointers are emptied and the
  // exception travels on.
  void PreInit() REQUIRES(m_lock);
  // Terminates and unloads the package, releases wrapper and cache and stops
  // the core library's services; does nothing when UNINITIALIZED. A failure
  // of the wrapper's TermPackage is only traced.
  void TermPackageNoLock() REQUIRES(m_lock);
  // The body of both AcquireCurrentSecurityContext forms. `i_pParas` may be
  // empty (the plug-in then receives a null chain). On success
  // `o_sessionKey` (SmartWCharString or SmartAnsiString) holds the marker
  // followed by the plug-in's key; it is written under the lock, so that a
  // failure to write it can still release the context the plug-in created.
  template <typename SmartText>
  void AcquireCurrentSecurityContextHelper(
      const TamLib201::SWCharString& i_ssName, ParasPtr i_pParas,
      SmartText& o_sessionKey);
  // The wrapper, for an operation that needs the plug-in: 61219 when the
  // package is not initialised, and also, after an assertion report with
  // `i_pszNotLoaded`, when there is no wrapper.
  CSSOWrapper& LoadedWrapper(const char* i_pszNotLoaded)
      REQUIRES_SHARED(m_lock);

  // Created by the first instance() and never deleted.
  static SSOSessionManagerImpl* s_pSingleton GUARDED_BY(g_instanceLock);

  TamLib201::CRWLock m_lock;
  ManagerType m_eType GUARDED_BY(m_lock);
  TamLib201::CSmartRefCountPtr<ParameterCache> m_pParameterCache
      GUARDED_BY(m_lock);
  TamLib201::CSmartRefCountPtr<CSSOWrapper> m_pDLLWrapper GUARDED_BY(m_lock);
};

}  // namespace QuonlibsecurityLite103

#endif  // QUON_SESSION_SSOSESSIONMANAGERIMPL_H_
