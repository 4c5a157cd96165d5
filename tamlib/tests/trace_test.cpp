#include "tamlib/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace TamLib201 {
namespace {

std::string Narrow(const SWCharString& s) {
  std::string out;
  EXPECT_TRUE(Utf16ToUtf8(s.c_str(), s.length(), out));
  return out;
}

std::string Format(const char16_t* format,
                   const std::vector<STraceParameter>& params) {
  std::vector<const STraceParameter*> pointers;
  for (const STraceParameter& p : params) pointers.push_back(&p);
  return Narrow(
      FormatTrace(format, pointers.data(), static_cast<int>(pointers.size())));
}

TEST(FormatTrace, ReplacesPlaceholdersByTheLongestMatch) {
  std::vector<STraceParameter> twelve;
  const char16_t* const kNames[] = {u"a", u"b", u"c", u"d", u"e", u"f",
                                    u"g", u"h", u"i", u"j", u"k", u"l"};
  for (const char16_t* name : kNames) twelve.emplace_back(name);
  struct Case {
    const char16_t* format;
    const char* result;
  };
  const Case kCases[] = {
      {u"(%1, %2)", "(a, b)"},
      {u"%9%10%11%12", "ijkl"},
      {u"%13", "a3"},
      {u"%120", "l0"},
      {u"%2%1", "ba"},
      {u"%0 %x % %", "%0 %x % %"},
      {u"%%1", "%a"},
      {u"100% sure", "100% sure"},
      {u"", ""},
      {u"no placeholders", "no placeholders"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(Format(c.format, twelve), c.result);
  }
}

TEST(FormatTrace, FormatsEachKindOfParameter) {
  const std::vector<STraceParameter> params = {
      STraceParameter(SWCharString(u"string")),
      STraceParameter(u"raw \u00E9"),
      STraceParameter(42502UL),
      STraceParameter(),
      STraceParameter(static_cast<const char16_t*>(nullptr)),
      STraceParameter(0UL),
  };
  EXPECT_EQ(Format(u"[%1][%2][%3][%4][%5][%6]", params),
            "[string][raw \xC3\xA9][42502][][][0]");
  // A parameter the caller did not pass formats as empty as well.
  EXPECT_EQ(Format(u"[%7][%12]", params), "[][]");
  EXPECT_EQ(Narrow(FormatTrace(nullptr, nullptr, 0)), "");
}

TEST(Trace, NothingIsWantedWithoutASink) {
  TraceSink* previous = SetTraceSink(nullptr);
  EXPECT_FALSE(ShouldTrace(0, u"test"));
  EXPECT_FALSE(ShouldAssert(u"test"));
  STrace(u"goes nowhere %1", u"x");
  SAssert(u"test", 1, "false", "goes nowhere");
  SetTraceSink(previous);
}

TEST(CapturingTraceSink, CapturesTracesAndAssertionReportsInUtf8) {
  CapturingTraceSink sink;
  ASSERT_TRUE(ShouldTrace(0, u"test"));
  ASSERT_TRUE(ShouldAssert(u"test"));
  STrace(u"UnPackBuffer: ssIdBuffer=%1", SWCharString(u"X\nY\nZ\n."));
  STrace(u"count %1", 4UL);
  SAssert(u"src.cpp", 10, "idLength > 0");
  SAssert(u"src.cpp", 11, "0", "quonlibsecurity: Out of memory!");
  SAssert(u"src.cpp", 12, "false", u"wide caf\u00E9");
  SAssert(u"src.cpp", 13, "bad", "\xC0\xAF");

  EXPECT_EQ(sink.traces(),
            (std::vector<std::string>{"UnPackBuffer: ssIdBuffer=X\nY\nZ\n.",
                                      "count 4"}));
  EXPECT_TRUE(sink.HasTrace("count 4"));
  EXPECT_FALSE(sink.HasTrace("count"));

  const std::string oom = "quonlibsecurity: Out of memory!";
  const std::string wide = "wide caf\xC3\xA9";
  const std::string none;
  const std::string unconvertible = "?";
  EXPECT_TRUE(sink.HasAssert("idLength > 0", &none));
  EXPECT_TRUE(sink.HasAssert("0", &oom));
  EXPECT_TRUE(sink.HasAssert("false", &wide));
  EXPECT_TRUE(sink.HasAssert("bad", &unconvertible));
  EXPECT_TRUE(sink.HasAssert("0"));
  EXPECT_FALSE(sink.HasAssert("0", &wide));
  ASSERT_EQ(sink.asserts().size(), 4u);

  sink.Clear();
  EXPECT_TRUE(sink.traces().empty());
  EXPECT_TRUE(sink.asserts().empty());
}

TEST(CapturingTraceSink, RestoresThePreviousSinkWhenItGoes) {
  CapturingTraceSink outer;
  {
    CapturingTraceSink inner;
    STrace(u"inner");
    EXPECT_TRUE(inner.HasTrace("inner"));
  }
  STrace(u"outer");
  EXPECT_EQ(outer.traces(), std::vector<std::string>{"outer"});
}

TEST(CapturingTraceSink, TakesTracesFromManyThreadsAtOnce) {
  CapturingTraceSink sink;
  std::vector<std::thread> threads;
  for (unsigned long t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) {
        STrace(u"thread %1", t);
        SAssert(u"src", i, "false");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sink.traces().size(), 1000u);
  EXPECT_EQ(sink.asserts().size(), 1000u);
}

// Runs the trace writer with TAMLIB_TRACE set to `target` (unset when null),
// its stderr going to `stderrPath`; returns its exit status.
int RunWriter(const char* target, const std::string& stderrPath) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("TAMLIB_TRACE=", 0) != 0) env.push_back(*e);
  }
  if (target != nullptr) env.push_back(std::string("TAMLIB_TRACE=") + target);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = TAMLIB_TRACE_WRITER_PATH;
  char* argv[] = {program.data(), nullptr};
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

const char kWriterOutput[] =
    "TRACE New Param: (name, caf\xC3\xA9)\n"
    "TRACE ssIdBuffer=X\\nY\\r\\nZ\n"
    "ASSERT writer.cpp:12: idLength > 0 -- Platform binaries directory not "
    "valid.\n"
    "ASSERT writer.cpp:13: false\n"
    "ASSERT writer.cpp:14: m_FPTR_SSOInitPackage -- wide message\n";

class TraceEnvironmentTest : public ::testing::Test {
 protected:
  ~TraceEnvironmentTest() override {
    std::remove(m_traceFile.c_str());
    std::remove(m_stderrFile.c_str());
  }

  const std::string m_prefix =
      ::testing::TempDir() + "tamlib_trace_" + std::to_string(::getpid());
  const std::string m_traceFile = m_prefix + ".log";
  const std::string m_stderrFile = m_prefix + ".stderr";
};

TEST_F(TraceEnvironmentTest, AFileNamedByTamlibTraceReceivesOneLinePerReport) {
  std::ofstream(m_traceFile) << "kept\n";
  ASSERT_EQ(RunWriter(m_traceFile.c_str(), m_stderrFile), 0);
  ASSERT_EQ(RunWriter(m_traceFile.c_str(), m_stderrFile), 0);
  EXPECT_EQ(ReadFile(m_traceFile),
            std::string("kept\n") + kWriterOutput + kWriterOutput);
  EXPECT_EQ(ReadFile(m_stderrFile), "");
}

TEST_F(TraceEnvironmentTest, StderrAsTargetWritesThere) {
  ASSERT_EQ(RunWriter("stderr", m_stderrFile), 0);
  EXPECT_EQ(ReadFile(m_stderrFile), kWriterOutput);
}

TEST_F(TraceEnvironmentTest, NoTargetMeansNoSink) {
  EXPECT_EQ(RunWriter(nullptr, m_stderrFile), 3);
  EXPECT_EQ(RunWriter("", m_stderrFile), 3);
  EXPECT_EQ(ReadFile(m_stderrFile), "");
}

TEST_F(TraceEnvironmentTest, AnUnopenableFileIsReportedOnceAndTracesNothing) {
  const std::string target = m_prefix + "_no_such_dir/trace.log";
  EXPECT_EQ(RunWriter(target.c_str(), m_stderrFile), 3);
  EXPECT_NE(ReadFile(m_stderrFile).find(target), std::string::npos);
}

}  // namespace
}  // namespace TamLib201
