// win32_text.h: the core stand-in's text as the Win32 API takes it. Windows'
// wchar_t is a UTF-16 unit, as char16_t is, so a text passes through as it
// is; only the pointer's type changes.
#ifndef TAMLIB_SRC_WIN32_WIN32_TEXT_H_
#define TAMLIB_SRC_WIN32_WIN32_TEXT_H_

#include <windows.h>

#include <string>

#include "tamlib/strings.h"

namespace TamLib201 {

static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "Windows' wide text is UTF-16");

inline const wchar_t* AsWin32(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

inline const char16_t* FromWin32(const wchar_t* text) {
  return reinterpret_cast<const char16_t*>(text);
}

// `utf8` in UTF-16 for the API; false when it is not UTF-8 or holds a zero.
inline bool ToWin32Path(const std::string& utf8, std::u16string& out) {
  return utf8.find('\0') == std::string::npos &&
         Utf8ToUtf16(utf8.data(), utf8.size(), out);
}

// UTF-8 of a UTF-16 text from the API; an unpaired surrogate becomes '?'.
inline std::string FromWin32ToUtf8(const wchar_t* text, size_t length) {
  std::string out;
  if (!Utf16ToUtf8(FromWin32(text), length, out)) out = "?";
  return out;
}

// The process environment's variable `name` (GetEnvironmentVariableW, the
// block that the C runtime's putenv changes too); empty when unset.
std::wstring EnvironmentValue(const wchar_t* name);

// "error <code>: <the system's text for it>", in UTF-8.
std::string Win32ErrorText(DWORD code);

}  // namespace TamLib201

#endif  // TAMLIB_SRC_WIN32_WIN32_TEXT_H_
