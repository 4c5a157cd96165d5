// command_line.h: how ssotool reads its command line, the one way it reports
// wrong usage, and the values its options take.
//
// CLI11 parses. This adds what a Unix tool needs beyond it:
//   - "--name=" gives the option an empty value (CLI11 alone would take the
//     next argument as the value); a flag takes no value, so "--json=" and
//     "--json=yes" are refused.
//   - Every usage error is one line on standard error in the tool's own
//     words, "ssotool: <what is wrong>" or "ssotool <command>: <what is
//     wrong>" once a command is chosen, and exit status 2. An unknown
//     command or option names the closest known one.
//   - Help, and any other text that ends parsing early, goes through the
//     checked standard output, so that a write error is reported too.
//   - Option values are taken as text and checked by the Parse functions
//     below, which throw UsageError; main() reports those on the same path.
// Option names mean the same in every command: a name is a flag everywhere
// or takes a value everywhere.
//
// Thread safety: none needed; main() calls these on one thread.
#ifndef SSOTOOL_COMMAND_LINE_H_
#define SSOTOOL_COMMAND_LINE_H_

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/ssotool/buffers/codec.h"

namespace ssotool {

// Parses the command line into `app`. Answers nothing when the chosen
// command is to run; otherwise help or a usage error has been written and
// the answer is the exit code.
std::optional<int> ParseCommandLine(CLI::App& app, int argc,
                                    const char* const* argv);

// "ssotool", or the path of the chosen commands, such as
// "ssotool token unpack".
std::string CommandName(const CLI::App& app);

// Writes "<command>: <message>" to standard error as one line, its control
// characters escaped.
void PrintFailure(const std::string& command, std::string_view message);

// A usage error: one line "ssotool: <subcommand>: <message>" on standard
// error, so that every wrong use reads alike whatever command it named.
void PrintUsageError(const std::string& command, std::string_view message);

// Flushes standard output. Answers `exit_code`, or kExitFailure after
// reporting a write error when the command had succeeded.
int FinishStandardOutput(const std::string& command, int exit_code);

// --- how much a command says ------------------------------------------------

// From this many -v on, the library's traces and assertion reports go to
// standard error too, as with --trace.
inline constexpr int kTraceVerbosity = 2;

// Adds -v,--verbose to `app` and to every command under it. Each one, before
// or after the command's name, makes the command say more.
void AddVerbosityFlags(CLI::App& app);

// How many -v the command line gave; 0 before parsing.
int Verbosity();

// --- option values: each throws UsageError naming `option` ----------------

// How the help texts show a format option's values.
inline constexpr char kFormatValues[] = "raw|hex|base64";

// "raw", "hex" or "base64", in any case.
Format ParseFormat(std::string_view value, std::string_view option);

// A decimal number from `first` to `last`; `what` names it in the refusal,
// e.g. "--kind must be an SSO kind from 1 to 99, not '256'".
unsigned ParseNumber(std::string_view value, std::string_view option,
                     unsigned first, unsigned last, std::string_view what);

// A size in bytes, at least 1: decimal digits with an optional K, M or G
// (1024, 1024^2, 1024^3).
uint64_t ParseSize(std::string_view value, std::string_view option);

// Seconds from 0.001 to 3600: decimal digits with an optional fraction of
// up to three digits ("10", "0.5").
std::chrono::milliseconds ParseSeconds(std::string_view value,
                                       std::string_view option);

// `value` itself, refused when empty; `dash` says what "-" stands for.
const std::string& FileName(const std::string& value, std::string_view option,
                            std::string_view dash);

// --plugin-dir DIR, for the commands that load the SSO provider plug-in:
// the plug-in of DIR instead of the one the registry names. The value stays
// in `dir`.
CLI::Option* AddPluginDirOption(CLI::App& command, std::string& dir);
// The directory that `option` gave, made absolute from the current
// directory (the library refuses a relative Path); nothing when it was not
// given. Refuses an empty one.
std::optional<std::string> PluginDirectory(const CLI::Option& option,
                                           const std::string& dir);

}  // namespace ssotool

#endif  // SSOTOOL_COMMAND_LINE_H_
