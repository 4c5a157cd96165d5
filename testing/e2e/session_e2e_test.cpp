// End to end through the session manager: the reference provider's Tesmo.dll
// found through the registry, a security context acquired, looked up,
// impersonated, reverted and released, and the provider's refusals arriving
// as SessionManagerException with the provider's code and details.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOSessionManager.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "plugins/reference/reference_provider.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"

namespace tesmo_reference {
namespace {

using QuonlibsecurityLite103::AnsiParasArray;
using QuonlibsecurityLite103::SessionManagerException;
using QuonlibsecurityLite103::SmartAnsiString;
using QuonlibsecurityLite103::SmartWCharString;
using QuonlibsecurityLite103::SSOSessionManager;
using QuonlibsecurityLite103::WCharParasArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The marker is 15 characters long, so sizeof gives 16 with the terminating null; the length check
// below subtracts 1 for that reason.
constexpr char kMarker[] = "LIBQUONSECURITY";
constexpr int32_t kUnknownTokenCode = 61211;

// The message code of a provider result.
constexpr int32_t MessageCode(TesmoRefResult result) {
  // Both operands become int32_t before the addition, so the sum has the type of GetErrorCode's
  // result and compares without a sign mismatch.
  return int32_t{kTesmoRefMsgBase} + int32_t{result};
}

// Holds copies of the code and the details, so that a test can compare them after the exception
// object is gone.
struct Failure {
  int32_t code = 0;
  std::string details;
};

// What `operation` threw, or a test failure when it threw nothing.
Failure FailureOf(const std::function<void()>& operation) {
  // Catches only SessionManagerException. An exception of another type passes through to
  // GoogleTest, which fails the test.
  try {
    operation();
  } catch (const SessionManagerException& xn) {
    SmartAnsiString details;
    xn.GetErrorDetails(details);
    return {xn.GetErrorCode(), details.c_str()};
  }
  // ADD_FAILURE records the failure without returning, which a function with a result needs; the
  // caller then compares against code 0 and empty details.
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// GoogleTest builds a new fixture for each test, but the manager behind it is one shared object,
// so InitPackage and TermPackage must bracket every test.
class SessionE2E : public ::testing::Test {
 protected:
  void SetUp() override { m_manager->InitPackage(); }
  void TearDown() override { m_manager->TermPackage(); }

  // Returns a std::string, because the buffer that c_str() points into ends with the local key.
  std::string Acquire() {
    SmartAnsiString key;
    m_manager->AcquireCurrentSecurityContext(SmartAnsiString("e2e"),
                                             AnsiParasArray(), key);
    return key.c_str();
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so the registry
  // entries are in place for both InitPackage and TermPackage.
  quon_testing::ScopedRegistry m_registry{quon_testing::PluginDir("reference")};
  SSOSessionManager* const m_manager = SSOSessionManager::instance();
};

TEST_F(SessionE2E, AContextIsAcquiredLookedUpImpersonatedRevertedReleased) {
  const std::string key = Acquire();
  // The marker and the provider's 128-bit key in hex.
  ASSERT_THAT(key, StartsWith(kMarker));
  // 16 - 1 + 32 = 47 characters: the marker, then two hex digits for each of the 16 key bytes.
  EXPECT_EQ(key.size(), sizeof kMarker - 1 + 32);

  SmartAnsiString looked_up;
  m_manager->AcquireContext(SmartAnsiString(key.c_str()), looked_up);
  EXPECT_EQ(std::string(looked_up.c_str()), key);

  // The order matters: Revert is accepted only for the context impersonated last, as the refusal
  // cases further down show.
  EXPECT_NO_THROW(m_manager->Impersonate(SmartAnsiString(key.c_str())));
  EXPECT_NO_THROW(m_manager->Revert(SmartAnsiString(key.c_str())));
  m_manager->ReleaseSecurityContext(SmartAnsiString(key.c_str()));

  // A released key must no longer be found, so the same lookup that succeeded above now has to
  // throw.
  const Failure released = FailureOf([&] {
    SmartAnsiString again;
    m_manager->AcquireContext(SmartAnsiString(key.c_str()), again);
  });
  EXPECT_EQ(released.code, kUnknownTokenCode);
}

TEST_F(SessionE2E, WideAndNarrowFormsReachTheSameContext) {
  SmartWCharString wide_key;
  m_manager->AcquireCurrentSecurityContext(SmartWCharString(u"e2e"),
                                           WCharParasArray(), wide_key);
  // Copying unit by unit into chars keeps the text only while every unit is ASCII, which holds for
  // the marker and the hex digits.
  const std::u16string wide(wide_key.c_str());
  const std::string narrow(wide.begin(), wide.end());  // hex digits only
  SmartAnsiString looked_up;
  m_manager->AcquireContext(SmartAnsiString(narrow.c_str()), looked_up);
  EXPECT_EQ(std::string(looked_up.c_str()), narrow);
  // Mixes the forms on purpose: impersonated by the wide key, reverted by the narrow one, so both
  // must name one context.
  EXPECT_NO_THROW(m_manager->Impersonate(wide_key));
  EXPECT_NO_THROW(m_manager->Revert(SmartAnsiString(narrow.c_str())));
  EXPECT_NO_THROW(m_manager->ReleaseSecurityContext(wide_key));
}

TEST_F(SessionE2E, ContextsAreDistinctAndReleasingOneKeepsTheOther) {
  const std::string first = Acquire();
  const std::string second = Acquire();
  EXPECT_NE(first, second);
  m_manager->ReleaseSecurityContext(SmartAnsiString(first.c_str()));
  SmartAnsiString looked_up;
  EXPECT_NO_THROW(
      m_manager->AcquireContext(SmartAnsiString(second.c_str()), looked_up));
  // Only the second context is left at this point; the lookup after this call must fail as it does
  // for a key released singly.
  m_manager->ReleaseAllSecurityContexts();
  EXPECT_EQ(FailureOf([&] {
              m_manager->AcquireContext(SmartAnsiString(second.c_str()),
                                        looked_up);
            }).code,
            kUnknownTokenCode);
}

// The provider's refusals keep its own message code and details on their
// way through the wrapper's CSSOException and the manager's
// InternalException.
TEST_F(SessionE2E, ProviderRefusalsReachTheCallerWithTheirErrorRecord) {
  const std::string key = Acquire();
  const std::string other = Acquire();
  const SmartAnsiString unknown(
      "LIBQUONSECURITY00000000000000000000000000000000");
  // The rows run in order against one session, and their lambdas capture the keys by reference, so
  // each row must leave no impersonation behind for the next.
  struct Case {
    const char* why;
    std::function<void()> operation;
    int32_t code;
    const char* details;
  };
  const Case kCases[] = {
      {"impersonating an unknown key", [&] { m_manager->Impersonate(unknown); },
       MessageCode(kTesmoRefUnknownKey), "SSOImpersonate: "},
      {"reverting an unknown key", [&] { m_manager->Revert(unknown); },
       MessageCode(kTesmoRefUnknownKey), "SSORevert: "},
      {"releasing an unknown key",
       [&] { m_manager->ReleaseSecurityContext(unknown); },
       MessageCode(kTesmoRefUnknownKey), "SSOReleaseSecurityContext: "},
      {"reverting without impersonating",
       [&] { m_manager->Revert(SmartAnsiString(key.c_str())); },
       MessageCode(kTesmoRefUnbalancedRevert), "SSORevert: "},
      {"reverting another context than the last impersonated",
       [&] {
         // Makes `key` the context impersonated last, so that reverting `other` is refused for its
         // order and not for an unknown key.
         m_manager->Impersonate(SmartAnsiString(key.c_str()));
         try {
           m_manager->Revert(SmartAnsiString(other.c_str()));
         } catch (...) {
           // Undoes the impersonation before the refusal is rethrown to FailureOf; otherwise the
           // session would stay unbalanced after this row.
           m_manager->Revert(SmartAnsiString(key.c_str()));
           throw;
         }
       },
       MessageCode(kTesmoRefUnbalancedRevert), "SSORevert: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const Failure failure = FailureOf(c.operation);
    EXPECT_EQ(failure.code, c.code);
    // Only the start of the details is compared: the name of the refused operation. substr(15)
    // cuts off the marker, so the search below looks for the 32 hex digits alone.
    EXPECT_THAT(failure.details, StartsWith(c.details));
    // Keys never appear in the provider's records.
    EXPECT_THAT(failure.details, ::testing::Not(HasSubstr(key.substr(15))));
  }
}

}  // namespace
}  // namespace tesmo_reference
