// codec: strict hex and base64, decoded in place, and the hex dump.

#include "tools/ssotool/buffers/codec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/ssotool/cli/tool_errors.h"

namespace ssotool {
namespace {

class StringSink : public Sink {
 public:
  void Write(std::string_view bytes) override { m_text.append(bytes); }
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

std::string Encoded(const std::string& bytes, Format format) {
  StringSink sink;
  WriteEncoded(sink, AsBytes(bytes), format);
  return sink.text();
}

std::optional<std::string> Decoded(const std::string& text, Format format) {
  try {
    return Decode(text, format, "test");
  } catch (const ToolFailure&) {
    return std::nullopt;
  }
}

TEST(Codec, EncodesAndDecodesEveryLengthRemainder) {
  const std::string kTexts[] = {
      "",     "f",     "fo",     "foo",
      "foob", "fooba", "foobar", std::string("\0\xff\x80", 3)};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    for (Format format : {Format::kRaw, Format::kHex, Format::kBase64}) {
      EXPECT_EQ(Decode(Encoded(text, format), format, "test"), text);
    }
  }
  EXPECT_EQ(Encoded("foobar", Format::kBase64), "Zm9vYmFy\n");
  EXPECT_EQ(Encoded("fooba", Format::kBase64), "Zm9vYmE=\n");
  EXPECT_EQ(Encoded("foob", Format::kBase64), "Zm9vYg==\n");
  EXPECT_EQ(Encoded("\x01\xab", Format::kHex), "01ab\n");
}

// Large enough that the encoders write in several pieces and the decoders
// go in and out of their fast paths at every line break.
TEST(Codec, RoundTripsLargeInputWrappedInLines) {
  std::mt19937 random(7);
  std::string bytes(300000, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  for (Format format : {Format::kHex, Format::kBase64}) {
    SCOPED_TRACE(static_cast<int>(format));
    const std::string text = Encoded(bytes, format);
    EXPECT_EQ(Decode(text, format, "test"), bytes);
    std::string wrapped;
    for (size_t at = 0; at < text.size(); at += 76) {
      wrapped += text.substr(at, 76) + (at % 3 == 0 ? "\r\n" : "\n");
    }
    EXPECT_EQ(Decode(wrapped, format, "test"), bytes);
  }
}

TEST(Codec, AcceptsBlanksAndEitherCaseBetweenDigits) {
  EXPECT_EQ(Decode(" 0A\tff\r\n10\n", Format::kHex, "t"), "\x0a\xff\x10");
  EXPECT_EQ(Decode("Zm9v\nYmE=\n", Format::kBase64, "t"), "fooba");
  EXPECT_EQ(Decode("Zm 9v Yg = =", Format::kBase64, "t"), "foob");
}

TEST(Codec, RefusesTruncatedAndMalformedInputSayingWhere) {
  struct Case {
    const char* text;
    Format format;
    const char* message;
  };
  const Case kCases[] = {
      {"abc", Format::kHex, "in: truncated hex input"},
      {"0g", Format::kHex, "in: invalid hex input: 'g' at offset 1"},
      {"00 11\n2x", Format::kHex, "'x' at offset 7 is not a hex digit"},
      {"Zm9", Format::kBase64, "in: truncated base64 input: 3 characters"},
      {"Zm9vY", Format::kBase64, "in: truncated base64 input: 5 characters"},
      {"Zm9vYg=", Format::kBase64, "truncated base64 input: 7 characters"},
      {"Zm=v", Format::kBase64, "'=' at offset 2 is padding before the end"},
      {"Zg==Zg==", Format::kBase64, "'=' at offset 2 is padding"},
      {"Z===", Format::kBase64, "'=' at offset 1 is padding"},
      {"Zg==\n*", Format::kBase64, "'*' at offset 5 is not a base64"},
      {"Zm9v-A==", Format::kBase64, "'-' at offset 4 is not a base64"},
      {"Zm9v\n  Zh==", Format::kBase64,
       "the last group at offset 7 has bits set beyond its padding"},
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

// The rules written plainly, a character at a time, to compare the decoders
// with.
std::optional<std::string> ReferenceHex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(
        static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::optional<std::string> ReferenceBase64(const std::string& text) {
  const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string chars;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') chars.push_back(c);
  }
  if (chars.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < chars.size() &&
         chars[chars.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string bytes;
  uint32_t bits = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    const size_t value = kAlphabet.find(chars[i]);
    if (i >= chars.size() - padding) {
      bits <<= 6;
    } else if (value == std::string::npos) {
      return std::nullopt;
    } else {
      bits = bits << 6 | static_cast<uint32_t>(value);
    }
    if (i % 4 == 3) {
      for (int shift = 16; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>(bits >> shift));
      }
      bits = 0;
    }
  }
  const uint32_t last =
      bytes.empty() ? 0 : static_cast<unsigned char>(bytes.back());
  if (padding == 2 &&
      (static_cast<unsigned char>(bytes[bytes.size() - 2]) != 0 || last != 0)) {
    return std::nullopt;
  }
  if (padding == 1 && last != 0) return std::nullopt;
  bytes.resize(bytes.size() - padding);
  return bytes;
}

// Every text of up to `length` characters from `alphabet`.
template <typename Visit>
void EveryText(const std::string& alphabet, size_t length, Visit visit) {
  std::string text;
  const auto extend = [&](const auto& self) -> void {
    visit(text);
    if (text.size() == length) return;
    for (char c : alphabet) {
      text.push_back(c);
      self(self);
      text.pop_back();
    }
  };
  extend(extend);
}

TEST(Codec, DecodersAgreeWithThePlainRulesOnEveryShortText) {
  // Digits whose dropped bits are zero ('A', 'Q') and not ('/'), padding,
  // blanks and a stranger.
  EveryText("AQ/= \n*", 6, [](const std::string& text) {
    ASSERT_EQ(Decoded(text, Format::kBase64), ReferenceBase64(text)) << text;
  });
  EveryText("0fAg \n", 6, [](const std::string& text) {
    ASSERT_EQ(Decoded(text, Format::kHex), ReferenceHex(text)) << text;
  });
}

TEST(Codec, HexDumpShowsOffsetsBytesAndPrintableText) {
  const auto dump = [](const std::string& bytes, const char* indent) {
    StringSink sink;
    WriteHexDump(sink, AsBytes(bytes), indent);
    return sink.text();
  };
  EXPECT_EQ(dump("", "  "), "");
  EXPECT_EQ(dump("0123456789abcdefXY\n", "> "),
            "> 00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  "
            "|0123456789abcdef|\n"
            "> 00000010  58 59 0a                                          "
            "|XY.|\n");
}

}  // namespace
}  // namespace ssotool
