// ssotool check: can this machine's library find, load and initialise its SSO
// provider plug-in? Walks the way the library goes (registry file, "Path"
// under "Korvane", the plug-in file and who can change it, loading and
// initialising through a CSSOWrapper), one line per step on standard output.
// The registry and the plug-in's location are judged by the same tamlib
// functions that the library itself goes by, so both always agree.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "tamlib/refcount.h"
#include "tamlib/registry.h"
#include "tamlib/shared_library.h"
#include "tamlib/strings.h"
#include "tools/ssotool/commands.h"
#include "tools/ssotool/io.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"
#include "tools/ssotool/trace_sinks.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;
using TamLib201::SWCharString;

constexpr char kRegistryKey[] = "Korvane";
constexpr char kRegistryValue[] = "Path";

void Report(const std::string& line) {
  StandardOutput().Write(Printable(line) + "\n");
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// What became of the registry file, after its path.
std::string FileState(const TamLib201::RegistryFile& file) {
  using TamLib201::RegistryFileState;
  switch (file.state) {
    case RegistryFileState::kRead:
      return "exists";
    case RegistryFileState::kAbsent:
      return "does not exist";
    case RegistryFileState::kNotARegularFile:
      return "not a regular file: the library reads no registry from it";
    case RegistryFileState::kUnopenable:
      return std::string("cannot be opened: ") + std::strerror(file.error);
    case RegistryFileState::kTooLarge:
      return "larger than " + std::to_string(TamLib201::kMaxRegistryFileBytes) +
             " bytes: the library does not read it";
    case RegistryFileState::kReadFailed:
      return std::string("cannot be read: ") + std::strerror(file.error);
  }
  return "?";
}

// What the library makes of the value, when it finds no directory there.
std::string ValueState(const TamLib201::RegistryValue& found) {
  using TamLib201::RegistryValueState;
  switch (found.state) {
    case RegistryValueState::kFound:
      return found.value.empty() ? "(not set: the value is empty)" : "";
    case RegistryValueState::kNoFile:
      return "(not set)";
    case RegistryValueState::kNoSection:
      if (!found.nearSection.empty()) {
        return "(not set: no [Korvane] section; the file has [" +
               found.nearSection +
               "], which differs from it in spacing: names may differ in "
               "case only)";
      }
      return "(not set: no [Korvane] section)";
    case RegistryValueState::kNoName:
      return "(not set: no Path value under [Korvane])";
    case RegistryValueState::kNotUtf8:
      return "(not set: the value is not valid UTF-8)";
  }
  return "(not set)";
}

// Says who may change the plug-in file, as the library judges it before it
// loads it; answers whether it may be loaded (nothing to say when it cannot
// be found).
bool ReportTrust(const std::string& pluginFile) {
  const TamLib201::LoadPathCheck check = TamLib201::CheckLoadPath(pluginFile);
  switch (check.verdict) {
    case TamLib201::LoadPathCheck::Verdict::kTrusted:
      Report("plug-in trust: ok, only root or uid " +
             std::to_string(geteuid()) +
             " can change the file and the directories on its way");
      return true;
    case TamLib201::LoadPathCheck::Verdict::kRefused:
      Report("plug-in trust: REFUSED: " + check.reason);
      return false;
    case TamLib201::LoadPathCheck::Verdict::kNotFound:
      break;
  }
  return false;
}

constexpr const char* kEntryPointNames[] = {
#define SSOTOOL_ENTRY_NAME(name, args) #name,
    TESMO_ENTRY_POINTS(SSOTOOL_ENTRY_NAME)
#undef SSOTOOL_ENTRY_NAME
};

// The entry points that `file` lacks, or nothing when it cannot be opened
// as a library at all (the library's own message says why). Lazy binding
// lets a module whose other symbols do not resolve still be looked into.
std::optional<std::vector<std::string>> MissingEntryPoints(
    const std::string& file) {
  void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  std::vector<std::string> missing;
  for (const char* name : kEntryPointNames) {
    if (dlsym(handle, name) == nullptr) missing.emplace_back(name);
  }
  dlclose(handle);
  return missing;
}

// Runs one wrapper operation; answers the failure's description, or nothing
// when it worked.
template <typename Operation>
std::optional<std::string> Attempt(Operation operation) {
  try {
    operation();
    return std::nullopt;
  } catch (const CSSOException& xn) {
    return Describe(xn);
  }
}

struct CheckOptions {
  bool trace = false;
};

int RunCheck(const CheckOptions& options) {
  std::unique_ptr<StderrTraceSink> traceSink;
  if (options.trace) traceSink = std::make_unique<StderrTraceSink>();

  const TamLib201::RegistryValue found =
      TamLib201::InspectRegistryValue(kRegistryKey, kRegistryValue);
  Report("registry file: " + TamLib201::RegistryFilePath() + " (" +
         FileState(found.file) + ")");

  std::string pluginFile;
  bool trusted = false;
  if (const std::string notSet = ValueState(found); !notSet.empty()) {
    Report("Path under [Korvane]: " + notSet);
  } else if (found.value.front() != '/') {
    Report("Path under [Korvane]: " + Quoted(found.value) +
           " (not an absolute path: the library refuses it)");
  } else {
    Report("Path under [Korvane]: " + Quoted(found.value));
    SWCharString installDir;
    installDir.copyFrom(found.value.c_str());
    pluginFile =
        Utf8(TamLib201::MakePath(nullptr, installDir, u"Tesmo.dll", nullptr));
    Report("plug-in file: " + pluginFile +
           (Exists(pluginFile) ? " (exists)" : " (does not exist)"));
    trusted = ReportTrust(pluginFile);
  }

  // A new wrapper holds one reference, which the pointer adopts.
  const TamLib201::CSmartRefCountPtr<CSSOWrapper> wrapper(new CSSOWrapper());

  const std::optional<std::string> loadFailure =
      Attempt([&] { wrapper->InitPackage(); });
  if (loadFailure) {
    Report(
        "InitPackage (load Tesmo.dll, resolve its 21 entry points, "
        "initialise it): FAILED: " +
        *loadFailure);
    // Only a file the library would load is opened: a refused one's code
    // must not run, not even here.
    if (trusted) {
      const auto missing = MissingEntryPoints(pluginFile);
      if (missing) {
        for (const std::string& name : *missing) {
          Report("missing entry point: " + name);
        }
      }
    }
    throw ToolFailure("the SSO provider plug-in cannot be used: " +
                      *loadFailure);
  }
  Report(
      "InitPackage (load Tesmo.dll, resolve its 21 entry points, "
      "initialise it): ok");

  const std::optional<std::string> termFailure =
      Attempt([&] { wrapper->TermPackage(); });
  if (termFailure) {
    Report("TermPackage (terminate and unload it): FAILED: " + *termFailure);
    throw ToolFailure("the SSO provider plug-in does not terminate: " +
                      *termFailure);
  }
  Report("TermPackage (terminate and unload it): ok");
  Report(
      "check passed: the SSO provider plug-in loads, initialises and "
      "terminates");
  return kExitOk;
}

}  // namespace

void AddCheckCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = app.add_subcommand(
      "check",
      "Check that the library finds, loads, initialises and terminates its "
      "SSO provider plug-in (Tesmo.dll in the directory that the registry "
      "value Path under [Korvane] names). The registry file is the one "
      "TAMLIB_REGISTRY names, else /etc/tamlib/registry.ini");
  command->footer(kExitCodesFooter);
  command->add_flag("--trace", options->trace, kTraceHelp);
  command->callback([&action, options] {
    action = [options] { return RunCheck(*options); };
  });
}

}  // namespace ssotool
