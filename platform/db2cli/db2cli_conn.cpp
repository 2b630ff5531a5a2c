// Environments, connections and their options in the DB2 CLI stand-in: an
// alias is an ODBC data source; the data source's SQL_DBMS_NAME picks the
// profile that statement texts are translated for.
#include "platform/db2cli/db2cli_int.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <optional>

namespace db2cli {
namespace detail {

// Only cursors that are open, not held and backed by an ODBC statement are closed. SQL_CLOSE drops
// the pending result but keeps the statement and its bindings usable, and the row positions return
// to 0 so that they do not refer to the discarded result.
void close_cursors_at_end_of_transaction(Conn* c) {
  for (Stmt* s : c->stmts)
    if (s->open_cursor && !s->hold && s->odbc) {
      ::SQLFreeStmt(s->odbc, SQL_CLOSE);
      s->open_cursor = false;
      s->fetched = s->next_row = 0;
    }
}

// Leaves the diagnostic itself, so a caller only has to return SQL_ERROR when this gives false.
bool require_open(Conn* c) {
  if (c->connected) return true;
  post(c, "08003", -1224, "The connection is not open");
  return false;
}

SQLRETURN end_transaction(Conn* c, SQLUSMALLINT type) {
  if (!require_open(c)) return SQL_ERROR;
  // Checked before anything is touched: a wrong code leaves the cursors open and the unit of work
  // running.
  if (type != SQL_COMMIT && type != SQL_ROLLBACK) {
    post(c, "HY012", -901, "Invalid transaction operation code");
    return SQL_ERROR;
  }
  close_cursors_at_end_of_transaction(c);
  SQLRETURN r = ::SQLEndTran(SQL_HANDLE_DBC, c->odbc, type == SQL_COMMIT ? SQL_COMMIT : SQL_ROLLBACK);
  // The unit of work is over either way: a commit the server refuses rolls
  // it back, and a failed rollback means the link (and its work) is gone.
  c->in_unit = false;
  // By now in_unit is already false, so after a failed commit SQLDisconnect does not refuse for an
  // open unit.
  if (!SQL_SUCCEEDED(r)) {
    post_odbc(c, SQL_HANDLE_DBC, c->odbc, c->profile, false, false);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

}  // namespace detail

using namespace detail;

void test_inject_result(SQLRETURN rc, const char* sqlstate, SQLINTEGER sqlcode, const char* text) {
  odbcbridge::inject_result(rc, sqlstate, sqlcode, text);
}

SQLRETURN SQLSetEnvAttr(SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  Handle* h = henv ? find(henv, HandleKind::Env) : nullptr;
  // A value from begin_call ends the call at once with that result. It is asked before the handle
  // is checked, so h may still be null here.
  if (auto r = begin_call(h)) return *r;
  // the process-control attribute is set before any environment exists
  if (attribute == SQL_ATTR_PROCESSCTL && henv == SQL_NULL_HENV) return SQL_SUCCESS;
  if (!h) return SQL_INVALID_HANDLE;
  switch (attribute) {
    case SQL_ATTR_PROCESSCTL:
    case SQL_ATTR_MAXCONN:
    case SQL_ATTR_MINMEMORY_USAGE:
      return SQL_SUCCESS;
    case SQL_ATTR_OUTPUT_NTS:
      // only "off" is served: character columns come back unterminated
      if (reinterpret_cast<intptr_t>(value) == 0) return SQL_SUCCESS;
      post(h, "HYC00", -901, "Null-terminated output is not supported by this data source layer");
      return SQL_ERROR;
    default:
      post(h, "HY092", -901, "Unknown environment attribute " + std::to_string(attribute));
      return SQL_ERROR;
  }
}

SQLRETURN SQLAllocEnv(SQLHENV* henv) {
  // There is no handle yet to carry a diagnostic, so the failures below return a bare SQL_ERROR
  // and leave the caller's handle at SQL_NULL_HENV.
  if (auto r = begin_call(nullptr)) return *r;
  if (!henv) return SQL_ERROR;
  *henv = SQL_NULL_HENV;
  auto* e = new Env;
  if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e->odbc))) {
    delete e;
    return SQL_ERROR;
  }
  ::SQLSetEnvAttr(e->odbc, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  *henv = add(e);
  return SQL_SUCCESS;
}

SQLRETURN SQLFreeEnv(SQLHENV henv) {
  auto* e = static_cast<Env*>(find(henv, HandleKind::Env));
  if (auto r = begin_call(e)) return *r;
  if (!e) return SQL_INVALID_HANDLE;
  // Each Conn keeps a plain pointer to its Env, which would dangle if the environment went first.
  // SQLFreeConnect takes connections off this list.
  if (!e->conns.empty()) {
    post(e, "HY010", -901, "The environment still has connections");
    return SQL_ERROR;
  }
  ::SQLFreeHandle(SQL_HANDLE_ENV, e->odbc);
  remove(e);
  delete e;
  return SQL_SUCCESS;
}

SQLRETURN SQLAllocConnect(SQLHENV henv, SQLHDBC* hdbc) {
  auto* e = static_cast<Env*>(find(henv, HandleKind::Env));
  if (auto r = begin_call(e)) return *r;
  if (!e) return SQL_INVALID_HANDLE;
  *hdbc = SQL_NULL_HDBC;
  auto* c = new Conn;
  c->env = e;
  if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_DBC, e->odbc, &c->odbc))) {
    // The new connection is about to be deleted, so the error goes to the environment, where the
    // caller can still read it. No data source is known yet, hence the fixed profile.
    post_odbc(e, SQL_HANDLE_ENV, e->odbc, Profile::PostgreSQL, false, false);
    delete c;
    return SQL_ERROR;
  }
  // Listed only once the driver's handle exists, so a failed allocation leaves the environment as
  // it was.
  e->conns.push_back(c);
  *hdbc = add(c);
  return SQL_SUCCESS;
}

SQLRETURN SQLFreeConnect(SQLHDBC hdbc) {
  auto* c = static_cast<Conn*>(find(hdbc, HandleKind::Conn));
  if (auto r = begin_call(c)) return *r;
  if (!c) return SQL_INVALID_HANDLE;
  if (c->connected) {
    post(c, "HY010", -901, "The connection is still open");
    return SQL_ERROR;
  }
  while (!c->stmts.empty()) drop_stmt(c->stmts.back());
  ::SQLFreeHandle(SQL_HANDLE_DBC, c->odbc);
  // Once off the list, the connection no longer keeps SQLFreeEnv from succeeding, and an
  // environment-wide SQLTransact does not visit it after it is deleted.
  std::erase(c->env->conns, c);
  remove(c);
  delete c;
  return SQL_SUCCESS;
}

SQLRETURN SQLConnect(SQLHDBC hdbc, const SQLCHAR* alias, SQLSMALLINT alias_len, const SQLCHAR* login,
                     SQLSMALLINT login_len, const SQLCHAR* password, SQLSMALLINT password_len) {
  auto* c = static_cast<Conn*>(find(hdbc, HandleKind::Conn));
  if (auto r = begin_call(c)) return *r;
  if (!c) return SQL_INVALID_HANDLE;
  if (c->connected) {
    post(c, "08002", -1224, "The connection is already open");
    return SQL_ERROR;
  }
  // The driver manager takes non-const pointers, so local strings are passed. That also gives the
  // password a copy that can be overwritten after the call, whether or not the connect succeeds.
  std::string a = text_arg(alias, alias_len);
  std::string l = text_arg(login, login_len);
  std::string p = text_arg(password, password_len);
  SQLRETURN r = ::SQLConnect(c->odbc, reinterpret_cast<SQLCHAR*>(a.data()), SQL_NTS,
                             reinterpret_cast<SQLCHAR*>(l.data()), SQL_NTS, reinterpret_cast<SQLCHAR*>(p.data()),
                             SQL_NTS);
  // the password does not stay in this process's memory longer than needed
  std::fill(p.begin(), p.end(), '\0');
  if (!SQL_SUCCEEDED(r)) {
    post_odbc(c, SQL_HANDLE_DBC, c->odbc, Profile::PostgreSQL, false, true);
    return SQL_ERROR;
  }
  // The buffer starts zeroed: if the driver gives no name, strstr finds nothing in the empty text
  // and the profile falls back to PostgreSQL, as it does for any name without "SQLite" in it.
  char name[64] = {0};
  SQLSMALLINT len = 0;
  ::SQLGetInfo(c->odbc, SQL_DBMS_NAME, name, sizeof name, &len);
  c->profile = strstr(name, "SQLite") ? Profile::SQLite : Profile::PostgreSQL;
  if (c->profile == Profile::PostgreSQL) c->reads = odbcbridge::pg_reads_of(c->odbc);
  c->alias = a;
  // Set last, when profile and alias are in place, since both belong to the open connection. A
  // failed connect returns earlier and leaves it false, so the caller may try again.
  c->connected = true;
  return SQL_SUCCESS;
}

SQLRETURN SQLDisconnect(SQLHDBC hdbc) {
  auto* c = static_cast<Conn*>(find(hdbc, HandleKind::Conn));
  if (auto r = begin_call(c)) return *r;
  if (!c) return SQL_INVALID_HANDLE;
  if (!require_open(c)) return SQL_ERROR;
  // The work of an open unit would be lost silently: the caller commits or
  // rolls back first, and the connection stays as it is.
  if (c->in_unit) {
    post(c, "25000", -901, "CLI0116E  Invalid transaction state: a unit of work is in progress");
    return SQL_ERROR;
  }
  // The statements end with the connection: their numbers become invalid.
  while (!c->stmts.empty()) drop_stmt(c->stmts.back());
  SQLRETURN r = ::SQLDisconnect(c->odbc);
  // Cleared even when the driver reports a failure. The statements are already gone by then, and
  // SQLFreeConnect can still release the handle after the SQL_ERROR.
  c->connected = false;
  if (!SQL_SUCCEEDED(r)) {
    post_odbc(c, SQL_HANDLE_DBC, c->odbc, c->profile, false, false);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// An open connection is not demanded here, unlike in SQLDisconnect and SQLTransact.
SQLRETURN SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value) {
  auto* c = static_cast<Conn*>(find(hdbc, HandleKind::Conn));
  if (auto r = begin_call(c)) return *r;
  if (!c) return SQL_INVALID_HANDLE;
  SQLRETURN r = SQL_SUCCESS;
  switch (option) {
    case SQL_AUTOCOMMIT:
      r = ::SQLSetConnectAttr(c->odbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(value ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
      // The flags follow the driver: if it refuses the change, autocommit and in_unit keep their
      // values and the error is posted below.
      if (SQL_SUCCEEDED(r)) {
        c->autocommit = value != 0;
        if (c->autocommit) c->in_unit = false;  // switching it on commits
      }
      break;
    case SQL_TXN_ISOLATION:
      // SQLite serialises every transaction; PostgreSQL reads uncommitted as committed
      if (c->profile == Profile::SQLite) return SQL_SUCCESS;
      // The value passes through unchanged because the header's isolation constants 1, 2, 4 and 8
      // are ODBC's own bit values.
      r = ::SQLSetConnectAttr(c->odbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(value), 0);
      break;
    case SQL_DB2EXPLAIN:
      return SQL_SUCCESS;
    case SQL_PARAMOPT_ATOMIC:
      // Only noted on the connection; the driver is not told.
      c->atomic_arrays = value != 0;
      return SQL_SUCCESS;
    default:
      post(c, "HY092", -901, "Unknown connection option " + std::to_string(option));
      return SQL_ERROR;
  }
  if (!SQL_SUCCEEDED(r)) {
    post_odbc(c, SQL_HANDLE_DBC, c->odbc, c->profile, false, false);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type) {
  // an environment of -1 with a connection: that connection alone
  Conn* c = hdbc ? static_cast<Conn*>(find(hdbc, HandleKind::Conn)) : nullptr;
  // An environment of -1 counts as none, so -1 without a connection ends in SQL_INVALID_HANDLE
  // below.
  Env* e = (henv && henv != -1) ? static_cast<Env*>(find(henv, HandleKind::Env)) : nullptr;
  if (auto r = begin_call(c ? static_cast<Handle*>(c) : e)) return *r;
  // A connection takes precedence: henv is then not checked at all, and an unknown connection
  // number is an error, not a reason to fall back to the environment.
  if (hdbc) {
    if (!c) return SQL_INVALID_HANDLE;
    return end_transaction(c, type);
  }
  if (!e) return SQL_INVALID_HANDLE;
  // every open connection of the environment
  SQLRETURN result = SQL_SUCCESS;
  // A failure does not stop the loop. With three open connections where the second fails to
  // commit, the first and third are still committed and the result is SQL_ERROR, so the
  // environment as a whole is not atomic. Connections that are not open are skipped.
  for (Conn* conn : e->conns) {
    conn->diags.clear();
    if (conn->connected && end_transaction(conn, type) != SQL_SUCCESS) {
      result = SQL_ERROR;
      // The caller named only the environment, so the records move there for SQLError to find;
      // clearing the connection's list keeps them from being reported twice.
      for (const Diag& d : conn->diags) e->diags.push_back(d);
      conn->diags.clear();
    }
  }
  return result;
}

}  // namespace db2cli
