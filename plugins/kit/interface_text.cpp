/*
 * Converts between UTF-16 and UTF-8 by hand, refusing malformed input, and formats integers and
 * bytes as UTF-16 digits. The functions that read UTF-16 share one encoder, which pushes bytes
 * into a sink; they differ in whether that sink appends to a string, counts, or fills a fixed
 * span. The other direction decodes one sequence at a time and checks its value before emitting a
 * unit. Nothing is kept between calls.
 */
#include "plugins/kit/interface_text.h"

namespace tesmo_kit {
namespace {

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Calls `sink` with each UTF-8 byte of `text`; false on an unpaired
// surrogate.
template <typename Sink>
bool EncodeUtf8(std::u16string_view text, Sink&& sink) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (IsHighSurrogate(code)) {
      // The end test comes first, so a high surrogate in last place is refused without reading
      // past the text.
      if (i + 1 == text.size() || !IsLowSurrogate(text[i + 1])) return false;
      // Each half carries ten bits above 0x10000. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200
      // is 0xF600, which gives U+1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsLowSurrogate(code)) {
      return false;
    }
    if (code < 0x80) {
      sink(static_cast<uint8_t>(code));
    } else if (code < 0x800) {
      sink(static_cast<uint8_t>(0xC0 | (code >> 6)));
      sink(static_cast<uint8_t>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      sink(static_cast<uint8_t>(0xE0 | (code >> 12)));
      sink(static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F)));
      sink(static_cast<uint8_t>(0x80 | (code & 0x3F)));
    } else {
      sink(static_cast<uint8_t>(0xF0 | (code >> 18)));
      sink(static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F)));
      sink(static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F)));
      sink(static_cast<uint8_t>(0x80 | (code & 0x3F)));
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> ToUtf8(std::u16string_view text) {
  std::string out;
  if (!EncodeUtf8(text, [&out](uint8_t byte) {
        out.push_back(static_cast<char>(byte));
      })) {
    return std::nullopt;
  }
  return out;
}

std::optional<size_t> Utf8Length(std::u16string_view text) {
  size_t length = 0;
  if (!EncodeUtf8(text, [&length](uint8_t) { ++length; })) return std::nullopt;
  return length;
}

// Counting goes on past the end of `out` while writing stops, so a text that is too long clears
// `fits`, and one that is too short fails the final size comparison.
bool EncodeUtf8Into(std::u16string_view text, std::span<uint8_t> out) {
  size_t written = 0;
  bool fits = true;
  bool valid = EncodeUtf8(text, [&](uint8_t byte) {
    if (written < out.size()) {
      out[written] = byte;
    } else {
      fits = false;
    }
    ++written;
  });
  return valid && fits && written == out.size();
}

std::optional<std::u16string> ToUtf16(std::string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t extra;
    char32_t code;
    char32_t minimum;
    if (lead == 0) {
      return std::nullopt;
    } else if (lead < 0x80) {
      extra = 0, code = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    // `i` is below the size here, so the subtraction cannot wrap. For E2 82 alone, extra is 2 but
    // only 1 byte follows.
    if (extra > text.size() - i - 1) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 gives the
    // surrogate 0xD800, and F4 90 80 80 gives 0x110000, past the last code point.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return std::nullopt;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += extra + 1;
  }
  return out;
}

std::u16string Widen(std::string_view text) {
  std::optional<std::u16string> wide = ToUtf16(text);
  return wide ? *wide : std::u16string(u"?");
}

std::u16string Decimal(uint64_t value) {
  std::u16string digits;
  // The body runs once even for zero, which yields "0". Digits come out lowest first, hence the
  // insertion at the front.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

std::u16string Hex(std::span<const uint8_t> bytes) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace tesmo_kit
