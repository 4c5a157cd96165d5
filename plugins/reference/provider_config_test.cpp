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
const std::u16string kSecretValue = u"s3cr3t-value";

std::string Bytes(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(ReferenceProviderConfig, ReadsSecretsAttributesAndLifetime) {
  TestChain chain{
      {u"Attribute.j.doe.team", u"ops"},
      {u"Secret.j.doe", u"d\u00f6e's secret", kSecretBit},
      {u"Secret.alice", kSecretValue, kSecretBit | kTesmoRefParamRequired},
      {u"Attribute.j.doe.empty", u""},
      {u"ExchangeLifetime", u"3600"},
  };
  auto config = ProviderConfig::Parse(u"ref", chain.get());
  EXPECT_EQ(config->exchange_lifetime(), std::chrono::seconds(3600));
  const UserAccount* doe = config->FindUser(u"j.doe");
  ASSERT_NE(doe, nullptr);
  EXPECT_EQ(Bytes(doe->secret.bytes()),
            "d\xC3\xB6"
            "e's secret");
  ASSERT_EQ(doe->attributes.size(), 2u);
  EXPECT_EQ(doe->attributes[0].name, u"team");
  EXPECT_EQ(doe->attributes[0].value, u"ops");
  EXPECT_EQ(doe->attributes[1].name, u"empty");
  EXPECT_EQ(doe->attributes[1].value, u"");
  EXPECT_EQ(Bytes(config->FindUser(u"alice")->secret.bytes()), "s3cr3t-value");
  EXPECT_EQ(config->FindUser(u"bob"), nullptr);
  EXPECT_EQ(config->FindUser(u"j"), nullptr);
}

TEST(ReferenceProviderConfig,
     LifetimeDefaultsToSixtySecondsAndGenerationsDiffer) {
  TestChain chain{{u"Secret.alice", kSecretValue, kSecretBit}};
  auto first = ProviderConfig::Parse(u"ref", chain.get());
  auto second = ProviderConfig::Parse(u"ref", chain.get());
  EXPECT_EQ(first->exchange_lifetime(), std::chrono::seconds(60));
  EXPECT_NE(first->generation(), second->generation());
}

TEST(ReferenceProviderConfig, RefusesBadParametersWithoutShowingValues) {
  const std::u16string long_user(256, u'u');
  struct Case {
    const char* why;
    std::vector<TestParameter> parameters;
    std::u16string parameter;  // the name the error must carry
  };
  const TestParameter good{u"Secret.alice", kSecretValue, kSecretBit};
  const Case kCases[] = {
      {"no secret at all", {}, u"Secret.<user>"},
      {"only a lifetime", {{u"ExchangeLifetime", u"5"}}, u"Secret.<user>"},
      {"unknown name",
       {good, {u"Secrets.bob", kSecretValue, kSecretBit}},
       u"Secrets.bob"},
      {"secret without the secret bit",
       {{u"Secret.bob", kSecretValue, kTesmoRefParamRequired}},
       u"Secret.bob"},
      {"empty secret", {{u"Secret.bob", u"", kSecretBit}}, u"Secret.bob"},
      {"secret given twice", {good, good}, u"Secret.alice"},
      {"secret without a user",
       {{u"Secret.", kSecretValue, kSecretBit}},
       u"Secret."},
      {"user name too long",
       {{u"Secret." + long_user, kSecretValue, kSecretBit}},
       u"Secret." + long_user},
      {"secret not valid UTF-16",
       {{u"Secret.bob", std::u16string(1, char16_t{0xDC00}), kSecretBit}},
       u"Secret.bob"},
      {"attribute of a user without a secret",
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
      ADD_FAILURE() << "accepted";
    } catch (const ProviderError& error) {
      const ErrorDescription& d = error.description();
      EXPECT_EQ(d.result, kTesmoRefBadParameter);
      ASSERT_EQ(d.args.size(), 3u);
      EXPECT_EQ(d.args[0], c.parameter);
      EXPECT_EQ(d.args[1], u"ref");
      for (const std::u16string& arg : d.args)
        EXPECT_EQ(arg.find(kSecretValue), std::u16string::npos);
      EXPECT_EQ(d.details.find(kSecretValue), std::u16string::npos);
    }
  }
}

TEST(ReferenceProviderConfig, RefusesNodesWithNullTexts) {
  for (bool null_name : {true, false}) {
    SCOPED_TRACE(null_name ? "null name" : "null value");
    TestChain chain{{u"Secret.alice", kSecretValue, kSecretBit}};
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
  TestChain chain{{u"Secret.alice", kSecretValue, kSecretBit},
                  {u"ExchangeLifetime", u"5"}};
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
  ASSERT_EQ(parameters.size(), 3u);
  EXPECT_EQ(parameters[0].name, u"Secret.");
  EXPECT_EQ(parameters[0].attribute, kTesmoRefParamRequired |
                                         kTesmoRefParamSecret |
                                         kTesmoRefParamPrefix);
  EXPECT_EQ(parameters[1].name, u"Attribute.");
  EXPECT_EQ(parameters[1].attribute, kTesmoRefParamPrefix);
  EXPECT_EQ(parameters[2].name, u"ExchangeLifetime");
  EXPECT_EQ(parameters[2].attribute, 0);
  EXPECT_EQ(parameters[2].value, u"60");

  // A configuration filled in as the list describes is accepted.
  TestChain chain{
      {parameters[0].name + u"alice", kSecretValue, parameters[0].attribute},
      {parameters[1].name + u"alice.role", u"x", parameters[1].attribute},
      {parameters[2].name, parameters[2].value, parameters[2].attribute},
  };
  EXPECT_NE(ProviderConfig::Parse(u"ref", chain.get())->FindUser(u"alice"),
            nullptr);
}

TEST(ReferenceProviderRegistry, FindsReplacesAndForgetsProviders) {
  ProviderRegistry registry;
  TestChain chain{{u"Secret.alice", kSecretValue, kSecretBit}};
  auto first = ProviderConfig::Parse(u"a", chain.get());
  auto second = ProviderConfig::Parse(u"a", chain.get());
  try {
    registry.Find(u"a");
    ADD_FAILURE() << "found";
  } catch (const ProviderError& error) {
    EXPECT_EQ(error.result(), kTesmoRefUnknownProvider);
    EXPECT_EQ(error.description().args, std::vector<std::u16string>{u"a"});
  }
  registry.Configure(u"a", first);
  EXPECT_EQ(registry.Find(u"a"), first);
  registry.Configure(u"a", second);
  EXPECT_EQ(registry.Find(u"a"), second);
  // A holder of the old configuration keeps it intact.
  EXPECT_EQ(Bytes(first->FindUser(u"alice")->secret.bytes()), "s3cr3t-value");
  registry.Clear();
  EXPECT_THROW(registry.Find(u"a"), ProviderError);
}

}  // namespace
}  // namespace tesmo_reference
