#include "plugin_subjects.h"

#include <string>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugin_dirs.h"
#include "tesmo_script.h"

namespace QuonConformance {
namespace {

using QuonlibsecurityLite103::CSSOWrapper;
using TesmoScript::Behaviour;
using TesmoScript::Entry;

// The reference provider's parameter attribute bit for a secret (see its
// reference_provider.h).
constexpr int32_t kSecretAttribute = 0x02;
// The error record a provider gives for a key it does not know.
constexpr uint32_t kUnknownKeyResult = 103;
constexpr int32_t kUnknownKeyMessage = 7103;

class ScriptableSubject : public PluginSubject {
 public:
  ScriptableSubject() { TesmoScript::Reset(); }
  ~ScriptableSubject() override { TesmoScript::Reset(); }

  std::string Dir() const override { return QuonTest::ScriptablePluginDir(); }

  void Prepare(CSSOWrapper&) override {
    TesmoScript::Reset();
    Behaviour parameters;
    parameters.out_chain = std::vector<TesmoScript::Node>{
        {u"Secret.", u"", 0x07}, {u"ExchangeLifetime", u"60", 0}};
    Script(Entry::kSSOGetRequiredParameters, parameters);
    Behaviour start;
    start.out_text = u"exchange-1";
    start.out_bytes = std::vector<unsigned char>{1, 1, 4, 'u', 's', 'e', 'r'};
    Script(Entry::kSSOStartLogin, start);
    Behaviour message;
    message.out_text = u"Unknown security context key.";
    Script(Entry::kSSOGetMessageContent, message);
    TesmoScript::ErrorRecord record;
    record.msg_code = kUnknownKeyMessage;
    record.details = u"SSOImpersonate: no context has this key";
    TesmoScript::SetErrorRecord(record);
    WillKnowContext(false);
  }

  void WillAcquire() override {
    Behaviour acquire;
    acquire.out_text = u"0123456789abcdef0123456789abcdef";
    Script(Entry::kSSOAcquireCurrentSecurityContext, acquire);
  }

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
    return TesmoScript::AllHandedBack();
  }

 private:
  static void Script(Entry entry, const Behaviour& behaviour) {
    TesmoScript::SetBehaviour(entry, behaviour);
  }
};

// One node of a chain built here, for InitSSOProvider.
struct OwnedNode {
  std::u16string name;
  std::u16string value;
  int32_t attribute;
};

class ReferenceSubject : public PluginSubject {
 public:
  std::string Dir() const override { return QuonTest::PluginDir("reference"); }

  void Prepare(CSSOWrapper& wrapper) override {
    // A key of the test's own (32 random bytes as hex digits); the
    // provider has none built in.
    std::vector<OwnedNode> nodes = {
        {u"Secret." + std::u16string(kUser),
         u"28ecce532245a337ca77a2be2a5abe500299d8d3e99454f507a05777543c3c44",
         kSecretAttribute}};
    std::vector<linkedParasList> chain(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      chain[i] = {nodes[i].name.data(), nodes[i].attribute,
                  nodes[i].value.data(),
                  i + 1 < nodes.size() ? &chain[i + 1] : nullptr};
    }
    wrapper.InitSSOProvider(kProvider, chain.data());
  }
};

}  // namespace

std::unique_ptr<PluginSubject> MakeScriptableSubject() {
  return std::make_unique<ScriptableSubject>();
}

std::unique_ptr<PluginSubject> MakeReferenceSubject() {
  return std::make_unique<ReferenceSubject>();
}

}  // namespace QuonConformance
