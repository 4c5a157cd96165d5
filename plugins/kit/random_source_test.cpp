#include "plugins/kit/random_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tesmo_kit {
namespace {

constexpr FailureCode kRandomSourceFailed = {114, 7114};

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](uint8_t byte) { return byte == 0; });
}

// The kernel hands out at most 32 MiB - 1 bytes a call, so a larger buffer
// is only full when the loop goes on after the first answer.
TEST(KitRandomSource, FillsABufferLargerThanOneCallDelivers) {
  constexpr size_t kOneCallAtMost = (size_t{1} << 25) - 1;
  std::vector<uint8_t> buffer(kOneCallAtMost + 4096);
  ASSERT_TRUE(TryFillRandom(buffer));
  EXPECT_FALSE(AllZero(std::span(buffer).last(64)));
}

TEST(KitRandomSource, FillRandomFillsWithoutThrowing) {
  std::array<uint8_t, 32> first{};
  std::array<uint8_t, 32> second{};
  FillRandom(first, kRandomSourceFailed);
  FillRandom(second, kRandomSourceFailed);
  EXPECT_NE(first, second);
  EXPECT_TRUE(TryFillRandom({}));
}

}  // namespace
}  // namespace tesmo_kit
