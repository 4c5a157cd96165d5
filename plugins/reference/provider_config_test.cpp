/*
 * Checks how parameter chains are parsed into provider configurations, which chains are refused
 * and with what error, and how the registry stores the results. The tests build a chain with
 * TestChain, pass it to ProviderConfig::Parse and look at the configuration or the ProviderError
 * that comes back. The refusals run from a table, whose loop also checks that longer parameter
 * values do not leak into the error. One test feeds the published parameter list back into the
 * parser, so that the two stay in step.
 */
#include "plugins/reference/provider_config.h"

#include <gtest/gtest.h>

#include <string>

#include "plugins/kit/interface_text.h"
#include "plugins/kit/test_chain.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::ChainEntry;
using tesmo_kit::ErrorDescription;
using tesmo_kit::ProviderError;
using tesmo_kit::TestChain;
using tesmo_kit::TestParameter;

namespace {

constexpr int32_t kSecretBit = kTesmoRefParamSecret;
// 32 random bytes, as hex digits.
const std::u16string kKeyHex =
    u"28ecce532245a337ca77a2be2a5abe500299d8d3e99454f507a05777543c3c44";

// Writes lower-case digits, high half of the byte first, so the result can be compared with the
// text a key was parsed from.
std::string HexOf(const Secret& secret) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : secret.bytes()) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Counts hex digits, not bytes: Digits(32) is a key of 16 bytes. The letters are upper case, so
// the tests that use it also cover upper-case input.
std::u16string Digits(size_t count) {
  std::u16string out;
  for (size_t i = 0; i < count; ++i) out += u"0123456789ABCDEF"[i % 16];
  return out;
}

TEST(ReferenceProviderConfig, ReadsKeysAttributesAndLifetime) {
  // The first attribute comes before its user's key, and that user's name contains a dot. This
  // covers both the late attaching of attributes and the split at the last dot. The lifetime is
  // the largest one accepted.
  TestChain chain{
      {u"Attribute.j.doe.team", u"ops"},
      {u"ServerKey.j.doe", kKeyHex, kSecretBit},
      {u"Secret.alice", Digits(32), kSecretBit | kTesmoRefParamRequired},
      {u"Attribute.j.doe.empty", u""},
      {u"ExchangeLifetime", u"3600"},
  };
  auto config = ProviderConfig::Parse(u"ref", chain.get());
  EXPECT_EQ(config->exchange_lifetime(), std::chrono::seconds(3600));
  const UserAccount* doe = config->FindUser(u"j.doe");
  ASSERT_NE(doe, nullptr);
  // A ServerKey fills only server_key, and alice's Secret below fills only user_key.
  EXPECT_FALSE(doe->user_key);
  ASSERT_TRUE(doe->server_key);
  EXPECT_EQ(HexOf(*doe->server_key),
            "28ecce532245a337ca77a2be2a5abe500299d8d3e99454f507a05777543c3c44");
  // Only the two attributes of j.doe are here, in chain order, and the one with no text is kept
  // rather than dropped.
  ASSERT_EQ(doe->attributes.size(), 2u);
  EXPECT_EQ(doe->attributes[0].name, u"team");
  EXPECT_EQ(doe->attributes[0].value, u"ops");
  EXPECT_EQ(doe->attributes[1].name, u"empty");
  EXPECT_EQ(doe->attributes[1].value, u"");
  const UserAccount* alice = config->FindUser(u"alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_FALSE(alice->server_key);
  ASSERT_TRUE(alice->user_key);
  // Given in upper case and printed in lower case: the case of the digits does not change the key.
  EXPECT_EQ(HexOf(*alice->user_key), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(config->FindUser(u"bob"), nullptr);
  // Lookup takes the whole name; the first part of "j.doe" is not a user.
  EXPECT_EQ(config->FindUser(u"j"), nullptr);
}

TEST(ReferenceProviderConfig, AcceptsUserKeysOfSixteenToSixtyFourBytes) {
  // Covers both ends of the range, and 17 for a length that is not a round one.
  for (size_t bytes : {16, 17, 32, 64}) {
    SCOPED_TRACE(bytes);
    TestChain chain{{u"Secret.alice", Digits(2 * bytes), kSecretBit}};
    EXPECT_EQ(ProviderConfig::Parse(u"ref", chain.get())
                  ->FindUser(u"alice")
                  ->user_key->size(),
              bytes);
  }
}

TEST(ReferenceProviderConfig,
     LifetimeDefaultsToSixtySecondsAndEachConfigurationHasItsOwnKeys) {
  // Both configurations come from this one chain, so whatever differs between them was drawn by
  // the constructor and not read from a parameter.
  TestChain chain{{u"Secret.alice", kKeyHex, kSecretBit}};
  auto first = ProviderConfig::Parse(u"ref", chain.get());
  auto second = ProviderConfig::Parse(u"ref", chain.get());
  EXPECT_EQ(first->exchange_lifetime(), std::chrono::seconds(60));
  EXPECT_NE(first->generation(), second->generation());
  // Drawn afresh each time: nothing built in, nothing shared.
  EXPECT_NE(HexOf(first->challenge_key()), HexOf(second->challenge_key()));
  EXPECT_NE(HexOf(first->unknown_user_key()),
            HexOf(second->unknown_user_key()));
  // The two keys must also differ within one configuration.
  EXPECT_NE(HexOf(first->challenge_key()), HexOf(first->unknown_user_key()));
}

TEST(ReferenceProviderConfig, RefusesBadParametersWithoutShowingValues) {
  // One byte per letter in UTF-8, so 256 is just past the limit of 255.
  const std::u16string long_user(256, u'u');
  struct Case {
    const char* why;
    std::vector<TestParameter> parameters;
    std::u16string parameter;  // the name the error must carry
  };
  // Put ahead of the parameter under test where a valid key is needed. Without it, an attribute of
  // a user without a key would be reported as a chain with no keys, under the name
  // "Secret.<user>".
  const TestParameter good{u"Secret.alice", kKeyHex, kSecretBit};
  // Sizes sit just outside the limits: 15 and 65 bytes for a user's key, 31 and 33 for a server
  // key. The text with a blank is 32 characters long, as a good key of 16 bytes would be, so its
  // length alone does not give it away. The huge lifetime does not fit in 64 bits, which would
  // expose a sum that wraps round into the accepted range.
  const Case kCases[] = {
      {"no key at all", {}, u"Secret.<user>"},
      {"only a lifetime", {{u"ExchangeLifetime", u"5"}}, u"Secret.<user>"},
      {"unknown name",
       {good, {u"Secrets.bob", kKeyHex, kSecretBit}},
       u"Secrets.bob"},
      {"secret without the secret bit",
       {{u"Secret.bob", kKeyHex, kTesmoRefParamRequired}},
       u"Secret.bob"},
      {"server key without the secret bit",
       {{u"ServerKey.bob", kKeyHex, 0}},
       u"ServerKey.bob"},
      {"empty secret", {{u"Secret.bob", u"", kSecretBit}}, u"Secret.bob"},
      {"a password, not a key",
       {{u"Secret.bob", u"hunter2", kSecretBit}},
       u"Secret.bob"},
      {"text as long as a key",
       {{u"Secret.bob", u"correct horse battery staple", kSecretBit}},
       u"Secret.bob"},
      {"15 bytes", {{u"Secret.bob", Digits(30), kSecretBit}}, u"Secret.bob"},
      {"65 bytes", {{u"Secret.bob", Digits(130), kSecretBit}}, u"Secret.bob"},
      {"odd number of digits",
       {{u"Secret.bob", Digits(33), kSecretBit}},
       u"Secret.bob"},
      {"a blank among the digits",
       {{u"Secret.bob", Digits(16) + u" " + Digits(15), kSecretBit}},
       u"Secret.bob"},
      {"server key of 31 bytes",
       {{u"ServerKey.bob", Digits(62), kSecretBit}},
       u"ServerKey.bob"},
      {"server key of 33 bytes",
       {{u"ServerKey.bob", Digits(66), kSecretBit}},
       u"ServerKey.bob"},
      {"secret given twice", {good, good}, u"Secret.alice"},
      {"server key given twice",
       {{u"ServerKey.bob", kKeyHex, kSecretBit},
        {u"ServerKey.bob", kKeyHex, kSecretBit}},
       u"ServerKey.bob"},
      {"a secret and a server key for one user",
       {good, {u"ServerKey.alice", kKeyHex, kSecretBit}},
       u"ServerKey.alice"},
      {"secret without a user",
       {{u"Secret.", kKeyHex, kSecretBit}},
       u"Secret."},
      {"user name too long",
       {{u"Secret." + long_user, kKeyHex, kSecretBit}},
       u"Secret." + long_user},
      {"attribute of a user without a key",
       {good, {u"Attribute.bob.role", u"x"}},
       u"Attribute.bob.role"},
      {"attribute without a name",
       {good, {u"Attribute.alice.", u"x"}},
       u"Attribute.alice."},
      {"attribute without a user",
       {good, {u"Attribute..role", u"x"}},
       u"Attribute..role"},
      {"attribute without a dot",
       {good, {u"Attribute.alice", u"x"}},
       u"Attribute.alice"},
      {"lifetime zero",
       {good, {u"ExchangeLifetime", u"0"}},
       u"ExchangeLifetime"},
      {"lifetime too long",
       {good, {u"ExchangeLifetime", u"3601"}},
       u"ExchangeLifetime"},
      {"lifetime huge",
       {good, {u"ExchangeLifetime", u"99999999999999999999999"}},
       u"ExchangeLifetime"},
      {"lifetime not a number",
       {good, {u"ExchangeLifetime", u"1m"}},
       u"ExchangeLifetime"},
      {"lifetime empty",
       {good, {u"ExchangeLifetime", u""}},
       u"ExchangeLifetime"},
      {"lifetime twice",
       {good, {u"ExchangeLifetime", u"5"}, {u"ExchangeLifetime", u"5"}},
       u"ExchangeLifetime"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    TestChain chain(c.parameters);
    try {
      ProviderConfig::Parse(u"ref", chain.get());
      // Reached only if Parse did not throw. It records the failure and lets the loop go on to the
      // next case.
      ADD_FAILURE() << "accepted";
    } catch (const ProviderError& error) {
      const ErrorDescription& d = error.description();
      EXPECT_EQ(d.result, kTesmoRefBadParameter);
      // An ASSERT, because the lines below index into the arguments.
      ASSERT_EQ(d.args.size(), 3u);
      EXPECT_EQ(d.args[0], c.parameter);
      EXPECT_EQ(d.args[1], u"ref");
      for (const TestParameter& p : c.parameters) {
        // Short values turn up in ordinary wording, so finding one proves nothing: "0" is part of
        // "from 1 to 3600", and "x" is part of "expected".
        if (p.value.size() < 8) continue;
        for (const std::u16string& arg : d.args)
          EXPECT_EQ(arg.find(p.value), std::u16string::npos);
        EXPECT_EQ(d.details.find(p.value), std::u16string::npos);
      }
    }
  }
}

TEST(ReferenceProviderConfig, RefusesNodesWithNullTexts) {
  // Starts each round from a valid chain and clears one pointer, so the null is the only thing
  // wrong with it.
  for (bool null_name : {true, false}) {
    SCOPED_TRACE(null_name ? "null name" : "null value");
    TestChain chain{{u"Secret.alice", kKeyHex, kSecretBit}};
    if (null_name) {
      chain.node(0).name = nullptr;
    } else {
      chain.node(0).value = nullptr;
    }
    try {
      ProviderConfig::Parse(u"ref", chain.get());
      ADD_FAILURE() << "accepted";
    } catch (const ProviderError& error) {
      EXPECT_EQ(error.result(), kTesmoRefBadParameter);
    }
  }
}

TEST(ReferenceProviderConfig, RefusesAChainThatLoopsBackOnItself) {
  TestChain chain{{u"Secret.alice", kKeyHex, kSecretBit},
                  {u"ExchangeLifetime", u"5"}};
  // Links the last node back to the first, so following the pointers never reaches an end. A
  // repeated key and a chain over the node limit are refused with the same result code, so the
  // check below holds for either.
  chain.node(1).next = &chain.node(0);
  try {
    ProviderConfig::Parse(u"ref", chain.get());
    ADD_FAILURE() << "accepted";
  } catch (const ProviderError& error) {
    EXPECT_EQ(error.result(), kTesmoRefBadParameter);
  }
}

TEST(ReferenceRequiredParameters, ListsEachParameterWithItsBitsAndDefault) {
  const std::vector<ChainEntry> parameters = RequiredParameters();
  constexpr int32_t kKeyBits =
      kTesmoRefParamRequired | kTesmoRefParamSecret | kTesmoRefParamPrefix;
  // An ASSERT, so that a shorter list ends the test before the indexing below.
  ASSERT_EQ(parameters.size(), 4u);
  EXPECT_EQ(parameters[0].name, u"Secret.");
  EXPECT_EQ(parameters[0].attribute, kKeyBits);
  EXPECT_EQ(parameters[1].name, u"ServerKey.");
  EXPECT_EQ(parameters[1].attribute, kKeyBits);
  EXPECT_EQ(parameters[2].name, u"Attribute.");
  EXPECT_EQ(parameters[2].attribute, kTesmoRefParamPrefix);
  EXPECT_EQ(parameters[3].name, u"ExchangeLifetime");
  EXPECT_EQ(parameters[3].attribute, 0);
  // The listed default is the same sixty seconds that a configuration without the parameter gets.
  EXPECT_EQ(parameters[3].value, u"60");

  // A configuration filled in as the list describes is accepted.
  TestChain chain{
      {parameters[0].name + u"alice", kKeyHex, parameters[0].attribute},
      {parameters[1].name + u"bob", kKeyHex, parameters[1].attribute},
      {parameters[2].name + u"alice.role", u"x", parameters[2].attribute},
      {parameters[3].name, parameters[3].value, parameters[3].attribute},
  };
  // Each node passes on the bits from the list unchanged. The two keys need the secret bit among
  // them; the required and prefix bits do not disturb the parser.
  auto config = ProviderConfig::Parse(u"ref", chain.get());
  EXPECT_NE(config->FindUser(u"alice"), nullptr);
  EXPECT_NE(config->FindUser(u"bob"), nullptr);
}

TEST(ReferenceProviderRegistry, FindsReplacesAndForgetsProviders) {
  ProviderRegistry registry;
  TestChain chain{{u"Secret.alice", kKeyHex, kSecretBit}};
  // Two separate objects from the same chain, so the checks below can tell which of them the
  // registry returns.
  auto first = ProviderConfig::Parse(u"a", chain.get());
  auto second = ProviderConfig::Parse(u"a", chain.get());
  try {
    registry.Find(u"a");
    ADD_FAILURE() << "found";
  } catch (const ProviderError& error) {
    EXPECT_EQ(error.result(), kTesmoRefUnknownProvider);
    // The provider's name is the error's only argument.
    EXPECT_EQ(error.description().args, std::vector<std::u16string>{u"a"});
  }
  registry.Configure(u"a", first);
  // Comparing shared pointers compares addresses: the registry must return the very object it was
  // given, not one with equal contents.
  EXPECT_EQ(registry.Find(u"a"), first);
  registry.Configure(u"a", second);
  EXPECT_EQ(registry.Find(u"a"), second);
  // A holder of the old configuration keeps it intact.
  EXPECT_EQ(HexOf(*first->FindUser(u"alice")->user_key),
            "28ecce532245a337ca77a2be2a5abe500299d8d3e99454f507a05777543c3c44");
  registry.Clear();
  // After Clear the name is unknown again, as it was before the first Configure.
  EXPECT_THROW(registry.Find(u"a"), ProviderError);
}

}  // namespace
}  // namespace tesmo_reference
