// secret.h: a key held in memory that is wiped when it goes.
//
// Thread safety: a Secret is immutable after construction; any number of
// threads may read it at once.
// The bytes live in one allocation that never moves or grows, so no stray
// copy is left behind in freed memory; the destructor wipes them with
// OPENSSL_cleanse.
#ifndef TESMO_REFERENCE_SECRET_H_
#define TESMO_REFERENCE_SECRET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace tesmo_reference {

class Secret {
 public:
  // The bytes that `hex` spells, two digits of either case per byte, decoded
  // straight into the secret's own memory. nullopt when `hex` is empty, of
  // odd length or holds anything but hex digits.
  static std::optional<Secret> FromHex(std::u16string_view hex);

  // `size` bytes from the kernel's random source; throws as FillRandom does.
  static Secret Random(size_t size);

  // `size` bytes that `fill(std::span<uint8_t>)` writes in place. What
  // `fill` throws passes on, and the bytes written so far are wiped.
  template <typename Fill>
  static Secret Filled(size_t size, Fill&& fill) {
    Secret secret(size);
    std::forward<Fill>(fill)(std::span<uint8_t>(secret.bytes_.get(), size));
    return secret;
  }

  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  std::span<const uint8_t> bytes() const { return {bytes_.get(), size_}; }
  size_t size() const { return size_; }

 private:
  explicit Secret(size_t size);
  void Wipe();

  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_SECRET_H_
