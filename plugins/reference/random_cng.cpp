#include <windows.h>
// windows.h first: bcrypt.h builds on its types.
#include <bcrypt.h>

#include <algorithm>

#include "plugins/kit/interface_text.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/random.h"

namespace tesmo_reference {

using tesmo_kit::Decimal;

// The system's preferred generator, in pieces that fit CNG's ULONG counts.
void FillRandom(std::span<uint8_t> out) {
  constexpr size_t kMaxPiece = 1u << 30;
  size_t filled = 0;
  while (filled < out.size()) {
    const size_t piece = std::min(out.size() - filled, kMaxPiece);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + filled, static_cast<ULONG>(piece),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      Fail(kTesmoRefRandomSourceFailed,
           {u"NTSTATUS " + Decimal(static_cast<uint32_t>(status))},
           u"BCryptGenRandom failed");
    }
    filled += piece;
  }
}

}  // namespace tesmo_reference
