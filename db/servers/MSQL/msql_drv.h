// The SQL Server layer on the driver framework: the type map and the value
// conversions between the stored row form and SQL Server's ODBC buffers,
// the bind calls and their traces, the index-option query, and the query
// text pieces (pushable conditions, hints, MOD, SUBSTR, real division,
// LIKE patterns, index names).
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/servers/MSQL/msql_odbc.h"

struct dbs_column;
struct dbs_dd;
struct dbs_in_bind;
struct dbs_out_bind;
struct dbs_bind_list;
struct DbsDdColumnEntry;

// Bits of msql_init besides those of msql_odbc.h.
inline constexpr int32_t MSQL_ARRAY_INSERT = 0x2;
inline constexpr int32_t MSQL_EXPLAIN = 0x4;
inline constexpr int32_t MSQL_CHAR_TYPES = 0x200;  // CHAR and BINARY (no MSQL_USE_VARCHAR)
// msql_init ANDed with `bit`.
int32_t check_init(int32_t bit);

// ---- type map

// SQL Server column kind (ODBC SQL type) and DBMS size of a dictionary type;
// 0, or -1 for a type without a form here (internal exception, 215).
int map_db_type(int type, int size, int16_t* kind, int16_t* dbms_size);
// The two slot adapters: a dictionary column, a select-list item.
int msql_column_db_type(const DbsDdColumnEntry* entry, dbs_column* column);
int msql_item_db_type(int type, int size, int16_t* kind, int16_t* dbms_size);
// Whether strings and raws are CHAR and BINARY (msql_init bit 0x200), as
// decided at the first use after the last msql_decide_char_types().
bool msql_char_types();
void msql_decide_char_types();
// ODBC C type of a bind; -999 with 215 and a pending message.
int msql_c_type(int type, int kind);
// Padding before a value of `type` at `offset`; -1 for an unknown type.
int msql_type_align(int type, int offset);
// The value length a bind declares and the width of its buffer.
int msql_column_size(const dbs_column* column);

// ---- conversion

// Conversion modes (a bind's mode byte) and flags.
enum : int { MSQL_VALUE = 0, MSQL_MINIMUM = 1, MSQL_MAXIMUM = 2 };
enum : int32_t {
  MSQL_BF_LIKE = 0x8,            // the string is a LIKE pattern
  MSQL_BF_NATIVE = 0x20,         // a native value instead of the stored form
  MSQL_BF_POINTER = 0x40,        // the bind's value points at the value
  MSQL_BF_CLAMP = 0x80,          // clamp char, short, date, time to their range
  MSQL_BF_NATIVE_INT = 0x100,    // a native integer for float and double
  MSQL_BF_NATIVE_DOUBLE = 0x200, // a native double for the integer types, dates, times
  MSQL_BF_NULL = 0x400,          // the value is null
};

// One value into its ODBC buffer (`dest` holds the column's buffer width).
// 0, or -1 with dbs_errno 205/215 and a pending message.
int msql_convert_input_value(const dbs_column* column, void* dest, const void* source, int mode, int32_t flags);
// One input bind: the indicator and the value (its mode byte, flags and
// column, or a "Special" pseudo-column of its type words).
int msql_convert_input_bind(const dbs_in_bind* bind, void* dest, msqlodbc::SQLLEN* indicator);
// Every bind of the list into its buffer and indicator; the first failure
// flushes its message and gives -1.
int msql_convert_input_row(const dbs_bind_list* list, void* const* buffers, msqlodbc::SQLLEN* indicators);

// The running place of the elements of a Vstring array being fetched.
struct MsqlVssShift {
  int32_t shift = 0;
  int32_t remaining = 0;
};
// One fetched value into the stored row form at `dest` (the value's place
// in the row); `fetched` its indicator. 0, or -1 with dbs_errno.
int msql_convert_output_value(const dbs_column* column, unsigned char* dest, const void* source,
                              msqlodbc::SQLLEN fetched, MsqlVssShift* shift);
// Output entry flags.
enum : uint32_t { MSQL_OUT_COLUMN_MASK = 0x38, MSQL_OUT_COLUMN = 0x8, MSQL_OUT_AGGREGATE = 0x1c0 };
// One output column: null (1 when it ends the set: an aggregate's null), or
// the value converted into `dest`. 0, 1 or -1.
int msql_convert_output_column(dbs_out_bind* entry, uint32_t entry_flags, unsigned char* dest, const void* source,
                               msqlodbc::SQLLEN indicator, MsqlVssShift* shift);
// Every column of a row; stops at the first result that is negative or 1.
int msql_convert_output_row(dbs_bind_list* list, const uint32_t* entry_flags, unsigned char* const* dests,
                            const void* const* sources, const msqlodbc::SQLLEN* indicators);

// ---- binds, traces

int msql_bind_input(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, int number, void* buffer,
                    const dbs_column* column, msqlodbc::SQLLEN* indicator);
int msql_bind_output(const dbs_column* column, MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt,
                     int number, void* buffer, msqlodbc::SQLLEN* indicator);
// A value in its ODBC buffer form as a trace text (static buffer, never
// written past).
const char* msql_value_text(const void* value, int type, int dbms_size, int kind);
// The bind traces at driver log mode 0x40.
void msql_log_bind_values(const char* title, const dbs_column* const* columns, const void* const* buffers,
                          const msqlodbc::SQLLEN* indicators, int count);
void msql_log_output_row(const char* title, const dbs_column* const* columns, const uint32_t* entry_flags,
                         const void* const* buffers, const msqlodbc::SQLLEN* indicators, int count);
