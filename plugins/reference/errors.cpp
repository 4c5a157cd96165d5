/*
 * Turns the provider's result codes into thrown errors and into message texts. Fail derives the
 * message code with MessageCodeFor, and MessageText applies the same function to the table's
 * entries until one matches the code it was given. The table holds result codes only, so both
 * directions follow one numbering.
 */
#include "plugins/reference/errors.h"

#include <utility>

namespace tesmo_reference {

using tesmo_kit::ProviderError;

namespace {

// The text views a string literal, so what MessageText hands out stays valid for the whole run.
struct MessageEntry {
  uint32_t result;
  std::u16string_view text;
};

constexpr MessageEntry kMessages[] = {
    {kTesmoRefInvalidArgument, u"Invalid argument %1: %2."},
    {kTesmoRefNotInitialized,
     u"The reference provider package is not initialised."},
    {kTesmoRefUnknownKey, u"Unknown security context key."},
    {kTesmoRefUnknownProvider, u"Provider %1 is not configured."},
    {kTesmoRefBadParameter, u"Parameter %1 of provider %2 is refused: %3."},
    {kTesmoRefUnknownUser, u"User %1 is not known to provider %2."},
    {kTesmoRefMalformedMessage, u"Malformed login message: %1."},
    {kTesmoRefUnexpectedMessage, u"Login message out of order: %1."},
    {kTesmoRefAuthenticationFailed, u"Authentication failed for user %1."},
    {kTesmoRefUnknownExchange,
     u"The login exchange is unknown, finished or expired."},
    {kTesmoRefUnbalancedRevert,
     u"Revert does not match the last impersonation on this thread."},
    {kTesmoRefKeyInUse,
     u"The session key already stands for another security context."},
    {kTesmoRefOutOfMemory, u"Out of memory."},
    {kTesmoRefRandomSourceFailed, u"The kernel's random source failed: %1."},
    {kTesmoRefUserLookupFailed, u"No account for user id %1: %2."},
    {kTesmoRefInternalError, u"Internal error: %1."},
    {kTesmoRefUnknownMessageCode, u"No message text for code %1."},
    {kTesmoRefNotHandedOut,
     u"The %1 was not handed out by this provider or was already released."},
    {kTesmoRefWrongServer, u"The login is addressed to %1, not to %2."},
    {kTesmoRefTooManyExchanges, u"Too many login exchanges in progress."},
    {kTesmoRefCryptoFailure, u"Cryptographic operation failed: %1."},
};

}  // namespace

// Takes both texts by value and moves them into the error. It does not look for a table entry, so
// a new result code needs its text added separately.
void Fail(uint32_t result, std::vector<std::u16string> args,
          std::u16string details) {
  throw ProviderError(result, MessageCodeFor(result), std::move(args),
                      std::move(details));
}

// A code that matches no entry gives nullopt instead of an error.
std::optional<std::u16string_view> MessageText(int32_t msg_code) {
  for (const MessageEntry& entry : kMessages) {
    if (MessageCodeFor(entry.result) == msg_code) return entry.text;
  }
  return std::nullopt;
}

}  // namespace tesmo_reference
