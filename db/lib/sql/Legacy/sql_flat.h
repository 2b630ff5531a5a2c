// The flat statement interface: how the rest of the system runs embedded
// SQL. No classes and no exceptions cross it. sql_parse compiles a
// statement and returns a handle, sql_exec runs it for a company, each
// sql_fetch delivers the next row into the application's variables
// through the callbacks; sql_break, sql_close, sql_retry, sql_save_rpoint
// and the describe functions complete the set.
//
// Every function reports failure by its result (-1, or a null handle from
// sql_parse) and keeps the last error in the handle: a database-layer
// error number (also in kdb_errno) and a text "SQLState <state>: <message>
// (error <n>)", readable with sql_get_error. A handle that is not a live
// handle of this interface is refused with kdb_errno 314 and the text
// "SQLState HYL00: Invalid Sql id: <address>" to the error callback; it is
// never read.
//
// Host type codes of the row buffer (the application's storage formats):
//   1, 11 one unsigned byte; 2 two bytes signed, most significant first;
//   3, 8, 9, 10, 12 four bytes, most significant first; 4 a portable float
//   (float_in); 5 a portable double (double_in); 6, 14 a text of exactly
//   the element size, blank-padded; 7 a day number in four bytes; 13
//   nothing. Result columns get INTEGER 3 (size 4), STRING 6 (the column's
//   length), REAL 5 (8), DATE 7 (4), TIMESTAMP 8 (4); the element count is
//   the column's depth. A result column of another type (intervals) is
//   refused by sql_parse ("HYL07").
#pragma once

#include <cstdint>

struct QPCStatement;
struct _kdb_session;

// Callback kinds of sql_init_func.
enum : int {
  SQL_FUNC_ERROR = 1,       // void (int line, const char* text)
  SQL_FUNC_CRT_EXTVAR = 5,  // void* (const char* name, unsigned char* kind, void** second, int, int)
  SQL_FUNC_GET_EXTVAR = 6,  // int (void* handle, void* value8, int* type, int* length)
  SQL_FUNC_PUT_EXTVAR = 7,  // void (void* handle, void* data, int type, int count, int* ints)
  SQL_WHERE_USED = 8,       // void (const char* text, int kind)
};
// The kind byte of SQL_FUNC_CRT_EXTVAR.
enum : unsigned char { SQL_EXTVAR_VARIABLE = 1, SQL_EXTVAR_TABLE = 2 };
// Flags of sql_parse.
enum : int {
  SQL_PARSE_NO_ERROR_CALLBACK = 1,
  SQL_PARSE_REUSE_DUPLICATE_TABLE = 2,
  SQL_PARSE_TABLES_FROM_SELECT = 4,
  SQL_PARSE_WHERE_USED = 8,
};
// Action types.
enum : int { SQL_ACTION_SELECT = 1, SQL_ACTION_UPDATE = 2, SQL_ACTION_DELETE = 4 };

using SQLErrorFunc = void (*)(int line, const char* text);
using SQLCrtExtvarFunc = void* (*)(const char* name, unsigned char* kind, void** second, int, int);
// value: 8 bytes receiving a long, a double or a string pointer; the low
// byte of *type: 3 long, 5 double, 6 string (with *length). 0 when read.
using SQLGetExtvarFunc = int (*)(void* handle, void* value, int* type, int* length);
// A result column: (handle, row buffer, host type code, element count x
// element size, {element count, 0, 0}). A select-star table: (table
// handle, second handle, 0, mode, null): mode 0 not selected for update,
// 1 for update, 2 for update with WITH RETRY REPEAT LAST ROW.
using SQLPutExtvarFunc = void (*)(void* handle, void* data, int type, int count, int* ints);
using SQLWhereUsedFunc = void (*)(const char* text, int kind);
using SQLCallback = void (*)();

// Replaces the callback of a kind; returns the previous one (null for a
// kind other than 1, 5, 6, 7, 8; kinds 2 to 4 are accepted and ignored).
SQLCallback sql_init_func(int kind, SQLCallback handler);
// Once: the debug flags from xq_sql_trace (without bit 0400).
void init_qpc_debug();
int qpc_debug_flags();

QPCStatement* sql_parse(const char* text, unsigned long session, int flags);
int sql_exec(QPCStatement* h, int16_t compnr);
// 0 a row; -1 an error or the end (110, or 111 at the first fetch).
int sql_fetch(QPCStatement* h);
// sql_fetch delivering the row's values through `put` instead of the
// installed put callback (the other callbacks stay): for a caller that owns
// the variables of one statement, without swapping the callback around
// every fetched row.
int sql_fetch_to(QPCStatement* h, SQLPutExtvarFunc put);
// sql_fetch_to placing some columns' host bytes straight in the caller's
// row: offsets[i] >= 0 (i below n and below 64) puts result column i at
// row + offsets[i], as put would have received them, for the values whose
// copy cannot fail (a non-null integer into host type 3, a non-null real
// into host type 5 of 8 bytes, a non-null text that fits host type 6 or
// 14); every other value, and every column with
// -1, goes through put. Nothing is written anywhere when the row fails.
int sql_fetch_into(QPCStatement* h, SQLPutExtvarFunc put, unsigned char* row, const int* offsets, int n);
int sql_break(QPCStatement* h);
int sql_close(QPCStatement* h);
int sql_retry(QPCStatement* h);
int sql_save_rpoint(QPCStatement* h);
int sql_query_with_rpoint(QPCStatement* h);
int sql_set_timeout(QPCStatement* h, int seconds);
int sql_set_rds_full(QPCStatement* h, int rows);
// type 3: value points to a long; 5: a double; 6: a const char* (length).
int sql_bind_input(QPCStatement* h, const char* name, int type, int length, const void* value);
int sql_wh_bind(QPCStatement* h, const char* name, int type, int length, const void* value);
int sql_sel_bind(QPCStatement* h, const char* name, void* handle);
int sql_get_error(QPCStatement* h, int* error, const char** text);
int sql_get_num_parameters(QPCStatement* h);
int sql_get_parameter_name(QPCStatement* h, int number, const char** name);
int sql_get_num_resultcols(QPCStatement* h);
// Result column `column`'s external variable (its handle, after the first
// sql_exec), host type code, element size and element count: 0, or -1
// when there is no such column or no variable yet.
int sql_get_resultcol_host(QPCStatement* h, int column, void** handle, int* type, int* size, int* count);
int sql_get_resultcol_parameter_name(QPCStatement* h, int column, const char** name, int* isHostVariable);
int sql_get_stmt_id(QPCStatement* h, unsigned long* id, unsigned long* originalId);
int sql_action_type(QPCStatement* h);
const char* sql_action(int type);

// The database client's calls: whether a transaction's session has
// statements (idle test), and the end of a transaction's session.
int qpc_session_used(unsigned long session);
void SQLOnCloseSession(unsigned long session);
