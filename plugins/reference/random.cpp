/*
 * Fills a caller's buffer from getrandom, asking again after short reads and signal interruptions
 * until no byte is left to fill or the kernel reports an error.
 */
#include "plugins/reference/random.h"

#include <sys/random.h>

#include <cerrno>

#include "plugins/kit/interface_text.h"
#include "plugins/reference/errors.h"

namespace tesmo_reference {

using tesmo_kit::Decimal;

void FillRandom(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Copied before building the error text can overwrite errno.
      const int error = errno;
      Fail(kTesmoRefRandomSourceFailed, {u"errno " + Decimal(error)},
           u"getrandom failed");
    }
    filled += static_cast<size_t>(got);
  }
}

}  // namespace tesmo_reference
