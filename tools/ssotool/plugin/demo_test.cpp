// ssotool demo, run as a process against the reference provider.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"
#include "tools/ssotool/cli/tool_runner.h"

namespace quon_testing {
namespace {

using quon_testing::ScopedRegistry;
using ::testing::HasSubstr;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The numbered step lines, without their numbers.
std::vector<std::string> Steps(const std::string& out) {
  static const std::regex kStep(R"(^ ?\d+\. (.*)$)");
  std::vector<std::string> steps;
  for (const std::string& line : Lines(out)) {
    std::smatch match;
    if (std::regex_match(line, match, kStep)) steps.push_back(match[1]);
  }
  return steps;
}

TEST(SsotoolDemo, WalksEveryStepWithTheReferenceProvider) {
  const ScopedRegistry registry(quon_testing::PluginDir("reference"));
  const ToolRun run = RunTool({"demo"});
  ASSERT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  EXPECT_EQ(run.err, "");

  // Each step, in order, with the start of its outcome.
  const std::vector<std::string> kExpected = {
      "InitPackage: ok",
      "SetParameters(\"ssotool-demo\"): ok",
      "AcquireCurrentSecurityContext(\"ssotool-demo\"): ok, session key "
      "LIBQUONSECURITY",
      "AcquireContext(session key): ok",
      "Impersonate(session key): ok",
      "Revert(session key): ok",
      "CSSOWrapper InitPackage: ok",
      "InitSSOProvider(\"demo-client\"): ok",
      "InitSSOProvider(\"demo-server\"): ok",
      "StartLogin(client, \"demo-user\" to \"demo-server\"): 1 (continue)",
      "AcceptLogin(server): 1 (continue)",
      "ContinueLogin(client): 1 (continue)",
      "AcceptLogin(server): 1 (continue)",
      "ContinueLogin(client): 2 (done)",
      "PackBuffer(kind 1, user, server, provider, empty fourth ID, message): "
      "ok",
      "UnPackBuffer: ok",
      "ReleaseSecurityContext(session key): ok",
      "AcquireContext(released session key): refused, as it should be: ",
      "TermPackage: ok",
      "CSSOWrapper TermPackage: ok",
  };
  const std::vector<std::string> steps = Steps(run.out);
  ASSERT_EQ(steps.size(), kExpected.size()) << run.out;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].rfind(kExpected[i], 0), 0u)
        << "step " << i + 1 << ": " << steps[i];
  }
  EXPECT_THAT(run.out, HasSubstr(" back; authenticated user \"demo-user\"\n"));
  EXPECT_THAT(run.out, HasSubstr("(error code 61211)"));
  EXPECT_THAT(run.out, HasSubstr("      attribute Role = \"demonstrator\"\n"));
  EXPECT_THAT(run.out, HasSubstr("demo complete: every step worked\n"));
}

// The session key is a credential: the demo shows its first characters
// and its length, never the whole key, and no trace shows it either.
TEST(SsotoolDemo, ShowsOnlyTheStartAndTheLengthOfTheSessionKey) {
  const ScopedRegistry registry(quon_testing::PluginDir("reference"));
  const ToolRun run = RunTool({"demo", "--trace"});
  ASSERT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  static const std::regex kShown(
      R"(\("ssotool-demo"\): ok, session key LIBQUONSECURITY[0-9a-f]{5}\.\.\. )"
      R"(\(47 bytes\)\n)");
  EXPECT_TRUE(std::regex_search(run.out, kShown)) << run.out;
  static const std::regex kMore("LIBQUONSECURITY[0-9a-f]{6}");
  EXPECT_FALSE(std::regex_search(run.out, kMore)) << run.out;
  EXPECT_FALSE(std::regex_search(run.err, kMore)) << run.err;
}

TEST(SsotoolDemo, EachRunAcquiresAContextOfItsOwn) {
  const ScopedRegistry registry(quon_testing::PluginDir("reference"));
  static const std::regex kKey(
      R"(session key (LIBQUONSECURITY[0-9a-f]{5})\.\.\. )");
  std::vector<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    const ToolRun run = RunTool({"demo"});
    ASSERT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match, kKey)) << run.out;
    keys.push_back(match[1]);
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST(SsotoolDemo, TraceShowsTheLibrarysTracesButNeverTheSecret) {
  const ScopedRegistry registry(quon_testing::PluginDir("reference"));
  const ToolRun run = RunTool({"demo", "--trace"});
  ASSERT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  EXPECT_THAT(run.err, HasSubstr(" TRACE libquonsecurity : "
                                 "SSOSessionManagerImpl::InitPackage()"));
  // Parameter values reach the traces masked.
  EXPECT_THAT(run.err, HasSubstr("(ExchangeLifetime, ****)"));
  EXPECT_THAT(run.out, HasSubstr("demo complete"));

  // The secret is 64 hex digits; so is the login's exchange id, which is
  // the only such run the demo may show.
  static const std::regex kLongHex("[0-9a-f]{64,}");
  EXPECT_FALSE(std::regex_search(run.err, kLongHex));
  const std::string out = run.out;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), kLongHex);
       it != std::sregex_iterator(); ++it) {
    const size_t at = static_cast<size_t>(it->position());
    EXPECT_EQ(out.compare(at - 10, 10, "(exchange "), 0)
        << "a long hex run that is no exchange id: " << it->str();
  }
}

// What the demo shows of texts it did not write itself (here the registry
// file's name) cannot rewrite a terminal.
TEST(SsotoolDemo, ShowsControlCharactersInTheTextsItReportsEscaped) {
  const ScopedRegistry registry(quon_testing::PluginDir("reference"));
  ScopedTempDir dir;
  const std::string file = dir.File("registry\x1b[2J.ini");
  WriteFile(file, ReadFile(registry.file()));
  // The ScopedRegistry puts the old value back when it goes.
  ASSERT_EQ(setenv("TAMLIB_REGISTRY", file.c_str(), 1), 0);
  const ToolRun run = RunTool({"demo"});
  ASSERT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  EXPECT_THAT(run.out, HasSubstr("(registry file " + dir.path() +
                                 "/registry\\x1b[2J.ini)\n"));
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

TEST(SsotoolDemo, StopsAtTheFirstFailingStepWithTheLibrarysText) {
  const ScopedRegistry registry(ScopedRegistry::Shape::kNoPathValue);
  const ToolRun run = RunTool({"demo"});
  EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
  EXPECT_EQ(Steps(run.out),
            std::vector<std::string>{
                "InitPackage: FAILED: GetInstallDir() failed to get install "
                "directory from registry (error code 42500)"});
  EXPECT_THAT(run.err, HasSubstr("ssotool demo: InitPackage failed: "));
}

}  // namespace
}  // namespace quon_testing
