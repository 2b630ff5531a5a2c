// Host layer clocks and the platform level: the wall clock, the monotonic
// "unrelated" clock, elapsed milliseconds, and the platform kind.
#include "general/lib/hal/hal.h"

#include <ctime>

namespace {

// Stores a timespec as a clock record; the seconds keep their low 32 bits.
void store(const timespec& ts, int32_t nanoseconds, HalClock* clock) {
  clock->seconds = static_cast<int32_t>(static_cast<uint32_t>(ts.tv_sec));
  clock->nanoseconds = nanoseconds;
}

}  // namespace

int HAL_getclock(HalClock* clock) {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  store(ts, static_cast<int32_t>(ts.tv_nsec / 1000000 * 1000000), clock);
  return 0;
}

int HAL_getUnrelatedClock(HalClock* clock) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
  store(ts, static_cast<int32_t>(ts.tv_nsec), clock);
  return 0;
}

// Elapsed time is taken from the monotonic clock rather than the wall clock,
// so that a change of the system time never makes it jump or run backwards.
int32_t HAL_mtime() {
  static bool started = false;
  static timespec origin;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!started) {
    origin = now;
    started = true;
    return 0;
  }
  int64_t ms = (static_cast<int64_t>(now.tv_nsec) - origin.tv_nsec) / 1000000 +
               (static_cast<int64_t>(now.tv_sec) - origin.tv_sec) * 1000;
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

// Linux is reported as the modern family: callers use the level tests to pick
// the modern code paths (global object names, real byte-range locks, event
// mode logging), which are the ones this port implements. The levels of the
// old family (1 and 2) are never met.
int HAL_os() { return HAL_OS_NT; }

int HAL_IsOSVersionOK(int level) { return level == 3 || level == 4 ? 1 : 0; }
