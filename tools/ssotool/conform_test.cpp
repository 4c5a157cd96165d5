// ssotool conform, run as a process: the providers of this tree pass, with
// and without whole logins; each broken plug-in of the table fails with one
// line for the case that catches its fault; wrong usage exits 2.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/plugins/tiny/tiny_faults.h"
#include "testing/support/plugin_dirs.h"
#include "tools/ssotool/tool_runner.h"

namespace quon_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds ssotool command lines, runs each through RunTool and checks the exit status and the text
// or JSON that comes back. Conform puts the subcommand and the plug-in directory in front of a
// test's own options, and Configs supplies the two provider files that whole logins need. Its
// files lie in the directory it holds, so a Configs has to stay alive until the runs that use its
// paths are over.
constexpr char kKey[] =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// A client and a server config of the plug-in folder `folder`: the key in
// [Secrets] as `key_name` (private files, as the tool requires).
class Configs {
 public:
  explicit Configs(const std::string& key_name) {
    Write(client_, "conform-client", key_name);
    Write(server_, "conform-server", key_name);
  }
  // The client's path is at index 1 and the server's at index 3; the wrong usage test picks the
  // client's path by that index.
  std::vector<std::string> Args() const {
    return {"--client-config", client_, "--server-config", server_};
  }

 private:
  void Write(const std::string& path, const std::string& name,
             const std::string& key_name) {
    // Both files get the same kKey under the same name, so the two sides of a login share one
    // secret.
    WriteFile(path, "[Provider]\nName=" + name + "\n[Secrets]\n" + key_name +
                        "=" + kKey + "\n");
    chmod(path.c_str(), 0600);
  }

  // Must stay declared before the two paths: members are initialised in declaration order, and
  // both paths call dir_.File().
  ScopedTempDir dir_;
  std::string client_ = dir_.File("client.ini");
  std::string server_ = dir_.File("server.ini");
};

std::vector<std::string> Conform(const std::string& folder,
                                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"conform", "--plugin-dir",
                                   PluginDir(folder)};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(SsotoolConform, PassesTheProvidersOfThisTree) {
  // The user is part of this key name, so the logins below have to run as alice.
  const Configs reference("Secret.alice");
  const Configs tiny("Key");
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string summary;
  };
  std::vector<std::string> reference_login = reference.Args();
  reference_login.insert(reference_login.end(), {"--user", "alice"});
  // The summaries are compared whole, so a new conformance case changes these counts: 11 passed
  // and 3 skipped without the configs, 14 passed with them.
  const Case kCases[] = {
      {"without logins", Conform("reference"),
       "conform passed: 11 passed, 0 failed, 3 skipped (the logins need "
       "--client-config and --server-config)\n"},
      {"the reference provider's logins", Conform("reference", reference_login),
       "conform passed: 14 passed, 0 failed, 0 skipped\n"},
      {"the tiny provider's logins",
       Conform("tiny",
               [&] {
                 std::vector<std::string> args = tiny.Args();
                 args.insert(args.end(), {"--user", "bob"});
                 return args;
               }()),
       "conform passed: 14 passed, 0 failed, 0 skipped\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, c.summary);
  }
}

TEST(SsotoolConform, FailsEachBrokenPluginWithTheCaseForItsFault) {
  const Configs configs("Key");
  std::vector<std::string> login = configs.Args();
  login.insert(login.end(), {"--user", "bob"});
  // The configs go along on every run, so that faults only a login case can catch are reached too.
  for (const TinyFault& broken : kTinyFaults) {
    SCOPED_TRACE(broken.fault);
    const ToolRun run =
        RunTool(Conform(std::string("tiny_fault_") + broken.fault, login));
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    // The colon is printed only when the outcome carries a reason, so this also checks that the
    // failure is explained.
    EXPECT_THAT(run.out,
                HasSubstr(std::string("failed ") + broken.caught_by + ": "));
    EXPECT_THAT(run.out, HasSubstr("conform failed: "));
  }
}

TEST(SsotoolConform, JsonHasAMemberPerCase) {
  const ToolRun run =
      RunTool(Conform("tiny_fault_RevertUnchecked", {"--json"}));
  EXPECT_EQ(run.exit_code, 1);
  const nlohmann::json object = nlohmann::json::parse(run.out);
  EXPECT_EQ(object["passed"], false);
  int failed = 0;
  for (const nlohmann::json& entry : object["cases"]) {
    // Filter before reading the reason: Report leaves that member out when it is empty.
    if (entry["verdict"] != "failed") continue;
    ++failed;
    EXPECT_EQ(entry["name"], "unmatched-revert");
    EXPECT_THAT(entry["reason"].get<std::string>(), HasSubstr("SSORevert"));
  }
  EXPECT_EQ(failed, 1);
}

TEST(SsotoolConform, APluginThatCrashesFailsThatCaseOnly) {
  const ToolRun run = RunTool(Conform("tiny_crash"));
  EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
  // The 10 passes beside the crash show that the remaining cases still ran: 10 + 1 + 3 makes the
  // same 14.
  EXPECT_EQ(run.out,
            "failed unmatched-revert: the plug-in crashed: signal 6 "
            "(Aborted)\n"
            "conform failed: 10 passed, 1 failed, 3 skipped\n");
}

TEST(SsotoolConform, APluginThatCannotBeLoadedFailsOneCase) {
  const ToolRun run = RunTool(Conform("not_a_library"));
  EXPECT_EQ(run.exit_code, 1);
  // RunAll returns the "load" outcome alone, so the output opens with it.
  EXPECT_THAT(run.out, StartsWith("failed load: cannot load "));
}

TEST(SsotoolConform, WrongUsageExits2) {
  const Configs configs("Key");
  // In order: no plug-in directory, one config without the other, a user without configs, and an
  // empty file name, which is refused before x.ini would be opened.
  const std::vector<std::vector<std::string>> kUsages = {
      {"conform"},
      Conform("tiny", {"--client-config", configs.Args()[1]}),
      Conform("tiny", {"--user", "bob"}),
      Conform("tiny", {"--client-config=", "--server-config=x.ini"}),
  };
  for (const std::vector<std::string>& args : kUsages) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(run);
    EXPECT_THAT(run.err, StartsWith("ssotool: conform: "));
  }
}

}  // namespace
}  // namespace quon_testing
