// Sets ssotool's hex and base64 decoders, whose fast path takes four
// characters at a time, against a plain decoder written from the rules the
// tool documents: blanks (space, tab, CR, LF) are skipped anywhere; hex is
// pairs of digits of either case; base64 is the standard alphabet in groups
// of four, padding only at the end of the last group and no bits set beyond
// it. Both must accept the same texts and give the same bytes; a refusal is
// one ToolFailure line. What is accepted must also encode back to the text
// without its blanks (hex in lower case), which checks the encoders too.
//
// The first byte of the input chooses the form; the rest is the text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/ssotool/buffers/codec.h"
#include "tools/ssotool/cli/sink.h"
#include "tools/ssotool/cli/tool_errors.h"

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class StringSink : public ssotool::Sink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

std::string WithoutBlanks(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') kept.push_back(c);
  }
  return kept;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> ReferenceHex(const std::string& digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexValue(digits[i]);
    const int low = HexValue(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

std::optional<std::string> ReferenceBase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    size_t padding = 0;
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = text[group + i];
      if (c == '=') {
        // Padding fills the end of the last group: "xx==" or "xxx=".
        if (!last || i < 2) return std::nullopt;
        ++padding;
        bits <<= 6;
        continue;
      }
      const size_t value = kBase64Alphabet.find(c);
      if (value == std::string_view::npos || padding > 0) return std::nullopt;
      bits = bits << 6 | static_cast<uint32_t>(value);
    }
    const std::array<char, 3> three = {static_cast<char>(bits >> 16),
                                       static_cast<char>(bits >> 8),
                                       static_cast<char>(bits)};
    // No bit may be set where the padding says there is no byte.
    for (size_t i = 3 - padding; i < 3; ++i) {
      if (three[i] != 0) return std::nullopt;
    }
    bytes.append(three.data(), 3 - padding);
  }
  return bytes;
}

std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool hex = (data[0] & 1) == 0;
  const ssotool::Format format =
      hex ? ssotool::Format::kHex : ssotool::Format::kBase64;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string stripped = WithoutBlanks(text);
  const std::optional<std::string> expected =
      hex ? ReferenceHex(stripped) : ReferenceBase64(stripped);

  std::optional<std::string> decoded;
  try {
    decoded = ssotool::Decode(text, format, "fuzz");
  } catch (const ssotool::ToolFailure& refused) {
    const std::string_view why = refused.what();
    FUZZ_CHECK(why.starts_with("fuzz: "));
    FUZZ_CHECK(why.find('\n') == std::string_view::npos);
  }
  FUZZ_CHECK(decoded.has_value() == expected.has_value());
  if (!decoded) return 0;
  FUZZ_CHECK(*decoded == *expected);

  StringSink encoded;
  ssotool::WriteEncoded(encoded, ssotool::AsBytes(*decoded), format);
  FUZZ_CHECK(!encoded.text.empty() && encoded.text.back() == '\n');
  encoded.text.pop_back();
  FUZZ_CHECK(encoded.text == (hex ? Lowered(stripped) : stripped));
  return 0;
}
