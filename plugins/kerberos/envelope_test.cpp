/*
 * Checks the envelope writer and reader against each other and against bytes laid out by hand.
 * Message builds the expected frame without calling EncodeEnvelope, so a mistake that writer and
 * reader share still shows. The refusal tests start from a good frame, spoil one thing at a time
 * where they can, and compare the result code that ResultOf reports for the call.
 */
#include "plugins/kerberos/envelope.h"

#include <gtest/gtest.h>

#include <vector>

#include "plugins/kerberos/kerberos_test_util.h"

namespace tesmo_kerberos {
namespace {

// The bytes all differ, so an id copied from a wrong offset does not compare equal.
const ExchangeId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// One DER element: tag, length 3, three bytes.
const std::vector<uint8_t> kToken = {0x60, 0x03, 0xaa, 0xbb, 0xcc};

// Applies no rules of its own: it frames an empty token, a token on a done message or broken DER
// just as readily, which the refusal cases need.
std::vector<uint8_t> Message(const std::vector<uint8_t>& token,
                             uint8_t type = kTesmoKrbInitiatorToken) {
  std::vector<uint8_t> message = {kTesmoKrbEnvelopeVersion, type};
  message.insert(message.end(), kId.begin(), kId.end());
  const auto length = static_cast<uint32_t>(token.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    message.push_back(static_cast<uint8_t>(length >> shift));
  message.insert(message.end(), token.begin(), token.end());
  return message;
}

TEST(Envelope, CarriesTypeExchangeIdAndToken) {
  for (MessageType type :
       {MessageType::kInitiatorToken, MessageType::kAcceptorToken}) {
    const std::vector<uint8_t> message = EncodeEnvelope(type, kId, kToken);
    EXPECT_EQ(message.size(), kTesmoKrbEnvelopeHeaderBytes + kToken.size());
    const Envelope envelope = DecodeEnvelope(message);
    EXPECT_EQ(envelope.type, type);
    EXPECT_EQ(envelope.exchange_id, kId);
    EXPECT_EQ(
        std::vector<uint8_t>(envelope.token.begin(), envelope.token.end()),
        kToken);
  }
  // The round trip above would pass even if both sides agreed on a wrong layout; this pins the
  // bytes themselves.
  EXPECT_EQ(EncodeEnvelope(MessageType::kInitiatorToken, kId, kToken),
            Message(kToken));
}

TEST(Envelope, SaysDoneWithoutAToken) {
  const std::vector<uint8_t> message = EncodeEnvelope(MessageType::kDone, kId);
  EXPECT_EQ(message, Message({}, kTesmoKrbDone));
  const Envelope envelope = DecodeEnvelope(message);
  EXPECT_EQ(envelope.type, MessageType::kDone);
  EXPECT_EQ(envelope.exchange_id, kId);
  EXPECT_TRUE(envelope.token.empty());
}

TEST(Envelope, ReadsLongDerLengths) {
  // 0x82 says that two length bytes follow, and 01 00 is 256. With the four bytes in front the
  // element is 260 bytes long, which the envelope length must match.
  std::vector<uint8_t> token = {0xa1, 0x82, 0x01, 0x00};
  token.resize(4 + 256, 0x55);
  EXPECT_NO_THROW(DecodeEnvelope(Message(token)));
}

TEST(Envelope, RefusesWhatIsNotExactlyOneEnvelope) {
  struct Case {
    const char* why;
    std::vector<uint8_t> message;
  };
  // Overwrites one byte of a good 27-byte frame. Offset 0 is the version, 1 the type, and 18 to 21
  // the length, high byte first.
  auto with = [](size_t offset, uint8_t value) {
    std::vector<uint8_t> message = Message(kToken);
    message[offset] = value;
    return message;
  };
  std::vector<uint8_t> trailing = Message(kToken);
  trailing.push_back(0);
  std::vector<uint8_t> cut = Message(kToken);
  cut.pop_back();
  // The cases up to the length limit spoil the frame itself. From the lone tag byte on, the frame
  // is consistent and only the DER inside is wrong, so those reach the last check of
  // DecodeEnvelope.
  const Case kCases[] = {
      {"empty", {}},
      {"shorter than the header", std::vector<uint8_t>(21, 1)},
      {"version 0", with(0, 0)},
      {"version 2", with(0, 2)},
      {"type 0", with(1, 0)},
      {"type 4", with(1, 4)},
      {"done with a token", Message(kToken, kTesmoKrbDone)},
      {"cut token", cut},
      {"a byte after the token", trailing},
      {"length larger than the message", with(21, 6)},
      {"length zero", Message({})},
      {"length past the limit", with(18, 0x01)},
      {"a lone tag byte", Message({0x60})},
      {"a DER length past the token", Message({0x60, 0x04, 1, 2, 3})},
      {"a DER length short of the token", Message({0x60, 0x01, 1, 2})},
      {"an indefinite DER length", Message({0x60, 0x80, 1, 0, 0})},
      {"five DER length bytes", Message({0x60, 0x85, 0, 0, 0, 0, 1, 9})},
      {"DER length bytes missing", Message({0x60, 0x82, 0x01})},
      {"a multi-byte tag", Message({0x7f, 0x01, 0x02, 0x00})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Only the result code is compared, not which check refused. Setting byte 18 to 1, for
    // example, makes the length 0x01000005, which also disagrees with the five token bytes
    // present.
    EXPECT_EQ(ResultOf([&] { DecodeEnvelope(c.message); }),
              kTesmoKrbMalformedMessage);
  }
}

TEST(Envelope, RefusesToWrapATokenItCannotCarry) {
  EXPECT_EQ(
      ResultOf([] { EncodeEnvelope(MessageType::kInitiatorToken, kId, {}); }),
      kTesmoKrbInternalError);
  EXPECT_EQ(ResultOf([] { EncodeEnvelope(MessageType::kDone, kId, kToken); }),
            kTesmoKrbInternalError);
  // One byte past the limit. The zeros are no DER element, but EncodeEnvelope looks only at the
  // size.
  const std::vector<uint8_t> huge(kTesmoKrbMaxTokenBytes + 1, 0);
  EXPECT_EQ(ResultOf([&] {
              EncodeEnvelope(MessageType::kInitiatorToken, kId, huge);
            }),
            kTesmoKrbInternalError);
}

}  // namespace
}  // namespace tesmo_kerberos
