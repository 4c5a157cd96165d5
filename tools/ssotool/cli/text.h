// text.h: between the command line's UTF-8 and the library's wide texts, and
// how texts and the library's exceptions read in ssotool's output.
//
// Thread safety: stateless; call from any thread.
// Failure: the strict conversions throw (see each); the rest only
// std::bad_alloc.
#ifndef SSOTOOL_TEXT_H_
#define SSOTOOL_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "tamlib/strings.h"

namespace ssotool {

// The wide form of UTF-8 text, or nothing when it is not valid UTF-8 or
// holds a zero character; `problem` then says which, e.g. "is not valid
// UTF-8". A text is never silently altered.
std::optional<TamLib201::SWCharString> WideText(std::string_view utf8,
                                                std::string& problem);
// The same for a command-line argument: throws UsageError naming `what`.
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

// Texts that others chose (IDs, user names, a provider's details) are shown
// with their control characters escaped wherever they are written, terminal,
// file or pipe alike: a readable dump that is saved and later shown on a
// terminal must not be able to move its cursor, retitle it or rewrite what
// it shows either, and output that is the same everywhere is what a script
// or a test sees too. The JSON form carries the exact texts for programs.
// The escaped characters are the C0 controls, DEL and the C1 controls
// (U+0080 to U+009F, which some terminals obey as escapes):
// "\n", "\r", "\t", "\x1b", "\x7f", "\u009b".

// `text` with its control characters escaped; other characters, non-ASCII
// included, as they are.
std::string Printable(std::string_view text);

// `text` between double quotes, escaped like Printable and with '"' and '\'
// escaped too, so that the quotes show where it ends.
std::string Quoted(std::string_view text);

// One line that says what a library exception carries: the details when
// there are any (escaped like Printable), then the codes, e.g.
//   LoadDLL: failed to get all fcn ptrs (result 100, error code 42500)
std::string Describe(const QuonlibsecurityLite103::CSSOException& xn);
std::string Describe(const QuonlibsecurityLite103::SessionManagerException& xn);

}  // namespace ssotool

#endif  // SSOTOOL_TEXT_H_
