#include "codec.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "tool_errors.h"

namespace ssotool {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<uint8_t> HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<uint8_t> Base64Value(char c) {
  for (uint8_t i = 0; i < 64; ++i) {
    if (kBase64Alphabet[i] == c) return i;
  }
  return std::nullopt;
}

// How a refused character reads in a message: itself when printable,
// otherwise its byte value.
std::string Shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7f) return std::string("'") + c + "'";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

[[noreturn]] void Refuse(std::string_view what, const std::string& problem) {
  throw ToolFailure(std::string(what) + ": " + problem);
}

std::vector<uint8_t> DecodeHex(std::string_view text, std::string_view what) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  std::optional<uint8_t> high;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsBlank(c)) continue;
    const std::optional<uint8_t> value = HexValue(c);
    if (!value) {
      Refuse(what, "invalid hex input: " + Shown(c) + " at offset " +
                       std::to_string(i) + " is not a hex digit");
    }
    if (high) {
      bytes.push_back(static_cast<uint8_t>(*high << 4 | *value));
      high.reset();
    } else {
      high = value;
    }
  }
  if (high) {
    Refuse(what,
           "truncated hex input: an odd number of hex digits (the last byte "
           "lacks its second digit)");
  }
  return bytes;
}

std::vector<uint8_t> DecodeBase64(std::string_view text,
                                  std::string_view what) {
  // The significant characters and where they stood, for the messages.
  std::string chars;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsBlank(text[i])) continue;
    chars.push_back(text[i]);
    offsets.push_back(i);
  }
  if (chars.size() % 4 != 0) {
    Refuse(what, "truncated base64 input: " + std::to_string(chars.size()) +
                     " characters, not a multiple of 4");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(chars.size() / 4 * 3);
  for (size_t group = 0; group < chars.size(); group += 4) {
    const bool last = group + 4 == chars.size();
    // Padding may only end the input: one '=' or two.
    size_t padding = 0;
    if (last && chars[group + 3] == '=')
      padding = chars[group + 2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = chars[group + j];
      if (j >= 4 - padding) {
        bits <<= 6;
        continue;
      }
      const std::optional<uint8_t> value = Base64Value(c);
      if (!value) {
        Refuse(what, "invalid base64 input: " + Shown(c) + " at offset " +
                         std::to_string(offsets[group + j]) +
                         (c == '=' ? " is padding before the end"
                                   : " is not a base64 character"));
      }
      bits = bits << 6 | *value;
    }
    // Bits that the padding drops must be zero, or two texts would decode
    // to the same bytes.
    const uint32_t dropped = padding == 2 ? 0xffff : padding == 1 ? 0xff : 0;
    if ((bits & dropped) != 0) {
      Refuse(what, "invalid base64 input: the last group at offset " +
                       std::to_string(offsets[group]) +
                       " has bits set beyond its padding");
    }
    bytes.push_back(static_cast<uint8_t>(bits >> 16));
    if (padding < 2) bytes.push_back(static_cast<uint8_t>(bits >> 8));
    if (padding < 1) bytes.push_back(static_cast<uint8_t>(bits));
  }
  return bytes;
}

}  // namespace

const std::map<std::string, Format>& FormatNames() {
  static const std::map<std::string, Format> kNames = {
      {"raw", Format::kRaw},
      {"hex", Format::kHex},
      {"base64", Format::kBase64}};
  return kNames;
}

std::string EncodeHex(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0f]);
  }
  return text;
}

std::string EncodeBase64(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t bits = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) bits |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) bits |= bytes[i + 2];
    text.push_back(kBase64Alphabet[bits >> 18 & 0x3f]);
    text.push_back(kBase64Alphabet[bits >> 12 & 0x3f]);
    text.push_back(n > 1 ? kBase64Alphabet[bits >> 6 & 0x3f] : '=');
    text.push_back(n > 2 ? kBase64Alphabet[bits & 0x3f] : '=');
  }
  return text;
}

std::string Encode(std::span<const uint8_t> bytes, Format format) {
  switch (format) {
    case Format::kHex:
      return EncodeHex(bytes) + "\n";
    case Format::kBase64:
      return EncodeBase64(bytes) + "\n";
    case Format::kRaw:
      break;
  }
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Decode(std::string_view text, Format format,
                            std::string_view what) {
  switch (format) {
    case Format::kHex:
      return DecodeHex(text, what);
    case Format::kBase64:
      return DecodeBase64(text, what);
    case Format::kRaw:
      break;
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string HexDump(std::span<const uint8_t> bytes, std::string_view indent) {
  constexpr size_t kPerLine = 16;
  std::string dump;
  for (size_t line = 0; line < bytes.size(); line += kPerLine) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "%08zx  ", line);
    dump += indent;
    dump += offset;
    std::string printable;
    for (size_t i = line; i < line + kPerLine; ++i) {
      if (i < bytes.size()) {
        dump.push_back(kHexDigits[bytes[i] >> 4]);
        dump.push_back(kHexDigits[bytes[i] & 0x0f]);
        dump.push_back(' ');
        const bool shown = bytes[i] >= 0x20 && bytes[i] < 0x7f;
        printable.push_back(shown ? static_cast<char>(bytes[i]) : '.');
      } else {
        dump += "   ";
      }
      if (i == line + kPerLine / 2 - 1) dump.push_back(' ');
    }
    dump += " |" + printable + "|\n";
  }
  return dump;
}

}  // namespace ssotool
