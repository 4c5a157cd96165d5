// text.h: between the command line's UTF-8 and the library's wide texts, and
// how texts and the library's exceptions read in ssotool's output.
//
// Thread safety: stateless; call from any thread.
// Failure: the strict conversions throw (see each); the rest only
// std::bad_alloc.
#ifndef SSOTOOL_TEXT_H_
#define SSOTOOL_TEXT_H_

#include <string>
#include <string_view>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "tamlib/strings.h"

namespace ssotool {

// The wide form of a command-line argument. Throws UsageError naming
// `what` when `utf8` is not valid UTF-8: a text is never silently altered.
TamLib201::SWCharString WideArgument(std::string_view utf8,
                                     std::string_view what);
// UTF-8 of a wide text; throws ToolFailure when it holds an unpaired
// surrogate.
std::string Utf8(const char16_t* text);
inline std::string Utf8(const TamLib201::SWCharString& text) {
  return Utf8(text.c_str());
}
// UTF-16 of UTF-8 text that the tool itself wrote (always valid).
std::u16string Utf16(std::string_view utf8);

// `text` with its control characters escaped as in C ("\n", "\x1b"), for
// text that others chose; other characters, non-ASCII included, as they are.
std::string Printable(std::string_view text);

// `text` between double quotes, with '"', '\' and control characters
// escaped as in C ("\n", "\x01"); other characters, non-ASCII included, as
// they are.
std::string Quoted(std::string_view text);

// One line that says what a library exception carries: the details when
// there are any, then the codes, e.g.
//   LoadDLL: failed to get all fcn ptrs (result 100, error code 42500)
std::string Describe(const QuonlibsecurityLite103::CSSOException& xn);
std::string Describe(const QuonlibsecurityLite103::SessionManagerException& xn);

}  // namespace ssotool

#endif  // SSOTOOL_TEXT_H_
