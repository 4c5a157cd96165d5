/*
 * Tests PendingExchanges with a clock that moves only when a test advances now_, so expiry is
 * exact and needs no waiting. The fixture's table holds 3 exchanges and refuses more; one test
 * builds its own table that evicts instead.
 */
#include "plugins/kerberos/pending_exchanges.h"

#include <gtest/gtest.h>

#include "plugins/kerberos/kerberos_test_util.h"

namespace tesmo_kerberos {
namespace {

using std::chrono::seconds;

class PendingExchangesTest : public ::testing::Test {
 protected:
  // The deadline counts from now_ at the time of this call, so exchanges made after the clock has
  // moved expire later. The security context and names keep their defaults, as the table never
  // looks at them.
  PendingExchange Exchange(const std::string& provider, uint64_t generation,
                           seconds lifetime = seconds(60)) {
    PendingExchange exchange;
    exchange.provider = provider;
    exchange.generation = generation;
    exchange.deadline = now_ + lifetime;
    return exchange;
  }
  // Sets the first byte to `n` and the rest to zero, so different numbers give different ids.
  static ExchangeId Id(uint8_t n) { return ExchangeId{n}; }

  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  // The lambda reads now_ through `this` on each call, so a test's change to now_ takes effect at
  // once.
  PendingExchanges exchanges_{[this] { return now_; }, 3};
};

TEST_F(PendingExchangesTest, HandsAnExchangeOutOnce) {
  exchanges_.Put(Id(1), Exchange("a", 7));
  EXPECT_TRUE(exchanges_.Take(Id(1), "a", 7).has_value());
  EXPECT_FALSE(exchanges_.Take(Id(1), "a", 7).has_value());
}

TEST_F(PendingExchangesTest, LeavesAnExchangeToItsOwnProviderAndGeneration) {
  exchanges_.Put(Id(1), Exchange("a", 7));
  // Each of these three differs from the stored exchange in one respect; the last Take proves that
  // none of them removed it.
  EXPECT_FALSE(exchanges_.Take(Id(1), "b", 7).has_value());
  EXPECT_FALSE(exchanges_.Take(Id(1), "a", 8).has_value());
  EXPECT_FALSE(exchanges_.Take(Id(2), "a", 7).has_value());
  EXPECT_TRUE(exchanges_.Take(Id(1), "a", 7).has_value());
}

TEST_F(PendingExchangesTest, DropsAnExchangeAtItsDeadline) {
  exchanges_.Put(Id(1), Exchange("a", 7, seconds(5)));
  // Lands exactly on the deadline, the first moment that counts as expired.
  now_ += seconds(5);
  EXPECT_FALSE(exchanges_.Take(Id(1), "a", 7).has_value());
  // Take erases the entry before it checks the deadline, so the refused exchange is gone too.
  EXPECT_EQ(exchanges_.size(), 0u);
}

TEST_F(PendingExchangesTest, IsBoundedButMakesRoomByDroppingExpiredOnes) {
  for (uint8_t n = 1; n <= 3; ++n)
    exchanges_.Put(Id(n), Exchange("a", 7, seconds(n)));
  EXPECT_EQ(ResultOf([&] { exchanges_.Put(Id(4), Exchange("a", 7)); }),
            kTesmoKrbTooManyExchanges);
  // The deadlines are 1, 2 and 3 seconds from the start, so only the first has expired and the
  // next Put sweeps out just that one.
  now_ += seconds(1);
  EXPECT_NO_THROW(exchanges_.Put(Id(4), Exchange("a", 7)));
  EXPECT_FALSE(exchanges_.Take(Id(1), "a", 7).has_value());
  EXPECT_TRUE(exchanges_.Take(Id(2), "a", 7).has_value());
}

TEST_F(PendingExchangesTest, MadeToDropTheOldestMakesRoomInsteadOfRefusing) {
  PendingExchanges dropping([this] { return now_; }, 3, Overflow::kDropOldest);
  for (uint8_t n = 1; n <= 3; ++n) {
    dropping.Put(Id(n), Exchange("a", 7));
    // Spreads the deadlines to 60, 61 and 62 seconds after the start. At 3 seconds none has
    // expired, so the fourth Put has to evict, and picks Id(1).
    now_ += seconds(1);
  }
  EXPECT_NO_THROW(dropping.Put(Id(4), Exchange("a", 7)));
  EXPECT_EQ(dropping.size(), 3u);
  EXPECT_FALSE(dropping.Take(Id(1), "a", 7).has_value());
  for (uint8_t n = 2; n <= 4; ++n)
    EXPECT_TRUE(dropping.Take(Id(n), "a", 7).has_value());
}

TEST_F(PendingExchangesTest, RefusesASecondExchangeUnderTheSameId) {
  exchanges_.Put(Id(1), Exchange("a", 7));
  EXPECT_EQ(ResultOf([&] { exchanges_.Put(Id(1), Exchange("a", 7)); }),
            kTesmoKrbUnexpectedMessage);
  // One of 3 places is taken, so the refusal came from the duplicate id and not from a full table.
  EXPECT_EQ(exchanges_.size(), 1u);
}

TEST_F(PendingExchangesTest, DropsAProvidersExchangesOrAll) {
  exchanges_.Put(Id(1), Exchange("a", 7));
  exchanges_.Put(Id(2), Exchange("b", 7));
  exchanges_.DropProvider("a");
  EXPECT_FALSE(exchanges_.Take(Id(1), "a", 7).has_value());
  EXPECT_EQ(exchanges_.size(), 1u);
  exchanges_.Clear();
  EXPECT_EQ(exchanges_.size(), 0u);
}

}  // namespace
}  // namespace tesmo_kerberos
