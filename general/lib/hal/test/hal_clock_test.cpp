#include <gtest/gtest.h>

#include "general/lib/hal/hal.h"

TEST(HalClock, WallClockIsWholeMilliseconds) {
  HalClock c;
  ASSERT_EQ(HAL_getclock(&c), 0);
  EXPECT_GT(c.seconds, 1700000000);
  EXPECT_EQ(c.nanoseconds % 1000000, 0);
}
