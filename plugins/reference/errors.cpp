#include "errors.h"

#include <map>
#include <utility>

namespace tesmo_reference {
namespace {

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

// Each thread's last failures, by result code. Freed when the thread ends.
std::map<uint32_t, ErrorDescription>& ThreadStore() {
  thread_local std::map<uint32_t, ErrorDescription> store;
  return store;
}

}  // namespace

ProviderError::ProviderError(uint32_t result, std::vector<std::u16string> args,
                             std::u16string details) {
  if (args.size() > kMaxErrorArgs) args.resize(kMaxErrorArgs);
  description_.result = result;
  description_.msg_code = MessageCodeFor(result);
  description_.args = std::move(args);
  description_.details = std::move(details);
}

const char* ProviderError::what() const noexcept {
  return "reference provider failure";
}

void Fail(uint32_t result, std::vector<std::u16string> args,
          std::u16string details) {
  throw ProviderError(result, std::move(args), std::move(details));
}

int32_t MessageCodeFor(uint32_t result) {
  return kTesmoRefMsgBase + static_cast<int32_t>(result);
}

std::optional<std::u16string_view> MessageText(int32_t msg_code) {
  for (const MessageEntry& entry : kMessages) {
    if (MessageCodeFor(entry.result) == msg_code) return entry.text;
  }
  return std::nullopt;
}

void ThreadErrors::Record(ErrorDescription description) {
  const uint32_t result = description.result;
  ThreadStore().insert_or_assign(result, std::move(description));
}

std::optional<ErrorDescription> ThreadErrors::Last(uint32_t result) {
  const auto& store = ThreadStore();
  auto it = store.find(result);
  if (it == store.end()) return std::nullopt;
  return it->second;
}

void ThreadErrors::Clear() { ThreadStore().clear(); }

}  // namespace tesmo_reference
