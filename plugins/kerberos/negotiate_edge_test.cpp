/*
 * Exercises NegotiateEdge in both roles against envelopes built and opened with the envelope
 * codec. The first two tests carry one login through Wrap and Unwrap and compare exchange ids
 * along the way. The last runs a table of calls that must fail, each on an edge of its own, and
 * checks both the error text and that the edge kept its state.
 */
#include "plugins/kerberos/negotiate_edge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "plugins/kerberos/envelope.h"

namespace tesmo_kerberos {
namespace {

using ::testing::HasSubstr;

// One DER element each, as GSS-API tokens are.
const std::vector<uint8_t> kFirst = {0x60, 0x03, 0xaa, 0xbb, 0xcc};
// The second byte counts the content bytes after it, 2 here and 3 in kFirst, so both tokens get
// past the check in Wrap.
const std::vector<uint8_t> kSecond = {0xa1, 0x02, 0x01, 0x02};

// An envelope with its own copy of the token: DecodeEnvelope's points into
// the message, which here is often a temporary.
struct Opened {
  MessageType type;
  ExchangeId exchange_id;
  std::vector<uint8_t> token;
};

// Copies the token while `message` is still alive; a temporary passed in lasts until the call's
// full expression ends, so the result never points into it.
Opened Open(const std::vector<uint8_t>& message) {
  const Envelope envelope = DecodeEnvelope(message);
  return {envelope.type,
          envelope.exchange_id,
          {envelope.token.begin(), envelope.token.end()}};
}

TEST(NegotiateEdge, ServerTiesTheLegsOfALoginToOneExchangeId) {
  NegotiateEdge edge(EdgeRole::kServer);
  EXPECT_FALSE(edge.started());
  const Opened first = Open(edge.Wrap(kFirst));
  EXPECT_EQ(first.type, MessageType::kInitiatorToken);
  EXPECT_EQ(first.token, kFirst);
  ASSERT_TRUE(edge.exchange_id());
  EXPECT_EQ(*edge.exchange_id(), first.exchange_id);

  // The provider's answer comes off as the bare token.
  const std::vector<uint8_t> answer =
      EncodeEnvelope(MessageType::kAcceptorToken, first.exchange_id, kSecond);
  // Accepted only because the answer carries the id that the first Wrap stored in the edge.
  EXPECT_EQ(edge.Unwrap(answer), kSecond);
  // An empty message returns before any decoding or id check, so it leaves the exchange under way.
  EXPECT_TRUE(edge.Unwrap({}).empty());
  // Done without a token: nothing for the peer (a 200 without a token).
  EXPECT_TRUE(edge.Unwrap(EncodeEnvelope(MessageType::kDone, first.exchange_id))
                  .empty());

  // A later leg carries the same id; another edge, or the next login at
  // this one, a fresh one.
  EXPECT_EQ(Open(edge.Wrap(kSecond)).exchange_id, first.exchange_id);
  // Ids are drawn at random, so the inequalities below rest on two draws not coinciding.
  NegotiateEdge other(EdgeRole::kServer);
  EXPECT_NE(Open(other.Wrap(kFirst)).exchange_id, first.exchange_id);
  // Clears the id only; the edge stays a server edge, so its next Wrap draws a new id instead of
  // failing.
  edge.Reset();
  EXPECT_FALSE(edge.started());
  EXPECT_NE(Open(edge.Wrap(kFirst)).exchange_id, first.exchange_id);
}

TEST(NegotiateEdge, ClientTakesItsExchangeIdFromTheHello) {
  const NegotiateEdge::Id id = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  NegotiateEdge edge(EdgeRole::kClient);
  // This Unwrap has to come first: it stores the hello's id, without which Wrap and WrapDone on a
  // client edge throw.
  EXPECT_EQ(
      edge.Unwrap(EncodeEnvelope(MessageType::kInitiatorToken, id, kFirst)),
      kFirst);
  const Opened reply = Open(edge.Wrap(kSecond));
  EXPECT_EQ(reply.type, MessageType::kAcceptorToken);
  EXPECT_EQ(reply.exchange_id, id);
  EXPECT_EQ(reply.token, kSecond);

  // The server accepted without a token: the provider hears done.
  const Opened done = Open(edge.WrapDone());
  EXPECT_EQ(done.type, MessageType::kDone);
  EXPECT_EQ(done.exchange_id, id);
  EXPECT_TRUE(done.token.empty());
}

TEST(NegotiateEdge, RefusesWhatWouldMixLoginsOrIsNoToken) {
  const NegotiateEdge::Id other_id = {};
  // One byte over the limit. Wrap checks the size before it looks at the content, so the zeros are
  // never parsed.
  std::vector<uint8_t> too_long(kTesmoKrbMaxTokenBytes + 1, 0);
  std::vector<uint8_t> malformed =
      EncodeEnvelope(MessageType::kAcceptorToken, other_id, kSecond);
  // Spoils only the first byte of an otherwise well-formed answer. Decoding comes before the
  // direction and id checks, so the version is what the error names.
  malformed[0] = kTesmoKrbEnvelopeVersion + 1;
  struct Case {
    const char* name;
    EdgeRole role;
    // Leaves the edge in the state the failing call meets.
    bool start;
    std::function<void(NegotiateEdge&)> call;
    const char* why;
  };
  const Case cases[] = {
      {"empty token", EdgeRole::kServer, false,
       [](NegotiateEdge& e) { e.Wrap({}); }, "is empty"},
      {"token too long", EdgeRole::kServer, false,
       [&](NegotiateEdge& e) { e.Wrap(too_long); }, "is longer than"},
      {"not one DER element", EdgeRole::kServer, false,
       [](NegotiateEdge& e) {
         // The length byte promises 5 content bytes but only 1 follows. Wrap has drawn an id by
         // then, yet stores it only after this check, so the edge must still be without one.
         e.Wrap(std::vector<uint8_t>{0x60, 0x05, 1});
       },
       "not a GSS-API token"},
      {"client wraps before its hello", EdgeRole::kClient, false,
       [](NegotiateEdge& e) { e.Wrap(kSecond); }, "before the login started"},
      {"answer of an exchange not started", EdgeRole::kServer, false,
       [&](NegotiateEdge& e) {
         // The direction is right for a server edge, so the call gets as far as the check for a
         // missing id.
         e.Unwrap(
             EncodeEnvelope(MessageType::kAcceptorToken, other_id, kSecond));
       },
       "did not start"},
      {"answer of another exchange", EdgeRole::kServer, true,
       [&](NegotiateEdge& e) {
         e.Unwrap(
             EncodeEnvelope(MessageType::kAcceptorToken, other_id, kSecond));
       },
       "another login exchange"},
      {"message the wrong way", EdgeRole::kServer, true,
       [&](NegotiateEdge& e) {
         // Uses the edge's own id, so that the direction is the only thing wrong.
         e.Unwrap(EncodeEnvelope(MessageType::kInitiatorToken, *e.exchange_id(),
                                 kSecond));
       },
       "wrong way"},
      {"done for a client edge", EdgeRole::kClient, false,
       [&](NegotiateEdge& e) {
         // Unwrap lets done through for a server edge only; for a client it fails the direction
         // check, which runs before anything looks at the id.
         e.Unwrap(EncodeEnvelope(MessageType::kDone, other_id));
       },
       "wrong way"},
      {"client done before its hello", EdgeRole::kClient, false,
       [](NegotiateEdge& e) { e.WrapDone(); }, "before the login started"},
      {"done wrapped by a server edge", EdgeRole::kServer, true,
       [](NegotiateEdge& e) { e.WrapDone(); }, "only a client edge"},
      {"malformed message", EdgeRole::kServer, true,
       [&](NegotiateEdge& e) { e.Unwrap(malformed); }, "envelope version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NegotiateEdge edge(c.role);
    // Only server cases set `start`: a client edge would throw here, outside the try block, for
    // want of a hello.
    if (c.start) edge.Wrap(kFirst);
    // A copy, since exchange_id() returns a reference to the member that the call might change.
    const std::optional<NegotiateEdge::Id> before = edge.exchange_id();
    try {
      c.call(edge);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const NegotiateEdgeError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.why));
    }
    EXPECT_EQ(edge.exchange_id(), before);
  }
}

}  // namespace
}  // namespace tesmo_kerberos
