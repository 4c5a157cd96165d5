#include "plugins/reference/replay_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tesmo_reference {
namespace {

using Holder = ReplayGuard::Holder;
using Millis = ReplayGuard::Millis;

ExchangeId Id(uint32_t n) {
  ExchangeId id{};
  for (size_t i = 0; i < sizeof n; ++i)
    id[i] = static_cast<uint8_t>(n >> (8 * i));
  return id;
}

// An id whose first byte, the one an attacker sees and could aim with, is
// `first`.
ExchangeId IdStartingWith(uint8_t first, uint32_t n) {
  ExchangeId id = Id(n);
  id[sizeof n] = first;
  std::swap(id[0], id[sizeof n]);
  return id;
}

constexpr Millis kLifetime{1000};
constexpr Holder kAlice = 1;
constexpr Holder kBob = 2;
constexpr size_t kSplit = ReplayGuard::kShards * ReplayGuard::kMinShardCapacity;

TEST(ReferenceReplayGuard,
     RefusesASecondProofOfTheSameChallengeUntilItExpires) {
  ReplayGuard guard(8, 8, kLifetime);
  EXPECT_TRUE(guard.Record(Id(1), kAlice, Millis(100), Millis(150)));
  EXPECT_FALSE(guard.Record(Id(1), kAlice, Millis(100), Millis(160)));
  // Another challenge of the same moment is another challenge.
  EXPECT_TRUE(guard.Record(Id(2), kBob, Millis(100), Millis(170)));
  EXPECT_EQ(guard.size(), 2u);
  // Expired challenges are refused and their ids forgotten.
  EXPECT_FALSE(guard.Accepts(Id(1), Millis(100), Millis(1100)));
  EXPECT_FALSE(guard.Record(Id(1), kAlice, Millis(100), Millis(1100)));
  EXPECT_EQ(guard.size(), 0u);
}

TEST(ReferenceReplayGuard, AcceptsChallengesOnlyWithinTheirLifetime) {
  const ReplayGuard guard(8, 8, kLifetime);
  struct Case {
    const char* why;
    Millis issued;
    Millis now;
    bool accepted;
  };
  const Case kCases[] = {
      {"just issued", Millis(500), Millis(500), true},
      {"a moment before the end", Millis(500), Millis(1499), true},
      {"at the end", Millis(500), Millis(1500), false},
      {"issued in the future", Millis(501), Millis(500), false},
      {"issued at the clock's start", Millis(0), Millis(10), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(guard.Accepts(Id(1), c.issued, c.now), c.accepted);
  }
}

// The replay read the clock a moment before its challenge's end; another
// login of the same shard then came, a moment after the end, and swept the
// id out as expired. The replay is judged at the shard's time, which has
// moved on, not at its own earlier reading.
TEST(ReferenceReplayGuard,
     AProofSweptOutAsExpiredStaysRefusedForEarlierClocks) {
  for (const Holder sweeper : {kAlice, kBob}) {
    SCOPED_TRACE(sweeper);
    ReplayGuard guard(8, 8, kLifetime);
    ASSERT_TRUE(guard.Record(Id(1), kAlice, Millis(0), Millis(10)));
    ASSERT_TRUE(guard.Record(Id(2), sweeper, Millis(900), Millis(1001)));
    EXPECT_FALSE(guard.Accepts(Id(1), Millis(0), Millis(999)));
    EXPECT_FALSE(guard.Record(Id(1), kAlice, Millis(0), Millis(999)));
    // Nor does the shard's time go back for anyone else.
    EXPECT_FALSE(guard.Record(Id(3), kBob, Millis(1), Millis(999)));
    EXPECT_TRUE(guard.Record(Id(4), kBob, Millis(995), Millis(990)));
  }
}

// The same with real threads: each replay reads the clock just before its
// challenge's end and is held up past it, while another thread completes
// logins of the same shard (a guard this small has one) all the while.
TEST(ReferenceReplayGuard,
     AReplayAtTheLifetimesEdgeIsRefusedUnderConcurrentLogins) {
  constexpr Millis kShortLifetime{20};
  constexpr int kReplayers = 4;
  constexpr int kAttemptsEach = 8;
  ReplayGuard guard(1024, 1024, kShortLifetime);
  auto now = [] {
    return std::chrono::duration_cast<Millis>(
        std::chrono::steady_clock::now().time_since_epoch());
  };
  std::atomic<bool> done{false};
  std::atomic<int> accepted_twice{0};
  std::thread logins([&] {
    for (uint32_t n = 1u << 24; !done.load(); ++n) {
      guard.Record(Id(n), kBob, now(), now());
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  std::vector<std::thread> replayers;
  for (uint32_t r = 0; r < kReplayers; ++r) {
    replayers.emplace_back([&, r] {
      for (uint32_t attempt = 0; attempt < kAttemptsEach; ++attempt) {
        const ExchangeId id = Id(r * kAttemptsEach + attempt);
        const Millis issued = now();
        if (!guard.Record(id, kAlice, issued, issued)) continue;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            issued + kShortLifetime - Millis(1)));
        const Millis read = now();
        std::this_thread::sleep_for(Millis(3));
        if (guard.Accepts(id, issued, read) &&
            guard.Record(id, kAlice, issued, read))
          ++accepted_twice;
      }
    });
  }
  for (std::thread& replayer : replayers) replayer.join();
  done = true;
  logins.join();
  EXPECT_EQ(accepted_twice.load(), 0);
}

// A full guard forgets the oldest challenge's id, and refuses from then on
// every challenge of its holder issued no later, so that nothing forgotten
// can come back.
TEST(ReferenceReplayGuard, WhenFullForgetsTheOldestAndRefusesWhatItForgot) {
  ReplayGuard guard(3, 3, kLifetime);
  ASSERT_TRUE(guard.Record(Id(2), kAlice, Millis(20), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(1), kAlice, Millis(10), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(3), kAlice, Millis(30), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(4), kAlice, Millis(40), Millis(50)));
  EXPECT_EQ(guard.size(), 3u);
  EXPECT_FALSE(guard.Record(Id(1), kAlice, Millis(10), Millis(60)));
  EXPECT_FALSE(guard.Record(Id(7), kAlice, Millis(10), Millis(60)));
  EXPECT_FALSE(guard.Record(Id(9), kAlice, Millis(5), Millis(60)));
  // Later ones are still remembered.
  EXPECT_FALSE(guard.Record(Id(2), kAlice, Millis(20), Millis(60)));

  // A new proof older than all it remembers is accepted once: the mark
  // moves up to it instead.
  ASSERT_TRUE(guard.Record(Id(5), kAlice, Millis(15), Millis(60)));
  EXPECT_FALSE(guard.Record(Id(5), kAlice, Millis(15), Millis(61)));
  EXPECT_EQ(guard.size(), 3u);
  EXPECT_FALSE(guard.Record(Id(2), kAlice, Millis(20), Millis(61)));
}

// One holder completing logins as fast as it can forgets only its own
// older ids, and only its own older challenges are refused: another user's
// challenge from before the flood is still accepted, and what the guard
// holds stays bounded.
TEST(ReferenceReplayGuard, OneHolderAtItsShareForgetsOnlyItsOwn) {
  constexpr size_t kCapacity = 8;
  constexpr size_t kHolderCapacity = 4;
  ReplayGuard guard(kCapacity, kHolderCapacity, kLifetime);
  ASSERT_TRUE(guard.Record(Id(1), kBob, Millis(1), Millis(1)));
  // Bob's next challenge was issued at 2 and is still being answered.
  for (uint32_t n = 0; n < 100; ++n) {
    ASSERT_TRUE(
        guard.Record(Id(100 + n), kAlice, Millis(3 + n), Millis(3 + n)));
    EXPECT_LE(guard.held_by(kAlice), kHolderCapacity);
  }
  EXPECT_TRUE(guard.Record(Id(2), kBob, Millis(2), Millis(110)));
  EXPECT_FALSE(guard.Record(Id(1), kBob, Millis(1), Millis(110)));
  // Alice's own challenges from before her last few are refused.
  EXPECT_FALSE(guard.Record(Id(99), kAlice, Millis(90), Millis(110)));
  EXPECT_TRUE(guard.Record(Id(98), kAlice, Millis(110), Millis(110)));
  EXPECT_EQ(guard.held_by(kBob), 2u);
  EXPECT_LE(guard.size(), kCapacity);
}

// Several holders at their share fill the shard: it forgets from the one
// that holds the most, and the others' older challenges stay acceptable.
TEST(ReferenceReplayGuard, AFullShardForgetsFromItsLargestHolder) {
  ReplayGuard guard(6, 3, kLifetime);
  constexpr Holder kCarol = 3;
  ASSERT_TRUE(guard.Record(Id(1), kAlice, Millis(10), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(2), kAlice, Millis(11), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(3), kAlice, Millis(12), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(4), kBob, Millis(20), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(5), kBob, Millis(21), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(6), kCarol, Millis(30), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(7), kCarol, Millis(31), Millis(50)));
  EXPECT_EQ(guard.size(), 6u);
  EXPECT_EQ(guard.held_by(kAlice), 2u);
  EXPECT_FALSE(guard.Record(Id(1), kAlice, Millis(10), Millis(60)));
  EXPECT_FALSE(guard.Record(Id(8), kAlice, Millis(10), Millis(60)));
  EXPECT_TRUE(guard.Record(Id(9), kBob, Millis(5), Millis(60)));
}

// The shard of an id is not its first byte: ids that all start with the
// same byte spread over the shards, so that nobody fills one by completing
// only the logins whose ids land there. Every id stays refused either way.
TEST(ReferenceReplayGuard, IdsAimedAtOneShardSpreadOverAll) {
  ReplayGuard guard(kSplit, kSplit, kLifetime);
  constexpr uint32_t kAimed = 2 * ReplayGuard::kMinShardCapacity;
  for (uint32_t n = 0; n < kAimed; ++n)
    ASSERT_TRUE(
        guard.Record(IdStartingWith(7, n), n, Millis(1 + n), Millis(600)));
  EXPECT_EQ(guard.size(), kAimed);
  for (uint32_t n = 0; n < kAimed; ++n)
    EXPECT_FALSE(
        guard.Record(IdStartingWith(7, n), n, Millis(1 + n), Millis(601)));
}

// However many proofs come, of one user or of many, the guard holds at
// most its bound and any one user at most its share, and refuses every
// proof it has ever accepted.
TEST(ReferenceReplayGuard, StaysBoundedAndRefusesEveryAcceptedProofAgain) {
  constexpr size_t kHolderCapacity = kSplit / 4;
  ReplayGuard guard(kSplit, kHolderCapacity, kLifetime);
  struct Accepted {
    ExchangeId id;
    Holder holder;
    Millis issued;
  };
  std::vector<Accepted> accepted;
  for (uint32_t n = 0; n < 3 * kSplit; ++n) {
    // Alice takes half of all; the rest come from fifty others.
    const Holder holder = n % 2 == 0 ? kAlice : 10 + n % 100;
    const Millis issued(n / 16);
    if (guard.Record(Id(n), holder, issued, issued))
      accepted.push_back({Id(n), holder, issued});
    ASSERT_LE(guard.held_by(kAlice), kHolderCapacity);
  }
  EXPECT_EQ(accepted.size(), 3 * kSplit);
  EXPECT_LE(guard.size(), kSplit);
  for (const Accepted& a : accepted)
    EXPECT_FALSE(
        guard.Record(a.id, a.holder, a.issued, Millis(3 * kSplit / 16)));
}

}  // namespace
}  // namespace tesmo_reference
