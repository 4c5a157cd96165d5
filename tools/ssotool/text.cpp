/*
 * Converts texts between UTF-8 and UTF-16 and makes texts and library exceptions fit for one line
 * of output. The conversions throw instead of altering a text: UsageError for what the user typed,
 * ToolFailure for the rest. Printable borrows its escapes from Quoted, and both Describe overloads
 * join details and codes through WithDetails.
 */
#include "text.h"

#include <cstdio>

#include "tool_errors.h"

namespace ssotool {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::SessionManagerException;
using QuonlibsecurityLite103::SmartAnsiString;
using TamLib201::SWCharString;

SWCharString WideArgument(std::string_view utf8, std::string_view what) {
  std::u16string wide;
  if (!TamLib201::Utf8ToUtf16(utf8.data(), utf8.size(), wide)) {
    throw UsageError(std::string(what) + " is not valid UTF-8");
  }
  // A zero is valid UTF-8, but code that reads the text through c_str() would stop there and see a
  // shorter argument.
  if (wide.find(u'\0') != std::u16string::npos) {
    throw UsageError(std::string(what) + " holds a zero character");
  }
  return SWCharString(wide.c_str(), wide.size());
}

std::string Utf8(const char16_t* text) {
  std::string narrow;
  // A null pointer gives an empty string.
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

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Plain char may be signed: a UTF-8 byte such as 0xc3 would then be negative, pass the test
    // for below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
          quoted += escaped;
        } else {
          quoted.push_back(c);
        }
    }
  }
  return quoted + "\"";
}

std::string Printable(std::string_view text) {
  std::string printable;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      printable.push_back(c);
      continue;
    }
    // Quoted turns a newline into four characters, the quotes around \n; dropping the first and
    // last leaves the escape.
    const std::string quoted = Quoted(std::string_view(&c, 1));
    printable += quoted.substr(1, quoted.size() - 2);
  }
  return printable;
}

namespace {

std::string Codes(uint32_t result, int32_t code) {
  return "(result " + std::to_string(result) + ", error code " +
         std::to_string(code) + ")";
}

std::string WithDetails(const std::string& details, const std::string& codes) {
  return details.empty() ? codes : details + " " + codes;
}

}  // namespace

std::string Describe(const CSSOException& xn) {
  std::string details;
  // Details that cannot be converted must not hide the codes, so the failure ends here.
  try {
    details = Utf8(xn.m_ssDetails);
  } catch (const ToolFailure&) {
    details = "(details not convertible)";
  }
  return WithDetails(details, Codes(xn.m_ulResult, xn.m_lErrorCode));
}

std::string Describe(const SessionManagerException& xn) {
  SmartAnsiString details;
  xn.GetErrorDetails(details);
  return WithDetails(details.c_str(),
                     "(error code " + std::to_string(xn.GetErrorCode()) + ")");
}

}  // namespace ssotool
