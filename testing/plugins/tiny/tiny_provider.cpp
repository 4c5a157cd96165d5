// tiny_provider.cpp: a whole SSO provider on the plug-in kit in one file,
// the worked example of docs/WRITING-A-PROVIDER.md. Built in this tree as
// plugins/tiny/Tesmo.dll, once more with each fault of the conformance
// suite's table (TESMO_TINY_FAULT), and out of the tree by
// testing/install_consumer against the installed kit.
//
// Its login: a client and a server that share a key (the parameter Key, 16
// bytes or more as hex digits) prove it to each other with HMAC-SHA-256 over
// a fresh challenge of the server's and a fresh nonce of the client's:
//   client -> server  'H' exchange-id(16) nonce(16) user
//   server -> client  'C' exchange-id challenge(16)
//   client -> server  'P' exchange-id HMAC(key, "client" nonce challenge user)
//   server -> client  'S' exchange-id HMAC(key, "server" nonce challenge user)
// The server knows the user once the client's proof verifies; the client's
// login is complete once the server's does. A context is the calling
// process's user, by name; impersonating it changes nothing of the thread
// but the provider's record of who it acts as.
//
// Thread safety: one lock around the provider's state; the impersonations
// are per thread.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/tesmo_kit.h"

namespace tiny {
namespace {

// The faults of the conformance suite's table; kNone builds the provider
// as it should be.
enum class Fault {
  kNone,
  kLookupKnowsEveryKey,
  kSessionKeyIgnored,
  kReleaseKeepsTheContext,
  kReleaseAllDoesNothing,
  kProviderReleaseDoesNothing,
  kProviderReleaseForgetsAll,
  kContextsSurviveTerm,
  kRevertUnchecked,
  kProofAlwaysRefused,
  kClientProofUnchecked,
  kServerProofUnchecked,
  kNoMessageTexts,
  kParameterWithoutName,
  // Not a fault of the table: a plug-in that crashes, for the tool's
  // isolation of each case.
  kUnmatchedRevertCrashes,
};
#ifndef TESMO_TINY_FAULT
// The value must be the bare name of an enumerator, since the next declaration puts it straight
// after Fault::; a name that is not in the enum stops the build.
#define TESMO_TINY_FAULT kNone
#endif
// A compile-time constant, so each plug-in holds a single fixed behaviour and the `if constexpr`
// tests below are settled during the build.
constexpr Fault kFault = Fault::TESMO_TINY_FAULT;

// Results: the interface's 103 for an unknown key, the provider's own from
// TESMO_RESULT_FIRST_PROVIDER_ERROR on; message code = 8000 + result.
enum Result : uint32_t {
  kInvalidArgument = TESMO_RESULT_FIRST_PROVIDER_ERROR,
  kNotHandedOut = 102,
  kUnknownKey = TESMO_RESULT_CONTEXT_NOT_FOUND,
  kOutOfMemory = 104,
  kInternalError = 105,
  kUnknownMessageCode = 106,
  kMalformedMessage = 107,
  kUnknownProvider = 108,
  kUnknownExchange = 109,
  kAuthenticationFailed = 110,
  kUnbalancedRevert = 111,
  kBadParameter = 112,
};
constexpr int32_t kMessageBase = 8000;
// Keeps result and message code in step: kAuthenticationFailed, 110, becomes 8110. MessageText
// finds its text by the same sum, so both directions must go through this function.
constexpr int32_t MessageCode(uint32_t result) {
  return kMessageBase + static_cast<int32_t>(result);
}
constexpr tesmo_kit::FailureCode Code(Result result) {
  return {result, MessageCode(result)};
}

// Holds one row for each Result. A new result needs a row here too, or MessageText has nothing to
// answer for its code. Fail's argument is what fills %1.
constexpr std::pair<Result, std::u16string_view> kMessages[] = {
    {kInvalidArgument, u"Invalid argument %1: %2."},
    {kNotHandedOut, u"The %1 was not handed out by this provider."},
    {kUnknownKey, u"Unknown security context key."},
    {kOutOfMemory, u"Out of memory."},
    {kInternalError, u"Internal error: %1."},
    {kUnknownMessageCode, u"No message text for code %1."},
    {kMalformedMessage, u"Malformed login message: %1."},
    {kUnknownProvider, u"Provider %1 is not configured."},
    {kUnknownExchange, u"The login exchange is unknown or finished."},
    {kAuthenticationFailed, u"Authentication failed."},
    {kUnbalancedRevert, u"Revert does not match the last impersonation."},
    {kBadParameter, u"Parameter %1 is refused: %2."},
};

// Gives the kit this provider's own numbers for the failures that the kit reports itself. A
// message that is too long shares its code with a malformed one, so a caller cannot tell the two
// apart by number.
constexpr tesmo_kit::PluginCodes kCodes = {
    .kit = {.invalid_argument = Code(kInvalidArgument),
            .not_handed_out = Code(kNotHandedOut),
            .out_of_memory = Code(kOutOfMemory),
            .internal_error = Code(kInternalError)},
    .unknown_message_code = Code(kUnknownMessageCode),
    .message_too_long = Code(kMalformedMessage),
    .max_message_length = 1024};

constexpr char16_t kKeyParameter[] = u"Key";
// Also the length of the nonce, the challenge and the random part of a context key, so a change
// here alters the message layout on both sides of the login.
constexpr size_t kIdBytes = 16;
// The output size of SHA-256; HMAC writes this many bytes into the buffer that Proof allocates.
constexpr size_t kProofBytes = 32;

// Never returns, and callers rely on that: Find and ContextOf dereference their result right after
// the check. A non-empty `arg` is passed twice, as the message's only argument and as the error's
// last text; an empty one adds no argument at all.
[[noreturn]] void Fail(Result result, std::u16string_view arg = {}) {
  std::vector<std::u16string> args;
  if (!arg.empty()) args.emplace_back(arg);
  throw tesmo_kit::ProviderError(result, MessageCode(result), std::move(args),
                                 std::u16string(arg));
}

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t count) {
  Bytes out(count);
  // A short read counts as a failure too, so no caller gets an array whose tail is still zero.
  if (getrandom(out.data(), out.size(), 0) != static_cast<ssize_t>(count))
    Fail(kInternalError, u"getrandom failed");
  return out;
}

// Both sides must build the same input byte for byte. `side` comes first, so the client's proof
// never serves as the server's. Nonce and challenge have fixed lengths and the user comes last, so
// the parts cannot run into each other. For the user "bob" the input is 6 + 16 + 16 + 6 = 44
// bytes.
Bytes Proof(const Bytes& key, std::string_view side, const Bytes& nonce,
            const Bytes& challenge, std::u16string_view user) {
  Bytes input(side.begin(), side.end());
  input.insert(input.end(), nonce.begin(), nonce.end());
  input.insert(input.end(), challenge.begin(), challenge.end());
  for (char16_t c : user) {
    // Two bytes for each UTF-16 unit, high byte first, whatever the machine's byte order: 'A'
    // gives 00 41.
    input.push_back(static_cast<uint8_t>(c >> 8));
    input.push_back(static_cast<uint8_t>(c));
  }
  Bytes mac(kProofBytes);
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), input.data(),
           input.size(), mac.data(), &length) == nullptr)
    Fail(kInternalError, u"HMAC failed");
  return mac;
}

// The sizes are compared first because CRYPTO_memcmp reads the same count from both arrays. It
// takes equally long wherever the first difference lies, unlike memcmp.
bool SameProof(const Bytes& a, std::span<const uint8_t> b) {
  return a.size() == b.size() &&
         CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Turns pairs of digits into bytes: "1f" gives 1 * 16 + 15 = 31. Only lower-case letters count as
// digits. The shortest accepted key has 32 digits.
Bytes KeyFromHex(std::u16string_view hex) {
  Bytes key;
  auto digit = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
  };
  // Written as i + 1 < size because size - 1 would wrap around for an empty text.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) break;
    key.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  // The loop stops at the first bad pair, which leaves fewer bytes than the text has pairs; the
  // size comparison catches that.
  if (hex.size() % 2 != 0 || key.size() * 2 != hex.size() || key.size() < 16)
    Fail(kBadParameter, kKeyParameter);
  return key;
}

// One pending login, on either side.
struct Exchange {
  // Ties the exchange to the provider it began with: Find refuses it under another name, and
  // InitProvider drops it when that provider is set up again.
  std::u16string provider;
  std::u16string user;
  Bytes nonce;
  // On the client's side this is empty until the server's 'C' arrives, and ContinueLogin reads the
  // state of the login from that.
  Bytes challenge;
};

struct Context {
  std::u16string name;
  // Never empty: the first is the key handed out on acquisition, and any session keys follow. The
  // first one identifies the context in t_impersonated.
  std::vector<std::u16string> keys;
};

// A stack with the innermost impersonation last. It holds first keys rather than pointers, because
// contexts_ may move or drop its elements.
thread_local std::vector<std::u16string> t_impersonated;

// Methods that touch shared state hold mutex_ for that part. Of the private helpers, KeyOf takes
// the lock itself and so must be called before the caller locks, while Find, FindContext and
// ContextOf work on state the caller has already locked.
class TinyProvider : public tesmo_kit::Provider {
 public:
  TinyProvider() : Provider(kCodes) {}

  void Init() override {}
  void Term() override {
    tesmo_kit::MutexLock lock(mutex_);
    if constexpr (kFault != Fault::kContextsSurviveTerm) contexts_.clear();
    client_exchanges_.clear();
    server_exchanges_.clear();
    // Without the keys no login can start or go on until InitProvider has run again.
    keys_.clear();
  }

  void InitProvider(std::u16string_view provider,
                    const linkedParasList* params) override {
    std::optional<Bytes> key;
    // The key is parsed before the lock is taken and before anything is stored, so a refused
    // parameter leaves an earlier configuration as it was. If Key occurs twice, the later node
    // wins.
    const bool bounded =
        tesmo_kit::VisitChain(params, 64, [&](const linkedParasList& node) {
          if (node.name != nullptr && node.value != nullptr &&
              std::u16string_view(node.name) == kKeyParameter)
            key = KeyFromHex(node.value);
        });
    if (!bounded || !key) Fail(kBadParameter, kKeyParameter);
    tesmo_kit::MutexLock lock(mutex_);
    keys_[std::u16string(provider)] = std::move(*key);
    // Pending logins of this provider began under the previous key and could not be completed with
    // the new one. Those of other providers stay.
    for (auto* exchanges : {&client_exchanges_, &server_exchanges_})
      std::erase_if(*exchanges, [&](const auto& entry) {
        return entry.second.provider == provider;
      });
  }

  std::vector<tesmo_kit::ChainEntry> RequiredParameters(
      std::u16string_view) override {
    return {{kFault == Fault::kParameterWithoutName ? u"" : kKeyParameter, u"",
             TESMO_PARAM_REQUIRED | TESMO_PARAM_SECRET}};
  }

  Started StartLogin(std::u16string_view provider,
                     std::optional<std::u16string_view> user,
                     std::optional<std::u16string_view>,
                     const linkedParasList*) override {
    const std::u16string name(tesmo_kit::RequiredText(user, u"user"));
    // Called only for its failure: an unknown provider is refused before an exchange is stored.
    KeyOf(provider);
    const Bytes id = Random(kIdBytes);
    Exchange exchange{std::u16string(provider), name, Random(kIdBytes), {}};
    Bytes hello{'H'};
    Append(hello, id);
    Append(hello, exchange.nonce);
    for (char16_t c : name) hello.push_back(static_cast<uint8_t>(c));
    tesmo_kit::MutexLock lock(mutex_);
    // Moved last, since the hello above still needed the nonce. The hex form of the same id goes
    // back to the caller.
    client_exchanges_[id] = std::move(exchange);
    return {std::move(hello), tesmo_kit::Hex(id)};
  }

  // The server's challenge or proof; nothing once the server proved itself.
  std::vector<uint8_t> ContinueLogin(
      std::u16string_view provider, std::span<const uint8_t> message) override {
    const auto [kind, id, body] = Split(message);
    // Must come before the lock below, because KeyOf takes mutex_ itself.
    const Bytes key = KeyOf(provider);
    tesmo_kit::MutexLock lock(mutex_);
    Exchange& exchange = Find(client_exchanges_, id, provider);
    // Accepted once per exchange: afterwards the challenge is set, so a second 'C' falls through
    // to the "order" failure, as does one whose challenge is not 16 bytes long.
    if (kind == 'C' && exchange.challenge.empty() && body.size() == kIdBytes) {
      exchange.challenge.assign(body.begin(), body.end());
      Bytes proof{'P'};
      Append(proof, id);
      Append(proof, Proof(key, "client", exchange.nonce, exchange.challenge,
                          exchange.user));
      return proof;
    }
    // A message out of order leaves the exchange pending, so the right one can still follow.
    if (kind != 'S' || exchange.challenge.empty())
      Fail(kMalformedMessage, u"order");
    // Computed before the erase below, because `exchange` refers into the map.
    const bool proved = SameProof(
        Proof(key, "server", exchange.nonce, exchange.challenge, exchange.user),
        body);
    // Erased whether or not the proof matched, so a refused login has to start afresh.
    client_exchanges_.erase(id);
    if (!proved && kFault != Fault::kServerProofUnchecked)
      Fail(kAuthenticationFailed);
    return {};
  }

  Accepted AcceptLogin(std::u16string_view provider,
                       std::optional<std::u16string_view>,
                       std::span<const uint8_t> message) override {
    const auto [kind, id, body] = Split(message);
    const Bytes key = KeyOf(provider);
    tesmo_kit::MutexLock lock(mutex_);
    if (kind == 'H') {
      // Needs the 16 bytes of the nonce and at least one byte of user name, so 17 is the shortest
      // body.
      if (body.size() <= kIdBytes) Fail(kMalformedMessage, u"no user");
      Exchange exchange{std::u16string(provider), {}, {}, Random(kIdBytes)};
      exchange.nonce.assign(body.begin(), body.begin() + kIdBytes);
      for (uint8_t c : body.subspan(kIdBytes)) exchange.user.push_back(c);
      Bytes challenge{'C'};
      Append(challenge, id);
      Append(challenge, exchange.challenge);
      server_exchanges_[id] = std::move(exchange);
      // No user yet: the name in the hello is only a claim until the 'P' message proves it.
      return {std::move(challenge), std::nullopt};
    }
    if (kind != 'P') Fail(kMalformedMessage, u"kind");
    // A copy, because the entry is erased next while its fields are still needed for both proofs.
    // Erasing before the check gives each challenge a single try.
    const Exchange done = Find(server_exchanges_, id, provider);
    server_exchanges_.erase(id);
    const bool proved = SameProof(
        Proof(key, "client", done.nonce, done.challenge, done.user), body);
    if (kFault == Fault::kProofAlwaysRefused ||
        (!proved && kFault != Fault::kClientProofUnchecked))
      Fail(kAuthenticationFailed);
    Bytes reply{'S'};
    Append(reply, id);
    Append(reply, Proof(key, "server", done.nonce, done.challenge, done.user));
    return {std::move(reply),
            User{done.user, {{u"Provider", std::u16string(provider), 0}}}};
  }

  // Each call makes a new context under a fresh key of 32 hex digits, even for a name that already
  // has one.
  std::u16string AcquireCurrentSecurityContext(
      std::u16string_view name, const linkedParasList*) override {
    const std::u16string key = tesmo_kit::Hex(Random(kIdBytes));
    tesmo_kit::MutexLock lock(mutex_);
    contexts_.push_back({std::u16string(name), {key}});
    return key;
  }
  // The session key becomes another name for the same context, so lookup, impersonation and
  // release accept either key.
  void AssociateSecurityContext(std::u16string_view context_key,
                                std::u16string_view session_key) override {
    tesmo_kit::MutexLock lock(mutex_);
    Context& context = ContextOf(context_key);
    if constexpr (kFault != Fault::kSessionKeyIgnored)
      context.keys.emplace_back(session_key);
  }
  bool LookupSecurityContext(std::u16string_view key) override {
    tesmo_kit::MutexLock lock(mutex_);
    return kFault == Fault::kLookupKnowsEveryKey || FindContext(key) != nullptr;
  }
  void Impersonate(std::u16string_view key) override {
    tesmo_kit::MutexLock lock(mutex_);
    // Stores the context's first key whichever key was given, so an impersonation by session key
    // can be reverted by the original key and the other way round.
    t_impersonated.push_back(ContextOf(key).keys.front());
  }
  void Revert(std::u16string_view key) override {
    tesmo_kit::MutexLock lock(mutex_);
    if constexpr (kFault == Fault::kRevertUnchecked) {
      if (!t_impersonated.empty()) t_impersonated.pop_back();
      return;
    }
    if constexpr (kFault == Fault::kUnmatchedRevertCrashes) {
      if (t_impersonated.empty()) std::abort();
    }
    // The empty test must come first, since back() needs an element. Impersonations must be undone
    // in reverse: after A then B, Revert(A) is refused and leaves the stack alone, while Revert(B)
    // then Revert(A) succeeds. A key that no longer has a context fails as unknown instead.
    if (t_impersonated.empty() ||
        t_impersonated.back() != ContextOf(key).keys.front())
      Fail(kUnbalancedRevert);
    t_impersonated.pop_back();
  }
  void ReleaseSecurityContext(std::u16string_view key) override {
    tesmo_kit::MutexLock lock(mutex_);
    Context* context = &ContextOf(key);
    // Compares addresses because several contexts may share a name. Releasing by any one key ends
    // the context for all of its keys.
    if constexpr (kFault != Fault::kReleaseKeepsTheContext)
      std::erase_if(contexts_, [&](const Context& c) { return &c == context; });
  }
  void ReleaseAllSecurityContexts() override {
    tesmo_kit::MutexLock lock(mutex_);
    if constexpr (kFault != Fault::kReleaseAllDoesNothing) contexts_.clear();
  }
  void ReleaseAllProviderSecContexts(std::u16string_view provider) override {
    tesmo_kit::MutexLock lock(mutex_);
    if constexpr (kFault == Fault::kProviderReleaseDoesNothing) return;
    std::erase_if(contexts_, [&](const Context& c) {
      return kFault == Fault::kProviderReleaseForgetsAll || c.name == provider;
    });
  }

  // Returns the text with its %1 and %2 still in place. For example 8110 finds "Authentication
  // failed.", and a code outside the table gives nullopt.
  std::optional<std::u16string> MessageText(int32_t msg_code) override {
    if constexpr (kFault == Fault::kNoMessageTexts) return std::nullopt;
    for (const auto& [result, text] : kMessages)
      if (MessageCode(result) == msg_code) return std::u16string(text);
    return std::nullopt;
  }

 private:
  struct Parts {
    uint8_t kind;
    Bytes id;
    // A view into the received message, valid only as long as that message; `id` is a copy.
    std::span<const uint8_t> body;
  };
  static Parts Split(std::span<const uint8_t> message) {
    // The kind and the id take 17 bytes. A message of just that length passes with an empty body,
    // so callers check the body themselves.
    if (message.size() < 1 + kIdBytes) Fail(kMalformedMessage, u"too short");
    return {message[0],
            Bytes(message.begin() + 1, message.begin() + 1 + kIdBytes),
            message.subspan(1 + kIdBytes)};
  }
  static void Append(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
  }
  // Returns a copy, since the lock ends with this call and InitProvider or Term may then change
  // the map.
  Bytes KeyOf(std::u16string_view provider) TESMO_KIT_EXCLUDES(mutex_) {
    tesmo_kit::MutexLock lock(mutex_);
    const auto found = keys_.find(std::u16string(provider));
    if (found == keys_.end()) Fail(kUnknownProvider, std::u16string(provider));
    return found->second;
  }
  // An exchange of another provider fails just like an unknown id. The caller holds mutex_, and
  // the reference lasts until the entry is erased.
  static Exchange& Find(std::map<Bytes, Exchange>& exchanges, const Bytes& id,
                        std::u16string_view provider) {
    const auto found = exchanges.find(id);
    if (found == exchanges.end() || found->second.provider != provider)
      Fail(kUnknownExchange);
    return found->second;
  }
  // Searches every key of every context. The pointer holds only while the lock is kept and
  // contexts_ is unchanged, as growth or removal moves the elements.
  Context* FindContext(std::u16string_view key) TESMO_KIT_REQUIRES(mutex_) {
    for (Context& context : contexts_)
      for (const std::u16string& known : context.keys)
        if (known == key) return &context;
    return nullptr;
  }
  Context& ContextOf(std::u16string_view key) TESMO_KIT_REQUIRES(mutex_) {
    Context* context = FindContext(key);
    if (context == nullptr) Fail(kUnknownKey);
    return *context;
  }

  tesmo_kit::Mutex mutex_;
  std::map<std::u16string, Bytes> keys_ TESMO_KIT_GUARDED_BY(mutex_);
  // Both sides may run in one process, each with its own exchanges.
  std::map<Bytes, Exchange> client_exchanges_ TESMO_KIT_GUARDED_BY(mutex_);
  std::map<Bytes, Exchange> server_exchanges_ TESMO_KIT_GUARDED_BY(mutex_);
  std::vector<Context> contexts_ TESMO_KIT_GUARDED_BY(mutex_);
};

}  // namespace
}  // namespace tiny

// Has to stand in this source file, because the class lies in an unnamed namespace and cannot be
// named from another one.
TESMO_KIT_PROVIDER(tiny::TinyProvider)
