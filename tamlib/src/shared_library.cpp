#include "tamlib/shared_library.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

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

[[noreturn]] void Throw(CSharedLibrary::Error code,
                        const SWCharString& reason) {
  throw CSharedLibraryException(code, reason);
}

// Whether CheckLoadPath lets `path` be loaded; a refusal is traced, and
// thrown when `throwOnFailure` asks for it.
bool PassesLoadPathCheck(const std::string& path, bool throwOnFailure) {
  const LoadPathCheck check = CheckLoadPath(path);
  if (check.verdict != LoadPathCheck::Verdict::kRefused) return true;
  const SWCharString reason = Widen(check.reason.c_str());
  if (ShouldTrace(0, u"TamLib201")) STrace(u"CSharedLibrary: %1", reason);
  if (throwOnFailure) Throw(CSharedLibrary::kRefusedPath, reason);
  return false;
}

}  // namespace

CSharedLibrary::CSharedLibrary(const SWCharString& path, int loadMode,
                               bool throwOnFailure) {
  if (loadMode != kLoadNowLocal) {
    if (throwOnFailure) {
      SWCharString reason(u"unsupported load mode ");
      reason += SWCharStringConv::ToString(loadMode);
      Throw(kLoadFailed, reason);
    }
    return;
  }
  std::string narrowPath;
  if (path.isEmpty() || !Utf16ToUtf8(path.c_str(), path.length(), narrowPath) ||
      narrowPath.find('\0') != std::string::npos) {
    if (throwOnFailure) {
      Throw(kLoadFailed, SWCharString(u"not a usable library path"));
    }
    return;
  }
  if (!PassesLoadPathCheck(narrowPath, throwOnFailure)) return;
  // The name is kept before loading, so that a failure to copy it cannot
  // leave a loaded library behind without an owner.
  SWCharString fileName(path);
  dlerror();
  void* handle = dlopen(narrowPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (throwOnFailure) Throw(kLoadFailed, LoaderReason());
    dlerror();
    return;
  }
  m_handle = handle;
  m_fileName = std::move(fileName);
}

CSharedLibrary::~CSharedLibrary() {
  if (m_handle != nullptr) dlclose(m_handle);
}

SWCharString CSharedLibrary::GetFileName() const {
  return m_handle != nullptr ? m_fileName : SWCharString();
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
}

}  // namespace TamLib201
