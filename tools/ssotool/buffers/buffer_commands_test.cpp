// The buffer commands, run as processes: goldens of fixed buffers, round
// trips in every format, every refusal of the unpackers, and bad encodings.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tools/ssotool/cli/tool_runner.h"

namespace quon_testing {
namespace {

using ::testing::HasSubstr;

const std::string kTestData = SSOTOOL_TESTDATA_DIR;

std::string TestData(const std::string& name) { return kTestData + "/" + name; }

TEST(SsotoolBuffers, ShowsFixedBuffersExactlyAsTheGoldens) {
  struct Case {
    std::vector<std::string> command;
    const char* buffer;
    const char* golden;
  };
  const Case kCases[] = {
      {{"unpack"}, "sso_basic.hex", "sso_basic.unpack.txt"},
      {{"unpack", "--json"}, "sso_basic.hex", "sso_basic.unpack.json"},
      {{"unpack"}, "sso_texts.hex", "sso_texts.unpack.txt"},
      {{"token", "unpack"}, "token.hex", "token.unpack.txt"},
      {{"token", "unpack", "--json"}, "token.hex", "token.unpack.json"},
      {{"inspect"}, "sso_basic.hex", "sso_basic.inspect.txt"},
      {{"inspect", "--json"}, "sso_basic.hex", "sso_basic.inspect.json"},
      {{"inspect", "--json"}, "sso_texts.hex", "sso_texts.inspect.json"},
      {{"inspect", "--json"}, "token.hex", "token.inspect.json"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.golden);
    const std::string golden = ReadFile(TestData(c.golden));
    // From the hex file by name, and as raw bytes on standard input.
    std::vector<std::string> fromFile = c.command;
    fromFile.insert(fromFile.end(), {"--in-format", "hex", TestData(c.buffer)});
    const ToolRun byName = RunTool(fromFile);
    EXPECT_EQ(byName.exit_code, 0) << ::testing::PrintToString(byName);
    EXPECT_EQ(byName.out, golden);
    EXPECT_EQ(byName.err, "");
    const ToolRun raw =
        RunTool(c.command, FromHex(Trimmed(ReadFile(TestData(c.buffer)))));
    EXPECT_EQ(raw.exit_code, 0) << ::testing::PrintToString(raw);
    EXPECT_EQ(raw.out, golden);
  }
}

// The message in each format, as --message-file takes it and --message-out
// writes it.
struct Encoded {
  const char* format;
  std::string message;
};
const std::string kMessage("\x00\x01\xffmessage\n\x80", 12);
const Encoded kFormats[] = {
    {"raw", kMessage},
    {"hex", "0001ff6d6573736167650a80\n"},
    {"base64", "AAH/bWVzc2FnZQqA\n"},
};

TEST(SsotoolBuffers, PackThenUnpackGivesBackWhatWentInInEveryFormat) {
  const std::string ids[4] = {"Grüße", "日本🔑", "", "four\tth"};
  for (const Encoded& in : kFormats) {
    for (const Encoded& out : kFormats) {
      for (const bool throughFiles : {true, false}) {
        SCOPED_TRACE(std::string("message in ") + in.format + ", buffer in " +
                     out.format + (throughFiles ? ", files" : ", pipes"));
        ScopedTempDir dir;
        WriteFile(dir.File("message"), in.message);
        std::vector<std::string> pack = {
            "pack",    "--kind",       "9",        "--id1",
            ids[0],    "--id2",        ids[1],     "--id3",
            ids[2],    "--id4",        ids[3],     "--in-format",
            in.format, "--out-format", out.format, "--message-file"};
        pack.push_back(throughFiles ? dir.File("message") : "-");
        if (throughFiles) pack.insert(pack.end(), {"-o", dir.File("buffer")});
        const ToolRun packed =
            RunTool(pack, throughFiles ? std::string() : in.message);
        ASSERT_EQ(packed.exit_code, 0) << ::testing::PrintToString(packed);

        std::vector<std::string> unpack = {
            "unpack",        "--json",
            "--in-format",   out.format,
            "--out-format",  out.format,
            "--message-out", dir.File("message.out")};
        if (throughFiles) unpack.push_back(dir.File("buffer"));
        const ToolRun unpacked =
            RunTool(unpack, throughFiles ? std::string() : packed.out);
        ASSERT_EQ(unpacked.exit_code, 0) << ::testing::PrintToString(unpacked);

        const nlohmann::json fields = nlohmann::json::parse(unpacked.out);
        EXPECT_EQ(fields["kind"], 9);
        for (int i = 0; i < 4; ++i) {
          EXPECT_EQ(fields["id" + std::to_string(i + 1)], ids[i]);
        }
        EXPECT_EQ(fields["message_hex"], Trimmed(kFormats[1].message));
        EXPECT_EQ(ReadFile(dir.File("message.out")), out.message);
      }
    }
  }
}

TEST(SsotoolBuffers, TokenPackThenUnpackGivesBackWhatWentInInEveryFormat) {
  struct Texts {
    std::string token;
    std::string server_id;
  };
  const Texts kTexts[] = {{"tök 🔑", "сервер-1"}, {"", ""}, {"a\nb", "\"q\""}};
  for (const Encoded& format : kFormats) {
    for (const Texts& texts : kTexts) {
      SCOPED_TRACE(std::string(format.format) + ": " + texts.token);
      const ToolRun packed =
          RunTool({"token", "pack", "--token", texts.token, "--server-id",
                   texts.server_id, "--out-format", format.format});
      ASSERT_EQ(packed.exit_code, 0) << ::testing::PrintToString(packed);
      const ToolRun unpacked =
          RunTool({"token", "unpack", "--json", "--in-format", format.format},
                  packed.out);
      ASSERT_EQ(unpacked.exit_code, 0) << ::testing::PrintToString(unpacked);
      const nlohmann::json fields = nlohmann::json::parse(unpacked.out);
      EXPECT_EQ(fields["logon_token"], texts.token);
      EXPECT_EQ(fields["server_id"], texts.server_id);
    }
  }
}

TEST(SsotoolBuffers, MessageGivenAsHexPacksUnchanged) {
  const ToolRun packed =
      RunTool({"pack", "--kind", "99", "--id1", "x", "--message-hex",
               "00 ff 10", "--out-format", "hex"});
  ASSERT_EQ(packed.exit_code, 0) << ::testing::PrintToString(packed);
  // kind 99, N 6 ("x\n\n\n." and its zero byte), M 3, the message.
  EXPECT_EQ(packed.out, "6300000006780a0a0a2e000000000300ff10\n");
}

// Every way the library refuses a buffer: one line on standard error with
// the library's own text, exit 1, nothing on standard output and no output
// file left behind.
TEST(SsotoolBuffers, RefusedBuffersFailWithTheLibrarysTextAndLeaveNoFile) {
  struct Case {
    const char* why;
    std::vector<std::string> command;
    const char* hex;
    const char* message;
  };
  const std::string kUnpack =
      "ssotool unpack: the library refused the buffer: ";
  const std::string kToken =
      "ssotool token unpack: the library refused the buffer: ";
  const Case kCases[] = {
      {"kind 0",
       {"unpack"},
       "00 00000006 610a0a0a2e00 00000000",
       "CSSOBufferHelper::UnPackBuffer(): invalid input parameters: invalid "
       "SSO kind"},
      {"kind 200",
       {"unpack"},
       "c8 00000006 610a0a0a2e00 00000000",
       "invalid SSO kind"},
      {"a logon token buffer",
       {"unpack"},
       "64 00000001 00000001 00 00",
       "invalid SSO kind"},
      {"5 bytes",
       {"unpack"},
       "05 00000001",
       "UnPackBuffer: invalid input parameters: ID buffer not properly "
       "terminated"},
      {"N is zero",
       {"unpack"},
       "05 00000000 00000000",
       "UnPackBuffer: invalid input parameters: ID buffer is empty"},
      {"N runs past the end",
       {"unpack"},
       "05 00000010 4100",
       "UnPackBuffer: invalid input parameters: ID buffer runs past the end "
       "of the buffer"},
      {"last ID byte not zero",
       {"unpack"},
       "05 00000002 4141 00000000",
       "ID buffer not properly terminated"},
      {"zero byte inside the ID",
       {"unpack"},
       "05 00000007 6100620a0a2e00",
       "UnPackBuffer: invalid input parameters: ID buffer holds a zero byte "
       "before its end"},
      {"three ID elements",
       {"unpack"},
       "05 00000006 610a620a6300 00000000",
       "UnPackBuffer: invalid input parameters: ID buffer has 3 elements, "
       "expected 4"},
      {"five ID elements",
       {"unpack"},
       "05 0000000a 610a620a630a640a6500",
       "ID buffer has 5 elements, expected 4"},
      {"message runs past the end",
       {"unpack"},
       "05 00000006 610a0a0a2e00 0000000a 4142",
       "UnPackBuffer: invalid input parameters: message runs past the end of "
       "the buffer"},
      {"malformed UTF-8 in an ID",
       {"unpack"},
       "05 00000006 ff0a0a0a2e00",
       "malformed UTF-8"},
      {"an SSO buffer",
       {"token", "unpack"},
       "05 00000006 610a0a0a2e00",
       "CSSOBufferHelper::UnPackBuffer() -- Wrong buffer type passed in."},
      {"8 bytes",
       {"token", "unpack"},
       "64 00000001 000000",
       "CSSOBufferHelper::UnPackBuffer() -- Buffer truncated."},
      {"token runs past the end",
       {"token", "unpack"},
       "64 00000005 00000001 4100",
       "CSSOBufferHelper::UnPackBuffer() -- Logon token runs past the end of "
       "the buffer."},
      {"server ID runs past the end",
       {"token", "unpack"},
       "64 00000002 00000001 4100",
       "CSSOBufferHelper::UnPackBuffer() -- Server ID runs past the end of the "
       "buffer."},
      {"token without its zero byte",
       {"token", "unpack"},
       "64 00000002 00000001 4142 00",
       "CSSOBufferHelper::UnPackBuffer() -- Logon token not properly "
       "terminated."},
      {"server ID without its zero byte",
       {"token", "unpack"},
       "64 00000001 00000002 00 4142",
       "CSSOBufferHelper::UnPackBuffer() -- Server ID not properly "
       "terminated."},
      {"malformed UTF-8 in the token",
       {"token", "unpack"},
       "64 00000002 00000001 c000 00",
       "malformed UTF-8"},
      {"inspect: a refused SSO buffer",
       {"inspect"},
       "05 00000010 4100",
       "ID buffer runs past the end of the buffer"},
      {"inspect: a refused logon token buffer",
       {"inspect"},
       "64 0000",
       "Buffer truncated."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir dir;
    WriteFile(dir.File("in"), FromHex(c.hex));
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {dir.File("in"), "-o", dir.File("out")});
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, "");
    std::string prefix = "ssotool";
    for (const std::string& word : c.command) prefix += " " + word;
    EXPECT_EQ(run.err.rfind(prefix + ": the library refused the buffer: ", 0),
              0u)
        << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in"});
  }
}

TEST(SsotoolBuffers, RefusalLeavesAnExistingOutputFileAsItWas) {
  ScopedTempDir dir;
  WriteFile(dir.File("out"), "keep me");
  const ToolRun run =
      RunTool({"unpack", "-o", dir.File("out")}, FromHex("05 00000010 4100"));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFile(dir.File("out")), "keep me");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out"});
}

TEST(SsotoolBuffers, RefusesWhatIsNoBufferOfThisFormat) {
  struct Case {
    std::vector<std::string> command;
    std::string input;
    const char* message;
  };
  const Case kCases[] = {
      {{"inspect"},
       FromHex("00 00000001 00"),
       "ssotool inspect: not an SSO buffer or logon token buffer: first byte "
       "0\n"},
      {{"inspect"},
       FromHex("65"),
       "ssotool inspect: not an SSO buffer or logon token buffer: first byte "
       "101\n"},
      {{"inspect"},
       FromHex("ff 00"),
       "ssotool inspect: not an SSO buffer or logon token buffer: first byte "
       "255\n"},
      {{"inspect"},
       "",
       "ssotool inspect: standard input holds no buffer (0 "
       "bytes)\n"},
      {{"unpack"},
       "",
       "ssotool unpack: standard input holds no buffer (0 "
       "bytes)\n"},
      {{"token", "unpack"},
       "",
       "ssotool token unpack: standard input holds no buffer (0 bytes)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = RunTool(c.command, c.input);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message);
  }
}

// The kind is checked as usage (usage_test.cpp); an empty first ID is the
// library's to refuse.
TEST(SsotoolBuffers, RefusedPackingFailsWithTheLibrarysTextAndLeavesNoFile) {
  ScopedTempDir dir;
  const ToolRun run =
      RunTool({"pack", "--kind", "1", "--id1", "", "-o", dir.File("out")});
  EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
  EXPECT_EQ(run.err,
            "ssotool pack: the library refused to pack the buffer: "
            "PackBuffer: invalid input parameters: unexpected SSO kind or "
            "NULL pointer\n");
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(SsotoolBuffers, TruncatedOrInvalidEncodingsFailClearly) {
  struct Case {
    std::vector<std::string> command;
    std::string input;
    const char* message;
  };
  const Case kCases[] = {
      {{"unpack", "--in-format", "hex"},
       "0500000006610a0a0a2e0",
       "ssotool unpack: standard input: truncated hex input: an odd number of "
       "hex digits"},
      {{"token", "unpack", "--in-format", "base64"},
       "ZAAAAA",
       "ssotool token unpack: standard input: truncated base64 input: 6 "
       "characters, not a multiple of 4"},
      {{"inspect", "--in-format", "base64"},
       "ZAAAAAEAAAABAA",
       "truncated base64 input"},
      {{"unpack", "--in-format", "hex"},
       "05zz",
       "ssotool unpack: standard input: invalid hex input: 'z' at offset 2 is "
       "not a hex digit"},
      {{"unpack", "--in-format", "base64"},
       "BQ=A",
       "invalid base64 input: '=' at offset 2 is padding before the end"},
      {{"unpack", "--in-format", "base64"},
       "BQ*A",
       "invalid base64 input: '*' at offset 2 is not a base64 character"},
      {{"pack", "--kind", "1", "--id1", "x", "--message-file", "-",
        "--in-format", "hex"},
       "abc",
       "ssotool pack: standard input: truncated hex input"},
      {{"pack", "--kind", "1", "--id1", "x", "--message-hex", "a"},
       "",
       "ssotool pack: --message-hex: truncated hex input"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    ScopedTempDir dir;
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"-o", dir.File("out")});
    const ToolRun run = RunTool(args, c.input);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_TRUE(dir.Entries().empty());
  }
}

TEST(SsotoolBuffers, ReportsAnInputFileThatCannotBeRead) {
  const ToolRun run = RunTool({"unpack", "/nonexistent/buffer"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "ssotool unpack: cannot open /nonexistent/buffer: No such file or "
            "directory\n");
}

TEST(SsotoolBuffers, TokenPackReadsTheTokenFromAFileOrStandardInput) {
  struct Case {
    const char* why;
    std::string contents;
    bool from_stdin;
    std::string token;
  };
  const Case kCases[] = {
      {"a file", "tök-123", false, "tök-123"},
      {"a text file's line feed is no part of it", "tök-123\n", false,
       "tök-123"},
      {"nor its CR LF", "t\r\n", false, "t"},
      {"only one line feed is dropped", "two\n\n", false, "two\n"},
      {"an empty file", "", false, ""},
      {"standard input", "from stdin\n", true, "from stdin"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir dir;
    WriteFile(dir.File("token"), c.contents);
    const ToolRun packed =
        RunTool({"token", "pack", "--token-file",
                 c.from_stdin ? "-" : dir.File("token"), "--server-id", "s",
                 "--out-format", "base64"},
                c.from_stdin ? c.contents : "");
    ASSERT_EQ(packed.exit_code, 0) << ::testing::PrintToString(packed);
    const ToolRun unpacked = RunTool(
        {"token", "unpack", "--json", "--in-format", "base64"}, packed.out);
    ASSERT_EQ(unpacked.exit_code, 0) << ::testing::PrintToString(unpacked);
    EXPECT_EQ(nlohmann::json::parse(unpacked.out)["logon_token"], c.token);
  }
}

TEST(SsotoolBuffers, TokenPackRefusesATokenFileItCannotUse) {
  ScopedTempDir dir;
  WriteFile(dir.File("latin1"), "caf\xe9");
  WriteFile(dir.File("large"), std::string(1025, 't'));
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case kCases[] = {
      {{"--token-file", dir.File("latin1")},
       "the logon token in " + dir.File("latin1") + " is not valid UTF-8"},
      {{"--token-file", dir.File("large"), "--max-input", "1K"},
       dir.File("large") +
           " is larger than the input limit of 1024 bytes (--max-input "
           "raises it)"},
      {{"--token-file", dir.File("missing")},
       "cannot open " + dir.File("missing") + ": No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {"token", "pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ssotool token pack: " + c.line + "\n");
  }
}

TEST(SsotoolBuffers, TokenPackHelpSaysWhyATokenBelongsInAFile) {
  const ToolRun run = RunTool({"token", "pack", "--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, HasSubstr("--token-file"));
  EXPECT_THAT(run.out,
              HasSubstr("Every local user can read a process's command line"));
}

// Input is read up to a limit, so that an endless or huge input fails
// instead of taking the machine's memory; the limit counts the bytes as
// read, before decoding.
TEST(SsotoolBuffers, RefusesInputBeyondTheLimit) {
  ScopedTempDir dir;
  // An SSO buffer of exactly 1,024 bytes: 15 bytes of fields and IDs ("x"),
  // and a message of 1,009.
  WriteFile(dir.File("message"), std::string(1009, 'm'));
  ASSERT_EQ(RunTool({"pack", "--kind", "1", "--id1", "x", "--message-file",
                     dir.File("message"), "-o", dir.File("buffer")})
                .exit_code,
            0);
  const std::string buffer = ReadFile(dir.File("buffer"));
  ASSERT_EQ(buffer.size(), 1024u);
  // The same buffer as hex: 2,048 digits and a line feed.
  const ToolRun asHex =
      RunTool({"pack", "--kind", "1", "--id1", "x", "--message-file",
               dir.File("message"), "--out-format", "hex", "-o",
               dir.File("buffer.hex")});
  ASSERT_EQ(asHex.exit_code, 0);

  const std::string kOver = " is larger than the input limit of ";
  const std::string kRaises = " bytes (--max-input raises it)";
  struct Case {
    const char* why;
    std::vector<std::string> args;
    bool from_stdin;
    std::string line;  // empty when it is accepted
  };
  const Case kCases[] = {
      {"a file at the limit",
       {"unpack", "--max-input", "1K", dir.File("buffer")},
       false,
       ""},
      {"a file one byte over",
       {"unpack", "--max-input", "1023", dir.File("buffer")},
       false,
       "ssotool unpack: " + dir.File("buffer") + kOver + "1023" + kRaises},
      {"standard input at the limit",
       {"inspect", "--max-input", "1024"},
       true,
       ""},
      {"standard input one byte over",
       {"inspect", "--max-input", "1023"},
       true,
       "ssotool inspect: standard input" + kOver + "1023" + kRaises},
      {"hex counts its digits",
       {"unpack", "--in-format", "hex", "--max-input", "2K",
        dir.File("buffer.hex")},
       false,
       "ssotool unpack: " + dir.File("buffer.hex") + kOver + "2048" + kRaises},
      {"a message file",
       {"pack", "--kind", "1", "--id1", "x", "--message-file",
        dir.File("message"), "--max-input", "1000"},
       false,
       "ssotool pack: " + dir.File("message") + kOver + "1000" + kRaises},
      {"an endless device",
       {"token", "unpack", "--max-input", "1M", "/dev/zero"},
       false,
       "ssotool token unpack: /dev/zero" + kOver + "1048576" + kRaises},
      {"the default limit",
       {"unpack", "/dev/zero"},
       false,
       "ssotool unpack: /dev/zero" + kOver + "268435456" + kRaises},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", dir.File("out")});
    const ToolRun run = RunTool(args, c.from_stdin ? buffer : "");
    EXPECT_EQ(run.exit_code, c.line.empty() ? 0 : 1)
        << ::testing::PrintToString(run);
    EXPECT_EQ(run.err, c.line.empty() ? "" : c.line + "\n");
  }
}

// Texts that others chose cannot rewrite a terminal: their control
// characters (C0, DEL, C1) are shown escaped, on standard output and on
// standard error alike; the JSON form keeps them exactly.
TEST(SsotoolBuffers, ShowsControlCharactersInTextsEscaped) {
  ScopedTempDir dir;
  const std::string ids[4] = {"\x1b]0;owned\x07", "del\x7f",
                              "\xc2\x9b"
                              "31m",
                              "nel\xc2\x85|"};
  ASSERT_EQ(RunTool({"pack", "--kind", "1", "--id1", ids[0], "--id2", ids[1],
                     "--id3", ids[2], "--id4", ids[3], "-o", dir.File("sso")})
                .exit_code,
            0);
  ASSERT_EQ(RunTool({"token", "pack", "--token", "\x1b[2J", "--server-id",
                     "\xc2\x9b"
                     "1m",
                     "-o", dir.File("token")})
                .exit_code,
            0);
  const std::vector<std::string> kSsoLines = {
      "id1:          \"\\x1b]0;owned\\x07\"", "id2:          \"del\\x7f\"",
      "id3:          \"\\u009b31m\"", "id4:          \"nel\\u0085|\""};
  const std::vector<std::string> kTokenLines = {"logon token:  \"\\x1b[2J\"",
                                                "server ID:    \"\\u009b1m\""};
  struct Case {
    std::vector<std::string> command;
    std::string file;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {{"unpack"}, dir.File("sso"), kSsoLines},
      {{"inspect"}, dir.File("sso"), kSsoLines},
      {{"token", "unpack"}, dir.File("token"), kTokenLines},
      {{"inspect"}, dir.File("token"), kTokenLines},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command.front() + " " + c.file);
    std::vector<std::string> args = c.command;
    args.push_back(c.file);
    const ToolRun run = RunTool(args);
    ASSERT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    for (const std::string& line : c.lines) {
      EXPECT_THAT(run.out, HasSubstr(line + "\n"));
    }
    for (size_t i = 0; i < run.out.size(); ++i) {
      const auto byte = static_cast<unsigned char>(run.out[i]);
      const bool c1 =
          byte == 0xc2 && i + 1 < run.out.size() &&
          (static_cast<unsigned char>(run.out[i + 1]) & 0xe0) == 0x80;
      EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7f || c1)
          << "a raw control character at " << i;
    }
  }

  const ToolRun json = RunTool({"unpack", "--json", dir.File("sso")});
  ASSERT_EQ(json.exit_code, 0);
  const nlohmann::json fields = nlohmann::json::parse(json.out);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fields["id" + std::to_string(i + 1)], ids[i]);
  }

  const std::string missing = dir.File("\x1b[2Jmissing");
  const ToolRun failed = RunTool({"unpack", missing});
  EXPECT_EQ(failed.err, "ssotool unpack: cannot open " + dir.path() +
                            "/\\x1b[2Jmissing: No such file or directory\n");
}

// A message larger than every piece the tool writes in: the dump, the
// JSON and --message-out in each format carry all of it.
TEST(SsotoolBuffers, ShowsAndWritesALargeMessageWhole) {
  ScopedTempDir dir;
  std::string message(200001, '\0');
  for (size_t i = 0; i < message.size(); ++i) {
    message[i] = static_cast<char>(i * 7 + i / 256);
  }
  WriteFile(dir.File("message"), message);
  const ToolRun packed =
      RunTool({"pack", "--kind", "3", "--id1", "x", "--message-file",
               dir.File("message"), "-o", dir.File("buffer")});
  ASSERT_EQ(packed.exit_code, 0) << ::testing::PrintToString(packed);

  std::string hex;
  for (unsigned char byte : message) {
    static const char kDigits[] = "0123456789abcdef";
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xf]);
  }
  const ToolRun json = RunTool({"unpack", "--json", dir.File("buffer")});
  ASSERT_EQ(json.exit_code, 0);
  EXPECT_EQ(nlohmann::json::parse(json.out)["message_hex"], hex);

  const ToolRun shown = RunTool({"unpack", dir.File("buffer")});
  ASSERT_EQ(shown.exit_code, 0);
  // Seven lines of fields, then one per 16 bytes.
  EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'),
            7 + (200001 + 15) / 16);
  EXPECT_THAT(shown.out,
              HasSubstr("\n  00030d40  " + hex.substr(400000, 2) + " "));

  for (const char* format : {"raw", "hex", "base64"}) {
    SCOPED_TRACE(format);
    const std::string out = dir.File(std::string("message.") + format);
    ASSERT_EQ(RunTool({"unpack", dir.File("buffer"), "--message-out", out,
                       "--out-format", format, "-o", "/dev/null"})
                  .exit_code,
              0);
    // Packed again from what was written, the buffer is the same.
    const ToolRun again =
        RunTool({"pack", "--kind", "3", "--id1", "x", "--message-file", out,
                 "--in-format", format});
    ASSERT_EQ(again.exit_code, 0) << ::testing::PrintToString(again);
    EXPECT_EQ(again.out, ReadFile(dir.File("buffer")));
  }
  EXPECT_EQ(ReadFile(dir.File("message.hex")), hex + "\n");
}

}  // namespace
}  // namespace quon_testing
