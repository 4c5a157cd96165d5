/*
 * Carries both ends of a login of four messages: hello, challenge, client proof and server proof.
 * On the client side, Start files an exchange under its random nonce, AnswerChallenge adds the
 * server's ticket to it, and CheckServerProof takes it out again, so the steps work only in that
 * order. The server side files nothing for a hello: AnswerHello seals what it needs into the
 * ticket, and CheckClientProof recomputes that seal when the ticket returns. Keys are never stored
 * in an exchange but looked up in the configuration at each step, and proofs are computed outside
 * the lock.
 */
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

// The empty u"" joins with the macro's literal and makes the whole a UTF-16 literal.
constexpr std::u16string_view kUserNameAttribute = u"" TESMO_REF_ATTR_USER_NAME;
constexpr std::u16string_view kProviderAttribute = u"" TESMO_REF_ATTR_PROVIDER;

// The UTF-8 form of a name that travels in a login message.
std::string NameForWire(std::u16string_view name, std::u16string_view what,
                        bool may_be_empty) {
  // Never returns, because Fail throws; the code below relies on that when it dereferences `utf8`.
  auto refuse = [what](std::u16string_view reason) {
    Fail(kTesmoRefInvalidArgument,
         {std::u16string(what), std::u16string(reason)},
         u"the " + std::u16string(what) + u" is " + std::u16string(reason));
  };
  if (name.empty() && !may_be_empty) refuse(u"empty");
  std::optional<std::string> utf8 = ToUtf8(name);
  if (!utf8) refuse(u"not valid UTF-16");
  // The limit counts encoded bytes, not characters: 127 times "é" takes 254 bytes and passes, 128
  // times takes 256 and is refused.
  if (utf8->size() > kMaxNameBytes) refuse(u"longer than 255 bytes of UTF-8");
  return std::move(*utf8);
}

// The key that a client logs in as `user` with.
const Secret& UserKey(const ProviderConfig& config,
                      std::u16string_view provider, std::u16string_view user) {
  const UserAccount* account = config.FindUser(user);
  // An account that has only a server key is refused too, since a client must derive from the
  // user's own key. The reference returned belongs to the account, so it is good only as long as
  // that is.
  if (account == nullptr || !account->user_key)
    Fail(kTesmoRefUnknownUser, {std::u16string(user), std::u16string(provider)},
         u"provider " + std::u16string(provider) + u" holds no Secret for " +
             std::u16string(user));
  return *account->user_key;
}

// Both proofs of a login as its server computes them. Every path derives
// one key and computes both proofs, whether the user is known by its own
// key, by this server's key or not at all, so that none is quicker.
struct ServerSideProofs {
  Proof from_client;
  Proof to_client;
};

ServerSideProofs ServerProofs(const ProviderConfig& config,
                              const UserAccount* account,
                              const Transcript& transcript) {
  const bool has_user_key = account != nullptr && account->user_key;
  // Derived even when it goes unused. For an account with only a server key, this derives from
  // unknown_user_key, and the next statement drops the result in favour of the stored key.
  const Secret derived = DeriveServerKey(
      has_user_key ? *account->user_key : config.unknown_user_key(),
      transcript.target);
  const Secret& key = account != nullptr && account->server_key
                          ? *account->server_key
                          : derived;
  return {ComputeProof(key, ProofDirection::kClientToServer, transcript),
          ComputeProof(key, ProofDirection::kServerToClient, transcript)};
}

// Counts from the steady clock's own epoch, so a value means something only next to others from
// the same clock, never as a time of day.
ReplayGuard::Millis MillisOf(std::chrono::steady_clock::time_point time) {
  return std::chrono::duration_cast<ReplayGuard::Millis>(
      time.time_since_epoch());
}

[[noreturn]] void FailUnknownExchange(std::u16string_view why) {
  Fail(kTesmoRefUnknownExchange, {}, std::u16string(why));
}

// The noreturn mark lets Continue and Accept end in this call without a return statement.
[[noreturn]] void FailUnexpected(std::u16string_view what) {
  Fail(kTesmoRefUnexpectedMessage, {std::u16string(what)},
       std::u16string(what));
}

[[noreturn]] void FailAuthentication(std::u16string_view user,
                                     std::u16string_view why) {
  Fail(kTesmoRefAuthenticationFailed, {std::u16string(user)},
       std::u16string(why));
}

[[noreturn]] void FailWrongServer(std::string_view addressed,
                                  std::u16string_view server,
                                  std::u16string_view what) {
  Fail(kTesmoRefWrongServer, {Widen(addressed), std::u16string(server)},
       u"the " + std::u16string(what) + u" is addressed to another server");
}

template <size_t N>
std::array<uint8_t, N> RandomArray() {
  // Left uninitialized, as FillRandom overwrites all of it.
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
  exchange.hello.user = NameForWire(user, u"user", false);
  exchange.hello.target = NameForWire(target, u"target", true);
  // Called only for its throw: an unknown user is refused here, before anything is pending, and
  // not when the challenge comes.
  UserKey(config, provider, user);

  const TimePoint now = clock_();
  exchange.deadline = now + config.exchange_lifetime();
  const Nonce nonce = RandomArray<kNonceBytes>();
  exchange.hello.client_nonce = nonce;
  // Encoded before the exchange is moved into the map below, which would leave this hello empty.
  const std::vector<uint8_t> hello = Encode(exchange.hello);

  MutexLock lock(mutex_);
  // An expired exchange is refused when its message comes; the others are
  // swept out only when they stand in the way, so that a start does not walk
  // every pending exchange while it holds the lock.
  if (client_exchanges_.size() >= kTesmoRefMaxPendingExchanges)
    DropExpired(now);
  // Still full after the sweep means that the pending exchanges are all live. None is evicted for
  // a newcomer; the new start is refused instead.
  if (client_exchanges_.size() >= kTesmoRefMaxPendingExchanges)
    Fail(kTesmoRefTooManyExchanges, {},
         u"too many login exchanges are pending; try again later");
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
  // The pointers from get_if point into `decoded`, which therefore has to outlive the calls they
  // are passed to.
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
  Hello hello;
  {
    // The lock covers only the lookup and the copying. The reference into the map may not be used
    // after it, since another thread can drop the exchange through DropProvider or Clear.
    MutexLock lock(mutex_);
    ClientExchange& exchange =
        FindClientExchange(provider, config, challenge.client_nonce, now);
    // Tested and set under one lock, so that of two threads bringing the same challenge only one
    // goes on to make a proof.
    if (exchange.ticket)
      FailUnexpected(u"the challenge has been answered already");
    // Kept because the server's proof is later checked against this ticket; a later message cannot
    // replace it.
    exchange.ticket = challenge.ticket;
    user = exchange.user;
    hello = exchange.hello;
  }
  const Proof proof = ComputeProof(
      DeriveServerKey(UserKey(config, provider, user), hello.target),
      ProofDirection::kClientToServer, TranscriptOf(hello, challenge.ticket));
  // Moves `hello` away, so the proof that reads it has to be computed first.
  return Encode(ClientProof{std::move(hello), challenge.ticket, proof});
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
    // Checked before the move below, so a server proof that comes too early leaves the exchange
    // pending and the real challenge can still be answered.
    if (!pending.ticket)
      FailUnexpected(u"the server proof came before the challenge");
    // Taken out before the proof is checked: a wrong proof ends the exchange as well, and the
    // client has to start again.
    exchange = std::move(pending);
    client_exchanges_.erase(proof.client_nonce);
  }
  // Built from the hello and ticket the client kept; the message supplies only the nonce that
  // finds the exchange and the proof to compare.
  const Proof expected =
      ComputeProof(DeriveServerKey(UserKey(config, provider, exchange.user),
                                   exchange.hello.target),
                   ProofDirection::kServerToClient,
                   TranscriptOf(exchange.hello, *exchange.ticket));
  if (!DigestsMatch(expected, proof.proof))
    FailAuthentication(exchange.user,
                       u"the server's proof does not verify: the server does "
                       u"not hold the user's key or a message was altered");
}

LoginExchanges::Accepted LoginExchanges::Accept(
    std::u16string_view provider, const ProviderConfig& config,
    std::u16string_view server, std::span<const uint8_t> message) {
  LoginMessage decoded = Decode(message);
  if (const auto* hello = std::get_if<Hello>(&decoded))
    return AnswerHello(config, server, *hello);
  if (const auto* proof = std::get_if<ClientProof>(&decoded))
    return CheckClientProof(provider, config, server, *proof);
  FailUnexpected(u"the server received a server's message");
}

LoginExchanges::Accepted LoginExchanges::AnswerHello(
    const ProviderConfig& config, std::u16string_view server,
    const Hello& hello) {
  // Whether the user is known is only decided at the proof, so that every
  // hello gets a challenge and a client cannot learn which users exist.
  if (hello.target != NameForWire(server, u"server", true))
    FailWrongServer(hello.target, server, u"hello");
  // Nothing is kept: the sealed ticket comes back with the proof.
  Ticket ticket;
  ticket.exchange_id = RandomArray<kExchangeIdBytes>();
  ticket.server_nonce = RandomArray<kNonceBytes>();
  ticket.issued_ms = static_cast<uint64_t>(MillisOf(clock_()).count());
  // Sealed last, once the other fields are set. The seal field is still unset here but filled in
  // when CheckClientProof recomputes it, so the two agree only as long as ComputeSeal leaves that
  // field out.
  ticket.seal = ComputeSeal(config.challenge_key(), hello, ticket);
  return Accepted{Encode(Challenge{hello.client_nonce, ticket}), std::nullopt};
}

LoginExchanges::Accepted LoginExchanges::CheckClientProof(
    std::u16string_view provider, const ProviderConfig& config,
    std::u16string_view server, const ClientProof& proof) {
  const Hello& hello = proof.hello;
  const Ticket& ticket = proof.ticket;
  // A ticket that this configuration did not issue (another provider's, one
  // from before a restart or reconfiguration, an altered one) is refused
  // before anything else, and changes nothing.
  if (!DigestsMatch(ComputeSeal(config.challenge_key(), hello, ticket),
                    ticket.seal))
    FailUnknownExchange(
        u"the challenge was not issued by this provider's configuration");
  // Read only after the seal has matched, so this is the time AnswerHello wrote and not a number
  // of the client's choosing.
  const ReplayGuard::Millis issued(static_cast<int64_t>(ticket.issued_ms));
  const ReplayGuard::Millis now = MillisOf(clock_());
  ReplayGuard& accepted = config.accepted_proofs();
  if (!accepted.Accepts(ticket.exchange_id, issued, now))
    FailUnknownExchange(u"the exchange expired");
  // Checked again although AnswerHello did so: one configuration may be used with several server
  // names, and a ticket issued as server A could be presented to server B.
  if (hello.target != NameForWire(server, u"server", true))
    FailWrongServer(hello.target, server, u"proof");

  // The decoder has checked that the user name is UTF-8. An unknown user
  // fails exactly like a wrong key, after the same work.
  const std::u16string user_name = Widen(hello.user);
  const UserAccount* account = config.FindUser(user_name);
  const ServerSideProofs proofs =
      ServerProofs(config, account, TranscriptOf(hello, ticket));
  // Compared before the account is tested, so that an unknown user does not skip the comparison.
  const bool verified = DigestsMatch(proofs.from_client, proof.proof);
  if (account == nullptr || !verified)
    FailAuthentication(user_name,
                       u"the client's proof does not verify: wrong key or "
                       u"an altered message");
  // Accepts above was only an early look. Two copies of one proof can both get this far, and
  // Record decides which one counts. Recording after verification keeps proofs made without the
  // key from using up the challenge.
  if (!accepted.Record(ticket.exchange_id, account->holder, issued, now))
    FailUnknownExchange(u"the challenge has been answered already or expired");

  AuthenticatedUser user;
  user.name = user_name;
  user.attributes.push_back({std::u16string(kUserNameAttribute), user.name, 0});
  user.attributes.push_back(
      {std::u16string(kProviderAttribute), std::u16string(provider), 0});
  // Appended after the two fixed entries, so a configured attribute of the same name adds an entry
  // and does not replace one.
  user.attributes.insert(user.attributes.end(), account->attributes.begin(),
                         account->attributes.end());
  // The server's own proof goes out only here, after Record, so a refused login never receives it.
  return Accepted{Encode(ServerProof{hello.client_nonce, proofs.to_client}),
                  std::move(user)};
}

LoginExchanges::ClientExchange& LoginExchanges::FindClientExchange(
    std::u16string_view provider, const ProviderConfig& config,
    const Nonce& nonce, TimePoint now) {
  auto it = client_exchanges_.find(nonce);
  if (it == client_exchanges_.end())
    FailUnknownExchange(u"no login exchange is pending for this message");
  // The deadline itself counts as expired: an exchange started at 100 s with a lifetime of 30 s is
  // refused from 130 s on.
  if (it->second.deadline <= now) {
    client_exchanges_.erase(it);
    FailUnknownExchange(u"the exchange expired");
  }
  // A mismatch leaves the entry in place, so a message handed to the wrong provider does not end
  // the exchange. The generation tells apart two configurations of the same provider name.
  if (it->second.provider != provider ||
      it->second.generation != config.generation())
    FailUnknownExchange(u"the exchange belongs to another configuration");
  // Points into the map: valid only while the caller holds the lock and has not erased the entry.
  return it->second;
}

void LoginExchanges::DropExpired(TimePoint now) {
  std::erase_if(client_exchanges_, [now](const auto& entry) {
    // Must stay the same test as in FindClientExchange, so that the sweep never drops an exchange
    // that could still be continued.
    return entry.second.deadline <= now;
  });
}

// A step that has already copied its exchange out of the map still finishes; AnswerChallenge may
// return its proof, but the server's answer then finds nothing pending.
void LoginExchanges::DropProvider(std::u16string_view provider) {
  MutexLock lock(mutex_);
  std::erase_if(client_exchanges_, [provider](const auto& entry) {
    return entry.second.provider == provider;
  });
}

void LoginExchanges::Clear() {
  MutexLock lock(mutex_);
  client_exchanges_.clear();
}

size_t LoginExchanges::pending_client_exchanges() const {
  MutexLock lock(mutex_);
  // Includes expired exchanges that have not been swept out yet.
  return client_exchanges_.size();
}

}  // namespace tesmo_reference
