// Private records of the SQL Server ODBC stand-in: its handles over
// unixODBC's and the mapping of PostgreSQL's errors. Only the stand-in's
// sources see unixODBC.
#pragma once

// msqlodbc.h comes first: unixODBC's headers define many of its names as
// macros (with the same values), which must not reach its declarations.
#include "platform/msqlodbc/msqlodbc.h"
#include "platform/odbcbridge/odbc_arrays.h"
#include "platform/odbcbridge/odbcbridge.h"
#include "platform/odbcbridge/pg_reads.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace msqlodbc {
namespace detail {

using odbcbridge::Binding;
using odbcbridge::Diag;
using odbcbridge::Handle;
using odbcbridge::HandleKind;

struct Conn;
struct Stmt;

// The native error of a deadlock victim, whose whole transaction ends.
inline constexpr SQLINTEGER kDeadlockNative = 1205;

struct Env : Handle {
  ::SQLHENV odbc = nullptr;
  std::vector<Conn*> conns;
  Env() : Handle(HandleKind::Env) {}
};

struct Conn : Handle {
  Env* env = nullptr;
  ::SQLHDBC odbc = nullptr;
  bool connected = false;
  // the log-on, kept to move the connection to another database
  std::string dsn, uid, pwd, database;
  bool autocommit = true;
  bool preserve_cursors = false;  // 1204: cursors stay open over a commit
  std::string lock_timeout;       // the SET that gives the lock wait, again after each rollback
  // the columns of the connection's database: name -> type, loaded at the
  // first string "+" and again after a table was made or changed
  std::map<std::string, ColumnType> columns;
  unsigned columns_generation = 0;
  bool columns_loaded = false;
  // the stand-in's performance logs (1211 .. 1215)
  std::string perf_path, query_path;
  SQLULEN query_interval_ms = 0;
  FILE* perf = nullptr;
  FILE* query = nullptr;
  unsigned long perf_statements = 0, perf_fetches = 0, perf_rows = 0;
  std::vector<Stmt*> stmts;
  // how PostgreSQL's ODBC driver reads results: the data source's settings
  // and the ones set now
  odbcbridge::PgReads reads;
  Conn() : Handle(HandleKind::Conn) {}
};

struct Stmt : Handle {
  Conn* conn = nullptr;
  ::SQLHSTMT odbc = nullptr;
  std::string source;  // the caller's text
  std::string text;    // the prepared text, translated
  // the text has a "+" beside a parameter marker: the parameters' bound
  // types decide at the execution whether it joins texts
  bool plus_on_marker = false;
  bool reprepared = false;  // executing again, prepared anew after its tables changed their columns
  bool prepared = false;
  bool open = false;         // a result set is open
  bool at_end = false;       // the result set was read to its end (by the autofetch)
  bool autofetch = false;    // 1230 = 3
  SQLULEN rowset = 1;        // ROW_ARRAY_SIZE
  SQLULEN* rows_fetched = nullptr;  // the caller's count
  SQLULEN odbc_fetched = 0;         // the count the ODBC driver fills
  odbcbridge::PgBlocks blocks;      // the blocks the open result comes in through the driver's cursor
  bool bound_dirty = true;          // the ODBC bindings must be made again
  SQLULEN param_rows = 1;           // PARAMSET_SIZE
  SQLULEN* params_processed = nullptr;
  SQLUSMALLINT* param_status = nullptr;  // PARAM_STATUS_PTR
  SQLLEN row_count = -1;
  SQLULEN rows_at_most = 0;  // ROWS_AT_MOST
  // the driver's settings when the text was prepared (a select of one block
  // at most is read whole, with its values in the text)
  SQLLEN prepared_cursor = -1, prepared_server = -1;
  std::vector<Binding> cols, params;
  bool col_types_checked = false;  // the result's real columns were looked at since the execution
  // the multi-row forms of an insert run for parameter sets (at most two)
  std::vector<odbcbridge::MultiRow> multi_rows;
  Stmt() : Handle(HandleKind::Stmt) {}
};

// Maps the ODBC diagnostics of `handle` onto `h`; a deadlock among them is
// reported through *deadlock.
void post_odbc(Handle* h, SQLSMALLINT type, ::SQLHANDLE handle, const std::string& statement, bool connecting,
               bool* deadlock = nullptr);
// A PostgreSQL SQLSTATE and message as SQL Server's native error and SQLSTATE.
SQLINTEGER map_error(const std::string& pg_state, const std::string& message, const std::string& statement,
                     bool connecting, std::string* state_out);
void journal(const std::string& line);
// Frees a statement: its ODBC handle, its number and its record.
void drop_stmt(Stmt* s);
// Closes the result sets a transaction's end takes away (every one at a
// rollback; at a commit unless the connection keeps them).
void end_cursors(Conn* c, bool commit);
// Ends the connection's transaction; after a rollback its lock wait is set again.
SQLRETURN end_transaction(Conn* c, bool commit, Handle* report);
// Runs a text of the stand-in's own; false with the diagnostics on `h` (if given).
bool run_own(Conn* c, const std::string& text, Handle* h);
// Statement texts that make or change tables: the column caches load again.
void tables_changed();
unsigned tables_generation();

}  // namespace detail
}  // namespace msqlodbc
