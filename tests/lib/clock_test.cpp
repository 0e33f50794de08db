/*
 * Checks that the wall clock follows the system clock, can be replaced by a function, and never
 * goes below zero.
 */
#include "lib/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kavio {
namespace {

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class WallClockTest : public ::testing::Test {
 protected:
  // The replacement is global, so it is removed even when a test fails.
  void TearDown() override { set_wall_clock({}); }
};

TEST_F(WallClockTest, FollowsTheSystemClockUntilATestSetsIt) {
  std::int64_t before = system_ms();
  std::int64_t now = wall_clock_ms();
  std::int64_t after = system_ms();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);

  std::int64_t ms = 1709640000999;  // 2024-03-05 12:00:00.999 UTC
  // Captured by reference, so changing ms moves the clock. The result is false because no earlier
  // replacement existed.
  EXPECT_FALSE(set_wall_clock([&] { return ms; }));
  EXPECT_EQ(wall_clock_ms(), 1709640000999);
  EXPECT_EQ(wall_clock_secs(), 1709640000);  // whole seconds, not rounded
  ms += 1;
  EXPECT_EQ(wall_clock_secs(), 1709640001);

  auto replaced = set_wall_clock({});
  ASSERT_TRUE(replaced);
  // The old function comes back still reading ms, now 1709640000999 + 1.
  EXPECT_EQ(replaced(), 1709640001000);
  EXPECT_GE(wall_clock_ms(), after);
}

TEST_F(WallClockTest, NeverBeforeTheEpoch) {
  set_wall_clock([] { return std::int64_t{-1500}; });
  EXPECT_EQ(wall_clock_ms(), 0);
  EXPECT_EQ(wall_clock_secs(), 0);
}

}  // namespace
}  // namespace kavio
