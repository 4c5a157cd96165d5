#include "plugins/reference/siphash.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstddef>
#include <random>
#include <vector>

namespace tesmo_reference {
namespace {

// The key 00 01 .. 0f, as its little-endian halves.
constexpr SipKey kCountingKey = {0x0706050403020100, 0x0f0e0d0c0b0a0908};

std::vector<uint8_t> CountingBytes(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

std::vector<uint8_t> KeyBytes(const SipKey& key) {
  std::vector<uint8_t> bytes;
  for (uint64_t half : key)
    for (int i = 0; i < 8; ++i)
      bytes.push_back(static_cast<uint8_t>(half >> (8 * i)));
  return bytes;
}

// libcrypto's SipHash-2-4 with an 8-byte output, read little-endian; nullopt
// when this libcrypto has none.
std::optional<uint64_t> LibcryptoSipHash(const SipKey& key,
                                         const std::vector<uint8_t>& data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_SIPHASH, nullptr);
  if (mac == nullptr) return std::nullopt;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);
  size_t size = 8;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_end()};
  const std::vector<uint8_t> key_bytes = KeyBytes(key);
  uint8_t out[8] = {};
  size_t length = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_MAC_init(ctx, key_bytes.data(), key_bytes.size(), params) == 1 &&
      EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
      EVP_MAC_final(ctx, out, &length, sizeof out) == 1 && length == 8;
  EVP_MAC_CTX_free(ctx);
  if (!ok) return std::nullopt;
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t{out[i]} << (8 * i);
  return value;
}

TEST(ReferenceSipHash, MatchesThePublishedValues) {
  struct Case {
    size_t length;
    uint64_t hash;
  };
  // The key 00..0f over the bytes 00, 01, ... of each length.
  const Case kCases[] = {
      {0, 0x726fdb47dd0e0e31},
      {1, 0x74f839c593dc67fd},
      {15, 0xa129ca6149be45e5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(SipHash24(kCountingKey, CountingBytes(c.length)), c.hash);
  }
}

// Every length up to three words, so that each way of ending the last word
// is covered, under random keys.
TEST(ReferenceSipHash, AgreesWithLibcryptoOnEveryShortLength) {
  if (!LibcryptoSipHash(kCountingKey, {}))
    GTEST_SKIP() << "this libcrypto has no SipHash to compare with";
  std::mt19937_64 random(20270104);
  for (size_t length = 0; length <= 24; ++length) {
    SCOPED_TRACE(length);
    const SipKey key = {random(), random()};
    std::vector<uint8_t> data(length);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    EXPECT_EQ(SipHash24(key, data), LibcryptoSipHash(key, data));
  }
}

}  // namespace
}  // namespace tesmo_reference
