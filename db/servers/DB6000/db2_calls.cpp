// CLI call wrappers of the DB2 layer: each traces its call, counts it in the
// driver's statistics and hands a non-zero return code to the error routine.
// No password reaches a trace, a message or the dump file.
#include <cstring>

#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/common/dbms_profile.h"

using namespace db2cli;

namespace {

// statistics events
constexpr int kEvAllocStmt = 1, kEvPrepare = 2, kEvBindParam = 3, kEvBindCol = 4, kEvExecute = 5, kEvFetch = 6,
              kEvFreeStmt = 7, kEvCloseStmt = 8, kEvConnect = 15, kEvDisconnect = 16;

// Only SQL_SUCCESS is settled here. Other codes, SQL_SUCCESS_WITH_INFO among them, go to
// db2_check_result(), whose answer becomes the result. desc is the number of the call's
// description.
int check(int desc, SQLRETURN rc, SQLHENV e, SQLHDBC c, SQLHSTMT s) {
  return rc == SQL_SUCCESS ? 0 : db2_check_result(desc, rc, e, c, s);
}

// A lock time-out of a call with a time limit is that limit's own code.
int apply_timeout(int result, int timeout, int timeout_code) {
  // Sets no limit itself, it only renames the error afterwards. With timeout 5 and timeout_code 9,
  // error 107 becomes 9; with timeout 0 it stays 107. The result is passed through unchanged.
  if (result != 0 && timeout > 0 && db2::get_errno() == 107) db2::set_errno(timeout_code);
  return result;
}

bool executed(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// A null pointer becomes an empty string, since the lengths are given as SQL_NTS and the driver
// then looks for a terminator.
const SQLCHAR* text_of(const char* s) { return reinterpret_cast<const SQLCHAR*>(s ? s : ""); }

}  // namespace

int db2_set_env_attr(SQLHENV henv, SQLINTEGER attribute, intptr_t value) {
  const char* desc = db2_call_desc(db2_option_desc(attribute));
  db2::debug("\n... %s ", desc);
  // The integer travels in the pointer argument itself, as CLI expects for integer attributes; it
  // is not an address to read from.
  int r = check(db2_option_desc(attribute),
                SQLSetEnvAttr(henv, attribute, reinterpret_cast<SQLPOINTER>(value), 0), henv, 0, 0);
  if (r == 0) db2::debug(" Done. ");
  return r;
}

// On -1 *henv may still hold an allocated environment, when an attribute was refused after the
// allocation. The caller has to free it, as Login::fail() in db2_maint.cpp does.
int db2_alloc_henv(SQLHENV* henv, int32_t max_connections) {
  db2::debug("\n>>db2_alloc_henv ");
  // This attribute belongs to the process and not to one environment, hence the null handle and
  // the place before the allocation.
  SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_PROCESSCTL, reinterpret_cast<SQLPOINTER>(3), 0);  // result ignored
  SQLRETURN rc = SQLAllocEnv(henv);
  if (rc != SQL_SUCCESS) {
    // Called for its report only; the function returns -1 whatever it answers.
    db2_check_result(1, rc, *henv, 0, 0);
    db2::mesg("\nCannot allocate a DB2 Environment handle");
    return -1;
  }
  // With this off, CLI does not terminate the strings it returns, so readers must go by the length
  // in the indicator.
  bool ok = db2_set_env_attr(*henv, SQL_ATTR_OUTPUT_NTS, 0) == 0;
  if (ok && (db2::init_word() & 0x40)) ok = db2_set_env_attr(*henv, SQL_ATTR_MINMEMORY_USAGE, 1) == 0;
  // Zero or less leaves the number of connections at CLI's default. Each step runs only if those
  // before it succeeded.
  if (ok && max_connections > 0) ok = db2_set_env_attr(*henv, SQL_ATTR_MAXCONN, max_connections) == 0;
  if (!ok) {
    db2::mesg("\nCannot get a DB2 Environment handle");
    return -1;
  }
  db2::debug("\ndb2_alloc_henv id %d Done.", static_cast<int>(*henv));
  return 0;
}

int db2_free_env_handle(SQLHENV henv) { return check(2, SQLFreeEnv(henv), henv, 0, 0); }

int db2_alloc_conn_handle(SQLHENV henv, SQLHDBC* hdbc) { return check(3, SQLAllocConnect(henv, hdbc), henv, 0, 0); }

int db2_free_conn_handle(SQLHENV henv, SQLHDBC hdbc) { return check(4, SQLFreeConnect(hdbc), henv, hdbc, 0); }

int db2_connect(SQLHENV henv, SQLHDBC hdbc, const char* database, const char* login, const char* password) {
  // Connect and disconnect are recorded as plain events, while the statement calls below use a
  // scoped DbmsStatCall.
  db2::stat_event(kEvConnect);
  // texts of zero-terminated arguments; the password is neither traced nor kept
  return check(5,
               SQLConnect(hdbc, text_of(database), static_cast<SQLSMALLINT>(SQL_NTS), text_of(login),
                          static_cast<SQLSMALLINT>(SQL_NTS), text_of(password), static_cast<SQLSMALLINT>(SQL_NTS)),
               henv, hdbc, 0);
}

int db2_disconnect(SQLHENV henv, SQLHDBC hdbc) {
  db2::stat_event(kEvDisconnect);
  return check(6, SQLDisconnect(hdbc), henv, hdbc, 0);
}

int db2_set_connect_option(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value) {
  int desc = db2_option_desc(option);
  db2::debug("\n... %s ", db2_call_desc(desc));
  int r = check(desc, SQLSetConnectOption(hdbc, option, value), henv, hdbc, 0);
  if (r == 0) db2::debug(" Done. ");
  return r;
}

int db2_set_stmt_option(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLUSMALLINT option, SQLULEN value) {
  int desc = db2_option_desc(option);
  db2::debug("\n... %s ", db2_call_desc(desc));
  int r = check(desc, SQLSetStmtOption(hstmt, option, value), henv, hdbc, hstmt);
  if (r == 0) db2::debug(" Done. ");
  return r;
}

int db2_alloc_stmt(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT* hstmt, bool hold) {
  // The object must have a name: an unnamed temporary would be destroyed at the end of this line
  // instead of at the end of the function.
  const DbmsStatCall timed(kEvAllocStmt);
  int r = check(7, SQLAllocStmt(hdbc, hstmt), henv, hdbc, 0);
  if (r != 0) return r;
  // Stops CLI from scanning the text for ODBC escape clauses, so statements must be written in
  // DB2's own syntax.
  r = db2_set_stmt_option(henv, hdbc, *hstmt, SQL_NOSCAN, 1);
  // With hold set, cursors of this statement stay open across a commit; otherwise a commit closes
  // them.
  if (r == 0) r = db2_set_stmt_option(henv, hdbc, *hstmt, SQL_CURSOR_HOLD, hold ? 1 : 0);
  if (r != 0) return r;
  db2::debug("\nDB2 Allocate Statement handle id %d SUCCESSFUL for Connection id %d ", static_cast<int>(*hstmt),
             static_cast<int>(hdbc));
  return 0;
}

int db2_free_stmt(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT* hstmt) {
  const DbmsStatCall timed(kEvFreeStmt);
  // SQL_DROP releases the handle itself, not just its cursor. The caller's copy is zeroed even
  // when the call fails, so it is not used again by mistake.
  int r = check(8, SQLFreeStmt(*hstmt, SQL_DROP), henv, hdbc, *hstmt);
  *hstmt = 0;
  if (r == 0) db2::debug("\nStatement handle Freed ");
  return r;
}

int db2_close_stmt(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLUSMALLINT option) {
  const DbmsStatCall timed(kEvCloseStmt);
  int r = check(db2_free_option_desc(option), SQLFreeStmt(hstmt, option), henv, hdbc, hstmt);
  if (r == 0) db2::debug("\nStatement handle Closed ");
  return r;
}

// Makes the same CLI call as db2_close_stmt() but is not counted in the statistics.
int db2_reset_stmt(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLUSMALLINT option) {
  int r = check(db2_free_option_desc(option), SQLFreeStmt(hstmt, option), henv, hdbc, hstmt);
  if (r == 0) db2::debug("\nStmt handle opt Reset ");
  return r;
}

// CLI keeps the address of row_counter and writes to it during execution, so the variable must
// live until then.
int db2_param_options(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLULEN rows, SQLULEN* row_counter) {
  int r = check(18, SQLParamOptions(hstmt, rows, row_counter), henv, hdbc, hstmt);
  if (r == 0) db2::debug("\nParamOptions set to %d ", static_cast<int>(rows));
  return r;
}

int db2_prepare(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, const char* text) {
  const DbmsStatCall timed(kEvPrepare);
  int r = check(11, SQLPrepare(hstmt, text_of(text), SQL_NTS), henv, hdbc, hstmt);
  if (r == 0) db2::debug("\nDB2 Prepare SUCCESSFUL Stmt id %d ", static_cast<int>(hstmt));
  return r;
}

int db2_execute(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, int timeout, int timeout_code) {
  db2::debug("\ndb2_execute (timeout %d)", timeout);
  const DbmsStatCall timed(kEvExecute);
  int r = apply_timeout(check(14, SQLExecute(hstmt), henv, hdbc, hstmt), timeout, timeout_code);
  db2::debug("\nDB2 Execute Ret %s", r ? "-1" : "SUCCESSFUL ");
  return r;
}

// Runs the array as one unit: if one row fails, none takes effect. It does not go through check(),
// so a failure gives just -1, with no report and no error code set from here.
int db2_execute_atomic_array(SQLHDBC hdbc, SQLHSTMT hstmt, SQLULEN rows) {
  db2::debug("\ndb2_execute_atomic_array (%d rows)", static_cast<int>(rows));
  const DbmsStatCall timed(kEvExecute);
  // The chain skips the execution if either setting is refused. The settings must return plain
  // SQL_SUCCESS, while the execution may also return information.
  const bool ok = SQLSetConnectOption(hdbc, SQL_PARAMOPT_ATOMIC, 1) == SQL_SUCCESS &&
                  SQLParamOptions(hstmt, rows, nullptr) == SQL_SUCCESS && executed(SQLExecute(hstmt));
  // the handle and the connection run one row at a time again
  SQLParamOptions(hstmt, 1, nullptr);
  // Both resets run after a failure too. Their results are ignored, so ok still speaks for the
  // execution alone.
  SQLSetConnectOption(hdbc, SQL_PARAMOPT_ATOMIC, 0);
  db2::debug("\nDB2 Execute Ret %s", ok ? "SUCCESSFUL " : "-1");
  return ok ? 0 : -1;
}

int db2_exec_direct(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, const char* text) {
  return check(15, SQLExecDirect(hstmt, text_of(text), SQL_NTS), henv, hdbc, hstmt);
}

// Runs one statement on a handle of its own that lasts for this call, so there is no way to fetch
// rows from it.
int db2_exec_immediate(SQLHENV henv, SQLHDBC hdbc, const char* text, int timeout, int timeout_code) {
  db2::debug("\ndb2_exec_immediate (timeout %d)", timeout);
  SQLHSTMT hstmt = 0;
  int r = db2_alloc_stmt(henv, hdbc, &hstmt, false);
  if (r != 0) return r;
  // The time-out code is put in before the error is saved below, so the caller sees timeout_code
  // and not 107.
  r = apply_timeout(db2_exec_direct(henv, hdbc, hstmt, text), timeout, timeout_code);
  // the execution's error code survives the free
  int32_t code = db2::get_errno();
  // A failure to free does not change the result. After a failed execution the saved code is put
  // back, because this call may have replaced it.
  db2_free_stmt(henv, hdbc, &hstmt);
  if (r != 0) db2::set_errno(code);
  db2::debug("\nDB2 Execute Immediate Ret %s", r ? "-1" : "SUCCESSFUL ");
  return r;
}

int db2_single_fetch(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, int timeout, int timeout_code) {
  db2::debug("\ndb2_single_fetch( timeout %d )", timeout);
  const DbmsStatCall timed(kEvFetch);
  db2::debug("\nDB2 Fetch ");
  // The end of the rows is not SQL_SUCCESS either, so it goes through db2_check_result() and is
  // traced as "Failed" if that returns non-zero.
  int r = apply_timeout(check(16, SQLFetch(hstmt), henv, hdbc, hstmt), timeout, timeout_code);
  db2::debug(" %s ", r ? "Failed" : "...SUCCESSFUL");
  return r;
}

int db2_multi_fetch(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLULEN* rows, int timeout, int timeout_code) {
  db2::debug("\ndb2_multi_fetch ( timeout %d )", timeout);
  const DbmsStatCall timed(kEvFetch);
  db2::debug("\nDB2 Multi Fetch ");
  // No status array is passed, so the caller learns how many rows came but not the state of a
  // single row. *rows is read only after success.
  int r = apply_timeout(check(16, SQLExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, rows, nullptr), henv, hdbc, hstmt),
                        timeout, timeout_code);
  if (r)
    db2::debug("\nMulti Fetch Failed ");
  else
    db2::debug("\n%d rows fetched SUCCESSFULLY...", static_cast<int>(*rows));
  return r;
}

int db2_row_count(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLLEN* count) {
  int r = check(38, SQLRowCount(hstmt, count), henv, hdbc, hstmt);
  if (r == 0) db2::debug("\nDB2 Row Count SUCCESSFUL Stmt id %d ", static_cast<int>(hstmt));
  return r;
}

int db2_bind_input(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, int number, int size, int db_offset,
                   SQLSMALLINT c_type, SQLSMALLINT db_type, SQLLEN db_size, void* value, SQLLEN* indicator) {
  const DbmsStatCall timed(kEvBindParam);
  db2::debug("\n>>db2_bind_input :%d: size %d db_offset %d pcbvalue %d type %d c_type %d db_type %d db_size %d ", number,
             size, db_offset, indicator ? static_cast<int>(*indicator) : 0, static_cast<int>(db_type),
             static_cast<int>(c_type), static_cast<int>(db_type), static_cast<int>(db_size));
  // The driver keeps the addresses of value and indicator and reads them at execution, so both
  // must stay valid until then. db_size serves as the column size and as the buffer length.
  SQLRETURN rc = SQLBindParameter(hstmt, static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT, c_type, db_type,
                                  static_cast<SQLULEN>(db_size), 0, value, db_size, indicator);
  int r = check(12, rc, henv, hdbc, hstmt);
  db2::debug(" Ret %d Done...<<", static_cast<int>(rc));
  return r;
}

int db2_bind_output(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, int number, SQLSMALLINT c_type, SQLSMALLINT db_type,
                    SQLLEN db_size, void* value, SQLLEN* indicator) {
  const DbmsStatCall timed(kEvBindCol);
  db2::debug("\n>>db2_bind_output :%d: ", number);
  db2::debug("c_type %d, db_size %d, db_type %d ", static_cast<int>(c_type), static_cast<int>(db_size),
             static_cast<int>(db_type));
  // value and indicator are filled by later fetches, not here, so they must outlive those. With
  // array fetches each needs room for the whole row set.
  int r = check(13, SQLBindCol(hstmt, static_cast<SQLUSMALLINT>(number), c_type, value, db_size, indicator), henv,
                hdbc, hstmt);
  if (r == 0) db2::debug(" Done...<<");
  return r;
}

int db2_transact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type, int32_t* conn_state) {
  // A type other than SQL_COMMIT is described and traced as a rollback, but is handed to CLI as it
  // came.
  bool commit = type == SQL_COMMIT;
  int r = check(commit ? 9 : 10, SQLTransact(henv, hdbc, type), henv, hdbc, 0);
  // Cleared even when the call failed, and the other bits stay: 0x7 becomes 0x3. Callers without a
  // state word pass null.
  if (conn_state) *conn_state &= ~0x4;
  db2::debug(" %s conn id %d ", commit ? "COMMIT" : "ROLLBACK", static_cast<int>(hdbc));
  if (r == 0) db2::debug(" done ");
  return r;
}
