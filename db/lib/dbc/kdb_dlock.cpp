// Delayed locks: the image of every row read without a database lock that
// may be updated or deleted later in the transaction, kept per table entry
// under an id that the row buffer carries after the row. Images sit in
// blocks of ten (a block array of 8, doubled when full) in the
// transaction's pool, found by id directly and by primary key through an
// open-addressing index of key hashes and ids (kdb_row_int.h), so that a
// new image costs one place of the index read from memory. Blocks are
// taken from the pool several at a time once a period has many images.
// One image may survive a commit under its id (the commit-resistant image).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/lib/dbc/kdb_int.h"
#include "db/lib/dbc/kdb_row_int.h"
#include "general/lib/al_1/crypt/al_crc32.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

constexpr const char* kSource = "kdb_dlock";

constexpr int32_t kBucketSizes[] = {13,       23,       47,       97,        193,       383,       769,
                                    1531,     3067,     6143,     12289,     24571,     49157,     98299,
                                    196613,   393209,   786433,   1572869,   3145721,   6291449,   12582917,
                                    25165813, 50331653, 100663291, 201326611, 402653189, 805306357};
constexpr int kNumSizes = sizeof kBucketSizes / sizeof kBucketSizes[0];

bool trace_dlock() { return (KDB_DEBUG & 4) != 0; }

int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}
void put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

int32_t image_id(const unsigned char* image) { return be32(image); }
uint32_t image_hash(const unsigned char* image) { return static_cast<uint32_t>(be32(image + 4)); }
unsigned char* image_row(unsigned char* image) { return image + KDB_DLOCK_IMAGE_ROW; }

void* pool_alloc(int32_t pool, size_t size, bool zero = true) {
  return mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | (zero ? MAL_ZERO : 0), pool, nullptr);
}

int fail(int code) {
  kdb_errno = code;
  return -1;
}

// The transaction's pool, made on first use.
int32_t trans_pool(kdb_trans* trans) {
  KdbTransRows* rows = kdb_trans_rows(trans);
  if (!rows) return 0;
  if (rows->pool <= 0) rows->pool = mal_reserve_id(0, 4096);
  return rows->pool > 0 ? rows->pool : 0;
}

// The primary key's bytes of a row, in key order, into one of two
// buffers kept for the lookups (the client runs on one thread): its length.
size_t key_of(const dd_table* table, const unsigned char* row, int which, const unsigned char** out) {
  static std::vector<unsigned char> buffers[2];
  std::vector<unsigned char>& key = buffers[which];
  const size_t size = static_cast<size_t>(kdb_max_key_size_of_table(table)) + 1;
  if (key.size() < size) key.resize(size);
  unsigned char* end = kdb_extract_key(key.data(), row, key_desc(table, 1));
  *out = key.data();
  return static_cast<size_t>(end - key.data());
}

// Image n of the period (0 the first).
unsigned char* image_at(const KdbDlock* d, int32_t n) {
  return d->blocks[n / KDB_DLOCK_BLOCK_IMAGES] +
         static_cast<size_t>(n % KDB_DLOCK_BLOCK_IMAGES) * static_cast<size_t>(d->image_size);
}

// The first place of a key hash in the index as it is now, and the place
// after place i.
uint32_t home_of(const KdbDlock* d, uint32_t hash) {
  return kdb_dlock_bucket(hash, static_cast<uint32_t>(d->nslots), d->slot_magic);
}
uint32_t after(const KdbDlock* d, uint32_t i) { return i + 1 == static_cast<uint32_t>(d->nslots) ? 0 : i + 1; }

// Puts id under hash into the first empty place of the hash's run: only
// the marks are read, the place itself is only written.
void slot_put(KdbDlockSlot* slots, unsigned char* marks, const KdbDlock* d, uint32_t hash, int32_t id) {
  uint32_t i = home_of(d, hash);
  while (marks[i]) i = after(d, i);
  slots[i] = KdbDlockSlot{hash, id};
  marks[i] = kdb_dlock_mark(hash);
}

// Takes id out of the index, where hash put it: false when it is not
// there. The places after it move back into the gap while their own first
// place lies at or before it, so that every run stays without a gap.
bool slot_remove(KdbDlock* d, uint32_t hash, int32_t id) {
  KdbDlockSlot* slots = d->slots;
  unsigned char* marks = d->marks;
  uint32_t i = home_of(d, hash);
  while (marks[i] && slots[i].id != id) i = after(d, i);
  if (!marks[i]) return false;
  slots[i] = KdbDlockSlot{0, 0};
  marks[i] = 0;
  for (uint32_t j = after(d, i); marks[j]; j = after(d, j)) {
    const uint32_t home = home_of(d, slots[j].hash);
    // the entry at j stays when its first place lies in (i, j], cyclically
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots[i] = slots[j];
    marks[i] = marks[j];
    slots[j] = KdbDlockSlot{0, 0};
    marks[j] = 0;
    i = j;
  }
  return true;
}

// A block: its images (8-aligned).
size_t block_bytes(const KdbDlock* d) {
  return (static_cast<size_t>(d->image_size) * KDB_DLOCK_BLOCK_IMAGES + 7) & ~size_t{7};
}

// Gives block (and, in a large period, the next few empty ones, up to an
// eighth of the blocks in use and 256 KiB) its memory: false when the pool
// has none. Every byte of an image is written when it is put.
bool alloc_blocks(KdbDlock* d, int32_t block) {
  const size_t bytes = block_bytes(d);
  int32_t n = std::min<int32_t>(block / 8, static_cast<int32_t>((size_t{256} << 10) / bytes));
  // The blocks behind the first one without memory have none either.
  n = std::max<int32_t>(1, std::min<int32_t>(n, d->nblocks - block));
  auto* memory = static_cast<unsigned char*>(pool_alloc(d->pool, bytes * static_cast<size_t>(n), false));
  if (!memory) return false;
  for (int32_t i = 0; i < n; ++i) d->blocks[block + i] = memory + bytes * static_cast<size_t>(i);
  return true;
}

// Grows the index to the next size when one more image would take more
// than three quarters of its places.
int grow_index(KdbDlock* d) {
  if (d->slots && 4 * (static_cast<int64_t>(d->count) + 1) <= 3 * static_cast<int64_t>(d->nslots)) return 0;
  if (d->size_index + 1 >= kNumSizes) return d->count + 1 < d->nslots ? 0 : -1;  // the largest size
  const int next = d->size_index + 1;
  const size_t size = static_cast<size_t>(kBucketSizes[next]);
  auto* slots = static_cast<KdbDlockSlot*>(pool_alloc(d->pool, sizeof(KdbDlockSlot) * size, false));
  auto* marks = static_cast<unsigned char*>(pool_alloc(d->pool, size));
  if (!slots || !marks) return -1;
  KdbDlockSlot* old = d->slots;
  const unsigned char* old_marks = d->marks;
  const int32_t old_size = d->nslots;
  d->slots = slots;
  d->marks = marks;
  d->nslots = kBucketSizes[next];
  d->slot_magic = kdb_dlock_magic(static_cast<uint32_t>(d->nslots));
  d->size_index = next;
  // The old places are read in order; the new mark of an entry a few
  // steps on is asked for from memory while this one goes in.
  constexpr int32_t kAhead = 16;
  for (int32_t i = 0; i < old_size; ++i) {
    if (i + kAhead < old_size && old_marks[i + kAhead]) __builtin_prefetch(&marks[home_of(d, old[i + kAhead].hash)], 1);
    if (old_marks[i]) slot_put(slots, marks, d, old[i].hash, old[i].id);
  }
  return 0;
}

// Whether the image holds the key `key` (`length` bytes) of a row.
bool image_has_key(const KdbDlock* d, unsigned char* image, const unsigned char* key, size_t length) {
  const unsigned char* other = nullptr;
  return key_of(d->table, image_row(image), 1, &other) == length && std::memcmp(key, other, length) == 0;
}

// The image of the row's key (the lowest id when an update gave two images
// one key), or nullptr.
unsigned char* find_key(KdbDlock* d, uint32_t hash, const unsigned char* row) {
  const unsigned char* key = nullptr;
  size_t length = 0;
  if (unsigned char* image = d->resistant_image; image && image_hash(image) == hash) {
    length = key_of(d->table, row, 0, &key);
    if (image_has_key(d, image, key, length)) return image;
  }
  if (!d->slots) return nullptr;
  unsigned char* found = nullptr;
  int32_t found_id = 0;
  const unsigned char mark = kdb_dlock_mark(hash);
  for (uint32_t i = home_of(d, hash); d->marks[i]; i = after(d, i)) {
    if (d->marks[i] != mark) continue;
    const KdbDlockSlot slot = d->slots[i];
    if (slot.hash != hash || (found && slot.id > found_id)) continue;
    if (!key) length = key_of(d->table, row, 0, &key);
    unsigned char* image = image_at(d, slot.id - d->start - 1);
    if (image_has_key(d, image, key, length)) {
      found = image;
      found_id = slot.id;
    }
  }
  return found;
}

// The period's fresh start: count 0, no blocks, no index.
void restart(KdbDlock* d, int32_t pool) {
  d->count = 0;
  d->nblocks = 0;
  d->blocks = nullptr;
  d->slots = nullptr;
  d->marks = nullptr;
  d->nslots = 0;
  d->slot_magic = 0;
  d->size_index = -1;
  d->released = false;
  d->pool = pool;
  d->resistant_image = nullptr;
}

const char* entry_name(const kdb_table_entry* e) { return e ? e->table : "?"; }
int entry_compnr(const kdb_table_entry* e) { return e ? e->compnrs[0] : 0; }

}  // namespace

uint32_t kdb_dlock_hash(const dd_table* table, const unsigned char* row) {
  const unsigned char* key = nullptr;
  const size_t length = key_of(table, row, 0, &key);
  return al_crc32(0, key, length);
}

int32_t put_dlock_row(kdb_int_cursor* cursor, const unsigned char* row) {
  if (kdb_cursor_check(cursor) != 0) return -1;
  kdb_table_entry* entry = cursor->entry;
  kdb_trans* trans = cursor->shared->trans;
  if (!entry || !trans) return fail(KDB_E_BAD_CURSOR);
  KdbDlock* d = entry->dlock;
  const int32_t pool = trans_pool(trans);
  if (!d) {
    d = new (std::nothrow) KdbDlock{};
    if (!d) {
      log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock_hdr failed (%d)", static_cast<int>(sizeof(KdbDlock)));
      return fail(KDB_E_DLOCK);
    }
    d->table = cursor->table;
    d->row_length = cursor->table->real_len;
    d->image_size = ((d->row_length + 3) & ~3) + 12;
    entry->dlock = d;
    restart(d, pool);
  } else if (d->released || d->pool != pool) {
    restart(d, pool);
  }
  if (!pool) {
    log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock_hdr failed (%d)", 4096);
    return fail(KDB_E_DLOCK);
  }
  // The key's first mark in the index is asked for from memory now,
  // while the block is made ready.
  const uint32_t hash = kdb_dlock_hash(d->table, row);
  if (d->slots) __builtin_prefetch(&d->marks[home_of(d, hash)], 1);
  const int32_t block = d->count / KDB_DLOCK_BLOCK_IMAGES;
  if (block > 2 * d->nblocks && d->nblocks > 0) {
    log_mesg(kSource, __LINE__, "dlock", 0, "Illegal blocknr %d, nr_block %d.", block, d->nblocks);
    return fail(KDB_E_DLOCK);
  }
  if (block >= d->nblocks) {
    const int32_t n = d->nblocks ? 2 * d->nblocks : KDB_DLOCK_FIRST_BLOCKS;
    auto** blocks = static_cast<unsigned char**>(pool_alloc(pool, sizeof(unsigned char*) * static_cast<size_t>(n)));
    if (!blocks) {
      log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock array failed (%d)", n);
      return fail(KDB_E_DLOCK);
    }
    if (d->blocks) std::memcpy(blocks, d->blocks, sizeof(unsigned char*) * static_cast<size_t>(d->nblocks));
    d->blocks = blocks;
    d->nblocks = n;
  }
  if (!d->blocks[block] && !alloc_blocks(d, block)) {
    log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock block failed (%d)", block);
    return fail(KDB_E_DLOCK);
  }
  int32_t id;
  // The next slot gets the image while the key's place comes from memory; it
  // counts only when the key is new (a slot past the count is never read).
  const int slot = d->count % KDB_DLOCK_BLOCK_IMAGES;
  unsigned char* image = d->blocks[block] + static_cast<size_t>(slot) * static_cast<size_t>(d->image_size);
  put32(image, static_cast<uint32_t>(d->start + d->count + 1));
  put32(image + 4, hash);
  put32(image + 8, 0);
  std::memcpy(image_row(image), row, static_cast<size_t>(d->row_length));
  std::memset(image_row(image) + d->row_length, 0, static_cast<size_t>(d->image_size - KDB_DLOCK_IMAGE_ROW - d->row_length));
  if (unsigned char* found = find_key(d, hash, row)) {
    // The same row again: its image is replaced, its id stays.
    std::memcpy(image_row(found), row, static_cast<size_t>(d->row_length));
    found[8] = 0;
    id = image_id(found);
  } else {
    if (grow_index(d) != 0) {
      log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock array failed (%d)", d->nslots);
      return fail(KDB_E_DLOCK);
    }
    id = d->start + d->count + 1;
    slot_put(d->slots, d->marks, d, hash, id);
    ++d->count;
  }
  if (trace_dlock()) {
    std::fprintf(stderr, "Put dlock id %d (start %d) for %s%03d table %p\n", id, d->start, entry->table,
                 entry_compnr(entry), static_cast<void*>(d));
    print_row_from_table(d->table, row, "");
  }
  return id;
}

unsigned char* get_dlock_row(kdb_table_entry* entry, int32_t id) {
  KdbDlock* d = entry ? entry->dlock : nullptr;
  if (d && !d->released && d->resistant_image && id == d->resistant_id) return d->resistant_image;
  if (!d || d->released || id <= d->start || id > d->start + d->count) {
    kdb_errno = KDB_E_NOT_LOCKED;
    return nullptr;
  }
  const int32_t n = id - d->start - 1;
  unsigned char* block = n / KDB_DLOCK_BLOCK_IMAGES < d->nblocks ? d->blocks[n / KDB_DLOCK_BLOCK_IMAGES] : nullptr;
  if (!block) {
    std::fprintf(stderr, "Undefined block found (%d)\n", n / KDB_DLOCK_BLOCK_IMAGES);
    kdb_errno = KDB_E_NOT_LOCKED;
    return nullptr;
  }
  unsigned char* image = block + static_cast<size_t>(n % KDB_DLOCK_BLOCK_IMAGES) * static_cast<size_t>(d->image_size);
  if (trace_dlock()) {
    std::fprintf(stderr, "Get dlock id %d (start %d) from %s%03d table %p\n", id, d->start, entry_name(entry),
                 entry_compnr(entry), static_cast<void*>(d));
    print_row_from_table(d->table, image_row(image), "");
  }
  return image;
}

int dlock_update_row(kdb_int_cursor* cursor, unsigned char* image, const unsigned char* row) {
  kdb_table_entry* entry = cursor->entry;
  KdbDlock* d = entry ? entry->dlock : nullptr;
  if (!d) return fail(KDB_E_ILLEGAL_STATE);
  const uint32_t hash = kdb_dlock_hash(d->table, row);
  if (image == d->resistant_image) {
    put32(image + 4, hash);  // in no place of the index
  } else if (hash != image_hash(image)) {
    // The key changed: the image moves to its new key's place.
    const int32_t n = image_id(image) - d->start - 1;
    const bool ours = n >= 0 && n < d->count && d->slots && image_at(d, n) == image;
    if (!ours || !slot_remove(d, image_hash(image), image_id(image))) {
      log_mesg(kSource, __LINE__, "dlock", 0, "Failed to update dlock_row");
      return fail(KDB_E_ILLEGAL_STATE);
    }
    put32(image + 4, hash);
    slot_put(d->slots, d->marks, d, hash, image_id(image));
  }
  std::memcpy(image_row(image), row, static_cast<size_t>(d->row_length));
  image[8] |= 1;
  if (trace_dlock()) {
    std::fprintf(stderr, "Dlock after copy on table %s%03d\n", entry->table, entry_compnr(entry));
    print_row_from_table(d->table, row, "");
  }
  return 0;
}

int32_t put_dlock_row_fixed(kdb_int_cursor* cursor, const unsigned char* row, int32_t id) {
  if (id <= 0) return put_dlock_row(cursor, row);
  unsigned char* image = get_dlock_row(cursor->entry, id);
  if (!image) return -1;
  if (dlock_update_row(cursor, image, row) != 0) return -1;
  image[8] &= static_cast<unsigned char>(~1);
  return id;
}

int32_t put_commit_resistant_dlock_row(kdb_int_cursor* cursor, const unsigned char* row) {
  const int32_t id = put_dlock_row(cursor, row);
  if (id > 0) cursor->entry->dlock->resistant_id = id;
  return id;
}

int32_t isRowDelayedLocked(kdb_int_cursor* cursor, const unsigned char* row) {
  if (kdb_cursor_check(cursor) != 0 || !cursor->entry) return 0;
  KdbDlock* d = cursor->entry->dlock;
  if (!d || d->released) return 0;
  unsigned char* image = find_key(d, kdb_dlock_hash(d->table, row), row);
  return image ? image_id(image) : 0;
}

int32_t kdb_check_row_dlocked(kdb_cursor* cursor, const unsigned char* row, int compnr) {
  if (kdb_start() != 0) return -1;
  if (compnr == -1) compnr = cursor->compnr;
  if (compnr < 0) {
    log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr for '%s'.", cursor->table->name);
    return fail(KDB_E_COMPNR);
  }
  kdb_int_cursor* c = nullptr;
  if (kdb_get_internal_cursor(&c, cursor, compnr) != 0) return -1;
  return isRowDelayedLocked(c, row);
}

int kdb_retrieve_dlock_row(kdb_cursor* cursor, const unsigned char* row, unsigned char** out) {
  *out = nullptr;
  kdb_int_cursor* c = nullptr;
  if (cursor->compnr < 0 || kdb_get_internal_cursor(&c, cursor, cursor->compnr) != 0) return fail(KDB_E_DLOCK);
  const int32_t id = get_dlock_from_row(cursor->table, row);
  const int32_t saved = KDB_DEBUG;
  KDB_DEBUG &= ~4;  // no trace of the lookup itself
  unsigned char* image = id < 0 ? nullptr : get_dlock_row(c->entry, id);
  KDB_DEBUG = saved;
  if (!image) {
    log_mesg(kSource, __LINE__, "Delayed lock", 0,
             id < 0 ? "get dlock_id failed (id = %d, cursor = %p)" : "get dlock failed (id = %d, cursor = %p)", id,
             static_cast<void*>(c));
    return fail(KDB_E_DLOCK);
  }
  *out = image;
  return 0;
}

int kdb_determine_row_cursor(kdb_int_cursor** out, kdb_cursor* cursor) {
  *out = nullptr;
  int compnr = get_compnr_from_bind(cursor);
  if (compnr == -1) compnr = cursor->compnr;
  if (compnr < 0) {
    log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr for dlock on '%s'.", cursor->table->name);
    return fail(KDB_E_COMPNR);
  }
  return kdb_get_internal_cursor(out, cursor, compnr);
}

int init_dlock_offset(kdb_int_cursor* cursor, int32_t first_id) {
  KdbDlock* d = cursor && cursor->entry ? cursor->entry->dlock : nullptr;
  if (!d || (d->count != 0 && !d->released)) return -1;
  d->start = first_id - 1;
  return 0;
}

void release_dlock(kdb_table_entry* entry) {
  KdbDlock* d = entry ? entry->dlock : nullptr;
  if (!d || d->released) return;
  if (d->resistant_id > 0) {
    unsigned char* image = get_dlock_row(entry, d->resistant_id);
    if (image) {
      if (!d->resistant_copy) d->resistant_copy = new (std::nothrow) unsigned char[static_cast<size_t>(d->row_length)];
      if (d->resistant_copy) std::memcpy(d->resistant_copy, image_row(image), static_cast<size_t>(d->row_length));
    }
  }
  d->start += d->count;
  d->count = 0;
  d->released = true;
  // The blocks and the index go with the transaction's pool.
  d->blocks = nullptr;
  d->nblocks = 0;
  d->slots = nullptr;
  d->marks = nullptr;
  d->nslots = 0;
  d->slot_magic = 0;
  d->size_index = -1;
  d->resistant_image = nullptr;
}

void rm_dlock(kdb_table_entry* entry) {
  if (!entry || !entry->dlock) return;
  release_dlock(entry);
  delete[] entry->dlock->resistant_copy;
  delete entry->dlock;
  entry->dlock = nullptr;
}

void dlock_on_transaction_end(kdb_trans* trans, int action) {
  if (!trans) return;
  for (_kdb_session* s = trans->sessions; s; s = s->next_in_trans) release_session_locks(s, 1);
  if (KdbTransRows* rows = trans->rows; rows && rows->pool > 0) {
    mal_free_id(rows->pool);
    rows->pool = 0;
  }
  for (_kdb_session* s = trans->sessions; s; s = s->next_in_trans) {
    for (kdb_table_entry* e = s->tables; e; e = e->next) {
      KdbDlock* d = e->dlock;
      if (!d || d->resistant_id <= 0) continue;
      if (action != TRANS_COMMIT || !d->resistant_copy) {
        d->resistant_id = 0;
        continue;
      }
      // The image comes back under its id, apart from the next period's
      // images, whose ids continue after the last one given.
      const int32_t pool = trans_pool(trans);
      restart(d, pool);
      auto* image = static_cast<unsigned char*>(pool_alloc(pool, static_cast<size_t>(d->image_size)));
      if (!image) {
        d->resistant_id = 0;
        continue;
      }
      put32(image, static_cast<uint32_t>(d->resistant_id));
      std::memcpy(image_row(image), d->resistant_copy, static_cast<size_t>(d->row_length));
      put32(image + 4, kdb_dlock_hash(d->table, image_row(image)));
      d->resistant_image = image;
    }
  }
}
