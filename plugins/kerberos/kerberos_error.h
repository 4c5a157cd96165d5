// kerberos_error.h: the failures of the Kerberos provider, their message
// texts, and the codes the kit's guard answers with for the failures it
// detects itself.
//
// Thread safety: pure functions.
// Text: the provider works in UTF-8 (what GSS-API speaks); Fail converts the
// arguments and details to the interface's UTF-16 for the error record. No
// error carries a context key or a password.
#ifndef TESMO_KERBEROS_KERBEROS_ERROR_H_
#define TESMO_KERBEROS_KERBEROS_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/kerberos/kerberos_provider.h"
#include "plugins/kit/guard.h"
#include "plugins/kit/provider_error.h"

namespace tesmo_kerberos {

// The message code that goes with a result code.
constexpr int32_t MessageCodeFor(uint32_t result) {
  return int32_t{kTesmoKrbMsgBase} + static_cast<int32_t>(result);
}

// The kit's guard answers with these for the failures it detects itself.
inline constexpr tesmo_kit::ProviderCodes kKerberosCodes = {
    .invalid_argument = {kTesmoKrbInvalidArgument,
                         MessageCodeFor(kTesmoKrbInvalidArgument)},
    .not_handed_out = {kTesmoKrbNotHandedOut,
                       MessageCodeFor(kTesmoKrbNotHandedOut)},
    .out_of_memory = {kTesmoKrbOutOfMemory,
                      MessageCodeFor(kTesmoKrbOutOfMemory)},
    .internal_error = {kTesmoKrbInternalError,
                       MessageCodeFor(kTesmoKrbInternalError)}};

// Throws the tesmo_kit::ProviderError of `result` (a TesmoKrbResult error
// code) with its message code; at most tesmo_kit::kMaxErrorArgs arguments
// travel. Text that is not UTF-8 arrives as "?".
[[noreturn]] void Fail(uint32_t result, std::vector<std::string> args,
                       std::string details);

// The message text of a message code, with %1 to %3 for its arguments, or
// nullopt for a code of no failure of ours.
std::optional<std::string_view> MessageText(int32_t msg_code);

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_KERBEROS_ERROR_H_
