#include "plugins/kerberos/kerberos_error.h"

#include <utility>

#include "plugins/kit/interface_text.h"

namespace tesmo_kerberos {
namespace {

struct MessageEntry {
  uint32_t result;
  std::string_view text;
};

constexpr MessageEntry kMessages[] = {
    {kTesmoKrbUnknownKey, "Unknown security context key."},
    {kTesmoKrbInvalidArgument, "Invalid argument %1: %2."},
    {kTesmoKrbNotInitialized,
     "The Kerberos provider package is not initialised."},
    {kTesmoKrbUnknownProvider, "Provider %1 is not configured."},
    {kTesmoKrbBadParameter, "Parameter %1 of provider %2 is refused: %3."},
    {kTesmoKrbNoCredentials, "No Kerberos credentials in %1: %2."},
    {kTesmoKrbCredentialsExpired,
     "The Kerberos credentials in %1 have expired: %2."},
    {kTesmoKrbMalformedMessage, "Malformed login message: %1."},
    {kTesmoKrbUnexpectedMessage, "Login message out of order: %1."},
    {kTesmoKrbAuthenticationFailed, "Kerberos authentication failed: %1."},
    {kTesmoKrbReplayedMessage, "The login message is a replay: %1."},
    {kTesmoKrbClockSkew,
     "The clocks of client, server and KDC differ too much: %1."},
    {kTesmoKrbKdcUnreachable, "No KDC can be reached: %1."},
    {kTesmoKrbUnknownService, "The service %1 is not known to the realm: %2."},
    {kTesmoKrbKeytabLacksService,
     "The keytab holds no key for the service: %1."},
    {kTesmoKrbWrongServer, "The login is not addressed to %1: %2."},
    {kTesmoKrbMutualAuthFailed, "Mutual authentication not achieved: %1."},
    {kTesmoKrbUserMismatch, "The credential cache holds %1, not %2."},
    {kTesmoKrbUnknownExchange,
     "The login exchange is unknown, finished or expired."},
    {kTesmoKrbTooManyExchanges, "Too many login exchanges in progress."},
    {kTesmoKrbUnbalancedRevert,
     "Revert does not match the last impersonation on this thread."},
    {kTesmoKrbKeyInUse,
     "The session key already stands for another security context."},
    {kTesmoKrbOutOfMemory, "Out of memory."},
    {kTesmoKrbRandomSourceFailed, "The kernel's random source failed: %1."},
    {kTesmoKrbInternalError, "Internal error: %1."},
    {kTesmoKrbUnknownMessageCode, "No message text for code %1."},
    {kTesmoKrbNotHandedOut,
     "The %1 was not handed out by this provider or was already released."},
    {kTesmoKrbGssFailure, "GSS-API call %1 failed: %2."},
    {kTesmoKrbUnsupportedMechanism,
     "The login message is neither a krb5 nor a SPNEGO token: %1."},
};

}  // namespace

void Fail(uint32_t result, std::vector<std::string> args, std::string details) {
  std::vector<std::u16string> wide;
  for (const std::string& arg : args) wide.push_back(tesmo_kit::Widen(arg));
  throw tesmo_kit::ProviderError(result, MessageCodeFor(result),
                                 std::move(wide), tesmo_kit::Widen(details));
}

std::optional<std::string_view> MessageText(int32_t msg_code) {
  // Scanned linearly, comparing computed codes, so the rows may stand in any order; with two rows
  // for one result the first would win. The returned view points at a string literal and stays
  // valid for the whole run.
  for (const MessageEntry& entry : kMessages) {
    if (MessageCodeFor(entry.result) == msg_code) return entry.text;
  }
  return std::nullopt;
}

}  // namespace tesmo_kerberos
