// The row layer's private records: what a transaction keeps for its row
// actions (update counter, modified table entries, the delayed-lock pool),
// the delayed-lock store of a table entry, and the entry flags.
#pragma once

#include <cstdint>
#include <vector>

#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_row.h"

// Flags of a table entry (kdb_table_entry::row_flags).
enum : uint32_t {
  KDB_ENTRY_LOCKED = 0x1,      // lock_table done in this session
  KDB_ENTRY_MODIFIED = 0x2,    // in the transaction's modified list
  KDB_ENTRY_SEND = 0x4,        // marked for sending by the flush
  KDB_ENTRY_REFCNT_KNOWN = 0x10,  // the driver-side reference decisions are made
  KDB_ENTRY_REFCNT_DRIVER = 0x20,
  KDB_ENTRY_REFCHK_DEL = 0x40,
  KDB_ENTRY_REFCHK_UPD = 0x80,
  KDB_ENTRY_CASCADE_DEL_KNOWN = 0x100,  // the driver-side cascade decisions are made
  KDB_ENTRY_CASCADE_DEL = 0x200,
  KDB_ENTRY_CASCADE_UPD_KNOWN = 0x400,
  KDB_ENTRY_CASCADE_UPD = 0x800,
  KDB_ENTRY_CASCADE_DEL_NONE = 0x1000,  // no reference cascades deletes of the table
  KDB_ENTRY_CASCADE_UPD_NONE = 0x2000,
};

// Who cascades a delete (deletes true) or a key change of the cursor's
// table into the referring rows: KDB_CASCADE_DRIVER (a kind-6 or kind-7
// record, the driver walks the referring rows), KDB_CASCADE_CLIENT (the
// client's own walk), KDB_CASCADE_NONE (no reference cascades), or -1
// (kdb_errno). Decided once per table entry and kept in its flags.
enum { KDB_CASCADE_CLIENT = 0, KDB_CASCADE_DRIVER = 1, KDB_CASCADE_NONE = 2 };
int kdb_driver_cascades(kdb_int_cursor* cursor, bool deletes);

struct KdbTransRows {
  int32_t update_counter = 1;  // sequence numbers of update records
  std::vector<kdb_table_entry*> modified;
  int32_t pool = 0;  // delayed-lock images and indexes, freed at transaction end
  std::vector<struct KdbRefCursor*> ref_cursors;  // reference cursors (kdb_refer.cpp)
};

// The installed statement calls, or null.
const KdbSqlOps* kdb_sql_ops();
// Frees a set's selects (closing what is parsed).
void kdb_free_selects(kdb_int_cursor* cursor);

// Stores one update record of the given kind for the cursor's table
// (sent at once with send_now): 0 or -1.
int kdb_store_table_record(kdb_int_cursor* cursor, int kind, int32_t flags, bool send_now);

KdbTransRows* kdb_trans_rows(kdb_trans* trans);
// Frees what kdb_trans_rows made (the transaction record goes).
void kdb_trans_rows_free(kdb_trans* trans);

// A place of the key index: an image's key hash and id, so that a probe
// compares hashes without touching the images; id 0 is an empty place.
struct KdbDlockSlot {
  uint32_t hash;
  int32_t id;
};

// The mark of a taken place of the delayed-lock index: never 0, with the
// key hash's top seven bits.
inline unsigned char kdb_dlock_mark(uint32_t hash) { return static_cast<unsigned char>(0x80 | (hash >> 25)); }

// A key hash's bucket, hash % buckets, without a division: magic is
// kdb_dlock_magic(buckets), kept beside the bucket count (the remainder is
// the high word of the low word of magic * hash times the count, exact for
// every 32-bit hash and count).
inline uint64_t kdb_dlock_magic(uint32_t buckets) { return ~uint64_t{0} / buckets + 1; }
inline uint32_t kdb_dlock_bucket(uint32_t hash, uint32_t buckets, uint64_t magic) {
  __extension__ using Wide = unsigned __int128;
  return static_cast<uint32_t>((static_cast<Wide>(magic * hash) * buckets) >> 64);
}

// The delayed-lock store of a table entry. Blocks, block array and index
// come from the transaction's pool; the commit-resistant copy from the
// heap, as it outlives the pool.
struct KdbDlock {
  int32_t start = 0;
  int32_t count = 0;
  int32_t nblocks = 0;
  unsigned char** blocks = nullptr;
  int row_length = 0;
  int image_size = 0;
  bool released = false;
  int32_t resistant_id = 0;
  unsigned char* resistant_copy = nullptr;
  // After a commit the commit-resistant image lives apart from the blocks
  // and the index (its id lies before the period's), found by id and by key.
  unsigned char* resistant_image = nullptr;
  // The key index: open addressing over a prime number of places, a key's
  // first place kdb_dlock_bucket(hash), the next ones after it (wrapping
  // round), at most three quarters of them taken. Beside each place a byte, its mark
  // (kdb_dlock_mark, 0 empty): the marks, an eighth of the places' size,
  // stay in the cache where the places do not, so that a new key is known
  // to be absent from its marks alone and its place is only written.
  KdbDlockSlot* slots = nullptr;
  unsigned char* marks = nullptr;
  int32_t nslots = 0;
  uint64_t slot_magic = 0;  // kdb_dlock_magic(nslots)
  int size_index = -1;
  int32_t pool = 0;
  const dd_table* table = nullptr;
};

inline constexpr int KDB_DLOCK_BLOCK_IMAGES = 10;
inline constexpr int KDB_DLOCK_FIRST_BLOCKS = 8;
