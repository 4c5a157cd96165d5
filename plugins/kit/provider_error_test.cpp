/*
 * Checks that an error trims its arguments and that recorded failures stay separate by result code
 * and by thread. The store outlives a single test on the same thread, so the second test clears it
 * before and after use.
 */
#include "plugins/kit/provider_error.h"

#include <gtest/gtest.h>

#include <thread>

namespace tesmo_kit {
namespace {

constexpr uint32_t kBadParameter = 105;
constexpr uint32_t kUnknownKey = 103;

TEST(KitProviderError, CarriesAtMostThreeArguments) {
  ProviderError error(kBadParameter, 7105, {u"1", u"2", u"3", u"4"},
                      u"details");
  EXPECT_EQ(error.description().args,
            (std::vector<std::u16string>{u"1", u"2", u"3"}));
  EXPECT_EQ(error.description().msg_code, 7105);
  EXPECT_EQ(error.result(), kBadParameter);
}

TEST(KitThreadErrors, KeepsTheLastFailureOfEachCodeOnItsThread) {
  ThreadErrors::Clear();
  EXPECT_FALSE(ThreadErrors::Last(kBadParameter));
  ThreadErrors::Record(
      ProviderError(kBadParameter, 7105, {u"first"}, u"").description());
  ThreadErrors::Record(
      ProviderError(kBadParameter, 7105, {u"second"}, u"").description());
  // A different code must add a record beside the first, not replace it.
  ThreadErrors::Record(
      ProviderError(kUnknownKey, 7103, {}, u"key").description());
  EXPECT_EQ(ThreadErrors::Last(kBadParameter)->args[0], u"second");
  EXPECT_EQ(ThreadErrors::Last(kUnknownKey)->details, u"key");
  // A new thread starts with an empty store, and what it records under the same code must not
  // reach this thread. The join makes the check below run after that record.
  std::thread other([] {
    EXPECT_FALSE(ThreadErrors::Last(kBadParameter));
    ThreadErrors::Record(
        ProviderError(kBadParameter, 7105, {u"other"}, u"").description());
  });
  other.join();
  EXPECT_EQ(ThreadErrors::Last(kBadParameter)->args[0], u"second");
  ThreadErrors::Clear();
  EXPECT_FALSE(ThreadErrors::Last(kUnknownKey));
}

}  // namespace
}  // namespace tesmo_kit
