/*
 * Drives CSSOWrapper against a scriptable plug-in and checks what the caller gets back, what the
 * plug-in saw and what was traced or asserted. A test usually resets the script, points a scoped
 * registry at a plug-in directory, calls InitPackage, scripts an entry point's behaviour and then
 * runs an operation through the wrapper. The script's state is shared by the whole process, so
 * loops that count calls or loads reset it between rounds, and behaviour has to be set after that
 * reset. The tests go from finding and loading the library, through initialisation and
 * termination, to the error protocol. Tables of operations and cases at the end hold every guarded
 * operation to the same rules.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "src/wrapper/wrapper_test_util.h"
#include "tamlib/shared_library.h"
#include "tamlib/strings.h"
#include "tamlib/trace.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/exception_text.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_plugin_copy.h"
#include "testing/support/scoped_registry.h"
#include "testing/support/test_checks.h"
#include "testing/support/test_platform.h"

namespace tesmo_script = quon_testing::tesmo_script;

namespace QuonlibsecurityLite103 {
namespace {

using Peer = CSSOWrapperTestPeer;
using quon_testing::AssertConditions;
using quon_testing::ScopedRegistry;
using quon_testing::SSOXn;
using quon_testing::SSOXnFrom;
using quon_testing::TextXn;
using quon_testing::WithinSeconds;
using TamLib201::CapturingTraceSink;
using TamLib201::SWCharString;
using tesmo_script::Behaviour;
using tesmo_script::Entry;
using tesmo_script::ErrorRecord;
using tesmo_script::Returning;
using tesmo_script::Throw;
using tesmo_script::Throwing;

// How long a call may take before it counts as a deadlock.
constexpr int kDeadlockSeconds = 10;

// Expected from two places: an operation called on a wrapper that is not initialised, and
// InitPackage itself when SSOInitPackage answers with an error result.
constexpr char kNotInitialized[] = "Error: CSSOWrapper is not initialized.";
// One text serves a missing registry file, a missing or empty path and a path that is not
// absolute. Only the traces tell the last of these from the others.
constexpr char kNoInstallDir[] =
    "GetInstallDir() failed to get install directory from registry";
// What the wrapper traces when it cuts an argument chain, after the count.
constexpr char kChainTrace[] =
    "CSSOWrapper::GetError() -- the argument chain of Tesmo GetError ";
// The most arguments a chain gives before it is cut.
constexpr size_t kLongestArgChain = 4096;

// The count is of arguments taken before the chain comes back to one already seen, not the place
// it comes back to: five arguments whose last links to the third give "after 5 arguments".
std::string LoopTrace(size_t arguments) {
  return kChainTrace + std::string("loops back after ") +
         std::to_string(arguments) + " arguments; it is cut there.";
}
// Expected for a plain chain of 4097 arguments, and also for a loop longer than the bound, because
// the cut comes before the loop has closed.
std::string TooLongTrace() {
  return kChainTrace + std::string("goes on past ") +
         std::to_string(kLongestArgChain) + " arguments; it is cut there.";
}

// "1", "2", ... "n", as the plug-in hands them out and as they arrive.
std::vector<std::u16string> NumberedArgs(size_t n) {
  std::vector<std::u16string> args;
  for (size_t i = 1; i <= n; ++i) {
    // Decimal digits are plain ASCII, so widening them one char at a time gives correct UTF-16.
    const std::string text = std::to_string(i);
    args.emplace_back(text.begin(), text.end());
  }
  return args;
}
// Has to stay in step with NumberedArgs: the error record is scripted with one and the exception
// is compared with the other.
std::vector<std::string> NumberedTexts(size_t n) {
  std::vector<std::string> texts;
  for (size_t i = 1; i <= n; ++i) texts.push_back(std::to_string(i));
  return texts;
}

// One kind of object thrown out of the plug-in; `why` names the round in a failure message.
struct ThrowCase {
  const char* why;
  Throw throws;
};
// The int has no class at all, so a handler for std::exception alone would let it through. The
// wrapper has to give the same answer for all three.
constexpr ThrowCase kThrowCases[] = {
    {"a standard exception", Throw::kStdException},
    {"an int", Throw::kInt},
    {"a class of the plug-in's own", Throw::kPluginClass},
};

// A wrapper on the scriptable plug-in, with a registry of its own and every
// trace and assertion report captured.
class WrapperTest : public ::testing::Test {
 protected:
  // The body runs after the members below are built. That order does no harm, since the wrapper
  // loads nothing until InitPackage, and each test then starts with a fresh script.
  WrapperTest() { tesmo_script::Reset(); }

  // A failed ASSERT_TRUE returns from this helper only, not from the test that called it, so the
  // test's own checks still run afterwards.
  void InitPackage() {
    wrapper_.InitPackage();
    ASSERT_TRUE(Peer::IsInitialized(wrapper_));
  }

  // Declared first: the wrapper reports into it until it is destroyed.
  CapturingTraceSink sink_;
  // Built before wrapper_ and destroyed after it, so a registry is in place for the wrapper's
  // whole life, its destructor included.
  ScopedRegistry registry_{quon_testing::ScriptablePluginDir()};
  CSSOWrapper wrapper_;
};

// --- Finding the plug-in ---------------------------------------------------

TEST(WrapperRegistry, RefusesARegistryThatNamesNoDirectory) {
  // Three ways for the registry to give no path. The caller sees the same text for each, so the
  // number in the scoped trace is what tells a failing round apart.
  const ScopedRegistry::Shape kShapes[] = {
      ScopedRegistry::Shape::kNoFile,
      ScopedRegistry::Shape::kNoPathValue,
      ScopedRegistry::Shape::kEmptyPath,
  };
  for (ScopedRegistry::Shape shape : kShapes) {
    SCOPED_TRACE(static_cast<int>(shape));
    tesmo_script::Reset();
    ScopedRegistry registry(shape);
    CSSOWrapper wrapper;
    EXPECT_EQ(SSOXnFrom([&] { wrapper.InitPackage(); }), TextXn(kNoInstallDir));
    EXPECT_FALSE(Peer::HasLibrary(wrapper));
    EXPECT_EQ(tesmo_script::GetLife().loads, 0);
  }
}

TEST(WrapperRegistry, RefusesAPathThatIsNotADirectory) {
  // An existing file and a name that does not exist. Both are absolute, so they get past the check
  // for relative paths and reach the one for directories.
  const std::string kPaths[] = {
      quon_testing::PluginFile(quon_testing::ScriptablePluginDir()),
      quon_testing::ScriptablePluginDir() + "/absent",
  };
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    tesmo_script::Reset();
    CapturingTraceSink sink;
    ScopedRegistry registry(path);
    CSSOWrapper wrapper;
    EXPECT_EQ(
        SSOXnFrom([&] { wrapper.InitPackage(); }),
        TextXn("GetInstallDir() failed: " + path + " is not a directory."));
    // The refusal is reported twice: as this assertion in the trace sink and as the exception
    // above, which also names the path.
    const std::string message = "Platform binaries directory not valid.";
    EXPECT_TRUE(sink.HasAssert(
        "SFileSys::exists(ssPath) && SFileSys::isDir(ssPath)", &message));
    EXPECT_FALSE(Peer::HasLibrary(wrapper));
    EXPECT_EQ(tesmo_script::GetLife().loads, 0);
  }
}

// A relative Path would be resolved against whatever the current directory
// is at load time, even one that holds a loadable plug-in.
TEST(WrapperRegistry, RefusesAPathThatIsNotAbsolute) {
  // The first path leads to a plug-in that would load, so only its relative spelling can be the
  // ground for refusal. A tilde is expanded by shells, not by the file system, so "~/provider" is
  // an ordinary relative name.
  const std::string kPaths[] = {
      std::filesystem::relative(quon_testing::ScriptablePluginDir()).string(),
      "./plugins",
      "~/provider",
  };
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    tesmo_script::Reset();
    CapturingTraceSink sink;
    ScopedRegistry registry(path);
    CSSOWrapper wrapper;
    EXPECT_EQ(SSOXnFrom([&] { wrapper.InitPackage(); }), TextXn(kNoInstallDir));
    // The registry reader's line on the file it read, then the refusal.
    const std::vector<std::string> traces = sink.traces();
    // Both elements are indexed below, so a different count has to end the test here.
    ASSERT_EQ(traces.size(), 2u);
    // A file on POSIX systems, a key on Windows.
    EXPECT_EQ(traces[0].rfind("Registry: ", 0), 0u) << traces[0];
    // The path is quoted as the registry spells it, not resolved against the current directory.
    EXPECT_EQ(traces[1],
              "GetInstallDir() -- Path " + path + " is not an absolute path.");
    // A relative path is only traced, unlike an absolute path that is not a directory, which also
    // raises an assertion.
    EXPECT_TRUE(sink.asserts().empty());
    EXPECT_EQ(tesmo_script::GetLife().loads, 0);
  }
}

// Copies the plug-in with chosen permission bits and expects the wrapper to refuse it before any
// of it is loaded. The copy has to outlive the wrapper's attempt, so it is scoped to the round.
TEST(WrapperLoading, RefusesAPluginThatOthersCanChange) {
  struct Case {
    const char* why;
    mode_t dir_mode;
    mode_t file_mode;
  };
  // Each row loosens one thing only. In 0775 the middle digit, 7, gives the group write
  // permission; in 0757 the last digit gives it to everybody else. The other mode stays at 0755,
  // which only the owner can write to.
  const Case kCases[] = {
      {"a group-writable directory", 0775, 0755},
      {"a world-writable directory without the sticky bit", 0777, 0755},
      {"a group-writable plug-in", 0755, 0775},
      {"a world-writable plug-in", 0755, 0757},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    tesmo_script::Reset();
    const quon_testing::ScopedPluginCopy copy(
        quon_testing::ScriptablePluginDir(), c.dir_mode, c.file_mode);
    // Asked of the path checker itself, on the same file with the same modes, so the test pins how
    // the wrapper passes the reason on and not how the reason is worded.
    const std::string reason = TamLib201::CheckLoadPath(copy.file()).reason;
    ASSERT_NE(reason, "");
    ScopedRegistry registry(copy.dir());
    CapturingTraceSink sink;
    CSSOWrapper wrapper;
    // The frame is the same as for a file the loader rejects; only the error code differs,
    // kRefusedPath here and kLoadFailed there.
    EXPECT_EQ(SSOXnFrom([&] { wrapper.InitPackage(); }),
              TextXn("LoadDLL: caught CSharedLibraryXn: errcode: " +
                     std::to_string(TamLib201::CSharedLibrary::kRefusedPath) +
                     "; reason: " + reason));
    EXPECT_TRUE(sink.HasTrace("CSharedLibrary: " + reason));
    EXPECT_FALSE(Peer::HasLibrary(wrapper));
    // Refused before dlopen: none of the plug-in's code ran.
    EXPECT_EQ(tesmo_script::GetLife().loads, 0);
  }
}

TEST_F(WrapperTest, LoadsAndInitialisesThePluginInTheDirectoryNamed) {
  InitPackage();
  EXPECT_TRUE(Peer::HasLibrary(wrapper_));
  // The 16 operations in kGuardedOps, GetMessageContent, the pair SSOInitPackage and
  // SSOTermPackage, and the pair SSOGetError and SSOFreeError: 16 + 1 + 2 + 2 = 21. The number has
  // to change when the wrapper resolves more or fewer entry points.
  EXPECT_EQ(Peer::ResolvedEntryPoints(wrapper_), 21);
  EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 1);
  EXPECT_TRUE(tesmo_script::GetLife().initialised);
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOInitPackage), 1u);
  EXPECT_TRUE(sink_.asserts().empty());
}

// TermPackage is not called here, so the one SSOTermPackage call and the unloading can only come
// from the destructor.
TEST(WrapperLifetime, DestroyingTheWrapperTerminatesAndUnloads) {
  tesmo_script::Reset();
  ScopedRegistry registry(quon_testing::ScriptablePluginDir());
  {
    // The inner scope ends the wrapper before the checks, while the registry and the script's
    // counters are still there to be read.
    CSSOWrapper wrapper;
    wrapper.InitPackage();
  }
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOTermPackage), 1u);
  EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
  EXPECT_EQ(tesmo_script::GetLife().out_of_state_calls, 0);
}

// --- Loading ----------------------------------------------------------------

TEST(WrapperLoading, ReportsTheLoadersReasonForAFileThatIsNotALibrary) {
  const std::string file =
      quon_testing::PluginFile(quon_testing::NotALibraryDir());
  std::string reason;
  // The loader's message depends on the platform, so it is fetched here and not written out.
  // Should the loader accept the file, there would be no reason to compare with and the test
  // stops.
  ASSERT_TRUE(quon_testing::LoaderRefuses(file, &reason));

  ScopedRegistry registry(quon_testing::NotALibraryDir());
  CSSOWrapper wrapper;
  EXPECT_EQ(SSOXnFrom([&] { wrapper.InitPackage(); }),
            TextXn("LoadDLL: caught CSharedLibraryXn: errcode: " +
                   std::to_string(TamLib201::CSharedLibrary::kLoadFailed) +
                   "; reason: " + reason));
  EXPECT_FALSE(Peer::HasLibrary(wrapper));
  EXPECT_EQ(Peer::ResolvedEntryPoints(wrapper), 0);
}

// Takes every entry point in turn and loads a plug-in that lacks just that one. Resolving is all
// or nothing: one missing name leaves no pointer set and no library held.
TEST(WrapperLoading, RefusesAPluginThatLacksAnyOneEntryPoint) {
  ScopedRegistry registry(quon_testing::ScriptablePluginDir());
  for (Entry missing : tesmo_script::AllEntries()) {
    const char* name = tesmo_script::EntryName(missing);
    SCOPED_TRACE(name);
    tesmo_script::Reset();
    // The directory is looked up by the name of the missing entry point. One registry is pointed
    // at each in turn, while the wrapper is new in every round.
    registry.SetPath(quon_testing::MissingEntryPluginDir(name));
    CSSOWrapper wrapper;
    EXPECT_EQ(SSOXnFrom([&] { wrapper.InitPackage(); }),
              TextXn("LoadDLL: failed to get all fcn ptrs"));
    EXPECT_FALSE(Peer::HasLibrary(wrapper));
    EXPECT_EQ(Peer::ResolvedEntryPoints(wrapper), 0);
    // It was really loaded, and is really gone again, never initialised.
    EXPECT_EQ(tesmo_script::GetLife().loads, 1);
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
    EXPECT_TRUE(tesmo_script::Calls().empty());
  }
}

TEST_F(WrapperTest, ASecondInitPackageTouchesNeitherRegistryNorPlugin) {
  InitPackage();
  // With the registry file gone, a second look at it would throw the install directory error. The
  // call below returning normally shows that it was not read.
  registry_.Rewrite(ScopedRegistry::Shape::kNoFile);
  const size_t calls = tesmo_script::Calls().size();
  wrapper_.InitPackage();
  EXPECT_EQ(tesmo_script::Calls().size(), calls);
  EXPECT_EQ(tesmo_script::GetLife().loads, 1);
  EXPECT_TRUE(Peer::IsInitialized(wrapper_));
}

TEST_F(WrapperTest, InitPackageAfterTermPackageReadsTheRegistryAndLoadsAgain) {
  InitPackage();
  wrapper_.TermPackage();
  EXPECT_FALSE(Peer::HasLibrary(wrapper_));
  EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);

  // An empty path now makes InitPackage fail, which shows that the directory of the first load was
  // not remembered.
  registry_.Rewrite(ScopedRegistry::Shape::kEmptyPath);
  EXPECT_EQ(SSOXnFrom([&] { wrapper_.InitPackage(); }), TextXn(kNoInstallDir));

  // The same wrapper recovers once the path is back, so a failed InitPackage does not spoil it for
  // later use.
  registry_.SetPath(quon_testing::ScriptablePluginDir());
  InitPackage();
  // `loads` keeps counting up while `loaded_modules` drops again on unloading: two loads and one
  // unload leave 2 and 1.
  EXPECT_EQ(tesmo_script::GetLife().loads, 2);
  EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 1);
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOInitPackage), 2u);
}

TEST_F(WrapperTest, ConcurrentFirstInitPackagesLoadAndInitialiseOnce) {
  // A slow SSOInitPackage keeps the others waiting on the lock meanwhile.
  Behaviour slow = Returning(0);
  slow.delay = std::chrono::milliseconds(20);
  tesmo_script::SetBehaviour(Entry::kSSOInitPackage, slow);
  WithinSeconds(kDeadlockSeconds, [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // An exception leaving a thread's function ends the process, so all eight calls have to
      // return normally, including those that find the work already done.
      threads.emplace_back([&] { wrapper_.InitPackage(); });
    }
    for (std::thread& t : threads) t.join();
  });
  EXPECT_TRUE(Peer::IsInitialized(wrapper_));
  EXPECT_EQ(tesmo_script::GetLife().loads, 1);
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOInitPackage), 1u);
}

// All threads share one wrapper and one key, and a throw on any of them would end the process. The
// counts below then show that no call was lost or held back for good.
TEST_F(WrapperTest, GuardedOperationsMayRunOnManyThreadsAtOnce) {
  InitPackage();
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 200;
  WithinSeconds(kDeadlockSeconds, [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        for (int n = 0; n < kCallsPerThread; ++n) {
          wrapper_.Impersonate(u"key");
          wrapper_.Revert(u"key");
        }
      });
    }
    for (std::thread& t : threads) t.join();
  });
  // 8 threads of 200 rounds make 1600 calls to each of the two entry points.
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOImpersonate),
            size_t{kThreads * kCallsPerThread});
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSORevert),
            size_t{kThreads * kCallsPerThread});
  EXPECT_EQ(tesmo_script::GetLife().out_of_state_calls, 0);
}

// --- Package initialisation and termination ---------------------------------

TEST_F(WrapperTest, InitialisesWhenSSOInitPackageAnswersBelow100) {
  // Both ends of the success range and a value inside it; 100 is the first error result.
  for (uint32_t result : {0u, 1u, 99u}) {
    SCOPED_TRACE(result);
    tesmo_script::SetBehaviour(Entry::kSSOInitPackage, Returning(result));
    InitPackage();
    // Needed for the next round: InitPackage on an initialised wrapper does nothing, so the next
    // scripted result would never be asked for.
    wrapper_.TermPackage();
  }
}

TEST_F(WrapperTest,
       AnErrorFromSSOInitPackageEndsNotInitialisedWithoutDeadlock) {
  // The lowest error result, and one above 2147483647. Read as a signed 32-bit number, 4000000000
  // would be -294967296 and pass for a success, so this row holds the comparison to unsigned.
  for (uint32_t result : {100u, 4000000000u}) {
    SCOPED_TRACE(result);
    tesmo_script::Reset();
    tesmo_script::SetBehaviour(Entry::kSSOInitPackage, Returning(result));
    // A local wrapper, because each round ends with it loaded and initialised, and the next has to
    // start from nothing. The fixture's own wrapper_ stays idle in this test.
    CSSOWrapper wrapper;
    // The error path asks for the lock shared while InitPackage holds it.
    EXPECT_EQ(SSOXnFrom([&] {
                // The time limit sits inside SSOXnFrom here, so what InitPackage throws has to
                // come out through WithinSeconds to be compared.
                WithinSeconds(kDeadlockSeconds, [&] { wrapper.InitPackage(); });
              }),
              TextXn(kNotInitialized));
    EXPECT_FALSE(Peer::IsInitialized(wrapper));
    EXPECT_TRUE(Peer::HasLibrary(wrapper));
    // The error path stops at the check for an initialised wrapper, so the plug-in is not asked to
    // describe the result. The caller gets the general text and not the number.
    EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOGetError), 0u);

    // Loaded but not initialised: TermPackage leaves it as it is.
    wrapper.TermPackage();
    EXPECT_TRUE(Peer::HasLibrary(wrapper));
    EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOTermPackage), 0u);

    // A later InitPackage initialises the library already loaded, whatever
    // the registry names by then.
    const ScopedRegistry elsewhere(quon_testing::NotALibraryDir());
    tesmo_script::SetBehaviour(Entry::kSSOInitPackage, Returning(0));
    wrapper.InitPackage();
    EXPECT_TRUE(Peer::IsInitialized(wrapper));
    EXPECT_EQ(tesmo_script::GetLife().loads, 1);
    // The script was not reset in between, so this counts the failed call and the good one.
    EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOInitPackage), 2u);
  }
}

// No reset and no TermPackage between rounds: the library stays loaded after the first throw, and
// each further InitPackage goes straight to SSOInitPackage.
TEST_F(WrapperTest, AThrowingSSOInitPackageEndsLoadedButNotInitialised) {
  for (const ThrowCase& c : kThrowCases) {
    SCOPED_TRACE(c.why);
    tesmo_script::SetBehaviour(Entry::kSSOInitPackage, Throwing(c.throws));
    EXPECT_EQ(SSOXnFrom([&] { wrapper_.InitPackage(); }),
              TextXn("Init: caught xn across DLL boundary -- InitPackage"));
    EXPECT_FALSE(Peer::IsInitialized(wrapper_));
    EXPECT_TRUE(Peer::HasLibrary(wrapper_));
  }
  // One load for three failed attempts, because a throw leaves the library in place for the next
  // try.
  EXPECT_EQ(tesmo_script::GetLife().loads, 1);
}

// Termination has no way to fail for the caller: an error result or an exception from
// SSOTermPackage is swallowed, and the library goes either way. An exception from TermPackage
// would fail the test by itself.
TEST_F(WrapperTest, TermPackageEndsTerminatedAndUnloadedWhateverThePluginDoes) {
  struct Case {
    const char* why;
    Behaviour term;
  };
  const Case kCases[] = {
      {"success", Returning(0)},
      {"an error result", Returning(150)},
      {"a standard exception", Throwing(Throw::kStdException)},
      {"an int", Throwing(Throw::kInt)},
      {"a class of the plug-in's own", Throwing(Throw::kPluginClass)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    tesmo_script::Reset();
    sink_.Clear();
    // Initialised before SSOTermPackage is scripted, and only after the reset, so the counts below
    // cover this round alone. The same wrapper serves all rounds, since each leaves it unloaded.
    InitPackage();
    tesmo_script::SetBehaviour(Entry::kSSOTermPackage, c.term);
    wrapper_.TermPackage();
    EXPECT_FALSE(Peer::IsInitialized(wrapper_));
    EXPECT_FALSE(Peer::HasLibrary(wrapper_));
    EXPECT_EQ(Peer::ResolvedEntryPoints(wrapper_), 0);
    EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOTermPackage), 1u);
    // Not even the result 150 is looked up; it is dropped without a description.
    EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOGetError), 0u);
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
    EXPECT_TRUE(sink_.asserts().empty());
  }
}

// --- The error protocol -----------------------------------------------------

TEST_F(WrapperTest, ThrowsThePluginsErrorRecordAndHandsItBack) {
  constexpr uint32_t kResult = 150;
  struct Case {
    const char* why;
    // No value means that SSOGetError succeeds but hands out no record.
    std::optional<ErrorRecord> record;
    Throw get_error_throws;
    // A throw here wins over the record: the exception then carries the text for FreeError, and
    // the code and arguments already read are lost to the caller.
    Throw free_error_throws;
    // In the rows that spell it out, the braces hold the result, the error code, the arguments and
    // the details, in that order.
    SSOXn expected;
    // Every assertion condition the round may report, in order. More than three arguments are
    // reported but still delivered, up to the bound.
    std::vector<std::string> asserts;
    // Zero when there is no record to give back, either because none was handed out or because
    // SSOGetError threw. A SSOFreeError that throws still counts as called.
    size_t free_error_calls;
    // The one trace of a cut argument chain; empty when it is not cut.
    std::string cut_trace;
  };
  // Without a record the plug-in's 150 does not reach the caller; the fixed pair 100 and 49709
  // does. `loop_to` counts from 0, so 2 is the third argument. The last loop has 4096 + 904 = 5000
  // arguments and is cut at 4096, before it closes, so it is traced as too long and not as a loop.
  const Case kCases[] = {
      {"a normal record",
       ErrorRecord{{}, 7001, u"the details", {u"one", u"two", u"three"}},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, 7001, {"one", "two", "three"}, "the details"},
       {},
       1,
       {}},
      {"no record",
       std::nullopt,
       Throw::kNothing,
       Throw::kNothing,
       {100, 49709, {}, ""},
       {},
       0,
       {}},
      {"null details and no arguments",
       ErrorRecord{{}, -12, std::nullopt, {}},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, -12, {}, ""},
       {},
       1,
       {}},
      {"four arguments: reported, and all four in order",
       ErrorRecord{{}, 7002, u"d", {u"a", u"b", u"c", u"e"}},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, 7002, {"a", "b", "c", "e"}, "d"},
       {"nParams <= 3"},
       1,
       {}},
      {"five arguments",
       ErrorRecord{{}, 7003, u"", NumberedArgs(5)},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, 7003, NumberedTexts(5), ""},
       {"nParams <= 3"},
       1,
       {}},
      {"the longest chain that is taken whole",
       ErrorRecord{{}, 7008, u"d", NumberedArgs(kLongestArgChain)},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, 7008, NumberedTexts(kLongestArgChain), "d"},
       {"nParams <= 3"},
       1,
       {}},
      {"a chain one argument longer: cut at the bound",
       ErrorRecord{{}, 7009, u"d", NumberedArgs(kLongestArgChain + 1)},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, 7009, NumberedTexts(kLongestArgChain), "d"},
       {"nParams <= 3"},
       1,
       TooLongTrace()},
      {"an argument chain that loops back to its first",
       ErrorRecord{{}, 7007, u"d", {u"x", u"y"}, /*args_loop=*/true},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, 7007, {"x", "y"}, "d"},
       {},
       1,
       LoopTrace(2)},
      {"an argument that links to itself",
       ErrorRecord{{}, 7010, u"d", {u"x"}, /*args_loop=*/true},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, 7010, {"x"}, "d"},
       {},
       1,
       LoopTrace(1)},
      {"a chain that loops back to its third of five",
       ErrorRecord{{},
                   7011,
                   u"d",
                   NumberedArgs(5),
                   /*args_loop=*/true,
                   /*loop_to=*/2},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, 7011, NumberedTexts(5), "d"},
       {"nParams <= 3"},
       1,
       LoopTrace(5)},
      {"a loop longer than the bound",
       ErrorRecord{{},
                   7012,
                   u"d",
                   NumberedArgs(kLongestArgChain + 904),
                   /*args_loop=*/true,
                   /*loop_to=*/7},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, 7012, NumberedTexts(kLongestArgChain), "d"},
       {"nParams <= 3"},
       1,
       TooLongTrace()},
      {"an errCode other than the one asked about",
       ErrorRecord{kResult + 1, 7004, u"d", {u"x"}},
       Throw::kNothing,
       Throw::kNothing,
       {kResult, 7004, {"x"}, "d"},
       {"i_ErrorCode == pXn->errCode"},
       1,
       {}},
      {"SSOGetError throws",
       ErrorRecord{{}, 7005, u"d", {}},
       Throw::kStdException,
       Throw::kNothing,
       TextXn("ThrowException: caught xn across DLL boundary -- GetError"),
       {},
       0,
       {}},
      {"SSOFreeError throws",
       ErrorRecord{{}, 7006, u"d", {u"x"}},
       Throw::kNothing,
       Throw::kInt,
       TextXn("ThrowException: caught xn across DLL boundary -- FreeError"),
       {},
       1,
       {}},
  };
  // Once for all rows: the reset in the loop clears the script and its log but leaves the library
  // loaded and the wrapper initialised.
  InitPackage();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    tesmo_script::Reset();
    sink_.Clear();
    tesmo_script::SetErrorRecord(c.record);
    tesmo_script::SetBehaviour(Entry::kSSOImpersonate, Returning(kResult));
    // In the rows with Throw::kNothing this leaves the call to behave normally.
    tesmo_script::SetBehaviour(Entry::kSSOGetError,
                               Throwing(c.get_error_throws));
    tesmo_script::SetBehaviour(Entry::kSSOFreeError,
                               Throwing(c.free_error_throws));

    EXPECT_EQ(SSOXnFrom([&] { wrapper_.Impersonate(u"key"); }), c.expected);

    const auto get_error = tesmo_script::CallsTo(Entry::kSSOGetError);
    ASSERT_EQ(get_error.size(), 1u);
    // The plug-in is asked about the very result the operation gave, even in the row whose record
    // answers for 151 instead of 150.
    EXPECT_EQ(get_error[0].args[0], tesmo_script::NumberArg(kResult));
    EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOFreeError),
              c.free_error_calls);
    // The whole list is compared, so an assertion that no row expects fails the round too.
    EXPECT_EQ(AssertConditions(sink_), c.asserts);
    if (!c.asserts.empty() && c.asserts[0] == "nParams <= 3") {
      const std::string message = "Tesmo GetError returned too many arguments";
      EXPECT_TRUE(sink_.HasAssert("nParams <= 3", &message));
    }
    // Other traces are allowed, so only those about the argument chain are collected. A chain that
    // is not cut must leave none.
    std::vector<std::string> cut_traces;
    for (const std::string& trace : sink_.traces()) {
      if (trace.starts_with(kChainTrace)) cut_traces.push_back(trace);
    }
    EXPECT_EQ(cut_traces, c.cut_trace.empty()
                              ? std::vector<std::string>{}
                              : std::vector<std::string>{c.cut_trace});
    // Holds for the cut and looping chains as well: the whole record goes back in one call,
    // including the arguments that were never copied.
    EXPECT_TRUE(tesmo_script::AllHandedBack());
    // An error from an operation, or a throw while it is being described, does not end the
    // initialised state.
    EXPECT_TRUE(Peer::IsInitialized(wrapper_));
  }
}

// --- The guarded operations -------------------------------------------------

// Distinct inputs for every operation, so that a swapped or altered argument
// shows, and the caller's out variables.
struct OpArgs {
  OpArgs() {
    // The node takes name, number, value and link, in that order. The pointers lead into this
    // object's own arrays, and the second node ends the chain with null.
    nodes[0] = {names[0], 5, values[0], &nodes[1]};
    nodes[1] = {names[1], 255, values[1], nullptr};
  }
  // Not copyable because a copy's nodes would still point into the original's arrays and second
  // node.
  OpArgs(const OpArgs&) = delete;
  OpArgs& operator=(const OpArgs&) = delete;

  const linkedParasList* chain() const { return &nodes[0]; }
  // How the plug-in's log shows the chain built in the constructor. It has to be kept in step with
  // it by hand, and the order differs: here the number comes last.
  static std::string ChainSeen() {
    return tesmo_script::ChainArg(
        {{u"alpha", u"one", 5}, {u"beta", u"two", 255}});
  }

  const char16_t* first = u"first";
  const char16_t* second = u"second";
  const char16_t* third = u"third";
  // Arrays and not literals, so that the nodes can point at writable text. They fit exactly:
  // "alpha" takes 5 units and the terminator, 6 in all, and "one" takes 4.
  char16_t names[2][6] = {u"alpha", u"beta"};
  char16_t values[2][4] = {u"one", u"two"};
  linkedParasList nodes[2];
  const unsigned char bytes[4] = {1, 2, 3, 4};
  // Negative, so that a code passed on as unsigned would show.
  int32_t code = -7;

  char16_t* out_text = nullptr;
  unsigned char* out_bytes = nullptr;
  uint64_t out_length = 0;
  linkedParasList* out_chain = nullptr;

  // Plug-in memory for the free operations to hand back; null unless a test
  // had the plug-in hand some out.
  char16_t* plugin_text = nullptr;
  unsigned char* plugin_bytes = nullptr;
  linkedParasList* plugin_chain = nullptr;
};

using tesmo_script::NumberArg;
using tesmo_script::PointerArg;
using tesmo_script::TextArg;

// One operation of the wrapper and what is expected of it. `call` runs it on a set of arguments,
// and `seen` gives the log entry the plug-in should have made from the same set, which must be the
// same object because out variables are compared by address.
struct GuardedOp {
  const char* name;
  Entry entry;
  const char* caught_text;
  void (*call)(CSSOWrapper&, OpArgs&);
  std::vector<std::string> (*seen)(const OpArgs&);
};

// A new guarded operation gets the tests below by having a row here. The caught texts are written
// out because they cannot be built from the name: FreeParams answers as "FreeParameters" and
// GetParams adds the entry point at the end.
const GuardedOp kGuardedOps[] = {
    {"InitSSOProvider", Entry::kSSOInitProvider,
     "InitSSOProvider: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) { w.InitSSOProvider(a.first, a.chain()); },
     [](const OpArgs&) {
       // Strings and chains are compared by content, so the wrapper may pass on the caller's
       // pointer or an equal text.
       return std::vector<std::string>{TextArg(u"first"), OpArgs::ChainSeen()};
     }},
    {"GetParams", Entry::kSSOGetRequiredParameters,
     "GetParams: caught xn across DLL boundary -- GetRequiredParameters",
     [](CSSOWrapper& w, OpArgs& a) { w.GetParams(a.first, &a.out_chain); },
     [](const OpArgs& a) {
       return std::vector<std::string>{TextArg(u"first"),
                                       PointerArg(&a.out_chain)};
     }},
    {"StartLogin", Entry::kSSOStartLogin,
     "StartLogin: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) {
       // All three out variables go in by address; the text comes before the bytes and their
       // length.
       w.StartLogin(a.first, a.second, a.third, a.chain(), &a.out_text,
                    &a.out_bytes, &a.out_length);
     },
     [](const OpArgs& a) {
       return std::vector<std::string>{
           TextArg(u"first"),        TextArg(u"second"),
           TextArg(u"third"),        OpArgs::ChainSeen(),
           PointerArg(&a.out_text),  PointerArg(&a.out_bytes),
           PointerArg(&a.out_length)};
     }},
    {"ContinueLogin", Entry::kSSOContinueLogin,
     "ContinueLogin: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) {
       w.ContinueLogin(a.first, a.bytes, sizeof a.bytes, &a.out_bytes,
                       &a.out_length);
     },
     [](const OpArgs& a) {
       // The token is compared by address, so the caller's own buffer has to reach the plug-in,
       // together with its length of 4.
       return std::vector<std::string>{
           TextArg(u"first"), PointerArg(a.bytes), NumberArg(uint64_t{4}),
           PointerArg(&a.out_bytes), PointerArg(&a.out_length)};
     }},
    {"AcceptLogin", Entry::kSSOAcceptLogin,
     "AcceptLogin: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) {
       // The out variables come in another order than in StartLogin: bytes and length first, then
       // the chain, then the text.
       w.AcceptLogin(a.first, a.second, a.bytes, sizeof a.bytes, &a.out_bytes,
                     &a.out_length, &a.out_chain, &a.out_text);
     },
     [](const OpArgs& a) {
       return std::vector<std::string>{
           TextArg(u"first"),        TextArg(u"second"),
           PointerArg(a.bytes),      NumberArg(uint64_t{4}),
           PointerArg(&a.out_bytes), PointerArg(&a.out_length),
           PointerArg(&a.out_chain), PointerArg(&a.out_text)};
     }},
    {"Impersonate", Entry::kSSOImpersonate,
     "Impersonate: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) { w.Impersonate(a.first); },
     [](const OpArgs&) { return std::vector<std::string>{TextArg(u"first")}; }},
    {"Revert", Entry::kSSORevert, "Revert: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) { w.Revert(a.first); },
     [](const OpArgs&) { return std::vector<std::string>{TextArg(u"first")}; }},
    {"AssociateSecurityContext", Entry::kSSOAssociateSecurityContext,
     "AssociateSecurityContext: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) {
       w.AssociateSecurityContext(a.first, a.second);
     },
     [](const OpArgs&) {
       return std::vector<std::string>{TextArg(u"first"), TextArg(u"second")};
     }},
    {"LookupSecurityContext", Entry::kSSOLookupSecurityContext,
     "LookupSecurityContext: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) { w.LookupSecurityContext(a.first); },
     [](const OpArgs&) { return std::vector<std::string>{TextArg(u"first")}; }},
    {"AcquireCurrentSecurityContext", Entry::kSSOAcquireCurrentSecurityContext,
     "AcquireCurrentSecurityContext: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) {
       w.AcquireCurrentSecurityContext(a.first, a.chain(), &a.out_text);
     },
     [](const OpArgs& a) {
       return std::vector<std::string>{TextArg(u"first"), OpArgs::ChainSeen(),
                                       PointerArg(&a.out_text)};
     }},
    {"ReleaseSecurityContext", Entry::kSSOReleaseSecurityContext,
     "ReleaseSecurityContext: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) { w.ReleaseSecurityContext(a.first); },
     [](const OpArgs&) { return std::vector<std::string>{TextArg(u"first")}; }},
    {"ReleaseAllSecurityContexts", Entry::kSSOReleaseAllSecurityContexts,
     "ReleaseAllSecurityContexts: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs&) { w.ReleaseAllSecurityContexts(); },
     [](const OpArgs&) { return std::vector<std::string>{}; }},
    {"ReleaseAllProviderSecContexts", Entry::kSSOReleaseAllProviderSecContexts,
     "ReleaseAllProviderSecContexts: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) {
       w.ReleaseAllProviderSecContexts(a.first);
     },
     [](const OpArgs&) { return std::vector<std::string>{TextArg(u"first")}; }},
    {"FreeBuffer", Entry::kSSOFreeBuffer,
     "FreeBuffer: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) { w.FreeBuffer(a.plugin_bytes); },
     [](const OpArgs& a) {
       // Here the value of the pointer counts, not the address of a variable: the plug-in must get
       // back exactly the block it handed out.
       return std::vector<std::string>{PointerArg(a.plugin_bytes)};
     }},
    {"FreeString", Entry::kSSOFreeString,
     "FreeString: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) { w.FreeString(a.plugin_text); },
     [](const OpArgs& a) {
       return std::vector<std::string>{PointerArg(a.plugin_text)};
     }},
    {"FreeParams", Entry::kSSOFreeParameters,
     "FreeParameters: caught xn across DLL boundary",
     [](CSSOWrapper& w, OpArgs& a) { w.FreeParams(a.plugin_chain); },
     [](const OpArgs& a) {
       return std::vector<std::string>{PointerArg(a.plugin_chain)};
     }},
};

// GetMessageContent shares the frame of the guarded operations but only
// reports an error result.
const GuardedOp kGetMessageContent = {
    "GetMessageContent", Entry::kSSOGetMessageContent,
    "GetMessageContent: caught xn across DLL boundary",
    [](CSSOWrapper& w, OpArgs& a) { w.GetMessageContent(a.code, &a.out_text); },
    [](const OpArgs& a) {
      return std::vector<std::string>{NumberArg(int32_t{-7}),
                                      PointerArg(&a.out_text)};
    }};

// GetMessageContent joins only where it behaves like the others: when not initialised, when the
// plug-in throws and when arguments are passed on. The pointers lead into tables that last as long
// as the program.
std::vector<const GuardedOp*> OpsAndGetMessageContent() {
  std::vector<const GuardedOp*> ops;
  for (const GuardedOp& op : kGuardedOps) ops.push_back(&op);
  ops.push_back(&kGetMessageContent);
  return ops;
}

// Brings a new wrapper into each state that is not initialised and tries every operation there.
// `reach` does the bringing, and the operation must fail before the plug-in is called.
TEST(WrapperGuardedOps, EveryOperationRefusesToRunUnlessInitialised) {
  struct Phase {
    const char* why;
    void (*reach)(CSSOWrapper&);
  };
  const Phase kPhases[] = {
      {"before InitPackage", [](CSSOWrapper&) {}},
      {"after TermPackage",
       [](CSSOWrapper& w) {
         w.InitPackage();
         w.TermPackage();
       }},
      {"after SSOInitPackage failed",
       [](CSSOWrapper& w) {
         // In this phase the library stays loaded, so the refusal must rest on the initialised
         // state and not on whether a library is there.
         tesmo_script::SetBehaviour(Entry::kSSOInitPackage, Returning(100));
         EXPECT_THROW(w.InitPackage(), CSSOException);
       }},
  };
  ScopedRegistry registry(quon_testing::ScriptablePluginDir());
  for (const Phase& phase : kPhases) {
    SCOPED_TRACE(phase.why);
    tesmo_script::Reset();
    CSSOWrapper wrapper;
    phase.reach(wrapper);
    for (const GuardedOp* op : OpsAndGetMessageContent()) {
      SCOPED_TRACE(op->name);
      OpArgs args;
      EXPECT_EQ(SSOXnFrom([&] { op->call(wrapper, args); }),
                TextXn(kNotInitialized));
      EXPECT_EQ(tesmo_script::CallCount(op->entry), 0u);
    }
  }
}

TEST_F(WrapperTest, EveryOperationTurnsAnythingThrownIntoItsOwnText) {
  InitPackage();
  for (const GuardedOp* op : OpsAndGetMessageContent()) {
    for (const ThrowCase& c : kThrowCases) {
      SCOPED_TRACE(std::string(op->name) + ", " + c.why);
      tesmo_script::Reset();
      tesmo_script::SetBehaviour(op->entry, Throwing(c.throws));
      // The plug-in pointers stay null: the scripted throw means that a free operation would take
      // nothing back.
      OpArgs args;
      EXPECT_EQ(SSOXnFrom([&] { op->call(wrapper_, args); }),
                TextXn(op->caught_text));
      EXPECT_EQ(tesmo_script::CallCount(op->entry), 1u);
      // A throw gives no result to ask about, so the text alone describes it.
      EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOGetError), 0u);
    }
  }
  EXPECT_TRUE(Peer::IsInitialized(wrapper_));
}

TEST_F(WrapperTest, EveryOperationPassesItsArgumentsUnchangedAndInOrder) {
  InitPackage();
  for (const GuardedOp* op : OpsAndGetMessageContent()) {
    SCOPED_TRACE(op->name);
    tesmo_script::Reset();
    // The highest success result: no operation may take it for an error.
    tesmo_script::SetBehaviour(op->entry, Returning(99));
    OpArgs args;
    // All three kinds are handed out for every operation, though a free operation uses just one of
    // them, so that the loop needs no special cases.
    args.plugin_text = tesmo_script::HandOutText(u"handed out");
    args.plugin_bytes = tesmo_script::HandOutBytes({1, 2});
    args.plugin_chain = tesmo_script::HandOutChain({{u"n", u"v", 1}});
    const std::vector<std::string> expected = op->seen(args);

    op->call(wrapper_, args);

    const auto calls = tesmo_script::Calls();
    // Exactly one call: a result taken for an error would have added a call to SSOGetError.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].entry, op->entry);
    EXPECT_EQ(calls[0].args, expected);
    // Hand back what the free operations did not.
    tesmo_script::TakeBackText(args.plugin_text);
    tesmo_script::TakeBackBytes(args.plugin_bytes);
    tesmo_script::TakeBackChain(args.plugin_chain);
  }
  EXPECT_TRUE(sink_.asserts().empty());
}

TEST_F(WrapperTest, EveryOperationThrowsThePluginsDescriptionOfAnErrorResult) {
  InitPackage();
  // GetMessageContent is left out because an error result does not make it throw.
  for (const GuardedOp& op : kGuardedOps) {
    SCOPED_TRACE(op.name);
    tesmo_script::Reset();
    // The lowest error result.
    tesmo_script::SetBehaviour(op.entry, Returning(100));
    tesmo_script::SetErrorRecord(ErrorRecord{{}, 7001, u"why", {u"x", u"y"}});
    OpArgs args;
    EXPECT_EQ(SSOXnFrom([&] { op.call(wrapper_, args); }),
              (SSOXn{100, 7001, {"x", "y"}, "why"}));
    EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOGetError), 1u);
    EXPECT_TRUE(tesmo_script::AllHandedBack());
  }
}

// Checks how the plug-in's raw result becomes the caller's. The three login steps and the lookup
// each read the same numbers in their own way, so every row names the operation, the raw result
// and the outcome.
TEST_F(WrapperTest, JudgesTheResultsOfTheLoginStepsAndOfLookup) {
  enum class Op { kStart, kContinue, kAccept, kLookup };
  // The plug-in writes three bytes, the plug-in writes nothing so that the pointer stays null, or
  // the caller passes null in place of the pointer's address.
  enum class Output { kBuffer, kNone, kNullAddress };
  struct Case {
    const char* why;
    Op op;
    uint32_t plugin_result;
    Output output;
    // The operation's result (Lookup: 1 for true, 0 for false); none when it
    // throws the plug-in's description of `plugin_result`.
    std::optional<uint32_t> returns;
  };
  // A login step turns 0 into 1 when there is output and into 2 when there is none; without an
  // address to look at, it answers 1. StartLogin passes 3 on, while ContinueLogin and AcceptLogin
  // throw for it although it is below 100. For the lookup only 0 is true; 103 is false despite
  // being above 100, while 100 and 104 throw.
  const Case kCases[] = {
      {"StartLogin 0 with an output buffer", Op::kStart, 0, Output::kBuffer, 1},
      {"StartLogin 0 without an output buffer", Op::kStart, 0, Output::kNone,
       2},
      {"StartLogin 0 without a byte pointer", Op::kStart, 0,
       Output::kNullAddress, 1},
      {"StartLogin 3", Op::kStart, 3, Output::kNone, 3},
      {"StartLogin 99", Op::kStart, 99, Output::kBuffer, 99},
      {"StartLogin 100", Op::kStart, 100, Output::kNone, std::nullopt},
      {"ContinueLogin 0 with an output buffer", Op::kContinue, 0,
       Output::kBuffer, 1},
      {"ContinueLogin 0 without an output buffer", Op::kContinue, 0,
       Output::kNone, 2},
      {"ContinueLogin 0 without a byte pointer", Op::kContinue, 0,
       Output::kNullAddress, 1},
      {"ContinueLogin 3", Op::kContinue, 3, Output::kBuffer, std::nullopt},
      {"ContinueLogin 4", Op::kContinue, 4, Output::kNone, 4},
      {"ContinueLogin 100", Op::kContinue, 100, Output::kNone, std::nullopt},
      {"AcceptLogin 0 with an output buffer", Op::kAccept, 0, Output::kBuffer,
       1},
      {"AcceptLogin 0 without an output buffer", Op::kAccept, 0, Output::kNone,
       2},
      {"AcceptLogin 3", Op::kAccept, 3, Output::kNone, std::nullopt},
      {"AcceptLogin 99", Op::kAccept, 99, Output::kNone, 99},
      {"AcceptLogin 150", Op::kAccept, 150, Output::kNone, std::nullopt},
      {"LookupSecurityContext 0", Op::kLookup, 0, Output::kNone, 1},
      {"LookupSecurityContext 103", Op::kLookup, 103, Output::kNone, 0},
      {"LookupSecurityContext 50", Op::kLookup, 50, Output::kNone, 0},
      {"LookupSecurityContext 99", Op::kLookup, 99, Output::kNone, 0},
      {"LookupSecurityContext 100", Op::kLookup, 100, Output::kNone,
       std::nullopt},
      {"LookupSecurityContext 104", Op::kLookup, 104, Output::kNone,
       std::nullopt},
  };
  InitPackage();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    tesmo_script::Reset();
    const Entry entry = c.op == Op::kStart      ? Entry::kSSOStartLogin
                        : c.op == Op::kContinue ? Entry::kSSOContinueLogin
                        : c.op == Op::kAccept
                            ? Entry::kSSOAcceptLogin
                            : Entry::kSSOLookupSecurityContext;
    Behaviour behaviour = Returning(c.plugin_result);
    if (c.output == Output::kBuffer) behaviour.out_bytes = {9, 8, 7};
    tesmo_script::SetBehaviour(entry, behaviour);
    // Scripted in every row, but asked for only in those that throw.
    tesmo_script::SetErrorRecord(ErrorRecord{{}, 7001, u"why", {}});

    OpArgs a;
    unsigned char** out_bytes =
        c.output == Output::kNullAddress ? nullptr : &a.out_bytes;
    // Stays without a value when the call throws, which is what the rows with std::nullopt are
    // compared with.
    std::optional<uint32_t> returned;
    try {
      switch (c.op) {
        case Op::kStart:
          returned = wrapper_.StartLogin(a.first, a.second, a.third, a.chain(),
                                         &a.out_text, out_bytes, &a.out_length);
          break;
        case Op::kContinue:
          returned = wrapper_.ContinueLogin(a.first, a.bytes, sizeof a.bytes,
                                            out_bytes, &a.out_length);
          break;
        case Op::kAccept:
          returned = wrapper_.AcceptLogin(
              a.first, a.second, a.bytes, sizeof a.bytes, out_bytes,
              &a.out_length, &a.out_chain, &a.out_text);
          break;
        case Op::kLookup:
          returned = wrapper_.LookupSecurityContext(a.first) ? 1 : 0;
          break;
      }
    } catch (const CSSOException& e) {
      // The raw result arrives as it was, so the rows for 3 carry 3 even though it lies below the
      // usual error range.
      EXPECT_EQ(e.m_ulResult, c.plugin_result);
      EXPECT_EQ(e.m_lErrorCode, 7001);
    }
    EXPECT_EQ(returned, c.returns);
    EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOGetError),
              c.returns ? 0u : 1u);
    // An output buffer stays the caller's until it goes back, error or not.
    if (c.output == Output::kBuffer) {
      // "ContinueLogin 3" is the row that both writes a buffer and throws, so it shows that an
      // error does not make the wrapper free or clear the output.
      EXPECT_NE(a.out_bytes, nullptr);
      EXPECT_EQ(a.out_length, 3u);
    }
    // Also called with null in the rows that produced no buffer, which has to be harmless.
    wrapper_.FreeBuffer(a.out_bytes);
    EXPECT_TRUE(tesmo_script::AllHandedBack());
  }
}

TEST_F(WrapperTest, OutValuesOfAFailedCallStayWithTheCaller) {
  InitPackage();
  // An error result that still fills every output, so the caller has something to give back after
  // the exception.
  Behaviour behaviour = Returning(150);
  behaviour.out_text = u"user";
  behaviour.out_bytes = {1, 2, 3};
  behaviour.out_chain = {{u"attr", u"value", 3}};
  tesmo_script::SetBehaviour(Entry::kSSOAcceptLogin, behaviour);
  OpArgs a;
  EXPECT_THROW(wrapper_.AcceptLogin(a.first, a.second, a.bytes, sizeof a.bytes,
                                    &a.out_bytes, &a.out_length, &a.out_chain,
                                    &a.out_text),
               CSSOException);
  // The text is read through the pointer next, so a null has to stop the test here.
  ASSERT_NE(a.out_text, nullptr);
  EXPECT_EQ(TextArg(a.out_text), TextArg(u"user"));
  EXPECT_EQ(a.out_length, 3u);
  EXPECT_EQ(tesmo_script::ChainArg(a.out_chain),
            tesmo_script::ChainArg({{u"attr", u"value", 3}}));
  // Each kind of output goes back through its own operation, which works as usual after the failed
  // call.
  wrapper_.FreeString(a.out_text);
  wrapper_.FreeBuffer(a.out_bytes);
  wrapper_.FreeParams(a.out_chain);
  EXPECT_TRUE(tesmo_script::AllHandedBack());
}

TEST_F(WrapperTest, GetMessageContentOnlyReportsAnErrorResult) {
  InitPackage();
  struct Case {
    const char* why;
    uint32_t result;
    std::vector<std::string> asserts;
  };
  // The first error result raises an assertion but no exception, unlike the same result from the
  // guarded operations.
  const Case kCases[] = {
      {"success", 0, {}},
      {"the highest success", 99, {}},
      {"an error result", 100, {"false"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    sink_.Clear();
    Behaviour behaviour = Returning(c.result);
    behaviour.out_text = u"the message";
    tesmo_script::SetBehaviour(Entry::kSSOGetMessageContent, behaviour);
    char16_t* text = nullptr;
    wrapper_.GetMessageContent(61211, &text);
    // The text reaches the caller in all three rows, the error included, so it has to be freed in
    // each.
    EXPECT_EQ(TextArg(text), TextArg(u"the message"));
    EXPECT_EQ(AssertConditions(sink_), c.asserts);
    if (!c.asserts.empty()) {
      const std::string message = "GetMessageContent failed.";
      EXPECT_TRUE(sink_.HasAssert("false", &message));
    }
    wrapper_.FreeString(text);
  }
  // The script is not reset between the rows, so this covers all three: the error result was never
  // looked up.
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOGetError), 0u);
  EXPECT_TRUE(tesmo_script::AllHandedBack());
}

}  // namespace
}  // namespace QuonlibsecurityLite103
