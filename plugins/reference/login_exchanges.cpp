#include "plugins/reference/login_exchanges.h"

#include <utility>

#include "plugins/kit/interface_text.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/random.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::Hex;
using tesmo_kit::MutexLock;
using tesmo_kit::ToUtf8;
using tesmo_kit::Widen;

namespace {

constexpr std::u16string_view kUserNameAttribute = u"" TESMO_REF_ATTR_USER_NAME;
constexpr std::u16string_view kProviderAttribute = u"" TESMO_REF_ATTR_PROVIDER;

// The UTF-8 form of a name that travels in a login message.
std::string NameForWire(std::u16string_view name, std::u16string_view what,
                        bool may_be_empty) {
  auto refuse = [what](std::u16string_view reason) {
    Fail(kTesmoRefInvalidArgument,
         {std::u16string(what), std::u16string(reason)},
         u"the " + std::u16string(what) + u" is " + std::u16string(reason));
  };
  if (name.empty() && !may_be_empty) refuse(u"empty");
  std::optional<std::string> utf8 = ToUtf8(name);
  if (!utf8) refuse(u"not valid UTF-16");
  if (utf8->size() > kMaxNameBytes) refuse(u"longer than 255 bytes of UTF-8");
  return std::move(*utf8);
}

const UserAccount& FindAccount(const ProviderConfig& config,
                               std::u16string_view provider,
                               std::u16string_view user) {
  const UserAccount* account = config.FindUser(user);
  if (account == nullptr)
    Fail(kTesmoRefUnknownUser, {std::u16string(user), std::u16string(provider)},
         u"provider " + std::u16string(provider) + u" holds no secret for " +
             std::u16string(user));
  return *account;
}

[[noreturn]] void FailUnknownExchange(std::u16string_view why) {
  Fail(kTesmoRefUnknownExchange, {}, std::u16string(why));
}

[[noreturn]] void FailUnexpected(std::u16string_view what) {
  Fail(kTesmoRefUnexpectedMessage, {std::u16string(what)},
       std::u16string(what));
}

[[noreturn]] void FailAuthentication(std::u16string_view user,
                                     std::u16string_view why) {
  Fail(kTesmoRefAuthenticationFailed, {std::u16string(user)},
       std::u16string(why));
}

void CheckCapacity(size_t pending) {
  if (pending >= kTesmoRefMaxPendingExchanges)
    Fail(kTesmoRefTooManyExchanges, {},
         u"too many login exchanges are pending; try again later");
}

template <size_t N>
std::array<uint8_t, N> RandomArray() {
  std::array<uint8_t, N> out;
  FillRandom(out);
  return out;
}

}  // namespace

std::chrono::steady_clock::time_point LoginExchanges::SteadyNow() {
  return std::chrono::steady_clock::now();
}

LoginExchanges::LoginExchanges(Clock clock) : clock_(std::move(clock)) {}

LoginExchanges::Started LoginExchanges::Start(std::u16string_view provider,
                                              const ProviderConfig& config,
                                              std::u16string_view user,
                                              std::u16string_view target) {
  ClientExchange exchange;
  exchange.provider = std::u16string(provider);
  exchange.generation = config.generation();
  exchange.user = std::u16string(user);
  exchange.transcript.user = NameForWire(user, u"user", false);
  exchange.transcript.target = NameForWire(target, u"target", true);
  FindAccount(config, provider, user);

  const TimePoint now = clock_();
  exchange.deadline = now + config.exchange_lifetime();
  Nonce nonce = RandomArray<kNonceBytes>();
  exchange.transcript.client_nonce = nonce;
  const std::vector<uint8_t> hello = Encode(
      Hello{exchange.transcript.user, exchange.transcript.target, nonce});

  MutexLock lock(mutex_);
  DropExpired(now);
  CheckCapacity(client_exchanges_.size());
  // 256 random bits do not repeat; a clash would mean a broken random source.
  if (!client_exchanges_.emplace(nonce, std::move(exchange)).second)
    Fail(kTesmoRefRandomSourceFailed, {u"a nonce repeated"},
         u"the random source repeated a nonce");
  return Started{hello, Hex(nonce)};
}

std::vector<uint8_t> LoginExchanges::Continue(
    std::u16string_view provider, const ProviderConfig& config,
    std::span<const uint8_t> message) {
  LoginMessage decoded = Decode(message);
  if (const auto* challenge = std::get_if<Challenge>(&decoded))
    return AnswerChallenge(provider, config, *challenge);
  if (const auto* proof = std::get_if<ServerProof>(&decoded)) {
    CheckServerProof(provider, config, *proof);
    return {};
  }
  FailUnexpected(u"the client received a client's message");
}

std::vector<uint8_t> LoginExchanges::AnswerChallenge(
    std::u16string_view provider, const ProviderConfig& config,
    const Challenge& challenge) {
  const TimePoint now = clock_();
  std::u16string user;
  Transcript transcript;
  {
    MutexLock lock(mutex_);
    ClientExchange& exchange =
        FindClientExchange(provider, config, challenge.client_nonce, now);
    if (exchange.challenged)
      FailUnexpected(u"the challenge has been answered already");
    exchange.challenged = true;
    exchange.transcript.server_nonce = challenge.server_nonce;
    exchange.transcript.exchange_id = challenge.exchange_id;
    user = exchange.user;
    transcript = exchange.transcript;
  }
  const UserAccount& account = FindAccount(config, provider, user);
  const Proof proof =
      ComputeProof(account.secret, ProofDirection::kClientToServer, transcript);
  return Encode(ClientProof{challenge.exchange_id, proof});
}

void LoginExchanges::CheckServerProof(std::u16string_view provider,
                                      const ProviderConfig& config,
                                      const ServerProof& proof) {
  const TimePoint now = clock_();
  ClientExchange exchange;
  {
    MutexLock lock(mutex_);
    ClientExchange& pending =
        FindClientExchange(provider, config, proof.client_nonce, now);
    if (!pending.challenged)
      FailUnexpected(u"the server proof came before the challenge");
    exchange = std::move(pending);
    client_exchanges_.erase(proof.client_nonce);
  }
  const UserAccount& account = FindAccount(config, provider, exchange.user);
  const Proof expected = ComputeProof(
      account.secret, ProofDirection::kServerToClient, exchange.transcript);
  if (!ProofsMatch(expected, proof.proof))
    FailAuthentication(exchange.user,
                       u"the server's proof does not verify: the server does "
                       u"not hold the user's secret or a message was altered");
}

LoginExchanges::Accepted LoginExchanges::Accept(
    std::u16string_view provider, const ProviderConfig& config,
    std::u16string_view server, std::span<const uint8_t> message) {
  LoginMessage decoded = Decode(message);
  if (const auto* hello = std::get_if<Hello>(&decoded))
    return AnswerHello(provider, config, server, *hello);
  if (const auto* proof = std::get_if<ClientProof>(&decoded))
    return CheckClientProof(provider, config, server, *proof);
  FailUnexpected(u"the server received a server's message");
}

LoginExchanges::Accepted LoginExchanges::AnswerHello(
    std::u16string_view provider, const ProviderConfig& config,
    std::u16string_view server, const Hello& hello) {
  const std::string server_name = NameForWire(server, u"server", true);
  // The decoder has checked that the user name is UTF-8. Whether the user is
  // known is only decided at the proof, so that every hello gets a challenge
  // and a client cannot learn which users exist.
  const std::u16string user = Widen(hello.user);
  if (hello.target != server_name)
    Fail(kTesmoRefWrongServer, {Widen(hello.target), std::u16string(server)},
         u"the hello is addressed to another server");

  ServerExchange exchange;
  exchange.provider = std::u16string(provider);
  exchange.generation = config.generation();
  exchange.user = user;
  exchange.transcript.user = hello.user;
  exchange.transcript.target = hello.target;
  exchange.transcript.client_nonce = hello.client_nonce;
  exchange.transcript.server_nonce = RandomArray<kNonceBytes>();
  exchange.transcript.exchange_id = RandomArray<kExchangeIdBytes>();
  const TimePoint now = clock_();
  exchange.deadline = now + config.exchange_lifetime();
  const Challenge challenge{hello.client_nonce, exchange.transcript.exchange_id,
                            exchange.transcript.server_nonce};

  MutexLock lock(mutex_);
  DropExpired(now);
  CheckCapacity(server_exchanges_.size());
  if (!server_exchanges_.emplace(challenge.exchange_id, std::move(exchange))
           .second)
    Fail(kTesmoRefRandomSourceFailed, {u"an exchange id repeated"},
         u"the random source repeated an exchange id");
  return Accepted{Encode(challenge), std::nullopt};
}

LoginExchanges::Accepted LoginExchanges::CheckClientProof(
    std::u16string_view provider, const ProviderConfig& config,
    std::u16string_view server, const ClientProof& proof) {
  const TimePoint now = clock_();
  ServerExchange exchange;
  {
    MutexLock lock(mutex_);
    auto it = server_exchanges_.find(proof.exchange_id);
    if (it == server_exchanges_.end())
      FailUnknownExchange(u"no login exchange is pending for this proof");
    // Whatever follows, this exchange has had its one proof.
    exchange = std::move(it->second);
    server_exchanges_.erase(it);
  }
  if (exchange.provider != provider ||
      exchange.generation != config.generation())
    FailUnknownExchange(u"the exchange belongs to another configuration");
  if (exchange.deadline <= now) FailUnknownExchange(u"the exchange expired");
  if (NameForWire(server, u"server", true) != exchange.transcript.target)
    Fail(kTesmoRefWrongServer,
         {Widen(exchange.transcript.target), std::u16string(server)},
         u"the proof is addressed to another server");

  // An unknown user fails exactly like a wrong secret, after the same work.
  const UserAccount* known = config.FindUser(exchange.user);
  static const Secret kNoSecret =
      *Secret::FromUtf16(u"no such user: the proof is refused in any case");
  const Proof expected =
      ComputeProof(known != nullptr ? known->secret : kNoSecret,
                   ProofDirection::kClientToServer, exchange.transcript);
  if (known == nullptr || !ProofsMatch(expected, proof.proof))
    FailAuthentication(exchange.user,
                       u"the client's proof does not verify: wrong secret or "
                       u"an altered message");
  const UserAccount& account = *known;

  AuthenticatedUser user;
  user.name = exchange.user;
  user.attributes.push_back({std::u16string(kUserNameAttribute), user.name, 0});
  user.attributes.push_back(
      {std::u16string(kProviderAttribute), std::u16string(provider), 0});
  user.attributes.insert(user.attributes.end(), account.attributes.begin(),
                         account.attributes.end());
  const Proof server_proof = ComputeProof(
      account.secret, ProofDirection::kServerToClient, exchange.transcript);
  return Accepted{
      Encode(ServerProof{exchange.transcript.client_nonce, server_proof}),
      std::move(user)};
}

LoginExchanges::ClientExchange& LoginExchanges::FindClientExchange(
    std::u16string_view provider, const ProviderConfig& config,
    const Nonce& nonce, TimePoint now) {
  auto it = client_exchanges_.find(nonce);
  if (it == client_exchanges_.end())
    FailUnknownExchange(u"no login exchange is pending for this message");
  if (it->second.deadline <= now) {
    client_exchanges_.erase(it);
    FailUnknownExchange(u"the exchange expired");
  }
  if (it->second.provider != provider ||
      it->second.generation != config.generation())
    FailUnknownExchange(u"the exchange belongs to another configuration");
  return it->second;
}

void LoginExchanges::DropExpired(TimePoint now) {
  std::erase_if(client_exchanges_, [now](const auto& entry) {
    return entry.second.deadline <= now;
  });
  std::erase_if(server_exchanges_, [now](const auto& entry) {
    return entry.second.deadline <= now;
  });
}

void LoginExchanges::DropProvider(std::u16string_view provider) {
  MutexLock lock(mutex_);
  std::erase_if(client_exchanges_, [provider](const auto& entry) {
    return entry.second.provider == provider;
  });
  std::erase_if(server_exchanges_, [provider](const auto& entry) {
    return entry.second.provider == provider;
  });
}

void LoginExchanges::Clear() {
  MutexLock lock(mutex_);
  client_exchanges_.clear();
  server_exchanges_.clear();
}

size_t LoginExchanges::pending_client_exchanges() const {
  MutexLock lock(mutex_);
  return client_exchanges_.size();
}

size_t LoginExchanges::pending_server_exchanges() const {
  MutexLock lock(mutex_);
  return server_exchanges_.size();
}

}  // namespace tesmo_reference
