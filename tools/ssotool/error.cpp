// ssotool error CODE: what an error code means. The library's own codes are
// explained here; any other code is the SSO provider's, whose message text
// the plug-in gives (CSSOWrapper::GetMessageContent).

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "QUONSecurityLite/ErrorCodes.h"
#include "QUONSecurityLite/SSOException.h"
#include "tools/ssotool/command_line.h"
#include "tools/ssotool/commands.h"
#include "tools/ssotool/io.h"
#include "tools/ssotool/loaded_plugin.h"
#include "tools/ssotool/provider_parameters.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOException;

// Explains one error code given on the command line. AddErrorCommand registers the command and
// stores an action; RunError, when that action runs, parses the code and searches the table of the
// library's own codes. A match is printed at once, with no plug-in loaded. Any other code makes it
// load the plug-in and ask for the provider's message, and a missing message becomes a
// ToolFailure. The same table feeds the command's help, so a new entry shows up in both places.
struct LibraryCode {
  int32_t code;
  const char* meaning;
};

// The codes that the library puts into its exceptions itself.
constexpr LibraryCode kLibraryCodes[] = {
    {QuonlibsecurityLite103::kErrorDescribedByText,
     "a failure that the library describes in words of its own, mostly on "
     "the way to the SSO provider plug-in: no registry Path, a plug-in that "
     "cannot be found, trusted or loaded, a missing entry point, an "
     "exception out of the plug-in; the details say which"},
    {QuonlibsecurityLite103::kErrorOutOfMemory,
     "the library ran out of memory"},
    {QuonlibsecurityLite103::kErrorUnspecified,
     "no code of its own: a buffer that CSSOBufferHelper refuses, or a "
     "plug-in error that came without an error record"},
    {QuonlibsecurityLite103::kErrorUnknownToken,
     "a token that is neither a logon token nor a session key that the "
     "session manager handed out"},
    {QuonlibsecurityLite103::kErrorInconsistency,
     "an inconsistency inside the library: an empty token, a missing or "
     "empty session key, a parameter chain whose last node already has a "
     "successor; also stands for an error code of 0 or less"},
    {QuonlibsecurityLite103::kErrorNotReady,
     "the session manager is not ready for the call: not initialised or "
     "already initialised, the plug-in not loaded, the parameter cache "
     "missing, or a logon token while it runs unmanaged"},
};

struct ErrorOptions {
  std::string code;
  std::string pluginDir;
  // Set by AddErrorCommand once the option exists; RunError dereferences it, so it must not stay
  // null. The command owns the option, so the CLI::App has to outlive the stored action.
  CLI::Option* pluginDirOption = nullptr;
};

// The code in decimal ("7109", "-5"), or in hex as the tool prints it
// ("0x1BC5", "0xFFFFFFFF" for -1): the 32 bits of the code, 1 to 8 digits.
std::optional<int32_t> ParseHexCode(const std::string& value) {
  // At least one digit must follow the prefix, so "0x" alone is refused.
  if (value.size() < 3 || value[0] != '0' ||
      (value[1] != 'x' && value[1] != 'X'))
    return std::nullopt;
  const std::string digits = value.substr(2);
  // Eight digits fill 32 bits exactly, so stoul cannot overflow, and checking the digits first
  // means that it cannot throw.
  if (digits.size() > 8 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return std::nullopt;
  // Going through uint32_t keeps the bit pattern: 0xFFFFFFFF becomes 4294967295 and then -1, while
  // 0x1BC5 becomes 7109.
  return static_cast<int32_t>(
      static_cast<uint32_t>(std::stoul(digits, nullptr, 16)));
}

std::optional<int32_t> ParseDecimalCode(const std::string& value) {
  // Skips a minus sign so that the checks below count digits only. A lone "-" has none left and is
  // refused, as is a leading "+".
  const size_t first = value.starts_with('-') ? 1 : 0;
  // Digits only, and few enough that they cannot overflow.
  const bool digits =
      value.size() > first && value.size() - first <= 10 &&
      value.find_first_not_of("0123456789", first) == std::string::npos;
  if (!digits) return std::nullopt;
  const int64_t code = std::stoll(value);
  // Ten digits can reach 9999999999, which fits int64_t but not a code, so 2147483648 is refused
  // here while -2147483648 passes.
  if (code < std::numeric_limits<int32_t>::min() ||
      code > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(code);
}

int32_t ParseCode(const std::string& value) {
  // The order does not affect the result, since no text fits both forms: the decimal one admits no
  // "x". Malformed hex falls through to the decimal parser, fails there too and ends in the usage
  // error.
  std::optional<int32_t> code = ParseHexCode(value);
  if (!code) code = ParseDecimalCode(value);
  if (!code) {
    throw UsageError(
        "CODE must be an error code, a decimal number from -2147483648 to "
        "2147483647 or its 32 bits in hex (0x1BC5), not '" +
        value + "'");
  }
  return *code;
}

std::string Hex(int32_t code) {
  // The sizeof counts the terminating null, so the longest result, eight digits after the prefix,
  // just fits. The cast prints a negative code as its 32 bits, and there is no zero padding: 7109
  // gives 0x1BC5, a form that ParseHexCode reads back.
  char hex[sizeof "0xFFFFFFFF"];
  std::snprintf(hex, sizeof hex, "0x%" PRIX32, static_cast<uint32_t>(code));
  return hex;
}

// "42500, 42502, ...": the codes of kLibraryCodes, for the command's help.
std::string LibraryCodeList() {
  std::string list;
  for (const LibraryCode& known : kLibraryCodes)
    list += (list.empty() ? "" : ", ") + std::to_string(known.code);
  return list;
}

int RunError(const ErrorOptions& options) {
  const int32_t code = ParseCode(options.code);
  const std::optional<std::string> pluginDir =
      PluginDirectory(*options.pluginDirOption, options.pluginDir);
  // Left open at the colon; either the library's meaning or the provider's message completes it.
  std::string line =
      "error code " + std::to_string(code) + " (" + Hex(code) + "): ";
  for (const LibraryCode& known : kLibraryCodes) {
    if (known.code == code) {
      StandardOutput().Write(line + "the library's own: " + known.meaning +
                             "\n");
      return kExitOk;
    }
  }
  // Loading stays outside the try block below, so a failure to load is not reported as a missing
  // message. The pointer is held to the end of the function because MessageText works on the
  // plug-in's wrapper.
  const std::unique_ptr<LoadedPlugin> plugin = LoadPlugin(pluginDir);
  // Shared by both ways of failing: an exception, whose description is appended, and an empty
  // optional, which has nothing to add.
  const std::string noText =
      "the SSO provider has no message for error code " + std::to_string(code);
  std::optional<std::string> message;
  try {
    message = MessageText(plugin->wrapper(), code);
  } catch (const CSSOException& xn) {
    throw ToolFailure(noText + ": " + Describe(xn));
  }
  if (!message) throw ToolFailure(noText);
  line += "the SSO provider's message: " + Quoted(*message) + "\n";
  // The hint appears only in verbose runs and for a message with a percent sign anywhere in it.
  if (Verbosity() > 0 && message->find('%') != std::string::npos) {
    line +=
        "%1 to %3 stand for the arguments of the error record that came "
        "with the code\n";
  }
  StandardOutput().Write(line);
  return kExitOk;
}

}  // namespace

void AddErrorCommand(CLI::App& app, Action& action) {
  // Shared because parsing writes into these fields after this function has returned. The callback
  // keeps them alive for the command, and the action takes its own share.
  auto options = std::make_shared<ErrorOptions>();
  CLI::App* command = app.add_subcommand(
      "error",
      "Say what an error code means: the library's own codes (" +
          LibraryCodeList() +
          ") are explained, any other is looked up as the SSO provider's "
          "message (GetMessageContent)");
  command->footer(kExitCodesFooter);
  command
      ->add_option("CODE", options->code,
                   "The error code, in decimal or in hex (0x1BC5)")
      ->required();
  options->pluginDirOption = AddPluginDirOption(*command, options->pluginDir);
  // Parsing only stores the action; the lookup happens when the caller runs it. The callback holds
  // a reference to action, which must therefore still exist when the command line is parsed.
  command->callback([&action, options] {
    action = [options] { return RunError(*options); };
  });
}

}  // namespace ssotool
