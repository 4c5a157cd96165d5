// siphash.h: SipHash-2-4, a keyed hash for short inputs, for choosing where
// a value goes in a table so that whoever supplies or sees the values cannot
// aim them at one place without the key.
//
// Thread safety: a pure function; call from any thread.
#ifndef TESMO_REFERENCE_SIPHASH_H_
#define TESMO_REFERENCE_SIPHASH_H_

#include <array>
#include <cstdint>
#include <span>

namespace tesmo_reference {

// The 128-bit key, as its two little-endian halves.
using SipKey = std::array<uint64_t, 2>;

// SipHash-2-4 of `data` under `key`, its 8 output bytes read little-endian.
uint64_t SipHash24(const SipKey& key, std::span<const uint8_t> data);

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_SIPHASH_H_
