// The Windows form of random_source.cpp: the system's preferred generator
// through CNG's BCryptGenRandom.
#include <windows.h>
// windows.h first: bcrypt.h builds on its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstddef>

#include "plugins/kit/interface_text.h"
#include "plugins/kit/provider_error.h"
#include "plugins/kit/random_source.h"

namespace tesmo_kit {
namespace {

// Fills `out` in pieces that fit CNG's ULONG counts; answers the first
// failing NTSTATUS, or 0 when all of `out` is filled.
NTSTATUS FillFromSystem(std::span<uint8_t> out) {
  constexpr size_t kMaxPiece = size_t{1} << 30;
  size_t filled = 0;
  while (filled < out.size()) {
    const size_t piece = std::min(out.size() - filled, kMaxPiece);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + filled, static_cast<ULONG>(piece),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return status;
    filled += piece;
  }
  return 0;
}

}  // namespace

bool TryFillRandom(std::span<uint8_t> out) { return FillFromSystem(out) >= 0; }

void FillRandom(std::span<uint8_t> out, FailureCode failure) {
  const NTSTATUS status = FillFromSystem(out);
  if (status >= 0) return;
  throw ProviderError(failure.result, failure.msg_code,
                      {u"NTSTATUS " + Decimal(static_cast<uint64_t>(
                                          static_cast<ULONG>(status)))},
                      u"BCryptGenRandom failed");
}

}  // namespace tesmo_kit
