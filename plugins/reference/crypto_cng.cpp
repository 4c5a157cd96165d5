// HMAC-SHA-256 and wiping from CNG. Each digest has a hash object of its
// own, which CNG allocates, keys and frees (wiping the key with it), so no
// key outlives its digest here and there is nothing left to wipe.
#include <windows.h>
// windows.h first: bcrypt.h builds on its types.
#include <bcrypt.h>

#include "plugins/reference/crypto.h"

namespace tesmo_reference {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// The HMAC-SHA-256 provider, opened once: its handle serves every thread.
BCRYPT_ALG_HANDLE HmacAlgorithm() {
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM,
                                               nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
      handle = nullptr;
    }
    return handle;
  }();
  return algorithm;
}

// Closes the hash object on every path out of ComputeHmacSha256.
class HashObject {
 public:
  HashObject() = default;
  ~HashObject() {
    if (handle_ != nullptr) BCryptDestroyHash(handle_);
  }
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;
  BCRYPT_HASH_HANDLE* out() { return &handle_; }
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

// CNG counts bytes in ULONG (32 bits); the provider's keys and messages are
// far shorter.
bool FitsUlong(size_t size) { return size <= 0xFFFFFFFFu; }

}  // namespace

bool ComputeHmacSha256(std::span<const uint8_t> key,
                       std::span<const uint8_t> data, std::span<uint8_t> out) {
  const BCRYPT_ALG_HANDLE algorithm = HmacAlgorithm();
  if (algorithm == nullptr || out.size() != kHmacSha256Bytes ||
      !FitsUlong(key.size()) || !FitsUlong(data.size())) {
    return false;
  }
  HashObject hash;
  // CNG only reads the key and the data, though its prototypes do not say so.
  auto* keyBytes = const_cast<PUCHAR>(key.data());
  auto* dataBytes = const_cast<PUCHAR>(data.data());
  return Succeeded(BCryptCreateHash(algorithm, hash.out(), nullptr, 0, keyBytes,
                                    static_cast<ULONG>(key.size()), 0)) &&
         Succeeded(BCryptHashData(hash.get(), dataBytes,
                                  static_cast<ULONG>(data.size()), 0)) &&
         Succeeded(BCryptFinishHash(hash.get(), out.data(),
                                    static_cast<ULONG>(out.size()), 0));
}

void WipeHmacState() {}

// CNG has no comparison of its own: every byte is looked at, and only the
// OR of their differences decides.
bool EqualInConstantTime(const void* a, const void* b, size_t size) {
  const auto* left = static_cast<const volatile unsigned char*>(a);
  const auto* right = static_cast<const volatile unsigned char*>(b);
  unsigned char difference = 0;
  for (size_t i = 0; i < size; ++i) {
    difference = static_cast<unsigned char>(difference | (left[i] ^ right[i]));
  }
  return difference == 0;
}

void WipeBytes(void* data, size_t size) { SecureZeroMemory(data, size); }

}  // namespace tesmo_reference
