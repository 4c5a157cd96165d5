// The registry on Windows: the real one, in the build's own Wine prefix.
// Each test writes under a key of its own, which TAMLIB_REGISTRY names in
// place of HKEY_LOCAL_MACHINE\SOFTWARE.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tamlib/registry.h"
#include "tamlib/tests/registry_test_util.h"

namespace TamLib201 {
namespace {

using registry_test::KeyRegistry;
using registry_test::Read;
using registry_test::Text;

class RegistryWin32Test : public ::testing::Test {
 protected:
  // Clears what an earlier process with the same id may have left. The root is not created here,
  // so a test that sets nothing finds no key at all. m_root leaves out the predefined key, which
  // the Windows calls take as a separate argument, while the variable must spell it out.
  RegistryWin32Test()
      : m_root(L"Software\\QuonTests\\registry-test-" +
               std::to_wstring(GetCurrentProcessId())) {
    RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str());
    const std::string named =
        "HKEY_CURRENT_USER\\Software\\QuonTests\\registry-test-" +
        std::to_string(GetCurrentProcessId());
    _putenv_s("TAMLIB_REGISTRY", named.c_str());
    m_named = named;
  }
  ~RegistryWin32Test() override {
    // On Windows an empty value removes the variable from the environment.
    _putenv_s("TAMLIB_REGISTRY", "");
    RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str());
  }

  // Creates the key on the way if it is not there yet, the root included. A failed ASSERT here
  // returns from this helper only; the calling test goes on.
  void Set(const wchar_t* key, const wchar_t* name, DWORD type,
           const void* data, DWORD bytes) {
    const std::wstring path = m_root + L"\\" + key;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), name, type, data,
                              bytes),
              ERROR_SUCCESS);
  }
  void SetString(const wchar_t* key, const wchar_t* name,
                 const std::wstring& value, DWORD type = REG_SZ) {
    // The registry counts bytes and expects the terminating null to be included: C:\p has 4
    // characters, so (4 + 1) * 2 = 10 bytes.
    Set(key, name, type, value.c_str(),
        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

  std::wstring m_root;
  std::string m_named;
};

TEST_F(RegistryWin32Test, ReadsTheStringValuesOfTheCompanyKey) {
  SetString(L"Korvane", L"Path", L"C:\\Provider\\bin");
  SetString(L"Korvane", L"Other", L"x");
  // The same value name under a neighbouring key, to show that only the company key is searched.
  SetString(L"Elsewhere", L"Path", L"C:\\Wrong");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"C:\\Provider\\bin");
  // Names and keys match without regard to case, as the registry's do.
  EXPECT_EQ(Read(u"korvane", u"PATH"), u"C:\\Provider\\bin");
  EXPECT_EQ(Read(u"Korvane", u"Absent"), u"");
  EXPECT_EQ(Read(u"Absent", u"Path"), u"");
  EXPECT_EQ(RegistryFilePath(), m_named);
}

TEST_F(RegistryWin32Test, ExpandsAnExpandableStringAndIgnoresOtherTypes) {
  // Must be set before the read, since the text is expanded with this process's environment.
  _putenv_s("QUON_REGISTRY_TEST_DIR", "C:\\Expanded");
  SetString(L"Korvane", L"Path", L"%QUON_REGISTRY_TEST_DIR%\\bin",
            REG_EXPAND_SZ);
  const DWORD number = 7;
  Set(L"Korvane", L"Number", REG_DWORD, &number, sizeof number);
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"C:\\Expanded\\bin");
  EXPECT_EQ(Read(u"Korvane", u"Number"), u"");
  // A value of another type is reported just like a missing one.
  EXPECT_EQ(InspectRegistryValue("Korvane", "Number").state,
            RegistryValueState::kNoName);
  _putenv_s("QUON_REGISTRY_TEST_DIR", "");
}

// Text that is not UTF-16 (an unpaired surrogate) is never passed on
// altered.
TEST_F(RegistryWin32Test, AValueThatIsNotUtf16ReadsAsEmpty) {
  // Built from single characters to place a lone high surrogate at the end, with no low surrogate
  // after it.
  const std::wstring broken = {L'C', L':', static_cast<wchar_t>(0xD800)};
  SetString(L"Korvane", L"Path", broken);
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"");
  EXPECT_EQ(InspectRegistryValue("Korvane", "Path").state,
            RegistryValueState::kNotUtf8);
}

TEST_F(RegistryWin32Test, InspectSaysWhatItFound) {
  struct Case {
    const char* why;
    bool writeKey;
    bool writeValue;
    RegistryValueState state;
  };
  const Case kCases[] = {
      {"no key at all", false, false, RegistryValueState::kNoFile},
      {"the company key without the value", true, false,
       RegistryValueState::kNoName},
      {"the value", true, true, RegistryValueState::kFound},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Each row starts without the root, so keys left by the row before cannot change its result.
    RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str());
    // Writing some other value is what brings the company key into being without a Path.
    if (c.writeKey) SetString(L"Korvane", L"Installed", L"1");
    if (c.writeValue) SetString(L"Korvane", L"Path", L"C:\\p");
    const RegistryValue found = InspectRegistryValue("Korvane", "Path");
    EXPECT_EQ(found.state, c.state);
    if (c.writeValue) {
      EXPECT_EQ(found.value, "C:\\p");
    }
  }
  // The root exists, the company key does not.
  RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str());
  // Writing this key also creates the root again, which moves the answer from kNoFile to
  // kNoSection.
  SetString(L"Elsewhere", L"Path", L"C:\\q");
  EXPECT_EQ(InspectRegistryValue("Korvane", "Path").state,
            RegistryValueState::kNoSection);
  // The root key plays the part of the file here: once it exists it counts as read, whatever it
  // holds.
  EXPECT_EQ(InspectRegistryFile().state, RegistryFileState::kRead);
}

TEST_F(RegistryWin32Test, ANameOfNoPredefinedKeyReadsAsNoRegistry) {
  // The text before the first backslash has to be a predefined key. An unknown one is reported as
  // kUnopenable, unlike a root that is merely missing.
  _putenv_s("TAMLIB_REGISTRY", "HKEY_NOWHERE\\Software");
  EXPECT_EQ(InspectRegistryFile().state, RegistryFileState::kUnopenable);
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"");
}

bool ProcessIsElevated() {
  HANDLE token = nullptr;
  // If the token cannot be opened the process counts as elevated, and the test below then expects
  // the user's key to be ignored.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
  // Zeroed first, so that a failed query below leaves the answer at not elevated.
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation,
                      &size);
  CloseHandle(token);
  return elevation.TokenIsElevated != 0;
}

// Without TAMLIB_REGISTRY the machine's key is read, and the user's only in
// a process that is not elevated. Under Wine every process is elevated, so
// there the user's key must be ignored; the other half shows only on a
// Windows account without elevation.
TEST(RegistryWin32Default, AnElevatedProcessDoesNotReadTheUsersKey) {
  _putenv_s("TAMLIB_REGISTRY", "");
  HKEY machine = nullptr;
  // Checked before anything is written: with a machine key present, the result would say nothing
  // about the user's key.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane", 0, KEY_READ,
                    &machine) == ERROR_SUCCESS) {
    RegCloseKey(machine);
    GTEST_SKIP() << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane exists in this "
                    "prefix (set by hand?); the user's key would not be read "
                    "anyway";
  }
  const std::wstring value = L"C:\\UserProvider";
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Korvane", L"Path", REG_SZ,
                      value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
  EXPECT_EQ(RegistryFilePath(), "HKEY_LOCAL_MACHINE\\SOFTWARE");
  EXPECT_EQ(Read(u"Korvane", u"Path"),
            ProcessIsElevated() ? u"" : u"C:\\UserProvider");
  // This key lies outside the fixture's root, so no destructor removes it.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Korvane");
}

}  // namespace
}  // namespace TamLib201
