// strings.h: the core library's wide and narrow strings and the text helpers
// built on them.
//
// Wide text is zero-terminated UTF-16 in char16_t; narrow text is UTF-8.
// Conversions between them are strict: malformed UTF-8 and UTF-16 with an
// unpaired surrogate are failures and are never silently altered.
//
// Thread safety: a string object belongs to one thread at a time; several
// threads may read one string at once as long as nobody changes it. The free
// functions keep no state and may be called from any thread.
// Failure: allocation failures throw std::bad_alloc from the standard
// allocator; nothing else in this header throws.
#ifndef TAMLIB_STRINGS_H_
#define TAMLIB_STRINGS_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tamlib/containers.h"
#include "tamlib/export.h"

namespace TamLib201 {

// Where find() found its needle. operator! answers true when nothing was
// found, so `if (!s.find(x))` reads as "x is not in s".
class TAMLIB_EXPORT SStringPos {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  explicit SStringPos(size_t pos = npos) : m_pos(pos) {}
  bool operator!() const { return m_pos == npos; }
  size_t value() const { return m_pos; }

 private:
  size_t m_pos;
};

// A wide (UTF-16) string. Never reads as a null pointer: an empty string reads
// as the terminator alone. Copies share one immutable block of text through an
// atomic count, so copying, moving and destroying never allocate and never
// throw; only building new text does. This is what lets the library throw a
// copy of a prebuilt out-of-memory exception when memory has run out.
class TAMLIB_EXPORT SWCharString {
 public:
  SWCharString() noexcept = default;
  // A null pointer gives the empty string.
  SWCharString(const char16_t* text);  // NOLINT: built from raw text by design
  SWCharString(const char16_t* text, size_t length);
  SWCharString(const SWCharString& other) noexcept;
  SWCharString(SWCharString&& other) noexcept;
  SWCharString& operator=(const SWCharString& other) noexcept;
  SWCharString& operator=(SWCharString&& other) noexcept;
  SWCharString& operator=(const char16_t* text);
  ~SWCharString();

  SWCharString& operator+=(const SWCharString& other);
  SWCharString& operator+=(const char16_t* text);
  SWCharString& operator+=(char16_t c);

  bool isEmpty() const { return length() == 0; }
  size_t length() const;

  bool operator==(const char16_t* text) const;
  bool operator==(const SWCharString& other) const;
  bool operator<(const SWCharString& other) const;

  // Read as raw text; valid until the string is next changed or destroyed.
  const char16_t* c_str() const;
  operator const char16_t*() const { return c_str(); }  // NOLINT

  // Replaces the contents with `text` (null gives empty). Answers true.
  bool copyFrom(const char16_t* text);
  // Replaces the contents with the widened UTF-8 `text` (null gives empty).
  // Answers false, and leaves the string unchanged, when `text` is not valid
  // UTF-8.
  bool copyFrom(const char* text);
  // The same for the `bytes` bytes at `text`, which need no terminator; a
  // zero byte among them becomes U+0000, so callers that want the text to
  // end there pass none.
  bool copyFrom(const char* text, size_t bytes);
  // Replaces the contents with `text` (null gives empty).
  void fromWChar(const char16_t* text);

  // The first position at which `needle` occurs (an empty needle is found at
  // 0).
  SStringPos find(const SWCharString& needle) const;

 private:
  struct Rep;
  void Assign(const char16_t* text, size_t length);
  Rep* m_rep = nullptr;  // null for the empty string
};

TAMLIB_EXPORT SWCharString operator+(const SWCharString& a,
                                     const SWCharString& b);

// A narrow (UTF-8) string.
class TAMLIB_EXPORT SAnsiString {
 public:
  SAnsiString() = default;
  SAnsiString(const char* text);  // NOLINT: null gives the empty string
  // Replaces the contents with the narrowed UTF-16 `text` (null gives empty).
  // Answers false, and leaves the string unchanged, when `text` holds an
  // unpaired surrogate.
  bool copyFrom(const char16_t* text);

  bool isEmpty() const { return m_text.empty(); }
  size_t length() const { return m_text.size(); }
  const char* c_str() const { return m_text.c_str(); }
  operator const char*() const { return m_text.c_str(); }  // NOLINT

 private:
  std::string m_text;
};

// Strict UTF conversions, shared by the strings and the code-set converter.
// Each answers false and leaves `out` unchanged on malformed input; what it
// decoded of that input is wiped, so that no part of it lingers in freed
// memory.
TAMLIB_EXPORT bool Utf8ToUtf16(const char* text, size_t length,
                               std::u16string& out);
TAMLIB_EXPORT bool Utf16ToUtf8(const char16_t* text, size_t length,
                               std::string& out);

class TAMLIB_EXPORT SWCharStringConv {
 public:
  // The value in `radix` (2 to 36; 10 for decimal), digits above 9 in lower
  // case, a leading '-' for negative values. Any other radix gives decimal.
  template <std::integral T>
  static SWCharString ToString(T value, int radix = 10) {
    if constexpr (std::is_signed_v<T>) {
      return SignedToString(static_cast<long long>(value), radix);
    } else {
      return UnsignedToString(static_cast<unsigned long long>(value), radix);
    }
  }

 private:
  static SWCharString SignedToString(long long value, int radix);
  static SWCharString UnsignedToString(unsigned long long value, int radix);
};

class TAMLIB_EXPORT SStringHelper {
 public:
  // Splits `text` at every character that occurs in `delimiters` and appends
  // the pieces, in order, to `words` (which is emptied first). With both flags
  // false every piece is kept as it is, empty ones included, so n delimiters
  // always give n + 1 pieces. `skipEmpty` drops empty pieces; `trim` removes
  // blanks and tabs around each piece. Returns the number of pieces.
  static size_t makeWords(const SWCharString& text,
                          SIArray<SWCharString>& words,
                          const SWCharString& delimiters, bool skipEmpty,
                          bool trim);
};

// Joins a directory and a file name with exactly one '/' between them (none
// added when `directory` ends in one, a leading one of `fileName` dropped when
// it does). An empty directory stands for the current one ("./name"), so the
// result always holds a slash and a loader never searches its path for it.
// `drive` is accepted for the platform's signature and ignored; a non-empty
// `extension` is appended after a '.' (unless it starts with one).
TAMLIB_EXPORT SWCharString MakePath(const char16_t* drive,
                                    const SWCharString& directory,
                                    const SWCharString& fileName,
                                    const char16_t* extension);

// The runtime's helpers over zero-terminated char16_t text.
TAMLIB_EXPORT size_t wcslen(const char16_t* text);
// Copies `src` with its terminator into `dst` of `dstCount` elements. Returns
// 0, or an errno value (EINVAL for null arguments, ERANGE when `dst` is too
// small, in which case dst[0] becomes 0 if dst is usable).
TAMLIB_EXPORT int wcscpy_s(char16_t* dst, size_t dstCount, const char16_t* src);
// A copy of `text` from RtMalloc, released with RtFree (or free); null when
// `text` is null or memory runs out.
TAMLIB_EXPORT char16_t* _wcsdup(const char16_t* text);

}  // namespace TamLib201

#endif  // TAMLIB_STRINGS_H_
