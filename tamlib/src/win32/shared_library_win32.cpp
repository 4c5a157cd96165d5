// CSharedLibrary on Windows: LoadLibraryExW by absolute path, resolving the
// library's own imports from its directory and System32 only, never from
// the current directory or PATH; GetProcAddress; FreeLibrary.
#include <windows.h>

#include <string>

#include "tamlib/shared_library.h"
#include "tamlib/src/shared_library_path.h"
#include "tamlib/src/win32/win32_text.h"
#include "tamlib/trace.h"

namespace TamLib201 {
namespace {

SWCharString Widen(const std::string& text) {
  SWCharString wide;
  if (!wide.copyFrom(text.c_str())) wide = u"?";
  return wide;
}

[[noreturn]] void Throw(CSharedLibrary::Error code,
                        const SWCharString& reason) {
  throw CSharedLibraryException(code, reason);
}

// The loader's failure, after what it failed on, as dlerror gives it.
SWCharString LoaderReason(const std::string& what, DWORD error) {
  return Widen(what + ": " + Win32ErrorText(error));
}

std::string Narrow(const SWCharString& text) {
  std::string narrow;
  if (!Utf16ToUtf8(text.c_str(), text.length(), narrow)) narrow = "?";
  return narrow;
}

bool PassesLoadPathCheck(const std::string& path, bool throwOnFailure) {
  const LoadPathCheck check = CheckLoadPath(path);
  if (check.verdict != LoadPathCheck::Verdict::kRefused) return true;
  const SWCharString reason = Widen(check.reason);
  if (ShouldTrace(0, u"TamLib201")) STrace(u"CSharedLibrary: %1", reason);
  if (throwOnFailure) Throw(CSharedLibrary::kRefusedPath, reason);
  return false;
}

HMODULE Handle(void* handle) { return static_cast<HMODULE>(handle); }

}  // namespace

CSharedLibrary::CSharedLibrary(const SWCharString& path, int loadMode,
                               bool throwOnFailure) {
  std::string narrowPath;
  if (!LibraryPathToLoad(path, loadMode, loadMode == kLoadNowLocal,
                         throwOnFailure, narrowPath)) {
    return;
  }
  if (!PassesLoadPathCheck(narrowPath, throwOnFailure)) return;
  SWCharString fileName(path);
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR takes backslashes only.
  std::u16string loadPath(path.c_str(), path.length());
  for (char16_t& c : loadPath) {
    if (c == u'/') c = u'\\';
  }
  // No error dialog box for a library that cannot be loaded.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  HMODULE handle = LoadLibraryExW(
      AsWin32(loadPath.c_str()), nullptr,
      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  const DWORD error = GetLastError();
  SetErrorMode(previousMode);
  if (handle == nullptr) {
    if (throwOnFailure) Throw(kLoadFailed, LoaderReason(narrowPath, error));
    return;
  }
  m_handle = handle;
  m_fileName = std::move(fileName);
}

CSharedLibrary::~CSharedLibrary() {
  if (m_handle != nullptr) ::FreeLibrary(Handle(m_handle));
}

void* CSharedLibrary::GetFunction(const char* name, bool nullIfMissing) const {
  if (m_handle == nullptr || name == nullptr) {
    if (nullIfMissing) return nullptr;
    Throw(kSymbolNotFound,
          SWCharString(m_handle == nullptr ? u"no library loaded"
                                           : u"no entry point name"));
  }
  // An export's address is never null, so null is a missing entry point.
  FARPROC entry = GetProcAddress(Handle(m_handle), name);
  if (entry == nullptr) {
    if (nullIfMissing) return nullptr;
    Throw(kSymbolNotFound, LoaderReason(name, GetLastError()));
  }
  return reinterpret_cast<void*>(entry);
}

void CSharedLibrary::FreeLibrary() {
  if (m_handle == nullptr) return;
  if (!::FreeLibrary(Handle(m_handle))) {
    Throw(kFreeFailed, LoaderReason(Narrow(m_fileName), GetLastError()));
  }
  m_handle = nullptr;
  m_fileName = SWCharString();
}

}  // namespace TamLib201
