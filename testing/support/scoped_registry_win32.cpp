// ScopedRegistry on Windows: a registry key of the test's own under
// HKEY_CURRENT_USER\Software\QuonTests (in the build's Wine prefix), which
// TAMLIB_REGISTRY names in place of HKEY_LOCAL_MACHINE\SOFTWARE. file() is
// that key's path.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/support/scoped_registry.h"

namespace quon_testing {
namespace {

constexpr char kVariable[] = "TAMLIB_REGISTRY";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ScopedRegistry: %s\n", what.c_str());
  std::abort();
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) Die("not UTF-8: " + utf8);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), length);
  return wide;
}

// A key name no other object of any process uses at the same time.
std::string NewKeyName() {
  static std::atomic<unsigned> counter{0};
  return "registry-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(counter++);
}

void SetString(const std::wstring& key, const wchar_t* name,
               const std::string& value) {
  const std::wstring wide = Wide(value);
  const LSTATUS status = RegSetKeyValueW(
      HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, wide.c_str(),
      static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) {
    Die("cannot set a value, error " + std::to_string(status));
  }
}

void SetEnvironment(const char* value) {
  if (_putenv_s(kVariable, value) != 0) Die("cannot set TAMLIB_REGISTRY");
}

}  // namespace

ScopedRegistry::ScopedRegistry(const std::string& install_dir)
    : ScopedRegistry(Shape::kPath, install_dir) {}

ScopedRegistry::ScopedRegistry(Shape shape, const std::string& install_dir)
    : m_dir("Software\\QuonTests\\" + NewKeyName()),
      m_file("HKEY_CURRENT_USER\\" + m_dir) {
  if (const char* previous = std::getenv(kVariable)) m_previous = previous;
  Rewrite(shape, install_dir);
}

ScopedRegistry::~ScopedRegistry() {
  // An empty value removes the variable.
  SetEnvironment(m_previous ? m_previous->c_str() : "");
  RegDeleteTreeW(HKEY_CURRENT_USER, Wide(m_dir).c_str());
}

void ScopedRegistry::Rewrite(Shape shape, const std::string& install_dir) {
  PointAt(m_file);
  const std::wstring root = Wide(m_dir);
  RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
  const std::wstring company = root + L"\\Korvane";
  switch (shape) {
    case Shape::kPath:
      SetString(company, L"Path", install_dir);
      break;
    case Shape::kNoPathValue:
      // A Path under another key must not be taken for the plug-in's.
      SetString(company, L"Installed", "1");
      SetString(root + L"\\Elsewhere", L"Path", "C:\\");
      break;
    case Shape::kEmptyPath:
      SetString(company, L"Path", "");
      break;
    case Shape::kNoFile:
      break;
  }
}

void ScopedRegistry::PointAt(const std::string& path) {
  SetEnvironment(path.c_str());
}

}  // namespace quon_testing
