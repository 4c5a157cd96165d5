#include "QUONSecurityLite/SSOBufferHelper.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QUONSecurityLite/SSOBufferFormat.h"
#include "src/foundations/ByteOrder.h"
#include "src/foundations/Diagnostics.h"
#include "src/wrapper/SSOBufferHelper_limits.h"
#include "tamlib/codeset.h"
#include "tamlib/containers.h"
#include "tamlib/heap.h"

namespace QuonlibsecurityLite103 {

using sso_buffer::IsSSOKind;
using sso_buffer::kEmptyFourthId;
using sso_buffer::kFixedPartLength;
using sso_buffer::kIdSeparator;
using sso_buffer::kLengthFieldBytes;
using sso_buffer::kLogonTokenBufferType;
using sso_buffer::MaxInt32u;
using sso_buffer::PackedLength;
using TamLib201::MBCSCodesetConverter;
using TamLib201::SIArray;
using TamLib201::SSimpleBuffer;
using TamLib201::SWCharString;

namespace {

constexpr int kCodeset = MBCSCodesetConverter::kUtf8;
constexpr size_t kIdElementCount = sso_buffer::kIdTextCount;
// Where a logon token buffer keeps T and S; its texts follow its fixed part.
constexpr uint64_t kTokenLengthAt = 1;
constexpr uint64_t kServerIdLengthAt = kTokenLengthAt + kLengthFieldBytes;

// The marker of an empty fourth text is one ASCII unit, so its UTF-8 form is
// that one byte.
static_assert(std::size(kEmptyFourthId) == 2 && kEmptyFourthId[0] < 0x80);
bool IsEmptyFourthIdMarker(std::string_view piece) {
  return piece.size() == 1 && piece[0] == static_cast<char>(kEmptyFourthId[0]);
}

// Writes `value` most significant byte first at buffer[index]; returns the
// index after it.
uint64_t PutBigEndian32(unsigned char* buffer, uint64_t index, uint32_t value) {
  buffer[index++] = static_cast<unsigned char>(value >> 24);
  buffer[index++] = static_cast<unsigned char>(value >> 16);
  buffer[index++] = static_cast<unsigned char>(value >> 8);
  buffer[index++] = static_cast<unsigned char>(value >> 0);
  return index;
}

uint32_t GetBigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// The logon token buffer's fields go through the socket byte-order calls;
// memcpy keeps the unaligned offsets well defined.
void PutNetworkLong(unsigned char* at, uint32_t value) {
  const uint32_t wire = htonl(value);
  std::memcpy(at, &wire, sizeof wire);
}

uint32_t GetNetworkLong(const unsigned char* at) {
  uint32_t wire;
  std::memcpy(&wire, at, sizeof wire);
  return ntohl(wire);
}

// A 32-bit length that the SSO buffer holds only when more than its own four
// bytes remain after `*io_index`; otherwise 0, and the index stays put.
uint32_t ReadOptionalLength(const unsigned char* buffer, uint64_t length,
                            uint64_t* io_index) {
  if (length - *io_index <= kLengthFieldBytes) return 0;
  const uint32_t value = GetBigEndian32(buffer + *io_index);
  *io_index += kLengthFieldBytes;
  return value;
}

// The ID field of an SSO buffer: the four ID texts joined by line feeds (an
// empty fourth one as "."), in UTF-8 with its zero byte. Joined first and
// converted whole, so that a refusal names the unit as it stands in the whole
// field; both steps stay on the stack while the field is short, where
// joining by appending would allocate a new block per append.
class IdField {
 public:
  IdField(const SWCharString& i_ssId1, const SWCharString& i_ssId2,
          const SWCharString& i_ssId3, const SWCharString& i_ssId4) {
    const std::u16string_view ids[kIdElementCount] = {
        {i_ssId1.c_str(), i_ssId1.length()},
        {i_ssId2.c_str(), i_ssId2.length()},
        {i_ssId3.c_str(), i_ssId3.length()},
        i_ssId4.isEmpty()
            ? std::u16string_view(kEmptyFourthId)
            : std::u16string_view(i_ssId4.c_str(), i_ssId4.length())};
    size_t units = kIdElementCount - 1;
    for (const std::u16string_view id : ids) units += id.size();
    if (units > (static_cast<size_t>(-1) - 1) / 3) throw std::bad_alloc();

    char16_t* joined = m_unitsOnStack;
    if (units > kStackUnits) {
      m_unitsOnHeap.resize(units);
      joined = m_unitsOnHeap.data();
    }
    size_t at = 0;
    for (size_t i = 0; i < kIdElementCount; ++i) {
      if (i > 0) joined[at++] = kIdSeparator;
      ids[i].copy(joined + at, ids[i].size());
      at += ids[i].size();
    }

    unsigned char* bytes = m_bytesOnStack;
    if (units > kStackUnits) {
      m_bytesOnHeap.resize(3 * units + 1);
      bytes = m_bytesOnHeap.data();
    }
    m_size = MBCSCodesetConverter::TToExplicitCodeset(joined, units, kCodeset,
                                                      bytes) +
             1;
    m_bytes = bytes;
  }
  IdField(const IdField&) = delete;
  IdField& operator=(const IdField&) = delete;

  // The bytes, zero byte included, and their count.
  const unsigned char* bytes() const { return m_bytes; }
  size_t size() const { return m_size; }

 private:
  static constexpr size_t kStackUnits = 256;
  char16_t m_unitsOnStack[kStackUnits];
  std::u16string m_unitsOnHeap;
  unsigned char m_bytesOnStack[3 * kStackUnits + 1];
  std::vector<unsigned char> m_bytesOnHeap;
  const unsigned char* m_bytes = nullptr;
  size_t m_size = 0;
};

// Copies a message into its buffer in pieces of this size. glibc copies a
// block of more than some 64 MiB four pages at a time, and that copy runs at
// two thirds of its speed when source and destination lie within a few
// hundred bytes of each other modulo the page, as a message and the buffer
// it goes into do when both come from the allocator alike. Pieces of 16 MiB
// take the ordinary path, which is as fast whatever the alignment.
constexpr size_t kCopyPieceBytes = size_t{16} << 20;

void CopyMessage(unsigned char* to, const unsigned char* from, size_t bytes) {
  for (size_t at = 0; at < bytes; at += kCopyPieceBytes) {
    std::memcpy(to + at, from + at, std::min(kCopyPieceBytes, bytes - at));
  }
}

// The one clean-up of the SSO packer: whatever block the caller's variable
// holds is released, so a failed pack never leaves a half-written buffer.
void ReleaseFailedPack(unsigned char** o_ppBuffer, uint64_t* pOutLength) {
  if (o_ppBuffer != nullptr && *o_ppBuffer != nullptr) {
    TamLib201::RtFree(*o_ppBuffer);
    *o_ppBuffer = nullptr;
  }
  if (pOutLength != nullptr) *pOutLength = 0;
}

// The separators in a converted ID field; a line feed byte is always a line
// feed in UTF-8.
size_t CountIdSeparators(const unsigned char* field, size_t size) {
  const unsigned char* const end = field + size;
  size_t count = 0;
  for (const void* at = std::memchr(field, kIdSeparator, size); at != nullptr;
       ++count) {
    const auto* next = static_cast<const unsigned char*>(at) + 1;
    at = std::memchr(next, kIdSeparator, static_cast<size_t>(end - next));
  }
  return count;
}

bool EndsInZeroByte(const unsigned char* field, uint64_t size) {
  return size > 0 && field[size - 1] == 0;
}

// True when the field's only zero byte is its last one: then the converter,
// which reads up to the first zero, stays inside the field and sees all of it.
bool IsTerminatedTextField(const unsigned char* field, uint64_t size) {
  return EndsInZeroByte(field, size) &&
         std::memchr(field, 0, size - 1) == nullptr;
}

// Traces why a buffer (or a request to pack one) is refused, then throws the
// default CSSOException: every refusal of this file ends here.
template <typename... Params>
[[noreturn]] void Refuse(const char16_t* i_pszWhy, const Params&... i_params) {
  QUON_TRACE(i_pszWhy, i_params...);
  throw CSSOException();
}

// A logon token buffer's text field must be one text and its zero byte,
// nothing else: the converter reads up to the first zero byte, so an earlier
// one would make buffers that differ read as the same text.
void RefuseUnlessOneText(const unsigned char* field, uint64_t size,
                         const char16_t* i_pszUnterminated,
                         const char16_t* i_pszInnerZero) {
  if (!EndsInZeroByte(field, size)) Refuse(i_pszUnterminated);
  if (!IsTerminatedTextField(field, size)) Refuse(i_pszInnerZero);
}

// The usual case of an ID field, taken apart without converting it whole:
// four well-formed UTF-8 texts between three line feeds (a line feed byte is
// always a line feed in UTF-8), each converted straight into its own string.
// An empty fourth text comes back empty, not as its marker. Answers false,
// with `o_ids` unspecified, for anything else, and always when someone
// traces: the caller then takes the general way, which traces the
// whole field and names the fault.
// REQUIRES: IsTerminatedTextField(field, size).
bool SplitIdField(const unsigned char* field, uint64_t size,
                  SWCharString (&o_ids)[kIdElementCount]) {
  if (TamLib201::ShouldTrace(kTraceLevel, kTraceSource)) return false;
  const char* const text = reinterpret_cast<const char*>(field);
  const size_t textLength = static_cast<size_t>(size - 1);
  size_t start = 0;
  for (size_t i = 0; i < kIdElementCount; ++i) {
    const void* feed =
        std::memchr(text + start, kIdSeparator, textLength - start);
    const bool last = i + 1 == kIdElementCount;
    if ((feed == nullptr) != last) return false;
    const size_t end =
        last ? textLength
             : static_cast<size_t>(static_cast<const char*>(feed) - text);
    const std::string_view piece(text + start, end - start);
    // Each piece is decoded where it lies, by its length: no copy to end
    // it with a zero byte, no search for that byte. The marker of an empty
    // fourth text is told by its byte, before anything is built for it.
    if (last && IsEmptyFourthIdMarker(piece)) {
      o_ids[i] = SWCharString();
    } else if (!o_ids[i].copyFrom(piece.data(), piece.size())) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// The ID field of an SSO buffer, N and the field N says follows at
// `*io_index`; `*io_index` moves past it. Refused unless the field is there
// whole, is not empty and ends in its only zero byte.
struct IdFieldView {
  const unsigned char* bytes;
  uint64_t length;
};
IdFieldView ReadIdField(const unsigned char* i_pBuffer,
                        uint64_t i_lBufferLength, uint64_t* io_index) {
  const uint64_t idStart = *io_index;
  const uint64_t idLength =
      ReadOptionalLength(i_pBuffer, i_lBufferLength, io_index);
  QUON_ASSERT(idLength > 0);
  // A buffer too short to hold N reads N as 0 and falls through to the
  // terminator test below, which then looks at the kind byte and fails. An N
  // of 0 that the buffer does hold would make that test look at N's own last
  // byte instead, so it is refused here.
  const bool idLengthPresent = *io_index > idStart;
  if (idLengthPresent && idLength == 0) {
    Refuse(u"UnPackBuffer: invalid input parameters: ID buffer is empty");
  }
  if (idLength > i_lBufferLength - *io_index) {
    Refuse(
        u"UnPackBuffer: invalid input parameters: ID buffer runs past the end "
        u"of the buffer");
  }
  if (i_pBuffer[*io_index + idLength - 1] != 0) {
    Refuse(
        u"UnPackBuffer: invalid input parameters: ID buffer not properly "
        u"terminated");
  }
  const IdFieldView field{i_pBuffer + *io_index, idLength};
  // The converter stops at the first zero byte: an earlier one would quietly
  // drop the rest of the field.
  if (!IsTerminatedTextField(field.bytes, field.length)) {
    Refuse(
        u"UnPackBuffer: invalid input parameters: ID buffer holds a zero byte "
        u"before its end");
  }
  *io_index += idLength;
  return field;
}

// The four ID texts of a checked ID field. The usual case is split without
// converting the field whole (SplitIdField); otherwise, and whenever someone
// traces, the whole field is converted and split as one text, which traces
// it and names each refusal. An empty fourth text comes back empty.
void ReadIdTexts(const IdFieldView& i_field,
                 SWCharString (&o_ids)[kIdElementCount]) {
  if (SplitIdField(i_field.bytes, i_field.length, o_ids)) return;
  const SWCharString ssIdBuffer =
      MBCSCodesetConverter::ExplicitCodesetToT(i_field.bytes, kCodeset);
  QUON_TRACE(u"UnPackBuffer: ssIdBuffer=%1", ssIdBuffer);

  SIArray<SWCharString> parsedIdBuffer;
  constexpr char16_t kIdDelimiters[] = {kIdSeparator, 0};
  TamLib201::SStringHelper::makeWords(ssIdBuffer, parsedIdBuffer, kIdDelimiters,
                                      false, false);
  QUON_ASSERT(parsedIdBuffer.GetSize() == 4);
  if (parsedIdBuffer.GetSize() != kIdElementCount) {
    Refuse(
        u"UnPackBuffer: invalid input parameters: ID buffer has %1 "
        u"elements, expected 4",
        static_cast<unsigned long>(parsedIdBuffer.GetSize()));
  }
  for (size_t i = 0; i < kIdElementCount; ++i) {
    o_ids[i] = std::move(parsedIdBuffer[i]);
  }
  if (o_ids[3] == kEmptyFourthId) o_ids[3] = SWCharString();
}

// M at `*io_index`, refused unless the message it announces is there whole;
// `*io_index` moves to the message.
uint32_t ReadMessageLength(const unsigned char* i_pBuffer,
                           uint64_t i_lBufferLength, uint64_t* io_index) {
  const uint32_t messageLength =
      ReadOptionalLength(i_pBuffer, i_lBufferLength, io_index);
  if (messageLength > i_lBufferLength - *io_index) {
    Refuse(
        u"UnPackBuffer: invalid input parameters: message runs past the end "
        u"of the buffer");
  }
  return messageLength;
}

}  // namespace

CSSOBufferHelper& CSSOBufferHelper::operator=(const CSSOBufferHelper&) {
  return *this;
}

unsigned char CSSOBufferHelper::GetBufferType(const unsigned char* i_pBuffer,
                                              uint64_t i_lBufferLength) {
  if (i_pBuffer == nullptr || i_lBufferLength == 0) return 0;
  return i_pBuffer[0];
}

bool CSSOBufferHelper::IsSSOBuffer(const unsigned char* i_pBuffer,
                                   uint64_t i_lBufferLength) {
  return IsSSOKind(GetBufferType(i_pBuffer, i_lBufferLength));
}

void CSSOBufferHelper::PackBuffer(
    unsigned char i_kind, const SWCharString& i_ssId1,
    const SWCharString& i_ssId2, const SWCharString& i_ssId3,
    const SWCharString& i_ssId4, const unsigned char* i_pMessage,
    uint32_t messageLength, unsigned char** o_ppBuffer, uint64_t* pOutLength) {
  try {
    if (!IsSSOKind(i_kind) || i_ssId1.isEmpty() || o_ppBuffer == nullptr ||
        pOutLength == nullptr) {
      Refuse(
          u"PackBuffer: invalid input parameters: unexpected SSO kind or NULL "
          u"pointer");
    }
    const IdField idField(i_ssId1, i_ssId2, i_ssId3, i_ssId4);
    // An ID text with a separator of its own would read back as more than
    // four texts: the unpacker refuses such a buffer, so it is never made.
    if (CountIdSeparators(idField.bytes(), idField.size()) !=
        kIdElementCount - 1) {
      Refuse(
          u"PackBuffer: invalid input parameters: ID text holds a line feed");
    }
    const std::optional<uint64_t> totalLength =
        PackedLength(idField.size(), messageLength);
    if (!totalLength) {
      Refuse(
          u"PackBuffer: invalid input parameters: buffer would exceed %1 bytes",
          static_cast<unsigned long>(MaxInt32u));
    }
    const uint32_t idLength = static_cast<uint32_t>(idField.size());

    *pOutLength = *totalLength;
    // The variable takes the block only once it exists: a block of the
    // caller's that it still holds is then released by the clean-up below,
    // as on every other failure, instead of being lost under a null.
    unsigned char* const buffer =
        static_cast<unsigned char*>(TamLib201::RtMalloc(*totalLength));
    if (buffer == nullptr) CSSOException::ThrowOutOfMemoryXn();
    *o_ppBuffer = buffer;

    uint64_t buffIndex = 0;
    buffer[buffIndex++] = i_kind;
    buffIndex = PutBigEndian32(buffer, buffIndex, idLength);
    std::memcpy(buffer + buffIndex, idField.bytes(), idLength);
    buffIndex += idLength;
    buffIndex = PutBigEndian32(buffer, buffIndex, messageLength);
    if (i_pMessage != nullptr) {
      CopyMessage(buffer + buffIndex, i_pMessage, messageLength);
      buffIndex += messageLength;
    } else {
      QUON_ASSERT(messageLength == 0);
    }

    QUON_ASSERT(buffIndex == *pOutLength);
    if (buffIndex != *pOutLength) {
      Refuse(u"PackBuffer: final buffIndex does not match outLength");
    }
  } catch (...) {
    ReleaseFailedPack(o_ppBuffer, pOutLength);
    throw;
  }
}

void CSSOBufferHelper::UnPackBuffer(
    const unsigned char* i_pBuffer, uint64_t i_lBufferLength,
    SWCharString& o_ssId1, SWCharString& o_ssId2, SWCharString& o_ssId3,
    SWCharString& o_ssId4, unsigned char& o_kind,
    const unsigned char** o_ppMessage, uint32_t* o_pMessageLength) {
  o_kind = 0;
  if (i_pBuffer == nullptr || i_lBufferLength == 0 || o_ppMessage == nullptr ||
      o_pMessageLength == nullptr) {
    Refuse(
        u"CSSOBufferHelper::UnPackBuffer(): invalid input parameters: "
        u"unexpected NULL pointer");
  }
  const unsigned char kind = i_pBuffer[0];
  if (!IsSSOBuffer(i_pBuffer, i_lBufferLength)) {
    Refuse(
        u"CSSOBufferHelper::UnPackBuffer(): invalid input parameters: invalid "
        u"SSO kind");
  }
  uint64_t readIndex = 1;
  const IdFieldView idField =
      ReadIdField(i_pBuffer, i_lBufferLength, &readIndex);
  SWCharString ssIds[kIdElementCount];
  ReadIdTexts(idField, ssIds);
  // The message is checked before any out-argument changes, so that a
  // refused buffer leaves the caller's texts as they were.
  const uint32_t messageLength =
      ReadMessageLength(i_pBuffer, i_lBufferLength, &readIndex);

  // Moved, not copied: a copy would count each text's block up and down.
  o_ssId1 = std::move(ssIds[0]);
  o_ssId2 = std::move(ssIds[1]);
  o_ssId3 = std::move(ssIds[2]);
  o_ssId4 = std::move(ssIds[3]);
  *o_pMessageLength = messageLength;
  *o_ppMessage = messageLength > 0 ? i_pBuffer + readIndex : nullptr;
  o_kind = kind;
}

void CSSOBufferHelper::PackBuffer(const SWCharString& i_ssLogonToken,
                                  const SWCharString& i_ssServerID,
                                  unsigned char** o_ppBuffer,
                                  uint64_t* o_plBufferLength) {
  QUON_ASSERT(o_ppBuffer);
  QUON_ASSERT(o_plBufferLength);
  if (o_ppBuffer == nullptr || o_plBufferLength == nullptr) {
    throw CSSOException();
  }
  QUON_ASSERT(!*o_ppBuffer || *o_plBufferLength == 0,
              "CSSOBufferHelper::PackBuffer() -- Non-zero buffer passed in; "
              "possibly overwriting previously allocated memory!");

  const SSimpleBuffer sbLogonToken =
      MBCSCodesetConverter::TToExplicitCodeset(i_ssLogonToken, kCodeset);
  QUON_ASSERT(sbLogonToken.getNBytes() <= MaxInt32u);
  const SSimpleBuffer sbServerID =
      MBCSCodesetConverter::TToExplicitCodeset(i_ssServerID, kCodeset);
  QUON_ASSERT(sbServerID.getNBytes() <= MaxInt32u);

  const std::optional<uint64_t> totalLength =
      PackedLength(sbLogonToken.getNBytes(), sbServerID.getNBytes());
  if (!totalLength) {
    Refuse(u"CSSOBufferHelper::PackBuffer() -- Buffer too large.");
  }
  const uint32_t tokenLength = static_cast<uint32_t>(sbLogonToken.getNBytes());
  const uint32_t serverIdLength = static_cast<uint32_t>(sbServerID.getNBytes());

  auto* const buffer =
      static_cast<unsigned char*>(TamLib201::RtMalloc(*totalLength));
  if (buffer == nullptr) {
    QUON_ASSERT(0, "CSSOBufferHelper::PackBuffer() -- Out of memory!");
    throw CSSOException();
  }
  buffer[0] = kLogonTokenBufferType;
  PutNetworkLong(buffer + kTokenLengthAt, tokenLength);
  PutNetworkLong(buffer + kServerIdLengthAt, serverIdLength);
  std::memcpy(buffer + kFixedPartLength, sbLogonToken.getBytes(), tokenLength);
  std::memcpy(buffer + kFixedPartLength + tokenLength, sbServerID.getBytes(),
              serverIdLength);

  *o_ppBuffer = buffer;
  *o_plBufferLength = *totalLength;
}

void CSSOBufferHelper::UnPackBuffer(const unsigned char* i_pBuffer,
                                    uint64_t i_lBufferLength,
                                    SWCharString& o_ssLogonToken,
                                    SWCharString& o_ssServerID) {
  QUON_ASSERT(i_pBuffer);
  QUON_ASSERT(i_lBufferLength > 0);
  if (i_pBuffer == nullptr || i_lBufferLength == 0) throw CSSOException();
  if (GetBufferType(i_pBuffer, i_lBufferLength) != kLogonTokenBufferType) {
    Refuse(u"CSSOBufferHelper::UnPackBuffer() -- Wrong buffer type passed in.");
  }
  QUON_ASSERT(i_lBufferLength >= 9);
  if (i_lBufferLength < kFixedPartLength) {
    Refuse(u"CSSOBufferHelper::UnPackBuffer() -- Buffer truncated.");
  }

  const uint64_t tokenLength = GetNetworkLong(i_pBuffer + kTokenLengthAt);
  const uint64_t serverIdLength = GetNetworkLong(i_pBuffer + kServerIdLengthAt);
  const uint64_t fieldRoom = i_lBufferLength - kFixedPartLength;
  if (tokenLength > fieldRoom) {
    Refuse(
        u"CSSOBufferHelper::UnPackBuffer() -- Logon token runs past the end of "
        u"the buffer.");
  }
  if (serverIdLength > fieldRoom - tokenLength) {
    Refuse(
        u"CSSOBufferHelper::UnPackBuffer() -- Server ID runs past the end of "
        u"the buffer.");
  }
  const unsigned char* const tokenField = i_pBuffer + kFixedPartLength;
  const unsigned char* const serverIdField = tokenField + tokenLength;
  RefuseUnlessOneText(tokenField, tokenLength,
                      u"CSSOBufferHelper::UnPackBuffer() -- Logon token not "
                      u"properly terminated.",
                      u"CSSOBufferHelper::UnPackBuffer() -- Logon token holds "
                      u"a zero byte before its end.");
  RefuseUnlessOneText(serverIdField, serverIdLength,
                      u"CSSOBufferHelper::UnPackBuffer() -- Server ID not "
                      u"properly terminated.",
                      u"CSSOBufferHelper::UnPackBuffer() -- Server ID holds a "
                      u"zero byte before its end.");

  // Both texts are converted before either out-argument changes, so that a
  // malformed server ID leaves the caller's logon token as it was.
  SWCharString ssLogonToken =
      MBCSCodesetConverter::ExplicitCodesetToT(tokenField, kCodeset);
  SWCharString ssServerID =
      MBCSCodesetConverter::ExplicitCodesetToT(serverIdField, kCodeset);
  o_ssLogonToken = std::move(ssLogonToken);
  o_ssServerID = std::move(ssServerID);
}

void CSSOBufferHelper::FreeBuffer(unsigned char** io_ppBuffer) {
  if (io_ppBuffer == nullptr || *io_ppBuffer == nullptr) return;
  TamLib201::RtFree(*io_ppBuffer);
  *io_ppBuffer = nullptr;
}

}  // namespace QuonlibsecurityLite103
