// How ssotool shows a provider's parameters and message texts, in process:
// the lines for hand-built chains, and the message text of the scriptable
// plug-in as the wrapper hands it through.

#include "tools/ssotool/plugin/provider_parameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"
#include "tools/ssotool/plugin/parameter_chain.h"

namespace ssotool {
namespace {

using quon_testing::tesmo_script::Entry;
using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;

TEST(ParameterLines, SpellOutTheBitsAndShowDefaultsButNoSecret) {
  struct Case {
    const char* why;
    std::u16string name;
    std::u16string value;
    int32_t attribute;
    std::string line;
  };
  const Case kCases[] = {
      {"no bits, no default", u"Keytab", u"", 0,
       "\"Keytab\": no attribute bits (attribute 0x00)"},
      {"a default", u"ExchangeLifetime", u"60", 0,
       "\"ExchangeLifetime\": no attribute bits (attribute 0x00), default "
       "\"60\""},
      {"all three bits", u"Secret.", u"", 0x07,
       "\"Secret.\": required, secret, prefix (attribute 0x07)"},
      {"a secret's value is never shown", u"Password", u"hunter2", 0x03,
       "\"Password\": required, secret (attribute 0x03), a default that is "
       "not shown (secret)"},
      {"unknown bits by value", u"X", u"", 0x84,
       "\"X\": prefix, bit 0x80 (attribute 0x84)"},
      // Only the low 8 bits reach a provider.
      {"bits above the low 8", u"Y", u"", 0x101,
       "\"Y\": required (attribute 0x01)"},
      {"texts others chose are escaped", u"a\x1b[2Jb", u"c\"d", 0,
       "\"a\\x1b[2Jb\": no attribute bits (attribute 0x00), default "
       "\"c\\\"d\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ParameterChain chain;
    chain.Add(c.name, c.value, c.attribute);
    EXPECT_EQ(ParameterLines(chain.head()), std::vector<std::string>{c.line});
  }
}

TEST(ParameterLines, KeepTheChainsOrderAndCopeWithNullTexts) {
  char16_t name[] = u"first";
  char16_t value[] = u"1";
  linkedParasList second{nullptr, 0, nullptr, nullptr};
  const linkedParasList first{name, 0, value, &second};
  EXPECT_THAT(ParameterLines(&first),
              ::testing::ElementsAre(
                  "\"first\": no attribute bits (attribute 0x00), default "
                  "\"1\"",
                  "(no name): no attribute bits (attribute 0x00)"));
  EXPECT_TRUE(ParameterLines(nullptr).empty());
}

class MessageTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quon_testing::tesmo_script::Reset();
    wrapper_.InitPackage();
  }
  void TearDown() override { wrapper_.TermPackage(); }

  quon_testing::ScopedRegistry registry_{quon_testing::ScriptablePluginDir()};
  CSSOWrapper wrapper_;
};

TEST_F(MessageTextTest, HandsThePluginsTextBack) {
  quon_testing::tesmo_script::Behaviour behaviour =
      quon_testing::tesmo_script::Returning(0);
  behaviour.out_text = u"Authentication failed for user %1.";
  quon_testing::tesmo_script::SetBehaviour(Entry::kSSOGetMessageContent,
                                           behaviour);
  EXPECT_EQ(MessageText(wrapper_, 7109), "Authentication failed for user %1.");
  EXPECT_TRUE(quon_testing::tesmo_script::AllHandedBack());
}

TEST_F(MessageTextTest, HasNoTextWhenThePluginGivesNone) {
  quon_testing::tesmo_script::SetBehaviour(
      Entry::kSSOGetMessageContent, quon_testing::tesmo_script::Returning(0));
  EXPECT_EQ(MessageText(wrapper_, 5), std::nullopt);
}

// A failed call may leave anything in the variable: it is neither read nor
// handed back, even when it looks like a text.
TEST_F(MessageTextTest, NeitherShowsNorHandsBackWhatAFailedCallLeft) {
  quon_testing::tesmo_script::Behaviour behaviour =
      quon_testing::tesmo_script::Returning(117);
  behaviour.out_text = u"left behind";
  quon_testing::tesmo_script::SetBehaviour(Entry::kSSOGetMessageContent,
                                           behaviour);
  EXPECT_EQ(MessageText(wrapper_, 5), std::nullopt);
  const quon_testing::tesmo_script::Handouts strings =
      quon_testing::tesmo_script::HandoutsOf(
          quon_testing::tesmo_script::Kind::kString);
  EXPECT_EQ(strings.handed_out, 1);
  EXPECT_EQ(strings.handed_back, 0);
  EXPECT_EQ(strings.unknown, 0);
}

TEST_F(MessageTextTest, PassesOnWhatThePluginThrows) {
  quon_testing::tesmo_script::SetBehaviour(
      Entry::kSSOGetMessageContent,
      quon_testing::tesmo_script::Throwing(
          quon_testing::tesmo_script::Throw::kStdException));
  EXPECT_THROW(MessageText(wrapper_, 5), CSSOException);
}

}  // namespace
}  // namespace ssotool
