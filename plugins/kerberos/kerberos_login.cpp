#include "plugins/kerberos/kerberos_login.h"

#include <utility>

#include "plugins/kerberos/credentials.h"
#include "plugins/kerberos/envelope.h"
#include "plugins/kerberos/gss_status.h"
#include "plugins/kerberos/gss_tokens.h"
#include "plugins/kerberos/kerberos_error.h"
#include "plugins/kerberos/kerberos_random.h"
#include "plugins/kerberos/kerberos_trace.h"

namespace tesmo_kerberos {
namespace {

// The client always asks the server to prove itself: without that it would
// never know whom it reached.
constexpr OM_uint32 kRequestedFlags = GSS_C_MUTUAL_FLAG;

constexpr char kDefaultCacheSubject[] = "the default credential cache";
constexpr char kImpersonatedSubject[] = "the impersonated security context";

constexpr std::string_view kPrincipalAttribute = TESMO_KRB_ATTR_PRINCIPAL;
constexpr std::string_view kRealmAttribute = TESMO_KRB_ATTR_REALM;
constexpr std::string_view kLocalNameAttribute = TESMO_KRB_ATTR_LOCAL_NAME;
constexpr std::string_view kMechanismAttribute = TESMO_KRB_ATTR_MECHANISM;
constexpr std::string_view kKrb5Name = TESMO_KRB_MECHANISM_KRB5;
constexpr std::string_view kSpnegoName = TESMO_KRB_MECHANISM_SPNEGO;

// Tests the bit instead of comparing the whole status, because a GSS-API major status can carry
// other supplementary bits beside it.
bool Continues(OM_uint32 major) { return (major & GSS_S_CONTINUE_NEEDED) != 0; }

[[noreturn]] void FailMutual(const std::string& why) {
  Fail(kTesmoKrbMutualAuthFailed, {why},
       "mutual authentication not achieved: " + why);
}

[[noreturn]] void FailUnexpected(const std::string& why) {
  Fail(kTesmoKrbUnexpectedMessage, {why}, why);
}

// One initiator step of `exchange`; `input` is null for the first.
OM_uint32 Initiate(PendingExchange& exchange, gss_OID mechanism,
                   gss_buffer_t input, GssBuffer& output, OM_uint32& flags) {
  OM_uint32 minor = 0;
  // The context handle goes in and comes out through the same argument, so repeated calls on one
  // exchange advance one context. Credentials and target are needed again at each step, which is
  // why the exchange holds them.
  const OM_uint32 major = gss_init_sec_context(
      &minor, exchange.credentials.get(), exchange.context.out(),
      exchange.target.get(), mechanism, kRequestedFlags, GSS_C_INDEFINITE,
      GSS_C_NO_CHANNEL_BINDINGS, input, nullptr, output.out(), &flags, nullptr);
  if (GSS_ERROR(major))
    FailGss("gss_init_sec_context", exchange.subject, major, minor, mechanism,
            GssStep::kInitiate);
  return major;
}

// `text` with every byte outside printable ASCII as \xNN, for a trace line.
std::string Escaped(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
  }
  return out;
}

// The realm's local name for `client` when an account can bear it.
std::optional<std::string> AccountName(gss_name_t client,
                                       const std::string& principal) {
  std::optional<std::string> local = LocalName(client);
  if (!local) return std::nullopt;
  if (std::optional<std::string> why = WhyNotAnAccountName(*local)) {
    Trace("LocalName of " + Escaped(principal) +
          " left out: the mapping gives \"" + Escaped(*local) + "\", and " +
          *why);
    return std::nullopt;
  }
  return local;
}

AuthenticatedUser Describe(gss_name_t client, std::string_view mechanism) {
  AuthenticatedUser user;
  user.principal = DisplayName(client);
  user.attributes.emplace_back(kPrincipalAttribute, user.principal);
  user.attributes.emplace_back(kRealmAttribute, RealmOf(user.principal));
  if (std::optional<std::string> local = AccountName(client, user.principal))
    user.attributes.emplace_back(kLocalNameAttribute, std::move(*local));
  user.attributes.emplace_back(kMechanismAttribute, mechanism);
  return user;
}

// A new server exchange for the client's first token, whose framing names
// its mechanism.
PendingExchange FirstServerExchange(std::string_view provider,
                                    const KerberosConfig& config,
                                    std::string_view server,
                                    std::span<const uint8_t> token,
                                    std::chrono::steady_clock::time_point now) {
  PendingExchange exchange;
  switch (FirstTokenMechanism(token)) {
    case TokenMechanism::kKrb5:
      exchange.mechanism = Krb5Mechanism();
      exchange.mechanism_name = kKrb5Name;
      break;
    case TokenMechanism::kSpnego:
      exchange.mechanism = SpnegoMechanism();
      exchange.mechanism_name = kSpnegoName;
      break;
    case TokenMechanism::kOther:
      Fail(kTesmoKrbUnsupportedMechanism,
           {"a first token for mechanism " + FirstTokenOid(token)},
           "a first token for mechanism " + FirstTokenOid(token) +
               ", neither krb5 nor SPNEGO");
    case TokenMechanism::kNotFirst:
      Fail(kTesmoKrbUnknownExchange, {},
           "a later token of no login exchange of this provider");
  }
  exchange.provider = std::string(provider);
  exchange.generation = config.generation();
  exchange.deadline = now + config.exchange_lifetime();
  exchange.subject =
      server.empty() ? "any key of the keytab" : std::string(server);
  return exchange;
}

}  // namespace

std::string RealmOf(std::string_view principal) {
  size_t at = std::string_view::npos;
  for (size_t i = 0; i < principal.size(); ++i) {
    if (principal[i] == '\\') {
      ++i;
    } else if (principal[i] == '@') {
      at = i;
    }
  }
  return at == std::string_view::npos ? ""
                                      : std::string(principal.substr(at + 1));
}

KerberosLogins::KerberosLogins(PendingExchanges::Clock clock)
    : client_(clock),
      server_(clock),
      unproven_(clock, kTesmoKrbMaxUnprovenExchanges, Overflow::kDropOldest) {}

StartedLogin KerberosLogins::Start(
    std::string_view provider, const KerberosConfig& config,
    std::string_view user, std::string_view target,
    const std::optional<std::string>& impersonated) {
  const std::string& cache =
      impersonated ? *impersonated : config.credential_cache();
  const std::string subject = impersonated    ? kImpersonatedSubject
                              : cache.empty() ? kDefaultCacheSubject
                                              : cache;
  InitiatorCredentials credentials =
      AcquireInitiator(cache, subject, config.mechanism());
  if (!user.empty()) {
    // Both sides are compared as GSS-API names, not as text, so that "alice" can match the full
    // principal with its realm. A mismatch ends the login before a token is made.
    const GssName wanted = ImportPrincipal(user, "user");
    if (!SameName(credentials.name.get(), wanted.get()))
      Fail(kTesmoKrbUserMismatch, {credentials.principal, std::string(user)},
           "the credential cache holds " + credentials.principal + ", not " +
               std::string(user));
  }
  PendingExchange exchange;
  exchange.provider = std::string(provider);
  exchange.generation = config.generation();
  // Fixed once for the whole login: Continue stores the exchange again with this deadline, so
  // extra round trips do not extend it.
  exchange.deadline = client_.Now() + config.exchange_lifetime();
  exchange.target = ImportServiceName(target, "target");
  exchange.credentials = std::move(credentials.handle);
  exchange.subject = std::string(target);

  GssBuffer token;
  OM_uint32 flags = 0;
  const OM_uint32 major =
      Initiate(exchange, config.mechanism(), GSS_C_NO_BUFFER, token, flags);
  if (!Continues(major))
    FailMutual("the mechanism finished without hearing from the server");
  const ExchangeId id = RandomBytes<kTesmoKrbExchangeIdBytes>();
  StartedLogin started{
      EncodeEnvelope(MessageType::kInitiatorToken, id, token.bytes()), Hex(id)};
  // Stored last, after the token and the message exist, so a failure above leaves nothing pending.
  client_.Put(id, std::move(exchange));
  return started;
}

std::vector<uint8_t> KerberosLogins::Continue(
    std::string_view provider, const KerberosConfig& config,
    std::span<const uint8_t> message) {
  const Envelope envelope = DecodeEnvelope(message);
  if (envelope.type == MessageType::kInitiatorToken)
    FailUnexpected("the client received an initiator token");
  std::optional<PendingExchange> exchange =
      client_.Take(envelope.exchange_id, provider, config.generation());
  if (!exchange)
    Fail(kTesmoKrbUnknownExchange, {},
         "no login exchange of this provider is pending for the message");
  const bool done = envelope.type == MessageType::kDone;
  if (exchange->awaiting_done) {
    if (!done)
      FailUnexpected("the server sent a token after the client was complete");
    return {};
  }
  if (done) FailMutual("the server ended the login before it proved itself");

  gss_buffer_desc input = InputBuffer(envelope.token);
  GssBuffer token;
  OM_uint32 flags = 0;
  const OM_uint32 major =
      Initiate(*exchange, config.mechanism(), &input, token, flags);
  if (Continues(major)) {
    if (token.bytes().empty())
      FailUnexpected("the mechanism waits for a message the server has sent");
  } else {
    if ((flags & GSS_C_MUTUAL_FLAG) == 0)
      FailMutual("the server did not authenticate itself");
    if (token.bytes().empty()) return {};
    // SPNEGO's list MIC (RFC 4178): the server decides once it has it.
    exchange->awaiting_done = true;
  }
  std::vector<uint8_t> next = EncodeEnvelope(
      MessageType::kInitiatorToken, envelope.exchange_id, token.bytes());
  client_.Put(envelope.exchange_id, std::move(*exchange));
  return next;
}

AcceptedLogin KerberosLogins::Accept(std::string_view provider,
                                     const KerberosConfig& config,
                                     std::string_view server,
                                     std::span<const uint8_t> message) {
  const Envelope envelope = DecodeEnvelope(message);
  if (envelope.type != MessageType::kInitiatorToken)
    FailUnexpected("the server received a message of the server's");
  const Credentials acceptor = config.AcceptorCredentials(provider, server);
  std::optional<PendingExchange> pending =
      server_.Take(envelope.exchange_id, provider, config.generation());
  if (!pending)
    pending =
        unproven_.Take(envelope.exchange_id, provider, config.generation());
  PendingExchange exchange =
      pending ? std::move(*pending)
              : FirstServerExchange(provider, config, server, envelope.token,
                                    server_.Now());

  gss_buffer_desc input = InputBuffer(envelope.token);
  GssName client;
  GssBuffer token;
  OM_uint32 flags = 0;
  OM_uint32 minor = 0;
  const OM_uint32 major =
      gss_accept_sec_context(&minor, exchange.context.out(), acceptor.get(),
                             &input, GSS_C_NO_CHANNEL_BINDINGS, client.out(),
                             nullptr, token.out(), &flags, nullptr, nullptr);
  if (GSS_ERROR(major))
    FailGss("gss_accept_sec_context", exchange.subject, major, minor,
            exchange.mechanism,
            server.empty() ? GssStep::kAcceptAnyKey : GssStep::kAcceptNamed);
  AcceptedLogin accepted;
  if (Continues(major)) {
    if (token.bytes().empty())
      FailUnexpected("the mechanism wants more without answering the client");
    accepted.reply = EncodeEnvelope(MessageType::kAcceptorToken,
                                    envelope.exchange_id, token.bytes());
    // krb5 continues only after it took the client's ticket; SPNEGO says so
    // by answering with a token of the mechanism beneath.
    exchange.proven = exchange.proven ||
                      exchange.mechanism == Krb5Mechanism() ||
                      CarriesMechanismToken(token.bytes());
    (exchange.proven ? server_ : unproven_)
        .Put(envelope.exchange_id, std::move(exchange));
    return accepted;
  }
  if ((flags & GSS_C_MUTUAL_FLAG) == 0 && config.mutual_required())
    FailMutual("the client did not ask for mutual authentication");
  accepted.reply =
      token.bytes().empty()
          ? EncodeEnvelope(MessageType::kDone, envelope.exchange_id)
          : EncodeEnvelope(MessageType::kAcceptorToken, envelope.exchange_id,
                           token.bytes());
  accepted.user = Describe(client.get(), exchange.mechanism_name);
  return accepted;
}

void KerberosLogins::DropProvider(std::string_view provider) {
  client_.DropProvider(provider);
  server_.DropProvider(provider);
  unproven_.DropProvider(provider);
}

void KerberosLogins::Clear() {
  client_.Clear();
  server_.Clear();
  unproven_.Clear();
}

}  // namespace tesmo_kerberos
