// tiny_faults.h: the table of broken plug-ins: the tiny provider built once
// per fault (TESMO_TINY_FAULT in tiny_provider.cpp), each into
// plugins/tiny_fault_<fault>/ of the build tree, with the conformance case
// that must catch it. testing/plugins/CMakeLists.txt builds the plug-ins
// from this table.
#ifndef QUON_TESTING_PLUGINS_TINY_TINY_FAULTS_H_
#define QUON_TESTING_PLUGINS_TINY_TINY_FAULTS_H_

namespace quon_testing {

struct TinyFault {
  const char* fault;
  const char* caught_by;
};

// clang-format off
inline constexpr TinyFault kTinyFaults[] = {
    {"LookupKnowsEveryKey", "lookup-unknown-key"},
    {"SessionKeyIgnored", "context-lifetime"},
    {"ReleaseKeepsTheContext", "context-lifetime"},
    {"ReleaseAllDoesNothing", "release-all"},
    {"ProviderReleaseDoesNothing", "release-provider"},
    {"ProviderReleaseForgetsAll", "release-provider"},
    {"ContextsSurviveTerm", "term-package"},
    {"RevertUnchecked", "unmatched-revert"},
    {"ProofAlwaysRefused", "login"},
    {"ClientProofUnchecked", "login-changed-message"},
    {"ServerProofUnchecked", "login-changed-reply"},
    {"NoMessageTexts", "error-records"},
    {"ParameterWithoutName", "required-parameters"},
};
// clang-format on

}  // namespace quon_testing

#endif  // QUON_TESTING_PLUGINS_TINY_TINY_FAULTS_H_
