#include "plugins/reference/secret.h"

#include <openssl/crypto.h>

#include <utility>

#include "plugins/kit/interface_text.h"

namespace tesmo_reference {

using tesmo_kit::EncodeUtf8Into;
using tesmo_kit::Utf8Length;

std::optional<Secret> Secret::FromUtf16(std::u16string_view text) {
  std::optional<size_t> length = Utf8Length(text);
  if (!length) return std::nullopt;
  Secret secret(*length);
  if (!EncodeUtf8Into(text, {secret.bytes_.get(), secret.size_}))
    return std::nullopt;
  return secret;
}

Secret::Secret(size_t size)
    : bytes_(std::make_unique<uint8_t[]>(size == 0 ? 1 : size)), size_(size) {}

Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Secret::~Secret() { Wipe(); }

void Secret::Wipe() {
  if (bytes_) OPENSSL_cleanse(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

}  // namespace tesmo_reference
