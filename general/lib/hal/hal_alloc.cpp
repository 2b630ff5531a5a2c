// The allocator the host layer hands its own blocks out of: malloc and free
// until the base library installs its tracked allocator.
#include <cstdlib>

#include "general/lib/hal/hal.h"
#include "general/lib/hal/hal_int.h"

namespace {

void* plain_alloc(int32_t, size_t size) { return std::calloc(1, size); }
void plain_free(void* block) { std::free(block); }

constexpr HalAllocator kPlain = {plain_alloc, plain_free};
// Constant-initialised: an allocator installed from a static initialiser of
// another library is never overwritten by this module's own start-up.
constinit HalAllocator installed = kPlain;

}  // namespace

void HAL_set_allocator(const HalAllocator* allocator) {
  installed = allocator ? *allocator : kPlain;
  if (installed.alloc == nullptr || installed.free == nullptr) installed = kPlain;
}

const HalAllocator& hal_allocator() { return installed; }
