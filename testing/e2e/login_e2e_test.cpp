// End to end through the library: the reference provider's Tesmo.dll loaded
// by a CSSOWrapper from the registry's Path, a client side and a server side
// running the login exchange through the wrapper's guarded operations, and
// the provider's error records arriving as CSSOException fields.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "plugins/kit/test_chain.h"
#include "plugins/reference/reference_provider.h"
#include "tamlib/refcount.h"
#include "tamlib/strings.h"
#include "testing/e2e/e2e_test_util.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"

namespace tesmo_reference {
namespace {

using quon_testing::AcceptStep;
using quon_testing::Bytes;
using quon_testing::RunStep;
using quon_testing::StepOutcome;
using quon_testing::Utf8;
using QuonlibsecurityLite103::CSSOWrapper;
using tesmo_kit::TestChain;
using ::testing::HasSubstr;

constexpr char16_t kClient[] = u"e2e-client";
constexpr char16_t kServer[] = u"e2e-server";
constexpr char16_t kServerName[] = u"e2e.example";
constexpr char16_t kUser[] = u"alice";
// Alice's key: 32 random bytes, as hex digits.
const std::u16string kSecret =
    u"9464874d3e133fcce7b2f4111d91f61d159a533d6519a50490296b5162a37c96";
// Configures a client and a server provider in one wrapper with the same secret for alice, so that
// a test can carry each message by hand from one side to the other, and keep, cut or repeat it on
// the way.
class LoginE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The package has to be initialised before either provider is configured.
    m_wrapper->InitPackage();
    ConfigureServer(kSecret);
    const TestChain client{
        {u"Secret." + std::u16string(kUser), kSecret, kTesmoRefParamSecret}};
    m_wrapper->InitSSOProvider(kClient, client.get());
  }
  void TearDown() override { m_wrapper->TermPackage(); }

  // Separate from SetUp so that a test can configure the server anew with another secret while the
  // client keeps its own. The parameter Attribute.alice.Role comes back from a login as the
  // attribute Role.
  void ConfigureServer(const std::u16string& secret) {
    const TestChain server{
        {u"Secret." + std::u16string(kUser), secret, kTesmoRefParamSecret},
        {u"Attribute." + std::u16string(kUser) + u".Role", u"auditor", 0}};
    m_wrapper->InitSSOProvider(kServer, server.get());
  }

  template <typename Call>
  StepOutcome Step(Call call) {
    return RunStep(*m_wrapper, call);
  }

  StepOutcome Start() {
    return Step([&](unsigned char** bytes, uint64_t* length) {
      return m_wrapper->StartLogin(kClient, kUser, kServerName, nullptr,
                                   nullptr, bytes, length);
    });
  }

  StepOutcome Continue(const Bytes& message) {
    return Step([&](unsigned char** bytes, uint64_t* length) {
      return m_wrapper->ContinueLogin(kClient, message.data(), message.size(),
                                      bytes, length);
    });
  }

  // Serves both server steps: the provider tells a hello from a proof by the message itself.
  StepOutcome Accept(const Bytes& message) {
    return AcceptStep(*m_wrapper, kServer, kServerName, message);
  }

  void ExpectProviderRefusal(const StepOutcome& outcome, uint32_t result,
                             const std::string& entry_point) {
    // Code and result are checked together, as the expected code is the message base plus the
    // result.
    quon_testing::ExpectProviderRefusal(*m_wrapper, outcome, result,
                                        kTesmoRefMsgBase + int32_t(result),
                                        entry_point);
  }

  TamLib201::CSmartRefCountPtr<CSSOWrapper> m_wrapper{new CSSOWrapper()};

 private:
  quon_testing::ScopedRegistry m_registry{quon_testing::PluginDir("reference")};
};

// Follows the whole exchange: hello, challenge, client proof, server proof, done. Each step is
// checked before its message is passed on, so a failure shows at the step that caused it.
TEST_F(LoginE2E, ALoginWithTheSharedSecretSucceeds) {
  const StepOutcome hello = Start();
  ASSERT_FALSE(hello.refusal) << hello.refusal->details;
  EXPECT_EQ(hello.result, TESMO_RESULT_CONTINUE);
  const StepOutcome challenge = Accept(hello.message);
  ASSERT_FALSE(challenge.refusal) << challenge.refusal->details;
  EXPECT_EQ(challenge.result, TESMO_RESULT_CONTINUE);
  // The hello only names alice; no user is reported until her proof has been checked.
  EXPECT_FALSE(challenge.user);
  const StepOutcome proof = Continue(challenge.message);
  ASSERT_FALSE(proof.refusal) << proof.refusal->details;
  EXPECT_EQ(proof.result, TESMO_RESULT_CONTINUE);
  const StepOutcome accepted = Accept(proof.message);
  ASSERT_FALSE(accepted.refusal) << accepted.refusal->details;
  // Still CONTINUE although alice is authenticated, because the server's own proof has yet to
  // reach the client.
  EXPECT_EQ(accepted.result, TESMO_RESULT_CONTINUE);
  EXPECT_EQ(accepted.user, "alice");
  // The order counts too: the provider's own two attributes come first, then the configured Role.
  EXPECT_THAT(accepted.attributes,
              ::testing::ElementsAre(
                  std::pair<std::string, std::string>(TESMO_REF_ATTR_USER_NAME,
                                                      "alice"),
                  std::pair<std::string, std::string>(TESMO_REF_ATTR_PROVIDER,
                                                      "e2e-server"),
                  std::pair<std::string, std::string>("Role", "auditor")));
  const StepOutcome done = Continue(accepted.message);
  ASSERT_FALSE(done.refusal) << done.refusal->details;
  // Only the client's last step ends with DONE, and it leaves nothing to send.
  EXPECT_EQ(done.result, TESMO_RESULT_DONE);
  EXPECT_TRUE(done.message.empty());
}

TEST_F(LoginE2E, AWrongSecretFailsAtTheServerWithItsErrorRecord) {
  // Only the server's secret changes, so the two sides now disagree.
  ConfigureServer(
      u"a44c128127a543dd8182f7c750c4bf49bf4efa2bbd8d350819677ba382f99376");
  const StepOutcome hello = Start();
  const StepOutcome challenge = Accept(hello.message);
  const StepOutcome proof = Continue(challenge.message);
  // The client cannot notice the difference yet: it answers the challenge with its own secret, and
  // the mismatch first shows when the server checks the proof.
  ASSERT_FALSE(proof.refusal);
  const StepOutcome accepted = Accept(proof.message);
  ExpectProviderRefusal(accepted, kTesmoRefAuthenticationFailed,
                        "SSOAcceptLogin");
  // A refused login must not name a user, even though the hello did.
  EXPECT_FALSE(accepted.user);
}

TEST_F(LoginE2E, AReplayedProofFails) {
  const StepOutcome hello = Start();
  const StepOutcome challenge = Accept(hello.message);
  const StepOutcome proof = Continue(challenge.message);
  const StepOutcome accepted = Accept(proof.message);
  // The proof has to be accepted once, or the refusal below would not come from its repetition.
  ASSERT_EQ(accepted.user, "alice");

  const StepOutcome replayed = Accept(proof.message);
  // The refusal is for an unknown exchange, not a failed authentication: the finished exchange is
  // no longer there for the proof to belong to.
  ExpectProviderRefusal(replayed, kTesmoRefUnknownExchange, "SSOAcceptLogin");
  EXPECT_FALSE(replayed.user);
  // The server's proof, once taken, does not finish a second time either.
  const StepOutcome done = Continue(accepted.message);
  // The replay at the server has not disturbed the client's side, which still finishes once with
  // the genuine answer.
  ASSERT_EQ(done.result, TESMO_RESULT_DONE);
  ExpectProviderRefusal(Continue(accepted.message), kTesmoRefUnknownExchange,
                        "SSOContinueLogin");
}

TEST_F(LoginE2E, AMessageCutShortFails) {
  // The three genuine messages are collected first and the proof is held back, so the server's
  // exchange is still open while the damaged copies are sent.
  const StepOutcome hello = Start();
  const StepOutcome challenge = Accept(hello.message);
  const StepOutcome proof = Continue(challenge.message);
  struct Case {
    const char* why;
    bool to_server;
    Bytes message;
    const char* entry_point;
  };
  auto cut = [](const Bytes& message) {
    // Drops the last byte and leaves the original whole. The message must not be empty.
    return Bytes(message.begin(), message.end() - 1);
  };
  // Each message is cut at the side that would receive it. The last case keeps just the first two
  // bytes of the hello, so it needs a hello at least that long.
  const Case kCases[] = {
      {"hello", true, cut(hello.message), "SSOAcceptLogin"},
      {"challenge", false, cut(challenge.message), "SSOContinueLogin"},
      {"client proof", true, cut(proof.message), "SSOAcceptLogin"},
      {"header only", true,
       Bytes(hello.message.begin(), hello.message.begin() + 2),
       "SSOAcceptLogin"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const StepOutcome outcome =
        c.to_server ? Accept(c.message) : Continue(c.message);
    ExpectProviderRefusal(outcome, kTesmoRefMalformedMessage, c.entry_point);
    // The refusal's details must also speak of the message, beyond the entry point they start
    // with.
    EXPECT_THAT(outcome.refusal->details, HasSubstr("message"));
  }
  // The exchange the cut messages belonged to still ends well.
  const StepOutcome accepted = Accept(proof.message);
  // Uses the uncut proof: a malformed message must not use up the exchange, or this login would be
  // refused as unknown.
  EXPECT_EQ(accepted.user, "alice");
}

}  // namespace
}  // namespace tesmo_reference
