// kerberos_random.h: randomness from the kernel's random source
// (getrandom(2)) for exchange ids, context keys and cache names.
//
// Thread safety: call from any thread.
// Failure: throws ProviderError kTesmoKrbRandomSourceFailed when the kernel
// cannot deliver; nothing is ever made up in its place.
#ifndef TESMO_KERBEROS_KERBEROS_RANDOM_H_
#define TESMO_KERBEROS_KERBEROS_RANDOM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tesmo_kerberos {

// Fills `out` completely.
void FillRandom(std::span<uint8_t> out);

template <size_t N>
std::array<uint8_t, N> RandomBytes() {
  std::array<uint8_t, N> bytes;
  FillRandom(bytes);
  return bytes;
}

// Lower-case hexadecimal digits of `bytes`, two per byte.
std::string Hex(std::span<const uint8_t> bytes);

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_KERBEROS_RANDOM_H_
