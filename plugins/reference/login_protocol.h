// login_protocol.h: the four messages of the login exchange, their byte
// format, and the proofs that bind them.
//
// Thread safety: pure functions over values; call from any thread.
// Parsing: Decode accepts any byte sequence. Every length is checked before
// it is used; anything but an exact, well-formed message of a known type is
// refused with ProviderError kTesmoRefMalformedMessage.
// The byte format is described in reference_provider.h.
#ifndef TESMO_REFERENCE_LOGIN_PROTOCOL_H_
#define TESMO_REFERENCE_LOGIN_PROTOCOL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugins/reference/secret.h"

namespace tesmo_reference {

inline constexpr uint8_t kProtocolVersion = 1;
inline constexpr size_t kNonceBytes = 32;
inline constexpr size_t kExchangeIdBytes = 16;
inline constexpr size_t kProofBytes = 32;
// User and target names travel with a one-byte length.
inline constexpr size_t kMaxNameBytes = 255;

using Nonce = std::array<uint8_t, kNonceBytes>;
using ExchangeId = std::array<uint8_t, kExchangeIdBytes>;
using Proof = std::array<uint8_t, kProofBytes>;

enum class MessageType : uint8_t {
  kHello = 1,
  kChallenge = 2,
  kClientProof = 3,
  kServerProof = 4,
};

// Client to server: who logs in, to which server, with the client's nonce.
struct Hello {
  std::string user;    // UTF-8, 1 to 255 bytes
  std::string target;  // UTF-8, 0 to 255 bytes
  Nonce client_nonce{};
};

// Server to client: the server's nonce and the id of its exchange state.
struct Challenge {
  Nonce client_nonce{};
  ExchangeId exchange_id{};
  Nonce server_nonce{};
};

// Client to server: the client's proof of the secret.
struct ClientProof {
  ExchangeId exchange_id{};
  Proof proof{};
};

// Server to client: the server's proof of the secret.
struct ServerProof {
  Nonce client_nonce{};
  Proof proof{};
};

using LoginMessage = std::variant<Hello, Challenge, ClientProof, ServerProof>;

// REQUIRES: a Hello's names are valid UTF-8 within their limits.
std::vector<uint8_t> Encode(const LoginMessage& message);

// The message in `bytes`, or throws ProviderError kTesmoRefMalformedMessage.
LoginMessage Decode(std::span<const uint8_t> bytes);

// What each proof covers.
struct Transcript {
  std::string user;
  std::string target;
  Nonce client_nonce{};
  Nonce server_nonce{};
  ExchangeId exchange_id{};
};

enum class ProofDirection { kClientToServer, kServerToClient };

// HMAC-SHA-256 under `secret` over the direction's label and the transcript.
// Throws ProviderError kTesmoRefCryptoFailure if the library fails.
Proof ComputeProof(const Secret& secret, ProofDirection direction,
                   const Transcript& transcript);

// Constant-time comparison of two proofs.
bool ProofsMatch(const Proof& expected, const Proof& received);

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_LOGIN_PROTOCOL_H_
