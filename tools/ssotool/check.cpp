// ssotool check: can this machine's library find, load and initialise its SSO
// provider plug-in? Walks the way the library goes (registry file, "Path"
// under "Korvane", the plug-in file, loading and initialising through a
// CSSOWrapper), one line per step on standard output.

#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "commands.h"
#include "io.h"
#include "tamlib/refcount.h"
#include "tamlib/registry.h"
#include "tamlib/strings.h"
#include "text.h"
#include "tool_errors.h"
#include "trace_sinks.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;
using TamLib201::SWCharString;

// The registry of the maker's key, read as the library reads it.
class KorvaneRegistry : public TamLib201::CompanyRegistry {
 public:
  KorvaneRegistry() : CompanyRegistry(u"Korvane", true) {}
};

void Report(const std::string& line) {
  StandardOutput().Write(Printable(line) + "\n");
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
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

  const std::string registryFile = TamLib201::RegistryFilePath();
  Report("registry file: " + registryFile +
         (Exists(registryFile) ? " (exists)" : " (does not exist)"));

  const SWCharString installDir = KorvaneRegistry().ReadValue(u"Path");
  std::string pluginFile;
  if (installDir.isEmpty()) {
    Report("Path under [Korvane]: (not set)");
  } else {
    Report("Path under [Korvane]: " + Quoted(Utf8(installDir)));
    pluginFile =
        Utf8(TamLib201::MakePath(nullptr, installDir, u"Tesmo.dll", nullptr));
    Report("plug-in file: " + pluginFile +
           (Exists(pluginFile) ? " (exists)" : " (does not exist)"));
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
    if (!pluginFile.empty() && Exists(pluginFile)) {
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
