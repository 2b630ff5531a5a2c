// The fake Informix embedded-SQL run time isqlt09a.so over the fake
// server's state file (test/peers/fakeifx/fakeifx_state.h), which it shares
// with the fake ONW. A login is an account of the state with its password,
// or with "accounts_dsn" a login of the cluster (the accounts of the
// operating-system stand-in);
// a connection needs DBA, RESOURCE or CONNECT in its database (the user
// "informix" may connect to any). The statements are those of the
// maintenance module: grants and revokes of privileges and roles, roles
// made and dropped, the isolation level, the work of a transaction, and
// two cursors (tables of an owner, the user type of a user). An ANSI
// database always works in a transaction; changes reach the state file at
// its commit. Failures are injected with "fail <100 + ordinal> MATCH TEXT".
// The transcript never holds a password.

// (g++ 12 warns wrongly inside <regex>)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "platform/ifxesql/ifxesql.h"
#include "test/peers/fakeifx/fakeifx_state.h"

namespace {

using fakeifx::State;

// Made by isqlt09a_1 and freed by isqlt09a_2. The login keeps a domain prefix if it has one;
// isqlt09a_3 strips it. A connection copies what it needs, so the block may be freed once the
// connect has returned.
struct Block {
  std::string login, password;
};

struct Connection {
  std::string database, login;
};

// The rows are computed as a whole when the cursor is opened, and next is the index of the row the
// following fetch returns. Before the first open rows is empty, so a fetch then reports not found.
struct Cursor {
  std::string statement;
  std::vector<std::string> rows;
  size_t next = 0;
};

// There is one session per process. Its pending state and its cursors belong to the session and
// not to a connection, so both disconnect calls drop the open transaction, while cursors stay
// until they are closed.
struct Session {
  ifxesql::Sqlca ca{};
  std::map<std::string, Connection> connections;  // "" is the default one
  // Means something only while connected is true, because the empty string is itself a valid name,
  // that of the default connection.
  std::string current;
  bool connected = false;
  std::optional<State> pending;  // the open transaction's state
  std::map<std::string, Cursor> cursors;
};
// The object is never deleted, so the pointers that isqlt09a_14 and isqlt09a_15 hand out stay
// valid until the process ends.
Session& g() {
  static Session* s = new Session();
  return *s;
}

// Returns the code so that an entry point can set the status and leave in one statement. Without a
// second argument the ISAM code goes back to 0, so an earlier -111 does not outlive the next
// status.
int status(int32_t code, int32_t isam = 0) {
  g().ca.sqlcode = code;
  g().ca.sqlerrd[1] = isam;
  return code;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// An injected failure of the ordinal: true with the status set.
bool injected(int ordinal, const std::string& arguments) {
  // Read from the file even while a transaction is pending, so injections work the same inside and
  // outside one. The state is written back only when one matched.
  State s = fakeifx::load();
  std::string m = fakeifx::injected(&s, 100 + ordinal, arguments);
  if (m.empty()) return false;
  fakeifx::save(s);
  int code = std::atoi(m.c_str());
  // An injected failure must read as an error: "-387" gives -387, while "abc" (0 to atoi) or "100"
  // gives -1. Callers then return the sqlcode set here.
  status(code < 0 ? code : -1);
  return true;
}

Connection* current() {
  if (!g().connected) return nullptr;
  auto it = g().connections.find(g().current);
  return it == g().connections.end() ? nullptr : &it->second;
}

// The state a statement works on: the open transaction's, or the file's.
State working() { return g().pending ? *g().pending : fakeifx::load(); }
// Inside a transaction a change stays in memory until a commit saves it; outside one it reaches
// the file at once.
void keep(const State& s) {
  if (g().pending)
    g().pending = s;
  else
    fakeifx::save(s);
}

// The grants hold privileges and role memberships alike: priv is "dba", "resource" or "connect" in
// lower case, or a role's name as it was written.
bool has(const State& s, const std::string& db, const std::string& priv, const std::string& user) {
  return s.grants.count({db, priv, user}) > 0;
}

bool is_dba(const State& s, const Connection& c) { return c.login == "informix" || has(s, c.database, "dba", c.login); }

// Whether the login and password are an account: of the state, or a login
// of the cluster's data source (as the operating system would check it).
bool account_ok(const State& s, const std::string& login, const std::string& password) {
  if (s.accounts_dsn.empty()) {
    auto it = s.accounts.find(login);
    return it != s.accounts.end() && it->second == password;
  }
  // Both handles start as null so that the clean-up below can run whichever step failed. ODBC
  // wants the version attribute set before a connection handle is allocated, hence the order of
  // the chain.
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool ok = false;
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) &&
      SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) &&
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    // SQLConnect takes pointers to non-const characters, so it gets copies and not the caller's
    // strings.
    std::string dsn = s.accounts_dsn, user = login, pw = password;
    ok = SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(dsn.data()), SQL_NTS,
                                  reinterpret_cast<SQLCHAR*>(user.data()), SQL_NTS,
                                  reinterpret_cast<SQLCHAR*>(pw.data()), SQL_NTS));
    // A connection handle cannot be freed while it is connected, and it has to go before its
    // environment.
    if (ok) SQLDisconnect(dbc);
  }
  if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

// Keywords match in either case, but quoted names are captured as written, so role and user names
// stay case-sensitive.
const std::regex::flag_type kFlags = std::regex::icase | std::regex::ECMAScript;

// The rows of a cursor's statement with its parameter.
bool evaluate(const std::string& statement, const std::string& parameter, std::vector<std::string>* rows) {
  Connection* c = current();
  if (!c) return false;
  // Taking the working state lets a cursor see grants the open transaction has not committed yet.
  const State s = working();
  // The blanks inside the pattern are literal: "count(*)" without them does not match, and the
  // open fails with -201.
  if (std::regex_match(statement, std::regex(R"re(\s*select count \( \* \) from "informix" \. systables where owner = \?\s*)re", kFlags))) {
    int n = 0;
    for (const auto& [d, t, o] : s.tables)
      if (d == c->database && o == parameter) ++n;
    rows->push_back(std::to_string(n));
    return true;
  }
  if (std::regex_match(statement, std::regex(R"re(\s*select usertype from "informix" \. sysusers where username = \?\s*)re", kFlags))) {
    // The strongest privilege wins: a user with both dba and connect gives the single row "D". A
    // user with none gives no row and still succeeds, so the first fetch reports not found; the
    // count above gives a row even for 0.
    if (has(s, c->database, "dba", parameter))
      rows->push_back("D");
    else if (has(s, c->database, "resource", parameter))
      rows->push_back("R");
    else if (has(s, c->database, "connect", parameter))
      rows->push_back("C");
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* isqlt09a_1(const char* login, const char* password) {
  fakeifx::transcript(std::string("ESQL login ") + login);
  return new Block{login, password ? password : ""};
}

__attribute__((visibility("default"))) void isqlt09a_2(void* block) { delete static_cast<Block*>(block); }

__attribute__((visibility("default"))) int isqlt09a_3(const char* database, const char* connection, void* block) {
  const Block* b = static_cast<const Block*>(block);
  std::string login = b ? b->login : "";
  // "DOM\bob" becomes "bob", the form that accounts and grants are looked up by.
  if (size_t slash = login.find('\\'); slash != std::string::npos) login = login.substr(slash + 1);
  fakeifx::transcript(std::string("ESQL connect ") + database + " " + (b ? b->login : "") +
                      (connection ? std::string(" as ") + connection : std::string()));
  // Clears what an earlier connection left. The warning flags are characters, blank for unset and
  // 'W' for set, so zero bytes would not do.
  g().ca = ifxesql::Sqlca{};
  std::memset(g().ca.sqlwarn, ' ', sizeof g().ca.sqlwarn);
  if (injected(3, database)) return g().ca.sqlcode;
  const std::string name = connection ? connection : "";
  // Checked before the account, so a name in use gives -1802 even with a wrong password.
  if (g().connections.count(name)) return status(-1802);
  State s = fakeifx::load();
  if (!b || !account_ok(s, login, b->password)) return status(-951);
  auto db = s.databases.find(database);
  if (db == s.databases.end()) return status(-329, -111);
  if (login != "informix" && !has(s, database, "dba", login) && !has(s, database, "resource", login) &&
      !has(s, database, "connect", login))
    return status(-387);
  // Nothing of the session's connections changes before this point, so a refused connect leaves
  // the former one current. A successful one becomes current, and the others stay in the map.
  g().connections[name] = Connection{database, login};
  g().current = name;
  g().connected = true;
  g().ca.sqlwarn[0] = 'W';
  g().ca.sqlwarn[1] = 'W';  // every database of the fake has logging
  g().ca.sqlwarn[2] = db->second == "ANSI" ? 'W' : ' ';
  return status(0);
}

__attribute__((visibility("default"))) int isqlt09a_4() {
  fakeifx::transcript("ESQL disconnect default");
  if (injected(4, "")) return g().ca.sqlcode;
  if (!g().connections.erase("")) return status(-1803);
  // A named connection that is current stays usable when the default one goes.
  if (g().current.empty()) g().connected = false;
  g().pending.reset();
  return status(0);
}

__attribute__((visibility("default"))) int isqlt09a_5() {
  fakeifx::transcript("ESQL disconnect current");
  if (injected(5, "")) return g().ca.sqlcode;
  if (!g().connected || !g().connections.erase(g().current)) return status(-1803);
  // Other connections stay in the map, but none of them becomes current; statements give -1803
  // until the next successful connect.
  g().connected = false;
  g().pending.reset();
  return status(0);
}

__attribute__((visibility("default"))) int isqlt09a_6(const char* text) {
  fakeifx::transcript(std::string("ESQL execute ") + text);
  if (injected(6, text)) return g().ca.sqlcode;
  Connection* c = current();
  if (!c) return status(-1803);
  const std::string t = text;
  std::smatch m;
  if (std::regex_match(t, std::regex(R"re(\s*set isolation to committed read\s*)re", kFlags))) return status(0);
  // As text, a commit without an open transaction succeeds, whereas isqlt09a_8 answers -255. Like
  // the isolation level and the rollback, it is handled before the DBA check.
  if (std::regex_match(t, std::regex(R"re(\s*commit work\s*)re", kFlags))) {
    if (g().pending) fakeifx::save(*g().pending);
    g().pending.reset();
    return status(0);
  }
  if (std::regex_match(t, std::regex(R"re(\s*rollback work\s*)re", kFlags))) {
    g().pending.reset();
    return status(0);
  }
  // The branches below edit this copy, and only keep at the end stores it, so a return with an
  // error leaves the state as it was.
  State s = working();
  // In an ANSI database the first such statement opens the transaction by itself. A grant there
  // goes to pending and reaches the file at the commit; in another database without begin work it
  // is saved at once.
  if (!g().pending && s.databases[c->database] == "ANSI") g().pending = s;
  if (!is_dba(s, *c)) return status(-387);
  const std::string& db = c->database;
  if (std::regex_match(t, m, std::regex(R"re(\s*grant (resource|connect|dba) to "([^"]*)"\s*;?\s*)re", kFlags))) {
    // Lower case because has compares exactly: GRANT DBA TO "bob" is stored as "dba" for bob.
    s.grants.insert({db, lower(m[1]), m[2]});
  } else if (std::regex_match(t, m, std::regex(R"re(\s*revoke (resource|connect|dba) from "([^"]*)"\s*;?\s*)re", kFlags))) {
    // Revoking a privilege the user does not hold succeeds, as the result of the erase is not
    // looked at.
    s.grants.erase({db, lower(m[1]), m[2]});
  } else if (std::regex_match(t, m, std::regex(R"re(\s*grant "([^"]*)" to "([^"]*)"\s*)re", kFlags))) {
    // The quotes around the first name tell a role from a privilege. The role must exist in this
    // database.
    if (!s.roles.count({db, m[1]})) return status(-19805);
    s.grants.insert({db, m[1], m[2]});
  } else if (std::regex_match(t, m, std::regex(R"re(\s*revoke "([^"]*)" from "([^"]*)"\s*)re", kFlags))) {
    if (!s.roles.count({db, m[1]})) return status(-19805);
    s.grants.erase({db, m[1], m[2]});
  } else if (std::regex_match(t, m, std::regex(R"re(\s*create role "([^"]*)"\s*)re", kFlags))) {
    if (!s.roles.insert({db, m[1]}).second) return status(-19804);
  } else if (std::regex_match(t, m, std::regex(R"re(\s*drop role "([^"]*)"\s*)re", kFlags))) {
    if (!s.roles.erase({db, m[1]})) return status(-19805);
    const std::string role = m[1];
    // The memberships go with the role; otherwise a role made again under the same name would
    // still have its old members.
    std::erase_if(s.grants, [&](const auto& gr) { return std::get<0>(gr) == db && std::get<1>(gr) == role; });
  } else {
    return status(-201);
  }
  keep(s);
  return status(0);
}

__attribute__((visibility("default"))) int isqlt09a_7() {
  fakeifx::transcript("ESQL begin work");
  if (injected(7, "")) return g().ca.sqlcode;
  if (!current()) return status(-1803);
  if (g().pending) return status(-535);  // already in a transaction
  g().pending = fakeifx::load();
  return status(0);
}

__attribute__((visibility("default"))) int isqlt09a_8() {
  fakeifx::transcript("ESQL commit work");
  if (injected(8, "")) return g().ca.sqlcode;
  if (!current()) return status(-1803);
  if (!g().pending) return status(-255);  // not in a transaction
  fakeifx::save(*g().pending);
  g().pending.reset();
  return status(0);
}

__attribute__((visibility("default"))) int isqlt09a_9() {
  fakeifx::transcript("ESQL rollback work");
  if (!current()) return status(-1803);
  // Without an open transaction this does nothing and succeeds, unlike the commit.
  g().pending.reset();
  return status(0);
}

__attribute__((visibility("default"))) int isqlt09a_10(const char* cursor, const char* statement) {
  fakeifx::transcript(std::string("ESQL declare ") + cursor + " " + statement);
  if (injected(10, statement)) return g().ca.sqlcode;
  if (!current()) return status(-1803);
  // Declaring a name again replaces its cursor. The statement is not examined here; one that
  // evaluate does not know fails at the open with -201.
  g().cursors[cursor] = Cursor{statement, {}, 0};
  return status(0);
}

__attribute__((visibility("default"))) int isqlt09a_11(const char* cursor, const char* parameter) {
  fakeifx::transcript(std::string("ESQL open ") + cursor + " " + parameter);
  if (injected(11, cursor)) return g().ca.sqlcode;
  auto it = g().cursors.find(cursor);
  if (it == g().cursors.end()) return status(-259);
  // A cursor may be opened again with another parameter, so the old rows and position must go
  // first.
  it->second.rows.clear();
  it->second.next = 0;
  if (!evaluate(it->second.statement, parameter, &it->second.rows)) return status(-201);
  return status(0);
}

__attribute__((visibility("default"))) int isqlt09a_12(const char* cursor, char* out, size_t size) {
  if (injected(12, cursor)) return g().ca.sqlcode;
  auto it = g().cursors.find(cursor);
  if (it == g().cursors.end()) return status(-259);
  if (it->second.next >= it->second.rows.size()) return status(ifxesql::kNotFound);
  // A value longer than the buffer is cut to size - 1 characters and ended with a zero byte, and
  // the status is still 0.
  std::snprintf(out, size, "%s", it->second.rows[it->second.next++].c_str());
  return status(0);
}

__attribute__((visibility("default"))) int isqlt09a_13(const char* cursor) {
  // Closing forgets the declaration too, so the cursor must be declared again before another open.
  if (!g().cursors.erase(cursor)) return status(-259);
  return status(0);
}

__attribute__((visibility("default"))) int32_t* isqlt09a_14() { return &g().ca.sqlcode; }

__attribute__((visibility("default"))) ifxesql::Sqlca* isqlt09a_15() { return &g().ca; }

__attribute__((visibility("default"))) int isqlt09a_16(int32_t code, char* out, size_t size) {
  // Leaves the status alone, so asking for a message does not disturb the code it is about.
  std::snprintf(out, size, "Fake message of SQL code %d", code);
  return 0;
}

__attribute__((visibility("default"))) int isqlt09a_17(const char* assignment) {
  fakeifx::transcript(std::string("ESQL environment ") + assignment);
  return 0;
}

}  // extern "C"
