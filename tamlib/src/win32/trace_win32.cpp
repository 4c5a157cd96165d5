// The platform part of tracing on Windows: each line's prefix and the file
// that TAMLIB_TRACE names. The file is opened for appending only, so that
// every line is added at its end in one write, never through a link or
// junction, not inherited by child processes, and created with a DACL that
// grants its owner alone any access (as mode 0600 does). Only a file on a
// disk is used, not a device, pipe or console.
#include <windows.h>
// windows.h first: sddl.h builds on its types.
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <new>
#include <string>

#include "tamlib/locks.h"
#include "tamlib/src/trace_platform.h"
#include "tamlib/src/win32/win32_text.h"
#include "tamlib/trace.h"

namespace TamLib201 {
namespace {

// A line that cannot be written is lost: tracing must not fail its caller.
void WriteAll(HANDLE handle, const std::string& line) {
  size_t written = 0;
  while (written < line.size()) {
    DWORD n = 0;
    const DWORD piece =
        static_cast<DWORD>(std::min<size_t>(line.size() - written, 1u << 20));
    if (!WriteFile(handle, line.data() + written, piece, &n, nullptr) ||
        n == 0) {
      return;
    }
    written += n;
  }
}

class FileTraceSink : public LineTraceSink {
 public:
  FileTraceSink(HANDLE handle, bool owned) : m_handle(handle), m_owned(owned) {}
  ~FileTraceSink() override {
    if (m_owned) CloseHandle(m_handle);
  }

 private:
  void WriteLine(const std::string& line) override { WriteAll(m_handle, line); }

  const HANDLE m_handle;
  const bool m_owned;
};

void ReportUnusableTraceFile(const std::string& target,
                             const std::string& why) {
  std::string line = "tamlib: TAMLIB_TRACE file ";
  AppendEscaped(line, target);
  line += " not used: ";
  line += why;
  line += "; no traces are written\n";
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), line);
}

// Why the opened trace file is not used, or empty when it may be.
std::string RefusalOfTraceFile(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return "not a regular file";
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    return Win32ErrorText(GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "a symbolic link or junction";
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "not a regular file";
  }
  return {};
}

HANDLE OpenTraceFile(const wchar_t* target, const std::string& shown) {
  // Owner: full access; nobody else any; not inherited from the directory.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor, nullptr);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  const HANDLE handle = CreateFileW(
      target, FILE_APPEND_DATA | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    ReportUnusableTraceFile(shown, Win32ErrorText(error));
    return INVALID_HANDLE_VALUE;
  }
  const std::string refusal = RefusalOfTraceFile(handle);
  if (!refusal.empty()) {
    CloseHandle(handle);
    ReportUnusableTraceFile(shown, refusal);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

// The system's clock in 100 ns units since 1601 gives the microseconds,
// SYSTEMTIME the calendar fields.
std::string LinePrefix() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  SYSTEMTIME utc;
  FileTimeToSystemTime(&now, &utc);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) |
      now.dwLowDateTime;
  char stamp[96];
  const int length = std::snprintf(
      stamp, sizeof stamp, "[%lu] %04u-%02u-%02uT%02u:%02u:%02u.%06lluZ %lu ",
      static_cast<unsigned long>(GetCurrentProcessId()), utc.wYear, utc.wMonth,
      utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, (ticks / 10) % 1000000,
      static_cast<unsigned long>(GetCurrentThreadId()));
  if (length <= 0) return {};
  return std::string(stamp,
                     std::min(static_cast<size_t>(length), sizeof stamp - 1));
}

TraceSink* MakeEnvironmentSink() {
  const std::wstring target = EnvironmentValue(L"TAMLIB_TRACE");
  if (target.empty()) return nullptr;
  if (target == L"stderr") {
    return new (std::nothrow)
        FileTraceSink(GetStdHandle(STD_ERROR_HANDLE), /*owned=*/false);
  }
  const HANDLE handle = OpenTraceFile(
      target.c_str(), FromWin32ToUtf8(target.data(), target.size()));
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  TraceSink* sink = new (std::nothrow) FileTraceSink(handle, /*owned=*/true);
  if (sink == nullptr) CloseHandle(handle);
  return sink;
}

}  // namespace TamLib201
