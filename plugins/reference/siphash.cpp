/*
 * Computes SipHash-2-4 by mixing the input, as 64-bit words, into four state words and folding
 * those into one result. SipHash24 splits the input and drives SipState: Absorb takes the words in
 * input order, then Finish runs once, since it changes the state.
 */
#include "plugins/reference/siphash.h"

#include <bit>
#include <cstddef>

namespace tesmo_reference {

namespace {

// The 16 bytes of "somepseudorandomlygeneratedbytes" that start the state.
constexpr uint64_t kInit0 = 0x736f6d6570736575;
constexpr uint64_t kInit1 = 0x646f72616e646f6d;
constexpr uint64_t kInit2 = 0x6c7967656e657261;
constexpr uint64_t kInit3 = 0x7465646279746573;
constexpr int kCompressionRounds = 2;
constexpr int kFinalizationRounds = 4;
constexpr uint64_t kFinalizationMark = 0xff;

class SipState {
 public:
  explicit SipState(const SipKey& key)
      : v0_(kInit0 ^ key[0]),
        v1_(kInit1 ^ key[1]),
        v2_(kInit2 ^ key[0]),
        v3_(kInit3 ^ key[1]) {}

  void Absorb(uint64_t word) {
    v3_ ^= word;
    Rounds(kCompressionRounds);
    v0_ ^= word;
  }

  uint64_t Finish() {
    v2_ ^= kFinalizationMark;
    Rounds(kFinalizationRounds);
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  // Each step reads what earlier ones changed, so their order is part of the result. Additions
  // wrap modulo 2^64.
  void Rounds(int count) {
    for (int i = 0; i < count; ++i) {
      v0_ += v1_;
      v1_ = std::rotl(v1_, 13);
      v1_ ^= v0_;
      v0_ = std::rotl(v0_, 32);
      v2_ += v3_;
      v3_ = std::rotl(v3_, 16);
      v3_ ^= v2_;
      v0_ += v3_;
      v3_ = std::rotl(v3_, 21);
      v3_ ^= v0_;
      v2_ += v1_;
      v1_ = std::rotl(v1_, 17);
      v1_ ^= v2_;
      v2_ = std::rotl(v2_, 32);
    }
  }

  uint64_t v0_, v1_, v2_, v3_;
};

// Up to 8 bytes, little-endian.
uint64_t LoadLittleEndian(std::span<const uint8_t> bytes) {
  uint64_t word = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    word |= uint64_t{bytes[i]} << (8 * i);
  return word;
}

}  // namespace

uint64_t SipHash24(const SipKey& key, std::span<const uint8_t> data) {
  SipState state(key);
  // For 15 bytes this is 15 / 8 * 8 = 8: one whole word, then a last word of seven bytes with 15
  // on top. When the length is a multiple of 8, the last word holds only the length, modulo 256.
  const size_t whole = data.size() / sizeof(uint64_t) * sizeof(uint64_t);
  for (size_t at = 0; at < whole; at += sizeof(uint64_t))
    state.Absorb(LoadLittleEndian(data.subspan(at, sizeof(uint64_t))));
  // The last word carries the remaining bytes and, in its top byte, the
  // input's length.
  state.Absorb(LoadLittleEndian(data.subspan(whole)) |
               uint64_t{static_cast<uint8_t>(data.size())} << 56);
  return state.Finish();
}

}  // namespace tesmo_reference
