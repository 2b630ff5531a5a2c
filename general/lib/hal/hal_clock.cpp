// Host layer clocks.
#include "general/lib/hal/hal.h"

#include <ctime>

int HAL_getclock(HalClock* clock) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  clock->seconds = static_cast<int32_t>(ts.tv_sec);
  clock->nanoseconds = static_cast<int32_t>(ts.tv_nsec / 1000000 * 1000000);
  return 0;
}

int HAL_getUnrelatedClock(HalClock* clock) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  clock->seconds = static_cast<int32_t>(ts.tv_sec);
  clock->nanoseconds = static_cast<int32_t>(ts.tv_nsec);
  return 0;
}

int32_t HAL_mtime() {
  static bool started = false;
  static HalClock origin;
  HalClock now;
  HAL_getclock(&now);
  if (!started) {
    origin = now;
    started = true;
    return 0;
  }
  return (now.nanoseconds - origin.nanoseconds) / 1000000 + (now.seconds - origin.seconds) * 1000;
}
