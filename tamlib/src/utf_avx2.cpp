// The UTF codecs' AVX2 path: sixteen units or thirty-two bytes a block, the
// work of utf_blocks.h's blocks done for twice as many at once. AVX2's byte
// shuffles act within each 128-bit half, so the halves keep the layout of
// the 128-bit blocks, and what crosses from one half to the other (the unit
// or bytes before a half) is moved across on purpose.
#include "tamlib/src/utf_blocks.h"

#if defined(__x86_64__)

#define TAMLIB_AVX2 __attribute__((target("avx2,popcnt")))
#define TAMLIB_AVX2_INLINE \
  __attribute__((target("avx2,popcnt"), always_inline)) inline

namespace TamLib201 {
namespace utf {
namespace internal {
namespace {

template <uint16_t value>
TAMLIB_AVX2_INLINE __m256i Wide16() {
  return _mm256_load_si256(static_cast<const __m256i*>(WordsOf<value>()));
}

template <uint8_t value>
TAMLIB_AVX2_INLINE __m256i Wide8() {
  return _mm256_load_si256(static_cast<const __m256i*>(BytesOf<value>()));
}

// The same sixteen bytes in both halves: a table for the shuffles.
TAMLIB_AVX2_INLINE __m256i BothHalves(__m128i table) {
  return _mm256_broadcastsi128_si256(table);
}

TAMLIB_AVX2_INLINE __m256i FromHalves(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

TAMLIB_AVX2_INLINE __m128i LowHalf(__m256i v) {
  return _mm256_castsi256_si128(v);
}

TAMLIB_AVX2_INLINE __m128i HighHalf(__m256i v) {
  return _mm256_extracti128_si256(v, 1);
}

TAMLIB_AVX2_INLINE __m256i LoadWide(const void* at) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

TAMLIB_AVX2_INLINE void StoreWide(void* at, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(at), v);
}

TAMLIB_AVX2_INLINE bool AllZero(__m256i v) { return _mm256_testz_si256(v, v); }

// Stores the four quarters the in-half shuffles leave in `first` (lower and
// upper half: quarters 0 and 2) and `second` (1 and 3), one after another:
// `length0` to `length2` bytes of the first three, `total` bytes in all.
// `bounded`, nothing past the `room` bytes at `out`; otherwise sixteen
// bytes from each quarter's start.
template <bool bounded>
TAMLIB_AVX2_INLINE void StoreQuarters(unsigned char* out, __m256i first,
                                      __m256i second, unsigned length0,
                                      unsigned length1, unsigned length2,
                                      unsigned total, size_t room) {
  const unsigned at1 = length0;
  const unsigned at2 = at1 + length1;
  const unsigned at3 = at2 + length2;
  if constexpr (bounded) {
    StoreWithin(out, LowHalf(first), length0, room);
    StoreWithin(out + at1, LowHalf(second), length1, room - at1);
    StoreWithin(out + at2, HighHalf(first), length2, room - at2);
    StoreWithin(out + at3, HighHalf(second), total - at3, room - at3);
  } else {
    Store(out, LowHalf(first));
    Store(out + at1, LowHalf(second));
    Store(out + at2, HighHalf(first));
    Store(out + at3, HighHalf(second));
  }
}

// ---- UTF-16 to UTF-8 --------------------------------------------------------

constexpr unsigned kWideUnits = 16;

// How far past its first byte EncodeWideBlock may store unless `bounded`:
// three groups of four units, twelve bytes each at most, and a 16-byte
// store after them.
constexpr size_t kWideReach = 3 * 12 + 16;

// Encodes the sixteen units of `v` into `out` if a block may take them all:
// characters, and surrogate pairs with both halves in the block (U+0000 not
// when `rejectNul`). Answers the bytes written, or 0, writing nothing, for
// anything else, which the eight-unit blocks and the exact step decide.
// `bounded`, it stores nothing past the `room` bytes at `out`; otherwise up
// to kWideReach.
template <bool bounded>
TAMLIB_AVX2_INLINE unsigned EncodeWideBlock(__m256i v, bool rejectNul,
                                            unsigned char* out, size_t room) {
  const __m256i zero = _mm256_setzero_si256();
  if (rejectNul && !AllZero(_mm256_cmpeq_epi16(v, zero))) return 0;
  const __m256i top = _mm256_and_si256(v, Wide16<0xF800>());
  const __m256i surrogate = _mm256_cmpeq_epi16(top, Wide16<0xD800>());
  const bool pairs = !AllZero(surrogate);
  __m256i high = zero;
  __m256i low = zero;
  if (pairs) {
    const __m256i tag = _mm256_and_si256(v, Wide16<0xFC00>());
    high = _mm256_cmpeq_epi16(tag, Wide16<0xD800>());
    low = _mm256_cmpeq_epi16(tag, Wide16<0xDC00>());
    // packs works within each half: units 0-7 are bits 0-7 (high) and 8-15
    // (low), units 8-15 bits 16-23 and 24-31.
    const unsigned halves = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_packs_epi16(high, low)));
    const unsigned highs = (halves & 0xFF) | ((halves >> 8) & 0xFF00);
    const unsigned lows = ((halves >> 8) & 0xFF) | ((halves >> 16) & 0xFF00);
    // Every surrogate beside its other half (a high one in the last lane
    // has none).
    if (lows != highs << 1) return 0;
  } else if (_mm256_testz_si256(v, Wide16<0xFF80>())) {
    // packus works within each half: bring the two halves' bytes together.
    const __m256i bytes =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    Store(out, LowHalf(bytes));
    return kWideUnits;
  }

  // As EncodeBlock: each unit's last two bytes, and a three-byte lead.
  const __m256i ascii =
      _mm256_cmpeq_epi16(_mm256_and_si256(v, Wide16<0xFF80>()), zero);
  __m256i atMostTwo = _mm256_cmpeq_epi16(top, zero);
  const __m256i body = _mm256_or_si256(
      _mm256_and_si256(v, Wide16<0x003F>()),
      _mm256_and_si256(_mm256_slli_epi16(v, 2), Wide16<0x3F00>()));
  const __m256i marks = _mm256_or_si256(
      Wide16<0x8080>(), _mm256_and_si256(atMostTwo, Wide16<0x4000>()));
  __m256i lastTwo = _mm256_blendv_epi8(_mm256_or_si256(body, marks), v, ascii);
  const __m256i lead =
      _mm256_or_si256(_mm256_srli_epi16(v, 12), Wide16<0xE0>());
  if (pairs) {
    const __m256i plane =
        _mm256_add_epi16(_mm256_and_si256(v, Wide16<0x3FF>()), Wide16<0x40>());
    const __m256i highTwo = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_and_si256(_mm256_srli_epi16(plane, 2), Wide16<0x3F>()),
            _mm256_and_si256(plane, Wide16<0x0700>())),
        Wide16<0xF080>());
    // The unit before each, unit 7 crossing into the upper half.
    const __m256i planeBefore = _mm256_alignr_epi8(
        plane, _mm256_permute2x128_si256(plane, plane, 0x08), 14);
    const __m256i lowTwo = _mm256_or_si256(
        _mm256_xor_si256(lastTwo, Wide16<0x3000>()),
        _mm256_slli_epi16(_mm256_and_si256(planeBefore, Wide16<0x03>()), 12));
    lastTwo = _mm256_blendv_epi8(_mm256_blendv_epi8(lastTwo, highTwo, high),
                                 lowTwo, low);
    atMostTwo = _mm256_or_si256(atMostTwo, surrogate);
  }

  // Index bytes for units 0-3, 4-7, 8-11 and 12-15.
  const unsigned index = static_cast<unsigned>(_mm256_movemask_epi8(
      _mm256_shuffle_epi8(_mm256_packs_epi16(ascii, atMostTwo),
                          BothHalves(_mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4,
                                                   5, 6, 7, 12, 13, 14, 15)))));
  const unsigned index0 = index & 0xFF;
  const unsigned index1 = (index >> 8) & 0xFF;
  const unsigned index2 = (index >> 16) & 0xFF;
  const unsigned index3 = index >> 24;
  // Units 0-3 and 8-11, then 4-7 and 12-15.
  const __m256i first =
      _mm256_shuffle_epi8(_mm256_unpacklo_epi16(lastTwo, lead),
                          FromHalves(Entry(kEncodeShuffles, index0),
                                     Entry(kEncodeShuffles, index2)));
  const __m256i second =
      _mm256_shuffle_epi8(_mm256_unpackhi_epi16(lastTwo, lead),
                          FromHalves(Entry(kEncodeShuffles, index1),
                                     Entry(kEncodeShuffles, index3)));
  const unsigned total = 48 - __builtin_popcount(index);
  StoreQuarters<bounded>(out, first, second, 12 - __builtin_popcount(index0),
                         12 - __builtin_popcount(index1),
                         12 - __builtin_popcount(index2), total, room);
  return total;
}

// The ASCII run that may follow a block of ASCII: thirty-two units at a
// time, then sixteen.
TAMLIB_AVX2_INLINE Cursor EncodeWideAsciiRun(const char16_t* in, size_t length,
                                             unsigned char* out, bool rejectNul,
                                             Cursor at) {
  const __m256i zero = _mm256_setzero_si256();
  while (length - at.in >= 32) {
    const __m256i a = LoadWide(in + at.in);
    const __m256i b = LoadWide(in + at.in + 16);
    if (!_mm256_testz_si256(_mm256_or_si256(a, b), Wide16<0xFF80>()) ||
        (rejectNul && !AllZero(_mm256_or_si256(_mm256_cmpeq_epi16(a, zero),
                                               _mm256_cmpeq_epi16(b, zero))))) {
      break;
    }
    StoreWide(out + at.out,
              _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    at.in += 32;
    at.out += 32;
  }
  return EncodeAsciiRun(in, length, out, rejectNul, at);
}

// ---- UTF-8 to UTF-16 --------------------------------------------------------

constexpr size_t kWideWindow = 32;

// As Window, for thirty-two bytes.
struct WideWindow {
  __m256i bytes;
  __m256i nibbles;
  __m256i bits;
  __m256i continuation;
};

TAMLIB_AVX2_INLINE WideWindow ClassifyWide(__m256i v) {
  const __m256i nibbles =
      _mm256_and_si256(_mm256_srli_epi16(v, 4), Wide8<0x0F>());
  const __m256i keep = _mm256_shuffle_epi8(
      BothHalves(_mm_setr_epi8(0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
                               0x3F, 0x3F, 0x3F, 0x3F, 0x1F, 0x1F, 0x0F, 0x07)),
      nibbles);
  return {v, nibbles, _mm256_and_si256(v, keep),
          _mm256_cmpgt_epi8(Wide8<0xC0>(), v)};
}

TAMLIB_AVX2_INLINE WideWindow ClassifyWideAscii(__m256i v) {
  return {v, _mm256_and_si256(_mm256_srli_epi16(v, 4), Wide8<0x0F>()), v,
          _mm256_setzero_si256()};
}

// As Back: lane k holds byte k - shift of `now`, `before` in front, its
// last bytes crossing into the lower half and `now`'s first ones into the
// upper.
template <int shift>
TAMLIB_AVX2_INLINE __m256i WideBack(__m256i now, __m256i before) {
  return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21),
                            16 - shift);
}

TAMLIB_AVX2_INLINE bool WideWantsMore(const WideWindow& before) {
  const __m256i beyond = _mm256_subs_epu8(
      before.bytes,
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, static_cast<char>(0xEF), static_cast<char>(0xDF),
                       static_cast<char>(0xBF)));
  return !AllZero(beyond);
}

// As Converted: units[0] for bytes 0-7 and 16-23, units[1] for 8-15 and
// 24-31.
struct WideConverted {
  __m256i units[2];
  unsigned ends;
  unsigned thirds;
};

// As DecodeWindow, for thirty-two bytes.
TAMLIB_AVX2_INLINE bool DecodeWideWindow(const WideWindow& before,
                                         const WideWindow& now, bool nextStarts,
                                         unsigned keep,
                                         WideConverted* converted) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bytes1 = WideBack<1>(now.bytes, before.bytes);
  const __m256i wanted = _mm256_or_si256(
      _mm256_or_si256(_mm256_subs_epu8(bytes1, Wide8<0xBF>()),
                      _mm256_subs_epu8(WideBack<2>(now.bytes, before.bytes),
                                       Wide8<0xDF>())),
      _mm256_subs_epu8(WideBack<3>(now.bytes, before.bytes), Wide8<0xEF>()));
  const unsigned misplaced = static_cast<unsigned>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(wanted, zero), now.continuation)));
  const __m256i byLeadHigh =
      _mm256_shuffle_epi8(BothHalves(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0x01, 0, 0x06, 0x38)),
                          WideBack<1>(now.nibbles, before.nibbles));
  const __m256i byLeadLow = _mm256_shuffle_epi8(
      BothHalves(_mm_setr_epi8(0x0B, 0x01, 0, 0, 0x10, 0x20, 0x20, 0x20, 0x20,
                               0x20, 0x20, 0x20, 0x20, 0x24, 0x20, 0x20)),
      _mm256_and_si256(bytes1, Wide8<0x0F>()));
  const __m256i bySecondHigh = _mm256_shuffle_epi8(
      BothHalves(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0x2B, 0x33, 0x35, 0x35,
                               0, 0, 0, 0)),
      now.nibbles);
  const __m256i outOfRange =
      _mm256_and_si256(_mm256_and_si256(byLeadHigh, byLeadLow), bySecondHigh);
  if ((misplaced | static_cast<unsigned>(_mm256_movemask_epi8(
                       _mm256_cmpgt_epi8(outOfRange, zero)))) != 0) {
    return false;
  }

  const __m256i before1 =
      _mm256_and_si256(WideBack<1>(now.bits, before.bits), now.continuation);
  const __m256i before2 = _mm256_and_si256(
      _mm256_and_si256(WideBack<2>(now.bits, before.bits), Wide8<0x0F>()),
      _mm256_and_si256(now.continuation,
                       WideBack<1>(now.continuation, before.continuation)));
  const __m256i lowBytes = _mm256_or_si256(
      now.bits, _mm256_slli_epi16(_mm256_and_si256(before1, Wide8<0x03>()), 6));
  __m256i highBytes = _mm256_or_si256(
      _mm256_srli_epi16(_mm256_and_si256(before1, Wide8<0x3C>()), 2),
      _mm256_slli_epi16(before2, 4));

  const __m256i fourNow = _mm256_cmpeq_epi8(now.nibbles, Wide8<0x0F>());
  const __m256i fourBefore = _mm256_cmpeq_epi8(before.nibbles, Wide8<0x0F>());
  const __m256i third = WideBack<2>(fourNow, fourBefore);
  const __m256i fourth = WideBack<3>(fourNow, fourBefore);
  const bool anyFourBytes = !AllZero(_mm256_or_si256(third, fourth));
  if (anyFourBytes) {
    highBytes = _mm256_blendv_epi8(
        highBytes,
        _mm256_or_si256(_mm256_and_si256(highBytes, Wide8<0x03>()),
                        Wide8<0xDC>()),
        fourth);
  }
  converted->units[0] = _mm256_unpacklo_epi8(lowBytes, highBytes);
  converted->units[1] = _mm256_unpackhi_epi8(lowBytes, highBytes);
  if (anyFourBytes) {
    const __m256i thirds[2] = {_mm256_unpacklo_epi8(third, third),
                               _mm256_unpackhi_epi8(third, third)};
    for (int half = 0; half < 2; ++half) {
      __m256i& units = converted->units[half];
      units = _mm256_blendv_epi8(
          units,
          _mm256_add_epi16(_mm256_srli_epi16(units, 4), Wide16<0xD7C0>()),
          thirds[half]);
    }
  }

  const unsigned starts =
      ~static_cast<unsigned>(_mm256_movemask_epi8(now.continuation));
  converted->ends = ((starts >> 1) | (nextStarts ? 0x80000000u : 0)) & keep;
  converted->thirds = static_cast<unsigned>(_mm256_movemask_epi8(third)) & keep;
  return true;
}

// As StoreUnits, for thirty-two bytes' units.
template <bool bounded>
TAMLIB_AVX2_INLINE unsigned StoreWideUnits(char16_t* out,
                                           const WideConverted& converted,
                                           size_t room) {
  const unsigned keep = converted.ends | converted.thirds;
  // Bytes 0-7, 8-15, 16-23 and 24-31.
  const unsigned eighths[4] = {keep & 0xFF, (keep >> 8) & 0xFF,
                               (keep >> 16) & 0xFF, keep >> 24};
  const __m256i first = _mm256_shuffle_epi8(
      converted.units[0], FromHalves(Entry(kCompactShuffles, eighths[0]),
                                     Entry(kCompactShuffles, eighths[2])));
  const __m256i second = _mm256_shuffle_epi8(
      converted.units[1], FromHalves(Entry(kCompactShuffles, eighths[1]),
                                     Entry(kCompactShuffles, eighths[3])));
  const unsigned total = __builtin_popcount(keep);
  StoreQuarters<bounded>(
      reinterpret_cast<unsigned char*>(out), first, second,
      2 * __builtin_popcount(eighths[0]), 2 * __builtin_popcount(eighths[1]),
      2 * __builtin_popcount(eighths[2]), 2 * total, 2 * room);
  return total;
}

// Stores the first `count` (at most thirty-two) bytes of `v`, and nothing
// past them.
TAMLIB_AVX2_INLINE void StoreWideFirst(unsigned char* out, __m256i v,
                                       size_t count) {
  if (count > 16) {
    Store(out, LowHalf(v));
    StoreFirst(out + 16, HighHalf(v), static_cast<unsigned>(count - 16));
  } else {
    StoreFirst(out, LowHalf(v), static_cast<unsigned>(count));
  }
}

// The last `count` (fewer than thirty-two) of the `total` bytes at `base`,
// and zeros after them.
TAMLIB_AVX2_INLINE __m256i LoadWideEnd(const unsigned char* base, size_t total,
                                       size_t count) {
  if (count >= 16) {
    return FromHalves(Load(base + total - count),
                      LoadEnd(base, total, count - 16));
  }
  return FromHalves(LoadEnd(base, total, count), _mm_setzero_si128());
}

TAMLIB_AVX2_INLINE size_t Encode(const char16_t* in, size_t length,
                                 unsigned char* out, size_t room, bool lossy,
                                 bool rejectNul, size_t* errorOffset) {
  Cursor at = {0, 0};
  while (at.in < length) {
    if (length - at.in >= kWideUnits) {
      const __m256i v = LoadWide(in + at.in);
      const unsigned bytes =
          room - at.out >= kWideReach
              ? EncodeWideBlock<false>(v, rejectNul, out + at.out,
                                       room - at.out)
              : EncodeWideBlock<true>(v, rejectNul, out + at.out,
                                      room - at.out);
      if (bytes != 0) {
        at.in += kWideUnits;
        at.out += bytes;
        if (bytes == kWideUnits) {
          at = EncodeWideAsciiRun(in, length, out, rejectNul, at);
        }
        continue;
      }
    }
    // The text's last units, or a block with something the wide one does
    // not take: eight-unit blocks and the exact step decide.
    if (!EncodeStep(in, length, out, room, lossy, rejectNul, at)) {
      if (errorOffset) *errorOffset = at.in;
      return kMalformed;
    }
  }
  return at.out;
}

}  // namespace

TAMLIB_AVX2 size_t EncodeAvx2(const char16_t* in, size_t length,
                              unsigned char* out, size_t room,
                              size_t* errorOffset, bool rejectNul) {
  return Encode(in, length, out, room, /*lossy=*/false, rejectNul, errorOffset);
}

TAMLIB_AVX2 size_t EncodeAvx2Lossy(const char16_t* in, size_t length,
                                   unsigned char* out) {
  return Encode(in, length, out, 3 * length, /*lossy=*/true,
                /*rejectNul=*/false, nullptr);
}

TAMLIB_AVX2 size_t DecodeAvx2(const unsigned char* in, size_t length,
                              char16_t* out, size_t* errorOffset) {
  const __m256i zero = _mm256_setzero_si256();
  WideWindow before = {zero, zero, zero, zero};
  Cursor at = {0, 0};
  Passed passed = {};
  WideConverted converted;
  while (length - at.in >= kWideWindow) {
    const __m256i v = LoadWide(in + at.in);
    if (_mm256_movemask_epi8(v) == 0 && !WideWantsMore(before)) {
      StoreWide(out + at.out, _mm256_cvtepu8_epi16(LowHalf(v)));
      StoreWide(out + at.out + 16, _mm256_cvtepu8_epi16(HighHalf(v)));
      before = ClassifyWideAscii(v);
      at.in += kWideWindow;
      at.out += kWideWindow;
      passed = {at.in - kWideWindow, at.out, 0xFFFFFFFF, 0};
      continue;
    }
    const WideWindow now = ClassifyWide(v);
    const size_t next = at.in + kWideWindow;
    if (!DecodeWideWindow(before, now, NextStarts(in, length, next), 0xFFFFFFFF,
                          &converted)) {
      return DecodeRestByBaseline(in, length, out, Settled<kWideWindow>(passed),
                                  errorOffset);
    }
    at.out += StoreWideUnits<false>(out + at.out, converted, length - at.out);
    passed = {at.in, at.out, converted.ends, converted.thirds};
    before = now;
    at.in = next;
  }
  // The last bytes, fewer than thirty-two, in one window. None still asks
  // whether the text ends inside a character.
  const size_t left = length - at.in;
  const __m256i last = LoadWideEnd(in, length, left);
  if (_mm256_movemask_epi8(last) == 0 && !WideWantsMore(before)) {
    // ASCII, or nothing.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(out + at.out);
    const size_t low = left < 16 ? left : 16;
    StoreWideFirst(bytes, _mm256_cvtepu8_epi16(LowHalf(last)), 2 * low);
    StoreWideFirst(bytes + 2 * low, _mm256_cvtepu8_epi16(HighHalf(last)),
                   2 * (left - low));
    return at.out + left;
  }
  const WideWindow now = ClassifyWide(last);
  if (!DecodeWideWindow(before, now, /*nextStarts=*/true, (1u << left) - 1,
                        &converted)) {
    return DecodeRestByBaseline(in, length, out, Settled<kWideWindow>(passed),
                                errorOffset);
  }
  return at.out +
         StoreWideUnits<true>(out + at.out, converted, length - at.out);
}

}  // namespace internal
}  // namespace utf
}  // namespace TamLib201

#endif  // __x86_64__
