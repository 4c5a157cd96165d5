/*
 * Writes and reads the binary frame around a login token. Both directions share one layout: a
 * version byte, a type byte, the exchange id, a four-byte length with the high byte first, then
 * the token. Decoding makes sure of a whole header before it reads a field, and settles the length
 * before it builds the result. A refused message and a token that cannot be wrapped both end in
 * Fail, under different result codes.
 */
#include "plugins/kerberos/envelope.h"

#include <algorithm>
#include <string>

#include "plugins/kerberos/der.h"
#include "plugins/kerberos/kerberos_error.h"

namespace tesmo_kerberos {
namespace {

constexpr size_t kVersionOffset = 0;
constexpr size_t kTypeOffset = 1;
constexpr size_t kExchangeIdOffset = 2;
constexpr size_t kTokenLengthOffset =
    kExchangeIdOffset + kTesmoKrbExchangeIdBytes;
constexpr size_t kTokenLengthBytes = 4;
// Ties the offsets above to the public header size: 2 + 16 + 4 = 22 with a 16-byte exchange id.
static_assert(kTokenLengthOffset + kTokenLengthBytes ==
              kTesmoKrbEnvelopeHeaderBytes);

[[noreturn]] void FailMalformed(const std::string& why) {
  Fail(kTesmoKrbMalformedMessage, {why}, "login message refused: " + why);
}

}  // namespace

std::vector<uint8_t> EncodeEnvelope(MessageType type, const ExchangeId& id,
                                    std::span<const uint8_t> token) {
  // These are the length rules DecodeEnvelope applies, so a length it would refuse is not written.
  // Whether the token is DER is not checked here.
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
  // High byte first: a token of 260 bytes gives 00 00 01 04.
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
  // The subtraction cannot wrap, because the first check made sure of a whole header. Testing for
  // equality refuses both a cut token and bytes after it.
  if (message.size() - kTesmoKrbEnvelopeHeaderBytes != length)
    FailMalformed("the token length disagrees with the message");

  Envelope envelope;
  envelope.type = static_cast<MessageType>(type);
  std::copy_n(message.begin() + kExchangeIdOffset, kTesmoKrbExchangeIdBytes,
              envelope.exchange_id.begin());
  // Nothing is copied, so the caller must keep the message bytes alive for as long as it uses the
  // token.
  envelope.token = message.subspan(kTesmoKrbEnvelopeHeaderBytes);
  if (!done && !IsOneDerElement(envelope.token))
    FailMalformed("the token is not one complete DER element");
  return envelope;
}

}  // namespace tesmo_kerberos
