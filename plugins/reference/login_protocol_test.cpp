/*
 * Checks the login messages' byte format and keyed hashes against bytes and digests the tests
 * assemble by hand. One group encodes a shared set of sample messages, decodes them again, and
 * feeds Decode cut, extended and malformed bytes. The other recomputes the derived key, a proof
 * and the seal with libcrypto's one-shot HMAC, then changes one input at a time to see the digest
 * change. The samples are fixed byte patterns, so a failure repeats from run to run.
 */
#include "plugins/reference/login_protocol.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>
#include <string>

#include "plugins/reference/errors.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::ProviderError;

namespace {

// Counts up from `first`, modulo 256, so neighbouring bytes differ and a field that is shifted or
// reversed shows in a comparison. Filled<4>(254), for one, gives 254, 255, 0, 1.
template <size_t N>
std::array<uint8_t, N> Filled(uint8_t first) {
  std::array<uint8_t, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

// The result of FromHex is dereferenced unchecked, so `hex` has to be valid.
Secret Key(std::u16string_view hex) { return *Secret::FromHex(hex); }

// 32 bytes in hex. The tests use it in turn as a user's key, a server key and a challenge key,
// since the digest functions take any Secret that is not empty.
const std::u16string kUserKeyHex =
    u"9464874d3e133fcce7b2f4111d91f61d159a533d6519a50490296b5162a37c96";

// The issue time has eight different bytes, so big-endian order shows on the wire as 1, 2, 3 up to
// 8. The server nonce starts one higher than the exchange id: SomeTicket(40) has an id from 40 to
// 55 and a nonce from 41 to 72, so swapping the two changes the encoding.
Ticket SomeTicket(uint8_t first) {
  return Ticket{Filled<kExchangeIdBytes>(first),
                Filled<kNonceBytes>(static_cast<uint8_t>(first + 1)),
                0x0102030405060708, Filled<kDigestBytes>(first)};
}

// Gives the ProviderError's result code, or 0 when Decode accepts the bytes. An exception of
// another type passes through and fails the test.
uint32_t DecodeError(const std::vector<uint8_t>& bytes) {
  try {
    Decode(bytes);
  } catch (const ProviderError& error) {
    return error.result();
  }
  return 0;
}

// HMAC-SHA-256 of `data` under `key`, computed here on its own.
Digest ReferenceHmac(std::span<const uint8_t> key,
                     const std::vector<uint8_t>& data) {
  Digest digest{};
  unsigned int length = 0;
  // The one-shot call shares no code with the per-thread EVP_MAC context under test, so a mistake
  // in how that context is set up or keyed cannot appear on both sides.
  EXPECT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                 data.data(), data.size(), digest.data(), &length),
            nullptr);
  return digest;
}

void Append(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// A name as the transcripts carry it: its length, then its bytes.
void AppendName(std::vector<uint8_t>& out, std::string_view name) {
  out.push_back(static_cast<uint8_t>(name.size()));
  Append(out, name);
}

// Fixed-size fields go in without a length, unlike names.
template <size_t N>
void Append(std::vector<uint8_t>& out, const std::array<uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The second hello has a two-byte UTF-8 character and an empty target, both of which are allowed.
// RefusesMalformedFields takes the client proof by its index, 3, so a new entry belongs after it.
const LoginMessage kMessages[] = {
    Hello{"alice", "server.example", Filled<kNonceBytes>(1)},
    Hello{"\xC3\xA9mile", "", Filled<kNonceBytes>(2)},
    Challenge{Filled<kNonceBytes>(3), SomeTicket(4)},
    ClientProof{Hello{"bob", "srv", Filled<kNonceBytes>(5)}, SomeTicket(6),
                Filled<kDigestBytes>(7)},
    ServerProof{Filled<kNonceBytes>(8), Filled<kDigestBytes>(9)},
};

TEST(ReferenceLoginProtocol, EveryMessageSurvivesEncodeAndDecode) {
  for (const LoginMessage& message : kMessages) {
    SCOPED_TRACE(message.index());
    const std::vector<uint8_t> bytes = Encode(message);
    EXPECT_EQ(bytes[0], kProtocolVersion);
    EXPECT_EQ(bytes[1], message.index() + 1);
    const LoginMessage decoded = Decode(bytes);
    ASSERT_EQ(decoded.index(), message.index());
    // The message structs define no equality, so the decoded message is compared by encoding it
    // again.
    EXPECT_EQ(Encode(decoded), bytes);
  }
}

TEST(ReferenceLoginProtocol, MessagesHaveTheDocumentedLayout) {
  const Hello hello{"bob", "s", Filled<kNonceBytes>(0)};
  // Each name is preceded by its length: 3 for "bob", 1 for "s".
  std::vector<uint8_t> hello_fields = {3, 'b', 'o', 'b', 1, 's'};
  Append(hello_fields, hello.client_nonce);
  const Ticket ticket = SomeTicket(40);
  std::vector<uint8_t> ticket_bytes;
  Append(ticket_bytes, ticket.exchange_id);
  Append(ticket_bytes, ticket.server_nonce);
  ticket_bytes.insert(ticket_bytes.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  Append(ticket_bytes, ticket.seal);
  const Proof proof = Filled<kDigestBytes>(90);

  std::vector<uint8_t> expected_hello = {2, 1};
  expected_hello.insert(expected_hello.end(), hello_fields.begin(),
                        hello_fields.end());
  std::vector<uint8_t> expected_challenge = {2, 2};
  Append(expected_challenge, hello.client_nonce);
  expected_challenge.insert(expected_challenge.end(), ticket_bytes.begin(),
                            ticket_bytes.end());
  std::vector<uint8_t> expected_proof = {2, 3};
  expected_proof.insert(expected_proof.end(), hello_fields.begin(),
                        hello_fields.end());
  expected_proof.insert(expected_proof.end(), ticket_bytes.begin(),
                        ticket_bytes.end());
  Append(expected_proof, proof);

  EXPECT_EQ(Encode(hello), expected_hello);
  EXPECT_EQ(Encode(Challenge{hello.client_nonce, ticket}), expected_challenge);
  EXPECT_EQ(Encode(ClientProof{hello, ticket, proof}), expected_proof);
  // 2 bytes of version and type, 32 of client nonce, then the ticket's 16 + 32 + 8 + 32 = 88.
  EXPECT_EQ(expected_challenge.size(), 122u);
}

TEST(ReferenceLoginProtocol, RefusesEveryCutAndEveryExtraByte) {
  for (const LoginMessage& message : kMessages) {
    const std::vector<uint8_t> bytes = Encode(message);
    // Starts at 0, so the empty input is covered, and stops one short of the whole message, which
    // Decode would accept.
    for (size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE(testing::Message()
                   << "type " << message.index() + 1 << " cut to " << length);
      EXPECT_EQ(DecodeError({bytes.begin(), bytes.begin() + length}),
                kTesmoRefMalformedMessage);
    }
    std::vector<uint8_t> longer = bytes;
    // All fields still read correctly here; only the final Reader::End refuses the spare byte.
    longer.push_back(0);
    EXPECT_EQ(DecodeError(longer), kTesmoRefMalformedMessage);
  }
}

TEST(ReferenceLoginProtocol, RefusesMalformedFields) {
  const Nonce nonce{};
  // Completes a hello with its 32-byte nonce, so that the fault named in the case is the only
  // reason to refuse it and not a missing field.
  auto hello = [&nonce](std::vector<uint8_t> head) {
    head.insert(head.end(), nonce.begin(), nonce.end());
    return head;
  };
  struct Case {
    const char* why;
    std::vector<uint8_t> bytes;
  };
  // The bytes of a head are version, type, user length, user, target length and target. 0xC0 0x80
  // is a two-byte form of the zero character, and 0xED 0xA0 0x80 would be the surrogate U+D800;
  // UTF-8 permits neither. The last case is refused by size before any field is read.
  const Case kCases[] = {
      {"the first version", hello({1, 1, 1, 'a', 0})},
      {"a later version", hello({3, 1, 1, 'a', 0})},
      {"version zero", hello({0, 1, 1, 'a', 0})},
      {"type zero", hello({2, 0, 1, 'a', 0})},
      {"type five", hello({2, 5, 1, 'a', 0})},
      {"empty user", hello({2, 1, 0, 0})},
      {"zero byte in the user", hello({2, 1, 2, 'a', 0, 0})},
      {"overlong UTF-8 user", hello({2, 1, 2, 0xC0, 0x80, 0})},
      {"surrogate in UTF-8", hello({2, 1, 3, 0xED, 0xA0, 0x80, 0})},
      {"cut UTF-8 sequence", hello({2, 1, 1, 0xC3, 0})},
      {"bad UTF-8 target", hello({2, 1, 1, 'a', 1, 0xFF})},
      {"user length past the end", {2, 1, 200, 'a'}},
      {"longer than any message",
       std::vector<uint8_t>(kTesmoRefMaxMessageLength + 1, 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(DecodeError(c.bytes), kTesmoRefMalformedMessage);
  }
  // The client proof repeats the hello, checked as strictly.
  std::vector<uint8_t> proof = Encode(kMessages[3]);
  // Offsets 0 to 2 hold the version, the type and the user's length, so the message keeps its
  // shape and only the name turns invalid.
  proof[3] = 0xFF;  // the first byte of the user name "bob"
  EXPECT_EQ(DecodeError(proof), kTesmoRefMalformedMessage);
}

// Each keyed hash as documented, recomputed here from its parts.
TEST(ReferenceLoginProtocol, DigestsAreTheDocumentedHmacs) {
  const Secret user_key = Key(kUserKeyHex);
  const Hello hello{"alice", "srv", Filled<kNonceBytes>(1)};
  const Ticket ticket = SomeTicket(100);
  const Transcript transcript = TranscriptOf(hello, ticket);

  std::vector<uint8_t> key_data;
  // The length is given because the label's closing zero is hashed too: 29 characters and the zero
  // make 30. Without it the string_view would end before the zero.
  Append(key_data, std::string_view("tesmo-reference-server-key-v2\0", 30));
  AppendName(key_data, "srv");
  const Digest server_key = ReferenceHmac(user_key.bytes(), key_data);
  const Secret derived = DeriveServerKey(user_key, "srv");
  // Must hold before the comparison below, which reads as many bytes of `server_key` as `derived`
  // has.
  ASSERT_EQ(derived.size(), kDigestBytes);
  EXPECT_TRUE(std::equal(derived.bytes().begin(), derived.bytes().end(),
                         server_key.begin()));

  std::vector<uint8_t> proof_data;
  Append(proof_data, std::string_view("tesmo-reference-login-v2\0", 25));
  Append(proof_data, std::string_view("server proof\0", 13));
  AppendName(proof_data, "alice");
  AppendName(proof_data, "srv");
  Append(proof_data, hello.client_nonce);
  // A proof covers the server nonce before the exchange id; the seal below takes them in ticket
  // order, the id first.
  Append(proof_data, ticket.server_nonce);
  Append(proof_data, ticket.exchange_id);
  EXPECT_EQ(ComputeProof(derived, ProofDirection::kServerToClient, transcript),
            ReferenceHmac(server_key, proof_data));

  std::vector<uint8_t> seal_data;
  Append(seal_data, std::string_view("tesmo-reference-challenge-v2\0", 29));
  AppendName(seal_data, "alice");
  AppendName(seal_data, "srv");
  Append(seal_data, hello.client_nonce);
  Append(seal_data, ticket.exchange_id);
  Append(seal_data, ticket.server_nonce);
  // The issue time, big-endian. The seal's own bytes are left out, as they are not known until
  // this digest is made.
  seal_data.insert(seal_data.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(ComputeSeal(user_key, hello, ticket),
            ReferenceHmac(user_key.bytes(), seal_data));
}

TEST(ReferenceLoginProtocol, ServerKeysDifferPerServerAndUser) {
  const Secret alice = Key(kUserKeyHex);
  const Secret bob =
      Key(u"9d5c8a8cbf290d28de51102b7cec885874ccff34a9a0c88e3ec70bf7daea73ce");
  auto bytes = [](const Secret& key) {
    return std::vector<uint8_t>(key.bytes().begin(), key.bytes().end());
  };
  const auto a_srv = bytes(DeriveServerKey(alice, "srv"));
  // Deriving the same key twice also shows that the thread's reused context carries nothing over
  // from the digest before.
  EXPECT_EQ(a_srv, bytes(DeriveServerKey(alice, "srv")));
  EXPECT_NE(a_srv, bytes(DeriveServerKey(alice, "srw")));
  EXPECT_NE(a_srv, bytes(DeriveServerKey(alice, "")));
  EXPECT_NE(a_srv, bytes(DeriveServerKey(bob, "srv")));
}

TEST(ReferenceLoginProtocol, ProofBindsEveryFieldAndTheDirection) {
  const Secret key = Key(kUserKeyHex);
  // Differs from kUserKeyHex in the last bit only.
  const Secret other_key =
      Key(u"9464874d3e133fcce7b2f4111d91f61d159a533d6519a50490296b5162a37c97");
  const Transcript base{"alice", "srv", Filled<kNonceBytes>(1),
                        Filled<kNonceBytes>(2), Filled<kExchangeIdBytes>(3)};
  const Proof proof = ComputeProof(key, ProofDirection::kClientToServer, base);
  struct Case {
    const char* why;
    std::function<void(Transcript&)> change;
  };
  // "alice" with "srv" and "alices" with "rv" join to the same letters; only the length bytes, 5
  // and 3 against 6 and 2, tell them apart.
  const Case kCases[] = {
      {"user", [](Transcript& t) { t.user = "alicf"; }},
      {"target", [](Transcript& t) { t.target = "srw"; }},
      {"user and target split differently",
       [](Transcript& t) { t.user = "alices", t.target = "rv"; }},
      {"client nonce", [](Transcript& t) { t.client_nonce[31] ^= 1; }},
      {"server nonce", [](Transcript& t) { t.server_nonce[0] ^= 1; }},
      {"exchange id", [](Transcript& t) { t.exchange_id[7] ^= 1; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // A fresh copy for each case, so that changes do not add up and hide a field the proof leaves
    // out.
    Transcript changed = base;
    c.change(changed);
    EXPECT_FALSE(DigestsMatch(
        proof, ComputeProof(key, ProofDirection::kClientToServer, changed)));
  }
  EXPECT_FALSE(DigestsMatch(
      proof, ComputeProof(key, ProofDirection::kServerToClient, base)));
  EXPECT_FALSE(DigestsMatch(
      proof, ComputeProof(other_key, ProofDirection::kClientToServer, base)));
  // The unchanged transcript still matches, so the mismatches above come from the changes and not
  // from a proof that varies between calls.
  EXPECT_TRUE(DigestsMatch(
      proof, ComputeProof(key, ProofDirection::kClientToServer, base)));
}

TEST(ReferenceLoginProtocol, SealBindsTheHelloAndEveryTicketField) {
  const Secret key = Key(kUserKeyHex);
  const Hello hello{"alice", "srv", Filled<kNonceBytes>(1)};
  const Ticket ticket = SomeTicket(50);
  const Seal seal = ComputeSeal(key, hello, ticket);
  struct Case {
    const char* why;
    std::function<void(Hello&, Ticket&)> change;
  };
  // Covers what ComputeSeal hashes: the three fields of the hello and the three of the ticket
  // besides its seal. The issue time moves by a single millisecond.
  const Case kCases[] = {
      {"user", [](Hello& h, Ticket&) { h.user = "alicf"; }},
      {"target", [](Hello& h, Ticket&) { h.target = ""; }},
      {"client nonce", [](Hello& h, Ticket&) { h.client_nonce[0] ^= 1; }},
      {"exchange id", [](Hello&, Ticket& t) { t.exchange_id[15] ^= 1; }},
      {"server nonce", [](Hello&, Ticket& t) { t.server_nonce[3] ^= 1; }},
      {"issue time", [](Hello&, Ticket& t) { t.issued_ms += 1; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Hello changed_hello = hello;
    Ticket changed_ticket = ticket;
    c.change(changed_hello, changed_ticket);
    EXPECT_FALSE(
        DigestsMatch(seal, ComputeSeal(key, changed_hello, changed_ticket)));
  }
}

}  // namespace
}  // namespace tesmo_reference
