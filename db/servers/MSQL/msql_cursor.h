// Statement handles of the SQL Server layer's cursors and the session's
// lists of them: handles outlive their cursors so that a statement is not
// prepared again for every cursor.
#pragma once
#include <cstdint>

#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/servers/MSQL/msql_odbc.h"

struct DbsServer;

// State bits of a handle.
inline constexpr int32_t MSQLC_FREE_LIST = 0x1;
inline constexpr int32_t MSQLC_BREAK_LIST = 0x2;
inline constexpr int32_t MSQLC_RESULT_OPEN = 0x4;

// The lock flag of a cursor: its select locks the rows it reads.
inline constexpr int32_t MSQL_LOCK_FLAG = 0x1;

struct msql_cursor {
  msqlodbc::SQLHSTMT hstmt = 0;
  int32_t state = 0;
  QdbCursor* owner = nullptr;
  msql_cursor* newer = nullptr;  // towards the head of the break list
  msql_cursor* older = nullptr;  // towards the tail
  msql_cursor* next_free = nullptr;
  msqlodbc::SQLULEN fetched = 0;  // the rows-fetched counter the handle writes
  int32_t timeout = 0;            // the query timeout set on the handle (seconds, 0 none)
  // the parameter-set size and processed-rows counter last set on the
  // handle: an array insert sets them, every other execute needs 1 and none
  msqlodbc::SQLULEN param_rows = 1;
  msqlodbc::SQLULEN* processed = nullptr;
  msqlodbc::SQLUSMALLINT* status = nullptr;  // the rows' statuses of an array insert
  msqlodbc::SQLULEN rows_at_most = 0;         // ROWS_AT_MOST set on the handle (0 unknown)
};

// Sets the handle's parameter-set size to `rows`, its processed-rows
// counter to `processed` and its row statuses to `status` (none: nullptr),
// skipping the calls when the handle already has them. 0, or -1 (dbs_errno).
int set_param_set(MsqlSession* session, msql_cursor* handle, msqlodbc::SQLULEN rows,
                  msqlodbc::SQLULEN* processed, msqlodbc::SQLUSMALLINT* status = nullptr);

// List operations: 0, or -1 (internal exception, 215) for a handle not on
// the list it is taken from or already on the one it is put on.
int put_cursor_in_break_list(MsqlSession* session, msql_cursor* handle);
int remove_cursor_from_break_list(MsqlSession* session, msql_cursor* handle);
int put_cursor_in_free_list(MsqlSession* session, msql_cursor* handle);
int remove_cursor_from_free_list(MsqlSession* session, msql_cursor* handle);

// A handle for the cursor: a recycled one from the free list (not for a
// locking select), the oldest broken one when more than
// msql_retained_cursors wait and its owner has the same lock flag (that
// owner is detached), else a new one. None on failure (dbs_errno set).
msql_cursor* open_msql_cursor(MsqlSession* session, QdbCursor* cursor);

// Detaches the handle's owner, then recycles the handle onto the free list
// (flag off, free list not full, owner not locking) or frees it. With the
// flag on the handle was just taken off the free list. 0, or -1 when the
// handle could not be freed (the record is freed all the same).
int close_msql_cursor(msql_cursor* handle, MsqlSession* session, bool from_free_list);

// The break and close slots. Break: a cursor's handle, its result set
// closed, waits prepared on the break list (or is closed or recycled when
// msql_retained_cursors is 0); a second break does nothing. Close: the
// child and iteration cursors first, then the handle is recycled or freed
// (a detached cursor has none). 0, or -1 (215 for a cursor not opened).
int msql_break_cursor(QdbCursor* cursor);
int msql_close_cursor(QdbCursor* cursor);

// The open slot: hints of a select, the query layer's statement in the
// server's statement buffer, a copy of its text, the cursor's ODBC buffers,
// a handle and its prepare. 0 and the cursor, or -1 (dbs_errno).
int msql_open_cursor(int32_t kind, void* record, QdbCursor** out);
// A handle for the cursor and the prepare of its text; a failed prepare
// gives the handle back. 0 or -1.
int msql_reopen_cursor(QdbCursor* cursor);
// Prepares the cursor's text on its handle and binds, numbered from 1, the
// SET values, the WHERE values and the output columns. 0 or -1.
int msql_prepare_cursor(QdbCursor* cursor);
// The exec slot: mode 0x8 executes only the rows buffered for an array
// insert; 0x1 without 0x2 and 0x4 lets an insert row wait in the buffer.
// `rows` gets the rows the DBMS processed. 0, or -1 (111 for an update or
// delete of no row, 313 when the deadline has passed).
int msql_exec_cursor(QdbCursor* cursor, int32_t mode, int32_t* rows);
// The fetch slot: 0 with one row in the caller's row (or the bound columns
// of a query tree), -1 with dbs_errno 110 at the end of the set.
int msql_fetch_cursor(QdbCursor* cursor);
// Puts the five cursor operations into the server's slots 16-20.
void msql_install_cursor_slots(DbsServer* server);
