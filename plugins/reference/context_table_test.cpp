/*
 * Exercises ContextTable through its public calls: contexts are acquired, session keys attached,
 * impersonations nested and reverted, and contexts released singly, by provider or all together. A
 * refusal is checked by running the call inside ResultOf and comparing the code that comes back.
 * Each test builds its own table, so the sizes it expects count only the contexts it acquired
 * itself. Tests of per-thread behaviour start real threads and join them before checking what is
 * left.
 */
#include "plugins/reference/context_table.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "plugins/kit/interface_text.h"
#include "plugins/kit/test_result.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::Decimal;
using tesmo_kit::ResultOf;
using tesmo_kit::Widen;

namespace {

// An empty text passes, so the caller checks the length as well. Uppercase digits fail: "a0"
// passes and "A0" does not.
bool IsLowerHex(std::u16string_view text) {
  for (char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

TEST(ReferenceContextTable,
     AcquireCreatesAContextOfTheEffectiveUserWithARandomKey) {
  ContextTable table;
  const std::u16string key = table.AcquireCurrent(u"ref");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_TRUE(IsLowerHex(key));
  const std::optional<SecurityContext> context = table.Find(key);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->key, key);
  EXPECT_EQ(context->provider, u"ref");
  EXPECT_EQ(context->uid, geteuid());
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(context->user, Widen(account->pw_name));
  EXPECT_EQ(context->gid, account->pw_gid);

  // The set starts with the first key, so 100 further distinct keys make 101. A repeated key would
  // leave the set smaller.
  std::set<std::u16string> keys{key};
  for (int i = 0; i < 100; ++i) keys.insert(table.AcquireCurrent(u"ref"));
  EXPECT_EQ(keys.size(), 101u);
  EXPECT_EQ(table.size(), 101u);
}

TEST(ReferenceContextTable, SessionKeyStandsForItsContext) {
  ContextTable table;
  const std::u16string key = table.AcquireCurrent(u"ref");
  const std::u16string session = u"LIBQUONSECURITY" + key;
  EXPECT_FALSE(table.Lookup(session));
  table.Associate(key, session);
  EXPECT_TRUE(table.Lookup(session));
  EXPECT_TRUE(table.Lookup(key));
  // Found through a session key, the context still reports its own key, not the text it was looked
  // up by.
  EXPECT_EQ(table.Find(session)->key, key);
  // The same pair again is fine; so is a second session key.
  table.Associate(key, session);
  table.Associate(key, u"second");
  EXPECT_EQ(table.Find(u"second")->key, key);
}

// The first two cases offer a context key that is not a context's own, the third an empty session
// key, and the last two a text that already stands for another context. A context's own key counts
// as taken just as a session key does.
TEST(ReferenceContextTable, AssociateRefusesWhatCannotStandForTheContext) {
  ContextTable table;
  const std::u16string key = table.AcquireCurrent(u"ref");
  const std::u16string other = table.AcquireCurrent(u"ref");
  table.Associate(key, u"session");
  struct Case {
    const char* why;
    std::u16string context_key;
    std::u16string session_key;
    uint32_t result;
  };
  const Case kCases[] = {
      {"unknown context key", u"0123456789abcdef0123456789abcdef", u"s2",
       kTesmoRefUnknownKey},
      {"a session key in place of the context key", u"session", u"s2",
       kTesmoRefUnknownKey},
      {"empty session key", key, u"", kTesmoRefInvalidArgument},
      {"session key of another context", other, u"session", kTesmoRefKeyInUse},
      {"another context's own key", other, key, kTesmoRefKeyInUse},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ResultOf([&] { table.Associate(c.context_key, c.session_key); }),
              c.result);
  }
  // The refused calls must leave no trace: "session" still leads to the first context, and "s2",
  // which two cases tried to attach, stays unknown.
  EXPECT_EQ(table.Find(u"session")->key, key);
  EXPECT_FALSE(table.Lookup(u"s2"));
}

TEST(ReferenceContextTable, LookupKnowsOnlyWholeKeys) {
  ContextTable table;
  const std::u16string key = table.AcquireCurrent(u"ref");
  EXPECT_TRUE(table.Lookup(key));
  EXPECT_FALSE(table.Lookup(u""));
  // One digit short, one digit too many and a prefixed key must all miss, so neither a prefix nor
  // a suffix match is enough.
  EXPECT_FALSE(table.Lookup(key.substr(0, 31)));
  EXPECT_FALSE(table.Lookup(key + u"0"));
  EXPECT_FALSE(table.Lookup(u"LIBQUONSECURITY" + key));
}

TEST(ReferenceContextTable, ImpersonationNestsAndRevertsInOrder) {
  ContextTable table;
  const std::u16string a = table.AcquireCurrent(u"ref");
  const std::u16string b = table.AcquireCurrent(u"ref");
  table.Associate(b, u"session-b");
  EXPECT_FALSE(table.Impersonated());
  table.Impersonate(a);
  table.Impersonate(u"session-b");
  EXPECT_EQ(table.Impersonated()->key, b);
  // The thread now impersonates a and then b. Reverting a is refused because b came last, and the
  // refusal keeps both in place, as the two reverts below rely on.
  EXPECT_EQ(ResultOf([&] { table.Revert(a); }), kTesmoRefUnbalancedRevert);
  // Either key of the context reverts it.
  table.Revert(b);
  EXPECT_EQ(table.Impersonated()->key, a);
  table.Revert(a);
  EXPECT_FALSE(table.Impersonated());
  // The key is still known here, so the refusal is about balance and not about the key.
  EXPECT_EQ(ResultOf([&] { table.Revert(a); }), kTesmoRefUnbalancedRevert);
}

TEST(ReferenceContextTable, RefusesUnknownKeys) {
  ContextTable table;
  table.AcquireCurrent(u"ref");
  EXPECT_EQ(ResultOf([&] { table.Impersonate(u"nope"); }), kTesmoRefUnknownKey);
  // This thread impersonates nothing, so an unbalanced revert would be a possible answer too; the
  // unknown key has to be reported first.
  EXPECT_EQ(ResultOf([&] { table.Revert(u"nope"); }), kTesmoRefUnknownKey);
  EXPECT_EQ(ResultOf([&] { table.Release(u"nope"); }), kTesmoRefUnknownKey);
  EXPECT_EQ(table.size(), 1u);
}

TEST(ReferenceContextTable, ImpersonationBelongsToTheThread) {
  ContextTable table;
  const std::u16string key = table.AcquireCurrent(u"ref");
  table.Impersonate(key);
  // The new thread starts without an impersonation although its creator has one, and it cannot
  // revert its creator's.
  std::thread other([&] {
    EXPECT_FALSE(table.Impersonated());
    EXPECT_EQ(ResultOf([&] { table.Revert(key); }), kTesmoRefUnbalancedRevert);
    table.Impersonate(key);
    // This thread ends impersonating; that must not leak into anyone else.
  });
  other.join();
  EXPECT_EQ(table.Impersonated()->key, key);
  table.Revert(key);
  EXPECT_FALSE(table.Impersonated());
}

TEST(ReferenceContextTable, ReleaseTakesTheContextItsKeysAndItsImpersonations) {
  ContextTable table;
  const std::u16string a = table.AcquireCurrent(u"ref");
  const std::u16string b = table.AcquireCurrent(u"ref");
  table.Associate(a, u"session-a");
  table.Impersonate(b);
  table.Impersonate(a);
  // This thread ends while it still impersonates a, so the release below comes after a thread exit
  // that left an impersonation open.
  std::thread other([&] { table.Impersonate(a); });
  other.join();
  // Naming the context by a session key releases the whole context, not only that key. This
  // thread's impersonations shrink from b, a to just b.
  table.Release(u"session-a");
  EXPECT_FALSE(table.Lookup(a));
  EXPECT_FALSE(table.Lookup(u"session-a"));
  EXPECT_EQ(table.Impersonated()->key, b);
  EXPECT_EQ(ResultOf([&] { table.Release(a); }), kTesmoRefUnknownKey);
  // The session key is free again for another context.
  table.Associate(b, u"session-a");
  // The session key now stands for b, so it ends the impersonation that was begun with b's own key
  // before the two were associated.
  table.Revert(u"session-a");
  EXPECT_FALSE(table.Impersonated());
  EXPECT_EQ(table.size(), 1u);
}

TEST(ReferenceContextTable, ReleasesAllOrAllOfOneProvider) {
  ContextTable table;
  const std::u16string a1 = table.AcquireCurrent(u"a");
  const std::u16string a2 = table.AcquireCurrent(u"a");
  const std::u16string b = table.AcquireCurrent(u"b");
  // An empty provider name is accepted and is a provider of its own, which releasing "a" must
  // leave alone.
  const std::u16string unnamed = table.AcquireCurrent(u"");
  table.Associate(a1, u"session-a1");
  table.Impersonate(a2);
  EXPECT_EQ(table.ReleaseProvider(u"a"), 2u);
  // With nothing left to release the answer is 0, not an error.
  EXPECT_EQ(table.ReleaseProvider(u"a"), 0u);
  EXPECT_FALSE(table.Lookup(u"session-a1"));
  EXPECT_FALSE(table.Lookup(a2));
  EXPECT_FALSE(table.Impersonated());
  EXPECT_TRUE(table.Lookup(b));
  EXPECT_TRUE(table.Lookup(unnamed));
  table.Impersonate(b);
  table.ReleaseAll();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.Lookup(b));
  EXPECT_FALSE(table.Impersonated());
}

TEST(ReferenceContextTable,
     ManyThreadsAcquireImpersonateRevertAndReleaseAtOnce) {
  ContextTable table;
  const std::u16string shared = table.AcquireCurrent(u"shared");
  constexpr int kThreads = 12;
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Taking t modulo 3 spreads the 12 threads over p0, p1 and p2, so four threads share each
      // provider name.
      const std::u16string provider = u"p" + Decimal(t % 3);
      for (int round = 0; round < kRounds; ++round) {
        const std::u16string key = table.AcquireCurrent(provider);
        const std::u16string session = u"LIBQUONSECURITY" + key;
        table.Associate(key, session);
        // All workers impersonate the same shared context at once, each with its own context
        // nested on top. Seeing another thread's impersonation would show up as a wrong key in the
        // checks below.
        table.Impersonate(shared);
        table.Impersonate(session);
        if (table.Impersonated()->key != key) ++failures;
        table.Revert(key);
        if (table.Impersonated()->key != shared) ++failures;
        table.Revert(shared);
        if (table.Impersonated()) ++failures;
        if (!table.Lookup(session)) ++failures;
        // Released through the session key, so the check that follows shows that the context's own
        // key went as well.
        table.Release(session);
        if (table.Lookup(key)) ++failures;
      }
    });
  }
  // Sweeping another provider meanwhile must not disturb them.
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      table.AcquireCurrent(u"swept");
      table.ReleaseProvider(u"swept");
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Each worker released what it acquired and the sweeper removed its own contexts, so only the
  // shared one remains.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_TRUE(table.Lookup(shared));
}

}  // namespace
}  // namespace tesmo_reference
