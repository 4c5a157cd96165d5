// errors.h: the failures of the reference provider, their message texts,
// and the per-thread store of the last failure of each result code.
//
// Thread safety: ProviderError is a value. MessageText is a pure function.
// ThreadErrors keeps one store per thread; a thread sees only the failures
// it recorded itself.
// Secrets and context keys never go into a ProviderError: the error is
// handed out to callers, who may log it.
#ifndef TESMO_REFERENCE_ERRORS_H_
#define TESMO_REFERENCE_ERRORS_H_

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference_provider.h"

namespace tesmo_reference {

// At most this many arguments travel with an error record.
inline constexpr size_t kMaxErrorArgs = 3;

// The description of one failure: what SSOGetError hands out.
struct ErrorDescription {
  uint32_t result = kTesmoRefInternalError;
  int32_t msg_code =
      int32_t{kTesmoRefMsgBase} + int32_t{kTesmoRefInternalError};
  std::vector<std::u16string> args;
  std::u16string details;
};

// Thrown by the provider's classes; the entry points turn it into a result
// code and an error record.
class ProviderError : public std::exception {
 public:
  // REQUIRES: `result` is one of the TesmoRefResult error codes, at most
  // kMaxErrorArgs arguments (more are dropped).
  ProviderError(uint32_t result, std::vector<std::u16string> args,
                std::u16string details);

  const ErrorDescription& description() const { return description_; }
  uint32_t result() const { return description_.result; }
  const char* what() const noexcept override;

 private:
  ErrorDescription description_;
};

// Throws a ProviderError.
[[noreturn]] void Fail(uint32_t result, std::vector<std::u16string> args,
                       std::u16string details);

// The message code that goes with a result code.
int32_t MessageCodeFor(uint32_t result);

// The message text of a message code, with %1 to %3 for its arguments, or
// nullopt for a code of no failure of ours.
std::optional<std::u16string_view> MessageText(int32_t msg_code);

// The last failure of each result code, per thread.
class ThreadErrors {
 public:
  // Replaces the calling thread's record for the description's result code.
  static void Record(ErrorDescription description);
  // The calling thread's last failure with `result`, or nullopt.
  static std::optional<ErrorDescription> Last(uint32_t result);
  // Forgets every failure of the calling thread.
  static void Clear();
};

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_ERRORS_H_
