// ssotool's command line: --help everywhere, exit 2 for every wrong use.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace ssotool_test {
namespace {

using ::testing::HasSubstr;

TEST(SsotoolUsage, EveryCommandHasHelpWithTheExitCodes) {
  const std::vector<std::string> kCommands[] = {
      {},          {"check"},         {"demo"},
      {"pack"},    {"unpack"},        {"token"},
      {"inspect"}, {"token", "pack"}, {"token", "unpack"},
      {"serve"},   {"login"},
  };
  for (const std::vector<std::string>& command : kCommands) {
    std::string name = "ssotool";
    for (const std::string& word : command) name += " " + word;
    SCOPED_TRACE(name);
    std::vector<std::string> args = command;
    args.push_back("--help");
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    EXPECT_THAT(run.out, HasSubstr("Usage: " + name));
    EXPECT_THAT(run.out, HasSubstr("Exit status: 0 when everything worked, 1 "
                                   "for a failure the tool reports"));
  }
}

TEST(SsotoolUsage, WrongUseExitsWithTwo) {
  const std::vector<std::string> kCases[] = {
      {},
      {"frobnicate"},
      {"check", "--no-such-option"},
      {"check", "extra"},
      {"token"},
      {"token", "pack", "--token"},
      {"pack", "--id1", "x"},
      {"pack", "--kind", "1"},
      {"pack", "--kind", "256", "--id1", "x"},
      {"pack", "--kind", "-1", "--id1", "x"},
      {"pack", "--kind", "one", "--id1", "x"},
      {"pack", "--kind", "1", "--id1", "x", "--message-hex", "00",
       "--message-file", "-"},
      {"pack", "--kind", "1", "--id1", "x", "--out-format", "octal"},
      {"pack", "--kind", "1", "--id1", "\xff"},
      {"pack", "--kind", "1", "--id1", "x", "--id4", "\xed\xa0\x80"},
      {"token", "pack", "--server-id", "\xc3"},
      {"unpack", "--in-format", "binary"},
      {"unpack", "a", "b"},
      {"inspect", "--json=maybe"},
      {"serve", "--provider-config", "p.ini"},
      {"serve", "--listen", "localhost:80", "--provider-config", "p.ini"},
      {"serve", "--listen", "127.0.0.1", "--provider-config", "p.ini"},
      {"serve", "--listen", "::1:80", "--provider-config", "p.ini"},
      {"serve", "--listen", "127.0.0.1:65536", "--provider-config", "p.ini"},
      {"serve", "--listen", "127.0.0.1:0", "--provider-config", "p.ini",
       "--max-frame", "100"},
      {"serve", "--listen", "127.0.0.1:0", "--provider-config", "p.ini",
       "--io-timeout", "0"},
      {"serve", "--listen", "127.0.0.1:0", "--provider-config", "p.ini",
       "--max-connections", "0"},
      {"login", "--connect", "127.0.0.1:1", "--provider-config", "p.ini"},
      {"login", "--connect", "127.0.0.1:1", "--provider-config", "p.ini",
       "--target", "t", "--user", "a\nb"},
      {"login", "--connect", "[::1]", "--provider-config", "p.ini", "--target",
       "t"},
  };
  for (const std::vector<std::string>& args : kCases) {
    std::string line;
    for (const std::string& arg : args) line += " " + arg;
    SCOPED_TRACE(line);
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST(SsotoolUsage, NamesATextArgumentThatIsNotUtf8) {
  const ToolRun run =
      RunTool({"token", "pack", "--token", "ok", "--server-id", "caf\xe9"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "ssotool token pack: --server-id is not valid UTF-8\n");
}

}  // namespace
}  // namespace ssotool_test
