/*
 * Builds the exceptions' contents and keeps failure descriptions in a thread-local map keyed by
 * result code. Recording overwrites the entry for the same code and reading returns a copy, so no
 * lock is needed and a later record cannot change what a reader holds.
 */
#include "plugins/kit/provider_error.h"

#include <map>
#include <utility>

namespace tesmo_kit {
namespace {

// Each thread's last failures, by result code. Freed when the thread ends.
std::map<uint32_t, ErrorDescription>& ThreadStore() {
  thread_local std::map<uint32_t, ErrorDescription> store;
  return store;
}

}  // namespace

ProviderError::ProviderError(uint32_t result, int32_t msg_code,
                             std::vector<std::u16string> args,
                             std::u16string details) {
  // Keeps the first arguments and drops the tail; a shorter list is not padded.
  if (args.size() > kMaxErrorArgs) args.resize(kMaxErrorArgs);
  description_.result = result;
  description_.msg_code = msg_code;
  description_.args = std::move(args);
  description_.details = std::move(details);
}

const char* ProviderError::what() const noexcept {
  return "SSO provider failure";
}

const char* KitError::what() const noexcept {
  return kind_ == Kind::kInvalidArgument ? "invalid argument"
                                         : "not handed out";
}

void ThreadErrors::Record(ErrorDescription description) {
  // Copied out first, so the map key does not refer into the description being moved.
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

}  // namespace tesmo_kit
