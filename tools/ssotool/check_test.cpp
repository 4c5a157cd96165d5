// ssotool check, run as a process against the registry shapes and plug-in
// folders an installation can have.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugin_dirs.h"
#include "scoped_registry.h"
#include "tool_runner.h"

namespace ssotool_test {
namespace {

using QuonTest::ScopedRegistry;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kLoadStep[] =
    "InitPackage (load Tesmo.dll, resolve its 21 entry points, initialise "
    "it): ";

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text,
                                           const std::string& prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return lines;
}

// The reference provider, not the scriptable plug-in: in a process that does
// not link the scriptable plug-in's control library itself, that library
// goes with the plug-in at unload and leaves its state behind as a leak.
TEST(SsotoolCheck, PassesForAWorkingPluginAndSaysWhatItRead) {
  const std::string dir = QuonTest::PluginDir("reference");
  const ScopedRegistry registry(dir);
  const ToolRun run = RunTool({"check"});
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  EXPECT_THAT(run.out,
              HasSubstr("registry file: " + registry.file() + " (exists)\n"));
  EXPECT_THAT(run.out, HasSubstr("Path under [Korvane]: \"" + dir + "\"\n"));
  EXPECT_THAT(run.out,
              HasSubstr("plug-in file: " + dir + "/Tesmo.dll (exists)\n"));
  EXPECT_THAT(run.out, HasSubstr(std::string(kLoadStep) + "ok\n"));
  EXPECT_THAT(run.out, HasSubstr("TermPackage (terminate and unload it): ok"));
  EXPECT_EQ(run.err, "");
}

// Each broken installation fails with the library's own text for it.
TEST(SsotoolCheck, ReportsEachBrokenInstallationWithTheLibrarysText) {
  struct Case {
    const char* why;
    ScopedRegistry::Shape shape;
    std::string dir;
    std::vector<std::string> out;
  };
  const std::string empty_dir = QuonTest::PluginDir("");
  const std::string not_a_dir =
      QuonTest::PluginFile(QuonTest::PluginDir("reference"));
  const Case kCases[] = {
      {"no registry file",
       ScopedRegistry::Shape::kNoFile,
       "",
       {" (does not exist)\n", "Path under [Korvane]: (not set)\n",
        "FAILED: GetInstallDir() failed to get install directory from "
        "registry"}},
      {"no Path value",
       ScopedRegistry::Shape::kNoPathValue,
       "",
       {" (exists)\n", "Path under [Korvane]: (not set)\n",
        "FAILED: GetInstallDir() failed to get install directory from "
        "registry"}},
      {"a directory without the plug-in",
       ScopedRegistry::Shape::kPath,
       empty_dir,
       {"/Tesmo.dll (does not exist)\n",
        "FAILED: LoadDLL: caught CSharedLibraryXn: errcode: 1; reason: "}},
      {"Path names a file",
       ScopedRegistry::Shape::kPath,
       not_a_dir,
       {"FAILED: GetInstallDir() failed: " + not_a_dir +
        " is not a directory."}},
      {"a Tesmo.dll that is no library",
       ScopedRegistry::Shape::kPath,
       QuonTest::NotALibraryDir(),
       {"/Tesmo.dll (exists)\n",
        "FAILED: LoadDLL: caught CSharedLibraryXn: errcode: 1; reason: "}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const ScopedRegistry registry(c.shape, c.dir);
    const ToolRun run = RunTool({"check"});
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    for (const std::string& text : c.out) {
      EXPECT_THAT(run.out, HasSubstr(text));
    }
    EXPECT_THAT(run.out, Not(HasSubstr("TermPackage")));
    EXPECT_THAT(run.out, Not(HasSubstr("missing entry point")));
    EXPECT_THAT(run.err, HasSubstr("ssotool check: the SSO provider plug-in "
                                   "cannot be used: "));
  }
}

TEST(SsotoolCheck, NamesTheEntryPointThatAPluginLacks) {
  for (const char* entry :
       {"SSOInitPackage", "SSOStartLogin", "SSOGetMessageContent"}) {
    SCOPED_TRACE(entry);
    const ScopedRegistry registry(QuonTest::MissingEntryPluginDir(entry));
    const ToolRun run = RunTool({"check"});
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_THAT(run.out, HasSubstr(std::string(kLoadStep) +
                                   "FAILED: LoadDLL: failed to get all fcn "
                                   "ptrs"));
    EXPECT_EQ(LinesStartingWith(run.out, "missing entry point: "),
              std::vector<std::string>{entry});
    EXPECT_THAT(run.err, HasSubstr("LoadDLL: failed to get all fcn ptrs"));
  }
}

// The same line format as a TAMLIB_TRACE file, so that both read alike.
TEST(SsotoolCheck, TraceShowsTheLibrarysAssertionReports) {
  const std::string not_a_dir =
      QuonTest::PluginFile(QuonTest::PluginDir("reference"));
  const ScopedRegistry registry(not_a_dir);
  const ToolRun run = RunTool({"check", "--trace"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err,
              ContainsRegex(R"(\[[0-9]+\] [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:)"
                            R"([0-9]{2}:[0-9]{2}\.[0-9]{6}Z [0-9]+ ASSERT )"
                            R"(QUONSecurityLite:[0-9]+: )"));
  EXPECT_THAT(run.err, HasSubstr(": SFileSys::exists(ssPath) && "
                                 "SFileSys::isDir(ssPath) -- Platform binaries "
                                 "directory not valid.\n"));
}

}  // namespace
}  // namespace ssotool_test
