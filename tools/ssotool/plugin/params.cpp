// ssotool params: the parameters that the SSO provider asks for
// (CSSOWrapper::GetParams, the plug-in's SSOGetRequiredParameters), one line
// each, with their attribute bits spelled out and their defaults.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "plugins/reference/reference_provider.h"
#include "tools/ssotool/cli/command_line.h"
#include "tools/ssotool/cli/commands.h"
#include "tools/ssotool/cli/io.h"
#include "tools/ssotool/cli/text.h"
#include "tools/ssotool/cli/tool_errors.h"
#include "tools/ssotool/plugin/loaded_plugin.h"
#include "tools/ssotool/plugin/parameter_chain.h"
#include "tools/ssotool/plugin/plugin_out.h"
#include "tools/ssotool/plugin/provider_parameters.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOException;

// The tool spells out the bits as the providers document them.
static_assert(kRequiredAttribute == kTesmoRefParamRequired);
static_assert(kSecretAttribute == kTesmoRefParamSecret);
static_assert(kPrefixAttribute == kTesmoRefParamPrefix);

struct ParamsOptions {
  std::string provider;
  std::string pluginDir;
  CLI::Option* pluginDirOption = nullptr;
};

int RunParams(const ParamsOptions& options) {
  const std::optional<std::string> pluginDir =
      PluginDirectory(*options.pluginDirOption, options.pluginDir);
  const TamLib201::SWCharString provider =
      WideArgument(options.provider, "--provider");
  const std::unique_ptr<LoadedPlugin> plugin = LoadPlugin(pluginDir);
  PluginChain chain(plugin->wrapper());
  try {
    plugin->wrapper().GetParams(provider.c_str(), chain.out());
  } catch (const CSSOException& xn) {
    throw ToolFailure("the provider " + Quoted(options.provider) +
                      " lists no parameters: " + Describe(xn));
  }
  const std::vector<std::string> lines = ParameterLines(chain.get());
  std::string text = "provider " + Quoted(options.provider) + ": " +
                     std::to_string(lines.size()) +
                     (lines.size() == 1 ? " parameter\n" : " parameters\n");
  for (const std::string& line : lines) text += line + "\n";
  if (Verbosity() > 0) {
    for (const std::string& line : AttributeLegend()) text += line + "\n";
  }
  StandardOutput().Write(text);
  return kExitOk;
}

}  // namespace

void AddParamsCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<ParamsOptions>();
  CLI::App* command = app.add_subcommand(
      "params",
      "List the parameters that the SSO provider asks for (GetParams), with "
      "their attribute bits spelled out (required, secret, prefix) and their "
      "defaults");
  command->footer(kExitCodesFooter);
  command
      ->add_option("--provider", options->provider,
                   "The provider's name (default: empty, as the provider "
                   "takes it)")
      ->option_text("NAME");
  options->pluginDirOption = AddPluginDirOption(*command, options->pluginDir);
  command->callback([&action, options] {
    action = [options] { return RunParams(*options); };
  });
}

}  // namespace ssotool
