#include "tamlib/shared_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tamlib/exception.h"
#include "testing/support/test_platform.h"

namespace TamLib201 {
namespace {

SWCharString Wide(const std::string& utf8) {
  SWCharString wide;
  EXPECT_TRUE(wide.copyFrom(utf8.c_str()));
  return wide;
}

const std::string kModulePath = TAMLIB_TEST_MODULE_PATH;

using AnswerFunction = int (*)();

TEST(CSharedLibrary, LoadsAModuleAndResolvesItsEntryPoint) {
  CSharedLibrary library(Wide(kModulePath), CSharedLibrary::kLoadNowLocal,
                         true);
  EXPECT_TRUE(library.GetFileName() == Wide(kModulePath));
  auto answer = reinterpret_cast<AnswerFunction>(
      library.GetFunction("TamlibTestModuleAnswer", true));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  library.FreeLibrary();
  EXPECT_TRUE(library.GetFileName().isEmpty());
  EXPECT_EQ(library.GetFunction("TamlibTestModuleAnswer", true), nullptr);
  library.FreeLibrary();  // nothing loaded: nothing to do
}

TEST(CSharedLibrary, AMissingEntryPointIsNullOrThrowsOnRequest) {
  CSharedLibrary library(Wide(kModulePath), 1, true);
  EXPECT_EQ(library.GetFunction("SSONoSuchEntry", true), nullptr);
  try {
    library.GetFunction("SSONoSuchEntry", false);
    FAIL() << "no exception";
  } catch (const CSharedLibraryException& e) {
    EXPECT_EQ(e.m_lErrorCode, CSharedLibrary::kSymbolNotFound);
    EXPECT_NE(std::string(e.what()).find("SSONoSuchEntry"), std::string::npos)
        << e.what();
  }
}

TEST(CSharedLibrary, RefusesFilesThatCannotBeLoaded) {
  const std::string notALibrary = ::testing::TempDir() + "tamlib_not_a_lib_" +
                                  std::to_string(::getpid()) + ".dll";
  std::ofstream(notALibrary) << "this is text, not a shared object\n";
  struct Case {
    const char* why;
    std::string path;
    CSharedLibrary::Error code;
  };
  const Case kCases[] = {
      {"not a library", notALibrary, CSharedLibrary::kLoadFailed},
      {"missing file", ::testing::TempDir() + "tamlib_no_such_dir/Tesmo.dll",
       CSharedLibrary::kLoadFailed},
      // Refused before the loader sees it: no regular file.
      {"a directory", ::testing::TempDir(), CSharedLibrary::kRefusedPath},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    try {
      CSharedLibrary library(Wide(c.path), 1, true);
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const CSharedLibraryException& e) {
      EXPECT_EQ(e.m_lErrorCode, c.code);
      // Either reason names the file.
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos)
          << e.what();
      EXPECT_FALSE(e.m_ssReason.isEmpty());
    }
    CSharedLibrary quiet(Wide(c.path), 1, false);
    EXPECT_TRUE(quiet.GetFileName().isEmpty());
    EXPECT_EQ(quiet.GetFunction("TamlibTestModuleAnswer", true), nullptr);
  }
  std::remove(notALibrary.c_str());
}

TEST(CSharedLibrary, RefusesAnUnknownLoadMode) {
  EXPECT_THROW(CSharedLibrary(Wide(kModulePath), 2, true),
               CSharedLibraryException);
  CSharedLibrary quiet(Wide(kModulePath), 2, false);
  EXPECT_TRUE(quiet.GetFileName().isEmpty());
}

// Whether the loader still holds the module, asked without loading it.
bool ModuleIsLoaded() { return quon_testing::LibraryIsLoaded(kModulePath); }

TEST(CSharedLibrary, FreeingAndDestroyingUnloadTheModule) {
  ASSERT_FALSE(ModuleIsLoaded());
  {
    CSharedLibrary first(Wide(kModulePath), 1, true);
    CSharedLibrary second(Wide(kModulePath), 1, true);
    EXPECT_TRUE(ModuleIsLoaded());
    first.FreeLibrary();
    EXPECT_TRUE(ModuleIsLoaded());  // the second still holds it
  }
  EXPECT_FALSE(ModuleIsLoaded());
}

}  // namespace
}  // namespace TamLib201
