// The plug-in fault matrix seen through the session manager: every entry
// point that a manager operation reaches (SSOInitPackage, SSOTermPackage, the
// security-context entry points, SSOFreeString, SSOGetError, SSOFreeError),
// each throwing a standard exception, a class of the plug-in's own and an
// int, and answering every class of result, and every shape of error record,
// behind every operation in both its forms.
//
// In every cell the caller sees a SessionManagerException (the one exception
// that passes as the wrapper reports it is a failure to hand the plug-in's
// key back), the manager keeps its state, a failed call leaves the caller's
// out-argument as it was, and everything the plug-in handed out is back with
// it.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOSessionManager.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "src/session/SSOSessionManagerImpl.h"
#include "src/session/session_test_util.h"
#include "tamlib/strings.h"
#include "tamlib/trace.h"
#include "testing/alloc/alloc_injector.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/exception_text.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/plugin_faults.h"
#include "testing/support/scoped_registry.h"

namespace tesmo_script = quon_testing::tesmo_script;

namespace QuonlibsecurityLite103 {
namespace {

using Peer = SSOSessionManagerImplTestPeer;
using quon_testing::EndingOf;
using quon_testing::kPluginFaults;
using quon_testing::kReturned;
using quon_testing::ManagerXn;
using quon_testing::PluginFault;
using quon_testing::SSOXn;
using quon_testing::Thrown;
using quon_testing::Utf8;
using TamLib201::CapturingTraceSink;
using tesmo_script::Behaviour;
using tesmo_script::Entry;
using tesmo_script::ErrorRecord;
using tesmo_script::Throw;

constexpr auto UNINITIALIZED = SSOSessionManager::UNINITIALIZED;
constexpr auto UNMANAGED_SERVER = SSOSessionManager::UNMANAGED_SERVER;

// The plug-in's key, handed out by every acquire, also a failing one.
Behaviour Scripted(const PluginFault& fault) {
  Behaviour behaviour;
  behaviour.result = fault.result;
  behaviour.throws = fault.throws;
  behaviour.out_text = u"ctx";
  return behaviour;
}

std::string ManagerText(const std::string& details) {
  return Thrown(quon_testing::ManagerTextXn(details));
}
std::string ManagerCode(int32_t code) {
  return Thrown(quon_testing::CodeXn(code));
}

const ErrorRecord kRecord{{}, 7001, u"the details", {u"a1", u"a2"}};
std::string RecordEnding() {
  return Thrown(ManagerXn{7001, 4, {"a1", "a2"}, "the details"});
}

std::string Caught(const char* operation) {
  return ManagerText(std::string(operation) +
                     ": caught xn across DLL boundary");
}

// The caller's out-arguments.
struct Outs {
  SmartWCharString wide{u"old"};
  SmartAnsiString narrow{"old"};
  std::string Seen() const {
    return Utf8(TamLib201::SWCharString(wide.c_str())) + " / " + narrow.c_str();
  }
};

// One manager operation and what it reaches in the plug-in.
enum class Kind {
  kPlain,    // one call, success below 100
  kLookup,   // LookupSecurityContext: 0 found, anything else below 100 not
  kAcquire,  // acquire, hand the key back, associate
};

struct ManagerOp {
  std::string name;
  Entry entry;
  const char* caught;
  Kind kind;
  std::function<void(SSOSessionManager&, Outs&)> call;
  // What the out-arguments show after a successful call.
  std::string succeeded;
};

std::vector<ManagerOp> ManagerOps() {
  const SmartWCharString wideKey(u"LIBQUONSECURITYkey");
  const SmartAnsiString narrowKey("LIBQUONSECURITYkey");
  WCharParasArray wideParams(1);
  wideParams.SetAt(0, WCharParameter{u"user", u"alice", 1});
  AnsiParasArray narrowParams(1);
  narrowParams.SetAt(0, AnsiParameter{"user", "alice", 1});
  const std::string unchanged = "old / old";
  std::vector<ManagerOp> ops = {
      {"AcquireCurrentSecurityContext, wide",
       Entry::kSSOAcquireCurrentSecurityContext,
       "AcquireCurrentSecurityContext", Kind::kAcquire,
       [wideParams](SSOSessionManager& m, Outs& o) {
         m.AcquireCurrentSecurityContext(u"name", wideParams, o.wide);
       },
       "LIBQUONSECURITYctx / old"},
      {"AcquireCurrentSecurityContext, narrow",
       Entry::kSSOAcquireCurrentSecurityContext,
       "AcquireCurrentSecurityContext", Kind::kAcquire,
       [narrowParams](SSOSessionManager& m, Outs& o) {
         m.AcquireCurrentSecurityContext("name", narrowParams, o.narrow);
       },
       "old / LIBQUONSECURITYctx"},
      {"AcquireContext, wide", Entry::kSSOLookupSecurityContext,
       "LookupSecurityContext", Kind::kLookup,
       [wideKey](SSOSessionManager& m, Outs& o) {
         m.AcquireContext(wideKey, o.wide);
       },
       "LIBQUONSECURITYkey / old"},
      {"AcquireContext, narrow", Entry::kSSOLookupSecurityContext,
       "LookupSecurityContext", Kind::kLookup,
       [narrowKey](SSOSessionManager& m, Outs& o) {
         m.AcquireContext(narrowKey, o.narrow);
       },
       "old / LIBQUONSECURITYkey"},
      {"ReleaseAllSecurityContexts", Entry::kSSOReleaseAllSecurityContexts,
       "ReleaseAllSecurityContexts", Kind::kPlain,
       [](SSOSessionManager& m, Outs&) { m.ReleaseAllSecurityContexts(); },
       unchanged},
  };
  for (const quon_testing::KeyOperation& op : quon_testing::kKeyOperations) {
    ops.push_back(
        {std::string(op.name) + ", wide", op.entry, op.name, Kind::kPlain,
         [op, wideKey](SSOSessionManager& m, Outs&) { (m.*op.wide)(wideKey); },
         unchanged});
    ops.push_back({std::string(op.name) + ", narrow", op.entry, op.name,
                   Kind::kPlain,
                   [op, narrowKey](SSOSessionManager& m, Outs&) {
                     (m.*op.narrow)(narrowKey);
                   },
                   unchanged});
  }
  return ops;
}

int g_cells = 0;

// The singleton, initialised on the scriptable plug-in, with every trace and
// report captured.
class SessionFaultTest : public ::testing::Test {
 protected:
  SessionFaultTest() { tesmo_script::Reset(); }

  void SetUp() override {
    manager_.InitPackage();
    ASSERT_EQ(manager_.GetType(), UNMANAGED_SERVER);
    wrapper_ = Peer::Wrapper(manager_).get();
    cache_ = Peer::Cache(manager_).get();
  }

  void TearDown() override {
    if (manager_.GetType() != UNINITIALIZED) manager_.TermPackage();
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
    std::printf("[ faults   ] %s: %d cells\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                g_cells);
    g_cells = 0;
  }

  // Calls `op` with `entry` scripted by `behaviour`, the entry point the
  // operation is named for answering `opResult` unless it is `entry`, the
  // entry points of `others` as they say, the rest succeeding, and `record`
  // for an error result. Checks
  // that the manager is as it was, that a failed call left the caller's
  // out-arguments alone, and that the plug-in has everything back.
  std::string Cell(
      const ManagerOp& op, Entry entry, const Behaviour& behaviour,
      const std::optional<ErrorRecord>& record = kRecord, uint32_t opResult = 0,
      const std::vector<std::pair<Entry, Behaviour>>& others = {}) {
    ++g_cells;
    tesmo_script::Reset();
    sink_.Clear();
    tesmo_script::SetBehaviour(op.entry,
                               Scripted({"", Throw::kNothing, opResult}));
    tesmo_script::SetBehaviour(entry, behaviour);
    for (const auto& [other, otherBehaviour] : others) {
      tesmo_script::SetBehaviour(other, otherBehaviour);
    }
    tesmo_script::SetErrorRecord(record);
    Outs outs;
    const std::string ending = EndingOf([&] { op.call(manager_, outs); });
    EXPECT_EQ(outs.Seen(), ending == kReturned ? op.succeeded : "old / old");
    EXPECT_EQ(manager_.GetType(), UNMANAGED_SERVER);
    EXPECT_EQ(Peer::Wrapper(manager_).get(), wrapper_);
    EXPECT_EQ(Peer::Cache(manager_).get(), cache_);
    EXPECT_TRUE(tesmo_script::GetLife().initialised);
    EXPECT_TRUE(tesmo_script::AllHandedBack());
    return ending;
  }

  // Declared first: the manager reports into it until the test ends.
  CapturingTraceSink sink_;
  quon_testing::ScopedRegistry registry_{quon_testing::ScriptablePluginDir()};
  SSOSessionManagerImpl& manager_ = Peer::Manager();
  const void* wrapper_ = nullptr;
  const void* cache_ = nullptr;
};

// What an operation ends in when the entry point it is named for has `fault`.
std::string Expected(const ManagerOp& op, const PluginFault& fault) {
  if (fault.Throws()) return Caught(op.caught);
  if (op.kind == Kind::kLookup) {
    if (fault.result == 0) return kReturned;
    if (fault.result < 100 || fault.result == 103) return ManagerCode(61211);
  }
  return fault.IsErrorResult() ? RecordEnding() : kReturned;
}

TEST_F(SessionFaultTest, EveryEntryPointFaultArrivesAsSessionManagerException) {
  for (const ManagerOp& op : ManagerOps()) {
    for (const PluginFault& fault : kPluginFaults) {
      SCOPED_TRACE(op.name + ": the entry point " + fault.name);
      EXPECT_EQ(Cell(op, op.entry, Scripted(fault)), Expected(op, fault));
    }
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
}

// The keys the plug-in was asked to release contexts with since the last
// Reset, as it recorded them.
std::vector<std::string> ReleasedKeys() {
  std::vector<std::string> keys;
  for (const tesmo_script::Call& call :
       tesmo_script::CallsTo(Entry::kSSOReleaseSecurityContext)) {
    keys.push_back(call.args.at(0));
  }
  return keys;
}

// After a failed acquire, the context that the plug-in created is released
// with the plug-in's own key: the caller never learns a key to release it.
std::vector<std::string> ReleasedAfter(const std::string& ending) {
  if (ending == kReturned) return {};
  return {tesmo_script::TextArg(u"ctx")};
}

TEST_F(SessionFaultTest,
       FaultsAfterTheAcquireReleaseTheContextHandTheKeyBackKeepTheOutKey) {
  for (const ManagerOp& op : ManagerOps()) {
    if (op.kind != Kind::kAcquire) continue;
    for (const PluginFault& fault : kPluginFaults) {
      {
        SCOPED_TRACE(op.name + ": SSOAssociateSecurityContext " + fault.name);
        const std::string ending =
            Cell(op, Entry::kSSOAssociateSecurityContext, Scripted(fault));
        EXPECT_EQ(ending, fault.Throws() ? Caught("AssociateSecurityContext")
                          : fault.IsErrorResult() ? RecordEnding()
                                                  : kReturned);
        EXPECT_EQ(ReleasedKeys(), ReleasedAfter(ending));
      }
      {
        // Handing the key back is the one call whose failure passes as the
        // wrapper reports it; the plug-in has taken the key back all the
        // same.
        SCOPED_TRACE(op.name + ": SSOFreeString " + fault.name);
        const std::string ending =
            Cell(op, Entry::kSSOFreeString, Scripted(fault));
        EXPECT_EQ(
            ending,
            fault.Throws() ? Thrown(quon_testing::TextXn(
                                 "FreeString: caught xn across DLL boundary"))
            : fault.IsErrorResult()
                ? Thrown(SSOXn{fault.result, 7001, {"a1", "a2"}, "the details"})
                : kReturned);
        EXPECT_EQ(ReleasedKeys(), ReleasedAfter(ending));
      }
    }
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
}

TEST_F(SessionFaultTest, AFailedReleaseOfAnUnclaimedContextChangesNoEnding) {
  const PluginFault kRefused{"answers 150", Throw::kNothing, 150};
  for (const ManagerOp& op : ManagerOps()) {
    if (op.kind != Kind::kAcquire) continue;
    for (const PluginFault& fault : kPluginFaults) {
      SCOPED_TRACE(op.name +
                   ": association refused, SSOReleaseSecurityContext " +
                   fault.name);
      EXPECT_EQ(Cell(op, Entry::kSSOAssociateSecurityContext,
                     Scripted(kRefused), kRecord, 0,
                     {{Entry::kSSOReleaseSecurityContext, Scripted(fault)}}),
                RecordEnding());
      EXPECT_EQ(ReleasedKeys(), ReleasedAfter(RecordEnding()));
    }
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
}

TEST_F(SessionFaultTest,
       FaultsOfSSOGetErrorAndSSOFreeErrorBehindEveryOperation) {
  for (const ManagerOp& op : ManagerOps()) {
    for (const PluginFault& fault : kPluginFaults) {
      for (const Entry entry : {Entry::kSSOGetError, Entry::kSSOFreeError}) {
        SCOPED_TRACE(op.name + ": " + tesmo_script::EntryName(entry) + " " +
                     fault.name);
        const std::string caught =
            std::string("ThrowException: caught xn across DLL boundary -- ") +
            (entry == Entry::kSSOGetError ? "GetError" : "FreeError");
        EXPECT_EQ(Cell(op, entry, Scripted(fault), kRecord, 150),
                  fault.Throws() ? ManagerText(caught) : RecordEnding());
      }
    }
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
}

TEST_F(SessionFaultTest, EveryErrorRecordShapeBehindEveryOperation) {
  const char16_t kUnpaired[] = {u'd', 0xD800, 0};
  struct Shape {
    const char* name;
    std::optional<ErrorRecord> record;
    std::string expected;
  };
  const Shape kShapes[] = {
      {"no record", std::nullopt, ManagerCode(49709)},
      {"neither details nor arguments", ErrorRecord{{}, 7002, std::nullopt, {}},
       ManagerCode(7002)},
      {"details only", ErrorRecord{{}, 7003, u"only details", {}},
       Thrown(ManagerXn{7003, 4, {}, "only details"})},
      {"four arguments", ErrorRecord{{}, 7004, u"d", {u"1", u"2", u"3", u"4"}},
       Thrown(ManagerXn{7004, 4, {"1", "2", "3", "4"}, "d"})},
      {"an argument chain without an end",
       ErrorRecord{{},
                   7007,
                   u"d",
                   {u"1", u"2"},
                   /*args_loop=*/true,
                   /*loop_to=*/1},
       Thrown(ManagerXn{7007, 4, {"1", "2"}, "d"})},
      {"an errCode other than the one asked about",
       ErrorRecord{151, 7005, u"d", {}}, Thrown(ManagerXn{7005, 4, {}, "d"})},
      {"a code of category 0", ErrorRecord{{}, 42031, u"d", {}},
       Thrown(ManagerXn{42031, 0, {}, "d"})},
      {"a code of category 1", ErrorRecord{{}, 50052, u"d", {}},
       Thrown(ManagerXn{50052, 1, {}, "d"})},
      {"a code of category 2", ErrorRecord{{}, 61220, u"d", {}},
       Thrown(ManagerXn{61220, 2, {}, "d"})},
      {"a code of category 3", ErrorRecord{{}, 61217, u"d", {}},
       Thrown(ManagerXn{61217, 3, {}, "d"})},
      {"message code 0", ErrorRecord{{}, 0, u"d", {}},
       Thrown(ManagerXn{61218, 4, {}, "d"})},
      {"a negative message code", ErrorRecord{{}, -5, u"d", {}},
       Thrown(ManagerXn{61218, 4, {}, "d"})},
      {"texts that cannot be narrowed",
       ErrorRecord{{},
                   7006,
                   std::u16string(kUnpaired),
                   {std::u16string(kUnpaired), u"ok"}},
       Thrown(ManagerXn{7006, 4, {"?", "ok"}, "?"})},
  };
  const PluginFault kError{"answers 150", Throw::kNothing, 150};
  for (const ManagerOp& op : ManagerOps()) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(op.name + ": " + shape.name);
      EXPECT_EQ(Cell(op, op.entry, Scripted(kError), shape.record),
                shape.expected);
    }
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
}

TEST_F(SessionFaultTest, SSOInitPackageFaultsRollTheManagerBack) {
  for (const PluginFault& fault : kPluginFaults) {
    SCOPED_TRACE(std::string("SSOInitPackage ") + fault.name);
    ++g_cells;
    manager_.TermPackage();
    tesmo_script::Reset();
    tesmo_script::SetBehaviour(Entry::kSSOInitPackage, Scripted(fault));
    tesmo_script::SetErrorRecord(kRecord);
    const std::string ending = EndingOf([&] { manager_.InitPackage(); });
    if (fault.Throws()) {
      EXPECT_EQ(ending, ManagerText("Init: caught xn across DLL boundary -- "
                                    "InitPackage"));
    } else if (fault.IsErrorResult()) {
      EXPECT_EQ(ending, ManagerText("Error: CSSOWrapper is not initialized."));
    } else {
      EXPECT_EQ(ending, kReturned);
    }
    if (ending != kReturned) {
      EXPECT_EQ(manager_.GetType(), UNINITIALIZED);
      EXPECT_FALSE(Peer::Wrapper(manager_));
      EXPECT_FALSE(Peer::Cache(manager_));
      EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
      EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOGetError), 0u);
      tesmo_script::Reset();
      manager_.InitPackage();
    }
    EXPECT_EQ(manager_.GetType(), UNMANAGED_SERVER);
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
}

TEST_F(SessionFaultTest, SSOTermPackageFaultsStillEndTheManager) {
  for (const PluginFault& fault : kPluginFaults) {
    SCOPED_TRACE(std::string("SSOTermPackage ") + fault.name);
    ++g_cells;
    if (manager_.GetType() == UNINITIALIZED) manager_.InitPackage();
    tesmo_script::Reset();
    tesmo_script::SetBehaviour(Entry::kSSOTermPackage, Scripted(fault));
    EXPECT_EQ(EndingOf([&] { manager_.TermPackage(); }), kReturned);
    EXPECT_EQ(manager_.GetType(), UNINITIALIZED);
    EXPECT_FALSE(Peer::Wrapper(manager_));
    EXPECT_FALSE(Peer::Cache(manager_));
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
    EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOTermPackage), 1u);
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
}

}  // namespace
}  // namespace QuonlibsecurityLite103
