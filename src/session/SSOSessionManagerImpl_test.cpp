// The session manager against the scriptable test plug-in: the lifecycle,
// every operation, and running out of memory on the way.

#include "src/session/SSOSessionManagerImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "src/session/session_test_util.h"
#include "tamlib/shared_library.h"
#include "tamlib/strings.h"
#include "tamlib/trace.h"
#include "testing/alloc/alloc_injector.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_plugin_copy.h"
#include "testing/support/scoped_registry.h"
#include "testing/support/test_checks.h"
#include "testing/support/test_platform.h"

namespace tesmo_script = quon_testing::tesmo_script;

namespace QuonlibsecurityLite103 {
namespace {

using Peer = SSOSessionManagerImplTestPeer;
using quon_testing::AssertConditions;
using quon_testing::CodeFrom;
using quon_testing::CodeXn;
using quon_testing::KeyOperation;
using quon_testing::kKeyOperations;
using quon_testing::ManagerTextXn;
using quon_testing::ManagerXn;
using quon_testing::ManagerXnFrom;
using quon_testing::ScopedRegistry;
using quon_testing::ServiceCounts;
using TamLib201::CapturingTraceSink;
using tesmo_script::Behaviour;
using tesmo_script::Entry;
using tesmo_script::ErrorRecord;
using tesmo_script::HandingOutKey;
using tesmo_script::Returning;
using tesmo_script::TextArg;
using tesmo_script::Throw;
using tesmo_script::Throwing;

constexpr auto UNINITIALIZED = SSOSessionManager::UNINITIALIZED;
constexpr auto UNMANAGED_SERVER = SSOSessionManager::UNMANAGED_SERVER;

// These texts are compared whole against captured traces, so a change of wording or spacing in the
// manager shows up as a failing test. The lifecycle messages have a space before the first colon,
// the AcquireContext ones do not.
constexpr char kAttempting[] =
    "libquonsecurity : SSOSessionManagerImpl::InitPackage() -- Attempting "
    "initialization as an unmanaged server.";
constexpr char kInitialized[] =
    "libquonsecurity : SSOSessionManagerImpl::InitPackage() -- Initialized as "
    "an unmanaged server.";
constexpr char kInitFailed[] =
    "libquonsecurity : SSOSessionManagerImpl::InitPackage() -- Initialized as "
    "an unmanaged server failed.";
constexpr char kShuttingDown[] =
    "libquonsecurity : SSOSessionManagerImpl::TermPackage() -- Shutting "
    "down...";
constexpr char kTermUninitialized[] =
    "libquonsecurity : SSOSessionManagerImpl::TermPackage() -- Called on an "
    "uninitialized SSOSessionManager!";
constexpr char kEmptyToken[] =
    "libquonsecurity: SSOSessionManagerImpl::AcquireContext() -- Empty token.";
constexpr char kLogonToken[] =
    "libquonsecurity: SSOSessionManagerImpl::AcquireContext() -- Passed a VX "
    "Logon Token in unmanaged mode.";
// Only the start of a trace: the test appends a description of the token, such as its length,
// because the token itself must not be written out.
constexpr char kNotInCache[] =
    "libquonsecurity: SSOSessionManagerImpl::AcquireContext() -- Token is not "
    "a VX Logon Token and is not in cache: ";

// The plug-in's description of an error result, and what the caller sees of
// it: the plug-in's code, its category, arguments and details.
constexpr uint32_t kPluginError = 150;
// An entry point reports failure by returning 150, but the exception carries 50052, the code from
// this record, which shows that the manager asks the plug-in for its description instead of
// passing the raw result on.
const ErrorRecord kRecord{{}, 50052, u"the plug-in's details", {u"a1", u"a2"}};
const ManagerXn kRecordXn{50052, 1, {"a1", "a2"}, "the plug-in's details"};

// Reduces the plug-in's call log to its entry points, keeping order and repeats, so a test can
// compare a whole sequence in one expectation. The log covers what happened since the last
// Reset().
std::vector<Entry> EntriesCalled() {
  std::vector<Entry> entries;
  for (const tesmo_script::Call& call : tesmo_script::Calls()) {
    entries.push_back(call.entry);
  }
  return entries;
}

// The manager's own traces; the cache's and the exceptions' are left out.
std::vector<std::string> ManagerTraces(const CapturingTraceSink& sink) {
  // Selects by the class prefix that the messages contain, so traces from other classes do not
  // upset an exact comparison.
  std::vector<std::string> traces;
  for (const std::string& trace : sink.traces()) {
    if (trace.find("SSOSessionManagerImpl::") != std::string::npos) {
      traces.push_back(trace);
    }
  }
  return traces;
}

// Searches the traces of whatever class wrote them, unlike ManagerTraces, which makes it the right
// helper for proving that a text appears nowhere.
bool AnyTraceContains(const CapturingTraceSink& sink, const std::string& text) {
  for (const std::string& trace : sink.traces()) {
    if (trace.find(text) != std::string::npos) return true;
  }
  return false;
}

// The singleton on the scriptable plug-in, with a registry of its own and
// every trace and assertion report captured. Every test ends with the package
// terminated and the plug-in unloaded.
class SessionManagerTest : public ::testing::Test {
 protected:
  // The script and call log are shared by the whole process, so whatever an earlier test scripted
  // has to be cleared before this one starts.
  SessionManagerTest() { tesmo_script::Reset(); }

  // TermPackage throws when the manager is uninitialized, hence the check of the type first. The
  // manager outlives the test, so leaving it initialized would make the next test's InitPackage
  // fail with 61219.
  void TearDown() override {
    if (manager_.GetType() != UNINITIALIZED) manager_.TermPackage();
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
  }

  // For tests that need an initialized manager as their starting point. A failing ASSERT_EQ leaves
  // only this helper, not the test that called it.
  void InitPackage() {
    manager_.InitPackage();
    ASSERT_EQ(manager_.GetType(), UNMANAGED_SERVER);
  }

  bool HasWrapper() { return static_cast<bool>(Peer::Wrapper(manager_)); }
  bool HasCache() { return static_cast<bool>(Peer::Cache(manager_)); }

  // Declared first: the manager reports into it until the test ends.
  CapturingTraceSink sink_;
  // Points at the scriptable plug-in from the start, so InitPackage succeeds without further
  // preparation. Tests that need a failing load change the registry afterwards and restore it with
  // SetPath.
  ScopedRegistry registry_{quon_testing::ScriptablePluginDir()};
  // A reference to the process-wide object that SSOSessionManager::instance() returns, so its
  // state carries over from test to test unless TearDown resets it.
  SSOSessionManagerImpl& manager_ = Peer::Manager();
};

// --- The singleton and the lifecycle -----------------------------------------

TEST(SessionManagerInstance, ReportsRunningOutOfMemoryAndTriesAgainNextTime) {
  // Without a counted operator new the injector cannot make a chosen allocation fail, and the test
  // would have nothing to observe.
  if (!quon_testing::CountsOperatorNew()) {
    GTEST_SKIP() << "operator new is not counted in this build";
  }
  // The first creation can be watched once per process. The fixture's tests obtain the same
  // singleton, so this test only does its work when it runs ahead of them.
  if (Peer::SingletonExists()) {
    GTEST_SKIP() << "needs a process in which instance() was never called";
  }
  CapturingTraceSink sink;
  int32_t code = 0;
  {
    // Only the first allocation fails, so those needed later to report the problem succeed. The
    // inner block ends the injection before the expectations run, as they allocate too, and the
    // error code leaves it in a plain integer.
    const quon_testing::ScopedAllocFailure fail(
        1, quon_testing::FailureMode::kFailOnce);
    try {
      SSOSessionManager::instance();
    } catch (const SessionManagerException& e) {
      code = e.GetErrorCode();
    }
  }
  EXPECT_EQ(code, 42502);
  // Built after the injection has ended, because constructing the string allocates and would
  // otherwise use up the one failure.
  const std::string message =
      "libquonsecurity: SSOSessionManagerImpl::Instance() -- out of memory!";
  EXPECT_TRUE(sink.HasAssert("0", &message));
  // The failed attempt must leave nothing half-made behind, as the next call to instance() has to
  // create the object from scratch.
  EXPECT_FALSE(Peer::SingletonExists());

  SSOSessionManager* manager = SSOSessionManager::instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(SSOSessionManager::instance(), manager);
  EXPECT_EQ(manager->GetType(), UNINITIALIZED);
}

TEST_F(SessionManagerTest, InitPackageAndTermPackageDriveTheState) {
  EXPECT_EQ(SSOSessionManager::instance(), &manager_);
  EXPECT_EQ(manager_.GetType(), UNINITIALIZED);
  EXPECT_FALSE(HasWrapper());
  EXPECT_FALSE(HasCache());
  // Obtaining the singleton does not load the plug-in; that waits for InitPackage.
  EXPECT_EQ(tesmo_script::GetLife().loads, 0);

  const ServiceCounts before;
  manager_.InitPackage();
  EXPECT_EQ(manager_.GetType(), UNMANAGED_SERVER);
  EXPECT_TRUE(HasWrapper());
  EXPECT_TRUE(HasCache());
  // The four numbers form two pairs, measured since `before`. After InitPackage they are 1, 0, 1,
  // 0 and after TermPackage 1, 1, 1, 1, so the first of a pair rises when a service object is
  // created and the second when it is destroyed.
  EXPECT_EQ(ServiceCounts().Since(before), (std::vector<long>{1, 0, 1, 0}));
  EXPECT_TRUE(tesmo_script::GetLife().initialised);
  EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 1);
  EXPECT_EQ(ManagerTraces(sink_),
            (std::vector<std::string>{kAttempting, kInitialized}));

  // Drops the two initialization messages, so that the comparison below sees only what TermPackage
  // writes.
  sink_.Clear();
  manager_.TermPackage();
  EXPECT_EQ(manager_.GetType(), UNINITIALIZED);
  EXPECT_FALSE(HasWrapper());
  EXPECT_FALSE(HasCache());
  EXPECT_EQ(ServiceCounts().Since(before), (std::vector<long>{1, 1, 1, 1}));
  // The plug-in gets its own termination call as well as being unloaded; checking the module count
  // alone would not show that.
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOTermPackage), 1u);
  EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
  EXPECT_EQ(ManagerTraces(sink_), std::vector<std::string>{kShuttingDown});
  EXPECT_TRUE(sink_.asserts().empty());
}

TEST_F(SessionManagerTest, ASecondInitPackageIsRefusedAndTheFirstKeepsWorking) {
  InitPackage();
  // Holding both handles keeps the objects alive, so equal addresses below really mean the same
  // objects and not replacements that landed in the same place.
  const auto wrapper = Peer::Wrapper(manager_);
  const auto cache = Peer::Cache(manager_);
  const ServiceCounts before;

  EXPECT_EQ(ManagerXnFrom([&] { manager_.InitPackage(); }), CodeXn(61219));

  EXPECT_EQ(manager_.GetType(), UNMANAGED_SERVER);
  EXPECT_EQ(Peer::Wrapper(manager_).get(), wrapper.get());
  EXPECT_EQ(Peer::Cache(manager_).get(), cache.get());
  // All four counts stay at zero: the refusal comes before a second wrapper or cache is created,
  // so there is nothing to roll back.
  EXPECT_EQ(ServiceCounts().Since(before), (std::vector<long>{0, 0, 0, 0}));
  EXPECT_EQ(tesmo_script::GetLife().loads, 1);
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOInitPackage), 1u);
  // An actual operation shows that the first wrapper still reaches the plug-in after the refused
  // call, which the pointer comparisons alone would not prove.
  manager_.Impersonate(SmartWCharString(u"LIBQUONSECURITYkey"));
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOImpersonate), 1u);
}

TEST_F(SessionManagerTest, AFailedInitPackageRollsBackAndALaterOneWorks) {
  // The loader's wording depends on the platform, so the test provokes the same refusal itself and
  // uses the resulting text in its expectation.
  const std::string not_a_library =
      quon_testing::PluginFile(quon_testing::NotALibraryDir());
  std::string loader_reason;
  ASSERT_TRUE(quon_testing::LoaderRefuses(not_a_library, &loader_reason));
  const std::string a_file =
      quon_testing::PluginFile(quon_testing::ScriptablePluginDir());
  // Mode 0775 gives the group write permission, which is what CheckLoadPath refuses. The expected
  // reason comes from that same function, so the copy's directory need not be spelled out. The
  // copy has to exist until the loop below is done.
  const quon_testing::ScopedPluginCopy group_writable(
      quon_testing::ScriptablePluginDir(), 0775);
  const std::string refusal =
      TamLib201::CheckLoadPath(group_writable.file()).reason;

  // One way for InitPackage to fail: `arrange` spoils the registry or the plug-in's script, and
  // `expected` is the complete exception the caller must see.
  struct Case {
    const char* why;
    std::function<void(ScopedRegistry&)> arrange;
    ManagerXn expected;
  };
  // The cases run from the outside in: finding the path, checking it, loading the file, resolving
  // its entry points, and finally SSOInitPackage itself. The first three fail differently but give
  // the caller the same text.
  const Case kCases[] = {
      {"no registry value",
       [](ScopedRegistry& r) {
         r.Rewrite(ScopedRegistry::Shape::kNoPathValue);
       },
       ManagerTextXn(
           "GetInstallDir() failed to get install directory from registry")},
      {"a registry path that names a directory",
       [](ScopedRegistry& r) {
         // PointAt makes the registry location itself a directory, whereas SetPath in the later
         // cases changes the install path stored inside a readable registry.
         r.PointAt(quon_testing::ScriptablePluginDir());
       },
       ManagerTextXn(
           "GetInstallDir() failed to get install directory from registry")},
      {"a relative path",
       [](ScopedRegistry& r) { r.SetPath("plugins/scriptable"); },
       ManagerTextXn(
           "GetInstallDir() failed to get install directory from registry")},
      {"a plug-in in a directory others can write",
       [&](ScopedRegistry& r) { r.SetPath(group_writable.dir()); },
       ManagerTextXn("LoadDLL: caught CSharedLibraryXn: errcode: " +
                     std::to_string(TamLib201::CSharedLibrary::kRefusedPath) +
                     "; reason: " + refusal)},
      {"a path that is not a directory",
       [&](ScopedRegistry& r) { r.SetPath(a_file); },
       ManagerTextXn("GetInstallDir() failed: " + a_file +
                     " is not a directory.")},
      {"a file that is not loadable",
       [](ScopedRegistry& r) { r.SetPath(quon_testing::NotALibraryDir()); },
       ManagerTextXn("LoadDLL: caught CSharedLibraryXn: errcode: " +
                     std::to_string(TamLib201::CSharedLibrary::kLoadFailed) +
                     "; reason: " + loader_reason)},
      {"an entry point missing",
       [](ScopedRegistry& r) {
         // This plug-in is loadable but lacks one entry point. A single missing function is enough
         // to reject the whole library, even one that initialization would not call.
         r.SetPath(quon_testing::MissingEntryPluginDir(
             "SSOAssociateSecurityContext"));
       },
       ManagerTextXn("LoadDLL: failed to get all fcn ptrs")},
      {"SSOInitPackage failing",
       [](ScopedRegistry&) {
         // An error result from SSOInitPackage gives this fixed text and not the plug-in's own
         // description, unlike the error results of later operations.
         tesmo_script::SetBehaviour(Entry::kSSOInitPackage,
                                    Returning(kPluginError));
       },
       ManagerTextXn("Error: CSSOWrapper is not initialized.")},
      {"SSOInitPackage throwing",
       [](ScopedRegistry&) {
         tesmo_script::SetBehaviour(Entry::kSSOInitPackage,
                                    Throwing(Throw::kStdException));
       },
       ManagerTextXn("Init: caught xn across DLL boundary -- InitPackage")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Must come before `arrange`, since the last two cases script a failing SSOInitPackage that a
    // later Reset would wipe out.
    tesmo_script::Reset();
    sink_.Clear();
    c.arrange(registry_);
    const ServiceCounts before;

    EXPECT_EQ(ManagerXnFrom([&] { manager_.InitPackage(); }), c.expected);

    EXPECT_EQ(manager_.GetType(), UNINITIALIZED);
    EXPECT_FALSE(HasWrapper());
    EXPECT_FALSE(HasCache());
    // Even when loading fails, both service objects had been created and both are destroyed again.
    // A count of 1, 0 in either pair would mean the rollback had left one alive.
    EXPECT_EQ(ServiceCounts().Since(before), (std::vector<long>{1, 1, 1, 1}));
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
    // The attempt is announced before the failure, and the success message must be absent.
    EXPECT_EQ(ManagerTraces(sink_),
              (std::vector<std::string>{kAttempting, kInitFailed}));

    // Undoes both kinds of arrangement: Reset removes a scripted failure and SetPath repairs the
    // registry. The InitPackage that follows then shows that the earlier failure has left nothing
    // in its way.
    tesmo_script::Reset();
    registry_.SetPath(quon_testing::ScriptablePluginDir());
    InitPackage();
    EXPECT_TRUE(HasWrapper());
    EXPECT_TRUE(HasCache());
    // Returns the manager to the uninitialized state, without which the next case would be refused
    // with 61219 before reaching the failure it arranges.
    manager_.TermPackage();
  }
}

TEST_F(SessionManagerTest, TermPackageBeforeInitPackageTracesAndIsRefused) {
  const ServiceCounts before;
  EXPECT_EQ(ManagerXnFrom([&] { manager_.TermPackage(); }), CodeXn(61219));
  // Both messages appear because the shutdown is announced before the state is checked. Swapping
  // those two steps in the manager would lose the first message here.
  EXPECT_EQ(ManagerTraces(sink_),
            (std::vector<std::string>{kShuttingDown, kTermUninitialized}));
  EXPECT_EQ(ServiceCounts().Since(before), (std::vector<long>{0, 0, 0, 0}));
  EXPECT_EQ(manager_.GetType(), UNINITIALIZED);
  // The refusal happens inside the manager, so an uninitialized plug-in never receives a
  // termination call.
  EXPECT_TRUE(tesmo_script::Calls().empty());
}

TEST_F(SessionManagerTest, InitialisingAgainCreatesANewWrapperAndANewCache) {
  InitPackage();
  // Held here, the first pair outlives TermPackage, so a new pair cannot
  // reuse their addresses.
  const auto first_wrapper = Peer::Wrapper(manager_);
  const auto first_cache = Peer::Cache(manager_);
  WCharParasArray params(1);
  params.SetAt(0, WCharParameter{u"name", u"value", 1});
  // Leaves an entry in the first cache so that its absence from the second can be checked below.
  manager_.SetParameters(SmartWCharString(u"key"), params);
  manager_.TermPackage();

  InitPackage();
  const auto second_wrapper = Peer::Wrapper(manager_);
  const auto second_cache = Peer::Cache(manager_);
  ASSERT_TRUE(second_wrapper);
  ASSERT_TRUE(second_cache);
  EXPECT_NE(second_wrapper.get(), first_wrapper.get());
  EXPECT_NE(second_cache.get(), first_cache.get());
  // Parameters do not survive a TermPackage: the caller has to set them again after initializing
  // anew.
  EXPECT_FALSE(second_cache->GetParameters(u"key"));
  // The library is really unloaded and loaded again, and SSOInitPackage runs a second time. Both
  // numbers are totals, as nothing is reset between the two rounds.
  EXPECT_EQ(tesmo_script::GetLife().loads, 2);
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOInitPackage), 2u);
  // The manager no longer holds the first pair.
  EXPECT_EQ(first_wrapper->refCount(), 1);
  EXPECT_EQ(first_cache->refCount(), 1);
}

TEST(SessionManagerLifetime, DestroyingAnInitialisedManagerShutsItDown) {
  // There is no fixture here, so the test clears the plug-in's script and sets up the registry
  // itself.
  tesmo_script::Reset();
  const ScopedRegistry registry(quon_testing::ScriptablePluginDir());
  const ServiceCounts before;
  {
    // A separate local object rather than the singleton, so that its destructor runs at the
    // closing brace and its effects can be checked right after. TermPackage is deliberately not
    // called.
    SSOSessionManagerImpl manager;
    manager.InitPackage();
    ASSERT_EQ(tesmo_script::GetLife().loaded_modules, 1);
  }
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOTermPackage), 1u);
  EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
  EXPECT_EQ(ServiceCounts().Since(before), (std::vector<long>{1, 1, 1, 1}));
}

TEST_F(SessionManagerTest, InitPackageRollsBackWhereverMemoryRunsOut) {
  if (!quon_testing::CountsOperatorNew()) {
    GTEST_SKIP() << "operator new is not counted in this build";
  }
  // Set once some run has ended in error 42502 together with the PreInit assertion. Other failing
  // allocations may surface as a different error, so this is demanded of at least one run, not of
  // each.
  bool reported_out_of_memory = false;
  const std::string message =
      "libquonsecurity : SSOSessionManagerImpl::PreInit() -- out of memory.";
  const ServiceCounts before;
  long runs = 0;
  // Runs InitPackage again and again with a different allocation failing, and hands the outcome to
  // the second function. An empty `run.error` means that InitPackage completed. That function has
  // to leave the manager uninitialized for the next run.
  quon_testing::ForEachAllocationFailure(
      quon_testing::FailureMode::kFailOnce, [&] { manager_.InitPackage(); },
      [&](const quon_testing::AllocRun& run) {
        SCOPED_TRACE(run.failAt);
        ++runs;
        if (!run.error) {
          EXPECT_EQ(manager_.GetType(), UNMANAGED_SERVER);
          // A completed run is terminated here, which lets the checks after the branch apply
          // equally to success and failure.
          manager_.TermPackage();
        } else {
          const auto* xn =
              quon_testing::ErrorAs<SessionManagerException>(run.error);
          // Depending on where memory runs out, the caller sees the manager's own exception or the
          // plain std::bad_alloc; nothing else is accepted.
          EXPECT_TRUE(xn != nullptr ||
                      quon_testing::ErrorAs<std::bad_alloc>(run.error));
          if (xn != nullptr && xn->GetErrorCode() == 42502 &&
              sink_.HasAssert("0", &message)) {
            reported_out_of_memory = true;
          }
        }
        EXPECT_EQ(manager_.GetType(), UNINITIALIZED);
        EXPECT_FALSE(HasWrapper());
        EXPECT_FALSE(HasCache());
        EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
        EXPECT_FALSE(quon_testing::LeaksFound());
        // Without this, the assertion of an earlier run could be taken for one made by the current
        // run.
        sink_.Clear();
      });
  EXPECT_TRUE(reported_out_of_memory);
  // `before` was taken ahead of the first run, so these are totals: with 5 runs the expected
  // result is 5, 5, 5, 5. Creations and destructions balance, including in the runs that failed
  // part of the way.
  EXPECT_EQ(ServiceCounts().Since(before),
            (std::vector<long>{runs, runs, runs, runs}));
}

TEST_F(SessionManagerTest, TermPackageCompletesWhereverMemoryRunsOut) {
  if (!quon_testing::CountsOperatorNew()) {
    GTEST_SKIP() << "operator new is not counted in this build";
  }
  InitPackage();
  quon_testing::ForEachAllocationFailure(
      quon_testing::FailureMode::kFailOnce, [&] { manager_.TermPackage(); },
      [&](const quon_testing::AllocRun& run) {
        SCOPED_TRACE(run.failAt);
        // TermPackage must not throw wherever the allocation fails. It is the way back to the
        // uninitialized state, so giving up halfway would leave the plug-in loaded.
        EXPECT_FALSE(run.error);
        EXPECT_EQ(manager_.GetType(), UNINITIALIZED);
        EXPECT_FALSE(HasWrapper());
        EXPECT_FALSE(HasCache());
        EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
        EXPECT_FALSE(quon_testing::LeaksFound());
        // Gives the next run something to terminate. After the last run the manager is left
        // initialized, and TearDown shuts it down.
        manager_.InitPackage();
      });
}

// --- Every operation refuses to run unless initialised
// ------------------------

// The out-arguments of an operation, which must keep what they held when it
// fails.
struct Outs {
  SmartWCharString wide{u"untouched"};
  SmartAnsiString narrow{"untouched"};
};

// One operation in one form, with its key and parameters already bound, so that a test can drive
// quite different signatures through the same call.
struct Operation {
  const char* name;
  std::function<void(SSOSessionManager&, Outs&)> call;
  // The assertion reports it makes when the manager is not initialised.
  std::vector<std::string> asserts;
};

// Lists the operations in both character forms; ReleaseAllSecurityContexts takes no key and
// appears once. The lambdas capture by value because they outlive this function's locals. An
// operation added to the manager is covered only after it is added here.
std::vector<Operation> AllOperations() {
  const SmartWCharString wide_key(u"LIBQUONSECURITYkey");
  const SmartAnsiString narrow_key("LIBQUONSECURITYkey");
  WCharParasArray wide_params(1);
  wide_params.SetAt(0, WCharParameter{u"n", u"v", 1});
  AnsiParasArray narrow_params(1);
  narrow_params.SetAt(0, AnsiParameter{"n", "v", 1});
  // Only SetParameters reports assertions when uninitialized. Both conditions are expected, in
  // this order, so the first failed check does not prevent the second from being reported.
  const std::vector<std::string> kSetParametersAsserts = {
      "m_eType != UNINITIALIZED", "m_pParameterCache"};
  return {
      {"SetParameters, narrow",
       [=](SSOSessionManager& m, Outs&) {
         m.SetParameters(narrow_key, narrow_params);
       },
       kSetParametersAsserts},
      {"SetParameters, wide",
       [=](SSOSessionManager& m, Outs&) {
         m.SetParameters(wide_key, wide_params);
       },
       kSetParametersAsserts},
      {"AcquireContext, wide",
       [=](SSOSessionManager& m, Outs& o) {
         m.AcquireContext(wide_key, o.wide);
       },
       {}},
      {"AcquireContext, narrow",
       [=](SSOSessionManager& m, Outs& o) {
         m.AcquireContext(narrow_key, o.narrow);
       },
       {}},
      {"AcquireCurrentSecurityContext, wide",
       [=](SSOSessionManager& m, Outs& o) {
         m.AcquireCurrentSecurityContext(u"name", wide_params, o.wide);
       },
       {}},
      {"AcquireCurrentSecurityContext, narrow",
       [=](SSOSessionManager& m, Outs& o) {
         m.AcquireCurrentSecurityContext("name", narrow_params, o.narrow);
       },
       {}},
      {"ReleaseSecurityContext, wide",
       [=](SSOSessionManager& m, Outs&) { m.ReleaseSecurityContext(wide_key); },
       {}},
      {"ReleaseSecurityContext, narrow",
       [=](SSOSessionManager& m, Outs&) {
         m.ReleaseSecurityContext(narrow_key);
       },
       {}},
      {"ReleaseAllSecurityContexts",
       [](SSOSessionManager& m, Outs&) { m.ReleaseAllSecurityContexts(); },
       {}},
      {"Impersonate, wide",
       [=](SSOSessionManager& m, Outs&) { m.Impersonate(wide_key); },
       {}},
      {"Impersonate, narrow",
       [=](SSOSessionManager& m, Outs&) { m.Impersonate(narrow_key); },
       {}},
      {"Revert, wide",
       [=](SSOSessionManager& m, Outs&) { m.Revert(wide_key); },
       {}},
      {"Revert, narrow",
       [=](SSOSessionManager& m, Outs&) { m.Revert(narrow_key); },
       {}},
  };
}

TEST_F(SessionManagerTest, EveryOperationIsRefusedUnlessInitialised) {
  // A way of getting to the uninitialized state. Having been initialized once must make no
  // difference to the refusal.
  struct Phase {
    const char* why;
    std::function<void()> reach;
  };
  const Phase kPhases[] = {
      {"before InitPackage", [] {}},
      {"after TermPackage",
       [&] {
         manager_.InitPackage();
         manager_.TermPackage();
       }},
  };
  for (const Phase& phase : kPhases) {
    SCOPED_TRACE(phase.why);
    phase.reach();
    for (const Operation& op : AllOperations()) {
      SCOPED_TRACE(op.name);
      // Placed after `reach`, whose InitPackage and TermPackage leave calls in the log that would
      // spoil the check for an empty one.
      tesmo_script::Reset();
      sink_.Clear();
      Outs outs;
      EXPECT_EQ(ManagerXnFrom([&] { op.call(manager_, outs); }), CodeXn(61219));
      EXPECT_EQ(TextArg(outs.wide.c_str()), TextArg(u"untouched"));
      EXPECT_STREQ(outs.narrow.c_str(), "untouched");
      // The refusal comes from the manager's own state check, before the plug-in is involved.
      EXPECT_TRUE(tesmo_script::Calls().empty());
      EXPECT_EQ(AssertConditions(sink_), op.asserts);
    }
  }
}

TEST_F(SessionManagerTest, AcquireCurrentSecurityContextBuildsItsListFirst) {
  // Run out of memory at the first allocation: building the list is the first
  // thing the operation does, before it even looks at the state.
  WCharParasArray wide_params(2);
  wide_params.SetAt(0, WCharParameter{u"n1", u"v1", 1});
  wide_params.SetAt(1, WCharParameter{u"n2", u"v2", 2});
  AnsiParasArray narrow_params(2);
  narrow_params.SetAt(0, AnsiParameter{"n1", "v1", 1});
  narrow_params.SetAt(1, AnsiParameter{"n2", "v2", 2});
  // Built here: a holder allocates, and the first allocation must be the
  // operation's own.
  const SmartWCharString wide_name(u"name");
  const SmartAnsiString narrow_name("name");
  SmartWCharString wide_out;
  SmartAnsiString narrow_out;
  const std::function<void()> kForms[] = {
      [&] {
        manager_.AcquireCurrentSecurityContext(wide_name, wide_params,
                                               wide_out);
      },
      [&] {
        manager_.AcquireCurrentSecurityContext(narrow_name, narrow_params,
                                               narrow_out);
      },
  };
  // Each form runs twice on a manager that is not initialized. With the first allocation failing
  // it reports 42502, and with memory available 61219. Were the state checked first, both runs
  // would give 61219.
  for (const auto& form : kForms) {
    int32_t code = 0;
    {
      // The block confines the failure to the call itself; the second call and the expectations
      // run with normal allocation.
      const quon_testing::ScopedAllocFailure fail(
          1, quon_testing::FailureMode::kFailOnce);
      try {
        form();
      } catch (const SessionManagerException& e) {
        code = e.GetErrorCode();
      }
    }
    EXPECT_EQ(code, 42502);
    EXPECT_EQ(CodeFrom(form), 61219);
    EXPECT_FALSE(quon_testing::LeaksFound());
  }
}

// --- SetParameters
// -------------------------------------------------------------

TEST_F(SessionManagerTest, SetParametersStoresACopyInTheCache) {
  InitPackage();
  WCharParasArray first(2);
  first.SetAt(0, WCharParameter{u"user", u"alice", 1});
  first.SetAt(1, WCharParameter{u"realm", u"north", 2});
  manager_.SetParameters(SmartWCharString(u"key"), first);
  // Changes the caller's array after the call. The cache must still hold `alice`, or later edits
  // by the caller would alter stored parameters.
  first.SetAt(0, WCharParameter{u"user", u"changed", 1});

  const auto cache = Peer::Cache(manager_);
  auto stored = cache->GetParameters(u"key");
  ASSERT_TRUE(stored);
  EXPECT_EQ(tesmo_script::ChainArg(stored->GetList()),
            tesmo_script::ChainArg(
                {{u"user", u"alice", 1}, {u"realm", u"north", 2}}));

  // A narrow key with the same characters names the same entry.
  AnsiParasArray second(1);
  // The two bytes C3 A9 are UTF-8 for the single character U+00E9, so the stored wide value shows
  // that narrow input is converted by encoding and not byte by byte.
  second.SetAt(0, AnsiParameter{"user", "b\xC3\xA9la", 3});
  manager_.SetParameters(SmartAnsiString("key"), second);
  // Fetched again because the second call replaces the entry: the list of two becomes a list of
  // one, with no trace of `realm`.
  stored = cache->GetParameters(u"key");
  ASSERT_TRUE(stored);
  EXPECT_EQ(tesmo_script::ChainArg(stored->GetList()),
            tesmo_script::ChainArg({{u"user", u"b\u00E9la", 3}}));
  // The only call in the log is the one from InitPackage, so storing parameters does not involve
  // the plug-in.
  EXPECT_EQ(EntriesCalled(), std::vector<Entry>{Entry::kSSOInitPackage});
}

// Parameter values carry credentials: once TermPackage has let go of the
// cache, no block that held a value went back to the heap with its text.
TEST_F(SessionManagerTest, TermPackageLeavesNoValueInFreedMemory) {
  constexpr char kSecret[] = "s3cret-value-long-enough-to-stand-out";
  InitPackage();
  // Watches the blocks freed while the function runs, which is why the arrays, the cache's copies
  // and the shutdown all belong inside it.
  const quon_testing::FreedBlocks freed =
      quon_testing::WatchFrees(kSecret, [&] {
        {
          // The inner scope ends before TermPackage, so the memory of the caller's own arrays and
          // keys is released under watch as well.
          AnsiParasArray narrow(1);
          narrow.SetAt(0, AnsiParameter{"password", kSecret, 0});
          manager_.SetParameters(SmartAnsiString("narrow"), narrow);
          WCharParasArray wide(1);
          wide.SetAt(
              0, WCharParameter{u"password",
                                u"s3cret-value-long-enough-to-stand-out", 0});
          manager_.SetParameters(SmartWCharString(u"wide"), wide);
        }
        manager_.TermPackage();
      });
  // Guards against an empty success: if no freed block had been looked at, the next expectation
  // would hold without proving anything.
  EXPECT_GT(freed.seen, 0u);
  EXPECT_EQ(freed.holdingSecret, 0u);
}

// --- AcquireContext
// ------------------------------------------------------------

TEST_F(SessionManagerTest, AcquireContextAcceptsOnlySessionKeysThePluginKnows) {
  // One token with the plug-in's scripted answer to the lookup and the expected outcome.
  // `looked_up` is false where the manager must decide alone, without asking the plug-in.
  struct Case {
    const char* why;
    std::u16string token;
    Behaviour lookup;
    // The session key handed back; none when the call fails with `xn`.
    std::optional<std::u16string> session_key;
    ManagerXn xn;
    std::vector<std::string> traces;
    bool looked_up;
  };
  // The marker has 15 characters and the rest 9, which gives the 24 in the expected trace. The
  // token contains the word `secret` so that a trace quoting it can be detected below.
  const std::u16string kUnknown = u"LIBQUONSECURITYsecret-17";
  // The decision goes in steps. An empty token gives 61218, and one without the marker 61219,
  // whatever the plug-in would say. The marker may stand anywhere but its case counts. Then the
  // lookup decides: 0 accepts, 103 becomes 61211, and the error result 150 arrives as the
  // plug-in's own description.
  const Case kCases[] = {
      {"an empty token",
       u"",
       Returning(0),
       std::nullopt,
       CodeXn(61218),
       {kEmptyToken},
       false},
      {"a session key the plug-in knows",
       u"LIBQUONSECURITYcl\u00E9-1",
       Returning(0),
       u"LIBQUONSECURITYcl\u00E9-1",
       {},
       {},
       true},
      {"the marker in the middle of the token",
       u"front-LIBQUONSECURITY-back",
       Returning(0),
       u"front-LIBQUONSECURITY-back",
       {},
       {},
       true},
      {"a session key the plug-in does not know",
       kUnknown,
       Returning(103),
       std::nullopt,
       CodeXn(61211),
       {std::string(kNotInCache) + "<token of 24 characters>"},
       true},
      {"a logon token, which the plug-in would know",
       u"a-logon-token",
       Returning(0),
       std::nullopt,
       CodeXn(61219),
       {kLogonToken},
       false},
      {"the marker in lower case",
       u"libquonsecuritykey",
       Returning(0),
       std::nullopt,
       CodeXn(61219),
       {kLogonToken},
       false},
      {"the plug-in failing the lookup",
       u"LIBQUONSECURITYkey",
       Returning(kPluginError),
       std::nullopt,
       kRecordXn,
       {},
       true},
  };
  InitPackage();
  for (const bool narrow : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.why) + (narrow ? ", narrow" : ", wide"));
      // Clears the script and the call log but leaves the package usable, so one InitPackage
      // serves the whole loop.
      tesmo_script::Reset();
      sink_.Clear();
      tesmo_script::SetBehaviour(Entry::kSSOLookupSecurityContext, c.lookup);
      // Set for every case but used only by the one whose lookup returns kPluginError. The unknown
      // key's 103 has its own exception and ignores the record.
      tesmo_script::SetErrorRecord(kRecord);

      std::string out = "untouched";
      const std::optional<ManagerXn> xn = ManagerXnFrom([&] {
        if (narrow) {
          TamLib201::SAnsiString token;
          ASSERT_TRUE(token.copyFrom(c.token.c_str()));
          SmartAnsiString key("untouched");
          manager_.AcquireContext(SmartAnsiString(token.c_str()), key);
          out = key.c_str();
        } else {
          SmartWCharString key(u"untouched");
          manager_.AcquireContext(SmartWCharString(c.token.c_str()), key);
          out = TextArg(key.c_str());
        }
      });

      if (c.session_key) {
        EXPECT_EQ(xn, std::nullopt);
        TamLib201::SAnsiString expected;
        ASSERT_TRUE(expected.copyFrom(c.session_key->c_str()));
        // The two forms were stored differently above: the narrow key as plain UTF-8 and the wide
        // one as TextArg renders it, so the expected value has to be made to match.
        EXPECT_EQ(out, narrow ? std::string(expected.c_str())
                              : TextArg(c.session_key->c_str()));
      } else {
        EXPECT_EQ(xn, c.xn);
        EXPECT_EQ(out, "untouched");
      }
      const auto lookups =
          tesmo_script::CallsTo(Entry::kSSOLookupSecurityContext);
      // An ASSERT rather than an EXPECT because the next step reads the first element, which does
      // not exist if the lookup was not made.
      ASSERT_EQ(lookups.size(), c.looked_up ? 1u : 0u);
      if (c.looked_up) {
        // The plug-in receives the whole token, marker included; nothing is stripped before the
        // lookup.
        EXPECT_EQ(lookups[0].args,
                  std::vector<std::string>{TextArg(c.token.c_str())});
      }
      // Keeps only AcquireContext's own messages, so the comparison does not depend on what the
      // manager's other methods may trace.
      std::vector<std::string> traces;
      for (const std::string& trace : ManagerTraces(sink_)) {
        if (trace.find("AcquireContext()") != std::string::npos) {
          traces.push_back(trace);
        }
      }
      EXPECT_EQ(traces, c.traces);
      // Looks through all captured traces, not just the manager's, since the token must not leak
      // by way of another class either.
      EXPECT_FALSE(AnyTraceContains(sink_, "secret"));
      // A rejected token is an ordinary outcome for this operation, not a broken assumption, so no
      // assertion may be reported.
      EXPECT_TRUE(sink_.asserts().empty());
    }
  }
}

// --- AcquireCurrentSecurityContext
// --------------------------------------------

// One acquisition in either form, with everything the caller can see of it.
struct Acquired {
  std::optional<ManagerXn> xn;
  // The out-argument afterwards, as UTF-8.
  std::string session_key;
};

// Takes UTF-16 input for both forms and converts it to UTF-8 for the narrow one. The resulting key
// is returned as UTF-8 in either case, so a test can hold both forms to the same expected values.
Acquired AcquireIn(SSOSessionManager& manager, bool narrow,
                   const std::u16string& name,
                   const std::vector<tesmo_script::Node>& nodes) {
  Acquired acquired;
  acquired.session_key = "untouched";
  acquired.xn = ManagerXnFrom([&] {
    if (narrow) {
      AnsiParasArray params(nodes.size());
      for (size_t i = 0; i < nodes.size(); ++i) {
        TamLib201::SAnsiString n, v;
        ASSERT_TRUE(n.copyFrom(nodes[i].name.c_str()));
        ASSERT_TRUE(v.copyFrom(nodes[i].value.c_str()));
        params.SetAt(i,
                     AnsiParameter{n.c_str(), v.c_str(), nodes[i].attribute});
      }
      TamLib201::SAnsiString narrow_name;
      ASSERT_TRUE(narrow_name.copyFrom(name.c_str()));
      SmartAnsiString key("untouched");
      manager.AcquireCurrentSecurityContext(narrow_name.c_str(), params, key);
      acquired.session_key = key.c_str();
    } else {
      WCharParasArray params(nodes.size());
      for (size_t i = 0; i < nodes.size(); ++i) {
        params.SetAt(
            i, WCharParameter{nodes[i].name.c_str(), nodes[i].value.c_str(),
                              nodes[i].attribute});
      }
      SmartWCharString key(u"untouched");
      manager.AcquireCurrentSecurityContext(name.c_str(), params, key);
      // Brings the wide key to UTF-8, the form in which `session_key` is compared.
      TamLib201::SAnsiString narrow_key;
      ASSERT_TRUE(narrow_key.copyFrom(key.c_str()));
      acquired.session_key = narrow_key.c_str();
    }
  });
  return acquired;
}

TEST_F(SessionManagerTest, AcquireCurrentSecurityContextMakesASessionKey) {
  struct Case {
    const char* why;
    std::vector<tesmo_script::Node> params;
    // The chain the plug-in receives.
    std::vector<tesmo_script::Node> chain;
  };
  // The attribute reaches the plug-in with its low eight bits only: 1 stays 1, 0x1FF becomes 0xFF,
  // and -1, with all its bits set, becomes 0xFF too. A repeated name is kept both times and in its
  // original place. An empty list is valid and gives an empty chain.
  const Case kCases[] = {
      {"three parameters, one name twice",
       {{u"user", u"alice", 1},
        {u"r\u00F4le", u"admin", 0x1FF},
        {u"user", u"bob", -1}},
       {{u"user", u"alice", 1},
        {u"r\u00F4le", u"admin", 0xFF},
        {u"user", u"bob", 0xFF}}},
      {"no parameters", {}, {}},
  };
  InitPackage();
  for (const bool narrow : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.why) + (narrow ? ", narrow" : ", wide"));
      tesmo_script::Reset();
      tesmo_script::SetBehaviour(Entry::kSSOAcquireCurrentSecurityContext,
                                 HandingOutKey(u"ctx-\u00E9-42"));

      const Acquired acquired =
          AcquireIn(manager_, narrow, u"the name", c.params);

      EXPECT_EQ(acquired.xn, std::nullopt);
      // The session key is the marker followed directly by the plug-in's key. The bytes C3 A9 are
      // the UTF-8 form of the accented letter.
      EXPECT_EQ(acquired.session_key, "LIBQUONSECURITYctx-\xC3\xA9-42");
      // The plug-in's string goes back at once, before the association.
      EXPECT_EQ(EntriesCalled(),
                (std::vector<Entry>{Entry::kSSOAcquireCurrentSecurityContext,
                                    Entry::kSSOFreeString,
                                    Entry::kSSOAssociateSecurityContext}));
      const auto acquire =
          tesmo_script::CallsTo(Entry::kSSOAcquireCurrentSecurityContext);
      ASSERT_EQ(acquire.size(), 1u);
      EXPECT_EQ(acquire[0].args[0], TextArg(u"the name"));
      EXPECT_EQ(acquire[0].args[1], tesmo_script::ChainArg(c.chain));
      const auto associate =
          tesmo_script::CallsTo(Entry::kSSOAssociateSecurityContext);
      ASSERT_EQ(associate.size(), 1u);
      // The association takes the plug-in's own key first and the session key made from it second.
      // It runs after the plug-in's string has been freed, so the manager must be working from a
      // copy by then.
      EXPECT_EQ(
          associate[0].args,
          (std::vector<std::string>{TextArg(u"ctx-\u00E9-42"),
                                    TextArg(u"LIBQUONSECURITYctx-\u00E9-42")}));
      const tesmo_script::Handouts strings =
          tesmo_script::HandoutsOf(tesmo_script::Kind::kString);
      // The one string handed out came back exactly once; a second return would be as wrong as
      // none.
      EXPECT_EQ(strings.handed_out, 1);
      EXPECT_EQ(strings.handed_back, 1);
      EXPECT_EQ(strings.unknown, 0);
      EXPECT_TRUE(sink_.asserts().empty());
    }
  }
}

TEST_F(SessionManagerTest,
       AcquireCurrentSecurityContextFailsHandingTheKeyBack) {
  struct Case {
    const char* why;
    Behaviour acquire;
    Behaviour associate;
    ManagerXn xn;
    std::vector<std::string> asserts;
    std::vector<Entry> calls;
  };
  // What has to be undone depends on how far the call got. Without a string there is nothing to
  // free, while an empty or half-finished one still goes back. An error result is followed by
  // fetching and freeing its description, but a throw is not, as there is no result to describe.
  const Case kCases[] = {
      {"no key",
       Returning(0),
       Returning(0),
       CodeXn(61218),
       {"pSessionKey"},
       {Entry::kSSOAcquireCurrentSecurityContext}},
      {"an empty key",
       HandingOutKey(u""),
       Returning(0),
       CodeXn(61218),
       {"!ssKey.isEmpty()"},
       {Entry::kSSOAcquireCurrentSecurityContext, Entry::kSSOFreeString}},
      {"an error result after handing out a key",
       HandingOutKey(u"half", kPluginError),
       Returning(0),
       kRecordXn,
       {},
       {Entry::kSSOAcquireCurrentSecurityContext, Entry::kSSOGetError,
        Entry::kSSOFreeError, Entry::kSSOFreeString}},
      {"an error result without a key",
       Returning(kPluginError),
       Returning(0),
       kRecordXn,
       {},
       {Entry::kSSOAcquireCurrentSecurityContext, Entry::kSSOGetError,
        Entry::kSSOFreeError}},
      {"a throw after handing out a key",
       [] {
         // Hands out the key and then throws, so the wrapper has to return a string although the
         // call never delivered a result.
         Behaviour b = HandingOutKey(u"half");
         b.throws = Throw::kPluginClass;
         return b;
       }(),
       Returning(0),
       ManagerTextXn(
           "AcquireCurrentSecurityContext: caught xn across DLL boundary"),
       {},
       {Entry::kSSOAcquireCurrentSecurityContext, Entry::kSSOFreeString}},
      {"the association failing",
       HandingOutKey(u"key"),
       Returning(kPluginError),
       kRecordXn,
       {},
       // The context the plug-in created goes back to it, as nobody else
       // could release it.
       {Entry::kSSOAcquireCurrentSecurityContext, Entry::kSSOFreeString,
        Entry::kSSOAssociateSecurityContext, Entry::kSSOGetError,
        Entry::kSSOFreeError, Entry::kSSOReleaseSecurityContext}},
  };
  InitPackage();
  for (const bool narrow : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.why) + (narrow ? ", narrow" : ", wide"));
      tesmo_script::Reset();
      sink_.Clear();
      tesmo_script::SetBehaviour(Entry::kSSOAcquireCurrentSecurityContext,
                                 c.acquire);
      tesmo_script::SetBehaviour(Entry::kSSOAssociateSecurityContext,
                                 c.associate);
      tesmo_script::SetErrorRecord(kRecord);

      const Acquired acquired =
          AcquireIn(manager_, narrow, u"name", {{u"n", u"v", 1}});

      EXPECT_EQ(acquired.xn, c.xn);
      EXPECT_EQ(acquired.session_key, "untouched");
      // Compares the complete sequence, so a cleanup call that is missing, repeated or out of
      // order fails the test.
      EXPECT_EQ(EntriesCalled(), c.calls);
      EXPECT_EQ(AssertConditions(sink_), c.asserts);
      // Covers the error descriptions as well as the key strings.
      EXPECT_TRUE(tesmo_script::AllHandedBack());
      // A failed acquisition affects only that call; the manager stays initialized and the next
      // case goes on using it.
      EXPECT_EQ(manager_.GetType(), UNMANAGED_SERVER);
    }
  }
}

TEST_F(SessionManagerTest, AFailureToTakeTheKeyBackArrivesAsTheWrappersOwn) {
  // Handing the plug-in's string back is the one wrapper call whose
  // CSSOException is let through as it is.
  InitPackage();
  tesmo_script::SetBehaviour(Entry::kSSOAcquireCurrentSecurityContext,
                             HandingOutKey(u"key"));
  // The plug-in throws an int, which the wrapper turns into a CSSOException with code 42500. The
  // manager does not convert that into a SessionManagerException here, so callers of this
  // operation can meet both types.
  tesmo_script::SetBehaviour(Entry::kSSOFreeString, Throwing(Throw::kInt));
  SmartWCharString out(u"untouched");
  try {
    manager_.AcquireCurrentSecurityContext(u"name", WCharParasArray(), out);
    ADD_FAILURE() << "nothing thrown";
  } catch (const CSSOException& e) {
    EXPECT_EQ(e.m_lErrorCode, 42500);
  }
  EXPECT_EQ(TextArg(out.c_str()), TextArg(u"untouched"));
  // Freeing comes before associating, so when it fails no association is attempted.
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOAssociateSecurityContext), 0u);
  // The string counts as handed back even though the entry point threw: the call was made with it.
  EXPECT_TRUE(tesmo_script::AllHandedBack());
}

TEST_F(SessionManagerTest,
       AcquireCurrentSecurityContextHandsTheKeyBackWhereverMemoryRunsOut) {
  if (!quon_testing::CountsOperatorNew()) {
    GTEST_SKIP() << "operator new is not counted in this build";
  }
  InitPackage();
  // Used before the first run and again after each one, so that every run starts with an empty
  // log, no outstanding strings and the same scripted key.
  auto script = [] {
    tesmo_script::Reset();
    tesmo_script::SetBehaviour(Entry::kSSOAcquireCurrentSecurityContext,
                               HandingOutKey(u"the plug-in's key"));
  };
  script();
  WCharParasArray params(2);
  params.SetAt(0, WCharParameter{u"n1", u"v1", 1});
  params.SetAt(1, WCharParameter{u"n2", u"v2", 2});
  SmartWCharString out(u"untouched");
  bool succeeded = false;
  quon_testing::ForEachAllocationFailure(
      quon_testing::FailureMode::kFailOnce,
      [&] { manager_.AcquireCurrentSecurityContext(u"name", params, out); },
      [&](const quon_testing::AllocRun& run) {
        SCOPED_TRACE(run.failAt);
        if (run.error) {
          // Three types are possible: the manager's own exception, the wrapper's CSSOException,
          // which can pass through when the key is freed, and a plain std::bad_alloc.
          EXPECT_TRUE(
              quon_testing::ErrorAs<SessionManagerException>(run.error) ||
              quon_testing::ErrorAs<CSSOException>(run.error) ||
              quon_testing::ErrorAs<std::bad_alloc>(run.error));
          // The out-argument must change only on success, so a caller who catches the exception
          // still has the previous value.
          EXPECT_EQ(TextArg(out.c_str()), TextArg(u"untouched"));
        } else {
          succeeded = true;
          EXPECT_EQ(TextArg(out.c_str()),
                    TextArg(u"LIBQUONSECURITYthe plug-in's key"));
        }
        EXPECT_TRUE(tesmo_script::AllHandedBack());
        EXPECT_FALSE(quon_testing::LeaksFound());
        EXPECT_EQ(manager_.GetType(), UNMANAGED_SERVER);
        // A successful run overwrites `out`, and the check for the old value in another run needs
        // it restored.
        out = SmartWCharString(u"untouched");
        script();
      });
  // Makes sure the series did not consist of failures alone, in which case the expected key would
  // never have been compared.
  EXPECT_TRUE(succeeded);
}

// --- Release, impersonate, revert
// ----------------------------------------------

TEST_F(SessionManagerTest, KeyOperationsPassTheKeyUnchangedInBothForms) {
  // The manager checks nothing about the key: no marker, no lookup.
  const std::u16string kKeys[] = {u"LIBQUONSECURITYkey-1", u"no marker",
                                  u"cl\u00E9 \U0001F511"};
  InitPackage();
  // The table pairs the member functions of both forms with the entry point they must reach, so
  // one loop body serves them all.
  for (const KeyOperation& op : kKeyOperations) {
    for (const std::u16string& key : kKeys) {
      for (const bool narrow : {false, true}) {
        SCOPED_TRACE(std::string(op.name) + ", " + TextArg(key.c_str()) +
                     (narrow ? ", narrow" : ", wide"));
        tesmo_script::Reset();
        if (narrow) {
          TamLib201::SAnsiString narrow_key;
          // For the last key this conversion is a real test: U+1F511 is a surrogate pair in UTF-16
          // and four bytes in UTF-8, and the plug-in must receive the same text as from the wide
          // form.
          ASSERT_TRUE(narrow_key.copyFrom(key.c_str()));
          (manager_.*op.narrow)(SmartAnsiString(narrow_key.c_str()));
        } else {
          (manager_.*op.wide)(SmartWCharString(key.c_str()));
        }
        const auto calls = tesmo_script::Calls();
        // Exactly one call, which rules out a lookup made before the operation itself.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].entry, op.entry);
        EXPECT_EQ(calls[0].args,
                  std::vector<std::string>{TextArg(key.c_str())});
      }
    }
  }
  // Takes no key and so does not fit the table; it is checked separately against its single entry
  // point.
  tesmo_script::Reset();
  manager_.ReleaseAllSecurityContexts();
  EXPECT_EQ(EntriesCalled(),
            std::vector<Entry>{Entry::kSSOReleaseAllSecurityContexts});
  EXPECT_TRUE(sink_.asserts().empty());
}

TEST_F(SessionManagerTest, KeyOperationsThrowThePluginsDescriptionOfAnError) {
  InitPackage();
  for (const KeyOperation& op : kKeyOperations) {
    for (const bool narrow : {false, true}) {
      SCOPED_TRACE(std::string(op.name) + (narrow ? ", narrow" : ", wide"));
      tesmo_script::Reset();
      tesmo_script::SetBehaviour(op.entry, Returning(kPluginError));
      // Has to follow Reset, like the behaviour above it, and supplies the code, arguments and
      // details expected in the exception.
      tesmo_script::SetErrorRecord(kRecord);
      EXPECT_EQ(ManagerXnFrom([&] {
                  if (narrow) {
                    (manager_.*op.narrow)(SmartAnsiString("LIBQUONSECURITYk"));
                  } else {
                    (manager_.*op.wide)(SmartWCharString(u"LIBQUONSECURITYk"));
                  }
                }),
                kRecordXn);
      // The description was fetched from the plug-in, so it has to be returned although the
      // operation ends in an exception.
      EXPECT_TRUE(tesmo_script::AllHandedBack());
    }
  }
  tesmo_script::Reset();
  // A throw has no error result to look up, so the caller gets a fixed text naming the operation
  // instead of the plug-in's description.
  tesmo_script::SetBehaviour(Entry::kSSOReleaseAllSecurityContexts,
                             Throwing(Throw::kStdException));
  EXPECT_EQ(ManagerXnFrom([&] { manager_.ReleaseAllSecurityContexts(); }),
            ManagerTextXn(
                "ReleaseAllSecurityContexts: caught xn across DLL boundary"));
  EXPECT_EQ(manager_.GetType(), UNMANAGED_SERVER);
}

}  // namespace
}  // namespace QuonlibsecurityLite103
