// version.h: what ssotool --version says, and where the libraries that the
// tool runs with were loaded from.
//
// Thread safety: stateless; call from any thread.
#ifndef SSOTOOL_VERSION_H_
#define SSOTOOL_VERSION_H_

#include <string>

namespace ssotool {

// The version lines, GNU style, without a line feed after the last: the tool
// and its version, the copyright and the licence. With `verbose` also the
// libraries the process runs with and where they were loaded from, the
// plug-in interface's version and the registry file the library reads.
std::string VersionText(bool verbose);

// The file that holds the code at `address`, its links resolved; empty when
// it cannot be told.
std::string LoadedFileOf(const void* address);

// The loaded library and core stand-in, as LoadedFileOf gives them.
std::string LoadedLibraryFile();
std::string LoadedCoreLibraryFile();

}  // namespace ssotool

#endif  // SSOTOOL_VERSION_H_
