// The test hook that makes tracked allocations fail after a count.
#include "general/lib/al_1/mem/al_alloc_fail.h"

namespace al_alloc_fail {

constinit int32_t countdown = -1;

namespace {
int32_t refused = 0;
}  // namespace

bool refuse_slow() {
  if (countdown > 0) {
    --countdown;
    return false;
  }
  ++refused;
  return true;
}

}  // namespace al_alloc_fail

void al_alloc_fail_after(int32_t n) {
  al_alloc_fail::countdown = n < 0 ? -1 : n;
  if (n >= 0) al_alloc_fail::refused = 0;
}

int32_t al_alloc_refused_count() { return al_alloc_fail::refused; }
