#include "foundations/TextConversion.h"

#include "foundations/Diagnostics.h"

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

SmartWCharString NarrowToWide(const char* i_pszNarrow) {
  return ToSmartWChar(NarrowToSWChar(i_pszNarrow));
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
    const bool bSuccess = narrow.SetAt(i, WideToNarrow(i_wide.GetAt(i)));
    QUON_ASSERT(bSuccess);
  }
  return narrow;
}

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
