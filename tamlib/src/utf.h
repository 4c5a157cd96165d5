// utf.h: the strict UTF-8 <-> UTF-16 codecs behind the strings and the
// code-set converter (internal to the core library).
//
// Both work on caller-provided memory so that a conversion costs one pass and
// no allocation of its own. Each has paths for several instruction sets; the
// first call picks the fastest one this processor runs, and every path gives
// the same results and the same error offsets. Thread safety: stateless.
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

// Encodes `length` UTF-16 code units into `out`, which has room for `room`
// bytes. REQUIRES: room >= 3 * `length` (a surrogate pair, two units, needs
// four bytes), or room >= Utf8Length(in, length) + 2 if that is less.
// Returns the number of bytes written, or kMalformed for an unpaired
// surrogate; then `*errorOffset` (if given) holds the offending unit's index.
// Either way the bytes of `out` past those written, within `room`, may be
// overwritten. With `rejectNul` a U+0000 unit is malformed too, for code
// sets in which a zero byte may only terminate.
size_t EncodeUtf8(const char16_t* in, size_t length, unsigned char* out,
                  size_t room, size_t* errorOffset = nullptr,
                  bool rejectNul = false);

// Like EncodeUtf8 into room for 3 * `length` bytes, but an unpaired
// surrogate becomes '?' instead of a failure. For diagnostics only, where
// showing most of a text beats showing none.
size_t EncodeUtf8Lossy(const char16_t* in, size_t length, unsigned char* out);

// ---- The paths, for setting them against each other -----------------------

// The ways the codecs can run, the plainest first.
enum class Path {
  kBaseline,  // a character at a time (SSE2 for runs of ASCII): any x86-64
  kSse41,     // blocks of 8 units or 16 bytes (SSSE3, SSE4.1 and POPCNT)
  kAvx2,      // blocks of 16 units or 32 bytes (AVX2 and POPCNT)
};
inline constexpr Path kPaths[] = {Path::kBaseline, Path::kSse41, Path::kAvx2};

// Whether this processor runs `path`.
bool Supports(Path path);

// The path's name, for messages: "Baseline", "Sse41" or "Avx2".
const char* NameOf(Path path);

// The path the functions above take: the last of kPaths that is supported.
Path FastestPath();

// One path's codecs, with the contracts of the functions above.
struct Codecs {
  size_t (*decodeUtf8)(const unsigned char* in, size_t length, char16_t* out,
                       size_t* errorOffset);
  size_t (*encodeUtf8)(const char16_t* in, size_t length, unsigned char* out,
                       size_t room, size_t* errorOffset, bool rejectNul);
  size_t (*encodeUtf8Lossy)(const char16_t* in, size_t length,
                            unsigned char* out);
};

// REQUIRES: Supports(path). For tests and fuzzers, which run every path on
// the same input; the library itself calls the functions above.
const Codecs& CodecsOf(Path path);

}  // namespace utf
}  // namespace TamLib201

#endif  // TAMLIB_SRC_UTF_H_
