// guard.h: the catch-all around a plug-in's C entry points, and the whole of
// SSOGetError and SSOFreeError.
//
// A provider must never let an exception cross back over the C boundary into
// its caller. Each entry point runs its body inside Guarded, which answers
// kSuccess when the body returns. When the body throws, Guarded answers the
// failure's result code and leaves an error record for it on the calling
// thread (ThreadErrors), its details prefixed with the entry point's name:
//   ProviderError      its own result, message code, arguments and details
//   KitError           the provider's code for the kind (ProviderCodes)
//   std::bad_alloc     out_of_memory, details "out of memory"
//   anything else      internal_error, details "an unexpected exception was
//                      caught", the exception's what() as argument
// When even the record cannot be made (no memory), the result code still
// says what failed.
//
// Thread safety: every function may be called from any thread.
// Failure: nothing here throws.
#ifndef TESMO_KIT_GUARD_H_
#define TESMO_KIT_GUARD_H_

#include <cstdint>
#include <string_view>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/provider_error.h"

namespace tesmo_kit {

// What every entry point answers when it succeeds.
inline constexpr uint32_t kSuccess = 0;

// A provider's result code and the message code of its error record.
struct FailureCode {
  uint32_t result;
  int32_t msg_code;
};

// The provider's codes for the failures that do not come as its own
// ProviderError.
struct ProviderCodes {
  FailureCode invalid_argument;  // KitError::Kind::kInvalidArgument
  FailureCode not_handed_out;    // KitError::Kind::kNotHandedOut
  FailureCode out_of_memory;     // std::bad_alloc
  FailureCode internal_error;    // any other exception
};

// Records `error` for the calling thread under `entry_point`; returns its
// result code.
uint32_t RecordFailure(std::u16string_view entry_point,
                       const ProviderError& error) noexcept;

// Records the exception in flight as the table above says; returns its
// result code. Call only from inside a catch handler.
uint32_t RecordCurrentFailure(const ProviderCodes& codes,
                              std::u16string_view entry_point) noexcept;

// Runs `body()` for the entry point `entry_point`.
template <typename Body>
uint32_t Guarded(const ProviderCodes& codes, std::u16string_view entry_point,
                 Body&& body) noexcept {
  try {
    body();
    return kSuccess;
  } catch (...) {
    return RecordCurrentFailure(codes, entry_point);
  }
}

// The whole of SSOGetError: hands out the calling thread's last record for
// `code` in *o_record (null when there is none). Answers invalid_argument for
// a null o_record, out_of_memory when the record cannot be copied.
// It records nothing itself: that would replace the very record a caller is
// about to ask for.
uint32_t GetErrorRecord(const ProviderCodes& codes, uint32_t code,
                        SSOErrorRecord** o_record) noexcept;

// The whole of SSOFreeError: takes back a record that GetErrorRecord handed
// out (null does nothing). Answers not_handed_out for any other pointer, and
// records nothing either.
uint32_t FreeErrorRecord(const ProviderCodes& codes,
                         SSOErrorRecord* record) noexcept;

}  // namespace tesmo_kit

#endif  // TESMO_KIT_GUARD_H_
