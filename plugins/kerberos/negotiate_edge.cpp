#include "plugins/kerberos/negotiate_edge.h"

#include <string>

#include "plugins/kerberos/envelope.h"
#include "plugins/kerberos/kerberos_random.h"
#include "plugins/kit/interface_text.h"
#include "plugins/kit/provider_error.h"

namespace tesmo_kerberos {
namespace {

// The direction of what comes from the peer, and of what goes to it.
MessageType FromPeer(EdgeRole role) {
  return role == EdgeRole::kServer ? MessageType::kInitiatorToken
                                   : MessageType::kAcceptorToken;
}
MessageType ToPeer(EdgeRole role) {
  return role == EdgeRole::kServer ? MessageType::kAcceptorToken
                                   : MessageType::kInitiatorToken;
}

// The envelope's refusal in words: its first argument says what was wrong.
std::string WhyRefused(const tesmo_kit::ProviderError& error) {
  const auto& args = error.description().args;
  if (args.empty()) return "the message is malformed";
  return tesmo_kit::ToUtf8(args.front()).value_or("the message is malformed");
}

Envelope Decode(std::span<const uint8_t> message, const char* what) {
  try {
    return DecodeEnvelope(message);
  } catch (const tesmo_kit::ProviderError& error) {
    throw NegotiateEdgeError(std::string(what) + ": " + WhyRefused(error));
  }
}

}  // namespace

std::vector<uint8_t> NegotiateEdge::Wrap(std::span<const uint8_t> token) {
  if (token.empty()) throw NegotiateEdgeError("the peer's token is empty");
  if (token.size() > kTesmoKrbMaxTokenBytes) {
    throw NegotiateEdgeError(
        "the peer's token of " + std::to_string(token.size()) +
        " bytes is longer than " + std::to_string(kTesmoKrbMaxTokenBytes));
  }
  std::optional<Id> id = id_;
  if (!id) {
    if (role_ == EdgeRole::kClient) {
      throw NegotiateEdgeError(
          "a token from the server before the login started");
    }
    try {
      id = RandomBytes<kTesmoKrbExchangeIdBytes>();
    } catch (const tesmo_kit::ProviderError& error) {
      throw NegotiateEdgeError("no exchange id: " + WhyRefused(error));
    }
  }
  std::vector<uint8_t> message = EncodeEnvelope(FromPeer(role_), *id, token);
  // The provider would refuse it too, but here the text can say that the
  // peer sent something other than a GSS-API token.
  Decode(message, "the peer's token is not a GSS-API token");
  id_ = id;
  return message;
}

std::vector<uint8_t> NegotiateEdge::WrapDone() const {
  if (role_ != EdgeRole::kClient) {
    throw NegotiateEdgeError(
        "only a client edge hears that the server is done");
  }
  if (!id_) {
    throw NegotiateEdgeError("the server is done before the login started");
  }
  return EncodeEnvelope(MessageType::kDone, *id_);
}

std::vector<uint8_t> NegotiateEdge::Unwrap(std::span<const uint8_t> message) {
  if (message.empty()) return {};
  const Envelope envelope = Decode(message, "the provider's message");
  // A server that is done without a token says so with no token at all.
  const bool done =
      role_ == EdgeRole::kServer && envelope.type == MessageType::kDone;
  if (envelope.type != ToPeer(role_) && !done) {
    throw NegotiateEdgeError(
        "the provider's message goes the wrong way for this edge");
  }
  if (id_ && *id_ != envelope.exchange_id) {
    throw NegotiateEdgeError(
        "the provider's message belongs to another login exchange");
  }
  if (!id_ && role_ == EdgeRole::kServer) {
    throw NegotiateEdgeError(
        "the provider answered a login that this edge did not start");
  }
  id_ = envelope.exchange_id;
  return {envelope.token.begin(), envelope.token.end()};
}

}  // namespace tesmo_kerberos
