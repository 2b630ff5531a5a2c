// Private records of the DB2 CLI stand-in: its handles, diagnostics and the
// unixODBC handles behind them. Only the stand-in's sources see unixODBC.
#pragma once

// db2cli.h comes first: unixODBC's headers define many of its names as macros
// (with the same values), which must not reach its declarations.
#include "platform/db2cli/db2cli.h"
#include "platform/odbcbridge/odbc_arrays.h"
#include "platform/odbcbridge/odbcbridge.h"
#include "platform/odbcbridge/pg_reads.h"

#include <sql.h>
#include <sqlext.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace db2cli {
namespace detail {

// Handles, their diagnostic records and the test hook are the bridge's.
using odbcbridge::Binding;
using odbcbridge::Diag;
using odbcbridge::Handle;
using odbcbridge::HandleKind;
using odbcbridge::find;
using odbcbridge::add;
using odbcbridge::remove;
using odbcbridge::post;
using odbcbridge::begin_call;
using odbcbridge::text_arg;
using odbcbridge::stride;

struct Stmt;
struct Conn;

struct Env : Handle {
  ::SQLHENV odbc = nullptr;
  std::vector<Conn*> conns;
  Env() : Handle(HandleKind::Env) {}
};

struct Conn : Handle {
  Env* env = nullptr;
  ::SQLHDBC odbc = nullptr;
  bool connected = false;
  bool autocommit = true;     // each statement commits itself
  bool in_unit = false;       // a unit of work is open: statements ran since the last commit or rollback
  Profile profile = Profile::PostgreSQL;
  std::string alias;          // the data source name, also the tables' qualifier
  std::vector<Stmt*> stmts;  // statements allocated on this connection
  // How PostgreSQL's ODBC driver reads results: the data source's settings
  // and the ones set now on the connection.
  odbcbridge::PgReads reads;
  // PARAMOPT_ATOMIC: an array of parameter rows goes in as one unit, every
  // row or none (one multi-row statement), instead of row by row.
  bool atomic_arrays = false;
  Conn() : Handle(HandleKind::Conn) {}
};

struct Stmt : Handle {
  Conn* conn = nullptr;
  ::SQLHSTMT odbc = nullptr;
  bool prepared = false;        // an ODBC statement is prepared
  std::string text;             // the prepared text, translated
  std::string odbc_text;        // the text the ODBC statement holds (text, or text rewritten for lowest values)
  bool answered = false;        // the prepared text is answered without a DBMS
  bool open_cursor = false;     // a result set is open
  bool hold = false;            // CURSOR_HOLD: the result set survives commit
  SQLULEN timeout = 0;          // QUERY_TIMEOUT seconds
  SQLULEN max_rows = 0;          // MAX_ROWS: rows a result set hands out at most (0 all)
  SQLULEN delivered = 0;         // rows handed out of the current result set
  SQLULEN rows_at_most = 0;      // ROWS_AT_MOST: rows the result set has at most, as the caller knows (0 unknown)
  bool few_rows_likely = false;  // FEW_ROWS_LIKELY: a select is first read whole, one block and a row at most
  std::string passed_text;       // a text whose result passed one block: it comes through a cursor
  // the last text limited to MAX_ROWS (limit_source under limit_rows gives limit_text)
  std::string limit_source, limit_text;
  SQLULEN limit_rows = 0;
  SQLLEN prepared_cursor = -1;   // the connection's cursor setting when the ODBC statement was prepared
  SQLLEN prepared_server = -1;   // and its server-side prepare setting
  bool reprepared = false;       // executing again, prepared anew after its tables changed their columns
  SQLULEN rowset = 1;           // ROWSET_SIZE
  SQLULEN param_rows = 1;       // SQLParamOptions
  SQLULEN* param_counter = nullptr;
  SQLLEN row_count = -1;
  std::vector<Binding> cols;    // index 0 = column 1
  std::vector<Binding> params;  // index 0 = parameter 1
  // fetch state: rows of the ODBC row array not yet handed out
  SQLULEN fetched = 0;
  odbcbridge::PgBlocks blocks;  // the blocks the open result comes in through the driver's cursor
  SQLULEN next_row = 0;
  bool odbc_bound_cols = false;
  bool col_types_checked = false;  // the result's column types were looked at since the execution
  SQLULEN bound_rowset = 0;
  std::vector<SQLUSMALLINT> row_status;
  // The multi-row forms of the insert that arrays run: an ODBC statement
  // each, prepared with the text of so many rows (at most two: the full
  // block and the rest of a last one).
  std::vector<odbcbridge::MultiRow> multi_rows;
  Stmt() : Handle(HandleKind::Stmt) {}
};


// diagnostics
// Takes the ODBC diagnostics of `handle` and posts them, mapped, on `h`.
void post_odbc(Handle* h, SQLSMALLINT type, ::SQLHANDLE handle, Profile profile, bool timeout_set, bool connecting);
SQLINTEGER map_sqlstate(Profile profile, const std::string& sqlstate, const std::string& message, bool timeout_set,
                        std::string* text_out, std::string* state_out);

// Whether the connection is open; posts 08003 when not.
bool require_open(Conn* c);
// Frees a statement: its ODBC handle, its number and its record.
void drop_stmt(Stmt* s);

}  // namespace detail
}  // namespace db2cli
