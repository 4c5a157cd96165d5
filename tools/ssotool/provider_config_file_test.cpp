// The --provider-config file: what it reads, what it refuses and how, and
// the file checks of LoadProviderConfig.

#include "tools/ssotool/provider_config_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tools/ssotool/tool_errors.h"
#include "tools/ssotool/tool_runner.h"

namespace ssotool {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Most tests below share this text. It holds two parameters and one secret, with a comment line
// between the parameters, so a parser that took comments for settings would change the counts the
// tests check. The load tests also search refusals for its secret value, so a change to that value
// has to be made in both places.
constexpr char kExample[] =
    "; the provider of a demo server\n"
    "[Provider]\n"
    "Directory=/opt/provider/bin\n"
    "Name=demo-server\n"
    "[Parameters]\n"
    "ExchangeLifetime=60\n"
    "# attributes of the users\n"
    "Attribute.demo-user.Role=tester\n"
    "[Secrets]\n"
    "Secret.demo-user=s3cret\n";

// Gives the refusal's text, or "(parsed)" when the text is accepted, so a case that wrongly parses
// shows up as a plain string mismatch. An exception other than ToolFailure is not caught here and
// fails the test by itself.
std::string Refusal(const std::string& text) {
  try {
    ParseProviderConfig(text, "cfg");
  } catch (const ToolFailure& refused) {
    return refused.what();
  }
  return "(parsed)";
}

TEST(ProviderConfigFile, ReadsEverySection) {
  const ProviderConfig config = ParseProviderConfig(kExample, "cfg");
  EXPECT_EQ(config.directory, "/opt/provider/bin");
  EXPECT_EQ(config.name, u"demo-server");
  ASSERT_EQ(config.parameters.size(), 2u);
  EXPECT_EQ(config.parameters[0].name, u"ExchangeLifetime");
  EXPECT_EQ(config.parameters[0].value, u"60");
  EXPECT_EQ(config.parameters[1].name, u"Attribute.demo-user.Role");
  ASSERT_EQ(config.secrets.size(), 1u);
  EXPECT_EQ(config.secrets[0].name, u"Secret.demo-user");
  EXPECT_EQ(config.secrets[0].value, u"s3cret");
  EXPECT_TRUE(config.has_secrets_section);

  // The last line has no newline and must still count. A missing Directory has to stay an unset
  // optional, not an empty string, because the host passes the optional on as it stands.
  const ProviderConfig bare = ParseProviderConfig("[Provider]\nName=p", "cfg");
  EXPECT_FALSE(bare.directory);
  EXPECT_FALSE(bare.has_secrets_section);
}

// Each line is parsed as the only setting under [Secrets], where the names are free; under
// [Provider] the same names would be refused as unknown keys. The split is at the first '=', so
// "Key=a=b==c" gives the value "a=b==c", and blanks are trimmed from the name only.
TEST(ProviderConfigFile, TakesAValueAsEverythingAfterTheFirstEquals) {
  struct Case {
    const char* line;
    std::u16string name;
    std::u16string value;
  };
  const Case kCases[] = {
      {"Key=value", u"Key", u"value"},
      {"Key= padded value\t", u"Key", u" padded value\t"},
      {"Key=a=b==c", u"Key", u"a=b==c"},
      {"  Key \t=v", u"Key", u"v"},
      {"Key=v\r", u"Key", u"v"},
      {"Key=", u"Key", u""},
      {"Key=;not a comment", u"Key", u";not a comment"},
      {"Käse=Grüße", u"Käse", u"Grüße"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // Name=p is there because a config without a provider name is refused. The case's line comes
    // last and without a newline, so "Key=v\r" also shows that a carriage return is dropped at the
    // very end of the text.
    const ProviderConfig config = ParseProviderConfig(
        std::string("[Provider]\nName=p\n[Secrets]\n") + c.line, "cfg");
    ASSERT_EQ(config.secrets.size(), 1u);
    EXPECT_EQ(config.secrets[0].name, c.name);
    EXPECT_EQ(config.secrets[0].value, c.value);
  }
}

TEST(ProviderConfigFile, SkipsCommentsBlankLinesAndAByteOrderMark) {
  // The first line is a byte order mark followed directly by CRLF, so it counts as blank only once
  // the mark is removed. The header "[ Provider ]" shows that blanks inside the brackets do not
  // matter.
  const ProviderConfig config = ParseProviderConfig(
      "\xEF\xBB\xBF\r\n  ; comment\r\n\t# comment = with equals\r\n\r\n"
      "[ Provider ]\r\nName=p\r\n[Parameters]\r\nA=1\r\nA=2\r\n",
      "cfg");
  EXPECT_EQ(config.name, u"p");
  // Repeated names reach the provider as they stand, in order.
  ASSERT_EQ(config.parameters.size(), 2u);
  EXPECT_EQ(config.parameters[1].value, u"2");
}

// The same rule as the registry's: sections and [Provider] keys in any
// ASCII case; what is not one of them is still refused.
TEST(ProviderConfigFile, MatchesSectionsAndKeysWithoutRegardToCase) {
  const ProviderConfig config = ParseProviderConfig(
      "[provider]\nNAME=p\ndirectory=/opt/provider/bin\n[PARAMETERS]\n"
      "ExchangeLifetime=60\n[sEcReTs]\nSecret.u=s\n",
      "cfg");
  EXPECT_EQ(config.name, u"p");
  EXPECT_EQ(config.directory, "/opt/provider/bin");
  ASSERT_EQ(config.parameters.size(), 1u);
  // Parameter names are the provider's and reach it as written.
  EXPECT_EQ(config.parameters[0].name, u"ExchangeLifetime");
  ASSERT_EQ(config.secrets.size(), 1u);
  EXPECT_TRUE(config.has_secrets_section);

  EXPECT_EQ(Refusal("[Provider]\nName=p\nNAME=q"), "cfg:3: Name is set twice");
  EXPECT_THAT(Refusal("[Provider]\nName=p\nNames=q"),
              StartsWith("cfg:3: unknown key \"Names\" under [Provider]"));
  EXPECT_THAT(Refusal("[Provider]\nName=p\n[Secret]\nK=v"),
              StartsWith("cfg:3: unknown section [Secret]"));
}

TEST(ProviderConfigFile, RefusesNamingTheLineButNeverTheValue) {
  struct Case {
    const char* why;
    std::string text;
    std::string refusal;
  };
  // SENSITIVE stands where a user might have put a secret, even on a line without '=', where it
  // could be a value that lost its name. Section names and unknown keys are repeated in a refusal,
  // values are not. The missing Name is reported without a line number, since no single line is at
  // fault. The zero byte case passes its length, 30, because a plain literal would end at the
  // zero; its key A is unknown too, so the zero byte must be noticed first. The last text is 20 +
  // 65536 bytes long, over the limit though its bulk is a comment.
  const Case kCases[] = {
      {"setting before a section", "Key=SENSITIVE\n",
       "cfg:1: a setting before the first section"},
      {"unknown section", "[Provider]\nName=p\n[Secret]\nKey=SENSITIVE",
       "cfg:3: unknown section [Secret]; the sections are [Provider], "
       "[Parameters] and [Secrets]"},
      {"header without bracket", "[Provider\nName=p",
       "cfg:1: a section header without its ']'"},
      {"line without equals", "[Secrets]\nSENSITIVE\n[Provider]\nName=p",
       "cfg:2: neither a section, a setting nor a comment"},
      {"setting without name", "[Secrets]\n=SENSITIVE",
       "cfg:2: a setting without a name"},
      {"unknown provider key", "[Provider]\nName=p\nPath=SENSITIVE",
       "cfg:3: unknown key \"Path\" under [Provider]; the keys are Name and "
       "Directory"},
      {"Name twice", "[Provider]\nName=p\nName=SENSITIVE",
       "cfg:3: Name is set twice"},
      {"empty Name", "[Provider]\nName=", "cfg:2: Name is empty"},
      {"no Name", "[Provider]\nDirectory=/x",
       "cfg: no Name under [Provider]: the provider to use"},
      {"Directory with blanks", "[Provider]\nName=p\nDirectory= /SENSITIVE",
       "cfg:3: Directory starts or ends with blanks or holds control "
       "characters"},
      {"Directory with a control character",
       "[Provider]\nName=p\nDirectory=/SENSITIVE\x1b",
       "cfg:3: Directory starts or ends with blanks or holds control "
       "characters"},
      {"value not UTF-8", "[Provider]\nName=p\n[Secrets]\nA=SENSITIVE\xff",
       "cfg:4: the value is not valid UTF-8"},
      {"zero byte", std::string("[Provider]\nName=p\nA=SENSI\0TIVE", 30),
       "cfg:3: holds a zero byte"},
      {"too long",
       "[Provider]\nName=p\n; " + std::string(kMaxProviderConfigBytes, 'x'),
       "cfg: longer than 65536 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Comparing the whole text, not a part of it, is what proves that no value slipped into the
    // refusal.
    EXPECT_EQ(Refusal(c.text), c.refusal);
  }
}

class ProviderConfigFileLoad : public ::testing::Test {
 protected:
  // Sets the mode with chmod after writing, because the mode given when a file is created is cut
  // down by the process's umask.
  std::string Write(const std::string& text, mode_t mode) {
    const std::string path = dir_.File("provider.ini");
    quon_testing::WriteFile(path, text);
    chmod(path.c_str(), mode);
    return path;
  }

  quon_testing::ScopedTempDir dir_;
};

TEST_F(ProviderConfigFileLoad, RefusesSecretsThatOthersMayReadOrChange) {
  EXPECT_EQ(LoadProviderConfig(Write(kExample, 0600)).secrets.size(), 1u);
  EXPECT_EQ(LoadProviderConfig(Write(kExample, 0400)).secrets.size(), 1u);
  // Each mode adds a single group or other bit to the owner's 0600: 0640 & 077 is 040, 0610 & 077
  // is 010. One such bit must be enough for a refusal, the execute bit included.
  for (const mode_t mode : {0640, 0604, 0620, 0602, 0610}) {
    SCOPED_TRACE(mode);
    const std::string path = Write(kExample, mode);
    try {
      LoadProviderConfig(path);
      ADD_FAILURE() << "loaded";
    } catch (const ToolFailure& refused) {
      EXPECT_THAT(refused.what(),
                  StartsWith(path + " holds [Secrets] but others may read or "
                                    "change it (mode 0"));
      EXPECT_THAT(refused.what(), Not(HasSubstr("s3cret")));
    }
  }
  // Without secrets, a file that anyone may read is fine.
  EXPECT_EQ(LoadProviderConfig(Write("[Provider]\nName=p\n", 0644)).name, u"p");
}

TEST_F(ProviderConfigFileLoad, RefusesWhatIsNotARegularFile) {
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // loader that opened it that way would hang this test. Mode 0600 keeps the privacy check out of
  // the picture.
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The inner handler checks the text and rethrows, so that EXPECT_THROW can still check the type.
  EXPECT_THROW(
      {
        try {
          LoadProviderConfig(fifo);
        } catch (const ToolFailure& refused) {
          EXPECT_EQ(std::string(refused.what()), fifo + ": not a regular file");
          throw;
        }
      },
      ToolFailure);
  EXPECT_THROW(LoadProviderConfig(dir_.path()), ToolFailure);
  EXPECT_THROW(LoadProviderConfig(dir_.File("missing")), ToolFailure);
}

}  // namespace
}  // namespace ssotool
