#include "tamlib/src/utf.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>

#include "tamlib/src/utf_blocks.h"
#include "tamlib/src/utf_paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TamLib201 {
namespace utf {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsSurrogate(uint32_t unit) { return (unit & 0xF800) == 0xD800; }

// ---- The exact steps --------------------------------------------------------

// Writes the code point `cp` (below U+10000 or a supplementary one) as one
// unit or a surrogate pair; returns the units written.
size_t PutUtf16(char32_t cp, char16_t* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

size_t PutUtf8(char32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// Decodes one multi-byte sequence starting at in[*pos] (a byte >= 0x80).
// Answers false when it is malformed; otherwise advances *pos past it and
// stores the code point. The ranges for the second byte are what rule out
// overlong forms, encoded surrogates and code points above U+10FFFF.
bool DecodeSequence(const unsigned char* in, size_t length, size_t* pos,
                    char32_t* cp) {
  const unsigned char lead = in[*pos];
  size_t extra;
  unsigned char secondMin = 0x80;
  unsigned char secondMax = 0xBF;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) secondMin = 0xA0;  // overlong below U+0800
    if (lead == 0xED) secondMax = 0x9F;  // U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07;
    if (lead == 0xF0) secondMin = 0x90;  // overlong below U+10000
    if (lead == 0xF4) secondMax = 0x8F;  // above U+10FFFF
  } else {
    return false;  // a stray continuation, C0/C1 (overlong) or F5..FF
  }
  if (length - *pos <= extra) return false;  // truncated
  const unsigned char second = in[*pos + 1];
  if (second < secondMin || second > secondMax) return false;
  value = (value << 6) | (second & 0x3F);
  for (size_t i = 2; i <= extra; ++i) {
    const unsigned char next = in[*pos + i];
    if (!IsContinuation(next)) return false;
    value = (value << 6) | (next & 0x3F);
  }
  *pos += extra + 1;
  *cp = value;
  return true;
}

}  // namespace

namespace internal {

bool DecodeOne(const unsigned char* in, size_t length, char16_t* out,
               size_t* pos, size_t* written) {
  if (in[*pos] < 0x80) {
    out[(*written)++] = in[(*pos)++];
    return true;
  }
  char32_t cp;
  if (!DecodeSequence(in, length, pos, &cp)) return false;
  *written += PutUtf16(cp, out + *written);
  return true;
}

bool EncodeOne(const char16_t* in, size_t length, unsigned char* out,
               bool lossy, bool rejectNul, size_t* i, size_t* written) {
  const char16_t unit = in[*i];
  if (unit == 0 && rejectNul) return false;
  char32_t cp = unit;
  size_t used = 1;
  if (IsHighSurrogate(unit) && *i + 1 < length && IsLowSurrogate(in[*i + 1])) {
    cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
         (static_cast<char32_t>(in[*i + 1]) - 0xDC00);
    used = 2;
  } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
    if (!lossy) return false;
    cp = '?';
  }
  *written += PutUtf8(cp, out + *written);
  *i += used;
  return true;
}

#if defined(__x86_64__)
// Built by the compiler, but here, out of the block paths' sight (see
// utf_blocks.h).
constexpr VectorConstants MakeVectorConstants() {
  VectorConstants constants{};
  for (size_t i = 0; i < std::size(kWordValues); ++i) {
    for (size_t lane = 0; lane < 16; ++lane) {
      constants.words[i].bytes[2 * lane] = static_cast<uint8_t>(kWordValues[i]);
      constants.words[i].bytes[2 * lane + 1] =
          static_cast<uint8_t>(kWordValues[i] >> 8);
    }
  }
  for (size_t i = 0; i < std::size(kByteValues); ++i) {
    for (uint8_t& byte : constants.bytes[i].bytes) {
      byte = kByteValues[i];
    }
  }
  return constants;
}

constinit const VectorConstants kVectorConstants = MakeVectorConstants();
#endif

}  // namespace internal

namespace {

using internal::EncodeOne;

// ---- The baseline path ------------------------------------------------------
//
// Both codecs go a block of eight units (bytes) at a time where they can and
// fall back, unit by unit, to the exact steps for anything out of the
// ordinary: those decide every failure and its offset, so the fast paths
// only ever accept what the exact ones accept, and produce the same.
constexpr size_t kBlock = 8;

// Encoding blocks.

// The UTF-8 of a unit below U+0800 or outside the surrogates, lead byte in
// the low bits, and its length. Branch-free: mixed text changes length every
// few units, which would defeat the branch predictor.
#if !defined(__SSE2__)
struct Utf8Word {
  uint32_t bytes;
  uint32_t length;
};
Utf8Word Utf8WordOf(uint32_t unit) {
  const uint32_t two = unit >= 0x80;
  const uint32_t three = unit >= 0x800;
  const uint32_t extra = two + three;
  // Lead byte marker 0x00, 0xC0 or 0xE0, and what it keeps of the unit.
  const uint32_t marker = (0xE0C000u >> (8 * extra)) & 0xFF;
  const uint32_t lead = marker | (unit >> (6 * extra));
  const uint32_t middle = 0x80 | ((unit >> (6 * three)) & 0x3F);
  const uint32_t last = 0x80 | (unit & 0x3F);
  return {lead | (middle << 8) | (last << 16), 1 + extra};
}
#endif

// Stores the three low bytes of `word`, or with `wide` all four in one
// store, which needs one byte more room: the caller makes sure at least one
// unit follows. Bytes past the character's length are unused; the next
// character or the caller overwrites them.
template <bool wide>
void PutWord(uint32_t word, unsigned char* out) {
  if constexpr (wide) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(word),
                                    static_cast<unsigned char>(word >> 8),
                                    static_cast<unsigned char>(word >> 16),
                                    static_cast<unsigned char>(word >> 24)};
    std::memcpy(out, bytes, sizeof bytes);
  } else {
    out[0] = static_cast<unsigned char>(word);
    out[1] = static_cast<unsigned char>(word >> 8);
    out[2] = static_cast<unsigned char>(word >> 16);
  }
}

#if !defined(__SSE2__)
// Encodes `count` (up to eight) units none of which is a surrogate; answers
// the bytes written.
template <bool wide>
size_t EncodePlainUnits(const char16_t* in, size_t count, unsigned char* out) {
  size_t written = 0;
  for (size_t k = 0; k < count; ++k) {
    const Utf8Word word = Utf8WordOf(in[k]);
    PutWord<wide>(word.bytes, out + written);
    written += word.length;
  }
  return written;
}
#endif

#if defined(__SSE2__)

// What a block of eight units holds: a bit pair per unit (movemask order)
// for the units the block path may not take, and whether all are ASCII.
struct BlockScan {
  unsigned special;
  bool ascii;
};

BlockScan ScanUnits(__m128i units, bool rejectNul) {
  const __m128i surrogate =
      _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x800)),
                      _mm_set1_epi16(-0x2800));  // 0xF800, 0xD800
  __m128i special = surrogate;
  if (rejectNul) {
    special =
        _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_setzero_si128()));
  }
  const __m128i high = _mm_and_si128(units, _mm_set1_epi16(-0x80));  // 0xFF80
  return {
      static_cast<unsigned>(_mm_movemask_epi8(special)),
      _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF};
}

// Four units (32-bit lanes) to their UTF-8 words and lengths, as above.
void Utf8WordsOf(__m128i units, uint32_t* bytes, uint32_t* lengths) {
  const __m128i ge80 = _mm_cmpgt_epi32(units, _mm_set1_epi32(0x7F));
  const __m128i ge800 = _mm_cmpgt_epi32(units, _mm_set1_epi32(0x7FF));
  const __m128i cont = _mm_set1_epi32(0x80);
  const __m128i low6 = _mm_set1_epi32(0x3F);
  const __m128i last = _mm_or_si128(_mm_and_si128(units, low6), cont);
  const __m128i shifted6 = _mm_srli_epi32(units, 6);
  const __m128i two = _mm_or_si128(_mm_or_si128(shifted6, _mm_set1_epi32(0xC0)),
                                   _mm_slli_epi32(last, 8));
  const __m128i middle = _mm_or_si128(_mm_and_si128(shifted6, low6), cont);
  const __m128i three = _mm_or_si128(
      _mm_or_si128(_mm_srli_epi32(units, 12), _mm_set1_epi32(0xE0)),
      _mm_or_si128(_mm_slli_epi32(middle, 8), _mm_slli_epi32(last, 16)));
  const __m128i multi =
      _mm_or_si128(_mm_andnot_si128(ge800, two), _mm_and_si128(ge800, three));
  const __m128i word =
      _mm_or_si128(_mm_andnot_si128(ge80, units), _mm_and_si128(ge80, multi));
  const __m128i length =
      _mm_sub_epi32(_mm_sub_epi32(_mm_set1_epi32(1), ge80), ge800);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), word);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lengths), length);
}

// Encodes the first `count` units of the block; none is a surrogate.
template <bool wide>
size_t EncodePlainBlock(__m128i units, size_t count, unsigned char* out) {
  uint32_t bytes[kBlock];
  uint32_t lengths[kBlock];
  const __m128i zero = _mm_setzero_si128();
  Utf8WordsOf(_mm_unpacklo_epi16(units, zero), bytes, lengths);
  Utf8WordsOf(_mm_unpackhi_epi16(units, zero), bytes + 4, lengths + 4);
  size_t written = 0;
  for (size_t k = 0; k < count; ++k) {
    PutWord<wide>(bytes[k], out + written);
    written += lengths[k];
  }
  return written;
}

#endif  // __SSE2__

// Encodes the block of eight units at `in` as far as the block path may:
// all of it, or up to the first surrogate (or U+0000 with `rejectNul`).
// Answers the units taken and adds the bytes written to *written. `wide`
// when at least one unit follows the block.
template <bool wide>
size_t EncodeBlock(const char16_t* in, unsigned char* out, bool rejectNul,
                   size_t* written) {
#if defined(__SSE2__)
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const BlockScan scan = ScanUnits(units, rejectNul);
  if (scan.special == 0 && scan.ascii) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + *written),
                     _mm_packus_epi16(units, units));
    *written += kBlock;
    return kBlock;
  }
  const size_t count =
      scan.special == 0 ? kBlock : std::countr_zero(scan.special) / 2;
  *written += EncodePlainBlock<wide>(units, count, out + *written);
  return count;
#else
  size_t count = 0;
  while (count < kBlock && !IsSurrogate(in[count]) &&
         !(rejectNul && in[count] == 0)) {
    ++count;
  }
  *written += EncodePlainUnits<wide>(in, count, out + *written);
  return count;
#endif
}

// Shared by the strict and the lossy encoder: `lossy` decides what an unpaired
// surrogate becomes.
size_t Encode(const char16_t* in, size_t length, unsigned char* out, bool lossy,
              bool rejectNul, size_t* errorOffset) {
  size_t written = 0;
  size_t i = 0;
  while (length - i >= kBlock) {
    const size_t taken =
        length - i > kBlock
            ? EncodeBlock<true>(in + i, out, rejectNul, &written)
            : EncodeBlock<false>(in + i, out, rejectNul, &written);
    i += taken;
    if (taken < kBlock &&
        !EncodeOne(in, length, out, lossy, rejectNul, &i, &written)) {
      if (errorOffset) *errorOffset = i;
      return kMalformed;
    }
  }
  while (i < length) {
    if (!EncodeOne(in, length, out, lossy, rejectNul, &i, &written)) {
      if (errorOffset) *errorOffset = i;
      return kMalformed;
    }
  }
  return written;
}

// Decoding.

// Widens eight ASCII bytes at `in` into `out`; answers false, writing
// nothing, if one of them is not ASCII.
bool DecodeAsciiBlock(const unsigned char* in, char16_t* out) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
  if ((_mm_movemask_epi8(bytes) & 0xFF) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
  return true;
#else
  uint64_t word;
  std::memcpy(&word, in, sizeof word);
  if ((word & 0x8080808080808080ull) != 0) return false;
  for (size_t k = 0; k < kBlock; ++k) out[k] = in[k];
  return true;
#endif
}

// Decodes the well-formed sequence of two to four bytes at in[*pos], if it
// is one, advancing *pos and *written; answers false, leaving both, for
// anything else. Tests bits rather than ranges: the common two- and
// three-byte forms cost a handful of operations.
bool DecodeWellFormed(const unsigned char* in, size_t length, char16_t* out,
                      size_t* pos, size_t* written) {
  const size_t at = *pos;
  const uint32_t lead = in[at];
  const size_t left = length - at;
  if (lead < 0xE0) {
    if (lead < 0xC2 || left < 2) return false;
    const uint32_t second = in[at + 1];
    if ((second & 0xC0) != 0x80) return false;
    out[*written] =
        static_cast<char16_t>(((lead & 0x1F) << 6) | (second & 0x3F));
    *written += 1;
    *pos = at + 2;
    return true;
  }
  if (lead < 0xF0) {
    if (left < 3) return false;
    const uint32_t second = in[at + 1];
    const uint32_t third = in[at + 2];
    if (((second & 0xC0) | ((third & 0xC0) << 8)) != 0x8080) return false;
    const uint32_t cp =
        ((lead & 0x0F) << 12) | ((second & 0x3F) << 6) | (third & 0x3F);
    if (cp < 0x800 || IsSurrogate(cp)) return false;
    out[*written] = static_cast<char16_t>(cp);
    *written += 1;
    *pos = at + 3;
    return true;
  }
  if (left < 4 || lead > 0xF4) return false;
  const uint32_t second = in[at + 1];
  const uint32_t third = in[at + 2];
  const uint32_t fourth = in[at + 3];
  if (((second & 0xC0) | ((third & 0xC0) << 8) | ((fourth & 0xC0) << 16)) !=
      0x808080) {
    return false;
  }
  const uint32_t cp = ((lead & 0x07) << 18) | ((second & 0x3F) << 12) |
                      ((third & 0x3F) << 6) | (fourth & 0x3F);
  if (cp < 0x10000 || cp > 0x10FFFF) return false;
  *written += PutUtf16(cp, out + *written);
  *pos = at + 4;
  return true;
}

}  // namespace

size_t internal::DecodeBaseline(const unsigned char* in, size_t length,
                                char16_t* out, size_t* errorOffset) {
  size_t written = 0;
  size_t pos = 0;
  while (pos < length) {
    if (length - pos >= kBlock && DecodeAsciiBlock(in + pos, out + written)) {
      pos += kBlock;
      written += kBlock;
      continue;
    }
    // At least one character, then on to the next block's worth.
    const size_t stop = length - pos > kBlock ? pos + kBlock : length;
    do {
      const unsigned char byte = in[pos];
      if (byte < 0x80) {
        out[written++] = byte;
        ++pos;
        continue;
      }
      if (DecodeWellFormed(in, length, out, &pos, &written)) continue;
      // Whatever the quick test did not take, the exact one decides.
      if (!DecodeOne(in, length, out, &pos, &written)) {
        if (errorOffset) *errorOffset = pos;
        return kMalformed;
      }
    } while (pos < stop);
  }
  return written;
}

namespace {

// Stores no further than the least room EncodeUtf8 requires, whatever the
// room is.
size_t EncodeBaseline(const char16_t* in, size_t length, unsigned char* out,
                      size_t /*room*/, size_t* errorOffset, bool rejectNul) {
  return Encode(in, length, out, /*lossy=*/false, rejectNul, errorOffset);
}

size_t EncodeBaselineLossy(const char16_t* in, size_t length,
                           unsigned char* out) {
  return Encode(in, length, out, /*lossy=*/true, /*rejectNul=*/false, nullptr);
}

// ---- Choosing a path --------------------------------------------------------

constexpr Codecs kBaselineCodecs = {internal::DecodeBaseline, EncodeBaseline,
                                    EncodeBaselineLossy};
#if defined(__x86_64__)
constexpr Codecs kSse41Codecs = {internal::DecodeSse41, internal::EncodeSse41,
                                 internal::EncodeSse41Lossy};
constexpr Codecs kAvx2Codecs = {internal::DecodeAvx2, internal::EncodeAvx2,
                                internal::EncodeAvx2Lossy};
#else
// Nothing to run: Supports() answers false for the block paths.
constexpr Codecs kSse41Codecs = kBaselineCodecs;
constexpr Codecs kAvx2Codecs = kBaselineCodecs;
#endif

// Chosen once, by whichever thread comes first (they all choose the same):
// the processor does not change under a running process. The codecs it
// points to are constants, so a relaxed load sees them whole.
std::atomic<const Codecs*> g_fastest{nullptr};

[[gnu::noinline]] const Codecs& ChooseFastest() {
  const Codecs& codecs = CodecsOf(FastestPath());
  g_fastest.store(&codecs, std::memory_order_relaxed);
  return codecs;
}

const Codecs& Fastest() {
  const Codecs* codecs = g_fastest.load(std::memory_order_relaxed);
  return codecs != nullptr ? *codecs : ChooseFastest();
}

}  // namespace

bool Supports(Path path) {
  switch (path) {
    case Path::kBaseline:
      return true;
#if defined(__x86_64__)
    case Path::kSse41:
      __builtin_cpu_init();
      return __builtin_cpu_supports("ssse3") &&
             __builtin_cpu_supports("sse4.1") &&
             __builtin_cpu_supports("popcnt");
    case Path::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    case Path::kSse41:
    case Path::kAvx2:
      return false;
#endif
  }
  return false;
}

const char* NameOf(Path path) {
  switch (path) {
    case Path::kSse41:
      return "Sse41";
    case Path::kAvx2:
      return "Avx2";
    case Path::kBaseline:
      break;
  }
  return "Baseline";
}

Path FastestPath() {
  Path fastest = Path::kBaseline;
  for (const Path path : kPaths) {
    if (Supports(path)) fastest = path;
  }
  return fastest;
}

const Codecs& CodecsOf(Path path) {
  switch (path) {
    case Path::kSse41:
      return kSse41Codecs;
    case Path::kAvx2:
      return kAvx2Codecs;
    case Path::kBaseline:
      break;
  }
  return kBaselineCodecs;
}

size_t Utf8Length(const char16_t* in, size_t length) {
  // Each unit takes three bytes, less one below U+0800, less another below
  // U+0080, less one for each half of a surrogate pair (six bytes become
  // four).
  size_t bytes = 3 * length;
  size_t i = 0;
#if defined(__SSE2__)
  // Lanes count down by at most three a block: flushed well before they
  // could wrap.
  constexpr size_t kBlocksPerFlush = 8192;
  while (length - i >= kBlock) {
    __m128i savings = _mm_setzero_si128();
    for (size_t n = 0; n < kBlocksPerFlush && length - i >= kBlock;
         ++n, i += kBlock) {
      const __m128i units =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i top5 = _mm_and_si128(units, _mm_set1_epi16(-0x800));
      const __m128i below800 = _mm_cmpeq_epi16(top5, _mm_setzero_si128());
      const __m128i below80 = _mm_cmpeq_epi16(
          _mm_and_si128(units, _mm_set1_epi16(-0x80)), _mm_setzero_si128());
      const __m128i surrogate = _mm_cmpeq_epi16(top5, _mm_set1_epi16(-0x2800));
      savings = _mm_add_epi16(
          savings, _mm_add_epi16(_mm_add_epi16(below800, below80), surrogate));
    }
    // The lanes hold minus the savings; sum them as 32-bit values.
    alignas(16) int32_t sums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums),
                    _mm_madd_epi16(savings, _mm_set1_epi16(1)));
    bytes -= static_cast<size_t>(
        -(static_cast<int64_t>(sums[0]) + sums[1] + sums[2] + sums[3]));
  }
#endif
  for (; i < length; ++i) {
    const uint32_t unit = in[i];
    bytes -= (unit < 0x800) + (unit < 0x80) + IsSurrogate(unit);
  }
  return bytes;
}

size_t DecodeUtf8(const unsigned char* in, size_t length, char16_t* out,
                  size_t* errorOffset) {
  return Fastest().decodeUtf8(in, length, out, errorOffset);
}

size_t EncodeUtf8(const char16_t* in, size_t length, unsigned char* out,
                  size_t room, size_t* errorOffset, bool rejectNul) {
  return Fastest().encodeUtf8(in, length, out, room, errorOffset, rejectNul);
}

size_t EncodeUtf8Lossy(const char16_t* in, size_t length, unsigned char* out) {
  return Fastest().encodeUtf8Lossy(in, length, out);
}

}  // namespace utf
}  // namespace TamLib201
