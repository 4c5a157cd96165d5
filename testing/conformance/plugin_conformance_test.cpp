// The conformance cases of plugins/conformance (the same ones `ssotool
// conform` runs), against every provider of this tree, and the table of
// broken plug-ins that shows each case catching the fault it is for: the
// tiny provider built once per fault, each with one fault only.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "plugins/conformance/conformance_cases.h"
#include "testing/conformance/plugin_subjects.h"
#include "testing/plugins/tiny/tiny_faults.h"

namespace quon_testing {
namespace {

using tesmo_conformance::Outcome;
using tesmo_conformance::Verdict;
using tesmo_conformance::VerdictName;

struct SubjectParam {
  const char* name;
  std::function<std::unique_ptr<PluginSubject>()> make;
};

void PrintTo(const SubjectParam& param, std::ostream* os) { *os << param.name; }

class PluginConformance
    : public ::testing::TestWithParam<std::tuple<SubjectParam, std::string>> {};

TEST_P(PluginConformance, PassesTheCase) {
  const auto& [param, case_name] = GetParam();
  std::unique_ptr<PluginSubject> subject = param.make();
  if (std::optional<std::string> missing = subject->Missing())
    GTEST_SKIP() << *missing;
  const tesmo_conformance::Options options = subject->Prepare();
  const Outcome outcome =
      tesmo_conformance::RunCase(case_name, subject->Dir(), options);
  EXPECT_EQ(outcome.verdict, Verdict::kPassed)
      << case_name << " " << VerdictName(outcome.verdict) << ": "
      << outcome.reason;
}

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const tesmo_conformance::CaseInfo& info : tesmo_conformance::Cases())
    names.emplace_back(info.name);
  return names;
}

std::string TestName(
    const ::testing::TestParamInfo<PluginConformance::ParamType>& info) {
  std::string name =
      std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, PluginConformance,
    ::testing::Combine(
        ::testing::Values(SubjectParam{"Reference", MakeReferenceSubject},
                          SubjectParam{"Kerberos", MakeKerberosSubject},
                          SubjectParam{"Tiny",
                                       [] { return MakeTinySubject(); }}),
        ::testing::ValuesIn(CaseNames())),
    TestName);

class TinyFaultConformance : public ::testing::TestWithParam<TinyFault> {};

TEST_P(TinyFaultConformance, FailsTheCaseForItsFault) {
  std::unique_ptr<PluginSubject> subject = MakeTinySubject(GetParam().fault);
  const tesmo_conformance::Options options = subject->Prepare();
  const Outcome outcome =
      tesmo_conformance::RunCase(GetParam().caught_by, subject->Dir(), options);
  EXPECT_EQ(outcome.verdict, Verdict::kFailed)
      << GetParam().caught_by << " did not catch " << GetParam().fault;
  EXPECT_NE(outcome.name, "load") << outcome.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TinyFaultConformance, ::testing::ValuesIn(kTinyFaults),
    [](const ::testing::TestParamInfo<TinyFault>& param_info) {
      return std::string(param_info.param.fault);
    });

}  // namespace
}  // namespace quon_testing
