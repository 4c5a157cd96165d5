/*
 * Readies three plug-ins to act as the provider kProvider for one shared suite, each behind the
 * same small interface. The scriptable one is fed canned answers through process-wide script
 * functions, so its subject resets them at both ends of its life and rewrites them as the suite
 * announces its next step. The reference and Kerberos ones do real work, so their subjects only
 * build what the login needs (a secret, or a running realm with a ticket) and then configure the
 * provider through the wrapper. Prepare has to run before the suite's steps, as the answers and
 * the configuration are made there.
 */
#include "testing/conformance/plugin_subjects.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/test_chain.h"
#include "plugins/reference/reference_provider.h"
#include "testing/kdc/test_realm.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/plugin_dirs.h"

namespace quon_testing {
namespace {

using QuonlibsecurityLite103::CSSOWrapper;
using tesmo_script::Behaviour;
using tesmo_script::Entry;

// The scriptable plug-in answers the way the reference provider does.
constexpr uint32_t kUnknownKeyResult = kTesmoRefUnknownKey;
// A message code is the provider's message base plus the result, so the error record and
// kUnknownKeyResult describe the same refusal.
constexpr int32_t kUnknownKeyMessage =
    int32_t{kTesmoRefMsgBase} + int32_t{kTesmoRefUnknownKey};

class ScriptableSubject : public PluginSubject {
 public:
  // The script is set through free functions, not held in this object, so it is cleared here and
  // in the destructor to keep one subject's answers from reaching the next test.
  ScriptableSubject() { tesmo_script::Reset(); }
  ~ScriptableSubject() override { tesmo_script::Reset(); }

  std::string Dir() const override {
    return quon_testing::ScriptablePluginDir();
  }

  // The wrapper is not needed, because the answers go straight to the script. The reset comes
  // first, as it would wipe whatever was scripted before it.
  void Prepare(CSSOWrapper&) override {
    tesmo_script::Reset();
    Behaviour parameters;
    parameters.out_chain = std::vector<tesmo_script::Node>{
        {u"" TESMO_REF_PARAM_SECRET_PREFIX, u"",
         kTesmoRefParamRequired | kTesmoRefParamSecret | kTesmoRefParamPrefix},
        {u"" TESMO_REF_PARAM_EXCHANGE_LIFETIME, u"60", 0}};
    Script(Entry::kSSOGetRequiredParameters, parameters);
    Behaviour start;
    start.out_text = u"exchange-1";
    start.out_bytes = std::vector<unsigned char>{1, 1, 4, 'u', 's', 'e', 'r'};
    Script(Entry::kSSOStartLogin, start);
    Behaviour message;
    message.out_text = u"Unknown security context key.";
    Script(Entry::kSSOGetMessageContent, message);
    tesmo_script::ErrorRecord record;
    record.msg_code = kUnknownKeyMessage;
    record.details = u"SSOImpersonate: no context has this key";
    tesmo_script::SetErrorRecord(record);
    // Starts with no known context, so the four context entry points refuse until the suite says
    // otherwise.
    WillKnowContext(false);
  }

  void WillAcquire() override {
    Behaviour acquire;
    acquire.out_text = u"0123456789abcdef0123456789abcdef";
    Script(Entry::kSSOAcquireCurrentSecurityContext, acquire);
  }

  // Sets one answer for all four entry points, so that they agree on whether the key is known:
  // true scripts result 0, false scripts kUnknownKeyResult.
  void WillKnowContext(bool known) override {
    Behaviour answer;
    answer.result = known ? 0 : kUnknownKeyResult;
    for (Entry entry :
         {Entry::kSSOLookupSecurityContext, Entry::kSSOImpersonate,
          Entry::kSSORevert, Entry::kSSOReleaseSecurityContext}) {
      Script(entry, answer);
    }
  }

  std::optional<bool> AllHandedBack() const override {
    return tesmo_script::AllHandedBack();
  }

 private:
  static void Script(Entry entry, const Behaviour& behaviour) {
    tesmo_script::SetBehaviour(entry, behaviour);
  }
};

class ReferenceSubject : public PluginSubject {
 public:
  std::string Dir() const override {
    return quon_testing::PluginDir("reference");
  }

  void Prepare(CSSOWrapper& wrapper) override {
    // A key of the test's own (32 random bytes as hex digits); the
    // provider has none built in.
    const tesmo_kit::TestChain chain{
        {u"" TESMO_REF_PARAM_SECRET_PREFIX + std::u16string(kUser),
         u"28ecce532245a337ca77a2be2a5abe500299d8d3e99454f507a05777543c3c44",
         kTesmoRefParamSecret}};
    // The secret's parameter name is the prefix followed by kUser, which ties the key to the user
    // the suite logs in as.
    wrapper.InitSSOProvider(kProvider, chain.get());
  }
};

class KerberosSubject : public PluginSubject {
 public:
  std::string Dir() const override {
    return quon_testing::PluginDir("kerberos");
  }

  // The order matters: the realm must run before its environment can be set, and the ticket has to
  // be in the default cache before a login starts.
  void Prepare(CSSOWrapper& wrapper) override {
    // GTEST_SKIP returns from this function only, so a caller has to check for the skip itself
    // before it goes on.
    if (std::optional<std::string> missing =
            quon_testing::TestRealm::MissingPrograms())
      GTEST_SKIP() << *missing;
    const std::string user = Narrow(kUser);
    // kServer is a host-based name without a host: this host's service.
    const std::string service = Narrow(kServer) + "/" + LocalHostName();
    // For a host named MyHost the service becomes conformance-server/myhost.
    m_realm = quon_testing::TestRealm::Start(quon_testing::RealmOptions(
        {{user, "conformance-password"}}, {service}));
    m_environment.emplace(m_realm->Environment());
    m_realm->Kinit(user, m_realm->DefaultCache());
    // An empty chain: the provider is configured without any parameter.
    const tesmo_kit::TestChain none{};
    wrapper.InitSSOProvider(kProvider, none.get());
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

  // Members are destroyed in reverse order, so the environment goes before the realm it was taken
  // from.
  std::unique_ptr<quon_testing::TestRealm> m_realm;
  std::optional<quon_testing::ScopedEnvironment> m_environment;
};

}  // namespace

std::unique_ptr<PluginSubject> MakeScriptableSubject() {
  return std::make_unique<ScriptableSubject>();
}

std::unique_ptr<PluginSubject> MakeReferenceSubject() {
  return std::make_unique<ReferenceSubject>();
}

std::unique_ptr<PluginSubject> MakeKerberosSubject() {
  return std::make_unique<KerberosSubject>();
}

}  // namespace quon_testing
