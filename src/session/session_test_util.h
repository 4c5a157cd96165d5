// session_test_util.h: what the session manager's tests share: a peer that
// sees the manager's private state, the exception in comparable form, the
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

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "src/session/SSOSessionManagerImpl.h"
#include "tamlib/locks.h"
#include "tamlib/refcount.h"
#include "tamlib/services.h"
#include "testing/plugins/scriptable/tesmo_script.h"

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

namespace session_test {

// The four things a caller can read from a SessionManagerException.
struct Xn {
  int32_t code = 0;
  uint32_t category = 0;
  std::vector<std::string> args;
  std::string details;
  bool operator==(const Xn&) const = default;
};

inline void PrintTo(const Xn& xn, std::ostream* os) {
  *os << "{code " << xn.code << ", category " << xn.category << ", args [";
  for (size_t i = 0; i < xn.args.size(); ++i) {
    *os << (i ? ", " : "") << '"' << xn.args[i] << '"';
  }
  *os << "], details \"" << xn.details << "\"}";
}

inline Xn XnOf(const SessionManagerException& e) {
  Xn xn{e.GetErrorCode(), e.GetErrorCategory(), {}, {}};
  AnsiStringArray args;
  e.GetErrorArgs(args);
  for (uint64_t i = 0; i < args.GetSize(); ++i) {
    xn.args.push_back(args.GetAt(i).c_str());
  }
  SmartAnsiString details;
  e.GetErrorDetails(details);
  xn.details = details.c_str();
  return xn;
}

// What `op` throws as a SessionManagerException; none when it returns.
template <typename Op>
std::optional<Xn> XnFrom(Op&& op) {
  try {
    op();
  } catch (const SessionManagerException& e) {
    return XnOf(e);
  }
  return std::nullopt;
}

// The error code `op` throws; 0 when it returns.
template <typename Op>
int32_t CodeFrom(Op&& op) {
  const std::optional<Xn> xn = XnFrom(std::forward<Op>(op));
  return xn ? xn->code : 0;
}

// An exception the library made of nothing but a code.
inline Xn CodeXn(int32_t code) {
  return Xn{code, 4, {}, "libQUONSecurity: Internal error."};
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
  TesmoScript::Entry entry;
  void (SSOSessionManager::*wide)(const SmartWCharString&);
  void (SSOSessionManager::*narrow)(const SmartAnsiString&);
};
inline const KeyOperation kKeyOperations[] = {
    {"ReleaseSecurityContext", TesmoScript::Entry::kSSOReleaseSecurityContext,
     &SSOSessionManager::ReleaseSecurityContext,
     &SSOSessionManager::ReleaseSecurityContext},
    {"Impersonate", TesmoScript::Entry::kSSOImpersonate,
     &SSOSessionManager::Impersonate, &SSOSessionManager::Impersonate},
    {"Revert", TesmoScript::Entry::kSSORevert, &SSOSessionManager::Revert,
     &SSOSessionManager::Revert},
};

}  // namespace session_test
}  // namespace QuonlibsecurityLite103

#endif  // QUON_SESSION_SESSION_TEST_UTIL_H_
