// commands.h: the subcommands of ssotool, each registered on the command
// line by its own file.
//
// Each Add...Command adds its subcommand to `app`; when the command line
// names it, parsing stores in `action` what to run, and main() runs it after
// the whole command line parsed. An action returns its exit code
// (tool_errors.h) or throws ToolFailure or UsageError. It writes standard
// output through StandardOutput() or an Output (io.h), never through stdio:
// main() flushes it at the end and turns a write error into exit status 1.
// Option values are kept as text and checked by the action with the Parse
// functions of command_line.h, so that every refusal reads the same.
//
// Thread safety: main() calls these once, on one thread.
#ifndef SSOTOOL_COMMANDS_H_
#define SSOTOOL_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <functional>

namespace ssotool {

using Action = std::function<int()>;

// The footer of every help text: the exit codes.
inline constexpr char kExitCodesFooter[] =
    "Exit status: 0 when everything worked, 1 for a failure the tool reports "
    "(one line on standard error), 2 for wrong usage.";

// The --trace flag of the commands that go through the library: every trace
// and assertion report of the library on standard error.
inline constexpr char kTraceHelp[] =
    "Write the library's traces and assertion reports to standard error "
    "(secrets are masked)";

void AddCheckCommand(CLI::App& app, Action& action);
void AddParamsCommand(CLI::App& app, Action& action);
void AddErrorCommand(CLI::App& app, Action& action);
void AddDemoCommand(CLI::App& app, Action& action);
// derive-key: the reference provider's ServerKey.<user> for one server.
void AddDeriveKeyCommand(CLI::App& app, Action& action);
// The conformance cases of plug-ins against a Tesmo.dll.
void AddConformCommand(CLI::App& app, Action& action);
// pack, unpack, token pack, token unpack, inspect.
void AddBufferCommands(CLI::App& app, Action& action);
// serve and login: one login across two processes over TCP.
void AddServeCommand(CLI::App& app, Action& action);
void AddLoginCommand(CLI::App& app, Action& action);

}  // namespace ssotool

#endif  // SSOTOOL_COMMANDS_H_
