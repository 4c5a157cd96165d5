/*
 * Fetches environment values and system error messages from the wide Win32 API, retrying or
 * trimming until the text is ready to use.
 */
#include "tamlib/src/win32/win32_text.h"

namespace TamLib201 {

std::wstring EnvironmentValue(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(
        name, value.data(), static_cast<DWORD>(value.size()));
    // A variable set to an empty value also ends here, the same as an unset one.
    if (length == 0) return {};
    // Success returns the length without the terminator: 63 units fit the first buffer, but 64
    // return 65 and go round again.
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size it needs, its terminator included
  }
}

std::string Win32ErrorText(DWORD code) {
  std::string text = "error " + std::to_string(code);
  wchar_t* message = nullptr;
  // No insert arguments are passed, so inserts must stay unexpanded; the system allocates the
  // buffer and stores its address in message.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::string system = FromWin32ToUtf8(message, length);
    while (!system.empty() && (system.back() == '\n' || system.back() == '\r' ||
                               system.back() == ' ' || system.back() == '.')) {
      system.pop_back();
    }
    // A message written for an insert names no file here.
    for (size_t at = system.find("%1"); at != std::string::npos;
         at = system.find("%1", at)) {
      system.replace(at, 2, "the file");
    }
    if (!system.empty()) text += ": " + system;
  }
  // Still null if formatting failed, which LocalFree accepts.
  LocalFree(message);
  return text;
}

}  // namespace TamLib201
