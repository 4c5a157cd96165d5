// The Kerberos provider against a peer that nobody here wrote: python3-
// gssapi on MIT Kerberos (gss_peer.py) plays the other side of each login,
// in both directions, with both mechanisms, the two-leg SPNEGO exchanges of
// RFC 4178, a client that does not ask for mutual authentication, a service
// whose keys changed, and a realm that allows only
// aes256-cts-hmac-sha384-192. The provider's Tesmo.dll runs through a
// CSSOWrapper; its envelope is taken off and put on by the Negotiate edge
// (negotiate_edge.h), so that the peer sees bare GSS-API tokens as any
// Kerberos service or client does. Each test has a realm of its own.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "plugins/kerberos/envelope.h"
#include "plugins/kerberos/kerberos_provider.h"
#include "plugins/kerberos/negotiate_edge.h"
#include "plugins/kit/test_chain.h"
#include "tamlib/refcount.h"
#include "testing/interop/python_peer.h"
#include "testing/kdc/child_process.h"
#include "testing/kdc/realm_test.h"
#include "testing/support/exception_text.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"

namespace quon_testing {
namespace {

using Bytes = std::vector<uint8_t>;
using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;

constexpr char kService[] = "svc/localhost";
constexpr char16_t kTarget[] = u"svc@localhost";
// Far more messages than any exchange of the table has.
constexpr int kMaxMessages = 8;

using tesmo_kerberos::EdgeRole;
using tesmo_kerberos::NegotiateEdge;

// The type of one of the provider's messages, as its envelope says.
uint8_t TypeOf(const Bytes& message) {
  return static_cast<uint8_t>(tesmo_kerberos::DecodeEnvelope(message).type);
}

// How a login through the provider ended.
struct Login {
  // The provider's refusal, 0 for none.
  uint32_t refused = 0;
  // The server's: whom it authenticated, with the attributes.
  std::optional<std::string> user;
  std::vector<std::pair<std::string, std::string>> attributes;
  // The message types the provider sent, in order.
  std::vector<uint8_t> sent;
  // The peer's last line ("result ..." or "refused ...").
  std::string peer;

  std::string Attribute(const std::string& name) const {
    for (const auto& [key, value] : attributes)
      if (key == name) return value;
    return "";
  }
};

class InteropTest : public RealmTest {
 protected:
  RealmOptions Options() const override {
    return RealmOptions({{"alice", "alice-password-1"}}, {kService});
  }

  void SetUp() override {
    if (std::optional<std::string> missing = PythonPeer::Missing())
      GTEST_SKIP() << *missing;
    RealmTest::SetUp();
    if (IsSkipped()) return;
    realm().Kinit("alice", realm().DefaultCache());
    wrapper_->InitPackage();
    initialised_ = true;
  }
  void TearDown() override {
    if (initialised_) wrapper_->TermPackage();
  }

  static std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
  }

  // A provider named `name` with the parameters `parameters`.
  const char16_t* Configure(const char16_t* name,
                            std::vector<tesmo_kit::TestParameter> parameters) {
    const tesmo_kit::TestChain chain(std::move(parameters));
    wrapper_->InitSSOProvider(name, chain.get());
    return name;
  }
  // MutualAuthentication and Mechanism as given; nullptr leaves one at its
  // default.
  const char16_t* Server(const char* mutual = nullptr,
                         const char* mechanism = nullptr) {
    std::vector<tesmo_kit::TestParameter> parameters = {
        {u"Keytab", Wide(realm().ServiceKeytab(kService))}};
    if (mechanism != nullptr)
      parameters.push_back({u"Mechanism", Wide(mechanism)});
    if (mutual != nullptr)
      parameters.push_back({u"MutualAuthentication", Wide(mutual)});
    return Configure(u"krb-server", std::move(parameters));
  }
  const char16_t* Client(const char* mechanism) {
    return Configure(u"krb-client", {{u"Mechanism", Wide(mechanism)}});
  }

  std::vector<std::string> PeerEnvironment(const std::string& cache) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : realm().Environment())
      env.push_back(name + "=" + (name == "KRB5CCNAME" ? cache : value));
    return env;
  }

  // The peer logs in to the provider's server `server`.
  Login PeerLogsIn(const std::vector<std::string>& peer_args,
                   const char16_t* server, const std::string& cache = "") {
    PythonPeer peer(
        peer_args,
        PeerEnvironment(cache.empty() ? realm().DefaultCache() : cache));
    NegotiateEdge edge(EdgeRole::kServer);
    Login login;
    PeerLine line = peer.Next();
    for (int i = 0; i < kMaxMessages; ++i) {
      if (line.kind == PeerLine::Kind::kRefused) break;
      EXPECT_FALSE(line.token.empty()) << "the peer has nothing to say";
      if (line.token.empty()) break;
      const std::optional<Bytes> reply =
          Accept(server, edge.Wrap(line.token), login);
      if (!reply) return login;
      // The edge refuses an answer of another exchange.
      const Bytes answer = edge.Unwrap(*reply);
      login.sent.push_back(TypeOf(*reply));
      if (line.kind == PeerLine::Kind::kComplete) {
        // The peer was done already: the server can only say so.
        EXPECT_EQ(login.sent.back(), kTesmoKrbDone);
        line = peer.Next();
        break;
      }
      if (login.sent.back() == kTesmoKrbDone) {
        ADD_FAILURE() << "done while the peer still waits";
        break;
      }
      peer.Send(answer);
      line = peer.Next();
      if (login.user) {
        // The server's last token completes the peer with nothing more.
        EXPECT_EQ(line.kind, PeerLine::Kind::kComplete);
        EXPECT_TRUE(line.token.empty());
        line = peer.Next();
        break;
      }
    }
    login.peer = line.text;
    if (line.kind == PeerLine::Kind::kRefused)
      login.peer = "refused " + line.text;
    return login;
  }

  // The provider's client logs in to the peer's server.
  Login LogInToPeer(const std::vector<std::string>& peer_args,
                    const char16_t* client) {
    PythonPeer peer(peer_args, PeerEnvironment(realm().DefaultCache()));
    NegotiateEdge edge(EdgeRole::kClient);
    Login login;
    std::optional<Bytes> message =
        Step(login, [&](unsigned char** bytes, uint64_t* length) {
          return wrapper_->StartLogin(client, u"", kTarget, nullptr, nullptr,
                                      bytes, length);
        });
    for (int i = 0; message && i < kMaxMessages; ++i) {
      login.sent.push_back(TypeOf(*message));
      EXPECT_EQ(login.sent.back(), kTesmoKrbInitiatorToken);
      peer.Send(edge.Unwrap(*message));
      const PeerLine line = peer.Next();
      if (line.kind == PeerLine::Kind::kRefused) {
        login.peer = "refused " + line.text;
        return login;
      }
      // A server that finished without a token says done at the edge.
      const Bytes answer =
          line.token.empty() ? edge.WrapDone() : edge.Wrap(line.token);
      uint32_t result = 0;
      message = Step(login, [&](unsigned char** bytes, uint64_t* length) {
        result = wrapper_->ContinueLogin(client, answer.data(), answer.size(),
                                         bytes, length);
        return result;
      });
      if (result == TESMO_RESULT_DONE) {
        EXPECT_EQ(line.kind, PeerLine::Kind::kComplete);
        login.peer = peer.Next().text;
        return login;
      }
    }
    return login;
  }

  // A client step: its message, or nullopt with the refusal recorded (or
  // when it produced none).
  template <typename Call>
  std::optional<Bytes> Step(Login& login, Call call) {
    unsigned char* bytes = nullptr;
    uint64_t length = 0;
    try {
      call(&bytes, &length);
    } catch (const CSSOException& xn) {
      login.refused = XnOf(xn).result;
    }
    if (bytes == nullptr) return std::nullopt;
    Bytes message(bytes, bytes + length);
    wrapper_->FreeBuffer(bytes);
    return message;
  }

  std::optional<Bytes> Accept(const char16_t* server, const Bytes& message,
                              Login& login) {
    linkedParasList* attributes = nullptr;
    char16_t* user = nullptr;
    std::optional<Bytes> reply = Step(login, [&](unsigned char** bytes,
                                                 uint64_t* length) {
      return wrapper_->AcceptLogin(server, u"", message.data(), message.size(),
                                   bytes, length, &attributes, &user);
    });
    if (user != nullptr) {
      login.user = Utf8(user);
      wrapper_->FreeString(user);
    }
    for (const linkedParasList* node = attributes; node != nullptr;
         node = node->next)
      login.attributes.emplace_back(Utf8(node->name), Utf8(node->value));
    wrapper_->FreeParams(attributes);
    return reply;
  }

  std::string Alice() { return realm().Principal("alice"); }

  // Both directions, both mechanisms, the two-leg SPNEGO exchanges.
  void ExpectLoginsInBothDirections() {
    struct ServerCase {
      std::vector<std::string> peer;
      const char* server_mechanism;
      const char* mechanism;
      std::vector<uint8_t> sent;
    };
    const uint8_t kA = kTesmoKrbAcceptorToken, kD = kTesmoKrbDone;
    const ServerCase kServerCases[] = {
        {{"initiate", "krb5"}, "krb5", "krb5", {kA}},
        {{"initiate", "spnego"}, "spnego", "spnego", {kA}},
        // One acceptor for both, whatever the server's Mechanism.
        {{"initiate", "spnego"}, "krb5", "spnego", {kA}},
        {{"initiate", "krb5"}, "spnego", "krb5", {kA}},
        // The peer lists first a mechanism the server does not take.
        {{"initiate", "later-mechanism"}, "spnego", "spnego", {kA, kA, kD}},
    };
    for (const ServerCase& c : kServerCases) {
      SCOPED_TRACE("peer " + c.peer[1] + " to the provider's " +
                   c.server_mechanism + " server");
      const Login login =
          PeerLogsIn(c.peer, Server(nullptr, c.server_mechanism));
      EXPECT_EQ(login.refused, 0u);
      EXPECT_EQ(login.user, Alice());
      EXPECT_EQ(login.Attribute("Mechanism"), c.mechanism);
      EXPECT_EQ(login.sent, c.sent);
      EXPECT_EQ(login.peer, c.peer[1] == "later-mechanism" ? "mutual=1 state=1"
                                                           : "mutual=1");
    }

    struct ClientCase {
      const char* mechanism;
      std::vector<std::string> peer;
      size_t messages;
    };
    const std::string keytab = realm().ServiceKeytab(kService);
    const ClientCase kClientCases[] = {
        {"krb5", {"accept", keytab}, 1},
        {"spnego", {"accept", keytab}, 1},
        // The peer answers with the list MIC at once; the client's last
        // token carries its own.
        {"spnego", {"accept", keytab, "mic-at-once"}, 2},
    };
    for (const ClientCase& c : kClientCases) {
      SCOPED_TRACE(std::string("the provider's ") + c.mechanism + " to peer " +
                   c.peer.back());
      const Login login = LogInToPeer(c.peer, Client(c.mechanism));
      EXPECT_EQ(login.refused, 0u);
      EXPECT_EQ(login.sent.size(), c.messages);
      EXPECT_NE(login.peer.find("user=" + Alice()), std::string::npos)
          << login.peer;
      EXPECT_NE(login.peer.find("mutual=1"), std::string::npos) << login.peer;
    }
  }

  TamLib201::CSmartRefCountPtr<CSSOWrapper> wrapper_{new CSSOWrapper()};

 private:
  ScopedRegistry registry_{PluginDir("kerberos")};
  bool initialised_ = false;
};

TEST_F(InteropTest, LogsInBothWaysWithBothMechanismsAndTwoLegSpnego) {
  ExpectLoginsInBothDirections();
}

TEST_F(InteropTest, AClientWithoutMutualAuthenticationNeedsOptional) {
  for (const char* mechanism : {"krb5", "spnego"}) {
    SCOPED_TRACE(mechanism);
    const std::vector<std::string> peer = {"initiate", mechanism,
                                           "--no-mutual"};
    for (const char* required : {static_cast<const char*>(nullptr), "required"})
      EXPECT_EQ(PeerLogsIn(peer, Server(required)).refused,
                uint32_t{kTesmoKrbMutualAuthFailed});
    const Login optional = PeerLogsIn(peer, Server("optional"));
    EXPECT_EQ(optional.refused, 0u);
    EXPECT_EQ(optional.user, Alice());
    EXPECT_EQ(optional.peer, "mutual=0");
  }
}

// The service gets new keys and the keytab keeps the old ones beside them:
// a ticket the client got before is still accepted, and so is a new one.
TEST_F(InteropTest, AcceptsTicketsOfTheOldAndTheNewKeyVersion) {
  for (const char* mechanism : {"krb5", "spnego"})
    ASSERT_EQ(PeerLogsIn({"initiate", mechanism}, Server()).user, Alice());
  realm().Kadmin("cpw -randkey -keepold svc/localhost\n");
  realm().ExportKeytab({kService}, realm().ServiceKeytab(kService));
  const std::string fresh = realm().CachePath("fresh");
  realm().Kinit("alice", fresh);
  for (const char* mechanism : {"krb5", "spnego"}) {
    SCOPED_TRACE(mechanism);
    // The service ticket of the old key, from the default cache.
    EXPECT_EQ(PeerLogsIn({"initiate", mechanism}, Server()).user, Alice());
    // A ticket of the new key.
    EXPECT_EQ(PeerLogsIn({"initiate", mechanism}, Server(), fresh).user,
              Alice());
  }
  const ToolResult keys = RunTool({FindProgram("klist").value_or("klist"), "-k",
                                   "-t", realm().ServiceKeytab(kService)},
                                  {"PATH=/usr/bin:/bin"}, "");
  EXPECT_NE(keys.output.find("   1 "), std::string::npos) << keys.output;
  EXPECT_NE(keys.output.find("   2 "), std::string::npos) << keys.output;
}

// A realm whose every key and ticket is aes256-cts-hmac-sha384-192.
class Sha384RealmInteropTest : public InteropTest {
 protected:
  RealmOptions Options() const override {
    RealmOptions options = InteropTest::Options();
    options.libdefaults = {"permitted_enctypes = aes256-cts-hmac-sha384-192"};
    options.kdc_realm_settings = {
        "master_key_type = aes256-cts-hmac-sha384-192",
        "supported_enctypes = aes256-cts-hmac-sha384-192:normal"};
    return options;
  }
};

TEST_F(Sha384RealmInteropTest, LogsInBothWaysWithTheOneEnctype) {
  ExpectLoginsInBothDirections();
  const ToolResult tickets = RunTool(
      {FindProgram("klist").value_or("klist"), "-e", realm().DefaultCache()},
      {"PATH=/usr/bin:/bin"}, "");
  EXPECT_NE(tickets.output.find("svc/localhost@"), std::string::npos)
      << tickets.output;
  EXPECT_NE(tickets.output.find("aes256-cts-hmac-sha384-192"),
            std::string::npos)
      << tickets.output;
  EXPECT_EQ(tickets.output.find("sha1"), std::string::npos) << tickets.output;
}

}  // namespace
}  // namespace quon_testing
