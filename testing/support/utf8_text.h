// utf8_text.h: the core library's wide text as UTF-8, for tests that compare
// or print it.
//
// Thread safety: none needed (plain functions of their arguments).
#ifndef QUON_TESTING_SUPPORT_UTF8_TEXT_H_
#define QUON_TESTING_SUPPORT_UTF8_TEXT_H_

#include <string>

#include "tamlib/strings.h"

namespace quon_testing {

// What Utf8 answers for a text that holds an unpaired surrogate: never equal
// to a converted text, so that a comparison with one fails visibly.
inline constexpr char kNotConvertible[] = "(not convertible)";

// The text up to its terminating zero.
inline std::string Utf8(const char16_t* text) {
  TamLib201::SAnsiString narrow;
  if (!narrow.copyFrom(text)) return kNotConvertible;
  return narrow.c_str();
}

// The whole text, embedded zero units included.
inline std::string Utf8(const TamLib201::SWCharString& text) {
  std::string narrow;
  if (!TamLib201::Utf16ToUtf8(text.c_str(), text.length(), narrow)) {
    return kNotConvertible;
  }
  return narrow;
}

}  // namespace quon_testing

#endif  // QUON_TESTING_SUPPORT_UTF8_TEXT_H_
