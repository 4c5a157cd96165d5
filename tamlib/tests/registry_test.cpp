/*
 * Checks how a registry kept as an INI file is found, judged and read. The fixture points the
 * environment variable at a private file, and a test then writes that file or names another path.
 * Results are checked from two sides: Read builds a KeyRegistry and gives the text a product would
 * get, while the Inspect functions give the state and reason behind it, which an empty text alone
 * cannot tell. The variable is shared by the whole process and the file is read when a reader is
 * built, so both must be in place before the call.
 */
#include "tamlib/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tamlib/tests/registry_test_util.h"
#include "tamlib/trace.h"

namespace TamLib201 {
namespace {

using registry_test::KeyRegistry;
using registry_test::Read;
using registry_test::Text;

// Points TAMLIB_REGISTRY at a file of its own for one test and restores the
// variable afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run side by side off each other's file.
  // Nothing is created here: until a test calls Write, the variable names a file that is not
  // there.
  RegistryTest()
      : m_path(::testing::TempDir() + "tamlib_registry_" +
               std::to_string(::getpid()) + ".ini") {
    const char* old = std::getenv("TAMLIB_REGISTRY");
    m_hadOld = old != nullptr;
    // Copied, because the pointer from getenv may no longer be valid after the setenv below.
    if (m_hadOld) m_old = old;
    ::setenv("TAMLIB_REGISTRY", m_path.c_str(), 1);
  }
  // The file may never have been written; remove then just fails, and its result is ignored.
  ~RegistryTest() override {
    std::remove(m_path.c_str());
    if (m_hadOld) {
      ::setenv("TAMLIB_REGISTRY", m_old.c_str(), 1);
    } else {
      ::unsetenv("TAMLIB_REGISTRY");
    }
  }

  // Readable by all, writable by its owner only, whatever the umask.
  void Write(const std::string& contents) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is set and before any reader opens the file. Binary mode keeps the CR LF pairs and
    // stray bytes of the tests as given, and each call replaces the former contents.
    std::ofstream(m_path, std::ios::binary) << contents;
    ::chmod(m_path.c_str(), 0644);
  }

  const std::string m_path;

 private:
  // Tells a variable that was unset from one that was set to an empty text, so that each is
  // restored as it was.
  bool m_hadOld = false;
  std::string m_old;
};

TEST_F(RegistryTest, ReadsTheFileThatTheEnvironmentNames) {
  EXPECT_EQ(RegistryFilePath(), m_path);
  Write("[Korvane]\nPath=/opt/provider/bin\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/opt/provider/bin");
}

TEST_F(RegistryTest, AbsentFileSectionOrValueReadsAsEmpty) {
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"");  // no file yet
  // Pathless begins with the wanted name and the Path in [Other] stands in another section, so
  // neither a prefix match nor a search across sections would pass.
  Write(
      "[Other]\nPath=/elsewhere\n"
      "[Korvane]\nEmpty=\nPathless=1\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"");
  EXPECT_EQ(Read(u"Korvane", u"Empty"), u"");
  EXPECT_EQ(Read(u"Missing", u"Path"), u"");
  EXPECT_EQ(Read(u"Other", u"Path"), u"/elsewhere");
}

TEST_F(RegistryTest, ToleratesCommentsBlanksAndCrlf) {
  // The commented-out Path follows the real one: if it were taken for a value, the later line
  // would win and /commented/out would come back. Equals=a=b must be split at its first equals
  // sign, giving the value a=b.
  Write(
      "\xEF\xBB\xBF; written by an installer\r\n"
      "# another comment\r\n"
      "\r\n"
      "  [ Korvane ]  \r\n"
      "  Path =  /opt/provider/bin  \r\n"
      "; Path=/commented/out\r\n"
      "not a value line\r\n"
      "=no name\r\n"
      "Equals=a=b\r\n"
      "[Next]\r\n"
      "Path=/next\r\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/opt/provider/bin");
  EXPECT_EQ(Read(u"Korvane", u"Equals"), u"a=b");
  EXPECT_EQ(Read(u"Next", u"Path"), u"/next");
}

TEST_F(RegistryTest, NamesAndKeysMatchWithoutRegardToAsciiCase) {
  Write(
      "[korvane]\nPATH=/upper\n[KORVANE]\npath=/lower\n"
      "[Caf\xC3\xA9]\nName=accented\n");
  // Every spelling reads the later line.
  for (const char16_t* key : {u"Korvane", u"korvane", u"KORVANE"}) {
    for (const char16_t* name : {u"Path", u"path", u"PATH", u"pAtH"}) {
      EXPECT_EQ(Read(key, name), u"/lower");
    }
  }
  // Only ASCII letters fold.
  EXPECT_EQ(Read(u"Caf\u00E9", u"name"), u"accented");
  // U+00C9 is the capital of U+00E9, yet the two stay different letters here, so the section is
  // not found.
  EXPECT_EQ(Read(u"CAF\u00C9", u"Name"), u"");
}

TEST_F(RegistryTest, ValuesAreUtf8AndInvalidOnesReadAsEmpty) {
  // The bytes C0 AF are an overlong form of a slash, which UTF-8 forbids. The bad value reads as
  // empty without spoiling the good one beside it.
  Write("[Korvane]\nPath=/opt/caf\xC3\xA9\nBad=/opt/\xC0\xAF\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/opt/caf\u00E9");
  EXPECT_EQ(Read(u"Korvane", u"Bad"), u"");
}

TEST_F(RegistryTest, TheLaterOfTwoLinesForOneNameWins) {
  // The section itself appears twice, so its second part must add to the first and override it,
  // not be skipped as a duplicate.
  Write("[Korvane]\nPath=/first\n[Korvane]\nPath=/second\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/second");
}

TEST_F(RegistryTest, ReadsTheFileWhenTheObjectIsBuilt) {
  Write("[Korvane]\nPath=/before\n");
  const KeyRegistry registry(u"Korvane");
  Write("[Korvane]\nPath=/after\n");
  // The object must answer from what it read when built; going back to the file at this point
  // would give /after.
  EXPECT_EQ(Text(registry.ReadValue(SWCharString(u"Path"))), u"/before");
}

// Every file that is not a plain readable one reads as no registry at all,
// without an exception and without blocking, and the inspection says why.
TEST_F(RegistryTest, AnythingButARegularFileOfReasonableSizeReadsAsEmpty) {
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did this
  // without care would hang the test.
  const std::string fifo = m_path + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = m_path + ".large";
  // A valid entry stands at the front, so a reader that merely cut the file off at the cap would
  // still find Path and fail the case.
  std::ofstream(large) << "[Korvane]\nPath=/opt/provider/bin\n"
                       << std::string(kMaxRegistryFileBytes, ';');
  struct Case {
    const char* why;
    std::string path;
    RegistryFileState state;
    int error;
  };
  // The last row fails because /dev/null is not a directory. That counts as absent, like a missing
  // file, and not as an error to report.
  const Case kCases[] = {
      {"a directory", ::testing::TempDir(), RegistryFileState::kNotARegularFile,
       0},
      {"a FIFO nobody writes to", fifo, RegistryFileState::kNotARegularFile, 0},
      {"a device", "/dev/zero", RegistryFileState::kNotARegularFile, 0},
      // A regular file whose read fails: address 0 is never mapped.
      {"a file that gives EIO", "/proc/self/mem",
       RegistryFileState::kReadFailed, EIO},
      {"one byte over the cap", large, RegistryFileState::kTooLarge, 0},
      {"nothing there", m_path + ".absent", RegistryFileState::kAbsent, 0},
      {"a file on the way", "/dev/null/registry.ini",
       RegistryFileState::kAbsent, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ::setenv("TAMLIB_REGISTRY", c.path.c_str(), 1);
    const RegistryFile file = InspectRegistryFile();
    EXPECT_EQ(file.state, c.state);
    EXPECT_EQ(file.error, c.error);
    EXPECT_EQ(file.contents, "");
    EXPECT_EQ(Read(u"Korvane", u"Path"), u"");
    // Whatever the reason for giving no contents, the value's state is the same kNoFile; the
    // difference shows only in the file's state and error.
    EXPECT_EQ(InspectRegistryValue("Korvane", "Path").state,
              RegistryValueState::kNoFile);
  }
  // The fixture removes only m_path itself, so the extra files go here.
  std::remove(fifo.c_str());
  std::remove(large.c_str());
}

TEST_F(RegistryTest, AFileAtTheCapIsRead) {
  const std::string line = "[Korvane]\nPath=/opt/provider/bin\n";
  // The padding makes up the rest of the cap exactly, so the limit is inclusive. It begins with a
  // semicolon and is thus one long comment line, which leaves the Path above it untouched.
  Write(line + std::string(kMaxRegistryFileBytes - line.size(), ';'));
  EXPECT_EQ(InspectRegistryFile().state, RegistryFileState::kRead);
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/opt/provider/bin");
}

// The registry decides which code the process loads: a file that someone
// but root and the effective user can change, or that lies behind a
// directory or link they can change, reads as no registry, and the
// inspection says who, in the words of the plug-in's check.
TEST_F(RegistryTest, AFileOthersCanChangeReadsAsEmpty) {
  const std::string dir = m_path + ".d";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string contents = "[Korvane]\nPath=/opt/provider/bin\n";
  // Writes a valid registry and then sets its mode with chmod, since a umask such as 022 would
  // strip the group's write bit from a mode given at creation: 0664 would become 0644. EXPECT is
  // used because ASSERT needs a function that returns void, and this one returns the path.
  const auto file = [&](const std::string& name, mode_t mode) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << contents;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  };
  const std::string open = dir + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // The umask would narrow a mode passed to mkdir, so the full 0777 is set separately.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  std::ofstream(open + "/registry.ini") << contents;
  // The file's own mode is harmless, which leaves its directory as the only ground for refusal.
  ASSERT_EQ(::chmod((open + "/registry.ini").c_str(), 0644), 0);
  const std::string trusted = file("trusted.ini", 0644);
  struct Case {
    const char* why;
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"a group-writable file", file("group.ini", 0664),
       "file " + dir + "/group.ini is writable by group or others"},
      {"a file in a world-writable directory", open + "/registry.ini",
       "directory " + open +
           " is writable by group or others and has no sticky bit"},
  };
  // Only root may give files away to another user, so these rows are added only when the test runs
  // as root.
  if (::geteuid() == 0) {
    const std::string foreign = file("foreign.ini", 0644);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const std::string link = dir + "/link.ini";
    // A relative target is resolved from the link's own directory, so this leads to the
    // trusted.ini made above.
    ASSERT_EQ(::symlink("trusted.ini", link.c_str()), 0);
    // lchown changes the link itself. Plain chown would follow it and hand trusted.ini to the
    // other user, which would break the check at the end of the test.
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    cases.push_back({"another user's file", foreign,
                     "file " + foreign +
                         " is owned by uid 65534, neither root nor the "
                         "effective user (uid 0)"});
    cases.push_back({"another user's link to a trusted file", link,
                     "symbolic link " + link + " is owned by uid 65534"});
  } else {
    std::printf("[ skipped  ] the rows of another user's files need root\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ::setenv("TAMLIB_REGISTRY", c.path.c_str(), 1);
    const RegistryFile inspected = InspectRegistryFile();
    EXPECT_EQ(inspected.state, RegistryFileState::kUntrusted);
    // rfind from position 0 matches only at the start, so the reason may go on after the expected
    // words.
    EXPECT_EQ(inspected.reason.rfind(c.reason, 0), 0u) << inspected.reason;
    EXPECT_EQ(inspected.contents, "");
    EXPECT_EQ(Read(u"Korvane", u"Path"), u"");
    EXPECT_EQ(InspectRegistryValue("Korvane", "Path").state,
              RegistryValueState::kNoFile);
  }
  ::setenv("TAMLIB_REGISTRY", trusted.c_str(), 1);
  // The counterpart to the refusals: a file in the same directory with the same contents, mode
  // 0644 and the right owner is read.
  EXPECT_EQ(InspectRegistryFile().reason, "");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/opt/provider/bin");
  std::filesystem::remove_all(dir);
}

// Root reads every file whatever its mode, so the refusal is shown in a child
// that gives up root first.
TEST_F(RegistryTest, AFileThatCannotBeOpenedIsReportedWithItsError) {
  Write("[Korvane]\nPath=/opt/provider/bin\n");
  ASSERT_EQ(::chmod(m_path.c_str(), 0), 0);
  // Runs in the child and reports through its exit code: 0 for the expected refusal, 1 for any
  // other result, 2 if root could not be given up. All three user ids change, so the effective one
  // that decides file access is no longer root. Without root, mode 0 already shuts out the file's
  // own owner.
  const auto inspect = [] {
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) _exit(2);
    const RegistryFile file = InspectRegistryFile();
    const bool refused = file.state == RegistryFileState::kUnopenable &&
                         file.error == EACCES &&
                         InspectRegistryValue("Korvane", "Path").state ==
                             RegistryValueState::kNoFile;
    _exit(refused ? 0 : 1);
  };
  EXPECT_EXIT(inspect(), ::testing::ExitedWithCode(0), "");
}

TEST_F(RegistryTest, InspectionSaysWhatBecameOfTheValue) {
  struct Case {
    const char* why;
    std::string contents;
    RegistryValueState state;
    std::string value;
    std::string nearSection;
  };
  // In the blanks row both [ Kor vane ] and [K orvane] equal the wanted name once blanks are
  // dropped; the first is reported, with its blanks kept. In the last row the later line wins
  // although it is invalid, so the valid /opt before it is not used instead.
  const Case kCases[] = {
      {"found", "[Korvane]\nPath=/opt\n", RegistryValueState::kFound, "/opt",
       ""},
      {"found in another case", "[KORVANE]\npath=/opt\n",
       RegistryValueState::kFound, "/opt", ""},
      {"empty", "[Korvane]\nPath=\n", RegistryValueState::kFound, "", ""},
      {"the later line", "[Korvane]\nPath=/a\nPATH=/b\n",
       RegistryValueState::kFound, "/b", ""},
      {"no section", "[Other]\nPath=/opt\n", RegistryValueState::kNoSection, "",
       ""},
      {"a section that differs in its blanks",
       "[Other]\n[ Kor vane ]\nPath=/opt\n[K orvane]\n",
       RegistryValueState::kNoSection, "", " Kor vane "},
      {"no name", "[Korvane]\nPathname=/opt\n[Other]\nPath=/opt\n",
       RegistryValueState::kNoName, "", ""},
      {"not UTF-8", "[Korvane]\nPath=/opt/\xC0\xAF\n",
       RegistryValueState::kNotUtf8, "", ""},
      {"valid, then not UTF-8", "[Korvane]\nPath=/opt\nPath=\xFF\n",
       RegistryValueState::kNotUtf8, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Write(c.contents);
    const RegistryValue found = InspectRegistryValue("Korvane", "Path");
    EXPECT_EQ(found.file.state, RegistryFileState::kRead);
    EXPECT_EQ(found.file.contents, c.contents);
    EXPECT_EQ(found.state, c.state);
    EXPECT_EQ(found.value, c.value);
    EXPECT_EQ(found.nearSection, c.nearSection);
    // The library reads what the inspection found.
    std::u16string wide;
    // For the states without a value this converts an empty text, so Read must give an empty one
    // too.
    ASSERT_TRUE(Utf8ToUtf16(c.value.data(), c.value.size(), wide));
    EXPECT_EQ(Read(u"Korvane", u"Path"), wide);
  }
}

// A registry that is refused gives its reader nothing but empty values, so
// the trace says which file was read and why it gave nothing.
TEST_F(RegistryTest, TheTraceSaysWhichFileWasReadAndWhyItGaveNothing) {
  struct Case {
    const char* why;
    std::string path;
    std::string contents;  // written to `path` when not empty
    std::string words;
  };
  const Case kCases[] = {
      {"read", m_path, "[Korvane]\nPath=/opt/provider/bin\n", "read"},
      {"another section only", m_path, "[Kor vane]\nPath=/opt\n",
       "read, but it has no [Korvane] section"},
      {"absent", m_path + ".absent", "", "does not exist"},
      {"a directory", ::testing::TempDir(), "",
       "not a regular file: no registry is read from it"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // The rows without contents name paths that must stay as they are: one that does not exist and
    // a directory.
    if (!c.contents.empty()) Write(c.contents);
    ::setenv("TAMLIB_REGISTRY", c.path.c_str(), 1);
    // Set up before the read, and anew for each row, so that a line traced for an earlier row
    // cannot satisfy this one.
    const CapturingTraceSink sink;
    Read(u"Korvane", u"Path");
    EXPECT_TRUE(sink.HasTrace("Registry: file " + c.path +
                              " (named by TAMLIB_REGISTRY): " + c.words))
        << ::testing::PrintToString(sink.traces());
  }
  ::unsetenv("TAMLIB_REGISTRY");
  const CapturingTraceSink sink;
  Read(u"Korvane", u"Path");
  const std::vector<std::string> traces = sink.traces();
  // One read leaves exactly one trace line.
  ASSERT_EQ(traces.size(), 1u);
  // Only the beginning is compared, because the rest depends on whether the machine running the
  // test has that file.
  EXPECT_EQ(traces[0].rfind("Registry: file /etc/tamlib/registry.ini "
                            "(TAMLIB_REGISTRY is unset: the default): ",
                            0),
            0u)
      << traces[0];
}

// Stands outside the fixture, so it saves and restores the variable itself. The value is copied
// first; afterwards the old pointer only tells whether there was one.
TEST(RegistryFilePath, FallsBackToTheSystemFile) {
  const char* old = std::getenv("TAMLIB_REGISTRY");
  const std::string saved = old ? old : "";
  ::unsetenv("TAMLIB_REGISTRY");
  EXPECT_EQ(RegistryFilePath(), "/etc/tamlib/registry.ini");
  ::setenv("TAMLIB_REGISTRY", "", 1);
  // A variable that is set but empty counts as unset.
  EXPECT_EQ(RegistryFilePath(), "/etc/tamlib/registry.ini");
  if (old) {
    ::setenv("TAMLIB_REGISTRY", saved.c_str(), 1);
  } else {
    ::unsetenv("TAMLIB_REGISTRY");
  }
}

TEST(SFileSys, TellsFilesFromDirectories) {
  const std::string dir = ::testing::TempDir();
  const std::string file =
      dir + "tamlib_sfilesys_" + std::to_string(::getpid()) + ".txt";
  std::ofstream(file) << "x";
  SWCharString wideDir;
  SWCharString wideFile;
  ASSERT_TRUE(wideDir.copyFrom(dir.c_str()));
  ASSERT_TRUE(wideFile.copyFrom(file.c_str()));

  EXPECT_TRUE(SFileSys::exists(wideDir));
  EXPECT_TRUE(SFileSys::isDir(wideDir));
  EXPECT_TRUE(SFileSys::exists(wideFile));
  EXPECT_FALSE(SFileSys::isDir(wideFile));
  std::remove(file.c_str());
  EXPECT_FALSE(SFileSys::exists(wideFile));
  // A path that does not exist is no directory either.
  EXPECT_FALSE(SFileSys::isDir(wideFile));
  EXPECT_FALSE(SFileSys::exists(SWCharString()));
  // An unpaired surrogate has no UTF-8 form, so such a path answers false.
  EXPECT_FALSE(SFileSys::exists(SWCharString(u"/tmp\xD800")));
}

}  // namespace
}  // namespace TamLib201
