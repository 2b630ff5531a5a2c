// Connections of the SQL Server layer: the log-on with the layer's connect
// string, the group's database, the connection options and lock wait, the
// versions read once per process, commit and rollback, and the session's
// and the group's connections.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/qdb/qdb_hooks.h"
#include "db/servers/MSQL/msql_odbc.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_version.h"

using namespace msqlodbc;

namespace {

constexpr const char* kTag = "MSQL";
constexpr size_t kConnectMax = 255;  // the longest connect string SQL Server's driver takes
// Includes the terminating zero, so a version text keeps at most 19 characters.
constexpr int kVersionSize = 20;

char g_dbms_version[kVersionSize] = "-.-";
char g_driver_version[kVersionSize] = "-.-";
char g_odbc_version[kVersionSize] = "-.-";
// Becomes true only once all three versions were read; until then each new connection tries again.
bool g_versions_read = false;

// A connect string value: as it is, or in braces ("}" doubled) when it holds
// a separator, a brace or blanks at its ends, so that a password with ";"
// logs on with that password and nothing else of the string changes.
std::string value_of(const std::string& v) {
  // "abc" is plain, "a;b" is not. The empty test must come before front() and back(), which are
  // undefined on an empty string.
  bool plain = v.find_first_of(";{}") == std::string::npos && (v.empty() || (v.front() != ' ' && v.back() != ' '));
  return plain ? v : msqlodbc::braced_value(v);
}

// Overwrites first because clear() only resets the length and would leave the characters in the
// buffer.
void wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// For failures after the log-on: reports, disconnects and gives -1. hdbc stays allocated, as
// msql_connect_session frees it.
int connect_attr_fails(MsqlEnv* env, MsqlConnection* holder, const char* what) {
  dbms_begin_error(__FILE__, __LINE__, "Error");
  drvhook::mesg("%s", what);
  dbms_end_error(__FILE__, __LINE__);
  msql_disconnect(env, holder);
  return -1;
}

}  // namespace

// Logs on, then selects the database, then starts the optional driver logs. Failures after the
// log-on disconnect here, but the connection handle remains the caller's to free on every error.
int msql_driver_connect(MsqlEnv* env, MsqlConnection* holder, const char* login, const char* password,
                        const char* database) {
  const MsqlSettings& set = msql_settings();
  std::string s;
  // A configured data source wins over the server name. With data source kmsql, login u and
  // password p the string is "DSN=kmsql;UID=u;PWD=p", 21 characters.
  if (!set.msql_dsn.empty()) s = "DSN=" + value_of(set.msql_dsn);
  else s = "Driver={SQL Server};SERVER=" + value_of(set.msql_serverhost);
  s += ";UID=" + value_of(login ? login : "") + ";PWD=" + value_of(password ? password : "");
  // Measured after the quoting, so braces count as well: 255 characters pass, 256 are refused.
  if (s.size() > kConnectMax) {
    // a longer string would be cut: refused before anything is sent
    wipe(s);
    drvhook::set_errno(510);
    dbms_begin_error(__FILE__, __LINE__, "MSQL Error");
    drvhook::mesg("\nThe connect string for user <%s> is longer than %d characters.", login ? login : "",
                  static_cast<int>(kConnectMax));
    dbms_end_error(__FILE__, __LINE__);
    return -1;
  }
  SQLCHAR out[kConnectMax];
  SQLSMALLINT out_len = 0;
  ChkpntRecord cp;
  ChkpntStart(&cp);
  SQLRETURN rc = SQLDriverConnect(holder->hdbc, nullptr, reinterpret_cast<const SQLCHAR*>(s.c_str()), SQL_NTS, out,
                                  sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
  ChkpntStop(&cp, kTag, "SQLDriverConnect: rc = %d", rc);
  wipe(s);
  // The driver writes the completed connect string here, which can hold the password too.
  memset(out, 0, sizeof out);
  if (rc != SQL_SUCCESS && msql_map_error(MSQL_CALL_CONNECT, rc, env->henv, holder->hdbc, 0) != 0) return -1;

  ChkpntStart(&cp);
  // The database is chosen after the log-on, so a missing one can be told apart from a refused
  // login. SQL Server usually answers the change with an informational message, hence
  // SQL_SUCCESS_WITH_INFO must be able to pass through the mapping.
  rc = SQLSetConnectAttr(holder->hdbc, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>(database ? database : ""), SQL_NTS);
  ChkpntStop(&cp, kTag, "SQLSetConnectOption: rc = %d", rc);
  if (rc != SQL_SUCCESS && msql_map_error(MSQL_CALL_CONNECT, rc, env->henv, holder->hdbc, 0) != 0) {
    dbms_begin_error(__FILE__, __LINE__, "Error");
    drvhook::mesg("\nDatabase '%s' does not exist.", database ? database : "");
    dbms_end_error(__FILE__, __LINE__);
    msql_disconnect(env, holder);
    return -1;
  }
  drvhook::stat_event(15);

  // Takes a length, which msql_set_connect_attr doesn't: SQL_NTS for file names, 0 for integers.
  // True means go on, also after a warning mapped to 0.
  auto attr = [&](SQLINTEGER attribute, intptr_t value, SQLINTEGER length) {
    ChkpntRecord c;
    ChkpntStart(&c);
    SQLRETURN r = SQLSetConnectAttr(holder->hdbc, attribute, reinterpret_cast<SQLPOINTER>(value), length);
    ChkpntStop(&c, kTag, "SQLSetConnectAttr: rc = %d", r);
    return r == SQL_SUCCESS || msql_map_error(MSQL_CALL_CONNECT, r, env->henv, holder->hdbc, 0) == 0;
  };
  const char* root = get_kse();
  const int pid = static_cast<int>(getpid());
  // msql_odbc_prof_all turns on both this log and the one for long queries. The process id keeps
  // processes apart: process 4711 writes odbcP4711.log and odbcQ4711.log. In each block the file
  // is named before recording starts.
  if (set.msql_odbc_prof_all == 1 || set.msql_odbc_perf_stat == 1) {
    std::string log = std::string(root ? root : "") + "/log/odbcP" + std::to_string(pid) + ".log";
    if (!attr(SQL_COPT_SS_PERF_DATA_LOG, reinterpret_cast<intptr_t>(log.c_str()), SQL_NTS))
      return connect_attr_fails(env, holder, "\nWhile setting ODBC performance statistics log.");
    if (!attr(SQL_COPT_SS_PERF_DATA, static_cast<intptr_t>(SQL_PERF_START), 0))
      return connect_attr_fails(env, holder, "\nWhile starting ODBC performance statistics log.");
  }
  if (set.msql_odbc_prof_all == 1 || set.msql_odbc_long_queries == 1) {
    std::string log = std::string(root ? root : "") + "/log/odbcQ" + std::to_string(pid) + ".log";
    if (!attr(SQL_COPT_SS_PERF_QUERY_LOG, reinterpret_cast<intptr_t>(log.c_str()), SQL_NTS))
      return connect_attr_fails(env, holder, "\nWhile setting ODBC long-running queries log.");
    if (!attr(SQL_COPT_SS_PERF_QUERY_INTERVAL, set.msql_odbc_query_timeout, 0))
      return connect_attr_fails(env, holder, "\nWhile setting timeout value for long-running queries.");
    if (!attr(SQL_COPT_SS_PERF_QUERY, static_cast<intptr_t>(SQL_PERF_START), 0))
      return connect_attr_fails(env, holder, "\nWhile starting ODBC long-running queries log.");
  }
  drvhook::set_errno(0);  // warnings continue
  return 0;
}

// Limits how long a statement waits for a lock on this connection. It runs as SQL text, so the
// connection must be logged on already.
int msql_set_lock_timeout(MsqlEnv* env, MsqlConnection* holder) {
  SQLHSTMT hstmt = 0;
  if (msql_alloc_stmt(env, holder, &hstmt) != 0) return -1;
  // The setting is in seconds and the server wants milliseconds: 5 gives 5000, and 0 means not
  // waiting at all. Values up to 2147483 fit an int after the multiplication.
  const int ms = msql_settings().msql_lock_timeout * 1000;
  drvhook::debug("\nSetting lock timeout to %d milliseconds", ms);
  char text[40];
  snprintf(text, sizeof text, "SET LOCK_TIMEOUT %d", ms);
  int r = msql_exec_direct(env, holder, hstmt, text);
  // Kept because freeing the statement may change the error number, which the caller and the test
  // below still need.
  int32_t code = drvhook::get_errno();
  msql_free_stmt_handle(env, holder, &hstmt);
  drvhook::set_errno(code);
  if (r != 0) {
    if (code >= 1000) msql_log_fatal_sql(text);
    dbms_begin_error(__FILE__, __LINE__, "MSQL Error");
    drvhook::mesg("\nSetting lock timeout for the session.");
    return -1;
  }
  drvhook::debug("\nSet LOCK_TIMEOUT successful.");
  return 0;
}

// Stops at the first option that fails and leaves the connection logged on; msql_connect_session
// then disconnects it. With autocommit off, work lasts only once msql_transact commits it.
int msql_set_connection_options(MsqlEnv* env, MsqlConnection* holder) {
  if (msql_set_connect_attr(env, holder, SQL_ATTR_AUTOCOMMIT, static_cast<intptr_t>(SQL_AUTOCOMMIT_OFF),
                            MSQL_CALL_AUTOCOMMIT) != 0)
    return -1;
  // ODBC doesn't allow changing the isolation level inside an open transaction, so this precedes
  // the first statement. At this level reads don't wait for writers but may see rows that are
  // later rolled back.
  if (msql_set_connect_attr(env, holder, SQL_ATTR_TXN_ISOLATION, static_cast<intptr_t>(SQL_TXN_READ_UNCOMMITTED),
                            MSQL_CALL_TXN_ISOLATION) != 0)
    return -1;
  // Keeps cursors open over commit and rollback; by default SQL Server closes them, and fetching
  // could not go on after msql_transact.
  if (msql_set_connect_attr(env, holder, SQL_COPT_SS_PRESERVE_CURSORS, static_cast<intptr_t>(SQL_PC_ON),
                            MSQL_CALL_PRESERVE_CURSORS) != 0)
    return -1;
  if (msql_settings().msql_up_on == 0 &&
      msql_set_connect_attr(env, holder, SQL_COPT_SS_USE_PROC_FOR_PREP, static_cast<intptr_t>(SQL_UP_OFF),
                            MSQL_CALL_USE_PROC_FOR_PREPARE) != 0)
    return -1;
  return msql_set_lock_timeout(env, holder);
}

// Each value is stored as soon as it is read, so a failure at the second keeps the first and
// leaves the rest as they were.
int msql_read_versions(MsqlEnv* env, MsqlConnection* holder) {
  struct Item {
    SQLUSMALLINT info;
    char* field;
  } items[] = {{SQL_DBMS_VER, g_dbms_version}, {SQL_DRIVER_ODBC_VER, g_odbc_version}, {SQL_DRIVER_VER, g_driver_version}};
  for (const Item& i : items) {
    char buf[kVersionSize] = {0};
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetInfo(holder->hdbc, i.info, buf, sizeof buf, &len);
    // A warning is accepted here, such as the one for a text cut to the buffer's size.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      msql_map_error(MSQL_CALL_CONNECT, rc, env->henv, holder->hdbc, 0);
      return -1;
    }
    buf[kVersionSize - 1] = 0;
    snprintf(i.field, kVersionSize, "%s", buf);
  }
  return 0;
}

// These three return the static buffers themselves, so the text changes under the caller after
// msql_forget_versions or a new read.
const char* msql_dbms_version() { return g_dbms_version; }
const char* msql_driver_version() { return g_driver_version; }
const char* msql_odbc_version() { return g_odbc_version; }
void msql_forget_versions() {
  snprintf(g_dbms_version, kVersionSize, "-.-");
  snprintf(g_driver_version, kVersionSize, "-.-");
  snprintf(g_odbc_version, kVersionSize, "-.-");
  g_versions_read = false;
}

// Opens the session's own connection with the user's login if which is 1, otherwise the group
// connection that env holds, with the group's login. Both go to the group's database. An open one
// is left as it is and gives 0.
int msql_connect_session(MsqlServerInfo* server, MsqlSession* session, int which) {
  MsqlEnv* env = server->env;
  const MsqlLogon& logon = which == 1 ? session->user : server->group;
  MsqlConnection* holder = which == 1 ? &session->conn : env->group;
  if (!holder) return -1;
  if (holder->state != 0) return 0;
  const char* database = server->group_name.c_str();
  int r = msql_alloc_connect(env, holder);
  if (r == 0) {
    r = msql_driver_connect(env, holder, logon.login.c_str(), logon.password.c_str(), database);
    // Remembered separately since msql_driver_connect cleans up after its own late failures; only
    // a failure in the options leaves a log-on to be ended here.
    bool connected = r == 0;
    if (r == 0) r = msql_set_connection_options(env, holder);
    if (r == 0 && !g_versions_read) {
      // not an error: the next connection tries again
      int32_t code = drvhook::get_errno();
      g_versions_read = msql_read_versions(env, holder) == 0;
      drvhook::set_errno(code);
    }
    if (r != 0) {
      // The clean-up calls may set error numbers of their own; the caller should see the one that
      // made the connection fail.
      int32_t code = drvhook::get_errno();
      if (connected) msql_disconnect(env, holder);
      msql_free_connection(env, holder);
      drvhook::set_errno(code);
    }
  }
  // Also reached when the allocation itself failed. Clearing the holder lets the next call start
  // over with a new handle.
  if (r != 0) {
    holder->state = 0;
    holder->hdbc = 0;
    dbms_begin_error(__FILE__, __LINE__, "MSQL Error");
    drvhook::mesg("\nCannot open new ODBC connection for session %s", session->name.c_str());
    dbms_end_error(__FILE__, __LINE__);
    return r;
  }
  // Any nonzero state marks the connection as open, both for the early return above and for
  // msql_disconnect_session.
  holder->state = which == 1 ? 2 : 1;
  drvhook::debug("\nMSQL LOGON to database <%s> user <%s> Connection SUCCESSFUL id %d ", database,
                 logon.login.c_str(), static_cast<int>(holder->hdbc));
  return 0;
}

// Closing an absent or closed connection succeeds. Commit or roll back first: ODBC refuses to
// disconnect during an open transaction, and state then stays set so that the call can be
// repeated.
int msql_disconnect_session(MsqlServerInfo* server, MsqlSession* session, int which) {
  MsqlEnv* env = server->env;
  MsqlConnection* holder = which == 1 ? &session->conn : env->group;
  if (!holder || holder->state == 0) return 0;
  if (msql_disconnect(env, holder) != 0 || msql_free_connection(env, holder) != 0) {
    dbms_begin_error(__FILE__, __LINE__, "MSQL Error");
    drvhook::mesg("\nError closing MSQL connection for session %s", session->name.c_str());
    dbms_end_error(__FILE__, __LINE__);
    return -1;
  }
  drvhook::debug("\nMSQL LOGOFF SUCCESSFUL ");
  return 0;
}

// completion 2 commits, and any other value rolls back. A null holder has nothing to end and gives
// 0.
int msql_transact(int completion, SQLHENV henv, MsqlConnection* holder) {
  const bool commit = completion == 2;
  const char* what = commit ? "COMMIT" : "ROLLBACK";
  if (!holder) {
    drvhook::debug(" %s conn is NULL ", what);
    return 0;
  }
  drvhook::debug(" %s conn id %d ", what, static_cast<int>(holder->hdbc));
  ChkpntRecord cp;
  ChkpntStart(&cp);
  // Without a connection handle the request goes to the environment, where it ends the
  // transactions of all its connections.
  SQLRETURN rc = holder->hdbc ? SQLEndTran(SQL_HANDLE_DBC, holder->hdbc, commit ? SQL_COMMIT : SQL_ROLLBACK)
                              : SQLEndTran(SQL_HANDLE_ENV, henv, commit ? SQL_COMMIT : SQL_ROLLBACK);
  ChkpntStop(&cp, kTag, "SQLTransact( %s ): rc = %d", what, rc);
  if (rc != SQL_SUCCESS &&
      msql_map_error(commit ? MSQL_CALL_COMMIT : MSQL_CALL_ROLLBACK, rc, henv, holder->hdbc, 0) != 0)
    return -1;
  drvhook::debug("done ");
  // Clears just this bit, so the connection still counts as open. After a failure the bit stays.
  holder->state &= ~MSQL_UNCOMMITTED;
  return 0;
}
