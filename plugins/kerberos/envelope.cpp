#include "plugins/kerberos/envelope.h"

#include <algorithm>
#include <string>

#include "plugins/kerberos/kerberos_error.h"

namespace tesmo_kerberos {
namespace {

constexpr size_t kVersionOffset = 0;
constexpr size_t kTypeOffset = 1;
constexpr size_t kExchangeIdOffset = 2;
constexpr size_t kTokenLengthOffset =
    kExchangeIdOffset + kTesmoKrbExchangeIdBytes;
constexpr size_t kTokenLengthBytes = 4;
static_assert(kTokenLengthOffset + kTokenLengthBytes ==
              kTesmoKrbEnvelopeHeaderBytes);

// DER: a tag number of 31 continues in further bytes, which no GSS-API
// token uses; a length byte with the high bit set gives the number of
// length bytes that follow (0 would be the indefinite form DER forbids).
constexpr uint8_t kDerTagNumberMask = 0x1f;
constexpr uint8_t kDerLongLength = 0x80;
constexpr size_t kDerMaxLengthBytes = 4;

[[noreturn]] void FailMalformed(const std::string& why) {
  Fail(kTesmoKrbMalformedMessage, {why}, "login message refused: " + why);
}

bool IsOneDerElement(std::span<const uint8_t> token) {
  if (token.size() < 2 || (token[0] & kDerTagNumberMask) == kDerTagNumberMask)
    return false;
  size_t header = 2;
  uint64_t content = token[1];
  if (content & kDerLongLength) {
    const size_t length_bytes = content & ~kDerLongLength;
    if (length_bytes == 0 || length_bytes > kDerMaxLengthBytes ||
        token.size() < header + length_bytes)
      return false;
    content = 0;
    for (size_t i = 0; i < length_bytes; ++i)
      content = (content << 8) | token[header + i];
    header += length_bytes;
  }
  return header + content == token.size();
}

}  // namespace

std::vector<uint8_t> EncodeEnvelope(MessageType type, const ExchangeId& id,
                                    std::span<const uint8_t> token) {
  const bool fits =
      type == MessageType::kDone
          ? token.empty()
          : !token.empty() && token.size() <= kTesmoKrbMaxTokenBytes;
  if (!fits)
    Fail(kTesmoKrbInternalError, {"a GSS-API token the envelope cannot carry"},
         "a GSS-API token of " + std::to_string(token.size()) + " bytes");
  std::vector<uint8_t> message;
  message.reserve(kTesmoKrbEnvelopeHeaderBytes + token.size());
  message.push_back(kTesmoKrbEnvelopeVersion);
  message.push_back(static_cast<uint8_t>(type));
  message.insert(message.end(), id.begin(), id.end());
  const auto length = static_cast<uint32_t>(token.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    message.push_back(static_cast<uint8_t>(length >> shift));
  message.insert(message.end(), token.begin(), token.end());
  return message;
}

Envelope DecodeEnvelope(std::span<const uint8_t> message) {
  if (message.size() < kTesmoKrbEnvelopeHeaderBytes)
    FailMalformed("shorter than the envelope header");
  if (message[kVersionOffset] != kTesmoKrbEnvelopeVersion)
    FailMalformed("unknown envelope version " +
                  std::to_string(message[kVersionOffset]));
  const uint8_t type = message[kTypeOffset];
  if (type != kTesmoKrbInitiatorToken && type != kTesmoKrbAcceptorToken &&
      type != kTesmoKrbDone)
    FailMalformed("unknown message type " + std::to_string(type));
  uint32_t length = 0;
  for (size_t i = 0; i < kTokenLengthBytes; ++i)
    length = (length << 8) | message[kTokenLengthOffset + i];
  const bool done = type == kTesmoKrbDone;
  if (done && length != 0) FailMalformed("a done message carries a token");
  if (!done && length == 0) FailMalformed("the token is empty");
  if (length > kTesmoKrbMaxTokenBytes) FailMalformed("the token is too long");
  if (message.size() - kTesmoKrbEnvelopeHeaderBytes != length)
    FailMalformed("the token length disagrees with the message");

  Envelope envelope;
  envelope.type = static_cast<MessageType>(type);
  std::copy_n(message.begin() + kExchangeIdOffset, kTesmoKrbExchangeIdBytes,
              envelope.exchange_id.begin());
  envelope.token = message.subspan(kTesmoKrbEnvelopeHeaderBytes);
  if (!done && !IsOneDerElement(envelope.token))
    FailMalformed("the token is not one complete DER element");
  return envelope;
}

}  // namespace tesmo_kerberos
