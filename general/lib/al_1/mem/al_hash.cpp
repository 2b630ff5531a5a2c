// Intrusive string-keyed hash table: chains kept in ascending key order
// (unsigned bytes), equal keys together with the newest first.
#include "general/lib/al_1/mem/al_hash.h"

#include <cerrno>
#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Private bit: the block came from the caller's allocation function and is
// not ours to free.
constexpr uint32_t kCallerBlock = 0x80000000u;
// Creation demands at least one of these bits. If several are set, key_of prefers the function,
// then the pointer, then the inline text.
constexpr uint32_t kKeyKinds = HASH_KEY_POINTER | HASH_KEY_INLINE | HASH_KEY_FUNCTION;

// The link sits at an offset the caller chose in a record type unknown here, so it is copied
// bytewise instead of being read through a typed pointer.
void* link_of(const HashTable* t, const void* record) {
  void* next;
  std::memcpy(&next, static_cast<const char*>(record) + t->link_offset, sizeof next);
  return next;
}

void set_link(const HashTable* t, void* record, void* next) {
  std::memcpy(static_cast<char*>(record) + t->link_offset, &next, sizeof next);
}

// A null key pointer reads as the empty string, which hashes to 0 and sorts ahead of other keys.
const char* pointer_key(const HashTable* t, const void* record) {
  const char* key;
  std::memcpy(&key, static_cast<const char*>(record) + t->key_offset, sizeof key);
  return key ? key : "";
}

const char* key_of(const HashTable* t, const void* record) {
  if (t->flags & HASH_KEY_FUNCTION) {
    const char* key = t->key_function(record);
    return key ? key : "";
  }
  if (t->flags & HASH_KEY_POINTER) return pointer_key(t, record);
  return static_cast<const char*>(record) + t->key_offset;
}

int compare(const char* a, const char* b) {
  // strcmp compares as unsigned char, which is the chain order.
  return std::strcmp(a, b);
}

// The first byte seeds the hash and is then added again. For "abc": 97 + 97 = 194, times 98 =
// 19012, plus 99 = 19111. Larger values wrap at 32 bits.
uint32_t key_hash(const char* key, bool first_byte) {
  const auto* c = reinterpret_cast<const unsigned char*>(key);
  uint32_t h = c[0];
  if (first_byte || c[0] == 0) return h;
  // Pairs from the first byte: add one, multiply by the next.
  for (size_t i = 0; c[i] != 0; i += 2) {
    h += c[i];
    // An odd-length key ends here; going on would multiply by zero and step over the terminator.
    if (c[i + 1] == 0) break;
    h *= c[i + 1];
  }
  return h;
}

// Checks the arguments, turns the sample addresses into offsets and places header and buckets in
// one block, so that a single free releases the table. The sample is used only for address
// arithmetic and its contents are not read.
HashTable* make_table(void* alloc_argument, const void* sample, const void* link_field, const void* key_field,
                      HashKeyFunc key_function, int32_t bucket_count, uint32_t flags, HashAllocFunc alloc) {
  if (!(flags & kKeyKinds) || (!(flags & HASH_FIRST_BYTE) && bucket_count < 1) ||
      ((flags & HASH_KEY_FUNCTION) && !key_function) || !sample || !link_field) {
    errno = EINVAL;
    return nullptr;
  }
  // The caller's count is ignored in this mode. Bytes from 128 up wrap around in the modulo, so
  // 200 shares bucket 72 with 'H'.
  if (flags & HASH_FIRST_BYTE) bucket_count = 128;
  // Keeps the block size below within int32_t, the type that the caller's allocation function
  // takes.
  if (bucket_count > (INT32_MAX - static_cast<int32_t>(sizeof(HashTable))) / static_cast<int32_t>(sizeof(void*))) {
    errno = ENOMEM;
    return nullptr;
  }
  int32_t size = static_cast<int32_t>(sizeof(HashTable) + sizeof(void*) * bucket_count);
  HashTable* t;
  // Without an allocation function the flag has no effect and the block comes from the pool.
  bool caller = (flags & HASH_CALLER_ALLOC) && alloc;
  if (caller) {
    t = static_cast<HashTable*>(alloc(size, alloc_argument));
    // Buckets must start out null. The pool is asked for zeroed memory, but a caller's block may
    // hold anything.
    if (t) std::memset(t, 0, size);
  } else {
    t = static_cast<HashTable*>(mal_allocater(size, MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO, 0, nullptr));
  }
  if (!t) {
    errno = ENOMEM;
    return nullptr;
  }
  // The creation flag is replaced by the private bit, which records where the block really came
  // from; clean_hash decides by it.
  t->flags = (flags & ~HASH_CALLER_ALLOC) | (caller ? kCallerBlock : 0);
  t->link_offset = static_cast<int32_t>(static_cast<const char*>(link_field) - static_cast<const char*>(sample));
  t->bucket_count = bucket_count;
  t->key_offset =
      key_field ? static_cast<int32_t>(static_cast<const char*>(key_field) - static_cast<const char*>(sample)) : 0;
  t->key_function = key_function;
  t->buckets = reinterpret_cast<void**>(t + 1);
  return t;
}

void** bucket_for(HashTable* t, const char* key, bool whole) { return &t->buckets[hash_key_bucket(t, key, whole)]; }

// Returns the first record of a run of equal keys, which is the one linked last. as_pointer reads
// the record's key as a text pointer whatever kind the table was created with.
void* search(HashTable* t, const char* key, bool whole, bool as_pointer) {
  if (!t || !key) return nullptr;
  for (void* r = *bucket_for(t, key, whole); r; r = link_of(t, r)) {
    int c = compare(as_pointer ? pointer_key(t, r) : key_of(t, r), key);
    if (c == 0) return r;
    // Chains ascend, so once a larger key appears the wanted one cannot follow.
    if (c > 0) break;
  }
  return nullptr;
}

// Equal keys are neighbours in a chain, so looking at the one following record is enough to find
// the next duplicate or rule it out.
void* next_equal(HashTable* t, void* record, bool as_pointer) {
  if (!t || !record) return nullptr;
  void* next = link_of(t, record);
  if (!next) return nullptr;
  const char* a = as_pointer ? pointer_key(t, record) : key_of(t, record);
  const char* b = as_pointer ? pointer_key(t, next) : key_of(t, next);
  return compare(a, b) == 0 ? next : nullptr;
}

}  // namespace

// The result depends on bucket_count and the flags, so neither may change while records are
// linked.
uint32_t hash_key_bucket(const HashTable* t, const char* key, bool whole_key) {
  bool first = (t->flags & HASH_FIRST_BYTE) && !whole_key;
  return key_hash(key, first) % static_cast<uint32_t>(t->bucket_count);
}

// The flags decide what key_field means: with HASH_KEY_FUNCTION it is the function itself,
// otherwise an address inside the sample.
HashTable* creat_hash_tbl(void* alloc_argument, const void* sample, const void* link_field, const void* key_field,
                          int32_t bucket_count, uint32_t flags, HashAllocFunc alloc) {
  if (flags & HASH_KEY_FUNCTION) {
    // A key function passed through the untyped slot.
    return make_table(alloc_argument, sample, link_field, nullptr,
                      reinterpret_cast<HashKeyFunc>(const_cast<void*>(key_field)), bucket_count, flags, alloc);
  }
  return make_table(alloc_argument, sample, link_field, key_field, nullptr, bucket_count, flags, alloc);
}

// Sets HASH_KEY_FUNCTION itself, so the caller need not pass it.
HashTable* creat_hash_tbl(void* alloc_argument, const void* sample, const void* link_field, HashKeyFunc key_function,
                          int32_t bucket_count, uint32_t flags, HashAllocFunc alloc) {
  return make_table(alloc_argument, sample, link_field, nullptr, key_function, bucket_count, flags | HASH_KEY_FUNCTION,
                    alloc);
}

// The record must not be linked already: the walk would stop at the record itself and set its link
// to itself, making the chain endless. Its key must stay unchanged while linked, because both
// bucket and position follow from it.
void hash_link(HashTable* t, void* record) {
  if (!t || !record) return;
  const char* key = key_of(t, record);
  void** slot = bucket_for(t, key, false);
  void* prev = nullptr;
  void* r = *slot;
  // The strict comparison stops in front of equal keys, which is what puts the newest first.
  while (r && compare(key_of(t, r), key) < 0) {
    prev = r;
    r = link_of(t, r);
  }
  set_link(t, record, r);
  if (prev)
    set_link(t, prev, record);
  else
    *slot = record;
}

// The bucket is computed from the record's present key, so unlink before changing or freeing that
// key. Records are matched by address, so others with the same key stay, and a record not found in
// the chain is left untouched.
void hash_unlink(HashTable* t, void* record) {
  if (!t || !record) return;
  void** slot = bucket_for(t, key_of(t, record), false);
  void* prev = nullptr;
  for (void* r = *slot; r; prev = r, r = link_of(t, r)) {
    if (r != record) continue;
    if (prev)
      set_link(t, prev, link_of(t, r));
    else
      *slot = link_of(t, r);
    set_link(t, record, nullptr);
    return;
  }
}

void* hash_search(HashTable* t, const char* key) { return search(t, key, false, false); }
void* hash_psearch(HashTable* t, const char* key) { return search(t, key, false, true); }
void* hash_asearch(HashTable* t, const char* key) { return search(t, key, true, false); }
void* hash_next(HashTable* t, void* record) { return next_equal(t, record, false); }
void* hash_pnext(HashTable* t, void* record) { return next_equal(t, record, true); }

// The caller keeps both the record and the bucket number between calls. The passed record must
// still be linked, since its link is read to go on; to remove records on the way, fetch the next
// one first.
void* hash_seq(HashTable* t, void* record, int32_t* bucket) {
  if (!t || !bucket) return nullptr;
  if (record) {
    void* next = link_of(t, record);
    if (next) return next;
    ++*bucket;
  } else {
    *bucket = 0;
  }
  for (; *bucket >= 0 && *bucket < t->bucket_count; ++*bucket)
    if (t->buckets[*bucket]) return t->buckets[*bucket];
  return nullptr;
}

int loop_hash_ext(HashTable* t, int (*fn)(void*, void*), void* argument) {
  if (!fn || !t) return 1;
  for (int32_t b = 0; b < t->bucket_count; ++b) {
    for (void* r = t->buckets[b]; r;) {
      // Only the current record may be freed by fn. The one fetched here must survive the call, as
      // it is visited next.
      void* next = link_of(t, r);
      if (fn(r, argument) == 0) return 0;
      r = next;
    }
  }
  return 1;
}

int loop_hash(HashTable* t, void (*fn)(void*)) {
  if (!fn) return 0;
  if (!t) return 1;
  for (int32_t b = 0; b < t->bucket_count; ++b) {
    for (void* r = t->buckets[b]; r;) {
      void* next = link_of(t, r);
      fn(r);
      r = next;
    }
  }
  return 1;
}

// Records stay allocated and keep their links. A block from the caller's function is left for the
// caller to release.
void clean_hash(HashTable* t) {
  if (t && !(t->flags & kCallerBlock)) mal_free(t);
}

// The records themselves must come from the mal allocator. fn may release what a record owns but
// not the record, which is freed right after it.
void hash_destroy(HashTable* t, void (*fn)(void*)) {
  if (!t) return;
  for (int32_t b = 0; b < t->bucket_count; ++b) {
    for (void* r = t->buckets[b]; r;) {
      void* next = link_of(t, r);
      if (fn) fn(r);
      mal_free(r);
      r = next;
    }
    // A table in a caller's block outlives clean_hash, so its buckets must not keep pointing at
    // freed records.
    t->buckets[b] = nullptr;
  }
  clean_hash(t);
}
