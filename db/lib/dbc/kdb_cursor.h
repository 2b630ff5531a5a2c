// Table cursors of the database client: opening and closing a table for an
// application (kdb_open, kdb_close), the internal cursor sets made per
// company on first use, the bound variables and their conversion to and
// from the row, the company number binding, and the database layer message.
#pragma once

#include <cstdint>

#include "db/lib/dbc/kdb.h"

struct kdb_int_cursor;
struct rds;

// One bound variable of a cursor.
struct BindEntry {
  void* address;         // the program's variable
  uint16_t text_length;  // bytes copied for text kinds
  uint16_t offset;       // the column's value in the row
  uint8_t kind;          // column kind: 1 byte, 2 short, 3 long, 4 float, 5 double, 6 text, 14 multibyte
  uint8_t var_type;      // variable: 1 byte, 2 short, 3 long, 4 float, 5 double, 6 or 14 text
  uint8_t count;         // array elements converted one after another
  uint8_t round_decimals;  // b_round parameters for real conversions
  uint8_t round_mode;
  uint8_t reserved[3];
  uint16_t column_step;    // bytes from one element to the next in the row
  uint16_t variable_step;  // and in the variable
};

// One element of the caller's column list of kdb_open.
struct KdbBindColumn {
  void* address;
  int length;  // bytes of one element of the variable (texts: its length)
  int count;   // elements
  const char* column;  // qualified column name
  int type;    // variable type (a dictionary type code)
};

struct kdb_cursor {
  kdb_cursor* next;          // the transaction's handle list
  kdb_int_cursor* internal;  // one set per company used so far
  dd_table* table;
  kdb_trans* trans;
  int nbind;
  BindEntry* bind;
  BindEntry* compnr_bind;  // the binding of the company slot, or null
  unsigned char* row;      // the caller's row buffer when nothing is bound
  int16_t compnr;          // default company, -1 none
};

// ---- Opening and closing ---------------------------------------------------

int kdb_open(kdb_cursor** out, const char* table, int compnr, const KdbBindColumn* columns, int count, int trans_id);
// Without bound columns the handle works on the caller's row buffer (the
// row, the delayed-lock id and the company number).
int kdb_open_row(kdb_cursor** out, const char* table, int compnr, unsigned char* row, int trans_id);
int kdb_close(kdb_cursor* cursor);
int kdb_set_default_compnr(kdb_cursor* cursor, int compnr);
int kdb_get_internal_cursor(kdb_int_cursor** out, kdb_cursor* cursor, int compnr);
int kdb_open_internal(kdb_int_cursor** out, dd_table* table, int compnr, BindEntry* bind, int nbind, kdb_trans* trans);
int kdb_close_internal(kdb_int_cursor* cursor);
int kdb_attach_cursor(kdb_int_cursor* cursor);
int kdb_detach_cursor(kdb_int_cursor* cursor);
// 0 for a live internal cursor, else -1 with kdb_errno 509.
int kdb_cursor_check(const kdb_int_cursor* cursor);
// The row buffer an internal cursor's set reads into and writes from.
unsigned char* kdb_int_cursor_row(kdb_int_cursor* cursor);
const dd_table* kdb_int_cursor_table(const kdb_int_cursor* cursor);
int kdb_compnr_from_cursor(const kdb_cursor* cursor);
int kdb_get_phys_compnr(kdb_cursor* cursor, int compnr);
// Sends the cursor's table dictionary to every driver of its set for the
// company (under the table's plain name, in place of the one a driver
// holds): 0, or -1 with kdb_errno.
int kdb_send_cursor_dd(kdb_cursor* cursor, int compnr);
const char* get_table_name_from_maincursor(const kdb_cursor* cursor);
// Closes the sets parked in a table entry (after their updates were sent).
int kdb_close_parked_cursors(kdb_table_entry* entry);

// The buffered-update stores of an internal cursor's set, or null.
rds* kdb_cursor_update_store(const kdb_int_cursor* cursor);
rds* kdb_cursor_refcount_store(const kdb_int_cursor* cursor);
// Logical and physical company of an internal cursor's set.
int kdb_cursor_logical_compnr(const kdb_int_cursor* cursor);
int kdb_cursor_physical_compnr(const kdb_int_cursor* cursor);

// ---- Bound variables -------------------------------------------------------

unsigned char* bind_to_buf(const BindEntry* entries, int count, unsigned char* row);
int buf_to_bind(const BindEntry* entries, int count, const unsigned char* row);
unsigned char* kdb_bind_to_buf(kdb_cursor* cursor, unsigned char* row);
int kdb_buf_to_bind(kdb_cursor* cursor, const unsigned char* row);
int get_compnr_from_bind(kdb_cursor* cursor);
void put_compnr_in_bind(kdb_cursor* cursor, int compnr);
int col_compare(const unsigned char* a, const unsigned char* b, dd_column* column);
// The company number after a table row.
int get_compnr_from_row(const dd_table* table, const unsigned char* row);
int32_t get_dlock_from_row(const dd_table* table, const unsigned char* row);
void put_dlock_in_row(const dd_table* table, unsigned char* row, int32_t id);

// Clears the delayed-lock state of every cursor of a session's tables.
int release_session_locks(_kdb_session* session, int release);

// ---- The database layer message --------------------------------------------

void set_kdb_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reset_kdb_msg();
const char* get_kdb_msg();
