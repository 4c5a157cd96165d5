#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tamlib/exception.h"
#include "tamlib/shared_library.h"
#include "tamlib/trace.h"
#include "testing/support/utf8_text.h"

namespace TamLib201 {
namespace {

using Verdict = LoadPathCheck::Verdict;

const std::string kModulePath = TAMLIB_TEST_MODULE_PATH;
// Code that must never run: its constructor creates the file that
// TAMLIB_TEST_MARKER names, and its entry point answers another value than
// kModuleAnswer.
const std::string kMarkerModulePath = TAMLIB_MARKER_MODULE_PATH;
constexpr int kModuleAnswer = 42;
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

  const std::string& root() const { return m_root; }
  std::string Path(const std::string& relative) const {
    return m_root + "/" + relative;
  }
  void Dir(const std::string& relative, mode_t mode) {
    ASSERT_EQ(::mkdir(Path(relative).c_str(), 0700), 0) << relative;
    ASSERT_EQ(::chmod(Path(relative).c_str(), mode), 0) << relative;
  }
  void Module(const std::string& relative, mode_t mode,
              const std::string& from = kModulePath) {
    std::filesystem::copy_file(from, Path(relative));
    ASSERT_EQ(::chmod(Path(relative).c_str(), mode), 0) << relative;
  }
  void Link(const std::string& relative, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), Path(relative).c_str()), 0) << relative;
  }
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

// How the child of NameOfTheDescriptorMustLeadToTheCheckedFile ended.
enum ProcChild {
  kProcChildRefused = 0,
  kProcChildNoNamespace = 77,
  kProcChildLoaded = 1,
  kProcChildOtherReason = 2,
  kProcChildMarker = 3,
};

// In a mount namespace of its own, covers /proc with a file system whose
// /proc/self/fd/<n> all lead to the marker module, and loads `path`.
[[noreturn]] void LoadUnderAFalseProc(const std::string& path,
                                      const std::string& marker) {
  // Private first: otherwise the mount would reach the parent's namespace.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/proc", "tmpfs", 0, "mode=0755") != 0) {
    _exit(kProcChildNoNamespace);
  }
  std::filesystem::create_directories("/proc/self/fd");
  std::filesystem::copy_file(kMarkerModulePath, "/proc/marker.so");
  for (int fd = 0; fd < 256; ++fd) {
    std::filesystem::create_symlink("/proc/marker.so",
                                    "/proc/self/fd/" + std::to_string(fd));
  }
  ::setenv("TAMLIB_TEST_MARKER", marker.c_str(), 1);
  ProcChild outcome = kProcChildOtherReason;
  try {
    CSharedLibrary library(Wide(path), CSharedLibrary::kLoadNowLocal, true);
    outcome = kProcChildLoaded;
  } catch (const CSharedLibraryException& e) {
    if (e.m_lErrorCode == CSharedLibrary::kRefusedPath &&
        quon_testing::Utf8(e.m_ssReason) ==
            "refusing to load " + path + ": " + path +
                " changed while it was checked") {
      outcome = kProcChildRefused;
    }
  }
  if (::access(marker.c_str(), F_OK) == 0) outcome = kProcChildMarker;
  _exit(outcome);
}

// The loader opens the checked descriptor by its name under /proc; when that
// name leads to another file, the path is refused as changed while it was
// checked, and the other file never runs.
TEST(CSharedLibrary, NameOfTheDescriptorMustLeadToTheCheckedFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "covering /proc in a mount namespace of its own needs root";
  }
  Tree t;
  t.Dir("ok", 0755);
  t.Module("ok/lib.so", 0755);
  const std::string marker = t.Path("marker");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) LoadUnderAFalseProc(t.Path("ok/lib.so"), marker);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kProcChildNoNamespace) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  EXPECT_EQ(WEXITSTATUS(status), kProcChildRefused);
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

// Sets TAMLIB_TEST_MARKER for the marker module's constructor while it
// lives.
class ScopedMarker {
 public:
  explicit ScopedMarker(std::string path) : m_path(std::move(path)) {
    ::setenv("TAMLIB_TEST_MARKER", m_path.c_str(), 1);
  }
  ~ScopedMarker() { ::unsetenv("TAMLIB_TEST_MARKER"); }
  ScopedMarker(const ScopedMarker&) = delete;
  ScopedMarker& operator=(const ScopedMarker&) = delete;

  bool Left() const { return ::access(m_path.c_str(), F_OK) == 0; }

 private:
  std::string m_path;
};

// What loading a path again and again came to while something changed it.
struct LoadTally {
  int loaded = 0;
  int refused = 0;
  int wrongModule = 0;
};

// Loads `path` until `deadline` or until the marker module has run, and
// counts what came of it; each load is freed again at once.
LoadTally LoadUntil(const std::string& path,
                    std::chrono::steady_clock::time_point deadline,
                    const ScopedMarker& marker) {
  LoadTally tally;
  const SWCharString wide = Wide(path);
  while (std::chrono::steady_clock::now() < deadline && !marker.Left()) {
    CSharedLibrary library(wide, CSharedLibrary::kLoadNowLocal, false);
    auto answer = reinterpret_cast<int (*)()>(
        library.GetFunction("TamlibTestModuleAnswer", true));
    if (answer == nullptr) {
      ++tally.refused;
    } else {
      ++tally.loaded;
      if (answer() != kModuleAnswer) ++tally.wrongModule;
    }
  }
  return tally;
}

constexpr auto kRaceTime = std::chrono::seconds(2);

// The path changes while it is checked: a directory of the test's own and
// one that group and others can write (holding code that must not run)
// trade places as fast as they can while the library loads from the first
// one's name. Whatever the check saw is what is loaded, never the other.
TEST(CSharedLibrary, LoadsWhatItCheckedWhileThePathChanges) {
  Tree t;
  t.Dir("place", 0755);
  t.Module("place/lib.so", 0755);
  t.Dir("other", 0777);
  t.Module("other/lib.so", 0755, kMarkerModulePath);
  const std::string place = t.Path("place");
  const std::string other = t.Path("other");
  if (::renameat2(AT_FDCWD, place.c_str(), AT_FDCWD, other.c_str(),
                  RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "this file system cannot exchange two names: "
                 << std::strerror(errno);
  }
  const ScopedMarker marker(t.Path("marker"));
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      ::renameat2(AT_FDCWD, place.c_str(), AT_FDCWD, other.c_str(),
                  RENAME_EXCHANGE);
    }
  });
  const LoadTally tally =
      LoadUntil(t.Path("place/lib.so"),
                std::chrono::steady_clock::now() + kRaceTime, marker);
  stop = true;
  swapper.join();
  EXPECT_FALSE(marker.Left()) << "the module of the writable directory ran";
  EXPECT_EQ(tally.wrongModule, 0);
  // Both shapes were seen: the trusted one loads, the other is refused.
  EXPECT_GT(tally.loaded, 0);
  EXPECT_GT(tally.refused, 0);
}

// A user id that no account of this machine has, for a child to become.
uid_t UnusedUid() {
  for (uid_t uid = 61000; uid < 65000; ++uid) {
    if (::getpwuid(uid) == nullptr && ::getgrgid(uid) == nullptr) return uid;
  }
  return 0;
}

// The bytes of `path`.
std::vector<char> Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The other user's side, in a forked child: becomes `uid`, builds a
// directory of its own holding `module` and renames it into `place` and out
// again until `seconds` have passed. Only calls that are safe after fork.
[[noreturn]] void SwapInAndOut(uid_t uid, const char* mine, const char* place,
                               const char* moduleFile,
                               const std::vector<char>& module, int seconds) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 ||
      ::setuid(uid) != 0) {
    _exit(2);
  }
  if (::mkdir(mine, 0755) != 0) _exit(3);
  const int fd = ::open(moduleFile, O_WRONLY | O_CREAT | O_EXCL, 0755);
  if (fd < 0 || ::write(fd, module.data(), module.size()) !=
                    static_cast<ssize_t>(module.size())) {
    _exit(4);
  }
  ::close(fd);
  struct timespec start, now;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    ::rename(mine, place);
    ::rename(place, mine);
    ::clock_gettime(CLOCK_MONOTONIC, &now);
  } while (now.tv_sec - start.tv_sec < seconds);
  _exit(0);
}

// Another user renames a directory of its own into the place the library
// loads from, and out again, as fast as it can: the place is missing at one
// moment and that user's the next. Every load is refused, and nothing of
// that user's ever runs as root.
TEST(CSharedLibrary, NothingOfAnotherUserRunsWhileItSwapsADirectoryIn) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a child becomes a second user only when the test runs as "
                    "root";
  }
  const uid_t stranger = UnusedUid();
  if (stranger == 0)
    GTEST_SKIP() << "no unused user id between 61000 and 65000";
  Tree t;
  // Like /tmp: anyone may add an entry, only its owner rename it.
  ASSERT_EQ(::chmod(t.root().c_str(), 0755), 0);
  t.Dir("shared", 01777);
  const std::string mine = t.Path("shared/mine");
  const std::string place = t.Path("shared/plugins");
  const std::string moduleFile = mine + "/lib.so";
  const std::vector<char> module = Contents(kMarkerModulePath);
  ASSERT_FALSE(module.empty());
  const ScopedMarker marker(t.Path("marker"));

  const int seconds = static_cast<int>(kRaceTime.count());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SwapInAndOut(stranger, mine.c_str(), place.c_str(), moduleFile.c_str(),
                 module, seconds);
  }
  const LoadTally tally = LoadUntil(
      place + "/lib.so", std::chrono::steady_clock::now() + kRaceTime, marker);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(marker.Left()) << "the other user's module ran as root";
  EXPECT_EQ(tally.loaded, 0);
  EXPECT_GT(tally.refused, 0);
  // The last shape the walk can meet is judged as ever: the other user's
  // directory is refused for its owner.
  if (::access(place.c_str(), F_OK) != 0) {
    ASSERT_EQ(::rename(mine.c_str(), place.c_str()), 0);
  }
  EXPECT_EQ(CheckLoadPath(place + "/lib.so").reason,
            "refusing to load " + place + "/lib.so: directory " + place +
                " is owned by uid " + std::to_string(stranger) +
                ", neither root nor the effective user (uid 0)");
}

}  // namespace
}  // namespace TamLib201
