#include "plugins/reference/login_protocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <type_traits>

#include "plugins/kit/interface_text.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::ToUtf16;

namespace {

constexpr std::string_view kTranscriptLabel = "tesmo-reference-login-v1";

[[noreturn]] void FailMalformed(std::u16string_view reason) {
  Fail(kTesmoRefMalformedMessage, {std::u16string(reason)},
       u"the login message is refused: " + std::u16string(reason));
}

// Reads a message front to back; every read checks what is left first.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : rest_(bytes) {}

  uint8_t Byte(std::u16string_view what) {
    Need(1, what);
    const uint8_t byte = rest_.front();
    rest_ = rest_.subspan(1);
    return byte;
  }

  template <size_t N>
  std::array<uint8_t, N> Fixed(std::u16string_view what) {
    Need(N, what);
    std::array<uint8_t, N> out;
    std::copy_n(rest_.begin(), N, out.begin());
    rest_ = rest_.subspan(N);
    return out;
  }

  // A name with a one-byte length, which must be valid UTF-8 without zeros.
  std::string Name(std::u16string_view what, size_t min_length) {
    const size_t length = Byte(what);
    if (length < min_length) FailMalformed(std::u16string(what) + u" is empty");
    Need(length, what);
    std::string name(reinterpret_cast<const char*>(rest_.data()), length);
    rest_ = rest_.subspan(length);
    if (!ToUtf16(name))
      FailMalformed(std::u16string(what) + u" is not UTF-8 text");
    return name;
  }

  void End() const {
    if (!rest_.empty()) FailMalformed(u"bytes after the last field");
  }

 private:
  void Need(size_t count, std::u16string_view what) const {
    if (rest_.size() < count)
      FailMalformed(u"cut short in " + std::u16string(what));
  }

  std::span<const uint8_t> rest_;
};

class Writer {
 public:
  void Byte(uint8_t byte) { out_.push_back(byte); }
  void Bytes(std::span<const uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void Name(std::string_view name) {
    Byte(static_cast<uint8_t>(name.size()));
    Bytes({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
  }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

MessageType TypeOf(const LoginMessage& message) {
  return static_cast<MessageType>(message.index() + 1);
}

}  // namespace

std::vector<uint8_t> Encode(const LoginMessage& message) {
  Writer writer;
  writer.Byte(kProtocolVersion);
  writer.Byte(static_cast<uint8_t>(TypeOf(message)));
  std::visit(
      [&writer](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Hello>) {
          writer.Name(m.user);
          writer.Name(m.target);
          writer.Bytes(m.client_nonce);
        } else if constexpr (std::is_same_v<T, Challenge>) {
          writer.Bytes(m.client_nonce);
          writer.Bytes(m.exchange_id);
          writer.Bytes(m.server_nonce);
        } else if constexpr (std::is_same_v<T, ClientProof>) {
          writer.Bytes(m.exchange_id);
          writer.Bytes(m.proof);
        } else {
          writer.Bytes(m.client_nonce);
          writer.Bytes(m.proof);
        }
      },
      message);
  return writer.Take();
}

LoginMessage Decode(std::span<const uint8_t> bytes) {
  if (bytes.size() > kTesmoRefMaxMessageLength)
    FailMalformed(u"longer than any login message");
  Reader reader(bytes);
  if (reader.Byte(u"the version") != kProtocolVersion)
    FailMalformed(u"unknown protocol version");
  const uint8_t type = reader.Byte(u"the message type");
  LoginMessage message;
  switch (static_cast<MessageType>(type)) {
    case MessageType::kHello: {
      Hello hello;
      hello.user = reader.Name(u"the user name", 1);
      hello.target = reader.Name(u"the target name", 0);
      hello.client_nonce = reader.Fixed<kNonceBytes>(u"the client nonce");
      message = std::move(hello);
      break;
    }
    case MessageType::kChallenge: {
      Challenge challenge;
      challenge.client_nonce = reader.Fixed<kNonceBytes>(u"the client nonce");
      challenge.exchange_id =
          reader.Fixed<kExchangeIdBytes>(u"the exchange id");
      challenge.server_nonce = reader.Fixed<kNonceBytes>(u"the server nonce");
      message = challenge;
      break;
    }
    case MessageType::kClientProof: {
      ClientProof proof;
      proof.exchange_id = reader.Fixed<kExchangeIdBytes>(u"the exchange id");
      proof.proof = reader.Fixed<kProofBytes>(u"the proof");
      message = proof;
      break;
    }
    case MessageType::kServerProof: {
      ServerProof proof;
      proof.client_nonce = reader.Fixed<kNonceBytes>(u"the client nonce");
      proof.proof = reader.Fixed<kProofBytes>(u"the proof");
      message = proof;
      break;
    }
    default:
      FailMalformed(u"unknown message type");
  }
  reader.End();
  return message;
}

Proof ComputeProof(const Secret& secret, ProofDirection direction,
                   const Transcript& transcript) {
  // Every variable-length field carries its length, so no two transcripts
  // share an encoding.
  Writer writer;
  writer.Bytes({reinterpret_cast<const uint8_t*>(kTranscriptLabel.data()),
                kTranscriptLabel.size()});
  writer.Byte(0);
  const std::string_view label = direction == ProofDirection::kClientToServer
                                     ? "client proof"
                                     : "server proof";
  writer.Bytes({reinterpret_cast<const uint8_t*>(label.data()), label.size()});
  writer.Byte(0);
  writer.Name(transcript.user);
  writer.Name(transcript.target);
  writer.Bytes(transcript.client_nonce);
  writer.Bytes(transcript.server_nonce);
  writer.Bytes(transcript.exchange_id);
  const std::vector<uint8_t> data = writer.Take();

  Proof proof{};
  unsigned int length = 0;
  const std::span<const uint8_t> key = secret.bytes();
  if (key.empty() || key.size() > static_cast<size_t>(INT_MAX) ||
      HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(),
           data.size(), proof.data(), &length) == nullptr ||
      length != proof.size()) {
    Fail(kTesmoRefCryptoFailure, {u"HMAC-SHA-256"},
         u"computing the HMAC-SHA-256 proof failed");
  }
  return proof;
}

bool ProofsMatch(const Proof& expected, const Proof& received) {
  return CRYPTO_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

}  // namespace tesmo_reference
