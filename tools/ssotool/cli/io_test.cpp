// Where ssotool writes and reads, run as a process: the files it replaces
// and creates and their modes, links, the pipes and devices it refuses,
// inputs that could block, and write errors on standard output.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"
#include "tools/ssotool/cli/tool_runner.h"

namespace quon_testing {
namespace {

using ::testing::HasSubstr;

// What `token pack` writes for these arguments, as raw bytes.
const std::vector<std::string> kTokenPack = {"token", "pack",        "--token",
                                             "t",     "--server-id", "s"};
const std::string kTokenBuffer = FromHex("64 00000002 00000002 7400 7300");

std::vector<std::string> TokenPackTo(const std::string& path) {
  std::vector<std::string> args = kTokenPack;
  args.insert(args.end(), {"-o", path});
  return args;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The process's umask for one scope; the tool inherits it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(umask(mask)) {}
  ~ScopedUmask() { umask(m_previous); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t m_previous;
};

// A logon token buffer is a credential: a new output file is its owner's
// alone whatever the umask lets through.
TEST(SsotoolFiles, NewFilesAreTheirOwnersAlone) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  const Case kCases[] = {{022, 0600}, {0, 0600}, {077, 0600}, {0277, 0400}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.umask);
    ScopedTempDir dir;
    const ScopedUmask mask(c.umask);
    const ToolRun run = RunTool(TokenPackTo(dir.File("out")));
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    EXPECT_EQ(ModeOf(dir.File("out")), c.mode);
  }
}

// A replaced file of the writer's keeps its permission bits, but never the
// set-user-ID, set-group-ID or sticky bit: the replacement is a new file,
// and those bits mean nothing good on a buffer.
TEST(SsotoolFiles, AReplacedFileKeepsItsPermissionBitsOnly) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  const Case kCases[] = {
      {0640, 0640}, {0604, 0604}, {06755, 0755}, {04700, 0700}, {01644, 0644},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.before);
    ScopedTempDir dir;
    WriteFile(dir.File("out"), "old");
    ASSERT_EQ(chmod(dir.File("out").c_str(), c.before), 0);
    const ToolRun run = RunTool(TokenPackTo(dir.File("out")));
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    EXPECT_EQ(ModeOf(dir.File("out")), c.after);
    EXPECT_EQ(ReadFile(dir.File("out")), kTokenBuffer);
  }
}

// The replacement belongs to whoever writes it: the bits someone else chose
// for their own file are not carried over to it.
TEST(SsotoolFiles, AFileOfSomeoneElseIsReplacedByANewFileOfTheWriters) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a file to another user";
  }
  constexpr uid_t kNobody = 65534;
  ScopedTempDir dir;
  WriteFile(dir.File("out"), "old");
  ASSERT_EQ(chown(dir.File("out").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(dir.File("out").c_str(), 06755), 0);
  const ToolRun run = RunTool(TokenPackTo(dir.File("out")));
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  struct stat info;
  ASSERT_EQ(stat(dir.File("out").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SsotoolFiles, ALinkKeepsPointingAtTheFileItReplaces) {
  ScopedTempDir dir;
  WriteFile(dir.File("target"), "old");
  ASSERT_EQ(chmod(dir.File("target").c_str(), 0640), 0);
  ASSERT_EQ(symlink("target", dir.File("link").c_str()), 0);
  const ToolRun run = RunTool(TokenPackTo(dir.File("link")));
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  struct stat info;
  ASSERT_EQ(lstat(dir.File("link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ModeOf(dir.File("target")), 0640u);
  EXPECT_EQ(ReadFile(dir.File("target")), kTokenBuffer);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link", "target"}));
}

// Writing into a pipe or a device could block forever or reach something
// that is no file; the tool refuses, and leaves it as it was. Each pipe has
// a reader, so that a tool that did write could not block.
TEST(SsotoolFiles, RefusesToWriteIntoPipesDevicesAndDirectories) {
  ScopedTempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const int reader = open(dir.File("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(mkdir(dir.File("directory").c_str(), 0700), 0);
  ASSERT_EQ(symlink("fifo", dir.File("link-to-fifo").c_str()), 0);
  ASSERT_EQ(symlink("nothing", dir.File("dangling").c_str()), 0);
  const std::string kOnly =
      "; only regular files are replaced, and - writes standard output\n";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case kCases[] = {
      {TokenPackTo(dir.File("fifo")),
       "cannot write " + dir.File("fifo") + ": a named pipe" + kOnly},
      {TokenPackTo(dir.File("link-to-fifo")),
       "cannot write " + dir.File("link-to-fifo") + ": a named pipe" + kOnly},
      {TokenPackTo("/dev/full"), "cannot write /dev/full: a device" + kOnly},
      {TokenPackTo(dir.File("directory")),
       "cannot write " + dir.File("directory") + ": a directory" + kOnly},
      {TokenPackTo(dir.File("dangling")),
       "cannot write " + dir.File("dangling") +
           ": a symbolic link to a file that does not exist" + kOnly},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_EQ(run.err, "ssotool token pack: " + c.line);
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0) << "the pipe got bytes";
  }
  const std::string kUnpackOnly = "ssotool unpack: cannot write " +
                                  dir.File("fifo") + ": a named pipe" + kOnly;
  const ToolRun messageOut =
      RunTool({"unpack", "--message-out", dir.File("fifo"), "-o", "-"},
              FromHex("05 00000006 610a0a0a2e00 00000001 41"));
  EXPECT_EQ(messageOut.exit_code, 1) << ::testing::PrintToString(messageOut);
  EXPECT_EQ(messageOut.err, kUnpackOnly);
  close(reader);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"dangling", "directory",
                                                     "fifo", "link-to-fifo"}));
}

TEST(SsotoolFiles, WritesStandardOutputForADashAndNothingToTheNullDevice) {
  const ToolRun toStdout = RunTool(TokenPackTo("-"));
  EXPECT_EQ(toStdout.exit_code, 0) << ::testing::PrintToString(toStdout);
  EXPECT_EQ(toStdout.out, kTokenBuffer);
  const ToolRun toNull = RunTool(TokenPackTo("/dev/null"));
  EXPECT_EQ(toNull.exit_code, 0) << ::testing::PrintToString(toNull);
  EXPECT_EQ(toNull.out, "");
}

// Opening a named pipe without a writer would wait for one forever; it
// reads as empty instead. A pipe whose writer is there, as a shell passes
// "<(command)", is read whole.
TEST(SsotoolFiles, ReadsPipesByNameWithoutWaitingForAWriter) {
  ScopedTempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  RunOptions bounded;
  bounded.deadline_seconds = 30;
  const ToolRun noWriter = RunToolWith({"inspect", dir.File("fifo")}, bounded);
  EXPECT_EQ(noWriter.exit_code, 1) << ::testing::PrintToString(noWriter);
  EXPECT_EQ(noWriter.err, "ssotool inspect: " + dir.File("fifo") +
                              " holds no buffer (0 bytes)\n");

  // The read end is left to the tool (no close-on-exec); the write end is
  // ours and closed once the buffer is in the pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFD, FD_CLOEXEC), 0);
  ASSERT_EQ(write(fds[1], kTokenBuffer.data(), kTokenBuffer.size()),
            static_cast<ssize_t>(kTokenBuffer.size()));
  close(fds[1]);
  const ToolRun substituted = RunToolWith(
      {"token", "unpack", "--json", "/dev/fd/" + std::to_string(fds[0])},
      bounded);
  close(fds[0]);
  EXPECT_EQ(substituted.exit_code, 0) << ::testing::PrintToString(substituted);
  EXPECT_THAT(substituted.out, HasSubstr("\"logon_token\":\"t\""));
}

// Every command that writes standard output reports a write error there
// with exit 1, as the buffer commands do, instead of losing its output
// silently.
TEST(SsotoolFiles, EveryCommandReportsAFailedStandardOutput) {
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full to write to";
  }
  const quon_testing::ScopedRegistry registry(
      quon_testing::PluginDir("reference"));
  struct Case {
    std::vector<std::string> args;
    std::string command;
  };
  const Case kCases[] = {
      {{"check"}, "ssotool check"},
      {{"demo"}, "ssotool demo"},
      {{"--help"}, "ssotool"},
      {{"--version"}, "ssotool"},
      {{"--bash-completion"}, "ssotool"},
      {{"check", "--json"}, "ssotool check"},
      {{"params"}, "ssotool params"},
      {{"error", "7109"}, "ssotool error"},
      {{"token", "unpack", "--help"}, "ssotool token unpack"},
      {kTokenPack, "ssotool token pack"},
      {{"inspect", "--json", "--in-format", "hex"}, "ssotool inspect"},
  };
  RunOptions full;
  full.stdout_path = "/dev/full";
  full.input = "64 00000002 00000002 7400 7300";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    const ToolRun run = RunToolWith(c.args, full);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_EQ(run.err, c.command +
                           ": cannot write standard output: No space left on "
                           "device\n");
  }
}

}  // namespace
}  // namespace quon_testing
