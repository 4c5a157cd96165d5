#include "tamlib/codeset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tamlib/exception.h"
#include "tamlib/src/utf.h"

namespace TamLib201 {
namespace {

std::string Bytes(const SSimpleBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.getBytes()),
                     buffer.getNBytes());
}

std::u16string Text(const SWCharString& s) {
  return std::u16string(s.c_str(), s.length());
}

const unsigned char* Raw(const std::string& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.c_str());
}

TEST(TToExplicitCodeset, GivesTheUtf8BytesAndOneCountedZeroByte) {
  struct Case {
    const char* why;
    std::u16string text;
    std::string bytes;  // without the terminator
  };
  const Case kCases[] = {
      {"empty", u"", ""},
      {"ID text", u"X\nY\nZ\n.", "X\nY\nZ\n."},
      {"two- and three-byte", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"long text", std::u16string(5000, u'\u00E9'),
       [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "\xC3\xA9";
         return s;
       }()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const SSimpleBuffer buffer = MBCSCodesetConverter::TToExplicitCodeset(
        SWCharString(c.text.data(), c.text.size()),
        MBCSCodesetConverter::kUtf8);
    EXPECT_EQ(Bytes(buffer), c.bytes + std::string(1, '\0'));
  }
}

TEST(TToExplicitCodeset, RefusesTextThatCodeSetOneCannotCarry) {
  struct Case {
    const char* why;
    std::u16string text;
    int codeset;
  };
  const Case kCases[] = {
      {"embedded U+0000", std::u16string(u"a\0b", 3), 1},
      {"lone high surrogate", u"ab\xD800", 1},
      {"lone low surrogate", u"\xDC00", 1},
      {"unknown code set", u"abc", 2},
      {"code set zero", u"abc", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW(MBCSCodesetConverter::TToExplicitCodeset(
                     SWCharString(c.text.data(), c.text.size()), c.codeset),
                 CCodesetException);
  }
}

TEST(ExplicitCodesetToT, ConvertsUpToTheZeroByte) {
  struct Case {
    const char* why;
    std::string bytes;
    std::u16string text;
  };
  const Case kCases[] = {
      {"empty", std::string(1, '\0'), u""},
      {"stops at the zero byte", std::string("ab\0cd", 5), u"ab"},
      {"non-BMP", "x\xF0\x9F\x98\x80", u"x\U0001F600"},
      {"long text", std::string(3000, 'q'), std::u16string(3000, u'q')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Text(MBCSCodesetConverter::ExplicitCodesetToT(Raw(c.bytes), 1)),
              c.text);
  }
}

TEST(ExplicitCodesetToT, RefusesMalformedUtf8AndUnknownCodeSets) {
  struct Case {
    const char* why;
    std::string bytes;
    int codeset;
  };
  const Case kCases[] = {
      {"overlong", "\xC0\xAF", 1},
      {"encoded surrogate", "\xED\xA0\x80", 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 1},
      {"truncated before the zero byte", "ok\xE2\x82", 1},
      {"stray continuation", "\x80", 1},
      {"unknown code set", "abc", 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW(
        MBCSCodesetConverter::ExplicitCodesetToT(Raw(c.bytes), c.codeset),
        CCodesetException);
  }
  EXPECT_THROW(MBCSCodesetConverter::ExplicitCodesetToT(nullptr, 1),
               CCodesetException);
}

TEST(ExplicitCodesetToT, ReportsWhereTheFaultLies) {
  try {
    MBCSCodesetConverter::ExplicitCodesetToT(Raw("abc\xC3("), 1);
    FAIL() << "no exception";
  } catch (const CCodesetException& e) {
    EXPECT_EQ(e.m_lErrorCode, MBCSCodesetConverter::kMalformedText);
    EXPECT_STREQ(e.what(), "malformed UTF-8 at byte 3");
  }
}

TEST(MBCSCodesetConverter, RoundTripsEveryKindOfCharacter) {
  const std::u16string text = u"a\u00E9\u0800\uFFFF\U00010000\U0010FFFF.";
  const SSimpleBuffer bytes =
      MBCSCodesetConverter::TToExplicitCodeset(SWCharString(text.c_str()), 1);
  EXPECT_EQ(Text(MBCSCodesetConverter::ExplicitCodesetToT(bytes.getBytes(), 1)),
            text);
}

// Long ASCII stretches are converted eight units at a time: whatever breaks a
// stretch must be found, and placed, wherever in a block it falls.
TEST(MBCSCodesetConverter, FindsWhatBreaksAnAsciiStretchAtEveryPosition) {
  constexpr size_t kLength = 40;
  struct Case {
    const char* why;
    std::u16string unit;
    std::string utf8;
  };
  const Case kBreakers[] = {
      {"two-byte character", u"\u00E9", "\xC3\xA9"},
      {"three-byte character", u"\u6771", "\xE6\x9D\xB1"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (size_t at = 0; at < kLength; ++at) {
    SCOPED_TRACE(at);
    for (const Case& c : kBreakers) {
      SCOPED_TRACE(c.why);
      std::u16string text(kLength, u'a');
      text.replace(at, 1, c.unit);
      std::string expected(kLength, 'a');
      expected.replace(at, 1, c.utf8);
      const SSimpleBuffer bytes = MBCSCodesetConverter::TToExplicitCodeset(
          SWCharString(text.c_str()), 1);
      EXPECT_EQ(Bytes(bytes), expected + '\0');
      EXPECT_EQ(
          Text(MBCSCodesetConverter::ExplicitCodesetToT(bytes.getBytes(), 1)),
          text);
    }

    std::u16string unpaired(kLength, u'a');
    unpaired[at] = u'\xD800';
    std::u16string withNul(kLength, u'a');
    withNul[at] = u'\0';
    for (const std::u16string& bad : {unpaired, withNul}) {
      try {
        MBCSCodesetConverter::TToExplicitCodeset(
            SWCharString(bad.data(), bad.size()), 1);
        ADD_FAILURE() << "no exception";
      } catch (const CCodesetException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "text holds U+0000 or an unpaired surrogate at unit " +
                      std::to_string(at));
      }
    }

    std::string malformed(kLength, 'a');
    malformed[at] = '\x80';
    try {
      MBCSCodesetConverter::ExplicitCodesetToT(Raw(malformed), 1);
      ADD_FAILURE() << "no exception";
    } catch (const CCodesetException& e) {
      EXPECT_EQ(std::string(e.what()),
                "malformed UTF-8 at byte " + std::to_string(at));
    }
  }
}

// ---- Every kind of sequence at every position, against a reference --------
//
// The codecs take blocks of units (bytes) where they can and leave anything
// unusual to an exact path. The reference below is the plain rule, one
// character at a time; each piece goes at every position of texts of every
// length up to beyond several blocks, among ASCII and among characters of
// every length, so that it lands at each place in a block and on the edges.

struct Reference {
  bool ok = false;
  std::u16string text;  // UTF-16 on success
  std::string bytes;    // UTF-8 on success
  size_t errorAt = 0;   // the offending byte or unit otherwise
};

Reference ReferenceDecode(const std::string& utf8) {
  Reference r;
  const auto byteAt = [&utf8](size_t i) {
    return static_cast<uint8_t>(utf8[i]);
  };
  size_t i = 0;
  while (i < utf8.size()) {
    const uint8_t lead = byteAt(i);
    uint32_t cp;
    size_t extra;
    uint8_t secondMin = 0x80, secondMax = 0xBF;
    if (lead < 0x80) {
      cp = lead;
      extra = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      extra = 2;
      if (lead == 0xE0) secondMin = 0xA0;
      if (lead == 0xED) secondMax = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      extra = 3;
      if (lead == 0xF0) secondMin = 0x90;
      if (lead == 0xF4) secondMax = 0x8F;
    } else {
      r.errorAt = i;
      return r;
    }
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t min = k == 1 ? secondMin : 0x80;
      const uint8_t max = k == 1 ? secondMax : 0xBF;
      if (i + k >= utf8.size() || byteAt(i + k) < min || byteAt(i + k) > max) {
        r.errorAt = i;
        return r;
      }
      cp = (cp << 6) | (byteAt(i + k) & 0x3F);
    }
    if (cp < 0x10000) {
      r.text += static_cast<char16_t>(cp);
    } else {
      r.text += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      r.text += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    i += extra + 1;
  }
  r.ok = true;
  return r;
}

// `lossy`: an unpaired surrogate becomes '?' instead of a failure.
Reference ReferenceEncode(const std::u16string& utf16, bool rejectNul,
                          bool lossy = false) {
  Reference r;
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t cp = utf16[i];
    if (cp == 0 && rejectNul) {
      r.errorAt = i;
      return r;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() &&
        utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (!lossy) {
        r.errorAt = i;
        return r;
      }
      cp = '?';
    }
    if (cp < 0x80) {
      r.bytes += static_cast<char>(cp);
    } else if (cp < 0x800) {
      r.bytes += static_cast<char>(0xC0 | (cp >> 6));
      r.bytes += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      r.bytes += static_cast<char>(0xE0 | (cp >> 12));
      r.bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      r.bytes += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      r.bytes += static_cast<char>(0xF0 | (cp >> 18));
      r.bytes += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      r.bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      r.bytes += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  r.ok = true;
  return r;
}

// Texts of 0 to kMostPieces background pieces, `piece` at every position.
constexpr size_t kMostPieces = 36;

template <typename Text>
std::vector<Text> EveryPlacement(const std::vector<Text>& background,
                                 const Text& piece) {
  std::vector<Text> texts;
  for (size_t length = 0; length <= kMostPieces; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      Text text;
      for (size_t k = 0; k < length; ++k) {
        if (k == at) text += piece;
        text += background[k % background.size()];
      }
      if (at == length) text += piece;
      texts.push_back(text);
    }
  }
  return texts;
}

// Texts of kLongPieces background pieces, `piece` among the first and the
// last 20: long enough for the blocks' runs and for measuring first.
constexpr size_t kLongPieces = 400;

template <typename Text>
std::vector<Text> NearBothEnds(const std::vector<Text>& background,
                               const Text& piece) {
  std::vector<Text> texts;
  for (size_t fromEnd = 0; fromEnd <= 20; ++fromEnd) {
    for (const size_t at : {fromEnd, kLongPieces - fromEnd}) {
      Text text;
      for (size_t k = 0; k < kLongPieces; ++k) {
        if (k == at) text += piece;
        text += background[k % background.size()];
      }
      if (at == kLongPieces) text += piece;
      texts.push_back(text);
    }
  }
  return texts;
}

const std::vector<std::string> kByteBackgrounds[] = {
    {"a"},
    {"\xC3\xA9", "\xE6\x9D\xB1", "b", "\xF0\x9F\x98\x80", "\xCE\xA9"},
};

const std::string kBytePieces[] = {
    // Well-formed, every length, at the edges of its range.
    "~", "\x7F", "\xC2\x80", "\xC3\xA9", "\xDF\xBF", "\xE0\xA0\x80",
    "\xE2\x82\xAC", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",
    "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
    // Overlong forms.
    "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xE0\x80\x80", "\xF0\x8F\xBF\xBF",
    "\xF0\x80\x80\x80",
    // Encoded surrogates, above U+10FFFF, bytes that never occur.
    "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
    "\xF8\x88\x80\x80\x80", "\xFF",
    // Stray and missing continuations; truncated where the text ends.
    "\x80", "\xBF", "\xC3\xA9\xA9", "\xC3", "\xE2\x82", "\xF0\x9F\x98",
    "\xE2\x28\xA1", "\xF0\x9F\x28\x80", "\xF0\x9F\x98\x28"};

const std::vector<std::u16string> kUnitBackgrounds[] = {
    {u"a"},
    {u"\u00E9", u"\u6771", u"b", u"\U0001F600", u"\u03A9"},
};

const std::u16string kUnitPieces[] = {
    // Well-formed, every length, at the edges of its range.
    u"~", u"\u007F", u"\u0080", u"\u00E9", u"\u07FF", u"\u0800", u"\u20AC",
    u"\uD7FF", u"\uE000", u"\uFFFF", u"\U00010000", u"\U0001F600",
    u"\U0010FFFF",
    // Unpaired and misordered surrogates; U+0000.
    u"\xD800", u"\xDBFF", u"\xDC00", u"\xDFFF", u"\xDC00\xD800",
    u"\xD800\xD800\xDC00", std::u16string(1, u'\0')};

// Every byte piece (unit piece) at every position, among every background;
// or near both ends of long texts.
template <typename Text, size_t backgrounds, size_t pieces>
std::vector<Text> Cases(const std::vector<Text> (&background)[backgrounds],
                        const Text (&piece)[pieces], bool longTexts) {
  std::vector<Text> cases;
  for (const std::vector<Text>& among : background) {
    for (const Text& one : piece) {
      const std::vector<Text> texts =
          longTexts ? NearBothEnds(among, one) : EveryPlacement(among, one);
      cases.insert(cases.end(), texts.begin(), texts.end());
    }
  }
  return cases;
}

// Built once: every test below reads them.
struct CaseLists {
  std::vector<std::string> decode;
  std::vector<std::string> longDecode;
  std::vector<std::u16string> encode;
  std::vector<std::u16string> longEncode;
};

const CaseLists& TheCases() {
  static const CaseLists lists = {
      Cases(kByteBackgrounds, kBytePieces, /*longTexts=*/false),
      Cases(kByteBackgrounds, kBytePieces, /*longTexts=*/true),
      Cases(kUnitBackgrounds, kUnitPieces, /*longTexts=*/false),
      Cases(kUnitBackgrounds, kUnitPieces, /*longTexts=*/true)};
  return lists;
}

std::string Shown(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    shown += byte >= 0x20 && byte < 0x7F
                 ? std::string(1, c)
                 : std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
  }
  return shown;
}

std::string Shown(const std::u16string& units) {
  std::string shown;
  for (const char16_t unit : units) {
    shown += unit >= 0x20 && unit < 0x7F
                 ? std::string(1, static_cast<char>(unit))
                 : "\\u" + std::to_string(unit) + ";";
  }
  return shown;
}

void ExpectDecodedLikeTheReference(const std::string& utf8) {
  SCOPED_TRACE(Shown(utf8));
  const Reference expected = ReferenceDecode(utf8);

  std::u16string wide = u"untouched";
  EXPECT_EQ(Utf8ToUtf16(utf8.data(), utf8.size(), wide), expected.ok);
  EXPECT_EQ(wide, expected.ok ? expected.text : u"untouched");

  // The converter and copyFrom read up to a zero byte: the text has none.
  SWCharString copied(u"untouched");
  EXPECT_EQ(copied.copyFrom(utf8.c_str()), expected.ok);
  EXPECT_EQ(Text(copied), expected.ok ? expected.text : u"untouched");
  try {
    EXPECT_EQ(Text(MBCSCodesetConverter::ExplicitCodesetToT(Raw(utf8), 1)),
              expected.text);
    EXPECT_TRUE(expected.ok);
  } catch (const CCodesetException& e) {
    EXPECT_FALSE(expected.ok);
    EXPECT_EQ(std::string(e.what()),
              "malformed UTF-8 at byte " + std::to_string(expected.errorAt));
  }
}

void ExpectEncodedLikeTheReference(const std::u16string& utf16) {
  SCOPED_TRACE(Shown(utf16));
  const Reference expected = ReferenceEncode(utf16, /*rejectNul=*/false);
  std::string narrow = "untouched";
  EXPECT_EQ(Utf16ToUtf8(utf16.data(), utf16.size(), narrow), expected.ok);
  EXPECT_EQ(narrow, expected.ok ? expected.bytes : "untouched");

  // copyFrom and the converter stop at, or refuse, U+0000.
  if (utf16.find(u'\0') == std::u16string::npos) {
    SAnsiString ansi("untouched");
    EXPECT_EQ(ansi.copyFrom(utf16.c_str()), expected.ok);
    EXPECT_EQ(std::string(ansi.c_str()),
              expected.ok ? expected.bytes : "untouched");
  }

  const Reference strict = ReferenceEncode(utf16, /*rejectNul=*/true);
  try {
    const SSimpleBuffer bytes = MBCSCodesetConverter::TToExplicitCodeset(
        SWCharString(utf16.data(), utf16.size()), 1);
    EXPECT_TRUE(strict.ok);
    EXPECT_EQ(Bytes(bytes), strict.bytes + '\0');
  } catch (const CCodesetException& e) {
    EXPECT_FALSE(strict.ok);
    EXPECT_EQ(std::string(e.what()),
              "text holds U+0000 or an unpaired surrogate at unit " +
                  std::to_string(strict.errorAt));
  }
  // The form that writes into the caller's memory, given exactly the room it
  // asks for, so that the sanitizers see any write past it.
  std::vector<unsigned char> out(3 * utf16.size() + 1);
  try {
    const size_t written = MBCSCodesetConverter::TToExplicitCodeset(
        utf16.data(), utf16.size(), 1, out.data());
    EXPECT_TRUE(strict.ok);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(out.data()), written + 1),
        strict.bytes + '\0');
  } catch (const CCodesetException&) {
    EXPECT_FALSE(strict.ok);
  }
}

TEST(MBCSCodesetConverter, DecodesEverySequenceAnywhereLikeTheReference) {
  for (const std::string& text : TheCases().decode) {
    ExpectDecodedLikeTheReference(text);
  }
}

TEST(MBCSCodesetConverter, EncodesEveryUnitAnywhereLikeTheReference) {
  for (const std::u16string& text : TheCases().encode) {
    ExpectEncodedLikeTheReference(text);
  }
}

// Texts too long for the converter's stack are measured first and encoded
// into a result of the exact size: a fault near either end, or none, must
// still be found and the result be whole.
TEST(MBCSCodesetConverter, EncodesLongTextsLikeTheReference) {
  for (const std::u16string& text : TheCases().longEncode) {
    ExpectEncodedLikeTheReference(text);
  }
}

// ---- Every path of the codecs, on the same cases ---------------------------
//
// The codecs have a path for each of several instruction sets, and the
// library takes the fastest the processor has; these run each path on every
// case above. Input and output have exactly the size the contract asks for,
// in blocks of their own, so that the sanitizers see a read or a write past
// either.

class EveryPath : public ::testing::TestWithParam<utf::Path> {
 protected:
  void SetUp() override {
    if (!utf::Supports(GetParam())) {
      GTEST_SKIP() << "this processor cannot run the "
                   << utf::NameOf(GetParam()) << " path";
    }
  }

  const utf::Codecs& codecs() const { return utf::CodecsOf(GetParam()); }

  void ExpectDecodedLikeTheReference(const std::string& utf8) const {
    SCOPED_TRACE(Shown(utf8));
    const Reference expected = ReferenceDecode(utf8);
    const std::vector<unsigned char> in(utf8.begin(), utf8.end());
    std::vector<char16_t> out(in.size());
    size_t errorOffset = 0;
    const size_t units =
        codecs().decodeUtf8(in.data(), in.size(), out.data(), &errorOffset);
    if (!expected.ok) {
      EXPECT_EQ(units, utf::kMalformed);
      EXPECT_EQ(errorOffset, expected.errorAt);
      return;
    }
    ASSERT_NE(units, utf::kMalformed);
    EXPECT_EQ(std::u16string(out.data(), units), expected.text);
  }

  // Into room for 3 units a byte, and into the least room EncodeUtf8
  // allows; with and without U+0000 refused; and the lossy form.
  void ExpectEncodedLikeTheReference(const std::u16string& utf16) const {
    SCOPED_TRACE(Shown(utf16));
    const std::vector<char16_t> in(utf16.begin(), utf16.end());
    const size_t rooms[] = {
        3 * in.size(),
        std::min(3 * in.size(), utf::Utf8Length(in.data(), in.size()) + 2)};
    for (const bool rejectNul : {false, true}) {
      const Reference expected = ReferenceEncode(utf16, rejectNul);
      for (const size_t room : rooms) {
        SCOPED_TRACE(testing::Message()
                     << "room " << room << " rejectNul " << rejectNul);
        std::vector<unsigned char> out(room);
        size_t errorOffset = 0;
        const size_t bytes =
            codecs().encodeUtf8(in.data(), in.size(), out.data(), out.size(),
                                &errorOffset, rejectNul);
        if (!expected.ok) {
          EXPECT_EQ(bytes, utf::kMalformed);
          EXPECT_EQ(errorOffset, expected.errorAt);
          continue;
        }
        ASSERT_NE(bytes, utf::kMalformed);
        EXPECT_EQ(std::string(out.begin(), out.begin() + bytes),
                  expected.bytes);
      }
    }
    const Reference lossy =
        ReferenceEncode(utf16, /*rejectNul=*/false, /*lossy=*/true);
    std::vector<unsigned char> out(3 * in.size());
    const size_t bytes =
        codecs().encodeUtf8Lossy(in.data(), in.size(), out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + bytes), lossy.bytes);
  }
};

INSTANTIATE_TEST_SUITE_P(Utf, EveryPath, ::testing::ValuesIn(utf::kPaths),
                         [](const ::testing::TestParamInfo<utf::Path>& path) {
                           return std::string(utf::NameOf(path.param));
                         });

TEST_P(EveryPath, DecodesEverySequenceAnywhereLikeTheReference) {
  for (const std::string& text : TheCases().decode) {
    ExpectDecodedLikeTheReference(text);
  }
  for (const std::string& text : TheCases().longDecode) {
    ExpectDecodedLikeTheReference(text);
  }
}

TEST_P(EveryPath, EncodesEveryUnitAnywhereLikeTheReference) {
  for (const std::u16string& text : TheCases().encode) {
    ExpectEncodedLikeTheReference(text);
  }
  for (const std::u16string& text : TheCases().longEncode) {
    ExpectEncodedLikeTheReference(text);
  }
}

}  // namespace
}  // namespace TamLib201
