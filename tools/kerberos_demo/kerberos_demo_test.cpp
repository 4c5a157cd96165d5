// The Kerberos demo run as a process, as the README shows it: a whole login
// against a realm of the test's own, and a failure told in one line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/kdc/child_process.h"
#include "testing/kdc/realm_test.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"

namespace {

using ::testing::HasSubstr;

// Each test gets a fresh fixture, and with it a registry file of its own that leads to the
// Kerberos plug-in.
class KerberosDemo : public quon_testing::RealmTest {
 protected:
  // One user and two services. The second service lets a test ask for a ticket that the first
  // one's keytab cannot accept.
  quon_testing::RealmOptions Options() const override {
    return quon_testing::RealmOptions({{"alice", "alice-password-1"}},
                                      {"svc/localhost", "web/localhost"});
  }

  quon_testing::ToolResult Run(std::vector<std::string> args) {
    // Fills the default cache with alice's credentials before the demo starts, since the demo
    // itself asks for no password.
    realm().Kinit("alice", realm().DefaultCache());
    // The child is given this list as its environment, so the registry's variable has to be passed
    // on by hand. getenv finds it set because m_registry is built before a test body runs.
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin",
        std::string("TAMLIB_REGISTRY=") + std::getenv("TAMLIB_REGISTRY")};
    for (const auto& [name, value] : realm().Environment())
      environment.push_back(name + "=" + value);
    args.insert(args.begin(), KERBEROS_DEMO_PATH);
    return quon_testing::RunTool(args, environment, "");
  }

 private:
  quon_testing::ScopedRegistry m_registry{quon_testing::PluginDir("kerberos")};
};

TEST_F(KerberosDemo, SignsTheCacheUserOnToTheService) {
  for (const char* mechanism : {"krb5", "spnego"}) {
    SCOPED_TRACE(mechanism);
    const quon_testing::ToolResult run =
        Run({"--target", "svc@localhost", "--keytab",
             realm().ServiceKeytab("svc/localhost"), "--mechanism", mechanism});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("authenticated user \"" +
                                      realm().Principal("alice") + "\""));
    EXPECT_THAT(run.output, HasSubstr("demo complete"));
  }
}

TEST_F(KerberosDemo, TellsAFailureInOneLineAndExitsWithOne) {
  // The ticket is for web, but the keytab holds the key of svc. The realm knows both services, so
  // the client side still gets its ticket and the first step to fail is AcceptLogin.
  const quon_testing::ToolResult run =
      Run({"--target", "web@localhost", "--keytab",
           realm().ServiceKeytab("svc/localhost")});
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("AcceptLogin(server): FAILED"));
  EXPECT_THAT(run.output, HasSubstr("kerberos_demo: AcceptLogin(server): "));
  // The clean-up still runs.
  EXPECT_THAT(run.output, HasSubstr("TermPackage: ok"));
}

TEST_F(KerberosDemo, WrongUsageExitsWithTwo) {
  // --target is required, so the parser refuses the line before a login step is tried.
  EXPECT_EQ(Run({"--keytab", "x"}).exit_status, 2);
}

}  // namespace
