// plugin_dirs.h: where the build tree keeps the test plug-ins.
//
// Every test plug-in is a Tesmo.dll in a folder of its own under the build
// tree's plugins/ folder; these name the folders (and the one file that is
// not a library) as absolute paths.
//
// Thread safety: stateless; call from any thread.
#ifndef QUON_TESTING_SUPPORT_PLUGIN_DIRS_H_
#define QUON_TESTING_SUPPORT_PLUGIN_DIRS_H_

#include <string>
#include <string_view>

namespace quon_testing {

// plugins/<folder> of the build tree.
std::string PluginDir(std::string_view folder);
// The scriptable plug-in (see tesmo_script.h).
std::string ScriptablePluginDir();
// The scriptable plug-in without the entry point `entry_name` (such as
// "SSOStartLogin").
std::string MissingEntryPluginDir(std::string_view entry_name);
// A folder whose Tesmo.dll is a text file, not a library.
std::string NotALibraryDir();
// <dir>/Tesmo.dll.
std::string PluginFile(const std::string& dir);

}  // namespace quon_testing

#endif  // QUON_TESTING_SUPPORT_PLUGIN_DIRS_H_
