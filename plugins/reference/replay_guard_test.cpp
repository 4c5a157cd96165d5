#include "plugins/reference/replay_guard.h"

#include <gtest/gtest.h>

namespace tesmo_reference {
namespace {

using Millis = ReplayGuard::Millis;

ExchangeId Id(uint8_t n) {
  ExchangeId id{};
  id[0] = n;
  return id;
}

constexpr Millis kLifetime{1000};

TEST(ReferenceReplayGuard,
     RefusesASecondProofOfTheSameChallengeUntilItExpires) {
  ReplayGuard guard(8, kLifetime);
  EXPECT_TRUE(guard.Record(Id(1), Millis(100), Millis(150)));
  EXPECT_FALSE(guard.Record(Id(1), Millis(100), Millis(160)));
  // Another challenge of the same moment is another challenge.
  EXPECT_TRUE(guard.Record(Id(2), Millis(100), Millis(170)));
  EXPECT_EQ(guard.size(), 2u);
  // Expired challenges are refused and their ids forgotten.
  EXPECT_FALSE(guard.Accepts(Id(1), Millis(100), Millis(1100)));
  EXPECT_FALSE(guard.Record(Id(1), Millis(100), Millis(1100)));
  EXPECT_EQ(guard.size(), 0u);
}

TEST(ReferenceReplayGuard, AcceptsChallengesOnlyWithinTheirLifetime) {
  const ReplayGuard guard(8, kLifetime);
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

// A full guard forgets the oldest challenge's id, and refuses from then on
// every challenge issued no later, so that nothing forgotten can come back.
TEST(ReferenceReplayGuard, WhenFullForgetsTheOldestAndRefusesWhatItForgot) {
  ReplayGuard guard(3, kLifetime);
  ASSERT_TRUE(guard.Record(Id(2), Millis(20), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(1), Millis(10), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(3), Millis(30), Millis(50)));
  ASSERT_TRUE(guard.Record(Id(4), Millis(40), Millis(50)));
  EXPECT_EQ(guard.size(), 3u);
  EXPECT_FALSE(guard.Record(Id(1), Millis(10), Millis(60)));
  EXPECT_FALSE(guard.Accepts(Id(7), Millis(10), Millis(60)));
  EXPECT_FALSE(guard.Record(Id(9), Millis(5), Millis(60)));
  // Later ones are still remembered, or still accepted when new.
  EXPECT_FALSE(guard.Record(Id(2), Millis(20), Millis(60)));
  EXPECT_TRUE(guard.Accepts(Id(7), Millis(11), Millis(60)));

  // A new proof older than all it remembers is accepted once: the mark
  // moves up to it instead.
  ASSERT_TRUE(guard.Record(Id(5), Millis(15), Millis(60)));
  EXPECT_FALSE(guard.Record(Id(5), Millis(15), Millis(61)));
  EXPECT_EQ(guard.size(), 3u);
  EXPECT_FALSE(guard.Record(Id(2), Millis(20), Millis(61)));
}

// A guard large enough to be split forgets, when one shard is full, only
// that shard's oldest, and refuses only that shard's older challenges; the
// forgotten id itself can never come back.
TEST(ReferenceReplayGuard, ASplitGuardForgetsWithinTheFullShardOnly) {
  constexpr size_t kShardCapacity = ReplayGuard::kMinShardCapacity;
  ReplayGuard guard(ReplayGuard::kShards * kShardCapacity, kLifetime);
  auto InShard = [](uint8_t shard, size_t n) {
    ExchangeId id{};
    id[0] = shard;
    id[1] = static_cast<uint8_t>(n);
    id[2] = static_cast<uint8_t>(n >> 8);
    return id;
  };
  for (size_t n = 0; n <= kShardCapacity; ++n) {
    ASSERT_TRUE(guard.Record(InShard(0, n), Millis(1 + n), Millis(500)));
  }
  EXPECT_EQ(guard.size(), kShardCapacity);
  EXPECT_FALSE(guard.Accepts(InShard(0, 999), Millis(1), Millis(500)));
  EXPECT_FALSE(guard.Record(InShard(0, 0), Millis(1), Millis(500)));
  EXPECT_TRUE(guard.Accepts(InShard(1, 0), Millis(1), Millis(500)));
  EXPECT_TRUE(guard.Record(InShard(1, 0), Millis(1), Millis(500)));
  EXPECT_TRUE(guard.Accepts(InShard(0, 999), Millis(2), Millis(500)));
}

}  // namespace
}  // namespace tesmo_reference
