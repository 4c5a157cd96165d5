/*
 * Checks the text conversions against fixed byte sequences in both directions, then their refusals
 * and the number formats. Malformed inputs sit in tables, so a new case is one more entry.
 */
#include "plugins/kit/interface_text.h"

#include <gtest/gtest.h>

namespace tesmo_kit {
namespace {

TEST(KitInterfaceText, ConvertsEveryPlaneBothWays) {
  // One character for each UTF-8 length: 1, 2, 3 and 4 bytes, 10 in all. The last takes two UTF-16
  // units.
  const std::u16string wide = u"a\u00e9\u20ac\U0001F600";
  const std::string narrow = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(ToUtf8(wide), narrow);
  EXPECT_EQ(Utf8Length(wide), narrow.size());
  EXPECT_EQ(ToUtf16(narrow), wide);
  std::vector<uint8_t> out(narrow.size());
  EXPECT_TRUE(EncodeUtf8Into(wide, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), narrow);
  // One byte too few must be reported as failure, not as a truncated success.
  std::vector<uint8_t> short_out(narrow.size() - 1);
  EXPECT_FALSE(EncodeUtf8Into(wide, short_out));
}

TEST(KitInterfaceText, RefusesUnpairedSurrogates) {
  const std::u16string kCases[] = {
      std::u16string(1, char16_t{0xD800}),
      std::u16string(1, char16_t{0xDC00}),
      std::u16string{char16_t{0xD800}, u'a'},
      std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
  };
  for (const std::u16string& text : kCases) {
    EXPECT_FALSE(ToUtf8(text));
    EXPECT_FALSE(Utf8Length(text));
  }
}

TEST(KitInterfaceText, RefusesMalformedUtf8) {
  // Covers a stray continuation byte, cut sequences, overlong forms, a surrogate, a value past
  // U+10FFFF, a five-byte lead and an embedded zero.
  const std::string kCases[] = {
      "\x80",
      "\xC3",
      "\xC0\x80",
      "\xE0\x80\x80",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xE2\x82",
      std::string("a\0b", 3),
  };
  for (const std::string& text : kCases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(ToUtf16(text));
  }
}

TEST(KitInterfaceText, FormatsNumbersAndHex) {
  EXPECT_EQ(Decimal(0), u"0");
  EXPECT_EQ(Decimal(18446744073709551615u), u"18446744073709551615");
  const uint8_t bytes[] = {0x00, 0x9f, 0xff};
  EXPECT_EQ(Hex(bytes), u"009fff");
}

}  // namespace
}  // namespace tesmo_kit
