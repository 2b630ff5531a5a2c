// Clocks and platform level of the host layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "general/lib/hal/hal.h"

namespace {

int64_t as_ns(const HalClock& c) { return int64_t{c.seconds} * 1000000000 + c.nanoseconds; }

TEST(HalClock, WallClockIsTodayInWholeMilliseconds) {
  HalClock c;
  // time() reads the coarse clock, which may still show the last second
  // when the precise one has moved on: compare with the precise clock.
  timespec t0{}, t1{};
  clock_gettime(CLOCK_REALTIME, &t0);
  ASSERT_EQ(HAL_getclock(&c), 0);
  clock_gettime(CLOCK_REALTIME, &t1);
  time_t before = t0.tv_sec, after = t1.tv_sec;
  EXPECT_GE(c.seconds, static_cast<int32_t>(before));
  EXPECT_LE(c.seconds, static_cast<int32_t>(after));
  EXPECT_EQ(c.nanoseconds % 1000000, 0);
  EXPECT_GE(c.nanoseconds, 0);
  EXPECT_LT(c.nanoseconds, 1000000000);
}

TEST(HalClock, UnrelatedClockNeverGoesBackAndFollowsSleep) {
  HalClock prev;
  ASSERT_EQ(HAL_getUnrelatedClock(&prev), 0);
  bool sub_millisecond = false;
  for (int i = 0; i < 10000; i++) {
    HalClock now;
    ASSERT_EQ(HAL_getUnrelatedClock(&now), 0);
    ASSERT_GE(now.nanoseconds, 0);
    ASSERT_LT(now.nanoseconds, 1000000000);
    ASSERT_GE(as_ns(now), as_ns(prev));
    if (now.nanoseconds % 1000000 != 0) sub_millisecond = true;
    prev = now;
  }
  EXPECT_TRUE(sub_millisecond) << "the unrelated clock should be finer than milliseconds";
  usleep(30000);
  HalClock later;
  ASSERT_EQ(HAL_getUnrelatedClock(&later), 0);
  EXPECT_GE(as_ns(later) - as_ns(prev), 30000000);
}

TEST(HalClock, MtimeStartsAtZeroAndCountsMilliseconds) {
  // A fresh process, so that this is the first call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(HAL_mtime() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");

  int32_t start = HAL_mtime();
  int32_t prev = start;
  for (int i = 0; i < 1000; i++) {
    int32_t now = HAL_mtime();
    ASSERT_GE(now, prev);
    prev = now;
  }
  usleep(50000);
  int32_t elapsed = HAL_mtime() - start;
  EXPECT_GE(elapsed, 50);
  EXPECT_LT(elapsed, 5000);
}

TEST(HalPlatform, ReportsTheModernFamily) {
  EXPECT_EQ(HAL_os(), HAL_OS_NT);
  const struct {
    int level;
    int met;
  } cases[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 0}, {100, 0}};
  for (const auto& c : cases) EXPECT_EQ(HAL_IsOSVersionOK(c.level), c.met) << "level " << c.level;
}

}  // namespace
