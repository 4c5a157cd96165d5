#include "utf.h"

#include <cstring>

namespace TamLib201 {
namespace utf {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// ASCII runs go eight units (or bytes) at a time: most text is ASCII, and a
// run then costs a load and a test per eight units instead of a branch per
// unit. Each answers how many leading units (bytes) it copied, a multiple of
// eight, and leaves the rest, from the first block that holds anything else,
// to the caller's exact path.
constexpr size_t kBlock = 8;

uint64_t Load64(const void* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Four UTF-16 units in one word: whether one is 0x80 or above, and whether
// one is zero (exact once none is above 0x7F: only a zero unit borrows).
bool HasNonAsciiUnit(uint64_t units) {
  return (units & 0xFF80FF80FF80FF80ull) != 0;
}
bool HasZeroUnit(uint64_t units) {
  return ((units - 0x0001000100010001ull) & ~units & 0x8000800080008000ull) !=
         0;
}

size_t EncodeAsciiRun(const char16_t* in, size_t length, unsigned char* out,
                      bool rejectNul) {
  size_t done = 0;
  while (length - done >= kBlock) {
    const uint64_t low = Load64(in + done);
    const uint64_t high = Load64(in + done + 4);
    if (HasNonAsciiUnit(low | high)) break;
    if (rejectNul && (HasZeroUnit(low) || HasZeroUnit(high))) break;
    for (size_t k = 0; k < kBlock; ++k) {
      out[done + k] = static_cast<unsigned char>(in[done + k]);
    }
    done += kBlock;
  }
  return done;
}

size_t DecodeAsciiRun(const unsigned char* in, size_t length, char16_t* out) {
  size_t done = 0;
  while (length - done >= kBlock) {
    if ((Load64(in + done) & 0x8080808080808080ull) != 0) break;
    for (size_t k = 0; k < kBlock; ++k) out[done + k] = in[done + k];
    done += kBlock;
  }
  return done;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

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

// Shared by the strict and the lossy encoder: `lossy` decides what an unpaired
// surrogate becomes.
size_t Encode(const char16_t* in, size_t length, unsigned char* out, bool lossy,
              bool rejectNul, size_t* errorOffset) {
  size_t written = 0;
  size_t i = 0;
  // After a block that is not all ASCII, the next eight units go the exact
  // way before another block is tried, so mixed text pays little for runs.
  size_t tryRunAt = 0;
  while (i < length) {
    if (i >= tryRunAt) {
      const size_t run =
          EncodeAsciiRun(in + i, length - i, out + written, rejectNul);
      i += run;
      written += run;
      if (i == length) break;
      tryRunAt = i + kBlock;
    }
    const char16_t unit = in[i];
    if (unit == 0 && rejectNul) {
      if (errorOffset) *errorOffset = i;
      return kMalformed;
    }
    if (unit < 0x80) {
      out[written++] = static_cast<unsigned char>(unit);
      ++i;
      continue;
    }
    char32_t cp = unit;
    size_t used = 1;
    if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(in[i + 1])) {
      cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
           (static_cast<char32_t>(in[i + 1]) - 0xDC00);
      used = 2;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      if (!lossy) {
        if (errorOffset) *errorOffset = i;
        return kMalformed;
      }
      cp = '?';
    }
    written += PutUtf8(cp, out + written);
    i += used;
  }
  return written;
}

}  // namespace

size_t DecodeUtf8(const unsigned char* in, size_t length, char16_t* out,
                  size_t* errorOffset) {
  size_t written = 0;
  size_t pos = 0;
  size_t tryRunAt = 0;  // as in Encode
  while (pos < length) {
    if (pos >= tryRunAt) {
      const size_t run = DecodeAsciiRun(in + pos, length - pos, out + written);
      pos += run;
      written += run;
      if (pos == length) break;
      tryRunAt = pos + kBlock;
    }
    const unsigned char byte = in[pos];
    if (byte < 0x80) {
      out[written++] = byte;
      ++pos;
      continue;
    }
    char32_t cp;
    if (!DecodeSequence(in, length, &pos, &cp)) {
      if (errorOffset) *errorOffset = pos;
      return kMalformed;
    }
    written += PutUtf16(cp, out + written);
  }
  return written;
}

size_t EncodeUtf8(const char16_t* in, size_t length, unsigned char* out,
                  size_t* errorOffset, bool rejectNul) {
  return Encode(in, length, out, /*lossy=*/false, rejectNul, errorOffset);
}

size_t EncodeUtf8Lossy(const char16_t* in, size_t length, unsigned char* out) {
  return Encode(in, length, out, /*lossy=*/true, /*rejectNul=*/false, nullptr);
}

}  // namespace utf
}  // namespace TamLib201
