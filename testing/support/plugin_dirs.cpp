/*
 * Joins names onto plug-in roots that come from the build's macros; nothing here checks that a
 * path exists.
 */
#include "testing/support/plugin_dirs.h"

namespace quon_testing {

std::string PluginDir(std::string_view folder) {
  std::string dir = QUON_TEST_PLUGIN_ROOT;
  dir += '/';
  dir += folder;
  return dir;
}

std::string ScriptablePluginDir() { return QUON_SCRIPTABLE_PLUGIN_DIR; }

std::string MissingEntryPluginDir(std::string_view entry_name) {
  // "SSOStartLogin" gives the folder missing_SSOStartLogin under the plug-in root.
  return PluginDir(std::string("missing_").append(entry_name));
}

std::string NotALibraryDir() { return PluginDir("not_a_library"); }

std::string PluginFile(const std::string& dir) { return dir + "/Tesmo.dll"; }

}  // namespace quon_testing
