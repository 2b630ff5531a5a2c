// SQL Server layer of the SQL Server driver: the ODBC call wrappers (trace,
// checkpoint line, statistics, error mapping), the connections of a session,
// the mapping of SQL Server's native errors and SQLSTATEs to the driver's
// error codes with its reports and suggestions, and the dump file of failed
// statements and ODBC warnings.
#pragma once

#include <cstdint>
#include <string>

#include "db/servers/common/dbms_error.h"
#include "platform/msqlodbc/msqlodbc.h"

// The settings this layer reads (the driver's resources fill them at start
// and check them at attach).
struct MsqlSettings {
  int32_t msql_init = 0;  // feature bits (MSQL_PRINT_ERROR 0x800, array fetch 0x1)
  std::string msql_dsn;
  std::string msql_serverhost = "(local)";
  int32_t msql_up_on = 0;
  int32_t msql_lock_timeout = 10;  // seconds
  int32_t msql_odbc_prof_all = 0;
  int32_t msql_odbc_perf_stat = 0;
  int32_t msql_odbc_long_queries = 0;
  int32_t msql_odbc_query_timeout = 3000;  // milliseconds
  int32_t msql_cursor_type = 1;
  int32_t msql_log_warnings = 0;
  int32_t msql_opt_rows = 0;
  int32_t msql_max_arrsz = 1;
  int32_t msql_max_free_cursors = 32;
  int32_t msql_retained_cursors = 20;
  int32_t msql_max_sql_buffer = -1;
  std::string msql_join_hint;
  int32_t msql_use_small_datatypes = 0;
};
MsqlSettings& msql_settings();
inline constexpr int32_t MSQL_PRINT_ERROR = 0x800;
inline constexpr int32_t MSQL_ARRAY_FETCH = 0x1;

// A connection holder: the ODBC connection and its state (0 not connected,
// 1 the group connection, 2 a session connection; 0x4 uncommitted work).
struct MsqlConnection {
  msqlodbc::SQLHDBC hdbc = 0;
  int32_t state = 0;
};
inline constexpr int32_t MSQL_UNCOMMITTED = 0x4;

// The ODBC environment of an attached server and its group connection.
struct MsqlEnv {
  msqlodbc::SQLHENV henv = 0;
  MsqlConnection* group = nullptr;
};

// A log-on of the server's security information.
struct MsqlLogon {
  std::string login;
  std::string password;
};

// What a session's connections need of the server: its environment, the
// group's name (its database) and the group's log-on.
struct MsqlServerInfo {
  MsqlEnv* env = nullptr;
  std::string group_name;
  MsqlLogon group;
};

// A session of the driver: its name, its own connection holder and the
// client user's log-on.
struct msql_cursor;
struct MsqlSession {
  std::string name;
  MsqlConnection conn;
  MsqlLogon user;
  // Broken cursors' prepared handles: head the most recently broken.
  msql_cursor* break_head = nullptr;
  msql_cursor* break_tail = nullptr;
  int32_t break_count = 0;
  // Recycled handles waiting for a new cursor (a stack).
  msql_cursor* free_head = nullptr;
  int32_t free_count = 0;
};

// ---- error mapping
// Call numbers: the index of each call's description.
enum MsqlCall : int {
  MSQL_CALL_ILLEGAL = 0,
  MSQL_CALL_ALLOC_ENV = 1,
  MSQL_CALL_FREE_ENV = 2,
  MSQL_CALL_ALLOC_DBC = 3,
  MSQL_CALL_FREE_DBC = 4,
  MSQL_CALL_CONNECT = 5,
  MSQL_CALL_DISCONNECT = 6,
  MSQL_CALL_ALLOC_STMT = 7,
  MSQL_CALL_FREE_STMT_HANDLE = 8,
  MSQL_CALL_COMMIT = 9,
  MSQL_CALL_ROLLBACK = 10,
  MSQL_CALL_PREPARE = 11,
  MSQL_CALL_BIND_PARAMETER = 12,
  MSQL_CALL_BIND_COLUMN = 13,
  MSQL_CALL_EXECUTE = 14,
  MSQL_CALL_EXEC_DIRECT = 15,
  MSQL_CALL_FETCH = 16,
  MSQL_CALL_FETCH_SCROLL = 17,
  MSQL_CALL_PARAM_SET = 18,
  MSQL_CALL_AUTOCOMMIT = 22,
  MSQL_CALL_TXN_ISOLATION = 23,
  MSQL_CALL_USE_PROC_FOR_PREPARE = 24,
  MSQL_CALL_ROWSET_SIZE = 27,
  MSQL_CALL_NOSCAN = 29,
  MSQL_CALL_CURSOR_TYPE = 34,
  MSQL_CALL_QUERY_TIMEOUT = 35,
  MSQL_CALL_RESET_PARAMS = 36,
  MSQL_CALL_UNBIND = 37,
  MSQL_CALL_CLOSE = 38,
  MSQL_CALL_DROP = 39,
  MSQL_CALL_ROW_COUNT = 41,
  MSQL_CALL_ROWS_FETCHED_PTR = 42,
  MSQL_CALL_PRESERVE_CURSORS = 43,
  MSQL_CALL_ROWS_AT_MOST = 44,  // the ODBC stand-in's own attribute
};
inline constexpr int kMsqlCallCount = 45;
// The description of a call number ("Illegal CLI Call" for one out of range).
const char* msql_call_desc(int call);

// Reads the call's diagnostics, maps them to dbs_errno, reports, suggests
// and dumps: -1 when dbs_errno is not 0 afterwards, else 0. The handles that
// do not apply are 0.
int msql_map_error(int call, msqlodbc::SQLRETURN rc, msqlodbc::SQLHENV henv, msqlodbc::SQLHDBC hdbc,
                   msqlodbc::SQLHSTMT hstmt);

// ---- dump file ("log/log.msql.mesg" below the root, or MSQL_DUMP_MESG)
void msql_log_fatal_sql(const char* statement);
void msql_log_warning(int length, const char* text);
FILE* msql_open_dump_file();
// Closes the dump file (at detach); the next use decides its name anew.
void msql_close_dump_file();
const char* msql_dump_path();

// ---- ODBC call wrappers: 0, or -1 (the mapping's result)
int msql_alloc_henv(MsqlEnv* env);
int msql_free_env(MsqlEnv* env);
int msql_alloc_connect(MsqlEnv* env, MsqlConnection* holder);
int msql_free_connection(MsqlEnv* env, MsqlConnection* holder);
// Logs on with the layer's connect string and selects `database`.
int msql_driver_connect(MsqlEnv* env, MsqlConnection* holder, const char* login, const char* password,
                        const char* database);
int msql_disconnect(MsqlEnv* env, MsqlConnection* holder);
int msql_set_connect_attr(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLINTEGER attribute, intptr_t value,
                          int call);
int msql_set_connection_options(MsqlEnv* env, MsqlConnection* holder);
int msql_set_lock_timeout(MsqlEnv* env, MsqlConnection* holder);
int msql_alloc_stmt(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT* hstmt);
int msql_free_stmt_handle(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT* hstmt);
int msql_set_stmt_attr(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt,
                       msqlodbc::SQLINTEGER attribute, intptr_t value, int call);
int msql_free_stmt(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, msqlodbc::SQLUSMALLINT option);
int msql_free_stmt_quiet(msqlodbc::SQLHSTMT hstmt, msqlodbc::SQLUSMALLINT option);
// The parameter-set size, the processed-rows counter and the status array
// of one status a row (none: nullptr) of a statement.
int msql_set_param_set(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, msqlodbc::SQLULEN rows,
                       msqlodbc::SQLULEN* processed, msqlodbc::SQLUSMALLINT* status = nullptr);
int msql_prepare(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, const char* text);
int msql_exec_direct(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, const char* text);
// Allocates a statement, executes the text and frees it; the execute's result.
int msql_exec_immediate(MsqlEnv* env, MsqlConnection* holder, const char* text);
// SQLExecute and the affected rows into *count; no data and a cardinality
// error close the result set and give 0 rows and -1.
int msql_execute(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, msqlodbc::SQLLEN* count);
int msql_fetch(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, const msqlodbc::SQLULEN* rows);
int msql_bind_parameter(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, int number,
                        msqlodbc::SQLSMALLINT c_type, msqlodbc::SQLSMALLINT sql_type, msqlodbc::SQLULEN size,
                        void* value, msqlodbc::SQLLEN value_max, msqlodbc::SQLLEN* indicator);
int msql_bind_col(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, int number,
                  msqlodbc::SQLSMALLINT c_type, void* value, msqlodbc::SQLLEN value_max, msqlodbc::SQLLEN* indicator);
// Completion 2 commits, any other rolls back; on the holder's connection, or
// on the environment when the holder has no handle; nothing without a holder.
int msql_transact(int completion, msqlodbc::SQLHENV henv, MsqlConnection* holder);
int msql_read_versions(MsqlEnv* env, MsqlConnection* holder);
int msql_init_stmt_options(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, msqlodbc::SQLULEN* fetched,
                           int rows_per_fetch, bool array_plan);
int reset_hstmt_options(MsqlEnv* env, MsqlConnection* holder, msqlodbc::SQLHSTMT hstmt, msqlodbc::SQLULEN* fetched,
                        int rows_per_fetch, bool array_plan);
// Opens the session's connection (which 1) or the group connection (which 0).
int msql_connect_session(MsqlServerInfo* server, MsqlSession* session, int which);
int msql_disconnect_session(MsqlServerInfo* server, MsqlSession* session, int which);

// The version texts: SQL Server's, the ODBC driver's and the driver's ODBC
// version; "-.-" until read.
const char* msql_dbms_version();
const char* msql_driver_version();
const char* msql_odbc_version();
// Forgets the versions (a new attach reads them again).
void msql_forget_versions();
