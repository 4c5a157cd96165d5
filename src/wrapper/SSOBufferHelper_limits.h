// SSOBufferHelper_limits.h: the length limit that both buffer layouts share.
//
// A buffer and each of its length fields must fit in an unsigned 32-bit value,
// so the packers work the total out here, in 64 bits, before they allocate.
//
// Thread safety: pure functions only.
#ifndef QUON_WRAPPER_SSOBUFFERHELPER_LIMITS_H_
#define QUON_WRAPPER_SSOBUFFERHELPER_LIMITS_H_

#include <cstdint>
#include <optional>

#include "QUONSecurityLite/SSOBufferFormat.h"

namespace QuonlibsecurityLite103 {
namespace sso_buffer {

// The length of a buffer that holds fields of `first` and `second` bytes
// besides its fixed part, or nullopt when that would exceed MaxInt32u. Never
// overflows, whatever the arguments.
constexpr std::optional<uint64_t> PackedLength(uint64_t first,
                                               uint64_t second) {
  constexpr uint64_t kRoom = MaxInt32u - kFixedPartLength;
  if (first > kRoom || second > kRoom - first) return std::nullopt;
  return kFixedPartLength + first + second;
}

}  // namespace sso_buffer
}  // namespace QuonlibsecurityLite103

#endif  // QUON_WRAPPER_SSOBUFFERHELPER_LIMITS_H_
