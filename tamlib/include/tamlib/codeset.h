// codeset.h: conversion between wide text and explicit code sets.
//
// Code set 1 is UTF-8: a zero byte occurs only as the terminator, so a
// converted text is its UTF-8 bytes followed by exactly one zero byte.
//
// Thread safety: stateless; safe to call from any thread.
// Failure: malformed input (an unpaired surrogate, malformed UTF-8, an unknown
// code set) throws CCodesetException; allocation failures throw
// std::bad_alloc. Nothing is returned on failure.
#ifndef TAMLIB_CODESET_H_
#define TAMLIB_CODESET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tamlib/export.h"
#include "tamlib/strings.h"

namespace TamLib201 {

// An owned block of bytes.
class TAMLIB_EXPORT SSimpleBuffer {
 public:
  SSimpleBuffer() = default;
  explicit SSimpleBuffer(std::vector<unsigned char> bytes)
      : m_bytes(std::move(bytes)) {}
  size_t getNBytes() const { return m_bytes.size(); }
  const unsigned char* getBytes() const { return m_bytes.data(); }

 private:
  std::vector<unsigned char> m_bytes;
};

class TAMLIB_EXPORT MBCSCodesetConverter {
 public:
  enum ExplicitCodeset { kUtf8 = 1 };
  // Error codes carried by CCodesetException.
  enum Error { kMalformedText = 1, kUnknownCodeset = 2 };

  // The text in `codeset`, ending in one zero byte that getNBytes counts.
  static SSimpleBuffer TToExplicitCodeset(const SWCharString& text,
                                          int codeset);
  // The same conversion of `units` code units at `text` into memory of the
  // caller's, for callers that place the bytes themselves: writes them,
  // followed by one zero byte, into `out`, which must have room for
  // 3 * units + 1 bytes, and answers the count without the zero byte.
  // Refuses exactly what the form above refuses, with the same exception; on
  // failure `out` holds unspecified bytes.
  static size_t TToExplicitCodeset(const char16_t* text, size_t units,
                                   int codeset, unsigned char* out);
  // The text of the zero-terminated bytes at `bytes` in `codeset`. The caller
  // guarantees that a zero byte follows inside its buffer.
  static SWCharString ExplicitCodesetToT(const unsigned char* bytes,
                                         int codeset);
};

}  // namespace TamLib201

#endif  // TAMLIB_CODESET_H_
