// login_fixture.h: what the tests of `ssotool serve` and `ssotool login`
// share: provider configs for the reference provider in a temporary
// directory of the test's own, a server started on the loopback interface,
// and logins run as processes against it.
//
// Each test gets a fresh 32-byte secret for "demo-user", known to the client
// config (provider "demo-client") and the server config (provider
// "demo-server", answering to the server name "demo-server"). The children
// get the test's directory as TMPDIR, so anything they leave there shows.
//
// Thread safety: Login may be called from many threads at once; the rest
// from the test's own thread.
#ifndef SSOTOOL_LOGIN_FIXTURE_H_
#define SSOTOOL_LOGIN_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/ssotool/cli/tool_runner.h"
#include "tools/ssotool/login/frames.h"
#include "tools/ssotool/login/raw_client.h"
#include "tools/ssotool/login/server_process.h"

namespace quon_testing {

inline constexpr char kUser[] = "demo-user";
inline constexpr char kServerName[] = "demo-server";
// Long enough for anything that should happen on a loaded machine.
inline constexpr std::chrono::seconds kPatience(60);

// 32 random bytes as 64 hex digits.
std::string FreshSecret();

// The server error in `frame`, or nothing when it is not one.
std::optional<ssotool::Refusal> RefusalIn(const Bytes& frame);

// ssotool serve on 127.0.0.1, any free port, with `args`.
std::unique_ptr<ServerProcess> StartServe(const std::vector<std::string>& args);

// The server's one line for the connection from `peer`, once it comes,
// without its "login from <peer>: "; the test fails unless there is exactly
// one.
std::string LineFor(ServerProcess& server, const std::string& peer);

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A provider config file in the test's directory, mode 0600.
  std::string WriteConfig(const std::string& file, const std::string& provider,
                          const std::string& secrets,
                          const std::string& parameters = "");

  // ssotool serve with the server config, answering to kServerName, and
  // `extra` options.
  std::unique_ptr<ServerProcess> StartServer(
      const std::vector<std::string>& extra = {});

  // ssotool login at `server` with `extra` options; as kUser, to
  // kServerName, with the client config and a deadline of 30 s unless
  // `extra` says otherwise.
  ToolRun Login(const ServerProcess& server,
                const std::vector<std::string>& extra = {}) const;

  // The login frames of one complete login, recorded through a relay.
  struct Recorded {
    std::vector<Bytes> client;
    std::vector<Bytes> server;
  };
  Recorded RecordLogin(const ServerProcess& server) const;

  ScopedTempDir dir_;
  std::string secret_;
  std::string server_config_;
  std::string client_config_;

 private:
  std::optional<std::string> m_previousTmpdir;
};

}  // namespace quon_testing

#endif  // SSOTOOL_LOGIN_FIXTURE_H_
