// CSSOWrapper when memory runs out on its way from an error result to the
// exception: nothing the plug-in handed out may stay out.

#include <gtest/gtest.h>

#include <new>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "testing/alloc/alloc_injector.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"

namespace QuonlibsecurityLite103 {
namespace {

using TesmoScript::Entry;

void ScriptAnErrorResultWithARecord() {
  TesmoScript::Reset();
  TesmoScript::Behaviour error;
  error.result = 150;
  TesmoScript::SetBehaviour(Entry::kSSOImpersonate, error);
  TesmoScript::SetErrorRecord(
      TesmoScript::ErrorRecord{{}, 7001, u"the details", {u"one", u"two"}});
}

TEST(WrapperMemory, TheErrorRecordGoesBackWhereverMemoryRunsOut) {
  if (!quon_alloc::CountsOperatorNew()) {
    GTEST_SKIP() << "operator new is not counted in this build";
  }
  TesmoScript::Reset();
  const QuonTest::ScopedRegistry registry(QuonTest::ScriptablePluginDir());
  CSSOWrapper wrapper;
  wrapper.InitPackage();
  ScriptAnErrorResultWithARecord();

  bool ran_out_with_a_record_out = false;
  quon_alloc::ForEachAllocationFailure(
      quon_alloc::FailureMode::kFailOnce, [&] { wrapper.Impersonate(u"key"); },
      [&](const quon_alloc::AllocRun& run) {
        SCOPED_TRACE(run.failAt);
        // Either the plug-in's description, the text of a failure inside the
        // plug-in, or the lack of memory itself; never anything else.
        const bool bad_alloc = quon_alloc::ErrorAs<std::bad_alloc>(run.error);
        EXPECT_TRUE(bad_alloc ||
                    quon_alloc::ErrorAs<CSSOException>(run.error) != nullptr);
        if (bad_alloc &&
            TesmoScript::HandoutsOf(TesmoScript::Kind::kErrorRecord)
                    .handed_out == 1) {
          ran_out_with_a_record_out = true;
        }
        EXPECT_TRUE(TesmoScript::AllHandedBack());
        EXPECT_FALSE(quon_alloc::LeaksFound());
        ScriptAnErrorResultWithARecord();
      });
  EXPECT_TRUE(ran_out_with_a_record_out);
}

}  // namespace
}  // namespace QuonlibsecurityLite103
