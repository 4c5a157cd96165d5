// ssotool serve --http and ssotool login --http against peers that nobody
// here wrote, in a realm of the test's own: curl's Negotiate logs in to the
// server, and the client logs in to an HTTP server on python3-gssapi
// (testdata/negotiate_http_server.py); both mechanisms, refused users and
// wrong services, and the final token that proves the server; the limits
// of the framed server over HTTP; logins of more than one leg both ways
// (SPNEGO by hand from testing/interop/gss_peer.py).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/kerberos/kerberos_provider.h"
#include "testing/kdc/child_process.h"
#include "testing/kdc/realm_test.h"
#include "testing/support/plugin_dirs.h"
#include "tools/ssotool/login_fixture.h"

namespace quon_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

constexpr char kAlice[] = "alice";
constexpr char kBob[] = "bob";
constexpr char kHttpService[] = "HTTP/localhost";
constexpr char kOtherService[] = "other/localhost";
constexpr char kHttpTarget[] = "HTTP@localhost";
constexpr char kOtherTarget[] = "other@localhost";
constexpr char kKrb5Oid[] = "1.2.840.113554.1.2.2";
constexpr char kSpnegoOid[] = "1.3.6.1.5.5.2";
constexpr char kListening[] = "listening on 127.0.0.1:";
// The address that holds connections in the limit tests: another peer
// than the real logins' 127.0.0.1.
constexpr char kHolder[] = "127.0.0.2";

struct Mechanism {
  const char* name;
  const char* oid;
};
constexpr Mechanism kMechanisms[] = {{TESMO_KRB_MECHANISM_KRB5, kKrb5Oid},
                                     {TESMO_KRB_MECHANISM_SPNEGO, kSpnegoOid}};

int MessageCode(int result) { return kTesmoKrbMsgBase + result; }

// The first python3 that has python3-gssapi (the one on PATH may be
// another installation than Debian's), or nothing.
std::optional<std::string> PythonWithGssapi() {
  std::vector<std::string> candidates;
  if (auto onPath = FindProgram("python3")) candidates.push_back(*onPath);
  candidates.push_back("/usr/bin/python3");
  for (const std::string& python : candidates) {
    if (access(python.c_str(), X_OK) != 0) continue;
    if (RunTool({python, "-c", "import gssapi"}, {}, "").exit_status == 0)
      return python;
  }
  return std::nullopt;
}

// curl, when it was built with GSS-API and SPNEGO.
std::optional<std::string> CurlWithNegotiate() {
  const std::optional<std::string> curl = FindProgram("curl");
  if (!curl) return std::nullopt;
  const std::string features = RunTool({*curl, "-V"}, {}, "").output;
  if (features.find("GSS-API") == std::string::npos ||
      features.find("SPNEGO") == std::string::npos)
    return std::nullopt;
  return curl;
}

// The fields of the last response in a file of curl's -D.
std::string LastHead(const std::string& heads) {
  const size_t last = heads.rfind("HTTP/1.1 ");
  return last == std::string::npos ? heads : heads.substr(last);
}

struct CurlRun {
  int exit_status = -1;
  std::string output;  // what curl printed, errors included
  std::string head;    // the last response's head
  std::string body;
};

// The HTTP server on python3-gssapi, on 127.0.0.1 and a free port, with the
// keytab `keytab`.
class PythonServer {
 public:
  PythonServer(const std::string& python, const std::string& directory,
               std::vector<std::string> env, const std::string& keytab,
               const std::vector<std::string>& args)
      : m_log(directory + "/python-server-" + std::to_string(++s_started) +
              ".log") {
    std::vector<std::string> argv = {python, std::string(SSOTOOL_TESTDATA_DIR) +
                                                 "/negotiate_http_server.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    // In place of the realm's default keytab.
    std::erase_if(env, [](const std::string& entry) {
      return entry.starts_with("KRB5_KTNAME=");
    });
    env.push_back("KRB5_KTNAME=FILE:" + keytab);
    m_child = ChildProcess(argv, env, m_log);
    const std::optional<std::string> line = WaitForLine(kListening);
    if (!line) throw std::runtime_error("no server: " + ReadFile(m_log));
    m_port = static_cast<uint16_t>(
        std::stoul(line->substr(line->find(kListening) + strlen(kListening))));
  }

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/whoami";
  }

  // The first line of the server's output holding `text`, once it comes.
  std::optional<std::string> WaitForLine(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline && m_child.Running()) {
      const std::string log = ReadFile(m_log);
      const size_t at = log.find(text);
      const size_t end = log.find('\n', at);
      if (at != std::string::npos && end != std::string::npos) {
        const size_t start = log.rfind('\n', at);
        return log.substr(start == std::string::npos ? 0 : start + 1,
                          end - (start == std::string::npos ? 0 : start + 1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  // Each server of a test logs into a file of its own.
  static inline int s_started = 0;
  std::string m_log;
  ChildProcess m_child;
  uint16_t m_port = 0;
};

class HttpNegotiateTest : public RealmTest {
 protected:
  RealmOptions Options() const override {
    return {{{kAlice, TestRealm::RandomPassword()},
             {kBob, TestRealm::RandomPassword()}},
            {kHttpService, kOtherService}};
  }

  void SetUp() override {
    RealmTest::SetUp();
    if (IsSkipped()) return;
    realm().Kinit(kAlice, realm().DefaultCache());
    realm_env_ = realm().Environment();
  }

  // A provider config of the Kerberos provider.
  std::string Config(const std::string& file, const std::string& parameters) {
    const std::string path = dir_.File(file);
    WriteFile(path, "[Provider]\nDirectory=" + PluginDir("kerberos") +
                        "\nName=krb\n[Parameters]\n" + parameters + "\n");
    return path;
  }

  std::string ClientConfig(const std::string& mechanism) {
    return Config("client-" + mechanism + ".ini", "Mechanism=" + mechanism);
  }

  // ssotool serve --http accepting as `service` with its keytab; the
  // acceptor takes both mechanisms whatever `mechanism` says (empty: no
  // Mechanism parameter).
  std::unique_ptr<ServerProcess> StartHttpServer(
      const std::string& service, const std::string& mechanism = "",
      const std::vector<std::string>& extra = {}) {
    std::string parameters = "Keytab=" + realm().ServiceKeytab(service);
    if (!mechanism.empty()) parameters += "\nMechanism=" + mechanism;
    const std::string config =
        Config("server-" + (mechanism.empty() ? "any" : mechanism) + ".ini",
               parameters);
    const std::string name =
        service.substr(0, service.find('/')) + "@localhost";
    std::vector<std::string> args = {"--http", "--provider-config", config,
                                     "--server", name};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartServe(args);
  }

  ToolRun LoginHttp(const std::string& url, const std::string& config,
                    const std::string& target,
                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "login", "--http",       url, "--provider-config", config, "--target",
        target,  "--io-timeout", "30"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }

  // What the peers get: the realm's environment, and nothing of the
  // machine's Kerberos configuration.
  std::vector<std::string> PeerEnvironment() const {
    // PYTHONPATH: the Python peers share gss_peer.py's SPNEGO.
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "HOME=" + dir_.path(),
        std::string("PYTHONPATH=") + QUON_INTEROP_DIR};
    for (const auto& [name, value] : realm_env_)
      env.push_back(name + "=" + value);
    return env;
  }

  // curl at the server's `path`, "localhost" pinned to 127.0.0.1 so that
  // nothing is looked up and the service name is HTTP@localhost.
  CurlRun Curl(const std::string& curl, const ServerProcess& server,
               const std::vector<std::string>& options) {
    const std::string port = std::to_string(server.port());
    const std::string heads = dir_.File("curl.head");
    const std::string body = dir_.File("curl.body");
    std::vector<std::string> argv = {
        curl, "-sS",       "--max-time",
        "30", "--resolve", "localhost:" + port + ":127.0.0.1",
        "-D", heads,       "-o",
        body};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("http://localhost:" + port + "/");
    CurlRun run;
    const ToolResult result =
        RunTool(argv, PeerEnvironment(), "", std::chrono::seconds(60));
    run.exit_status = result.exit_status;
    run.output = result.output;
    run.head = LastHead(ReadFile(heads));
    run.body = ReadFile(body);
    return run;
  }

  ScopedTempDir dir_;
  EnvironmentVariables realm_env_;
};

class ServeHttpTest : public HttpNegotiateTest {
 protected:
  void SetUp() override {
    HttpNegotiateTest::SetUp();
    if (IsSkipped()) return;
    curl_ = CurlWithNegotiate();
    if (!curl_) GTEST_SKIP() << "curl with GSS-API and SPNEGO is not installed";
  }

  // curl's plain request is challenged, its Negotiate login accepted.
  void CurlLogsIn(std::unique_ptr<ServerProcess> server);

  std::optional<std::string> curl_;
};

// curl sends SPNEGO; the acceptor takes it whatever the server's
// Mechanism says: none, and krb5, the client's and the server's mechanisms
// differing.
TEST_F(ServeHttpTest, CurlLogsInWithNegotiateAndGetsTheUserAsJson) {
  for (const char* mechanism : {"", TESMO_KRB_MECHANISM_KRB5}) {
    SCOPED_TRACE(std::string("server Mechanism=") + mechanism);
    CurlLogsIn(StartHttpServer(kHttpService, mechanism));
  }
}

void ServeHttpTest::CurlLogsIn(std::unique_ptr<ServerProcess> server) {
  const CurlRun plain = Curl(*curl_, *server, {});
  EXPECT_EQ(plain.exit_status, 0) << plain.output;
  EXPECT_THAT(plain.head, StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
  EXPECT_THAT(plain.head, HasSubstr("\r\nWWW-Authenticate: Negotiate\r\n"));

  const CurlRun negotiated = Curl(*curl_, *server, {"--negotiate", "-u", ":"});
  ASSERT_EQ(negotiated.exit_status, 0) << negotiated.output;
  EXPECT_THAT(negotiated.head, StartsWith("HTTP/1.1 200 OK\r\n"));
  // The acceptor's final token, with which curl checks the server.
  EXPECT_THAT(negotiated.head, HasSubstr("\r\nWWW-Authenticate: Negotiate oY"));
  const Json body = Json::parse(negotiated.body);
  const std::string alice = realm().Principal(kAlice);
  EXPECT_EQ(body["outcome"], "ok");
  EXPECT_EQ(body["user"], alice);
  EXPECT_EQ(body["attributes"][TESMO_KRB_ATTR_PRINCIPAL], alice);
  EXPECT_EQ(body["attributes"][TESMO_KRB_ATTR_REALM], realm().realm());
  EXPECT_EQ(body["attributes"][TESMO_KRB_ATTR_MECHANISM],
            TESMO_KRB_MECHANISM_SPNEGO);
  EXPECT_TRUE(server->WaitForLine(": ok: user \"" + alice + "\"", kPatience));
  // The plain request was a challenge, not a login.
  EXPECT_EQ(server->CountLines("login from "), 1u);
  EXPECT_EQ(server->Stop(SIGTERM, kPatience), 0);
}

TEST_F(ServeHttpTest, SsotoolLogsInOverHttpWithBothMechanisms) {
  for (const Mechanism& mechanism : kMechanisms) {
    SCOPED_TRACE(mechanism.name);
    auto server = StartHttpServer(kHttpService, mechanism.name);
    const ToolRun login =
        LoginHttp("http://" + server->address() + "/",
                  ClientConfig(mechanism.name), kHttpTarget, {"--json"});
    ASSERT_EQ(login.exit_code, 0) << ::testing::PrintToString(login);
    const Json report = Json::parse(login.out);
    EXPECT_EQ(report["outcome"], "complete");
    EXPECT_EQ(report["server_proved"], true);
    EXPECT_EQ(report["response"]["attributes"][TESMO_KRB_ATTR_MECHANISM],
              mechanism.name);
    EXPECT_EQ(server->Stop(SIGTERM, kPatience), 0);
  }
}

TEST_F(ServeHttpTest, WrongServiceIsRefusedWithTheProvidersCode) {
  // The server holds only the other service's key; curl's ticket is for
  // HTTP@localhost.
  auto server = StartHttpServer(kOtherService);
  const CurlRun refused = Curl(*curl_, *server, {"--negotiate", "-u", ":"});
  EXPECT_THAT(refused.head, StartsWith("HTTP/1.1 403 Forbidden\r\n"))
      << refused.output;
  const Json body = Json::parse(refused.body);
  EXPECT_EQ(body["outcome"], "refused");
  EXPECT_THAT(body["reason"].get<std::string>(),
              StartsWith("SSOAcceptLogin: "));
  EXPECT_GE(body["error_code"].get<int>(), kTesmoKrbMsgFirst);
  EXPECT_LE(body["error_code"].get<int>(), kTesmoKrbMsgLast);
  EXPECT_TRUE(server->WaitForLine(
      ": refused by the provider: " + body["reason"].get<std::string>(),
      kPatience));
}

TEST_F(ServeHttpTest, RefusesReplaysMalformedTokensAndOversizedHeads) {
  auto server = StartHttpServer(kHttpService, "", {"--max-frame", "4K"});
  // One real login, its Authorization as curl showed it.
  const CurlRun first = Curl(*curl_, *server, {"--negotiate", "-u", ":", "-v"});
  ASSERT_EQ(first.exit_status, 0) << first.output;
  const std::string kField = "> Authorization: ";
  const size_t at = first.output.find(kField);
  ASSERT_NE(at, std::string::npos) << first.output;
  const size_t end = first.output.find_first_of("\r\n", at);
  const std::string authorization =
      first.output.substr(at + kField.size(), end - at - kField.size());

  struct Case {
    const char* name;
    std::string header;
    const char* status_line;
    std::optional<int> error_code;
  };
  const Case cases[] = {
      {"replayed token", "Authorization: " + authorization,
       "HTTP/1.1 403 Forbidden\r\n", MessageCode(kTesmoKrbReplayedMessage)},
      {"not base64", "Authorization: Negotiate !!!!",
       "HTTP/1.1 400 Bad Request\r\n", std::nullopt},
      {"not a GSS-API token", "Authorization: Negotiate AAAA",
       "HTTP/1.1 400 Bad Request\r\n", std::nullopt},
      {"head over --max-frame", "X-Filler: " + std::string(5000, 'x'),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CurlRun run = Curl(*curl_, *server, {"-H", c.header});
    EXPECT_THAT(run.head, StartsWith(c.status_line)) << run.output;
    EXPECT_THAT(run.head, HasSubstr("\r\nConnection: close\r\n"));
    const Json body = Json::parse(run.body);
    EXPECT_EQ(body["outcome"], "refused");
    if (c.error_code) {
      EXPECT_EQ(body["error_code"], *c.error_code);
    }
  }
  EXPECT_TRUE(server->WaitForLines(": refused", std::size(cases), kPatience));
}

TEST_F(ServeHttpTest, LateRequestsTimeOutAndIdleConnectionsDoNotHoldTheDrain) {
  auto server = StartHttpServer(
      kHttpService, "", {"--io-timeout", "0.5", "--drain-seconds", "60"});
  RawClient late(server->port());
  const std::string half = "GET / HTTP/1.1\r\nHost: x\r\n";
  ASSERT_TRUE(late.Send(Bytes(half.begin(), half.end())));
  EXPECT_TRUE(late.WaitForClose(kPatience));
  EXPECT_EQ(LineFor(*server, late.LocalAddress()),
            "refused: no complete request within 0.5 s");

  // A connection between requests closes at once on SIGTERM: the server
  // does not wait out the drain for it.
  RawClient idle(server->port());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server->Stop(SIGTERM, std::chrono::seconds(30)), 0);
  EXPECT_TRUE(idle.WaitForClose(kPatience));
}

// The framed server's limits over HTTP, and logins of more than one leg
// through it. The HTTP client that takes two legs is python3-gssapi's.
class ServeHttpLimitsTest : public HttpNegotiateTest {
 protected:
  // negotiate_http_client.py at `server`: its last line, as JSON.
  Json PythonClient(const ServerProcess& server,
                    const std::vector<std::string>& extra = {}) {
    const std::optional<std::string> python = PythonWithGssapi();
    if (!python) {
      ADD_FAILURE() << "python3-gssapi went missing";
      return Json();
    }
    std::vector<std::string> argv = {
        *python, std::string(QUON_INTEROP_DIR) + "/negotiate_http_client.py",
        server.address()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const ToolResult run =
        RunTool(argv, PeerEnvironment(), "", std::chrono::seconds(60));
    const std::string& out = run.output;
    const size_t end = out.find_last_not_of('\n');
    const size_t start = end == std::string::npos ? 0 : out.rfind('\n', end);
    Json outcome = Json::parse(
        out.substr(start == std::string::npos ? 0 : start + 1), nullptr, false);
    EXPECT_FALSE(outcome.is_discarded()) << out;
    EXPECT_EQ(run.exit_status, outcome.contains("refused") ? 1 : 0) << out;
    return outcome;
  }

  void SkipWithoutPython() {
    if (!PythonWithGssapi()) GTEST_SKIP() << "python3-gssapi is not installed";
  }
};

TEST_F(ServeHttpLimitsTest, OnePeerHoldingItsShareLeavesRoomForOthers) {
  // A quarter of 8: each address may hold 2.
  auto server = StartHttpServer(
      kHttpService, "", {"--max-connections", "8", "--io-timeout", "30"});
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 8; ++i)
    holders.push_back(std::make_unique<RawClient>(server->port(), kHolder));
  const std::string turnedAway =
      "refused: 127.0.0.2 already holds the most connections that one "
      "address may: 2 (--max-per-peer)";
  ASSERT_TRUE(server->WaitForLines(turnedAway, 6, kPatience));

  // A real login from another address completes meanwhile.
  const ToolRun login =
      LoginHttp("http://" + server->address() + "/",
                ClientConfig(TESMO_KRB_MECHANISM_KRB5), kHttpTarget);
  EXPECT_EQ(login.exit_code, 0) << ::testing::PrintToString(login);

  // Each one turned away was told why and closed at once; two were held.
  size_t held = 0;
  for (const auto& holder : holders) {
    if (server->CountLines(holder->LocalAddress() + ": " + turnedAway) == 0) {
      ++held;
      continue;
    }
    const std::optional<std::string> answer = holder->ReadUntilClose(kPatience);
    ASSERT_TRUE(answer);
    EXPECT_THAT(*answer, StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
    EXPECT_THAT(*answer, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_THAT(*answer, HasSubstr("(--max-per-peer)"));
  }
  EXPECT_EQ(held, 2u);
  EXPECT_EQ(server->Stop(SIGTERM, kPatience), 0);
}

TEST_F(ServeHttpLimitsTest, EndsALoginAtItsDeadlineWhateverItsRequestsDo) {
  SkipWithoutPython();
  // Each request well within --io-timeout, the whole login not within
  // --login-timeout: the client waits 4 s before its second leg.
  auto server = StartHttpServer(kHttpService, "",
                                {"--io-timeout", "30", "--login-timeout", "2"});
  const auto start = std::chrono::steady_clock::now();
  const Json outcome = PythonClient(*server, {"--pause", "4"});
  EXPECT_TRUE(outcome.contains("refused")) << outcome;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  EXPECT_TRUE(server->WaitForLine(
      ": dropped: the login did not complete within 2 s", kPatience));
  EXPECT_EQ(server->CountLines("login from "), 1u);
}

TEST_F(ServeHttpLimitsTest, StartingOverDoesNotRestartTheLoginsClock) {
  // A client without credentials asks again and again, each request well
  // within --io-timeout: the clock runs from its first request.
  auto server = StartHttpServer(kHttpService, "",
                                {"--io-timeout", "30", "--login-timeout", "2"});
  RawClient client(server->port(), kHolder);
  const Bytes request = ToBytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20 && client.Send(request); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const std::optional<std::string> answers = client.ReadUntilClose(kPatience);
  ASSERT_TRUE(answers);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_THAT(*answers, HasSubstr("HTTP/1.1 401 Unauthorized\r\n"));
  EXPECT_THAT(*answers, HasSubstr("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_THAT(*answers, HasSubstr("the login did not complete within 2 s"));
  EXPECT_EQ(LineFor(*server, client.LocalAddress()),
            "dropped: the login did not complete within 2 s");
}

TEST_F(ServeHttpLimitsTest, TwoLegSpnegoLoginEndsWith200WithoutAToken) {
  SkipWithoutPython();
  // The client lists a mechanism first that the acceptor does not take:
  // the acceptor asks for krb5, takes the AP-REQ with a 401 carrying the
  // AP-REP and its list MIC, and is done with the client's MIC.
  auto server = StartHttpServer(kHttpService, TESMO_KRB_MECHANISM_KRB5);
  const Json outcome = PythonClient(*server);
  ASSERT_FALSE(outcome.contains("refused")) << outcome;
  EXPECT_EQ(outcome["legs"], 3);
  EXPECT_EQ(outcome["status"], 200);
  EXPECT_EQ(outcome["final_token"], false);
  EXPECT_EQ(outcome["mutual"], 1);
  const std::string alice = realm().Principal(kAlice);
  EXPECT_EQ(outcome["body"]["user"], alice);
  EXPECT_EQ(outcome["body"]["attributes"][TESMO_KRB_ATTR_MECHANISM],
            TESMO_KRB_MECHANISM_SPNEGO);
  EXPECT_TRUE(server->WaitForLine(": ok: user \"" + alice + "\"", kPatience));
  EXPECT_EQ(server->CountLines("login from "), 1u);
  EXPECT_EQ(server->Stop(SIGTERM, kPatience), 0);
}

class LoginHttpTest : public HttpNegotiateTest {
 protected:
  void SetUp() override {
    HttpNegotiateTest::SetUp();
    if (IsSkipped()) return;
    python_ = PythonWithGssapi();
    if (!python_) GTEST_SKIP() << "python3-gssapi is not installed";
  }

  std::unique_ptr<PythonServer> StartPython(
      const std::vector<std::string>& args) {
    return std::make_unique<PythonServer>(
        *python_, dir_.path(), PeerEnvironment(),
        realm().ServiceKeytab(kHttpService), args);
  }

  std::optional<std::string> python_;
};

TEST_F(LoginHttpTest, LogsInToAnIndependentServerWithBothMechanisms) {
  struct Case {
    const char* name;
    std::vector<std::string> server;
    Mechanism client;
  };
  const Case cases[] = {
      {"krb5", {"--mechanism", TESMO_KRB_MECHANISM_KRB5}, kMechanisms[0]},
      {"spnego", {"--mechanism", TESMO_KRB_MECHANISM_SPNEGO}, kMechanisms[1]},
      // The server answers the first token with accept-incomplete, the
      // AP-REP and its list MIC; the client's MIC goes in the next request
      // on the connection, and the 200 that follows carries no token: the
      // AP-REP proved the server, the done completes the client.
      {"spnego, the server's MIC with the AP-REP",
       {"--mic-at-once"},
       kMechanisms[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartPython(c.server);
    const ToolRun login = LoginHttp(server->Url(), ClientConfig(c.client.name),
                                    kHttpTarget, {"--json"});
    ASSERT_EQ(login.exit_code, 0) << ::testing::PrintToString(login);
    const Json report = Json::parse(login.out);
    EXPECT_EQ(report["outcome"], "complete");
    EXPECT_EQ(report["status"], 200);
    EXPECT_EQ(report["server_proved"], true);
    EXPECT_EQ(report["response"]["user"], realm().Principal(kAlice));
    // The client's first token is of the mechanism it was configured for.
    EXPECT_EQ(report["response"]["token_mechanism"], c.client.oid);
    EXPECT_TRUE(
        server->WaitForLine("login: ok: user " + realm().Principal(kAlice)));
  }
}

TEST_F(LoginHttpTest, RefusedUsersAndWrongServicesFail) {
  auto server = StartPython({"--allow", realm().Principal(kBob)});
  const std::string config = ClientConfig(TESMO_KRB_MECHANISM_KRB5);
  struct Case {
    const char* name;
    const char* target;
    std::vector<std::string> extra;
    const char* refused_by;
    const char* reason;
  };
  const Case cases[] = {
      // The server knows alice and refuses her.
      {"user the server refuses",
       kHttpTarget,
       {},
       "server",
       "the server refused the login: 403 Forbidden: user "},
      // A ticket for a service the server holds no key for.
      {"wrong service",
       kOtherTarget,
       {},
       "server",
       "the server refused the login: 403 Forbidden: "},
      // The client's own provider: the cache holds alice, not bob.
      {"user the cache does not hold",
       kHttpTarget,
       {"--user", kBob},
       "client",
       "the provider cannot start the login: SSOStartLogin: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra = c.extra;
    extra.push_back("--json");
    const ToolRun login = LoginHttp(server->Url(), config, c.target, extra);
    EXPECT_EQ(login.exit_code, 1) << ::testing::PrintToString(login);
    EXPECT_THAT(login.err,
                StartsWith(std::string("ssotool login: ") + c.reason));
    const Json report = Json::parse(login.out);
    EXPECT_EQ(report["outcome"], "failed");
    EXPECT_EQ(report["refused_by"], c.refused_by);
    if (std::string(c.refused_by) == "client") {
      EXPECT_EQ(report["error_code"], MessageCode(kTesmoKrbUserMismatch));
    } else {
      EXPECT_EQ(report["status"], 403);
    }
  }
  EXPECT_TRUE(
      server->WaitForLine("login: refused user " + realm().Principal(kAlice)));
  EXPECT_TRUE(server->WaitForLine("login: refused: "));
}

TEST_F(LoginHttpTest, TheFinalTokenDecidesWhetherTheServerProvedItself) {
  const std::string config = ClientConfig(TESMO_KRB_MECHANISM_KRB5);
  // Without a final token the server accepted but proved nothing: the
  // login says so and still succeeds, as HTTP Negotiate allows.
  auto silent = StartPython({"--final-token", "omit"});
  const ToolRun unproved = LoginHttp(silent->Url(), config, kHttpTarget);
  EXPECT_EQ(unproved.exit_code, 0) << ::testing::PrintToString(unproved);
  EXPECT_THAT(unproved.out, HasSubstr("the server sent no final token, so it "
                                      "did not prove itself"));

  // A final token that does not verify fails the login on the client.
  auto forger = StartPython({"--final-token", "corrupt"});
  const ToolRun forged =
      LoginHttp(forger->Url(), config, kHttpTarget, {"--json"});
  EXPECT_EQ(forged.exit_code, 1) << ::testing::PrintToString(forged);
  EXPECT_THAT(forged.err, StartsWith("ssotool login: the provider refused the "
                                     "server's answer: SSOContinueLogin: "));
  EXPECT_EQ(Json::parse(forged.out)["refused_by"], "client");
}

TEST(LoginHttpUsage, RefusesUrlsItCannotTake) {
  struct Case {
    std::string url;
    const char* message;
  };
  const Case cases[] = {
      {"https://127.0.0.1:1/",
       "--http takes http:// URLs only: this tool has "
       "no TLS, so it cannot speak https"},
      {"HTTPS://127.0.0.1:1/", "--http takes http:// URLs only"},
      {"ftp://127.0.0.1/", "--http must be an http:// URL"},
      {"http://user@127.0.0.1/", "--http must not hold a user name"},
      {"http://127.0.0.1:0/", "--http has a port that is not 1 to 65535"},
      {"http:///", "--http names no host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const ToolRun run = RunTool({"login", "--http", c.url, "--provider-config",
                                 "/nonexistent.ini", "--target", kHttpTarget});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err,
                StartsWith(std::string("ssotool: login: ") + c.message));
  }
  const ToolRun both =
      RunTool({"login", "--http", "http://127.0.0.1:1/", "--connect",
               "127.0.0.1:1", "--provider-config", "p.ini", "--target", "t"});
  EXPECT_EQ(both.exit_code, 2);
  EXPECT_THAT(both.err,
              HasSubstr("--connect and --http cannot be given together"));
}

}  // namespace
}  // namespace quon_testing
