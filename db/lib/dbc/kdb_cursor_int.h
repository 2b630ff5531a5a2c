// The cursor layer's private records: internal cursors (one per driver of a
// table and company), the record a set of them shares, and the pair of
// buffered-update stores shared by the sets of one table and company.
#pragma once

#include <cstdint>

#include "db/lib/dbc/kdb_cursor.h"

// Bytes of one value of a numeric bind kind (1 byte .. 5 double), else 0.
inline int bind_kind_width(int kind) {
  static const int widths[] = {0, 1, 2, 4, 4, 8};
  return kind >= 1 && kind <= 5 ? widths[kind] : 0;
}

// The buffered-update stores of one table and company in a transaction.
struct KdbUpdateStores {
  rds* updates;    // change records of the update actions
  rds* refcounts;  // reference-counter sums per primary key (null without key 1)
  int uses;        // sets using the pair
  const dd_table* table;
  int16_t compnr;  // physical
};

// What the internal cursors of one set share.
struct KdbShared {
  kdb_trans* trans;    // the transaction of the sessions
  unsigned char* row;  // the table's int length plus 2 bytes
  kdb_int_cursor* read_cursor;
  kdb_int_cursor* audit;  // cursors on audit servers
  int16_t index;          // key in use, 1 after open
  int8_t index_duplicates;
  int16_t logical;
  int16_t physical;
  KdbUpdateStores* stores;
  char* message;       // pending message text
  uint32_t row_state;  // bit 0 current row valid, 1 locked, 3 positioned
  int32_t dlock_id;    // delayed-lock id of the current row
  int32_t dlock_rows;  // delayed-locked rows
  unsigned char* key_buffers;  // 244 bytes plus twice the largest key
  struct KdbRefState* refs;    // reference state (kdb_refer.cpp), made on first use
  void* selects;               // the single-table selects of the reader (kdb_row.h), or null
};

struct kdb_int_cursor {
  kdb_int_cursor* next_on_entry;   // the table entry's cursors
  kdb_int_cursor* next_of_set;     // further drivers of the set
  kdb_table_entry* entry;          // session's entry for table and company
  _kdb_session* session;
  KdbShared* shared;
  kdb_int_cursor* next_of_handle;  // the handle's next set
  kdb_int_cursor* next_parked;     // the next parked set of the entry (first cursors only)
  const dd_table* table;
  int32_t driver_type;
  bool audit;
  uint8_t attached;
  uint8_t valid;  // 0xFF while valid
};

// The session's entry for a table and physical company (made when missing).
kdb_table_entry* kdb_table_entry_for(_kdb_session* session, const char* table, int compnr);
// Before a session's table entry goes: frees its parked sets and unlinks
// its open cursors (their handles close them later).
void kdb_release_entry_cursors(kdb_table_entry* entry);
