// The plug-in fault matrix of the wrapper: every one of the 21 entry points,
// reached through the wrapper operation that calls it, throwing a standard
// exception, a class of the plug-in's own and an int, and answering every
// class of result; SSOGetError and SSOFreeError failing, and every shape of
// error record, behind every guarded operation.
//
// In every cell nothing but a CSSOException leaves the wrapper, the result
// is judged as the operation documents, the wrapper stays as it was, and
// everything the plug-in handed out goes back to it: the error record through
// the wrapper, the out-values through the caller.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "tamlib/strings.h"
#include "tamlib/trace.h"
#include "testing/alloc/alloc_injector.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/exception_text.h"
#include "testing/support/guarded_ops.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/plugin_faults.h"
#include "testing/support/scoped_registry.h"
#include "testing/support/test_checks.h"

namespace tesmo_script = quon_testing::tesmo_script;

namespace QuonlibsecurityLite103 {
namespace {

using Peer = CSSOWrapperTestPeer;
using quon_testing::AssertConditions;
using quon_testing::GuardedOp;
using quon_testing::Judge;
using quon_testing::kPluginFaults;
using quon_testing::Outs;
using quon_testing::PluginFault;
using quon_testing::SSOXn;
using quon_testing::Thrown;
using TamLib201::CapturingTraceSink;
using tesmo_script::Behaviour;
using tesmo_script::Entry;
using tesmo_script::ErrorRecord;
using tesmo_script::Throw;

Behaviour Scripted(const PluginFault& fault) {
  Behaviour behaviour = quon_testing::HandingOutEverything(fault.result);
  behaviour.throws = fault.throws;
  return behaviour;
}

// How a call ended, as one comparable text.
std::string Returned(uint32_t value) {
  return "returned " + std::to_string(value);
}
std::string TextThrown(const std::string& details) {
  return Thrown(quon_testing::TextXn(details));
}

std::string EndingOf(const std::function<uint32_t()>& call) {
  uint32_t value = 0;
  const std::string ending = quon_testing::EndingOf([&] { value = call(); });
  return ending == quon_testing::kReturned ? Returned(value) : ending;
}

// The record every error result is described by, unless a cell says
// otherwise, and what the wrapper makes of it.
const ErrorRecord kRecord{{}, 7001, u"the details", {u"a1", u"a2"}};
std::string RecordThrown(uint32_t result) {
  return Thrown(SSOXn{result, 7001, {"a1", "a2"}, "the details"});
}

constexpr uint32_t kErrorResult = 150;

// The cells of the matrix, counted for the summary.
int g_cells = 0;

class WrapperFaultTest : public ::testing::Test {
 protected:
  WrapperFaultTest() { tesmo_script::Reset(); }

  void TearDown() override {
    std::printf("[ faults   ] %s: %d cells\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                g_cells);
    g_cells = 0;
  }

  void SetUp() override {
    wrapper_.InitPackage();
    ASSERT_TRUE(Peer::IsInitialized(wrapper_));
  }

  // Calls `op` with `entry` scripted by `behaviour` and an error record;
  // answers how it ended. Checks that nothing the plug-in handed out stays
  // out and that the wrapper is still initialised.
  std::string Cell(const GuardedOp& op, Entry entry, const Behaviour& behaviour,
                   const std::optional<ErrorRecord>& record = kRecord) {
    ++g_cells;
    tesmo_script::Reset();
    sink_.Clear();
    tesmo_script::SetBehaviour(
        op.entry, quon_testing::HandingOutEverything(kErrorResult));
    tesmo_script::SetBehaviour(entry, behaviour);
    tesmo_script::SetErrorRecord(record);
    Outs outs;
    if (op.frees) quon_testing::HandOutForFreeing(outs);
    const std::string ending =
        EndingOf([&] { return op.call(wrapper_, outs); });
    quon_testing::GiveBack(outs);
    EXPECT_TRUE(tesmo_script::AllHandedBack());
    EXPECT_TRUE(Peer::IsInitialized(wrapper_));
    return ending;
  }

  // Declared first: the wrapper reports into it until it is destroyed.
  CapturingTraceSink sink_;
  quon_testing::ScopedRegistry registry_{quon_testing::ScriptablePluginDir()};
  CSSOWrapper wrapper_;
};

TEST_F(WrapperFaultTest, EveryGuardedEntryPointFaultIsJudgedAndStopped) {
  for (const GuardedOp& op : quon_testing::GuardedOps()) {
    for (const PluginFault& fault : kPluginFaults) {
      SCOPED_TRACE(std::string(op.name) + ": the entry point " + fault.name);
      std::string expected;
      bool describes = false;
      if (fault.throws != Throw::kNothing) {
        expected = TextThrown(op.caught_text);
      } else if (const std::optional<uint32_t> value = quon_testing::Judged(
                     op.judge, fault.result, /*producedBytes=*/true)) {
        expected = Returned(*value);
      } else {
        expected = RecordThrown(fault.result);
        describes = true;
      }
      EXPECT_EQ(Cell(op, op.entry, Scripted(fault)), expected);
      EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOGetError),
                describes ? 1 : 0);
      const bool reported = op.judge == Judge::kReportOnly &&
                            fault.throws == Throw::kNothing &&
                            fault.result >= 100;
      const std::string message = "GetMessageContent failed.";
      EXPECT_EQ(sink_.HasAssert("false", &message), reported);
    }
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
}

// A plain success of a login step becomes 2 when no output buffer came.
TEST_F(WrapperFaultTest, ALoginStepThatAnswers0WithoutABufferIsDone) {
  for (const GuardedOp& op : quon_testing::GuardedOps()) {
    if (op.judge != Judge::kStartLogin && op.judge != Judge::kLoginStep) {
      continue;
    }
    SCOPED_TRACE(op.name);
    Behaviour noBuffer;
    noBuffer.out_text = u"text";
    EXPECT_EQ(Cell(op, op.entry, noBuffer), Returned(2));
  }
}

TEST_F(WrapperFaultTest,
       FaultsOfSSOGetErrorAndSSOFreeErrorBehindEveryOperation) {
  for (const GuardedOp& op : quon_testing::GuardedOps()) {
    if (op.judge == Judge::kReportOnly) continue;
    for (const PluginFault& fault : kPluginFaults) {
      {
        SCOPED_TRACE(std::string(op.name) + ": SSOGetError " + fault.name);
        // Its result is not looked at; only a throw changes the outcome,
        // and then nothing was handed out to free.
        EXPECT_EQ(Cell(op, Entry::kSSOGetError, Scripted(fault)),
                  fault.throws != Throw::kNothing
                      ? TextThrown("ThrowException: caught xn across DLL "
                                   "boundary -- GetError")
                      : RecordThrown(kErrorResult));
        EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOFreeError),
                  fault.throws != Throw::kNothing ? 0u : 1u);
      }
      {
        SCOPED_TRACE(std::string(op.name) + ": SSOFreeError " + fault.name);
        EXPECT_EQ(Cell(op, Entry::kSSOFreeError, Scripted(fault)),
                  fault.throws != Throw::kNothing
                      ? TextThrown("ThrowException: caught xn across DLL "
                                   "boundary -- FreeError")
                      : RecordThrown(kErrorResult));
        EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOFreeError), 1u);
      }
    }
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
}

TEST_F(WrapperFaultTest, EveryErrorRecordShapeBehindEveryOperation) {
  const char16_t kUnpaired[] = {u'd', 0xDC00, 0};
  struct Shape {
    const char* name;
    std::optional<ErrorRecord> record;
    std::string expected;
    std::vector<std::string> asserts;
  };
  const Shape kShapes[] = {
      {"no record", std::nullopt, Thrown(SSOXn{100, 49709, {}, ""}), {}},
      {"neither details nor arguments",
       ErrorRecord{{}, 7002, std::nullopt, {}},
       Thrown(SSOXn{kErrorResult, 7002, {}, ""}),
       {}},
      {"details only",
       ErrorRecord{{}, 7003, u"only details", {}},
       Thrown(SSOXn{kErrorResult, 7003, {}, "only details"}),
       {}},
      {"three arguments",
       ErrorRecord{{}, 7004, u"d", {u"1", u"2", u"3"}},
       Thrown(SSOXn{kErrorResult, 7004, {"1", "2", "3"}, "d"}),
       {}},
      {"four arguments",
       ErrorRecord{{}, 7005, u"d", {u"1", u"2", u"3", u"4"}},
       Thrown(SSOXn{kErrorResult, 7005, {"1", "2", "3", "4"}, "d"}),
       {"nParams <= 3"}},
      {"an argument chain without an end",
       ErrorRecord{{}, 7009, u"d", {u"1", u"2"}, /*args_loop=*/true},
       Thrown(SSOXn{kErrorResult, 7009, {"1", "2"}, "d"}),
       {}},
      {"an errCode other than the one asked about",
       ErrorRecord{kErrorResult + 1, 7006, u"d", {}},
       Thrown(SSOXn{kErrorResult, 7006, {}, "d"}),
       {"i_ErrorCode == pXn->errCode"}},
      {"empty texts",
       ErrorRecord{{}, 7007, u"", {u"", u""}},
       Thrown(SSOXn{kErrorResult, 7007, {"", ""}, ""}),
       {}},
      {"message code 0",
       ErrorRecord{{}, 0, u"d", {}},
       Thrown(SSOXn{kErrorResult, 0, {}, "d"}),
       {}},
      {"a negative message code",
       ErrorRecord{{}, -5, u"d", {}},
       Thrown(SSOXn{kErrorResult, -5, {}, "d"}),
       {}},
      {"details with an unpaired surrogate",
       ErrorRecord{{}, 7008, std::u16string(kUnpaired), {}},
       Thrown(SSOXn{kErrorResult, 7008, {}, "(not convertible)"}),
       {}},
  };
  for (const GuardedOp& op : quon_testing::GuardedOps()) {
    if (op.judge == Judge::kReportOnly) continue;
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(std::string(op.name) + ": " + shape.name);
      EXPECT_EQ(
          Cell(op, op.entry, quon_testing::HandingOutEverything(kErrorResult),
               shape.record),
          shape.expected);
      EXPECT_EQ(AssertConditions(sink_), shape.asserts);
      EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOFreeError),
                shape.record ? 1u : 0u);
    }
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
}

// SSOInitPackage and SSOTermPackage, reached through InitPackage and
// TermPackage of a wrapper of their own.
TEST(WrapperLifecycleFaults,
     SSOInitPackageFaultsLeaveTheWrapperLoadedNotInitialised) {
  const CapturingTraceSink sink;
  const quon_testing::ScopedRegistry registry(
      quon_testing::ScriptablePluginDir());
  for (const PluginFault& fault : kPluginFaults) {
    SCOPED_TRACE(std::string("SSOInitPackage ") + fault.name);
    ++g_cells;
    tesmo_script::Reset();
    tesmo_script::SetBehaviour(Entry::kSSOInitPackage, Scripted(fault));
    tesmo_script::SetErrorRecord(kRecord);
    {
      CSSOWrapper wrapper;
      const std::string ending = EndingOf([&]() -> uint32_t {
        wrapper.InitPackage();
        return 0;
      });
      const bool initialises =
          fault.throws == Throw::kNothing && fault.result < 100;
      if (fault.throws != Throw::kNothing) {
        EXPECT_EQ(ending, TextThrown("Init: caught xn across DLL boundary -- "
                                     "InitPackage"));
      } else if (!initialises) {
        // The package is not initialised, so nothing is asked of the
        // plug-in's error record.
        EXPECT_EQ(ending, TextThrown("Error: CSSOWrapper is not initialized."));
      } else {
        EXPECT_EQ(ending, Returned(0));
      }
      EXPECT_EQ(Peer::IsInitialized(wrapper), initialises);
      EXPECT_TRUE(Peer::HasLibrary(wrapper));
      EXPECT_EQ(Peer::ResolvedEntryPoints(wrapper), 21);
      EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOGetError), 0u);
    }
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
    EXPECT_TRUE(tesmo_script::AllHandedBack());
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
  std::printf("[ faults   ] SSOInitPackage: %d cells\n", g_cells);
  g_cells = 0;
}

TEST(WrapperLifecycleFaults, SSOTermPackageFaultsStillTerminateAndUnload) {
  const CapturingTraceSink sink;
  const quon_testing::ScopedRegistry registry(
      quon_testing::ScriptablePluginDir());
  for (const PluginFault& fault : kPluginFaults) {
    SCOPED_TRACE(std::string("SSOTermPackage ") + fault.name);
    ++g_cells;
    tesmo_script::Reset();
    CSSOWrapper wrapper;
    wrapper.InitPackage();
    tesmo_script::SetBehaviour(Entry::kSSOTermPackage, Scripted(fault));
    EXPECT_EQ(EndingOf([&]() -> uint32_t {
                wrapper.TermPackage();
                return 0;
              }),
              Returned(0));
    EXPECT_FALSE(Peer::IsInitialized(wrapper));
    EXPECT_FALSE(Peer::HasLibrary(wrapper));
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
    EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOGetError), 0u);
  }
  EXPECT_FALSE(quon_testing::LeaksFound());
  std::printf("[ faults   ] SSOTermPackage: %d cells\n", g_cells);
  g_cells = 0;
}

}  // namespace
}  // namespace QuonlibsecurityLite103
