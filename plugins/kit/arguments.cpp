/*
 * Checks an entry point's inputs and turns a refusal into an exception that carries its details
 * both as separate arguments and as a ready-made text. The Required functions return views of the
 * caller's memory and copy nothing, so that memory must outlive the result.
 */
#include "plugins/kit/arguments.h"

#include <string>

#include "plugins/kit/provider_error.h"

namespace tesmo_kit {

// An input buffer's length is a uint64_t; the whole range must fit in memory
// sizes for the span below to be exact.
static_assert(sizeof(size_t) >= sizeof(uint64_t));

void FailInvalidArgument(std::u16string_view what, std::u16string_view reason) {
  throw KitError(KitError::Kind::kInvalidArgument,
                 {std::u16string(what), std::u16string(reason)},
                 u"the argument " + std::u16string(what) + u" is " +
                     std::u16string(reason));
}

void RefuseParameter(FailureCode bad_parameter, std::u16string_view parameter,
                     std::u16string_view provider, std::u16string_view reason) {
  throw ProviderError(bad_parameter.result, bad_parameter.msg_code,
                      {std::u16string(parameter), std::u16string(provider),
                       std::u16string(reason)},
                      u"parameter " + std::u16string(parameter) +
                          u" of provider " + std::u16string(provider) + u": " +
                          std::u16string(reason));
}

std::u16string_view RequiredText(const char16_t* text,
                                 std::u16string_view what) {
  // Must come before the conversion below, which reads up to the terminator and is undefined for a
  // null pointer.
  if (text == nullptr) FailInvalidArgument(what, u"null");
  return text;
}

std::u16string_view RequiredText(std::optional<std::u16string_view> text,
                                 std::u16string_view what) {
  if (!text) FailInvalidArgument(what, u"null");
  return *text;
}

std::span<const uint8_t> RequiredBytes(const unsigned char* bytes,
                                       uint64_t length,
                                       std::u16string_view what) {
  // Null with length 0 passes and yields an empty span; null with length 5, say, is refused before
  // a span could claim 5 bytes.
  if (bytes == nullptr && length != 0) FailInvalidArgument(what, u"null");
  return {bytes, static_cast<size_t>(length)};
}

}  // namespace tesmo_kit
