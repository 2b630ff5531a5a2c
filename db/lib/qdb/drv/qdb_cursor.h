// Query-layer cursors: the handle a DBMS layer's open-cursor operation
// returns. An open generates the statement's SQL text, decides the plan
// bits (binds, array fetch and insert, iteration), gives the cursor its
// own copies of bind lists where the caller's live in its frame, and
// allocates their value buffers by the DBMS's alignment rule. A select
// whose key comparison iterates becomes a family: the parent cursor and
// one child per further step, each with its own text, fetched in turn.
#pragma once

#include <cstdint>

#include "db/lib/qdb/drv/qdb_sql.h"

// Value buffers of one bind list: per entry `array_size` row pointers
// (entry i, row r at rows[i * array_size + r]) into one value block, and
// the indicators when the DBMS wants them.
struct QdbBuffers {
  char* indicators;
  char* values;
  void** rows;
  int32_t array_size;
  int32_t size;  // bytes of the value block
};

// Cursor state bits (set by the DBMS layer).
enum : int32_t {
  QDB_CS_OPENED = 0x1, QDB_CS_EXECUTED = 0x4, QDB_CS_BREAK = 0x8, QDB_CS_EXHAUSTED = 0x10, QDB_CS_DETACHED = 0x20,
  QDB_CS_BROKEN = 0x40,
};
// Plan bits.
enum : int32_t {
  QDB_PLAN_WHERE = 0x1, QDB_PLAN_SET = 0x8, QDB_PLAN_OUTPUT = 0x40, QDB_PLAN_ARRAY_FETCH = 0x400,
  QDB_PLAN_ARRAY_INSERT = 0x800, QDB_PLAN_ITER = 0x2000, QDB_PLAN_PARENT = 0x4000,
};

struct QdbCursor {
  QdbCursor* child;         // the DBMS layer's: closed and broken with this one
  DbsSession* session;
  DbsTable* table;          // insert, update, delete
  QdbBindList* where;
  QdbBindList* set;
  dbs_bind_list* output;
  _qp_operand** operands;   // the WHERE binds' operands, in bind order
  int32_t n_operands;
  int32_t state;            // QDB_CS_*
  int32_t position[2];      // the DBMS layer's
  int32_t kind;             // 1 select .. 4 delete
  int32_t bind_position, rows_in_buffer;
  int32_t pool;
  int32_t plan;             // QDB_PLAN_*
  int32_t steps;
  int32_t step;             // 1 the parent delivers, 2.. a child
  QdbCursor** children;     // step s at s - 2; the last slot stays empty
  qp_db_plan* copy;         // opens the children
  void* dbms_cursor;        // the DBMS layer's statement
  char* text;               // the statement text as the DBMS layer keeps it
  int32_t dbms_options;
  int32_t deadline;         // absolute clock seconds, 0 none
  int32_t row_limit;        // a select's rows wanted per execution at most, 0 all
  int32_t trace_id;         // the framework's call tracing
  int32_t array_size;       // rows per fetch
  QdbBuffers where_buffers, set_buffers, output_buffers;
  void* dbms_values;        // the DBMS layer's own value buffers, when it keeps them
};

// The four opens: 0, or -1 with dbs_errno (501 memory, 215 internal).
int qdb_open_select_cursor(qp_db_plan* query, QdbCursor** cursor, QdbOpenRequest* request);
int qdb_open_insert_cursor(QdbInsertRequest* insert, QdbCursor** cursor, QdbOpenRequest* request);
int qdb_open_update_cursor(QdbUpdateRequest* update, QdbCursor** cursor, QdbOpenRequest* request);
int qdb_open_delete_cursor(QdbDeleteRequest* del, QdbCursor** cursor, QdbOpenRequest* request);

// Iteration: mode 1 before a fetch, 2 when the current cursor is
// exhausted. 1 no iteration applies or the parent still delivers, 0 a
// child delivered a row, -1 at the end (dbs_errno 110) or on error.
int qdb_iter_step(QdbCursor* cursor, int mode);
int qdb_close_iter_cursors(QdbCursor* cursor);
int qdb_break_iter_cursors(QdbCursor* cursor);
void qdb_exec_iter_cursors(QdbCursor* cursor);

int qdb_cursor_kind(const QdbCursor* cursor);
void qdb_set_cursor_deadline(QdbCursor* cursor, int32_t deadline);
// The rows an execution of a select delivers at most from now on (0 all):
// the DBMS layer need not read more than that.
void qdb_set_cursor_row_limit(QdbCursor* cursor, int32_t rows);
void qdb_nothing(QdbCursor* cursor);
// The null flag (0x400) of every WHERE bind from its operand's value.
void qdb_tree_mark_columns(_qp_operand* const* operands, QdbBindList* where);
