// ssotool's command line: --help everywhere, one line in the tool's words and
// exit 2 for every wrong use, and "--name=" as an empty value.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testing/support/scoped_registry.h"
#include "tools/ssotool/tool_runner.h"

namespace quon_testing {
namespace {

using ::testing::HasSubstr;

// Every command, as the words that name it.
const std::vector<std::string> kCommands[] = {
    {},          {"check"},         {"params"},          {"error"},
    {"demo"},    {"pack"},          {"unpack"},          {"token"},
    {"inspect"}, {"token", "pack"}, {"token", "unpack"}, {"serve"},
    {"login"},   {"derive-key"},    {"conform"},
};

// Joins the words with single spaces after the program's name: {"token", "pack"} gives "ssotool
// token pack" and the empty list gives plain "ssotool". The help test looks for this spelling
// after "Usage: ", and the empty-value test uses it as the key for its coverage, so the two uses
// must keep the same form.
std::string Named(const std::vector<std::string>& words) {
  std::string name = "ssotool";
  for (const std::string& word : words) name += " " + word;
  return name;
}

// `args` followed by `more`.
std::vector<std::string> With(std::vector<std::string> args,
                              const std::vector<std::string>& more) {
  // `args` is taken by value, so a base list such as `pack` or `serve` can be extended for one
  // case after another without changing. The additions go last, which lets a case decide which
  // argument follows which.
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// How a usage error of the command named by `words` begins.
std::string UsagePrefix(const std::vector<std::string>& words) {
  // Usage errors put a colon after the program's name and one after the whole command: {"token",
  // "pack"} gives "ssotool: token pack: ". With no words only "ssotool: " is left, as there is no
  // command to name.
  std::string prefix = "ssotool: ";
  for (size_t i = 0; i < words.size(); ++i) {
    prefix += (i == 0 ? "" : " ") + words[i];
  }
  return words.empty() ? prefix : prefix + ": ";
}

// Runs each command with --help as its last argument. The empty entry in the list runs the bare
// tool, and "token" is asked on its own as well as through its two subcommands, so help must work
// without the subcommand that "token" otherwise requires.
TEST(SsotoolUsage, EveryCommandHasHelpWithTheExitCodes) {
  for (const std::vector<std::string>& command : kCommands) {
    SCOPED_TRACE(Named(command));
    std::vector<std::string> args = command;
    args.push_back("--help");
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    // Only the start of the usage line is fixed. What follows the command's name, its options and
    // arguments, differs from command to command.
    EXPECT_THAT(run.out, HasSubstr("Usage: " + Named(command)));
    EXPECT_THAT(run.out, HasSubstr("Exit status: 0 when everything worked, 1 "
                                   "for a failure the tool reports"));
  }
}

// --version in the GNU form; with -v, before or after it, where the tool
// gets the library, the core library and the registry from.
TEST(SsotoolUsage, VersionSaysWhatRunsAndWithVerboseWhereFrom) {
  // Must outlive the runs below: the verbose output is expected to name this object's file as the
  // registry, even though the shape asked for is one with no file.
  const quon_testing::ScopedRegistry registry(
      quon_testing::ScopedRegistry::Shape::kNoFile);
  // SSOTOOL_TEST_VERSION has to be a string literal supplied by the build, because it is joined to
  // its neighbours by literal concatenation.
  const std::string kVersion =
      "ssotool (QUONSecurityLite) " SSOTOOL_TEST_VERSION
      "\nCopyright 2026 The QUONSecurityLite Authors\n"
      "License: Apache License 2.0 "
      "<https://www.apache.org/licenses/LICENSE-2.0>\n";
  const ToolRun plain = RunTool({"--version"});
  EXPECT_EQ(plain.exit_code, 0) << ::testing::PrintToString(plain);
  EXPECT_EQ(plain.out, kVersion);
  EXPECT_EQ(plain.err, "");

  // The paths are passed through canonical(), so the tool must print the resolved file and not a
  // symbolic link to it. canonical() throws when the file does not exist, so a wrong path from the
  // build fails the test here. The interface version and the number of entry points are written
  // out, so a change to either has to be made here too.
  const std::string kLoaded =
      "library: libQUONSecurityLitew-1-3.so.1, loaded from " +
      std::filesystem::canonical(SSOTOOL_TEST_LIBRARY).string() +
      "\ncore library: libtamlibw-2-1.so.2, loaded from " +
      std::filesystem::canonical(SSOTOOL_TEST_CORE_LIBRARY).string() +
      "\nplug-in interface: version 1, 21 entry points in Tesmo.dll\n"
      "registry: " +
      registry.file() + " (named by TAMLIB_REGISTRY)\n";
  // Both orders must give the same bytes, so --version may not print and end before a later -v has
  // been seen.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version", "-v"},
        std::vector<std::string>{"-v", "--version"}}) {
    // The first argument is enough to tell the two orders apart in a failure message.
    SCOPED_TRACE(args.front());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
    // Compared as a whole: the verbose part comes after the plain text, which stays unchanged,
    // with nothing between them or after them.
    EXPECT_EQ(run.out, kVersion + kLoaded);
  }
}

// Each wrong use: exit 2, nothing on standard output, and exactly this one
// line on standard error.
struct WrongUse {
  // The arguments after the program's name, one element each, so a value with a line feed or a raw
  // byte in it needs no quoting.
  std::vector<std::string> args;
  // Without its line feed, which ExpectRefused adds.
  std::string line;
};

// Runs one case and checks all three results. The checks are EXPECTs, so a wrong exit code still
// lets the two outputs be compared and reported. The cases in this file leave `input` empty.
void ExpectRefused(const WrongUse& c, const std::string& input = "") {
  std::string shown;
  for (const std::string& arg : c.args) shown += " " + arg;
  // Names the command line in each failure below, since the tables run many cases through this one
  // function.
  SCOPED_TRACE(shown);
  const ToolRun run = RunTool(c.args, input);
  EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(run);
  EXPECT_EQ(run.out, "");
  // An exact match, so usage text or a second message after the right line fails as well.
  EXPECT_EQ(run.err, c.line + "\n");
}

// Covers the parser's own errors (missing, unknown, repeated and conflicting arguments) and the
// values the tool checks itself. The texts are compared in full, including the list of commands
// and its order, so adding a command or rewording a message means changing the cases here.
TEST(SsotoolUsage, WrongUseIsOneLineInTheToolsOwnWords) {
  // Ends just before the quoted value, so each case appends what it passed: kKind + "'100'". The
  // value is quoted as it was typed, even when it is no number.
  const std::string kKind =
      "ssotool: pack: --kind must be an SSO kind from 1 "
      "to 99, not ";
  // Many values sit just past a limit. 2147483648 is one more than the largest 32-bit signed
  // number, 0x123456789 has nine hex digits where 32 bits hold eight, and 1BC5 lacks the 0x that
  // makes it hex. The escape byte in "chek\x1b[2J" must come back as visible text, so that an
  // argument cannot send control codes to the terminal. The UTF-8 cases are a byte that never
  // occurs (ff), an encoded surrogate (ed a0 80) and a sequence cut short (e9).
  const WrongUse kCases[] = {
      {{},
       "ssotool: a command is required (check, params, error, demo, "
       "derive-key, conform, pack, unpack, token, inspect, serve, login)"},
      {{"chek"}, "ssotool: unknown command 'chek' (did you mean 'check'?)"},
      {{"unpakc", "x"},
       "ssotool: unknown command 'unpakc' (did you mean 'unpack'?)"},
      {{"frobnicate"},
       "ssotool: unknown command 'frobnicate' (commands: check, params, "
       "error, demo, derive-key, conform, pack, unpack, token, inspect, "
       "serve, login)"},
      {{"chek\x1b[2J"},
       "ssotool: unknown command 'chek\\x1b[2J' (commands: check, params, "
       "error, demo, derive-key, conform, pack, unpack, token, inspect, "
       "serve, login)"},
      {{"token"}, "ssotool: token: a command is required (pack, unpack)"},
      {{"token", "unpak"},
       "ssotool: token: unknown command 'unpak' (did you mean 'unpack'?)"},
      {{"--bogus"}, "ssotool: unknown option '--bogus'"},
      {{"check", "--no-such-option"},
       "ssotool: check: unknown option '--no-such-option'"},
      {{"inspect", "--jsno"},
       "ssotool: inspect: unknown option '--jsno' (did you mean '--json'?)"},
      {{"check", "extra"}, "ssotool: check: unexpected argument 'extra'"},
      {{"unpack", "a", "b"}, "ssotool: unpack: unexpected argument 'b'"},
      {{"token", "pack", "--token"},
       "ssotool: token pack: --token needs a value"},
      {{"unpack", "-o"}, "ssotool: unpack: -o needs a value"},
      {{"pack", "--id1", "x"}, "ssotool: pack: --kind is required"},
      {{"pack", "--kind", "1"}, "ssotool: pack: --id1 is required"},
      {{"pack", "--kind", "1", "--kind", "2", "--id1", "x"},
       "ssotool: pack: --kind is given more than once"},
      // The library packs kinds 1 to 99 only; 100 starts a logon token buffer.
      {{"pack", "--kind", "0", "--id1", "x"}, kKind + "'0'"},
      {{"pack", "--kind", "100", "--id1", "x"}, kKind + "'100'"},
      {{"pack", "--kind", "256", "--id1", "x"}, kKind + "'256'"},
      {{"pack", "--kind", "-1", "--id1", "x"}, kKind + "'-1'"},
      {{"pack", "--kind", "one", "--id1", "x"}, kKind + "'one'"},
      {{"pack", "--kind", "99999999999", "--id1", "x"},
       kKind + "'99999999999'"},
      {{"pack", "--kind", "1", "--id1", "x", "--message-hex", "00",
        "--message-file", "-"},
       "ssotool: pack: --message-file and --message-hex cannot be given "
       "together"},
      {{"token", "pack", "--token", "t", "--token-file", "-"},
       "ssotool: token pack: --token and --token-file cannot be given "
       "together"},
      {{"pack", "--kind", "1", "--id1", "x", "--out-format", "octal"},
       "ssotool: pack: --out-format must be raw, hex or base64, not 'octal'"},
      {{"unpack", "--in-format", "binary"},
       "ssotool: unpack: --in-format must be raw, hex or base64, not 'binary'"},
      {{"unpack", "--max-input", "0"},
       "ssotool: unpack: --max-input must be a size in bytes of at least 1, "
       "such as 4096, 64K, 256M or 2G, not '0'"},
      {{"inspect", "--max-input", "12Q"},
       "ssotool: inspect: --max-input must be a size in bytes of at least 1, "
       "such as 4096, 64K, 256M or 2G, not '12Q'"},
      {{"inspect", "--max-input", "99999999999G"},
       "ssotool: inspect: --max-input must be a size in bytes of at least 1, "
       "such as 4096, 64K, 256M or 2G, not '99999999999G'"},
      {{"inspect", "--json=maybe"}, "ssotool: inspect: --json takes no value"},
      {{"pack", "--kind", "1", "--id1", "\xff"},
       "ssotool: pack: --id1 is not valid UTF-8"},
      {{"pack", "--kind", "1", "--id1", "x", "--id4", "\xed\xa0\x80"},
       "ssotool: pack: --id4 is not valid UTF-8"},
      {{"token", "pack", "--token", "ok", "--server-id", "caf\xe9"},
       "ssotool: token pack: --server-id is not valid UTF-8"},
      {{"error"}, "ssotool: error: CODE is required"},
      {{"error", "7109", "7110"}, "ssotool: error: unexpected argument '7110'"},
      {{"error", "2147483648"},
       "ssotool: error: CODE must be an error code, a decimal number from "
       "-2147483648 to 2147483647 or its 32 bits in hex (0x1BC5), not "
       "'2147483648'"},
      {{"error", "12345678901"},
       "ssotool: error: CODE must be an error code, a decimal number from "
       "-2147483648 to 2147483647 or its 32 bits in hex (0x1BC5), not "
       "'12345678901'"},
      {{"error", "0x"},
       "ssotool: error: CODE must be an error code, a decimal number from "
       "-2147483648 to 2147483647 or its 32 bits in hex (0x1BC5), not '0x'"},
      {{"error", "0x1BCG"},
       "ssotool: error: CODE must be an error code, a decimal number from "
       "-2147483648 to 2147483647 or its 32 bits in hex (0x1BC5), not "
       "'0x1BCG'"},
      {{"error", "0x123456789"},
       "ssotool: error: CODE must be an error code, a decimal number from "
       "-2147483648 to 2147483647 or its 32 bits in hex (0x1BC5), not "
       "'0x123456789'"},
      {{"error", "1BC5"},
       "ssotool: error: CODE must be an error code, a decimal number from "
       "-2147483648 to 2147483647 or its 32 bits in hex (0x1BC5), not '1BC5'"},
      {{"params", "--plugin-dir="},
       "ssotool: params: --plugin-dir needs a "
       "directory"},
      {{"check", "--plugin-dir"}, "ssotool: check: --plugin-dir needs a value"},
      {{"params", "--provider", "caf\xe9"},
       "ssotool: params: --provider is not valid UTF-8"},
      {{"check", "--json=yes"}, "ssotool: check: --json takes no value"},
      {{"check", "--verbose=2"}, "ssotool: check: --verbose takes no value"},
      {{"unpack", "--json", "--message-out", "-"},
       "ssotool: unpack: --json and --message-out - cannot both write standard "
       "output (the message's bytes would break the JSON)"},
  };
  // Each case is a run of its own, and a failure does not stop the ones after it.
  for (const WrongUse& c : kCases) ExpectRefused(c);
}

// The provider config p.ini is not created here. A message about the option, and not about the
// file, therefore shows that the values are checked before the config is read.
TEST(SsotoolUsage, ServeAndLoginRefuseWrongValuesBeforeTheyStart) {
  // A complete command line as far as required options go, so the option a case adds is the only
  // thing left to refuse.
  const std::vector<std::string> serve = {"serve", "--listen", "127.0.0.1:0",
                                          "--provider-config", "p.ini"};
  // Starts with a space because the option's name goes in front: "--listen" + kEndpoint +
  // "'::1:80'". That address is refused because without brackets the port cannot be told from the
  // last group of the address.
  const std::string kEndpoint =
      " must be ADDR:PORT with a numeric address (IPv6 in brackets), not ";
  // Used for each timeout of both commands. The text after it is the value as typed, so '0.0001'
  // is quoted unrounded.
  const std::string kSeconds = " must be seconds from 0.001 to 3600, not ";
  // The login counterpart of `serve`: all three required options are present, so that only the
  // added one can be at fault.
  const std::vector<std::string> login = {
      "login",    "--connect", "127.0.0.1:1", "--provider-config", "p.ini",
      "--target", "t"};
  // The limit for --max-per-peer depends on another option: it is 256, but no more than
  // --max-connections, so with 8 connections 9 is refused as outside 1 to 8. Durations are plain
  // decimals: 1e3 would be 1000 and in range, yet the exponent is refused, as is the unit in 1.5s.
  // Port 65536 is one past the largest, and --max-frame is tried on both sides of 4K to 16M.
  const WrongUse kCases[] = {
      {{"serve", "--provider-config", "p.ini"},
       "ssotool: serve: --listen is required"},
      {{"serve", "--listen", "127.0.0.1:0"},
       "ssotool: serve: --provider-config is required"},
      // Names are never looked up.
      {{"serve", "--listen", "localhost:80", "--provider-config", "p.ini"},
       "ssotool: serve: --listen" + kEndpoint + "'localhost:80'"},
      {{"serve", "--listen", "127.0.0.1", "--provider-config", "p.ini"},
       "ssotool: serve: --listen" + kEndpoint + "'127.0.0.1'"},
      {{"serve", "--listen", "::1:80", "--provider-config", "p.ini"},
       "ssotool: serve: --listen" + kEndpoint + "'::1:80'"},
      {{"serve", "--listen", "127.0.0.1:65536", "--provider-config", "p.ini"},
       "ssotool: serve: --listen" + kEndpoint + "'127.0.0.1:65536'"},
      {With(serve, {"--max-frame", "100"}),
       "ssotool: serve: --max-frame must be a size from 4K to 16M, not '100'"},
      {With(serve, {"--max-frame", "32M"}),
       "ssotool: serve: --max-frame must be a size from 4K to 16M, not '32M'"},
      {With(serve, {"--io-timeout", "0"}),
       "ssotool: serve: --io-timeout" + kSeconds + "'0'"},
      {With(serve, {"--io-timeout", "0.0001"}),
       "ssotool: serve: --io-timeout" + kSeconds + "'0.0001'"},
      {With(serve, {"--io-timeout", "1e3"}),
       "ssotool: serve: --io-timeout" + kSeconds + "'1e3'"},
      {With(serve, {"--drain-seconds", "3601"}),
       "ssotool: serve: --drain-seconds" + kSeconds + "'3601'"},
      {With(serve, {"--max-connections", "0"}),
       "ssotool: serve: --max-connections must be a number of connections "
       "from 1 to 100000, not '0'"},
      {With(serve, {"--max-per-peer", "0"}),
       "ssotool: serve: --max-per-peer must be a number of connections from "
       "1 to 256, not '0'"},
      {With(serve, {"--max-connections", "8", "--max-per-peer", "9"}),
       "ssotool: serve: --max-per-peer must be a number of connections from "
       "1 to 8, not '9'"},
      {With(serve, {"--login-timeout", "0"}),
       "ssotool: serve: --login-timeout" + kSeconds + "'0'"},
      {With(serve, {"--workers", "257"}),
       "ssotool: serve: --workers must be a number of threads from 0 to 256, "
       "not '257'"},
      {With(serve, {"--server", "\xff"}),
       "ssotool: serve: --server is not valid UTF-8"},
      {{"login", "--connect", "127.0.0.1:1", "--provider-config", "p.ini"},
       "ssotool: login: --target is required"},
      {{"login", "--connect", "[::1]", "--provider-config", "p.ini", "--target",
        "t"},
       "ssotool: login: --connect" + kEndpoint + "'[::1]'"},
      {With(login, {"--user", "a\nb"}),
       "ssotool: login: --user holds a line feed, which a frame cannot carry"},
      {{"login", "--connect", "127.0.0.1:1", "--provider-config", "p.ini",
        "--target", "a\nb"},
       "ssotool: login: --target holds a line feed, which a frame cannot "
       "carry"},
      {With(login, {"--io-timeout", "1.5s"}),
       "ssotool: login: --io-timeout" + kSeconds + "'1.5s'"},
  };
  for (const WrongUse& c : kCases) ExpectRefused(c);
}

// Each "--name=": what it does, and the argument after it, which must stay
// an argument of its own. `option` says which option the case covers.
struct EmptyValue {
  // The long name exactly as --help lists it, even when the arguments use another spelling,
  // because it is compared with the names read from the help text.
  std::string option;
  // The command's words come first, then an option, and only then any plain argument: the test
  // takes everything before the first "-" as the command's name.
  std::vector<std::string> args;
  // 0 when the empty value is accepted and the command works, 1 when the tool accepts it but the
  // library refuses, 2 when the tool itself refuses it as wrong use.
  int exit_code;
  // Standard output when it exits 0, else the line on standard error.
  std::string shown;
};

// A buffer for the unpacking commands to read: kind 7, "a", no message.
const std::string kBuffer(
    "\x07\x00\x00\x00\x06"
    "a\n\n\n.\x00"
    "\x00\x00\x00\x00",
    15);

// Builds the whole table in groups: packing, serve, login, the unpacking commands, the plug-in
// commands, and last the options that every command has. An option added to a command needs a case
// here, or the coverage check at the end of the test fails.
std::vector<EmptyValue> EmptyValueCases() {
  const std::string kPack = UsagePrefix({"pack"});
  const std::string kTokenPack = UsagePrefix({"token", "pack"});
  // Unlike the texts in the tests above, this one already holds the quoted value, since every
  // value here is empty.
  const std::string kFormat = " must be raw, hex or base64, not ''";
  const std::string kSize =
      " must be a size in bytes of at least 1, such as 4096, 64K, 256M or 2G, "
      "not ''";
  // Output and input files have separate texts because "-" means standard output for one and
  // standard input for the other.
  const std::string kOut = " needs a file name (- is standard output)";
  const std::string kIn = " needs a file name (- is standard input)";
  // The least that packs successfully. Adding options to it shows what an empty value does to the
  // bytes: 07 is the kind, 00000006 the length of the text, then "a", three line feeds, "." and a
  // zero byte, and four zero bytes where there is no message. An empty --id4 is written as ".", so
  // --id4= gives the same buffer as leaving it out, while --id4=d puts 64 in place of 2e.
  const std::vector<std::string> pack = {"pack", "--kind=7", "--id1=a"};
  // In most cases another argument follows the empty one. If "--id2=" were read as an option still
  // waiting for its value, it would swallow "--id3=c" and the hex would differ. The empty --id1
  // passes the tool's parser and is refused by the library, hence exit 1 and the form "ssotool
  // pack:". In the token buffers the lengths count the closing zero byte: an empty token has
  // length 1 and the server id "s" length 2.
  std::vector<EmptyValue> cases = {
      {"--kind",
       {"pack", "--kind=", "--id1=a"},
       2,
       kPack + "--kind must be an SSO kind from 1 to 99, not ''"},
      {"--id1",
       {"pack", "--kind=7", "--id1=", "--id2=b"},
       1,
       "ssotool pack: the library refused to pack the buffer: PackBuffer: "
       "invalid input parameters: unexpected SSO kind or NULL pointer"},
      {"--id2", With(pack, {"--id2=", "--id3=c", "--out-format=hex"}), 0,
       "0700000007610a0a630a2e0000000000\n"},
      {"--id3", With(pack, {"--id3=", "--id4=d", "--out-format=hex"}), 0,
       "0700000006610a0a0a640000000000\n"},
      {"--id4", With(pack, {"--id4=", "--out-format=hex"}), 0,
       "0700000006610a0a0a2e0000000000\n"},
      {"--message-hex", With(pack, {"--message-hex=", "--out-format=hex"}), 0,
       "0700000006610a0a0a2e0000000000\n"},
      {"--message-file", With(pack, {"--message-file=", "--out-format=hex"}), 2,
       kPack + "--message-file" + kIn},
      {"--in-format", With(pack, {"--in-format=", "--out-format=hex"}), 2,
       kPack + "--in-format" + kFormat},
      {"--max-input", With(pack, {"--max-input=", "--out-format=hex"}), 2,
       kPack + "--max-input" + kSize},
      {"--out-format", With(pack, {"--out-format=", "--id2=b"}), 2,
       kPack + "--out-format" + kFormat},
      // The arguments after an empty -o name no directory, so that taking
      // one as the output file would fail instead of writing a file.
      {"--output", With(pack, {"--output=", "--id2=/nonexistent/x"}), 2,
       kPack + "--output" + kOut},
      {"--token",
       {"token", "pack", "--token=", "--server-id=s", "--out-format=hex"},
       0,
       "640000000100000002007300\n"},
      {"--server-id",
       {"token", "pack", "--token=t", "--server-id=", "--out-format=hex"},
       0,
       "640000000200000001740000\n"},
      {"--token-file",
       {"token", "pack", "--token-file=", "--out-format=hex"},
       2,
       kTokenPack + "--token-file" + kIn},
      {"--max-input",
       {"token", "pack", "--max-input=", "--out-format=hex"},
       2,
       kTokenPack + "--max-input" + kSize},
      {"--out-format",
       {"token", "pack", "--out-format=", "--token=t"},
       2,
       kTokenPack + "--out-format" + kFormat},
      {"--output",
       {"token", "pack", "--output=", "--server-id=/nonexistent/x"},
       2,
       kTokenPack + "--output" + kOut},
      {"--message-out",
       {"unpack", "--message-out=", "-o/nonexistent/x"},
       2,
       "ssotool: unpack: --message-out" + kOut},
      {"--out-format",
       {"unpack", "--out-format=", "--json"},
       2,
       "ssotool: unpack: --out-format" + kFormat},
      {"--trace",
       {"check", "--trace="},
       2,
       "ssotool: check: --trace takes no value"},
      {"--trace",
       {"demo", "--trace="},
       2,
       "ssotool: demo: --trace takes no value"},
  };
  // serve and login check every value before they read their provider
  // config (which need not exist here); an option after an empty value
  // with a wrong one of its own shows that it stayed an argument.
  const std::vector<std::string> serve = {
      "serve", "--listen=127.0.0.1:0", "--provider-config=/nonexistent/p.ini"};
  // Expands to "ssotool: serve: ", which every serve case below begins with.
  const std::string kServe = UsagePrefix({"serve"});
  const std::string kEndpoint =
      " must be ADDR:PORT with a numeric address (IPv6 in brackets), not ''";
  // Ends in the empty quotes, so the cases add only the option's name in front.
  const std::string kSeconds = " must be seconds from 0.001 to 3600, not ''";
  // An empty --server is accepted, so its case needs a second, wrong option: the complaint about
  // --workers=x shows both that the empty name passed and that the next argument was not taken as
  // its value. An empty --max-frame gets the general text about sizes and not the 4K to 16M range,
  // which is for values that are sizes at all.
  const std::vector<EmptyValue> serveCases = {
      {"--listen",
       {"serve", "--listen=", "--provider-config=p.ini"},
       2,
       kServe + "--listen" + kEndpoint},
      {"--provider-config",
       {"serve", "--listen=127.0.0.1:0", "--provider-config=", "--server=x"},
       2,
       kServe + "--provider-config needs a file name"},
      {"--server", With(serve, {"--server=", "--workers=x"}), 2,
       kServe + "--workers must be a number of threads from 0 to 256, not 'x'"},
      {"--max-connections", With(serve, {"--max-connections="}), 2,
       kServe + "--max-connections must be a number of connections from 1 to "
                "100000, not ''"},
      {"--max-per-peer", With(serve, {"--max-per-peer="}), 2,
       kServe + "--max-per-peer must be a number of connections from 1 to "
                "256, not ''"},
      {"--max-frame", With(serve, {"--max-frame="}), 2,
       kServe + "--max-frame" + kSize},
      {"--io-timeout", With(serve, {"--io-timeout="}), 2,
       kServe + "--io-timeout" + kSeconds},
      {"--login-timeout", With(serve, {"--login-timeout="}), 2,
       kServe + "--login-timeout" + kSeconds},
      {"--drain-seconds", With(serve, {"--drain-seconds="}), 2,
       kServe + "--drain-seconds" + kSeconds},
      {"--workers", With(serve, {"--workers="}), 2,
       kServe + "--workers must be a number of threads from 0 to 256, not ''"},
      {"--trace", With(serve, {"--trace="}), 2,
       kServe + "--trace takes no value"},
      {"--http", With(serve, {"--http="}), 2, kServe + "--http takes no value"},
  };
  // Nothing here needs a server listening: each case is refused with exit 2 over its options,
  // before any connection matters.
  const std::vector<std::string> login = {
      "login", "--connect=127.0.0.1:1", "--provider-config=/nonexistent/p.ini",
      "--target=t"};
  const std::string kLogin = UsagePrefix({"login"});
  // An empty --target and an empty --user are accepted as names, so their cases end in a wrong
  // --max-frame or --io-timeout that has to be the one reported. --http takes a URL here, whereas
  // for serve it is a flag, so the same "--http=" gives two different messages.
  const std::vector<EmptyValue> loginCases = {
      {"--connect",
       {"login", "--connect=", "--provider-config=p.ini", "--target=t"},
       2,
       kLogin + "--connect" + kEndpoint},
      {"--provider-config",
       {"login", "--connect=127.0.0.1:1", "--provider-config=", "--target=t"},
       2,
       kLogin + "--provider-config needs a file name"},
      {"--target",
       {"login", "--connect=127.0.0.1:1", "--provider-config=/nonexistent/p",
        "--target=", "--max-frame=x"},
       2,
       kLogin +
           "--max-frame must be a size in bytes of at least 1, such as 4096, "
           "64K, 256M or 2G, not 'x'"},
      {"--user", With(login, {"--user=", "--io-timeout=x"}), 2,
       kLogin + "--io-timeout must be seconds from 0.001 to 3600, not 'x'"},
      {"--max-frame", With(login, {"--max-frame="}), 2,
       kLogin + "--max-frame" + kSize},
      {"--io-timeout", With(login, {"--io-timeout="}), 2,
       kLogin + "--io-timeout" + kSeconds},
      {"--json", With(login, {"--json="}), 2, kLogin + "--json takes no value"},
      {"--trace", With(login, {"--trace="}), 2,
       kLogin + "--trace takes no value"},
      {"--http",
       {"login", "--http=", "--provider-config=p.ini", "--target=t"},
       2,
       kLogin + "--http must be an http:// URL, not ''"},
  };
  // The order of the groups does not matter for the coverage, which is collected in sets. For the
  // same reason an option may have more than one case.
  cases.insert(cases.end(), serveCases.begin(), serveCases.end());
  cases.insert(cases.end(), loginCases.begin(), loginCases.end());
  // What the three unpacking commands share.
  for (std::vector<std::string> view :
       {std::vector<std::string>{"unpack"}, {"token", "unpack"}, {"inspect"}}) {
    // Each message names its own command, so the prefix is made anew for unpack, token unpack and
    // inspect, while the arguments stay the same.
    const std::string prefix = UsagePrefix(view);
    cases.push_back({"--in-format", With(view, {"--in-format=", "--json"}), 2,
                     prefix + "--in-format" + kFormat});
    cases.push_back({"--max-input", With(view, {"--max-input=", "--json"}), 2,
                     prefix + "--max-input" + kSize});
    cases.push_back({"--json", With(view, {"--json=", "--in-format=hex"}), 2,
                     prefix + "--json takes no value"});
    // The argument that follows is the input file. It lies in a directory that does not exist, so
    // if it were taken as the value of --output the write would fail and leave no file behind.
    cases.push_back({"--output", With(view, {"--output=", "/nonexistent/in"}),
                     2, prefix + "--output" + kOut});
  }
  // The text is the same for each command with this option; only the prefix differs.
  const std::string kDir = "--plugin-dir needs a directory";
  // One message covers both options, so a case that gives only --user or only --target still
  // expects both to be named.
  const std::string kNeedsConfigs =
      "--user and --target need --client-config and --server-config";
  // The directory /nonexistent stands for one that is given but never gets used, because the other
  // options are refused first. For derive-key the two names differ: an empty --user is an error of
  // its own, while an empty --server passes and the case has to fail on --secret-file instead. The
  // last case has no command, so its prefix is just "ssotool: ".
  const std::vector<EmptyValue> pluginCases = {
      {"--plugin-dir",
       {"check", "--plugin-dir="},
       2,
       UsagePrefix({"check"}) + kDir},
      {"--json",
       {"check", "--json="},
       2,
       UsagePrefix({"check"}) + "--json takes no value"},
      {"--trace",
       {"check", "--trace="},
       2,
       UsagePrefix({"check"}) + "--trace takes no value"},
      // An empty provider name is a name; the empty directory then fails.
      {"--provider",
       {"params", "--provider=", "--plugin-dir="},
       2,
       UsagePrefix({"params"}) + kDir},
      {"--plugin-dir",
       {"params", "--plugin-dir="},
       2,
       UsagePrefix({"params"}) + kDir},
      {"--plugin-dir",
       {"error", "--plugin-dir=", "7109"},
       2,
       UsagePrefix({"error"}) + kDir},
      {"--plugin-dir",
       {"conform", "--plugin-dir="},
       2,
       UsagePrefix({"conform"}) + kDir},
      {"--provider",
       {"conform", "--provider=", "--plugin-dir="},
       2,
       UsagePrefix({"conform"}) + kDir},
      {"--client-config",
       {"conform", "--plugin-dir=/nonexistent",
        "--client-config=", "--server-config=s.ini"},
       2,
       UsagePrefix({"conform"}) + "--client-config needs a file name"},
      {"--server-config",
       {"conform", "--plugin-dir=/nonexistent",
        "--server-config=", "--client-config=c.ini"},
       2,
       UsagePrefix({"conform"}) + "--server-config needs a file name"},
      // An empty user or target is a name, which needs the configs.
      {"--user",
       {"conform", "--plugin-dir=/nonexistent", "--user=", "--target=x"},
       2,
       UsagePrefix({"conform"}) + kNeedsConfigs},
      {"--target",
       {"conform", "--plugin-dir=/nonexistent", "--target=", "--json"},
       2,
       UsagePrefix({"conform"}) + kNeedsConfigs},
      {"--json",
       {"conform", "--json=", "--plugin-dir=/nonexistent"},
       2,
       UsagePrefix({"conform"}) + "--json takes no value"},
      {"--user",
       {"derive-key", "--user=", "--server=s", "--secret-file=k"},
       2,
       UsagePrefix({"derive-key"}) + "--user needs a name"},
      // An empty server is a name; the empty file name then fails.
      {"--server",
       {"derive-key", "--server=", "--user=a", "--secret-file="},
       2,
       UsagePrefix({"derive-key"}) + "--secret-file needs a file name"},
      {"--secret-file",
       {"derive-key", "--secret-file=", "--user=a", "--server=s"},
       2,
       UsagePrefix({"derive-key"}) + "--secret-file needs a file name"},
      {"--version",
       {"--version="},
       2,
       UsagePrefix({}) + "--version takes no value"},
  };
  cases.insert(cases.end(), pluginCases.begin(), pluginCases.end());
  // These two options belong to every entry of kCommands, the bare tool included, so their cases
  // are generated, and a command added to that list gets them without further work.
  for (const std::vector<std::string>& command : kCommands) {
    // Must be refused and not answered with the help text: a flag given with "=" is wrong use even
    // when nothing follows it.
    cases.push_back({"--help", With(command, {"--help="}), 2,
                     UsagePrefix(command) + "--help takes no value"});
    cases.push_back({"--verbose", With(command, {"--verbose="}), 2,
                     UsagePrefix(command) + "--verbose takes no value"});
  }
  return cases;
}

// The long options that `ssotool <words> --help` lists.
std::set<std::string> ListedOptions(const std::vector<std::string>& words) {
  // Asks the tool itself, so an option added to a command turns up here without any list to
  // maintain.
  std::vector<std::string> args = words;
  args.push_back("--help");
  // Kept in a variable because the regex iterators below point into this string, which therefore
  // has to outlive the loop.
  const std::string help = RunTool(args).out;
  // Matches an option only at the start of a line indented by exactly two spaces, with or without
  // a short form before it: "  -o,--output" yields "--output". Options mentioned inside a
  // description are thus not counted. Only the long name is a capturing group. The regex is static
  // so that it is compiled once and not for every command.
  static const std::regex kOption(R"((?:^|\n)  (?:-\w,)?(--[a-z0-9-]+))");
  std::set<std::string> options;
  // A default-constructed iterator marks the end of the matches.
  for (auto it = std::sregex_iterator(help.begin(), help.end(), kOption);
       it != std::sregex_iterator(); ++it) {
    // Group 1 is the long name alone; the whole match would also hold the line feed, the indent
    // and the short form.
    options.insert((*it)[1]);
  }
  return options;
}

// Runs every case, notes which option of which command it covers, and then compares those notes
// with what each command's help lists.
TEST(SsotoolUsage, AnEqualsSignWithNothingAfterItIsAnEmptyValue) {
  const std::vector<EmptyValue> cases = EmptyValueCases();
  // From a command's name, spelled as Named() does, to the options that have a case.
  std::map<std::string, std::set<std::string>> covered;
  for (const EmptyValue& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE(shown);
    // Rebuilds the command's name from the leading words: {"token", "pack", "--token="} gives
    // "ssotool token pack" and {"--version="} gives "ssotool".
    std::string command = "ssotool";
    for (const std::string& arg : c.args) {
      // Stops at the first option, so the 7109 in {"error", "--plugin-dir=", "7109"} does not
      // become part of the name.
      if (arg.starts_with("-")) break;
      command += " " + arg;
    }
    // Noted before the run, so a case that fails is reported for its result and not a second time
    // as a missing option.
    covered[command].insert(c.option);
    // Every case gets the buffer as input, including those that do not read it, which spares the
    // table a field for it.
    const ToolRun run = RunTool(c.args, kBuffer);
    EXPECT_EQ(run.exit_code, c.exit_code) << ::testing::PrintToString(run);
    if (c.exit_code == 0) {
      // On success `shown` holds the whole output with its line feed, and standard error is not
      // compared.
      EXPECT_EQ(run.out, c.shown);
    } else {
      // On failure `shown` is the bare line, and the line feed is added here.
      EXPECT_EQ(run.err, c.shown + "\n");
    }
  }
  // Every option of every command has its case.
  for (const std::vector<std::string>& command : kCommands) {
    // Equality works both ways: an option without a case fails, and so does a case whose option
    // the command's help does not list. A command with no case at all gets an empty set from
    // operator[] and fails too, since its help lists at least one option.
    EXPECT_EQ(covered[Named(command)], ListedOptions(command))
        << Named(command);
  }
}

}  // namespace
}  // namespace quon_testing
