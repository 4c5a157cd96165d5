/*
 * Turns the four login messages into bytes and back, and computes the keyed hashes that tie them
 * together. Encode writes a version byte, a type byte and the fields through a Writer; Decode
 * takes them in the same order through a Reader, which throws at the first field that does not
 * fit. The functions that write a hello and a ticket's fields also feed ComputeSeal, so changing
 * their order changes both the wire format and what a seal covers. Proofs are made over a
 * Transcript instead, under a key such as DeriveServerKey yields.
 */
#include "plugins/reference/login_protocol.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "plugins/kit/interface_text.h"
#include "plugins/reference/crypto.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::ToUtf16;

namespace {

// Each keyed hash has a label of its own, naming the protocol and its
// version, so that no digest of one kind can stand for another.
constexpr std::string_view kTranscriptLabel = "tesmo-reference-login-v2";
constexpr std::string_view kServerKeyLabel = "tesmo-reference-server-key-v2";
constexpr std::string_view kSealLabel = "tesmo-reference-challenge-v2";

// Does not return, so code after a failed check needs no fallback value, and Decode's default case
// needs no break.
[[noreturn]] void FailMalformed(std::u16string_view reason) {
  Fail(kTesmoRefMalformedMessage, {std::u16string(reason)},
       u"the login message is refused: " + std::u16string(reason));
}

// Reads a message front to back; every read checks what is left first.
class Reader {
 public:
  // Keeps only a view, so the caller's bytes must outlive the reader; the fields it returns are
  // copies.
  explicit Reader(std::span<const uint8_t> bytes) : rest_(bytes) {}

  uint8_t Byte(std::u16string_view what) {
    Need(1, what);
    const uint8_t byte = rest_.front();
    rest_ = rest_.subspan(1);
    return byte;
  }

  // N is part of the result's type, so reading a field with the wrong width does not compile.
  template <size_t N>
  std::array<uint8_t, N> Fixed(std::u16string_view what) {
    Need(N, what);
    std::array<uint8_t, N> out;
    std::copy_n(rest_.begin(), N, out.begin());
    rest_ = rest_.subspan(N);
    return out;
  }

  // Eight bytes, big-endian.
  uint64_t Uint64(std::u16string_view what) {
    uint64_t value = 0;
    // Each step moves the earlier bytes up by eight bits: six zero bytes, then 1 and 2, give 1 <<
    // 8 | 2 = 258.
    for (uint8_t byte : Fixed<sizeof(uint64_t)>(what))
      value = value << 8 | byte;
    return value;
  }

  // A name with a one-byte length, which must be valid UTF-8 without zeros.
  std::string Name(std::u16string_view what, size_t min_length) {
    // One byte holds at most 255, so only the lower limit needs a check. With min_length 0 an
    // empty name passes.
    const size_t length = Byte(what);
    if (length < min_length) FailMalformed(std::u16string(what) + u" is empty");
    Need(length, what);
    std::string name(reinterpret_cast<const char*>(rest_.data()), length);
    rest_ = rest_.subspan(length);
    // The conversion serves only as a check; the name is returned in its original bytes.
    if (!ToUtf16(name))
      FailMalformed(std::u16string(what) + u" is not UTF-8 text");
    return name;
  }

  // Must be the last call on a message: without it, bytes appended to a valid one would go
  // unnoticed.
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
  // Room for the longest message up front: growing a byte at a time cost a
  // handful of allocations for every message and every digest's input.
  Writer() { out_.reserve(kTesmoRefMaxMessageLength); }

  void Byte(uint8_t byte) { out_.push_back(byte); }
  void Bytes(std::span<const uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void Text(std::string_view text) {
    Bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  // A text and the zero that ends it; for labels, which hold no zero.
  void Label(std::string_view label) {
    Text(label);
    Byte(0);
  }
  void Name(std::string_view name) {
    // The name must be at most 255 bytes long: a length of 256 would be written as 0, and the text
    // would be read as the next fields.
    Byte(static_cast<uint8_t>(name.size()));
    Text(name);
  }
  void Uint64(uint64_t value) {
    // Highest byte first, as Reader::Uint64 expects: 258 becomes six zero bytes, then 1 and 2.
    for (int shift = 56; shift >= 0; shift -= 8)
      Byte(static_cast<uint8_t>(value >> shift));
  }
  // Moves the buffer out, so this is the last call on a writer.
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

void WriteHello(Writer& writer, const Hello& hello) {
  writer.Name(hello.user);
  writer.Name(hello.target);
  writer.Bytes(hello.client_nonce);
}

Hello ReadHello(Reader& reader) {
  Hello hello;
  // Each read advances the reader, so these statements must stay in the order in which WriteHello
  // writes.
  hello.user = reader.Name(u"the user name", 1);
  hello.target = reader.Name(u"the target name", 0);
  hello.client_nonce = reader.Fixed<kNonceBytes>(u"the client nonce");
  return hello;
}

// Everything of the ticket but its seal: what the seal covers.
void WriteTicketFields(Writer& writer, const Ticket& ticket) {
  writer.Bytes(ticket.exchange_id);
  writer.Bytes(ticket.server_nonce);
  writer.Uint64(ticket.issued_ms);
}

void WriteTicket(Writer& writer, const Ticket& ticket) {
  WriteTicketFields(writer, ticket);
  writer.Bytes(ticket.seal);
}

Ticket ReadTicket(Reader& reader) {
  Ticket ticket;
  ticket.exchange_id = reader.Fixed<kExchangeIdBytes>(u"the exchange id");
  ticket.server_nonce = reader.Fixed<kNonceBytes>(u"the server nonce");
  ticket.issued_ms = reader.Uint64(u"the issue time");
  // The seal is only read here, not verified: that takes the challenge key, which decoding does
  // not have.
  ticket.seal = reader.Fixed<kDigestBytes>(u"the seal");
  return ticket;
}

MessageType TypeOf(const LoginMessage& message) {
  // The variant counts from 0 and MessageType from 1, so Hello (0) gives 1 and ServerProof (3)
  // gives 4. The alternatives of LoginMessage must keep the order of the enum.
  return static_cast<MessageType>(message.index() + 1);
}

// Writes HMAC-SHA-256 under `key` over `data` to `out` (kDigestBytes long)
// directly, so that a digest that is a key leaves no copy behind.
void HmacInto(const Secret& key, std::span<const uint8_t> data,
              std::span<uint8_t> out) {
  const std::span<const uint8_t> bytes = key.bytes();
  if (bytes.empty() || out.size() != kDigestBytes ||
      !ComputeHmacSha256(bytes, data, out)) {
    Fail(kTesmoRefCryptoFailure, {u"HMAC-SHA-256"},
         u"computing an HMAC-SHA-256 failed");
  }
}

// Returns the digest in a plain array, which suits proofs and seals, as they travel in messages; a
// digest that serves as a key goes through HmacInto.
Digest Hmac(const Secret& key, std::span<const uint8_t> data) {
  Digest digest{};
  HmacInto(key, data, digest);
  return digest;
}

}  // namespace

std::vector<uint8_t> Encode(const LoginMessage& message) {
  Writer writer;
  writer.Byte(kProtocolVersion);
  writer.Byte(static_cast<uint8_t>(TypeOf(message)));
  std::visit(
      [&writer](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        // The branches must be chosen at compile time, since each uses members that other
        // alternatives lack. The last one takes ServerProof.
        if constexpr (std::is_same_v<T, Hello>) {
          WriteHello(writer, m);
        } else if constexpr (std::is_same_v<T, Challenge>) {
          writer.Bytes(m.client_nonce);
          WriteTicket(writer, m.ticket);
        } else if constexpr (std::is_same_v<T, ClientProof>) {
          // The longest message: 2 bytes of header, up to 256 + 256 + 32 for the hello, 88 for the
          // ticket and 32 for the proof, 666 in all.
          WriteHello(writer, m.hello);
          WriteTicket(writer, m.ticket);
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
  // The enum's underlying type is uint8_t, so casting any byte is well defined, and unknown values
  // reach the default case.
  switch (static_cast<MessageType>(type)) {
    case MessageType::kHello:
      message = ReadHello(reader);
      break;
    case MessageType::kChallenge: {
      Challenge challenge;
      challenge.client_nonce = reader.Fixed<kNonceBytes>(u"the client nonce");
      challenge.ticket = ReadTicket(reader);
      message = challenge;
      break;
    }
    case MessageType::kClientProof: {
      ClientProof proof;
      proof.hello = ReadHello(reader);
      proof.ticket = ReadTicket(reader);
      proof.proof = reader.Fixed<kDigestBytes>(u"the proof");
      message = std::move(proof);
      break;
    }
    case MessageType::kServerProof: {
      ServerProof proof;
      proof.client_nonce = reader.Fixed<kNonceBytes>(u"the client nonce");
      proof.proof = reader.Fixed<kDigestBytes>(u"the proof");
      message = proof;
      break;
    }
    default:
      FailMalformed(u"unknown message type");
  }
  reader.End();
  return message;
}

Transcript TranscriptOf(const Hello& hello, const Ticket& ticket) {
  // Filled by position, and both nonces have the same type, so swapping them would compile and
  // change every proof. The issue time and the seal are left out.
  return Transcript{hello.user, hello.target, hello.client_nonce,
                    ticket.server_nonce, ticket.exchange_id};
}

Secret DeriveServerKey(const Secret& user_key, std::string_view server) {
  Writer writer;
  writer.Label(kServerKeyLabel);
  writer.Name(server);
  const std::vector<uint8_t> data = writer.Take();
  // The HMAC is written straight into the new secret's own buffer, so the key never sits in a
  // local Digest.
  return Secret::Filled(kDigestBytes, [&](std::span<uint8_t> out) {
    HmacInto(user_key, data, out);
  });
}

Proof ComputeProof(const Secret& server_key, ProofDirection direction,
                   const Transcript& transcript) {
  // Every variable-length field carries its length, so no two transcripts
  // share an encoding.
  Writer writer;
  writer.Label(kTranscriptLabel);
  // The direction is hashed too, so a client's proof sent back unchanged does not pass as the
  // server's.
  writer.Label(direction == ProofDirection::kClientToServer ? "client proof"
                                                            : "server proof");
  writer.Name(transcript.user);
  writer.Name(transcript.target);
  writer.Bytes(transcript.client_nonce);
  writer.Bytes(transcript.server_nonce);
  writer.Bytes(transcript.exchange_id);
  return Hmac(server_key, writer.Take());
}

Seal ComputeSeal(const Secret& challenge_key, const Hello& hello,
                 const Ticket& ticket) {
  Writer writer;
  writer.Label(kSealLabel);
  WriteHello(writer, hello);
  // Leaves out ticket.seal, so the same call serves to seal a new ticket and to recompute the seal
  // of one that came back.
  WriteTicketFields(writer, ticket);
  return Hmac(challenge_key, writer.Take());
}

void WipeDigestContexts() { WipeHmacState(); }

bool DigestsMatch(const Digest& expected, const Digest& received) {
  // A plain comparison may stop at the first difference and so show by its timing how many leading
  // bytes were right. Both lengths are equal by type.
  return EqualInConstantTime(expected.data(), received.data(), expected.size());
}

}  // namespace tesmo_reference
