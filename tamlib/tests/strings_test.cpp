/*
 * Checks the library's text conversions, string types, number writing, word splitting, path
 * joining and wide runtime calls, largely through tables of cases run in a loop. Text and Words
 * turn library values into standard ones, so that a single comparison covers length, order and
 * content. Tests of refused input fill the output beforehand and expect it back unchanged. The
 * tests share nothing except the allocation hook and the byte count it records, and the last test
 * removes that hook itself.
 */
#include "tamlib/strings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tamlib/heap.h"

namespace TamLib201 {
namespace {

// Passes the length along with the pointer, because a string built from the pointer alone would
// stop at the first embedded zero.
std::u16string Text(const SWCharString& s) {
  return std::u16string(s.c_str(), s.length());
}

std::vector<std::u16string> Words(const SIArray<SWCharString>& words) {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < words.GetSize(); ++i) out.push_back(Text(words[i]));
  return out;
}

// Each row is converted there and back, so the table covers Utf16ToUtf8 as well. The rows sit on
// the edges where the encoded length changes: U+07FF is the last code point in two bytes, U+0800
// the first in three, U+10000 the first in four and the first that needs two UTF-16 units.
TEST(Utf8ToUtf16, ConvertsWellFormedTextIncludingSupplementaryCharacters) {
  struct Case {
    const char* why;
    // A string with its own length, not a pointer, since the embedded NUL row is three bytes long
    // and a pointer would show only the first.
    std::string utf8;
    std::u16string utf16;
  };
  const Case kCases[] = {
      {"empty", "", u""},
      {"ASCII", "Tesmo.dll", u"Tesmo.dll"},
      {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"smallest two-byte", "\xC2\x80", u"\u0080"},
      {"largest two-byte", "\xDF\xBF", u"\u07FF"},
      {"smallest three-byte", "\xE0\xA0\x80", u"\u0800"},
      {"last before surrogates", "\xED\x9F\xBF", u"\uD7FF"},
      {"first after surrogates", "\xEE\x80\x80", u"\uE000"},
      {"largest BMP", "\xEF\xBF\xBF", u"\uFFFF"},
      {"smallest four-byte", "\xF0\x90\x80\x80", u"\U00010000"},
      {"emoji", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    std::u16string wide;
    ASSERT_TRUE(Utf8ToUtf16(c.utf8.data(), c.utf8.size(), wide));
    EXPECT_EQ(wide, c.utf16);
    std::string back;
    ASSERT_TRUE(Utf16ToUtf8(wide.data(), wide.size(), back));
    EXPECT_EQ(back, c.utf8);
  }
}

// A sequence is refused for its value as well as its shape. C0 80 spells 0 in two bytes where one
// is enough, ED A0 80 spells the surrogate D800, and F4 90 80 80 spells 0x110000, one past the
// last code point.
TEST(Utf8ToUtf16, RefusesMalformedTextAndLeavesTheOutputAlone) {
  struct Case {
    const char* why;
    std::string utf8;
  };
  const Case kCases[] = {
      {"overlong NUL", "\xC0\x80"},
      {"overlong two-byte", "\xC1\xBF"},
      {"overlong three-byte", "\xE0\x9F\xBF"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF"},
      {"encoded high surrogate", "\xED\xA0\x80"},
      {"encoded low surrogate", "\xED\xBF\xBF"},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead byte F5", "\xF5\x80\x80\x80"},
      {"lead byte FF", "\xFF"},
      {"stray continuation", "a\x80"},
      {"truncated two-byte", "\xC3"},
      {"truncated three-byte", "\xE2\x82"},
      {"truncated four-byte", "\xF0\x9F\x98"},
      {"missing continuation", "\xE2\x28\xA1"},
      {"last continuation not one", "\xF0\x9F\x98\x28"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Filled in advance so that a cleared or half-written output shows. In the row "a\x80" the
    // first byte is valid, and even that letter must not get through.
    std::u16string wide = u"untouched";
    EXPECT_FALSE(Utf8ToUtf16(c.utf8.data(), c.utf8.size(), wide));
    EXPECT_EQ(wide, u"untouched");
  }
}

TEST(Utf16ToUtf8, RefusesUnpairedSurrogatesAndLeavesTheOutputAlone) {
  struct Case {
    const char* why;
    // The rows use \x escapes because a universal character name may not name a surrogate.
    std::u16string utf16;
  };
  // A high surrogate must be followed directly by a low one. In the last row the second high does
  // pair with DE00, yet the unpaired first one is enough to refuse the whole text.
  const Case kCases[] = {
      {"lone high at end", u"a\xD800"},
      {"lone low", u"\xDC00z"},
      {"high then letter", u"\xD83Dx"},
      {"low before high", u"\xDE00\xD83D"},
      {"two highs", u"\xD83D\xD83D\xDE00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string narrow = "untouched";
    EXPECT_FALSE(Utf16ToUtf8(c.utf16.data(), c.utf16.size(), narrow));
    EXPECT_EQ(narrow, "untouched");
  }
}

TEST(SWCharString, EmptyStringReadsAsTheTerminatorAlone) {
  const SWCharString empty;
  const SWCharString fromNull(static_cast<const char16_t*>(nullptr));
  const SWCharString fromEmpty(u"");
  for (const SWCharString* s : {&empty, &fromNull, &fromEmpty}) {
    // An assertion that ends the test, because the next line reads through the pointer.
    ASSERT_NE(s->c_str(), nullptr);
    EXPECT_EQ(s->c_str()[0], u'\0');
    EXPECT_TRUE(s->isEmpty());
    EXPECT_EQ(s->length(), 0u);
    EXPECT_TRUE(*s == u"");
    // Null compares equal to an empty string, matching what construction from null yields.
    EXPECT_TRUE(*s == nullptr);
  }
  EXPECT_EQ(empty.c_str(), fromEmpty.c_str());  // one static terminator
}

// Equal c_str() pointers show that copies share a block; the later steps change one holder at a
// time and check that the others keep their text.
TEST(SWCharString, CopiesShareOneBlockAndChangesDoNotLeak) {
  SWCharString original(u"Korvane");
  SWCharString copy(original);
  EXPECT_EQ(copy.c_str(), original.c_str());

  SWCharString assigned;
  assigned = original;
  EXPECT_EQ(assigned.c_str(), original.c_str());

  // Three strings hold the block here, so the append has to move copy to a block of its own before
  // writing.
  copy += u"/bin";
  EXPECT_EQ(Text(copy), u"Korvane/bin");
  EXPECT_EQ(Text(original), u"Korvane");
  EXPECT_EQ(Text(assigned), u"Korvane");

  assigned = u"other";
  EXPECT_EQ(Text(original), u"Korvane");

  SWCharString moved(std::move(original));
  EXPECT_EQ(Text(moved), u"Korvane");
  EXPECT_TRUE(original.isEmpty());  // NOLINT: moved-from state is documented
}

// In each step the source text lies in the block that the target already holds. Releasing or
// overwriting that block before reading the source would lose the text.
TEST(SWCharString, AssigningItsOwnTextKeepsIt) {
  SWCharString s(u"self");
  s = s.c_str();
  EXPECT_EQ(Text(s), u"self");
  s.fromWChar(s.c_str());
  EXPECT_EQ(Text(s), u"self");
  // The reference reaches self-assignment without writing s = s, which compilers may warn about.
  SWCharString& alias = s;
  s = alias;
  EXPECT_EQ(Text(s), u"self");
  // The source is also the string that grows: its four units must still be readable while the
  // result of eight is built.
  s += s;
  EXPECT_EQ(Text(s), u"selfself");
}

TEST(SWCharString, KeepsEmbeddedZerosWhenBuiltWithALength) {
  const SWCharString s(u"a\0b", 3);
  EXPECT_EQ(s.length(), 3u);
  // The length takes part in the comparison. One that stopped at the first zero would find "a" on
  // both sides.
  EXPECT_FALSE(s == u"a");
  EXPECT_FALSE(s == SWCharString(u"a"));
}

TEST(SWCharString, AppendsStringsRawTextAndCharacters) {
  SWCharString s;
  s += SWCharString(u"Tes");
  s += u"mo";
  s += u'.';
  // Null, an empty string and empty raw text each append nothing, so the text stays at the six
  // units of "Tesmo.".
  s += static_cast<const char16_t*>(nullptr);
  s += SWCharString();
  s += u"";
  EXPECT_EQ(Text(s), u"Tesmo.");
  EXPECT_EQ(Text(s + SWCharString(u"dll")), u"Tesmo.dll");
}

TEST(SWCharString, OrdersByPlainCodeUnits) {
  struct Case {
    const char16_t* lower;
    const char16_t* higher;
  };
  const Case kCases[] = {
      {u"", u"a"},
      {u"A", u"a"},
      {u"ab", u"abc"},
      {u"abc", u"abd"},
      {u"Z", u"\u00E9"},
      // A surrogate (0xD83D) sorts below U+E000: code units, not code points.
      {u"\U0001F600", u"\uE000"},
  };
  for (const Case& c : kCases) {
    // The message gives a length because char16_t text does not stream as readable text into a
    // narrow message.
    SCOPED_TRACE(testing::Message() << "lower length " << wcslen(c.lower));
    const SWCharString lower(c.lower);
    const SWCharString higher(c.higher);
    EXPECT_TRUE(lower < higher);
    EXPECT_FALSE(higher < lower);
    // Rules out an operator that behaves like <=, which would still pass the first check.
    EXPECT_FALSE(lower < lower);
    EXPECT_FALSE(lower == higher);
  }
}

TEST(SWCharString, FindsTheFirstOccurrence) {
  // The text is 33 units long: 15, then "key" at 15 to 17, then the same 15 again from 18. A
  // needle that occurs twice must be found at its first place, so "Y" gives 14 and not 32.
  const SWCharString hay(u"LIBQUONSECURITYkeyLIBQUONSECURITY");
  struct Case {
    const char16_t* needle;
    size_t pos;
  };
  // An empty needle is found at 0. The last needle has 34 units, one more than the text, where an
  // unsigned subtraction of the lengths would wrap.
  const Case kCases[] = {
      {u"LIBQUONSECURITY", 0},
      {u"key", 15},
      {u"", 0},
      {u"Y", 14},
      {u"missing", SStringPos::npos},
      {u"LIBQUONSECURITYkeyLIBQUONSECURITYx", SStringPos::npos},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "needle length " << wcslen(c.needle));
    const SStringPos pos = hay.find(SWCharString(c.needle));
    EXPECT_EQ(pos.value(), c.pos);
    // Negation means "not found" and not "position zero": the first row matches at 0 and must
    // still count as found.
    EXPECT_EQ(!pos, c.pos == SStringPos::npos);
  }
  EXPECT_TRUE(!SWCharString().find(SWCharString(u"x")));
}

TEST(SWCharString, CopyFromNarrowWidensValidTextOnly) {
  SWCharString s(u"before");
  EXPECT_TRUE(s.copyFrom("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_EQ(Text(s), u"caf\u00E9 \U0001F600");

  // The first four bytes are valid, but the overlong pair after them refuses the whole text and
  // the earlier value stays.
  EXPECT_FALSE(s.copyFrom("bad \xC0\x80"));
  EXPECT_EQ(Text(s), u"caf\u00E9 \U0001F600");

  // Null counts as empty text and succeeds, unlike malformed input. The cast chooses between the
  // narrow and the wide overload.
  EXPECT_TRUE(s.copyFrom(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(s.isEmpty());
  EXPECT_TRUE(s.copyFrom(u"wide"));
  EXPECT_EQ(Text(s), u"wide");
}

// The counted form reads its bytes and no others: not up to a zero byte,
// not past the count, and a sequence the count cuts is malformed.
TEST(SWCharString, CopyFromCountedNarrowReadsExactlyItsBytes) {
  // Bytes 2 and 3 form one character, so a count of 4 ends just after it and a count of 3 cuts it
  // in half.
  static constexpr char kBytes[] = "ab\xC3\xA9|rest";
  SWCharString s(u"before");
  EXPECT_TRUE(s.copyFrom(kBytes, 4));
  EXPECT_EQ(Text(s), u"ab\u00E9");

  EXPECT_FALSE(s.copyFrom(kBytes, 3));
  EXPECT_EQ(Text(s), u"ab\u00E9");

  // This array has no terminator, so its size is the exact count and reading on would leave the
  // array.
  static constexpr char kInnerZero[] = {'x', '\0', 'y'};
  EXPECT_TRUE(s.copyFrom(kInnerZero, sizeof kInnerZero));
  EXPECT_EQ(Text(s), std::u16string(u"x\0y", 3));

  EXPECT_TRUE(s.copyFrom(kBytes, 0));
  EXPECT_TRUE(s.isEmpty());
}

TEST(SAnsiString, NarrowsValidTextOnly) {
  SAnsiString s("start");
  EXPECT_EQ(std::string(SAnsiString(nullptr).c_str()), "");
  EXPECT_TRUE(s.copyFrom(u"\u00E9\U0001F600"));
  EXPECT_EQ(std::string(s.c_str()), "\xC3\xA9\xF0\x9F\x98\x80");
  // The leading "x" could be converted, but the lone surrogate refuses everything and the previous
  // bytes remain.
  EXPECT_FALSE(s.copyFrom(u"x\xD800"));
  EXPECT_EQ(std::string(s.c_str()), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(s.copyFrom(static_cast<const char16_t*>(nullptr)));
  EXPECT_TRUE(s.isEmpty());
}

TEST(SWCharStringConv, WritesAnyIntegralTypeInAnyRadix) {
  EXPECT_TRUE(SWCharStringConv::ToString(0) == u"0");
  EXPECT_TRUE(SWCharStringConv::ToString(42502) == u"42502");
  EXPECT_TRUE(SWCharStringConv::ToString(-7) == u"-7");
  // The magnitude 2147483648 does not fit in the signed type, so simply negating the value would
  // overflow. LLONG_MIN below is the same case in 64 bits.
  EXPECT_TRUE(SWCharStringConv::ToString(INT32_MIN) == u"-2147483648");
  EXPECT_TRUE(SWCharStringConv::ToString(UINT32_MAX) == u"4294967295");
  EXPECT_TRUE(SWCharStringConv::ToString(LLONG_MIN) == u"-9223372036854775808");
  EXPECT_TRUE(SWCharStringConv::ToString(ULLONG_MAX) ==
              u"18446744073709551615");
  // Character types must be written as numbers, not as the character they encode.
  EXPECT_TRUE(SWCharStringConv::ToString(static_cast<unsigned char>(255)) ==
              u"255");
  EXPECT_TRUE(SWCharStringConv::ToString(static_cast<signed char>(-128)) ==
              u"-128");
  EXPECT_TRUE(SWCharStringConv::ToString(255, 16) == u"ff");
  // Negative values get a sign and a magnitude in other radixes too, not their two's complement
  // digits.
  EXPECT_TRUE(SWCharStringConv::ToString(-255, 16) == u"-ff");
  EXPECT_TRUE(SWCharStringConv::ToString(5u, 2) == u"101");
  EXPECT_TRUE(SWCharStringConv::ToString(35, 36) == u"z");
  // Needs 64 digits, the most an unsigned 64-bit value can take in any radix.
  EXPECT_TRUE(SWCharStringConv::ToString(ULLONG_MAX, 2) ==
              SWCharString(std::u16string(64, u'1').c_str()));
  EXPECT_TRUE(SWCharStringConv::ToString(12, 1) == u"12");  // bad radix
}

// With both flags off, n delimiters give n + 1 pieces: three line feeds alone give four empty
// pieces, and an empty text gives one.
TEST(SStringHelper, KeepsEveryPieceWhenNoFlagIsSet) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> words;
  };
  const Case kCases[] = {
      {u"", {u""}},
      {u"a", {u"a"}},
      {u"a\nb\nc\nd", {u"a", u"b", u"c", u"d"}},
      {u"a\n\n\n.", {u"a", u"", u"", u"."}},
      {u"\na", {u"", u"a"}},
      {u"a\n", {u"a", u""}},
      {u"\n", {u"", u""}},
      {u"\n\n\n", {u"", u"", u"", u""}},
      {u" a \n b ", {u" a ", u" b "}},
  };
  const SWCharString lineFeed(u"\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "text length " << wcslen(c.text));
    SIArray<SWCharString> words;
    // makeWords has to replace the list's contents; if it appended, this entry would come first in
    // the result.
    words.Add(SWCharString(u"stale"));
    const size_t n = SStringHelper::makeWords(SWCharString(c.text), words,
                                              lineFeed, false, false);
    EXPECT_EQ(n, c.words.size());
    EXPECT_EQ(Words(words), c.words);
  }
}

TEST(SStringHelper, SkipsEmptyPiecesAndTrimsBlanksOnRequest) {
  SIArray<SWCharString> words;
  // Splits into " a ", a tab, " b" with a tab, an empty piece and "c". The tab piece tells the two
  // flags apart.
  const SWCharString text(u" a ,\t, b\t,,c");
  const SWCharString comma(u",");

  // Trimming alone empties the tab piece but keeps it, so five pieces remain.
  SStringHelper::makeWords(text, words, comma, false, true);
  EXPECT_EQ(Words(words),
            (std::vector<std::u16string>{u"a", u"", u"b", u"", u"c"}));

  // Skipping alone drops only the piece that was empty from the start; the tab counts as content.
  SStringHelper::makeWords(text, words, comma, true, false);
  EXPECT_EQ(Words(words),
            (std::vector<std::u16string>{u" a ", u"\t", u" b\t", u"c"}));

  // With both flags a piece is trimmed before it is tested for emptiness, so the tab piece goes
  // too.
  SStringHelper::makeWords(text, words, comma, true, true);
  EXPECT_EQ(Words(words), (std::vector<std::u16string>{u"a", u"b", u"c"}));

  EXPECT_EQ(SStringHelper::makeWords(SWCharString(), words, comma, true, true),
            0u);
}

// The delimiter text is a set of single characters. Taken as one sequence, ",;" would never match
// here.
TEST(SStringHelper, SplitsAtAnyOfSeveralDelimiters) {
  SIArray<SWCharString> words;
  SStringHelper::makeWords(SWCharString(u"a;b,c;"), words, SWCharString(u",;"),
                           false, false);
  EXPECT_EQ(Words(words), (std::vector<std::u16string>{u"a", u"b", u"c", u""}));
}

TEST(MakePath, JoinsWithExactlyOneSlash) {
  struct Case {
    const char16_t* directory;
    const char16_t* file;
    const char16_t* extension;
    const char16_t* path;
  };
  // The rows cover a slash on either side, on both and on neither, then the root, a relative and
  // an empty directory, which becomes ".". An extension gets a dot only if it lacks one, and a
  // null or empty one adds nothing.
  const Case kCases[] = {
      {u"/opt/provider/bin", u"Tesmo.dll", nullptr,
       u"/opt/provider/bin/Tesmo.dll"},
      {u"/opt/provider/bin/", u"Tesmo.dll", nullptr,
       u"/opt/provider/bin/Tesmo.dll"},
      {u"/opt/provider/bin/", u"/Tesmo.dll", nullptr,
       u"/opt/provider/bin/Tesmo.dll"},
      {u"/opt/provider/bin", u"/Tesmo.dll", nullptr,
       u"/opt/provider/bin/Tesmo.dll"},
      {u"/", u"Tesmo.dll", nullptr, u"/Tesmo.dll"},
      {u"relative", u"Tesmo.dll", nullptr, u"relative/Tesmo.dll"},
      {u"", u"Tesmo.dll", nullptr, u"./Tesmo.dll"},
      {u"/opt", u"Tesmo", u"dll", u"/opt/Tesmo.dll"},
      {u"/opt", u"Tesmo", u".dll", u"/opt/Tesmo.dll"},
      {u"/opt", u"Tesmo.dll", u"", u"/opt/Tesmo.dll"},
  };
  for (const Case& c : kCases) {
    // Works as a row index only because c is a reference into the array.
    SCOPED_TRACE(testing::Message() << "case " << (&c - kCases));
    const SWCharString path = MakePath(nullptr, SWCharString(c.directory),
                                       SWCharString(c.file), c.extension);
    EXPECT_EQ(Text(path), std::u16string(c.path));
  }
}

TEST(WideRuntime, MeasuresCopiesAndDuplicates) {
  EXPECT_EQ(wcslen(u"Tesmo"), 5u);
  EXPECT_EQ(wcslen(u""), 0u);
  EXPECT_EQ(wcslen(nullptr), 0u);

  // Holds no zero at first, so reading it back as a string depends on the copy having written the
  // terminator.
  char16_t buffer[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
  EXPECT_EQ(wcscpy_s(buffer, 6, u"Tesmo"), 0);
  EXPECT_EQ(std::u16string(buffer), u"Tesmo");
  // Five units leave no room for the terminator. The call then empties the buffer and does not
  // leave a cut text.
  EXPECT_EQ(wcscpy_s(buffer, 5, u"Tesmo"), ERANGE);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(wcscpy_s(buffer, 6, nullptr), EINVAL);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(wcscpy_s(nullptr, 6, u"a"), EINVAL);
  EXPECT_EQ(wcscpy_s(buffer, 0, u"a"), EINVAL);

  char16_t* copy = _wcsdup(u"name\u00E9");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), u"name\u00E9");
  // Released with std::free here and with RtFree below, so the block has to suit both.
  std::free(copy);
  char16_t* empty = _wcsdup(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], u'\0');
  RtFree(empty);
  EXPECT_EQ(_wcsdup(nullptr), nullptr);
}

// The hook is a plain function, so the size it was asked for comes back through this variable.
size_t g_failedBytes = 0;

bool FailEveryAllocation(size_t bytes) {
  g_failedBytes = bytes;
  return true;
}

TEST(WideRuntime, DuplicateFailsWhenTheHeapHookRefuses) {
  SetRtAllocFailureHook(&FailEveryAllocation);
  char16_t* copy = _wcsdup(u"abc");
  void* block = RtMalloc(10);
  // Removed before the checks, since the RtMalloc that must succeed below needs the hook gone.
  SetRtAllocFailureHook(nullptr);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(block, nullptr);
  // Holds the latest request only: the 10 bytes of RtMalloc replaced the size recorded for
  // _wcsdup.
  EXPECT_EQ(g_failedBytes, 10u);

  block = RtMalloc(10);
  EXPECT_NE(block, nullptr);
  RtFree(block);
}

}  // namespace
}  // namespace TamLib201
