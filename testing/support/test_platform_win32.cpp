#include <windows.h>

#include <string>

#include "testing/support/test_platform.h"

namespace quon_testing {
namespace {

std::wstring Wide(const std::string& utf8) {
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), length);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

// "error <code>: <the system's text>", as the core stand-in gives a
// loader's failure after the path.
std::string ErrorText(DWORD code) {
  std::string text = "error " + std::to_string(code);
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::wstring wide(message, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' ||
                             wide.back() == L' ' || wide.back() == L'.')) {
      wide.pop_back();
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                          static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                        narrow.data(), bytes, nullptr, nullptr);
    // A message written for an insert names no file here.
    for (size_t at = narrow.find("%1"); at != std::string::npos;
         at = narrow.find("%1", at)) {
      narrow.replace(at, 2, "the file");
    }
    if (!narrow.empty()) text += ": " + narrow;
  }
  LocalFree(message);
  return text;
}

}  // namespace

uint64_t SystemThreadId() { return GetCurrentThreadId(); }

bool LoaderRefuses(const std::string& path, std::string* reason) {
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  HMODULE module = LoadLibraryExW(
      Wide(path).c_str(), nullptr,
      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  const DWORD error = GetLastError();
  SetErrorMode(previousMode);
  if (module != nullptr) {
    FreeLibrary(module);
    return false;
  }
  *reason = path + ": " + ErrorText(error);
  return true;
}

bool LibraryIsLoaded(const std::string& path) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            Wide(path).c_str(), &module) != 0;
}

bool WaitUntilAsleep(uint64_t /*tid*/, int /*seconds*/) {
  Sleep(200);
  return true;
}

}  // namespace quon_testing
