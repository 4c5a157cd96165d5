// errors.h: the failures of the reference provider, their message codes and
// texts, and the codes the kit answers its own failures with.
//
// Thread safety: pure functions and constants; call from any thread.
// Secrets and context keys never go into a ProviderError: the error is
// handed out to callers, who may log it.
#ifndef TESMO_REFERENCE_ERRORS_H_
#define TESMO_REFERENCE_ERRORS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/kit/guard.h"
#include "plugins/kit/provider_error.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

// The message code that goes with a result code.
constexpr int32_t MessageCodeFor(uint32_t result) {
  return kTesmoRefMsgBase + static_cast<int32_t>(result);
}

// Throws the tesmo_kit::ProviderError of `result`, with its message code.
// REQUIRES: `result` is one of the TesmoRefResult error codes, at most
// tesmo_kit::kMaxErrorArgs arguments (more are dropped).
[[noreturn]] void Fail(uint32_t result, std::vector<std::u16string> args,
                       std::u16string details);

// The message text of a message code, with %1 to %3 for its arguments, or
// nullopt for a code of no failure of ours.
std::optional<std::u16string_view> MessageText(int32_t msg_code);

// What the entry points answer for the failures that the kit detects.
inline constexpr tesmo_kit::FailureCode ReferenceFailure(
    TesmoRefResult result) {
  return {result, MessageCodeFor(result)};
}
inline constexpr tesmo_kit::ProviderCodes kReferenceCodes = {
    .invalid_argument = ReferenceFailure(kTesmoRefInvalidArgument),
    .not_handed_out = ReferenceFailure(kTesmoRefNotHandedOut),
    .out_of_memory = ReferenceFailure(kTesmoRefOutOfMemory),
    .internal_error = ReferenceFailure(kTesmoRefInternalError),
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_ERRORS_H_
