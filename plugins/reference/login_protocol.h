// login_protocol.h: the four messages of the login exchange, their byte
// format, and the keyed hashes that bind them: the proofs, the per-server
// key they are made with, and the seal on the server's challenge.
//
// Thread safety: call from any thread. The digests keep one libcrypto
// context per thread (see WipeDigestContexts); the rest are pure functions
// over values.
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

#include "plugins/reference/reference_provider.h"
#include "plugins/reference/secret.h"

namespace tesmo_reference {

inline constexpr uint8_t kProtocolVersion = 2;
inline constexpr size_t kNonceBytes = 32;
inline constexpr size_t kExchangeIdBytes = 16;
// What HMAC-SHA-256 yields: the size of a proof, of a challenge's seal and
// of a per-server key.
inline constexpr size_t kDigestBytes = 32;
static_assert(kDigestBytes == kTesmoRefServerKeyBytes,
              "a server's key is an HMAC-SHA-256 digest");
// User and target names travel with a one-byte length.
inline constexpr size_t kMaxNameBytes = 255;

using Nonce = std::array<uint8_t, kNonceBytes>;
using ExchangeId = std::array<uint8_t, kExchangeIdBytes>;
using Digest = std::array<uint8_t, kDigestBytes>;
using Proof = Digest;
using Seal = Digest;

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

// What a server hands out with its challenge instead of keeping it: the
// client sends it back with its proof, and the seal shows the server that it
// issued exactly this ticket in answer to exactly that hello.
struct Ticket {
  ExchangeId exchange_id{};
  Nonce server_nonce{};
  // When it was issued, in milliseconds of the issuing server's monotonic
  // clock.
  uint64_t issued_ms = 0;
  Seal seal{};
};

// Server to client: the answer to the hello of `client_nonce`.
struct Challenge {
  Nonce client_nonce{};
  Ticket ticket;
};

// Client to server: the hello again, the ticket, and the client's proof.
struct ClientProof {
  Hello hello;
  Ticket ticket;
  Proof proof{};
};

// Server to client: the server's proof.
struct ServerProof {
  Nonce client_nonce{};
  Proof proof{};
};

using LoginMessage = std::variant<Hello, Challenge, ClientProof, ServerProof>;

// REQUIRES: the names of a Hello are valid UTF-8 within their limits.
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

// The transcript of the login that `hello` starts and `ticket` answers.
Transcript TranscriptOf(const Hello& hello, const Ticket& ticket);

// The key that proofs between `user_key`'s holder and the server `server`
// are made with: HMAC-SHA-256 under the user's key over a label and the
// server's name. What one server holds is of no use against another.
Secret DeriveServerKey(const Secret& user_key, std::string_view server);

enum class ProofDirection { kClientToServer, kServerToClient };

// HMAC-SHA-256 under `server_key` over the direction's label and the
// transcript.
Proof ComputeProof(const Secret& server_key, ProofDirection direction,
                   const Transcript& transcript);

// HMAC-SHA-256 under `challenge_key` over `hello` and the ticket's fields
// but its seal.
Seal ComputeSeal(const Secret& challenge_key, const Hello& hello,
                 const Ticket& ticket);

// Constant-time comparison of two digests.
bool DigestsMatch(const Digest& expected, const Digest& received);

// The functions above that compute a digest keep, on each thread, what its
// last key left in libcrypto's state until the next digest on that thread;
// this wipes it on every thread. Called whenever keys are wiped.
void WipeDigestContexts();

// Every function above that computes a digest throws ProviderError
// kTesmoRefCryptoFailure if the library fails.

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_LOGIN_PROTOCOL_H_
