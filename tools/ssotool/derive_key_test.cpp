// ssotool derive-key as a process: the key it derives against one worked
// by another HMAC-SHA-256, and the key files and names it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tools/ssotool/tool_runner.h"

namespace {

using quon_testing::RunTool;
using quon_testing::ScopedTempDir;
using quon_testing::ToolRun;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs derive-key as a separate process and compares its exit code, standard output and standard
// error. Each test makes a temporary directory, and KeyFile writes the key file there with the
// permissions that the case asks for. One test checks printed keys, the other two check refusals:
// exit code 1 for an unsuitable key file, 2 for an unsuitable name. The key below is 64 hex
// digits, so 32 bytes, within the accepted 16 to 64.
constexpr char kUserKey[] =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::string KeyFile(const ScopedTempDir& dir, const std::string& text,
                    mode_t mode) {
  const std::string path = dir.File("user.key");
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and
  // closed before the mode changes and the tool reads it. Opening truncates, so a later case in
  // the same directory replaces the earlier key.
  std::ofstream(path) << text;
  // An explicit chmod gives the exact mode whatever the umask is. The modes used here keep the
  // owner's write bit, which lets the next case rewrite the file.
  chmod(path.c_str(), mode);
  return path;
}

TEST(SsotoolDeriveKey, PrintsTheServersKeyLineForItsConfig) {
  const ScopedTempDir dir;
  struct Case {
    std::string file_text;
    std::string server;
    std::string line;
  };
  // Worked by Python's hmac over the same input.
  const Case kCases[] = {
      {std::string(kUserKey) + "\n", "srv-01",
       "ServerKey.alice=4cc304ba37c3374b5eed30c6d70749891c1b05a03280dc3d91345e"
       "a8e42fb193\n"},
      // Upper case and blanks around the digits read the same.
      {"  000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\r\n",
       "srv-01",
       "ServerKey.alice=4cc304ba37c3374b5eed30c6d70749891c1b05a03280dc3d91345e"
       "a8e42fb193\n"},
      // The server a caller names with an empty name.
      {kUserKey, "",
       "ServerKey.alice=cf1f8a171f6acc151296ccec89bc3823fb1815bfeefb93f0df60f6"
       "644b94a83c\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file_text + " for '" + c.server + "'");
    // The name is joined to --server= so that the empty one still travels as a single argument
    // with an empty value.
    const ToolRun run =
        RunTool({"derive-key", "--user", "alice", "--server=" + c.server,
                 "--secret-file", KeyFile(dir, c.file_text, 0600)});
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(run.err, "");
  }
}

TEST(SsotoolDeriveKey, RefusesKeyFilesThatAreNotPrivateKeys) {
  const ScopedTempDir dir;
  struct Case {
    std::string file_text;
    mode_t mode;
    std::string error;
  };
  // The first two cases fail on mode bits, 0602 showing that write access alone is enough. The
  // others are private but malformed: 30 digits make 15 bytes, one too few; 65 digits are odd; 130
  // digits make 65 bytes, one too many; the last has an even 32 characters, so only the digit
  // check refuses it.
  const Case kCases[] = {
      {kUserKey, 0640, "others may read or change it (mode 0640)"},
      {kUserKey, 0602, "others may read or change it (mode 0602)"},
      {"00112233445566778899aabbccddee", 0600, "does not hold a user's key"},
      {std::string(kUserKey) + "0", 0600, "does not hold a user's key"},
      {std::string(130, 'a'), 0600, "does not hold a user's key"},
      {"not-hex-not-hex-not-hex-not-hex-", 0600, "does not hold a user's key"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    const ToolRun run =
        RunTool({"derive-key", "--user", "alice", "--server", "srv-01",
                 "--secret-file", KeyFile(dir, c.file_text, c.mode)});
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(c.error));
    // A refused file's contents are never shown.
    EXPECT_THAT(run.err, Not(HasSubstr(c.file_text.substr(0, 16))));
  }
  // A directory can be opened for reading, so it is the file type check after the open that
  // refuses it, before its mode is looked at.
  const ToolRun directory =
      RunTool({"derive-key", "--user", "alice", "--server", "srv-01",
               "--secret-file", dir.path()});
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_THAT(directory.err, HasSubstr("is not a regular file"));
}

TEST(SsotoolDeriveKey, RefusesNamesThatNoConfigCouldHold) {
  const ScopedTempDir dir;
  const std::string key = KeyFile(dir, kUserKey, 0600);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The key file is good here, so only the name can cause the failure. 256 bytes is one past the
  // limit, and the lone byte E9 starts a UTF-8 sequence that nothing continues.
  const Case kCases[] = {
      {{"--user=", "--server", "s"},
       "ssotool: derive-key: --user needs a name"},
      {{"--user", "a=b", "--server", "s"},
       "ssotool: derive-key: --user cannot hold '=' or a line end in a config "
       "file"},
      {{"--user", "alice", "--server", std::string(256, 's')},
       "ssotool: derive-key: --server must be at most 255 bytes of UTF-8"},
      {{"--user", "caf\xe9", "--server", "s"},
       "ssotool: derive-key: --user is not valid UTF-8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"derive-key", "--secret-file", key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, "");
    // The whole of standard error is compared, so any additional output would fail the test.
    EXPECT_EQ(run.err, c.error + "\n");
  }
}

}  // namespace
