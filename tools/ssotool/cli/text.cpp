/*
 * Converts texts between UTF-8 and UTF-16 and renders untrusted texts and library exceptions for
 * display. The conversions refuse bad input instead of repairing it: WideText reports the problem
 * to its caller, while the others throw. Printable and Quoted share one escaping loop, and both
 * Describe overloads pass their details through Printable before they append the codes.
 */
#include "tools/ssotool/cli/text.h"

#include <cstdio>

#include "tools/ssotool/cli/tool_errors.h"

namespace ssotool {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::SessionManagerException;
using QuonlibsecurityLite103::SmartAnsiString;
using TamLib201::SWCharString;

std::optional<SWCharString> WideText(std::string_view utf8,
                                     std::string& problem) {
  std::u16string wide;
  if (!TamLib201::Utf8ToUtf16(utf8.data(), utf8.size(), wide)) {
    problem = "is not valid UTF-8";
    return std::nullopt;
  }
  // Utf8() measures a wide text with wcslen, so anything after an embedded zero would be lost on
  // the way back.
  if (wide.find(u'\0') != std::u16string::npos) {
    problem = "holds a zero character";
    return std::nullopt;
  }
  return SWCharString(wide.c_str(), wide.size());
}

SWCharString WideArgument(std::string_view utf8, std::string_view what) {
  std::string problem;
  std::optional<SWCharString> wide = WideText(utf8, problem);
  // `problem` is worded to follow a name: `what` "--token" gives "--token is not valid UTF-8".
  if (!wide) throw UsageError(std::string(what) + " " + problem);
  return *std::move(wide);
}

std::string Utf8(const char16_t* text) {
  std::string narrow;
  // A null pointer skips the conversion and gives an empty string, not a failure.
  if (text != nullptr &&
      !TamLib201::Utf16ToUtf8(text, TamLib201::wcslen(text), narrow)) {
    throw ToolFailure("a text holds an unpaired UTF-16 surrogate");
  }
  return narrow;
}

std::u16string Utf16(std::string_view utf8) {
  std::u16string wide;
  if (!TamLib201::Utf8ToUtf16(utf8.data(), utf8.size(), wide)) {
    throw ToolFailure("internal: a text of the tool's own is not UTF-8");
  }
  return wide;
}

namespace {

// Appends `text` to `out` with its control characters escaped, and '"' and
// '\\' too when `quoting`.
void AppendEscaped(std::string& out, std::string_view text, bool quoting) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Compared as unsigned: where char is signed, a UTF-8 byte such as 0xc3 would be negative,
    // pass the test for < 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    char escaped[8];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (quoting && (c == '"' || c == '\\')) {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F in UTF-8.
      std::snprintf(escaped, sizeof escaped, "\\u%04x",
                    static_cast<unsigned char>(text[++i]));
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
}

std::string Codes(uint32_t result, int32_t code) {
  return "(result " + std::to_string(result) + ", error code " +
         std::to_string(code) + ")";
}

std::string WithDetails(const std::string& details, const std::string& codes) {
  return details.empty() ? codes : details + " " + codes;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string printable;
  AppendEscaped(printable, text, false);
  return printable;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  AppendEscaped(quoted, text, true);
  return quoted + "\"";
}

std::string Describe(const CSSOException& xn) {
  std::string details;
  try {
    details = Utf8(xn.m_ssDetails);
  } catch (const ToolFailure&) {
    details = "(details not convertible)";
  }
  return WithDetails(Printable(details), Codes(xn.m_ulResult, xn.m_lErrorCode));
}

std::string Describe(const SessionManagerException& xn) {
  SmartAnsiString details;
  xn.GetErrorDetails(details);
  return WithDetails(Printable(details.c_str()),
                     "(error code " + std::to_string(xn.GetErrorCode()) + ")");
}

}  // namespace ssotool
