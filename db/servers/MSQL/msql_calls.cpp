// ODBC call wrappers of the SQL Server layer: each brackets its call in the
// checkpoint log, feeds the driver's statistics and hands every return code
// other than SQL_SUCCESS to the error mapping with its call number. No
// password reaches a trace, a checkpoint line, a message or the dump file.
#include <cstring>

#include "db/lib/qdb/qdb_hooks.h"
#include "db/servers/MSQL/msql_odbc.h"
#include "db/servers/common/dbms_profile.h"
#include "general/lib/al_1/env/al_version.h"

using namespace msqlodbc;

namespace {

// statistics events
constexpr int kEvAllocStmt = 1, kEvPrepare = 2, kEvBindParam = 3, kEvBindCol = 4, kEvExecute = 5, kEvFetch = 6,
              kEvFreeStmt = 7, kEvFreeStmtOption = 8;

constexpr const char* kTag = "MSQL";

// Callers go on when this gives 0. Other codes than SQL_SUCCESS, SQL_SUCCESS_WITH_INFO among them,
// get whatever msql_map_error returns, so a warning passes if the mapping answers 0. A null env or
// holder becomes handle 0.
int check(int call, SQLRETURN rc, MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt) {
  if (rc == SQL_SUCCESS) return 0;
  return msql_map_error(call, rc, env ? env->henv : 0, holder ? holder->hdbc : 0, hstmt);
}

// Gives the call number under which msql_free_stmt and msql_free_stmt_quiet report an option. An
// unlisted option still goes to the driver; only its trace and error carry MSQL_CALL_ILLEGAL.
int free_option_call(SQLUSMALLINT option) {
  switch (option) {
    case SQL_CLOSE:
      return MSQL_CALL_CLOSE;
    case SQL_DROP:
      return MSQL_CALL_DROP;
    case SQL_UNBIND:
      return MSQL_CALL_UNBIND;
    case SQL_RESET_PARAMS:
      return MSQL_CALL_RESET_PARAMS;
    default:
      return MSQL_CALL_ILLEGAL;
  }
}

}  // namespace

// Stricter than the other wrappers: the mapping's answer is ignored, so even SQL_SUCCESS_WITH_INFO
// ends in -1.
int msql_alloc_henv(MsqlEnv* env) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env->henv);
  ChkpntStop(&cp, kTag, "SQLAllocEnv: rc = %d", rc);
  if (rc != SQL_SUCCESS) {
    msql_map_error(MSQL_CALL_ALLOC_ENV, rc, env->henv, 0, 0);
    dbms_begin_error(__FILE__, __LINE__, "MSQL Error");
    drvhook::mesg("\nCannot allocate an ODBC Environment handle");
    return -1;
  }
  // ODBC wants the version declared before a connection handle is allocated on this environment;
  // without it msql_alloc_connect would get a function sequence error.
  rc = SQLSetEnvAttr(env->henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (rc != SQL_SUCCESS) {
    msql_map_error(MSQL_CALL_ALLOC_ENV, rc, env->henv, 0, 0);
    dbms_begin_error(__FILE__, __LINE__, "MSQL Error");
    drvhook::mesg("\nCannot get an ODBC Environment handle");
    return -1;
  }
  drvhook::debug("\nmsql_alloc_henv id %d Done.", static_cast<int>(env->henv));
  return 0;
}

// The connection handles of the environment must be freed first, or the driver manager refuses.
// After a refusal henv keeps its value, so the call can be repeated.
int msql_free_env(MsqlEnv* env) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, env->henv);
  ChkpntStop(&cp, kTag, "SQLFreeEnv: rc = %d", rc);
  int r = check(MSQL_CALL_FREE_ENV, rc, env, nullptr, 0);
  if (r == 0) env->henv = 0;
  return r;
}

int msql_alloc_connect(MsqlEnv* env, MsqlConnection* holder) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env->henv, &holder->hdbc);
  ChkpntStop(&cp, kTag, "SQLAllocConnect: rc = %d", rc);
  // No holder is passed because a failed allocation leaves no usable connection handle; ODBC keeps
  // the diagnostics of such a failure on the environment.
  return check(MSQL_CALL_ALLOC_DBC, rc, env, nullptr, 0);
}

// Needs a disconnected handle, so msql_disconnect comes first. If the free fails, hdbc stays set
// but state is already 0, and msql_disconnect_session will then take the connection as closed.
int msql_free_connection(MsqlEnv* env, MsqlConnection* holder) {
  holder->state = 0;  // closed before the handle goes
  ChkpntRecord cp;
  ChkpntStart(&cp);
  SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_DBC, holder->hdbc);
  ChkpntStop(&cp, kTag, "SQLFreeConnect : rc = %d", rc);
  int r = check(MSQL_CALL_FREE_DBC, rc, env, holder, 0);
  if (r == 0) holder->hdbc = 0;
  return r;
}

// Changes neither state nor hdbc: the handle stays allocated until msql_free_connection, and after
// a failure the holder still counts as open.
int msql_disconnect(MsqlEnv* env, MsqlConnection* holder) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  const int timer = dbms_stat_begin();
  SQLRETURN rc = SQLDisconnect(holder->hdbc);
  dbms_stat_end(timer, 16);
  ChkpntStop(&cp, kTag, "SQLDisconnect: rc = %d", rc);
  return check(MSQL_CALL_DISCONNECT, rc, env, holder, 0);
}

// For integer attributes only, as the length passed is 0. The call number picks both the trace
// text and the number an error is reported under, so one wrapper serves all the options.
int msql_set_connect_attr(MsqlEnv* env, MsqlConnection* holder, SQLINTEGER attribute, intptr_t value, int call) {
  drvhook::debug("\n! %s :", msql_call_desc(call));
  ChkpntRecord cp;
  ChkpntStart(&cp);
  SQLRETURN rc = SQLSetConnectAttr(holder->hdbc, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
  ChkpntStop(&cp, kTag, "SQLSetConnectAttr: rc = %d", rc);
  int r = check(call, rc, env, holder, 0);
  if (r == 0) drvhook::debug(" Done.");
  return r;
}

// Gives a statement ready for use, allocated and with its scan option set. The caller frees it
// with msql_free_stmt_handle.
int msql_alloc_stmt(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT* hstmt) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  const int timer = dbms_stat_begin();
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, holder->hdbc, hstmt);
  dbms_stat_end(timer, kEvAllocStmt);
  ChkpntStop(&cp, kTag, "SQLAllocStmt: rc = %d", rc);
  if (check(MSQL_CALL_ALLOC_STMT, rc, env, holder, 0) != 0) return -1;
  // With SQL_NOSCAN_OFF the driver looks through the SQL text for ODBC escape clauses in braces
  // and translates them; with scanning off they would reach the server as written.
  return msql_set_stmt_attr(env, holder, *hstmt, SQL_ATTR_NOSCAN, static_cast<intptr_t>(SQL_NOSCAN_OFF),
                            MSQL_CALL_NOSCAN);
}

int msql_free_stmt_handle(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT* hstmt) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  const int timer = dbms_stat_begin();
  SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, *hstmt);
  dbms_stat_end(timer, kEvFreeStmt);
  ChkpntStop(&cp, kTag, "SQLFreeStmt: rc = %d", rc);
  // The mapping needs the handle of a failed free, so this has to run before the handle is zeroed.
  // The zeroing then happens on failure too, and the caller can't free the same handle twice.
  int r = check(MSQL_CALL_FREE_STMT_HANDLE, rc, env, holder, *hstmt);
  *hstmt = 0;
  return r;
}

// Pointer attributes travel through value as well, cast to intptr_t. The driver keeps such an
// address, so the variable behind it must outlive its use by the statement.
int msql_set_stmt_attr(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, SQLINTEGER attribute, intptr_t value,
                       int call) {
  drvhook::debug("... %s ", msql_call_desc(call));
  ChkpntRecord cp;
  ChkpntStart(&cp);
  SQLRETURN rc = SQLSetStmtAttr(hstmt, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
  ChkpntStop(&cp, kTag, "SQLSetStmtAttr: rc = %d", rc);
  int r = check(call, rc, env, holder, hstmt);
  if (r == 0) drvhook::debug(" Done. ");
  return r;
}

// Unlike msql_free_stmt_handle this normally keeps the handle: SQL_CLOSE drops the cursor,
// SQL_UNBIND the column bindings and SQL_RESET_PARAMS the parameter bindings, while a prepared
// statement stays usable. SQL_DROP is the exception and frees the handle itself.
int msql_free_stmt(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, SQLUSMALLINT option) {
  drvhook::debug("\nClose hstmt (%s) ", msql_call_desc(free_option_call(option)));
  ChkpntRecord cp;
  ChkpntStart(&cp);
  const int timer = dbms_stat_begin();
  SQLRETURN rc = SQLFreeStmt(hstmt, option);
  dbms_stat_end(timer, kEvFreeStmtOption);
  ChkpntStop(&cp, kTag, "SQLFreeStmt: rc = %d", rc);
  return check(free_option_call(option), rc, env, holder, hstmt);
}

// Works without an environment or connection at hand: no checkpoint, statistics or trace, and an
// error is mapped from the statement handle alone.
int msql_free_stmt_quiet(SQLHSTMT hstmt, SQLUSMALLINT option) {
  SQLRETURN rc = SQLFreeStmt(hstmt, option);
  return rc == SQL_SUCCESS ? 0 : msql_map_error(free_option_call(option), rc, 0, 0, hstmt);
}

// Makes one execute send several rows of parameters. The driver stores the two addresses and
// writes to them during SQLExecute, so both must stay valid until then, and status needs one
// element for each row. With rows = 50 that is 50 elements. A failure part way leaves the earlier
// attributes set.
int msql_set_param_set(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, SQLULEN rows, SQLULEN* processed,
                       SQLUSMALLINT* status) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  SQLRETURN rc = SQLSetStmtAttr(hstmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
  ChkpntStop(&cp, kTag, "SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE): rc = %d", rc);
  if (check(MSQL_CALL_PARAM_SET, rc, env, holder, hstmt) != 0) return -1;
  drvhook::debug("\nParamSetSize set to %d ", static_cast<int>(rows));
  ChkpntStart(&cp);
  rc = SQLSetStmtAttr(hstmt, SQL_ATTR_PARAMS_PROCESSED_PTR, processed, 0);
  ChkpntStop(&cp, kTag, "SQLSetStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR): rc = %d", rc);
  if (check(MSQL_CALL_PARAM_SET, rc, env, holder, hstmt) != 0) return -1;
  // Reads the counter before any execute has filled it, so the caller must have initialised it; a
  // null pointer is allowed and traces as 0.
  drvhook::debug("\nParamProcessedPtr set to %d ", processed ? static_cast<int>(*processed) : 0);
  ChkpntStart(&cp);
  rc = SQLSetStmtAttr(hstmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  ChkpntStop(&cp, kTag, "SQLSetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR): rc = %d", rc);
  return check(MSQL_CALL_PARAM_SET, rc, env, holder, hstmt);
}

// A null text is prepared as an empty string. The checkpoint line holds the return code only, not
// the statement text.
int msql_prepare(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, const char* text) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  const int timer = dbms_stat_begin();
  SQLRETURN rc = SQLPrepare(hstmt, reinterpret_cast<const SQLCHAR*>(text ? text : ""), SQL_NTS);
  dbms_stat_end(timer, kEvPrepare);
  ChkpntStop(&cp, kTag, "SQLPrepare: rc = %d", rc);
  return check(MSQL_CALL_PREPARE, rc, env, holder, hstmt);
}

// Under ODBC 3 an UPDATE or DELETE that hits no row returns SQL_NO_DATA; that is not SQL_SUCCESS,
// so it passes through the error mapping too.
int msql_exec_direct(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, const char* text) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  SQLRETURN rc = SQLExecDirect(hstmt, reinterpret_cast<const SQLCHAR*>(text ? text : ""), SQL_NTS);
  ChkpntStop(&cp, kTag, "SQLExecDirect: rc = %d", rc);
  return check(MSQL_CALL_EXEC_DIRECT, rc, env, holder, hstmt);
}

// For statements whose result set isn't needed, as the statement handle lives only within this
// call.
int msql_exec_immediate(MsqlEnv* env, MsqlConnection* holder, const char* text) {
  SQLHSTMT hstmt = 0;
  if (msql_alloc_stmt(env, holder, &hstmt) != 0) return -1;
  int r = msql_exec_direct(env, holder, hstmt, text);
  int32_t code = drvhook::get_errno();
  msql_free_stmt_handle(env, holder, &hstmt);
  drvhook::set_errno(code);  // the execute's error code, not the free's
  return r;
}

// Runs a prepared statement and sorts the outcome by the error number, not by the return code
// alone: 0 asks for the row count, 110 and 310 close the cursor and give -1, and any other number
// may still report rows that went in. count may be null.
int msql_execute(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, SQLLEN* count) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  const int timer = dbms_stat_begin();
  SQLRETURN rc = SQLExecute(hstmt);
  dbms_stat_end(timer, kEvExecute);
  ChkpntStop(&cp, kTag, "SQLExecute: rc = %d", rc);
  int r = check(MSQL_CALL_EXECUTE, rc, env, holder, hstmt);
  // A clean execute doesn't go through the mapping, so a number left by an earlier call would
  // otherwise be taken for this one's below.
  if (rc == SQL_SUCCESS) drvhook::set_errno(0);
  int32_t code = drvhook::get_errno();
  if (code == 0) {
    SQLLEN n = 0;
    SQLRETURN rc2 = SQLRowCount(hstmt, &n);
    // Stored before the row count's own return code is checked, so count is written even if that
    // call fails. ODBC lets a driver answer -1 where the number is unknown, as for many SELECTs.
    if (count) *count = n;
    return check(MSQL_CALL_ROW_COUNT, rc2, env, holder, hstmt);
  }
  if (code != 110 && code != 310 && count) {
    // a parameter set some of whose rows failed: the others went in
    SQLLEN n = 0;
    // If 3 rows of a set of 100 fail and the driver reports 97, count becomes 97 while the result
    // and error number still tell of the failure. With 0 or less, count keeps the caller's value.
    if (SQLRowCount(hstmt, &n) == SQL_SUCCESS && n > 0) *count = n;
    drvhook::set_errno(code);
    return r;
  }
  // Closing the cursor keeps the prepared statement, so it can be executed again. The direct
  // driver call leaves the error number as the execute set it.
  if (code == 110 || code == 310) {
    SQLFreeStmt(hstmt, SQL_CLOSE);
    if (count) *count = 0;
    return -1;
  }
  return r;
}

// rows serves the trace only and may be null; it should be the counter given to
// msql_init_stmt_options or reset_hstmt_options. The end of the data arrives as SQL_NO_DATA, so
// the caller sees it as the mapping's result.
int msql_fetch(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, const SQLULEN* rows) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  const int timer = dbms_stat_begin();
  SQLRETURN rc = SQLFetch(hstmt);
  dbms_stat_end(timer, kEvFetch);
  ChkpntStop(&cp, kTag, "SQLFetch: rc = %d", rc);
  int r = check(MSQL_CALL_FETCH, rc, env, holder, hstmt);
  if (r != 0) {
    drvhook::debug("\nMulti Fetch Failed ");
  } else {
    drvhook::debug("\nMulti Fetch done ");
    drvhook::debug("\n%d rows fetched SUCCESSFULLY...", rows ? static_cast<int>(*rows) : 0);
  }
  return r;
}

// Binds input parameters only, numbered from 1, with 0 decimal digits. The driver reads value and
// indicator at SQLExecute, not here, so both must stay in place and be filled by then.
int msql_bind_parameter(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, int number, SQLSMALLINT c_type,
                        SQLSMALLINT sql_type, SQLULEN size, void* value, SQLLEN value_max, SQLLEN* indicator) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  const int timer = dbms_stat_begin();
  SQLRETURN rc = SQLBindParameter(hstmt, static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT, c_type, sql_type, size,
                                  0, value, value_max, indicator);
  dbms_stat_end(timer, kEvBindParam);
  ChkpntStop(&cp, kTag, "SQLBindParameter: rc = %d", rc);
  return check(MSQL_CALL_BIND_PARAMETER, rc, env, holder, hstmt);
}

// SQLFetch writes to value and indicator later, so they must outlive the fetches. With a rowset of
// several rows they need room for that many elements.
int msql_bind_col(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, int number, SQLSMALLINT c_type, void* value,
                  SQLLEN value_max, SQLLEN* indicator) {
  ChkpntRecord cp;
  ChkpntStart(&cp);
  const int timer = dbms_stat_begin();
  SQLRETURN rc = SQLBindCol(hstmt, static_cast<SQLUSMALLINT>(number), c_type, value, value_max, indicator);
  dbms_stat_end(timer, kEvBindCol);
  ChkpntStop(&cp, kTag, "SQLBindCol: rc = %d", rc);
  return check(MSQL_CALL_BIND_COLUMN, rc, env, holder, hstmt);
}

// Meant to run before the statement is executed, as the cursor option and the rowset size shape
// the cursor that gets opened. fetched receives the row count of each fetch and must stay valid as
// long as the statement fetches.
int msql_init_stmt_options(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, SQLULEN* fetched,
                           int rows_per_fetch, bool array_plan) {
  if (msql_set_stmt_attr(env, holder, hstmt, SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<intptr_t>(fetched),
                         MSQL_CALL_ROWS_FETCHED_PTR) != 0)
    return -1;
  if (msql_set_stmt_attr(env, holder, hstmt, SQL_SOPT_SS_CURSOR_OPTIONS, static_cast<intptr_t>(SQL_CO_FFO_AF),
                         MSQL_CALL_CURSOR_TYPE) != 0)
    return -1;
  if (msql_settings().msql_cursor_type == 2) drvhook::debug("\nCursor type : Fastforward only with autofetch\n");
  else drvhook::debug("\nCursor type : Keyset driven with autofetch\n");
  bool array = (msql_settings().msql_init & MSQL_ARRAY_FETCH) || array_plan;
  // Either the setting or the plan turns array fetch on. With 50 rows per fetch the rowset becomes
  // 50; with 1 the attribute is left alone, which on a new statement means ODBC's default of one
  // row.
  if (array && rows_per_fetch >= 2 &&
      msql_set_stmt_attr(env, holder, hstmt, SQL_ATTR_ROW_ARRAY_SIZE, rows_per_fetch, MSQL_CALL_ROWSET_SIZE) != 0)
    return -1;
  return 0;
}

// Prepares a used statement for its next use: the query timeout goes back to 0, which means no
// limit, and the row counter is pointed at the new caller's variable.
int reset_hstmt_options(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, SQLULEN* fetched, int rows_per_fetch,
                        bool array_plan) {
  if (msql_set_stmt_attr(env, holder, hstmt, SQL_ATTR_QUERY_TIMEOUT, 0, MSQL_CALL_QUERY_TIMEOUT) != 0) return -1;
  if (msql_set_stmt_attr(env, holder, hstmt, SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<intptr_t>(fetched),
                         MSQL_CALL_ROWS_FETCHED_PTR) != 0)
    return -1;
  bool array = (msql_settings().msql_init & MSQL_ARRAY_FETCH) || array_plan;
  // Size 1 is set explicitly, unlike in msql_init_stmt_options. A statement that last fetched 50
  // rows at a time would otherwise write 50 rows into buffers meant for one.
  intptr_t size = array && rows_per_fetch >= 2 ? rows_per_fetch : 1;
  return msql_set_stmt_attr(env, holder, hstmt, SQL_ATTR_ROW_ARRAY_SIZE, size, MSQL_CALL_ROWSET_SIZE);
}
