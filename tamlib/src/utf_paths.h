// utf_paths.h: what the UTF codecs' paths share (internal to utf*.cpp).
//
// Every path hands whatever it cannot take, and only that, to the exact
// one-character steps below: they alone decide failures and their offsets,
// so all paths fail at the same place. Thread safety: stateless.
#ifndef TAMLIB_SRC_UTF_PATHS_H_
#define TAMLIB_SRC_UTF_PATHS_H_

#include <cstddef>

namespace TamLib201 {
namespace utf {
namespace internal {

// Decodes the character at in[*pos], advancing *pos past it and *written by
// the units stored at out + *written. Answers false, leaving both, when the
// bytes there are malformed.
bool DecodeOne(const unsigned char* in, size_t length, char16_t* out,
               size_t* pos, size_t* written);

// Encodes the code point that starts at in[*i], one unit or a surrogate
// pair, and advances *i and *written. Answers false, leaving both, for an
// unpaired surrogate (unless `lossy`, which writes '?') or, with
// `rejectNul`, a U+0000.
bool EncodeOne(const char16_t* in, size_t length, unsigned char* out,
               bool lossy, bool rejectNul, size_t* i, size_t* written);

// The baseline path's decoder (utf.cpp). The block decoders hand it the
// rest of a text, from a character boundary, once they find it malformed.
size_t DecodeBaseline(const unsigned char* in, size_t length, char16_t* out,
                      size_t* errorOffset);

// The block paths (utf_sse41.cpp, utf_avx2.cpp; x86-64 only), with the
// contracts of DecodeUtf8, EncodeUtf8 and EncodeUtf8Lossy. Only for a
// processor that Supports() their path.
size_t DecodeSse41(const unsigned char* in, size_t length, char16_t* out,
                   size_t* errorOffset);
size_t EncodeSse41(const char16_t* in, size_t length, unsigned char* out,
                   size_t room, size_t* errorOffset, bool rejectNul);
size_t EncodeSse41Lossy(const char16_t* in, size_t length, unsigned char* out);
size_t DecodeAvx2(const unsigned char* in, size_t length, char16_t* out,
                  size_t* errorOffset);
size_t EncodeAvx2(const char16_t* in, size_t length, unsigned char* out,
                  size_t room, size_t* errorOffset, bool rejectNul);
size_t EncodeAvx2Lossy(const char16_t* in, size_t length, unsigned char* out);

}  // namespace internal
}  // namespace utf
}  // namespace TamLib201

#endif  // TAMLIB_SRC_UTF_PATHS_H_
