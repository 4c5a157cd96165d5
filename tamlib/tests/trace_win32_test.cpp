// The TAMLIB_TRACE file on Windows. The environment's sink is made once a
// process, at the first trace, so this program holds one case only, which
// sets the variable before anything traces (ctest runs each case in a
// process of its own, and so does running this program on its own).
#include <windows.h>
// windows.h first: aclapi.h builds on its types.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tamlib/trace.h"

namespace TamLib201 {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TraceFileWin32, AppendsOneEscapedLinePerReportToAFileForItsOwnerOnly) {
  const std::string file =
      (std::filesystem::temp_directory_path() /
       ("tamlib-trace-" + std::to_string(GetCurrentProcessId()) + ".log"))
          .string();
  std::filesystem::remove(file);
  ASSERT_EQ(_putenv_s("TAMLIB_TRACE", file.c_str()), 0);
  ASSERT_TRUE(ShouldTrace(0, u"test")) << "the environment's sink was made "
                                          "before TAMLIB_TRACE was set";
  STrace(u"first %1", u"line\nbreak");
  SAssert(u"source", 7, "x == y", "why");
  const std::string text = ReadAll(file);
  // "[pid] 2027-01-04T06:00:00.123456Z tid TRACE ...", the line feed of
  // the text escaped.
  const std::string pid = std::to_string(GetCurrentProcessId());
  const std::string tid = std::to_string(GetCurrentThreadId());
  const std::regex lines("\\[" + pid +
                         R"(\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )" + tid +
                         R"( TRACE first line\\nbreak\n)" + "\\[" + pid +
                         R"(\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )" + tid +
                         R"( ASSERT source:7: x == y -- why\n)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
  // Created for its owner alone: nobody else is granted anything.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(file.c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    EXPECT_FALSE(IsWellKnownSid(sid, WinWorldSid)) << "Everyone is granted";
  }
  LocalFree(descriptor);
}

}  // namespace
}  // namespace TamLib201
