// The strict text conversions on arbitrary input, read once as UTF-8 bytes
// and once as UTF-16 units: SWCharString::copyFrom, SAnsiString::copyFrom,
// Utf8ToUtf16 and Utf16ToUtf8, MBCSCodesetConverter for code set 1, and the
// interface conversions NarrowToWide and WideToNarrow.
//
// A reference decoder written here, to the letter of UTF-8 and UTF-16 (no
// overlong form, no surrogate code point, nothing above U+10FFFF, no
// unpaired surrogate), says what must convert. What converts must come back
// unchanged the other way; what does not must be refused and leave the
// target as it was (the interface conversions give "?"); the code-set
// converter throws CCodesetException and nothing else.
//
// Underneath, the codecs have a path for each of several instruction sets;
// every path this processor runs must give what the baseline path gives,
// failures and their offsets included, in memory of exactly the size their
// contract asks for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "fuzz/fuzz_support.h"
#include "src/foundations/TextConversion.h"
#include "tamlib/codeset.h"
#include "tamlib/exception.h"
#include "tamlib/src/utf.h"
#include "tamlib/strings.h"

using QuonlibsecurityLite103::NarrowToWide;
using QuonlibsecurityLite103::WideToNarrow;
using TamLib201::CCodesetException;
using TamLib201::MBCSCodesetConverter;
using TamLib201::SAnsiString;
using TamLib201::SSimpleBuffer;
using TamLib201::SWCharString;
namespace utf = TamLib201::utf;

namespace {

constexpr int kUtf8 = MBCSCodesetConverter::kUtf8;
constexpr char16_t kSentinel[] = u"untouched";
constexpr char kNarrowSentinel[] = "untouched";

void AppendUtf16(uint32_t codePoint, std::u16string& out) {
  if (codePoint < 0x10000) {
    out += static_cast<char16_t>(codePoint);
  } else {
    codePoint -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (codePoint >> 10));
    out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  }
}

// The UTF-16 of `bytes`, or nothing when they are not well-formed UTF-8.
std::optional<std::u16string> ReferenceDecode(const unsigned char* bytes,
                                              size_t size) {
  std::u16string out;
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    size_t length = 0;
    uint32_t codePoint = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
      length = 1;
      codePoint = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
      least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (size - i < length) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return std::nullopt;
      codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
    }
    if (codePoint < least || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return std::nullopt;
    }
    AppendUtf16(codePoint, out);
    i += length;
  }
  return out;
}

void AppendUtf8(uint32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// The UTF-8 of `units`, or nothing when they hold an unpaired surrogate.
std::optional<std::string> ReferenceEncode(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 ||
          units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00),
                 out);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

bool SameText(const SWCharString& text, const std::u16string& expected) {
  return std::u16string(text.c_str(), text.length()) == expected;
}

// Converts `text` to code set 1; nothing when the converter refuses it.
std::optional<std::string> ToCodeset(const SWCharString& text) {
  try {
    const SSimpleBuffer bytes =
        MBCSCodesetConverter::TToExplicitCodeset(text, kUtf8);
    return std::string(reinterpret_cast<const char*>(bytes.getBytes()),
                       bytes.getNBytes());
  } catch (const CCodesetException&) {
    return std::nullopt;
  }
}

// Reads zero-terminated code-set-1 bytes; nothing when they are refused.
std::optional<SWCharString> FromCodeset(const char* bytes) {
  try {
    return MBCSCodesetConverter::ExplicitCodesetToT(
        reinterpret_cast<const unsigned char*>(bytes), kUtf8);
  } catch (const CCodesetException&) {
    return std::nullopt;
  }
}

// What one path's codec answered: the count or kMalformed, the fault's
// offset, and what it wrote.
template <typename Unit>
struct Answer {
  size_t result;
  size_t errorOffset;
  std::vector<Unit> written;

  bool operator==(const Answer&) const = default;
};

template <typename Unit>
Answer<Unit> Finish(size_t result, size_t errorOffset,
                    const std::vector<Unit>& out) {
  if (result == utf::kMalformed) return {result, errorOffset, {}};
  return {result, 0, std::vector<Unit>(out.begin(), out.begin() + result)};
}

Answer<char16_t> Decoded(const utf::Codecs& codecs,
                         const std::vector<unsigned char>& in) {
  std::vector<char16_t> out(in.size());
  size_t errorOffset = 0;
  const size_t result =
      codecs.decodeUtf8(in.data(), in.size(), out.data(), &errorOffset);
  return Finish(result, errorOffset, out);
}

Answer<unsigned char> Encoded(const utf::Codecs& codecs,
                              const std::vector<char16_t>& in, size_t room,
                              bool rejectNul) {
  std::vector<unsigned char> out(room);
  size_t errorOffset = 0;
  const size_t result = codecs.encodeUtf8(in.data(), in.size(), out.data(),
                                          room, &errorOffset, rejectNul);
  return Finish(result, errorOffset, out);
}

Answer<unsigned char> EncodedLossy(const utf::Codecs& codecs,
                                   const std::vector<char16_t>& in) {
  std::vector<unsigned char> out(3 * in.size());
  const size_t result =
      codecs.encodeUtf8Lossy(in.data(), in.size(), out.data());
  return Finish(result, 0, out);
}

// Every other path this processor runs, against the baseline.
template <typename Check>
void ForEveryBlockPath(Check check) {
  const utf::Codecs& baseline = utf::CodecsOf(utf::Path::kBaseline);
  for (const utf::Path path : utf::kPaths) {
    if (path != utf::Path::kBaseline && utf::Supports(path)) {
      check(baseline, utf::CodecsOf(path));
    }
  }
}

void CheckPathsDecode(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> in(data, data + size);
  ForEveryBlockPath(
      [&in](const utf::Codecs& baseline, const utf::Codecs& path) {
        FUZZ_CHECK(Decoded(path, in) == Decoded(baseline, in));
      });
}

// Into room for 3 bytes a unit and into the least room EncodeUtf8 allows.
void CheckPathsEncode(const std::vector<char16_t>& in) {
  const size_t rooms[] = {
      3 * in.size(),
      std::min(3 * in.size(), utf::Utf8Length(in.data(), in.size()) + 2)};
  ForEveryBlockPath([&](const utf::Codecs& baseline, const utf::Codecs& path) {
    for (const bool rejectNul : {false, true}) {
      for (const size_t room : rooms) {
        FUZZ_CHECK(Encoded(path, in, room, rejectNul) ==
                   Encoded(baseline, in, room, rejectNul));
      }
    }
    FUZZ_CHECK(EncodedLossy(path, in) == EncodedLossy(baseline, in));
  });
}

void CheckUtf8(const uint8_t* data, size_t size) {
  CheckPathsDecode(data, size);
  // Counted: the bytes as they are, zero bytes (U+0000) included.
  const std::optional<std::u16string> whole = ReferenceDecode(data, size);
  std::u16string wide = kSentinel;
  FUZZ_CHECK(TamLib201::Utf8ToUtf16(reinterpret_cast<const char*>(data), size,
                                    wide) == whole.has_value());
  FUZZ_CHECK(wide == (whole ? *whole : std::u16string(kSentinel)));

  // Zero-terminated: up to the first zero byte.
  const std::string narrow(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
  const std::optional<std::u16string> expected = ReferenceDecode(
      reinterpret_cast<const unsigned char*>(narrow.data()), narrow.size());
  SWCharString text(kSentinel);
  FUZZ_CHECK(text.copyFrom(narrow.c_str()) == expected.has_value());
  FUZZ_CHECK(SameText(text, expected ? *expected : kSentinel));

  const std::optional<SWCharString> read = FromCodeset(narrow.c_str());
  FUZZ_CHECK(read.has_value() == expected.has_value());
  const QuonlibsecurityLite103::SmartWCharString widened =
      NarrowToWide(narrow.c_str());
  if (!expected) {
    FUZZ_CHECK(std::u16string(widened.c_str()) == u"?");
    return;
  }
  FUZZ_CHECK(SameText(*read, *expected));
  FUZZ_CHECK(std::u16string(widened.c_str()) == *expected);

  // And back: exactly the bytes it came from.
  SAnsiString back(kNarrowSentinel);
  FUZZ_CHECK(back.copyFrom(text.c_str()));
  FUZZ_CHECK(std::string(back.c_str(), back.length()) == narrow);
  FUZZ_CHECK(std::string(WideToNarrow(widened.c_str()).c_str()) == narrow);
  const std::optional<std::string> bytes = ToCodeset(text);
  FUZZ_CHECK(bytes && *bytes == narrow + '\0');
}

void CheckUtf16(const uint8_t* data, size_t size) {
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  CheckPathsEncode(std::vector<char16_t>(units.begin(), units.end()));
  // Counted: every unit, U+0000 included.
  const std::optional<std::string> whole = ReferenceEncode(units);
  std::string narrow = kNarrowSentinel;
  FUZZ_CHECK(TamLib201::Utf16ToUtf8(units.data(), units.size(), narrow) ==
             whole.has_value());
  FUZZ_CHECK(narrow == (whole ? *whole : std::string(kNarrowSentinel)));

  // The code-set converter refuses U+0000 as well: a zero byte may only end
  // the text.
  const SWCharString counted(units.data(), units.size());
  const bool holdsZero = units.find(u'\0') != std::u16string::npos;
  const std::optional<std::string> bytes = ToCodeset(counted);
  FUZZ_CHECK(bytes.has_value() == (whole.has_value() && !holdsZero));
  if (bytes) {
    FUZZ_CHECK(*bytes == *whole + '\0');
    const std::optional<SWCharString> read = FromCodeset(bytes->c_str());
    FUZZ_CHECK(read && SameText(*read, units));
  }

  // Zero-terminated: up to the first zero unit.
  const std::u16string text = units.substr(0, units.find(u'\0'));
  const std::optional<std::string> expected = ReferenceEncode(text);
  SAnsiString narrowed(kNarrowSentinel);
  FUZZ_CHECK(narrowed.copyFrom(text.c_str()) == expected.has_value());
  FUZZ_CHECK(std::string(narrowed.c_str(), narrowed.length()) ==
             (expected ? *expected : std::string(kNarrowSentinel)));
  const QuonlibsecurityLite103::SmartAnsiString interfaceNarrowed =
      WideToNarrow(text.c_str());
  if (!expected) {
    FUZZ_CHECK(std::string(interfaceNarrowed.c_str()) == "?");
    return;
  }
  FUZZ_CHECK(std::string(interfaceNarrowed.c_str()) == *expected);

  // And back: exactly the units it came from.
  SWCharString back(kSentinel);
  FUZZ_CHECK(back.copyFrom(narrowed.c_str()));
  FUZZ_CHECK(SameText(back, text));
  FUZZ_CHECK(std::u16string(NarrowToWide(interfaceNarrowed.c_str()).c_str()) ==
             text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckUtf8(data, size);
  CheckUtf16(data, size);
  return 0;
}
