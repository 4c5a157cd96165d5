// What CSharedLibrary does the same on every platform (see
// shared_library_path.h).
#include "tamlib/src/shared_library_path.h"

#include <string>

#include "tamlib/shared_library.h"

namespace TamLib201 {

bool LibraryPathToLoad(const SWCharString& path, int loadMode,
                       bool modeSupported, bool throwOnFailure,
                       std::string& narrowPath) {
  // The mode is tested first, so a bad mode with a bad path is reported as the mode, and
  // `narrowPath` stays untouched.
  if (!modeSupported) {
    if (throwOnFailure) {
      SWCharString reason(u"unsupported load mode ");
      reason += SWCharStringConv::ToString(loadMode);
      throw CSharedLibraryException(CSharedLibrary::kLoadFailed, reason);
    }
    return false;
  }
  // Code that takes the narrow path as a C string would stop at an embedded zero and so name a
  // different file.
  if (path.isEmpty() || !Utf16ToUtf8(path.c_str(), path.length(), narrowPath) ||
      narrowPath.find('\0') != std::string::npos) {
    if (throwOnFailure) {
      throw CSharedLibraryException(CSharedLibrary::kLoadFailed,
                                    SWCharString(u"not a usable library path"));
    }
    return false;
  }
  return true;
}

// The name counts only while a handle is held; otherwise the answer is empty.
SWCharString CSharedLibrary::GetFileName() const {
  return m_handle != nullptr ? m_fileName : SWCharString();
}

}  // namespace TamLib201
