// The session manager when memory runs out: instance(), InitPackage,
// TermPackage and every security-context operation in both forms, with each
// allocation failed in turn, once and from then on, against the scriptable
// plug-in.
//
// A failed run ends in the out-of-memory copy (42502), in std::bad_alloc
// where text is copied or converted, or in the wrapper's report of an
// exception that left the plug-in (whose own recording allocates and fails
// like the library's). Afterwards the manager is as it was: its state, its
// wrapper and cache, the cache's entries, the caller's out-arguments, and
// every string the plug-in handed out is back with the plug-in.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOSessionManager.h"
#include "src/session/SSOSessionManagerImpl.h"
#include "src/session/session_test_util.h"
#include "tamlib/strings.h"
#include "tamlib/trace.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/alloc_table.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"

namespace tesmo_script = quon_testing::tesmo_script;

namespace QuonlibsecurityLite103 {
namespace {

using Peer = SSOSessionManagerImplTestPeer;
using quon_testing::AllocRow;
using quon_testing::AllocRun;
using quon_testing::ServiceCounts;
using TamLib201::SWCharString;
using tesmo_script::Entry;

constexpr auto UNINITIALIZED = SSOSessionManager::UNINITIALIZED;
constexpr auto UNMANAGED_SERVER = SSOSessionManager::UNMANAGED_SERVER;

// Outcomes are compared as text, in the form DescribeError gives an exception. 42502 comes from
// the places that turn std::bad_alloc into ThrowOutOfMemoryXn, such as MakeParasSeq, PreInit and
// instance(); a bare std::bad_alloc leaves where text is converted outside such a place, as in
// ToSWChar.
constexpr char kBadAlloc[] = "std::bad_alloc";
constexpr char kOutOfMemory[] = "SessionManagerException 42502";

// Builds the text expected when an exception left a plug-in entry: Caught("Impersonate") gives
// "SessionManagerException 42500: Impersonate: caught xn across DLL boundary". The prefix holds
// only for calls whose CSSOException the manager turns into an InternalException.
std::string Caught(const char* operation) {
  return std::string("SessionManagerException 42500: ") + operation +
         ": caught xn across DLL boundary";
}

// Expected only in the rows whose plug-in answers with an error result: memory then runs out while
// the wrapper fetches the error record, or, in the next constant, while it gives that record back.
const std::string kGetErrorCaught =
    "SessionManagerException 42500: ThrowException: caught xn across DLL "
    "boundary -- GetError";
const std::string kFreeErrorCaught =
    "SessionManagerException 42500: ThrowException: caught xn across DLL "
    "boundary -- FreeError";

// What the manager is made of, to compare before and after a call.
struct ManagerState {
  SSOSessionManager::ManagerType type;
  // Wrapper and cache are compared by address, so equality means the same objects and not merely
  // equal contents. The bare pointers hold no reference, so a saved state does not keep either
  // object alive after TermPackage.
  const void* wrapper;
  const void* cache;
  // The values stored under "key", in list order; names and types are left out. Empty when there
  // is no cache or no list for the key.
  std::vector<std::u16string> entry;
  int loaded_modules;
  bool plugin_initialised;
  // Defaulted, so a field added to the struct takes part in each before-and-after comparison
  // without further work.
  bool operator==(const ManagerState&) const = default;
};

// Found by GoogleTest through argument-dependent lookup when an EXPECT_EQ on two states fails. It
// prints how many values are cached, not the values themselves.
void PrintTo(const ManagerState& s, std::ostream* os) {
  *os << "{type " << s.type << ", wrapper " << s.wrapper << ", cache "
      << s.cache << ", " << s.entry.size() << " parameters under \"key\", "
      << s.loaded_modules << " modules, plug-in "
      << (s.plugin_initialised ? "initialised" : "not initialised") << "}";
}

// Takes the snapshot through the manager's own GetType and the test peer. It allocates for the
// copied values, so rows use it in their arrange and check steps and not inside the call whose
// allocations are being failed.
ManagerState StateOf(SSOSessionManagerImpl& manager) {
  ManagerState state{manager.GetType(),
                     Peer::Wrapper(manager).get(),
                     nullptr,
                     {},
                     tesmo_script::GetLife().loaded_modules,
                     tesmo_script::GetLife().initialised};
  // Without InitPackage there is no cache: the pointer stays null and the entry list empty, which
  // is the state a rolled-back InitPackage has to match.
  const auto cache = Peer::Cache(manager);
  state.cache = cache.get();
  if (cache) {
    const auto list = cache->GetParameters(SWCharString(u"key"));
    for (const linkedParasList* node = list ? list->GetList() : nullptr; node;
         node = node->next) {
      state.entry.emplace_back(node->value);
    }
  }
  return state;
}

// What the arrange, call and check steps of a row hand to one another. The lambdas hold it by
// shared_ptr, so it lives as long as any row does. The manager is a reference to the process-wide
// object, and each arrange step takes `before` anew as its last action.
struct Shared {
  SSOSessionManagerImpl& manager = Peer::Manager();
  ManagerState before{};
  ServiceCounts services;
  SmartWCharString wideOut;
  SmartAnsiString narrowOut;
};

// Each row brings the manager to its own starting state, so no row relies on what the one before
// it left behind.
std::vector<AllocRow> LifecycleRows(const std::shared_ptr<Shared>& s) {
  // The order matters: TermPackage stops the core services itself, so the counts are taken only
  // after it. Otherwise rolledBack would see a stop that belongs to the preparation and not to the
  // run under test.
  const auto uninitialised = [s] {
    if (s->manager.GetType() != UNINITIALIZED) s->manager.TermPackage();
    tesmo_script::Reset();
    s->services = ServiceCounts();
    s->before = StateOf(s->manager);
  };
  // The type is checked first because InitPackage throws 61219 on a running manager, while the
  // TermPackage row leaves an uninitialised one after each completed run.
  const auto initialised = [s] {
    if (s->manager.GetType() == UNINITIALIZED) s->manager.InitPackage();
    tesmo_script::Reset();
    s->before = StateOf(s->manager);
  };
  // A completed InitPackage leaves the manager running and a failed one has already rolled back,
  // where TermPackage would throw 61219; hence the check.
  const auto terminate = [s] {
    if (s->manager.GetType() != UNINITIALIZED) s->manager.TermPackage();
  };
  // Rolled back: nothing created, nothing loaded, and the core library's
  // services stopped as often as they were started.
  const auto rolledBack = [s](const AllocRun&) {
    EXPECT_EQ(StateOf(s->manager), s->before);
    const std::vector<long> since = ServiceCounts().Since(s->services);
    EXPECT_EQ(since[0], since[1]);
    EXPECT_EQ(since[2], since[3]);
  };
  const auto running = [s](const AllocRun&) {
    EXPECT_EQ(s->manager.GetType(), UNMANAGED_SERVER);
    EXPECT_TRUE(tesmo_script::GetLife().initialised);
  };
  // Serves both TermPackage rows: a shutdown and a refused shutdown end in the same state, with
  // wrapper and cache gone and no module loaded.
  const auto terminated = [s](const AllocRun&) {
    EXPECT_EQ(s->manager.GetType(), UNINITIALIZED);
    EXPECT_FALSE(Peer::Wrapper(s->manager));
    EXPECT_FALSE(Peer::Cache(s->manager));
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
  };
  // fails_with lists the outcomes a failed allocation may have, completes_with the outcome of a
  // run that got all its memory. So 61219 is the expected refusal: InitPackage on a running
  // manager throws it before it starts a service or creates an object. TermPackage absorbs
  // failures because TermPackageNoLock catches whatever the wrapper throws.
  return {
      {.name = "InitPackage",
       .arrange = uninitialised,
       .call = [s] { s->manager.InitPackage(); },
       .fails_with = {kBadAlloc, kOutOfMemory,
                      "SessionManagerException 42500: LoadDLL() failed to "
                      "load Tesmo.dll",
                      "SessionManagerException 42500: Init: caught xn "
                      "across DLL boundary -- InitPackage"},
       .check_completed = running,
       .check_failed = rolledBack,
       .tidy = terminate},
      {.name = "InitPackage when initialised",
       .arrange = initialised,
       .call = [s] { s->manager.InitPackage(); },
       .completes_with = "SessionManagerException 61219",
       .allocates_nothing = true,
       .check_completed =
           [s](const AllocRun&) { EXPECT_EQ(StateOf(s->manager), s->before); }},
      {.name = "TermPackage",
       .arrange = initialised,
       .call = [s] { s->manager.TermPackage(); },
       // A failure inside SSOTermPackage is only traced: shutdown goes on.
       .absorbs = true,
       .check_completed = terminated},
      {.name = "TermPackage when not initialised",
       .arrange = uninitialised,
       .call = [s] { s->manager.TermPackage(); },
       .completes_with = "SessionManagerException 61219",
       .allocates_nothing = true,
       .check_completed = terminated},
      {.name = "GetType",
       .arrange = initialised,
       .call = [s] { s->manager.GetType(); },
       .allocates_nothing = true},
  };
}

std::vector<AllocRow> OperationRows(const std::shared_ptr<Shared>& s) {
  // Initialised, with an entry under "key", the caller's out-arguments at
  // "old", and the plug-in scripted by `script`.
  const auto arrangeWith = [s](std::function<void()> script) {
    // InitPackage and SetParameters run before the script is installed, so that a scripted failure
    // meets only the call under test. The script follows Reset, which would otherwise clear it,
    // and the snapshot comes last so that it includes the entry just stored.
    return [s, script] {
      if (s->manager.GetType() == UNINITIALIZED) s->manager.InitPackage();
      WCharParasArray earlier(1);
      // The value differs from the "alice" and "admin" that the SetParameters rows store, so a
      // failed call that had already replaced the list would show up in asBefore.
      earlier.SetAt(0, WCharParameter{u"n", u"earlier", 1});
      s->manager.SetParameters(SmartWCharString(u"key"), earlier);
      tesmo_script::Reset();
      script();
      s->wideOut = u"old";
      s->narrowOut = "old";
      s->before = StateOf(s->manager);
    };
  };
  const auto unscripted = arrangeWith([] {});
  // Used for failed calls and also for completed ones that must leave no mark. Both out-arguments
  // are checked although a row writes one at most, and strings handed out by the plug-in must be
  // back even when the call threw.
  const auto asBefore = [s](const AllocRun&) {
    EXPECT_EQ(StateOf(s->manager), s->before);
    EXPECT_EQ(std::u16string(s->wideOut.c_str()), u"old");
    EXPECT_STREQ(s->narrowOut.c_str(), "old");
    EXPECT_TRUE(tesmo_script::AllHandedBack());
  };
  const auto keysAre = [s](const char16_t* wide, const char* narrow) {
    // Captures bare pointers, so the arguments must be string literals or otherwise outlive the
    // rows. The out-argument of the other width is expected to stay "old".
    return [s, wide, narrow](const AllocRun&) {
      EXPECT_EQ(std::u16string(s->wideOut.c_str()), wide);
      EXPECT_STREQ(s->narrowOut.c_str(), narrow);
      EXPECT_TRUE(tesmo_script::AllHandedBack());
      // After a successful acquire the context belongs to the caller; a release here would leave
      // the caller with a dead session key.
      EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOReleaseSecurityContext), 0u);
    };
  };
  // A failed acquire releases the context that the plug-in created (it
  // handed out its key) with the plug-in's key, since its caller never
  // receives one. A run that keeps failing may leave the plug-in unable to
  // record the release; one that fails once never does.
  const auto contextReleased = [asBefore](const std::u16string& pluginKey) {
    return [asBefore, pluginKey](const AllocRun& run) {
      asBefore(run);
      const std::vector<tesmo_script::Call> releases =
          tesmo_script::CallsTo(Entry::kSSOReleaseSecurityContext);
      // A key handed out is the sign that a context exists. If memory fails in MakeParasSeq, the
      // plug-in was not reached, nothing was handed out and no release may appear; if it fails in
      // WithMarker, one key was handed out and the context must be released.
      const bool created =
          tesmo_script::HandoutsOf(tesmo_script::Kind::kString).handed_out != 0;
      if (!created) {
        EXPECT_TRUE(releases.empty());
      } else if (run.mode == quon_testing::FailureMode::kFailOnce) {
        // Exactly one, not at least one: TakePluginKey releases for its own failures, and the try
        // block in the helper that releases for later ones starts only after TakePluginKey has
        // returned.
        EXPECT_EQ(releases.size(), 1u);
      }
      for (const tesmo_script::Call& release : releases) {
        EXPECT_EQ(release.args.at(0), tesmo_script::TextArg(pluginKey.c_str()));
      }
    };
  };
  const auto entryIs = [s](std::vector<std::u16string> values) {
    return [s, values](const AllocRun&) {
      // Starts from the old state and replaces only the values, so the check also demands that the
      // call kept the same cache object, wrapper and loaded module.
      ManagerState expected = s->before;
      expected.entry = values;
      EXPECT_EQ(StateOf(s->manager), expected);
    };
  };
  // The last character lies outside ASCII to exercise the width conversion: it is one unit, 00E9,
  // in the wide session key and two bytes, C3 A9, in the narrow one. With the 15-character marker
  // the key is 20 units wide or 21 bytes narrow.
  const std::u16string kPluginKey = u"ctx-\u00E9";
  const auto handingOutKey = [kPluginKey] {
    tesmo_script::Behaviour acquire;
    acquire.out_text = kPluginKey;
    tesmo_script::SetBehaviour(Entry::kSSOAcquireCurrentSecurityContext,
                               acquire);
  };
  const auto failingWithARecord = [](Entry entry) {
    return [entry] {
      tesmo_script::Behaviour failing;
      // The result only signals failure; the code the caller sees is the record's 7001, not 150.
      // The text makes a failing acquire hand out a key all the same, so HandBackQuietly has
      // something to return and AllHandedBack would notice if it did not.
      failing.result = 150;
      failing.out_text = u"ctx";
      tesmo_script::SetBehaviour(entry, failing);
      tesmo_script::SetErrorRecord(
          tesmo_script::ErrorRecord{{}, 7001, u"why", {u"a1", u"a2"}});
    };
  };
  // With result 103 the wrapper's lookup returns false instead of throwing, and AcquireContext
  // turns that into its own 61211.
  const auto lookupAnswering = [](uint32_t result) {
    return [result] {
      tesmo_script::Behaviour lookup;
      lookup.result = result;
      tesmo_script::SetBehaviour(Entry::kSSOLookupSecurityContext, lookup);
    };
  };

  // Arguments are built once here and captured by copy, so that the allocations failed during a
  // call are those of the operation and not of its preparation. The wide and narrow arrays carry
  // the same entries.
  WCharParasArray wideParams(2);
  wideParams.SetAt(0, WCharParameter{u"user", u"alice", 1});
  wideParams.SetAt(1, WCharParameter{u"r\u00F4le", u"admin", 300});
  AnsiParasArray narrowParams(2);
  narrowParams.SetAt(0, AnsiParameter{"user", "alice", 1});
  narrowParams.SetAt(1, AnsiParameter{"r\xC3\xB4le", "admin", 300});
  // The keys begin with the session key marker because AcquireContext rejects a token without it
  // before it asks the plug-in.
  const SmartWCharString wideKey(u"LIBQUONSECURITYkey");
  const SmartAnsiString narrowKey("LIBQUONSECURITYkey");
  const SmartWCharString wideName(u"name");
  const SmartAnsiString narrowName("name");
  const SmartWCharString wideCacheKey(u"key");
  const SmartAnsiString narrowCacheKey("key");

  const std::vector<std::string> acquireFailures = {
      kBadAlloc, kOutOfMemory, Caught("AcquireCurrentSecurityContext"),
      Caught("AssociateSecurityContext"),
      // Handing the plug-in's key back is the one call the manager lets
      // through as the wrapper reports it.
      "CSSOException 42500: FreeString: caught xn across DLL boundary"};
  // No AssociateSecurityContext or FreeString text here: after an error result the helper throws
  // before it associates anything, and HandBackQuietly swallows a failure to return the key.
  std::vector<std::string> acquireErrorFailures = {
      kBadAlloc, kOutOfMemory, Caught("AcquireCurrentSecurityContext"),
      kGetErrorCaught, kFreeErrorCaught};

  // The SetParameters rows expect no text from Caught, since the manager passes these calls to its
  // cache and not to the wrapper.
  std::vector<AllocRow> rows = {
      {.name = "SetParameters, narrow",
       .arrange = unscripted,
       .call =
           [s, narrowCacheKey, narrowParams] {
             s->manager.SetParameters(narrowCacheKey, narrowParams);
           },
       .fails_with = {kBadAlloc, kOutOfMemory},
       .check_completed = entryIs({u"alice", u"admin"}),
       .check_failed = asBefore},
      {.name = "SetParameters, wide",
       .arrange = unscripted,
       .call =
           [s, wideCacheKey, wideParams] {
             s->manager.SetParameters(wideCacheKey, wideParams);
           },
       .fails_with = {kBadAlloc, kOutOfMemory},
       .check_completed = entryIs({u"alice", u"admin"}),
       .check_failed = asBefore},
      {.name = "AcquireContext, wide",
       .arrange = unscripted,
       .call = [s, wideKey] { s->manager.AcquireContext(wideKey, s->wideOut); },
       .fails_with = {kBadAlloc, Caught("LookupSecurityContext")},
       .check_completed = keysAre(u"LIBQUONSECURITYkey", "old"),
       .check_failed = asBefore},
      {.name = "AcquireContext, narrow",
       .arrange = unscripted,
       .call =
           [s, narrowKey] {
             // The narrow form runs the wide one into a local key and converts that at the end. A
             // failure in this last conversion comes after a successful lookup, yet must still
             // leave narrowOut at "old".
             s->manager.AcquireContext(narrowKey, s->narrowOut);
           },
       .fails_with = {kBadAlloc, Caught("LookupSecurityContext")},
       .check_completed = keysAre(u"old", "LIBQUONSECURITYkey"),
       .check_failed = asBefore},
      {.name = "AcquireContext of a key the plug-in does not know",
       .arrange = arrangeWith(lookupAnswering(103)),
       .call = [s, wideKey] { s->manager.AcquireContext(wideKey, s->wideOut); },
       .completes_with = "SessionManagerException 61211",
       .fails_with = {kBadAlloc, Caught("LookupSecurityContext")},
       .check_completed = asBefore,
       .check_failed = asBefore},
      {.name = "AcquireCurrentSecurityContext, wide",
       .arrange = arrangeWith(handingOutKey),
       .call =
           [s, wideName, wideParams] {
             s->manager.AcquireCurrentSecurityContext(wideName, wideParams,
                                                      s->wideOut);
           },
       .fails_with = acquireFailures,
       .check_completed = keysAre(u"LIBQUONSECURITYctx-\u00E9", "old"),
       .check_failed = contextReleased(kPluginKey)},
      {.name = "AcquireCurrentSecurityContext, narrow",
       .arrange = arrangeWith(handingOutKey),
       .call =
           [s, narrowName, narrowParams] {
             s->manager.AcquireCurrentSecurityContext(narrowName, narrowParams,
                                                      s->narrowOut);
           },
       .fails_with = acquireFailures,
       .check_completed = keysAre(u"old", "LIBQUONSECURITYctx-\xC3\xA9"),
       .check_failed = contextReleased(kPluginKey)},
      {.name = "AcquireCurrentSecurityContext, error result",
       .arrange = arrangeWith(
           failingWithARecord(Entry::kSSOAcquireCurrentSecurityContext)),
       .call =
           [s, wideName, wideParams] {
             s->manager.AcquireCurrentSecurityContext(wideName, wideParams,
                                                      s->wideOut);
           },
       .completes_with = "SessionManagerException 7001",
       .fails_with = acquireErrorFailures,
       // A key that cannot be handed back does not replace the plug-in's
       // own failure.
       .absorbs = true,
       .check_completed = asBefore,
       .check_failed = asBefore},
      {.name = "ReleaseAllSecurityContexts",
       .arrange = unscripted,
       .call = [s] { s->manager.ReleaseAllSecurityContexts(); },
       .fails_with = {kBadAlloc, Caught("ReleaseAllSecurityContexts")},
       .check_completed = asBefore,
       .check_failed = asBefore},
      {.name = "Impersonate, error result",
       .arrange = arrangeWith(failingWithARecord(Entry::kSSOImpersonate)),
       .call = [s, wideKey] { s->manager.Impersonate(wideKey); },
       .completes_with = "SessionManagerException 7001",
       .fails_with = {kBadAlloc, Caught("Impersonate"), kGetErrorCaught,
                      kFreeErrorCaught},
       .check_completed = asBefore,
       .check_failed = asBefore},
  };

  // The operations that pass a key to the plug-in unchanged.
  struct KeyOp {
    const char* name;
    // The parameter type in each member pointer picks the overload. The pointers name the
    // interface class, so the calls are dispatched virtually to the implementation.
    void (SSOSessionManager::*wide)(const SmartWCharString&);
    void (SSOSessionManager::*narrow)(const SmartAnsiString&);
  };
  const KeyOp kKeyOps[] = {
      {"ReleaseSecurityContext", &SSOSessionManager::ReleaseSecurityContext,
       &SSOSessionManager::ReleaseSecurityContext},
      {"Impersonate", &SSOSessionManager::Impersonate,
       &SSOSessionManager::Impersonate},
      {"Revert", &SSOSessionManager::Revert, &SSOSessionManager::Revert},
  };
  for (const KeyOp& op : kKeyOps) {
    // `op` is captured by copy because kKeyOps is local and the rows outlive this function.
    rows.push_back(
        {.name = std::string(op.name) + ", wide",
         .arrange = unscripted,
         .call = [s, op, wideKey] { (s->manager.*op.wide)(wideKey); },
         .fails_with = {kBadAlloc, Caught(op.name)},
         .check_completed = asBefore,
         .check_failed = asBefore});
    rows.push_back(
        {.name = std::string(op.name) + ", narrow",
         .arrange = unscripted,
         .call = [s, op, narrowKey] { (s->manager.*op.narrow)(narrowKey); },
         .fails_with = {kBadAlloc, Caught(op.name)},
         .check_completed = asBefore,
         .check_failed = asBefore});
  }

  // Before InitPackage the acquire still builds its parameter list first.
  rows.push_back({.name = "AcquireCurrentSecurityContext when not initialised",
                  .arrange =
                      [s] {
                        // arrangeWith cannot be used here, as it would initialise the manager.
                        if (s->manager.GetType() != UNINITIALIZED) {
                          s->manager.TermPackage();
                        }
                        tesmo_script::Reset();
                        s->wideOut = u"old";
                        s->narrowOut = "old";
                        s->before = StateOf(s->manager);
                      },
                  .call =
                      [s, narrowName, narrowParams] {
                        // The name is converted and the list built before LoadedWrapper looks at
                        // the state, so a failed allocation wins over 61219. The plug-in is not
                        // reached, hence no text from Caught among the failures.
                        s->manager.AcquireCurrentSecurityContext(
                            narrowName, narrowParams, s->narrowOut);
                      },
                  .completes_with = "SessionManagerException 61219",
                  .fails_with = {kBadAlloc, kOutOfMemory},
                  .check_completed = asBefore,
                  .check_failed = asBefore});
  return rows;
}

// Both groups share one Shared, made afresh on each call; the captured pointers keep it alive
// after this function returns.
std::vector<AllocRow> AllRows() {
  const auto s = std::make_shared<Shared>();
  std::vector<AllocRow> rows = LifecycleRows(s);
  for (AllocRow& row : OperationRows(s)) rows.push_back(std::move(row));
  return rows;
}

// The manager outlives every fixture, so each test has to return it to UNINITIALIZED with the
// plug-in unloaded, or the next test in the same process would inherit it.
class SessionAllocTest : public ::testing::Test {
 protected:
  SessionAllocTest() { tesmo_script::Reset(); }
  void TearDown() override {
    SSOSessionManagerImpl& manager = Peer::Manager();
    if (manager.GetType() != UNINITIALIZED) manager.TermPackage();
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
  }

  // A member, so it is in place before the constructor body runs and is destroyed only after
  // TearDown has terminated the package.
  quon_testing::ScopedRegistry registry_{quon_testing::ScriptablePluginDir()};
};

TEST_F(SessionAllocTest, EveryOperationFailsCleanlyWhereverMemoryRunsOut) {
  quon_testing::RunAllocTable("session manager", AllRows());
}

TEST_F(SessionAllocTest, TracesLostForLackOfMemoryChangeNoResult) {
  // Declared before the table runs so that it stays in place throughout. Composing a trace text,
  // such as the one from MaskedToken, may then be the allocation that fails, and the rows'
  // expected outcomes must still hold.
  const TamLib201::CapturingTraceSink sink;
  quon_testing::RunAllocTable("session manager, traced",
                              quon_testing::Traced(AllRows()));
}

// instance() creates the manager once per process, so it is looped here
// directly (every failed run must leave no manager behind, and the run that
// completes creates it), and each mode has a test of its own, which ctest
// runs in a process of its own.
void ExpectInstanceFailsCleanly(quon_testing::FailureMode mode) {
  // The singleton is not deleted once created, and later calls to instance() return it without
  // allocating, so there would be nothing left to fail.
  if (Peer::SingletonExists()) {
    GTEST_SKIP() << "needs a process in which instance() was never called";
  }
  SSOSessionManager* created = nullptr;
  const uint64_t runs = quon_testing::ForEachAllocationFailure(
      mode, [&created] { created = SSOSessionManager::instance(); },
      [&created](const AllocRun& run) {
        SCOPED_TRACE(::testing::Message() << "allocation " << run.failAt);
        EXPECT_FALSE(quon_testing::LeaksFound());
        // The call finished before reaching the allocation chosen to fail, so this is the
        // completing run: it creates the manager, and it must not have started the package.
        if (!run.reached) {
          EXPECT_FALSE(run.error);
          ASSERT_NE(created, nullptr);
          EXPECT_EQ(created->GetType(), UNINITIALIZED);
          return;
        }
        EXPECT_EQ(quon_testing::DescribeError(run.error), kOutOfMemory);
        // instance() threw before the assignment, so the pointer is still null; with s_pSingleton
        // also null, the next run starts from the beginning.
        EXPECT_EQ(created, nullptr);
        EXPECT_FALSE(Peer::SingletonExists());
      });
  // The completing run is counted too, hence one less: with two allocations there are three runs,
  // and 2 is printed.
  std::printf("[ alloc    ] instance() (%s): %llu allocation sites\n",
              quon_testing::ModeName(mode),
              static_cast<unsigned long long>(runs - 1));
  // Where operator new is not counted, no allocation may be seen to fail and the first run may
  // already complete, so more than one run is demanded only where it is.
  if (quon_testing::CountsOperatorNew()) {
    EXPECT_GT(runs, 1u);
  }
}

TEST(SessionAllocInstance, FailOnceLeavesNoManagerAndTheNextCallTriesAgain) {
  ExpectInstanceFailsCleanly(quon_testing::FailureMode::kFailOnce);
}

// In one process with the test above, this one is skipped, because the other's completing run has
// already created the manager.
TEST(SessionAllocInstance, KeepFailingLeavesNoManagerAndTheNextCallTriesAgain) {
  ExpectInstanceFailsCleanly(quon_testing::FailureMode::kKeepFailing);
}

}  // namespace
}  // namespace QuonlibsecurityLite103
