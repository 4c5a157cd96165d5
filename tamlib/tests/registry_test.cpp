#include "tamlib/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace TamLib201 {
namespace {

std::u16string Text(const SWCharString& s) {
  return std::u16string(s.c_str(), s.length());
}

// The registry reader as a product would derive it.
class KeyRegistry : public CompanyRegistry {
 public:
  explicit KeyRegistry(const char16_t* key)
      : CompanyRegistry(SWCharString(key), true) {}
};

std::u16string Read(const char16_t* key, const char16_t* name) {
  return Text(KeyRegistry(key).ReadValue(SWCharString(name)));
}

// Points TAMLIB_REGISTRY at a file of its own for one test and restores the
// variable afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest()
      : m_path(::testing::TempDir() + "tamlib_registry_" +
               std::to_string(::getpid()) + ".ini") {
    const char* old = std::getenv("TAMLIB_REGISTRY");
    m_hadOld = old != nullptr;
    if (m_hadOld) m_old = old;
    ::setenv("TAMLIB_REGISTRY", m_path.c_str(), 1);
  }
  ~RegistryTest() override {
    std::remove(m_path.c_str());
    if (m_hadOld) {
      ::setenv("TAMLIB_REGISTRY", m_old.c_str(), 1);
    } else {
      ::unsetenv("TAMLIB_REGISTRY");
    }
  }

  void Write(const std::string& contents) {
    std::ofstream(m_path, std::ios::binary) << contents;
  }

  const std::string m_path;

 private:
  bool m_hadOld = false;
  std::string m_old;
};

TEST_F(RegistryTest, ReadsTheFileThatTheEnvironmentNames) {
  EXPECT_EQ(RegistryFilePath(), m_path);
  Write("[Korvane]\nPath=/opt/provider/bin\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/opt/provider/bin");
}

TEST_F(RegistryTest, AbsentFileSectionOrValueReadsAsEmpty) {
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"");  // no file yet
  Write(
      "[Other]\nPath=/elsewhere\n"
      "[Korvane]\nEmpty=\nPathless=1\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"");
  EXPECT_EQ(Read(u"Korvane", u"Empty"), u"");
  EXPECT_EQ(Read(u"Missing", u"Path"), u"");
  EXPECT_EQ(Read(u"Other", u"Path"), u"/elsewhere");
}

TEST_F(RegistryTest, ToleratesCommentsBlanksAndCrlf) {
  Write(
      "\xEF\xBB\xBF; written by an installer\r\n"
      "# another comment\r\n"
      "\r\n"
      "  [ Korvane ]  \r\n"
      "  Path =  /opt/provider/bin  \r\n"
      "; Path=/commented/out\r\n"
      "not a value line\r\n"
      "=no name\r\n"
      "Equals=a=b\r\n"
      "[Next]\r\n"
      "Path=/next\r\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/opt/provider/bin");
  EXPECT_EQ(Read(u"Korvane", u"Equals"), u"a=b");
  EXPECT_EQ(Read(u"Next", u"Path"), u"/next");
}

TEST_F(RegistryTest, NamesAndKeysAreCaseSensitive) {
  Write("[Korvane]\nPath=/right\npath=/lower\n[korvane]\nPath=/wrong\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/right");
  EXPECT_EQ(Read(u"Korvane", u"path"), u"/lower");
  EXPECT_EQ(Read(u"Korvane", u"PATH"), u"");
  EXPECT_EQ(Read(u"korvane", u"Path"), u"/wrong");
}

TEST_F(RegistryTest, ValuesAreUtf8AndInvalidOnesReadAsEmpty) {
  Write("[Korvane]\nPath=/opt/caf\xC3\xA9\nBad=/opt/\xC0\xAF\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/opt/caf\u00E9");
  EXPECT_EQ(Read(u"Korvane", u"Bad"), u"");
}

TEST_F(RegistryTest, TheLaterOfTwoLinesForOneNameWins) {
  Write("[Korvane]\nPath=/first\n[Korvane]\nPath=/second\n");
  EXPECT_EQ(Read(u"Korvane", u"Path"), u"/second");
}

TEST_F(RegistryTest, ReadsTheFileWhenTheObjectIsBuilt) {
  Write("[Korvane]\nPath=/before\n");
  const KeyRegistry registry(u"Korvane");
  Write("[Korvane]\nPath=/after\n");
  EXPECT_EQ(Text(registry.ReadValue(SWCharString(u"Path"))), u"/before");
}

TEST(RegistryFilePath, FallsBackToTheSystemFile) {
  const char* old = std::getenv("TAMLIB_REGISTRY");
  const std::string saved = old ? old : "";
  ::unsetenv("TAMLIB_REGISTRY");
  EXPECT_EQ(RegistryFilePath(), "/etc/tamlib/registry.ini");
  ::setenv("TAMLIB_REGISTRY", "", 1);
  EXPECT_EQ(RegistryFilePath(), "/etc/tamlib/registry.ini");
  if (old) {
    ::setenv("TAMLIB_REGISTRY", saved.c_str(), 1);
  } else {
    ::unsetenv("TAMLIB_REGISTRY");
  }
}

TEST(SFileSys, TellsFilesFromDirectories) {
  const std::string dir = ::testing::TempDir();
  const std::string file =
      dir + "tamlib_sfilesys_" + std::to_string(::getpid()) + ".txt";
  std::ofstream(file) << "x";
  SWCharString wideDir;
  SWCharString wideFile;
  ASSERT_TRUE(wideDir.copyFrom(dir.c_str()));
  ASSERT_TRUE(wideFile.copyFrom(file.c_str()));

  EXPECT_TRUE(SFileSys::exists(wideDir));
  EXPECT_TRUE(SFileSys::isDir(wideDir));
  EXPECT_TRUE(SFileSys::exists(wideFile));
  EXPECT_FALSE(SFileSys::isDir(wideFile));
  std::remove(file.c_str());
  EXPECT_FALSE(SFileSys::exists(wideFile));
  EXPECT_FALSE(SFileSys::isDir(wideFile));
  EXPECT_FALSE(SFileSys::exists(SWCharString()));
  EXPECT_FALSE(SFileSys::exists(SWCharString(u"/tmp\xD800")));
}

}  // namespace
}  // namespace TamLib201
