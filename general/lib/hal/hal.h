// Host layer: clocks, platform version, directory listings, files and
// directories, and users, over the operating system.
#pragma once

#include <cstdint>

struct HalClock {
  int32_t seconds;
  int32_t nanoseconds;
};

int HAL_getclock(HalClock* clock);
int HAL_getUnrelatedClock(HalClock* clock);
int32_t HAL_mtime();
