// Logins against a real KDC: what succeeds, and every way one fails.
#include "plugins/kerberos/kerberos_login.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature. The checks are nested because a compiler
// without that macro could not parse the call in a combined condition.
#define TESMO_KERBEROS_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TESMO_KERBEROS_TEST_LSAN)
#include <sanitizer/lsan_interface.h>
#define TESMO_KERBEROS_TEST_LSAN 1
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "plugins/kerberos/envelope.h"
#include "plugins/kerberos/kerberos_random.h"
#include "plugins/kerberos/kerberos_test_util.h"

namespace tesmo_kerberos {
namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The Kerberos library (1.20) leaks the acceptor's name when it refuses
// credentials for a name the keytab lacks; the leak checker is not to blame
// us for it.
#if defined(TESMO_KERBEROS_TEST_LSAN)
using IgnoreKerberosLibraryLeaks = __lsan::ScopedDisabler;
#else
struct IgnoreKerberosLibraryLeaks {};
#endif

// One KerberosLogins plays both client and server, which works because it keeps the two sides'
// exchanges in separate tables. googletest builds a fresh fixture for each test, so no exchange
// carries over between tests.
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
    // The logins object is a parameter so that a test can pass one with its own clock. With krb5
    // the server is finished after this answer, while the client's exchange still waits for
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

  KerberosLogins logins_;
};

TEST_F(LoginTest, SignsTheCacheUserOnToEachServiceAndNamesThem) {
  struct Case {
    const char* mechanism;
    const char* target;
    const char* server;
  };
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
    EXPECT_EQ(user.attributes, (Attributes{{"Principal", Alice()},
                                           {"Realm", realm().realm()},
                                           {"LocalName", "alice"},
                                           {"Mechanism", c.mechanism}}));
  }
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
    ASSERT_TRUE(logins_.Accept(kProvider, *server, "", started.message).user);
    // The first acceptance completed the login, so the server has no exchange under this id and
    // starts a new one. The refusal therefore comes from gss_accept_sec_context and not from the
    // exchange table.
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
    // Fails in the client's first step already, because that step asks the KDC for a ticket to the
    // service; no server takes part.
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
    [[maybe_unused]] IgnoreKerberosLibraryLeaks ignore;
    EXPECT_EQ(LoginResult(*client, *svc_only, "web@localhost", "web/localhost"),
              kTesmoKrbKeytabLacksService);
  }
  // svc got new keys since the keytab was written.
  realm().Kadmin("cpw -randkey svc/localhost\n");
  // A new cache makes the client fetch a ticket under the new key. A ticket cached earlier would
  // still match the old key in the keytab.
  realm().Kinit("alice", realm().DefaultCache());
  EXPECT_EQ(LoginResult(*client, *svc_only, "svc@localhost"),
            kTesmoKrbKeytabLacksService);
}

TEST_F(LoginTest, RefusesALoginAddressedToAnotherServer) {
  const auto client = Config();
  const auto server = Config({{"Keytab", BothServicesKeytab()}});
  // The keytab could decrypt the web ticket, so this is refused because of the demanded name, not
  // for lack of a key.
  EXPECT_EQ(LoginResult(*client, *server, "web@localhost", "svc/localhost"),
            kTesmoKrbWrongServer);
}

// A wrong key and an unknown client must look the same.
TEST_F(LoginTest, RefusesWrongKeysAndUnknownClientsAlike) {
  // Made before the service is recreated, so its keytab keeps the old key while the KDC issues
  // tickets under the new one.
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
    // carol is created anew in each round, since the previous round has deleted the principal or
    // changed its key.
    realm().Kadmin("delprinc -force carol\n");
    realm().AddUser({"carol", "carol-password-1"});
    const std::string client_keytab = realm().directory() + "/client.keytab";
    std::remove(client_keytab.c_str());
    realm().ExportKeytab({"carol"}, client_keytab);
    // Has to follow the export, so that the keytab holds keys the KDC no longer honours.
    realm().Kadmin(c.kadmin);
    // The index within kCases gives each round its own cache name, carol-0 and carol-1, so tickets
    // from one round cannot serve the next.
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
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto expired = Config({{"CredentialCache", short_lived}});
  EXPECT_EQ(StartResult(*expired), kTesmoKrbCredentialsExpired);
}

TEST_F(LoginTest, NeedsTheKdcOnlyUntilTheServiceTicketIsCached) {
  const auto client = Config();
  const auto server = ServerConfig();
  // This login leaves the svc ticket in the credential cache. With the KDC stopped, svc can still
  // be reached with it, while web needs a ticket that was never fetched.
  LogIn(logins_, *client, *server, "svc@localhost");
  realm().StopKdc();
  EXPECT_EQ(LoginResult(*client, *server, "svc@localhost"), kTesmoKrbOk);
  EXPECT_EQ(StartResult(*client, "web@localhost"), kTesmoKrbKdcUnreachable);
}

// Makes the client's clock run `seconds` ahead for everything made from the
// FILE cache `cache`: its header records the KDC's clock offset (tag 1,
// seconds then microseconds, at byte 8), which the library adds to the time
// of every request and authenticator.
void ShiftCacheClock(const std::string& cache, int32_t seconds) {
  constexpr size_t kOffsetSeconds = 8;
  // Drops the five characters of the FILE: prefix to get the path. Opening for both reading and
  // writing keeps the existing contents, so just the four offset bytes change.
  std::fstream file(cache.substr(std::string("FILE:").size()),
                    std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(kOffsetSeconds);
  // Writes the value big-endian, highest byte first: 600 is 0x258 and becomes 00 00 02 58. The
  // conversion to unsigned comes before the shift so that a negative offset also yields its plain
  // bit pattern.
  for (int shift = 24; shift >= 0; shift -= 8)
    file.put(static_cast<char>(static_cast<uint32_t>(seconds) >> shift));
  // A fatal assertion here leaves just this helper; the calling test is marked failed but goes on.
  ASSERT_TRUE(file.good());
}

TEST_F(LoginTest, RefusesAClientWhoseClockIsOff) {
  // Twice the five minutes of clock difference that Kerberos tolerates by default.
  constexpr int32_t kTenMinutes = 600;
  const auto client = Config();
  const auto server = ServerConfig();
  // Seen by the KDC when the client asks it for the service ticket.
  ShiftCacheClock(realm().DefaultCache(), kTenMinutes);
  EXPECT_EQ(LoginResult(*client, *server, "svc@localhost"), kTesmoKrbClockSkew);
  // Seen by the server when the ticket is in the cache already.
  realm().Kinit("alice", realm().DefaultCache());
  LogIn(logins_, *client, *server, "svc@localhost");
  // The kinit above replaced the shifted cache, and the login then stored the svc ticket in it.
  // Shifting only now means the KDC is not asked again, so the server is the one to find the
  // client's time wrong.
  ShiftCacheClock(realm().DefaultCache(), kTenMinutes);
  EXPECT_EQ(LoginResult(*client, *server, "svc@localhost"), kTesmoKrbClockSkew);
}

using Change = std::function<std::vector<uint8_t>(std::vector<uint8_t>)>;

// Layout the tamperings rely on: version at 0, type at 1, exchange id from 2, then the token after
// the header. The token begins with a DER tag, so its length starts one byte further in.
constexpr size_t kTypeOffset = 1;
constexpr size_t kExchangeIdOffset = 2;
constexpr size_t kDerLengthOffset = kTesmoKrbEnvelopeHeaderBytes + 1;

Change SetByte(size_t offset, uint8_t value) {
  // The message arrives by value, so the caller's original stays intact and can be sent again
  // afterwards.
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

struct Tampering {
  const char* why;
  Change change;
  uint32_t result;
};

// What any step refuses, whichever token it carries.
std::vector<Tampering> EnvelopeTamperings() {
  // The first four cases break the version or the framing and are refused as malformed. Flipping
  // the last byte leaves the lengths right, so the damage shows only in the mechanism's
  // cryptographic check.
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
    // Each case starts its own login, so a refusal cannot be a replay or a leftover of the case
    // before.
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
  // The server cannot tell a changed id from a new one, so it accepts and answers under the
  // changed id. The client kept its exchange under the original id and finds nothing.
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
  for (const Tampering& c : cases) {
    SCOPED_TRACE(c.why);
    const AcceptedLogin accepted = FirstRoundTrip(logins_, *client, *server);
    auto answer = [&](const std::vector<uint8_t>& reply) {
      return ResultOf([&] { logins_.Continue(kProvider, *client, reply); });
    };
    EXPECT_EQ(answer(c.change(accepted.reply)), c.result);
    // A failed step that reached the exchange has used it up.
    if (c.result == kTesmoKrbAuthenticationFailed) {
      // Even the untouched reply is refused now. The other refusals happen before the exchange is
      // taken out or, for the changed id, find none to take.
      EXPECT_EQ(answer(accepted.reply), kTesmoKrbUnknownExchange);
    }
  }
}

// A client of another kind that does not ask for mutual authentication:
// the server would not answer it, and it would not know whom it reached.
TEST_F(LoginTest, RefusesAClientThatDoesNotAskForMutualAuthentication) {
  OM_uint32 minor = 0;
  const std::string target = "svc@localhost";
  gss_buffer_desc name_text{target.size(), const_cast<char*>(target.data())};
  GssName name;
  ASSERT_FALSE(GSS_ERROR(gss_import_name(
      &minor, &name_text, GSS_C_NT_HOSTBASED_SERVICE, name.out())));
  GssContext context;
  GssBuffer token;
  // The flags argument is 0, so mutual authentication is not requested and the krb5 context is
  // complete after this one call. KerberosLogins::Start always requests it, hence the direct use
  // of GSS-API.
  ASSERT_FALSE(GSS_ERROR(gss_init_sec_context(
      &minor, GSS_C_NO_CREDENTIAL, context.out(), name.get(), gss_mech_krb5, 0,
      0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, token.out(),
      nullptr, nullptr)));
  const std::vector<uint8_t> message =
      EncodeEnvelope(MessageType::kInitiatorToken,
                     RandomBytes<kTesmoKrbExchangeIdBytes>(), token.bytes());
  EXPECT_EQ(ResultOf([&] {
              logins_.Accept(kProvider, *ServerConfig(), "", message);
            }),
            kTesmoKrbMutualAuthFailed);
}

TEST_F(LoginTest, StepsAnExchangeOnOneThreadOnly) {
  const auto client = Config();
  const auto server = ServerConfig();
  const AcceptedLogin accepted = FirstRoundTrip(logins_, *client, *server);
  std::atomic<int> ready{0};
  uint32_t results[2] = {};
  std::vector<std::thread> threads;
  for (uint32_t& result : results) {
    threads.emplace_back([&] {
      // The counter holds each thread back until the other has started, so that the two Continue
      // calls overlap as far as possible.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      result = ResultOf(
          [&] { logins_.Continue(kProvider, *client, accepted.reply); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Either thread may win the exchange. Success is 0, so the smaller result belongs to the winner
  // and the larger to the loser.
  EXPECT_EQ(std::min(results[0], results[1]), kTesmoKrbOk);
  EXPECT_EQ(std::max(results[0], results[1]), kTesmoKrbUnknownExchange);
}

TEST_F(LoginTest, ForgetsAnExchangeThatOutlivesItsLifetime) {
  auto now = std::chrono::steady_clock::now();
  // The clock reads `now` by reference, so moving that variable moves time without sleeping; it
  // has to outlive the logins object.
  KerberosLogins logins([&now] { return now; });
  const auto client = Config({{"ExchangeLifetime", "5"}});
  const AcceptedLogin accepted =
      FirstRoundTrip(logins, *client, *ServerConfig());
  // Exactly the lifetime: the deadline was the start plus 5 seconds, and reaching it already
  // counts as expired.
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
  // Config() builds a second configuration with the same settings but another generation, which is
  // enough to miss the exchange.
  EXPECT_EQ(
      ResultOf([&] { logins_.Continue(kProvider, *Config(), accepted.reply); }),
      kTesmoKrbUnknownExchange);
  // The two failed lookups did not use the exchange up: a mismatch leaves it in the table for its
  // rightful owner.
  EXPECT_EQ(
      ResultOf([&] { logins_.Continue(kProvider, *client, accepted.reply); }),
      kTesmoKrbOk);
}

TEST(RealmOf, ReadsTheRealmAfterTheLastUnquotedAt) {
  EXPECT_EQ(RealmOf("alice@EXAMPLE.TEST"), "EXAMPLE.TEST");
  EXPECT_EQ(RealmOf("svc/host@EXAMPLE.TEST"), "EXAMPLE.TEST");
  EXPECT_EQ(RealmOf("odd\\@name@EXAMPLE.TEST"), "EXAMPLE.TEST");
  // The one '@' is quoted, so there is no realm and the result is empty.
  EXPECT_EQ(RealmOf("odd\\@name"), "");
  EXPECT_EQ(RealmOf("alice"), "");
}

}  // namespace
}  // namespace tesmo_kerberos
