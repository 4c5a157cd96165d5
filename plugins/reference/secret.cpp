/*
 * Builds key buffers from hex or random bytes. A move hands over the allocation and empties the
 * source, so each buffer has one owner, which wipes it on destruction or replacement.
 */
#include "plugins/reference/secret.h"

#include "plugins/reference/crypto.h"
#include "plugins/reference/random.h"

namespace tesmo_reference {
namespace {

// The value of one hex digit, or -1.
int HexDigit(char16_t digit) {
  if (digit >= u'0' && digit <= u'9') return digit - u'0';
  if (digit >= u'a' && digit <= u'f') return digit - u'a' + 10;
  if (digit >= u'A' && digit <= u'F') return digit - u'A' + 10;
  return -1;
}

}  // namespace

std::optional<Secret> Secret::FromHex(std::u16string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  Secret secret(hex.size() / 2);
  for (size_t i = 0; i < secret.size_; ++i) {
    const int high = HexDigit(hex[2 * i]);
    const int low = HexDigit(hex[2 * i + 1]);
    // Returning here destroys the partly filled secret, so the digits decoded so far are wiped
    // too.
    if (high < 0 || low < 0) return std::nullopt;
    // For "a7", high is 10 and low is 7, giving 10 << 4 | 7 = 167.
    secret.bytes_[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return secret;
}

Secret Secret::Random(size_t size) { return Filled(size, FillRandom); }

Secret::Secret(size_t size)
    : bytes_(std::make_unique<uint8_t[]>(size == 0 ? 1 : size)), size_(size) {}

Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // Must come before the assignments: replacing bytes_ first would free the old key uncleared.
    Wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Secret::~Secret() { Wipe(); }

// Does nothing harmful on a moved-from secret, whose bytes_ is null.
void Secret::Wipe() {
  if (bytes_) WipeBytes(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

}  // namespace tesmo_reference
