/*
 * Adapts the kit's random source so that its failures carry this provider's result and message
 * codes, and spells bytes as hex.
 */
#include "plugins/kerberos/kerberos_random.h"

#include "plugins/kerberos/kerberos_error.h"
#include "plugins/kit/random_source.h"

namespace tesmo_kerberos {

void FillRandom(std::span<uint8_t> out) {
  tesmo_kit::FillRandom(out, {kTesmoKrbRandomSourceFailed,
                              MessageCodeFor(kTesmoKrbRandomSourceFailed)});
}

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    // High nibble first, so 0xa5 becomes "a5".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

}  // namespace tesmo_kerberos
