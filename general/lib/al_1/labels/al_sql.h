// Statements of the base library's own through the SQL engine: the table of
// engine functions a program that links the engine installs at start (the
// base library cannot link it), the use-counted opening of the layer with
// its callbacks, and the value descriptors into which fetched values are
// copied. Without the table every opening fails and nothing reaches a
// database.
#pragma once

#include <cstdint>

// Type codes of a bound variable (the data dictionary's type numbers).
enum : uint8_t {
  AL_SQL_BYTE = 1,
  AL_SQL_SHORT = 2,
  AL_SQL_LONG = 3,
  AL_SQL_FLOAT = 4,
  AL_SQL_DOUBLE = 5,
  AL_SQL_TEXT = 6,
  AL_SQL_BYTE2 = 11,
};

// A program variable a statement binds: every element of the variable has
// `size / elements` bytes; text (type 6) takes at most `size` bytes.
struct AlSqlValue {
  void* address;
  uint16_t elements;
  uint8_t type;
  int32_t size;
};

// A where-variable: the address of the value. The engine takes the value
// when it is bound, so a statement's where-variables are bound again before
// each execution.
struct AlSqlWhere {
  const void* address;
};

// Callback kinds of sql_init_func.
enum : int {
  AL_SQL_FUNC_ERROR = 1,
  AL_SQL_FUNC_HANDLE_STAR = 3,
  AL_SQL_FUNC_CRT_EXTVAR = 5,
  AL_SQL_FUNC_GET_EXTVAR = 6,
  AL_SQL_FUNC_VALUE_COPY = 7,
  AL_SQL_FUNC_WHERE_USED = 8,
  AL_SQL_FUNC_UPDATE = 9,
};
// A callback as the engine keeps it; the engine calls each kind with that
// kind's arguments, the layer's callbacks have the engine's types:
//   1 void (int line, const char* text)
//   5 void* (const char* name, unsigned char* kind, void** second, int, int)
//   6 int (void* handle, void* value, int* type, int* length)
//   7 AlSqlValueCopy: (descriptor, value bytes, value kind, length, counts)
//   8 void (const char* text, int kind)
// Kinds 3 and 9 are offered; the engine keeps neither.
using AlSqlCallback = void (*)();
using AlSqlValueCopy = void (*)(void* descriptor, void* value, int kind, int length, int* counts);

// The engine's flat statement interface and the client's session start,
// each with the engine's arguments.
struct AlSqlFunctions {
  void* (*start_session)(int32_t pool, const char* name);  // kdb_start_session
  void* (*parse)(const char* text, void* session, int options);
  int (*sel_bind)(void* statement, const char* item, void* descriptor);
  // sql_wh_bind: the value taken now; type 3 `value` points to a long, type
  // 6 to a text pointer (length bytes).
  int (*wh_bind)(void* statement, const char* name, int type, int length, const void* value);
  int (*exec)(void* statement);
  int (*fetch)(void* statement);  // 0 a row, else the end or a failure
  int (*brk)(void* statement);    // sql_break
  int (*close)(void* statement);
  AlSqlCallback (*init_func)(int kind, AlSqlCallback function);
};
void al_sql_set_functions(const AlSqlFunctions* functions);
bool al_sql_installed();

// The first call of a process starts the session "main(al_sql)"; the first
// call of a use period installs the layer's callbacks, keeping the ones
// before. 0, or -1 without an engine or a session.
int al_sql_open_database(int32_t pool);
// One use less; at the last the kept callbacks are installed again.
void al_sql_close_database();
// The layer's session (null before the first opening).
void* al_sql_session();

AlSqlValue* _al_sql_get_bind_instance(AlSqlValue* table, uint8_t count, const void* address);
int al_sql_sel_bind_void(void* statement, const char* item, AlSqlValue* descriptor);

// The engine's functions as plain calls; each fails (null or -1) without
// the table. al_sql_wh_bind binds what the variable holds now: type 6
// (text) `length` bytes at its address, type 3 the 32-bit integer there.
void* al_sql_parse(const char* text);
int al_sql_wh_bind(void* statement, const char* name, int type, int length, const AlSqlWhere* where);
int al_sql_exec(void* statement);
int al_sql_fetch(void* statement);
int al_sql_break(void* statement);
int al_sql_close(void* statement);

// Forgets the session and the use count (tests).
void al_sql_forget();

// The value copy of kind 7, for the tests.
int al_sql_copy_value(void* descriptor, const void* value, int kind, int length);
