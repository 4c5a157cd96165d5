// codec: strict hex and base64, and the hex dump.

#include "codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_errors.h"

namespace ssotool {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(Codec, EncodesAndDecodesEveryLengthRemainder) {
  const std::string kTexts[] = {
      "",     "f",     "fo",     "foo",
      "foob", "fooba", "foobar", std::string("\0\xff\x80", 3)};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    for (Format format : {Format::kRaw, Format::kHex, Format::kBase64}) {
      EXPECT_EQ(Decode(Encode(Bytes(text), format), format, "test"),
                Bytes(text));
    }
  }
  EXPECT_EQ(EncodeBase64(Bytes("foobar")), "Zm9vYmFy");
  EXPECT_EQ(EncodeBase64(Bytes("fooba")), "Zm9vYmE=");
  EXPECT_EQ(EncodeBase64(Bytes("foob")), "Zm9vYg==");
  EXPECT_EQ(EncodeHex(Bytes("\x01\xab")), "01ab");
}

TEST(Codec, AcceptsBlanksAndEitherCaseBetweenDigits) {
  EXPECT_EQ(Decode(" 0A\tff\r\n10\n", Format::kHex, "t"),
            Bytes("\x0a\xff\x10"));
  EXPECT_EQ(Decode("Zm9v\nYmE=\n", Format::kBase64, "t"), Bytes("fooba"));
}

TEST(Codec, RefusesTruncatedAndMalformedInput) {
  struct Case {
    const char* text;
    Format format;
    const char* message;
  };
  const Case kCases[] = {
      {"abc", Format::kHex, "in: truncated hex input"},
      {"0g", Format::kHex, "in: invalid hex input: 'g' at offset 1"},
      {"Zm9", Format::kBase64, "in: truncated base64 input: 3 characters"},
      {"Zm9vY", Format::kBase64, "in: truncated base64 input: 5 characters"},
      {"Zm=v", Format::kBase64, "'=' at offset 2 is padding before the end"},
      {"Zg==Zg==", Format::kBase64, "'=' at offset 2 is padding"},
      {"Z===", Format::kBase64, "'=' at offset 1 is padding"},
      {"Zm9v-A==", Format::kBase64, "'-' at offset 4 is not a base64"},
      {"Zh==", Format::kBase64, "has bits set beyond its padding"},
      {"Zm9=", Format::kBase64, "has bits set beyond its padding"},
      {"\x01\x02", Format::kHex, "0x01 at offset 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    try {
      Decode(c.text, c.format, "in");
      ADD_FAILURE() << "accepted";
    } catch (const ToolFailure& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos)
          << failure.what();
    }
  }
}

TEST(Codec, HexDumpShowsOffsetsBytesAndPrintableText) {
  EXPECT_EQ(HexDump({}, "  "), "");
  EXPECT_EQ(HexDump(Bytes("0123456789abcdefXY\n"), "> "),
            "> 00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  "
            "|0123456789abcdef|\n"
            "> 00000010  58 59 0a                                          "
            "|XY.|\n");
}

}  // namespace
}  // namespace ssotool
