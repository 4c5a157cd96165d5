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

#include "tool_runner.h"

namespace ssotool_test {
namespace {

using ::testing::HasSubstr;

// The build has to define SSOTOOL_TESTDATA_DIR as a string literal. TestData adds the slash
// itself, so the macro needs no trailing one.
const std::string kTestData = SSOTOOL_TESTDATA_DIR;

std::string TestData(const std::string& name) { return kTestData + "/" + name; }

// Bytes from hex digits, for buffers written out in the tests.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    bytes.push_back(
        static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// Each golden is compared byte for byte with two runs that differ only in how the buffer arrives.
// The output must therefore not depend on the name, the source or the encoding of the input.
TEST(SsotoolBuffers, ShowsFixedBuffersExactlyAsTheGoldens) {
  struct Case {
    std::vector<std::string> command;
    const char* buffer;
    const char* golden;
  };
  // The same hex fixtures serve several commands, so changing one of them means updating each
  // golden derived from it. sso_basic.hex, for example, stands behind four of these rows.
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
    // This run passes neither a file name nor --in-format, so it also pins the defaults: input
    // comes from standard input and is taken as raw bytes. The hex fixture is decoded here, in the
    // test, before it is piped in.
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
// The length is given because the message starts with a zero byte: built from the bare literal,
// the string would be empty. The 12 bytes are three escapes, the seven letters, the line feed and
// 0x80. Together they cover a zero byte, a line break and bytes that are not valid UTF-8.
const std::string kMessage("\x00\x01\xffmessage\n\x80", 12);
// The order matters, since the pack and unpack test takes entry 1 as the hex form. The two text
// forms end in a line feed that the tool writes and must also accept on input; the raw form has
// none, because an added byte would change the message.
const Encoded kFormats[] = {
    {"raw", kMessage},
    {"hex", "0001ff6d6573736167650a80\n"},
    {"base64", "AAH/bWVzc2FnZQqA\n"},
};

TEST(SsotoolBuffers, PackThenUnpackGivesBackWhatWentInInEveryFormat) {
  // The IDs cover two-byte, three-byte and four-byte UTF-8, an empty ID in the middle and a
  // control character. That character is a tab and not a line feed, because line feeds separate
  // the IDs inside the buffer.
  const std::string ids[4] = {"Grüße", "日本🔑", "", "four\tth"};
  // Three message formats, three buffer formats and two ways of passing the data make 18 round
  // trips. For pack, --in-format describes the message and --out-format the buffer.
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
        // The last option, --message-file, is still waiting for its value, so this push must come
        // before anything else is appended. A dash makes the tool read the message from standard
        // input.
        pack.push_back(throughFiles ? dir.File("message") : "-");
        if (throughFiles) pack.insert(pack.end(), {"-o", dir.File("buffer")});
        const ToolRun packed =
            RunTool(pack, throughFiles ? std::string() : in.message);
        // An assertion and not an expectation, because the unpack below needs the buffer this run
        // produced. Without -o that buffer is in packed.out; with it, in the file.
        ASSERT_EQ(packed.exit_code, 0) << ::testing::PrintToString(packed);

        // The roles turn round here: --in-format now describes the buffer and --out-format the
        // file written by --message-out. Both are out.format, so the written message is compared
        // with out.message and not with in.message. The JSON report on standard output is not
        // affected by --out-format.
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
        // The JSON field holds hex whatever formats were chosen, and without the line feed that
        // ends the hex form of a file.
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
  // Besides non-ASCII and empty texts, the last pair holds a line feed and quotation marks. The
  // line feed may appear here, unlike in an SSO ID, because the token buffer delimits its texts by
  // length; the quotation marks must survive JSON escaping.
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
  // The argument has spaces between its bytes, which --message-hex must accept, and begins with a
  // zero byte, which must not end the message early. Kind 99 becomes the first byte 63, one below
  // the 64 that begins a logon token buffer.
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
  // The hex is grouped by field. An SSO buffer is a kind byte, a four-byte big-endian length N, N
  // bytes of IDs ending in a zero byte, a four-byte length M and the message. A token buffer is
  // the byte 64, two such lengths, then the token and the server ID, each counted with its closing
  // zero byte.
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
  // Each buffer is built to reach one particular check. In "N runs past the end", N is 0x10, or
  // 16, while two bytes follow. In "three ID elements", 610a620a6300 is a, b and c split at line
  // feeds, with N correctly 6. In "server ID runs past the end", the token's two bytes use up the
  // rest, leaving none for the server ID. In "8 bytes", the header is one byte short of its nine.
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
    // A new directory for each case, so that the listing at the end shows only what this run left
    // there.
    ScopedTempDir dir;
    WriteFile(dir.File("in"), FromHex(c.hex));
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {dir.File("in"), "-o", dir.File("out")});
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, "");
    // The commands in this table consist of command words alone, so joining them gives the name
    // the tool prints, as in "ssotool token unpack". An option added to a row would end up in the
    // expected prefix.
    std::string prefix = "ssotool";
    for (const std::string& word : c.command) prefix += " " + word;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the message begins with this prefix.
    EXPECT_EQ(run.err.rfind(prefix + ": the library refused the buffer: ", 0),
              0u)
        << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    // Only the input may remain. This rules out the requested output file, even an empty one, and
    // also a temporary file under some other name.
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
  // These messages are the tool's own and do not mention the library. The inspect command chooses
  // the buffer type by the first byte and refuses one that fits neither type: 0x65 is 101, just
  // above the 100 that marks a logon token buffer. By contrast, unpack hands a first byte of 0 to
  // the library, as the refusal table above shows.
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

TEST(SsotoolBuffers, RefusedPackingFailsWithTheLibrarysTextAndLeavesNoFile) {
  const std::string kRefusal =
      "ssotool pack: the library refused to pack the buffer: PackBuffer: "
      "invalid input parameters: unexpected SSO kind or NULL pointer\n";
  const std::vector<std::string> kCases[] = {
      {"--kind", "0", "--id1", "x"},
      {"--kind", "100", "--id1", "x"},
      {"--kind", "255", "--id1", "x"},
      {"--kind", "1", "--id1", ""},
  };
  for (const std::vector<std::string>& c : kCases) {
    SCOPED_TRACE(c[1] + " '" + c[3] + "'");
    ScopedTempDir dir;
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), c.begin(), c.end());
    args.insert(args.end(), {"-o", dir.File("out")});
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_EQ(run.err, kRefusal);
    EXPECT_TRUE(dir.Entries().empty());
  }
}

TEST(SsotoolBuffers, TruncatedOrInvalidEncodingsFailClearly) {
  struct Case {
    std::vector<std::string> command;
    std::string input;
    const char* message;
  };
  // The encoding is checked before the buffer is parsed, and the message names the source of the
  // text: standard input or --message-hex. The first row has 21 digits, so the last byte is half
  // missing. "05zz" and "BQ=A" have a valid length and so reach the check of single characters,
  // whose offsets count from 0: in both, the offending character is at 2.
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
    // The output option goes on every row, pack as well as unpack, so that the check for an empty
    // directory means something: a bad encoding must fail before an output file is created.
    args.insert(args.end(), {"-o", dir.File("out")});
    const ToolRun run = RunTool(args, c.input);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_TRUE(dir.Entries().empty());
  }
}

TEST(SsotoolBuffers, WritesThroughLinksAndIntoPipesWithoutReplacingThem) {
  ScopedTempDir dir;
  const std::string buffer = FromHex(Trimmed(ReadFile(TestData("token.hex"))));
  const std::string golden = ReadFile(TestData("token.unpack.txt"));

  // A link keeps pointing at its file, which gets the output and keeps its
  // permission bits.
  WriteFile(dir.File("target"), "old");
  ASSERT_EQ(chmod(dir.File("target").c_str(), 0640), 0);
  ASSERT_EQ(symlink("target", dir.File("link").c_str()), 0);
  const ToolRun linked =
      RunTool({"token", "unpack", "-o", dir.File("link")}, buffer);
  EXPECT_EQ(linked.exit_code, 0) << ::testing::PrintToString(linked);
  struct stat info;
  ASSERT_EQ(lstat(dir.File("link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(dir.File("target").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(dir.File("target")), golden);

  // A pipe (or a device) is written in place, not replaced by a file.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  // Opened before the tool runs, so that its open does not wait; read until
  // its writer has come and gone (or, should the pipe have been replaced,
  // until the wait runs out).
  const int fifo = open(dir.File("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  std::string piped;
  std::thread reader([&] {
    for (;;) {
      pollfd ready = {fifo, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0) return;
      char chunk[4096];
      const ssize_t n = read(fifo, chunk, sizeof chunk);
      if (n > 0) {
        piped.append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        return;
      }
    }
  });
  const ToolRun intoPipe =
      RunTool({"token", "unpack", "-o", dir.File("fifo")}, buffer);
  reader.join();
  close(fifo);
  EXPECT_EQ(intoPipe.exit_code, 0) << ::testing::PrintToString(intoPipe);
  EXPECT_EQ(piped, golden);
  ASSERT_EQ(lstat(dir.File("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(dir.Entries(),
            (std::vector<std::string>{"fifo", "link", "target"}));
}

TEST(SsotoolBuffers, ReportsAnInputFileThatCannotBeRead) {
  // The last part is the system's text for a missing file. The test relies on this path not
  // existing on the machine.
  const ToolRun run = RunTool({"unpack", "/nonexistent/buffer"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "ssotool unpack: cannot open /nonexistent/buffer: No such file or "
            "directory\n");
}

}  // namespace
}  // namespace ssotool_test
