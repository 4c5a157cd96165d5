// The process's user account on POSIX systems: getpwuid_r(geteuid()).
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "plugins/kit/interface_text.h"
#include "plugins/reference/context_table.h"
#include "plugins/reference/errors.h"

namespace tesmo_reference {

using tesmo_kit::Decimal;
using tesmo_kit::ToUtf16;

namespace {

// getpwuid_r needs a scratch buffer; an account larger than this is refused
// rather than chased without end.
constexpr size_t kMaxAccountBuffer = size_t{1} << 20;

[[noreturn]] void FailUserLookup(uid_t uid, std::u16string reason) {
  Fail(kTesmoRefUserLookupFailed, {Decimal(uid), reason},
       u"getpwuid_r for user id " + Decimal(uid) + u": " + reason);
}

}  // namespace

SecurityContext CurrentUserAccount() {
  const uid_t uid = geteuid();
  // Only a starting size: sysconf answers -1 when the system names no limit, and the loop below
  // grows the buffer when an entry needs more.
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error =
        getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == EINTR) continue;
    // From 1024 bytes, ten doublings reach 1048576, the bound; a further ERANGE then falls through
    // and is reported as an errno.
    if (error == ERANGE && buffer.size() < kMaxAccountBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0) FailUserLookup(uid, u"errno " + Decimal(error));
    // getpwuid_r answers 0 with a null result when no entry matches, so this case has no errno to
    // report.
    if (found == nullptr) FailUserLookup(uid, u"no such account");
    // The entry's strings point into the buffer, so the name is converted to an owned string
    // before the buffer goes.
    std::optional<std::u16string> name = ToUtf16(entry.pw_name);
    if (!name || name->empty())
      FailUserLookup(uid, u"the account name is not UTF-8 text");
    SecurityContext context;
    context.user = std::move(*name);
    context.uid = entry.pw_uid;
    context.gid = entry.pw_gid;
    return context;
  }
}

}  // namespace tesmo_reference
