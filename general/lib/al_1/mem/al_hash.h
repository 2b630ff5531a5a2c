// HashTable: the intrusive string-keyed hash table shared by the procedural
// modules (environment and resource tables, symbol and built-in tables,
// database caches). Records belong to the caller; the table only links them.
#pragma once

#include <cstdint>

// Table flags.
enum : uint32_t {
  HASH_FIRST_BYTE = 0x01,    // hash only the first key byte; 128 buckets
  HASH_KEY_POINTER = 0x02,   // the record holds a text pointer at the key offset
  HASH_KEY_INLINE = 0x04,    // the record holds the text itself at the key offset
  HASH_KEY_FUNCTION = 0x08,  // the key function returns the key of a record
  HASH_CALLER_ALLOC = 0x10,  // creation only: the block comes from the caller
};

using HashKeyFunc = const char* (*)(const void* record);
using HashAllocFunc = void* (*)(int32_t size, void* argument);

struct HashTable {
  uint32_t flags;       // key kind and first-byte flag
  int32_t link_offset;  // where a record holds its next-record pointer
  int32_t bucket_count;
  int32_t key_offset;        // kinds 0x02 and 0x04
  HashKeyFunc key_function;  // kind 0x08
  void** buckets;            // the bucket array, right behind this header
};

// A new empty table. link_field and key_field are addresses inside the
// sample record; their distances from it become the offsets. For kind 0x08
// use the overload taking the key function. Null (errno EINVAL) when no key
// kind is given or the bucket count is below 1, or when memory runs out.
HashTable* creat_hash_tbl(void* alloc_argument, const void* sample, const void* link_field, const void* key_field,
                          int32_t bucket_count, uint32_t flags, HashAllocFunc alloc);
HashTable* creat_hash_tbl(void* alloc_argument, const void* sample, const void* link_field, HashKeyFunc key_function,
                          int32_t bucket_count, uint32_t flags, HashAllocFunc alloc);

void hash_link(HashTable* table, void* record);
void hash_unlink(HashTable* table, void* record);
void* hash_search(HashTable* table, const char* key);
void* hash_psearch(HashTable* table, const char* key);
void* hash_asearch(HashTable* table, const char* key);
void* hash_next(HashTable* table, void* record);
void* hash_pnext(HashTable* table, void* record);
// Iteration: a null record starts at bucket 0; null at the end.
void* hash_seq(HashTable* table, void* record, int32_t* bucket);
// Calls fn(record, argument) for every record, fetching the next record
// before each call, so fn may unlink or free the record. 0 at the first call
// that returns 0, else 1 (also 1 without a function).
int loop_hash_ext(HashTable* table, int (*fn)(void* record, void* argument), void* argument);
// Calls fn(record) for every record; 1, or 0 without a function.
int loop_hash(HashTable* table, void (*fn)(void* record));
// Frees the table block only.
void clean_hash(HashTable* table);
// For every record: fn (when given), then mal_free of the record; then the table.
void hash_destroy(HashTable* table, void (*fn)(void* record));

// The bucket a key falls into (exposed for tests and dumps).
uint32_t hash_key_bucket(const HashTable* table, const char* key, bool whole_key);
