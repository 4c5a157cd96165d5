// End to end through the library with a real KDC: the Kerberos provider's
// Tesmo.dll loaded from the registry's Path by a CSSOWrapper, whose client
// and server sides sign a user on with the Kerberos ticket a kinit got, and
// by the session manager, whose security contexts carry a user's credentials
// to the threads that impersonate them. Each test has a realm of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOSessionManager.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "plugins/kerberos/kerberos_provider.h"
#include "plugins/kit/test_chain.h"
#include "tamlib/refcount.h"
#include "tamlib/strings.h"
#include "testing/e2e/e2e_test_util.h"
#include "testing/kdc/child_process.h"
#include "testing/kdc/realm_test.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"

namespace tesmo_kerberos {
namespace {

using quon_testing::AcceptStep;
using quon_testing::Bytes;
using quon_testing::RunStep;
using quon_testing::StepOutcome;
using quon_testing::Utf8;
using QuonlibsecurityLite103::AnsiParameter;
using QuonlibsecurityLite103::AnsiParasArray;
using QuonlibsecurityLite103::CSSOWrapper;
using QuonlibsecurityLite103::SessionManagerException;
using QuonlibsecurityLite103::SmartAnsiString;
using QuonlibsecurityLite103::SSOSessionManager;
using tesmo_kit::TestChain;
using ::testing::StartsWith;

constexpr char16_t kClient[] = u"krb-client";
constexpr char16_t kServer[] = u"krb-server";
constexpr char16_t kTarget[] = u"svc@localhost";
// The provider's codes are its base plus the result, so a test needs to name only the result and
// gets the expected message code from it.
constexpr int32_t MessageCode(uint32_t result) {
  return int32_t{kTesmoKrbMsgBase} + static_cast<int32_t>(result);
}

// Plays both sides of a login in one wrapper: kClient starts and continues, kServer accepts. Alice
// holds the ticket in the default cache, while bob is there for the tests that need a second user.
class KerberosE2E : public quon_testing::RealmTest {
 protected:
  quon_testing::RealmOptions Options() const override {
    return quon_testing::RealmOptions(
        {{"alice", "alice-password-1"}, {"bob", "bob-password-1"}},
        {"svc/localhost", "web/localhost"});
  }

  void SetUp() override {
    RealmTest::SetUp();
    // A skip in the base SetUp does not stop this one, so without the check the steps below would
    // run with no realm.
    if (IsSkipped()) return;
    realm().Kinit("alice", realm().DefaultCache());
    m_wrapper->InitPackage();
    // Set only once InitPackage has returned, because TearDown runs after a skipped or failed
    // SetUp too and must not end a package that was never started.
    m_initialised = true;
    // With no parameters the client works from the default cache, which the Kinit above has
    // filled.
    Configure(kClient, {});
    const std::string keytab = realm().directory() + "/both.keytab";
    // Both services' keys go into one keytab, so kServer can accept a login for either. Tests of a
    // missing key configure a provider with a smaller keytab instead.
    realm().ExportKeytab({"svc/localhost", "web/localhost"}, keytab);
    Configure(kServer, {{u"Keytab", Wide(keytab)}});
  }
  void TearDown() override {
    if (m_initialised) m_wrapper->TermPackage();
  }

  // Widens byte by byte, so it is right for ASCII text only.
  static std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
  }
  std::string Alice() { return realm().Principal("alice"); }
  std::string Bob() { return realm().Principal("bob"); }

  // May be called again in a test to add providers under other names, as the refusal cases do.
  void Configure(const char16_t* provider,
                 std::vector<tesmo_kit::TestParameter> parameters) {
    const TestChain chain(std::move(parameters));
    m_wrapper->InitSSOProvider(provider, chain.get());
  }

  template <typename Call>
  StepOutcome Step(Call call) {
    return RunStep(*m_wrapper, call);
  }

  // The empty default user leaves the choice to the credential cache. Naming one makes the
  // provider compare: bob against alice's cache is refused.
  StepOutcome Start(const char16_t* target = kTarget,
                    const char16_t* user = u"",
                    const char16_t* provider = kClient) {
    return Step([&](unsigned char** bytes, uint64_t* length) {
      return m_wrapper->StartLogin(provider, user, target, nullptr, nullptr,
                                   bytes, length);
    });
  }

  StepOutcome Continue(const Bytes& message) {
    return Step([&](unsigned char** bytes, uint64_t* length) {
      return m_wrapper->ContinueLogin(kClient, message.data(), message.size(),
                                      bytes, length);
    });
  }

  // With the empty default server a login for either service in the keytab is accepted. A name
  // such as svc/localhost narrows it to that service.
  StepOutcome Accept(const Bytes& message, const char16_t* server = u"",
                     const char16_t* provider = kServer) {
    return AcceptStep(*m_wrapper, provider, server, message);
  }

  // A whole login on the calling thread: who the server authenticated, or
  // the first refusal's result.
  std::string LogIn(const char16_t* target = kTarget) {
    // Reports failure in the returned text, not by ASSERT, which needs a void function. That also
    // lets worker threads collect outcomes for the test to compare: alice's principal on success,
    // or "refused N" with N the result of the first step that failed.
    const StepOutcome started = Start(target);
    if (started.refusal)
      return "refused " + std::to_string(started.refusal->result);
    const StepOutcome accepted = Accept(started.message);
    if (accepted.refusal)
      return "refused " + std::to_string(accepted.refusal->result);
    const StepOutcome done = Continue(accepted.message);
    if (done.refusal) return "refused " + std::to_string(done.refusal->result);
    EXPECT_EQ(done.result, TESMO_RESULT_DONE);
    return accepted.user.value_or("nobody");
  }

  void ExpectProviderRefusal(const StepOutcome& outcome, uint32_t result,
                             const std::string& entry_point) {
    // The qualification is needed, because inside the class the plain name finds this member and
    // hides the free function.
    quon_testing::ExpectProviderRefusal(*m_wrapper, outcome, result,
                                        MessageCode(result), entry_point);
  }

  TamLib201::CSmartRefCountPtr<CSSOWrapper> m_wrapper{new CSSOWrapper()};

 private:
  // Built before SetUp runs, so the registry already points at the Kerberos plug-in's folder when
  // InitPackage is called.
  quon_testing::ScopedRegistry m_registry{quon_testing::PluginDir("kerberos")};
  bool m_initialised = false;
};

TEST_F(KerberosE2E, OneKinitSignsTheUserOnToEveryService) {
  // The two forms of target, host-based with @ and principal with a slash, are both reached with
  // the single Kinit of SetUp.
  for (const char16_t* target : {u"svc@localhost", u"web/localhost"}) {
    SCOPED_TRACE(Utf8(target));
    const StepOutcome started = Start(target);
    ASSERT_FALSE(started.refusal) << started.refusal->details;
    EXPECT_EQ(started.result, TESMO_RESULT_CONTINUE);
    const StepOutcome accepted = Accept(started.message);
    ASSERT_FALSE(accepted.refusal) << accepted.refusal->details;
    // The server is done, and its answer still goes to the client.
    EXPECT_EQ(accepted.result, TESMO_RESULT_CONTINUE);
    EXPECT_FALSE(accepted.message.empty());
    // Comparing the optional itself also fails cleanly when no user came back, with no need to
    // test it first.
    EXPECT_EQ(accepted.user, Alice());
    // ElementsAre checks the order as well as the content, so a provider that adds or reorders
    // attributes must update this list.
    EXPECT_THAT(
        accepted.attributes,
        ::testing::ElementsAre(
            std::pair<std::string, std::string>("Principal", Alice()),
            std::pair<std::string, std::string>("Realm", realm().realm()),
            std::pair<std::string, std::string>("LocalName", "alice"),
            std::pair<std::string, std::string>("Mechanism", "krb5")));
    const StepOutcome done = Continue(accepted.message);
    ASSERT_FALSE(done.refusal) << done.refusal->details;
    EXPECT_EQ(done.result, TESMO_RESULT_DONE);
    EXPECT_TRUE(done.message.empty());
  }
}

TEST_F(KerberosE2E, AReplayedFirstMessageIsRefusedAsAReplay) {
  const StepOutcome started = Start();
  // The first acceptance has to succeed, or the refusal below would not show that the repetition
  // was the cause. The same bytes are then sent again.
  ASSERT_TRUE(Accept(started.message).user);
  ExpectProviderRefusal(Accept(started.message), kTesmoKrbReplayedMessage,
                        "SSOAcceptLogin");
}

TEST_F(KerberosE2E, LoginsThatCannotWorkAreRefusedWithTheirOwnCodes) {
  const std::string short_lived = realm().CachePath("short-lived");
  // Bob's short ticket gets a cache of its own, so that alice's in the default cache stays usable
  // for the other cases.
  realm().Kinit("bob", short_lived, 2);
  Configure(u"krb-expiring", {{u"CredentialCache", Wide(short_lived)}});
  // This server holds only the svc key, so a login addressed to web reaches it without a key that
  // fits.
  Configure(u"krb-svc-only",
            {{u"Keytab", Wide(realm().ServiceKeytab("svc/localhost"))}});
  // Outlasts the ticket asked for with 2 above; the expired ticket case depends on this wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));

  struct Case {
    const char* why;
    // Held as a function so that each step runs inside the loop, under its own trace, and not
    // while the table is being built.
    std::function<StepOutcome()> step;
    uint32_t result;
    const char* entry_point;
  };
  const Case kCases[] = {
      {"a service the realm does not know",
       [&] { return Start(u"nosuch@localhost"); }, kTesmoKrbUnknownService,
       "SSOStartLogin"},
      {"a user other than the cache's", [&] { return Start(kTarget, u"bob"); },
       kTesmoKrbUserMismatch, "SSOStartLogin"},
      {"an expired ticket",
       [&] { return Start(kTarget, u"", u"krb-expiring"); },
       kTesmoKrbCredentialsExpired, "SSOStartLogin"},
      {"a keytab without the service's key",
       [&] {
         return Accept(Start(u"web@localhost").message, u"", u"krb-svc-only");
       },
       kTesmoKrbKeytabLacksService, "SSOAcceptLogin"},
      {"a login addressed to another server",
       [&] {
         // kServer's keytab holds the web key too, so what is refused here is the mismatch with
         // the server asked for, not a missing key.
         return Accept(Start(u"web@localhost").message, u"svc/localhost");
       },
       kTesmoKrbWrongServer, "SSOAcceptLogin"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ExpectProviderRefusal(c.step(), c.result, c.entry_point);
  }
}

TEST_F(KerberosE2E, TheKdcIsNeededOnlyUntilTheServiceTicketIsCached) {
  // This login leaves the svc ticket in the cache. It lets the next one succeed with the KDC
  // stopped, while web, not asked for before, still needs the KDC.
  ASSERT_EQ(LogIn(), Alice());
  realm().StopKdc();
  EXPECT_EQ(LogIn(), Alice());
  ExpectProviderRefusal(Start(u"web@localhost"), kTesmoKrbKdcUnreachable,
                        "SSOStartLogin");
}

TEST_F(KerberosE2E, TamperedOrTruncatedMessagesAreRefusedAtEachStep) {
  // Takes the message by value, so the caller's original stays whole. The message must not be
  // empty, which pop_back requires; the same holds for flip_last and back.
  auto cut = [](Bytes message) {
    message.pop_back();
    return message;
  };
  auto flip_last = [](Bytes message) {
    // Flips the lowest bit, so the byte is sure to change while the length stays the same: 0x41
    // becomes 0x40.
    message.back() ^= 0x01;
    return message;
  };
  struct Case {
    const char* why;
    std::function<Bytes(Bytes)> change;
    uint32_t result;
  };
  const Case kCases[] = {
      {"cut short", cut, kTesmoKrbMalformedMessage},
      {"last byte changed", flip_last, kTesmoKrbAuthenticationFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const StepOutcome started = Start();
    ExpectProviderRefusal(Accept(c.change(started.message)), c.result,
                          "SSOAcceptLogin");
    // A new login, because the client's side can be tested only with a genuine answer from the
    // server, and the first message of the login above was spoilt on purpose.
    const StepOutcome again = Start();
    const StepOutcome accepted = Accept(again.message);
    ASSERT_TRUE(accepted.user);
    ExpectProviderRefusal(Continue(c.change(accepted.message)), c.result,
                          "SSOContinueLogin");
  }
}

// `ssotool check` walks the library's way to the provider and loads it.
TEST_F(KerberosE2E, SsotoolCheckPassesOnTheProvider) {
  // The tool is a separate process that gets just this environment, so the fixture's registry and
  // the realm's configuration reach it only through the two variables added below.
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  for (const char* name : {"TAMLIB_REGISTRY", "KRB5_CONFIG"})
    environment.push_back(std::string(name) + "=" + std::getenv(name));
  const quon_testing::ToolResult check =
      quon_testing::RunTool({QUON_SSOTOOL_PATH, "check"}, environment, "");
  EXPECT_EQ(check.exit_status, 0) << check.output;
}

// Through the session manager, which passes its caller's parameters to the
// provider and never configures it.
class KerberosSessionE2E : public KerberosE2E {
 protected:
  // The realm, alice's ticket and the wrapper come first. The skip is checked again because the
  // return in the base SetUp leaves only that function.
  void SetUp() override {
    KerberosE2E::SetUp();
    if (IsSkipped()) return;
    m_manager->InitPackage();
  }
  void TearDown() override {
    // Undone in reverse order: the manager's package ends before the base fixture ends the
    // wrapper's.
    if (!IsSkipped()) m_manager->TermPackage();
    KerberosE2E::TearDown();
  }

  // Without parameters the context is taken from the default cache. A refusal leaves as a
  // SessionManagerException, and the key is copied out before the local string goes.
  std::string Acquire(const AnsiParasArray& parameters = AnsiParasArray()) {
    SmartAnsiString key;
    // No test configures a provider under this name, so whatever the provider is told has to come
    // with the parameters of the call.
    m_manager->AcquireCurrentSecurityContext(SmartAnsiString("krb-e2e"),
                                             parameters, key);
    return key.c_str();
  }

  // One instance serves the whole process, so each InitPackage in SetUp needs its TermPackage, or
  // state would carry over into the next test.
  SSOSessionManager* const m_manager = SSOSessionManager::instance();
};

TEST_F(KerberosSessionE2E, AContextNeedsCredentials) {
  AnsiParasArray nothing_there(1);
  nothing_there.SetAt(
      0, AnsiParameter{"CredentialCache",
                       realm().CachePath("nothing-here").c_str(), 0});
  try {
    // Reaching the next line means that no exception came, and that is the failure being looked
    // for.
    Acquire(nothing_there);
    FAIL() << "a context without credentials";
  } catch (const SessionManagerException& xn) {
    SmartAnsiString details;
    xn.GetErrorDetails(details);
    EXPECT_EQ(xn.GetErrorCode(), MessageCode(kTesmoKrbNoCredentials));
    EXPECT_THAT(details.c_str(),
                StartsWith("SSOAcquireCurrentSecurityContext: "));
  }
  // The same call without the parameter succeeds, which shows that the cache named above caused
  // the refusal.
  EXPECT_THAT(Acquire(), StartsWith("LIBQUONSECURITY"));
}

TEST_F(KerberosSessionE2E, AThreadLogsInAsTheContextItImpersonates) {
  const std::string alice = Acquire();
  // From now on the default cache holds bob: the context keeps its copy.
  realm().Kinit("bob", realm().DefaultCache());

  constexpr int kLogins = 3;
  // Holds both threads until the impersonating one has switched, so that its logins can overlap
  // with those of the thread that did not.
  std::latch both(2);
  auto logins = [&](bool impersonate) {
    // The flag is captured by value, since this parameter is gone once the outer lambda returns.
    // The rest is captured by reference, which holds because both futures are waited for before
    // those locals are destroyed.
    return std::async(std::launch::async, [&, impersonate] {
      std::vector<std::string> seen;
      if (impersonate) m_manager->Impersonate(SmartAnsiString(alice.c_str()));
      both.arrive_and_wait();
      for (int i = 0; i < kLogins; ++i) seen.push_back(LogIn());
      // Reverting on the same thread must bring back the default cache, so this extra login adds a
      // fourth entry, bob, after alice's three.
      if (impersonate) {
        m_manager->Revert(SmartAnsiString(alice.c_str()));
        seen.push_back(LogIn());
      }
      return seen;
    });
  };
  auto as_alice = logins(true);
  auto as_default = logins(false);
  EXPECT_EQ(as_alice.get(),
            (std::vector<std::string>{Alice(), Alice(), Alice(), Bob()}));
  EXPECT_EQ(as_default.get(), (std::vector<std::string>{Bob(), Bob(), Bob()}));
  // Released only after both results are in, so no thread still impersonates the context.
  m_manager->ReleaseSecurityContext(SmartAnsiString(alice.c_str()));
}

}  // namespace
}  // namespace tesmo_kerberos
