/*
 * Pins the conversion rules with tables of valid and malformed texts, then checks that arrays keep
 * their count and order. Narrowing and widening must turn a malformed text into "?", while copies
 * between the wide holder and the core string must leave it untouched.
 */
#include "src/foundations/TextConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QuonlibsecurityLite103 {
namespace {

using TamLib201::SIArray;
using TamLib201::SWCharString;

TEST(TextConversion, NarrowToWideGivesQuestionMarkForInvalidUtf8) {
  struct Case {
    const char* why;
    const char* narrow;
    std::u16string wide;
  };
  // C3 A9 carries the bits 00011 and 101001, which join to E9. C0 AF would give 2F, the slash, but
  // in two bytes where one is enough, so it is refused. ED A0 80 would give D800, a surrogate,
  // which UTF-8 may not encode.
  const Case kCases[] = {
      {"ascii", "user", u"user"},
      {"empty", "", u""},
      {"null", nullptr, u""},
      {"two-byte sequence", "caf\xC3\xA9", u"caf\u00E9"},
      {"outside the BMP", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"stray continuation byte", "a\x80", u"?"},
      {"overlong slash", "\xC0\xAF", u"?"},
      {"truncated sequence", "ab\xE2\x82", u"?"},
      {"encoded surrogate", "\xED\xA0\x80", u"?"},
      {"invalid byte", "\xFF", u"?"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(std::u16string(NarrowToWide(c.narrow).c_str()), c.wide);
    // The same table runs through both widening functions, which use different converters and must
    // agree on every case.
    EXPECT_TRUE(NarrowToSWChar(c.narrow) == c.wide.c_str());
  }
}

TEST(TextConversion, WideToNarrowGivesQuestionMarkForUnpairedSurrogates) {
  struct Case {
    const char* why;
    const char16_t* wide;
    std::string narrow;
  };
  // U+1F600 is the pair D83D DE00. The same two units in reverse order are two unpaired
  // surrogates, yet the result is a single "?", since the whole text is replaced.
  const Case kCases[] = {
      {"ascii", u"user", "user"},
      {"empty", u"", ""},
      {"null", nullptr, ""},
      {"two-byte sequence", u"caf\u00E9", "caf\xC3\xA9"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", u"a\xD800", "?"},
      {"lone low surrogate", u"\xDC00z", "?"},
      {"reversed pair", u"\xDE00\xD83D", "?"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(std::string(WideToNarrow(c.wide).c_str()), c.narrow);
  }
}

TEST(TextConversion, WholeArrayKeepsCountAndOrder) {
  WCharStringArray wide(3);
  ASSERT_TRUE(wide.SetAt(0, u"first"));
  // The bad element sits between two good ones, to show that its failure does not spread to its
  // neighbours.
  ASSERT_TRUE(wide.SetAt(1, u"\xD800"));
  ASSERT_TRUE(wide.SetAt(2, u"\u00E9"));
  const AnsiStringArray narrow = WideToNarrow(wide);
  ASSERT_EQ(narrow.GetSize(), 3u);
  EXPECT_STREQ(narrow.GetAt(0).c_str(), "first");
  EXPECT_STREQ(narrow.GetAt(1).c_str(), "?");
  EXPECT_STREQ(narrow.GetAt(2).c_str(), "\xC3\xA9");
  EXPECT_EQ(WideToNarrow(WCharStringArray()).GetSize(), 0u);
}

TEST(TextConversion, HoldersAndCoreStringsCarryTheSameText) {
  EXPECT_TRUE(ToSWChar(SmartWCharString(u"key\xD800")) == u"key\xD800");
  EXPECT_EQ(std::u16string(ToSmartWChar(SWCharString(u"text")).c_str()),
            u"text");
  // An empty core string must still give a readable, terminated text, not a null pointer.
  EXPECT_EQ(ToSmartWChar(SWCharString()).c_str()[0], u'\0');
}

TEST(TextConversion, StringArraysAndCoreArraysConvertInOrder) {
  SIArray<SWCharString> core;
  core.Add(SWCharString(u"a"));
  core.Add(SWCharString());
  core.Add(SWCharString(u"\xD800"));
  const WCharStringArray wide = ToWCharStringArray(core);
  ASSERT_EQ(wide.GetSize(), 3u);
  EXPECT_EQ(std::u16string(wide.GetAt(2).c_str()), u"\xD800");
  // The round trip includes an empty text and a lone surrogate, so neither may be dropped or
  // replaced on the way.
  EXPECT_TRUE(ToSWCharArray(wide) == core);

  AnsiStringArray narrow(2);
  ASSERT_TRUE(narrow.SetAt(0, "plain"));
  ASSERT_TRUE(narrow.SetAt(1, "\xFF"));
  const SIArray<SWCharString> widened = NarrowToSWCharArray(narrow);
  ASSERT_EQ(widened.GetSize(), 2u);
  EXPECT_TRUE(widened[0] == u"plain");
  EXPECT_TRUE(widened[1] == u"?");
}

}  // namespace
}  // namespace QuonlibsecurityLite103
