// ssotool check, run as a process against the registry shapes and plug-in
// folders an installation can have, and against plug-in folders that no
// registry names yet (--plugin-dir).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_plugin_copy.h"
#include "testing/support/scoped_registry.h"
#include "tools/ssotool/tool_runner.h"

namespace quon_testing {
namespace {

using quon_testing::ScopedRegistry;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Must match the text that RunCheck prints, character for character, with the space after the
// colon, because the tests append "ok" or "FAILED: " straight to it.
constexpr char kLoadStep[] =
    "InitPackage (load Tesmo.dll, resolve its 21 entry points, initialise "
    "it): ";

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text,
                                           const std::string& prefix) {
  // Answers what follows the prefix, not the whole line: with the prefix "missing entry point: ",
  // the line "missing entry point: SSOStartLogin" yields "SSOStartLogin". Lines that do not match
  // are skipped, and their order in the text is kept.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed still counts: it ends at text.size(), and the next start
    // lies beyond that, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // rfind() from position 0 can match at the start of the line and nowhere else, so a prefix in
    // the middle of a line is not taken.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return lines;
}

// The reference provider, not the scriptable plug-in: in a process that does
// not link the scriptable plug-in's control library itself, that library
// goes with the plug-in at unload and leaves its state behind as a leak.
TEST(SsotoolCheck, PassesForAWorkingPluginAndSaysWhatItRead) {
  const std::string dir = quon_testing::PluginDir("reference");
  const ScopedRegistry registry(dir);
  const ToolRun run = RunTool({"check"});
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  EXPECT_THAT(run.out,
              HasSubstr("registry file: " + registry.file() + " (exists)\n"));
  EXPECT_THAT(run.out,
              HasSubstr("registry trust: ok, only root or uid " +
                        std::to_string(geteuid()) +
                        " can change the file and the directories on its "
                        "way\n"));
  EXPECT_THAT(run.out, HasSubstr("Path under [Korvane]: \"" + dir + "\"\n"));
  EXPECT_THAT(run.out,
              HasSubstr("plug-in file: " + dir + "/Tesmo.dll (exists)\n"));
  EXPECT_THAT(run.out, HasSubstr(std::string(kLoadStep) + "ok\n"));
  EXPECT_THAT(run.out, HasSubstr("TermPackage (terminate and unload it): ok"));
  EXPECT_EQ(run.err, "");
}

// Each broken installation fails with the library's own text for it.
TEST(SsotoolCheck, ReportsEachBrokenInstallationWithTheLibrarysText) {
  // Each text in `out` must occur somewhere in standard output; their order is not checked. `dir`
  // stays empty for the shapes that have no Path to fill.
  struct Case {
    const char* why;
    ScopedRegistry::Shape shape;
    std::string dir;
    std::vector<std::string> out;
  };
  const std::string empty_dir = quon_testing::PluginDir("");
  // The path of the plug-in file itself: it exists and is absolute, so the registry step accepts
  // it, and the failure comes from the library when it finds that this is not a directory.
  const std::string not_a_dir =
      quon_testing::PluginFile(quon_testing::PluginDir("reference"));
  // The first two cases end in the same library message and are told apart by the Path line:
  // without a registry file check has no words to add and prints a bare "(not set)", while a file
  // that lacks the value gets the reason inside the brackets.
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
       {" (exists)\n",
        "Path under [Korvane]: (not set: no Path value under [Korvane])\n",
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
       quon_testing::NotALibraryDir(),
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
    // CheckReport::Fail throws once InitPackage has failed, so the TermPackage step is not
    // reached.
    EXPECT_THAT(run.out, Not(HasSubstr("TermPackage")));
    // Entry points are looked up just for a plug-in file that passed the trust step and that
    // dlopen can open. None of these cases gets that far, so no names may be listed.
    EXPECT_THAT(run.out, Not(HasSubstr("missing entry point")));
    EXPECT_THAT(run.err, HasSubstr("ssotool check: the SSO provider plug-in "
                                   "cannot be used: "));
  }
}

// What the registry reader found, in the lines of the registry file and of
// Path, for each file that the library reads as no registry or no Path.
TEST(SsotoolCheck, SaysWhatItFoundInTheRegistry) {
  const ScopedTempDir dir;
  const std::string fifo = dir.File("fifo.ini");
  // A blocking open of a FIFO for reading waits until there is a writer, and here there is none. A
  // reader that opened it like an ordinary file would hang this test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = dir.File("loop.ini");
  // The link names itself, so resolving it never reaches a file and open fails with ELOOP, whose
  // text the row expects.
  ASSERT_EQ(symlink("loop.ini", loop.c_str()), 0);
  // Writes a registry file and answers its path, so that a row of the table can create its own
  // file in place.
  const auto file = [&](const std::string& name, const std::string& contents) {
    WriteFile(dir.File(name), contents);
    return dir.File(name);
  };
  // `file_line` is joined directly to the registry path, hence its leading space, and `path_line`
  // to "Path under [Korvane]: ". Both end in a line feed, which pins the end of the printed line
  // too.
  struct Case {
    const char* why;
    std::string registry;
    std::string file_line;
    std::string path_line;
  };
  // The first five rows are files whose contents the library does not take in, so Path has no
  // reason of its own. /proc/self/mem can be opened, but a read at offset 0 fails because nothing
  // is mapped at that address. The large file has 20 bytes of text and 1048576 semicolons, 1048596
  // bytes in all and 20 over the limit. In the row that is not UTF-8, the byte E9 would have to be
  // followed by continuation bytes, but a line feed comes next.
  const Case kCases[] = {
      {"a directory", dir.path(),
       " (not a regular file: the library reads no registry from it)\n",
       "(not set)\n"},
      {"a FIFO", fifo,
       " (not a regular file: the library reads no registry from it)\n",
       "(not set)\n"},
      {"a loop of links", loop,
       " (cannot be opened: Too many levels of symbolic links)\n",
       "(not set)\n"},
      {"a read error", "/proc/self/mem",
       " (cannot be read: Input/output error)\n", "(not set)\n"},
      {"too large",
       file("large.ini", "[Korvane]\nPath=/opt\n" + std::string(1 << 20, ';')),
       " (larger than 1048576 bytes: the library does not read it)\n",
       "(not set)\n"},
      {"no section", file("other.ini", "[Other]\nPath=/opt\n"), " (exists)\n",
       "(not set: no [Korvane] section)\n"},
      {"a section that differs in spacing",
       file("spaced.ini", "[Kor vane]\nPath=/opt\n"), " (exists)\n",
       "(not set: no [Korvane] section; the file has [Kor vane], which "
       "differs from it in spacing: names may differ in case only)\n"},
      {"an empty value", file("empty.ini", "[korvane]\nPATH=\n"), " (exists)\n",
       "(not set: the value is empty)\n"},
      {"a value that is not UTF-8",
       file("latin1.ini", "[Korvane]\nPath=/opt/caf\xE9\n"), " (exists)\n",
       "(not set: the value is not valid UTF-8)\n"},
      {"a relative path", file("relative.ini", "[Korvane]\nPath=opt/bin\n"),
       " (exists)\n",
       "\"opt/bin\" (not an absolute path: the library refuses it)\n"},
  };
  ScopedRegistry registry(ScopedRegistry::Shape::kNoFile);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // One guard serves the whole table and is pointed at another file on each turn.
    registry.PointAt(c.registry);
    const ToolRun run = RunTool({"check"});
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_THAT(run.out,
                HasSubstr("registry file: " + c.registry + c.file_line));
    EXPECT_THAT(run.out, HasSubstr("Path under [Korvane]: " + c.path_line));
    // ReportRegistry answers no directory in these cases, also for the relative path, so the
    // plug-in file and trust steps are left out.
    EXPECT_THAT(run.out, Not(HasSubstr("plug-in file")));
    // The load step runs even when the registry step found nothing, so that the output also holds
    // the library's own verdict. It is the same message in each of these cases.
    EXPECT_THAT(run.out, HasSubstr("FAILED: GetInstallDir() failed to get "
                                   "install directory from registry"));
  }
}

// A file that exists but may not be read must be told apart from an absent one, with the system's
// reason in the line.
TEST(SsotoolCheck, SaysWhyARegistryFileCannotBeOpened) {
  // Root opens every file whatever its mode, so the tool runs as nobody.
  if (!CanRunUnprivileged()) GTEST_SKIP() << "setpriv is needed to drop root";
  const ScopedRegistry registry(quon_testing::PluginDir("reference"));
  // Done after the guard has set up the registry. Mode 0 grants nothing to anybody, so open fails
  // with EACCES, which strerror words as "Permission denied".
  ASSERT_EQ(chmod(registry.file().c_str(), 0), 0);
  RunOptions options;
  options.unprivileged = true;
  const ToolRun run = RunToolWith({"check"}, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr("registry file: " + registry.file() +
                                 " (cannot be opened: Permission denied)\n"));
}

// Section and value names are matched whatever their case, so a file with [KORVANE] and path works
// like one with [Korvane] and Path.
TEST(SsotoolCheck, MatchesKeyAndNameWithoutRegardToCase) {
  const std::string dir = quon_testing::PluginDir("reference");
  ScopedRegistry registry(ScopedRegistry::Shape::kNoFile);
  // The guard made no file but still names the path where one would be, and the test puts its own
  // spelling there.
  WriteFile(registry.file(), "[KORVANE]\npath=" + dir + "\n");
  const ToolRun run = RunTool({"check"});
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  // The line says [Korvane] although the file says [KORVANE], because check prints its own fixed
  // label and takes just the value from the file.
  EXPECT_THAT(run.out, HasSubstr("Path under [Korvane]: \"" + dir + "\"\n"));
}

// The verdict of the library on who can change the plug-in, before it loads
// it; a refused plug-in is not opened, not even to look for entry points.
TEST(SsotoolCheck, SaysWhetherOthersCanChangeThePlugin) {
  // 0775 lets the group write to the directory and sets no sticky bit. Whoever can write there
  // could replace the plug-in, whatever the mode of the file itself.
  const quon_testing::ScopedPluginCopy refused(
      quon_testing::PluginDir("reference"), 0775);
  // Kept in one string because the same reason must appear twice, in the trust step and in the
  // load failure. That shows that check and the library judge the path alike.
  const std::string rule = "refusing to load " + refused.file() +
                           ": directory " + refused.dir() +
                           " is writable by group or others and has no "
                           "sticky bit";
  {
    // The inner block ends this registry's life before the one for the sticky directory is set up.
    const ScopedRegistry registry(refused.dir());
    const ToolRun run = RunTool({"check"});
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_THAT(run.out, HasSubstr("plug-in trust: REFUSED: " + rule + "\n"));
    // Code 4 marks a refusal; a missing or unusable file in the cases further up gives code 1.
    EXPECT_THAT(run.out,
                HasSubstr(std::string(kLoadStep) +
                          "FAILED: LoadDLL: caught CSharedLibraryXn: errcode: "
                          "4; reason: " +
                          rule));
    EXPECT_THAT(run.out, Not(HasSubstr("missing entry point")));
  }
  // 01777 lets everybody write but adds the sticky bit. In such a directory, a file can be renamed
  // or deleted just by its owner, the directory's owner or root, so the plug-in cannot be swapped
  // by others and the verdict is ok.
  const quon_testing::ScopedPluginCopy sticky(
      quon_testing::PluginDir("reference"), 01777);
  const ScopedRegistry registry(sticky.dir());
  const ToolRun run = RunTool({"check"});
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  // The tool prints its own effective uid. The test can compare it with its own because this run
  // does not change the user.
  EXPECT_THAT(run.out, HasSubstr("plug-in trust: ok, only root or uid " +
                                 std::to_string(geteuid()) +
                                 " can change the file and the directories "
                                 "on its way\n"));
}

// When InitPackage fails, the library's message does not say which entry point is absent. check
// finds the name by opening the plug-in again and looking up each known name.
TEST(SsotoolCheck, NamesTheEntryPointThatAPluginLacks) {
  for (const char* entry :
       {"SSOInitPackage", "SSOStartLogin", "SSOGetMessageContent"}) {
    SCOPED_TRACE(entry);
    const ScopedRegistry registry(quon_testing::MissingEntryPluginDir(entry));
    const ToolRun run = RunTool({"check"});
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_THAT(run.out, HasSubstr(std::string(kLoadStep) +
                                   "FAILED: LoadDLL: failed to get all fcn "
                                   "ptrs"));
    // Compares the whole list, so the test also fails if a name that the plug-in does have is
    // reported, or if one is reported twice.
    EXPECT_EQ(LinesStartingWith(run.out, "missing entry point: "),
              std::vector<std::string>{entry});
    EXPECT_THAT(run.err, HasSubstr("LoadDLL: failed to get all fcn ptrs"));
  }
}

// The same line format as a TAMLIB_TRACE file, so that both read alike;
// -v given twice, anywhere, traces as --trace does.
TEST(SsotoolCheck, TraceShowsTheLibrarysAssertionReports) {
  // A Path that names a file makes the library's directory assertion fail, which gives the trace
  // something to report.
  const std::string not_a_dir =
      quon_testing::PluginFile(quon_testing::PluginDir("reference"));
  const ScopedRegistry registry(not_a_dir);
  // In the last row the two requests for verbosity stand on either side of the command name and in
  // different spellings, and they must still add up to two.
  const std::vector<std::string> kArgs[] = {
      {"check", "--trace"}, {"-vv", "check"}, {"-v", "check", "--verbose"}};
  for (const std::vector<std::string>& args : kArgs) {
    SCOPED_TRACE(args.front());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 1);
    // The varying parts are matched by shape: a number in brackets, a UTC time with six decimals
    // such as 12:34:56.789012Z, and another number before ASSERT. The raw strings are joined into
    // one pattern without doubled backslashes.
    EXPECT_THAT(
        run.err,
        ContainsRegex(R"(\[[0-9]+\] [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:)"
                      R"([0-9]{2}:[0-9]{2}\.[0-9]{6}Z [0-9]+ ASSERT )"
                      R"(QUONSecurityLite:[0-9]+: )"));
    EXPECT_THAT(run.err, HasSubstr(": SFileSys::exists(ssPath) && "
                                   "SFileSys::isDir(ssPath) -- Platform "
                                   "binaries directory not valid.\n"));
  }
}

// --plugin-dir checks a plug-in that no registry names yet, as the library
// will judge and load it once one does; the registry is not read.
TEST(SsotoolCheck, ChecksAPluginDirectoryThatNoRegistryNames) {
  const ScopedRegistry registry(ScopedRegistry::Shape::kNoFile);
  const std::string dir = quon_testing::PluginDir("reference");
  // The library refuses a relative Path: the tool makes it absolute.
  const std::string relative = std::filesystem::relative(dir).string();
  for (const std::string& given : {dir, relative}) {
    SCOPED_TRACE(given);
    const std::string absolute = std::filesystem::absolute(given).string();
    const ToolRun run = RunTool({"check", "--plugin-dir", given});
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    EXPECT_THAT(run.out, HasSubstr("plug-in directory: " + absolute +
                                   " (--plugin-dir: the registry is not "
                                   "read)\nplug-in file: " +
                                   absolute + "/Tesmo.dll (exists)\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("registry file")));
    EXPECT_THAT(run.out, HasSubstr(std::string(kLoadStep) + "ok\n"));
  }

  const quon_testing::ScopedPluginCopy refused(
      quon_testing::PluginDir("reference"), 0775);
  const ToolRun run = RunTool({"check", "--plugin-dir", refused.dir()});
  EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
  EXPECT_THAT(run.out, HasSubstr("plug-in trust: REFUSED: refusing to load " +
                                 refused.file()));
  EXPECT_THAT(run.out, HasSubstr(std::string(kLoadStep) +
                                 "FAILED: LoadDLL: caught CSharedLibraryXn: "
                                 "errcode: 4; reason: "));
}

// The registry file is judged as the plug-in is: one that group or others
// can write names no plug-in, and check says so in the library's words.
TEST(SsotoolCheck, SaysWhetherOthersCanChangeTheRegistryFile) {
  const std::string dir = quon_testing::PluginDir("reference");
  const ScopedRegistry registry(dir);
  ASSERT_EQ(chmod(registry.file().c_str(), 0666), 0);
  const std::string reason =
      "file " + registry.file() + " is writable by group or others";
  {
    const ToolRun run = RunTool({"check"});
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_THAT(run.out, HasSubstr("registry file: " + registry.file() +
                                   " (not trusted: the library reads no "
                                   "registry from it)\n"));
    EXPECT_THAT(run.out,
                HasSubstr("registry trust: REFUSED: " + reason + "\n"));
    EXPECT_THAT(run.out, HasSubstr("Path under [Korvane]: (not set)\n"));
    EXPECT_THAT(run.out, HasSubstr("FAILED: GetInstallDir() failed to get "
                                   "install directory from registry"));
  }
  const ToolRun run = RunTool({"check", "--json"});
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["registry"]["state"], "untrusted");
  EXPECT_EQ(report["registry_trust"]["verdict"], "refused");
  EXPECT_EQ(report["registry_trust"]["reason"], reason);
  EXPECT_FALSE(report.contains("plugin_file"));
}

// --json: one object on one line, a member per step that was reached, and
// on failure the one line on standard error too.
TEST(SsotoolCheck, JsonIsOneObjectWithAMemberPerStep) {
  const std::string dir = quon_testing::PluginDir("reference");
  {
    const ScopedRegistry registry(dir);
    const ToolRun run = RunTool({"check", "--json"});
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["outcome"], "passed");
    EXPECT_EQ(report["registry"]["file"], registry.file());
    EXPECT_EQ(report["registry"]["state"], "exists");
    EXPECT_EQ(report["registry_trust"]["verdict"], "ok");
    EXPECT_EQ(report["path"]["value"], dir);
    EXPECT_EQ(report["plugin_file"]["path"], dir + "/Tesmo.dll");
    EXPECT_EQ(report["plugin_file"]["exists"], true);
    EXPECT_EQ(report["trust"]["verdict"], "ok");
    EXPECT_EQ(report["init_package"]["ok"], true);
    EXPECT_EQ(report["term_package"]["ok"], true);
    EXPECT_EQ(run.err, "");
  }
  {
    const ScopedRegistry registry(
        quon_testing::MissingEntryPluginDir("SSOStartLogin"));
    const ToolRun run = RunTool({"check", "--json"});
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["outcome"], "failed");
    EXPECT_EQ(report["init_package"]["ok"], false);
    EXPECT_EQ(report["init_package"]["result"], 100);
    EXPECT_EQ(report["init_package"]["error_code"], 42500);
    EXPECT_EQ(report["missing_entry_points"],
              nlohmann::json::array({"SSOStartLogin"}));
    EXPECT_FALSE(report.contains("term_package"));
    // The scriptable plug-in's control library, unloaded with it, may add
    // a leak report after the line.
    EXPECT_THAT(run.err,
                StartsWith("ssotool check: " +
                           report["reason"].get<std::string>() + "\n"));
  }
  {
    const ScopedRegistry registry(ScopedRegistry::Shape::kNoFile);
    const ToolRun run = RunTool({"check", "--json"});
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["registry"]["state"], "absent");
    EXPECT_EQ(report["path"]["state"], "no_file");
    EXPECT_FALSE(report.contains("plugin_file"));
  }
}

// -v names the files that are really used: the library that the tool was
// loaded with, and the plug-in file behind any links, with its owner and
// mode.
TEST(SsotoolCheck, VerboseNamesTheFilesThatAreUsed) {
  const std::string dir = quon_testing::PluginDir("reference");
  const std::string plugin = quon_testing::PluginFile(dir);
  struct stat info;
  // stat() follows links, so owner, mode and size are those of the real file, as in check, which
  // resolves the path first.
  ASSERT_EQ(stat(plugin.c_str(), &info), 0);
  char mode[8];
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: st_mode
  // 0100755 becomes "0755". The format has to be the same as in ReportPluginFile.
  std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
  const ToolRun run = RunTool({"check", "-v", "--plugin-dir", dir});
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  // canonical() resolves links, so the expected path is that of the real library file even if the
  // build names it through a link.
  EXPECT_THAT(
      run.out,
      HasSubstr("library: " +
                std::filesystem::canonical(SSOTOOL_TEST_LIBRARY).string() +
                "\n"));
  // The whole line is compared, so a change to its wording or to the order of owner, mode and size
  // in ReportPluginFile must be made here too.
  EXPECT_THAT(run.out, HasSubstr("plug-in file resolves to: " +
                                 std::filesystem::canonical(plugin).string() +
                                 " (owner uid " + std::to_string(info.st_uid) +
                                 ", mode " + mode + ", " +
                                 std::to_string(info.st_size) + " bytes)\n"));
}

}  // namespace
}  // namespace quon_testing
