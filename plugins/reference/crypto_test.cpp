#include "plugins/reference/crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/reference/random.h"

namespace tesmo_reference {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Hex(std::span<const uint8_t> bytes) {
  std::string hex;
  for (const uint8_t byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

// Both platforms' libraries must give these digests (RFC 4231 cases 1, 2 and
// 6: a short key, a key shorter than the data, a key longer than SHA-256's
// block, which is hashed first), or their providers cannot log each other in.
TEST(CryptoTest, HmacSha256GivesTheStandardDigests) {
  struct Case {
    std::vector<uint8_t> key;
    std::string_view data;
    std::string_view digest;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<uint8_t>(131, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes("k"), "",
       "8bb990c40a7d61cb97597a942125025be50ac8beb74436e3735b98893a7f6620"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, kHmacSha256Bytes> out{};
    const std::vector<uint8_t> data = Bytes(c.data);
    ASSERT_TRUE(ComputeHmacSha256(c.key, data, out)) << c.data;
    EXPECT_EQ(Hex(out), c.digest) << c.data;
    // Wiping between digests leaves the next one right.
    WipeHmacState();
  }
}

TEST(CryptoTest, HmacRefusesAnOutputOfAnotherSize) {
  const std::vector<uint8_t> key = Bytes("key");
  std::array<uint8_t, kHmacSha256Bytes - 1> shortOut{};
  EXPECT_FALSE(ComputeHmacSha256(key, key, shortOut));
}

TEST(CryptoTest, EqualInConstantTimeLooksAtEveryByte) {
  const std::array<uint8_t, 4> a = {1, 2, 3, 4};
  for (size_t i = 0; i < a.size(); ++i) {
    std::array<uint8_t, 4> b = a;
    b[i] ^= 0x80;
    EXPECT_FALSE(EqualInConstantTime(a.data(), b.data(), a.size())) << i;
  }
  EXPECT_TRUE(EqualInConstantTime(a.data(), a.data(), a.size()));
  EXPECT_TRUE(EqualInConstantTime(a.data(), nullptr, 0));
}

TEST(CryptoTest, WipeBytesZeroesAll) {
  std::array<uint8_t, 64> secret;
  secret.fill(0x5a);
  WipeBytes(secret.data(), secret.size());
  for (const uint8_t byte : secret) EXPECT_EQ(byte, 0);
}

// Two fills of 32 bytes from a working source are equal with odds of 2^-256.
TEST(CryptoTest, FillRandomFillsEveryByte) {
  std::array<uint8_t, 32> first{};
  std::array<uint8_t, 32> second{};
  FillRandom(first);
  FillRandom(second);
  EXPECT_NE(first, second);
  std::vector<uint8_t> large(70000, 0);
  FillRandom(large);
  // 70,000 random bytes have about 273 zeros; all of them never are.
  size_t zeros = 0;
  for (const uint8_t byte : large) zeros += byte == 0 ? 1 : 0;
  EXPECT_LT(zeros, 1000u);
}

}  // namespace
}  // namespace tesmo_reference
