// shared_library.h: loading a shared library and resolving its entry points.
// (On Windows: LoadLibraryExW, resolving the library's imports from its own
// directory and System32 only, and CheckLoadPath by owner and DACL; see
// src/win32/.)
//
// A library's constructors run inside dlopen with the process's rights, so a
// library is loaded only from where nobody but root and the effective user
// can change it: CheckLoadPath says whether that holds, and CSharedLibrary
// loads nothing else. It walks the path as CheckLoadPath does, one name at a
// time on descriptors, and hands the loader the descriptor of the very file
// it judged (through its name /proc/self/fd/<n>), never the path looked up
// again, so nothing swapped in after the check can be loaded. Anything but
// kTrusted refuses the load.
//
// The loader therefore knows a loaded library as /proc/self/fd/<n> (that is
// what dladdr and dl_iterate_phdr report for it); GetFileName gives the path
// that was asked for, and the loader's complaints are given with that path
// too. The descriptor stays open while the loader may still know its name.
// Loading needs /proc.
//
// Thread safety: one object belongs to one thread at a time; separate objects
// may be used from separate threads. CheckLoadPath is stateless.
// Failure: loader failures throw CSharedLibraryException carrying one of the
// Error codes below and the loader's reason text; a path that is not trusted
// carries a text of its own that names the path and the rule it broke, or
// what on its way is missing.
#ifndef TAMLIB_SHARED_LIBRARY_H_
#define TAMLIB_SHARED_LIBRARY_H_

#include <string>

#include "tamlib/exception.h"
#include "tamlib/export.h"
#include "tamlib/strings.h"

namespace TamLib201 {

// The verdict of CheckLoadPath.
struct LoadPathCheck {
  enum class Verdict {
    // The path is absolute and names a regular file; it, every directory of
    // the path it resolves to and every symbolic link on the way belong to
    // root or the effective user; neither the file nor any of those
    // directories is writable by group or others, except a directory with
    // the sticky bit (such as /tmp), in which only an entry's owner can
    // rename or remove it.
    kTrusted,
    // A rule is broken: `reason` names the path and the rule.
    kRefused,
    // A part of the path cannot be looked up (it does not exist, or cannot
    // be searched): `reason` says which and why. CSharedLibrary loads
    // nothing then either, whatever appears there a moment later.
    kNotFound,
  };
  Verdict verdict = Verdict::kNotFound;
  // UTF-8; empty for kTrusted.
  std::string reason;
};

// Checks `path` (UTF-8) as CSharedLibrary does before it loads it. Symbolic
// links are followed the way the kernel does, at most 40 of them; the
// directories that hold them are the directories of the path up to there,
// and are checked as such.
TAMLIB_EXPORT LoadPathCheck CheckLoadPath(const std::string& path);

class TAMLIB_EXPORT CSharedLibrary {
 public:
  // Error codes carried by CSharedLibraryException.
  enum Error {
    kLoadFailed = 1,
    kSymbolNotFound = 2,
    kFreeFailed = 3,
    // CheckLoadPath refused the path, or the file changed while it was
    // checked; nothing was loaded.
    kRefusedPath = 4,
  };
  // Load mode 1: resolve every symbol now and keep them local to the library.
  // Mode 2: the same, but resolve functions when first called, so that a
  // module whose other symbols do not resolve can still be looked into.
  enum LoadMode { kLoadNowLocal = 1, kLoadLazyLocal = 2 };

  // Loads `path` when CheckLoadPath trusts it. A refusal (kRefusedPath,
  // "refusing to load <path>: <rule>") and a path on whose way something is
  // missing (kLoadFailed, "cannot load <path>: <entry>: <error>") are traced
  // as "CSharedLibrary: <reason>". When `throwOnFailure` is true a failure
  // throws; otherwise it leaves the object with nothing loaded (GetFileName()
  // empty).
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
