// ssotool check: can this machine's library find, load and initialise its SSO
// provider plug-in? Walks the way the library goes (registry file, "Path"
// under "Korvane", the plug-in file and who can change it, loading and
// initialising through a CSSOWrapper), one line per step on standard output,
// or with --json one object at the end. The registry and the plug-in's
// location are judged by the same tamlib functions that the library itself
// goes by, so both always agree. --plugin-dir checks a plug-in that no
// registry names yet.

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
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
#include "tools/ssotool/command_line.h"
#include "tools/ssotool/commands.h"
#include "tools/ssotool/io.h"
#include "tools/ssotool/json_line.h"
#include "tools/ssotool/loaded_plugin.h"
#include "tools/ssotool/registry_samples.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"
#include "tools/ssotool/trace_sinks.h"
#include "tools/ssotool/version.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;
using TamLib201::SWCharString;
using Json = nlohmann::ordered_json;

constexpr char kRegistryKey[] = "Korvane";
constexpr char kRegistryValue[] = "Path";

// What check found, step by step: each step's line as soon as it is known,
// or with --json one object (a member per step) when the check ends.
class CheckReport {
 public:
  explicit CheckReport(bool json) : m_json(json) {}

  // A line of the text form.
  void Line(const std::string& line) {
    if (!m_json) StandardOutput().Write(Printable(line) + "\n");
  }
  // A member of the object.
  void Member(const char* key, Json value) {
    if (m_json) m_object[key] = std::move(value);
  }
  void Step(const std::string& line, const char* key, Json value) {
    Line(line);
    Member(key, std::move(value));
  }
  // A step that the text form shows only with -v.
  void Detail(const std::string& line, const char* key, Json value) {
    if (Verbosity() > 0) Line(line);
    Member(key, std::move(value));
  }

  int Pass(const std::string& line) {
    Line(line);
    Finish("passed");
    return kExitOk;
  }
  [[noreturn]] void Fail(const std::string& reason) {
    Member("reason", reason);
    Finish("failed");
    throw ToolFailure(reason);
  }

 private:
  void Finish(const char* outcome) {
    if (!m_json) return;
    Json object = {{"outcome", outcome}};
    object.update(m_object);
    WriteJsonLine(object);
  }

  const bool m_json;
  Json m_object = Json::object();
};

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// What became of the registry file: a keyword, and words after its path.
std::pair<const char*, std::string> FileState(
    const TamLib201::RegistryFile& file) {
  using TamLib201::RegistryFileState;
  switch (file.state) {
    case RegistryFileState::kRead:
      return {"exists", "exists"};
    case RegistryFileState::kAbsent:
      return {"absent", "does not exist"};
    case RegistryFileState::kNotARegularFile:
      return {"not_a_regular_file",
              "not a regular file: the library reads no registry from it"};
    case RegistryFileState::kUnopenable:
      return {"unopenable",
              std::string("cannot be opened: ") + std::strerror(file.error)};
    case RegistryFileState::kTooLarge:
      return {"too_large",
              "larger than " +
                  std::to_string(TamLib201::kMaxRegistryFileBytes) +
                  " bytes: the library does not read it"};
    case RegistryFileState::kReadFailed:
      return {"read_failed",
              std::string("cannot be read: ") + std::strerror(file.error)};
    case RegistryFileState::kUntrusted:
      return {"untrusted",
              "not trusted: the library reads no registry from it"};
  }
  return {"unknown", "?"};
}

// The words of a trust verdict that is ok, for the registry file and the
// plug-in alike.
std::string TrustedWords() {
  return std::string("ok, only root or uid ") + std::to_string(geteuid()) +
         " can change the file and the directories on its way";
}

// Who may change the registry file, as the library judged it when it read
// it; nothing to say when it did not get as far as judging.
void ReportRegistryTrust(CheckReport& report,
                         const TamLib201::RegistryFile& file) {
  using TamLib201::RegistryFileState;
  switch (file.state) {
    case RegistryFileState::kRead:
    case RegistryFileState::kTooLarge:
    case RegistryFileState::kReadFailed:
      report.Step("registry trust: " + TrustedWords(), "registry_trust",
                  {{"verdict", "ok"}});
      return;
    case RegistryFileState::kUntrusted:
      report.Step("registry trust: REFUSED: " + file.reason, "registry_trust",
                  {{"verdict", "refused"}, {"reason", file.reason}});
      return;
    case RegistryFileState::kAbsent:
    case RegistryFileState::kNotARegularFile:
    case RegistryFileState::kUnopenable:
      return;
  }
}

// Why the library finds no directory in the value: a keyword and words;
// nothing when it finds one.
std::optional<std::pair<const char*, std::string>> ValueProblem(
    const TamLib201::RegistryValue& found) {
  using TamLib201::RegistryValueState;
  switch (found.state) {
    case RegistryValueState::kFound:
      if (!found.value.empty()) return std::nullopt;
      return std::pair{"empty", std::string("the value is empty")};
    case RegistryValueState::kNoFile:
      return std::pair{"no_file", std::string()};
    case RegistryValueState::kNoSection:
      if (!found.nearSection.empty()) {
        return std::pair{
            "no_section",
            "no [Korvane] section; the file has [" + found.nearSection +
                "], which differs from it in spacing: names may differ in "
                "case only"};
      }
      return std::pair{"no_section", std::string("no [Korvane] section")};
    case RegistryValueState::kNoName:
      return std::pair{"no_name", std::string("no Path value under [Korvane]")};
    case RegistryValueState::kNotUtf8:
      return std::pair{"not_utf8", std::string("the value is not valid UTF-8")};
  }
  return std::pair{"unknown", std::string()};
}

// Where a registry can come from when none is read: the sample that each
// installed provider comes with.
void ReportSamples(CheckReport& report) {
  const std::vector<std::string> samples = InstalledRegistrySamples();
  if (samples.empty()) return;
  std::string line =
      "sample registries of the installed providers (copy one and "
      "name it in TAMLIB_REGISTRY):";
  for (const std::string& sample : samples) line += " " + sample;
  report.Step(line, "registry_samples", samples);
}

// Walks the registry as the library does; answers the plug-in's directory,
// or nothing when the library finds none there.
std::optional<std::string> ReportRegistry(CheckReport& report) {
  const TamLib201::RegistryValue found =
      TamLib201::InspectRegistryValue(kRegistryKey, kRegistryValue);
  const std::string file = TamLib201::RegistryFilePath();
  const auto [fileState, fileWords] = FileState(found.file);
  report.Step("registry file: " + file + " (" + fileWords + ")", "registry",
              {{"file", file}, {"state", fileState}, {"detail", fileWords}});
  ReportRegistryTrust(report, found.file);
  if (found.state == TamLib201::RegistryValueState::kNoFile) {
    ReportSamples(report);
  }
  const std::string line = "Path under [Korvane]: ";
  if (const auto problem = ValueProblem(found)) {
    const auto& [state, words] = *problem;
    report.Step(
        line + (words.empty() ? "(not set)" : "(not set: " + words + ")"),
        "path", {{"state", state}, {"detail", words}});
    return std::nullopt;
  }
  if (found.value.front() != '/') {
    const std::string words = "not an absolute path: the library refuses it";
    report.Step(
        line + Quoted(found.value) + " (" + words + ")", "path",
        {{"state", "relative"}, {"value", found.value}, {"detail", words}});
    return std::nullopt;
  }
  report.Step(line + Quoted(found.value), "path",
              {{"state", "set"}, {"value", found.value}});
  return found.value;
}

// The plug-in file in `directory`, as the library names it, with who owns
// it and where it resolves to for -v.
std::string ReportPluginFile(CheckReport& report,
                             const std::string& directory) {
  SWCharString installDir;
  installDir.copyFrom(directory.c_str());
  const std::string file =
      Utf8(TamLib201::MakePath(nullptr, installDir, u"Tesmo.dll", nullptr));
  const bool exists = Exists(file);
  report.Step(
      "plug-in file: " + file + (exists ? " (exists)" : " (does not exist)"),
      "plugin_file", {{"path", file}, {"exists", exists}});
  struct stat info;
  char* resolved = exists ? realpath(file.c_str(), nullptr) : nullptr;
  if (resolved != nullptr && stat(resolved, &info) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
    report.Detail("plug-in file resolves to: " + std::string(resolved) +
                      " (owner uid " + std::to_string(info.st_uid) + ", mode " +
                      mode + ", " + std::to_string(info.st_size) + " bytes)",
                  "plugin_file_resolved",
                  {{"path", resolved},
                   {"owner_uid", info.st_uid},
                   {"mode", mode},
                   {"size", info.st_size}});
  }
  std::free(resolved);
  return file;
}

// Says who may change the plug-in file, as the library judges it before it
// loads it; answers whether it may be loaded (nothing to say when it cannot
// be found).
bool ReportTrust(CheckReport& report, const std::string& pluginFile) {
  const TamLib201::LoadPathCheck check = TamLib201::CheckLoadPath(pluginFile);
  switch (check.verdict) {
    case TamLib201::LoadPathCheck::Verdict::kTrusted:
      report.Step("plug-in trust: " + TrustedWords(), "trust",
                  {{"verdict", "ok"}});
      return true;
    case TamLib201::LoadPathCheck::Verdict::kRefused:
      report.Step("plug-in trust: REFUSED: " + check.reason, "trust",
                  {{"verdict", "refused"}, {"reason", check.reason}});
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
// as a library at all (the library's own message says why). It is loaded
// the way the library loads it: judged on descriptors, and only the file so
// judged is loaded, never the path opened again by name. Lazy binding lets
// a module whose other symbols do not resolve still be looked into.
std::optional<std::vector<std::string>> MissingEntryPoints(
    const std::string& file) {
  SWCharString wideFile;
  if (!wideFile.copyFrom(file.c_str())) return std::nullopt;
  const TamLib201::CSharedLibrary library(
      wideFile, TamLib201::CSharedLibrary::kLoadLazyLocal, false);
  if (library.GetFileName().isEmpty()) return std::nullopt;
  std::vector<std::string> missing;
  for (const char* name : kEntryPointNames) {
    if (library.GetFunction(name, true) == nullptr) missing.emplace_back(name);
  }
  return missing;
}

// Runs one wrapper operation; answers the failure, or nothing when it
// worked.
template <typename Operation>
std::optional<CSSOException> Attempt(Operation operation) {
  try {
    operation();
    return std::nullopt;
  } catch (const CSSOException& xn) {
    return xn;
  }
}

Json Outcome(const std::optional<CSSOException>& failure) {
  if (!failure) return {{"ok", true}};
  return {{"ok", false},
          {"error", Describe(*failure)},
          {"result", failure->m_ulResult},
          {"error_code", failure->m_lErrorCode}};
}

struct CheckOptions {
  bool trace = false;
  bool json = false;
  std::string pluginDir;
  CLI::Option* pluginDirOption = nullptr;
};

int RunCheck(const CheckOptions& options) {
  const std::optional<std::string> pluginDir =
      PluginDirectory(*options.pluginDirOption, options.pluginDir);
  std::unique_ptr<StderrTraceSink> traceSink;
  if (options.trace) traceSink = std::make_unique<StderrTraceSink>();
  CheckReport report(options.json);
  report.Detail("library: " + LoadedLibraryFile(), "library",
                LoadedLibraryFile());
  report.Detail("core library: " + LoadedCoreLibraryFile(), "core_library",
                LoadedCoreLibraryFile());

  std::optional<std::string> directory = pluginDir;
  if (pluginDir) {
    report.Step("plug-in directory: " + *pluginDir +
                    " (--plugin-dir: the registry is not read)",
                "plugin_dir", *pluginDir);
  } else {
    directory = ReportRegistry(report);
  }
  std::string pluginFile;
  bool trusted = false;
  if (directory) {
    pluginFile = ReportPluginFile(report, *directory);
    trusted = ReportTrust(report, pluginFile);
  }

  // A new wrapper holds one reference, which the pointer adopts.
  const TamLib201::CSmartRefCountPtr<CSSOWrapper> wrapper(new CSSOWrapper());
  const std::string loadStep =
      "InitPackage (load Tesmo.dll, resolve its 21 entry points, initialise "
      "it): ";
  std::optional<PrivateRegistry> registry;
  if (pluginDir) registry.emplace(*pluginDir);
  const std::optional<CSSOException> loadFailure =
      Attempt([&] { wrapper->InitPackage(); });
  registry.reset();
  if (loadFailure) {
    const std::string described = Describe(*loadFailure);
    report.Step(loadStep + "FAILED: " + described, "init_package",
                Outcome(loadFailure));
    // Only a file the library would load is opened: a refused one's code
    // must not run, not even here.
    const auto missing =
        trusted ? MissingEntryPoints(pluginFile) : std::nullopt;
    if (missing) {
      for (const std::string& name : *missing) {
        report.Line("missing entry point: " + name);
      }
      report.Member("missing_entry_points", *missing);
    }
    report.Fail("the SSO provider plug-in cannot be used: " + described);
  }
  report.Step(loadStep + "ok", "init_package", Outcome(std::nullopt));

  const std::optional<CSSOException> termFailure =
      Attempt([&] { wrapper->TermPackage(); });
  if (termFailure) {
    report.Step("TermPackage (terminate and unload it): FAILED: " +
                    Describe(*termFailure),
                "term_package", Outcome(termFailure));
    report.Fail("the SSO provider plug-in does not terminate: " +
                Describe(*termFailure));
  }
  report.Step("TermPackage (terminate and unload it): ok", "term_package",
              Outcome(std::nullopt));
  return report.Pass(
      "check passed: the SSO provider plug-in loads, initialises and "
      "terminates");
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
  options->pluginDirOption = AddPluginDirOption(*command, options->pluginDir);
  command->add_flag("--json", options->json,
                    "Print what was found as one JSON object, a member per "
                    "step");
  command->add_flag("--trace", options->trace, kTraceHelp);
  command->callback([&action, options] {
    action = [options] { return RunCheck(*options); };
  });
}

}  // namespace ssotool
