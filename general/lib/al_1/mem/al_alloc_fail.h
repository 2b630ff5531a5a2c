// Test hook of the tracked pools: makes allocations fail on purpose, so that
// tests reach the out-of-memory branches of the code above the allocator.
// Off unless a test switches it on; when off it costs one load and compare.
#pragma once

#include <cstdint>

// The next n allocations succeed and every later one fails (a null result,
// as when memory runs out) until al_alloc_fail_after(-1) switches it off.
// Counted are the entries mal_allocater, mal_realloc, mal_strsave and
// al_malloc (and what calls them: slot tables, al_calloc, al_realloc, ...).
void al_alloc_fail_after(int32_t n);
// Allocations refused since the hook was last switched on (switching it off
// keeps the count).
int32_t al_alloc_refused_count();

namespace al_alloc_fail {
// Allocations still allowed; -1 when the hook is off.
extern int32_t countdown;
bool refuse_slow();
}  // namespace al_alloc_fail

// True when this allocation is to fail: the first line of each entry.
inline bool al_alloc_refused() {
  return __builtin_expect(al_alloc_fail::countdown >= 0, 0) && al_alloc_fail::refuse_slow();
}
