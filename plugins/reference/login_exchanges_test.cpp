#include "plugins/reference/login_exchanges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "plugins/kit/interface_text.h"
#include "plugins/kit/test_chain.h"
#include "plugins/kit/test_result.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::Hex;
using tesmo_kit::ResultOf;
using tesmo_kit::TestChain;
using tesmo_kit::TestParameter;

namespace {

constexpr std::u16string_view kProvider = u"ref";
// Start addresses its hellos to this name and Deliver accepts under it; if the two differed, the
// server would refuse with kTesmoRefWrongServer.
constexpr std::u16string_view kServer = u"server.example";
constexpr int32_t kSecretBit = kTesmoRefParamSecret;
// 32 random bytes each, as hex digits.
const std::u16string kAliceKey =
    u"9464874d3e133fcce7b2f4111d91f61d159a533d6519a50490296b5162a37c96";
const std::u16string kBobKey =
    u"9d5c8a8cbf290d28de51102b7cec885874ccff34a9a0c88e3ec70bf7daea73ce";
// The server's default configuration holds this key for nobody, so a client that uses it gets as
// far as its proof and is refused there.
const std::u16string kOtherKey =
    u"a44c128127a543dd8182f7c750c4bf49bf4efa2bbd8d350819677ba382f99376";

// The hex digits of the key that `server` holds for the user of `user_key`.
std::u16string ServerKeyHex(const std::u16string& user_key,
                            std::string_view server) {
  // The dereference needs well-formed hex, as the constants above are. The result depends on the
  // server name too, so one user key gives a different key for another server.
  const Secret key = DeriveServerKey(*Secret::FromHex(user_key), server);
  return Hex(key.bytes());
}

// Each call makes a new configuration object, even from equal parameters;
// ReconfiguredProviderDoesNotFinishOldExchanges depends on that. The chain ends with this
// function, so the parsed configuration has to stand without it.
std::shared_ptr<const ProviderConfig> Config(
    std::vector<TestParameter> parameters) {
  TestChain chain(std::move(parameters));
  return ProviderConfig::Parse(kProvider, chain.get());
}

// A client and a server, each with its own exchanges and configuration, and
// a clock that the test moves by hand.
class ReferenceLogin : public ::testing::Test {
 protected:
  // Steps of one exchange: who receives which message.
  enum Step {
    // The values are the order of the exchange, and loops count through them up to kSteps. Even
    // steps go to the server and odd ones to the client.
    kHelloToServer,
    kChallengeToClient,
    kProofToServer,
    kLastToClient
  };
  static constexpr int kSteps = 4;

  // Each successful call leaves one more exchange pending in client_, whether or not its hello is
  // ever delivered.
  std::vector<uint8_t> Start(std::u16string_view user = u"alice") {
    return client_.Start(kProvider, *client_config_, user, kServer).hello;
  }

  // Delivers `message` at `step`; returns the receiver's reply (empty after
  // the last step). Records the authenticated user.
  std::vector<uint8_t> Deliver(int step, const std::vector<uint8_t>& message) {
    // The step alone decides the receiver, not the message's own type, so a test can hand a
    // message to the wrong side on purpose.
    if (step == kChallengeToClient || step == kLastToClient)
      return client_.Continue(kProvider, *client_config_, message);
    LoginExchanges::Accepted accepted =
        server_.Accept(kProvider, *server_config_, kServer, message);
    // Only ever sets user_. When Accept throws or yields no user, an earlier login stays recorded,
    // so a test that checks a second delivery has to reset user_ first.
    if (accepted.user) user_ = accepted.user;
    return accepted.reply;
  }

  // A step that throws leaves the later fields at false, so the three together show how far a
  // login got. A server proof refused by the client, for example, gives a nonzero error,
  // server_authenticated true and client_done false.
  struct Outcome {
    uint32_t error = 0;
    bool server_authenticated = false;
    bool client_done = false;
  };

  // Runs a whole exchange; `tamper` may change each message before it is
  // delivered.
  Outcome Run(const std::function<void(int, std::vector<uint8_t>&)>& tamper) {
    Outcome outcome;
    // Without this, a user recorded by an earlier run could be taken for a login in this one.
    user_.reset();
    outcome.error = ResultOf([&] {
      std::vector<uint8_t> message = Start();
      for (int step = 0; step < kSteps; ++step) {
        tamper(step, message);
        message = Deliver(step, message);
        // Taken as soon as the server has handled the proof, so that a failure at the client's
        // last step cannot hide that the server had accepted someone.
        if (step == kProofToServer)
          outcome.server_authenticated = user_.has_value();
      }
      // Reached only when no step threw. An empty reply to the last message is how Continue
      // reports a complete exchange.
      outcome.client_done = message.empty();
    });
    return outcome;
  }

  // A login of a key holder who needs no client of ours: a hello of its
  // own making, the server's ticket for it, and the proof of that ticket.
  struct CraftedLogin {
    Ticket ticket;
    std::vector<uint8_t> proof;
  };
  CraftedLogin CraftLogin(const std::u16string& user_key, std::string user) {
    Hello hello{std::move(user), "server.example", {}};
    ++crafted_;
    std::copy_n(reinterpret_cast<const uint8_t*>(&crafted_), sizeof crafted_,
                hello.client_nonce.begin());
    const LoginMessage challenge = Decode(
        server_.Accept(kProvider, *server_config_, kServer, Encode(hello))
            .reply);
    const Ticket& ticket = std::get<Challenge>(challenge).ticket;
    const Proof proof = ComputeProof(
        DeriveServerKey(*Secret::FromHex(user_key), hello.target),
        ProofDirection::kClientToServer, TranscriptOf(hello, ticket));
    return {ticket, Encode(ClientProof{hello, ticket, proof})};
  }

  bool LogsIn(const CraftedLogin& login) {
    return server_.Accept(kProvider, *server_config_, kServer, login.proof)
        .user.has_value();
  }

  uint64_t crafted_ = 0;
  std::chrono::steady_clock::time_point now_{};
  // Reads now_ at each call, so moving now_ moves the time for both sides at once. It must be
  // declared before client_ and server_, which are initialized from it in declaration order.
  LoginExchanges::Clock clock_ = [this] { return now_; };
  LoginExchanges client_{clock_};
  LoginExchanges server_{clock_};
  std::shared_ptr<const ProviderConfig> client_config_ = Config({
      {u"Secret.alice", kAliceKey, kSecretBit},
  });
  // The lifetime is shorter than the client's default, so a test can let a challenge expire at the
  // server while the client's exchange is still alive.
  std::shared_ptr<const ProviderConfig> server_config_ = Config({
      {u"Secret.alice", kAliceKey, kSecretBit},
      {u"Secret.bob", kBobKey, kSecretBit},
      {u"Attribute.alice.role", u"operator"},
      {u"ExchangeLifetime", u"30"},
  });
  std::optional<LoginExchanges::AuthenticatedUser> user_;
};

TEST_F(ReferenceLogin, FullExchangeAuthenticatesBothSidesAndYieldsTheUser) {
  const Outcome outcome = Run([](int, std::vector<uint8_t>&) {});
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_TRUE(outcome.server_authenticated);
  EXPECT_TRUE(outcome.client_done);
  ASSERT_TRUE(user_.has_value());
  EXPECT_EQ(user_->name, u"alice");
  // UserName and Provider come first, then the one configured attribute: "Attribute.alice.role" is
  // handed out as plain "role", without the prefix and the user.
  ASSERT_EQ(user_->attributes.size(), 3u);
  EXPECT_EQ(user_->attributes[0].name, u"UserName");
  EXPECT_EQ(user_->attributes[0].value, u"alice");
  EXPECT_EQ(user_->attributes[1].name, u"Provider");
  EXPECT_EQ(user_->attributes[1].value, kProvider);
  EXPECT_EQ(user_->attributes[2].name, u"role");
  EXPECT_EQ(user_->attributes[2].value, u"operator");
  // The client forgets an exchange once the server has proved the key, while the server keeps the
  // accepted proof so that it can refuse a replay.
  EXPECT_EQ(client_.pending_client_exchanges(), 0u);
  EXPECT_EQ(server_config_->accepted_proofs().size(), 1u);
}

TEST_F(ReferenceLogin, NoMessageCarriesAKey) {
  const Secret alice = *Secret::FromHex(kAliceKey);
  const Secret derived = DeriveServerKey(alice, "server.example");
  for (const Secret* key : {&alice, &derived}) {
    const std::string key_bytes(key->bytes().begin(), key->bytes().end());
    // The hook only looks at the messages; the login goes on unchanged.
    Run([&](int step, std::vector<uint8_t>& message) {
      SCOPED_TRACE(step);
      const std::string bytes(message.begin(), message.end());
      // Looking for the first 8 bytes instead of the whole key also finds a copy that was cut
      // short, and 8 random bytes are very unlikely to turn up by chance.
      EXPECT_EQ(bytes.find(key_bytes.substr(0, 8)), std::string::npos);
    });
  }
}

TEST_F(ReferenceLogin, WrongKeyFailsAtTheServerAndLeavesNothingBehind) {
  // Replaced before Start, because an exchange belongs to the configuration it was started under.
  // The client cannot notice the wrong key itself; the server's check of the proof is the first to
  // fail.
  client_config_ = Config({{u"Secret.alice", kOtherKey, kSecretBit}});
  std::vector<uint8_t> proof =
      Deliver(kChallengeToClient, Deliver(kHelloToServer, Start()));
  EXPECT_EQ(ResultOf([&] { Deliver(kProofToServer, proof); }),
            kTesmoRefAuthenticationFailed);
  EXPECT_FALSE(user_.has_value());
  // A proof that does not verify is not recorded, so it does not use up its challenge.
  EXPECT_EQ(server_config_->accepted_proofs().size(), 0u);
}

TEST_F(ReferenceLogin, ReplayedProofFails) {
  std::vector<uint8_t> proof =
      Deliver(kChallengeToClient, Deliver(kHelloToServer, Start()));
  Deliver(kProofToServer, proof);
  ASSERT_TRUE(user_.has_value());
  // Cleared so that the last check sees only what the replay did.
  user_.reset();
  EXPECT_EQ(ResultOf([&] { Deliver(kProofToServer, proof); }),
            kTesmoRefUnknownExchange);
  EXPECT_FALSE(user_.has_value());
}

TEST_F(ReferenceLogin, OneProofDeliveredByManyThreadsAtOnceLogsInOnce) {
  const std::vector<uint8_t> proof =
      Deliver(kChallengeToClient, Deliver(kHelloToServer, Start()));
  constexpr int kThreads = 8;
  std::atomic<int> accepted{0};
  std::atomic<int> replays{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      const uint32_t error = ResultOf([&] {
        // Calls Accept directly because Deliver writes user_ without a lock, which would be a data
        // race between these threads.
        if (server_.Accept(kProvider, *server_config_, kServer, proof).user)
          ++accepted;
      });
      if (error == kTesmoRefUnknownExchange) ++replays;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // With 8 threads this means 1 login and 7 replays. The two counts add up to kThreads, so no
  // thread ended in any other way.
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(replays.load(), kThreads - 1);
}

// The replay reads the clock a moment before its ticket's end; before it
// goes on, other logins come a moment after the end and sweep the proof's
// id out of their shard as expired. The replay must not be accepted again
// on its earlier reading.
TEST_F(ReferenceLogin, AReplayThatReadTheClockBeforeItsIdWasSweptOutIsRefused) {
  const CraftedLogin first = CraftLogin(kAliceKey, "alice");
  ASSERT_TRUE(LogsIn(first));
  const auto end = now_ + std::chrono::seconds(30);  // the server's lifetime
  now_ = end - std::chrono::milliseconds(1);
  // Enough logins that some share the first one's shard, whichever it is.
  std::vector<CraftedLogin> others;
  for (int i = 0; i < 256; ++i) others.push_back(CraftLogin(kBobKey, "bob"));
  std::function<void()> between_reading_and_answer = [&] {
    now_ = end + std::chrono::milliseconds(1);
    for (const CraftedLogin& other : others) EXPECT_TRUE(LogsIn(other));
  };
  LoginExchanges replaying_server([&] {
    const auto read = now_;
    if (auto run = std::exchange(between_reading_and_answer, nullptr)) run();
    return read;
  });
  EXPECT_EQ(ResultOf([&] {
              replaying_server.Accept(kProvider, *server_config_, kServer,
                                      first.proof);
            }),
            kTesmoRefUnknownExchange);
  EXPECT_EQ(between_reading_and_answer, nullptr);
}

// Exchange ids travel in clear, so a user with a key can complete only the
// logins whose ids look as if they share a shard with another user's login
// in progress, as fast as it can, and more than any one user may hold.
// That user's login still completes.
TEST_F(ReferenceLogin,
       LoginsAimedAtAnotherUsersShardLeaveItsLoginInProgressAlone) {
  constexpr size_t kShards = ReplayGuard::kShards;
  const CraftedLogin bob = CraftLogin(kBobKey, "bob");
  const size_t aimed_shard = bob.ticket.exchange_id[0] % kShards;
  size_t aimed = 0;
  size_t completed = 0;
  while (aimed <= kTesmoRefMaxRememberedProofs / kShards ||
         completed <= kTesmoRefMaxRememberedProofsPerUser) {
    const CraftedLogin alice = CraftLogin(kAliceKey, "alice");
    const bool at_bob = alice.ticket.exchange_id[0] % kShards == aimed_shard;
    if (!at_bob && completed > kTesmoRefMaxRememberedProofsPerUser) continue;
    now_ += std::chrono::milliseconds(1);
    ASSERT_TRUE(LogsIn(alice));
    aimed += at_bob;
    ++completed;
  }
  EXPECT_EQ(ResultOf([&] { EXPECT_TRUE(LogsIn(bob)); }), 0u);
  const ReplayGuard& guard = server_config_->accepted_proofs();
  EXPECT_LE(guard.held_by(server_config_->FindUser(u"alice")->holder),
            size_t{kTesmoRefMaxRememberedProofsPerUser});
  EXPECT_LE(guard.size(), size_t{kTesmoRefMaxRememberedProofs});
}

TEST_F(ReferenceLogin, ReplayedServerProofFails) {
  std::vector<uint8_t> message = Start();
  // Runs steps 0 to 2, which leaves the server's proof in `message`. Its first delivery completes
  // the exchange and removes it, so the second finds none pending.
  for (int step = 0; step < kLastToClient; ++step)
    message = Deliver(step, message);
  EXPECT_TRUE(Deliver(kLastToClient, message).empty());
  EXPECT_EQ(ResultOf([&] { Deliver(kLastToClient, message); }),
            kTesmoRefUnknownExchange);
}

TEST_F(ReferenceLogin, AlteredByteInAnyMessageNeverCompletesTheLogin) {
  std::vector<size_t> sizes(kSteps);
  // An untouched run measures each message. The loops below use these sizes as index bounds, which
  // relies on a step's message having the same length in every run; the user and server names are
  // the same each time.
  ASSERT_EQ(Run([&](int step, std::vector<uint8_t>& message) {
              sizes[step] = message.size();
            }).error,
            0u);
  for (int step = 0; step < kSteps; ++step) {
    for (size_t position = 0; position < sizes[step]; ++position) {
      // Changes the lowest and then the highest bit of the byte, one per run.
      for (uint8_t flip : {0x01, 0x80}) {
        SCOPED_TRACE(testing::Message() << "step " << step << " byte "
                                        << position << " xor " << int{flip});
        const Outcome outcome = Run([&](int at, std::vector<uint8_t>& message) {
          if (at == step) message[position] ^= flip;
        });
        EXPECT_NE(outcome.error, 0u);
        EXPECT_FALSE(outcome.client_done);
        // Up to the client's proof, the server must not accept anyone.
        if (step <= kProofToServer) {
          // At kLastToClient the server has already accepted the genuine proof, so there only the
          // client's refusal can be checked.
          EXPECT_FALSE(outcome.server_authenticated);
        }
      }
    }
  }
}

TEST_F(ReferenceLogin, MessageCutShortAtEveryLengthIsRefusedAndDoesNoHarm) {
  for (int step = 0; step < kSteps; ++step) {
    // Each step gets a fresh exchange, brought up to that step with genuine messages.
    std::vector<uint8_t> message = Start();
    for (int before = 0; before < step; ++before)
      message = Deliver(before, message);
    for (size_t length = 0; length < message.size(); ++length) {
      SCOPED_TRACE(testing::Message()
                   << "step " << step << " length " << length);
      // Lengths run from 0 to one less than the full size, so the empty message is covered and the
      // intact one is not. Cutting a copy keeps `message` whole for the delivery below.
      const std::vector<uint8_t> cut(message.begin(), message.begin() + length);
      EXPECT_EQ(ResultOf([&] { Deliver(step, cut); }),
                kTesmoRefMalformedMessage);
    }
    SCOPED_TRACE(testing::Message() << "intact message at step " << step);
    // Finishing the login with the same exchange shows that none of the refused pieces used it up
    // or moved it forward.
    for (int rest = step; rest < kSteps; ++rest)
      message = Deliver(rest, message);
    EXPECT_TRUE(message.empty());
  }
}

TEST_F(ReferenceLogin, TrailingBytesAreRefused) {
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(step);
    std::vector<uint8_t> message = Start();
    for (int before = 0; before < step; ++before)
      message = Deliver(before, message);
    message.push_back(0);
    EXPECT_EQ(ResultOf([&] { Deliver(step, message); }),
              kTesmoRefMalformedMessage);
  }
}

TEST_F(ReferenceLogin, MessagesOutOfOrderAreRefused) {
  const std::vector<uint8_t> hello = Start();
  const std::vector<uint8_t> challenge = Deliver(kHelloToServer, hello);
  // A server proof for this exchange before the client answered the
  // challenge: well formed, but out of order.
  std::vector<uint8_t> early_server_proof = {kProtocolVersion, 4};
  // The nonce is the last field of a hello. Copying it makes the message name the exchange that is
  // really pending, so the refusal is about order and not about an unknown exchange.
  early_server_proof.insert(early_server_proof.end(), hello.end() - kNonceBytes,
                            hello.end());
  // Filler of the proof's length makes the message decode. The expected code shows that the client
  // looks at the exchange's state before it verifies the digest.
  early_server_proof.resize(early_server_proof.size() + kDigestBytes, 0x5A);
  EXPECT_EQ(ResultOf([&] { Deliver(kLastToClient, early_server_proof); }),
            kTesmoRefUnexpectedMessage);

  // Moves the client's exchange past its challenge, which is what makes the repeated challenge in
  // the cases below unexpected.
  const std::vector<uint8_t> proof = Deliver(kChallengeToClient, challenge);
  struct Case {
    const char* why;
    int step;
    // Refers to the test's own vectors, which must outlive the array.
    const std::vector<uint8_t>& message;
  };
  const Case kCases[] = {
      {"a hello sent to the client", kChallengeToClient, hello},
      {"a client proof sent to the client", kChallengeToClient, proof},
      {"a challenge sent to the server", kHelloToServer, challenge},
      {"the challenge answered twice", kChallengeToClient, challenge},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ResultOf([&] { Deliver(c.step, c.message); }),
              kTesmoRefUnexpectedMessage);
  }
  const std::vector<uint8_t> server_proof = Deliver(kProofToServer, proof);
  EXPECT_EQ(ResultOf([&] { Deliver(kProofToServer, server_proof); }),
            kTesmoRefUnexpectedMessage);
  // The refusals did not disturb the exchange.
  EXPECT_TRUE(Deliver(kLastToClient, server_proof).empty());
}

TEST_F(ReferenceLogin, UnknownUserIsRefusedWithoutTellingTheClient) {
  // The client has no Secret for this user, so it refuses before any message exists.
  EXPECT_EQ(ResultOf([&] { Start(u"mallory"); }), kTesmoRefUnknownUser);
  // The server answers a hello for a user it does not know like any other
  // and refuses the proof as if the key were wrong.
  client_config_ = Config({{u"Secret.carol", kOtherKey, kSecretBit}});
  const std::vector<uint8_t> challenge =
      Deliver(kHelloToServer, Start(u"carol"));
  EXPECT_FALSE(challenge.empty());
  const std::vector<uint8_t> proof = Deliver(kChallengeToClient, challenge);
  // The same code as in WrongKeyFailsAtTheServerAndLeavesNothingBehind, so the result does not
  // tell an unknown user from a wrong key.
  EXPECT_EQ(ResultOf([&] { Deliver(kProofToServer, proof); }),
            kTesmoRefAuthenticationFailed);
  EXPECT_EQ(server_config_->accepted_proofs().size(), 0u);
}

TEST_F(ReferenceLogin, RefusesUnusableNamesAtStart) {
  // 256 ASCII letters are 256 bytes of UTF-8, one more than the limit of 255.
  const std::u16string too_long(256, u'a');
  // A high surrogate with no low one after it is not valid UTF-16.
  const std::u16string lone_surrogate(1, char16_t{0xD800});
  EXPECT_EQ(ResultOf([&] { Start(u""); }), kTesmoRefInvalidArgument);
  EXPECT_EQ(ResultOf([&] { Start(too_long); }), kTesmoRefInvalidArgument);
  EXPECT_EQ(ResultOf([&] { Start(lone_surrogate); }), kTesmoRefInvalidArgument);
  EXPECT_EQ(ResultOf([&] {
              client_.Start(kProvider, *client_config_, u"alice", too_long);
            }),
            kTesmoRefInvalidArgument);
}

TEST_F(ReferenceLogin, HelloForAnotherServerIsRefused) {
  const std::vector<uint8_t> hello =
      client_.Start(kProvider, *client_config_, u"alice", u"other.example")
          .hello;
  EXPECT_EQ(ResultOf([&] { Deliver(kHelloToServer, hello); }),
            kTesmoRefWrongServer);
}

TEST_F(ReferenceLogin, ProofDeliveredToAnotherServerNameIsRefused) {
  const std::vector<uint8_t> proof =
      Deliver(kChallengeToClient, Deliver(kHelloToServer, Start()));
  EXPECT_EQ(ResultOf([&] {
              server_.Accept(kProvider, *server_config_, u"other.example",
                             proof);
            }),
            kTesmoRefWrongServer);
}

TEST_F(ReferenceLogin, ExchangesExpireOnBothSides) {
  // The server's lifetime is 30 s, the client's the default 60 s.
  std::vector<uint8_t> proof =
      Deliver(kChallengeToClient, Deliver(kHelloToServer, Start()));
  // Lands exactly on the server's deadline, which already counts as expired;
  // ExchangeJustBeforeItsDeadlineStillCompletes covers one second less.
  now_ += std::chrono::seconds(30);
  EXPECT_EQ(ResultOf([&] { Deliver(kProofToServer, proof); }),
            kTesmoRefUnknownExchange);

  std::vector<uint8_t> challenge = Deliver(kHelloToServer, Start());
  // The second exchange starts at 30 s, so the client's deadline is 90 s, and this moves the clock
  // to exactly 90 s.
  now_ += std::chrono::seconds(60);
  EXPECT_EQ(ResultOf([&] { Deliver(kChallengeToClient, challenge); }),
            kTesmoRefUnknownExchange);
}

TEST_F(ReferenceLogin, ExchangeJustBeforeItsDeadlineStillCompletes) {
  std::vector<uint8_t> message = Start();
  message = Deliver(kHelloToServer, message);
  // The challenge was issued at 0 s, so the proof reaches the server at 29 s of its 30.
  now_ += std::chrono::seconds(29);
  for (int step = kChallengeToClient; step < kSteps; ++step)
    message = Deliver(step, message);
  EXPECT_TRUE(message.empty());
}

TEST_F(ReferenceLogin, ReconfiguredProviderDoesNotFinishOldExchanges) {
  std::vector<uint8_t> proof =
      Deliver(kChallengeToClient, Deliver(kHelloToServer, Start()));
  // The key is the same as before, so the refusal comes from the challenge having been issued
  // under the earlier configuration.
  server_config_ = Config({{u"Secret.alice", kAliceKey, kSecretBit}});
  EXPECT_EQ(ResultOf([&] { Deliver(kProofToServer, proof); }),
            kTesmoRefUnknownExchange);

  // Issued under the new server configuration, so that only the client's change below can be the
  // cause of the second refusal.
  std::vector<uint8_t> challenge = Deliver(kHelloToServer, Start());
  client_config_ = Config({{u"Secret.alice", kAliceKey, kSecretBit}});
  EXPECT_EQ(ResultOf([&] { Deliver(kChallengeToClient, challenge); }),
            kTesmoRefUnknownExchange);
}

// The proof is checked against the provider it is given to before anything
// else, so a proof sent to the wrong provider first still logs in at the
// right one.
TEST_F(ReferenceLogin, ProofForAnotherProviderLeavesItsChallengeUsable) {
  // Has the same key and lifetime for alice as the right server, so neither can be the reason for
  // the refusal.
  const std::shared_ptr<const ProviderConfig> other = Config(
      {{u"Secret.alice", kAliceKey, kSecretBit}, {u"ExchangeLifetime", u"30"}});
  std::vector<uint8_t> proof =
      Deliver(kChallengeToClient, Deliver(kHelloToServer, Start()));
  EXPECT_EQ(ResultOf([&] { server_.Accept(u"other", *other, kServer, proof); }),
            kTesmoRefUnknownExchange);
  EXPECT_EQ(other->accepted_proofs().size(), 0u);
  EXPECT_TRUE(Deliver(kLastToClient, Deliver(kProofToServer, proof)).empty());
  ASSERT_TRUE(user_.has_value());
  EXPECT_EQ(user_->name, u"alice");
}

TEST_F(ReferenceLogin, DroppedProviderLosesItsClientExchanges) {
  std::vector<uint8_t> challenge = Deliver(kHelloToServer, Start());
  // Dropping another provider's exchanges must leave this one pending.
  client_.DropProvider(u"other");
  EXPECT_EQ(client_.pending_client_exchanges(), 1u);
  client_.DropProvider(kProvider);
  EXPECT_EQ(client_.pending_client_exchanges(), 0u);
  EXPECT_EQ(ResultOf([&] { Deliver(kChallengeToClient, challenge); }),
            kTesmoRefUnknownExchange);
}

TEST_F(ReferenceLogin, PendingClientExchangesAreBoundedAndFreedByExpiry) {
  for (int i = 0; i < kTesmoRefMaxPendingExchanges; ++i) Start();
  EXPECT_EQ(ResultOf([&] { Start(); }), kTesmoRefTooManyExchanges);
  // Every exchange was started at 0 s with the client's default lifetime of 60 s, so all have now
  // expired, and the next Start makes room by dropping them.
  now_ += std::chrono::seconds(60);
  EXPECT_EQ(ResultOf([&] { Start(); }), 0u);
}

// A server that holds only its own key for a user accepts that user's
// logins, and what it holds is of no use against any other server.
TEST_F(ReferenceLogin, ServerKeyLogsInToItsServerAndNoOther) {
  server_config_ =
      Config({{u"ServerKey.alice", ServerKeyHex(kAliceKey, "server.example"),
               kSecretBit}});
  EXPECT_EQ(Run([](int, std::vector<uint8_t>&) {}).error, 0u);
  ASSERT_TRUE(user_.has_value());

  // Holding a server key is no Secret to log in with.
  const std::shared_ptr<const ProviderConfig> stolen = server_config_;
  EXPECT_EQ(ResultOf([&] {
              client_.Start(kProvider, *stolen, u"alice", u"other.example");
            }),
            kTesmoRefUnknownUser);

  // Nor is it a key for another server's proof: server B knows alice by
  // her Secret, and refuses a proof made with server A's key.
  const std::shared_ptr<const ProviderConfig> server_b =
      Config({{u"Secret.alice", kAliceKey, kSecretBit}});
  // Built by hand because Start needs a Secret for the user. The server keeps nothing about a
  // hello, so no client exchange has to stand behind it.
  const Hello hello{"alice", "other.example", {}};
  // The same server_ object serves as server B: the configuration and the server name passed in
  // are what make it another server.
  const LoginMessage challenge = Decode(
      server_.Accept(kProvider, *server_b, u"other.example", Encode(hello))
          .reply);
  // Points into `challenge`, which must stay alive as long as the ticket is used.
  const Ticket& ticket = std::get<Challenge>(challenge).ticket;
  const Secret key_of_a =
      *Secret::FromHex(ServerKeyHex(kAliceKey, "server.example"));
  // Hello, ticket and transcript all match what server B issued; only the key is wrong. The
  // refusal therefore has to come from verifying the proof, not from an earlier check.
  const ClientProof forged{
      hello, ticket,
      ComputeProof(key_of_a, ProofDirection::kClientToServer,
                   TranscriptOf(hello, ticket))};
  EXPECT_EQ(ResultOf([&] {
              server_.Accept(kProvider, *server_b, u"other.example",
                             Encode(forged));
            }),
            kTesmoRefAuthenticationFailed);
}

TEST_F(ReferenceLogin, ArbitraryBytesAreRefusedSafely) {
  // Random messages and random mutations of real ones: each must be refused
  // with one of the message errors, and none may authenticate anyone.
  const std::vector<uint8_t> hello = Start();
  const std::vector<uint8_t> challenge = Deliver(kHelloToServer, hello);
  const std::vector<uint8_t> proof = Deliver(kChallengeToClient, challenge);
  const std::vector<uint8_t>* seeds[] = {&hello, &challenge, &proof};
  // The fixed seed repeats the same messages in every run, so a failure can be reproduced.
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    // Since 3 and 4 share no factor, each of the three seeds meets both the random and the
    // mutating branch.
    std::vector<uint8_t> message = *seeds[i % 3];
    if (i % 4 == 0) {
      message.resize(random() % 200);
      for (uint8_t& byte : message) byte = static_cast<uint8_t>(random());
      // Half of the random messages get a valid version and a type from 1 to 4, so that they pass
      // the header and reach the decoding of the fields.
      if (message.size() >= 2 && i % 8 == 0) {
        message[0] = kProtocolVersion;
        message[1] = static_cast<uint8_t>(1 + random() % 4);
      }
    } else {
      const size_t flips = 1 + random() % 4;
      // Each XOR value is between 1 and 255, so a single flip always changes its byte; only
      // several flips at the same position can cancel out.
      for (size_t k = 0; k < flips; ++k)
        message[random() % message.size()] ^=
            static_cast<uint8_t>(1 + random() % 255);
      // The new length is anything from 0 to 7 bytes more than before, and added bytes are zero.
      if (random() % 3 == 0) message.resize(random() % (message.size() + 8));
    }
    // Flips that cancel out would deliver a genuine message.
    if (message == *seeds[i % 3]) continue;
    // Both sides get the same message, so each also sees types meant for the other.
    for (bool to_server : {true, false}) {
      const uint32_t error = ResultOf([&] {
        if (to_server) {
          EXPECT_FALSE(
              server_.Accept(kProvider, *server_config_, kServer, message)
                  .user);
        } else {
          client_.Continue(kProvider, *client_config_, message);
        }
      });
      if (error == 0) continue;  // a mutation that left a hello intact
      const uint32_t kExpected[] = {
          kTesmoRefMalformedMessage, kTesmoRefUnexpectedMessage,
          kTesmoRefUnknownExchange, kTesmoRefWrongServer,
          kTesmoRefAuthenticationFailed};
      EXPECT_NE(std::find(std::begin(kExpected), std::end(kExpected), error),
                std::end(kExpected))
          << error;
    }
  }
}

}  // namespace
}  // namespace tesmo_reference
