/*
 * Fills buffers from getrandom, which may deliver less than asked or be interrupted by a signal,
 * so the loop goes on from the bytes already filled; FillRandom turns a failure into a
 * ProviderError.
 */
#include "plugins/kit/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "plugins/kit/interface_text.h"
#include "plugins/kit/provider_error.h"

namespace tesmo_kit {

bool TryFillRandom(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

void FillRandom(std::span<uint8_t> out, FailureCode failure) {
  if (TryFillRandom(out)) return;
  // Saved first, since building the error's strings below may overwrite errno.
  const int error = errno;
  throw ProviderError(failure.result, failure.msg_code,
                      {u"errno " + Decimal(static_cast<uint64_t>(error))},
                      u"getrandom failed");
}

}  // namespace tesmo_kit
