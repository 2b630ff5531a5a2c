// Allocation layer of the VSS tables: one hook through which the loaders
// allocate (tracked process memory by default), and the layer's own pool.
#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/mb/vss_error.h"

namespace {
VssAllocFn alloc_hook = vss_malloc;
int32_t pool_id = 0;  // 0: the private pool is not reserved yet
}  // namespace

void VSSset_alloc(VssAllocFn function) { alloc_hook = function ? function : vss_malloc; }
VssAllocFn VSSget_alloc() { return alloc_hook; }

void* VSSmalloc(size_t size) { return alloc_hook(size); }

char* VSSstrsave(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(VSSmalloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// Allocation kind 33: a zero-filled block of the system pool.
void* vss_malloc(size_t size) {
  if (size > INT32_MAX) return nullptr;
  return mal_allocater(static_cast<int32_t>(size), MAL_SYSTEM_POOL | MAL_ZERO, 0, nullptr);
}

// Allocation kind 52: a tracked, zero-filled block of the private pool.
void* vss_pool_alloc(size_t size) {
  if (size > INT32_MAX) return nullptr;
  if (pool_id == 0) {
    pool_id = mal_reserve_id(0, 4096);
    if (pool_id <= 0) {
      pool_id = 0;
      return nullptr;
    }
  }
  return mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, pool_id, nullptr);
}

void* vss_pool_realloc(void* data, size_t size) {
  if (size > INT32_MAX) return nullptr;
  if (!data) return vss_pool_alloc(size);
  return mal_realloc(data, static_cast<int32_t>(size));
}

void vss_free_pool() {
  if (pool_id == 0) return;
  mal_free_id(pool_id);
  pool_id = 0;
}

char* vss_strsave(const char* text) { return mal_strsave(text, MAL_SYSTEM_POOL, 0); }
