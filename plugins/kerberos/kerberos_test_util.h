// kerberos_test_util.h: what the Kerberos provider's tests share: a realm
// with two users and two services, configurations, and a whole login.
//
// Thread safety: the fixture is set up and torn down on GoogleTest's main
// thread; LogIn may run on any thread.
#ifndef TESMO_KERBEROS_KERBEROS_TEST_UTIL_H_
#define TESMO_KERBEROS_KERBEROS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/kerberos/kerberos_config.h"
#include "plugins/kerberos/kerberos_error.h"
#include "plugins/kerberos/kerberos_login.h"
#include "plugins/kit/test_result.h"
#include "testing/kdc/realm_test.h"

namespace tesmo_kerberos {

inline constexpr char kProvider[] = "kerberos-test";
inline constexpr char kService[] = "svc/localhost";
inline constexpr char kOtherService[] = "web/localhost";

using tesmo_kit::ResultOf;

inline std::shared_ptr<const KerberosConfig> Config(
    const std::vector<Parameter>& parameters = {}) {
  return KerberosConfig::Parse(kProvider, parameters);
}

// A realm with alice and bob and the services svc/localhost and
// web/localhost; alice's ticket is in the default cache.
class KerberosRealmTest : public quon_testing::RealmTest {
 protected:
  quon_testing::RealmOptions Options() const override {
    return quon_testing::RealmOptions(
        {{"alice", "alice-password-1"}, {"bob", "bob-password-1"}},
        {kService, kOtherService});
  }

  void SetUp() override {
    RealmTest::SetUp();
    if (IsSkipped()) return;
    realm().Kinit("alice", realm().DefaultCache());
  }

  std::string Alice() { return realm().Principal("alice"); }

  // A server's configuration with the keytab of `service` (and `extra`).
  std::shared_ptr<const KerberosConfig> ServerConfig(
      const std::string& service = kService,
      std::vector<Parameter> extra = {}) {
    extra.push_back({"Keytab", realm().ServiceKeytab(service)});
    return Config(extra);
  }

  // A keytab with the keys of both services.
  std::string BothServicesKeytab() {
    const std::string path = realm().directory() + "/both.keytab";
    realm().ExportKeytab({kService, kOtherService}, path);
    return path;
  }

  // A whole login: start, accept, continue. Fails the test at the first
  // step that does not do what a good login does.
  static AuthenticatedUser LogIn(KerberosLogins& logins,
                                 const KerberosConfig& client,
                                 const KerberosConfig& server,
                                 const std::string& target,
                                 const std::string& server_name = "",
                                 const std::string& user = "") {
    const StartedLogin started = logins.Start(kProvider, client, user, target);
    const AcceptedLogin accepted =
        logins.Accept(kProvider, server, server_name, started.message);
    EXPECT_TRUE(accepted.user.has_value());
    EXPECT_TRUE(logins.Continue(kProvider, client, accepted.reply).empty());
    return accepted.user.value_or(AuthenticatedUser{});
  }
};

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_KERBEROS_TEST_UTIL_H_
