// DB2 call-level interface stand-in: the CLI calls the DB2 driver layer uses,
// served by a real DBMS (PostgreSQL or SQLite) through unixODBC's ANSI drivers.
// The database alias of SQLConnect is an ODBC data source name. Types and
// constants are declared here from the driver's own use; nothing of DB2's or
// unixODBC's headers is visible to callers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace db2cli {

// the types, return codes and type numbers both stand-ins share
#include "platform/odbcbridge/odbc_types.inc"

// The DB2 layer's indicator width is sizeof(SQLLEN) = 8.
inline constexpr SQLHANDLE SQL_NULL_HENV = 0;
inline constexpr SQLHANDLE SQL_NULL_HDBC = 0;
inline constexpr SQLHANDLE SQL_NULL_HSTMT = 0;

// return codes
inline constexpr SQLRETURN SQL_NO_DATA_FOUND = 100;

// SQLTransact
inline constexpr SQLUSMALLINT SQL_COMMIT = 0;
inline constexpr SQLUSMALLINT SQL_ROLLBACK = 1;
// SQLExtendedFetch
inline constexpr SQLUSMALLINT SQL_FETCH_NEXT = 1;
inline constexpr SQLUSMALLINT SQL_ROW_SUCCESS = 0;
inline constexpr SQLUSMALLINT SQL_ROW_NOROW = 3;
inline constexpr SQLUSMALLINT SQL_ROW_ERROR = 5;

// C buffer types
inline constexpr SQLSMALLINT SQL_C_TIME = 10;

// SQL types
inline constexpr SQLSMALLINT SQL_NUMERIC = 2;
inline constexpr SQLSMALLINT SQL_DECIMAL = 3;
inline constexpr SQLSMALLINT SQL_FLOAT = 6;
inline constexpr SQLSMALLINT SQL_TIME = 10;
inline constexpr SQLSMALLINT SQL_LONGVARCHAR = -1;
inline constexpr SQLSMALLINT SQL_LONGVARBINARY = -4;
inline constexpr SQLSMALLINT SQL_BIGINT = -5;

// statement options
inline constexpr SQLUSMALLINT SQL_QUERY_TIMEOUT = 0;
inline constexpr SQLUSMALLINT SQL_MAX_ROWS = 1;
inline constexpr SQLUSMALLINT SQL_NOSCAN = 2;
inline constexpr SQLUSMALLINT SQL_ROWSET_SIZE = 9;
inline constexpr SQLUSMALLINT SQL_CURSOR_HOLD = 1250;
inline constexpr SQLUSMALLINT SQL_STMTTXN_ISOLATION = 1261;
// The stand-in's own statement option (DB2 has no such number): the caller
// knows that a result set has at most this many rows (a select by every
// column of a unique key), or that an update or delete changes at most so
// many, 0 when it does not know. A result that small is read whole in one
// exchange with the data source instead of through a cursor of the data
// source, which would cost an exchange more per execution; a result of
// unknown size always comes in blocks. Such a statement is not prepared on
// the server: its values go in its text, and its savepoint goes with it.
inline constexpr SQLUSMALLINT SQL_ROWS_AT_MOST = 32001;
// The stand-in's own statement option: 1 when the caller expects a result
// set of few rows without knowing a bound (a grouped select). Such a select
// is first read whole, with at most one block's rows and one row more; a
// result that passes one block is read again through a cursor of the data
// source, and so is every later execution of the statement's text. A
// PostgreSQL cursor's query is planned without parallel workers, a query
// read whole may have them.
inline constexpr SQLUSMALLINT SQL_FEW_ROWS_LIKELY = 32002;
// connection options (TXN_ISOLATION also as a statement option)
inline constexpr SQLUSMALLINT SQL_AUTOCOMMIT = 102;
inline constexpr SQLUSMALLINT SQL_TXN_ISOLATION = 108;
inline constexpr SQLUSMALLINT SQL_DB2EXPLAIN = 1258;
// PARAMOPT_ATOMIC non-zero: an array of parameter rows of an INSERT ... VALUES
// goes in as one unit (every row, or none and the first failure reported);
// zero (the stand-in's default): row by row, the failing rows reported and
// every other row done. PostgreSQL only; elsewhere an atomic array fails
// before anything is sent.
inline constexpr SQLUSMALLINT SQL_PARAMOPT_ATOMIC = 1260;
// environment attributes
inline constexpr SQLINTEGER SQL_ATTR_MAXCONN = 1262;
inline constexpr SQLINTEGER SQL_ATTR_MINMEMORY_USAGE = 1263;
inline constexpr SQLINTEGER SQL_ATTR_PROCESSCTL = 1278;
inline constexpr SQLINTEGER SQL_ATTR_OUTPUT_NTS = 10001;

inline constexpr SQLULEN SQL_TXN_READ_UNCOMMITTED = 1;
inline constexpr SQLULEN SQL_TXN_READ_COMMITTED = 2;
inline constexpr SQLULEN SQL_TXN_REPEATABLE_READ = 4;
inline constexpr SQLULEN SQL_TXN_SERIALIZABLE = 8;

// date and time buffers (C types 9, 10, 11)
struct TIME_STRUCT {
  SQLUSMALLINT hour;
  SQLUSMALLINT minute;
  SQLUSMALLINT second;
};

SQLRETURN SQLSetEnvAttr(SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN SQLAllocEnv(SQLHENV* henv);
SQLRETURN SQLFreeEnv(SQLHENV henv);
SQLRETURN SQLAllocConnect(SQLHENV henv, SQLHDBC* hdbc);
SQLRETURN SQLFreeConnect(SQLHDBC hdbc);
SQLRETURN SQLConnect(SQLHDBC hdbc, const SQLCHAR* alias, SQLSMALLINT alias_len, const SQLCHAR* login,
                     SQLSMALLINT login_len, const SQLCHAR* password, SQLSMALLINT password_len);
SQLRETURN SQLDisconnect(SQLHDBC hdbc);
SQLRETURN SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value);
SQLRETURN SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type);
SQLRETURN SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* hstmt);
SQLRETURN SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option);
SQLRETURN SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLULEN value);
SQLRETURN SQLPrepare(SQLHSTMT hstmt, const SQLCHAR* text, SQLINTEGER length);
SQLRETURN SQLExecute(SQLHSTMT hstmt);
SQLRETURN SQLExecDirect(SQLHSTMT hstmt, const SQLCHAR* text, SQLINTEGER length);
SQLRETURN SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                           SQLSMALLINT sql_type, SQLULEN precision, SQLSMALLINT scale, SQLPOINTER value,
                           SQLLEN value_max, SQLLEN* indicator);
SQLRETURN SQLParamOptions(SQLHSTMT hstmt, SQLULEN rows, SQLULEN* row_counter);
SQLRETURN SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT c_type, SQLPOINTER value,
                     SQLLEN value_max, SQLLEN* indicator);
SQLRETURN SQLFetch(SQLHSTMT hstmt);
SQLRETURN SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rows,
                           SQLUSMALLINT* row_status);
SQLRETURN SQLRowCount(SQLHSTMT hstmt, SQLLEN* count);
// One diagnostic record of the most specific handle given (statement, else
// connection, else environment); each call takes the oldest record away.
// The message reads "SQL%04dN  <text>  SQLSTATE=xxxxx" (the code's absolute value).
SQLRETURN SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* sqlstate, SQLINTEGER* sqlcode,
                   SQLCHAR* message, SQLSMALLINT message_max, SQLSMALLINT* message_len);
// Statistics of a table (the DB2 utility call): ANALYZE of that table on the connection.
SQLRETURN sqlustat(SQLHDBC hdbc, const char* table);

// Test hook: the next call (other than SQLError) returns `rc` without doing
// anything; for -1 and 1 it leaves one diagnostic record with the SQLSTATE,
// SQLCODE and text given on the handle that call names.
void test_inject_result(SQLRETURN rc, const char* sqlstate, SQLINTEGER sqlcode, const char* text);

// Data source profiles, chosen from SQL_DBMS_NAME at connect.
enum class Profile { PostgreSQL, SQLite };

// The text a statement becomes for a profile and database alias (the
// qualifier of the tables); `answered` is set when the statement is not sent
// at all and succeeds at once.
std::string translate_sql(Profile profile, const std::string& alias, const std::string& text, bool* answered);

// Statements of the administration tools that need the administrator's
// rights, which the connection does not have: the administration stand-in
// (platform/db2adm) installs a handler that runs them. CREATE TABLESPACE
// ... MANAGED BY and ALTER BUFFERPOOL go to the handler alone; GRANT ... ON
// DATABASE TO GROUP g lets it make the role g first and is then sent as
// translated. Without a handler the first two fail and the grant is sent.
enum class AdminKind { None, Tablespace, GroupRole, Bufferpool };
struct Container {
  char kind = 'P';  // 'P' path, 'F' file, 'D' device
  std::string path;
  int32_t size = 0;  // as written: pages, or with its unit (K, M, G) in `unit`
  char unit = 0;
};
struct AdminStatement {
  AdminKind kind = AdminKind::None;
  std::string name;                  // tablespace, role or buffer pool
  bool database_managed = false;     // MANAGED BY DATABASE, else SYSTEM
  std::vector<Container> containers;
  int32_t extent = -1;               // EXTENTSIZE, or -1
  int32_t size = 0;                  // the buffer pool's SIZE
};
// 0, or a DB2 SQLCODE with its text in *message.
using AdminHandler = int32_t (*)(const std::string& alias, const AdminStatement& statement, std::string* message);
void set_admin_handler(AdminHandler handler);
AdminHandler admin_handler();
// A text as an SQL literal: in single quotes, each quote doubled.
std::string sql_literal(const std::string& text);
// The folder a tablespace of containers lives in: a path container, or a
// file or device container that names an existing folder, is that folder;
// another file or device container the folder that holds it.
std::string container_directory(const Container& container);
// What the text asks of the administrator (kind None: nothing).
AdminStatement admin_statement(const std::string& text);

// A character parameter whose bytes start with a zero byte compares below
// every stored text in DB2; the data source receives it as '' (it ends at
// its first zero byte), which a blank-padded CHAR column compares equal to
// all blanks. The text with each comparison against parameter i (counted
// from 0 in the order of the markers) where low[i] is set rewritten so that
// the comparison gives the result of such a lowest value.
std::string below_every_value(const std::string& text, const std::vector<bool>& low);

// A select's text that delivers at most `rows` rows: " LIMIT rows" after
// it, when it is a select whose outer level ends without a row limit or a
// locking clause (LIMIT, OFFSET, FETCH, FOR); empty for any other text.
// With `ordered_only` also empty for a select whose outer level has no
// ORDER BY (which rows a limit keeps would then be the DBMS's choice).
std::string limited_select(const std::string& text, unsigned long rows, bool ordered_only = false);

}  // namespace db2cli
