#include "tamlib/shared_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <utility>

#include "tamlib/locks.h"
#include "tamlib/src/shared_library_path.h"
#include "tamlib/src/trusted_path.h"
#include "tamlib/thread_annotations.h"
#include "tamlib/trace.h"

namespace TamLib201 {
namespace {

// `text` widened; "?" when there is none or it is not UTF-8.
SWCharString Widen(const char* text) {
  SWCharString wide;
  if (text == nullptr || !wide.copyFrom(text)) wide = u"?";
  return wide;
}

// The loader's latest complaint.
SWCharString LoaderReason() { return Widen(dlerror()); }

// The loader's latest complaint about the file it was handed as
// `loaderName`, which names it by the path it really has.
SWCharString LoaderReasonFor(const std::string& loaderName,
                             const std::string& path) {
  const char* error = dlerror();
  if (error == nullptr) return Widen(nullptr);
  std::string reason = error;
  const std::string prefix = loaderName + ":";
  if (reason.rfind(prefix, 0) == 0) reason.replace(0, loaderName.size(), path);
  return Widen(reason.c_str());
}

[[noreturn]] void Throw(CSharedLibrary::Error code,
                        const SWCharString& reason) {
  throw CSharedLibraryException(code, reason);
}

// The descriptors through whose /proc/self/fd names libraries were loaded.
// The loader knows a library by the name it was opened by and answers a
// later dlopen of that name with that library, whatever file the name leads
// to by then; so a descriptor stays open, and its name taken, until the
// loader no longer knows the name. A list, so that nothing allocates once a
// library is loaded: its node is made before.
class LoaderNames {
 public:
  using Node = std::list<int>;

  // Takes over the descriptor in `node`.
  void Keep(Node& node) noexcept {
    CSLocker hold(m_lock);
    m_fds.splice(m_fds.end(), node);
  }

  // Closes the descriptors whose names the loader has forgotten. The loader
  // is asked outside the lock, since a library's constructor, which runs
  // under the loader's own lock, may load a library too.
  void ForgetUnloaded() noexcept {
    std::list<int> fds;
    {
      CSLocker hold(m_lock);
      fds.splice(fds.end(), m_fds);
    }
    fds.remove_if([](int fd) {
      // Spelled out without allocating: this runs in destructors.
      char name[32];
      std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
      void* handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
      if (handle != nullptr) {
        dlclose(handle);
        return false;
      }
      ::close(fd);
      return true;
    });
    dlerror();
    CSLocker hold(m_lock);
    m_fds.splice(m_fds.end(), fds);
  }

 private:
  CS_Wrapper m_lock;
  std::list<int> m_fds GUARDED_BY(m_lock);
};

// Never destroyed: a static destructor may still free a library.
LoaderNames& TheLoaderNames() {
  static LoaderNames* const names = new LoaderNames;
  return *names;
}

// Traces `reason` and throws it with `code` when `throwOnFailure` asks for
// it.
void Refuse(CSharedLibrary::Error code, const std::string& reason,
            bool throwOnFailure) {
  const SWCharString wide = Widen(reason.c_str());
  if (ShouldTrace(0, u"TamLib201")) STrace(u"CSharedLibrary: %1", wide);
  if (throwOnFailure) Throw(code, wide);
}

// Why the walk's answer lets nothing be loaded from `path`: refused as
// CheckLoadPath refuses it, or found missing (nothing is loaded either,
// whatever appears there a moment later); or the name through which the
// loader opens the descriptor no longer leads to the checked file. Empty
// when the descriptor may be loaded.
std::pair<CSharedLibrary::Error, std::string> WhyNotLoadable(
    const std::string& path, const TrustedWalk& walk) {
  switch (walk.outcome) {
    case TrustedWalk::Outcome::kTrusted:
      break;
    case TrustedWalk::Outcome::kRefused:
      return {CSharedLibrary::kRefusedPath,
              "refusing to load " + path + ": " + walk.why};
    case TrustedWalk::Outcome::kNotFound:
      return {CSharedLibrary::kLoadFailed,
              "cannot load " + path + ": " + walk.why};
  }
  const std::string loaderName = DescriptorPath(walk.fd.get());
  struct stat seen;
  if (::stat(loaderName.c_str(), &seen) != 0) {
    return {CSharedLibrary::kLoadFailed, "cannot load " + path + ": " +
                                             loaderName + ": " +
                                             std::strerror(errno)};
  }
  if (!SameFile(seen, walk.info)) {
    return {CSharedLibrary::kRefusedPath, "refusing to load " + path + ": " +
                                              path +
                                              " changed while it was checked"};
  }
  return {CSharedLibrary::kLoadFailed, {}};
}

}  // namespace

CSharedLibrary::CSharedLibrary(const SWCharString& path, int loadMode,
                               bool throwOnFailure) {
  std::string narrowPath;
  if (!LibraryPathToLoad(
          path, loadMode,
          loadMode == kLoadNowLocal || loadMode == kLoadLazyLocal,
          throwOnFailure, narrowPath)) {
    return;
  }
  // What is loaded is the descriptor the walk checked, never the path looked
  // up again.
  TrustedWalk walk = WalkToTrustedFile(narrowPath);
  if (const auto [code, reason] = WhyNotLoadable(narrowPath, walk);
      !reason.empty()) {
    Refuse(code, reason, throwOnFailure);
    return;
  }
  // The name is kept before loading, so that a failure to copy it cannot
  // leave a loaded library behind without an owner.
  SWCharString fileName(path);
  LoaderNames& names = TheLoaderNames();
  LoaderNames::Node name{walk.fd.get()};
  const std::string loaderName = DescriptorPath(walk.fd.get());
  dlerror();
  const int binding = loadMode == kLoadNowLocal ? RTLD_NOW : RTLD_LAZY;
  void* handle = dlopen(loaderName.c_str(), binding | RTLD_LOCAL);
  if (handle == nullptr) {
    const SWCharString reason = LoaderReasonFor(loaderName, narrowPath);
    if (throwOnFailure) Throw(kLoadFailed, reason);
    return;
  }
  walk.fd.Release();
  names.Keep(name);
  m_handle = handle;
  m_fileName = std::move(fileName);
}

CSharedLibrary::~CSharedLibrary() {
  if (m_handle == nullptr) return;
  dlclose(m_handle);
  TheLoaderNames().ForgetUnloaded();
}

void* CSharedLibrary::GetFunction(const char* name, bool nullIfMissing) const {
  if (m_handle == nullptr || name == nullptr) {
    if (nullIfMissing) return nullptr;
    Throw(kSymbolNotFound,
          SWCharString(m_handle == nullptr ? u"no library loaded"
                                           : u"no entry point name"));
  }
  // A symbol may legitimately be null, so only dlerror tells a missing one.
  dlerror();
  void* entry = dlsym(m_handle, name);
  if (entry == nullptr) {
    const char* error = dlerror();
    if (error != nullptr) {
      if (nullIfMissing) return nullptr;
      Throw(kSymbolNotFound, Widen(error));
    }
  }
  return entry;
}

void CSharedLibrary::FreeLibrary() {
  if (m_handle == nullptr) return;
  dlerror();
  if (dlclose(m_handle) != 0) Throw(kFreeFailed, LoaderReason());
  m_handle = nullptr;
  m_fileName = SWCharString();
  TheLoaderNames().ForgetUnloaded();
}

}  // namespace TamLib201
