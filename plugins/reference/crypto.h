// crypto.h: the provider's cryptographic primitives, from the platform's own
// library: libcrypto on Linux (crypto_openssl.cpp), CNG on Windows
// (crypto_cng.cpp). Both give the same bytes, so providers on either
// platform log each other in.
//
// Thread safety: call from any thread.
#ifndef TESMO_REFERENCE_CRYPTO_H_
#define TESMO_REFERENCE_CRYPTO_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace tesmo_reference {

inline constexpr size_t kHmacSha256Bytes = 32;

// Writes HMAC-SHA-256 under `key` over `data` to `out`, which is
// kHmacSha256Bytes long. False when the platform's library fails; `out` is
// then unspecified.
bool ComputeHmacSha256(std::span<const uint8_t> key,
                       std::span<const uint8_t> data, std::span<uint8_t> out);

// Wipes whatever the primitives keep of the keys they last used.
void WipeHmacState();

// Whether the `size` bytes at `a` and `b` are equal, in a time that does not
// depend on where they differ.
bool EqualInConstantTime(const void* a, const void* b, size_t size);

// Zeroes `size` bytes at `data` in a way the compiler cannot drop.
void WipeBytes(void* data, size_t size);

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_CRYPTO_H_
