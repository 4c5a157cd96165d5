// ssotool: the integrator's command-line tool for libQUONSecurityLitew-1-3.
//
//   ssotool check     can the library load and initialise its SSO provider?
//   ssotool demo      the whole road of a request with the reference provider
//   ssotool pack | unpack | token pack | token unpack | inspect
//                     build and read SSO buffers and logon token buffers
//   ssotool serve | login
//                     one login across two processes over TCP
//
// Exit status: 0 ok, 1 a failure the tool reports, 2 wrong usage.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "commands.h"
#include "text.h"
#include "tool_errors.h"

namespace {

// The subcommand path that was run, such as "ssotool token unpack".
std::string CommandName(const CLI::App& app) {
  std::string name = "ssotool";
  const CLI::App* level = &app;
  while (true) {
    const auto chosen = level->get_subcommands();
    if (chosen.empty()) return name;
    level = chosen.front();
    name += " " + level->get_name();
  }
}

// Failures are one line each, so a line break inside one is shown escaped.
void PrintFailure(const std::string& command, const std::string& message) {
  std::string line;
  for (char c : message) {
    if (c == '\n') {
      line += "\\n";
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  std::fprintf(stderr, "%s: %s\n", command.c_str(), line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "ssotool: check an installation of libQUONSecurityLitew-1-3, watch it "
      "work with the reference SSO provider, build and read SSO buffers, and "
      "log in across two processes",
      "ssotool");
  app.footer(ssotool::kExitCodesFooter);
  app.require_subcommand(1);

  ssotool::Action action;
  ssotool::AddCheckCommand(app, action);
  ssotool::AddDemoCommand(app, action);
  ssotool::AddBufferCommands(app, action);
  ssotool::AddServeCommand(app, action);
  ssotool::AddLoginCommand(app, action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? ssotool::kExitOk : ssotool::kExitUsage;
  }

  const std::string command = CommandName(app);
  try {
    return action();
  } catch (const ssotool::UsageError& e) {
    PrintFailure(command, e.what());
    return ssotool::kExitUsage;
  } catch (const ssotool::ToolFailure& e) {
    PrintFailure(command, e.what());
    return ssotool::kExitFailure;
  } catch (const std::exception& e) {
    PrintFailure(command, std::string("unexpected failure: ") + e.what());
    return ssotool::kExitFailure;
  } catch (const QuonlibsecurityLite103::CSSOException& xn) {
    PrintFailure(command, ssotool::Describe(xn));
    return ssotool::kExitFailure;
  } catch (const QuonlibsecurityLite103::SessionManagerException& xn) {
    PrintFailure(command, ssotool::Describe(xn));
    return ssotool::kExitFailure;
  }
}
