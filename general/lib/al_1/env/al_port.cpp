// Portability services: floating-point traps, sleeps that resume after
// signals, and the time in seconds.
#include "general/lib/al_1/env/al_port.h"

#include <cerrno>
#include <cfenv>
#include <ctime>


namespace {

AlTimeOverrideLookup override_lookup = nullptr;
bool override_looked_up = false;
const volatile int32_t* override_record = nullptr;

void sleep_for(int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  timespec left{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

void enable_FPE_traps() {
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_DIVBYZERO | FE_OVERFLOW);
}

void al_msleep(int32_t milliseconds) { sleep_for(static_cast<int64_t>(milliseconds) * 1000000); }
void al_usleep(int32_t microseconds) { sleep_for(static_cast<int64_t>(microseconds) * 1000); }

int32_t al_time(int32_t* out) {
  if (override_lookup && !override_looked_up) {
    override_record = override_lookup();
    override_looked_up = true;
  }
  int32_t now;
  if (override_record && override_record[1] != 0) {
    now = override_record[0];
  } else {
    // Whole seconds only: the kernel's coarse clock, which time() reads
    // without the fine clock's cost (a commit draws one per transaction
    // under a lock other processes wait for).
    now = static_cast<int32_t>(time(nullptr));
  }
  if (out) *out = now;
  return now;
}

void al_set_time_override_lookup(AlTimeOverrideLookup lookup) {
  override_lookup = lookup;
  override_looked_up = false;
  override_record = nullptr;
}

void set_max_files(int) {}
void setSystemVars() {}
