/*
 * Writes a matching server and client provider config for each test, then runs ssotool as separate
 * processes that use them. SetUp has to come before StartServer, Login and RecordLogin, which pass
 * on the config paths it stores. Login connects straight to the server, while RecordLogin puts a
 * relay in between to capture the frames. The checks in these helpers are non-fatal, so a failed
 * one marks the test and the helper still returns.
 */
#include "tools/ssotool/login/login_fixture.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "testing/support/plugin_dirs.h"
#include "tools/ssotool/buffers/codec.h"

namespace quon_testing {

std::string FreshSecret() {
  uint8_t bytes[32];
  EXPECT_EQ(getrandom(bytes, sizeof bytes, 0), ssize_t{sizeof bytes});
  return ssotool::EncodeHex(bytes);
}

// A login step and a frame that cannot be decoded both give nullopt, so a caller cannot tell them
// apart.
std::optional<ssotool::Refusal> RefusalIn(const Bytes& frame) {
  try {
    ssotool::Frame decoded = ssotool::DecodeFrame(frame);
    if (auto* refusal = std::get_if<ssotool::Refusal>(&decoded)) {
      return *refusal;
    }
  } catch (const ssotool::FrameError&) {
  }
  return std::nullopt;
}

void LoginTest::SetUp() {
  // The children create their private registries under TMPDIR; set here,
  // before any thread of the test starts.
  if (const char* tmpdir = std::getenv("TMPDIR")) m_previousTmpdir = tmpdir;
  // The old value is already copied into a string, since setenv may invalidate the pointer that
  // getenv returned.
  setenv("TMPDIR", dir_.path().c_str(), 1);
  secret_ = FreshSecret();
  server_config_ = WriteConfig("server.ini", "demo-server",
                               "Secret." + std::string(kUser) + "=" + secret_,
                               "ExchangeLifetime=60\nAttribute." +
                                   std::string(kUser) + ".Role=tester\n");
  client_config_ = WriteConfig("client.ini", "demo-client",
                               "Secret." + std::string(kUser) + "=" + secret_);
}

void LoginTest::TearDown() {
  // A variable that was unset is removed again, not left behind as an empty string.
  if (m_previousTmpdir) {
    setenv("TMPDIR", m_previousTmpdir->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

std::string LoginTest::WriteConfig(const std::string& file,
                                   const std::string& provider,
                                   const std::string& secrets,
                                   const std::string& parameters) {
  const std::string path = dir_.File(file);
  std::string text =
      "[Provider]\nDirectory=" + quon_testing::PluginDir("reference") +
      "\nName=" + provider + "\n";
  // An empty section is left out. `parameters` must bring its own final newline, or the [Secrets]
  // heading would join its last line; `secrets` gets one here.
  if (!parameters.empty()) text += "[Parameters]\n" + parameters;
  if (!secrets.empty()) text += "[Secrets]\n" + secrets + "\n";
  WriteFile(path, text);
  chmod(path.c_str(), 0600);
  return path;
}

std::unique_ptr<ServerProcess> LoginTest::StartServer(
    const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--provider-config", server_config_,
                                   "--server", kServerName};
  args.insert(args.end(), extra.begin(), extra.end());
  return StartServe(args);
}

ToolRun LoginTest::Login(const ServerProcess& server,
                         const std::vector<std::string>& extra) const {
  std::vector<std::string> args = {"login", "--connect", server.address()};
  // The fixture's choice for each option that `extra` does not make.
  const std::pair<const char*, std::string> kDefaults[] = {
      {"--provider-config", client_config_},
      {"--target", kServerName},
      {"--user", kUser},
      {"--io-timeout", "30"}};
  // Only a whole element of `extra` counts as a match: {"--io-timeout", "5"} drops the default 30
  // and keeps the other three defaults.
  for (const auto& [option, value] : kDefaults) {
    if (std::find(extra.begin(), extra.end(), option) == extra.end()) {
      args.insert(args.end(), {option, value});
    }
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return RunTool(args);
}

LoginTest::Recorded LoginTest::RecordLogin(const ServerProcess& server) const {
  FrameRelay relay(server.port(), kPatience);
  std::vector<std::string> args = {"login",
                                   "--connect",
                                   "127.0.0.1:" + std::to_string(relay.port()),
                                   "--provider-config",
                                   client_config_,
                                   "--target",
                                   kServerName,
                                   "--user",
                                   kUser};
  const ToolRun run = RunTool(args);
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  // The relay is joined before its frames are read. After a failed login the recording may be
  // incomplete.
  relay.Join();
  return {relay.client_frames(), relay.server_frames()};
}

std::unique_ptr<ServerProcess> StartServe(
    const std::vector<std::string>& args) {
  return std::make_unique<ServerProcess>(SSOTOOL_PATH, args);
}

std::string LineFor(ServerProcess& server, const std::string& peer) {
  // The colon and space after the peer keep port 4000 from also matching a line for port 40001.
  const std::string prefix = "login from " + peer + ": ";
  const std::optional<std::string> line = server.WaitForLine(prefix, kPatience);
  EXPECT_TRUE(line) << "no line for " << peer;
  EXPECT_EQ(server.CountLines(prefix), 1u) << "more than one line for " << peer;
  // If no line came in time, the test has already failed and the caller gets an empty string.
  return line ? line->substr(prefix.size()) : std::string();
}

}  // namespace quon_testing
