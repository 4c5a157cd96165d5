#include "plugins/kerberos/der.h"

#include <cstddef>

namespace tesmo_kerberos {
namespace {

constexpr uint8_t kTagNumberMask = 0x1f;
constexpr uint8_t kLongLength = 0x80;
constexpr size_t kMaxLengthBytes = 4;

}  // namespace

std::optional<DerElement> ReadDerElement(std::span<const uint8_t>& bytes) {
  if (bytes.size() < 2 || (bytes[0] & kTagNumberMask) == kTagNumberMask)
    return std::nullopt;
  size_t header = 2;
  uint64_t length = bytes[1];
  if (length & kLongLength) {
    const size_t length_bytes = length & ~kLongLength;
    if (length_bytes == 0 || length_bytes > kMaxLengthBytes ||
        bytes.size() < header + length_bytes)
      return std::nullopt;
    length = 0;
    for (size_t i = 0; i < length_bytes; ++i)
      length = (length << 8) | bytes[header + i];
    header += length_bytes;
  }
  if (bytes.size() - header < length) return std::nullopt;
  const DerElement element{bytes[0], bytes.subspan(header, length)};
  bytes = bytes.subspan(header + length);
  return element;
}

bool IsOneDerElement(std::span<const uint8_t> bytes) {
  return ReadDerElement(bytes).has_value() && bytes.empty();
}

}  // namespace tesmo_kerberos
