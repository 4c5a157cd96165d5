/*
 * Checks tracing at three levels: how placeholders are filled in, what an in-memory sink captures,
 * and which sink the TAMLIB_TRACE variable leads to. The in-process tests swap a sink shared by
 * the whole process and put the previous one back. The environment tests run a separate writer
 * program instead, because the environment's sink is made once a process. RunWriter starts that
 * program with a controlled environment and stderr, and the fixture compares the lines it added,
 * once their prefixes are checked and cut off, with one fixed expected text.
 */
#include "tamlib/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/utf8_text.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace TamLib201 {
namespace {

// FormatTrace takes an array of pointers, so this points into `params`, which outlives the call.
std::string Format(const char16_t* format,
                   const std::vector<STraceParameter>& params) {
  std::vector<const STraceParameter*> pointers;
  for (const STraceParameter& p : params) pointers.push_back(&p);
  return quon_testing::Utf8(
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
  // With twelve parameters, %10 is the tenth one and not the first followed by a 0. Numbers above
  // 12 fall back to a shorter match: %13 becomes %1 and a literal 3, giving "a3", and %120 becomes
  // %12 and a 0, giving "l0". A percent sign that starts no placeholder stays as it is, so %%1
  // keeps its first sign and gives "%a".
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
  // A default parameter and a null string both come out empty, while the number zero still prints
  // as 0. With six parameters %12 is also empty rather than %1 followed by a 2, so the longest
  // match does not depend on how many were passed.
  EXPECT_EQ(Format(u"[%1][%2][%3][%4][%5][%6]", params),
            "[string][raw \xC3\xA9][42502][][][0]");
  // A parameter the caller did not pass formats as empty as well.
  EXPECT_EQ(Format(u"[%7][%12]", params), "[][]");
  EXPECT_EQ(quon_testing::Utf8(FormatTrace(nullptr, nullptr, 0)), "");
}

TEST(Trace, NothingIsWantedWithoutASink) {
  // The sink is shared by the process, so the previous one is kept and put back for the tests that
  // follow.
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
  // These two bytes are an overlong form that UTF-8 forbids. The report is still captured, with
  // "?" as its message.
  SAssert(u"src.cpp", 13, "bad", "\xC0\xAF");

  EXPECT_EQ(sink.traces(),
            (std::vector<std::string>{"UnPackBuffer: ssIdBuffer=X\nY\nZ\n.",
                                      "count 4"}));
  EXPECT_TRUE(sink.HasTrace("count 4"));
  // HasTrace compares the whole text, so the start of a captured trace is no match.
  EXPECT_FALSE(sink.HasTrace("count"));

  const std::string oom = "quonlibsecurity: Out of memory!";
  const std::string wide = "wide caf\xC3\xA9";
  const std::string none;
  const std::string unconvertible = "?";
  // With a second argument the message must match as well as the expression, and a report made
  // without a message matches an empty one. Without that argument the expression alone decides.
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
  // The exact list also shows that the inner sink did not pass its trace on to the outer one.
  EXPECT_EQ(outer.traces(), std::vector<std::string>{"outer"});
}

TEST(CapturingTraceSink, TakesTracesFromManyThreadsAtOnce) {
  CapturingTraceSink sink;
  std::vector<std::thread> threads;
  for (unsigned long t = 0; t < 4; ++t) {
    // The number is captured by value, since the loop changes its variable while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) {
        STrace(u"thread %1", t);
        SAssert(u"src", i, "false");
      }
    });
  }
  // All threads must have ended before the counts are read: 4 threads with 250 rounds each make
  // 1000 traces and 1000 reports.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sink.traces().size(), 1000u);
  EXPECT_EQ(sink.asserts().size(), 1000u);
}

struct WriterRun {
  // The exit status, or -1 when it did not start, died of a signal or did
  // not end within the deadline.
  int status = -1;
  // The child's process id, which WithoutPrefixes expects in each line's prefix.
  pid_t pid = 0;
};

// Runs the trace writer with TAMLIB_TRACE set to `target` (unset when null),
// its stderr going to `stderrPath`, in a time zone far from UTC.
WriterRun RunWriter(const char* target, const std::string& stderrPath) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Inherited values of both variables are dropped, so the child never sees two entries of one
    // name, where it would be unclear which one counts. Searching backwards from position 0 tests
    // for a prefix.
    if (entry.rfind("TAMLIB_TRACE=", 0) != 0 && entry.rfind("TZ=", 0) != 0) {
      env.push_back(entry);
    }
  }
  if (target != nullptr) env.push_back(std::string("TAMLIB_TRACE=") + target);
  // This zone is 5 hours 30 minutes ahead of UTC, so a writer that stamped local time would miss
  // the window checked in WithoutPrefixes by 19800 seconds.
  env.push_back("TZ=Asia/Kolkata");
  std::vector<char*> envp;
  // These pointers lead into the strings of `env`, so nothing may be added to it from here until
  // the spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file is emptied at each start, so afterwards it holds the stderr of the latest run alone.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = TAMLIB_TRACE_WRITER_PATH;
  char* argv[] = {program.data(), nullptr};
  WriterRun run;
  const int spawned = posix_spawn(&run.pid, program.c_str(), &actions, nullptr,
                                  argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  // A writer that blocks (on a FIFO, say) is a failure, not a hang.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  // With WNOHANG the call gives 0 while the child is still running, which keeps the loop polling.
  while (waitpid(run.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(run.pid, SIGKILL);
      // The killed child is still waited for, so that no zombie stays behind. The status of the
      // run remains -1.
      waitpid(run.pid, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// A file that does not exist reads as empty, which RunAndRead relies on when the writer is to
// create it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// What the writer reports, each line without its "[pid] time tid " prefix.
const char kWriterOutput[] =
    "TRACE New Param: (name, caf\xC3\xA9)\n"
    "TRACE ssIdBuffer=X\\nY\\r\\nZ\n"
    // ESC, BEL, DEL and the C1 CSI are escaped; a no-break space is not.
    "TRACE user=a\\x1b[2Jb\\x07\\x7f\\u009bc\\td\xC2\xA0"
    "e\n"
    "ASSERT writer.cpp:12: idLength > 0 -- Platform binaries directory not "
    "valid.\n"
    "ASSERT writer.cpp:13: false\n"
    "ASSERT writer.cpp:14: m_FPTR_SSOInitPackage -- wide\\x1b message\n";

// Checks that every line of `output` starts with "[pid] <UTC time> pid "
// (the writer has one thread, whose id is the process id) with a time within
// [before, after], and answers the lines without that prefix.
std::string WithoutPrefixes(const std::string& output, pid_t pid,
                            std::time_t before, std::time_t after) {
  // The groups are the process id, the time down to whole seconds and the thread id. The six
  // fractional digits and the Z must be there but are not captured.
  static const std::regex kPrefix(
      R"(^\[(\d+)\] (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.\d{6}Z (\d+) )");
  std::string bodies;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, kPrefix)) {
      // The line is also left out of the result, so the caller's comparison with the expected text
      // fails too.
      ADD_FAILURE() << "no prefix: " << line;
      continue;
    }
    EXPECT_EQ(match[1], std::to_string(pid)) << line;
    EXPECT_EQ(match[3], std::to_string(pid)) << line;
    std::tm utc{};
    std::istringstream(match[2].str()) >>
        std::get_time(&utc, "%Y-%m-%dT%H:%M:%S");
    // The parsed fields carry no zone. timegm reads them as UTC, where mktime would apply the zone
    // of the test process.
    const std::time_t stamp = timegm(&utc);
    // All three times are whole seconds. A run begun at 100.2 and a trace stamped at 100.9 compare
    // as 100 and 100, so the dropped fraction does no harm.
    EXPECT_GE(stamp, before) << line;
    EXPECT_LE(stamp, after) << line;
    bodies += match.suffix().str() + "\n";
  }
  return bodies;
}

// Gives each test its own trace and stderr paths, carrying the process id so that tests running in
// parallel processes do not share files. The destructor ignores failed removals, since a test need
// not have created both files.
class TraceEnvironmentTest : public ::testing::Test {
 protected:
  ~TraceEnvironmentTest() override {
    std::remove(m_traceFile.c_str());
    std::remove(m_stderrFile.c_str());
  }

  // Runs the writer and answers the lines it added to `output`, without
  // their prefixes.
  std::string RunAndRead(const std::string& target, const std::string& output) {
    // The earlier content is read before the run. Afterwards it must still stand at the start of
    // the file, and what follows it is this run's output. Should the file have shrunk, the last
    // substr throws and the test fails.
    const std::string earlier = ReadFile(output);
    const std::time_t before = std::time(nullptr);
    const WriterRun run = RunWriter(target.c_str(), m_stderrFile);
    const std::time_t after = std::time(nullptr);
    // Status 0 also rules out the writer's 4, which means that a child process would inherit the
    // trace file's descriptor.
    EXPECT_EQ(run.status, 0);
    const std::string now = ReadFile(output);
    EXPECT_EQ(now.substr(0, earlier.size()), earlier);
    return WithoutPrefixes(now.substr(earlier.size()), run.pid, before, after);
  }

  // Must be declared before the two paths below, because members are initialised in the order of
  // declaration.
  const std::string m_prefix =
      ::testing::TempDir() + "tamlib_trace_" + std::to_string(::getpid());
  const std::string m_traceFile = m_prefix + ".log";
  const std::string m_stderrFile = m_prefix + ".stderr";
};

TEST_F(TraceEnvironmentTest, AFileNamedByTamlibTraceReceivesOneLinePerReport) {
  std::ofstream(m_traceFile) << "kept\n";
  EXPECT_EQ(RunAndRead(m_traceFile, m_traceFile), kWriterOutput);
  // The second run has to append after the first one's lines.
  EXPECT_EQ(RunAndRead(m_traceFile, m_traceFile), kWriterOutput);
  EXPECT_EQ(ReadFile(m_traceFile).rfind("kept\n", 0), 0u);
  EXPECT_EQ(ReadFile(m_stderrFile), "");
}

TEST_F(TraceEnvironmentTest, ANewFileIsForItsOwnerOnly) {
  EXPECT_EQ(RunAndRead(m_traceFile, m_traceFile), kWriterOutput);
  struct stat info;
  ASSERT_EQ(::stat(m_traceFile.c_str(), &info), 0);
  // The mask removes the file type bits, leaving the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Each is refused at once, with one line on stderr and no trace anywhere.
TEST_F(TraceEnvironmentTest, UsesNothingButARegularFileOfItsOwnUser) {
  // The link's target. It is compared at the end to show that the writer did not write through the
  // link.
  const std::string victim = m_prefix + ".victim";
  std::ofstream(victim) << "untouched\n";
  const std::string link = m_prefix + ".link";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  const std::string fifo = m_prefix + ".fifo";
  // Opening a FIFO for writing can block until a reader comes. RunWriter's deadline would turn
  // that into status -1, not the expected 3.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string foreign = m_prefix + ".foreign";
  std::ofstream(foreign) << "someone else's\n";
  // Giving a file to another user takes root, so the row for a foreign file exists in that case
  // alone.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  struct Case {
    std::string target;
    std::string why;
  };
  std::vector<Case> cases = {
      {link, "a symbolic link"},
      {fifo, "not a regular file"},
      {"/dev/null", "not a regular file"},
      {::testing::TempDir(), "Is a directory"},
  };
  if (root) {
    cases.push_back({foreign,
                     "owned by uid 65534, not by the effective user "
                     "(uid 0)"});
  } else {
    // A note instead of GTEST_SKIP, because the other rows still run.
    std::printf("[ skipped  ] the row of another user's file needs root\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(RunWriter(c.target.c_str(), m_stderrFile).status, 3);
    // Comparing the whole file also shows that the refusal is reported once.
    EXPECT_EQ(ReadFile(m_stderrFile), "tamlib: TAMLIB_TRACE file " + c.target +
                                          " not used: " + c.why +
                                          "; no traces are written\n");
  }
  EXPECT_EQ(ReadFile(victim), "untouched\n");
  EXPECT_EQ(ReadFile(foreign), "someone else's\n");
  for (const std::string& path : {victim, link, fifo, foreign}) {
    std::remove(path.c_str());
  }
}

// A trace path through a link that another user controls is refused like a
// plug-in path, however the link's end is the process's own file: another
// user's directory holding the link, or another user's link in a sticky
// directory. The same way through root's own link is taken.
TEST_F(TraceEnvironmentTest, RefusesAPathThroughAnotherUsersLink) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a link and a directory to another user needs root";
  }
  const std::string own = m_prefix + ".own";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  const std::string victim = own + "/trace.log";
  std::ofstream(victim) << "untouched\n";
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const std::string theirs = m_prefix + ".theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(own.c_str(), (theirs + "/link").c_str()), 0);
  const std::string sticky = m_prefix + ".sticky";
  ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask, so the sticky bit and write access for everyone are set
  // separately.
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(own.c_str(), (sticky + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(own.c_str(), (sticky + "/root_link").c_str()), 0);
  // lchown changes the link itself, where chown would follow it and give away the directory `own`.
  // The link named root_link is left out and stays with root.
  for (const std::string& path : {theirs + "/link", theirs, sticky + "/link"}) {
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
  }
  struct Case {
    std::string target;
    std::string why;
  };
  // In the first row both the directory and the link belong to the other user, and the directory
  // is the one reported. In the second the directory is root's, so the link is.
  const Case kCases[] = {
      {theirs + "/link/trace.log",
       "directory " + theirs +
           " is owned by uid 65534, neither root nor the effective user (uid "
           "0)"},
      {sticky + "/link/trace.log",
       "symbolic link " + sticky +
           "/link is owned by uid 65534, neither root nor the effective user "
           "(uid 0)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(RunWriter(c.target.c_str(), m_stderrFile).status, 3);
    EXPECT_EQ(ReadFile(m_stderrFile), "tamlib: TAMLIB_TRACE file " + c.target +
                                          " not used: " + c.why +
                                          "; no traces are written\n");
  }
  // Must come before the next run, which does write to this file.
  EXPECT_EQ(ReadFile(victim), "untouched\n");
  // The writer goes through root's link while the result is read by the direct path, so the lines
  // must have reached the same file. RunAndRead skips the text already there.
  EXPECT_EQ(RunAndRead(sticky + "/root_link/trace.log", victim), kWriterOutput);
  for (const std::string& dir : {own, theirs, sticky}) {
    std::filesystem::remove_all(dir);
  }
}

TEST_F(TraceEnvironmentTest, StderrAsTargetWritesThere) {
  EXPECT_EQ(RunAndRead("stderr", m_stderrFile), kWriterOutput);
}

TEST_F(TraceEnvironmentTest, NoTargetMeansNoSink) {
  // The first run has the variable unset, the second has it set but empty. Both end without a sink
  // and without a complaint on stderr.
  EXPECT_EQ(RunWriter(nullptr, m_stderrFile).status, 3);
  EXPECT_EQ(RunWriter("", m_stderrFile).status, 3);
  EXPECT_EQ(ReadFile(m_stderrFile), "");
}

TEST_F(TraceEnvironmentTest, AnUnopenableFileIsReportedOnceAndTracesNothing) {
  const std::string target = m_prefix + "_no_such_dir/trace.log";
  EXPECT_EQ(RunWriter(target.c_str(), m_stderrFile).status, 3);
  // Looks for the path alone, leaving the wording of the reason open.
  EXPECT_NE(ReadFile(m_stderrFile).find(target), std::string::npos);
}

}  // namespace
}  // namespace TamLib201
