// The buffered updates request (EXE_UPDATE) and the single changes it runs.
#pragma once

#include <cstdint>
#include <string>

struct AlStream;
struct DbsCursor;
struct DbsRequest;
struct DbsSession;
struct DbsStmt;
struct DbsTable;
struct dbs_column;
struct dbs_dd;

// The first failed change of a request, answered with 520.
struct DbsFirstError {
  int32_t error;
  int32_t sequence;  // -1 for 524
  char table[8];     // not NUL-terminated
  int16_t company;   // -1 when the change's flags hold a bit of 0x40F001
  const char* text;  // a reference message, or none
};
extern DbsFirstError dbs_first_error;

// Reader, executor and writer of the request.
void dbs_read_update_tables(DbsRequest* request, AlStream* input);
int dbs_exec_update(DbsRequest* request);
void dbs_write_update_reply(DbsRequest* request, AlStream* output);
// One change record (sequence number, action, flags, row) on the table's
// update cursor: 0, or -1 with dbs_errno (520 for a recorded failure).
int dbs_exec_buffered_action(DbsSession* session, DbsCursor* cursor, const unsigned char* record, int32_t sequence);
// Plain inserts that follow one another in a table's run of changes go in
// blocks: one statement of many rows (inside the one savepoint the data
// source gives a statement), on the table's block insert statement. When a
// block fails, nothing of it stays and its rows run again one by one, so
// that the rows stored, the failing row, its error and first-error record,
// and the rows not run after it are those of the rows run one by one.
// Whether a change record may join a block on the cursor (an insert
// without flags that give the row work of its own, on the statement path,
// with neither the debug log nor the SQL trace on):
bool dbs_insert_block_fits(DbsSession* session, DbsCursor* cursor, const unsigned char* record);
// The most rows of a block of the table.
int32_t dbs_insert_block_max(const DbsTable* table);
// Runs `n` change records that fit (laid one after another, 12 bytes and
// the row each) as one block: 0, or -1 as dbs_exec_buffered_action of the
// failing row gives it (the rows before it stored).
int dbs_exec_insert_block(DbsSession* session, DbsCursor* cursor, const unsigned char* records, int n);
// The DBMS row operation, the execution and the fetch of a statement, each
// retried on a locked row (107) by its own lock_retry schedule (pairs of
// count and pause in ms; empty: 5 x 100, 5 x 500), read again when the
// resource changes.
int dbs_retry_exec_row(DbsCursor* cursor, int32_t action, int32_t argument);
int dbs_retry_exec_stmt(DbsTable* table, DbsStmt* stmt, void* keys, void* values, int32_t mode);
int dbs_retry_fetch_stmt(DbsTable* table, DbsStmt* stmt, void* row);
// 0 when dbs_errno is an error the action flags ignore (100 with 0x10, 111
// with 0x04, 201 with 0x40; dbs_errno becomes 0), else -1.
int dbs_ignore_error(uint32_t flags);
// The statement cache of a table (SQL drivers): the statement of this kind,
// flags and columns, most recently used first; a sixth closes the least
// recently used one. Null with dbs_errno.
DbsStmt* dbs_stmt_get(DbsTable* table, dbs_column* const* keys, int32_t nkeys, dbs_column* const* values,
                      int32_t nvalues, int32_t kind, int32_t flags);
// The changes and reads of the row actions run as statements (an SQL
// driver with the layer's cursor slots 16-20) rather than row operations.
bool dbs_statement_path();
// Sends the table's deferred inserts (the insert statement in mode 8).
int dbs_flush_array_insert(DbsTable* table);
// Flushes, closes and frees the table's statements.
void dbs_stmt_cache_free(DbsTable* table);
// The read of a row by the first index's key in the cursor's row, with
// row action 13, 14 or 24 (SQL drivers: a select of statement flags 0x248,
// 0x348, or 0x288 / 0x688); the end of the rows is 111.
int dbs_read_row_by_key(DbsCursor* cursor, int32_t action);
// The same after ordering the cursor by index 1, preparing it with a
// transaction and putting the packed key into its row.
int dbs_read_by_primary_key(DbsCursor* cursor, int32_t action, const unsigned char* key);
// Handlers the reference work runs on other tables' update cursors.
int do_act_refcnt(DbsCursor* cursor, const unsigned char* row, uint32_t flags);
int do_act_complex_delete(DbsCursor* cursor, const unsigned char* row, uint32_t flags, int self_cascades);
// marker 1: an ordinary complex update; 2: the empty key of a cascade.
int do_act_complex_update(DbsCursor* cursor, const unsigned char* before, const unsigned char* after, uint32_t flags,
                          int marker);

// References (dbs_refs.cpp). Parents of an insert (kind 1, before null) or
// update (kind 4): they exist, locked, and the counted ones count the row
// (an update moves the count from the old parent to the new one).
int check_and_update_reference(DbsCursor* cursor, const unsigned char* before, const unsigned char* after, int kind,
                               uint32_t flags);
// The parents' counters of a removed row go down, of an added row up.
int update_p_refcnt(DbsCursor* cursor, const unsigned char* removed, const unsigned char* added, uint32_t flags);
// 605 when rows refer to this row through a reference checked at run time
// for a delete (kind 3) or update (kind 4), or through any when `all`, in
// every company that shares the table's data.
int check_runtime_references(DbsCursor* cursor, const unsigned char* row, int kind, uint32_t flags, int all);
// Cascades of a delete (mode 0, new_row null), a key change (mode 1) or of
// the counted references of a table to itself (mode 5) into the referring
// rows: deleted, re-keyed or given empty keys, row by row. Cascades deeper
// than 32 levels fail with 215.
int complex_internal(DbsCursor* cursor, const unsigned char* row, const unsigned char* new_row, uint32_t flags,
                     int mode, int self_cascades);
// The first index's key of a row as the reference messages show it.
std::string dbs_key_text(const dbs_dd* dd, const unsigned char* row);
// The empty value of each column in the row.
void nullify_key(dbs_column* const* list, int n, unsigned char* row);

// Transaction row images (level bit 0x10, dbs_images.cpp): an image is a
// tag byte ('I' inserted, 'D' deleted, 'd' and 'i' the old and new row of
// an update) and the row, `length` bytes in all. 100 are kept in memory per
// table; the 101st sends them to the session's overflow file
// "<tmp>/rb<pid>.<session>" (0600) as one batch (516 when it cannot).
// Reset at each transaction end (the file emptied), close at session
// close (the file removed).
int dbs_image_save(DbsTable* table, const unsigned char* row, int tag, int length);
int dbs_image_count(const DbsTable* table);
const char* dbs_image_path(const DbsSession* session);
int dbs_image_reset(DbsSession* session);
void dbs_image_close(DbsSession* session);

// The end of a transaction drops the changes still kept for a missing
// dictionary: they belong to that transaction.
void dbs_update_discard(DbsSession* session);
// Held-back rows and update stores of a session that closes.
void dbs_update_session_free(DbsSession* session);
