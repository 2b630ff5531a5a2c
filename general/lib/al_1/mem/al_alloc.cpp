// Tracked memory pools: memory from the operating system, the page store,
// chunk carving, tracked and plain blocks, free lists and their compaction,
// allocator ids, packed strings and the byte counts of a pool.
#include "general/lib/al_1/mem/al_alloc.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/mem/al_alloc_fail.h"
#include "general/lib/al_1/mem/al_alloc_int.h"
#include "general/lib/hal/hal.h"

namespace mal {

// Both built-in pools start with a static chunk of 4,096 usable bytes; the
// two chunks with their headers make the 8,208 bytes that "current" and
// "total" start at. The chunks are placed at the start of the arena when it
// is first needed, so that their blocks can be linked like all others.
constinit State g = {.current = 8208, .total = 8208, .cached = &default_pool, .next_id = 1};
constinit MalId system_pool = {.block_size = 32768, .total = -1};
constinit MalId default_pool = {.block_size = 32768, .total = -1};

namespace {

// Memory is taken from the system in units of the allocation granularity
// (that of the platform the pools were designed on), so chunks carved one
// after another are contiguous and can grow in place.
constexpr uint64_t kGranularity = 65536;
constexpr uint64_t kArenaMax = uint64_t{1} << 35;  // what 32-bit offsets of 8-byte units reach
constexpr uint64_t kArenaMin = uint64_t{1} << 26;
constexpr uint32_t kStaticChunk = 4096 + sizeof(MalChunk);

char empty_string[1];

inline uint32_t round8(uint32_t n) { return (n + 7) & ~7u; }
// Raised to the next multiple of 1,024; a full 1,024 more when already one.
inline uint64_t next_kilo(uint64_t n) { return (n / 1024 + 1) * 1024; }

bool is_static(const MalChunk* c) {
  return reinterpret_cast<const char*>(c) < g.base + sizeof(MalChunk) + 2 * kStaticChunk;
}

// The committed part of the arena ends at top bytes from its start.
void set_top(uint64_t top) {
  g.top = top;
  g.header_units = (top - sizeof(MalBlock)) / 8;
}

void add_current(uint64_t bytes) {
  g.current += static_cast<int64_t>(bytes);
  if (g.current > g.total) g.total = g.current;
}

void arena_init() {
  void* p = MAP_FAILED;
  uint64_t size = kArenaMax;
  for (; size >= kArenaMin; size /= 2) {
    p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) break;
  }
  if (p == MAP_FAILED || mprotect(p, kGranularity, PROT_READ | PROT_WRITE) != 0)
    fatal_exit(__LINE__, "Can't reserve & commit virtual memory");
  g.base = static_cast<char*>(p);
  g.reserved = size;
  set_top(kGranularity);
  // The first granule holds the two static chunks (behind an unused first
  // unit, so that no header sits at offset 0); the rest stays unused.
  char* at_chunk = g.base + sizeof(MalChunk);
  for (MalId* pool : {&system_pool, &default_pool}) {
    MalChunk* c = reinterpret_cast<MalChunk*>(at_chunk);
    c->next = 0;
    c->size = kStaticChunk;
    pool->chunks = c;
    pool->free_base = at_chunk + sizeof(MalChunk);
    pool->free_base_size = kStaticChunk - sizeof(MalChunk);
    pool->clean = pool->free_base;
    poison(pool->free_base, pool->free_base_size);
    at_chunk += kStaticChunk;
  }
  poison(at_chunk, g.base + kGranularity - at_chunk);
}

// ---- the used list ----

// Slots up to which the array may be sparser: 256 KiB of them, which stay
// in the second-level cache.
constexpr uint32_t kSparseSlots = 65536;

// Makes room for one more used slot: squeezes out the freed slots when at
// least three quarters are, or seven eighths while the array is small (so
// that the headers of the blocks in use are rewritten seldom: each squeeze
// writes every one of them, most not in the cache), else grows the array.
__attribute__((noinline)) void used_room(MalId* pool) {
  uint32_t cap = pool->used_cap;
  if (cap && pool->used_live <= (cap <= kSparseSlots ? cap / 8 : cap / 4)) {
    uint32_t* used = pool->used;
    uint32_t end = pool->used_end;
    uint32_t kept = 0;
    // Whether a slot is kept is as good as random: every slot is copied
    // down, and its block's header (or, for a freed slot, a dummy word)
    // learns the new place; only a kept one advances kept.
    uint32_t dummy;
    auto keep = [&](uint32_t i) {
      uint32_t at_block = used[i];
      used[kept] = at_block;
      uintptr_t header = reinterpret_cast<uintptr_t>(g.base) + uint64_t{at_block} * 8 + offsetof(MalBlock, next);
      uintptr_t other = reinterpret_cast<uintptr_t>(&dummy);
      uintptr_t mask = uintptr_t{0} - (at_block != 0);  // (a mask: a select the compiler keeps branch-free)
      kept += at_block != 0;
      *reinterpret_cast<uint32_t*>(other ^ ((header ^ other) & mask)) = kept;
    };
    // Most slots are freed ones, the older the more: four at a time are
    // passed over with one test. (kept never passes i: no slot is
    // overwritten before it is read.)
    uint32_t i = 0;
    for (; i + 4 <= end; i += 4) {
      uint64_t pair[2];
      memcpy(pair, used + i, sizeof pair);
      if (!(pair[0] | pair[1])) continue;
      for (uint32_t j = i; j < i + 4; ++j) keep(j);
    }
    for (; i < end; ++i) keep(i);
    pool->used_end = kept;
    return;
  }
  uint64_t grown = pool->used_cap ? uint64_t{pool->used_cap} * 2 : 256;
  void* at_slots = grown <= UINT32_MAX / 2 ? realloc(pool->used, grown * sizeof(uint32_t)) : nullptr;
  if (!at_slots) fatal_exit(__LINE__, "Can't reserve & commit virtual memory");
  pool->used = static_cast<uint32_t*>(at_slots);
  pool->used_cap = static_cast<uint32_t>(grown);
}

// Puts b at the head of the used list.
inline void used_push(MalId* pool, MalBlock* b) {
  if (__builtin_expect(pool->used_end == pool->used_cap, 0)) used_room(pool);
  uint32_t self = static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<char*>(b) - g.base) >> 3);
  uint32_t end = pool->used_end;  // (a local: the store into the slots could alias it)
  pool->used[end] = self;
  pool->used_end = end + 1;
  b->next = end + 1;
  b->prev = self;
  ++pool->used_live;
}

// Empties used slot i, which in_use found naming a block in use.
// Freed slots at the top are dropped.
inline void used_unlink(MalId* pool, uint32_t i) {
  uint32_t* used = pool->used;  // (locals: a store into the slots could alias the fields)
  uint32_t end = pool->used_end;
  used[i] = 0;
  --pool->used_live;
  if (__builtin_expect(i + 1 != end, 1)) return;
  while (end && !used[end - 1]) --end;
  pool->used_end = end;
}

// Forgets the used list (the pool's memory is reset or given back).
void used_clear(MalId* pool) {
  pool->used_end = 0;
  pool->used_live = 0;
}

// The unused rest of a region becomes a free block when, aligned to 8, more
// than 32 bytes of it remain.
void add_free_piece(MalId* pool, char* p, uint64_t n) {
  if (!p) return;
  uintptr_t start = (reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7};
  uintptr_t end = reinterpret_cast<uintptr_t>(p) + n;
  if (end <= start) return;
  uint64_t size = (end - start) & ~uint64_t{7};
  if (size <= 32) return;
  free_add(pool, reinterpret_cast<char*>(start), static_cast<uint32_t>(size));
  ++pool->free_count;
}

// ---- page store ----

void store_pages(char* p, uint64_t size) {
  g.store_free += size;
  uint32_t* link = &g.store;
  MalChunk* prev = nullptr;
  while (*link && at(*link) < p) {
    prev = chunk_at(*link);
    link = &prev->next;
  }
  MalChunk* next = chunk_at(*link);
  MalChunk* r = reinterpret_cast<MalChunk*>(p);
  unpoison(r, sizeof(MalChunk));
  poison(p + sizeof(MalChunk), size - sizeof(MalChunk));
  r->size = static_cast<uint32_t>(size);
  r->next = *link;
  *link = offset_of(r);
  if (next && p + r->size == reinterpret_cast<char*>(next) && uint64_t{r->size} + next->size <= kMaxSpan) {
    r->size += next->size;
    r->next = next->next;
    poison(next, sizeof(MalChunk));
  }
  if (prev && reinterpret_cast<char*>(prev) + prev->size == p && uint64_t{prev->size} + r->size <= kMaxSpan) {
    prev->size += r->size;
    prev->next = r->next;
    poison(r, sizeof(MalChunk));
  }
}

// Takes take bytes from the front of region r, reached through link.
void store_take(uint32_t* link, MalChunk* r, uint64_t take) {
  g.store_free -= take;
  if (take >= r->size) {
    *link = r->next;
    return;
  }
  char* rest = reinterpret_cast<char*>(r) + take;
  MalChunk* n = reinterpret_cast<MalChunk*>(rest);
  unpoison(n, sizeof(MalChunk));
  n->next = r->next;
  n->size = static_cast<uint32_t>(r->size - take);
  *link = offset_of(n);
}

void release_to_store(MalChunk* c) {
  g.current -= c->size;
  store_pages(reinterpret_cast<char*>(c), c->size);
}

// ---- memory from the system ----

// Commits whole granules for a chunk of csize bytes. An excess of more than
// 8 bytes goes to the page store; a smaller one stays with the chunk.
char* own_sbrk(uint64_t& csize) {
  if (csize == 0) fatal_exit(__LINE__, "mal_own_sbrk called with parameter '0'");
  uint64_t bytes = (csize + kGranularity - 1) / kGranularity * kGranularity;
  char* mem = g.base + g.top;
  if (g.top + bytes > g.reserved || mprotect(mem, bytes, PROT_READ | PROT_WRITE) != 0)
    fatal_exit(__LINE__, "Can't reserve & commit virtual memory");
  set_top(g.top + bytes);
  if (bytes - csize > 8)
    store_pages(mem + csize, bytes - csize);
  else
    csize = bytes;
  return mem;
}

// Makes the bump region of pool hold at least n bytes.
__attribute__((noinline)) void grow_bump(MalId* pool, uint32_t n) {
  if (!g.base) {
    arena_init();
    if (pool->free_base_size >= n) return;
  }
  uint32_t left = pool->free_base_size;
  MalChunk* newest = pool->chunks;
  char* end = pool->free_base ? pool->free_base + left : nullptr;

  // A page-store region right behind the bump region extends the newest chunk.
  if (end) {
    uint32_t* link = &g.store;
    while (*link && at(*link) < end) link = &chunk_at(*link)->next;
    MalChunk* r = chunk_at(*link);
    if (r && reinterpret_cast<char*>(r) == end && uint64_t{r->size} + left >= n) {
      uint64_t ext = next_kilo(n - left);
      uint64_t take = r->size >= ext + 1024 ? ext : r->size;
      if (newest->size + take <= kMaxSpan) {
        store_take(link, r, take);
        poison(end, take);
        newest->size += static_cast<uint32_t>(take);
        pool->free_base_size += static_cast<uint32_t>(take);
        pool->clean = pool->free_base + pool->free_base_size;  // store memory may have been used
        add_current(take);
        return;
      }
    }
  }

  // Otherwise a new chunk: the first region of the store that is big enough,
  // or fresh memory from the system.
  uint64_t csize = static_cast<uint64_t>(pool->block_size);
  if (uint64_t{n} + 8 > csize) csize = next_kilo(uint64_t{n} + 8);
  char* mem = nullptr;
  uint32_t* link = &g.store;
  while (*link && chunk_at(*link)->size < csize) link = &chunk_at(*link)->next;
  bool fresh = !*link;
  if (*link) {
    MalChunk* r = chunk_at(*link);
    if (r->size - csize < 1024) csize = r->size;
    mem = reinterpret_cast<char*>(r);
    store_take(link, r, csize);
  } else {
    mem = own_sbrk(csize);
    if (end && mem == end && newest->size + csize <= kMaxSpan) {
      poison(mem, csize);
      newest->size += static_cast<uint32_t>(csize);
      pool->free_base_size += static_cast<uint32_t>(csize);
      add_current(csize);
      return;
    }
  }
  add_free_piece(pool, pool->free_base, left);
  MalChunk* c = reinterpret_cast<MalChunk*>(mem);
  unpoison(c, sizeof(MalChunk));
  c->next = offset_of(pool->chunks);
  c->size = static_cast<uint32_t>(csize);
  pool->chunks = c;
  pool->free_base = mem + sizeof(MalChunk);
  pool->free_base_size = static_cast<uint32_t>(csize - sizeof(MalChunk));
  pool->clean = fresh ? pool->free_base : pool->free_base + pool->free_base_size;
  poison(pool->free_base, pool->free_base_size);
  add_current(csize);
}

// Carves number bytes (rounded up to 8) from the front of the bump region.
// fresh tells whether they were never handed out before, so still zero
// (memory comes from the system zero-filled).
__attribute__((always_inline)) inline char* get_core(MalId* pool, int32_t number, bool* fresh = nullptr) {
  if (number < 0) fatal_exit(__LINE__, "Negative memory allocation");
  uint32_t n = round8(static_cast<uint32_t>(number));
  if (pool->free_base_size < n || !pool->free_base) grow_bump(pool, n);
  char* p = pool->free_base;
  pool->free_base += n;
  pool->free_base_size -= n;
  if (fresh) *fresh = p >= pool->clean;
  if (pool->free_base > pool->clean) pool->clean = pool->free_base;
  pool->total = -1;
  unpoison(p, n);
  return p;
}

// A pool whose bump region covers its whole newest chunk gives that chunk
// back to the page store; the static chunks stay.
__attribute__((noinline)) void release_chunk(MalId* pool) {
  MalChunk* c = pool->chunks;
  if (!c || is_static(c)) return;
  if (reinterpret_cast<char*>(c) + sizeof(MalChunk) != pool->free_base ||
      c->size != uint64_t{pool->free_base_size} + sizeof(MalChunk))
    return;
  pool->chunks = chunk_at(c->next);
  pool->free_base = nullptr;
  pool->free_base_size = 0;
  pool->clean = nullptr;
  release_to_store(c);
}

// ---- tracked blocks ----

// Clears n bytes at p, n a multiple of 8, and returns p. Blocks of up to
// 64 bytes, the most common, get four (overlapping) 16-byte stores, placed
// without a branch on the size, instead of a call.
__attribute__((always_inline)) inline void* zero8(char* p, uint32_t n) {
  if (__builtin_expect(n > 64, 0)) return memset(p, 0, n);
  if (n >= 16) {
    // 16 from n = 40 on (where two stores at each end leave a gap), else 0.
    uint32_t mid = ((n + 24) & 64) >> 2;
    char* end = p + n;
    memset(p, 0, 16);
    memset(p + mid, 0, 16);
    memset(end - 16 - mid, 0, 16);
    memset(end - 16, 0, 16);
  } else if (n) {
    memset(p, 0, 8);
  }
  return p;
}

// The end of alloc_tracked when the used slots are full.
__attribute__((noinline)) void* finish_slow(MalId* pool, MalBlock* b, bool zero, uint32_t size) {
  used_push(pool, b);
  pool->total = -1;
  char* data = reinterpret_cast<char*>(b + 1);
  return zero ? zero8(data, size - sizeof(MalBlock)) : data;
}

// Hands out b, a block of pool of size bytes (which its header holds):
// owner, used list, and the data cleared when zero. The data is cleared
// last, so that a large block's memset is the tail call and no value has to
// outlive a call. The header is only written here, never read: it is most
// likely not in the cache, and a load from it would hold up everything
// after it until it arrives, where stores do not wait.
__attribute__((always_inline)) inline void* hand_out(MalId* pool, MalBlock* b, bool zero, uint32_t size) {
  // (The default pool's id is 0: no load where the pool is known to be it.)
  b->owner = __builtin_constant_p(pool == &default_pool) && pool == &default_pool ? 0 : pool->id;
  if (__builtin_expect(pool->used_end == pool->used_cap, 0)) return finish_slow(pool, b, zero, size);
  used_push(pool, b);
  pool->total = -1;
  char* data = reinterpret_cast<char*>(b + 1);
  return zero ? zero8(data, size - sizeof(MalBlock)) : data;
}

// A tracked block carved from the bump region; memory never handed out
// before is zero already.
__attribute__((noinline)) void* alloc_carved(MalId* pool, uint32_t need, bool zero) {
  bool fresh = false;
  MalBlock* b = reinterpret_cast<MalBlock*>(get_core(pool, static_cast<int32_t>(need), &fresh));
  b->size = need;
  return hand_out(pool, b, zero && !fresh, need);
}

// The size of the block free_take gives (besides its header, which is
// not read); holds need across the call, since free_take leaves it when
// none fits.
uint32_t taken_size;

// A tracked block of need bytes (header included) for pool. need is read
// back from taken_size after free_take rather than kept in a register the
// call must not touch (which would be saved and restored on every call).
__attribute__((always_inline)) inline void* alloc_tracked(MalId* pool, uint32_t need, bool zero) {
  if (pool->free_blocks) {
    taken_size = need;
    if (MalBlock* b = free_take(pool, need, &taken_size)) return hand_out(pool, b, zero, taken_size);
    need = taken_size;
  }
  return alloc_carved(pool, need, zero);
}

// The need of a tracked block of size data bytes.
inline uint32_t tracked_need(uint32_t size) { return round8(size) + sizeof(MalBlock); }

MalId* lookup(int32_t id) {
  for (MalId* p = default_pool.next; p; p = p->next)
    if (p->id == id) return p;
  return nullptr;
}

MalId* choose_pool(int flags, int32_t id, MalId* record) {
  if (flags & MAL_SYSTEM_POOL) return &system_pool;
  if (flags & MAL_DEFAULT_POOL) return &default_pool;
  if (flags & MAL_ID_POOL) return find_id(id);
  if (flags & MAL_RECORD_POOL) return record;
  return nullptr;
}

// Block size of a pool: 0 gives 4,096, else rounded up to 1,024; -1 when
// out of range.
int32_t pool_block_size(int32_t size) {
  if (size < 0 || size > kMaxRequest) return -1;
  if (size == 0) return 4096;
  return static_cast<int32_t>((static_cast<uint32_t>(size) + 1023) & ~1023u);
}

}  // namespace

void ensure_init() {
  if (!g.base) arena_init();
}

MalId* find_id_slow(int32_t id) {
  MalId* p = lookup(id);
  if (p) g.cached = p;
  return p;
}

namespace {

// The pool a tracked block's owner id names; null for a free block (sign
// bit set) or an id not in use.
MalId* owner_pool(int32_t owner) {
  if (owner == 0) return &default_pool;
  return owner < 0 ? nullptr : find_id(owner);
}

// The header in front of data, when it lies 8-aligned in the committed
// arena (behind the unused first unit) and its block ends there too, with
// a size of at least the header and a multiple of 8; else null. self
// receives the header's offset. Reads only arena memory.
//
// Each test is one unsigned comparison: an offset rotated right by 3 bits
// is the offset in units when aligned, and at least 2^61 when not (or when
// it went below zero). g.header_units is 0 before the arena exists, so
// nothing passes then.
__attribute__((always_inline)) inline MalBlock* header_of(const void* data, uint32_t* self) {
  uint64_t units = g.header_units;
  uint64_t unit = std::rotr(uint64_t(reinterpret_cast<uintptr_t>(data) - reinterpret_cast<uintptr_t>(g.base) -
                                     sizeof(MalBlock) - 8),
                            3);  // the header's offset in units, less 1
  if (unit >= units) return nullptr;
  MalBlock* b = reinterpret_cast<MalBlock*>(static_cast<char*>(const_cast<void*>(data)) - sizeof(MalBlock));
#ifdef MAL_ASAN
  if (__asan_region_is_poisoned(b, sizeof(MalBlock))) return nullptr;
#endif
  if (std::rotr(uint64_t{b->size} - sizeof(MalBlock), 3) >= units - unit) return nullptr;
  *self = static_cast<uint32_t>(unit + 1);
  return b;
}

// True when b, whose offset is self, is a block in use of pool: it names
// its used slot (put in slot), and the slot names it.
__attribute__((always_inline)) inline bool in_use(const MalId* pool, const MalBlock* b, uint32_t self,
                                                  uint32_t* slot) {
  uint32_t i = b->next - 1;
  if (b->prev != self || i >= pool->used_end || pool->used[i] != self) return false;
  *slot = i;
  return true;
}

// The header of the live tracked block whose data starts at data, with its
// pool and in slot its used slot; null when data is no such block.
inline MalBlock* live_block(const void* data, MalId** pool, uint32_t* slot) {
  uint32_t self;
  MalBlock* b = header_of(data, &self);
  if (!b) return nullptr;
  MalId* p = owner_pool(b->owner);
  if (!p || !in_use(p, b, self, slot)) return nullptr;
  *pool = p;
  return b;
}

// The owner id the bad-free line names for data: that of its header, the
// sign bit alone for a free block, -1 when there is no header to read.
int32_t named_owner(const void* data) {
  const char* h = static_cast<const char*>(data) - sizeof(MalBlock);
  if ((reinterpret_cast<uintptr_t>(data) & 7) || !readable(h, sizeof(MalBlock))) return -1;
  int32_t owner = reinterpret_cast<const MalBlock*>(h)->owner;
  return owner < 0 ? kFreeOwner : owner;
}

[[noreturn]] __attribute__((noinline, cold)) void bad_free_of(int line, const void* data) {
  bad_free(line, data, named_owner(data));
}

// bad_free_of for the free paths, not marked as not returning so that it
// is reached by a jump: a call would make them keep the stack aligned.
// Compilers without noipa (clang) get the nearest they have.
#if __has_attribute(noipa)
__attribute__((noipa, cold))
#else
__attribute__((noinline, cold))
#endif
void free_failed(int line, const void* data) { bad_free_of(line, data); }

}  // namespace

MalBlock* check_block(const void* data, MalId** pool, int32_t* owner) {
  uint32_t slot;
  MalBlock* b = live_block(data, pool, &slot);
  *owner = b ? b->owner : named_owner(data);
  return b;
}

}  // namespace mal

using namespace mal;

// ---- allocator ids ----

int32_t mal_reserve_id(int32_t wanted_id, int32_t block_size) {
  int32_t size = pool_block_size(block_size);
  if (wanted_id < 0 || size < 0) return -1;
  int32_t id = wanted_id;
  if (id > 0) {
    if (lookup(id)) return 0;
  } else {
    do {
      id = g.next_id;
      g.next_id = id == INT32_MAX ? 1 : id + 1;
    } while (lookup(id));
  }
  MalId* r = g.spare;
  if (r)
    g.spare = r->next;
  else
    r = static_cast<MalId*>(mal_allocater(sizeof(MalId), MAL_SYSTEM_POOL | MAL_ZERO, 0, nullptr));
  *r = MalId{};
  r->id = id;
  r->block_size = size;
  r->total = -1;
  r->next = default_pool.next;
  default_pool.next = r;
  g.cached = r;
  return id;
}

int mal_change_block_size_of_id(int32_t id, int32_t size) {
  MalId* pool = find_id(id);
  int32_t bs = pool_block_size(size);
  if (!pool || bs < 0) return -1;
  pool->block_size = bs;
  return 0;
}

int mal_inherit_id(int32_t id, int32_t parent_id) {
  MalId* pool = find_id(id);
  if (!pool || !find_id(parent_id)) return -1;
  pool->parent_id = parent_id;
  return 0;
}

int mal_free_id(int32_t id) {
  compact(&default_pool);
  if (id == 0) return -1;
  MalId* pool = lookup(id);
  if (!pool) return -1;
  MalId** link = &default_pool.next;
  while (*link != pool) link = &(*link)->next;
  *link = pool->next;
  free_clear(pool);
  free(pool->used);
  for (MalChunk* c = pool->chunks; c;) {
    MalChunk* next = chunk_at(c->next);
    release_to_store(c);
    c = next;
  }
  *pool = MalId{};
  pool->next = g.spare;
  g.spare = pool;
  if (g.cached == pool) g.cached = &default_pool;
  return 0;
}

int mal_reset_id(int32_t id) {
  if (id == 0) return -1;
  MalId* pool = find_id(id);
  if (!pool) return -1;
  free_clear(pool);
  MalChunk* c = pool->chunks;
  if (c) {
    while (c->next) {
      MalChunk* older = chunk_at(c->next);
      release_to_store(c);
      c = older;
    }
    pool->chunks = c;
    pool->free_base = reinterpret_cast<char*>(c) + sizeof(MalChunk);
    pool->free_base_size = c->size - static_cast<uint32_t>(sizeof(MalChunk));
    pool->clean = pool->free_base + pool->free_base_size;
    poison(pool->free_base, pool->free_base_size);
  }
  used_clear(pool);
  pool->str_pos = nullptr;
  pool->str_left = 0;
  pool->free_count = 0;
  pool->total = -1;
  return 0;
}

// ---- blocks ----

void* mal_allocater(int32_t size, int flags, int32_t id, MalId* record) {
  if (al_alloc_refused()) return nullptr;
  MalId* pool = choose_pool(flags, id, record);
  if (!pool || size > kMaxRequest) return nullptr;
  if (flags & MAL_TRACKED) {
    if (size < 0) return nullptr;
    // A tracked block would carry owner id 0 and be taken for one of the
    // default pool when freed: tracked blocks always come from there.
    if (pool == &system_pool) pool = &default_pool;
    return alloc_tracked(pool, tracked_need(static_cast<uint32_t>(size)), flags & MAL_ZERO);
  }
  if (size <= 0) return nullptr;
  bool fresh = false;
  char* p = get_core(pool, size, &fresh);
  if ((flags & MAL_ZERO) && !fresh) memset(p, 0, round8(static_cast<uint32_t>(size)));
  return p;
}

namespace {

// Frees b, a live block of pool in used slot i.
__attribute__((always_inline)) inline void release_block(MalId* pool, MalBlock* b, uint32_t i) {
  used_unlink(pool, i);
  pool->total = -1;
  char* start = reinterpret_cast<char*>(b);
  uint32_t size = b->size;  // (read again: kept from the check, it would cost a register)
  if (start + size == pool->free_base) {
    pool->free_base = start;
    pool->free_base_size += size;
    poison(b, size);
    if (pool->free_base_size >= uint32_t(pool->block_size) - sizeof(MalChunk)) release_chunk(pool);
    return;
  }
  free_release(pool, b);
}

// The source line a bad free names, one for every test of mal_free.
constexpr int kFreeLine = __LINE__;

// free_block of b, whose header header_of found sound, with an owner id
// other than 0.
__attribute__((noinline)) void free_other(MalBlock* b, uint32_t self) {
  MalId* pool = owner_pool(b->owner);
  uint32_t slot;
  if (!pool || !in_use(pool, b, self, &slot)) return free_failed(kFreeLine, b + 1);
  release_block(pool, b, slot);
}

// A block of the default pool, the most common, is freed without a call
// before free_release (so without saving registers); others go to
// free_other. A null pointer fails header_of (it lies below the arena)
// and is let go then.
__attribute__((always_inline)) inline void free_block(void* data) {
  uint32_t self, slot;
  MalBlock* b = header_of(data, &self);
  if (__builtin_expect(!b, 0)) {
    if (!data) return;
    return free_failed(kFreeLine, data);
  }
  if (__builtin_expect(b->owner != 0, 0)) return free_other(b, self);
  if (!in_use(&default_pool, b, self, &slot)) return free_failed(kFreeLine, b + 1);
  release_block(&default_pool, b, slot);
}

}  // namespace

void mal_free(void* data) { free_block(data); }

void* mal_realloc(void* data, int32_t size) {
  if (al_alloc_refused()) return nullptr;
  if (!data) return mal_allocater(size, MAL_RECORD_POOL | MAL_TRACKED | MAL_ZERO, 0, &default_pool);
  MalId* pool = nullptr;
  uint32_t slot;
  MalBlock* b = live_block(data, &pool, &slot);
  if (!b) bad_free_of(__LINE__, data);
  if (size < 0 || size > kMaxRequest) return nullptr;
  uint32_t need = round8(static_cast<uint32_t>(size)) + sizeof(MalBlock);
  if (b->size >= need) {
    if (b->size - need > 32) {
      free_add(pool, reinterpret_cast<char*>(b) + need, b->size - need);
      ++pool->free_count;
      b->size = need;
      pool->total = -1;
    }
    return data;
  }
  void* moved = alloc_tracked(pool, need, true);
  memcpy(moved, data, b->size - sizeof(MalBlock));
  mal_free(data);
  return moved;
}

char* mal_strsave(const char* text, int flags, int32_t id) {
  if (al_alloc_refused()) return nullptr;
  if (!text) return nullptr;
  size_t length = strlen(text) + 1;
  if (length > size_t(kMaxRequest)) return nullptr;
  int32_t len = static_cast<int32_t>(length);
  if (len == 1 && (!(flags & MAL_TRACKED) || (flags & MAL_SYSTEM_POOL))) return empty_string;
  int pool_bits = flags & (MAL_SYSTEM_POOL | MAL_DEFAULT_POOL | MAL_ID_POOL);
  if (flags & MAL_TRACKED) {
    char* copy = static_cast<char*>(mal_allocater(len, pool_bits | MAL_TRACKED, id, nullptr));
    if (copy) memcpy(copy, text, length);
    return copy;
  }
  MalId* pool = choose_pool(pool_bits, id, nullptr);
  if (!pool) return nullptr;
  if (pool->str_left < length) {
    uint32_t area = (static_cast<uint32_t>(len) / 256 + 1) * 256;
    if (area > UINT16_MAX) {
      // Longer than the 16-bit counter of the string area can hold: the
      // string gets a plain block of its own, which lives as long.
      char* copy = get_core(pool, len);
      memcpy(copy, text, length);
      return copy;
    }
    char* block = get_core(pool, static_cast<int32_t>(area));
    if (pool->str_pos && block == pool->str_pos + pool->str_left && pool->str_left + area <= UINT16_MAX) {
      pool->str_left = static_cast<uint16_t>(pool->str_left + area);
    } else {
      add_free_piece(pool, pool->str_pos, pool->str_left);
      pool->str_pos = block;
      pool->str_left = static_cast<uint16_t>(area);
    }
  }
  char* copy = pool->str_pos;
  memcpy(copy, text, length);
  pool->str_pos += length;
  pool->str_left = static_cast<uint16_t>(pool->str_left - length);
  return copy;
}

void* mal_memsave(const void* source, int32_t length, int flags, int32_t id) {
  if (length <= 0 || !source) return nullptr;
  void* copy = mal_allocater(length, flags, id, nullptr);
  if (copy) memcpy(copy, source, static_cast<size_t>(length));
  return copy;
}

int mal_mem_info(const void* address, int32_t* size, int32_t* id) {
  int32_t dummy_size, dummy_id;
  if (!size) size = &dummy_size;
  if (!id) id = &dummy_id;
  *size = 0;
  *id = -1;
  const char* a = static_cast<const char*>(address);
  if (!g.base || a < g.base || a >= g.base + g.top) return 3;
  MalId* pool = nullptr;
  const MalChunk* chunk = nullptr;
  for (MalId* p = &system_pool; p && !chunk; p = p == &system_pool ? &default_pool : p->next) {
    for (const MalChunk* c = p->chunks; c; c = chunk_at(c->next)) {
      if (a >= reinterpret_cast<const char*>(c) && a < reinterpret_cast<const char*>(c) + c->size) {
        pool = p;
        chunk = c;
        break;
      }
    }
  }
  if (!pool) return 3;
  // A zero-size block's data pointer is where the next region starts, so
  // the header decides first, and only when it lies in used memory itself.
  auto unused = [pool](const char* x) {
    if (pool->free_base && x >= pool->free_base && x < pool->free_base + pool->free_base_size) return true;
    if (pool->str_pos && x >= pool->str_pos && x < pool->str_pos + pool->str_left) return true;
    return in_free_block(pool, x);
  };
  const char* first_data = reinterpret_cast<const char*>(chunk) + sizeof(MalChunk) + sizeof(MalBlock);
  if (a >= first_data && !unused(a - sizeof(MalBlock))) {
    MalId* owner_pool = nullptr;
    int32_t owner;
    MalBlock* b = check_block(address, &owner_pool, &owner);
    if (b && owner_pool == pool &&
        reinterpret_cast<const char*>(b) + b->size <= reinterpret_cast<const char*>(chunk) + chunk->size) {
      *size = static_cast<int32_t>(b->size - sizeof(MalBlock));
      *id = b->owner;
      return 1;
    }
  }
  if (unused(a)) return 3;
  *id = pool->id;
  return 2;
}

int32_t malloc_totals(int32_t id) {
  MalId* pool = find_id(id);
  if (!pool) return -1;
  if (pool->total < 0) {
    ensure_init();
    int64_t sum = 0;
    for (MalChunk* c = pool->chunks; c; c = chunk_at(c->next)) sum += c->size;
    sum -= pool->free_base_size;
    sum -= static_cast<int64_t>(pool->free_bytes);
    pool->total = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
  }
  return pool->total;
}

void mal_collect_garbage() { compact(&default_pool); }

int set_alloc_error_hook(void*) { return 0; }
void put_cntr_overleap_off() { g.overleap_off = true; }
int is_cntr_overleap_off() { return g.overleap_off ? 1 : 0; }
void put_cntr_overleap_on() {}
void cntr_overleap() {}

// ---- the default pool ----

namespace {
__attribute__((always_inline)) inline void* default_alloc_checked(size_t size) {
  if (size > size_t(kMaxRequest)) return nullptr;
  return alloc_tracked(&default_pool, tracked_need(static_cast<uint32_t>(size)), true);
}

// default_alloc while the test hook is on.
__attribute__((noinline)) void* default_alloc_hooked(size_t size) {
  if (al_alloc_refused()) return nullptr;
  return default_alloc_checked(size);
}

// al_malloc: the test hook's check (al_alloc_refused) is one load here, and
// its call goes out of line, so that its argument need not be kept.
__attribute__((always_inline)) inline void* default_alloc(size_t size) {
  if (__builtin_expect(al_alloc_fail::countdown >= 0, 0)) return default_alloc_hooked(size);
  return default_alloc_checked(size);
}
}  // namespace

void* al_malloc(size_t size) { return default_alloc(size); }

void* al_calloc(size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  if (bytes > size_t(kMaxRequest)) return nullptr;
  return default_alloc(bytes);
}

void al_free(void* data) { free_block(data); }

void* al_realloc(void* data, size_t size) {
  if (size > size_t(kMaxRequest)) return nullptr;
  return mal_realloc(data, static_cast<int32_t>(size));
}

char* new_char_string(const char* text) { return mal_strsave(text, MAL_DEFAULT_POOL | MAL_TRACKED, 0); }

unsigned char* new_uchar_string(const unsigned char* text) {
  return reinterpret_cast<unsigned char*>(
      mal_strsave(reinterpret_cast<const char*>(text), MAL_DEFAULT_POOL | MAL_TRACKED, 0));
}

// ---- twins with the caller's source position ----

int32_t overleap_mal_reserve_id(const char*, int, int32_t wanted_id, int32_t block_size) {
  return mal_reserve_id(wanted_id, block_size);
}
int overleap_mal_free_id(const char*, int, int32_t id) { return mal_free_id(id); }
int overleap_mal_reset_id(const char*, int, int32_t id) { return mal_reset_id(id); }
void* overleap_mal_allocater(const char*, int, int32_t size, int flags, int32_t id, MalId* record) {
  return mal_allocater(size, flags, id, record);
}
void overleap_mal_free(const char*, int, void* data) { mal_free(data); }
void* overleap_mal_realloc(const char*, int, void* data, int32_t size) { return mal_realloc(data, size); }
char* overleap_mal_strsave(const char*, int, const char* text, int flags, int32_t id) {
  return mal_strsave(text, flags, id);
}
void* overleap_mal_memsave(const char*, int, const void* source, int32_t length, int flags, int32_t id) {
  return mal_memsave(source, length, flags, id);
}
MalEntryTable* overleap_mal_create_entry(const char*, int, int32_t count, int32_t slot_size, int32_t id) {
  return mal_create_entry(count, slot_size, id);
}
void* overleap_mal_new_entry(const char*, int, MalEntryTable* table) { return mal_new_entry(table); }
int overleap_mal_free_entry(const char*, int, MalEntryTable* table, void* slot) { return mal_free_entry(table, slot); }

// ---- the host layer's allocator ----

namespace {

// Tracked blocks of a pool for the host layer, so that its callers free
// directory records and current-directory buffers with al_free.
void* hal_alloc(int32_t pool_id, size_t size) {
  if (size > size_t(kMaxRequest)) return nullptr;
  return mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, pool_id, nullptr);
}

// Installed before main in every program that links this allocator.
struct HalAllocatorInstaller {
  HalAllocatorInstaller() {
    static constexpr HalAllocator kTracked = {hal_alloc, al_free};
    HAL_set_allocator(&kTracked);
  }
} hal_allocator_installer;

}  // namespace
