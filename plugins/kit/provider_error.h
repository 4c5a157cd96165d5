// provider_error.h: the failures of a plug-in built on the kit, and the
// per-thread store of the last failure of each result code that
// SSOGetError reads.
//
// Thread safety: ProviderError and KitError are values. ThreadErrors keeps
// one store per thread; a thread sees only the failures it recorded itself.
// Secrets and context keys never go into an error: it is handed out to
// callers, who may log it.
#ifndef TESMO_KIT_PROVIDER_ERROR_H_
#define TESMO_KIT_PROVIDER_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tesmo_kit {

// At most this many arguments travel with an error record.
inline constexpr size_t kMaxErrorArgs = 3;

// The description of one failure: what SSOGetError hands out.
struct ErrorDescription {
  uint32_t result = 0;
  int32_t msg_code = 0;
  std::vector<std::u16string> args;
  std::u16string details;
};

// Thrown by a provider's classes; the guard around each entry point
// (guard.h) turns it into its result code and an error record.
class ProviderError : public std::exception {
 public:
  // `result` is one of the provider's error results, `msg_code` the code of
  // its message text. At most kMaxErrorArgs arguments are kept (more are
  // dropped).
  ProviderError(uint32_t result, int32_t msg_code,
                std::vector<std::u16string> args, std::u16string details);

  const ErrorDescription& description() const { return description_; }
  uint32_t result() const { return description_.result; }
  const char* what() const noexcept override;

 private:
  ErrorDescription description_;
};

// A failure that the kit's own helpers detect. They know no provider's
// codes, so the guard answers it with the code the provider gave it for the
// kind (ProviderCodes in guard.h).
class KitError : public std::exception {
 public:
  enum class Kind {
    // A required argument of an entry point is missing.
    kInvalidArgument,
    // A pointer came back that is not out (hand_outs.h).
    kNotHandedOut,
  };

  KitError(Kind kind, std::vector<std::u16string> args, std::u16string details)
      : kind_(kind), args_(std::move(args)), details_(std::move(details)) {}

  Kind kind() const { return kind_; }
  const std::vector<std::u16string>& args() const { return args_; }
  const std::u16string& details() const { return details_; }
  const char* what() const noexcept override;

 private:
  Kind kind_;
  std::vector<std::u16string> args_;
  std::u16string details_;
};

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

}  // namespace tesmo_kit

#endif  // TESMO_KIT_PROVIDER_ERROR_H_
