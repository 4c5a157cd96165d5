// ssotool: the integrator's command-line tool for libQUONSecurityLitew-1-3.
//
//   ssotool check     can the library load and initialise its SSO provider?
//   ssotool params    the parameters the SSO provider asks for
//   ssotool error     what an error code means
//   ssotool demo      the whole road of a request with the reference provider
//   ssotool conform   the conformance cases of plug-ins against a Tesmo.dll
//   ssotool pack | unpack | token pack | token unpack | inspect
//                     build and read SSO buffers and logon token buffers
//   ssotool serve | login
//                     one login across two processes over TCP
//
// Exit status: 0 ok, 1 a failure the tool reports, 2 wrong usage.

#include <CLI/CLI.hpp>
#include <exception>
#include <optional>
#include <string>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "tools/ssotool/command_line.h"
#include "tools/ssotool/commands.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_docs.h"
#include "tools/ssotool/tool_errors.h"
#include "tools/ssotool/trace_sinks.h"
#include "tools/ssotool/version.h"

namespace {

// Runs the chosen command; every way it can end becomes its exit code, a
// failure also one line on standard error.
int RunAction(const std::string& command, const ssotool::Action& action) {
  try {
    return action();
  } catch (const ssotool::UsageError& e) {
    ssotool::PrintUsageError(command, e.what());
    return ssotool::kExitUsage;
  } catch (const ssotool::ToolFailure& e) {
    ssotool::PrintFailure(command, e.what());
  } catch (const std::exception& e) {
    ssotool::PrintFailure(command,
                          std::string("unexpected failure: ") + e.what());
  } catch (const QuonlibsecurityLite103::CSSOException& xn) {
    ssotool::PrintFailure(command, ssotool::Describe(xn));
  } catch (const QuonlibsecurityLite103::SessionManagerException& xn) {
    ssotool::PrintFailure(command, ssotool::Describe(xn));
  }
  return ssotool::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "ssotool: check an installation of libQUONSecurityLitew-1-3, watch it "
      "work with the reference SSO provider, check an SSO provider plug-in "
      "against the conformance cases, build and read SSO buffers, and log in "
      "across two processes",
      "ssotool");
  app.footer(ssotool::kExitCodesFooter);
  app.require_subcommand(1);

  ssotool::Action action;
  ssotool::AddCheckCommand(app, action);
  ssotool::AddParamsCommand(app, action);
  ssotool::AddErrorCommand(app, action);
  ssotool::AddDemoCommand(app, action);
  ssotool::AddDeriveKeyCommand(app, action);
  ssotool::AddConformCommand(app, action);
  ssotool::AddBufferCommands(app, action);
  ssotool::AddServeCommand(app, action);
  ssotool::AddLoginCommand(app, action);
  ssotool::AddVerbosityFlags(app);
  // After -v, so that its count is known when the text is made.
  app.set_version_flag(
      "--version",
      [] { return ssotool::VersionText(ssotool::Verbosity() > 0); },
      "Print the version and exit; with -v also the libraries, the plug-in "
      "interface and the registry file");
  ssotool::AddDocumentationFlags(app);

  if (const std::optional<int> done =
          ssotool::ParseCommandLine(app, argc, argv)) {
    return *done;
  }
  const std::string command = ssotool::CommandName(app);
  std::optional<ssotool::StderrTraceSink> traces;
  if (ssotool::Verbosity() >= ssotool::kTraceVerbosity) traces.emplace();
  return ssotool::FinishStandardOutput(command, RunAction(command, action));
}
