#include "plugins/reference/login_protocol.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>

#include "plugins/reference/errors.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::ProviderError;

namespace {

template <size_t N>
std::array<uint8_t, N> Filled(uint8_t first) {
  std::array<uint8_t, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

uint32_t DecodeError(const std::vector<uint8_t>& bytes) {
  try {
    Decode(bytes);
  } catch (const ProviderError& error) {
    return error.result();
  }
  return 0;
}

const LoginMessage kMessages[] = {
    Hello{"alice", "server.example", Filled<kNonceBytes>(1)},
    Hello{"\xC3\xA9mile", "", Filled<kNonceBytes>(2)},
    Challenge{Filled<kNonceBytes>(3), Filled<kExchangeIdBytes>(4),
              Filled<kNonceBytes>(5)},
    ClientProof{Filled<kExchangeIdBytes>(6), Filled<kProofBytes>(7)},
    ServerProof{Filled<kNonceBytes>(8), Filled<kProofBytes>(9)},
};

TEST(ReferenceLoginProtocol, EveryMessageSurvivesEncodeAndDecode) {
  for (const LoginMessage& message : kMessages) {
    SCOPED_TRACE(message.index());
    const std::vector<uint8_t> bytes = Encode(message);
    EXPECT_EQ(bytes[0], kProtocolVersion);
    EXPECT_EQ(bytes[1], message.index() + 1);
    const LoginMessage decoded = Decode(bytes);
    ASSERT_EQ(decoded.index(), message.index());
    EXPECT_EQ(Encode(decoded), bytes);
  }
}

TEST(ReferenceLoginProtocol, HelloHasTheDocumentedLayout) {
  const std::vector<uint8_t> bytes =
      Encode(Hello{"bob", "s", Filled<kNonceBytes>(0)});
  std::vector<uint8_t> expected = {1, 1, 3, 'b', 'o', 'b', 1, 's'};
  const Nonce nonce = Filled<kNonceBytes>(0);
  expected.insert(expected.end(), nonce.begin(), nonce.end());
  EXPECT_EQ(bytes, expected);
}

TEST(ReferenceLoginProtocol, RefusesEveryCutAndEveryExtraByte) {
  for (const LoginMessage& message : kMessages) {
    const std::vector<uint8_t> bytes = Encode(message);
    for (size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE(testing::Message()
                   << "type " << message.index() + 1 << " cut to " << length);
      EXPECT_EQ(DecodeError({bytes.begin(), bytes.begin() + length}),
                kTesmoRefMalformedMessage);
    }
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(DecodeError(longer), kTesmoRefMalformedMessage);
  }
}

TEST(ReferenceLoginProtocol, RefusesMalformedFields) {
  const Nonce nonce{};
  auto hello = [&nonce](std::vector<uint8_t> head) {
    head.insert(head.end(), nonce.begin(), nonce.end());
    return head;
  };
  struct Case {
    const char* why;
    std::vector<uint8_t> bytes;
  };
  const Case kCases[] = {
      {"unknown version", hello({2, 1, 1, 'a', 0})},
      {"version zero", hello({0, 1, 1, 'a', 0})},
      {"type zero", hello({1, 0, 1, 'a', 0})},
      {"type five", hello({1, 5, 1, 'a', 0})},
      {"empty user", hello({1, 1, 0, 0})},
      {"zero byte in the user", hello({1, 1, 2, 'a', 0, 0})},
      {"overlong UTF-8 user", hello({1, 1, 2, 0xC0, 0x80, 0})},
      {"surrogate in UTF-8", hello({1, 1, 3, 0xED, 0xA0, 0x80, 0})},
      {"cut UTF-8 sequence", hello({1, 1, 1, 0xC3, 0})},
      {"bad UTF-8 target", hello({1, 1, 1, 'a', 1, 0xFF})},
      {"user length past the end", {1, 1, 200, 'a'}},
      {"longer than any message",
       std::vector<uint8_t>(kTesmoRefMaxMessageLength + 1, 1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(DecodeError(c.bytes), kTesmoRefMalformedMessage);
  }
}

TEST(ReferenceLoginProtocol, ProofIsTheDocumentedHmacOverTheTranscript) {
  const std::optional<Secret> secret = Secret::FromUtf16(u"k\u00e9y");
  ASSERT_TRUE(secret);
  Transcript transcript{"alice", "srv", Filled<kNonceBytes>(1),
                        Filled<kNonceBytes>(100),
                        Filled<kExchangeIdBytes>(200)};
  const std::string label =
      std::string("tesmo-reference-login-v1") + '\0' + "server proof" + '\0';
  std::vector<uint8_t> data(label.begin(), label.end());
  data.push_back(5);
  data.insert(data.end(), {'a', 'l', 'i', 'c', 'e', 3, 's', 'r', 'v'});
  data.insert(data.end(), transcript.client_nonce.begin(),
              transcript.client_nonce.end());
  data.insert(data.end(), transcript.server_nonce.begin(),
              transcript.server_nonce.end());
  data.insert(data.end(), transcript.exchange_id.begin(),
              transcript.exchange_id.end());
  const uint8_t key[] = {'k', 0xC3, 0xA9, 'y'};
  Proof expected{};
  unsigned int length = 0;
  ASSERT_NE(HMAC(EVP_sha256(), key, sizeof(key), data.data(), data.size(),
                 expected.data(), &length),
            nullptr);
  EXPECT_EQ(ComputeProof(*secret, ProofDirection::kServerToClient, transcript),
            expected);
}

TEST(ReferenceLoginProtocol, ProofBindsEveryFieldAndTheDirection) {
  const std::optional<Secret> secret = Secret::FromUtf16(u"secret");
  const std::optional<Secret> other_secret = Secret::FromUtf16(u"secreT");
  const Transcript base{"alice", "srv", Filled<kNonceBytes>(1),
                        Filled<kNonceBytes>(2), Filled<kExchangeIdBytes>(3)};
  const Proof proof =
      ComputeProof(*secret, ProofDirection::kClientToServer, base);
  struct Case {
    const char* why;
    std::function<void(Transcript&)> change;
  };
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
    Transcript changed = base;
    c.change(changed);
    EXPECT_FALSE(ProofsMatch(
        proof,
        ComputeProof(*secret, ProofDirection::kClientToServer, changed)));
  }
  EXPECT_FALSE(ProofsMatch(
      proof, ComputeProof(*secret, ProofDirection::kServerToClient, base)));
  EXPECT_FALSE(ProofsMatch(
      proof,
      ComputeProof(*other_secret, ProofDirection::kClientToServer, base)));
  EXPECT_TRUE(ProofsMatch(
      proof, ComputeProof(*secret, ProofDirection::kClientToServer, base)));
}

}  // namespace
}  // namespace tesmo_reference
