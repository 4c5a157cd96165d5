/*
 * Turns a chain of named parameters into a const ProviderConfig and keeps the current one for each
 * provider name. Parse passes every node to a ConfigReader, which throws at the first bad one, and
 * builds the configuration only after TakeUsers has checked the whole, so a refused chain leaves
 * nothing behind. ProviderRegistry guards its map with a mutex and hands out shared pointers, so a
 * configuration that is replaced or cleared lives on until its last user lets go.
 */
#include "plugins/reference/provider_config.h"

#include <atomic>
#include <optional>
#include <utility>

#include "plugins/kit/arguments.h"
#include "plugins/kit/chains.h"
#include "plugins/kit/interface_text.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/login_protocol.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::ChainEntry;
using tesmo_kit::Decimal;
using tesmo_kit::MutexLock;
using tesmo_kit::Utf8Length;
using tesmo_kit::VisitChain;

namespace {

constexpr std::u16string_view kSecretPrefix = u"" TESMO_REF_PARAM_SECRET_PREFIX;
constexpr std::u16string_view kServerKeyPrefix =
    u"" TESMO_REF_PARAM_SERVER_KEY_PREFIX;
constexpr std::u16string_view kAttributePrefix =
    u"" TESMO_REF_PARAM_ATTRIBUTE_PREFIX;
constexpr std::u16string_view kExchangeLifetime =
    u"" TESMO_REF_PARAM_EXCHANGE_LIFETIME;

// The two forms of a user's key: where it goes and how long it may be.
struct KeyForm {
  // A pointer to member, so that ReadKey can fill either key of an account with the same code.
  std::optional<Secret> UserAccount::*slot;
  size_t min_bytes;
  size_t max_bytes;
  std::u16string_view length_rule;
};
constexpr KeyForm kUserKey = {
    &UserAccount::user_key, kTesmoRefMinKeyBytes, kTesmoRefMaxKeyBytes,
    u"expected a key of 16 to 64 bytes (32 to 128 hex digits)"};
// Both limits are the same because a server key is a digest and has one exact length.
constexpr KeyForm kServerKey = {
    &UserAccount::server_key, kTesmoRefServerKeyBytes, kTesmoRefServerKeyBytes,
    u"expected a key of 32 bytes (64 hex digits)"};

// Collects the parameters of one chain and refuses the bad ones.
class ConfigReader {
 public:
  explicit ConfigReader(std::u16string_view provider) : provider_(provider) {}

  // Callers pass the parameter's name and a fixed reason, never its value, so no key gets into an
  // error through here.
  [[noreturn]] void Refuse(std::u16string_view parameter,
                           std::u16string_view reason) const {
    tesmo_kit::RefuseParameter(ReferenceFailure(kTesmoRefBadParameter),
                               parameter, provider_, reason);
  }

  void Read(const linkedParasList& node) {
    // The name is checked first because the refusal of a null value quotes it; building a string
    // view from a null pointer is undefined.
    if (node.name == nullptr) Refuse(u"(null)", u"the name is null");
    const std::u16string_view name(node.name);
    if (node.value == nullptr) Refuse(name, u"the value is null");
    const std::u16string_view value(node.value);
    if (name.starts_with(kSecretPrefix)) {
      ReadKey(name, name.substr(kSecretPrefix.size()), value, node.attribute,
              kUserKey);
    } else if (name.starts_with(kServerKeyPrefix)) {
      ReadKey(name, name.substr(kServerKeyPrefix.size()), value, node.attribute,
              kServerKey);
    } else if (name.starts_with(kAttributePrefix)) {
      ReadAttribute(name, name.substr(kAttributePrefix.size()), value);
    } else if (name == kExchangeLifetime) {
      ReadLifetime(name, value);
    } else {
      Refuse(name, u"no such parameter");
    }
  }

  // Attaches the attributes to their users and checks what is required.
  std::map<std::u16string, UserAccount, std::less<>> TakeUsers() {
    if (users_.empty())
      Refuse(std::u16string(kSecretPrefix) + u"<user>",
             u"at least one Secret.<user> or ServerKey.<user> is required");
    // Attributes wait until the whole chain is read, so one may stand ahead of its user's key.
    // Each user gets them in chain order.
    for (PendingAttribute& pending : attributes_) {
      auto it = users_.find(pending.user);
      if (it == users_.end()) Refuse(pending.parameter, u"the user has no key");
      it->second.attributes.push_back(std::move(pending.entry));
    }
    // Numbers the users from 0 in the map's sorted order, so a holder is unique within one
    // configuration only: users a and c get 0 and 1, but once b is added, c gets 2.
    ReplayGuard::Holder holder = 0;
    for (auto& [name, account] : users_) account.holder = holder++;
    // Empties the reader, so this can be called only once. A member is not moved on return unless
    // told to.
    return std::move(users_);
  }

  std::chrono::seconds lifetime() const {
    return lifetime_.value_or(
        std::chrono::seconds(kTesmoRefDefaultExchangeLifetimeSeconds));
  }

 private:
  // Keeps the full parameter name beside the user, so that TakeUsers can still name the parameter
  // it refuses.
  struct PendingAttribute {
    std::u16string parameter;
    std::u16string user;
    ChainEntry entry;
  };

  void CheckUserName(std::u16string_view parameter,
                     std::u16string_view user) const {
    // The limit counts UTF-8 bytes, not UTF-16 units: 127 letters of two bytes each make 254 and
    // pass, 128 make 256 and are refused.
    std::optional<size_t> bytes = Utf8Length(user);
    if (user.empty() || !bytes || *bytes > kMaxUserNameBytes)
      Refuse(parameter, u"the user name must be 1 to 255 bytes of UTF-8");
  }

  void ReadKey(std::u16string_view name, std::u16string_view user,
               std::u16string_view value, int32_t attribute,
               const KeyForm& form) {
    CheckUserName(name, user);
    // An unmarked key may already have been shown on its way here.
    if ((attribute & kTesmoRefParamSecret) == 0)
      Refuse(name, u"a key must carry the secret attribute bit");
    std::optional<Secret> key = Secret::FromHex(value);
    if (!key) Refuse(name, u"expected the key as hex digits");
    // Measured after decoding, in bytes: 32 hex digits are a key of 16.
    if (key->size() < form.min_bytes || key->size() > form.max_bytes)
      Refuse(name, form.length_rule);
    // Creates the account if the user is new. A refusal below may leave it without a key, but the
    // exception abandons the whole reader.
    UserAccount& account = users_[std::u16string(user)];
    // The slot of this form is tested first, so a key found by the next test must be of the other
    // form.
    if (account.*form.slot) Refuse(name, u"given twice");
    if (account.user_key || account.server_key)
      Refuse(name, u"the user has a Secret and a ServerKey; give one of them");
    account.*form.slot = std::move(key);
  }

  void ReadAttribute(std::u16string_view name, std::u16string_view rest,
                     std::u16string_view value) {
    // Splits at the last dot, so a user name may contain dots but an attribute name may not:
    // a.b.mail is the attribute mail of user a.b.
    const size_t dot = rest.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0 || dot + 1 == rest.size())
      Refuse(name, u"expected Attribute.<user>.<name>");
    const std::u16string_view user = rest.substr(0, dot);
    CheckUserName(name, user);
    // The entry's attribute bits are set to 0, whatever the node carried.
    attributes_.push_back(
        PendingAttribute{std::u16string(name), std::u16string(user),
                         ChainEntry{std::u16string(rest.substr(dot + 1)),
                                    std::u16string(value), 0}});
  }

  void ReadLifetime(std::u16string_view name, std::u16string_view value) {
    if (lifetime_) Refuse(name, u"given twice");
    uint64_t seconds = 0;
    // Testing the limit before each multiplication keeps the value at or below 3600 * 10 + 9 =
    // 36009, so no number of digits can overflow it. 3601 passes the loop and is refused below.
    for (char16_t digit : value) {
      if (digit < u'0' || digit > u'9' ||
          seconds > kTesmoRefMaxExchangeLifetimeSeconds) {
        // Zero marks bad input, because the range check below refuses it: 12x ends as 0, not as
        // 12.
        seconds = 0;
        break;
      }
      seconds = seconds * 10 + (digit - u'0');
    }
    if (value.empty() || seconds < 1 ||
        seconds > kTesmoRefMaxExchangeLifetimeSeconds)
      Refuse(name, u"expected whole seconds from 1 to 3600");
    lifetime_ = std::chrono::seconds(seconds);
  }

  std::u16string_view provider_;
  std::map<std::u16string, UserAccount, std::less<>> users_;
  std::vector<PendingAttribute> attributes_;
  std::optional<std::chrono::seconds> lifetime_;
};

// The keys the provider draws for itself: as long as a digest, well within
// what every HMAC-SHA-256 key costs the same for.
constexpr size_t kGeneratedKeyBytes = 32;

// The first value is 1. Relaxed order is enough, since the numbers need only differ and no other
// data is published through them.
uint64_t NextGeneration() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Both keys are drawn anew for every configuration, even from an identical chain, so a seal made
// with an earlier challenge key no longer matches.
ProviderConfig::ProviderConfig(
    std::map<std::u16string, UserAccount, std::less<>> users,
    std::chrono::seconds exchange_lifetime)
    : users_(std::move(users)),
      exchange_lifetime_(exchange_lifetime),
      generation_(NextGeneration()),
      challenge_key_(Secret::Random(kGeneratedKeyBytes)),
      unknown_user_key_(Secret::Random(kGeneratedKeyBytes)),
      accepted_proofs_(kTesmoRefMaxRememberedProofs,
                       kTesmoRefMaxRememberedProofsPerUser, exchange_lifetime) {
}

// Runs on whichever thread drops the last reference, and clears what the keys used for digests
// have left in libcrypto's state.
ProviderConfig::~ProviderConfig() { WipeDigestContexts(); }

std::shared_ptr<const ProviderConfig> ProviderConfig::Parse(
    std::u16string_view provider, const linkedParasList* chain) {
  ConfigReader reader(provider);
  if (!VisitChain(
          chain, kMaxConfigurationNodes,
          [&reader](const linkedParasList& node) { reader.Read(node); }))
    reader.Refuse(u"(chain)", u"more than 4096 parameters");
  // The arguments may be evaluated in either order, which is harmless: lifetime() does not touch
  // the users that TakeUsers moves out.
  return std::shared_ptr<const ProviderConfig>(
      new ProviderConfig(reader.TakeUsers(), reader.lifetime()));
}

// Returns null for an unknown user. The pointer leads into this configuration's own map, so the
// caller must hold on to the configuration while using it.
const UserAccount* ProviderConfig::FindUser(std::u16string_view user) const {
  auto it = users_.find(user);
  return it == users_.end() ? nullptr : &it->second;
}

// Built from the constants that ConfigReader::Read matches against, so the two agree on names.
// Both key prefixes are marked required, though TakeUsers is content with either.
std::vector<ChainEntry> RequiredParameters() {
  return {
      {std::u16string(kSecretPrefix), u"",
       kTesmoRefParamRequired | kTesmoRefParamSecret | kTesmoRefParamPrefix},
      {std::u16string(kServerKeyPrefix), u"",
       kTesmoRefParamRequired | kTesmoRefParamSecret | kTesmoRefParamPrefix},
      {std::u16string(kAttributePrefix), u"", kTesmoRefParamPrefix},
      {std::u16string(kExchangeLifetime),
       Decimal(kTesmoRefDefaultExchangeLifetimeSeconds), 0},
  };
}

void ProviderRegistry::Configure(std::u16string_view provider,
                                 std::shared_ptr<const ProviderConfig> config) {
  std::shared_ptr<const ProviderConfig> replaced;
  {
    MutexLock lock(mutex_);
    auto it = providers_.find(provider);
    if (it == providers_.end()) {
      providers_.emplace(std::u16string(provider), std::move(config));
    } else {
      // Puts the new configuration in place and takes the old one out under one lock, so Find sees
      // one or the other.
      replaced = std::exchange(it->second, std::move(config));
    }
  }
  // The old configuration (and its secrets) goes outside the lock.
}

std::shared_ptr<const ProviderConfig> ProviderRegistry::Find(
    std::u16string_view provider) const {
  MutexLock lock(mutex_);
  auto it = providers_.find(provider);
  if (it == providers_.end())
    Fail(kTesmoRefUnknownProvider, {std::u16string(provider)},
         u"provider " + std::u16string(provider) +
             u" has not been set up by SSOInitProvider");
  // Copies the shared pointer while the lock is held, so the caller's configuration stays alive
  // even if Configure or Clear runs right after.
  return it->second;
}

void ProviderRegistry::Clear() {
  // Declared ahead of the lock, so it is destroyed after the unlock: the destructors, which wipe
  // state on every thread, do not run under the mutex.
  std::map<std::u16string, std::shared_ptr<const ProviderConfig>, std::less<>>
      dropped;
  {
    MutexLock lock(mutex_);
    dropped.swap(providers_);
  }
}

}  // namespace tesmo_reference
