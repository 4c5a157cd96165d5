// The library's process-wide objects, in the order in which they must be
// built; see LibraryStatics.h.
#include "foundations/LibraryStatics.h"

#include "QUONSecurityLite/SSOException.h"

namespace QuonlibsecurityLite103 {

// 1. The session manager's out-of-memory InternalException joins here, first.

const CSSOException CSSOException::m_xn_OutOfMemXn(
    int32_t{42502}, TamLib201::SWCharString(u"Out of memory in CSSOWrapper."));

TamLib201::CS_Wrapper g_instanceLock;

const TamLib201::SWCharString g_ssSessionKeyMarker(u"LIBQUONSECURITY");

}  // namespace QuonlibsecurityLite103
