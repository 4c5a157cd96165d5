// utf.h: the strict UTF-8 <-> UTF-16 codecs behind the strings and the
// code-set converter (internal to the core library).
//
// Both work on caller-provided memory so that a conversion costs one pass and
// no allocation of its own. Thread safety: stateless.
#ifndef TAMLIB_SRC_UTF_H_
#define TAMLIB_SRC_UTF_H_

#include <cstddef>
#include <cstdint>

namespace TamLib201 {
namespace utf {

// Returned by the codecs when the input is malformed.
inline constexpr size_t kMalformed = static_cast<size_t>(-1);

// Decodes `length` bytes of UTF-8 into `out`, which must have room for
// `length` code units (UTF-16 never needs more units than UTF-8 needs bytes);
// units past those written, within that room, may be overwritten.
// Returns the number of units written, or kMalformed for an overlong form, an
// encoded surrogate, a code point above U+10FFFF, a stray or missing
// continuation byte or a truncated sequence. On kMalformed `*errorOffset` (if
// given) holds the offset of the first offending byte.
size_t DecodeUtf8(const unsigned char* in, size_t length, char16_t* out,
                  size_t* errorOffset = nullptr);

// The number of bytes EncodeUtf8 writes for `length` well-formed UTF-16 units
// at `in`. For text with unpaired surrogates it is still at least what
// EncodeUtf8 writes before it fails.
size_t Utf8Length(const char16_t* in, size_t length);

// Encodes `length` UTF-16 code units into `out`, which must have room for
// 3 * `length` bytes (a surrogate pair, two units, needs four), or for
// Utf8Length(in, length) + 2 bytes if that is less. Returns the number of
// bytes written, or kMalformed for an unpaired surrogate; then
// `*errorOffset` (if given) holds the offending unit's index. Either way the
// bytes of `out` past those written, within that room, may be overwritten.
// With `rejectNul` a U+0000 unit is malformed too, for code sets in which a
// zero byte may only terminate.
size_t EncodeUtf8(const char16_t* in, size_t length, unsigned char* out,
                  size_t* errorOffset = nullptr, bool rejectNul = false);

// Like EncodeUtf8, but an unpaired surrogate becomes '?' instead of a failure.
// For diagnostics only, where showing most of a text beats showing none.
size_t EncodeUtf8Lossy(const char16_t* in, size_t length, unsigned char* out);

}  // namespace utf
}  // namespace TamLib201

#endif  // TAMLIB_SRC_UTF_H_
