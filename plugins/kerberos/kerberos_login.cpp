/*
 * Runs the client and server halves of a GSS-API login as steps on stored exchanges. Start makes
 * the first initiator token and stores the client's exchange under a random id; Accept steps the
 * server's context with that token, and Continue feeds the answer back to the client. The id
 * travels in each envelope and links the steps. A step takes its exchange out of the table, works
 * on it alone, and puts it back just when the mechanism wants another message, so a throw in
 * between discards it.
 */
#include "plugins/kerberos/kerberos_login.h"

#include <utility>

#include "plugins/kerberos/credentials.h"
#include "plugins/kerberos/envelope.h"
#include "plugins/kerberos/gss_status.h"
#include "plugins/kerberos/kerberos_error.h"
#include "plugins/kerberos/kerberos_random.h"

namespace tesmo_kerberos {
namespace {

// Without mutual authentication the client would finish inside its first
// step while the server still expects to answer, and the client would never
// know whom it reached.
constexpr OM_uint32 kRequestedFlags = GSS_C_MUTUAL_FLAG;

constexpr char kDefaultCacheSubject[] = "the default credential cache";
constexpr char kImpersonatedSubject[] = "the impersonated security context";

constexpr std::string_view kPrincipalAttribute = TESMO_KRB_ATTR_PRINCIPAL;
constexpr std::string_view kRealmAttribute = TESMO_KRB_ATTR_REALM;
constexpr std::string_view kLocalNameAttribute = TESMO_KRB_ATTR_LOCAL_NAME;
constexpr std::string_view kMechanismAttribute = TESMO_KRB_ATTR_MECHANISM;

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

AuthenticatedUser Describe(gss_name_t client, const KerberosConfig& config) {
  AuthenticatedUser user;
  user.principal = DisplayName(client);
  user.attributes.emplace_back(kPrincipalAttribute, user.principal);
  user.attributes.emplace_back(kRealmAttribute, RealmOf(user.principal));
  // A principal without a local name is no error: the attribute is left out and Mechanism moves up
  // to third place.
  if (std::optional<std::string> local = LocalName(client))
    user.attributes.emplace_back(kLocalNameAttribute, std::move(*local));
  user.attributes.emplace_back(kMechanismAttribute, config.mechanism_name());
  return user;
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
    : client_(clock), server_(clock) {}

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
  if (envelope.type != MessageType::kAcceptorToken)
    FailUnexpected("the client received an initiator token");
  // Take comes after the decoding and the type check, so a malformed or misdirected message does
  // not cost the client its exchange. From here on a throw destroys it.
  std::optional<PendingExchange> exchange =
      client_.Take(envelope.exchange_id, provider, config.generation());
  if (!exchange)
    Fail(kTesmoKrbUnknownExchange, {},
         "no login exchange of this provider is pending for the message");

  gss_buffer_desc input = InputBuffer(envelope.token);
  GssBuffer token;
  OM_uint32 flags = 0;
  const OM_uint32 major =
      Initiate(*exchange, config.mechanism(), &input, token, flags);
  if (Continues(major)) {
    if (token.bytes().empty())
      FailUnexpected("the mechanism waits for a message the server has sent");
    std::vector<uint8_t> next = EncodeEnvelope(
        MessageType::kInitiatorToken, envelope.exchange_id, token.bytes());
    client_.Put(envelope.exchange_id, std::move(*exchange));
    return next;
  }
  // The flags sent in are a request; the returned ones say what the finished context achieved.
  if ((flags & GSS_C_MUTUAL_FLAG) == 0)
    FailMutual("the server did not authenticate itself");
  // The server decides the login with its last message; a mechanism that
  // still has something to say would leave it undecided.
  if (!token.bytes().empty())
    FailMutual("the login would end with a message to the server");
  return {};
}

AcceptedLogin KerberosLogins::Accept(std::string_view provider,
                                     const KerberosConfig& config,
                                     std::string_view server,
                                     std::span<const uint8_t> message) {
  const Envelope envelope = DecodeEnvelope(message);
  if (envelope.type != MessageType::kInitiatorToken)
    FailUnexpected("the server received an acceptor token");
  // Fetched before Take, so a failure to get the credentials leaves a pending exchange in the
  // table.
  const Credentials acceptor = config.AcceptorCredentials(provider, server);
  std::optional<PendingExchange> pending =
      server_.Take(envelope.exchange_id, provider, config.generation());
  PendingExchange exchange;
  if (pending) {
    exchange = std::move(*pending);
  } else {
    // Finding no pending exchange is normal here: it is how a first message looks, since the
    // client chose the id. An unknown id thus starts a new exchange instead of being refused.
    exchange.provider = std::string(provider);
    exchange.generation = config.generation();
    exchange.deadline = server_.Now() + config.exchange_lifetime();
    exchange.subject =
        server.empty() ? "any key of the keytab" : std::string(server);
  }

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
            config.mechanism(),
            server.empty() ? GssStep::kAcceptAnyKey : GssStep::kAcceptNamed);
  if (Continues(major)) {
    if (token.bytes().empty())
      FailUnexpected("the mechanism wants more without answering the client");
  } else if ((flags & GSS_C_MUTUAL_FLAG) == 0 || token.bytes().empty()) {
    // The client then finished on its own, and our protocol has the server
    // decide with its answer.
    FailMutual("the client did not ask for mutual authentication");
  }
  AcceptedLogin accepted;
  accepted.reply = EncodeEnvelope(MessageType::kAcceptorToken,
                                  envelope.exchange_id, token.bytes());
  // The reply is encoded before this point, so a failure there stores nothing. `user` stays empty
  // until the context is complete.
  if (Continues(major)) {
    server_.Put(envelope.exchange_id, std::move(exchange));
  } else {
    accepted.user = Describe(client.get(), config);
  }
  return accepted;
}

void KerberosLogins::DropProvider(std::string_view provider) {
  client_.DropProvider(provider);
  server_.DropProvider(provider);
}

void KerberosLogins::Clear() {
  client_.Clear();
  server_.Clear();
}

}  // namespace tesmo_kerberos
