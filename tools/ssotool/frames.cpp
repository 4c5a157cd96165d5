#include "tools/ssotool/frames.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>

#include "QUONSecurityLite/SSOBufferHelper.h"
#include "QUONSecurityLite/SSOException.h"
#include "tamlib/exception.h"
#include "tamlib/strings.h"
#include "tools/ssotool/packed_buffer.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"
#include "tools/ssotool/trace_sinks.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOBufferHelper;
using QuonlibsecurityLite103::CSSOException;
using TamLib201::SWCharString;

// Needs four readable bytes; 0, 0, 1, 2 gives 258. Each byte is widened before the shift, because
// a plain unsigned char would become a signed int, and a first byte of 0x80 or more would be
// shifted into its sign bit.
uint32_t BigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// The length is 64 bits wide because the callers' sums can exceed 32 bits. It says "at least"
// because CheckFrameHead calls it before the message length is known.
std::string TooLong(uint64_t length, uint32_t limit) {
  return "a frame of at least " + std::to_string(length) +
         " bytes is over the limit of " + std::to_string(limit);
}

// An ID text as a frame carries it: the ID field joins the four texts with
// line feeds, so one that holds a line feed would arrive as other texts.
SWCharString IdText(const std::u16string& text, const char* what) {
  if (text.find(u'\n') != std::u16string::npos) {
    throw ToolFailure(std::string("the ") + what +
                      " holds a line feed, which a frame cannot carry");
  }
  // The ID field ends with a zero byte, and the library refuses a buffer with an earlier one, so a
  // zero inside a text is stopped here, where the offending text can still be named.
  if (text.find(u'\0') != std::u16string::npos) {
    throw ToolFailure(std::string("the ") + what + " holds a zero character");
  }
  return SWCharString(text.c_str(), text.size());
}

// Common end of both EncodeFrame overloads. Each of the library's two exception types becomes a
// ToolFailure, so callers have one type to handle.
std::vector<unsigned char> Pack(unsigned char kind,
                                const SWCharString (&ids)[4],
                                const unsigned char* message, size_t length) {
  // The library takes a 32-bit length; this check keeps the cast below from cutting a longer one
  // short.
  if (length > std::numeric_limits<uint32_t>::max()) {
    throw ToolFailure("a message of " + std::to_string(length) +
                      " bytes is too long for a frame");
  }
  PackedBuffer packed;
  try {
    CSSOBufferHelper::PackBuffer(kind, ids[0], ids[1], ids[2], ids[3], message,
                                 static_cast<uint32_t>(length), packed.out(),
                                 packed.length());
  } catch (const CSSOException& xn) {
    throw ToolFailure("the library cannot pack the frame: " + Describe(xn));
  } catch (const TamLib201::CCodesetException& xn) {
    throw ToolFailure(std::string("the library cannot pack the frame: ") +
                      xn.what());
  }
  const std::span<const uint8_t> bytes = packed.bytes();
  // The bytes are copied because packed, which holds the library's buffer, goes away on return.
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// The longest start of `text` of at most `limit` bytes that ends on a
// character boundary.
std::string CutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  // text[end] is the first byte to be left out. If it is a UTF-8 continuation byte (binary
  // 10xxxxxx), the cut would split a character, so the end moves back to that character's first
  // byte and the whole character is dropped. With a limit of 1024 and a two-byte character at 1023
  // and 1024, 1023 bytes remain.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

// Accepts a text only if all of it is one number that fits the type. from_chars takes no leading
// space or plus sign, and a minus only for signed types, so "-7109" works as an error code but not
// as a result.
template <typename Number>
Number ParseDecimal(const SWCharString& text, const char* what) {
  std::string narrow;
  Number value{};
  if (TamLib201::Utf16ToUtf8(text.c_str(), text.length(), narrow)) {
    const char* end = narrow.data() + narrow.size();
    const auto [at, error] = std::from_chars(narrow.data(), end, value);
    // at == end refuses trailing characters such as "12x"; a number too large for the type comes
    // back as an error. These cases and a failed conversion all reach the one throw below.
    if (error == std::errc() && at == end && !narrow.empty()) return value;
  }
  throw FrameError(std::string("a server error whose ") + what +
                   " is not a number");
}

std::u16string Wide(const SWCharString& text) {
  return std::u16string(text.c_str(), text.length());
}

}  // namespace

// The details may come from the other side of the connection, so they go through Printable before
// display. Without details only the codes remain, as in "(result 109, error code -7109)".
std::string Describe(const Refusal& refusal) {
  const std::string codes = "(result " + std::to_string(refusal.result) +
                            ", error code " + std::to_string(refusal.code) +
                            ")";
  return refusal.details.empty() ? codes
                                 : Printable(refusal.details) + " " + codes;
}

uint32_t CheckFrameHead(std::span<const unsigned char, kFrameHeadBytes> head,
                        uint32_t limit) {
  const unsigned char kind = head[0];
  // The kind is checked before the length, since in bytes of another format the next four would
  // not be an ID length at all.
  if (!QuonlibsecurityLite103::sso_buffer::IsSSOKind(kind)) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "not an SSO buffer: its first byte is 0x%02x, not a kind "
                  "from 1 to 99",
                  kind);
    throw FrameError(text);
  }
  const uint32_t idLength = BigEndian32(head.data() + 1);
  // The sum needs 64 bits: with N at 0xFFFFFFFF, adding the 9 fixed bytes would wrap to 8 in 32
  // bits and pass any limit.
  const uint64_t atLeast = uint64_t{kFrameFixedBytes} + idLength;
  if (atLeast > limit) throw FrameError(TooLong(atLeast, limit));
  return idLength;
}

uint32_t CheckMessageLength(std::span<const unsigned char> head_and_ids,
                            uint32_t limit) {
  // M is read from the last four bytes, so the span must end exactly after M, with nothing of the
  // message in it yet.
  const uint32_t messageLength = BigEndian32(
      head_and_ids.data() + head_and_ids.size() - kLengthFieldBytes);
  const uint64_t total = uint64_t{head_and_ids.size()} + messageLength;
  if (total > limit) throw FrameError(TooLong(total, limit));
  return messageLength;
}

Frame DecodeFrame(std::span<const unsigned char> frame) {
  SWCharString ids[4];
  unsigned char kind = 0;
  const unsigned char* message = nullptr;
  uint32_t messageLength = 0;
  // Kept as a lambda because a refused buffer is unpacked a second time to get the reason. The
  // second pass may overwrite the variables, which does no harm, as the refusal is thrown right
  // after it.
  const auto unpack = [&] {
    CSSOBufferHelper::UnPackBuffer(frame.data(), frame.size(), ids[0], ids[1],
                                   ids[2], ids[3], kind, &message,
                                   &messageLength);
  };
  try {
    unpack();
  } catch (const CSSOException& xn) {
    // Unpacking again, with the library's traces on for this thread only,
    // gives its own words for the refusal.
    const std::optional<std::string> why =
        ThreadRefusalRecorder::LastTraceOf(unpack);
    // If the second pass left no trace, the exception's own description is used instead.
    throw FrameError("the library refused the buffer: " +
                     (why ? *why : Describe(xn)));
  } catch (const TamLib201::CCodesetException& xn) {
    // An ID text that is not UTF-8 reaches the caller as the core
    // library's own exception.
    throw FrameError(std::string("the library refused the buffer: ") +
                     xn.what());
  }
  if (kind == kLoginStepKind) {
    // The fields are filled by position, so this order, the order of members in LoginStep and the
    // order in EncodeFrame have to change together.
    return LoginStep{
        Wide(ids[0]), Wide(ids[1]), Wide(ids[2]), Wide(ids[3]),
        std::vector<unsigned char>(message, message + messageLength)};
  }
  if (kind == kServerErrorKind) {
    Refusal error;
    // The error code comes first in the frame, although result is the first member of Refusal. IDs
    // 3 and 4 are not looked at.
    error.code = ParseDecimal<int32_t>(ids[0], "error code");
    error.result = ParseDecimal<uint32_t>(ids[1], "result");
    error.details.assign(reinterpret_cast<const char*>(message), messageLength);
    return error;
  }
  // Kinds 3 to 99 get this far, because CheckFrameHead and the library accept them as SSO kinds.
  throw FrameError("a frame of kind " + std::to_string(kind) +
                   ", neither a login step (kind 1) nor a server error (kind "
                   "2)");
}

std::span<unsigned char> FrameAssembler::Room() {
  const size_t want = std::min(m_expected - m_received, kFrameReadChunk);
  const size_t end = m_received + want;
  if (end > m_bytes.capacity()) {
    // Doubling keeps the copies linear in the frame's length; the
    // announced end caps it, so the buffer never outgrows the frame.
    m_bytes.reserve(
        std::min(m_expected, std::max(end, 2 * m_bytes.capacity())));
  }
  m_bytes.resize(end);
  return {m_bytes.data() + m_received, want};
}

bool FrameAssembler::Took(size_t count) {
  m_received += count;
  m_bytes.resize(m_received);
  while (m_phase != Phase::kWhole && m_received == m_expected) Advance();
  return whole();
}

void FrameAssembler::Advance() {
  switch (m_phase) {
    case Phase::kHead:
      m_expected = kFrameHeadBytes + kLengthFieldBytes +
                   CheckFrameHead(bytes().first<kFrameHeadBytes>(), m_limit);
      m_phase = Phase::kIds;
      break;
    case Phase::kIds:
      m_expected += CheckMessageLength(bytes(), m_limit);
      m_phase = Phase::kMessage;
      break;
    case Phase::kMessage:
    case Phase::kWhole:
      m_phase = Phase::kWhole;
      break;
  }
}

std::vector<unsigned char> FrameAssembler::Release() {
  m_bytes.resize(m_received);
  m_phase = Phase::kHead;
  m_expected = kFrameHeadBytes;
  m_received = 0;
  return std::exchange(m_bytes, {});
}

std::vector<unsigned char> EncodeFrame(const LoginStep& step) {
  const SWCharString ids[4] = {
      IdText(step.provider, "provider name"), IdText(step.user, "user"),
      IdText(step.target, "target"), IdText(step.exchange, "exchange name")};
  return Pack(kLoginStepKind, ids, step.message.data(), step.message.size());
}

std::vector<unsigned char> EncodeFrame(const Refusal& error) {
  // Decimal numbers hold neither a line feed nor a zero character, so they need no IdText check.
  const SWCharString ids[4] = {
      SWCharString(Utf16(std::to_string(error.code)).c_str()),
      SWCharString(Utf16(std::to_string(error.result)).c_str()), SWCharString(),
      SWCharString()};
  // Cut before packing, so that a server error stays within even the smallest frame limit that can
  // be set.
  const std::string details = CutUtf8(error.details, kMaxErrorDetailsBytes);
  return Pack(kServerErrorKind, ids,
              reinterpret_cast<const unsigned char*>(details.data()),
              details.size());
}

}  // namespace ssotool
