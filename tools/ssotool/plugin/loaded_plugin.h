// loaded_plugin.h: an SSO provider plug-in loaded through a CSSOWrapper of
// the tool's own, from the directory that the registry names or from one
// that the tool was given.
//
// The library finds its plug-in only through the registry. To load the
// plug-in of another directory (a provider config's Directory, a
// --plugin-dir), a private temporary directory (0700, under TMPDIR) gets a
// registry.ini (0600) whose [Korvane] Path is that directory, and
// TAMLIB_REGISTRY names it. The library reads the registry only while
// InitPackage looks for the plug-in, so the file and its directory go as
// soon as InitPackage returns, on every path; TAMLIB_REGISTRY stays set,
// naming nothing any more.
//
// Thread safety: construct and destroy these while no other thread runs
// (they set TAMLIB_REGISTRY). The wrapper may then be used from any thread.
// Failure: PrivateRegistry throws ToolFailure; LoadedPlugin's constructor
// throws the CSSOException of a failed InitPackage, LoadPlugin a
// ToolFailure.
#ifndef SSOTOOL_LOADED_PLUGIN_H_
#define SSOTOOL_LOADED_PLUGIN_H_

#include <memory>
#include <optional>
#include <string>

#include "QUONSecurityLite/SSOWrapper.h"
#include "tamlib/refcount.h"

namespace ssotool {

// A registry file of the tool's own that names `directory` as the plug-in's,
// named by TAMLIB_REGISTRY and gone with the object.
class PrivateRegistry {
 public:
  // Refuses a directory with a line break, which would end the Path line.
  explicit PrivateRegistry(const std::string& directory);
  ~PrivateRegistry();
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

 private:
  void Remove();

  std::string m_dir;
  std::string m_file;
};

// The plug-in, initialised; terminated when the object goes (a failure
// there is dropped: nothing is left to do with such a package).
class LoadedPlugin {
 public:
  // The plug-in of `directory`, or without one the registry's.
  explicit LoadedPlugin(const std::optional<std::string>& directory);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  QuonlibsecurityLite103::CSSOWrapper& wrapper() const { return *m_wrapper; }

 private:
  TamLib201::CSmartRefCountPtr<QuonlibsecurityLite103::CSSOWrapper> m_wrapper;
};

// A LoadedPlugin whose failure to load is a ToolFailure in the tool's words:
//   cannot load the SSO provider plug-in: <the library's description>
std::unique_ptr<LoadedPlugin> LoadPlugin(
    const std::optional<std::string>& directory);

}  // namespace ssotool

#endif  // SSOTOOL_LOADED_PLUGIN_H_
