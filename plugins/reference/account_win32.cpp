// The process's user account on Windows: the name of the user its token
// stands for (GetUserNameW). Windows accounts have SIDs, not numeric ids, so
// uid and gid stay 0.
#include <windows.h>

#include <string>

#include "plugins/kit/interface_text.h"
#include "plugins/reference/context_table.h"
#include "plugins/reference/errors.h"

namespace tesmo_reference {

using tesmo_kit::Decimal;

SecurityContext CurrentUserAccount() {
  // UNLEN, the longest user name, and its terminator.
  wchar_t name[257];
  DWORD length = sizeof name / sizeof name[0];
  if (!GetUserNameW(name, &length) || length <= 1) {
    const DWORD error = GetLastError();
    Fail(kTesmoRefUserLookupFailed, {u"0", u"error " + Decimal(error)},
         u"GetUserNameW: error " + Decimal(error));
  }
  SecurityContext context;
  // The length counts the terminator.
  context.user.assign(reinterpret_cast<const char16_t*>(name), length - 1);
  return context;
}

}  // namespace tesmo_reference
