// arguments.h: checking and resetting what the caller passes to an entry
// point.
//
// An entry point resets every out-argument it was given before it does
// anything (Reset), so that a failure leaves null or 0 behind, and then
// checks its arguments inside the guard (guard.h).
//
// Thread safety: pure functions; call from any thread.
// Failure: a missing required argument throws KitError kInvalidArgument
// with the argument's name and the reason ("null") as its arguments; the
// guard answers it with the provider's invalid_argument code. A parameter
// of a chain that the provider refuses throws its own code
// (RefuseParameter).
#ifndef TESMO_KIT_ARGUMENTS_H_
#define TESMO_KIT_ARGUMENTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "plugins/kit/guard.h"

namespace tesmo_kit {

// Throws KitError kInvalidArgument: "the argument <what> is <reason>".
[[noreturn]] void FailInvalidArgument(std::u16string_view what,
                                      std::u16string_view reason);

// A text the entry point needs; null fails.
std::u16string_view RequiredText(const char16_t* text,
                                 std::u16string_view what);

// A text that the interface lets be null but the provider needs (what
// Provider's methods get as nullopt); nullopt fails as null.
std::u16string_view RequiredText(std::optional<std::u16string_view> text,
                                 std::u16string_view what);

// A text that may be absent; absent reads as empty.
inline std::u16string_view OptionalText(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// The bytes of an input buffer; null fails unless `length` is 0.
std::span<const uint8_t> RequiredBytes(const unsigned char* bytes,
                                       uint64_t length,
                                       std::u16string_view what);

// The place an out-argument the entry point needs points to; null fails.
template <typename T>
T& RequiredOut(T* out, std::u16string_view what) {
  if (out == nullptr) FailInvalidArgument(what, u"null");
  return *out;
}

// Throws the ProviderError of `bad_parameter` for a parameter of
// `provider`'s chain that the provider refuses, with the arguments
// parameter, provider and reason in that order (for a message text such as
// "Parameter %1 of provider %2 is refused: %3.").
[[noreturn]] void RefuseParameter(FailureCode bad_parameter,
                                  std::u16string_view parameter,
                                  std::u16string_view provider,
                                  std::u16string_view reason);

// Sets an out-argument the caller may have left null.
template <typename T>
void Reset(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace tesmo_kit

#endif  // TESMO_KIT_ARGUMENTS_H_
