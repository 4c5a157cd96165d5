#include "tools/ssotool/cli/version.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>

#include "QUONSecurityLite/SSOSessionManager.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "tamlib/registry.h"

namespace ssotool {
namespace {

// Given by the build: the project's version, the copyright holder and the
// libraries' SONAMEs.
constexpr char kVersion[] = SSOTOOL_VERSION;
constexpr char kCopyright[] = SSOTOOL_COPYRIGHT;
constexpr char kLibrarySoname[] = SSOTOOL_LIBRARY_SONAME;
constexpr char kCoreSoname[] = SSOTOOL_CORE_SONAME;

constexpr char kRegistryVariable[] = "TAMLIB_REGISTRY";

int EntryPointCount() {
#define SSOTOOL_COUNT_ENTRY(name, args) +1
  return 0 TESMO_ENTRY_POINTS(SSOTOOL_COUNT_ENTRY);
#undef SSOTOOL_COUNT_ENTRY
}

std::string Loaded(const std::string& file) {
  return file.empty() ? std::string("(where from cannot be told)")
                      : "loaded from " + file;
}

// Where the library reads the registry, and why there.
std::string RegistryLine() {
  const char* named = secure_getenv(kRegistryVariable);
  const std::string why =
      named != nullptr && *named != '\0'
          ? std::string("named by ") + kRegistryVariable
          : std::string("the default; ") + kRegistryVariable + " names another";
  return "registry: " + TamLib201::RegistryFilePath() + " (" + why + ")";
}

}  // namespace

std::string LoadedFileOf(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  const std::unique_ptr<char, decltype(&std::free)> resolved(
      realpath(info.dli_fname, nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string(info.dli_fname);
}

std::string LoadedLibraryFile() {
  return LoadedFileOf(reinterpret_cast<const void*>(
      &QuonlibsecurityLite103::SSOSessionManager::instance));
}

std::string LoadedCoreLibraryFile() {
  return LoadedFileOf(
      reinterpret_cast<const void*>(&TamLib201::RegistryFilePath));
}

std::string VersionText(bool verbose) {
  std::string text = std::string("ssotool (QUONSecurityLite) ") + kVersion +
                     "\nCopyright " + kCopyright +
                     "\nLicense: Apache License 2.0 "
                     "<https://www.apache.org/licenses/LICENSE-2.0>";
  if (!verbose) return text;
  text += std::string("\nlibrary: ") + kLibrarySoname + ", " +
          Loaded(LoadedLibraryFile());
  text += std::string("\ncore library: ") + kCoreSoname + ", " +
          Loaded(LoadedCoreLibraryFile());
  text += "\nplug-in interface: version " +
          std::to_string(TESMO_PLUGIN_INTERFACE_VERSION) + ", " +
          std::to_string(EntryPointCount()) + " entry points in Tesmo.dll";
  return text + "\n" + RegistryLine();
}

}  // namespace ssotool
