// The databases of the SQL-DMO stand-in: a database of the cluster with the
// schema dbo, its files and options in the catalogue, its owner, groups
// (NOLOGIN roles with the rights on dbo), users (the right to connect and
// membership) and tables.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/sqldmo/sqldmo_int.h"

namespace sqldmo {

namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 may have, hence the
  // unsigned char.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string num(int32_t v) { return std::to_string(v); }

// Gives name, path, size and growth in the order of the columns in AddDatabase's INSERT. Without a
// file the four values are NULL.
std::string file_values(const Database::File* f) {
  if (!f) return "NULL, NULL, NULL, NULL";
  return literal(narrow(f->name)) + ", " + literal(narrow(f->path)) + ", " + num(f->size) + ", " + num(f->growth);
}

// The owner role of a database.
HRESULT owner_role(Server* s, const std::string& db, std::string* role) {
  // Queries on pg_database, the roles and the sqldmo tables are sent with "" as the database; work
  // on the schema dbo is sent with the database's own name. The result is a role name, which
  // login_of turns into a login for display.
  return s->value("", "SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = " + literal(db), role);
}

// The groups of a database: catalogued ones, and NOLOGIN roles granted the
// use of its schema dbo by their own name (those the installation's scripts
// made). A right that a role has through PUBLIC or through membership of
// another role does not make it a group: the database's removal drops its
// groups' roles.
HRESULT groups_of(Server* s, const std::string& db, std::vector<std::string>* out) {
  Rows catalogued, granted;
  // The join drops catalogue rows whose role is gone, and the two conditions drop names that now
  // belong to a login or a superuser.
  HRESULT h = s->run("",
                     "SELECT g.name FROM sqldmo.groups g JOIN pg_roles r ON r.rolname = g.name WHERE NOT r.rolcanlogin "
                     "AND NOT r.rolsuper AND g.db = " + literal(db),
                     &catalogued, 1);
  // Runs in the database itself, since pg_namespace differs from one database to the next.
  // aclexplode gives one row per grantee and right; the grantee PUBLIC has no row in pg_roles and
  // falls out in the join. The escaped underscore keeps out names beginning with pg_, which
  // PostgreSQL reserves.
  if (SUCCEEDED(h))
    h = s->run(db,
               "SELECT DISTINCT r.rolname FROM pg_namespace n CROSS JOIN LATERAL aclexplode(n.nspacl) a JOIN pg_roles "
               "r ON r.oid = a.grantee WHERE n.nspname = 'dbo' AND a.privilege_type = 'USAGE' AND NOT r.rolcanlogin "
               "AND NOT r.rolsuper AND r.rolname NOT LIKE 'pg\\_%'",
               &granted, 1);
  if (FAILED(h)) return h;
  // Reached only when both queries succeeded, so a failure leaves the caller's list as it was.
  out->clear();
  // A group made by AddGroup is usually found by both queries and must be listed once: catalogued
  // {staff} and granted {staff, audit} give {staff, audit}.
  for (const Rows* rows : {&catalogued, &granted})
    for (auto& r : *rows)
      if (std::find(out->begin(), out->end(), r[0]) == out->end()) out->push_back(r[0]);
  return S_OK;
}

// Returns false both for "no such group" and for a failed query, so a caller that gets false must
// look at *h before saying the group is missing. The comparison respects case.
bool is_group(Server* s, const std::string& db, const std::string& name, HRESULT* h) {
  std::vector<std::string> groups;
  *h = groups_of(s, db, &groups);
  if (FAILED(*h)) return false;
  for (auto& g : groups)
    if (g == name) return true;
  return false;
}

// The login of a database user, or "" when the database has no such user.
HRESULT user_login(Server* s, const std::string& db, const std::string& user, std::string* login) {
  bool found = false;
  // The catalogue comes first, because there a user may have another name than its login. What is
  // returned in login is the role's name, not the name shown to the caller.
  HRESULT h = s->value("", "SELECT login FROM sqldmo.users WHERE db = " + literal(db) + " AND name = " + literal(user),
                       login, &found);
  if (FAILED(h) || found) return h;
  // a login that is a member of one of the database's groups is its user
  // of the same name
  login->clear();
  std::vector<std::string> groups;
  // Without groups there can be no member, and an empty list would make the IN () below a syntax
  // error. This returns success with login empty, which callers read as "no such user".
  if (FAILED(h = groups_of(s, db, &groups)) || groups.empty()) return h;
  std::string names;
  for (const std::string& g : groups) names += (names.empty() ? "" : ", ") + literal(g);
  std::string v;
  // A login in several groups would give one row for each, hence LIMIT 1. rolcanlogin keeps a role
  // that cannot log in from passing as a user.
  h = s->value("",
               "SELECT u.rolname FROM pg_roles u JOIN pg_auth_members m ON m.member = u.oid JOIN pg_roles g ON "
               "g.oid = m.roleid WHERE u.rolcanlogin AND u.rolname = " +
                   literal(user) + " AND g.rolname IN (" + names + ") LIMIT 1",
               &v, &found);
  *login = found ? v : std::string();
  return h;
}

// What a role was given in a database, taken back there alone: its rights
// on dbo and on the objects in it, and to connect to the database and make
// temporary tables in it. (DROP OWNED would take its rights on the
// cluster's other databases as well.)
std::string revoke_in_database(const std::string& db, const std::string& role) {
  // The returned text has no semicolon at its end, so a caller that adds statements must put one.
  // It has to run in the database db, because the schema dbo named in it is that of the
  // connection. Taking back a right the role never had is no error in PostgreSQL, so nothing is
  // asked first.
  const std::string r = ident(role);
  return "REVOKE ALL ON ALL TABLES IN SCHEMA dbo FROM " + r + ";REVOKE ALL ON ALL SEQUENCES IN SCHEMA dbo FROM " + r +
         ";REVOKE ALL ON ALL ROUTINES IN SCHEMA dbo FROM " + r + ";REVOKE ALL ON SCHEMA dbo FROM " + r +
         ";REVOKE CONNECT, TEMPORARY ON DATABASE " + ident(db) + " FROM " + r;
}

// The statements that give the objects of dbo owned by `from` to `to`, one
// by one (REASSIGN OWNED would also give away what `from` owns elsewhere,
// its other databases among them). A sequence that belongs to a column
// goes with its table.
HRESULT give_dbo_objects(Server* s, const std::string& db, const std::string& from, const std::string& to,
                         std::string* sql) {
  // Only reads the system tables and appends to *sql; the caller runs the statements, in the same
  // database.
  Rows rows;
  // Three queries joined: relations, routines and types. The row type of a table is left out,
  // because it follows its table; only free-standing composite types (relkind 'c') are taken,
  // along with domains, enumerations and ranges. Routines need their argument types, since several
  // may share a name.
  HRESULT h = s->run(db,
                     "SELECT CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW' WHEN 'S' THEN "
                     "'SEQUENCE' WHEN 'f' THEN 'FOREIGN TABLE' ELSE 'TABLE' END, 'dbo.' || quote_ident(c.relname) FROM "
                     "pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'dbo' AND "
                     "c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f') AND pg_get_userbyid(c.relowner) = " + literal(from) +
                         " AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass AND "
                         "d.objid = c.oid AND d.refclassid = 'pg_class'::regclass AND d.deptype IN ('a', 'i')) "
                         "UNION ALL SELECT CASE p.prokind WHEN 'a' THEN 'AGGREGATE' ELSE 'ROUTINE' END, 'dbo.' || "
                         "quote_ident(p.proname) || '(' || pg_get_function_identity_arguments(p.oid) || ')' FROM pg_proc p JOIN pg_namespace n ON "
                         "n.oid = p.pronamespace WHERE n.nspname = 'dbo' AND pg_get_userbyid(p.proowner) = " +
                         literal(from) +
                         " UNION ALL SELECT CASE t.typtype WHEN 'd' THEN 'DOMAIN' ELSE 'TYPE' END, 'dbo.' || "
                         "quote_ident(t.typname) FROM pg_type t JOIN pg_namespace "
                         "n ON n.oid = t.typnamespace LEFT JOIN pg_class c ON c.oid = t.typrelid WHERE n.nspname = "
                         "'dbo' AND t.typtype IN ('c', 'd', 'e', 'r') AND (t.typrelid = 0 OR c.relkind = 'c') AND "
                         "pg_get_userbyid(t.typowner) = " + literal(from),
                     &rows, 2);
  if (FAILED(h)) return h;
  // A row of VIEW and dbo.totals gives ALTER VIEW dbo.totals OWNER TO and the new owner. r[1] was
  // already quoted by quote_ident and must not go through ident again.
  for (const auto& r : rows) *sql += "ALTER " + r[0] + " " + r[1] + " OWNER TO " + ident(to) + ";";
  return S_OK;
}

// server_ is null until AddDatabase or the server has bound the object, so a Database still being
// filled in gets the "not connected" error from every method that starts with this check.
HRESULT db_server(Database* d) {
  if (HRESULT h = need_server(d->server_); FAILED(h)) return h;
  return S_OK;
}

}  // namespace

// ---- SQLServer's database collection

HRESULT SQLServer::AddDatabase(Database* db) {
  SQLDMO_CALL();
  Server* s = impl_;
  if (HRESULT h = need_server(s); FAILED(h)) return h;
  if (HRESULT h = s->require_admin("create databases"); FAILED(h)) return h;
  std::string n = narrow(db->name_);
  // The name and the files are checked before anything is asked of the cluster. The file check
  // also makes the two [0] accesses below valid.
  if (!is_identifier(n)) return bad_name("database", n);
  if (db->data_files.empty() || db->log_files.empty())
    return fail(kErrIncomplete, "Database '" + n + "' needs a data file and a log file.");
  std::string there;
  if (HRESULT h = s->value("", "SELECT count(*) FROM pg_database WHERE datname = " + literal(n), &there); FAILED(h))
    return h;
  if (there != "0") return fail(kErrExists, "Database '" + n + "' already exists.");
  // Returns directly on failure, without the clean-up below: the database may have been made by
  // someone else since the count, and must not be dropped then.
  HRESULT h = s->run("", "CREATE DATABASE " + ident(n));
  if (FAILED(h)) return h;
  // PostgreSQL lets every role connect to a new database by default. Without the REVOKE, the
  // CONNECT that AddUser grants would make no difference. The DELETEs clear users and groups left
  // by an earlier database of the same name, which would otherwise reappear in the new one.
  h = s->run("", "REVOKE CONNECT, TEMPORARY ON DATABASE " + ident(n) + " FROM PUBLIC;ALTER DATABASE " + ident(n) +
                     " SET search_path = dbo;DELETE FROM sqldmo.users WHERE db = " + literal(n) +
                     ";DELETE FROM sqldmo.groups WHERE db = " + literal(n) +
                     ";INSERT INTO sqldmo.databases (name, data_name, data_path, data_size, data_growth, log_name, "
                     "log_path, log_size, log_growth) VALUES (" +
                     literal(n) + ", " + file_values(&db->data_files[0]) + ", " + file_values(&db->log_files[0]) +
                     ") ON CONFLICT (name) DO NOTHING");
  // The schema must be made over a connection to the new database, so this cannot join the run
  // above.
  if (SUCCEEDED(h)) h = s->run(n, "CREATE SCHEMA dbo");
  if (FAILED(h)) {
    // a database half made is taken away again
    s->forget(n);
    // The outcome is not looked at: the caller gets h, the code of the failure that led here.
    s->run("", "DROP DATABASE IF EXISTS " + ident(n) + " WITH (FORCE);DELETE FROM sqldmo.databases WHERE name = " +
                   literal(n));
    return h;
  }
  // Binds the object to the server. From now on its name and files can no longer be set, and the
  // methods that need the cluster work.
  db->server_ = s;
  return S_OK;
}

HRESULT SQLServer::RemoveDatabase(const wchar_t* name) {
  SQLDMO_CALL();
  Server* s = impl_;
  if (HRESULT h = need_server(s); FAILED(h)) return h;
  if (HRESULT h = s->require_admin("drop databases"); FAILED(h)) return h;
  std::string n = name ? narrow(name) : std::string();
  if (!is_identifier(n)) return bad_name("database", n);
  // Compared in lower case, so "Master" is refused as well.
  if (lower(n) == "master" || lower(n) == "postgres")
    return fail(kErrNotPossible, "Database '" + n + "' belongs to the server and cannot be dropped.");
  std::string there;
  // Names are unique in pg_database, so the count is "0" or "1".
  if (HRESULT h = s->value("", "SELECT count(*) FROM pg_database WHERE datname = " + literal(n), &there); FAILED(h))
    return h;
  if (there == "0") return fail(kErrNotFound, "Database '" + n + "' does not exist on server '" + s->server + "'.");
  std::vector<std::string> groups;
  // Must come before the drop: groups known only by their rights on dbo can be found only while
  // the database exists.
  if (HRESULT h = groups_of(s, n, &groups); FAILED(h)) return h;
  // a database still in use by another connection is refused, as the
  // server refuses it; the stand-in's own connection to it goes first
  s->forget(n);
  HRESULT h = s->run("", "DROP DATABASE " + ident(n));
  if (FAILED(h)) return h;
  // The database is already gone, so a failure here or in dropping the roles does not turn the
  // call into a failure.
  s->run("", "DELETE FROM sqldmo.databases WHERE name = " + literal(n) + ";DELETE FROM sqldmo.users WHERE db = " +
                 literal(n) + ";DELETE FROM sqldmo.groups WHERE db = " + literal(n));
  // the groups went with the database: their roles go unless another
  // database still grants them something
  for (const std::string& g : groups) s->run("", "DROP ROLE IF EXISTS " + ident(g));
  return S_OK;
}

// ---- Database

Database::Database() : Object(IID_Database) {}
Database::~Database() = default;

HRESULT Database::GetName(BSTR* name) {
  SQLDMO_CALL();
  *name = SysAllocString(name_.c_str());
  return S_OK;
}

HRESULT Database::SetName(const wchar_t* name) {
  SQLDMO_CALL();
  // The other methods find the database by name_, so a new name would direct them to a different
  // database.
  if (server_) return fail(kErrNotPossible, "The name of a database of the server cannot be changed.");
  // Null becomes the empty name, which AddDatabase later refuses as not valid.
  name_ = name ? name : L"";
  return S_OK;
}

HRESULT Database::GetFileGroup(const wchar_t* name, FileGroup** group) {
  SQLDMO_CALL();
  std::wstring n = name ? name : L"";
  // There is one group, PRIMARY, accepted in any case; "Primary" is found too.
  if (lower(narrow(n)) != "primary") return fail(kErrNotFound, "File group '" + narrow(n) + "' does not exist.");
  *group = new FileGroup(this, n);
  return S_OK;
}

HRESULT Database::AddLogFile(LogFile* file) {
  SQLDMO_CALL();
  if (server_) return fail(kErrNotPossible, "The files of a database of the server are kept by the cluster.");
  // Takes the file's values as they stand now: later changes to the LogFile do not reach the
  // database. AddDatabase writes only the first log file to the catalogue.
  log_files.push_back(file->file);
  return S_OK;
}

HRESULT Database::GetDBOption(DBOption** option) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  *option = new DBOption(this);
  return S_OK;
}

HRESULT Database::GetOwner(BSTR* login) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  std::string role;
  // The owner is kept as a role; login_of gives the name shown to the caller, and SetOwner goes
  // the other way with role_of.
  if (HRESULT h = owner_role(server_, narrow(name_), &role); FAILED(h)) return h;
  *login = bstr(server_->login_of(role));
  return S_OK;
}

// The two flags are ignored. The database changes hands first, then one script run inside it moves
// the schema, the objects and the default rights.
HRESULT Database::SetOwner(const wchar_t* login, bool, bool) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  if (HRESULT h = server_->require_admin("change a database's owner"); FAILED(h)) return h;
  std::string l = login ? narrow(login) : std::string();
  if (!is_identifier(l)) return bad_name("login", l);
  std::string db = narrow(name_), role = server_->role_of(l), there;
  // rolcanlogin keeps a group's role from becoming the owner.
  if (HRESULT h = server_->value("", "SELECT count(*) FROM pg_roles WHERE rolcanlogin AND rolname = " + literal(role), &there);
      FAILED(h))
    return h;
  if (there == "0") return fail(kErrNotFound, "Login '" + l + "' does not exist on server '" + server_->server + "'.");
  std::string old;
  if (HRESULT h = owner_role(server_, db, &old); FAILED(h)) return h;
  // Going on with the same role would give it the objects and then take its rights away again.
  if (old == role) return S_OK;
  std::vector<std::string> groups;
  if (HRESULT h = groups_of(server_, db, &groups); FAILED(h)) return h;
  // Sent apart from the rest, which has to run inside the database. If it fails, nothing in dbo
  // has been touched.
  HRESULT h = server_->run("", "ALTER DATABASE " + ident(db) + " OWNER TO " + ident(role));
  if (FAILED(h)) return h;
  // the objects of dbo belong to the database's owner: they pass to the
  // new one, and the old owner keeps nothing in the database; what it owns
  // or was given elsewhere stays its own
  std::string sql = "ALTER SCHEMA dbo OWNER TO " + ident(role) + ";";
  // (an administrator's objects stay its own: the system's among them
  // cannot pass to another role)
  std::string old_super;
  // The result is compared below with both "1" and "t", so either written form of a true value
  // counts.
  if (HRESULT h2 = server_->value("", "SELECT rolsuper FROM pg_roles WHERE rolname = " + literal(old), &old_super); FAILED(h2))
    return h2;
  if (old != server_->admin_role() && old_super != "1" && old_super != "t") {
    // Adds the ALTER statements to sql before the REVOKEs, and that order matters. On a change of
    // owner PostgreSQL turns the old owner's entries in an object's rights into the new owner's;
    // revoked earlier, they would be missing for the new owner.
    if (HRESULT h2 = give_dbo_objects(server_, db, old, role, &sql); FAILED(h2)) return h2;
    sql += revoke_in_database(db, old) + ";";
    // Default rights belong to the role that creates a table. Left in place, the old owner's would
    // still name the groups and keep their roles from being dropped.
    for (const std::string& g : groups)
      sql += "ALTER DEFAULT PRIVILEGES FOR ROLE " + ident(old) + " IN SCHEMA dbo REVOKE ALL ON TABLES FROM " + ident(g) + ";";
  }
  // The counterpart for the new owner: with a group staff, each table this role creates in dbo
  // later is open to staff at once. AddGroup does the same for the owner of its time.
  for (const std::string& g : groups)
    sql += "ALTER DEFAULT PRIVILEGES FOR ROLE " + ident(role) + " IN SCHEMA dbo GRANT ALL ON TABLES TO " + ident(g) + ";";
  return server_->run(db, sql);
}

HRESULT Database::GetSpaceAvailableInMB(float* mb) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  std::string db = narrow(name_), v;
  // Both sides are in megabytes: 1048576 is 1024 * 1024 bytes. A data_size of 100 and 52428800
  // bytes in use give 100 - 50 = 50. The LEFT JOIN keeps a database without a catalogue row, whose
  // size counts as 0.
  HRESULT h = server_->value("", "SELECT coalesce(d.data_size, 0)::float8 - pg_database_size(p.datname) / 1048576.0 "
                                 "FROM pg_database p LEFT JOIN sqldmo.databases d ON d.name = p.datname WHERE p.datname = " +
                                     literal(db),
                             &v);
  if (FAILED(h)) return h;
  // The recorded size does not limit the real one, so the difference can be negative: 100 with 120
  // in use gives -20, reported as 0.
  double x = strtod(v.c_str(), nullptr);
  *mb = static_cast<float>(x < 0 ? 0 : x);
  return S_OK;
}

HRESULT Database::GetDataSpaceUsage(float* mb) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  std::string v;
  // pg_total_relation_size includes a table's indexes and its TOAST data, so only ordinary tables
  // are summed. With no table in dbo the sum is NULL, and coalesce makes it 0.
  HRESULT h = server_->value(narrow(name_),
                             "SELECT coalesce(sum(pg_total_relation_size(c.oid)), 0) / 1048576.0 FROM pg_class c JOIN "
                             "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'dbo' AND c.relkind = 'r'",
                             &v);
  if (FAILED(h)) return h;
  *mb = static_cast<float>(strtod(v.c_str(), nullptr));
  return S_OK;
}

HRESULT Database::ExecuteImmediate(const wchar_t* text) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  std::string sql = text ? narrow(text) : std::string();
  // npos means a text that is empty or blank; the start then becomes sql.size(), for which substr
  // returns an empty text, while npos itself would make it throw.
  size_t b = sql.find_first_not_of(" \t\r\n");
  // Fourteen characters are enough for the longer of the two words looked for, "dump database"
  // with 13. "  DUMP TRAN sales" gives "dump tran sale", which matches, as does "dump
  // transaction".
  std::string head = lower(sql.substr(b == std::string::npos ? sql.size() : b, 14));
  // the cluster keeps its own log and backups: the dumps have nothing to do
  if (head.rfind("dump tran", 0) == 0 || head.rfind("dump database", 0) == 0) return S_OK;
  return server_->run(narrow(name_), sql);
}

HRESULT Database::Grant(int32_t privileges, const wchar_t* grantee) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  std::string g = grantee ? narrow(grantee) : std::string();
  if (!is_identifier(g)) return bad_name("grantee", g);
  // Accepts 128, 1024 and both together (1152); any other value, such as 256 or 129, is refused
  // rather than granted in part. The accepted values all lead to the same GRANT.
  if (privileges != 128 && privileges != 1024 && privileges != (128 | 1024))
    return fail(kErrNotPossible, "Statement privilege " + num(privileges) + " is not kept by this server.");
  // CREATE alone would not be enough: a role also needs USAGE to reach what is in the schema.
  return server_->run(narrow(name_), "GRANT USAGE, CREATE ON SCHEMA dbo TO " + ident(server_->role_of(g)));
}

HRESULT Database::GetGroup(const wchar_t* name, Group** group) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  std::string n = name ? narrow(name) : std::string(), db = narrow(name_);
  if (!is_identifier(n)) return bad_name("group", n);
  HRESULT h = S_OK;
  if (!is_group(server_, db, n, &h)) {
    // The failed query is told apart here from a group that does not exist.
    if (FAILED(h)) return h;
    return fail(kErrNotFound, "Group '" + n + "' does not exist in database '" + db + "'.");
  }
  // Made only after all checks, so *group is not touched on failure. The fields are set directly,
  // because SetName refuses once server_ is set.
  auto* g = new Group;
  g->name_ = widen(n);
  g->database_ = name_;
  g->server_ = server_;
  *group = g;
  return S_OK;
}

HRESULT Database::AddGroup(Group* group) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  if (HRESULT h = server_->require_admin("add groups"); FAILED(h)) return h;
  std::string n = narrow(group->name_), db = narrow(name_);
  if (!is_identifier(n)) return bad_name("group", n);
  HRESULT h = S_OK;
  // A true answer implies that the query succeeded, so h need be checked only after it.
  if (is_group(server_, db, n, &h)) return fail(kErrExists, "Group '" + n + "' already exists in database '" + db + "'.");
  if (FAILED(h)) return h;
  Rows role;
  // Roles are shared by the whole cluster. An existing role that can log in blocks the name, one
  // that cannot is taken over, and no row means the role must be created.
  if (HRESULT h2 = server_->run("", "SELECT rolcanlogin FROM pg_roles WHERE rolname = " + literal(n), &role, 1); FAILED(h2))
    return h2;
  if (!role.empty() && role[0][0] != "0" && role[0][0] != "f")
    return fail(kErrExists, "The name '" + n + "' is a login of the server.");
  // The default rights below must name the role that will create the tables, which is taken to be
  // the database's owner.
  std::string owner;
  if (HRESULT h2 = owner_role(server_, db, &owner); FAILED(h2)) return h2;
  std::string sql;
  // the role of a group left by a database dropped earlier is taken again
  if (role.empty()) sql = "CREATE ROLE " + ident(n) + " NOLOGIN;";
  sql += "INSERT INTO sqldmo.groups VALUES (" + literal(db) + ", " + literal(n) + ") ON CONFLICT DO NOTHING";
  if (FAILED(h = server_->run("", sql))) return h;
  // Two grants are needed for the tables: GRANT ON ALL TABLES reaches only those that exist now,
  // the default privileges only those the owner creates later. USAGE on dbo is also what lets
  // groups_of find the group without its catalogue row.
  h = server_->run(db, "GRANT USAGE ON SCHEMA dbo TO " + ident(n) + ";GRANT ALL ON ALL TABLES IN SCHEMA dbo TO " +
                           ident(n) + ";ALTER DEFAULT PRIVILEGES FOR ROLE " + ident(owner) +
                           " IN SCHEMA dbo GRANT ALL ON TABLES TO " + ident(n));
  if (FAILED(h)) return h;
  // Bound only after both runs succeeded, so after a failure the caller's object can still be
  // renamed and added again.
  group->server_ = server_;
  group->database_ = name_;
  return S_OK;
}

HRESULT Database::RemoveGroup(const wchar_t* name) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  if (HRESULT h = server_->require_admin("remove groups"); FAILED(h)) return h;
  std::string n = name ? narrow(name) : std::string(), db = narrow(name_);
  if (!is_identifier(n)) return bad_name("group", n);
  HRESULT h = S_OK;
  if (!is_group(server_, db, n, &h)) {
    if (FAILED(h)) return h;
    return fail(kErrNotFound, "Group '" + n + "' does not exist in database '" + db + "'.");
  }
  std::string owner;
  // Default rights are recorded under the creating role, so the REVOKE must name the owner, as the
  // grant in AddGroup did. While such an entry names the group, PostgreSQL refuses to drop its
  // role.
  if (FAILED(h = owner_role(server_, db, &owner))) return h;
  // the group's rights in the database go; what it owns stays, and so does
  // what it was given in other databases
  h = server_->run(db, "ALTER DEFAULT PRIVILEGES FOR ROLE " + ident(owner) + " IN SCHEMA dbo REVOKE ALL ON TABLES FROM " +
                           ident(n) + ";" + revoke_in_database(db, n));
  if (FAILED(h)) return h;
  // The rights are already gone, so neither this result nor that of dropping the role is looked
  // at.
  server_->run("", "DELETE FROM sqldmo.groups WHERE db = " + literal(db) + " AND name = " + literal(n));
  // the role goes too unless it still owns something or another database
  // still has the group
  server_->run("", "DROP ROLE IF EXISTS " + ident(n));
  return S_OK;
}

HRESULT Database::GetUser(const wchar_t* name, User** user) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  std::string n = name ? narrow(name) : std::string(), db = narrow(name_), login;
  if (!is_identifier(n)) return bad_name("user", n);
  // login receives a role name or stays empty. The empty case is success and has to be tested
  // separately.
  if (HRESULT h = user_login(server_, db, n, &login); FAILED(h)) return h;
  if (login.empty()) return fail(kErrNotFound, "User '" + n + "' does not exist in database '" + db + "'.");
  auto* u = new User;
  u->name_ = widen(n);
  // login_ holds the login as callers know it, so the role name is translated back.
  u->login_ = widen(server_->login_of(login));
  u->database_ = name_;
  u->server_ = server_;
  *user = u;
  return S_OK;
}

HRESULT Database::AddUser(User* user) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  if (HRESULT h = server_->require_admin("add users"); FAILED(h)) return h;
  // A user without a login takes its own name for it: name "anna" and no login give l = "anna".
  std::string n = narrow(user->name_), l = narrow(user->login_.empty() ? user->name_ : user->login_), db = narrow(name_);
  if (!is_identifier(n)) return bad_name("user", n);
  if (!is_identifier(l)) return bad_name("login", l);
  std::string existing;
  // Also finds a login that counts as a user only through its membership of a group, so such a
  // name is refused as already existing.
  if (HRESULT h = user_login(server_, db, n, &existing); FAILED(h)) return h;
  if (!existing.empty()) return fail(kErrExists, "User '" + n + "' already exists in database '" + db + "'.");
  std::string role = server_->role_of(l), there;
  if (HRESULT h = server_->value("", "SELECT count(*) FROM pg_roles WHERE rolcanlogin AND rolname = " + literal(role), &there);
      FAILED(h))
    return h;
  if (there == "0") return fail(kErrNotFound, "Login '" + l + "' does not exist on server '" + server_->server + "'.");
  // Only builds the text. It is run after the group has been checked too, so a wrong group name
  // leaves nothing granted.
  std::string sql = "GRANT CONNECT ON DATABASE " + ident(db) + " TO " + ident(role) + ";INSERT INTO sqldmo.users VALUES (" +
                    literal(db) + ", " + literal(n) + ", " + literal(role) + ")";
  std::string g = narrow(user->group_);
  if (!g.empty()) {
    if (!is_identifier(g)) return bad_name("group", g);
    HRESULT h = S_OK;
    if (!is_group(server_, db, g, &h)) {
      if (FAILED(h)) return h;
      return fail(kErrNotFound, "Group '" + g + "' does not exist in database '" + db + "'.");
    }
    // Membership is what gives the user the group's rights on dbo; the user itself is granted only
    // CONNECT.
    sql += ";GRANT " + ident(g) + " TO " + ident(role);
  }
  if (HRESULT h = server_->run("", sql); FAILED(h)) return h;
  // The object is bound only after the server has accepted the user.
  user->server_ = server_;
  user->database_ = name_;
  return S_OK;
}

HRESULT Database::RemoveUser(const wchar_t* name) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  if (HRESULT h = server_->require_admin("remove users"); FAILED(h)) return h;
  std::string n = name ? narrow(name) : std::string(), db = narrow(name_), login;
  if (!is_identifier(n)) return bad_name("user", n);
  if (HRESULT h = user_login(server_, db, n, &login); FAILED(h)) return h;
  if (login.empty()) return fail(kErrNotFound, "User '" + n + "' does not exist in database '" + db + "'.");
  std::string owns;
  // pg_class lists the relations of the connected database alone, so the query runs in db, and
  // what the login owns elsewhere does not stand in the way.
  if (HRESULT h = server_->value(db, "SELECT count(*) FROM pg_class WHERE relowner = (SELECT oid FROM pg_roles WHERE "
                                     "rolname = " + literal(login) + ")", &owns);
      FAILED(h))
    return h;
  if (owns != "0") return fail(kErrNotPossible, "User '" + n + "' owns objects in database '" + db + "' and is kept.");
  std::vector<std::string> groups;
  if (HRESULT h = groups_of(server_, db, &groups); FAILED(h)) return h;
  // what the login was given in the database goes, what it has elsewhere
  // stays
  if (HRESULT h = server_->run(db, revoke_in_database(db, login)); FAILED(h)) return h;
  std::string sql = "DELETE FROM sqldmo.users WHERE db = " + literal(db) + " AND name = " + literal(n);
  // Membership must go as well, or user_login would still find the login as a user through one of
  // the groups. Revoking a membership that does not exist brings a warning from PostgreSQL, not an
  // error.
  for (const std::string& g : groups) sql += ";REVOKE " + ident(g) + " FROM " + ident(login);
  return server_->run("", sql);
}

HRESULT Database::GetTable(const wchar_t* name, Table** table) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  std::string n = name ? narrow(name) : std::string(), db = narrow(name_), v;
  if (!is_identifier(n)) return bad_name("table", n);
  bool found = false;
  // Only dbo is searched, so a system table cannot be had by name, although GetTableByOrd returns
  // it.
  if (HRESULT h = server_->value(db, "SELECT tablename FROM pg_tables WHERE schemaname = 'dbo' AND tablename = " +
                                         literal(n), &v, &found);
      FAILED(h))
    return h;
  if (!found) return fail(kErrNotFound, "Table '" + n + "' does not exist in database '" + db + "'.");
  auto* t = new Table;
  t->name_ = widen(n);
  t->database_ = name_;
  t->server_ = server_;
  *table = t;
  return S_OK;
}

HRESULT Database::GetTableCount(int32_t* n) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  std::string v;
  // Counts the same two schemas that GetTableByOrd lists, so the ordinals run from 1 to this
  // number.
  if (HRESULT h = server_->value(narrow(name_), "SELECT count(*) FROM pg_tables WHERE schemaname IN ('dbo', 'pg_catalog')",
                                 &v);
      FAILED(h))
    return h;
  *n = static_cast<int32_t>(strtol(v.c_str(), nullptr, 10));
  return S_OK;
}

HRESULT Database::GetTableByOrd(int32_t ordinal, Table** table) {
  SQLDMO_CALL();
  if (HRESULT h = db_server(this); FAILED(h)) return h;
  // the collection holds the system's tables too (pg_catalog's)
  Rows rows;
  // false sorts before true, so the system's tables come first and those of dbo follow, each part
  // by name. Ordinals start at 1: ordinal 3 becomes OFFSET 2. Each call queries anew, so a table
  // created or dropped between two calls shifts the ordinals after it.
  if (HRESULT h = server_->run(narrow(name_),
                               "SELECT tablename, schemaname FROM pg_tables WHERE schemaname IN ('dbo', 'pg_catalog') "
                               "ORDER BY schemaname = 'dbo', tablename OFFSET " +
                                   num(ordinal - 1) + " LIMIT 1",
                               &rows, 2);
      FAILED(h))
    return h;
  if (ordinal < 1 || rows.empty()) return fail(kErrNotFound, "No table " + num(ordinal) + " in database '" + narrow(name_) + "'.");
  auto* t = new Table;
  t->name_ = widen(rows[0][0]);
  // Table::Grant refuses to work on a table marked here.
  t->system_ = rows[0][1] != "dbo";
  t->database_ = name_;
  t->server_ = server_;
  *table = t;
  return S_OK;
}

// ---- files, file group, options

FileGroup::FileGroup(Database* db, const std::wstring& name) : Object(IID_Database), db_(db), name_(name) {
  // The file group keeps its database alive, even when the caller releases the Database first; the
  // destructor gives the reference back.
  db_->AddRef();
}
FileGroup::~FileGroup() { db_->Release(); }

HRESULT FileGroup::AddDBFile(DBFile* file) {
  SQLDMO_CALL();
  // Files can be added only while the database is being described, before AddDatabase.
  if (db_->server_) return fail(kErrNotPossible, "The files of a database of the server are kept by the cluster.");
  // Copies the values, so the DBFile has to be filled in before it is added.
  db_->data_files.push_back(file->file);
  return S_OK;
}

DBFile::DBFile() : DatabaseFile(IID_DBFile) {}
DBFile::~DBFile() = default;
LogFile::LogFile() : DatabaseFile(IID_LogFile) {}
LogFile::~LogFile() = default;

HRESULT DatabaseFile::SetName(const wchar_t* name) {
  SQLDMO_CALL();
  file.name = name ? name : L"";
  return S_OK;
}
HRESULT DatabaseFile::SetPhysicalName(const wchar_t* path) {
  SQLDMO_CALL();
  file.path = path ? path : L"";
  return S_OK;
}
HRESULT DatabaseFile::SetSize(int32_t mb) {
  SQLDMO_CALL();
  // In megabytes. The size of the first data file becomes data_size, from which
  // GetSpaceAvailableInMB subtracts the space in use.
  file.size = mb;
  return S_OK;
}
HRESULT DatabaseFile::SetFileGrowth(int32_t growth) {
  SQLDMO_CALL();
  file.growth = growth;
  return S_OK;
}

// Holds a reference on the database for as long as the option object lives, as FileGroup does.
DBOption::DBOption(Database* db) : Object(IID_Database), db_(db) { db_->AddRef(); }
DBOption::~DBOption() { db_->Release(); }

namespace {

// column goes into the statement as it stands, without quoting, so it must be a fixed column name,
// as the four callers below pass.
HRESULT get_option(Database* d, const char* column, bool* on) {
  if (HRESULT h = need_server(d->server_); FAILED(h)) return h;
  std::string v;
  bool found = false;
  HRESULT h = d->server_->value("", std::string("SELECT ") + column + " FROM sqldmo.databases WHERE name = " +
                                        literal(narrow(d->name_)), &v, &found);
  // A database without a catalogue row is no failure: found is false, and the option reads as off.
  if (FAILED(h)) return h;
  *on = found && (v == "1" || v == "t" || v == "true");
  return S_OK;
}

HRESULT set_option(Database* d, const char* column, bool on) {
  if (HRESULT h = need_server(d->server_); FAILED(h)) return h;
  // Changing an option needs the administrator, reading it does not.
  if (HRESULT h = d->server_->require_admin("change database options"); FAILED(h)) return h;
  // Already a quoted literal, used in both statements below. The INSERT does nothing when the row
  // exists, so the UPDATE finds a row either way. The option is only recorded in the catalogue.
  std::string n = literal(narrow(d->name_));
  // a database made outside the stand-in gets its catalogue row now
  return d->server_->run("", "INSERT INTO sqldmo.databases (name) VALUES (" + n + ") ON CONFLICT DO NOTHING;"
                             "UPDATE sqldmo.databases SET " + std::string(column) + " = " + (on ? "true" : "false") +
                                 " WHERE name = " + n);
}

}  // namespace

HRESULT DBOption::GetTruncateLogOnCheckpoint(bool* on) {
  SQLDMO_CALL();
  return get_option(db_, "trunc_log", on);
}
HRESULT DBOption::SetTruncateLogOnCheckpoint(bool on) {
  SQLDMO_CALL();
  return set_option(db_, "trunc_log", on);
}
HRESULT DBOption::GetSelectIntoBulkCopy(bool* on) {
  SQLDMO_CALL();
  return get_option(db_, "select_into", on);
}
HRESULT DBOption::SetSelectIntoBulkCopy(bool on) {
  SQLDMO_CALL();
  return set_option(db_, "select_into", on);
}

// ---- groups, users, tables

Group::Group() : Object(IID_Group) {}
Group::~Group() = default;
HRESULT Group::GetName(BSTR* name) {
  SQLDMO_CALL();
  *name = SysAllocString(name_.c_str());
  return S_OK;
}
HRESULT Group::SetName(const wchar_t* name) {
  SQLDMO_CALL();
  // server_ is set by GetGroup and AddGroup. After that, AddMember uses name_ as the role's name,
  // so it must stay the same.
  if (server_) return fail(kErrNotPossible, "The name of a group of a database cannot be changed.");
  name_ = name ? name : L"";
  return S_OK;
}
HRESULT Group::AddMember(const wchar_t* login) {
  SQLDMO_CALL();
  // A group that has not been added to a database has no server and is refused here.
  if (HRESULT h = need_server(server_); FAILED(h)) return h;
  if (HRESULT h = server_->require_admin("change groups"); FAILED(h)) return h;
  std::string l = login ? narrow(login) : std::string();
  if (!is_identifier(l)) return bad_name("login", l);
  std::string role = server_->role_of(l), there;
  if (HRESULT h = server_->value("", "SELECT count(*) FROM pg_roles WHERE rolcanlogin AND rolname = " + literal(role), &there);
      FAILED(h))
    return h;
  if (there == "0") return fail(kErrNotFound, "Login '" + l + "' does not exist on server '" + server_->server + "'.");
  // No row is written to sqldmo.users: user_login finds the member through its role, under the
  // login's own name.
  return server_->run("", "GRANT " + ident(narrow(name_)) + " TO " + ident(role));
}

User::User() : Object(IID_User) {}
User::~User() = default;
HRESULT User::GetName(BSTR* name) {
  SQLDMO_CALL();
  *name = SysAllocString(name_.c_str());
  return S_OK;
}
HRESULT User::SetName(const wchar_t* name) {
  SQLDMO_CALL();
  // Changes this object alone; a row in sqldmo.users keeps the name it was added with.
  name_ = name ? name : L"";
  return S_OK;
}
HRESULT User::GetLogin(BSTR* login) {
  SQLDMO_CALL();
  *login = SysAllocString(login_.c_str());
  return S_OK;
}
HRESULT User::SetLogin(const wchar_t* login) {
  SQLDMO_CALL();
  // Left empty, the login is taken from the user's name in AddUser.
  login_ = login ? login : L"";
  return S_OK;
}
HRESULT User::SetGroup(const wchar_t* group) {
  SQLDMO_CALL();
  // Not checked here. AddUser checks the name and the group's existence, and an empty text means
  // no group.
  group_ = group ? group : L"";
  return S_OK;
}

Table::Table() : Object(IID_Database) {}
Table::~Table() = default;
HRESULT Table::GetName(BSTR* name) {
  SQLDMO_CALL();
  *name = SysAllocString(name_.c_str());
  return S_OK;
}
HRESULT Table::GetSystemObject(bool* system) {
  SQLDMO_CALL();
  *system = system_;
  return S_OK;
}
HRESULT Table::Grant(int32_t privileges, const wchar_t* grantee) {
  SQLDMO_CALL();
  if (HRESULT h = need_server(server_); FAILED(h)) return h;
  std::string g = grantee ? narrow(grantee) : std::string();
  if (!is_identifier(g)) return bad_name("grantee", g);
  // Refused before the bits are read, so the system's tables keep their rights whatever is asked.
  if (system_) return fail(kErrNotPossible, "The system's table '" + narrow(name_) + "' keeps its rights.");
  std::string what;
  const char* names[] = {"SELECT", "INSERT", "UPDATE", "DELETE"};
  // Bit i stands for names[i]: 1 SELECT, 2 INSERT, 4 UPDATE, 8 DELETE. A value of 5 gives "SELECT,
  // UPDATE".
  for (int i = 0; i < 4; ++i)
    if (privileges & (1 << i)) what += (what.empty() ? "" : ", ") + std::string(names[i]);
  // 0 names no right, and a bit above the four refuses the whole call: 17 is 16 + 1, and SELECT is
  // not granted alone.
  if (what.empty() || (privileges & ~15)) return fail(kErrNotPossible, "Privilege " + num(privileges) + " is not kept.");
  return server_->run(narrow(database_), "GRANT " + what + " ON dbo." + ident(narrow(name_)) + " TO " +
                                             ident(server_->role_of(g)));
}

}  // namespace sqldmo
