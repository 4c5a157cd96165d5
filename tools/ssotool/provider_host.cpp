#include "tools/ssotool/provider_host.h"

#include <memory>

#include "QUONSecurityLite/SSOException.h"
#include "tools/ssotool/parameter_chain.h"
#include "tools/ssotool/plugin_out.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;

// Details that cannot be converted are replaced by a placeholder. Otherwise a ToolFailure would
// leave the login calls and the two codes would be lost with it.
Refusal RefusalOf(const CSSOException& xn) {
  std::string details;
  try {
    details = Utf8(xn.m_ssDetails);
  } catch (const ToolFailure&) {
    details = "(details not convertible)";
  }
  return Refusal{xn.m_ulResult, xn.m_lErrorCode, details};
}

// Runs one login call with the plug-in's out-bytes in `bytes`; a refusal
// becomes the outcome's.
template <typename Call>
StepOutcome Step(CSSOWrapper& wrapper, Call call) {
  StepOutcome outcome;
  // Declared outside the try block so that the plug-in's bytes are still held while they are
  // copied into the outcome.
  PluginBytes bytes(wrapper);
  try {
    outcome.result = call(bytes);
    if (!bytes.empty()) {
      outcome.message.assign(bytes.data(), bytes.data() + bytes.size());
    }
  } catch (const CSSOException& xn) {
    // When the call throws, result keeps its initial 0 and message stays empty, so callers must
    // look at refusal before they trust result.
    outcome.refusal = RefusalOf(xn);
  }
  return outcome;
}

std::u16string Text(const char16_t* text) {
  return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace

// The initialisers depend on the declaration order in the class: m_wrapper is borrowed from
// m_plugin, which must exist first.
ProviderHost::ProviderHost(const ProviderConfig& config)
    : m_name(config.name),
      m_plugin(LoadPlugin(config.directory)),
      m_wrapper(&m_plugin->wrapper()) {
  ParameterChain chain;
  for (const ProviderSetting& parameter : config.parameters) {
    chain.Add(parameter.name, parameter.value, 0);
  }
  for (const ProviderSetting& secret : config.secrets) {
    chain.Add(secret.name, secret.value, kSecretAttribute, /*secret=*/true);
  }
  try {
    // The chain is a local, so it has to stay in scope until this call returns. If the call
    // throws, the host's destructor does not run, but m_plugin is already built and is destroyed.
    m_wrapper->InitSSOProvider(m_name.c_str(), chain.head());
  } catch (const CSSOException& xn) {
    throw ToolFailure("the provider " + Quoted(Utf8(m_name.c_str())) +
                      " refuses its configuration: " + Describe(RefusalOf(xn)));
  }
}

ProviderHost::~ProviderHost() = default;

StepOutcome ProviderHost::Start(const std::u16string& user,
                                const std::u16string& target) {
  PluginText exchange(*m_wrapper);
  StepOutcome outcome = Step(*m_wrapper, [&](PluginBytes& bytes) {
    return m_wrapper->StartLogin(m_name.c_str(), user.c_str(), target.c_str(),
                                 nullptr, exchange.out(), bytes.out(),
                                 bytes.length());
  });
  outcome.exchange = Text(exchange.get());
  return outcome;
}

StepOutcome ProviderHost::Continue(std::span<const unsigned char> message) {
  return Step(*m_wrapper, [&](PluginBytes& bytes) {
    return m_wrapper->ContinueLogin(m_name.c_str(), message.data(),
                                    message.size(), bytes.out(),
                                    bytes.length());
  });
}

StepOutcome ProviderHost::Accept(const std::u16string& server,
                                 std::span<const unsigned char> message) {
  PluginText user(*m_wrapper);
  PluginChain attributes(*m_wrapper);
  StepOutcome outcome = Step(*m_wrapper, [&](PluginBytes& bytes) {
    return m_wrapper->AcceptLogin(m_name.c_str(), server.c_str(),
                                  message.data(), message.size(), bytes.out(),
                                  bytes.length(), attributes.out(), user.out());
  });
  if (user.get() != nullptr) outcome.user = Text(user.get());
  for (const linkedParasList* node = attributes.get(); node != nullptr;
       node = node->next) {
    outcome.attributes.emplace_back(Text(node->name), Text(node->value));
  }
  return outcome;
}

}  // namespace ssotool
