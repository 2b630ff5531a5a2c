/*
 * Adapts the flat SQL statement calls to the table of function pointers that the compiler takes.
 * open_session fills session_id, which parse hands to sql_parse; the resulting statement travels
 * as a void* through the column and parameter queries until close ends it. Parsing before
 * open_session would pass session 0.
 */
#include "logic/kic/prog/kic_sqlcheck.h"

#include <string>

#include "db/lib/dbc/kdb.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_symbol.h"

namespace {

// Zero means no session is open, so a repeated open or close returns at once.
int session_id = 0;

// An error without a position in the statement (0) stays on the block's line.
void report(int line, const char* text) { report_sql_error(line > 0 ? line : 1, text); }

void where_used(const char* name, int kind) {
  // A null name becomes an empty string; the pointer passed on is valid only during this call.
  const std::string copy = name ? name : "";
  note_where_used(copy.c_str(), kind);
}

// sql_check_logon
int open_session() {
  if (session_id) return 0;
  if (kdb_logon("kic") != 0) return -1;
  session_id = kdb_start_session("kic");
  if (!session_id) {
    // The logon already succeeded, so it is undone here; session_id stays 0 and a later call
    // starts afresh.
    kdb_logoff();
    return -1;
  }
  init_qpc_debug();
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SQLCallback>(report));
  sql_init_func(SQL_WHERE_USED, reinterpret_cast<SQLCallback>(where_used));
  return 0;
}

// sql_check_logoff
void close_session() {
  if (!session_id) return;
  kdb_stop_session(session_id);
  kdb_logoff();
  session_id = 0;
}

void* parse(const char* text, int, int) {
  const int flags = (kic_state.options & KIC_OPT_WHERE_USED) ? SQL_PARSE_WHERE_USED : 0;
  return sql_parse(text, static_cast<unsigned long>(session_id), flags);
}

int result_columns(void* statement) {
  const int n = sql_get_num_resultcols(static_cast<QPCStatement*>(statement));
  // A negative result becomes 0, so callers cannot tell failure from no columns.
  return n < 0 ? 0 : n;
}

const char* result_column_name(void* statement, int index) {
  const char* name = nullptr;
  int host = 0;
  if (sql_get_resultcol_parameter_name(static_cast<QPCStatement*>(statement), index, &name, &host) != 0) return nullptr;
  // Null covers both a failed lookup and a column whose host flag is 0.
  return host ? name : nullptr;
}

int parameters(void* statement) {
  const int n = sql_get_num_parameters(static_cast<QPCStatement*>(statement));
  return n < 0 ? 0 : n;
}

const char* parameter_name(void* statement, int index) {
  const char* name = nullptr;
  return sql_get_parameter_name(static_cast<QPCStatement*>(statement), index, &name) == 0 ? name : nullptr;
}

void close(void* statement) { sql_close(static_cast<QPCStatement*>(statement)); }

const KicSqlCheck kCheck{open_session, parse,          result_columns, result_column_name,
                         parameters,   parameter_name, close,          close_session};

}  // namespace

const KicSqlCheck* kic_sql_check() { return &kCheck; }
