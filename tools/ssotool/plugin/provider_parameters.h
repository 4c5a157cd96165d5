// provider_parameters.h: how ssotool shows the parameters that an SSO
// provider asks for (GetParams) and the message text it has for a code
// (GetMessageContent).
//
// Thread safety: stateless; the wrapper may be shared.
// Failure: MessageText throws the CSSOException of a call that threw; texts
// that are not valid UTF-16 throw ToolFailure.
#ifndef SSOTOOL_PROVIDER_PARAMETERS_H_
#define SSOTOOL_PROVIDER_PARAMETERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/TesmoPlugin.h"

namespace ssotool {

// One line per node of `chain`: its name (quoted and escaped), its
// attribute bits spelled out (required, secret, prefix, others by value)
// with their value, and its default unless it has none. The default of a
// secret parameter is not shown: a provider may list a real secret there.
//   "ExchangeLifetime": no attribute bits (attribute 0x00), default "60"
std::vector<std::string> ParameterLines(const linkedParasList* chain);

// What each attribute bit means, one line each, for -v.
std::vector<std::string> AttributeLegend();

// The plug-in's message text for `code`, handed back to it; nothing when it
// has none. A failed call leaves in the text variable whatever the plug-in
// put there, so that text is neither shown nor handed back.
std::optional<std::string> MessageText(
    QuonlibsecurityLite103::CSSOWrapper& wrapper, int32_t code);

}  // namespace ssotool

#endif  // SSOTOOL_PROVIDER_PARAMETERS_H_
