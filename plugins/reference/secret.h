// secret.h: a shared secret held in memory that is wiped when it goes.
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

namespace tesmo_reference {

class Secret {
 public:
  // The UTF-8 bytes of `text`, converted straight into the secret's own
  // memory. nullopt when `text` is not valid UTF-16.
  static std::optional<Secret> FromUtf16(std::u16string_view text);

  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  std::span<const uint8_t> bytes() const { return {bytes_.get(), size_}; }
  bool empty() const { return size_ == 0; }

 private:
  explicit Secret(size_t size);
  void Wipe();

  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_SECRET_H_
