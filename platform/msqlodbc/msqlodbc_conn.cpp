// Environments and connections of the SQL Server ODBC stand-in: the connect
// string's data source (a server name is one too), the log-on in the data
// source's neutral database, the move to a group's database, autocommit,
// isolation, cursors kept over a commit, the lock wait kept over a rollback
// and the stand-in's performance logs.
#include "platform/msqlodbc/msqlodbc_int.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace msqlodbc {
namespace detail {
namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 may have.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits "KEY=value;KEY={va;lue}}x};..." into upper-case keys and values;
// false on a brace that is never closed.
bool parse_connect_string(const std::string& s, std::map<std::string, std::string>* out) {
  // For example, "UID=ann;PWD={a}}b;c}" gives UID "ann" and PWD "a}b;c": the doubled brace stands
  // for one, and the semicolon inside the braces does not end the value. A repeated keyword keeps
  // its last value.
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ';' || s[i] == ' ')) ++i;
    if (i >= s.size()) break;
    size_t eq = s.find('=', i);
    // Text without an equals sign up to the end of the string fails the whole parse, though keys
    // read before it are already in the map.
    if (eq == std::string::npos) return false;
    std::string key = upper(s.substr(i, eq - i));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    i = eq + 1;
    std::string value;
    if (i < s.size() && s[i] == '{') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '}') {
          if (i + 1 < s.size() && s[i + 1] == '}') {
            value += '}';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += s[i++];
      }
      if (!closed) return false;
    } else {
      // An unbraced value runs to the next semicolon, or to the end of the string, with its spaces
      // kept. A brace further inside it is an ordinary character.
      size_t end = s.find(';', i);
      if (end == std::string::npos) end = s.size();
      value = s.substr(i, end - i);
      i = end;
    }
    (*out)[key] = value;
  }
  return true;
}

// A new ODBC connection to the data source's database, or to `database`.
::SQLHDBC open_odbc(Conn* c, const std::string& database, bool* ok) {
  *ok = false;
  ::SQLHDBC dbc = nullptr;
  // Each failure here leaves a record on the connection and returns null with *ok still false. On
  // success the caller owns the handle and has to disconnect and free it.
  if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_DBC, c->env->odbc, &dbc))) {
    odbcbridge::post(c, "HY001", kOtherNative, "Cannot allocate a connection of the data source");
    return nullptr;
  }
  // PostgreSQL's driver takes a braced value for the password only: the
  // other values must not hold a separator
  for (const std::string* v : std::initializer_list<const std::string*>{&c->dsn, &c->uid, &database})
    if (v->find_first_of(";{}=") != std::string::npos) {
      odbcbridge::post(c, "HY000", kOtherNative, "Invalid connection string attribute");
      ::SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      return nullptr;
    }
  std::string s = "DSN=" + c->dsn + ";UID=" + c->uid + ";PWD=" + braced_value(c->pwd);
  // With no database named, the keyword is left out and the data source's own setting decides.
  if (!database.empty()) s += ";Database=" + database;
  SQLCHAR out[1024];
  SQLSMALLINT out_len = 0;
  SQLRETURN r = ::SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(s.data()), static_cast<SQLSMALLINT>(s.size()),
                                   out, sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
  // The string holds the password, so its bytes are zeroed as soon as the driver has used them,
  // whether or not the log-on worked.
  std::fill(s.begin(), s.end(), 0);
  if (!SQL_SUCCEEDED(r)) {
    // The driver's diagnostics belong to dbc, so they have to be read before the handle is freed.
    post_odbc(c, SQL_HANDLE_DBC, dbc, std::string(), true);
    ::SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return nullptr;
  }
  ::SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(c->autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0);
  *ok = true;
  return dbc;
}

FILE* open_log(const std::string& path) {
  // The log is appended to and, when created, readable by its owner alone. O_NOFOLLOW makes the
  // open fail if the last path component is a symbolic link, and O_CLOEXEC keeps the descriptor
  // out of programs the process starts.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "a");
  // After a failed fdopen the descriptor still belongs to this function; after a successful one
  // fclose closes it too.
  if (!f) close(fd);
  return f;
}

// Called at disconnect. The totals line is written here and not at SQL_PERF_STOP, which just
// closes the file.
void close_logs(Conn* c) {
  if (c->perf) {
    fprintf(c->perf, "statements %lu fetches %lu rows %lu\n", c->perf_statements, c->perf_fetches, c->perf_rows);
    fclose(c->perf);
    c->perf = nullptr;
  }
  if (c->query) {
    fclose(c->query);
    c->query = nullptr;
  }
}

}  // namespace

bool run_own(Conn* c, const std::string& text, Handle* h) {
  ::SQLHSTMT st = nullptr;
  if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_STMT, c->odbc, &st))) return false;
  SQLRETURN r = ::SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
  // ODBC 3 returns SQL_NO_DATA for an update or delete that touched no row, which is no failure
  // here.
  bool ok = SQL_SUCCEEDED(r) || r == SQL_NO_DATA;
  if (!ok && h) post_odbc(h, SQL_HANDLE_STMT, st, text, false);
  ::SQLFreeHandle(SQL_HANDLE_STMT, st);
  return ok;
}

// Closes the result sets a transaction's end takes away: every one at a
// rollback, at a commit those of a connection that does not keep them; the
// next fetch of such a statement fails with 24000.
void end_cursors(Conn* c, bool commit) {
  // A kept cursor stays open just over a commit; a rollback passes this test whatever
  // preserve_cursors says.
  if (commit && c->preserve_cursors) return;
  for (Stmt* s : c->stmts)
    if (s->open) {
      ::SQLFreeStmt(s->odbc, SQL_CLOSE);
      s->open = false;
    }
}

// Ends the transaction of a connection; after a rollback its lock wait is set again.
SQLRETURN end_transaction(Conn* c, bool commit, Handle* report) {
  // Records go to `report`, which is the connection itself or, when SQLEndTran was called for an
  // environment, that environment.
  if (!c->connected) {
    odbcbridge::post(report, "08003", 0, "Connection not open");
    return SQL_ERROR;
  }
  // The result sets are closed while their transaction still exists, so no statement is left
  // marked open if the end of the transaction fails.
  end_cursors(c, commit);
  SQLRETURN r = ::SQLEndTran(SQL_HANDLE_DBC, c->odbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
  if (!SQL_SUCCEEDED(r)) {
    post_odbc(report, SQL_HANDLE_DBC, c->odbc, std::string(), false);
    return SQL_ERROR;
  }
  // PostgreSQL undoes a SET made in a transaction that is rolled back, so the stored statement is
  // run again. Its failure is ignored, as the rollback itself has succeeded.
  if (!commit && !c->lock_timeout.empty()) run_own(c, c->lock_timeout, nullptr);
  return SQL_SUCCESS;
}

}  // namespace detail

using namespace detail;

// Only the closing brace needs doubling, since parse_connect_string treats an opening brace as
// special just at the start of a value. For example, "a}b;c" becomes "{a}}b;c}" and is parsed back
// to the same text.
std::string braced_value(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}
using odbcbridge::begin_call;
using odbcbridge::find;
using odbcbridge::post;

SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  if (!output) return SQL_ERROR;
  *output = SQL_NULL_HANDLE;
  if (type == SQL_HANDLE_ENV) {
    // A result from begin_call ends the call at once, before anything is allocated; the other
    // entry points use it in the same way.
    if (auto r = begin_call(nullptr)) return *r;
    auto* e = new Env;
    if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e->odbc))) {
      // No environment exists yet that could carry a record, so the caller gets the bare
      // SQL_ERROR.
      delete e;
      return SQL_ERROR;
    }
    ::SQLSetEnvAttr(e->odbc, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    *output = odbcbridge::add(e);
    return SQL_SUCCESS;
  }
  if (type == SQL_HANDLE_DBC) {
    auto* e = static_cast<Env*>(find(input, HandleKind::Env));
    if (!e) return SQL_INVALID_HANDLE;
    if (auto r = begin_call(e)) return *r;
    // The connection has no unixODBC handle yet. open_odbc makes one at log-on, and again when the
    // connection moves to another database.
    auto* c = new Conn;
    c->env = e;
    // The environment's list lets SQLEndTran reach its connections and keeps the environment from
    // being freed before them.
    e->conns.push_back(c);
    *output = odbcbridge::add(c);
    return SQL_SUCCESS;
  }
  if (type == SQL_HANDLE_STMT) {
    auto* c = static_cast<Conn*>(find(input, HandleKind::Conn));
    if (!c) return SQL_INVALID_HANDLE;
    if (auto r = begin_call(c)) return *r;
    // A statement is allocated on the connection's unixODBC handle, which exists only after a
    // successful SQLDriverConnect.
    if (!c->connected) {
      post(c, "08003", 0, "Connection not open");
      return SQL_ERROR;
    }
    auto* s = new Stmt;
    s->conn = c;
    if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_STMT, c->odbc, &s->odbc))) {
      post_odbc(c, SQL_HANDLE_DBC, c->odbc, std::string(), false);
      delete s;
      return SQL_ERROR;
    }
    // Entered only once its unixODBC handle exists. The list is what closes cursors at a
    // transaction's end, moves statements to a new database and drops them at disconnect.
    c->stmts.push_back(s);
    *output = odbcbridge::add(s);
    return SQL_SUCCESS;
  }
  return SQL_ERROR;
}

SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  if (type == SQL_HANDLE_ENV) {
    auto* e = static_cast<Env*>(find(handle, HandleKind::Env));
    if (!e) return SQL_INVALID_HANDLE;
    if (auto r = begin_call(e)) return *r;
    // Handles are freed from the bottom up: a connection keeps a pointer to its environment, and
    // the environment's handle is the parent of the connection's.
    if (!e->conns.empty()) {
      post(e, "HY010", 0, "Function sequence error: the environment still has connections");
      return SQL_ERROR;
    }
    ::SQLFreeHandle(SQL_HANDLE_ENV, e->odbc);
    odbcbridge::remove(e);
    delete e;
    return SQL_SUCCESS;
  }
  if (type == SQL_HANDLE_DBC) {
    auto* c = static_cast<Conn*>(find(handle, HandleKind::Conn));
    if (!c) return SQL_INVALID_HANDLE;
    if (auto r = begin_call(c)) return *r;
    if (c->connected) {
      post(c, "HY010", 0, "Function sequence error: the connection is open");
      return SQL_ERROR;
    }
    auto& v = c->env->conns;
    // The environment must not keep a pointer to the deleted connection, or a later SQLEndTran on
    // it would follow that pointer.
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
    std::fill(c->pwd.begin(), c->pwd.end(), 0);
    odbcbridge::remove(c);
    delete c;
    return SQL_SUCCESS;
  }
  if (type == SQL_HANDLE_STMT) {
    auto* s = static_cast<Stmt*>(find(handle, HandleKind::Stmt));
    if (!s) return SQL_INVALID_HANDLE;
    if (auto r = begin_call(s)) return *r;
    drop_stmt(s);
    return SQL_SUCCESS;
  }
  return SQL_ERROR;
}

SQLRETURN SQLSetEnvAttr(SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  auto* e = static_cast<Env*>(find(henv, HandleKind::Env));
  if (!e) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(e)) return *r;
  journal("SQLSetEnvAttr " + std::to_string(attribute) + " " + std::to_string(reinterpret_cast<intptr_t>(value)));
  // The value is accepted without effect, because SQLAllocHandle has already set ODBC 3 on the
  // unixODBC environment.
  if (attribute == SQL_ATTR_ODBC_VERSION) return SQL_SUCCESS;
  post(e, "HY092", 0, "Invalid attribute " + std::to_string(attribute));
  return SQL_ERROR;
}

SQLRETURN SQLDriverConnect(SQLHDBC hdbc, SQLHWND, const SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out,
                           SQLSMALLINT out_max, SQLSMALLINT* out_len, SQLUSMALLINT) {
  auto* c = static_cast<Conn*>(find(hdbc, HandleKind::Conn));
  if (!c) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(c)) return *r;
  journal("SQLDriverConnect");
  if (c->connected) {
    post(c, "08002", 0, "Connection name in use");
    return SQL_ERROR;
  }
  std::string s = odbcbridge::text_arg(in, in_len == SQL_NTS ? -1 : in_len);
  std::map<std::string, std::string> keys;
  if (s.size() > 1024 || !parse_connect_string(s, &keys)) {
    post(c, "HY000", 0, "Invalid connection string attribute");
    return SQL_ERROR;
  }
  // The text may hold the password, so it is zeroed once the keywords are split off.
  std::fill(s.begin(), s.end(), 0);
  // DSN wins over SERVER. With neither given, the local data source is used as for "(local)",
  // which is compared without regard to case; an empty environment variable counts as unset.
  std::string dsn = keys["DSN"];
  if (dsn.empty()) {
    std::string server = keys["SERVER"];
    if (server.empty() || upper(server) == "(LOCAL)") {
      const char* local = getenv("KSE_MSQL_LOCAL_DSN");
      server = local && *local ? local : "kmsql";
    }
    dsn = server;
  }
  // The log-on data stays with the connection while it is open, since a change of
  // SQL_ATTR_CURRENT_CATALOG logs on again with it.
  c->dsn = dsn;
  c->uid = keys["UID"];
  c->pwd = keys["PWD"];
  std::fill(keys["PWD"].begin(), keys["PWD"].end(), 0);
  // A catalog set by SQLSetConnectAttr before the log-on stays in force unless the string names a
  // database itself.
  if (!keys["DATABASE"].empty()) c->database = keys["DATABASE"];
  bool ok = false;
  c->odbc = open_odbc(c, c->database, &ok);
  if (ok) c->reads = odbcbridge::pg_reads_of(c->odbc);
  if (!ok) {
    // The bytes are zeroed before the clear, which by itself would only set the length to zero.
    std::fill(c->pwd.begin(), c->pwd.end(), 0);
    c->pwd.clear();
    return SQL_ERROR;
  }
  c->connected = true;
  // the connection string the caller sees never holds the password
  std::string done = "DSN=" + c->dsn + ";UID=" + c->uid;
  // The full length is reported even when the text is cut. For "DSN=kmsql;UID=sa" and a buffer of
  // 10, the length is 16 and the buffer gets "DSN=kmsql" and its terminating zero.
  if (out_len) *out_len = static_cast<SQLSMALLINT>(done.size());
  if (out && out_max > 0) {
    size_t n = std::min<size_t>(done.size(), static_cast<size_t>(out_max) - 1);
    memcpy(out, done.data(), n);
    out[n] = 0;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  auto* c = static_cast<Conn*>(find(hdbc, HandleKind::Conn));
  if (!c) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(c)) return *r;
  // ODBC passes a numeric attribute inside the pointer itself; only the catalog and the two log
  // paths point to text.
  const auto number = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
  std::string text;
  if (attribute == SQL_ATTR_CURRENT_CATALOG || attribute == SQL_COPT_SS_PERF_DATA_LOG ||
      attribute == SQL_COPT_SS_PERF_QUERY_LOG)
    text = odbcbridge::text_arg(static_cast<const SQLCHAR*>(value), length == SQL_NTS ? -1 : length);
  journal("SQLSetConnectAttr " + std::to_string(attribute) + " " +
          (text.empty() ? std::to_string(number) : text));
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
      // Remembered even without a connection, because open_odbc applies it to each connection it
      // opens, including the one made by a catalog change.
      c->autocommit = number != SQL_AUTOCOMMIT_OFF;
      if (c->connected && !SQL_SUCCEEDED(::SQLSetConnectAttr(c->odbc, SQL_ATTR_AUTOCOMMIT, value, 0))) {
        post_odbc(c, SQL_HANDLE_DBC, c->odbc, std::string(), false);
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION:
      // PostgreSQL reads committed rows only: read uncommitted runs as read committed
      if (number != SQL_TXN_READ_UNCOMMITTED && number != SQL_TXN_READ_COMMITTED) {
        post(c, "HYC00", 0, "Isolation level not supported");
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    case SQL_COPT_SS_USE_PROC_FOR_PREP:
      return SQL_SUCCESS;  // a prepared statement never makes a procedure here
    case SQL_COPT_SS_PRESERVE_CURSORS:
      c->preserve_cursors = number != 0;
      return SQL_SUCCESS;
    case SQL_ATTR_CURRENT_CATALOG: {
      if (!c->connected) {
        // Before the log-on the name is just kept, and SQLDriverConnect opens its connection in
        // that database.
        c->database = text;
        return SQL_SUCCESS;
      }
      // a new connection to that database first: the old one stays when it fails
      bool ok = false;
      ::SQLHDBC dbc = open_odbc(c, text, &ok);
      if (!ok) {
        // the server's answer to a missing database, as SQL Server words it
        if (!c->diags.empty() && c->diags.back().sqlcode == 911)
          c->diags.back().text = "Database '" + text + "' does not exist. Make sure that the name is entered correctly.";
        return SQL_ERROR;
      }
      // Moving to another database rolls back uncommitted work and closes the open result sets,
      // even on a connection that keeps its cursors over a commit.
      end_cursors(c, false);
      ::SQLEndTran(SQL_HANDLE_DBC, c->odbc, SQL_ROLLBACK);
      // The caller's statement handles stay valid: the Stmt objects remain, and just the unixODBC
      // handle inside them is replaced by one of the new connection.
      for (Stmt* s : c->stmts) {
        odbcbridge::free_multi_rows(s->multi_rows);  // statements of the old connection
        ::SQLFreeHandle(SQL_HANDLE_STMT, s->odbc);
        s->odbc = nullptr;
        ::SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s->odbc);
        // What was prepared went with the old handle, so the statement counts as unprepared on the
        // new one.
        s->prepared = false;
        s->bound_dirty = true;
      }
      ::SQLDisconnect(c->odbc);
      ::SQLFreeHandle(SQL_HANDLE_DBC, c->odbc);
      c->odbc = dbc;
      c->reads = odbcbridge::pg_reads_of(dbc);
      c->database = text;
      c->columns_loaded = false;
      // The lock wait was set in the old session; the new one starts without it.
      if (!c->lock_timeout.empty()) run_own(c, c->lock_timeout, nullptr);
      return SQL_SUCCESS;
    }
    case SQL_COPT_SS_PERF_DATA_LOG:
    case SQL_COPT_SS_PERF_QUERY_LOG: {
      // Windows separators are turned round, so "logs\perf.log" becomes "logs/perf.log". The path
      // is only stored here; a log already open goes on in its old file until it is stopped and
      // started again.
      std::replace(text.begin(), text.end(), '\\', '/');
      (attribute == SQL_COPT_SS_PERF_DATA_LOG ? c->perf_path : c->query_path) = text;
      return SQL_SUCCESS;
    }
    case SQL_COPT_SS_PERF_QUERY_INTERVAL:
      c->query_interval_ms = number;
      return SQL_SUCCESS;
    case SQL_COPT_SS_PERF_DATA:
    case SQL_COPT_SS_PERF_QUERY: {
      // A reference to the connection's own pointer, so that opening or closing the file below
      // changes the connection's state.
      FILE*& f = attribute == SQL_COPT_SS_PERF_DATA ? c->perf : c->query;
      const std::string& path = attribute == SQL_COPT_SS_PERF_DATA ? c->perf_path : c->query_path;
      // Stopping a log that is not open succeeds too. Any other number than SQL_PERF_STOP starts
      // the log.
      if (number == SQL_PERF_STOP) {
        if (f) fclose(f);
        f = nullptr;
        return SQL_SUCCESS;
      }
      if (path.empty()) {
        post(c, "HY024", 0, "No log file set");
        return SQL_ERROR;
      }
      // A second start keeps the file that is already open.
      if (!f) f = open_log(path);
      if (!f) {
        post(c, "HY000", 0, "Cannot open the log file '" + path + "': " + strerror(errno));
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    }
    default:
      post(c, "HY092", 0, "Invalid attribute " + std::to_string(attribute));
      return SQL_ERROR;
  }
}

SQLRETURN SQLDisconnect(SQLHDBC hdbc) {
  auto* c = static_cast<Conn*>(find(hdbc, HandleKind::Conn));
  if (!c) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(c)) return *r;
  journal("SQLDisconnect");
  if (!c->connected) {
    post(c, "08003", 0, "Connection not open");
    return SQL_ERROR;
  }
  while (!c->stmts.empty()) drop_stmt(c->stmts.back());
  // SQL Server rolls back what was not committed
  ::SQLEndTran(SQL_HANDLE_DBC, c->odbc, SQL_ROLLBACK);
  ::SQLDisconnect(c->odbc);
  ::SQLFreeHandle(SQL_HANDLE_DBC, c->odbc);
  c->odbc = nullptr;
  // The connection object outlives the disconnect: its handle can be freed now, which
  // SQLFreeHandle refuses while this flag is set, or be used for another log-on.
  c->connected = false;
  close_logs(c);
  std::fill(c->pwd.begin(), c->pwd.end(), 0);
  c->pwd.clear();
  return SQL_SUCCESS;
}

SQLRETURN SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT value_max, SQLSMALLINT* len) {
  auto* c = static_cast<Conn*>(find(hdbc, HandleKind::Conn));
  if (!c) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(c)) return *r;
  journal("SQLGetInfo " + std::to_string(type));
  if (!c->connected) {
    post(c, "08003", 0, "Connection not open");
    return SQL_ERROR;
  }
  // The answer is passed on untranslated, so SQL_DBMS_VER, for instance, tells PostgreSQL's
  // version and not one of SQL Server.
  SQLRETURN r = ::SQLGetInfo(c->odbc, type, value, value_max, len);
  if (!SQL_SUCCEEDED(r)) post_odbc(c, SQL_HANDLE_DBC, c->odbc, std::string(), false);
  return r;
}

SQLRETURN SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  // A completion value other than SQL_COMMIT is taken as a rollback.
  bool commit = completion == SQL_COMMIT;
  journal(std::string("SQLEndTran ") + (type == SQL_HANDLE_ENV ? "env " : "dbc ") + (commit ? "commit" : "rollback"));
  if (type == SQL_HANDLE_ENV) {
    auto* e = static_cast<Env*>(find(handle, HandleKind::Env));
    if (!e) return SQL_INVALID_HANDLE;
    if (auto r = begin_call(e)) return *r;
    SQLRETURN result = SQL_SUCCESS;
    // One connection's failure does not stop the loop, and the connections are ended one by one,
    // not as a unit: after SQL_ERROR some may have committed. Connections that are not open are
    // passed over.
    for (Conn* c : e->conns)
      if (c->connected && end_transaction(c, commit, e) != SQL_SUCCESS) result = SQL_ERROR;
    return result;
  }
  auto* c = static_cast<Conn*>(find(handle, HandleKind::Conn));
  if (!c) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(c)) return *r;
  return end_transaction(c, commit, c);
}

}  // namespace msqlodbc
