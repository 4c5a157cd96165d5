// The behaviour every SSO provider plug-in must share, run through a
// CSSOWrapper against each plug-in of plugin_subjects.h:
//   - ownership: everything handed out goes back through the plug-in's free
//     functions, which also accept null;
//   - results: success below 100; an error result comes with an error record
//     that SSOGetError hands out and SSOFreeError takes back, and whose
//     message code SSOGetMessageContent knows; LookupSecurityContext answers
//     0 for a key it knows and 103, no error, for one it does not;
//   - a security context acquired, associated with a session key, looked up,
//     impersonated, reverted and released.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "tamlib/refcount.h"
#include "tamlib/strings.h"
#include "testing/conformance/plugin_subjects.h"
#include "testing/support/scoped_registry.h"

namespace quon_testing {
namespace {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;

// The default error code of an exception that carries no error record.
constexpr int32_t kNoRecordCode = 49709;
constexpr char16_t kSessionKeyMarker[] = u"LIBQUONSECURITY";

struct SubjectParam {
  const char* name;
  std::function<std::unique_ptr<PluginSubject>()> make;
};

void PrintTo(const SubjectParam& param, std::ostream* os) { *os << param.name; }

class PluginConformance : public ::testing::TestWithParam<SubjectParam> {
 protected:
  void SetUp() override {
    m_wrapper->InitPackage();
    m_subject->Prepare(*m_wrapper);
  }
  void TearDown() override { m_wrapper->TermPackage(); }

  CSSOWrapper& wrapper() { return *m_wrapper; }
  PluginSubject& subject() { return *m_subject; }

  void ExpectAllHandedBack() {
    if (const std::optional<bool> all = m_subject->AllHandedBack()) {
      EXPECT_TRUE(*all) << "something the plug-in handed out did not come "
                           "back exactly once";
    }
  }

  // Acquires a context and returns its key, handed back already.
  std::u16string AcquireKey() {
    subject().WillAcquire();
    char16_t* key = nullptr;
    wrapper().AcquireCurrentSecurityContext(kProvider, nullptr, &key);
    EXPECT_NE(key, nullptr);
    const std::u16string copy = key != nullptr ? key : u"";
    wrapper().FreeString(key);
    EXPECT_FALSE(copy.empty());
    return copy;
  }

 private:
  std::unique_ptr<PluginSubject> m_subject = GetParam().make();
  quon_testing::ScopedRegistry m_registry{m_subject->Dir()};
  TamLib201::CSmartRefCountPtr<CSSOWrapper> m_wrapper{new CSSOWrapper()};
};

TEST_P(PluginConformance, EverythingHandedOutGoesBackThroughItsFreeFunction) {
  char16_t* key = nullptr;
  subject().WillAcquire();
  wrapper().AcquireCurrentSecurityContext(kProvider, nullptr, &key);
  ASSERT_NE(key, nullptr);
  wrapper().FreeString(key);

  linkedParasList* params = nullptr;
  wrapper().GetParams(kProvider, &params);
  ASSERT_NE(params, nullptr);
  for (const linkedParasList* node = params; node != nullptr;
       node = node->next) {
    ASSERT_NE(node->name, nullptr);
    EXPECT_NE(node->name[0], u'\0');
    EXPECT_NE(node->value, nullptr);
  }
  wrapper().FreeParams(params);

  char16_t* exchange = nullptr;
  unsigned char* hello = nullptr;
  uint64_t helloLength = 0;
  EXPECT_EQ(wrapper().StartLogin(kProvider, kUser, kServer, nullptr, &exchange,
                                 &hello, &helloLength),
            1u);
  ASSERT_NE(hello, nullptr);
  EXPECT_GT(helloLength, 0u);
  wrapper().FreeBuffer(hello);
  wrapper().FreeString(exchange);

  ExpectAllHandedBack();
}

TEST_P(PluginConformance, FreeFunctionsAcceptNull) {
  EXPECT_NO_THROW(wrapper().FreeString(nullptr));
  EXPECT_NO_THROW(wrapper().FreeBuffer(nullptr));
  EXPECT_NO_THROW(wrapper().FreeParams(nullptr));
  ExpectAllHandedBack();
}

TEST_P(PluginConformance, AnErrorResultComesWithTheProvidersErrorRecord) {
  subject().WillKnowContext(false);
  try {
    wrapper().Impersonate(u"a key nobody handed out");
    FAIL() << "an unknown key was impersonated";
  } catch (const CSSOException& xn) {
    EXPECT_GE(xn.m_ulResult, 100u);
    EXPECT_NE(xn.m_lErrorCode, kNoRecordCode) << "no error record";
    EXPECT_FALSE(xn.m_ssDetails.isEmpty());

    char16_t* text = nullptr;
    wrapper().GetMessageContent(xn.m_lErrorCode, &text);
    ASSERT_NE(text, nullptr) << "no message text for " << xn.m_lErrorCode;
    EXPECT_NE(text[0], u'\0');
    wrapper().FreeString(text);
  }
  // The wrapper handed the record back through SSOFreeError.
  ExpectAllHandedBack();
}

TEST_P(PluginConformance, LookupAnswersUnknownKeysWithoutAnError) {
  subject().WillKnowContext(false);
  bool known = true;
  EXPECT_NO_THROW(
      known = wrapper().LookupSecurityContext(u"LIBQUONSECURITYnot-a-key"));
  EXPECT_FALSE(known);
  ExpectAllHandedBack();
}

TEST_P(PluginConformance, AContextLivesFromAcquireToRelease) {
  const std::u16string key = AcquireKey();
  const std::u16string sessionKey = kSessionKeyMarker + key;
  wrapper().AssociateSecurityContext(key.c_str(), sessionKey.c_str());
  subject().WillKnowContext(true);
  EXPECT_TRUE(wrapper().LookupSecurityContext(sessionKey.c_str()));
  EXPECT_TRUE(wrapper().LookupSecurityContext(key.c_str()));

  EXPECT_NO_THROW(wrapper().Impersonate(sessionKey.c_str()));
  EXPECT_NO_THROW(wrapper().Revert(sessionKey.c_str()));

  wrapper().ReleaseSecurityContext(sessionKey.c_str());
  subject().WillKnowContext(false);
  EXPECT_FALSE(wrapper().LookupSecurityContext(sessionKey.c_str()));
  EXPECT_FALSE(wrapper().LookupSecurityContext(key.c_str()));
  EXPECT_THROW(wrapper().Impersonate(sessionKey.c_str()), CSSOException);
  ExpectAllHandedBack();
}

TEST_P(PluginConformance, ReleaseAllForgetsEveryContext) {
  const std::u16string first = AcquireKey();
  const std::u16string second = AcquireKey();
  subject().WillKnowContext(true);
  EXPECT_TRUE(wrapper().LookupSecurityContext(first.c_str()));
  wrapper().ReleaseAllSecurityContexts();
  subject().WillKnowContext(false);
  EXPECT_FALSE(wrapper().LookupSecurityContext(first.c_str()));
  EXPECT_FALSE(wrapper().LookupSecurityContext(second.c_str()));
  ExpectAllHandedBack();
}

std::string SubjectName(const ::testing::TestParamInfo<SubjectParam>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, PluginConformance,
    ::testing::Values(SubjectParam{"Scriptable", MakeScriptableSubject},
                      SubjectParam{"Reference", MakeReferenceSubject},
                      SubjectParam{"Kerberos", MakeKerberosSubject}),
    SubjectName);

}  // namespace
}  // namespace quon_testing
