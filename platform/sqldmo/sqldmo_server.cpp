// The server side of the SQL-DMO stand-in: the connection to the data
// source, the stand-in's catalogue in its database, version, registry and
// configuration values, and the server's logins.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/sqldmo/sqldmo_int.h"
#include "platform/win/netapi.h"

namespace sqldmo {

using namespace msqlodbc;

namespace {

bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// A variable that is set but empty counts as unset, so the fallback is returned for both.
std::string env_or(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The error of a failed ODBC call on a handle.
HRESULT odbc_failure(SQLSMALLINT type, SQLHANDLE h, const std::string& what) {
  // Reads only the first diagnostic record. Diagnostics live in the handle, so callers must come
  // here before they free it or make another call on it.
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR text[1024] = {0};
  SQLSMALLINT len = 0;
  // A native code of 0 would carry no error number, so kOtherNative takes its place; the SQLSTATE
  // and the driver's text are passed on unchanged.
  if (ok(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len)))
    return fail(native != 0 ? native : kOtherNative, reinterpret_cast<char*>(text), reinterpret_cast<char*>(state));
  return fail(kOtherNative, what + " failed");
}

// The configuration values the stand-in keeps: number, minimum, maximum,
// current value.
struct ConfigRow {
  int32_t number, minimum, maximum, value;
};
// These rows seed sqldmo.config in ensure_catalogue. After that the table is what gets read and
// updated, so a changed value here does not reach a cluster that already has the row.
constexpr ConfigRow kConfig[] = {
    {103, 0, 32767, 0},    // user connections
    {104, 0, 32767, 0},    // locks (never changed by the tools)
    {518, 0, 1, 0},        // show advanced options
    {1123, 0, 255, 50},    // default sort order id
    {1505, 0, 1, 0},       // set working set size
    {1539, 0, 32, 0},      // max degree of parallelism
    {1544, 4, 2147483647, 2147483647},  // max server memory (MB)
};

// The statements of a text, split at the semicolons outside quotes.
std::vector<std::string> statements(const std::string& sql) {
  // For example, "INSERT INTO t VALUES ('a;b'); ; SELECT 1" gives two statements: the semicolon
  // inside the quotes stays in the first, and the blank piece between the other two is dropped.
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      // A doubled quote such as 'it''s' closes here and opens again at the next character, so the
      // text after it still counts as quoted.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  // The last statement needs no closing semicolon; blank text after a final one adds nothing.
  if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
  return out;
}

}  // namespace

Server::~Server() { disconnect(); }

std::string Server::role_of(const std::string& login) const {
  // Case is ignored only when comparing with "sa": "SA" and "Sa" also give the administrator's
  // role, while another login is returned with its case unchanged.
  return lower(login) == "sa" ? admin_role_ : login;
}

std::string Server::login_of(const std::string& r) const { return r == admin_role_ ? "sa" : r; }

HRESULT Server::require_admin(const char* what) {
  // admin_ is worked out once, in connect, and cleared by disconnect, so a role that gains or
  // loses superuser rights in between is seen only after a new connect.
  if (admin_) return S_OK;
  return fail(kErrNotPossible, std::string("Only the administrator may ") + what + ".");
}

HRESULT Server::open(const std::string& database, SQLHDBC* dbc) {
  *dbc = 0;
  // The connection is made from env_, server, role and password, so connect has to set all of
  // these before its first call here. Later calls from run reuse them for further databases.
  if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, env_, dbc))) return fail(kOtherNative, "No connection handle");
  using msqlodbc::braced_value;
  // The role is sent rather than the login, since "sa" has to reach the cluster as the
  // administrator's role.
  std::string s = "SERVER=" + braced_value(server) + ";UID=" + braced_value(role) + ";PWD=" + braced_value(password);
  if (!database.empty()) s += ";DATABASE=" + braced_value(database);
  SQLRETURN r = SQLDriverConnect(*dbc, nullptr, reinterpret_cast<const SQLCHAR*>(s.c_str()),
                                 static_cast<SQLSMALLINT>(s.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // The string holds the password, so it is overwritten as soon as the driver has used it, on
  // success and failure alike.
  std::fill(s.begin(), s.end(), '\0');
  if (!ok(r)) {
    // The error is read before the handle is freed, because the diagnostic records go with the
    // handle. The caller then gets a zero handle and has nothing to release.
    HRESULT h = odbc_failure(SQL_HANDLE_DBC, *dbc, "Connect");
    SQLFreeHandle(SQL_HANDLE_DBC, *dbc);
    *dbc = 0;
    return h;
  }
  return S_OK;
}

HRESULT Server::connect(const std::string& server_name, const std::string& login_name, const std::string& pw) {
  // The old connection goes first, so a failed connect, even one refused for its login name,
  // leaves the object disconnected rather than on its former server.
  disconnect();
  admin_role_ = env_or("KSE_SQLDMO_ADMIN", "postgres");
  // The name check comes after admin_role_ is set and before any handle is allocated, so a refusal
  // has nothing to clean up.
  if (!is_identifier(login_name)) return bad_name("login", login_name);
  server = server_name.empty() || server_name == "." ? "(local)" : server_name;
  login = login_name;
  // role_of reads admin_role_, which is why that is set above. With the default setting, login
  // "sa" gives the role "postgres".
  role = role_of(login_name);
  // Kept for as long as the connection lasts: run opens connections to other databases later with
  // it, and Login::SetPassword compares the old password against it.
  password = pw;
  if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) return fail(kOtherNative, "No environment");
  // ODBC requires the version to be set on the environment before a connection handle is allocated
  // from it, so this must stay ahead of open.
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC dbc = 0;
  // An empty database name leaves DATABASE out of the connection string, so the data source's own
  // database is used.
  HRESULT h = open("", &dbc);
  if (FAILED(h)) {
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = 0;
    return h;
  }
  // From here on connected() is true and run accepts statements; the queries below depend on that.
  master_ = dbc;
  std::string super;
  // A failure of this query does not fail the connect; the login is simply treated as one without
  // administrator rights.
  if (FAILED(value("", "SELECT rolsuper FROM pg_roles WHERE rolname = current_user", &super))) super.clear();
  // The boolean arrives as text, and its spelling depends on the driver, so several forms of true
  // are accepted.
  admin_ = super == "1" || super == "t" || super == "true";
  if (admin_) {
    // Only a superuser gets the catalogue made. Other logins connect without this step and read
    // whatever is already there.
    h = ensure_catalogue();
    if (FAILED(h)) {
      disconnect();
      return h;
    }
  }
  return S_OK;
}

void Server::disconnect() {
  // ODBC wants a connection closed before its handle is freed, and all connection handles freed
  // before their environment, hence the order: databases, master_, env_.
  for (auto& [name, dbc] : databases_) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  databases_.clear();
  if (master_) {
    SQLDisconnect(master_);
    SQLFreeHandle(SQL_HANDLE_DBC, master_);
    master_ = 0;
  }
  if (env_) {
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = 0;
  }
  // The characters are overwritten before clear, which by itself only sets the length to zero and
  // leaves them in the buffer.
  std::fill(password.begin(), password.end(), '\0');
  password.clear();
  // Configuration values that were set but not yet written by ReconfigureCurrentValues are dropped
  // with the connection.
  pending_config.clear();
  admin_ = false;
}

void Server::forget(const std::string& database) {
  auto it = databases_.find(database);
  // A database without a kept connection is no error. PostgreSQL refuses to drop a database that
  // still has sessions, so the one held here has to end first; a later run for the same name opens
  // a new one.
  if (it == databases_.end()) return;
  SQLDisconnect(it->second);
  SQLFreeHandle(SQL_HANDLE_DBC, it->second);
  databases_.erase(it);
}

HRESULT Server::run(const std::string& database, const std::string& sql, Rows* rows, int columns) {
  if (!master_) return fail(kErrNotConnected, "The object is not connected to a server.");
  // An empty database name uses master_. Another name gets its own connection, since a PostgreSQL
  // session cannot switch databases; it is opened on first use and kept in databases_ until forget
  // or disconnect.
  SQLHDBC dbc = master_;
  if (!database.empty()) {
    auto it = databases_.find(database);
    if (it == databases_.end()) {
      HRESULT h = open(database, &dbc);
      if (FAILED(h)) return h;
      // Stored only after a successful open, so a failed attempt leaves no entry and the next run
      // tries again.
      databases_[database] = dbc;
    } else {
      dbc = it->second;
    }
  }
  // one statement at a time: the rows are those of the last
  std::vector<std::string> parts = statements(sql);
  SQLHSTMT st = 0;
  SQLRETURN r = SQL_SUCCESS;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The previous statement's handle and any rows it produced are dropped here, so only the last
    // statement's handle is left for fetching.
    if (st) SQLFreeHandle(SQL_HANDLE_STMT, st);
    st = 0;
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) return odbc_failure(SQL_HANDLE_DBC, dbc, "Statement");
    r = SQLExecDirect(st, reinterpret_cast<const SQLCHAR*>(parts[i].c_str()), SQL_NTS);
    // ODBC 3 reports SQL_NO_DATA for an UPDATE or DELETE that matches no row; that counts as
    // success here.
    if (!ok(r) && r != SQL_NO_DATA) {
      // The first failure ends the run and the remaining statements are not sent. The loop opens
      // no transaction of its own around them.
      HRESULT h = odbc_failure(SQL_HANDLE_STMT, st, "Statement");
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      return h;
    }
  }
  // Blank text holds no statement, so there is no handle; the call succeeds and *rows stays as it
  // was.
  if (!st) return S_OK;
  if (rows) {
    rows->clear();
    // Each column gets a buffer of 2048 bytes, its closing zero included. Both vectors are sized
    // before binding and must not be resized afterwards, as the driver writes to these addresses
    // on each fetch.
    std::vector<std::vector<char>> buf(static_cast<size_t>(columns), std::vector<char>(2048));
    std::vector<SQLLEN> ind(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i)
      SQLBindCol(st, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, buf[i].data(), static_cast<SQLLEN>(buf[i].size()),
                 &ind[i]);
    while (ok(r = SQLFetch(st))) {
      std::vector<std::string> row;
      // A negative indicator marks a NULL, which becomes an empty string; callers cannot tell it
      // from empty text.
      for (int i = 0; i < columns; ++i) row.push_back(ind[i] < 0 ? std::string() : std::string(buf[i].data()));
      rows->push_back(std::move(row));
    }
    // SQL_NO_DATA is the normal end of the rows. Another result is an error, and the rows read
    // before it stay in *rows.
    if (r != SQL_NO_DATA) {
      HRESULT h = odbc_failure(SQL_HANDLE_STMT, st, "Fetch");
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      return h;
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return S_OK;
}

HRESULT Server::value(const std::string& database, const std::string& sql, std::string* out, bool* found) {
  Rows rows;
  HRESULT h = run(database, sql, &rows, 1);
  if (FAILED(h)) return h;
  // *out is "" both for a missing row and for a NULL or empty column; only found separates them.
  // On failure neither is written.
  if (found) *found = !rows.empty();
  *out = rows.empty() ? std::string() : rows[0][0];
  return S_OK;
}

// The catalogue is made once per cluster, under an advisory lock so that
// administrators connecting side by side do not make it twice.
HRESULT Server::ensure_catalogue() {
  std::string there;
  // The config table comes last among the tables created below, so its presence stands for those
  // before it. A count of "1" ends here with S_OK and takes no lock.
  HRESULT h = value("", "SELECT count(*) FROM pg_tables WHERE schemaname = 'sqldmo' AND tablename = 'config'", &there);
  if (FAILED(h) || there == "1") return h;
  // The lock belongs to the session, so it must be taken and released on the same connection; the
  // empty database name keeps both on master_.
  h = run("", "SELECT pg_advisory_lock(7319001)");
  if (FAILED(h)) return h;
  // Two administrators may both have found the table missing. The second waits at the lock and
  // then repeats this script, which IF NOT EXISTS and ON CONFLICT DO NOTHING make harmless. The
  // grants let logins that are not administrators read the catalogue, as GetLogin and config_field
  // do.
  std::string sql =
      "CREATE SCHEMA IF NOT EXISTS sqldmo;"
      "CREATE TABLE IF NOT EXISTS sqldmo.databases (name text PRIMARY KEY, data_name text, data_path text,"
      " data_size integer, data_growth integer, log_name text, log_path text, log_size integer,"
      " log_growth integer, trunc_log boolean NOT NULL DEFAULT false, select_into boolean NOT NULL DEFAULT false);"
      "CREATE TABLE IF NOT EXISTS sqldmo.logins (name text PRIMARY KEY, default_db text);"
      "CREATE TABLE IF NOT EXISTS sqldmo.users (db text, name text, login text, PRIMARY KEY (db, name));"
      "CREATE TABLE IF NOT EXISTS sqldmo.groups (db text, name text, PRIMARY KEY (db, name));"
      "CREATE TABLE IF NOT EXISTS sqldmo.config (number integer PRIMARY KEY, minimum integer, maximum integer,"
      " value integer);"
      "GRANT USAGE ON SCHEMA sqldmo TO PUBLIC;"
      "GRANT SELECT ON ALL TABLES IN SCHEMA sqldmo TO PUBLIC;";
  for (const ConfigRow& c : kConfig)
    sql += "INSERT INTO sqldmo.config VALUES (" + std::to_string(c.number) + ", " + std::to_string(c.minimum) + ", " +
           std::to_string(c.maximum) + ", " + std::to_string(c.value) + ") ON CONFLICT DO NOTHING;";
  h = run("", sql);
  // Unlocked whether or not the script succeeded, so other connecting administrators are not left
  // waiting. The script's own result is what gets returned.
  run("", "SELECT pg_advisory_unlock(7319001)");
  return h;
}

// ---- SQLServer

SQLServer::SQLServer() : Object(IID_SQLServer), impl_(new Server) {}
// The Server is owned here, and its destructor closes the connections. Databases, logins,
// configuration and registry objects handed out hold the same pointer, so they may use it only
// while this object lives.
SQLServer::~SQLServer() { delete impl_; }

HRESULT SQLServer::SetLoginTimeout(int32_t seconds) {
  SQLDMO_CALL();
  impl_->login_timeout = seconds;
  return S_OK;
}

HRESULT SQLServer::Connect(const wchar_t* server, const wchar_t* login, const wchar_t* password) {
  SQLDMO_CALL();
  std::string pw = password ? narrow(password) : std::string();
  HRESULT h = impl_->connect(server ? narrow(server) : std::string(), login ? narrow(login) : std::string(), pw);
  // Only this local copy is wiped; the Server keeps its own until it disconnects.
  std::fill(pw.begin(), pw.end(), '\0');
  return h;
}

HRESULT SQLServer::DisConnect() {
  SQLDMO_CALL();
  impl_->disconnect();
  return S_OK;
}

HRESULT SQLServer::Shutdown(bool) {
  SQLDMO_CALL();
  // An unconnected object gets need_server's error; a connected one is always refused, and the
  // cluster is not touched.
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  return fail(kErrNotPossible, "The server is shared by this machine's installations and is not shut down.");
}

namespace {

std::string version_text() { return env_or("KSE_SQLDMO_VERSION", "8.00.100"); }

int32_t version_part(int index) {
  // For "8.00.100", index 0 reads from the start and gives 8; index 1 starts after the first dot,
  // and atoi stops at the next one, so "00" gives 0. A part that is not there is also 0.
  std::string v = version_text();
  size_t at = 0;
  for (int i = 0; i < index; ++i) {
    at = v.find('.', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  return static_cast<int32_t>(atoi(v.c_str() + at));
}

}  // namespace

HRESULT SQLServer::GetVersionMajor(int32_t* v) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  *v = version_part(0);
  return S_OK;
}

HRESULT SQLServer::GetVersionMinor(int32_t* v) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  *v = version_part(1);
  return S_OK;
}

HRESULT SQLServer::GetVersionString(BSTR* text) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  std::string pg;
  if (HRESULT h = impl_->value("", "SHOW server_version", &pg); FAILED(h)) return h;
  *text = bstr("SQL Server stand-in - " + version_text() + " on PostgreSQL " + pg);
  return S_OK;
}

HRESULT SQLServer::GetConfiguration(Configuration** c) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  *c = new Configuration(impl_);
  return S_OK;
}

HRESULT SQLServer::GetRegistry(Registry** r) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  *r = new Registry(impl_);
  return S_OK;
}

HRESULT SQLServer::ExecuteImmediate(const wchar_t* text) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  std::string sql = text ? narrow(text) : std::string();
  size_t b = sql.find_first_not_of(" \t\r\n");
  // Twelve characters are just enough for "dbcc checkdb". Leading blanks are skipped and case is
  // ignored; text that is null or blank gives an empty head and falls through to run, which has
  // nothing to execute.
  std::string head = lower(sql.substr(b == std::string::npos ? sql.size() : b, 12));
  // the cluster checks its own pages: a database check has nothing to do
  if (head.rfind("dbcc checkdb", 0) == 0) return S_OK;
  // Runs on the data source's own database, and any rows are discarded.
  return impl_->run("", sql);
}

HRESULT SQLServer::GetDatabase(const wchar_t* name, Database** db) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  *db = nullptr;
  std::string n = name ? narrow(name) : std::string();
  // The name is checked before it is used in the query. *db is already null here, so a refused or
  // missing name leaves no stale pointer with the caller.
  if (!is_identifier(n)) return bad_name("database", n);
  bool found = false;
  std::string v;
  if (HRESULT h = impl_->value("", "SELECT datname FROM pg_database WHERE datname = " + literal(n) +
                                       " AND NOT datistemplate", &v, &found);
      FAILED(h))
    return h;
  // A template database such as template1 is filtered out by the query and so reported as missing.
  if (!found) return fail(kErrNotFound, "Database '" + n + "' does not exist on server '" + impl_->server + "'.");
  auto* d = new Database;
  d->name_ = widen(n);
  d->server_ = impl_;
  *db = d;
  return S_OK;
}

HRESULT SQLServer::GetLogin(const wchar_t* name, Login** login) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  *login = nullptr;
  std::string n = name ? narrow(name) : std::string();
  if (!is_identifier(n)) return bad_name("login", n);
  bool found = false;
  std::string v;
  // The lookup uses the role, so "sa" finds the administrator's. Roles that cannot log in are not
  // treated as logins.
  if (HRESULT h = impl_->value("", "SELECT rolname FROM pg_roles WHERE rolcanlogin AND rolname = " +
                                       literal(impl_->role_of(n)), &v, &found);
      FAILED(h))
    return h;
  if (!found) return fail(kErrNotFound, "Login '" + n + "' does not exist on server '" + impl_->server + "'.");
  std::string db;
  // A failed read is tolerated, for instance when no administrator has made the catalogue yet; the
  // default database then shows as "master".
  if (HRESULT h = impl_->value("", "SELECT default_db FROM sqldmo.logins WHERE name = " + literal(n), &db); FAILED(h))
    db.clear();
  auto* l = new Login;
  l->name_ = widen(n);
  l->database_ = widen(db.empty() ? "master" : db);
  // A login with server_ set stands for an existing role: SetName refuses it, and SetPassword and
  // SetDatabase go to the cluster.
  l->server_ = impl_;
  *login = l;
  return S_OK;
}

HRESULT SQLServer::AddLogin(Login* login) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  if (HRESULT h = impl_->require_admin("add logins"); FAILED(h)) return h;
  std::string n = narrow(login->name_);
  if (!is_identifier(n)) return bad_name("login", n);
  // Catches "sa" in any case as well as the administrator role's own name, neither of which may be
  // created as a second login.
  if (impl_->role_of(n) == impl_->admin_role()) return fail(kErrExists, "Login '" + n + "' already exists.");
  std::string there;
  // Counts roles without the rolcanlogin filter, because CREATE ROLE would also clash with a role
  // that cannot log in.
  if (HRESULT h = impl_->value("", "SELECT count(*) FROM pg_roles WHERE rolname = " + literal(n), &there); FAILED(h))
    return h;
  if (there != "0") return fail(kErrExists, "Login '" + n + "' already exists.");
  std::string pw = narrow(login->password_);
  // The role is created with a verifier computed here, so the plain password is not part of the
  // SQL text. An empty verifier means that computing it failed.
  std::string verifier = netapi::make_scram_verifier(pw);
  std::fill(pw.begin(), pw.end(), '\0');
  if (verifier.empty()) return fail(kOtherNative, "The password of login '" + n + "' could not be prepared.");
  std::string db = login->database_.empty() ? std::string("master") : narrow(login->database_);
  // The role is created first, so a refused CREATE ROLE leaves no catalogue row. The conflict
  // clause replaces a row left under the same name by a role that was dropped by other means.
  HRESULT h = impl_->run("", "CREATE ROLE " + ident(n) + " LOGIN PASSWORD " + literal(verifier) +
                                 ";INSERT INTO sqldmo.logins VALUES (" + literal(n) + ", " + literal(db) +
                                 ") ON CONFLICT (name) DO UPDATE SET default_db = EXCLUDED.default_db");
  if (FAILED(h)) return h;
  // Set only after success; a login that could not be added stays detached and can still be
  // renamed or given another password.
  login->server_ = impl_;
  return S_OK;
}

HRESULT SQLServer::RemoveLogin(const wchar_t* name) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(impl_); FAILED(h)) return h;
  if (HRESULT h = impl_->require_admin("drop logins"); FAILED(h)) return h;
  std::string n = name ? narrow(name) : std::string();
  if (!is_identifier(n)) return bad_name("login", n);
  if (impl_->role_of(n) == impl_->admin_role()) return fail(kErrNotPossible, "The login 'sa' cannot be dropped.");
  std::string there;
  if (HRESULT h = impl_->value("", "SELECT count(*) FROM pg_roles WHERE rolcanlogin AND rolname = " + literal(n), &there);
      FAILED(h))
    return h;
  if (there == "0") return fail(kErrNotFound, "Login '" + n + "' does not exist on server '" + impl_->server + "'.");
  // a login that still owns a database or is still a user of one (may
  // connect to it) is refused, as the server refuses to drop a login mapped
  // to users
  std::string databases;
  // Lists the databases the role owns or holds an explicit CONNECT grant on. Access through PUBLIC
  // has a different grantee and does not count, and a database with no stored access list gives
  // aclexplode nothing to return. With no match, coalesce turns the NULL into "".
  if (HRESULT h = impl_->value("", "SELECT coalesce(string_agg(d.datname, ', ' ORDER BY d.datname), '') FROM "
                                   "pg_database d JOIN pg_roles r ON r.rolname = " + literal(n) +
                                       " WHERE d.datdba = r.oid OR EXISTS (SELECT 1 FROM aclexplode(d.datacl) a WHERE "
                                       "a.grantee = r.oid AND a.privilege_type = 'CONNECT')",
                               &databases);
      FAILED(h))
    return h;
  if (!databases.empty())
    return fail(kErrNotPossible, "Login '" + shown_name(n) + "' still owns or is a user of the database(s) " + databases +
                                     " and cannot be dropped.");
  // DROP ROLE goes first: if the cluster refuses it, run stops and the default database entry
  // stays with the login.
  return impl_->run("", "DROP ROLE " + ident(n) + ";DELETE FROM sqldmo.logins WHERE name = " + literal(n));
}

// ---- configuration and registry

Configuration::Configuration(Server* s) : Object(IID_SQLServer), server_(s) {}
Configuration::~Configuration() = default;

HRESULT Configuration::GetShowAdvancedOptions(bool* on) {
  SQLDMO_CALL();
  // Reads through a temporary ConfigValue, so the connection check and the missing-row error come
  // from config_field. *on is written only on success.
  ConfigValue v(server_, 518);
  int32_t n = 0;
  HRESULT h = v.GetCurrentValue(&n);
  if (SUCCEEDED(h)) *on = n != 0;
  return h;
}

HRESULT Configuration::SetShowAdvancedOptions(bool on) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(server_); FAILED(h)) return h;
  if (HRESULT h = server_->require_admin("change the configuration"); FAILED(h)) return h;
  // Written at once, unlike ConfigValue::SetCurrentValue, which waits for
  // ReconfigureCurrentValues.
  return server_->run("", std::string("UPDATE sqldmo.config SET value = ") + (on ? "1" : "0") + " WHERE number = 518");
}

HRESULT Configuration::GetConfigValue(int32_t number, ConfigValue** value) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(server_); FAILED(h)) return h;
  std::string there;
  // The number is checked here so that a caller gets an error now and not a ConfigValue whose
  // reads all fail.
  if (HRESULT h = server_->value("", "SELECT count(*) FROM sqldmo.config WHERE number = " + std::to_string(number), &there);
      FAILED(h))
    return h;
  if (there == "0") return fail(kErrNotFound, "Configuration value " + std::to_string(number) + " does not exist.");
  *value = new ConfigValue(server_, number);
  return S_OK;
}

HRESULT Configuration::ReconfigureCurrentValues() {
  SQLDMO_CALL();
  if (HRESULT h = need_server(server_); FAILED(h)) return h;
  if (HRESULT h = server_->require_admin("change the configuration"); FAILED(h)) return h;
  // Writes the values that SetCurrentValue has queued on the Server. The queue is shared by the
  // Configuration and ConfigValue objects of one connection, so values set through any of them go
  // out together.
  std::string sql;
  for (auto& [number, v] : server_->pending_config)
    sql += "UPDATE sqldmo.config SET value = " + std::to_string(v) + " WHERE number = " + std::to_string(number) + ";";
  // Emptied before the updates run, so the queue is gone whatever their result. With nothing
  // queued the call succeeds without a statement.
  server_->pending_config.clear();
  return sql.empty() ? S_OK : server_->run("", sql);
}

ConfigValue::ConfigValue(Server* s, int32_t number) : Object(IID_SQLServer), number_(number), server_(s) {}
ConfigValue::~ConfigValue() = default;

namespace {

// The field goes into the SQL unquoted, so it must be a fixed column name; the callers pass
// "minimum", "maximum" and "value".
HRESULT config_field(Server* s, int32_t number, const char* field, int32_t* out) {
  if (HRESULT h = need_server(s); FAILED(h)) return h;
  bool found = false;
  std::string v;
  HRESULT h = s->value("", std::string("SELECT ") + field + " FROM sqldmo.config WHERE number = " + std::to_string(number),
                       &v, &found);
  if (FAILED(h)) return h;
  if (!found) return fail(kErrNotFound, "Configuration value " + std::to_string(number) + " does not exist.");
  *out = static_cast<int32_t>(strtol(v.c_str(), nullptr, 10));
  return S_OK;
}

}  // namespace

HRESULT ConfigValue::GetMinimumValue(int32_t* v) {
  SQLDMO_CALL();
  return config_field(server_, number_, "minimum", v);
}

HRESULT ConfigValue::GetMaximumValue(int32_t* v) {
  SQLDMO_CALL();
  return config_field(server_, number_, "maximum", v);
}

HRESULT ConfigValue::GetCurrentValue(int32_t* v) {
  SQLDMO_CALL();
  const char* sort_id = getenv("KSE_SQLDMO_SORT_ID");
  // The environment can override the current value of number 1123. The override needs a connected
  // server but does not read the table, and it leaves minimum and maximum alone.
  if (number_ == 1123 && sort_id && *sort_id) {
    if (HRESULT h = need_server(server_); FAILED(h)) return h;
    *v = static_cast<int32_t>(strtol(sort_id, nullptr, 10));
    return S_OK;
  }
  // Returns what the table holds. A value that is still queued does not show until
  // ReconfigureCurrentValues has written it.
  return config_field(server_, number_, "value", v);
}

HRESULT ConfigValue::SetCurrentValue(int32_t v) {
  SQLDMO_CALL();
  int32_t lo = 0, hi = 0;
  if (HRESULT h = config_field(server_, number_, "minimum", &lo); FAILED(h)) return h;
  if (HRESULT h = config_field(server_, number_, "maximum", &hi); FAILED(h)) return h;
  // Both bounds are allowed: for number 1539, with 0 to 32, the value 32 is accepted and 33 is
  // refused.
  if (v < lo || v > hi)
    return fail(kErrOutOfRange, "Value " + std::to_string(v) + " is outside the range of configuration value " +
                                    std::to_string(number_) + ".");
  // Only queued here, and a second value for the same number replaces the first. Administrator
  // rights are checked when the queue is written, not now.
  server_->pending_config[number_] = v;
  return S_OK;
}

Registry::Registry(Server* s) : Object(IID_SQLServer), server_(s) {}
Registry::~Registry() = default;

HRESULT Registry::GetSQLRootPath(BSTR* path) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(server_); FAILED(h)) return h;
  *path = bstr(env_or("KSE_SQLDMO_ROOT", "C:\\MSSQL"));
  return S_OK;
}

HRESULT Registry::GetSortOrder(BSTR* text) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(server_); FAILED(h)) return h;
  const char* set = getenv("KSE_SQLDMO_SORT_ORDER");
  // Unlike env_or, a variable that is set but empty is used as it is, so the text can be forced to
  // be empty.
  if (set) {
    *text = bstr(set);
    return S_OK;
  }
  std::string collation;
  // The collation is that of the data source's own database, where this query runs.
  if (HRESULT h = server_->value("", "SELECT datcollate FROM pg_database WHERE datname = current_database()", &collation);
      FAILED(h))
    return h;
  // byte order is what the installation calls the binary sort order
  *text = bstr(collation == "C" || collation == "POSIX" ? std::string("binary sort") : collation);
  return S_OK;
}

HRESULT Registry::GetNumberOfProcessors(int32_t* n) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(server_); FAILED(h)) return h;
  // Counts the processors online on the machine running this code, which need not be the one the
  // cluster runs on. sysconf returns -1 on failure, and 1 is reported then.
  long c = sysconf(_SC_NPROCESSORS_ONLN);
  *n = c > 0 ? static_cast<int32_t>(c) : 1;
  return S_OK;
}

// ---- logins

Login::Login() : Object(IID_Login) {}
Login::~Login() { std::fill(password_.begin(), password_.end(), L'\0'); }

HRESULT Login::GetName(BSTR* name) {
  SQLDMO_CALL();
  *name = SysAllocString(name_.c_str());
  return S_OK;
}

HRESULT Login::SetName(const wchar_t* name) {
  SQLDMO_CALL();
  // Without a server the object is only a description for AddLogin, so its name is free to change;
  // once attached, the name is the key to the role and the catalogue row.
  if (server_) return fail(kErrNotPossible, "The name of a login of the server cannot be changed.");
  name_ = name ? name : L"";
  return S_OK;
}

HRESULT Login::SetPassword(const wchar_t* old_password, const wchar_t* new_password) {
  SQLDMO_CALL();
  std::wstring fresh = new_password ? new_password : L"";
  // A login not yet added just remembers the password, and AddLogin turns it into a verifier
  // later. The old password is not looked at here.
  if (!server_) {
    password_ = fresh;
    has_password_ = true;
    return S_OK;
  }
  if (HRESULT h = need_server(server_); FAILED(h)) return h;
  std::string n = narrow(name_);
  if (!server_->admin()) {
    // a login changes only its own password, and only with it
    std::string old = old_password ? narrow(old_password) : std::string();
    // The old password is compared with the one this connection was opened with, so no query is
    // needed. Roles are compared and not names, so that "sa" matches the administrator's role.
    bool ok = server_->role_of(n) == server_->role && old == server_->password;
    std::fill(old.begin(), old.end(), '\0');
    if (!ok) return fail(kErrBadPassword, "The old password of login '" + n + "' is not right; the password is unchanged.");
  }
  std::string pw = narrow(fresh);
  std::string verifier = netapi::make_scram_verifier(pw);
  std::fill(pw.begin(), pw.end(), '\0');
  std::fill(fresh.begin(), fresh.end(), L'\0');
  if (verifier.empty()) return fail(kOtherNative, "The password of login '" + n + "' could not be prepared.");
  // For "sa" the altered role is the administrator's. As in AddLogin, the statement carries the
  // verifier and not the password.
  return server_->run("", "ALTER ROLE " + ident(server_->role_of(n)) + " PASSWORD " + literal(verifier));
}

HRESULT Login::GetDatabase(BSTR* name) {
  SQLDMO_CALL();
  *name = SysAllocString(database_.empty() ? L"master" : database_.c_str());
  return S_OK;
}

HRESULT Login::SetDatabase(const wchar_t* name) {
  SQLDMO_CALL();
  std::wstring db = name ? name : L"";
  if (server_) {
    if (HRESULT h = need_server(server_); FAILED(h)) return h;
    if (HRESULT h = server_->require_admin("change a default database"); FAILED(h)) return h;
    // Inserts the row when the login has none, which is the case for roles that were not made
    // through AddLogin.
    HRESULT h = server_->run("", "INSERT INTO sqldmo.logins VALUES (" + literal(narrow(name_)) + ", " + literal(narrow(db)) +
                                     ") ON CONFLICT (name) DO UPDATE SET default_db = EXCLUDED.default_db");
    if (FAILED(h)) return h;
  }
  // Reached for an attached login only after the catalogue has been updated, so the object does
  // not show a default database that was refused.
  database_ = db;
  return S_OK;
}

}  // namespace sqldmo
