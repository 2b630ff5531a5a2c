// The row read cache of a cursor: a read that the client repeats with the
// same action word and key within the table's refresh time is answered
// with the row (or the error) of the first one, without the DBMS.
#include <cstring>
#include <new>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "general/lib/al_1/env/al_port.h"

namespace {

// Keeps one remembered read per cursor: the action word, its result, the packed key and a copy of
// the row. dbs_row_cache_check compares a new read with that memory and returns 1 on a match,
// which dbs_row_cache_answer then turns into the row buffer and dbs_errno. On a miss of a keyed
// read, check has already replaced the stored key, so dbs_row_cache_store must follow with the
// action and result of that same read, or key and row no longer belong together. The state hangs
// off the cursor's row_cache pointer, with the time limit beside it in cache_expiry.
constexpr int32_t kLocked = 107;
constexpr int32_t kEndOfFile = 110;
enum : int {
  kFirst = 1,
  kLast = 3,
  kNext = 5,
  kNextLocked = 6,
  kPrev = 7,
  kPrevLocked = 8,
  kEqLocked = 14,
  kCurr = 15,
  kCurrLocked = 16,
};
// A flag above the low byte that holds the action code: 0x100e is kEqLocked (14) with this flag
// set.
constexpr int32_t kKeyOnly = 0x1000;

struct RowCache {
  int32_t last_action = 0;
  int32_t last_result = 0;
  int key_index = 0;
  // Stays set when a later read fails; last_result therefore has to be tested before the row copy
  // is used.
  bool has_row = false;
  std::vector<unsigned char> row_copy;
  std::vector<unsigned char> key_copy;
  int key_length = 0;
};

RowCache* cache_of(const DbsCursor* c) { return static_cast<RowCache*>(c->row_cache); }

// The packed key of the cursor's current index from its row buffer.
int current_key(const DbsCursor* c, std::vector<unsigned char>* out) {
  // A cursor without a current index falls back to index number 1, as dbs_row_cache_check does for
  // key_index.
  const dbs_index* index = c->index ? c->index : dbs_dict_index_by_number(c->table->dd, 1);
  if (!index) return 0;
  const int length = dbs_dict_key_length(index);
  if (static_cast<size_t>(length) + 1 > out->size()) out->resize(static_cast<size_t>(length) + 1);
  dbs_dict_get_key(out->data(), c->row, index);
  return length;
}

bool same_key(const RowCache* rc, const std::vector<unsigned char>& key, int length) {
  // Lengths are compared first, so memcmp stays within both keys.
  return length == rc->key_length && std::memcmp(key.data(), rc->key_copy.data(), static_cast<size_t>(length)) == 0;
}

void keep_key(RowCache* rc, const std::vector<unsigned char>& key, int length) {
  if (rc->key_copy.size() < static_cast<size_t>(length) + 1) rc->key_copy.resize(static_cast<size_t>(length) + 1);
  std::memcpy(rc->key_copy.data(), key.data(), static_cast<size_t>(length));
  rc->key_length = length;
}

}  // namespace

int dbs_row_cache_create(DbsCursor* c) {
  if (c->row_cache) return 0;
  auto* rc = new (std::nothrow) RowCache;
  if (!rc) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  int max_length = 0, max_parts = 0;
  dbs_dict_max_key(c->table->dd, &max_length, &max_parts);
  rc->row_copy.assign(c->table->dd->row_length + 1u, 0);
  rc->key_copy.assign(static_cast<size_t>(max_length) + 1, 0);
  c->row_cache = rc;
  c->cache_expiry = 0;
  return 0;
}

void dbs_row_cache_free(DbsCursor* c) {
  delete cache_of(c);
  c->row_cache = nullptr;
  c->cache_expiry = 0;
}

void dbs_row_cache_empty(DbsCursor* c) {
  // Zero lies before the current time, so the expiry test in dbs_row_cache_check fails until a new
  // limit is set.
  c->cache_expiry = 0;
  if (RowCache* rc = cache_of(c)) {
    rc->has_row = false;
    rc->last_action = 0;
    rc->last_result = 0;
    rc->key_length = 0;
  }
}

int dbs_row_cache_check(DbsCursor* c, int32_t action) {
  RowCache* rc = cache_of(c);
  if (!rc) return 0;
  const int code = action & 0xff;
  std::vector<unsigned char> key;
  if (action & kKeyOnly) {
    const int length = current_key(c, &key);
    const int index = c->index ? c->index->number : 1;
    // The index number must match too, since keys of two indexes can have equal bytes.
    if (code == kEqLocked && action == rc->last_action && index == rc->key_index && rc->last_result == 0 &&
        same_key(rc, key, length))
      return 1;
    rc->key_index = index;
    keep_key(rc, key, length);
    return 0;
  }
  if (code == kCurr || code == kCurrLocked) return 0;
  // The whole action word is compared, flags included. A lock error is not repeated from memory,
  // so a retry can find the row released.
  if (rc->last_action != 0 && action == rc->last_action && rc->last_result != kLocked && al_time(nullptr) < c->cache_expiry) {
    if (code == kFirst || code == kLast) return 1;
    // A repeated step must move on to another row; only end of file stays the same answer.
    if (code == kNext || code == kPrev) return rc->last_result == kEndOfFile ? 1 : 0;
    const int length = current_key(c, &key);
    if (same_key(rc, key, length)) return 1;
    keep_key(rc, key, length);
    return 0;
  }
  if (code != kFirst && code != kLast && code != kNext && code != kPrev) {
    const int length = current_key(c, &key);
    keep_key(rc, key, length);
  }
  return 0;
}

void dbs_row_cache_answer(DbsCursor* c) {
  RowCache* rc = cache_of(c);
  if (!rc) return;
  if (rc->last_result != 0) {
    dbs_errno = rc->last_result;
    return;
  }
  if (rc->has_row) std::memcpy(c->row, rc->row_copy.data(), c->table->dd->row_length);
  dbs_errno = 0;
}

void dbs_row_cache_store(DbsCursor* c, int32_t action, int32_t result) {
  RowCache* rc = cache_of(c);
  if (!rc) return;
  rc->last_action = action;
  rc->last_result = result;
  const int code = action & 0xff;
  const bool moving = code == kNext || code == kNextLocked || code == kPrev || code == kPrevLocked || code == kCurr ||
                      code == kCurrLocked;
  // Failed and moving reads leave row_copy as it was, though their action and result are recorded
  // above.
  if (result == 0 && !moving) {
    std::memcpy(rc->row_copy.data(), c->row, c->table->dd->row_length);
    rc->has_row = true;
  }
}
