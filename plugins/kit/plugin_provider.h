// plugin_provider.h: what a provider writes to become a Tesmo.dll. The kit
// defines the 21 entry points once (kit_entry_points.cpp, linked into every
// plug-in by quon_add_plugin) over the Provider below: a plug-in implements
// Provider with its own logic and defines PluginProvider(), and nothing else
// of the C interface.
//
// What the entry points do around the provider, so that the provider need
// not:
//   - reset every out-argument first (null or 0), so that a failure leaves
//     nothing behind, and refuse a null one that the call needs;
//   - refuse a null provider name, key or message (with a length) as an
//     invalid argument; a null user, target, server, context name or
//     release-all provider arrives as nullopt or empty (see each method);
//   - refuse a login message longer than max_message_length;
//   - run every call inside the guard (guard.h), so that no exception crosses
//     the C boundary and every failure leaves an error record;
//   - hand out what a method returns (hand_outs.h), all or nothing: a call
//     with several outputs hands back the early ones when a late one fails,
//     and a context whose key cannot be handed out is released again;
//   - answer SSOLookupSecurityContext's TESMO_RESULT_CONTEXT_NOT_FOUND for a
//     key the provider does not know, without an error record;
//   - SSOFree*, SSOGetError, SSOFreeError, and SSOGetMessageContent over the
//     provider's MessageText.
// The contract of each entry point is in QUONSecurityLite/TesmoPlugin.h;
// docs/WRITING-A-PROVIDER.md walks through a whole provider.
//
// Thread safety: every method may be called from many threads at once; the
// provider locks what it shares. The library never calls Init or Term while
// another call of the same plug-in runs through the session manager.
// Failure: a method throws ProviderError (or anything else; the guard
// records it as internal_error, std::bad_alloc as out_of_memory).
#ifndef TESMO_KIT_PLUGIN_PROVIDER_H_
#define TESMO_KIT_PLUGIN_PROVIDER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/chains.h"
#include "plugins/kit/guard.h"

namespace tesmo_kit {

// The provider's codes for what the entry points refuse on their own.
struct PluginCodes {
  // The kit's own failures (guard.h).
  ProviderCodes kit;
  // SSOGetMessageContent of a code that MessageText has no text for; the
  // record's one argument is the code in decimal.
  FailureCode unknown_message_code;
  // A login message longer than max_message_length.
  FailureCode message_too_long;
  uint64_t max_message_length;
};

class Provider {
 public:
  struct Started {
    // The first message for the server; never empty.
    std::vector<uint8_t> message;
    // The exchange's name, the out text of SSOStartLogin (for logs).
    std::u16string exchange_name;
  };
  struct User {
    std::u16string name;
    std::vector<ChainEntry> attributes;
  };
  struct Accepted {
    // The message for the client; empty for none.
    std::vector<uint8_t> reply;
    // Set when the client is authenticated: the exchange is complete.
    std::optional<User> user;
  };

  explicit Provider(const PluginCodes& codes) : codes_(codes) {}
  virtual ~Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  const PluginCodes& codes() const { return codes_; }

  // Initialising twice keeps the state. Term releases every context and
  // exchange and must not fail.
  virtual void Init() = 0;
  virtual void Term() = 0;

  virtual void InitProvider(std::u16string_view provider,
                            const linkedParasList* params) = 0;
  virtual std::vector<ChainEntry> RequiredParameters(
      std::u16string_view provider) = 0;

  // `user`, `target` and `server` are nullopt when the caller passed null.
  virtual Started StartLogin(std::u16string_view provider,
                             std::optional<std::u16string_view> user,
                             std::optional<std::u16string_view> target,
                             const linkedParasList* params) = 0;
  // The client's next message; empty when the login is complete.
  virtual std::vector<uint8_t> ContinueLogin(
      std::u16string_view provider, std::span<const uint8_t> message) = 0;
  virtual Accepted AcceptLogin(std::u16string_view provider,
                               std::optional<std::u16string_view> server,
                               std::span<const uint8_t> message) = 0;

  // A new context of the calling thread's user, under the name that
  // ReleaseAllProviderSecContexts matches (empty for a null name); returns
  // its key.
  virtual std::u16string AcquireCurrentSecurityContext(
      std::u16string_view name, const linkedParasList* params) = 0;
  // Every key below is a context's own key or a session key associated
  // with it.
  virtual void AssociateSecurityContext(std::u16string_view context_key,
                                        std::u16string_view session_key) = 0;
  virtual bool LookupSecurityContext(std::u16string_view key) = 0;
  virtual void Impersonate(std::u16string_view key) = 0;
  virtual void Revert(std::u16string_view key) = 0;
  virtual void ReleaseSecurityContext(std::u16string_view key) = 0;
  virtual void ReleaseAllSecurityContexts() = 0;
  // `provider` is empty for a null one.
  virtual void ReleaseAllProviderSecContexts(std::u16string_view provider) = 0;

  // The message text of a message code, with %1 to %3 for its arguments,
  // or nullopt for a code of no failure of the provider's.
  virtual std::optional<std::u16string> MessageText(int32_t msg_code) = 0;

 private:
  const PluginCodes& codes_;
};

// Defined once by each plug-in: its provider, alive until the process ends.
// TESMO_KIT_PROVIDER below is the usual definition.
Provider& PluginProvider();

}  // namespace tesmo_kit

// Defines PluginProvider() as a function-local static of `type`, made on the
// first entry point's call.
#define TESMO_KIT_PROVIDER(type)                     \
  tesmo_kit::Provider& tesmo_kit::PluginProvider() { \
    static type provider;                            \
    return provider;                                 \
  }

#endif  // TESMO_KIT_PLUGIN_PROVIDER_H_
