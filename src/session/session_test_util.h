// session_test_util.h: what the session manager's tests share: a peer that
// sees the manager's private state, the codes of its exceptions, the
// core-library service counters, and the operations that take a context key.
#ifndef QUON_SESSION_SESSION_TEST_UTIL_H_
#define QUON_SESSION_SESSION_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "QUONSecurityLite/ErrorCodes.h"
#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "src/session/SSOSessionManagerImpl.h"
#include "tamlib/locks.h"
#include "tamlib/refcount.h"
#include "tamlib/services.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/exception_text.h"

namespace QuonlibsecurityLite103 {

// The manager's private state, read under the locks that guard it.
class SSOSessionManagerImplTestPeer {
 public:
  static SSOSessionManagerImpl& Manager() {
    return static_cast<SSOSessionManagerImpl&>(*SSOSessionManager::instance());
  }
  static bool SingletonExists() {
    TamLib201::CSLocker locker(g_instanceLock);
    return SSOSessionManagerImpl::s_pSingleton != nullptr;
  }
  static TamLib201::CSmartRefCountPtr<CSSOWrapper> Wrapper(
      SSOSessionManagerImpl& manager) {
    TamLib201::CReadLocker locker(manager.m_lock);
    return manager.m_pDLLWrapper;
  }
  static TamLib201::CSmartRefCountPtr<ParameterCache> Cache(
      SSOSessionManagerImpl& manager) {
    TamLib201::CReadLocker locker(manager.m_lock);
    return manager.m_pParameterCache;
  }
};

}  // namespace QuonlibsecurityLite103

namespace quon_testing {

// The error code `op` throws as a SessionManagerException; 0 when it returns.
template <typename Op>
int32_t CodeFrom(Op&& op) {
  const std::optional<ManagerXn> xn = ManagerXnFrom(std::forward<Op>(op));
  return xn ? xn->code : 0;
}

// An exception the library made of nothing but a code.
inline ManagerXn CodeXn(int32_t code) {
  return ManagerXn{code, 4, {}, "libQUONSecurity: Internal error."};
}

// What the manager throws for a failure the library describes by a text.
inline ManagerXn ManagerTextXn(const std::string& details) {
  return ManagerXn{
      QuonlibsecurityLite103::kErrorDescribedByText, 4, {}, details};
}

// How often the core library's logger and resource manager were started and
// stopped, so far in this process.
struct ServiceCounts {
  long logger_starts = TamLib201::SLogger::InitializeCount();
  long logger_stops = TamLib201::SLogger::TerminateCount();
  long resources_starts = TamLib201::SResManager::InitializeCount();
  long resources_stops = TamLib201::SResManager::TerminateCount();

  // What happened since `before`, as {logger starts, logger stops, resource
  // manager starts, resource manager stops}.
  std::vector<long> Since(const ServiceCounts& before) const {
    return {logger_starts - before.logger_starts,
            logger_stops - before.logger_stops,
            resources_starts - before.resources_starts,
            resources_stops - before.resources_stops};
  }
};

// The operations that take nothing but a context key, in both its forms, and
// the entry point each one reaches.
struct KeyOperation {
  const char* name;
  tesmo_script::Entry entry;
  void (QuonlibsecurityLite103::SSOSessionManager::*wide)(
      const QuonlibsecurityLite103::SmartWCharString&);
  void (QuonlibsecurityLite103::SSOSessionManager::*narrow)(
      const QuonlibsecurityLite103::SmartAnsiString&);
};
using QuonlibsecurityLite103::SSOSessionManager;
inline const KeyOperation kKeyOperations[] = {
    {"ReleaseSecurityContext", tesmo_script::Entry::kSSOReleaseSecurityContext,
     &SSOSessionManager::ReleaseSecurityContext,
     &SSOSessionManager::ReleaseSecurityContext},
    {"Impersonate", tesmo_script::Entry::kSSOImpersonate,
     &SSOSessionManager::Impersonate, &SSOSessionManager::Impersonate},
    {"Revert", tesmo_script::Entry::kSSORevert, &SSOSessionManager::Revert,
     &SSOSessionManager::Revert},
};

}  // namespace quon_testing

#endif  // QUON_SESSION_SESSION_TEST_UTIL_H_
