// Inside the tracked memory pools: the records and headers, the arena that
// holds every pool's memory, and the helpers shared by the allocator, its
// slot tables and its memory report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"

#if defined(__SANITIZE_ADDRESS__)
#define MAL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAL_ASAN 1
#endif
#endif
#ifdef MAL_ASAN
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

// All pool memory lies in one address range reserved once (the arena) and
// committed piece by piece. Links inside chunk, region and block headers are
// 32-bit offsets into the arena in units of 8 bytes (0 = none), so a block
// header stays at 16 bytes and the arena can span 32 GiB.
//
// Chunk / page-store region header (8 bytes):
//   0  u32  next chunk of the pool, or next region of the page store
//   4  u32  size in bytes, this header included
// Block header of a tracked block (16 bytes, the data follows):
//   0  i32  owner: the pool's id; while on a free list, the sign bit set
//           and the block's node number (see al_alloc_free.cpp)
//   4  u32  block size in bytes, this header included; a multiple of 8
//   8  u32  in use: 1 + the block's place in the pool's used slots (below);
//           free: 0
//  12  u32  in use: the block's own offset (a check); free: 0
// A free block holds its node number in its last 4 bytes as well.
//
// The used list of a pool (tracked blocks in use, newest first) is kept
// beside the blocks, in an array of slots in the order the blocks were
// handed out: slot i holds the offset of a block in use, or 0 once that
// block was freed. Read from the top down, skipping the 0 slots, it is the
// list newest first, with each block's neighbours; so freeing a block reads
// its own header and one slot, not the headers of its neighbours. Freed
// slots at the top are dropped at once; the others are squeezed out when
// the array is full and at least three quarters of it are freed slots
// (seven eighths while it has at most 65,536 slots).
struct MalChunk {
  uint32_t next;
  uint32_t size;
};

struct MalBlock {
  int32_t owner;
  uint32_t size;
  uint32_t next;
  uint32_t prev;
};
static_assert(sizeof(MalChunk) == 8 && sizeof(MalBlock) == 16);

struct MalFreeIndex;  // the free blocks of a pool (al_alloc_free.cpp)

// One pool ("group" in the memory report). The fields are ordered so that
// no padding is left: a record is a plain block of the system pool, which
// the memory report shows; 104 bytes on a 64-bit platform.
struct MalId {
  int32_t id;                // 0 for the system and the default pool
  int32_t parent_id;         // set by mal_inherit_id, not used here
  uint32_t free_base_size;   // bytes left in the bump region
  uint32_t used_end;         // used slots in use; the newest block sits in used_end - 1
  char* free_base;           // next free byte of the bump region; null when none
  char* str_pos;             // next free byte of the packed string area
  MalId* next;               // next reserved pool (or next spare record)
  MalChunk* chunks;          // the pool's chunks, newest first
  int32_t block_size;        // chunk size when the pool needs memory; multiple of 1,024
  uint32_t used_live;        // tracked blocks in use
  uint32_t* used;            // used slots (see above); null while none were
  MalFreeIndex* free_index;  // freed tracked blocks: the free list; null while none were
  uint16_t str_left;         // bytes left in the packed string area
  uint16_t free_count;       // blocks put on the free list since the last compaction
  int32_t total;             // cached bytes in use; -1 when stale
  char* clean;               // bump region bytes from here on were never handed out (zero)
  uint32_t free_blocks;      // blocks on the free list
  uint32_t used_cap;         // used slots allocated
  uint64_t free_bytes;       // the sizes of the free blocks summed
};
static_assert(sizeof(void*) != 8 || sizeof(MalId) == 104);

// A slot table: the header, then count slots of slot_size bytes.
struct MalEntryTable {
  char* first;        // first slot
  int32_t count;      // number of slots
  int32_t slot_size;  // bytes per slot
  int32_t next_free;  // 1-based number of the next free slot; 0 all taken; -1 chain not built
  int32_t id;         // allocator id of overflow blocks; -1 the system pool
};

namespace mal {

inline constexpr int32_t kFreeOwner = INT32_MIN;    // owner id a bad free names for a free block
inline constexpr int32_t kMaxRequest = 0x7FF00000;  // largest block a caller may ask for
inline constexpr uint64_t kMaxSpan = 0x80000000u;   // largest chunk or page-store region
inline constexpr const char* kSource = "\\general\\lib\\al_1\\AL_ALLOC";

struct State {
  char* base;                 // arena start; null until the first use
  uint64_t reserved;          // bytes of address space reserved
  uint64_t top;               // bytes committed from the start of the arena
  uint64_t header_units;      // (top - 16) / 8 once the arena exists, else 0 (see header_of)
  uint32_t store;             // first region of the page store (address order)
  uint64_t store_free;        // bytes in the page store
  int64_t current;            // bytes in pool chunks
  int64_t total;              // highest value of current
  MalId* cached;              // pool of the last successful lookup by id
  MalId* spare;               // records of freed ids
  int32_t next_id;            // next id to hand out
  void (*hook)(const char*);  // receives every report line
  bool overleap_off;
};

extern State g;
extern MalId system_pool;
extern MalId default_pool;

inline char* at(uint32_t offset) { return offset ? g.base + uint64_t{offset} * 8 : nullptr; }
inline uint32_t offset_of(const void* p) {
  return p ? static_cast<uint32_t>(static_cast<uint64_t>(static_cast<const char*>(p) - g.base) >> 3) : 0;
}
inline MalBlock* block_at(uint32_t offset) { return reinterpret_cast<MalBlock*>(at(offset)); }
inline MalChunk* chunk_at(uint32_t offset) { return reinterpret_cast<MalChunk*>(at(offset)); }

// Regions above this size are not poisoned (their shadow would cost an
// eighth of their size). Unpoisoning such a region gives the whole pages of
// its shadow back to the system, which reads them as zero (unpoisoned) from
// then on: the sanitizer's own call would write every shadow byte, and even
// reading them to see whether any is set costs a page fault per 32 KiB of
// the region.
inline constexpr size_t kPoisonMax = size_t{4} << 20;

inline void poison(const void* p, size_t n) {
#ifdef MAL_ASAN
  if (n <= kPoisonMax) ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}
inline void unpoison(const void* p, size_t n) {
#ifdef MAL_ASAN
  if (n > kPoisonMax) {
    size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p), end = begin + n;
    // The shadow pages that only bytes of [begin, end) map to.
    const uintptr_t first = ((begin >> scale) + offset + page - 1) / page * page;
    const uintptr_t last = ((end >> scale) + offset) / page * page;
    if (first < last) {
      const uintptr_t from = (first - offset) << scale, to = (last - offset) << scale;
      ASAN_UNPOISON_MEMORY_REGION(p, from - begin);
      if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
        ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(from), to - from);
      ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(to), end - to);
      return;
    }
  }
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

// True when n bytes at p lie in committed arena memory that the allocator
// may read (under AddressSanitizer: not poisoned).
inline bool readable(const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  if (!g.base || c < g.base + 8 || uint64_t(c - g.base) + n > g.top) return false;
#ifdef MAL_ASAN
  if (__asan_region_is_poisoned(const_cast<char*>(c), n)) return false;
#endif
  return true;
}

// A header reached through a link, or null when the link leaves the arena.
inline MalChunk* linked_chunk(uint32_t offset) {
  MalChunk* c = chunk_at(offset);
  return c && readable(c, sizeof(MalChunk)) ? c : nullptr;
}

void ensure_init();
MalId* find_id_slow(int32_t id);
// The pool of an allocator id (0: the default pool), or null. The pool found
// last is tried first.
inline MalId* find_id(int32_t id) {
  if (id == 0) return &default_pool;
  if (g.cached->id == id) return g.cached;  // the built-in pools have id 0
  return find_id_slow(id);
}
// The header of a live tracked block whose data starts at data, with its
// pool, or null when data is no such block. Reads only arena memory.
MalBlock* check_block(const void* data, MalId** pool, int32_t* owner);

// The newest tracked block in use of a pool, or null.
inline MalBlock* used_head(const MalId* pool) {
  return pool->used_end ? block_at(pool->used[pool->used_end - 1]) : nullptr;
}

// ---- the free list (al_alloc_free.cpp) ----

// Puts size bytes at p, made a free block, at the head of the free list.
void free_add(MalId* pool, char* p, uint32_t size);
// A freed tracked block that does not end at the bump region: merged with
// the head of the free list when the two are adjacent, then put at the head.
// Counts one more block for compaction.
void free_release(MalId* pool, MalBlock* b);
// The block the best-fit rule picks for need bytes (header included),
// taken off the list and split when more than 32 bytes too big (the rest
// goes to the head of the list); its header holds its size (written when
// it was split), which is also written to taken_size; the rest of the
// header is left as it was. Null, with
// taken_size left as it was, when none fits. May compact the list. The
// pool must hold free blocks.
MalBlock* free_take(MalId* pool, uint32_t need, uint32_t* taken_size);
// Sorts the free list by address and merges neighbours; a block ending at
// the bump region joins it. Runs only after more than five blocks were put
// on the list since the last compaction; false when it did not run.
bool compact(MalId* pool);
// Forgets the free list (the pool's memory is reset or given back).
void free_clear(MalId* pool);
// The free blocks in list order.
std::vector<MalBlock*> free_in_order(MalId* pool);
// True when address lies in a free block of the pool.
bool in_free_block(MalId* pool, const char* address);

// Writes the bad-free line and the full report, calls the fatal handler and
// ends the program with exit code 1.
[[noreturn]] void bad_free(int line, const void* pointer, int32_t id);
// Calls the fatal handler with text and ends the program with exit code 1.
[[noreturn]] void fatal_exit(int line, const char* text);

}  // namespace mal
