// shared_library.h: loading a shared library and resolving its entry points.
//
// Thread safety: one object belongs to one thread at a time; separate objects
// may be used from separate threads.
// Failure: loader failures throw CSharedLibraryException carrying one of the
// Error codes below and the loader's reason text.
#ifndef TAMLIB_SHARED_LIBRARY_H_
#define TAMLIB_SHARED_LIBRARY_H_

#include "tamlib/exception.h"
#include "tamlib/export.h"
#include "tamlib/strings.h"

namespace TamLib201 {

class TAMLIB_EXPORT CSharedLibrary {
 public:
  // Error codes carried by CSharedLibraryException.
  enum Error { kLoadFailed = 1, kSymbolNotFound = 2, kFreeFailed = 3 };
  // Load mode 1: resolve every symbol now and keep them local to the library.
  enum LoadMode { kLoadNowLocal = 1 };

  // Loads `path`. When `throwOnFailure` is true a failure throws; otherwise
  // it leaves the object with nothing loaded (GetFileName() empty).
  CSharedLibrary(const SWCharString& path, int loadMode, bool throwOnFailure);
  // Frees the library if it is still loaded; never throws.
  ~CSharedLibrary();
  CSharedLibrary(const CSharedLibrary&) = delete;
  CSharedLibrary& operator=(const CSharedLibrary&) = delete;

  // The loaded file's path, or empty when nothing is loaded.
  SWCharString GetFileName() const;
  // The entry point `name`, or null when the library lacks it and
  // `nullIfMissing` is true; when it is false a missing entry throws.
  void* GetFunction(const char* name, bool nullIfMissing) const;
  // Unloads the library. Throws when the loader refuses; the object then stays
  // loaded.
  void FreeLibrary();

 private:
  void* m_handle = nullptr;
  SWCharString m_fileName;
};

}  // namespace TamLib201

#endif  // TAMLIB_SHARED_LIBRARY_H_
