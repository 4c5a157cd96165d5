// The library's process-wide objects, in the order in which they must be
// built; see LibraryStatics.h.
#include "src/foundations/LibraryStatics.h"

#include "QUONSecurityLite/ErrorCodes.h"
#include "QUONSecurityLite/SSOException.h"
#include "src/foundations/ExceptionImpl.h"

namespace QuonlibsecurityLite103 {

const InternalException s_xn_OutOfMemXn(kErrorOutOfMemory);

const CSSOException CSSOException::m_xn_OutOfMemXn(
    kErrorOutOfMemory,
    TamLib201::SWCharString(u"Out of memory in CSSOWrapper."));

TamLib201::CS_Wrapper g_instanceLock;

const TamLib201::SWCharString g_ssSessionKeyMarker(u"LIBQUONSECURITY");

}  // namespace QuonlibsecurityLite103
