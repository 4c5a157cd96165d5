// utf_blocks.h: what the block paths of the UTF codecs share (internal to
// utf_sse41.cpp and utf_avx2.cpp).
//
// UTF-16 to UTF-8 goes eight units at a time, UTF-8 to UTF-16 sixteen bytes
// at a time (the AVX2 path twice as many): every unit or byte of a block is
// classified, converted and compacted with byte shuffles, with no branch per
// character, so mixed text, whose characters change length every few units,
// pays for no mispredicted branch. A block takes only what it has checked to
// be well-formed. The encoder hands whatever a block does not take to the
// exact step (utf_paths.h); the decoder, once a window holds a fault, hands
// the rest of the text, from the last boundary it settled, to the baseline
// path. Those alone decide every failure and its offset.
//
// The functions carry target attributes instead of their files being
// compiled for these instruction sets, so that nothing else in the library
// (an inline function of a header included there, say) can come to need
// them. They are always inlined, into SSE4.1 or AVX2 code alike.
// Thread safety: stateless.
#ifndef TAMLIB_SRC_UTF_BLOCKS_H_
#define TAMLIB_SRC_UTF_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tamlib/src/utf.h"
#include "tamlib/src/utf_paths.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define TAMLIB_SSE41 __attribute__((target("ssse3,sse4.1,popcnt")))
#define TAMLIB_SSE41_INLINE \
  __attribute__((target("ssse3,sse4.1,popcnt"), always_inline)) inline

namespace TamLib201 {
namespace utf {
namespace internal {
// ---- Tables, built by the compiler ------------------------------------------

inline constexpr uint8_t kZeroLane = 0x80;  // a shuffle index that yields zero

struct alignas(16) Shuffle {
  uint8_t lanes[16];
};

struct ShuffleTable {
  Shuffle entries[256];
};

// UTF-16 to UTF-8, four units in 32-bit lanes, each lane holding the bytes
// of its character last first: byte 0 the last byte, byte 1 the one before
// it, byte 2 the lead of a three-byte form. Bit k of the index says that
// unit k takes one byte, bit 4 + k that it takes at most two. The entry
// gathers each character's bytes, lead first, one after the other: 12 bytes
// less the index's bits in all.
constexpr ShuffleTable MakeEncodeShuffles() {
  ShuffleTable table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned at = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned length = 3 - ((index >> k) & 1) - ((index >> (4 + k)) & 1);
      for (unsigned b = length; b-- > 0;) {
        table.entries[index].lanes[at++] = static_cast<uint8_t>(4 * k + b);
      }
    }
    while (at < 16) table.entries[index].lanes[at++] = kZeroLane;
  }
  return table;
}

// UTF-8 to UTF-16, eight 16-bit lanes: bit k of the index keeps lane k. The
// entry moves the kept lanes to the front, in order.
constexpr ShuffleTable MakeCompactShuffles() {
  ShuffleTable table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned at = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if ((index >> k) & 1) {
        table.entries[index].lanes[at++] = static_cast<uint8_t>(2 * k);
        table.entries[index].lanes[at++] = static_cast<uint8_t>(2 * k + 1);
      }
    }
    while (at < 16) table.entries[index].lanes[at++] = kZeroLane;
  }
  return table;
}

// Sixteen bytes of this from offset s shuffle a vector down by s bytes,
// zeros coming in behind.
struct alignas(16) ShiftDown {
  uint8_t lanes[32];
};

constexpr ShiftDown MakeShiftDown() {
  ShiftDown table{};
  for (unsigned k = 0; k < 32; ++k) {
    table.lanes[k] = k < 16 ? static_cast<uint8_t>(k) : kZeroLane;
  }
  return table;
}

inline constexpr ShuffleTable kEncodeShuffles = MakeEncodeShuffles();
inline constexpr ShuffleTable kCompactShuffles = MakeCompactShuffles();
inline constexpr ShiftDown kShiftDown = MakeShiftDown();

TAMLIB_SSE41_INLINE __m128i Entry(const ShuffleTable& table, unsigned index) {
  return _mm_load_si128(
      reinterpret_cast<const __m128i*>(table.entries[index].lanes));
}

// ---- Vector constants -------------------------------------------------------
//
// The values the blocks put in every lane. They are read from memory, and
// defined out of the blocks' sight (in utf.cpp) on purpose: seeing them,
// GCC builds each one in AVX2 code from an immediate, three instructions,
// every time it runs short of vector registers, which the blocks always do;
// read from memory, each is an operand that costs nothing more.
inline constexpr uint16_t kWordValues[] = {
    0x0003, 0x003F, 0x0040, 0x00E0, 0x03FF, 0x0700, 0x3000, 0x3F00, 0x4000,
    0x8080, 0xD7C0, 0xD800, 0xDC00, 0xF080, 0xF800, 0xFC00, 0xFF80};
inline constexpr uint8_t kByteValues[] = {0x03, 0x0F, 0x3C, 0xBF,
                                          0xC0, 0xDC, 0xDF, 0xEF};

struct alignas(32) Lanes {
  uint8_t bytes[32];
};

struct VectorConstants {
  Lanes words[sizeof kWordValues / sizeof kWordValues[0]];
  Lanes bytes[sizeof kByteValues / sizeof kByteValues[0]];
};

extern const VectorConstants kVectorConstants;

// Where `value` is in `values`; a value missing from them does not compile
// where the index must be a constant.
template <typename Value, size_t count>
constexpr size_t IndexOf(const Value (&values)[count], Value value) {
  for (size_t i = 0; i < count; ++i) {
    if (values[i] == value) return i;
  }
  throw "a block's constant is missing from kWordValues or kByteValues";
}

template <uint16_t value>
TAMLIB_SSE41_INLINE const void* WordsOf() {
  constexpr size_t index = IndexOf(kWordValues, value);
  return kVectorConstants.words[index].bytes;
}

template <uint8_t value>
TAMLIB_SSE41_INLINE const void* BytesOf() {
  constexpr size_t index = IndexOf(kByteValues, value);
  return kVectorConstants.bytes[index].bytes;
}

template <uint16_t value>
TAMLIB_SSE41_INLINE __m128i Set16() {
  return _mm_load_si128(static_cast<const __m128i*>(WordsOf<value>()));
}

template <uint8_t value>
TAMLIB_SSE41_INLINE __m128i Set8() {
  return _mm_load_si128(static_cast<const __m128i*>(BytesOf<value>()));
}

// ---- Loads and stores -------------------------------------------------------

TAMLIB_SSE41_INLINE __m128i Load(const void* at) {
  return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

TAMLIB_SSE41_INLINE void Store(void* at, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(at), v);
}

// The `count` (fewer than sixteen) bytes at `in`, and zeros after them,
// read in overlapping pieces that stay within the bytes.
TAMLIB_SSE41_INLINE __m128i LoadFirst(const unsigned char* in, size_t count) {
  uint64_t low = 0;
  uint64_t high = 0;
  if (count >= 8) {
    std::memcpy(&low, in, 8);
    if (count > 8) {
      std::memcpy(&high, in + count - 8, 8);
      high >>= 8 * (16 - count);
    }
  } else if (count >= 4) {
    uint32_t first;
    uint32_t last;
    std::memcpy(&first, in, 4);
    std::memcpy(&last, in + count - 4, 4);
    low = first | (uint64_t{last} << (8 * (count - 4)));
  } else if (count != 0) {
    low = in[0] | (uint64_t{in[count / 2]} << (8 * (count / 2))) |
          (uint64_t{in[count - 1]} << (8 * (count - 1)));
  }
  return _mm_set_epi64x(static_cast<long long>(high),
                        static_cast<long long>(low));
}

// The last `count` (fewer than sixteen) of the `total` bytes at `base`, and
// zeros after them: what a block needs at the end of a text, without
// reading past it.
TAMLIB_SSE41_INLINE __m128i LoadEnd(const unsigned char* base, size_t total,
                                    size_t count) {
  if (total >= 16) {
    return _mm_shuffle_epi8(Load(base + total - 16),
                            Load(kShiftDown.lanes + 16 - count));
  }
  return LoadFirst(base + total - count, count);
}

// Stores the first `count` (at most sixteen) bytes of `v`, and nothing past
// them: what a block writes at the end of a text.
TAMLIB_SSE41_INLINE void StoreFirst(unsigned char* out, __m128i v,
                                    unsigned count) {
  if (count & 16) {
    Store(out, v);
    return;
  }
  if (count & 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    v = _mm_srli_si128(v, 8);
    out += 8;
  }
  if (count & 4) {
    const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(out, &word, sizeof word);
    v = _mm_srli_si128(v, 4);
    out += 4;
  }
  uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  if (count & 2) {
    const uint16_t pair = static_cast<uint16_t>(word);
    std::memcpy(out, &pair, sizeof pair);
    word >>= 16;
    out += 2;
  }
  if (count & 1) *out = static_cast<unsigned char>(word);
}

// Stores the first `count` bytes of `v` at `out`, which has room for `room`
// bytes: all sixteen where they fit, which is quicker, else no more.
TAMLIB_SSE41_INLINE void StoreWithin(unsigned char* out, __m128i v,
                                     unsigned count, size_t room) {
  if (room >= 16) {
    Store(out, v);
  } else {
    StoreFirst(out, v, count);
  }
}

// Where a conversion has got to: units read and bytes written, or bytes
// read and units written.
struct Cursor {
  size_t in;
  size_t out;
};

// ---- UTF-16 to UTF-8 --------------------------------------------------------

inline constexpr unsigned kBlockUnits = 8;

// How far past its first byte EncodeBlock may store unless `bounded`: 16
// bytes for units 0 to 3, and 16 more after their twelve bytes at most.
inline constexpr size_t kEncodeReach = 12 + 16;

struct Taken {
  unsigned units;
  unsigned bytes;
};

// Encodes the units of `v` up to the first one a block may not take, and at
// most `limit` of them, into `out`. A block does not take U+0000 when
// `rejectNul`, nor a surrogate whose other half is not beside it in the
// block (a high one in the last lane included): the exact step decides
// those. `bounded`, it stores nothing past the `room` bytes at `out`;
// otherwise up to kEncodeReach.
template <bool bounded>
TAMLIB_SSE41_INLINE Taken EncodeBlock(__m128i v, unsigned limit, bool rejectNul,
                                      unsigned char* out, size_t room) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_and_si128(v, Set16<0xF800>());
  const __m128i ascii =
      _mm_cmpeq_epi16(_mm_and_si128(v, Set16<0xFF80>()), zero);
  __m128i atMostTwo = _mm_cmpeq_epi16(top, zero);
  const __m128i surrogate = _mm_cmpeq_epi16(top, Set16<0xD800>());
  const __m128i nul = rejectNul ? _mm_cmpeq_epi16(v, zero) : zero;
  const __m128i special = _mm_or_si128(surrogate, nul);
  unsigned count = kBlockUnits;
  bool pairs = false;
  __m128i high = zero;
  __m128i low = zero;
  if (limit == kBlockUnits && _mm_testz_si128(special, special)) {
    if (_mm_testz_si128(v, Set16<0xFF80>())) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
      return {kBlockUnits, kBlockUnits};
    }
  } else {
    const __m128i tag = _mm_and_si128(v, Set16<0xFC00>());
    high = _mm_cmpeq_epi16(tag, Set16<0xD800>());
    low = _mm_cmpeq_epi16(tag, Set16<0xDC00>());
    const unsigned halves = _mm_movemask_epi8(_mm_packs_epi16(high, low));
    const unsigned highs = halves & 0xFF;
    const unsigned lows = halves >> 8;
    if (limit == kBlockUnits && lows == highs << 1 &&
        _mm_testz_si128(nul, nul)) {
      pairs = true;  // every surrogate beside its other half
    } else {
      const unsigned stops = (highs & ~(lows >> 1)) | (lows & ~(highs << 1)) |
                             (1u << limit) |
                             _mm_movemask_epi8(_mm_packs_epi16(nul, zero));
      count = __builtin_ctz(stops);
      pairs = (highs & ((1u << count) - 1)) != 0;
    }
  }

  // Each unit's last two bytes (the last first), and a three-byte lead:
  // the unit's bits 0-5 and 6-11 under their marks, 10 for continuation
  // bytes, 110 for a two-byte lead.
  const __m128i body =
      _mm_or_si128(_mm_and_si128(v, Set16<0x003F>()),
                   _mm_and_si128(_mm_slli_epi16(v, 2), Set16<0x3F00>()));
  const __m128i marks =
      _mm_or_si128(Set16<0x8080>(), _mm_and_si128(atMostTwo, Set16<0x4000>()));
  __m128i lastTwo = _mm_blendv_epi8(_mm_or_si128(body, marks), v, ascii);
  const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 12), Set16<0xE0>());
  if (pairs) {
    // A surrogate pair's four bytes, two in each unit's lane: the high unit
    // gives the lead and the second byte, the low one the other two. `plane`
    // is the code point's bits 10 to 20, which the high unit holds less 0x40.
    const __m128i plane =
        _mm_add_epi16(_mm_and_si128(v, Set16<0x3FF>()), Set16<0x40>());
    const __m128i highTwo = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(plane, 2), Set16<0x3F>()),
                     _mm_and_si128(plane, Set16<0x0700>())),
        Set16<0xF080>());
    // The low unit's third byte takes bits 10 and 11 from the high unit's
    // plane, where its own tag put two ones.
    const __m128i lowTwo = _mm_or_si128(
        _mm_xor_si128(lastTwo, Set16<0x3000>()),
        _mm_slli_epi16(_mm_and_si128(_mm_slli_si128(plane, 2), Set16<0x03>()),
                       12));
    lastTwo =
        _mm_blendv_epi8(_mm_blendv_epi8(lastTwo, highTwo, high), lowTwo, low);
    atMostTwo = _mm_or_si128(atMostTwo, surrogate);
  }

  // The index bits of units 0 to 3, then of 4 to 7: one byte, at most two.
  const unsigned index = _mm_movemask_epi8(_mm_shuffle_epi8(
      _mm_packs_epi16(ascii, atMostTwo),
      _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15)));
  const __m128i bytes0 = _mm_shuffle_epi8(_mm_unpacklo_epi16(lastTwo, lead),
                                          Entry(kEncodeShuffles, index & 0xFF));
  const __m128i bytes1 = _mm_shuffle_epi8(_mm_unpackhi_epi16(lastTwo, lead),
                                          Entry(kEncodeShuffles, index >> 8));
  const unsigned length0 = 12 - __builtin_popcount(index & 0xFF);
  unsigned total = 24 - __builtin_popcount(index);
  if (count != kBlockUnits) {
    const unsigned taken = (1u << count) - 1;
    const unsigned bits = (taken & 0xF) * 0x11 | ((taken >> 4) & 0xF) * 0x1100;
    total = 3 * count - __builtin_popcount(index & bits);
  }
  if constexpr (bounded) {
    if (total <= length0) {
      StoreWithin(out, bytes0, total, room);
    } else {
      StoreWithin(out, bytes0, length0, room);
      StoreWithin(out + length0, bytes1, total - length0, room - length0);
    }
  } else {
    Store(out, bytes0);
    Store(out + length0, bytes1);
  }
  return {count, total};
}

// The exact step at `at`, which stays in registers: only copies of it go to
// memory for the call.
TAMLIB_SSE41_INLINE bool EncodeOneAt(const char16_t* in, size_t length,
                                     unsigned char* out, bool lossy,
                                     bool rejectNul, Cursor& at) {
  size_t i = at.in;
  size_t written = at.out;
  const bool encoded =
      EncodeOne(in, length, out, lossy, rejectNul, &i, &written);
  at = {i, written};
  return encoded;
}

// One block from in[at.in], which may be the text's last units, storing
// freely where the room ahead allows it, then the character it stopped at,
// if it stopped short, by the exact step. Answers false where that fails.
TAMLIB_SSE41_INLINE bool EncodeStep(const char16_t* in, size_t length,
                                    unsigned char* out, size_t room, bool lossy,
                                    bool rejectNul, Cursor& at) {
  const size_t left = length - at.in;
  if (left >= kBlockUnits && room - at.out >= kEncodeReach) {
    const Taken taken = EncodeBlock<false>(
        Load(in + at.in), kBlockUnits, rejectNul, out + at.out, room - at.out);
    at.out += taken.bytes;
    if (taken.units == kBlockUnits) {
      // A constant step, so that the next block's loads need not wait for
      // this one's count.
      at.in += kBlockUnits;
      return true;
    }
    at.in += taken.units;
    return EncodeOneAt(in, length, out, lossy, rejectNul, at);
  }
  const unsigned limit =
      left < kBlockUnits ? static_cast<unsigned>(left) : kBlockUnits;
  const __m128i v =
      left >= kBlockUnits
          ? Load(in + at.in)
          : LoadEnd(reinterpret_cast<const unsigned char*>(in),
                    length * sizeof(char16_t), left * sizeof(char16_t));
  const Taken taken =
      EncodeBlock<true>(v, limit, rejectNul, out + at.out, room - at.out);
  at.in += taken.units;
  at.out += taken.bytes;
  return taken.units == limit ||
         EncodeOneAt(in, length, out, lossy, rejectNul, at);
}

// Sixteen ASCII units (and no U+0000 when `rejectNul`) as sixteen bytes,
// as long as they come. ASCII stores are the very bytes due, which the
// caller's room holds.
TAMLIB_SSE41_INLINE Cursor EncodeAsciiRun(const char16_t* in, size_t length,
                                          unsigned char* out, bool rejectNul,
                                          Cursor at) {
  const __m128i zero = _mm_setzero_si128();
  while (length - at.in >= 16) {
    const __m128i a = Load(in + at.in);
    const __m128i b = Load(in + at.in + 8);
    if (!_mm_testz_si128(_mm_or_si128(a, b), Set16<0xFF80>())) break;
    if (rejectNul &&
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(a, zero),
                                       _mm_cmpeq_epi16(b, zero))) != 0) {
      break;
    }
    Store(out + at.out, _mm_packus_epi16(a, b));
    at.in += 16;
    at.out += 16;
  }
  return at;
}

// ---- UTF-8 to UTF-16 --------------------------------------------------------
//
// Windows of sixteen bytes at fixed steps, each read with the last bytes of
// the one before, so that no window waits for another to learn where it
// starts: a character that begins in one window and ends in the next is
// converted in the next. Every byte is checked in its own window. A
// character's unit is written at its last byte; a four-byte character's
// high surrogate at its third.

inline constexpr size_t kWindowBytes = 16;

// A window's bytes and what they are.
struct Window {
  __m128i bytes;
  __m128i nibbles;       // each byte's high nibble
  __m128i bits;          // the bits each byte gives its code point
  __m128i continuation;  // 0xFF at each continuation byte
};

// What stands before the text: nothing that wants a continuation.
TAMLIB_SSE41_INLINE Window NothingBefore() {
  const __m128i zero = _mm_setzero_si128();
  return {zero, zero, zero, zero};
}

TAMLIB_SSE41_INLINE Window Classify(__m128i v) {
  const __m128i nibbles = _mm_and_si128(_mm_srli_epi16(v, 4), Set8<0x0F>());
  const __m128i keep = _mm_shuffle_epi8(
      _mm_setr_epi8(0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x3F, 0x3F,
                    0x3F, 0x3F, 0x1F, 0x1F, 0x0F, 0x07),
      nibbles);
  // Continuation bytes, 0x80 to 0xBF, are the signed bytes below -0x40.
  return {v, nibbles, _mm_and_si128(v, keep), _mm_cmpgt_epi8(Set8<0xC0>(), v)};
}

// Sixteen ASCII bytes, classified at little cost.
TAMLIB_SSE41_INLINE Window ClassifyAscii(__m128i v) {
  return {v, _mm_and_si128(_mm_srli_epi16(v, 4), Set8<0x0F>()), v,
          _mm_setzero_si128()};
}

// Lane k of the answer holds byte k - shift of `now`, the bytes of `before`
// standing in front of it.
template <int shift>
TAMLIB_SSE41_INLINE __m128i Back(__m128i now, __m128i before) {
  return _mm_alignr_epi8(now, before, 16 - shift);
}

// Whether a lead among the last bytes of `before` wants continuation bytes
// in the window after it.
TAMLIB_SSE41_INLINE bool WantsMore(const Window& before) {
  const __m128i beyond = _mm_subs_epu8(
      before.bytes,
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                    static_cast<char>(0xEF), static_cast<char>(0xDF),
                    static_cast<char>(0xBF)));
  return !_mm_testz_si128(beyond, beyond);
}

// A window's units: `units` for bytes 0 to 7 and 8 to 15, to be kept where
// `ends` (a byte that ends a character) or `thirds` (the third byte of a
// four-byte character) has a bit.
struct Converted {
  __m128i units[2];
  unsigned ends;
  unsigned thirds;
};

// Checks window `now`, read after `before`, and converts the characters it
// ends, but only at the bytes that `keep` has a bit for. `nextStarts`: the
// byte after the window is not a continuation byte, or the text ends there.
// Answers false when a byte of the window is malformed.
TAMLIB_SSE41_INLINE bool DecodeWindow(const Window& before, const Window& now,
                                      bool nextStarts, unsigned keep,
                                      Converted* converted) {
  const __m128i zero = _mm_setzero_si128();
  // Where the leads want continuation bytes, against where they are.
  const __m128i bytes1 = Back<1>(now.bytes, before.bytes);
  const __m128i wanted = _mm_or_si128(
      _mm_or_si128(
          _mm_subs_epu8(bytes1, Set8<0xBF>()),
          _mm_subs_epu8(Back<2>(now.bytes, before.bytes), Set8<0xDF>())),
      _mm_subs_epu8(Back<3>(now.bytes, before.bytes), Set8<0xEF>()));
  const unsigned misplaced = _mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_cmpeq_epi8(wanted, zero), now.continuation));
  // Second bytes out of range for their lead: by the lead's two nibbles and
  // the second byte's high one, each class a bit that all three must set.
  // 0x01 C0/C1 (overlong), 0x02 E0 80..9F (overlong), 0x04 ED A0..BF (a
  // surrogate), 0x08 F0 80..8F (overlong), 0x10 F4 90..BF (above U+10FFFF),
  // 0x20 F5..FF.
  const __m128i byLeadHigh = _mm_shuffle_epi8(
      _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x06, 0x38),
      Back<1>(now.nibbles, before.nibbles));
  const __m128i byLeadLow = _mm_shuffle_epi8(
      _mm_setr_epi8(0x0B, 0x01, 0, 0, 0x10, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                    0x20, 0x20, 0x24, 0x20, 0x20),
      _mm_and_si128(bytes1, Set8<0x0F>()));
  const __m128i bySecondHigh = _mm_shuffle_epi8(
      _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0x2B, 0x33, 0x35, 0x35, 0, 0, 0, 0),
      now.nibbles);
  const __m128i outOfRange =
      _mm_and_si128(_mm_and_si128(byLeadHigh, byLeadLow), bySecondHigh);
  if ((misplaced | _mm_movemask_epi8(_mm_cmpgt_epi8(outOfRange, zero))) != 0) {
    return false;
  }

  // Each character's unit at its last byte: its bits, those of the byte
  // before if this one continues it, and those of the one before that if
  // that one does too.
  const __m128i before1 =
      _mm_and_si128(Back<1>(now.bits, before.bits), now.continuation);
  const __m128i before2 = _mm_and_si128(
      _mm_and_si128(Back<2>(now.bits, before.bits), Set8<0x0F>()),
      _mm_and_si128(now.continuation,
                    Back<1>(now.continuation, before.continuation)));
  const __m128i lowBytes = _mm_or_si128(
      now.bits, _mm_slli_epi16(_mm_and_si128(before1, Set8<0x03>()), 6));
  __m128i highBytes =
      _mm_or_si128(_mm_srli_epi16(_mm_and_si128(before1, Set8<0x3C>()), 2),
                   _mm_slli_epi16(before2, 4));

  const __m128i fourNow = _mm_cmpeq_epi8(now.nibbles, Set8<0x0F>());
  const __m128i fourBefore = _mm_cmpeq_epi8(before.nibbles, Set8<0x0F>());
  const __m128i third = Back<2>(fourNow, fourBefore);
  const __m128i fourth = Back<3>(fourNow, fourBefore);
  const __m128i fourBytes = _mm_or_si128(third, fourth);
  const bool anyFourBytes = !_mm_testz_si128(fourBytes, fourBytes);
  if (anyFourBytes) {
    // At the last byte the three-byte rule gives the code point's low 16
    // bits: the low surrogate keeps ten of them.
    highBytes = _mm_blendv_epi8(
        highBytes,
        _mm_or_si128(_mm_and_si128(highBytes, Set8<0x03>()), Set8<0xDC>()),
        fourth);
  }
  converted->units[0] = _mm_unpacklo_epi8(lowBytes, highBytes);
  converted->units[1] = _mm_unpackhi_epi8(lowBytes, highBytes);
  if (anyFourBytes) {
    // At the third byte it gives the code point shifted right by six: the
    // high surrogate is 0xD800 + (cp >> 10) - 0x40.
    const __m128i thirds[2] = {_mm_unpacklo_epi8(third, third),
                               _mm_unpackhi_epi8(third, third)};
    for (int half = 0; half < 2; ++half) {
      __m128i& units = converted->units[half];
      units = _mm_blendv_epi8(
          units, _mm_add_epi16(_mm_srli_epi16(units, 4), Set16<0xD7C0>()),
          thirds[half]);
    }
  }

  const unsigned starts = _mm_movemask_epi8(now.continuation) ^ 0xFFFF;
  converted->ends = ((starts >> 1) | (nextStarts ? 0x8000u : 0)) & keep;
  converted->thirds = _mm_movemask_epi8(third) & keep;
  return true;
}

// Stores the units DecodeWindow kept, sixteen at most, or `bounded` none
// past the `room` units at `out`; answers their count.
template <bool bounded>
TAMLIB_SSE41_INLINE unsigned StoreUnits(char16_t* out,
                                        const Converted& converted,
                                        size_t room) {
  const unsigned keep = converted.ends | converted.thirds;
  const __m128i units0 = _mm_shuffle_epi8(converted.units[0],
                                          Entry(kCompactShuffles, keep & 0xFF));
  const __m128i units1 =
      _mm_shuffle_epi8(converted.units[1], Entry(kCompactShuffles, keep >> 8));
  const unsigned count0 = __builtin_popcount(keep & 0xFF);
  const unsigned count1 = __builtin_popcount(keep >> 8);
  if constexpr (bounded) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
    StoreWithin(bytes, units0, 2 * count0, 2 * room);
    StoreWithin(bytes + 2 * count0, units1, 2 * count1, 2 * (room - count0));
  } else {
    Store(out, units0);
    Store(out + count0, units1);
  }
  return count0 + count1;
}

// The last window that passed its checks: where it started, the units
// written after it, and where it wrote them.
struct Passed {
  size_t base;
  size_t written;
  unsigned ends;
  unsigned thirds;
};

// A character boundary before which the text is well-formed and converted,
// after the window `passed` of `windowBytes`. A character that ends at its
// last byte is not settled yet, since only the next window sees whether its
// lead wanted more: the boundary is after the last end before that byte,
// and the units written past it (a character ended at the last byte, a high
// surrogate written early) are taken back.
template <unsigned windowBytes>
TAMLIB_SSE41_INLINE Cursor Settled(const Passed& passed) {
  const unsigned ends = passed.ends & ~(1u << (windowBytes - 1));
  // A window that passed always ends a character before its last byte; if
  // none did (no window passed yet), the start of the text is settled.
  if (ends == 0) return {0, 0};
  const unsigned lastEnd = 31 - __builtin_clz(ends);
  const unsigned settled = (2u << lastEnd) - 1;
  const unsigned after = (passed.ends | passed.thirds) & ~settled;
  return {passed.base + lastEnd + 1,
          passed.written - __builtin_popcount(after)};
}

// The rest of a malformed text, from where the last window that passed
// settled, by the baseline decoder, which also names the fault's offset.
TAMLIB_SSE41_INLINE size_t DecodeRestByBaseline(const unsigned char* in,
                                                size_t length, char16_t* out,
                                                Cursor settled,
                                                size_t* errorOffset) {
  size_t offset = 0;
  const size_t rest = DecodeBaseline(in + settled.in, length - settled.in,
                                     out + settled.out, &offset);
  if (rest == kMalformed) {
    if (errorOffset) *errorOffset = settled.in + offset;
    return kMalformed;
  }
  return settled.out + rest;
}

// The window's byte after the last, as DecodeWindow wants it: whether it
// starts a character, the end of the text counting as one.
TAMLIB_SSE41_INLINE bool NextStarts(const unsigned char* in, size_t length,
                                    size_t next) {
  return next == length || static_cast<signed char>(in[next]) >= -0x40;
}

}  // namespace internal
}  // namespace utf
}  // namespace TamLib201

#endif  // __x86_64__

#endif  // TAMLIB_SRC_UTF_BLOCKS_H_
