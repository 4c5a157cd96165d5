// Logins against a real KDC: what succeeds, and every way one fails.
#include "plugins/kerberos/kerberos_login.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, which other preprocessors may not parse,
// hence the nested test; GCC defines __SANITIZE_ADDRESS__ instead. Under Clang the macro is
// defined a second time below, which is legal because both definitions are identical.
#define TESMO_KERBEROS_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TESMO_KERBEROS_TEST_LSAN)
#include <sanitizer/lsan_interface.h>
#define TESMO_KERBEROS_TEST_LSAN 1
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "plugins/kerberos/credentials.h"
#include "plugins/kerberos/envelope.h"
#include "plugins/kerberos/kerberos_random.h"
#include "plugins/kerberos/kerberos_test_util.h"
#include "plugins/kerberos/kerberos_trace.h"

namespace tesmo_kerberos {
namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The Kerberos library (1.20) leaks the acceptor's name when it refuses
// credentials for a name the keytab lacks; the leak checker is not to blame
// us for it.
#if defined(TESMO_KERBEROS_TEST_LSAN)
using IgnoreKerberosLibraryLeaks = __lsan::ScopedDisabler;
#else
// Without the leak checker this empty type takes the place of the disabler, so the test that
// declares one compiles unchanged in both builds.
struct IgnoreKerberosLibraryLeaks {};
#endif

// The helpers play client and server in one process: Start and Continue take the client's
// configuration, Accept the server's, and the message bytes are handed straight from one to the
// other. Refusals come back as result codes, so a test can compare them with EXPECT_EQ.
class LoginTest : public KerberosRealmTest {
 protected:
  // The result of a client's first step, 0 when it succeeds.
  uint32_t StartResult(const KerberosConfig& client,
                       const std::string& target = "svc@localhost") {
    return ResultOf([&] { logins_.Start(kProvider, client, "", target); });
  }
  // The client's first step and the server's answer to it.
  static AcceptedLogin FirstRoundTrip(KerberosLogins& logins,
                                      const KerberosConfig& client,
                                      const KerberosConfig& server) {
    // The empty user skips the check of the cache's principal. The client's exchange is still
    // pending when this helper returns, so the caller can feed the reply, changed or not, to
    // Continue.
    const StartedLogin started =
        logins.Start(kProvider, client, "", "svc@localhost");
    return logins.Accept(kProvider, server, "", started.message);
  }
  // The result of a whole login, 0 when it succeeds.
  uint32_t LoginResult(const KerberosConfig& client,
                       const KerberosConfig& server,
                       const std::string& target = "svc@localhost",
                       const std::string& server_name = "",
                       const std::string& user = "") {
    return ResultOf(
        [&] { LogIn(logins_, client, server, target, server_name, user); });
  }

  // One object serves both roles. Client and server exchanges sit in separate tables, so the two
  // ends of a login can share an exchange id without clashing.
  KerberosLogins logins_;
};

TEST_F(LoginTest, SignsTheCacheUserOnToEachServiceAndNamesThem) {
  struct Case {
    const char* mechanism;
    const char* target;
    const char* server;
  };
  // Targets come in both spellings, service@host and service/host. An empty server accepts with
  // any key of the keytab, while a named one must match the service the client asked for.
  const Case kCases[] = {
      {"krb5", "svc@localhost", ""},
      {"krb5", "svc/localhost", "svc/localhost"},
      {"krb5", "web@localhost", "web@localhost"},
      {"spnego", "svc@localhost", ""},
      {"spnego", "web/localhost", "web/localhost"},
  };
  const std::string keytab = BothServicesKeytab();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mechanism) + " " + c.target);
    const auto client = Config({{"Mechanism", c.mechanism}});
    const auto server =
        Config({{"Mechanism", c.mechanism}, {"Keytab", keytab}});
    const AuthenticatedUser user =
        LogIn(logins_, *client, *server, c.target, c.server);
    EXPECT_EQ(user.principal, Alice());
    // The vectors are compared element by element, so this pins the order of the attributes as
    // well as their values.
    EXPECT_EQ(user.attributes, (Attributes{{"Principal", Alice()},
                                           {"Realm", realm().realm()},
                                           {"LocalName", "alice"},
                                           {"Mechanism", c.mechanism}}));
  }
  // A finished login must leave nothing behind on either side. The server count includes the
  // unproven exchanges, so a leftover there would show too.
  EXPECT_EQ(logins_.pending_client_exchanges(), 0u);
  EXPECT_EQ(logins_.pending_server_exchanges(), 0u);
}

TEST_F(LoginTest, LogsInOnlyAsThePrincipalTheCacheHolds) {
  struct Case {
    std::string user;
    uint32_t result;
  };
  const Case kCases[] = {
      {"alice", kTesmoKrbOk},
      {Alice(), kTesmoKrbOk},
      {"bob", kTesmoKrbUserMismatch},
      {"alice@ELSEWHERE.TEST", kTesmoKrbUserMismatch},
  };
  const auto client = Config();
  const auto server = ServerConfig();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(LoginResult(*client, *server, "svc@localhost", "", c.user),
              c.result);
  }
}

TEST_F(LoginTest, RefusesAReplayedFirstMessage) {
  for (const char* mechanism : {"krb5", "spnego"}) {
    SCOPED_TRACE(mechanism);
    const auto client = Config({{"Mechanism", mechanism}});
    const auto server = ServerConfig(kService, {{"Mechanism", mechanism}});
    const StartedLogin started =
        logins_.Start(kProvider, *client, "", "svc@localhost");
    // The first delivery has to succeed, or the refusal of the second would say nothing about
    // replays. Both deliveries are the same bytes.
    ASSERT_TRUE(logins_.Accept(kProvider, *server, "", started.message).user);
    EXPECT_EQ(ResultOf([&] {
                logins_.Accept(kProvider, *server, "", started.message);
              }),
              kTesmoKrbReplayedMessage);
  }
}

TEST_F(LoginTest, RefusesAServiceTheRealmDoesNotKnow) {
  for (const char* mechanism : {"krb5", "spnego"}) {
    SCOPED_TRACE(mechanism);
    const auto client = Config({{"Mechanism", mechanism}});
    // The refusal already comes out of the client's first step, when the KDC is asked for a
    // ticket, so no server takes part here.
    EXPECT_EQ(StartResult(*client, "nosuch@localhost"),
              kTesmoKrbUnknownService);
  }
}

TEST_F(LoginTest, RefusesALoginTheKeytabHasNoKeyFor) {
  const auto client = Config();
  const auto svc_only = ServerConfig(kService);
  // Addressed to web, accepted with any key of a keytab that holds svc's.
  EXPECT_EQ(LoginResult(*client, *svc_only, "web@localhost"),
            kTesmoKrbKeytabLacksService);
  // Accepting as web with that keytab.
  {
    // Leak checking is off only until the end of this block, so leaks from the rest of the test
    // are still reported. The attribute is for the build where this is an empty struct that
    // nothing uses.
    [[maybe_unused]] IgnoreKerberosLibraryLeaks ignore;
    EXPECT_EQ(LoginResult(*client, *svc_only, "web@localhost", "web/localhost"),
              kTesmoKrbKeytabLacksService);
  }
  // svc got new keys since the keytab was written.
  realm().Kadmin("cpw -randkey svc/localhost\n");
  // A fresh cache holds no service ticket, so the login below must fetch one made with the new
  // key, which the older keytab lacks.
  realm().Kinit("alice", realm().DefaultCache());
  EXPECT_EQ(LoginResult(*client, *svc_only, "svc@localhost"),
            kTesmoKrbKeytabLacksService);
}

TEST_F(LoginTest, RefusesALoginAddressedToAnotherServer) {
  const auto client = Config();
  const auto server = Config({{"Keytab", BothServicesKeytab()}});
  EXPECT_EQ(LoginResult(*client, *server, "web@localhost", "svc/localhost"),
            kTesmoKrbWrongServer);
}

// A wrong key and an unknown client must look the same.
TEST_F(LoginTest, RefusesWrongKeysAndUnknownClientsAlike) {
  // Made before the service is recreated, so the keytab keeps the old key. Because the key version
  // is the same again, the server finds an entry and fails on decrypting, unlike a rekeyed
  // service, whose new version is missing from the keytab.
  const auto server = ServerConfig();
  // The service was made again: same key version, another key.
  realm().Kadmin(
      "delprinc -force svc/localhost\naddprinc -randkey svc/localhost\n");
  EXPECT_EQ(LoginResult(*Config(), *server, "svc@localhost"),
            kTesmoKrbAuthenticationFailed);

  // A client that logs in with the keys of a client keytab
  // (KRB5_CLIENT_KTNAME) the KDC no longer accepts.
  struct Case {
    const char* why;
    const char* kadmin;
  };
  const Case kCases[] = {
      {"the client is unknown", "delprinc -force carol\n"},
      {"the client's key changed", "cpw -randkey carol\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // The round before leaves carol deleted or with another key, so each round creates her anew
    // before exporting her keys.
    realm().Kadmin("delprinc -force carol\n");
    realm().AddUser({"carol", "carol-password-1"});
    const std::string client_keytab = realm().directory() + "/client.keytab";
    // Both rounds use the same path. Removing the file first keeps the keys of the previous
    // round's carol out of this round's keytab.
    std::remove(client_keytab.c_str());
    realm().ExportKeytab({"carol"}, client_keytab);
    // This must follow the export: the keytab has to hold a key that was good once and that the
    // KDC refuses now.
    realm().Kadmin(c.kadmin);
    // The pointer difference is the index of the case, giving carol-0 and carol-1. A cache path of
    // its own keeps each round from finding tickets of another, so the library has to turn to the
    // client keytab.
    const std::string empty_cache =
        realm().CachePath(std::string("carol-") + std::to_string(&c - kCases));
    const auto client = Config({{"CredentialCache", empty_cache}});
    EXPECT_EQ(StartResult(*client), kTesmoKrbAuthenticationFailed);
  }
}

TEST_F(LoginTest, RefusesMissingAndExpiredCredentials) {
  const auto missing =
      Config({{"CredentialCache", realm().CachePath("nothing-here")}});
  EXPECT_EQ(StartResult(*missing), kTesmoKrbNoCredentials);

  const std::string short_lived = realm().CachePath("short-lived");
  realm().Kinit("bob", short_lived, 2);
  // The ticket lives 2 seconds and the wait is 2.5, so it has run out by the next step. The cache
  // still exists, which is what separates this code from the one for a missing cache.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto expired = Config({{"CredentialCache", short_lived}});
  EXPECT_EQ(StartResult(*expired), kTesmoKrbCredentialsExpired);
}

TEST_F(LoginTest, NeedsTheKdcOnlyUntilTheServiceTicketIsCached) {
  const auto client = Config();
  const auto server = ServerConfig();
  // This login leaves the ticket for svc in the client's cache. It must come before the KDC stops,
  // since the next login lives off that ticket.
  LogIn(logins_, *client, *server, "svc@localhost");
  realm().StopKdc();
  EXPECT_EQ(LoginResult(*client, *server, "svc@localhost"), kTesmoKrbOk);
  // No ticket for web was ever fetched, so this step has to ask the stopped KDC.
  EXPECT_EQ(StartResult(*client, "web@localhost"), kTesmoKrbKdcUnreachable);
}

// Makes the client's clock run `seconds` ahead for everything made from the
// FILE cache `cache`: its header records the KDC's clock offset (tag 1,
// seconds then microseconds, at byte 8), which the library adds to the time
// of every request and authenticator.
void ShiftCacheClock(const std::string& cache, int32_t seconds) {
  constexpr size_t kOffsetSeconds = 8;
  // The stream needs the bare path, without the "FILE:" prefix. Opening for both input and output
  // keeps the existing contents; output alone would truncate the cache.
  std::fstream file(cache.substr(std::string("FILE:").size()),
                    std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(kOffsetSeconds);
  // Writes the four bytes with the highest first: 600 is 0x00000258 and becomes 00 00 02 58. The
  // microseconds behind them stay as they are.
  for (int shift = 24; shift >= 0; shift -= 8)
    file.put(static_cast<char>(static_cast<uint32_t>(seconds) >> shift));
  ASSERT_TRUE(file.good());
}

TEST_F(LoginTest, RefusesAClientWhoseClockIsOff) {
  // Well beyond the five minutes of clock skew that Kerberos tolerates by default.
  constexpr int32_t kTenMinutes = 600;
  const auto client = Config();
  const auto server = ServerConfig();
  // Seen by the KDC when the client asks it for the service ticket.
  ShiftCacheClock(realm().DefaultCache(), kTenMinutes);
  EXPECT_EQ(LoginResult(*client, *server, "svc@localhost"), kTesmoKrbClockSkew);
  // Seen by the server when the ticket is in the cache already.
  realm().Kinit("alice", realm().DefaultCache());
  // The new Kinit above rewrote the cache and so undid the shift. This login stores the service
  // ticket while the clock is right; after the next shift the KDC is not needed, and the server is
  // the one to notice the wrong time.
  LogIn(logins_, *client, *server, "svc@localhost");
  ShiftCacheClock(realm().DefaultCache(), kTenMinutes);
  EXPECT_EQ(LoginResult(*client, *server, "svc@localhost"), kTesmoKrbClockSkew);
}

using Change = std::function<std::vector<uint8_t>(std::vector<uint8_t>)>;

constexpr size_t kTypeOffset = 1;
constexpr size_t kExchangeIdOffset = 2;
// The token starts right after the envelope header with a one-byte DER tag, so its length is the
// next byte. Changing it makes the length disagree with the bytes that follow.
constexpr size_t kDerLengthOffset = kTesmoKrbEnvelopeHeaderBytes + 1;

// The returned function works on its own copy, so the caller's message stays intact and can be
// sent again later. The offset is not checked: the message must be longer than it.
Change SetByte(size_t offset, uint8_t value) {
  return [=](std::vector<uint8_t> m) {
    m[offset] = value;
    return m;
  };
}
Change FlipBit(size_t offset) {
  return [=](std::vector<uint8_t> m) {
    m[offset] ^= 0x01;
    return m;
  };
}
Change FlipLastBit() {
  return [](std::vector<uint8_t> m) {
    m.back() ^= 0x01;
    return m;
  };
}
Change CutTo(size_t size) {
  return [=](std::vector<uint8_t> m) {
    m.resize(size);
    return m;
  };
}
Change CutLastByte() {
  return [](std::vector<uint8_t> m) {
    m.pop_back();
    return m;
  };
}

// A change to make to a good message, and the code the step that receives it must answer with.
struct Tampering {
  const char* why;
  Change change;
  uint32_t result;
};

// What any step refuses, whichever token it carries.
std::vector<Tampering> EnvelopeTamperings() {
  // The first four changes break the framing and are refused as malformed. A change to the last
  // byte leaves the header and the DER length valid, so it gets through to the mechanism, which
  // has to find it by its own check.
  return {
      {"cut inside the header", CutTo(10), kTesmoKrbMalformedMessage},
      {"cut inside the token", CutLastByte(), kTesmoKrbMalformedMessage},
      {"another version", SetByte(0, 2), kTesmoKrbMalformedMessage},
      {"the token's DER length", FlipBit(kDerLengthOffset),
       kTesmoKrbMalformedMessage},
      {"the token's last byte", FlipLastBit(), kTesmoKrbAuthenticationFailed},
  };
}

TEST_F(LoginTest, RefusesATamperedOrTruncatedInitiatorToken) {
  const auto client = Config();
  const auto server = ServerConfig();
  std::vector<Tampering> cases = EnvelopeTamperings();
  cases.push_back({"the message type",
                   SetByte(kTypeOffset, kTesmoKrbAcceptorToken),
                   kTesmoKrbUnexpectedMessage});
  for (const Tampering& c : cases) {
    SCOPED_TRACE(c.why);
    // A new message for each case keeps one case from affecting the next, for example by having
    // its token taken for a replay.
    const StartedLogin started =
        logins_.Start(kProvider, *client, "", "svc@localhost");
    EXPECT_EQ(ResultOf([&] {
                logins_.Accept(kProvider, *server, "",
                               c.change(started.message));
              }),
              c.result);
  }
  // The server's answer to a changed exchange id reaches no exchange.
  const StartedLogin started =
      logins_.Start(kProvider, *client, "", "svc@localhost");
  // Accept succeeds here because the exchange id lies in the envelope, outside the token. The
  // server answers under the changed id, for which the client has nothing pending.
  const AcceptedLogin accepted = logins_.Accept(
      kProvider, *server, "", FlipBit(kExchangeIdOffset)(started.message));
  EXPECT_EQ(
      ResultOf([&] { logins_.Continue(kProvider, *client, accepted.reply); }),
      kTesmoKrbUnknownExchange);
}

TEST_F(LoginTest, RefusesATamperedOrTruncatedAcceptorToken) {
  const auto client = Config();
  const auto server = ServerConfig();
  std::vector<Tampering> cases = EnvelopeTamperings();
  cases.push_back({"the message type",
                   SetByte(kTypeOffset, kTesmoKrbInitiatorToken),
                   kTesmoKrbUnexpectedMessage});
  cases.push_back({"the exchange id", FlipBit(kExchangeIdOffset),
                   kTesmoKrbUnknownExchange});
  // Keeps the real exchange id, so the message does reach the client's exchange. It must then be
  // refused because the server has not yet proved itself.
  cases.push_back({"done in place of the server's proof",
                   [](std::vector<uint8_t> m) {
                     return EncodeEnvelope(MessageType::kDone,
                                           DecodeEnvelope(m).exchange_id);
                   },
                   kTesmoKrbMutualAuthFailed});
  for (const Tampering& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh round trip per case, since a failing step can use up the client's exchange.
    const AcceptedLogin accepted = FirstRoundTrip(logins_, *client, *server);
    auto answer = [&](const std::vector<uint8_t>& reply) {
      return ResultOf([&] { logins_.Continue(kProvider, *client, reply); });
    };
    EXPECT_EQ(answer(c.change(accepted.reply)), c.result);
    // A failed step that reached the exchange has used it up.
    if (c.result == kTesmoKrbAuthenticationFailed ||
        c.result == kTesmoKrbMutualAuthFailed) {
      // Even the genuine reply comes too late now, so whoever gets one guess wrong cannot try
      // again on the same exchange.
      EXPECT_EQ(answer(accepted.reply), kTesmoKrbUnknownExchange);
    }
  }
}

// A krb5 initiator of another kind: its context and its first token.
struct ForeignClient {
  GssContext context;
  std::vector<uint8_t> token;
};

// Makes a first krb5 token by calling GSS-API directly, so a test can choose the request flags
// that Start does not offer. It uses the default credentials, which is why the tests expect Alice
// as the user.
ForeignClient StartForeignClient(OM_uint32 flags) {
  OM_uint32 minor = 0;
  const std::string target = "svc@localhost";
  // The cast is needed because a GSS buffer has no const pointer; the import only reads the text.
  // The buffer points into `target`, which therefore has to stay alive until the import is done.
  gss_buffer_desc name_text{target.size(), const_cast<char*>(target.data())};
  GssName name;
  EXPECT_FALSE(GSS_ERROR(gss_import_name(
      &minor, &name_text, GSS_C_NT_HOSTBASED_SERVICE, name.out())));
  ForeignClient client;
  GssBuffer token;
  // The step may return complete (no mutual authentication) or continue needed
  // (GSS_C_MUTUAL_FLAG). Neither is an error, so the test is for GSS_ERROR and not for
  // GSS_S_COMPLETE.
  EXPECT_FALSE(GSS_ERROR(gss_init_sec_context(
      &minor, GSS_C_NO_CREDENTIAL, client.context.out(), name.get(),
      gss_mech_krb5, flags, 0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER,
      nullptr, token.out(), nullptr, nullptr)));
  // Copied out because the buffer is local to this function, while the token is returned with the
  // context.
  client.token.assign(token.bytes().begin(), token.bytes().end());
  return client;
}

// Draws a random exchange id on each call, so each message opens an exchange of its own. A
// follow-up message must reuse the id of the first and is therefore built by hand.
std::vector<uint8_t> InitiatorMessage(std::span<const uint8_t> token) {
  return EncodeEnvelope(MessageType::kInitiatorToken,
                        RandomBytes<kTesmoKrbExchangeIdBytes>(), token);
}

// A client that does not ask the server to prove itself finishes inside its
// first step; a server that requires mutual authentication refuses it, one
// that makes it optional accepts it and says done.
TEST_F(LoginTest, AcceptsAClientWithoutMutualAuthenticationOnlyWhereOptional) {
  struct Case {
    const char* setting;
    uint32_t result;
  };
  // The empty setting leaves the parameter out altogether and shows that the default is the same
  // as "required".
  const Case kCases[] = {
      {"", kTesmoKrbMutualAuthFailed},
      {"required", kTesmoKrbMutualAuthFailed},
      {"optional", kTesmoKrbOk},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setting);
    std::vector<Parameter> extra;
    if (*c.setting != '\0')
      extra.push_back({"MutualAuthentication", c.setting});
    const auto server = ServerConfig(kService, extra);
    // The temporary client lives until the end of this statement, so the span over its token is
    // still valid while the message is built from it.
    const std::vector<uint8_t> message =
        InitiatorMessage(StartForeignClient(0).token);
    std::optional<AcceptedLogin> accepted;
    EXPECT_EQ(ResultOf([&] {
                accepted = logins_.Accept(kProvider, *server, "", message);
              }),
              c.result);
    if (c.result != kTesmoKrbOk) continue;
    ASSERT_TRUE(accepted->user);
    EXPECT_EQ(accepted->user->principal, Alice());
    // Without mutual authentication the mechanism has no token to send back, yet a reply is never
    // empty, so the client gets a done message.
    EXPECT_EQ(DecodeEnvelope(accepted->reply).type, MessageType::kDone);
  }
  // An unknown value is refused when the configuration is made, before any login could use it.
  EXPECT_EQ(ResultOf([&] {
              Config({{"MutualAuthentication", "sometimes"}});
            }),
            kTesmoKrbBadParameter);
}

// Whatever the server's Mechanism, it takes both kinds of first token and
// names the one the client used; a first token of neither is refused.
TEST_F(LoginTest, OneAcceptorTakesBothMechanisms) {
  for (const char* server_mechanism : {"krb5", "spnego"}) {
    for (const char* client_mechanism : {"krb5", "spnego"}) {
      SCOPED_TRACE(std::string(client_mechanism) + " to " + server_mechanism);
      const auto client = Config({{"Mechanism", client_mechanism}});
      const auto server =
          ServerConfig(kService, {{"Mechanism", server_mechanism}});
      const AuthenticatedUser user =
          LogIn(logins_, *client, *server, "svc@localhost");
      // Relies on Mechanism being the last attribute. The value has to follow the client's choice
      // even in the rounds where the server is configured for the other one.
      EXPECT_EQ(user.attributes.back(), (std::pair<std::string, std::string>{
                                            "Mechanism", client_mechanism}));
    }
  }
  struct Case {
    const char* why;
    std::vector<uint8_t> token;
    uint32_t result;
  };
  // These get past the envelope's checks, so the refusal comes from looking at the token itself.
  // The last one is refused as a continuation, because its random exchange id matches nothing
  // pending.
  const Case kCases[] = {
      {"a first token of mechanism 1.2.3.4",
       {0x60, 0x07, 0x06, 0x03, 0x2a, 0x03, 0x04, 0x04, 0x00},
       kTesmoKrbUnsupportedMechanism},
      {"a first token without a mechanism",
       {0x60, 0x02, 0x04, 0x00},
       kTesmoKrbUnsupportedMechanism},
      {"a later SPNEGO token of no exchange",
       {0xa1, 0x03, 0x30, 0x01, 0x00},
       kTesmoKrbUnknownExchange},
  };
  const auto server = ServerConfig();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ResultOf([&] {
                logins_.Accept(kProvider, *server, "",
                               InitiatorMessage(c.token));
              }),
              c.result);
  }
}

// SPNEGO's first message names the mechanisms and need carry no token
// (RFC 4178): it proves nothing, and anyone can send it.
std::vector<uint8_t> Der(uint8_t tag, std::vector<uint8_t> contents) {
  std::vector<uint8_t> element = {tag};
  const size_t length = contents.size();
  // Lengths below 0x80 take a single byte. Longer ones are written as 0x82 and two bytes, highest
  // first, so 300 becomes 82 01 2c. The contents must not exceed 65535 bytes.
  if (length < 0x80) {
    element.push_back(static_cast<uint8_t>(length));
  } else {
    element.insert(element.end(), {0x82, static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length)});
  }
  element.insert(element.end(), contents.begin(), contents.end());
  return element;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a,
                            const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> NegTokenInitWithoutToken() {
  const std::vector<uint8_t> spnego = {0x06, 0x06, 0x2b, 0x06,
                                       0x01, 0x05, 0x05, 0x02};
  const std::vector<uint8_t> krb5 = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                     0xf7, 0x12, 0x01, 0x02, 0x02};
  // The elements are built from the inside out, since each length covers what it wraps. The krb5
  // element has 11 bytes and each of the four wrappers adds 2, making 19; with the 8 of the SPNEGO
  // element in front that is 27, and the outer header brings the message to 29.
  const std::vector<uint8_t> mech_types = Der(0xa0, Der(0x30, krb5));
  return Der(0x60, Concat(spnego, Der(0xa0, Der(0x30, mech_types))));
}

// The client's second SPNEGO message: its krb5 token in a NegTokenResp.
std::vector<uint8_t> NegTokenRespWith(const std::vector<uint8_t>& token) {
  return Der(0xa1, Der(0x30, Der(0xa2, Der(0x04, token))));
}

TEST_F(LoginTest, RealLoginsSucceedWhileFirstMessagesWithoutATicketFlood) {
  // Each round sends two bursts of 500, so the loop runs 10 rounds to reach 10000 messages.
  constexpr int kFlood = 10000;
  constexpr int kFloodBetweenSteps = 500;
  const auto server = ServerConfig();
  const auto client = Config();
  // An ASSERT in here leaves only the lambda; the test records the failure and goes on. The
  // expected code is success, because the server takes such a message and asks for more.
  auto flood = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(ResultOf([&] {
                  logins_.Accept(kProvider, *server, "",
                                 InitiatorMessage(NegTokenInitWithoutToken()));
                }),
                kTesmoKrbOk);
    }
  };
  for (int sent = 0; sent < kFlood; sent += 2 * kFloodBetweenSteps) {
    SCOPED_TRACE(sent);
    // A login of our own, one round trip.
    LogIn(logins_, *client, *server, "svc@localhost");
    // A two-leg login whose first message is just like the flood's.
    const std::vector<uint8_t> first =
        InitiatorMessage(NegTokenInitWithoutToken());
    // The server answers but names no user, so the exchange is pending among the unproven ones,
    // just like those of the flood.
    const AcceptedLogin asked = logins_.Accept(kProvider, *server, "", first);
    ASSERT_FALSE(asked.user);
    // Unproven exchanges are dropped oldest first, and 500 newer ones now arrive behind ours. It
    // survives only if the limit is above 500, so lowering kTesmoKrbMaxUnprovenExchanges to that
    // or less breaks this test.
    flood(kFloodBetweenSteps);
    const ForeignClient ticket = StartForeignClient(GSS_C_MUTUAL_FLAG);
    // Reusing the first message's id is what leads the server back to the waiting exchange;
    // InitiatorMessage would draw a new one.
    const std::vector<uint8_t> second = EncodeEnvelope(
        MessageType::kInitiatorToken, DecodeEnvelope(first).exchange_id,
        NegTokenRespWith(ticket.token));
    const AcceptedLogin accepted =
        logins_.Accept(kProvider, *server, "", second);
    ASSERT_TRUE(accepted.user);
    EXPECT_EQ(accepted.user->principal, Alice());
    flood(kFloodBetweenSteps);
  }
  // The flood has filled the unproven table exactly to its limit. The total below is the same
  // number, so the table of proven exchanges is empty and the real logins left nothing there.
  EXPECT_EQ(logins_.unproven_server_exchanges(),
            size_t{kTesmoKrbMaxUnprovenExchanges});
  EXPECT_EQ(logins_.pending_server_exchanges(),
            size_t{kTesmoKrbMaxUnprovenExchanges});
}

TEST_F(LoginTest, StepsAnExchangeOnOneThreadOnly) {
  const auto client = Config();
  const auto server = ServerConfig();
  const AcceptedLogin accepted = FirstRoundTrip(logins_, *client, *server);
  // Both threads count themselves in and spin until the other has arrived, so that their two steps
  // overlap as closely as possible.
  std::atomic<int> ready{0};
  uint32_t results[2] = {};
  std::vector<std::thread> threads;
  // Each thread captures a reference to its own array element, so the two write to different
  // places and need no lock. The results are read only after both joins.
  for (uint32_t& result : results) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      result = ResultOf(
          [&] { logins_.Continue(kProvider, *client, accepted.reply); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Either thread may win, so the results are compared by size and not by position. Success is 0:
  // the smaller shows that one step got through, the larger that the other found no exchange.
  EXPECT_EQ(std::min(results[0], results[1]), kTesmoKrbOk);
  EXPECT_EQ(std::max(results[0], results[1]), kTesmoKrbUnknownExchange);
}

TEST_F(LoginTest, ForgetsAnExchangeThatOutlivesItsLifetime) {
  auto now = std::chrono::steady_clock::now();
  // The clock is read through a reference to `now`, so the test moves time by changing that
  // variable and does not wait. `now` is declared first and therefore outlives `logins`.
  KerberosLogins logins([&now] { return now; });
  const auto client = Config({{"ExchangeLifetime", "5"}});
  const AcceptedLogin accepted =
      FirstRoundTrip(logins, *client, *ServerConfig());
  // Exactly the lifetime, not a moment more: an exchange that is 5 seconds old with a limit of 5
  // is already gone.
  now += std::chrono::seconds(5);
  EXPECT_EQ(
      ResultOf([&] { logins.Continue(kProvider, *client, accepted.reply); }),
      kTesmoKrbUnknownExchange);
}

TEST_F(LoginTest, KeepsExchangesApartByProviderAndConfiguration) {
  const auto client = Config();
  const auto server = ServerConfig();
  const AcceptedLogin accepted = FirstRoundTrip(logins_, *client, *server);
  EXPECT_EQ(
      ResultOf([&] { logins_.Continue("another", *client, accepted.reply); }),
      kTesmoKrbUnknownExchange);
  // This is a new configuration object with the same settings, and it is still refused: equal
  // contents do not make it the configuration the exchange was started with.
  EXPECT_EQ(
      ResultOf([&] { logins_.Continue(kProvider, *Config(), accepted.reply); }),
      kTesmoKrbUnknownExchange);
  // The two refusals above never reached the exchange, so they did not use it up and the rightful
  // owner can still finish.
  EXPECT_EQ(
      ResultOf([&] { logins_.Continue(kProvider, *client, accepted.reply); }),
      kTesmoKrbOk);
}

// The realm's mapping rules may make any text of a principal; only a name
// an account can have is handed out.
class LocalNameTest : public KerberosRealmTest {
 protected:
  KerberosLogins logins_;

 protected:
  struct Mapping {
    const char* user;
    const char* local;
    bool handed_out;
  };
  // One user per kind of bad name: an '@', a name made of dots, a blank, a leading dash, and 33
  // characters, which is too long. The last entry shows that letters, digits, dots, underscores
  // and inner dashes pass.
  static constexpr Mapping kMappings[] = {
      {"maproot", "root@evil", false},
      {"mapdots", "..", false},
      {"mapblank", "x y", false},
      {"mapdash", "-rf", false},
      {"maplong", "a23456789012345678901234567890123", false},
      {"map32", "a.b_c-D012345678901234567890123", true},
  };

  quon_testing::RealmOptions Options() const override {
    // Starts from the base fixture's options, so its users remain and the mapped ones are added to
    // them.
    quon_testing::RealmOptions options = KerberosRealmTest::Options();
    for (const Mapping& m : kMappings) {
      options.users.push_back({m.user, std::string(m.user) + "-password"});
      // For mapdots this gives RULE:[1:$1](^mapdots$)s/^.*$/../, which takes a principal of one
      // component, matches that user alone and replaces the whole name. The local name goes in
      // unescaped, so it must not contain the '/' that delimits the rule.
      options.realm_settings.push_back(
          std::string("auth_to_local = RULE:[1:$1](^") + m.user + "$)s/^.*$/" +
          m.local + "/");
    }
    // Rules are tried in order, so the default comes last and catches the principals that none of
    // the rules above match.
    options.realm_settings.push_back("auth_to_local = DEFAULT");
    return options;
  }
};

TEST_F(LocalNameTest, HandsOutOnlyNamesAnAccountCanHave) {
  std::vector<std::string> traces;
  // The sink writes to the local vector by reference, so it has to be taken out again before the
  // vector goes away.
  SetTraceSink([&](std::string_view line) { traces.emplace_back(line); });
  const auto server = ServerConfig();
  for (const Mapping& m : kMappings) {
    SCOPED_TRACE(m.user);
    const std::string cache = realm().CachePath(m.user);
    realm().Kinit(m.user, cache);
    const auto client = Config({{"CredentialCache", cache}});
    const AuthenticatedUser user =
        LogIn(logins_, *client, *server, "svc@localhost");
    const auto local = std::find_if(
        user.attributes.begin(), user.attributes.end(),
        [](const auto& attribute) { return attribute.first == "LocalName"; });
    if (m.handed_out) {
      ASSERT_NE(local, user.attributes.end());
      EXPECT_EQ(local->second, m.local);
    } else {
      // A bad mapping does not fail the login. The user is authenticated as before and simply has
      // no LocalName attribute.
      EXPECT_EQ(local, user.attributes.end());
      ASSERT_FALSE(traces.empty());
      // The refusal has to be the latest trace line and must give both the principal and the
      // refused name in quotes, so that an administrator can find the rule behind it.
      EXPECT_NE(traces.back().find(realm().Principal(m.user)),
                std::string::npos)
          << traces.back();
      EXPECT_NE(traces.back().find(std::string("\"") + m.local + "\""),
                std::string::npos)
          << traces.back();
    }
  }
  SetTraceSink({});
  // One line for each of the five refused mappings; the accepted one and the logins themselves add
  // none.
  EXPECT_EQ(traces.size(), 5u);
}

TEST(WhyNotAnAccountName, AcceptsPortableUserNamesOnly) {
  // No value means the name is acceptable; otherwise the result holds the reason it is not. Case,
  // a leading underscore and a single character are fine.
  for (const char* good : {"alice", "a", "_svc", "x.y-z_0", "A.B"})
    EXPECT_EQ(WhyNotAnAccountName(good), std::nullopt) << good;
  for (const char* bad : {"", ".", "..", "-x", "a/b", "a@b", "a b", "\xc3\xa9",
                          "a\nb", "123456789012345678901234567890123"})
    EXPECT_NE(WhyNotAnAccountName(bad), std::nullopt) << bad;
}

TEST(RealmOf, ReadsTheRealmAfterTheLastUnquotedAt) {
  EXPECT_EQ(RealmOf("alice@EXAMPLE.TEST"), "EXAMPLE.TEST");
  EXPECT_EQ(RealmOf("svc/host@EXAMPLE.TEST"), "EXAMPLE.TEST");
  // A backslash quotes the '@' after it, making it part of the name, so the realm starts after the
  // second one. With nothing but a quoted '@', as in the next line, there is no realm and the
  // result is empty.
  EXPECT_EQ(RealmOf("odd\\@name@EXAMPLE.TEST"), "EXAMPLE.TEST");
  EXPECT_EQ(RealmOf("odd\\@name"), "");
  EXPECT_EQ(RealmOf("alice"), "");
}

}  // namespace
}  // namespace tesmo_kerberos
