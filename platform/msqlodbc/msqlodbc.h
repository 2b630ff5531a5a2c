// SQL Server's ODBC interface as the SQL Server driver layer calls it,
// served by PostgreSQL through unixODBC and PostgreSQL's ODBC driver: a
// server or data source name of the connect string is an ODBC data source,
// a log-on lands in its (neutral) database and SQL_ATTR_CURRENT_CATALOG
// moves the connection to a group's database, whose tables are in schema
// dbo. Statement texts are translated where PostgreSQL lacks SQL Server's
// words, and PostgreSQL's errors come back as SQL Server's native errors
// and SQLSTATEs. The numbers are the ODBC interface's; the driver's own
// attributes (1202 .. 1230) are declared from the layer's use. Nothing of
// unixODBC's headers is visible to callers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace msqlodbc {

// the types, return codes and type numbers both stand-ins share
#include "platform/odbcbridge/odbc_types.inc"

using SQLHWND = void*;

inline constexpr SQLHANDLE SQL_NULL_HANDLE = 0;

inline constexpr SQLRETURN SQL_NO_DATA = 100;

inline constexpr SQLSMALLINT SQL_HANDLE_ENV = 1;
inline constexpr SQLSMALLINT SQL_HANDLE_DBC = 2;
inline constexpr SQLSMALLINT SQL_HANDLE_STMT = 3;

// SQLEndTran
inline constexpr SQLSMALLINT SQL_COMMIT = 0;
inline constexpr SQLSMALLINT SQL_ROLLBACK = 1;
// SQLDriverConnect
inline constexpr SQLUSMALLINT SQL_DRIVER_NOPROMPT = 0;
// SQLFetchScroll
inline constexpr SQLSMALLINT SQL_FETCH_NEXT = 1;

// C buffer types
inline constexpr SQLSMALLINT SQL_C_TINYINT = -6;
inline constexpr SQLSMALLINT SQL_C_UTINYINT = -28;

// SQL types
inline constexpr SQLSMALLINT SQL_TINYINT = -6;

// environment attributes
inline constexpr SQLINTEGER SQL_ATTR_ODBC_VERSION = 200;
inline constexpr SQLINTEGER SQL_OV_ODBC3 = 3;
// connection attributes
inline constexpr SQLINTEGER SQL_ATTR_AUTOCOMMIT = 102;
inline constexpr SQLINTEGER SQL_ATTR_TXN_ISOLATION = 108;
inline constexpr SQLINTEGER SQL_ATTR_CURRENT_CATALOG = 109;
inline constexpr SQLINTEGER SQL_COPT_SS_USE_PROC_FOR_PREP = 1202;
inline constexpr SQLINTEGER SQL_COPT_SS_PRESERVE_CURSORS = 1204;
inline constexpr SQLINTEGER SQL_COPT_SS_PERF_DATA = 1211;
inline constexpr SQLINTEGER SQL_COPT_SS_PERF_DATA_LOG = 1212;
inline constexpr SQLINTEGER SQL_COPT_SS_PERF_QUERY_INTERVAL = 1213;
inline constexpr SQLINTEGER SQL_COPT_SS_PERF_QUERY_LOG = 1214;
inline constexpr SQLINTEGER SQL_COPT_SS_PERF_QUERY = 1215;
inline constexpr SQLULEN SQL_AUTOCOMMIT_OFF = 0;
inline constexpr SQLULEN SQL_AUTOCOMMIT_ON = 1;
inline constexpr SQLULEN SQL_TXN_READ_UNCOMMITTED = 1;
inline constexpr SQLULEN SQL_TXN_READ_COMMITTED = 2;
inline constexpr SQLULEN SQL_UP_OFF = 0;
inline constexpr SQLULEN SQL_PC_ON = 1;
inline constexpr SQLULEN SQL_PERF_START = 1;
inline constexpr SQLULEN SQL_PERF_STOP = 2;
// statement attributes
inline constexpr SQLINTEGER SQL_ATTR_QUERY_TIMEOUT = 0;
inline constexpr SQLINTEGER SQL_ATTR_MAX_ROWS = 1;
inline constexpr SQLINTEGER SQL_ATTR_NOSCAN = 2;
inline constexpr SQLINTEGER SQL_ATTR_CURSOR_TYPE = 6;
inline constexpr SQLINTEGER SQL_ATTR_CONCURRENCY = 7;
inline constexpr SQLINTEGER SQL_ATTR_ROW_ARRAY_SIZE = 27;
inline constexpr SQLINTEGER SQL_ATTR_PARAMSET_SIZE = 22;
inline constexpr SQLINTEGER SQL_ATTR_PARAMS_PROCESSED_PTR = 21;
inline constexpr SQLINTEGER SQL_ATTR_PARAM_STATUS_PTR = 20;
inline constexpr SQLINTEGER SQL_ATTR_ROWS_FETCHED_PTR = 26;
inline constexpr SQLINTEGER SQL_SOPT_SS_CURSOR_OPTIONS = 1230;
// The stand-in's own: the rows a select's result has at most, or an update
// or delete changes at most, as the caller knows (0 unknown). A result
// known to fit one block of the data source's cursor is read whole, with
// its values in the text; such an update or delete has its values in the
// text too.
inline constexpr SQLINTEGER SQL_ATTR_ROWS_AT_MOST = 32001;
inline constexpr SQLULEN SQL_NOSCAN_OFF = 0;
inline constexpr SQLULEN SQL_CURSOR_FORWARD_ONLY = 0;
// SQL_SOPT_SS_CURSOR_OPTIONS: 3 fast forward only with autofetch: SQLExecute
// of a select fills the bound columns with the first rowset
inline constexpr SQLULEN SQL_CO_FFO_AF = 3;

// SQL_ATTR_PARAM_STATUS_PTR: one status a parameter row, set by each
// execution of the set. A row after a failure that ends the whole set (a
// deadlock, a lost link) is unused.
inline constexpr SQLUSMALLINT SQL_PARAM_SUCCESS = 0;
inline constexpr SQLUSMALLINT SQL_PARAM_ERROR = 5;
inline constexpr SQLUSMALLINT SQL_PARAM_SUCCESS_WITH_INFO = 6;
inline constexpr SQLUSMALLINT SQL_PARAM_UNUSED = 7;

// SQLGetDiagField of a record: the parameter row it is about
inline constexpr SQLSMALLINT SQL_DIAG_ROW_NUMBER = -1248;
inline constexpr SQLLEN SQL_NO_ROW_NUMBER = -1;       // the record is about no row
inline constexpr SQLLEN SQL_ROW_NUMBER_UNKNOWN = -2;  // about rows of the set it cannot name

// SQLGetInfo
inline constexpr SQLUSMALLINT SQL_DRIVER_VER = 7;
inline constexpr SQLUSMALLINT SQL_DBMS_VER = 18;
inline constexpr SQLUSMALLINT SQL_DRIVER_ODBC_VER = 77;


SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output);
SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle);
SQLRETURN SQLSetEnvAttr(SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
// Keywords DSN, SERVER, DRIVER, UID, PWD, DATABASE; a value may be enclosed
// in braces, "}}" standing for "}" inside them. A SERVER is a data source
// name; "(local)" is the data source KSE_MSQL_LOCAL_DSN names, "kmsql" by
// default. A string longer than 1024 bytes is refused.
SQLRETURN SQLDriverConnect(SQLHDBC hdbc, SQLHWND window, const SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out,
                           SQLSMALLINT out_max, SQLSMALLINT* out_len, SQLUSMALLINT completion);
// A value for a connect string: in braces with "}" doubled, so that a value
// holding ";", "{" or "}" (a password, say) is taken whole.
std::string braced_value(const std::string& value);
SQLRETURN SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN SQLDisconnect(SQLHDBC hdbc);
SQLRETURN SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT value_max, SQLSMALLINT* len);
SQLRETURN SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion);
SQLRETURN SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN SQLPrepare(SQLHSTMT hstmt, const SQLCHAR* text, SQLINTEGER length);
SQLRETURN SQLExecute(SQLHSTMT hstmt);
SQLRETURN SQLExecDirect(SQLHSTMT hstmt, const SQLCHAR* text, SQLINTEGER length);
SQLRETURN SQLRowCount(SQLHSTMT hstmt, SQLLEN* count);
SQLRETURN SQLFetch(SQLHSTMT hstmt);
SQLRETURN SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option);
SQLRETURN SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                           SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                           SQLLEN value_max, SQLLEN* indicator);
SQLRETURN SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN value_max,
                     SQLLEN* indicator);
// Record `number` (from 1) of the handle; SQL_NO_DATA past the last. The
// message is cut to the buffer (SQL_SUCCESS_WITH_INFO), never overrun.
SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number, SQLCHAR* sqlstate,
                        SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT message_max, SQLSMALLINT* message_len);
// Field `identifier` of record `number` (from 1): SQL_DIAG_ROW_NUMBER, an
// SQLLEN, is the parameter row (from 1) of a statement's parameter set that
// the record is about, SQL_NO_ROW_NUMBER or SQL_ROW_NUMBER_UNKNOWN.
// SQL_NO_DATA past the last record; any other field gives SQL_ERROR.
SQLRETURN SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number, SQLSMALLINT identifier,
                          SQLPOINTER value, SQLSMALLINT value_max, SQLSMALLINT* len);

// The native error of every PostgreSQL failure that SQL Server has no
// number for (the message is PostgreSQL's text, the SQLSTATE PostgreSQL's).
inline constexpr SQLINTEGER kOtherNative = 50000;

// The text a statement becomes for PostgreSQL. `lookup` answers whether a
// column ("table.column" when its table is known, else "column") or a
// parameter marker ("?1", "?2", ... in the order of the markers) is of a
// character type, and a CHAR column's declared length (0 for others);
// null: nothing is known but literals and text functions.
struct ColumnType {
  bool known = false;
  bool character = false;
  int char_length = 0;  // CHAR(n): n; 0 for other types
};
using ColumnLookup = ColumnType (*)(void* context, const std::string& name);
std::string translate_sql(const std::string& text, ColumnLookup lookup = nullptr, void* context = nullptr);

// Test hooks: the next call (other than SQLGetDiagRec) returns `rc` without
// doing anything and, for -1 and 1, leaves one record; the call journal
// (off until switched on) lists the calls with their attribute numbers.
void test_inject_result(SQLRETURN rc, const char* sqlstate, SQLINTEGER native, const char* text);
void test_journal(bool on);
std::vector<std::string> test_journal_lines();

}  // namespace msqlodbc
