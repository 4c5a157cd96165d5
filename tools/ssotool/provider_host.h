// provider_host.h: one SSO provider, loaded through a CSSOWrapper of its own
// and configured from a provider config file, and the login calls on it.
//
// When the config names a Directory, the plug-in is loaded from there
// through a private registry file (loaded_plugin.h); without one the
// registry is left as the environment names it.
//
// The login calls copy what the plug-in hands out and hand it back at once;
// a refusal of the provider or the library comes back as a Refusal in the
// codes of its CSSOException.
//
// Thread safety: construct and destroy the host while no other thread runs
// (the constructor may set TAMLIB_REGISTRY). Start, Continue and Accept may
// then be called from any number of threads at once; the caller steps each
// login exchange from one thread at a time.
// Failure: the constructor throws ToolFailure (the plug-in cannot be loaded,
// the provider refuses its configuration); the login calls throw only
// std::bad_alloc.
#ifndef SSOTOOL_PROVIDER_HOST_H_
#define SSOTOOL_PROVIDER_HOST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "tools/ssotool/frames.h"
#include "tools/ssotool/loaded_plugin.h"
#include "tools/ssotool/provider_config_file.h"

namespace ssotool {

struct StepOutcome {
  // TESMO_RESULT_CONTINUE or TESMO_RESULT_DONE (or another success result of
  // the plug-in) when the step went through.
  uint32_t result = 0;
  // The bytes for the peer; empty when there are none.
  std::vector<unsigned char> message;
  // Start: the exchange's identifier, for logs (may be empty).
  std::u16string exchange;
  // Accept: the user, once the provider has authenticated one.
  std::optional<std::u16string> user;
  // Accept: the attributes the provider handed out with the user, in order.
  std::vector<std::pair<std::u16string, std::u16string>> attributes;
  std::optional<Refusal> refusal;
};

class ProviderHost {
 public:
  // Loads the plug-in and configures the provider `config.name` with the
  // config's parameters and secrets.
  explicit ProviderHost(const ProviderConfig& config);
  // Terminates the package.
  ~ProviderHost();
  ProviderHost(const ProviderHost&) = delete;
  ProviderHost& operator=(const ProviderHost&) = delete;

  const std::u16string& name() const { return m_name; }

  // Client: StartLogin(name, user, target).
  StepOutcome Start(const std::u16string& user, const std::u16string& target);
  // Client: ContinueLogin(name, message).
  StepOutcome Continue(std::span<const unsigned char> message);
  // Server: AcceptLogin(name, server, message).
  StepOutcome Accept(const std::u16string& server,
                     std::span<const unsigned char> message);

 private:
  const std::u16string m_name;
  const std::unique_ptr<LoadedPlugin> m_plugin;
  QuonlibsecurityLite103::CSSOWrapper* const m_wrapper;
};

}  // namespace ssotool

#endif  // SSOTOOL_PROVIDER_HOST_H_
