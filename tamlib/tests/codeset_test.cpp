#include "tamlib/codeset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamlib/exception.h"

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

}  // namespace
}  // namespace TamLib201
