// ssotool params and ssotool error, run as processes against the reference
// and Kerberos providers, through the registry or --plugin-dir.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"
#include "tools/ssotool/tool_runner.h"

namespace quon_testing {
namespace {

using quon_testing::ScopedRegistry;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SsotoolParams, ListsTheParametersOfEachProvider) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string reference = quon_testing::PluginDir("reference");
  const std::string kerberos = quon_testing::PluginDir("kerberos");
  const Case kCases[] = {
      {"the reference provider, by --plugin-dir",
       {"params", "--provider", "demo", "--plugin-dir", reference},
       "provider \"demo\": 4 parameters\n"
       "\"Secret.\": required, secret, prefix (attribute 0x07)\n"
       "\"ServerKey.\": required, secret, prefix (attribute 0x07)\n"
       "\"Attribute.\": prefix (attribute 0x04)\n"
       "\"ExchangeLifetime\": no attribute bits (attribute 0x00), default "
       "\"60\"\n"},
      {"the Kerberos provider, by the registry",
       {"params"},
       "provider \"\": 6 parameters\n"
       "\"Keytab\": no attribute bits (attribute 0x00)\n"
       "\"CredentialCache\": no attribute bits (attribute 0x00)\n"
       "\"Mechanism\": no attribute bits (attribute 0x00), default \"krb5\"\n"
       "\"ReplayCache\": no attribute bits (attribute 0x00)\n"
       "\"ExchangeLifetime\": no attribute bits (attribute 0x00), default "
       "\"60\"\n"
       "\"MutualAuthentication\": no attribute bits (attribute 0x00), "
       "default \"required\"\n"},
  };
  const ScopedRegistry registry(kerberos);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// The leading newline in the expected texts pins each legend entry to the start of its own line,
// after the listing. The explanation behind the colon is left open.
TEST(SsotoolParams, VerboseSaysWhatEachBitMeans) {
  const ToolRun run = RunTool(
      {"params", "-v", "--plugin-dir", quon_testing::PluginDir("reference")});
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  EXPECT_THAT(run.out, HasSubstr("\nrequired (0x01): "));
  EXPECT_THAT(run.out, HasSubstr("\nsecret (0x02): "));
  EXPECT_THAT(run.out, HasSubstr("\nprefix (0x04): "));
}

// Each command that needs the plug-in says why it could not load it.
TEST(SsotoolPluginCommands, SayWhyThePluginCannotBeLoaded) {
  const ScopedRegistry registry(ScopedRegistry::Shape::kNoFile);
  const std::string empty_dir = quon_testing::PluginDir("");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The two cases fail at different stages: params has no directory and stops at the registry
  // lookup, while error is given one, gets past the lookup and fails when the library is loaded.
  const Case kCases[] = {
      {{"params"},
       "ssotool params: cannot load the SSO provider plug-in: "
       "GetInstallDir() failed to get install directory from registry "
       "(result 100, error code 42500)\n"},
      {{"error", "7109", "--plugin-dir", empty_dir},
       "ssotool error: cannot load the SSO provider plug-in: LoadDLL: "
       "caught CSharedLibraryXn: errcode: 1; reason: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front());
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, "");
    // A prefix match, because the loader's own reason follows in the second case and its wording
    // depends on the system.
    EXPECT_THAT(run.err, StartsWith(c.err));
  }
}

// The library's own codes need no plug-in: there is none here.
TEST(SsotoolError, ExplainsTheLibrarysOwnCodes) {
  const ScopedRegistry registry(ScopedRegistry::Shape::kNoFile);
  struct Case {
    const char* code;
    std::string start;
    std::string words;
  };
  // Each start holds the code in decimal and in hex, for example 42500 = 0xA604. The words are a
  // fragment looked up anywhere in the output, so the rest of an explanation can be reworded
  // without breaking the test.
  const Case kCases[] = {
      {"42500", "error code 42500 (0xA604): ", "registry Path"},
      {"42502", "error code 42502 (0xA606): ", "out of memory"},
      {"49709", "error code 49709 (0xC22D): ", "CSSOBufferHelper refuses"},
      {"61211", "error code 61211 (0xEF1B): ", "neither a logon token"},
      {"61218", "error code 61218 (0xEF22): ", "0 or less"},
      {"61219", "error code 61219 (0xEF23): ", "not ready"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    const ToolRun run = RunTool({"error", c.code});
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    EXPECT_THAT(run.out, StartsWith(c.start + "the library's own: "));
    EXPECT_THAT(run.out, HasSubstr(c.words));
    EXPECT_EQ(run.err, "");
  }
}

TEST(SsotoolError, GivesTheProvidersMessageForAnyOtherCode) {
  const ScopedRegistry registry(quon_testing::PluginDir("reference"));
  const ToolRun run = RunTool({"error", "7109"});
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  EXPECT_EQ(run.out,
            "error code 7109 (0x1BC5): the SSO provider's message: "
            "\"Authentication failed for user %1.\"\n");

  const ToolRun verbose = RunTool({"error", "-v", "7119"});
  EXPECT_EQ(verbose.out,
            "error code 7119 (0x1BCF): the SSO provider's message: \"The "
            "login is addressed to %1, not to %2.\"\n"
            "%1 to %3 stand for the arguments of the error record that came "
            "with the code\n");

  // The hex form the tool prints reads back as the same code, in either
  // case; all 32 bits of it, so 0xFFFFFFFB is -5.
  for (const char* code : {"0x1BC5", "0x1bc5", "0X00001BC5"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(RunTool({"error", code}).out, run.out);
  }
  EXPECT_EQ(RunTool({"error", "0xFFFFFFFB"}).err,
            "ssotool error: the SSO provider has no message for error code "
            "-5\n");

  // Negative codes are codes too, and the provider has none of them.
  for (const char* code : {"5", "-5"}) {
    SCOPED_TRACE(code);
    const ToolRun none = RunTool({"error", code});
    EXPECT_EQ(none.exit_code, 1) << ::testing::PrintToString(none);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err,
              "ssotool error: the SSO provider has no message for error code " +
                  std::string(code) + "\n");
  }
}

}  // namespace
}  // namespace quon_testing
