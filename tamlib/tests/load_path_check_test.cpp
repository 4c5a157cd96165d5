/*
 * Builds real directories, module copies and links on disk, then checks which paths CheckLoadPath
 * accepts and that CSharedLibrary obeys it. Each test fills a Tree of its own, whose destructor
 * removes it. The first two tests hand tables of cases to ExpectVerdicts, one varying modes and
 * links, the other owners, which takes root. The last test follows a refusal through the
 * exception, the non-throwing form and the trace, then makes the same file loadable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tamlib/exception.h"
#include "tamlib/shared_library.h"
#include "tamlib/trace.h"
#include "testing/support/utf8_text.h"

namespace TamLib201 {
namespace {

using Verdict = LoadPathCheck::Verdict;

const std::string kModulePath = TAMLIB_TEST_MODULE_PATH;
// Someone who is neither root nor the effective user of a test run as root.
constexpr uid_t kStranger = 65534;

// A tree of directories, copies of the test module and links, under a fresh
// directory of /tmp that only the test's user can write; removed with
// everything in it.
class Tree {
 public:
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer. Failure
  // aborts because a constructor cannot use the ASSERT macros, which return from the function.
  Tree() {
    std::string pattern = ::testing::TempDir() + "tamlib_trust_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    m_root = pattern;
  }
  ~Tree() {
    // Give every directory its owner's rights back so that all can go.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(m_root)) {
      // The iterator gives a directory before it descends, so the rights are back in time for
      // reading it. The entry's own type is asked because chmod follows links: a link to a
      // directory would otherwise have its target changed.
      if (entry.symlink_status().type() ==
          std::filesystem::file_type::directory) {
        ::chmod(entry.path().c_str(), 0700);
      }
    }
    std::filesystem::remove_all(m_root);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Joins without tidying, so "." and ".." reach the check exactly as a case writes them.
  std::string Path(const std::string& relative) const {
    return m_root + "/" + relative;
  }
  void Dir(const std::string& relative, mode_t mode) {
    ASSERT_EQ(::mkdir(Path(relative).c_str(), 0700), 0) << relative;
    // mkdir's mode is cut by the umask: under 022, 0775 would become 0755 and a group-writable
    // case would test nothing. chmod sets the exact mode. A failed ASSERT leaves only this method;
    // the test itself goes on.
    ASSERT_EQ(::chmod(Path(relative).c_str(), mode), 0) << relative;
  }
  void Module(const std::string& relative, mode_t mode) {
    // The directory must exist already. copy_file throws if it fails or if the target is there.
    std::filesystem::copy_file(kModulePath, Path(relative));
    ASSERT_EQ(::chmod(Path(relative).c_str(), mode), 0) << relative;
  }
  // The target is stored as written and need not exist. A relative one counts from the link's own
  // directory, so "../ok/lib.so" in links/ leads to ok/lib.so under the root.
  void Link(const std::string& relative, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), Path(relative).c_str()), 0) << relative;
  }
  // lchown changes a link itself, where chown would change the file it leads to. Giving files away
  // takes root, so a test must check for that first.
  void GiveAway(const std::string& relative) {
    ASSERT_EQ(::lchown(Path(relative).c_str(), kStranger, kStranger), 0)
        << relative;
  }

 private:
  std::string m_root;
};

struct Case {
  const char* why;
  std::string path;
  Verdict verdict;
  // Part of the reason; the whole of it is "refusing to load <path>: <rule>".
  std::string rule;
};

void ExpectVerdicts(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const LoadPathCheck check = CheckLoadPath(c.path);
    EXPECT_EQ(check.verdict, c.verdict) << check.reason;
    if (c.verdict == Verdict::kRefused) {
      // Searching backwards from position 0 can match only there, so this asks whether the reason
      // starts with the prefix. The prefix holds the path as asked for, while the rule may name a
      // resolved one: for links/into_group.so it names the directory group.
      EXPECT_EQ(check.reason.rfind("refusing to load " + c.path + ": ", 0), 0u)
          << check.reason;
      EXPECT_NE(check.reason.find(c.rule), std::string::npos) << check.reason;
    } else if (c.verdict == Verdict::kTrusted) {
      EXPECT_EQ(check.reason, "");
    }
  }
}

// The shapes an installation can take, built with the test's own user as
// owner: modes and links decide.
TEST(CheckLoadPath, JudgesModesAndLinksOnTheWay) {
  Tree t;
  t.Dir("ok", 0755);
  t.Module("ok/lib.so", 0755);
  t.Module("ok/group_writable.so", 0775);
  t.Module("ok/world_writable.so", 0757);
  // Mode 0600 gives group and others no write right, so only the file's type can cause the
  // refusal.
  ASSERT_EQ(::mkfifo(t.Path("ok/fifo.so").c_str(), 0600), 0);
  t.Dir("group", 0775);
  t.Module("group/lib.so", 0755);
  t.Dir("world", 0757);
  t.Module("world/lib.so", 0755);
  // In a sticky directory only the owner of an entry, the directory's owner or root may rename or
  // remove it, so being writable by all does not let others replace the module.
  t.Dir("sticky", 01777);
  t.Module("sticky/lib.so", 0755);
  t.Dir("links", 0755);
  t.Link("links/relative.so", "../ok/lib.so");
  t.Link("links/absolute.so", t.Path("ok/lib.so"));
  t.Link("links/chain.so", "relative.so");
  t.Link("links/into_group.so", "../group/lib.so");
  // The target is acceptable, but whoever can write to group could point this link elsewhere, so
  // the directory that holds the link decides.
  t.Link("group/out.so", "../ok/lib.so");
  t.Link("dir_link", "ok");
  t.Link("group_dir_link", "group");
  t.Link("links/loop", "loop");
  t.Dir("ok/deep", 0755);
  // up_link/../lib.so has to mean ok/lib.so, the parent of ok/deep. Striking out "up_link/.." as
  // text would give lib.so directly under the root, which does not exist.
  t.Link("up_link", "ok/deep");

  ExpectVerdicts({
      {"a plain installation", t.Path("ok/lib.so"), Verdict::kTrusted, ""},
      {"a group-writable file", t.Path("ok/group_writable.so"),
       Verdict::kRefused,
       "file " + t.Path("ok/group_writable.so") +
           " is writable by group or others"},
      {"a world-writable file", t.Path("ok/world_writable.so"),
       Verdict::kRefused, "is writable by group or others"},
      {"a FIFO", t.Path("ok/fifo.so"), Verdict::kRefused,
       t.Path("ok/fifo.so") + " is not a regular file"},
      {"a directory", t.Path("ok"), Verdict::kRefused, "is not a regular file"},
      {"a group-writable directory", t.Path("group/lib.so"), Verdict::kRefused,
       "directory " + t.Path("group") +
           " is writable by group or others and has no sticky bit"},
      {"a world-writable directory", t.Path("world/lib.so"), Verdict::kRefused,
       "directory " + t.Path("world") + " is writable"},
      {"a sticky world-writable directory", t.Path("sticky/lib.so"),
       Verdict::kTrusted, ""},
      {"a relative link", t.Path("links/relative.so"), Verdict::kTrusted, ""},
      {"an absolute link", t.Path("links/absolute.so"), Verdict::kTrusted, ""},
      {"a link to a link", t.Path("links/chain.so"), Verdict::kTrusted, ""},
      {"a link into a group-writable directory", t.Path("links/into_group.so"),
       Verdict::kRefused, "directory " + t.Path("group") + " is writable"},
      {"a link held by a group-writable directory", t.Path("group/out.so"),
       Verdict::kRefused, "directory " + t.Path("group") + " is writable"},
      {"a linked directory", t.Path("dir_link/lib.so"), Verdict::kTrusted, ""},
      {"a linked group-writable directory", t.Path("group_dir_link/lib.so"),
       Verdict::kRefused, "directory " + t.Path("group") + " is writable"},
      {"a loop of links", t.Path("links/loop"), Verdict::kRefused,
       "more than 40 symbolic links on the way"},
      // ".." leaves the directory the link resolved to, as in the kernel.
      {"dot-dot after a linked directory", t.Path("up_link/../lib.so"),
       Verdict::kTrusted, ""},
      {"dot-dot and dot", t.Path("links/./../ok/lib.so"), Verdict::kTrusted,
       ""},
      {"a relative path", "ok/lib.so", Verdict::kRefused,
       "it is not an absolute path"},
      {"an empty path", "", Verdict::kRefused, "it is not an absolute path"},
      {"nothing there", t.Path("ok/absent.so"), Verdict::kNotFound,
       "No such file or directory"},
      {"a file on the way", t.Path("ok/lib.so/lib.so"), Verdict::kNotFound,
       "Not a directory"},
  });
}

TEST(CheckLoadPath, JudgesOwners) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving files to another user needs root";
  }
  Tree t;
  t.Dir("ok", 0755);
  t.Module("ok/foreign.so", 0755);
  t.GiveAway("ok/foreign.so");
  t.Dir("foreign", 0755);
  t.Module("foreign/lib.so", 0755);
  // The module inside keeps its owner, so only the directory's owner can cause this refusal.
  t.GiveAway("foreign");
  t.Dir("sticky", 01777);
  t.Module("sticky/lib.so", 0755);
  t.Module("sticky/foreign.so", 0755);
  t.GiveAway("sticky/foreign.so");
  // The link leads to a file that is accepted when asked for directly, so a refusal here must come
  // from the owner of the link.
  t.Link("sticky/foreign_link.so", "lib.so");
  t.GiveAway("sticky/foreign_link.so");

  ExpectVerdicts({
      {"a file of another user", t.Path("ok/foreign.so"), Verdict::kRefused,
       "file " + t.Path("ok/foreign.so") +
           " is owned by uid 65534, neither root nor the effective user (uid "
           "0)"},
      {"a directory of another user", t.Path("foreign/lib.so"),
       Verdict::kRefused,
       "directory " + t.Path("foreign") + " is owned by uid"},
      {"another user's file under a sticky directory",
       t.Path("sticky/foreign.so"), Verdict::kRefused, "is owned by uid 65534"},
      {"another user's link under a sticky directory",
       t.Path("sticky/foreign_link.so"), Verdict::kRefused,
       "symbolic link " + t.Path("sticky/foreign_link.so") +
           " is owned by uid 65534"},
      {"the owner's file under a sticky directory", t.Path("sticky/lib.so"),
       Verdict::kTrusted, ""},
  });
}

SWCharString Wide(const std::string& utf8) {
  SWCharString wide;
  // A failed conversion is recorded, but the string is still returned and the test goes on.
  EXPECT_TRUE(wide.copyFrom(utf8.c_str()));
  return wide;
}

TEST(CSharedLibrary, LoadsNothingThatTheCheckRefusesAndTracesWhy) {
  Tree t;
  t.Dir("group", 0775);
  t.Module("group/lib.so", 0755);
  const std::string path = t.Path("group/lib.so");
  // Taken before any load, so that the exception and the traces are compared with the check's own
  // words. An empty reason would mean the path was not refused, and the rest would prove nothing.
  const std::string reason = CheckLoadPath(path).reason;
  ASSERT_NE(reason, "");

  CapturingTraceSink sink;
  try {
    CSharedLibrary library(Wide(path), 1, true);
    ADD_FAILURE() << "loaded " << path;
  } catch (const CSharedLibraryException& e) {
    EXPECT_EQ(e.m_lErrorCode, CSharedLibrary::kRefusedPath);
    EXPECT_EQ(quon_testing::Utf8(e.m_ssReason), reason);
  }
  // With false as the last argument a refusal does not throw; it leaves an object with an empty
  // file name.
  CSharedLibrary quiet(Wide(path), 1, false);
  EXPECT_TRUE(quiet.GetFileName().isEmpty());
  // One trace comes from each of the two attempts, the throwing and the quiet one, with the same
  // text.
  EXPECT_EQ(sink.traces(),
            std::vector<std::string>(2, "CSharedLibrary: " + reason));

  // The same file where only its owner can write it loads.
  ASSERT_EQ(::chmod(t.Path("group").c_str(), 0755), 0);
  // Only the directory's mode has changed, which shows that the refusals came from it and not from
  // a module that cannot be loaded. Finding a function in it proves that the library is really
  // there.
  CSharedLibrary library(Wide(path), 1, true);
  EXPECT_NE(library.GetFunction("TamlibTestModuleAnswer", true), nullptr);
}

}  // namespace
}  // namespace TamLib201
