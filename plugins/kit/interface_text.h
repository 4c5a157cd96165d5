// interface_text.h: strict conversions between the UTF-16 text of the
// plug-in interface and UTF-8 (what login messages, files and most C
// libraries speak), and small text helpers.
//
// Thread safety: pure functions; call from any thread.
// Strictness: malformed UTF-8 (overlong forms, surrogates, values past
// U+10FFFF, cut sequences) and UTF-16 with an unpaired surrogate are
// refused, never altered.
#ifndef TESMO_KIT_INTERFACE_TEXT_H_
#define TESMO_KIT_INTERFACE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tesmo_kit {

// UTF-16 to UTF-8. Returns nullopt when the text is not valid UTF-16.
std::optional<std::string> ToUtf8(std::u16string_view text);

// The number of UTF-8 bytes that `text` encodes to, or nullopt when it is not
// valid UTF-16. With EncodeUtf8Into it converts without any intermediate
// copy, which matters for secrets.
std::optional<size_t> Utf8Length(std::u16string_view text);

// Writes the UTF-8 form of `text` to `out`, which must hold exactly
// Utf8Length(text) bytes. Returns false (out partly written) when `text` is
// not valid UTF-16 or `out` has the wrong size.
bool EncodeUtf8Into(std::u16string_view text, std::span<uint8_t> out);

// UTF-8 to UTF-16. Returns nullopt when the bytes are not valid UTF-8 or hold
// a zero byte (which a zero-terminated text cannot carry).
std::optional<std::u16string> ToUtf16(std::string_view text);

// An ASCII or UTF-8 literal of our own as UTF-16; invalid input yields "?".
std::u16string Widen(std::string_view text);

// Decimal digits of `value`.
std::u16string Decimal(uint64_t value);

// Lower-case hexadecimal digits of `bytes`, two per byte.
std::u16string Hex(std::span<const uint8_t> bytes);

}  // namespace tesmo_kit

#endif  // TESMO_KIT_INTERFACE_TEXT_H_
