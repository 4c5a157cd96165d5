// exception_text.h: a CSSOException as one comparable text, for the
// tests that compare how calls ended ("CSSOException result R, code C, args
// [a, b], details \"d\"").
//
// Thread safety: none needed (plain functions of their arguments).
#ifndef QUON_TESTING_SUPPORT_EXCEPTION_TEXT_H_
#define QUON_TESTING_SUPPORT_EXCEPTION_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "tamlib/strings.h"

namespace QuonlibsecurityLite103 {
namespace wrapper_test {

// The text of a CSSOException with these fields.
inline std::string Thrown(uint32_t result, int32_t code,
                          const std::vector<std::string>& args,
                          const std::string& details) {
  std::string text = "CSSOException result " + std::to_string(result) +
                     ", code " + std::to_string(code) + ", args [";
  for (size_t i = 0; i < args.size(); ++i) {
    text += (i ? ", " : "") + args[i];
  }
  return text + "], details \"" + details + "\"";
}

// The text of `e`; an argument or details text that does not convert reads
// "(not convertible)".
inline std::string Thrown(const CSSOException& e) {
  const auto utf8 = [](const TamLib201::SWCharString& text) -> std::string {
    TamLib201::SAnsiString narrow;
    if (!narrow.copyFrom(text.c_str())) return "(not convertible)";
    return narrow.c_str();
  };
  std::vector<std::string> args;
  for (size_t i = 0; i < e.m_args.GetSize(); ++i) {
    args.push_back(utf8(e.m_args[i]));
  }
  return Thrown(e.m_ulResult, e.m_lErrorCode, args, utf8(e.m_ssDetails));
}

}  // namespace wrapper_test
}  // namespace QuonlibsecurityLite103

#endif  // QUON_TESTING_SUPPORT_EXCEPTION_TEXT_H_
