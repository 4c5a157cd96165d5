// shared_library_path.h: what CSharedLibrary's platform files
// (shared_library.cpp, win32/shared_library_win32.cpp) share before they
// load: the load mode and the path they are handed, checked the same way.
#ifndef TAMLIB_SRC_SHARED_LIBRARY_PATH_H_
#define TAMLIB_SRC_SHARED_LIBRARY_PATH_H_

#include <string>

#include "tamlib/shared_library.h"

namespace TamLib201 {

// The UTF-8 form of `path` in `narrowPath`, or false, thrown as kLoadFailed
// when `throwOnFailure`, when the platform does not support `loadMode`
// (`modeSupported` false) or the path is empty, not UTF-16 or holds a zero.
bool LibraryPathToLoad(const SWCharString& path, int loadMode,
                       bool modeSupported, bool throwOnFailure,
                       std::string& narrowPath);

}  // namespace TamLib201

#endif  // TAMLIB_SRC_SHARED_LIBRARY_PATH_H_
