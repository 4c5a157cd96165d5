/*
 * Checks how provider parameters are read, defaulted and refused, and how acceptor credentials are
 * served. The ConfigTest cases build configurations from UTF-8 pairs inside a test realm, so real,
 * missing and damaged keytabs can be tried. The ReadParameters cases go one step earlier and
 * convert UTF-16 chains without a realm. Refusals are judged by result code, and for
 * configurations also by the parameter named in the error.
 */
#include "plugins/kerberos/kerberos_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "plugins/kerberos/kerberos_test_util.h"
#include "plugins/kit/interface_text.h"
#include "plugins/kit/test_chain.h"

namespace tesmo_kerberos {
namespace {

// The Kerberos library reads its configuration even to look at a keytab,
// so these tests too run inside a realm of their own.
class ConfigTest : public KerberosRealmTest {
 protected:
  std::string File(const std::string& name, const std::string& contents) {
    const std::string path = realm().directory() + "/" + name;
    // The temporary stream closes at the end of this statement, so the contents are written out
    // before a test hands the path to the library.
    std::ofstream(path) << contents;
    return path;
  }

  // The parameter that a refused configuration names, or "" when it is
  // accepted.
  static std::string RefusedParameter(const std::vector<Parameter>& params) {
    // Only ProviderError is caught; any other exception escapes and fails the test.
    try {
      Config(params);
    } catch (const tesmo_kit::ProviderError& error) {
      const std::vector<std::u16string>& args = error.description().args;
      EXPECT_EQ(error.result(), kTesmoKrbBadParameter);
      EXPECT_EQ(args.size(), 3u);
      // A refusal without usable arguments gives "?", so it cannot be mistaken for the "" of an
      // accepted configuration.
      return args.empty() ? "?" : tesmo_kit::ToUtf8(args[0]).value_or("?");
    }
    return "";
  }
};

TEST_F(ConfigTest, DefaultsToKrb5TheDefaultCachesAndAMinute) {
  const auto config = Config();
  EXPECT_EQ(config->mechanism_name(), "krb5");
  EXPECT_EQ(config->keytab(), "");
  EXPECT_EQ(config->credential_cache(), "");
  EXPECT_EQ(config->replay_cache(), "");
  EXPECT_EQ(config->exchange_lifetime(), std::chrono::seconds(60));
}

TEST_F(ConfigTest, ReadsEveryParameter) {
  // The keytab must really exist, because parsing opens it. The credential cache is only stored at
  // this point, so a made-up path will do.
  const std::string keytab = realm().ServiceKeytab(kService);
  const std::string rcache = "file2:" + realm().directory() + "/own.rcache";
  const auto config = Config({{"Keytab", keytab},
                              {"CredentialCache", "FILE:/somewhere"},
                              {"Mechanism", "spnego"},
                              {"ReplayCache", rcache},
                              {"ExchangeLifetime", "3600"}});
  EXPECT_EQ(config->keytab(), keytab);
  EXPECT_EQ(config->credential_cache(), "FILE:/somewhere");
  EXPECT_EQ(config->mechanism_name(), "spnego");
  EXPECT_EQ(config->replay_cache(), rcache);
  EXPECT_EQ(config->exchange_lifetime(), std::chrono::seconds(3600));
}

// Guards the agreement between the listed defaults and the reader: a default that the reader
// refuses, such as an empty Mechanism, would fail here.
TEST_F(ConfigTest, AcceptsTheListedParametersHandedBack) {
  std::vector<Parameter> listed;
  for (const ListedParameter& parameter : ListedParameters()) {
    EXPECT_EQ(parameter.attribute, 0) << parameter.name;
    listed.push_back({parameter.name, parameter.default_value});
  }
  EXPECT_EQ(RefusedParameter(listed), "");
}

// Each case ends with the parameter that must be blamed, so the test also catches a refusal made
// for the wrong one.
TEST_F(ConfigTest, RefusesBadParametersByName) {
  const std::string missing = realm().directory() + "/no.keytab";
  const std::string empty = File("empty.keytab", "");
  const std::string garbage = File("garbage.keytab", "not a keytab at all");
  struct Case {
    std::vector<Parameter> parameters;
    const char* refused;
  };
  // The pairs probe the edges: names are case-sensitive while "none" is not, repeating an equal
  // value is still a repeat, and 0 and 3601 lie just outside the allowed lifetimes. The twenty
  // nines would not fit in 64 bits, so they check that the parser stops before overflowing.
  const Case kCases[] = {
      {{{"Keytabs", "x"}}, "Keytabs"},
      {{{"keytab", "x"}}, "keytab"},
      {{{"Mechanism", "kerberos"}}, "Mechanism"},
      {{{"Mechanism", ""}}, "Mechanism"},
      {{{"Mechanism", "krb5"}, {"Mechanism", "krb5"}}, "Mechanism"},
      {{{"CredentialCache", "a"}, {"CredentialCache", "b"}}, "CredentialCache"},
      {{{"ReplayCache", "none"}}, "ReplayCache"},
      {{{"ReplayCache", "NONE"}}, "ReplayCache"},
      {{{"ReplayCache", "None:anything"}}, "ReplayCache"},
      {{{"ExchangeLifetime", "0"}}, "ExchangeLifetime"},
      {{{"ExchangeLifetime", "3601"}}, "ExchangeLifetime"},
      {{{"ExchangeLifetime", ""}}, "ExchangeLifetime"},
      {{{"ExchangeLifetime", "1x"}}, "ExchangeLifetime"},
      {{{"ExchangeLifetime", "-5"}}, "ExchangeLifetime"},
      {{{"ExchangeLifetime", "99999999999999999999"}}, "ExchangeLifetime"},
      {{{"Keytab", missing}}, "Keytab"},
      {{{"Keytab", empty}}, "Keytab"},
      {{{"Keytab", garbage}}, "Keytab"},
  };
  for (const Case& c : kCases) {
    // Every case has at least one parameter, which back() relies on.
    SCOPED_TRACE(c.parameters.back().name + "=" + c.parameters.back().value);
    EXPECT_EQ(RefusedParameter(c.parameters), c.refused);
  }
}

TEST_F(ConfigTest, NeedsAKeytabOnlyToAccept) {
  // A configuration without a keytab parses well, as a client needs none; the refusal comes only
  // when acceptor credentials are asked for.
  EXPECT_EQ(ResultOf([] { Config()->AcceptorCredentials(kProvider, ""); }),
            kTesmoKrbBadParameter);
  const auto server = ServerConfig();
  EXPECT_NE(server->AcceptorCredentials(kProvider, ""), nullptr);
  // Both calls must find the entry that parsing stored under the empty name, rather than acquire
  // credentials again.
  EXPECT_EQ(server->AcceptorCredentials(kProvider, ""),
            server->AcceptorCredentials(kProvider, ""));
}

// The chain's reading needs no realm: it is plain text.
TEST(ReadParameters, ReadsTheChainInOrderAsUtf8) {
  const tesmo_kit::TestChain chain{{u"Mechanism", u"spnego"},
                                   {u"CredentialCache", u"FILE:/t\u00e9st"}};
  const std::vector<Parameter> read = ReadParameters(kProvider, chain.get());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "Mechanism");
  EXPECT_EQ(read[0].value, "spnego");
  // The single UTF-16 unit 00e9 becomes the two UTF-8 bytes c3 a9.
  EXPECT_EQ(read[1].value, "FILE:/t\xc3\xa9st");
  // A null chain is a valid way to give no parameters.
  EXPECT_TRUE(ReadParameters(kProvider, nullptr).empty());
}

TEST(ReadParameters, RefusesNodesItCannotRead) {
  // A high surrogate followed directly by the terminator has no partner, so it cannot be
  // converted. The array outlives every chain that points to it.
  const char16_t lone_surrogate[] = {0xd800, 0};
  struct Case {
    const char* why;
    std::function<void(tesmo_kit::TestChain&)> spoil;
  };
  const Case kCases[] = {
      {"a null name", [](auto& chain) { chain.node(0).name = nullptr; }},
      {"a null value", [](auto& chain) { chain.node(0).value = nullptr; }},
      {"a name that is not UTF-16",
       [&](auto& chain) {
         chain.node(0).name = const_cast<char16_t*>(lone_surrogate);
       }},
      {"a value that is not UTF-16",
       [&](auto& chain) {
         chain.node(0).value = const_cast<char16_t*>(lone_surrogate);
       }},
      {"a chain that loops back on itself",
       [](auto& chain) { chain.node(0).next = &chain.node(0); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Built afresh for each case because the spoiling changes the node. The self-linked node
    // passes the name and value checks on each visit, so only the node limit can end that walk.
    tesmo_kit::TestChain chain{{u"Mechanism", u"krb5"}};
    c.spoil(chain);
    EXPECT_EQ(ResultOf([&] { ReadParameters(kProvider, chain.get()); }),
              kTesmoKrbBadParameter);
  }
}

}  // namespace
}  // namespace tesmo_kerberos
