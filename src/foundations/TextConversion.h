// TextConversion.h: conversions between the interface's narrow and wide text
// holders, and between the holders and the core library's SWCharString.
//
// Narrow text is UTF-8 and wide text UTF-16. A text that cannot be converted
// (malformed UTF-8, an unpaired surrogate) becomes the one-character text "?":
// a failed conversion is not an error.
//
// Thread safety: stateless; call from any thread.
// Ownership: every result is a new object that belongs to the caller.
// Failure: only the allocator's std::bad_alloc, which passes out unchanged.
#ifndef QUON_FOUNDATIONS_TEXTCONVERSION_H_
#define QUON_FOUNDATIONS_TEXTCONVERSION_H_

#include "QUONSecurityLite/InterfaceTypes.h"
#include "tamlib/containers.h"
#include "tamlib/strings.h"

namespace QuonlibsecurityLite103 {

// Narrow to wide; "?" when the text is not valid UTF-8. Null reads as empty.
TamLib201::SWCharString NarrowToSWChar(const char* i_pszNarrow);
SmartWCharString NarrowToWide(const char* i_pszNarrow);

// Wide to narrow; "?" when the text holds an unpaired surrogate. Null reads
// as empty.
SmartAnsiString WideToNarrow(const char16_t* i_pszWide);

// Element by element with WideToNarrow; same count and order.
AnsiStringArray WideToNarrow(const WCharStringArray& i_wide);

// Between the wide holder and SWCharString; the text is taken unchanged.
TamLib201::SWCharString ToSWChar(const SmartWCharString& i_text);
SmartWCharString ToSmartWChar(const TamLib201::SWCharString& i_ssText);

// Between the string arrays and the core library's SIArray, in order. The
// narrow form widens each element with NarrowToSWChar.
TamLib201::SIArray<TamLib201::SWCharString> ToSWCharArray(
    const WCharStringArray& i_texts);
TamLib201::SIArray<TamLib201::SWCharString> NarrowToSWCharArray(
    const AnsiStringArray& i_texts);
WCharStringArray ToWCharStringArray(
    const TamLib201::SIArray<TamLib201::SWCharString>& i_texts);

}  // namespace QuonlibsecurityLite103

#endif  // QUON_FOUNDATIONS_TEXTCONVERSION_H_
