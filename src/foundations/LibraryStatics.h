// LibraryStatics.h: the library's process-wide objects, built when the library
// is loaded, in one translation unit so that their order is fixed:
//   1. the session manager's out-of-memory InternalException (42502);
//   2. CSSOException::m_xn_OutOfMemXn (42502);
//   3. the instance lock that serialises SSOSessionManager::instance();
//   4. the session-key marker "LIBQUONSECURITY".
// They are destroyed when the library is unloaded.
#ifndef QUON_FOUNDATIONS_LIBRARYSTATICS_H_
#define QUON_FOUNDATIONS_LIBRARYSTATICS_H_

#include "tamlib/locks.h"
#include "tamlib/strings.h"

namespace QuonlibsecurityLite103 {

extern TamLib201::CS_Wrapper g_instanceLock;
extern const TamLib201::SWCharString g_ssSessionKeyMarker;

}  // namespace QuonlibsecurityLite103

#endif  // QUON_FOUNDATIONS_LIBRARYSTATICS_H_
