// Tracked memory pools: the allocator every program of the system uses in
// place of the run-time heap. Pools are named by allocator ids; tracked
// blocks carry a 16-byte header and are freed one by one, plain blocks and
// packed strings live until their pool is reset or freed. Single-threaded.
// A bad free (a pointer that is no live tracked block) writes the memory
// report to "$KSE/log/m_help.log" and ends the program with exit code 1.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocation flags (pool bits are tested in the order 1, 2, 4, 8).
enum : int {
  MAL_SYSTEM_POOL = 0x01,   // the system pool
  MAL_DEFAULT_POOL = 0x02,  // the default pool
  MAL_ID_POOL = 0x04,       // the pool of the allocator id passed (0 = default)
  MAL_RECORD_POOL = 0x08,   // the MalId record passed
  MAL_TRACKED = 0x10,       // block with header, freeable one by one
  MAL_ZERO = 0x20,          // zero-fill the data
};

// Report flags of m_help.
enum : int {
  MHELP_TOTALS = 0x01,
  MHELP_FREE_LIST = 0x02,
  MHELP_USED_LIST = 0x04,
  MHELP_CHUNKS = 0x08,
};

struct MalId;          // one pool ("group" in the memory report)
struct MalEntryTable;  // a slot table of fixed-size records

// Allocator ids. Results: 0 success, -1 unknown id (mal_free_id and
// mal_reset_id also refuse id 0); mal_reserve_id gives the id, 0 when the
// wanted id is in use, -1 for a negative id or block size.
int32_t mal_reserve_id(int32_t wanted_id, int32_t block_size);
int mal_change_block_size_of_id(int32_t id, int32_t size);
int mal_inherit_id(int32_t id, int32_t parent_id);
int mal_free_id(int32_t id);
int mal_reset_id(int32_t id);

// Null for an unknown id, a size out of range (tracked: below 0; plain: 0 or
// less) or flags naming no pool. Tracked blocks asked of the system pool
// come from the default pool, whose id they carry anyway.
void* mal_allocater(int32_t size, int flags, int32_t id, MalId* record);
void mal_free(void* data);
void* mal_realloc(void* data, int32_t size);
char* mal_strsave(const char* text, int flags, int32_t id);
void* mal_memsave(const void* source, int32_t length, int flags, int32_t id);

// 1: live tracked block (size = data bytes, id = owner); 2: inside a pool
// but not a live tracked block; 3: free or not pool memory.
int mal_mem_info(const void* address, int32_t* size, int32_t* id);

// Slot tables. Id -1: the table is a plain block of the system pool and its
// overflow slots are tracked blocks of the default pool.
MalEntryTable* mal_create_entry(int32_t count, int32_t slot_size, int32_t id);
void* mal_new_entry(MalEntryTable* table);
int mal_free_entry(MalEntryTable* table, void* slot);

int32_t malloc_totals(int32_t id);
void mal_collect_garbage();
void m_help(int flags);
void m_help_hook(void (*hook)(const char* text));
int set_alloc_error_hook(void* hook);
void put_cntr_overleap_off();
int is_cntr_overleap_off();
void put_cntr_overleap_on();
void cntr_overleap();

// The default pool, tracked and zero-filled.
void* al_malloc(size_t size);
void* al_calloc(size_t count, size_t size);
void al_free(void* data);
void* al_realloc(void* data, size_t size);
char* new_char_string(const char* text);
unsigned char* new_uchar_string(const unsigned char* text);

// Twins taking the caller's source file and line first (ignored).
int32_t overleap_mal_reserve_id(const char* file, int line, int32_t wanted_id, int32_t block_size);
int overleap_mal_free_id(const char* file, int line, int32_t id);
int overleap_mal_reset_id(const char* file, int line, int32_t id);
void* overleap_mal_allocater(const char* file, int line, int32_t size, int flags, int32_t id, MalId* record);
void overleap_mal_free(const char* file, int line, void* data);
void* overleap_mal_realloc(const char* file, int line, void* data, int32_t size);
char* overleap_mal_strsave(const char* file, int line, const char* text, int flags, int32_t id);
void* overleap_mal_memsave(const char* file, int line, const void* source, int32_t length, int flags, int32_t id);
MalEntryTable* overleap_mal_create_entry(const char* file, int line, int32_t count, int32_t slot_size, int32_t id);
void* overleap_mal_new_entry(const char* file, int line, MalEntryTable* table);
int overleap_mal_free_entry(const char* file, int line, MalEntryTable* table, void* slot);
