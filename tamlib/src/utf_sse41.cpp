// The UTF codecs' SSE4.1 path: eight units or sixteen bytes a block (see
// utf_blocks.h).
#include "tamlib/src/utf_blocks.h"

#if defined(__x86_64__)

namespace TamLib201 {
namespace utf {
namespace internal {

namespace {

// Runs EncodeStep until the text is used up and returns the bytes written. When a step refuses,
// the cursor stands where it stopped, and that offset goes to errorOffset unless it is null. An
// empty text gives 0.
TAMLIB_SSE41_INLINE size_t Encode(const char16_t* in, size_t length,
                                  unsigned char* out, size_t room, bool lossy,
                                  bool rejectNul, size_t* errorOffset) {
  Cursor at = {0, 0};
  while (at.in < length) {
    const Cursor from = at;
    if (!EncodeStep(in, length, out, room, lossy, rejectNul, at)) {
      if (errorOffset) *errorOffset = at.in;
      return kMalformed;
    }
    // A block of one-byte characters: perhaps a run of ASCII.
    if (at.in - from.in == at.out - from.out) {
      // No unit gives less than one byte, so equal counts mean each gave exactly one. Eight units
      // giving 8 bytes enter the run; a U+00E9 among them makes 9 bytes and does not.
      at = EncodeAsciiRun(in, length, out, rejectNul, at);
    }
  }
  return at.out;
}

}  // namespace

TAMLIB_SSE41 size_t EncodeSse41(const char16_t* in, size_t length,
                                unsigned char* out, size_t room,
                                size_t* errorOffset, bool rejectNul) {
  return Encode(in, length, out, room, /*lossy=*/false, rejectNul, errorOffset);
}

TAMLIB_SSE41 size_t EncodeSse41Lossy(const char16_t* in, size_t length,
                                     unsigned char* out) {
  // A unit takes at most three bytes and a surrogate pair four for its two units, so 3 * length is
  // room enough. With '?' for unpaired surrogates and U+0000 accepted there is no failure to
  // report, hence the null offset.
  return Encode(in, length, out, 3 * length, /*lossy=*/true,
                /*rejectNul=*/false, nullptr);
}

TAMLIB_SSE41 size_t DecodeSse41(const unsigned char* in, size_t length,
                                char16_t* out, size_t* errorOffset) {
  Window before = NothingBefore();
  Cursor at = {0, 0};
  Passed passed = {};
  Converted converted;
  while (length - at.in >= kWindowBytes) {
    const __m128i v = Load(in + at.in);
    // An ASCII block may not take this way if the one before ended inside a character: its first
    // byte then stands where a continuation is due, which DecodeWindow has to judge. The sixteen
    // units fit, since no byte yields more than one unit and so at.out never passes at.in.
    if (_mm_movemask_epi8(v) == 0 && !WantsMore(before)) {
      Store(out + at.out, _mm_cvtepu8_epi16(v));
      Store(out + at.out + 8, _mm_unpackhi_epi8(v, _mm_setzero_si128()));
      before = ClassifyAscii(v);
      at.in += kWindowBytes;
      at.out += kWindowBytes;
      // Both offsets have already moved, so the block's start is one window back, while the output
      // offset is the one after the block, as for converted blocks below.
      passed = {at.in - kWindowBytes, at.out, 0xFFFF, 0};
      continue;
    }
    const Window now = Classify(v);
    const size_t next = at.in + kWindowBytes;
    if (!DecodeWindow(before, now, NextStarts(in, length, next), 0xFFFF,
                      &converted)) {
      return DecodeRestByBaseline(in, length, out,
                                  Settled<kWindowBytes>(passed), errorOffset);
    }
    at.out += StoreUnits<false>(out + at.out, converted, length - at.out);
    passed = {at.in, at.out, converted.ends, converted.thirds};
    before = now;
    at.in = next;
  }
  // The last bytes, fewer than sixteen. None still asks whether the text
  // ends inside a character.
  const size_t left = length - at.in;
  if (left == 0 && !WantsMore(before)) return at.out;
  const Window now = Classify(LoadEnd(in, length, left));
  // At most 15 bytes are left, so the shift stays in range: 5 bytes give the mask 0x1F. The end of
  // the text counts as a character start, so a character cut short there is refused.
  if (!DecodeWindow(before, now, /*nextStarts=*/true, (1u << left) - 1,
                    &converted)) {
    return DecodeRestByBaseline(in, length, out, Settled<kWindowBytes>(passed),
                                errorOffset);
  }
  return at.out + StoreUnits<true>(out + at.out, converted, length - at.out);
}

}  // namespace internal
}  // namespace utf
}  // namespace TamLib201

#endif  // __x86_64__
