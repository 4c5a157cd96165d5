// Security contexts and impersonation, through the package as the entry
// points use it, against a real KDC.
#include "plugins/kerberos/security_contexts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include "plugins/kerberos/credentials.h"
#include "plugins/kerberos/kerberos_package.h"
#include "plugins/kerberos/kerberos_test_util.h"

namespace tesmo_kerberos {
namespace {

constexpr char kClient[] = "client";
constexpr char kServer[] = "server";

// Runs one package as both sides of a login: kClient uses whatever credentials the calling thread
// has, and kServer accepts with the keytab of kService. The principal the server reports therefore
// shows which user the thread acts as.
class SecurityContextsTest : public KerberosRealmTest {
 protected:
  void SetUp() override {
    KerberosRealmTest::SetUp();
    // Asked again here because a skip in the base SetUp returns from that function only.
    if (IsSkipped()) return;
    package_.Init();
    package_.InitProvider(kClient, {});
    package_.InitProvider(kServer,
                          {{"Keytab", realm().ServiceKeytab(kService)}});
  }

  // Who the server sees when this thread logs in as the client provider.
  std::string LogInAsClient() {
    const StartedLogin started =
        package_.StartLogin(kClient, "", "svc@localhost");
    const AcceptedLogin accepted =
        package_.AcceptLogin(kServer, "", started.message);
    EXPECT_TRUE(package_.ContinueLogin(kClient, accepted.reply).empty());
    return accepted.user ? accepted.user->principal : "";
  }

  uint32_t LoginResult() {
    return ResultOf([this] { LogInAsClient(); });
  }

  // Like kdestroy of the default cache.
  void DestroyDefaultCache() {
    // remove needs a plain path, so the first five characters are cut off, which fits a cache name
    // of the form FILE:path.
    std::remove(realm().DefaultCache().substr(5).c_str());
  }

  // A cache apart from the default one, so bob's credentials can exist beside alice's.
  std::string BobCache() {
    const std::string cache = realm().CachePath("bob");
    realm().Kinit("bob", cache);
    return cache;
  }

  KerberosPackage package_;
};

TEST_F(SecurityContextsTest, KeepsItsOwnCopyOfTheCredentials) {
  const std::string key = package_.AcquireCurrentSecurityContext(kClient, {});
  // The user's cache goes and comes back with someone else in it.
  DestroyDefaultCache();
  realm().Kinit("bob", realm().DefaultCache());

  package_.Impersonate(key);
  // Still alice although the default cache now holds bob, so the context reads its own copy. The
  // login after Revert shows bob, so the thread is back on the default cache.
  EXPECT_EQ(LogInAsClient(), Alice());
  package_.Revert(key);
  EXPECT_EQ(LogInAsClient(), realm().Principal("bob"));
}

// Each thread logs in five times under its own user while the other does the same; a cache name
// shared between threads would mix the users up.
TEST_F(SecurityContextsTest, ImpersonatesTwoUsersOnTwoThreadsAtOnce) {
  const std::string alice = package_.AcquireCurrentSecurityContext(kClient, {});
  // The chain of the call names the cache, as the session manager passes it.
  const std::string bob = package_.AcquireCurrentSecurityContext(
      "elsewhere", {{"CredentialCache", BobCache()}});
  // With no default cache left, a login after Revert has to fail, which is how each thread shows
  // that it no longer impersonates.
  DestroyDefaultCache();

  constexpr int kLoginsEach = 5;
  // Neither thread logs in before both impersonations are in place.
  std::latch start(2);
  auto as = [&](const std::string& key) {
    // std::launch::async is needed: a deferred call would run inside get() on the test's own
    // thread and wait at the latch for a partner that never starts.
    return std::async(std::launch::async, [&, key] {
      std::vector<std::string> seen;
      package_.Impersonate(key);
      start.arrive_and_wait();
      for (int i = 0; i < kLoginsEach; ++i) seen.push_back(LogInAsClient());
      package_.Revert(key);
      seen.push_back(ResultOf([this] { LogInAsClient(); }) ==
                             kTesmoKrbNoCredentials
                         ? "reverted"
                         : "still impersonating");
      return seen;
    });
  };
  auto alice_thread = as(alice);
  auto bob_thread = as(bob);
  // Five times the user's principal, then the word for the failed login after Revert.
  std::vector<std::string> as_alice(kLoginsEach, Alice());
  std::vector<std::string> as_bob(kLoginsEach, realm().Principal("bob"));
  as_alice.push_back("reverted");
  as_bob.push_back("reverted");
  EXPECT_EQ(alice_thread.get(), as_alice);
  EXPECT_EQ(bob_thread.get(), as_bob);
  // This thread never impersonated, and its default cache is gone.
  EXPECT_EQ(LoginResult(), kTesmoKrbNoCredentials);
}

TEST_F(SecurityContextsTest, NestsImpersonationsAndRevertsInOrder) {
  const std::string alice = package_.AcquireCurrentSecurityContext(kClient, {});
  const std::string bob = package_.AcquireCurrentSecurityContext(
      kClient, {{"CredentialCache", BobCache()}});
  DestroyDefaultCache();

  package_.Impersonate(alice);
  package_.Impersonate(bob);
  EXPECT_EQ(LogInAsClient(), realm().Principal("bob"));
  // alice is on the stack but not on top, so her Revert is refused. The stack stays as it was, as
  // the Revert of bob that follows shows.
  EXPECT_EQ(ResultOf([&] { package_.Revert(alice); }),
            kTesmoKrbUnbalancedRevert);
  package_.Revert(bob);
  EXPECT_EQ(LogInAsClient(), Alice());
  package_.Revert(alice);
  EXPECT_EQ(LoginResult(), kTesmoKrbNoCredentials);
  // The key still resolves, so this refusal comes from the empty stack and not from an unknown
  // key.
  EXPECT_EQ(ResultOf([&] { package_.Revert(alice); }),
            kTesmoKrbUnbalancedRevert);
}

TEST_F(SecurityContextsTest, ReleasingAContextEndsItsImpersonationsEverywhere) {
  const std::string key = package_.AcquireCurrentSecurityContext(kClient, {});
  DestroyDefaultCache();
  // Two promises fix the order: the other thread logs in as alice, this one releases the context,
  // and only then does the other go on.
  std::promise<void> impersonating;
  std::promise<void> released;
  auto other = std::async(std::launch::async, [&] {
    package_.Impersonate(key);
    const std::string before = LogInAsClient();
    impersonating.set_value();
    released.get_future().wait();
    // Even the thread's own GSS-API use finds the credentials gone...
    const uint32_t own = ResultOf(
        [] { AcquireInitiator("", "the thread's cache", Krb5Mechanism()); });
    // ...and the provider's next call puts the thread back on its own.
    const uint32_t login = LoginResult();
    // The release took the key out of the table, so Revert fails on the key before it checks what
    // is on top of the stack.
    const uint32_t revert = ResultOf([&] { package_.Revert(key); });
    // The first entry is 0 when the login before the release was alice's; the others are the error
    // codes in the order they were met.
    return std::vector<uint32_t>{before == Alice() ? 0u : 1u, own, login,
                                 revert};
  });
  impersonating.get_future().wait();
  package_.ReleaseSecurityContext(key);
  released.set_value();
  EXPECT_EQ(other.get(), (std::vector<uint32_t>{0, kTesmoKrbNoCredentials,
                                                kTesmoKrbNoCredentials,
                                                kTesmoKrbUnknownKey}));
}

TEST_F(SecurityContextsTest, RefusesWithoutCredentialsOrWithExpiredOnes) {
  const std::string short_lived = realm().CachePath("short-lived");
  realm().Kinit("bob", short_lived, 2);
  DestroyDefaultCache();
  EXPECT_EQ(
      ResultOf([&] { package_.AcquireCurrentSecurityContext(kClient, {}); }),
      kTesmoKrbNoCredentials);
  EXPECT_EQ(
      ResultOf([&] {
        // The default cache is gone, yet the answer is not kTesmoKrbNoCredentials: a bad parameter
        // is reported before missing credentials are.
        package_.AcquireCurrentSecurityContext(kClient, {{"Nonsense", "x"}});
      }),
      kTesmoKrbBadParameter);
  // Outlasts the short-lived ticket, which was requested with a lifetime of 2 and is used only
  // after 2.5 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(ResultOf([&] {
              package_.AcquireCurrentSecurityContext(
                  kClient, {{"CredentialCache", short_lived}});
            }),
            kTesmoKrbCredentialsExpired);
}

TEST_F(SecurityContextsTest, KeysStandForTheirContextUntilReleased) {
  // A table of its own, without the package around it, so keys and provider names can be exercised
  // directly.
  SecurityContexts contexts;
  const std::string first = contexts.AcquireCurrent("p", "", "cache");
  const std::string second = contexts.AcquireCurrent("p", "", "cache");
  const std::string other = contexts.AcquireCurrent("q", "", "cache");
  for (const std::string& key : {first, second, other}) {
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // first and second come from the same provider and cache and still get separate contexts and
  // keys.
  EXPECT_EQ(std::set<std::string>({first, second, other}).size(), 3u);
  EXPECT_EQ(contexts.PrincipalOf(first), Alice());

  contexts.Associate(first, "session-1");
  EXPECT_NO_THROW(contexts.Associate(first, "session-1"));
  // The key already stands for this context as its own key, so the call changes nothing.
  EXPECT_NO_THROW(contexts.Associate(first, first));
  EXPECT_EQ(ResultOf([&] { contexts.Associate(second, "session-1"); }),
            kTesmoKrbKeyInUse);
  // Own keys count as taken too: first cannot become a session key of the second context.
  EXPECT_EQ(ResultOf([&] { contexts.Associate(second, first); }),
            kTesmoKrbKeyInUse);
  // session-1 does resolve, but the first argument must be a context's own key.
  EXPECT_EQ(ResultOf([&] { contexts.Associate("session-1", "session-2"); }),
            kTesmoKrbUnknownKey);
  EXPECT_EQ(ResultOf([&] { contexts.Associate(first, ""); }),
            kTesmoKrbInvalidArgument);
  EXPECT_TRUE(contexts.Lookup("session-1"));
  EXPECT_FALSE(contexts.Lookup("session-2"));
  EXPECT_EQ(ResultOf([&] { contexts.Impersonate("session-2"); }),
            kTesmoKrbUnknownKey);

  // Releasing by a session key ends the whole context, so its own key goes too. Provider p then
  // has one context left, hence the 1 below, and q's is untouched until ReleaseAll.
  contexts.Release("session-1");
  EXPECT_FALSE(contexts.Lookup(first));
  EXPECT_FALSE(contexts.Lookup("session-1"));
  EXPECT_EQ(ResultOf([&] { contexts.Release(first); }), kTesmoKrbUnknownKey);
  EXPECT_EQ(contexts.ReleaseProvider("p"), 1u);
  EXPECT_TRUE(contexts.Lookup(other));
  contexts.ReleaseAll();
  EXPECT_EQ(contexts.size(), 0u);
}

TEST_F(SecurityContextsTest, TermEndsEverythingAndRefusesUntilInit) {
  const std::string key = package_.AcquireCurrentSecurityContext(kClient, {});
  package_.Term();
  // Between Term and Init a lookup throws instead of answering false.
  EXPECT_EQ(ResultOf([&] { package_.LookupSecurityContext(key); }),
            kTesmoKrbNotInitialized);
  // Init brings back neither contexts nor providers: the old key is unknown, and kClient would
  // need InitProvider again before it could start a login.
  package_.Init();
  EXPECT_FALSE(package_.LookupSecurityContext(key));
  EXPECT_EQ(
      ResultOf([&] { package_.StartLogin(kClient, "", "svc@localhost"); }),
      kTesmoKrbUnknownProvider);
}

}  // namespace
}  // namespace tesmo_kerberos
