// wrapper_test_util.h: what the wrapper's tests and benchmarks see of its
// private side (whether its library is loaded, how many entry points it
// resolved, whether its package is initialised, an entry point as it was
// resolved) and its error path.
//
// Thread safety: as the wrapper's own; read it only while no other thread
// loads or unloads the wrapper.
#ifndef QUON_WRAPPER_WRAPPER_TEST_UTIL_H_
#define QUON_WRAPPER_WRAPPER_TEST_UTIL_H_

#include <cstdint>

#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/TesmoPlugin.h"

namespace QuonlibsecurityLite103 {

class CSSOWrapperTestPeer {
 public:
  static bool HasLibrary(const CSSOWrapper& wrapper) {
    return wrapper.m_pSharedLib != nullptr;
  }
  static int ResolvedEntryPoints(const CSSOWrapper& wrapper) {
    int resolved = 0;
#define QUON_COUNT_RESOLVED(name, args) \
  resolved += wrapper.m_FPTR_##name != nullptr ? 1 : 0;
    TESMO_ENTRY_POINTS(QUON_COUNT_RESOLVED)
#undef QUON_COUNT_RESOLVED
    return resolved;
  }
  static bool IsInitialized(CSSOWrapper& wrapper) {
    return wrapper.IsInitialized();
  }
  static PFN_SSOImpersonate ImpersonateEntry(const CSSOWrapper& wrapper) {
    return wrapper.m_FPTR_SSOImpersonate;
  }
  // Turns the plug-in error result `result` into a CSSOException exactly as
  // a failing guarded operation does, and throws it.
  [[noreturn]] static void RaiseError(CSSOWrapper& wrapper, uint32_t result) {
    wrapper.ThrowException(result);
  }
};

}  // namespace QuonlibsecurityLite103

#endif  // QUON_WRAPPER_WRAPPER_TEST_UTIL_H_
