#include "tools/ssotool/buffers/codec.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "tools/ssotool/cli/tool_errors.h"

namespace ssotool {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What a character stands for in the decoding tables: its value (below
// 64), or one of these. Any of them has a bit of kNotDigit set, so one test
// tells a run of plain digits.
constexpr uint8_t kNotDigit = 0xc0;
constexpr uint8_t kBlank = 0x40;
constexpr uint8_t kPadding = 0x41;
constexpr uint8_t kInvalid = 0x80;

constexpr std::array<uint8_t, 256> WithBlanks() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (unsigned char c : {' ', '\t', '\n', '\r'}) table[c] = kBlank;
  return table;
}

constexpr std::array<uint8_t, 256> kHexValues = [] {
  std::array<uint8_t, 256> table = WithBlanks();
  for (uint8_t i = 0; i < 16; ++i) {
    table[static_cast<unsigned char>(kHexDigits[i])] = i;
    if (i >= 10) table[static_cast<unsigned char>('A' + i - 10)] = i;
  }
  return table;
}();

constexpr std::array<uint8_t, 256> kBase64Values = [] {
  std::array<uint8_t, 256> table = WithBlanks();
  for (uint8_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  }
  table['='] = kPadding;
  return table;
}();

// How a refused character reads in a message: itself when printable,
// otherwise its byte value.
std::string Shown(unsigned char c) {
  if (c >= 0x21 && c < 0x7f)
    return std::string("'") + static_cast<char>(c) + "'";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", c);
  return text;
}

[[noreturn]] void Refuse(std::string_view what, const std::string& problem) {
  throw ToolFailure(std::string(what) + ": " + problem);
}

// Each decoder writes the bytes over the text it reads. Output never
// overtakes input: every byte written has consumed at least one character
// more than it.

size_t DecodeHex(unsigned char* text, size_t size, std::string_view what) {
  size_t in = 0;
  size_t out = 0;
  int high = -1;  // the first digit of a byte, while its second is awaited
  while (in < size) {
    if (high < 0) {
      for (; in + 2 <= size; in += 2) {
        const uint8_t a = kHexValues[text[in]];
        const uint8_t b = kHexValues[text[in + 1]];
        if (((a | b) & kNotDigit) != 0) break;
        text[out++] = static_cast<unsigned char>(a << 4 | b);
      }
      if (in == size) break;
    }
    const uint8_t value = kHexValues[text[in]];
    if (value == kBlank) {
      ++in;
      continue;
    }
    if ((value & kNotDigit) != 0) {
      Refuse(what, "invalid hex input: " + Shown(text[in]) + " at offset " +
                       std::to_string(in) + " is not a hex digit");
    }
    if (high < 0) {
      high = value;
    } else {
      text[out++] = static_cast<unsigned char>(high << 4 | value);
      high = -1;
    }
    ++in;
  }
  if (high >= 0) {
    Refuse(what,
           "truncated hex input: an odd number of hex digits (the last byte "
           "lacks its second digit)");
  }
  return out;
}

[[noreturn]] void RefuseBase64Truncated(std::string_view what,
                                        size_t characters) {
  Refuse(what, "truncated base64 input: " + std::to_string(characters) +
                   " characters, not a multiple of 4");
}

[[noreturn]] void RefuseBase64Character(std::string_view what, unsigned char c,
                                        size_t at) {
  Refuse(what, "invalid base64 input: " + Shown(c) + " at offset " +
                   std::to_string(at) + " is not a base64 character");
}

[[noreturn]] void RefusePaddingBeforeTheEnd(std::string_view what, size_t at) {
  Refuse(what, "invalid base64 input: '=' at offset " + std::to_string(at) +
                   " is padding before the end");
}

// A group of base64 being decoded: the significant characters it holds so
// far and where it began.
struct Base64Group {
  uint32_t bits = 0;
  int held = 0;
  size_t start = 0;
};

// The end of base64 input from its first '=' at `at`: the group must hold
// two or three characters, its padding must complete it, and only blanks
// may follow. Answers the length of the decoded bytes.
size_t FinishPadded(unsigned char* text, size_t size, size_t at, size_t out,
                    const Base64Group& group, std::string_view what) {
  if (group.held < 2) RefusePaddingBeforeTheEnd(what, at);
  const int wanted = 4 - group.held;
  int padding = 0;
  for (size_t in = at; in < size; ++in) {
    const uint8_t value = kBase64Values[text[in]];
    if (value == kBlank) continue;
    if (value == kPadding && padding < wanted) {
      ++padding;
      continue;
    }
    if (value == kInvalid) RefuseBase64Character(what, text[in], in);
    RefusePaddingBeforeTheEnd(what, at);
  }
  if (padding < wanted) {
    RefuseBase64Truncated(what, out / 3 * 4 + group.held + padding);
  }
  // Bits that the padding drops must be zero, or two texts would decode to
  // the same bytes.
  const uint32_t dropped = group.held == 2 ? 0xf : 0x3;
  if ((group.bits & dropped) != 0) {
    Refuse(what, "invalid base64 input: the last group at offset " +
                     std::to_string(group.start) +
                     " has bits set beyond its padding");
  }
  if (group.held == 2) {
    text[out++] = static_cast<unsigned char>(group.bits >> 4);
  } else {
    text[out++] = static_cast<unsigned char>(group.bits >> 10);
    text[out++] = static_cast<unsigned char>(group.bits >> 2);
  }
  return out;
}

void PutGroup(unsigned char* text, size_t& out, uint32_t bits) {
  text[out] = static_cast<unsigned char>(bits >> 16);
  text[out + 1] = static_cast<unsigned char>(bits >> 8);
  text[out + 2] = static_cast<unsigned char>(bits);
  out += 3;
}

size_t DecodeBase64(unsigned char* text, size_t size, std::string_view what) {
  size_t in = 0;
  size_t out = 0;
  Base64Group group;
  while (in < size) {
    // Whole groups without blanks go four characters at a time.
    if (group.held == 0) {
      for (; in + 4 <= size; in += 4) {
        const uint32_t a = kBase64Values[text[in]];
        const uint32_t b = kBase64Values[text[in + 1]];
        const uint32_t c = kBase64Values[text[in + 2]];
        const uint32_t d = kBase64Values[text[in + 3]];
        if (((a | b | c | d) & kNotDigit) != 0) break;
        PutGroup(text, out, a << 18 | b << 12 | c << 6 | d);
      }
      if (in == size) break;
    }
    const uint8_t value = kBase64Values[text[in]];
    if (value == kBlank) {
      ++in;
      continue;
    }
    if (value == kPadding)
      return FinishPadded(text, size, in, out, group, what);
    if ((value & kNotDigit) != 0) RefuseBase64Character(what, text[in], in);
    if (group.held == 0) group.start = in;
    group.bits = group.bits << 6 | value;
    ++in;
    if (++group.held == 4) {
      PutGroup(text, out, group.bits);
      group = Base64Group();
    }
  }
  if (group.held != 0) RefuseBase64Truncated(what, out / 3 * 4 + group.held);
  return out;
}

// Encoded output goes out in pieces of this many bytes (a multiple of 3, so
// that base64 pads only at the very end).
constexpr size_t kEncodePiece = 48 * 1024;

void AppendHexByte(std::string& text, uint8_t byte) {
  text.push_back(kHexDigits[byte >> 4]);
  text.push_back(kHexDigits[byte & 0x0f]);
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

// Writes `bytes` encoded, a piece at a time.
template <typename Encode>
void WriteInPieces(Sink& sink, std::span<const uint8_t> bytes, Encode encode) {
  for (size_t at = 0; at < bytes.size(); at += kEncodePiece) {
    sink.Write(
        encode(bytes.subspan(at, std::min(kEncodePiece, bytes.size() - at))));
  }
}

}  // namespace

std::string EncodeHex(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) AppendHexByte(text, byte);
  return text;
}

void WriteHexDigits(Sink& sink, std::span<const uint8_t> bytes) {
  WriteInPieces(sink, bytes, EncodeHex);
}

void WriteEncoded(Sink& sink, std::span<const uint8_t> bytes, Format format) {
  switch (format) {
    case Format::kRaw:
      sink.Write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      return;
    case Format::kHex:
      WriteHexDigits(sink, bytes);
      break;
    case Format::kBase64:
      WriteInPieces(sink, bytes, EncodeBase64);
      break;
  }
  sink.Write("\n");
}

std::string Decode(std::string text, Format format, std::string_view what) {
  auto* data = reinterpret_cast<unsigned char*>(text.data());
  switch (format) {
    case Format::kHex:
      text.resize(DecodeHex(data, text.size(), what));
      break;
    case Format::kBase64:
      text.resize(DecodeBase64(data, text.size(), what));
      break;
    case Format::kRaw:
      break;
  }
  return text;
}

void WriteHexDump(Sink& sink, std::span<const uint8_t> bytes,
                  std::string_view indent) {
  constexpr size_t kPerLine = 16;
  constexpr size_t kBatch = 64 * 1024;
  std::string dump;
  for (size_t line = 0; line < bytes.size(); line += kPerLine) {
    dump += indent;
    int digits = 8;
    while (digits < 16 && line >> 4 * digits != 0) ++digits;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
      dump.push_back(kHexDigits[line >> shift & 0xf]);
    }
    dump += "  ";
    std::string printable;
    for (size_t i = line; i < line + kPerLine; ++i) {
      if (i < bytes.size()) {
        AppendHexByte(dump, bytes[i]);
        dump.push_back(' ');
        const bool shown = bytes[i] >= 0x20 && bytes[i] < 0x7f;
        printable.push_back(shown ? static_cast<char>(bytes[i]) : '.');
      } else {
        dump += "   ";
      }
      if (i == line + kPerLine / 2 - 1) dump.push_back(' ');
    }
    dump += " |" + printable + "|\n";
    if (dump.size() >= kBatch) {
      sink.Write(dump);
      dump.clear();
    }
  }
  sink.Write(dump);
}

}  // namespace ssotool
