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

namespace tesmo_script = quon_testing::tesmo_script;

namespace QuonlibsecurityLite103 {
namespace {

using tesmo_script::Entry;

void ScriptAnErrorResultWithARecord() {
  tesmo_script::Reset();
  tesmo_script::Behaviour error;
  error.result = 150;
  tesmo_script::SetBehaviour(Entry::kSSOImpersonate, error);
  tesmo_script::SetErrorRecord(
      tesmo_script::ErrorRecord{{}, 7001, u"the details", {u"one", u"two"}});
}

TEST(WrapperMemory, TheErrorRecordGoesBackWhereverMemoryRunsOut) {
  if (!quon_testing::CountsOperatorNew()) {
    GTEST_SKIP() << "operator new is not counted in this build";
  }
  tesmo_script::Reset();
  const quon_testing::ScopedRegistry registry(
      quon_testing::ScriptablePluginDir());
  CSSOWrapper wrapper;
  wrapper.InitPackage();
  ScriptAnErrorResultWithARecord();

  bool ran_out_with_a_record_out = false;
  quon_testing::ForEachAllocationFailure(
      quon_testing::FailureMode::kFailOnce,
      [&] { wrapper.Impersonate(u"key"); },
      [&](const quon_testing::AllocRun& run) {
        SCOPED_TRACE(run.failAt);
        // Either the plug-in's description, the text of a failure inside the
        // plug-in, or the lack of memory itself; never anything else.
        const bool bad_alloc = quon_testing::ErrorAs<std::bad_alloc>(run.error);
        EXPECT_TRUE(bad_alloc ||
                    quon_testing::ErrorAs<CSSOException>(run.error) != nullptr);
        if (bad_alloc &&
            tesmo_script::HandoutsOf(tesmo_script::Kind::kErrorRecord)
                    .handed_out == 1) {
          ran_out_with_a_record_out = true;
        }
        EXPECT_TRUE(tesmo_script::AllHandedBack());
        EXPECT_FALSE(quon_testing::LeaksFound());
        ScriptAnErrorResultWithARecord();
      });
  EXPECT_TRUE(ran_out_with_a_record_out);
}

}  // namespace
}  // namespace QuonlibsecurityLite103
