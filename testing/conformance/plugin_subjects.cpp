#include "testing/conformance/plugin_subjects.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/kerberos/kerberos_provider.h"
#include "plugins/reference/reference_provider.h"
#include "testing/kdc/test_realm.h"
#include "testing/support/plugin_dirs.h"

namespace quon_testing {
namespace {

using tesmo_conformance::LoginSetup;
using tesmo_conformance::Options;

constexpr char16_t kClient[] = u"conformance-client";
constexpr char16_t kServer[] = u"conformance-server";
constexpr char16_t kUser[] = u"conformance-user";
// A key of the tests' own (32 random bytes as hex digits); no provider has
// one built in.
constexpr char16_t kKey[] =
    u"28ecce532245a337ca77a2be2a5abe500299d8d3e99454f507a05777543c3c44";

Options LoginOptions(LoginSetup login) {
  Options options;
  options.login = std::move(login);
  return options;
}

class ReferenceSubject : public PluginSubject {
 public:
  std::string Dir() const override { return PluginDir("reference"); }
  Options Prepare() override {
    const std::u16string secret =
        u"" TESMO_REF_PARAM_SECRET_PREFIX + std::u16string(kUser);
    return LoginOptions(
        {.client = {kClient, {{secret, kKey, kTesmoRefParamSecret}}},
         .server = {kServer, {{secret, kKey, kTesmoRefParamSecret}}},
         .user = kUser,
         .target = kServer});
  }
};

class TinySubject : public PluginSubject {
 public:
  explicit TinySubject(std::string fault) : fault_(std::move(fault)) {}
  std::string Dir() const override {
    return PluginDir(fault_.empty() ? "tiny" : "tiny_fault_" + fault_);
  }
  Options Prepare() override {
    return LoginOptions({.client = {kClient, {{u"Key", kKey, 0}}},
                         .server = {kServer, {{u"Key", kKey, 0}}},
                         .user = kUser,
                         .target = kServer});
  }

 private:
  std::string fault_;
};

class KerberosSubject : public PluginSubject {
 public:
  std::optional<std::string> Missing() const override {
    return TestRealm::MissingPrograms();
  }
  std::string Dir() const override { return PluginDir("kerberos"); }
  Options Prepare() override {
    const std::string user = Narrow(kUser);
    // kServer is a host-based name without a host: this host's service.
    const std::string service = Narrow(kServer) + "/" + LocalHostName();
    realm_ = TestRealm::Start(
        RealmOptions({{user, "conformance-password"}}, {service}));
    environment_.emplace(realm_->Environment());
    realm_->Kinit(user, realm_->DefaultCache());
    // The client logs in with the default cache's ticket, the server with
    // the service's keytab.
    const std::string keytab = realm_->ServiceKeytab(service);
    return LoginOptions(
        {.client = {kClient, {}},
         .server = {kServer,
                    {{u"" TESMO_KRB_PARAM_KEYTAB,
                      std::u16string(keytab.begin(), keytab.end()), 0}}},
         .user = {},
         .target = kServer});
  }

 private:
  // Converts unit by unit, which is right for ASCII names only.
  static std::string Narrow(std::u16string_view ascii) {
    return std::string(ascii.begin(), ascii.end());
  }
  // As the Kerberos library names it: lower case, not qualified.
  static std::string LocalHostName() {
    // The zero fill and the length of 255 keep the name terminated even if gethostname cuts it
    // off.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string host(name);
    // Taking unsigned char matters, since tolower is undefined for negative char values.
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) {
      return static_cast<char>(std::tolower(c));
    });
    return host;
  }

  std::unique_ptr<TestRealm> realm_;
  std::optional<ScopedEnvironment> environment_;
};

}  // namespace

std::unique_ptr<PluginSubject> MakeReferenceSubject() {
  return std::make_unique<ReferenceSubject>();
}

std::unique_ptr<PluginSubject> MakeKerberosSubject() {
  return std::make_unique<KerberosSubject>();
}

std::unique_ptr<PluginSubject> MakeTinySubject(const std::string& fault) {
  return std::make_unique<TinySubject>(fault);
}

}  // namespace quon_testing
