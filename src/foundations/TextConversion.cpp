/*
 * Converts texts and arrays of texts between UTF-8, UTF-16 and the core string class. The
 * single-text functions do the work and the array functions call them for each element in index
 * order. A text that fails to convert is replaced whole by "?", so one bad element changes neither
 * the count nor the position of the others.
 */
#include "src/foundations/TextConversion.h"

#include <cstring>
#include <string>

#include "src/foundations/Diagnostics.h"
#include "src/foundations/WipeText.h"

namespace QuonlibsecurityLite103 {

namespace {
constexpr char16_t kUnconvertibleWide[] = u"?";
constexpr char kUnconvertibleNarrow[] = "?";
}  // namespace

TamLib201::SWCharString NarrowToSWChar(const char* i_pszNarrow) {
  TamLib201::SWCharString ssWide;
  if (!ssWide.copyFrom(i_pszNarrow)) ssWide = kUnconvertibleWide;
  return ssWide;
}

// Widened into a scratch text that is wiped on the way out: the texts
// widened here are parameter values and session keys, and no copy of one may
// go back to the heap as it stands.
SmartWCharString NarrowToWide(const char* i_pszNarrow) {
  // std::strlen must not be given a null pointer, so null becomes the empty text first.
  const char* const pszNarrow = i_pszNarrow != nullptr ? i_pszNarrow : "";
  std::u16string wide;
  // Declared after `wide`, so it is destroyed first and wipes the buffer while the string still
  // owns it. This also covers the "?" return and an exception.
  const struct Wiper {
    std::u16string& text;
    ~Wiper() { WipeText(text.data()); }
  } wiper{wide};
  if (!TamLib201::Utf8ToUtf16(pszNarrow, std::strlen(pszNarrow), wide)) {
    return SmartWCharString(kUnconvertibleWide);
  }
  // The result is constructed before the local destructors run, so it takes the text before the
  // wipe.
  return SmartWCharString(wide.c_str());
}

SmartAnsiString WideToNarrow(const char16_t* i_pszWide) {
  TamLib201::SAnsiString ssNarrow;
  if (!ssNarrow.copyFrom(i_pszWide))
    return SmartAnsiString(kUnconvertibleNarrow);
  return SmartAnsiString(ssNarrow.c_str());
}

AnsiStringArray WideToNarrow(const WCharStringArray& i_wide) {
  AnsiStringArray narrow(i_wide.GetSize());
  for (uint64_t i = 0; i < i_wide.GetSize(); ++i) {
    // The store stands outside the assertion, so it happens whether or not the macro evaluates its
    // argument.
    const bool bSuccess = narrow.SetAt(i, WideToNarrow(i_wide.GetAt(i)));
    QUON_ASSERT(bSuccess);
  }
  return narrow;
}

// Nothing is validated here: an unpaired surrogate passes through, and becomes "?" only when
// narrowed.
TamLib201::SWCharString ToSWChar(const SmartWCharString& i_text) {
  return TamLib201::SWCharString(i_text.c_str());
}

SmartWCharString ToSmartWChar(const TamLib201::SWCharString& i_ssText) {
  return SmartWCharString(i_ssText.c_str());
}

TamLib201::SIArray<TamLib201::SWCharString> ToSWCharArray(
    const WCharStringArray& i_texts) {
  TamLib201::SIArray<TamLib201::SWCharString> texts;
  for (uint64_t i = 0; i < i_texts.GetSize(); ++i) {
    texts.Add(ToSWChar(i_texts.GetAt(i)));
  }
  return texts;
}

TamLib201::SIArray<TamLib201::SWCharString> NarrowToSWCharArray(
    const AnsiStringArray& i_texts) {
  TamLib201::SIArray<TamLib201::SWCharString> texts;
  for (uint64_t i = 0; i < i_texts.GetSize(); ++i) {
    texts.Add(NarrowToSWChar(i_texts.GetAt(i)));
  }
  return texts;
}

WCharStringArray ToWCharStringArray(
    const TamLib201::SIArray<TamLib201::SWCharString>& i_texts) {
  WCharStringArray texts(i_texts.GetSize());
  for (size_t i = 0; i < i_texts.GetSize(); ++i) {
    const bool bSuccess = texts.SetAt(i, ToSmartWChar(i_texts[i]));
    QUON_ASSERT(bSuccess);
  }
  return texts;
}

}  // namespace QuonlibsecurityLite103
