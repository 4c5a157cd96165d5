// ssotool serve and ssotool login with the Kerberos provider, against a
// realm of the test's own: one kinit signs the user on to two services on
// two servers without a password, and an expired or replayed ticket fails
// with the provider's code and details.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "plugins/kerberos/kerberos_provider.h"
#include "testing/kdc/realm_test.h"
#include "testing/support/plugin_dirs.h"
#include "tools/ssotool/login/login_fixture.h"

namespace quon_testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kAlice[] = "alice";
constexpr char kFirstService[] = "svc1/localhost";
constexpr char kSecondService[] = "svc2/localhost";

int MessageCode(int result) { return kTesmoKrbMsgBase + result; }

std::string Codes(int result) {
  return "(result " + std::to_string(result) + ", error code " +
         std::to_string(MessageCode(result)) + ")";
}

// The host-based name that a client logs in to and a server answers to.
std::string HostBased(const std::string& service) {
  return service.substr(0, service.find('/')) + "@localhost";
}

class KerberosLoginTest : public quon_testing::RealmTest {
 protected:
  quon_testing::RealmOptions Options() const override {
    return {{{kAlice, quon_testing::TestRealm::RandomPassword()}},
            {kFirstService, kSecondService}};
  }

  void SetUp() override {
    RealmTest::SetUp();
    if (IsSkipped()) return;
    // The one kinit: every login below runs on this ticket.
    realm().Kinit(kAlice, realm().DefaultCache());
    client_config_ = WriteConfig("client.ini", "krb-client", "");
  }

  // A provider config of the Kerberos provider; it holds no secret, so
  // anyone may read it.
  std::string WriteConfig(const std::string& file, const std::string& name,
                          const std::string& parameters) {
    const std::string path = dir_.File(file);
    std::string text =
        "[Provider]\nDirectory=" + quon_testing::PluginDir("kerberos") +
        "\nName=" + name + "\n";
    if (!parameters.empty()) text += "[Parameters]\n" + parameters + "\n";
    WriteFile(path, text);
    return path;
  }

  // A server that accepts logins to `service` with that service's keytab.
  std::unique_ptr<ServerProcess> StartServer(const std::string& service) {
    const std::string config =
        WriteConfig(HostBased(service) + ".ini", "krb-server",
                    "Keytab=" + realm().ServiceKeytab(service));
    return StartServe(
        {"--provider-config", config, "--server", HostBased(service)});
  }

  ToolRun Login(const ServerProcess& server, const std::string& target,
                const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"login",    "--connect", server.address(),
                                     "--target", target,      "--io-timeout",
                                     "30"};
    if (std::find(extra.begin(), extra.end(), "--provider-config") ==
        extra.end()) {
      args.insert(args.end(), {"--provider-config", client_config_});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }

  ScopedTempDir dir_;
  std::string client_config_;
};

TEST_F(KerberosLoginTest, OneKinitLogsInToTwoServicesWithoutAPassword) {
  auto first = StartServer(kFirstService);
  auto second = StartServer(kSecondService);
  const std::string alice = "user \"" + realm().Principal(kAlice) + "\"";

  const ToolRun toFirst = Login(*first, HostBased(kFirstService));
  EXPECT_EQ(toFirst.exit_code, 0) << ::testing::PrintToString(toFirst);
  EXPECT_TRUE(first->WaitForLine(": ok: " + alice, kPatience));

  // The same user named, and the outcome as JSON.
  const ToolRun toSecond =
      Login(*second, HostBased(kSecondService), {"--user", kAlice, "--json"});
  ASSERT_EQ(toSecond.exit_code, 0) << ::testing::PrintToString(toSecond);
  EXPECT_EQ(nlohmann::json::parse(toSecond.out)["outcome"], "complete");
  EXPECT_TRUE(second->WaitForLine(": ok: " + alice, kPatience));

  // A ticket for one service does not open the other.
  const ToolRun crossed = Login(*first, HostBased(kSecondService), {"--json"});
  EXPECT_EQ(crossed.exit_code, 1) << ::testing::PrintToString(crossed);
  EXPECT_THAT(crossed.err,
              StartsWith("ssotool login: the server refused the login: "
                         "SSOAcceptLogin: "));
  const nlohmann::json refused = nlohmann::json::parse(crossed.out);
  EXPECT_EQ(refused["refused_by"], "server");
  EXPECT_TRUE(first->WaitForLine(
      ": refused by the provider: " + refused["details"].get<std::string>(),
      kPatience));

  EXPECT_EQ(first->Stop(SIGTERM, kPatience), 0);
  EXPECT_EQ(second->Stop(SIGTERM, kPatience), 0);
}

TEST_F(KerberosLoginTest, ExpiredTicketFailsWithTheProvidersCode) {
  auto server = StartServer(kFirstService);
  const std::string shortLived = realm().CachePath("short-lived");
  realm().Kinit(kAlice, shortLived, /*lifetime_seconds=*/2);
  const std::string expiring = WriteConfig("expiring.ini", "krb-client",
                                           "CredentialCache=" + shortLived);
  std::this_thread::sleep_for(std::chrono::seconds(3));

  // The client's own provider sees the end of the ticket's life: the login
  // fails before the server hears of it.
  const ToolRun expired = Login(*server, HostBased(kFirstService),
                                {"--provider-config", expiring, "--json"});
  EXPECT_EQ(expired.exit_code, 1) << ::testing::PrintToString(expired);
  EXPECT_THAT(expired.err,
              AllOf(StartsWith("ssotool login: the provider cannot start the "
                               "login: SSOStartLogin: "),
                    HasSubstr(Codes(kTesmoKrbCredentialsExpired))));
  const nlohmann::json report = nlohmann::json::parse(expired.out);
  EXPECT_EQ(report["refused_by"], "client");
  EXPECT_EQ(report["error_code"], MessageCode(kTesmoKrbCredentialsExpired));

  const ToolRun fresh = Login(*server, HostBased(kFirstService));
  EXPECT_EQ(fresh.exit_code, 0) << ::testing::PrintToString(fresh);
  ASSERT_TRUE(server->WaitForLine(": ok: ", kPatience));
  EXPECT_EQ(server->CountLines("login from "), 1u);
}

TEST_F(KerberosLoginTest, ReplayedTicketFailsWithTheProvidersCode) {
  auto server = StartServer(kFirstService);
  FrameRelay relay(server->port(), kPatience);
  const ToolRun recorded =
      RunTool({"login", "--connect",
               "127.0.0.1:" + std::to_string(relay.port()), "--provider-config",
               client_config_, "--target", HostBased(kFirstService)});
  ASSERT_EQ(recorded.exit_code, 0) << ::testing::PrintToString(recorded);
  relay.Join();
  ASSERT_EQ(relay.client_frames().size(), 1u);  // one round trip

  RawClient replay(server->port());
  ASSERT_TRUE(replay.Send(relay.client_frames()[0]));
  const std::optional<Bytes> answer = replay.ReadFrame(kPatience);
  ASSERT_TRUE(answer);
  const std::optional<ssotool::Refusal> refusal = RefusalIn(*answer);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, MessageCode(kTesmoKrbReplayedMessage));
  EXPECT_THAT(LineFor(*server, replay.LocalAddress()),
              AllOf(StartsWith("refused by the provider: SSOAcceptLogin: "),
                    HasSubstr(Codes(kTesmoKrbReplayedMessage))));
}

}  // namespace
}  // namespace quon_testing
