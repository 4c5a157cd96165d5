/*
 * Loads real modules from disk through CSharedLibrary and checks lookup, refusal and unloading. A
 * constructor given true as its last argument throws when loading fails, while one given false
 * leaves an object with an empty file name whose lookups give null. The unloading test asks the
 * loader about the whole process, so it needs the other tests to have released the module, which
 * they do as their library objects go out of scope.
 */
#include "tamlib/shared_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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
// Another module, whose entry point answers 7.
const std::string kOtherModulePath = TAMLIB_MARKER_MODULE_PATH;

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
  // The flag works the opposite way to the constructor's: true asks for a null result here, and
  // false asks for the exception.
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
  // The temporary stream closes at the end of this statement, so the text is written out before a
  // library tries to load it.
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
      // This failure does not leave the test, so the other rows still run and the file is removed
      // at the end.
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
  for (const int mode : {0, 3}) {
    SCOPED_TRACE(mode);
    // The same path loads elsewhere with mode 1, so a refusal here comes from the mode.
    EXPECT_THROW(CSharedLibrary(Wide(kModulePath), mode, true),
                 CSharedLibraryException);
    CSharedLibrary quiet(Wide(kModulePath), mode, false);
    EXPECT_TRUE(quiet.GetFileName().isEmpty());
  }
}

// Whether the loader still holds the module, asked without loading it.
bool ModuleIsLoaded() { return quon_testing::LibraryIsLoaded(kModulePath); }

// Asks for the entry point with false, so a missing one throws instead of leading to a call
// through null.
int Answer(const CSharedLibrary& library) {
  auto answer = reinterpret_cast<AnswerFunction>(
      library.GetFunction("TamlibTestModuleAnswer", false));
  return answer();
}

// The loader knows a library by the name it was opened by, and a library is
// opened through its descriptor's name: a library that is still loaded, its
// first user gone, must never answer for another file opened later under a
// descriptor of the same number.
TEST(CSharedLibrary, ALibraryStillLoadedNeverAnswersForAnotherFile) {
  const std::string dir =
      ::testing::TempDir() + "tamlib_names_" + std::to_string(::getpid());
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  std::filesystem::permissions(dir, std::filesystem::perms{0755});
  const std::string first = dir + "/first.so";
  const std::string second = dir + "/second.so";
  std::filesystem::copy_file(kModulePath, first);
  std::filesystem::copy_file(kOtherModulePath, second);
  {
    // The order matters. The opener loads the first file, the holder keeps it loaded, and freeing
    // the opener may release a descriptor number that the second file then gets. If the loader
    // took the two for the same library, `later` would answer 42 instead of 7. This scope ends
    // before the directory is removed.
    CSharedLibrary opener(Wide(first), 1, true);
    const CSharedLibrary holder(Wide(first), 1, true);
    opener.FreeLibrary();
    const CSharedLibrary later(Wide(second), 1, true);
    EXPECT_EQ(Answer(holder), 42);
    EXPECT_EQ(Answer(later), 7);
    EXPECT_TRUE(later.GetFileName() == Wide(second));
  }
  std::filesystem::remove_all(dir);
}

TEST(CSharedLibrary, FreeingAndDestroyingUnloadTheModule) {
  ASSERT_FALSE(ModuleIsLoaded());
  {
    CSharedLibrary first(Wide(kModulePath), 1, true);
    CSharedLibrary second(Wide(kModulePath), 1, true);
    EXPECT_TRUE(ModuleIsLoaded());
    first.FreeLibrary();
    EXPECT_TRUE(ModuleIsLoaded());  // the second still holds it
  }
  // The second object's destructor has released the module by now, without a call to FreeLibrary.
  EXPECT_FALSE(ModuleIsLoaded());
}

}  // namespace
}  // namespace TamLib201
