/*
 * Builds the inputs of the buffer measurements and reads packed buffers back in two ways: through
 * the helper, timed, and through a parser that only validates. The parser walks head, ID field and
 * message in order and checks each length against the bytes left before it uses it. What it hands
 * out are views, so the packed bytes must outlive them.
 */
#include "bench/buffer_fields.h"

#include <cstring>
#include <iterator>

#include "QUONSecurityLite/SSOBufferFormat.h"
#include "QUONSecurityLite/SSOBufferHelper.h"

namespace quon_bench {
namespace {

using QuonlibsecurityLite103::CSSOBufferHelper;
namespace sso_buffer = QuonlibsecurityLite103::sso_buffer;

// The ID field is UTF-8, in which the separator and the marker of an empty
// fourth ID, both ASCII, are one byte each.
constexpr char kSeparator = static_cast<char>(sso_buffer::kIdSeparator);
// Two elements are one unit and its terminator; below 0x80 the unit keeps its value when narrowed
// to a char.
static_assert(std::size(sso_buffer::kEmptyFourthId) == 2 &&
              sso_buffer::kEmptyFourthId[0] < 0x80);
constexpr char kEmptyFourthId[] = {
    static_cast<char>(sso_buffer::kEmptyFourthId[0]), 0};

uint32_t BigEndian32(const unsigned char* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) |
         (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Eight bytes at `at` hold nothing but ASCII.
bool AsciiWord(const unsigned char* at) {
  uint64_t word;
  // memcpy because `at` may be unaligned; the mask is the same for each byte, so byte order does
  // not matter.
  std::memcpy(&word, at, sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

// Strict UTF-8 as the core library's decoder takes it: no overlong form, no
// encoded surrogate, nothing above U+10FFFF, no stray or missing
// continuation, with ASCII eight bytes at a time as the decoder takes it.
// Written out here because the reader must not convert, and no library at
// hand validates without converting.
bool IsUtf8(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = at + text.size();
  while (at < end) {
    if (end - at >= 8 && AsciiWord(at)) {
      at += 8;
      continue;
    }
    const unsigned char lead = *at;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t extra = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // C0 and C1 could only begin overlong forms, so they fall through to the refusal, as do stray
    // continuations and F5 and above.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      // The second byte's bounds settle the special cases: E0 9F BF would be an overlong U+07FF,
      // ED A0 80 the surrogate U+D800, F0 8F BF BF an overlong U+FFFF, and F4 90 80 80 would be
      // U+110000.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Keeps the reads below inside the text: E6 9D at the end has 2 bytes left and needs 2 more
    // after the lead, so it is refused.
    if (static_cast<size_t>(end - at) <= extra) return false;
    if (at[1] < low || at[1] > high) return false;
    for (size_t i = 2; i <= extra; ++i) {
      if (!IsContinuation(at[i])) return false;
    }
    at += extra + 1;
  }
  return true;
}

}  // namespace

std::vector<unsigned char> Message(size_t bytes) {
  std::vector<unsigned char> message(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    // Gives 7, 138, 13 and so on; as 131 is odd, all 256 byte values occur before the pattern
    // repeats.
    message[i] = static_cast<unsigned char>(i * 131 + 7);
  }
  return message;
}

std::vector<unsigned char> PackedBuffer(const Ids& ids, size_t message_bytes) {
  const std::vector<unsigned char> message = Message(message_bytes);
  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  CSSOBufferHelper::PackBuffer(
      kKind, ids.id1, ids.id2, ids.id3, ids.id4, message.data(),
      static_cast<uint32_t>(message_bytes), &buffer, &length);
  std::vector<unsigned char> packed(buffer, buffer + length);
  CSSOBufferHelper::FreeBuffer(&buffer);
  return packed;
}

bool ReadInPlace(std::span<const unsigned char> buffer, FieldsInPlace& fields) {
  // At least one byte must follow the head, which also keeps the subtraction below from wrapping.
  if (buffer.size() <= sso_buffer::kSSOHeadBytes) return false;
  if (!sso_buffer::IsSSOKind(buffer[0])) return false;
  const uint64_t idLength = BigEndian32(buffer.data() + 1);
  size_t at = sso_buffer::kSSOHeadBytes;
  if (idLength == 0 || idLength > buffer.size() - at) return false;
  const auto* idField = reinterpret_cast<const char*>(buffer.data() + at);
  // The field must end in its only zero byte. The check for length 0 above makes idLength - 1
  // valid here.
  if (idField[idLength - 1] != 0 ||
      std::memchr(idField, 0, idLength - 1) != nullptr) {
    return false;
  }
  std::string_view rest(idField, idLength - 1);
  constexpr size_t kLast = sso_buffer::kIdTextCount - 1;
  for (size_t i = 0; i <= kLast; ++i) {
    const size_t feed = rest.find(kSeparator);
    // Each ID but the last needs a separator after it and the last must have none, so one too few
    // or too many is refused.
    if ((feed == std::string_view::npos) != (i == kLast)) return false;
    fields.ids[i] = rest.substr(0, feed);
    if (!IsUtf8(fields.ids[i])) return false;
    if (i < kLast) rest.remove_prefix(feed + 1);
  }
  // The marker stands for an empty fourth ID, which the views report as empty.
  if (fields.ids[kLast] == kEmptyFourthId) fields.ids[kLast] = {};

  at += idLength;
  uint64_t messageLength = 0;
  // With no byte beyond a length field's size left, the message is empty and whatever remains is
  // not read.
  if (buffer.size() - at > sso_buffer::kLengthFieldBytes) {
    messageLength = BigEndian32(buffer.data() + at);
    at += sso_buffer::kLengthFieldBytes;
  }
  // Only a length past the end is refused; surplus bytes after the message are left out of the
  // view.
  if (messageLength > buffer.size() - at) return false;
  fields.kind = buffer[0];
  fields.message = buffer.subspan(at, messageLength);
  return true;
}

void TimeUnpack(benchmark::State& state,
                const std::vector<unsigned char>& packed, const Ids& ids) {
  TamLib201::SWCharString out1, out2, out3, out4;
  for (auto _ : state) {
    unsigned char kind = 0;
    const unsigned char* message = nullptr;
    uint32_t messageLength = 0;
    CSSOBufferHelper::UnPackBuffer(packed.data(), packed.size(), out1, out2,
                                   out3, out4, kind, &message, &messageLength);
    benchmark::DoNotOptimize(message);
  }
  // The texts are reused by each iteration, so this checks the last one, outside the timed loop.
  if (!(out4 == ids.id4)) state.SkipWithError("the unpack lost an ID");
}

}  // namespace quon_bench
