#include "tamlib/src/win32/win32_text.h"

namespace TamLib201 {

std::string Win32ErrorText(DWORD code) {
  std::string text = "error " + std::to_string(code);
  wchar_t* message = nullptr;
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
    if (!system.empty()) text += ": " + system;
  }
  LocalFree(message);
  return text;
}

}  // namespace TamLib201
