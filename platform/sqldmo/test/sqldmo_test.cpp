// The SQL-DMO stand-in on the test cluster, checked through psql: creation
// by class identifier, databases with schema dbo and their catalogued files,
// logins with SCRAM verifiers, groups with the rights on dbo, users that
// log on and create a table, the error object with its number, the refused
// names and the hook that fails the next call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/sqldmo/sqldmo.h"
#include "test/support/kse_test.h"

namespace {

using namespace sqldmo;

// The \c line moves the psql session to db before the statement runs, so one helper can look into
// any database of the cluster. Both strings are pasted in without quoting, so db must be a plain
// identifier. Callers compare the whole output: columns joined by |, a newline after each row.
std::string pg_in(const std::string& db, const std::string& sql) {
  return ksetest::psql("\\c " + db + "\n" + sql, nullptr, "postgres");
}

// A name of this test process (roles and databases are the cluster's).
std::string unique(const std::string& stem) { return stem + std::to_string(getpid()); }

// Widens char by char, which is right for ASCII only; a multi-byte UTF-8 character would come out
// as several wrong wide characters.
std::wstring w(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Gives the description of the pending error object, or an empty string when there is none, so it
// can be streamed after an assertion whatever the outcome. Description and object both belong to
// the caller here, hence the free and the release.
std::string error_text() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK) return "";
  BSTR d = nullptr;
  info->GetDescription(&d);
  std::string out;
  for (wchar_t* p = d; p && *p; ++p) out += static_cast<char>(*p);
  SysFreeString(d);
  info->Release();
  return out;
}

// Gives each test its own connection as "sa" and a set of names to work with. Tests leave early
// through ASSERT, so the removal of databases and logins sits in TearDown and not only at the end
// of the test bodies.
class SqlDmo : public ::testing::Test {
 protected:
  // The apartment must be entered before the first CoCreateInstance. An ASSERT that fails here
  // skips the test body but not TearDown, which therefore has to cope with a null server_.
  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SQLServer, nullptr, CLSCTX_INPROC_SERVER, IID_SQLServer,
                               reinterpret_cast<void**>(&server_)),
              S_OK);
    // "sa" logs on with the cluster's own password. On the PostgreSQL side its work shows up under
    // the role postgres, as the ownership checks further down expect.
    ASSERT_EQ(server_->Connect(L"(local)", L"sa", w(pg.password).c_str()), S_OK) << error_text();
  }
  void TearDown() override {
    if (server_) {
      // Databases go before logins, because a login that is still a user of some database is
      // refused removal. The results are ignored: most tests create only some of these four, or
      // have removed them already.
      server_->RemoveDatabase(w(other_).c_str());
      server_->RemoveDatabase(w(db_).c_str());
      server_->RemoveLogin(w(owner_).c_str());
      server_->RemoveLogin(w(user_).c_str());
      server_->DisConnect();
      server_->Release();
    }
    // Comes last, after the server object is released, and pairs with the CoInitialize of SetUp.
    CoUninitialize();
  }
  // Hands the caller one reference, to be released by it. A failed creation is recorded by EXPECT
  // and returns null, since ASSERT cannot be used in a function that returns a value.
  template <class T>
  T* make(const GUID& clsid, const GUID& iid) {
    T* out = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&out)), S_OK);
    return out;
  }
  // Describes a database with one data file and one log file in local objects, and sends it to the
  // server only with AddDatabase. An empty name stands for db_. The result is held until the local
  // references are released, so a refused creation releases them too.
  HRESULT create_database(const std::string& name = "") {
    auto* db = make<Database>(CLSID_Database, IID_Database);
    auto* data = make<DBFile>(CLSID_DBFile, IID_DBFile);
    auto* log = make<LogFile>(CLSID_LogFile, IID_LogFile);
    db->SetName(w(name.empty() ? db_ : name).c_str());
    data->SetName(L"d1");
    data->SetPhysicalName(L"C:\\MSSQL\\Data\\d1.mdf");
    data->SetSize(1000);
    // Growth is set to 0 for the data file and not set for the log, so the catalogue test can tell
    // a given zero from the default: it reads 0 for the first and -1 for the second.
    data->SetFileGrowth(0);
    log->SetName(L"l1");
    log->SetPhysicalName(L"C:\\MSSQL\\Data\\l1.ldf");
    log->SetSize(200);
    FileGroup* primary = nullptr;
    // The file goes into the PRIMARY group that the new database object already has; the group
    // comes with a reference of its own, released once the file is in.
    EXPECT_EQ(db->GetFileGroup(L"PRIMARY", &primary), S_OK);
    primary->AddDBFile(data);
    primary->Release();
    db->AddLogFile(log);
    HRESULT h = server_->AddDatabase(db);
    data->Release();
    log->Release();
    db->Release();
    return h;
  }
  // The first argument of SetPassword is the old password, empty here because the login is still
  // being described and reaches the server only with AddLogin.
  HRESULT add_login(const std::string& name, const std::string& password) {
    auto* l = make<Login>(CLSID_Login, IID_Login);
    l->SetName(w(name).c_str());
    l->SetPassword(L"", w(password).c_str());
    HRESULT h = server_->AddLogin(l);
    l->Release();
    return h;
  }
  // The caller releases the result. A failed lookup is recorded as a test failure and returns
  // null, so tests that expect a refusal call GetDatabase themselves.
  Database* database(const std::string& name = "") {
    Database* d = nullptr;
    EXPECT_EQ(server_->GetDatabase(w(name.empty() ? db_ : name).c_str(), &d), S_OK) << error_text();
    return d;
  }
  HRESULT add_group(Database* d, const std::string& name) {
    auto* g = make<Group>(CLSID_Group, IID_Group);
    g->SetName(w(name).c_str());
    HRESULT h = d->AddGroup(g);
    g->Release();
    return h;
  }
  // Gives the user the name of its login; the test that needs the two to differ builds its user by
  // hand.
  HRESULT add_user(Database* d, const std::string& login, const std::string& group) {
    auto* u = make<User>(CLSID_User, IID_User);
    u->SetName(w(login).c_str());
    u->SetLogin(w(login).c_str());
    u->SetGroup(w(group).c_str());
    HRESULT h = d->AddUser(u);
    u->Release();
    return h;
  }
  SQLServer* server_ = nullptr;
  // db_ and owner_ are the same text: in process 4242 both are "dmodb4242", one used for a
  // database and the other for a login. other_ becomes "dmodbb4242", which does not contain db_,
  // so a search for db_ in an error text cannot be met by the second database's name.
  std::string db_ = unique("dmodb"), owner_ = unique("dmodb"), user_ = unique("dmouser"), other_ = unique("dmodbb");
};

// Asks for each class with its own interface, then for two pairs that must fail: a login asked for
// as a user, and a class not registered here.
TEST_F(SqlDmo, TheNineClassesAndTheApartment) {
  struct Case {
    const GUID* clsid;
    const GUID* iid;
    HRESULT expect;
  } cases[] = {
      {&CLSID_SQLServer, &IID_SQLServer, S_OK},   {&CLSID_Database, &IID_Database, S_OK},
      {&CLSID_DBFile, &IID_DBFile, S_OK},         {&CLSID_LogFile, &IID_LogFile, S_OK},
      {&CLSID_Login, &IID_Login, S_OK},           {&CLSID_Group, &IID_Group, S_OK},
      {&CLSID_User, &IID_User, S_OK},             {&CLSID_Login, &IID_User, E_NOINTERFACE},
      // the bulk-data classes are served by the library that registers them
      {&CLSID_BulkCopy, &IID_BulkCopy, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    IUnknown* o = nullptr;
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, reinterpret_cast<void**>(&o)), c.expect)
        << std::hex << c.clsid->data1;
    // The failing rows leave o null and skip this block. For the others the object must also
    // declare that its interface reports through the error object, on which error_text relies.
    if (o) {
      ISupportErrorInfo* support = nullptr;
      ASSERT_EQ(o->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
      EXPECT_EQ(support->InterfaceSupportsErrorInfo(*c.iid), S_OK);
      support->Release();
      o->Release();
    }
  }
  // Undoes the CoInitialize of SetUp while server_ is still held; nothing may be called on server_
  // until the apartment is entered again.
  CoUninitialize();
  IUnknown* o = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_Login, nullptr, CLSCTX_INPROC_SERVER, IID_Login, reinterpret_cast<void**>(&o)),
            CO_E_NOTINITIALIZED);
  // Restores the count, so that TearDown releases server_ inside an apartment and its
  // CoUninitialize has a partner.
  CoInitialize(nullptr);
}

TEST_F(SqlDmo, DatabaseWithSchemaDboAndCataloguedFiles) {
  ASSERT_EQ(create_database(), S_OK) << error_text();
  EXPECT_EQ(pg_in(db_, "SELECT nspname FROM pg_namespace WHERE nspname = 'dbo'"), "dbo\n");
  // The file descriptions are kept as rows in the database master, not in the new database. Sizes
  // and paths come back as create_database gave them.
  EXPECT_EQ(pg_in("master", "SELECT data_name, data_path, data_size, data_growth, log_name, log_size, log_growth "
                            "FROM sqldmo.databases WHERE name = '" + db_ + "'"),
            "d1|C:\\MSSQL\\Data\\d1.mdf|1000|0|l1|200|-1\n");
  // a second one of the same name is refused with the stand-in's number
  HRESULT h = create_database();
  EXPECT_TRUE(FAILED(h));
  EXPECT_EQ(dmo_number(h), kErrExists);
  EXPECT_NE(error_text().find(db_), std::string::npos);

  Database* d = database();
  BSTR owner = nullptr;
  ASSERT_EQ(d->GetOwner(&owner), S_OK);
  // No owner was set, so the database reports "sa", not the cluster's role name.
  EXPECT_EQ(std::wstring(owner), L"sa");
  SysFreeString(owner);
  // the dumps and the check have nothing to do on the cluster: unsent, or
  // they would fail as statements
  EXPECT_EQ(d->ExecuteImmediate(w("dump tran " + db_ + " with no_log").c_str()), S_OK);
  EXPECT_EQ(d->ExecuteImmediate(w("dump database " + db_ + " to disk = 'NUL'").c_str()), S_OK);
  EXPECT_EQ(server_->ExecuteImmediate(w("DBCC CHECKDB (" + db_ + ")").c_str()), S_OK);
  // The counterpart of the three calls above: other text does reach the cluster and fails there,
  // so their success is not that of a call which accepts anything.
  EXPECT_TRUE(FAILED(d->ExecuteImmediate(L"no such statement")));
  DBOption* opt = nullptr;
  ASSERT_EQ(d->GetDBOption(&opt), S_OK);
  // Starts as true so that the false read next must have been written by the getter.
  bool on = true;
  EXPECT_EQ(opt->GetTruncateLogOnCheckpoint(&on), S_OK);
  EXPECT_FALSE(on);
  EXPECT_EQ(opt->SetTruncateLogOnCheckpoint(true), S_OK);
  EXPECT_EQ(opt->GetTruncateLogOnCheckpoint(&on), S_OK);
  EXPECT_TRUE(on);
  opt->Release();
  d->Release();

  ASSERT_EQ(server_->RemoveDatabase(w(db_).c_str()), S_OK) << error_text();
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM pg_database WHERE datname = '" + db_ + "'", nullptr, "postgres"), "0\n");
  // The old pointer was released above; it is cleared so the last check can show that a failed
  // lookup hands out no object.
  d = nullptr;
  h = server_->GetDatabase(w(db_).c_str(), &d);
  EXPECT_EQ(dmo_number(h), kErrNotFound);
  EXPECT_EQ(d, nullptr);
}

TEST_F(SqlDmo, LoginsGroupsAndUsersOfTheScheme) {
  ASSERT_EQ(create_database(), S_OK) << error_text();
  ASSERT_EQ(add_login(owner_, "owner pw"), S_OK) << error_text();
  ASSERT_EQ(add_login(user_, "user pw"), S_OK) << error_text();
  // the server keeps a verifier, never the clear text
  EXPECT_EQ(ksetest::psql("SELECT left(rolpassword, 14) FROM pg_authid WHERE rolname = '" + user_ + "'", nullptr,
                          "postgres"),
            "SCRAM-SHA-256$\n");
  Database* d = database();
  ASSERT_EQ(d->SetOwner(w(owner_).c_str(), false, false), S_OK) << error_text();
  auto* g = make<Group>(CLSID_Group, IID_Group);
  std::string group = db_ + "g";
  g->SetName(w(group).c_str());
  ASSERT_EQ(d->AddGroup(g), S_OK) << error_text();
  g->Release();
  ASSERT_EQ(d->Grant(128, w(group).c_str()), S_OK) << error_text();
  auto* u = make<User>(CLSID_User, IID_User);
  // The user's name differs from its login on purpose. GetUser and RemoveUser go by "clerk", while
  // the cluster's role, and so all the privilege queries, go by user_.
  u->SetName(L"clerk");
  u->SetLogin(w(user_).c_str());
  u->SetGroup(w(group).c_str());
  ASSERT_EQ(d->AddUser(u), S_OK) << error_text();
  u->Release();
  User* found = nullptr;
  ASSERT_EQ(d->GetUser(L"clerk", &found), S_OK) << error_text();
  BSTR login = nullptr;
  found->GetLogin(&login);
  EXPECT_EQ(std::wstring(login), w(user_));
  SysFreeString(login);
  found->Release();

  // The four columns are the group's right to create in dbo, the login's right to connect, its
  // membership of the group and the owner set above, hence t|t|t and the owner's name.
  EXPECT_EQ(pg_in(db_, "SELECT has_schema_privilege('" + group + "', 'dbo', 'CREATE'), has_database_privilege('" +
                           user_ + "', '" + db_ + "', 'CONNECT'), pg_has_role('" + user_ + "', '" + group +
                           "', 'MEMBER'), pg_get_userbyid(datdba) FROM pg_database WHERE datname = current_database()"),
            "t|t|t|" + owner_ + "\n");

  // the user logs on with its password and makes a table in dbo
  {
    // A second server object with its own log-on, so that the statements below run with the user's
    // rights while server_ and d stay with "sa".
    SQLServer* as_user = make<SQLServer>(CLSID_SQLServer, IID_SQLServer);
    ASSERT_EQ(as_user->Connect(L"(local)", w(user_).c_str(), L"user pw"), S_OK) << error_text();
    Database* ud = nullptr;
    ASSERT_EQ(as_user->GetDatabase(w(db_).c_str(), &ud), S_OK) << error_text();
    EXPECT_EQ(ud->ExecuteImmediate(L"CREATE TABLE t1 (a integer)"), S_OK) << error_text();
    // the administrator's work is refused to it
    EXPECT_EQ(dmo_number(ud->RemoveUser(L"clerk")), kErrNotPossible);
    ud->Release();
    as_user->Release();
  }
  // The CREATE TABLE named no schema, so this shows that dbo is where the user's unqualified names
  // land.
  EXPECT_EQ(pg_in(db_, "SELECT schemaname FROM pg_tables WHERE tablename = 't1'"), "dbo\n");
  // a user owning a table is kept; without it it goes with its rights
  EXPECT_EQ(dmo_number(d->RemoveUser(L"clerk")), kErrNotPossible);
  pg_in(db_, "DROP TABLE dbo.t1");
  ASSERT_EQ(d->RemoveUser(L"clerk"), S_OK) << error_text();
  // PostgreSQL counts rights held through PUBLIC in has_database_privilege, so the first f also
  // means that PUBLIC may not connect to this database.
  EXPECT_EQ(pg_in(db_, "SELECT has_database_privilege('" + user_ + "', '" + db_ + "', 'CONNECT'), pg_has_role('" +
                           user_ + "', '" + group + "', 'MEMBER')"),
            "f|f\n");
  ASSERT_EQ(d->RemoveGroup(w(group).c_str()), S_OK) << error_text();
  // Here the group's role itself goes, since nothing else in the cluster depends on it. The next
  // test has a group whose role must stay.
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM pg_roles WHERE rolname = '" + group + "'", nullptr, "postgres"), "0\n");
  // the owner's login goes once the database is given to "sa"
  ASSERT_EQ(d->SetOwner(L"sa", false, false), S_OK) << error_text();
  EXPECT_EQ(server_->RemoveLogin(w(owner_).c_str()), S_OK) << error_text();
  d->Release();
}

// Two databases of one owner with one user in both: what is done in the
// second (the user removed, its group removed, the owner changed) leaves
// the first as it was, and the user's login stays while it is the first's
// user.
TEST_F(SqlDmo, UsersGroupsAndOwnersChangeInTheirDatabaseAlone) {
  const std::string group = unique("dmoga"), second = unique("dmogb");
  ASSERT_EQ(add_login(owner_, "owner pw"), S_OK) << error_text();
  ASSERT_EQ(add_login(user_, "user pw"), S_OK) << error_text();
  for (const std::string& name : {db_, other_}) {
    ASSERT_EQ(create_database(name), S_OK) << error_text();
    Database* d = database(name);
    ASSERT_EQ(d->SetOwner(w(owner_).c_str(), false, false), S_OK) << error_text();
    // Each database gets a group of its own, while owner_ and user_ are shared by both.
    const std::string& g = name == db_ ? group : second;
    ASSERT_EQ(add_group(d, g), S_OK) << error_text();
    ASSERT_EQ(add_user(d, user_, g), S_OK) << error_text();
    d->Release();
  }
  // the owner's objects in both; the second's group owns a table there and
  // may connect to the first
  for (const std::string& name : {db_, other_})
    pg_in(name, "CREATE TABLE dbo.t (k serial, v text); CREATE VIEW dbo.v AS SELECT k FROM dbo.t; CREATE FUNCTION "
                "dbo.f(integer) RETURNS integer LANGUAGE sql AS 'SELECT 1'; CREATE DOMAIN dbo.d AS integer; "
                "ALTER TABLE dbo.t OWNER TO " + owner_ + "; ALTER VIEW dbo.v OWNER TO " + owner_ +
                "; ALTER FUNCTION dbo.f(integer) OWNER TO " + owner_ + "; ALTER DOMAIN dbo.d OWNER TO " + owner_ + ";");
  // Owning gt ties the role to this database, so RemoveGroup can take away its rights on dbo but
  // must leave the role in place.
  pg_in(other_, "CREATE TABLE dbo.gt (k integer); ALTER TABLE dbo.gt OWNER TO " + second + ";");
  // A right held in the first database by the second's group. RemoveGroup on the second must not
  // revoke it; it is the fourth column of the snapshot below.
  pg_in("postgres", "GRANT CONNECT ON DATABASE " + db_ + " TO " + second + ";");
  // A snapshot of the first database in one row: owner, the user's connect right and membership,
  // the second group's connect right, the group's use of dbo, then the owners of relations,
  // function and domain. The relations are t, the sequence t_k_seq made by serial, and v, so
  // owner_ appears three times in that column.
  const std::string first =
      "SELECT pg_get_userbyid(datdba), has_database_privilege('" + user_ + "', datname, 'CONNECT'), pg_has_role('" +
      user_ + "', '" + group + "', 'MEMBER'), has_database_privilege('" + second + "', datname, 'CONNECT'), "
      "has_schema_privilege('" + group + "', 'dbo', 'USAGE'), (SELECT string_agg(pg_get_userbyid(relowner), ',' ORDER "
      "BY relname) FROM pg_class WHERE relnamespace = 'dbo'::regnamespace AND relkind IN ('r', 'v', 'S')), "
      "(SELECT pg_get_userbyid(proowner) FROM pg_proc WHERE proname = 'f'), (SELECT pg_get_userbyid(typowner) FROM "
      "pg_type WHERE typname = 'd') FROM pg_database WHERE datname = current_database()";
  const std::string before = pg_in(db_, first);
  // Checked in full and not only saved, since comparing two equally wrong snapshots at the end
  // would prove nothing.
  ASSERT_EQ(before, owner_ + "|t|t|t|t|" + owner_ + "," + owner_ + "," + owner_ + "|" + owner_ + "|" + owner_ + "\n");

  Database* d = database(other_);
  ASSERT_EQ(d->RemoveUser(w(user_).c_str()), S_OK) << error_text();
  EXPECT_EQ(pg_in(other_, "SELECT has_database_privilege('" + user_ + "', current_database(), 'CONNECT')"), "f\n");
  // still the first's user: its login is kept, the refusal names the database
  EXPECT_EQ(dmo_number(server_->RemoveLogin(w(user_).c_str())), kErrNotPossible);
  EXPECT_NE(error_text().find(db_), std::string::npos);
  ASSERT_EQ(d->RemoveGroup(w(second).c_str()), S_OK) << error_text();
  // The right on dbo is gone, yet the role still exists and still owns gt.
  EXPECT_EQ(pg_in(other_, "SELECT has_schema_privilege('" + second + "', 'dbo', 'USAGE'), pg_get_userbyid(relowner) "
                          "FROM pg_class WHERE relname = 'gt'"),
            "f|" + second + "\n");
  ASSERT_EQ(d->SetOwner(L"sa", false, false), S_OK) << error_text();
  // Giving the database to "sa" hands over the old owner's table, sequence, view, function and
  // domain as well, now shown as postgres, and takes away its right to connect. gt is left out
  // because it belongs to the second group.
  EXPECT_EQ(pg_in(other_, "SELECT string_agg(pg_get_userbyid(relowner), ',' ORDER BY relname) FROM pg_class WHERE "
                          "relnamespace = 'dbo'::regnamespace AND relkind IN ('r', 'v', 'S') AND relname <> 'gt'; "
                          "SELECT pg_get_userbyid(proowner) FROM pg_proc WHERE proname = 'f'; SELECT "
                          "pg_get_userbyid(typowner) FROM pg_type WHERE typname = 'd'; SELECT "
                          "has_database_privilege('" + owner_ + "', current_database(), 'CONNECT')"),
            "postgres,postgres,postgres\npostgres\npostgres\nf\n");
  d->Release();
  EXPECT_EQ(pg_in(db_, first), before);

  // once it is no user anywhere the login goes
  d = database();
  ASSERT_EQ(d->RemoveUser(w(user_).c_str()), S_OK) << error_text();
  d->Release();
  EXPECT_EQ(server_->RemoveLogin(w(user_).c_str()), S_OK) << error_text();
  server_->RemoveDatabase(w(other_).c_str());
  server_->RemoveDatabase(w(db_).c_str());
  // Runs after both databases are dropped, because PostgreSQL refuses to drop a role that still
  // owns objects or holds rights. IF EXISTS covers a role already removed together with its
  // database.
  pg_in("postgres", "DROP ROLE IF EXISTS " + group + ";DROP ROLE IF EXISTS " + second + ";");
}

// A role that may use dbo only through PUBLIC or through its membership of
// the database's group is no group of the database (nor is a login that is
// a member of it its user), and stays when the database is dropped.
TEST_F(SqlDmo, AGroupIsARoleGrantedUseOfDboByItsOwnName) {
  const std::string group = unique("dmogrp"), bystander = unique("dmoby"), member = unique("dmomem");
  ASSERT_EQ(add_login(user_, "user pw"), S_OK) << error_text();
  ASSERT_EQ(create_database(), S_OK) << error_text();
  Database* d = database();
  ASSERT_EQ(add_group(d, group), S_OK) << error_text();
  // Sets up the near misses: bystander can use dbo only through PUBLIC, member only through the
  // group, and user_ belongs to bystander, so it would pass for a user if bystander passed for a
  // group.
  pg_in(db_, "GRANT USAGE ON SCHEMA dbo TO PUBLIC; CREATE ROLE " + bystander + " NOLOGIN; CREATE ROLE " + member +
                 " NOLOGIN IN ROLE " + group + "; GRANT " + bystander + " TO " + user_ + ";");
  for (const std::string& name : {bystander, member}) {
    SCOPED_TRACE(name);
    Group* g = nullptr;
    EXPECT_EQ(dmo_number(d->GetGroup(w(name).c_str(), &g)), kErrNotFound);
  }
  Group* g = nullptr;
  ASSERT_EQ(d->GetGroup(w(group).c_str(), &g), S_OK) << error_text();
  g->Release();
  User* u = nullptr;
  EXPECT_EQ(dmo_number(d->GetUser(w(user_).c_str(), &u)), kErrNotFound);
  d->Release();
  ASSERT_EQ(server_->RemoveDatabase(w(db_).c_str()), S_OK) << error_text();
  // The sort key is false for member and true for bystander, and false comes first, so the order
  // does not depend on the names. The group is missing from the list because its role went with
  // the database.
  EXPECT_EQ(pg_in("postgres", "SELECT string_agg(rolname, ',' ORDER BY rolname = '" + bystander +
                                  "') FROM pg_roles WHERE rolname IN ('" + group + "', '" + bystander + "', '" + member +
                                  "')"),
            member + "," + bystander + "\n");
  pg_in("postgres", "DROP ROLE " + bystander + "; DROP ROLE " + member + ";");
}

TEST_F(SqlDmo, FailuresCarryTheirNumberAndNamesStayIdentifiers) {
  // a wrong password: the log-on's native error in the low 16 bits
  SQLServer* other = make<SQLServer>(CLSID_SQLServer, IID_SQLServer);
  // Uses a separate object, so the failed log-on leaves the fixture's connection alone.
  HRESULT h = other->Connect(L"(local)", L"sa", L"wrong");
  EXPECT_TRUE(FAILED(h));
  // 18456 is 0x4818, so the whole result is 0x80044818: a failure code of the interface-specific
  // facility with the number below it.
  EXPECT_EQ(static_cast<uint32_t>(h) & 0xFFFF0000u, 0x80040000u);
  EXPECT_EQ(dmo_number(h), 18456);
  EXPECT_FALSE(error_text().empty());
  other->Release();

  struct Case {
    const char* name;
  } bad[] = {{"x; DROP ROLE postgres"}, {"a'b"}, {"a\"b"}, {"1abc"}, {""}, {"a b"}};
  for (const Case& c : bad) {
    EXPECT_EQ(dmo_number(add_login(c.name, "pw")), kErrBadName) << c.name;
    // GetDatabase is called directly because the fixture's database() would turn the empty name
    // into db_.
    Database* d = nullptr;
    EXPECT_EQ(dmo_number(server_->GetDatabase(w(c.name).c_str(), &d)), kErrBadName) << c.name;
  }
  // a name past the cluster's 63 characters is refused, never cut to the
  // name of another database or login
  const std::string longest = unique("dmolong") + std::string(63 - unique("dmolong").size(), 'q');
  // Made through psql so that both objects exist under the very name PostgreSQL would cut the
  // longer one to. A missing length check would then find or remove them.
  pg_in("postgres", "CREATE DATABASE " + longest + "; CREATE ROLE " + longest + " LOGIN;");
  Database* found = nullptr;
  ASSERT_EQ(server_->GetDatabase(w(longest).c_str(), &found), S_OK) << error_text();
  found->Release();
  EXPECT_EQ(dmo_number(server_->GetDatabase(w(longest + "OTHER").c_str(), &found)), kErrBadName);
  EXPECT_EQ(dmo_number(server_->RemoveDatabase(w(longest + "OTHER").c_str())), kErrBadName);
  EXPECT_EQ(dmo_number(server_->RemoveLogin(w(longest + "OTHER").c_str())), kErrBadName);
  // UNION ALL keeps both rows, where UNION would merge two equal counts into one. Two lines of 1
  // mean that database and role both survived the refused removals.
  EXPECT_EQ(pg_in("postgres", "SELECT count(*) FROM pg_database WHERE datname = '" + longest +
                                  "' UNION ALL SELECT count(*) FROM pg_roles WHERE rolname = '" + longest + "'"),
            "1\n1\n");
  pg_in("postgres", "DROP DATABASE " + longest + "; DROP ROLE " + longest + ";");
  // the hook fails the next call once, with its number and text
  test_fail_next(4711, "injected failure");
  int32_t major = 0;
  h = server_->GetVersionMajor(&major);
  EXPECT_EQ(dmo_number(h), 4711);
  EXPECT_EQ(error_text(), "injected failure");
  EXPECT_EQ(server_->GetVersionMajor(&major), S_OK);
  EXPECT_EQ(major, 8);
  // the shared cluster is never shut down
  EXPECT_EQ(dmo_number(server_->Shutdown(true)), kErrNotPossible);
  // a login's own password change needs its password
  ASSERT_EQ(add_login(user_, "first"), S_OK) << error_text();
  SQLServer* self = make<SQLServer>(CLSID_SQLServer, IID_SQLServer);
  ASSERT_EQ(self->Connect(L"(local)", w(user_).c_str(), L"first"), S_OK) << error_text();
  Login* l = nullptr;
  ASSERT_EQ(self->GetLogin(w(user_).c_str(), &l), S_OK);
  // The refused change must also leave the password as it was, or the next call, which gives
  // "first" as the old one, would fail.
  EXPECT_EQ(dmo_number(l->SetPassword(L"not it", L"second")), kErrBadPassword);
  EXPECT_EQ(l->SetPassword(L"first", L"second"), S_OK) << error_text();
  l->Release();
  self->Release();
  // Only a new log-on shows that the cluster took the new password; the earlier connection was
  // opened with the old one.
  self = make<SQLServer>(CLSID_SQLServer, IID_SQLServer);
  EXPECT_EQ(self->Connect(L"(local)", w(user_).c_str(), L"second"), S_OK) << error_text();
  self->Release();
}

}  // namespace
