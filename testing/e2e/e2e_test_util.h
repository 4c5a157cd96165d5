// e2e_test_util.h: the login steps of the end-to-end tests, run through a
// CSSOWrapper and made comparable: a step's result and message, or the
// CSSOException that refused it.
//
// Thread safety: as the wrapper's guarded operations; the outcomes are
// values.
#ifndef QUON_TESTING_E2E_E2E_TEST_UTIL_H_
#define QUON_TESTING_E2E_E2E_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "testing/support/exception_text.h"

namespace quon_testing {

using Bytes = std::vector<unsigned char>;

// The wrapper's answer to one login step: its result and the message it
// produced (copied, the plug-in's buffer handed back at once), or the
// refusal.
struct StepOutcome {
  uint32_t result = 0;
  Bytes message;
  std::optional<std::string> user;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<SSOXn> refusal;
};

// Runs `call(&bytes, &length)`, a step of `wrapper`, and hands the
// plug-in's buffer back at once.
template <typename Call>
StepOutcome RunStep(QuonlibsecurityLite103::CSSOWrapper& wrapper, Call call) {
  StepOutcome outcome;
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  try {
    outcome.result = call(&bytes, &length);
  } catch (const QuonlibsecurityLite103::CSSOException& xn) {
    outcome.refusal = XnOf(xn);
  }
  if (bytes != nullptr) {
    outcome.message.assign(bytes, bytes + length);
    wrapper.FreeBuffer(bytes);
  }
  return outcome;
}

// A server step: AcceptLogin of `provider` as `server`, with the user and
// the attributes it authenticated, all handed back.
inline StepOutcome AcceptStep(QuonlibsecurityLite103::CSSOWrapper& wrapper,
                              const char16_t* provider, const char16_t* server,
                              const Bytes& message) {
  linkedParasList* attributes = nullptr;
  char16_t* user = nullptr;
  StepOutcome outcome = RunStep(wrapper, [&](unsigned char** bytes,
                                             uint64_t* length) {
    return wrapper.AcceptLogin(provider, server, message.data(), message.size(),
                               bytes, length, &attributes, &user);
  });
  if (user != nullptr) {
    outcome.user = Utf8(user);
    wrapper.FreeString(user);
  }
  for (const linkedParasList* node = attributes; node != nullptr;
       node = node->next)
    outcome.attributes.emplace_back(Utf8(node->name), Utf8(node->value));
  wrapper.FreeParams(attributes);
  return outcome;
}

// A refusal as a provider describes it: its result (never the 3 of a failed
// exchange), its message code, details naming the entry point; and the
// provider has a message text for the code.
inline void ExpectProviderRefusal(QuonlibsecurityLite103::CSSOWrapper& wrapper,
                                  const StepOutcome& outcome, uint32_t result,
                                  int32_t msg_code,
                                  const std::string& entry_point) {
  ASSERT_TRUE(outcome.refusal) << "the step was not refused";
  EXPECT_EQ(outcome.refusal->result, result);
  EXPECT_EQ(outcome.refusal->code, msg_code);
  EXPECT_EQ(outcome.refusal->details.rfind(entry_point + ": ", 0), 0u)
      << outcome.refusal->details;
  char16_t* text = nullptr;
  wrapper.GetMessageContent(outcome.refusal->code, &text);
  ASSERT_NE(text, nullptr);
  const std::string message = Utf8(text);
  EXPECT_FALSE(message.empty());
  EXPECT_NE(message, kNotConvertible);
  wrapper.FreeString(text);
}

}  // namespace quon_testing

#endif  // QUON_TESTING_E2E_E2E_TEST_UTIL_H_
