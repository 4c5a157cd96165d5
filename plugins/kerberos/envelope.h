// envelope.h: the frame around each GSS-API token of a login: version,
// message type, exchange id and the token (wire format in
// kerberos_provider.h).
//
// The entry points for the later steps of a login carry no exchange handle,
// so the exchange id travels in every message. A peer is this plug-in, and
// anything may arrive: decoding checks every length against the bytes there
// are and refuses what is not exactly one envelope.
//
// Thread safety: pure functions; call from any thread.
// Failure: DecodeEnvelope throws ProviderError kTesmoKrbMalformedMessage.
#ifndef TESMO_KERBEROS_ENVELOPE_H_
#define TESMO_KERBEROS_ENVELOPE_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "plugins/kerberos/kerberos_provider.h"

namespace tesmo_kerberos {

using ExchangeId = std::array<uint8_t, kTesmoKrbExchangeIdBytes>;

enum class MessageType : uint8_t {
  kInitiatorToken = kTesmoKrbInitiatorToken,
  kAcceptorToken = kTesmoKrbAcceptorToken,
  // The server is done and has no token to send.
  kDone = kTesmoKrbDone,
};

struct Envelope {
  MessageType type = MessageType::kInitiatorToken;
  ExchangeId exchange_id{};
  // Points into the decoded message; empty for kDone.
  std::span<const uint8_t> token;
};

// REQUIRES: `token` is 1 to kTesmoKrbMaxTokenBytes long, or empty for
// kDone.
std::vector<uint8_t> EncodeEnvelope(MessageType type, const ExchangeId& id,
                                    std::span<const uint8_t> token = {});

// Refuses a wrong version or type, a length that disagrees with the bytes
// there are, a token that is empty (but for kDone, which must have none),
// too long or not one complete DER element, and anything after it.
Envelope DecodeEnvelope(std::span<const uint8_t> message);

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_ENVELOPE_H_
