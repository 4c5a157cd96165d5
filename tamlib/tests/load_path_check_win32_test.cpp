// CheckLoadPath on Windows, by owner and DACL. Under Wine a file's owner is
// always the user and its DACL follows its Unix mode, with Everyone for
// "others"; what can be shown is shown with Everyone's rights.
#include <windows.h>
// windows.h first: aclapi.h builds on its types.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tamlib/shared_library.h"

namespace TamLib201 {
namespace {

using Verdict = LoadPathCheck::Verdict;

void GrantEveryone(const std::string& path, DWORD rights) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  char everyone[] = "EVERYONE";
  EXPLICIT_ACCESS_A access = {};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = everyone;
  PACL changed = nullptr;
  ASSERT_EQ(SetEntriesInAclA(1, &access, dacl, &changed), ERROR_SUCCESS);
  EXPECT_EQ(SetNamedSecurityInfoA(const_cast<char*>(path.c_str()),
                                  SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, changed, nullptr),
            ERROR_SUCCESS);
  LocalFree(changed);
  LocalFree(descriptor);
}

// A directory of the test's own under the temporary directory, holding
// lib.dll.
class LoadPathCheckWin32Test : public ::testing::Test {
 protected:
  LoadPathCheckWin32Test() {
    m_dir =
        (std::filesystem::temp_directory_path() /
         ("tamlib-load-path-" + std::to_string(GetCurrentProcessId()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name()))
            .string();
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directory(m_dir);
    m_file = m_dir + "\\lib.dll";
    std::ofstream(m_file) << "not loaded here";
  }
  ~LoadPathCheckWin32Test() override { std::filesystem::remove_all(m_dir); }

  std::string m_dir;
  std::string m_file;
};

TEST_F(LoadPathCheckWin32Test, TrustsAFileOfTheUserThatNobodyElseCanChange) {
  const LoadPathCheck check = CheckLoadPath(m_file);
  EXPECT_EQ(check.verdict, Verdict::kTrusted) << check.reason;
  // Forward slashes name the same file.
  std::string forward = m_file;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  EXPECT_EQ(CheckLoadPath(forward).verdict, Verdict::kTrusted);
}

TEST_F(LoadPathCheckWin32Test, RefusesWhatIsNotAnAbsolutePathToAFile) {
  const std::string kRelative[] = {"lib.dll", ".\\lib.dll", "C:lib.dll",
                                   "\\lib.dll", ""};
  for (const std::string& path : kRelative) {
    SCOPED_TRACE(path);
    const LoadPathCheck check = CheckLoadPath(path);
    EXPECT_EQ(check.verdict, Verdict::kRefused);
    EXPECT_EQ(check.reason,
              "refusing to load " + path + ": it is not an absolute path");
  }
  EXPECT_EQ(CheckLoadPath(m_dir).verdict, Verdict::kRefused);
  EXPECT_EQ(CheckLoadPath(m_dir + "\\absent.dll").verdict, Verdict::kNotFound);
}

TEST_F(LoadPathCheckWin32Test, RefusesWhatEveryoneMayChange) {
  struct Case {
    const char* why;
    bool onFile;
    DWORD rights;
  };
  const Case kCases[] = {
      {"Everyone may write the file", true, FILE_GENERIC_WRITE},
      {"Everyone may add files to its directory", false, FILE_GENERIC_WRITE},
      // Rights that a Unix mode cannot hold (FILE_DELETE_CHILD alone, the
      // Users groups) Wine does not keep, so they cannot be shown here.
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directory(m_dir);
    std::ofstream(m_file) << "not loaded here";
    GrantEveryone(c.onFile ? m_file : m_dir, c.rights);
    const LoadPathCheck check = CheckLoadPath(m_file);
    EXPECT_EQ(check.verdict, Verdict::kRefused);
    EXPECT_NE(check.reason.find("lets Everyone change it"), std::string::npos)
        << check.reason;
  }
}

// CSharedLibrary refuses before loading, with the check's reason.
TEST_F(LoadPathCheckWin32Test, CSharedLibraryRefusesWhatTheCheckRefuses) {
  GrantEveryone(m_file, FILE_GENERIC_WRITE);
  SWCharString path;
  ASSERT_TRUE(path.copyFrom(m_file.c_str()));
  try {
    CSharedLibrary library(path, CSharedLibrary::kLoadNowLocal, true);
    FAIL() << "loaded";
  } catch (const CSharedLibraryException& e) {
    EXPECT_EQ(std::string(e.what()), CheckLoadPath(m_file).reason);
  }
}

}  // namespace
}  // namespace TamLib201
