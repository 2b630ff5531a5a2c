// sqs7_adm as a program on the test cluster: discovery and its help ids,
// the check's version and sort order, validation with the driver string
// and the driver's files, add with the database, owner, group, logins and
// user (psql checks, and the user logging on to make a table), "DROP",
// remove, the load pair, and a failed add with its SQL-DMO trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/adm/dbadm_doc.h"
#include "db/lib/qdb/qdb_info.h"
#include "db/servers/MSQL/setup/msql_adm.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "platform/msqlodbc/msqlodbc.h"
#include "test/support/kse_test.h"

namespace {

using Doc = DbadmDoc;

// Password of the administrator role that SetUp creates. run() also searches the output and the
// events for it.
constexpr const char* kAdminPassword = "KseSa1pw";

// Gives a password in the form a document keeps it in. The check is an EXPECT because ASSERT
// macros cannot be used in a function that returns a value.
std::string stored(const std::string& password) {
  char out[KELO_SCRAMBLED_LENGTH + 1];
  EXPECT_EQ(kelo_encrypt_seeded(password.c_str(), out, 17), 0);
  return out;
}

// Runs SQL as postgres after switching to the given database. Roles and the list of databases are
// visible from everywhere, and the sqldmo tables are read from master, but schemas and tables have
// to be asked for in the group's own database.
std::string pg(const std::string& sql, const std::string& db = "master") {
  return ksetest::psql("\\c " + db + "\n" + sql, nullptr, "postgres");
}

// The ERROR_LOG_RECORD texts of a document, in order.
std::vector<std::string> log_records(const std::string& text) {
  // Matches only elements without attributes and returns their text as it stands in the file, with
  // XML escapes not resolved.
  std::vector<std::string> out;
  std::regex re("<ERROR_LOG_RECORD>([^<]*)</ERROR_LOG_RECORD>");
  for (std::sregex_iterator i(text.begin(), text.end(), re), e; i != e; ++i) out.push_back((*i)[1]);
  return out;
}

// Each test works in its own temporary KSE folder but shares the cluster. The process id in the
// role and database names keeps parallel processes apart; tests within one process reuse the
// names, so TearDown has to remove everything. The document text returned by one run() is the
// input of the next, as the actions build on each other's results.
class Sqs7AdmTool : public ::testing::Test {
 protected:
  ksetest::TempDir root{"sqs7_adm"};
  // Uses root, so it has to stay declared after it.
  std::string doc_path = root.file("doc.xml");
  std::string grp = "msg" + std::to_string(getpid());
  std::string user = "msu" + std::to_string(getpid());
  // the administrator: a superuser of this test (the cluster's own password
  // is longer than a document's stored password holds)
  std::string admin = "msa" + std::to_string(getpid());
  std::string out;

  void SetUp() override {
    const ksetest::PgCluster& c = ksetest::pg_cluster();
    ASSERT_TRUE(c.ok) << c.error;
    // The tool logs on as this role, since its SQL Server operations run against the PostgreSQL
    // test cluster.
    pg("CREATE ROLE " + admin + " SUPERUSER LOGIN PASSWORD '" + kAdminPassword + "'");
  }
  void TearDown() override {
    // The database goes before the roles because PostgreSQL refuses to drop a role that still owns
    // one; FORCE ends sessions left by a failed test. IF EXISTS covers tests that never add
    // anything. The sqldmo rows are removed separately, as dropping the objects directly in
    // PostgreSQL bypasses the tool.
    pg("DROP DATABASE IF EXISTS " + grp + " WITH (FORCE); DROP ROLE IF EXISTS " + grp + "g; DROP ROLE IF EXISTS " + grp +
       "; DROP ROLE IF EXISTS " + user + "; DELETE FROM sqldmo.databases WHERE name = '" + grp +
       "'; DELETE FROM sqldmo.logins WHERE name IN ('" + grp + "', '" + user + "');");
    // The administrator goes last: what it still owns passes to postgres, its remaining privileges
    // are dropped, and only then can the role itself be dropped.
    pg("REASSIGN OWNED BY " + admin + " TO postgres; DROP OWNED BY " + admin + "; DROP ROLE " + admin + ";");
  }
  // The caller's variables are appended to the fixed ones; the tests use them to make the server
  // report another version or sort order.
  ksetest::RunResult tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{ksetest::bin_path("sqs7_adm")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    // (psqlodbc keeps a few bytes for the life of the process)
    o.env = {"KSE=" + root.path(), "KSE_EVENTLOG=" + root.file("events"), "KSE_SQLDMO_ADMIN=" + admin,
             "ASAN_OPTIONS=detect_leaks=0"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.cwd = root.path();
    return ksetest::run_program(argv, o);
  }
  // A discovery document filled in as the installation program does.
  std::string filled(int set = DBADM_OS_LOCAL, const std::string& user_name = "") {
    // The third argument becomes the group name, and with it the name of the database and its
    // owner.
    ksetest::RunResult r = tool({"-x", doc_path, grp});
    EXPECT_EQ(r.status, 0) << r.out;
    Doc d(ksetest::read_file(doc_path));
    d.set_attr(d.installation(), "KSE", root.path());
    // Selects the option set that the later actions work with; the values below are the ones
    // discovery left empty.
    d.choose(set);
    d.both("AUTHENTICATION_PARAMETER", MSQL_SA, "PASSWORD", stored(kAdminPassword));
    d.both("AUTHENTICATION_PARAMETER", MSQL_GROUP, "PASSWORD", stored("grpPw1"));
    // An empty user_name stands for the fixture's own user. Passing a name lets a test provoke a
    // clash with an existing role.
    d.both("AUTHENTICATION_PARAMETER", MSQL_USER, "VALUE", user_name.empty() ? user : user_name);
    d.both("AUTHENTICATION_PARAMETER", MSQL_USER, "PASSWORD", stored("usrPw1"));
    return d.text();
  }
  // Runs the actions; the rewritten document. No password of the document
  // shows in the output or the events.
  std::string run(const std::string& text, const std::vector<std::string>& actions, int expected = 0,
                  const std::vector<std::string>& env = {}) {
    // Puts the actions into the document, has the tool carry them out and returns the document as
    // the tool rewrote it. Callers must pass that text on, because it holds the parameters and
    // attributes the actions added.
    std::string edited;
    {
      Doc d(text);
      d.actions(actions);
      edited = d.text();
    }
    EXPECT_TRUE(ksetest::write_file(doc_path, edited, 0600));
    ksetest::RunResult r = tool({"-C", doc_path}, env);
    // On a mismatch only the last 3000 characters of the output are shown, where the failing step
    // is.
    EXPECT_EQ(r.status, expected) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0) << r.err;
    // Checked on every run, failing ones included, so each test in this fixture that calls run()
    // also guards against passwords in the output and the events.
    for (const std::string& secret : {std::string(kAdminPassword), std::string("grpPw1"), std::string("usrPw1")}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos);
      EXPECT_EQ(events().find(secret), std::string::npos);
    }
    out = r.out;
    return ksetest::read_file(doc_path);
  }
  std::string events() { return ksetest::read_file(root.file("events")); }
  // A checked and validated document.
  std::string validated() {
    // The order matters: the check declares the storage parameters, and validation refuses a
    // document without them.
    std::string text = run(filled(), {"DBADM_DATABASE_CHECK"});
    return run(text, {"DBADM_DATABASE_VALIDATE"});
  }
};

// Discovery runs without any server contact, so the values seen here are the built-in defaults and
// the group name from the command line.
TEST_F(Sqs7AdmTool, DiscoveryDeclaresTheSetsParametersAndHelpIds) {
  ksetest::RunResult r = tool({"-x", doc_path, grp});
  ASSERT_EQ(r.status, 0) << r.out;
  Doc d(ksetest::read_file(doc_path));
  const std::pair<const char*, const char*> helps[] = {
      {"OPTION_SET_HELP_ID", "5101"},    {"AUTHENTICATION_HELP_ID", "5102"}, {"CONNECT_HELP_ID", "5103"},
      {"CONFIGURATION_HELP_ID", "5104"}, {"STORAGE_HELP_ID", "5106"},        {"RESOURCE_HELP_ID", "5107"},
      {"STORAGE_FILE_HELP_ID", "5105"},  {"PARAM_FILE_HELP_ID", "5108"}};
  for (int s : {DBADM_OS_LOCAL, DBADM_OS_REMOTE}) {
    for (const auto& [name, id] : helps) {
      std::string v = Doc::attr(d.set(s), name);
      if (v == "<none>") v = Doc::attr(d.installation(), name);
      EXPECT_EQ(v, id) << s << name;
    }
    EXPECT_EQ(Doc::attr(d.param(s, "AUTHENTICATION_PARAMETER", MSQL_SA), "VALUE"), "sa");
    EXPECT_EQ(Doc::attr(d.param(s, "AUTHENTICATION_PARAMETER", MSQL_SA), "TYPE"), "ADMIN");
    EXPECT_EQ(Doc::attr(d.param(s, "AUTHENTICATION_PARAMETER", MSQL_GROUP), "VALUE"), grp);
    EXPECT_EQ(Doc::attr(d.param(s, "AUTHENTICATION_PARAMETER", MSQL_USER), "TYPE"), "CURRENT_USER");
  }
  // The server name can be entered only for the remote set; the local one always means this
  // machine.
  EXPECT_EQ(d.count(DBADM_OS_LOCAL, "CONNECT_PARAMETER"), 0);
  EXPECT_EQ(d.count(DBADM_OS_REMOTE, "CONNECT_PARAMETER"), 1);
}

// Covers the accepted versions with the parameters they lead to, and the two refusals with their
// exact messages.
TEST_F(Sqs7AdmTool, CheckGivesTheVersionTextAndDeclaresOptionsAndFiles) {
  Doc d(run(filled(), {"DBADM_DATABASE_CHECK"}));
  EXPECT_EQ(d.installation_attr("RDBMS"), "MSQL 8 0 100");
  // This document was checked before any add, so the group's database cannot be there yet.
  EXPECT_EQ(d.installation_attr("DATABASE_EXISTS"), "FALSE");
  for (const char* key : {MSQL_TLOGCHK, MSQL_AUTOGROW}) {
    XmlNode* p = d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", key);
    EXPECT_EQ(Doc::attr(p, "DEFAULTVALUE"), "FALSE") << key;
  }
  XmlNode* data = d.param(DBADM_OS_LOCAL, "STORAGE_PARAMETER", MSQL_DATA);
  // The folder comes from the server and the file name from the group.
  EXPECT_EQ(Doc::attr(data, "DEFAULTVALUE"), "C:\\MSSQL\\Data\\" + grp + ".mdf");
  EXPECT_EQ(Doc::attr(data, "DEFAULTSIZE"), "1000");
  EXPECT_EQ(Doc::attr(data, "MINIMUMSIZE"), "800");
  XmlNode* log = d.param(DBADM_OS_LOCAL, "STORAGE_PARAMETER", MSQL_LOG);
  EXPECT_EQ(Doc::attr(log, "DEFAULTVALUE"), "C:\\MSSQL\\Data\\" + grp + ".ldf");
  EXPECT_EQ(Doc::attr(log, "MAXIMUMSIZE"), "1000");
  // the fixture's group database exists
  {
    // Only the group name is changed; the database looked up is the one with that name.
    Doc m(filled());
    m.both("AUTHENTICATION_PARAMETER", MSQL_GROUP, "VALUE", "mgrp");
    Doc checked(run(m.text(), {"DBADM_DATABASE_CHECK"}));
    EXPECT_EQ(checked.installation_attr("DATABASE_EXISTS"), "TRUE");
  }

  // The first case fails on the version, so its sort order is never asked for. The second passes
  // the version test with 7 and fails on the sort order. The first message ends in a blank because
  // no build was delivered.
  struct Case {
    std::vector<std::string> env;
    std::string code, message;
  } refused[] = {
      {{"KSE_SQLDMO_VERSION=6.50.201"}, "5013", "Wrong or erroneous version of MSQL: MSQL 6 50 "},
      {{"KSE_SQLDMO_VERSION=7.00.623", "KSE_SQLDMO_SORT_ID=52", "KSE_SQLDMO_SORT_ORDER=dictionary order"},
       "5100",
       "Sort order should be binary. Wrong sort order configured: dictionary order"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.code);
    Doc r(run(filled(), {"DBADM_DATABASE_CHECK"}, 1, c.env));
    EXPECT_EQ(r.error_code(), c.code);
    EXPECT_EQ(r.error_message(), c.message);
    // Only the version refusal leaves RDBMS empty; with a wrong sort order the version text has
    // already been stored.
    if (c.code == "5013") {
      EXPECT_EQ(r.installation_attr("RDBMS"), "");
    }
  }
  // This event stems from the second case: the library logs the refused id, while the document
  // names only the order's text.
  EXPECT_NE(events().find("Unsupported Sort order ID (52)"), std::string::npos) << events();
  // version 7 with a binary sort order id passes
  Doc v7(run(filled(), {"DBADM_DATABASE_CHECK"}, 0, {"KSE_SQLDMO_VERSION=7.00.623", "KSE_SQLDMO_SORT_ID=50"}));
  // The minor version and the build are taken apart: "7.00.623" becomes 7, 0 and 623.
  EXPECT_EQ(v7.installation_attr("RDBMS"), "MSQL 7 0 623");
}

// Compares whole files, so an additional, missing or reordered line fails the test.
TEST_F(Sqs7AdmTool, ValidationWritesTheDriverFilesAndTheDriverString) {
  Doc d(validated());
  EXPECT_EQ(d.installation_attr("TABLE_DEF"), "MSQL_SERVERHOST=.");
  EXPECT_EQ(ksetest::read_file(root.file("lib/msql/msql_storage_param")), "*:*:T:\n*:*:I:\n");
  EXPECT_EQ(ksetest::read_file(root.file("lib/msql/msql_driver_param")), "*:*:T:group:011:5\n*:*:I:group:011:5\n");
  EXPECT_EQ(ksetest::read_file(root.file("lib/msql/msql_binarycolumns")),
            "xqadv304:*:layo\nxqadv335:*:layo\nxqadv364:*:layo\nxqtxt010:*:text\n");
  EXPECT_NE(d.installation_attr("STORAGE_FILE_NAME").find("msql_storage_param"), std::string::npos);

  // Both spellings of the local server must end up as ".", and only a real host name is passed on.
  struct Case {
    const char* server;
    const char* host;
  } remote[] = {{"(LOCAL)", "."}, {"(local)", "."}, {"otherhost", "otherhost"}};
  // the remote set checked on this machine's server, then named otherwise
  std::string remote_checked;
  {
    // The check connects, so it needs a server that exists. Validation does not, so "otherhost"
    // can be put in afterwards without such a host.
    Doc r(filled(DBADM_OS_REMOTE));
    r.both("CONNECT_PARAMETER", MSQL_SERVER, "VALUE", "(local)");
    remote_checked = run(r.text(), {"DBADM_DATABASE_CHECK"});
  }
  for (const Case& c : remote) {
    Doc r(remote_checked);
    r.both("CONNECT_PARAMETER", MSQL_SERVER, "VALUE", c.server);
    Doc v(run(r.text(), {"DBADM_DATABASE_VALIDATE"}));
    EXPECT_EQ(v.installation_attr("TABLE_DEF"), std::string("MSQL_SERVERHOST=") + c.host) << c.server;
  }
  // a set without a log file is refused with 5014 "log"
  Doc nolog(remote_checked);
  XmlNode* log = nolog.param(DBADM_OS_REMOTE, "STORAGE_PARAMETER", MSQL_LOG);
  ASSERT_NE(log, nullptr);
  // Only the log's path is emptied. The data file is read first and is still valid, so the message
  // has to be "log" and not "data".
  ASSERT_TRUE(nolog.set_attr(xmlFindFirst(log, "FILEINFO"), "VALUE", ""));
  Doc refused(run(nolog.text(), {"DBADM_DATABASE_VALIDATE"}, 1));
  EXPECT_EQ(refused.error_code(), "5014");
  EXPECT_EQ(refused.error_message(), "log");
}

// Follows one database through its life: add, use by the new user, add again, add with "DROP", and
// uninstall. The document from the first add serves as the starting point of all the later runs.
TEST_F(Sqs7AdmTool, AddMakesTheSchemeTheUserWorksInAndRemoveDropsTheOwner) {
  std::string text = run(validated(), {"DBADM_DATABASE_ADD"});
  EXPECT_EQ(pg("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = '" + grp + "'"), grp + "\n");
  EXPECT_EQ(pg("SELECT nspname, pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = 'dbo'", grp),
            "dbo|" + grp + "\n");
  // The user gets its rights through the group: the group may create in dbo, and the user is a
  // member that may connect.
  EXPECT_EQ(pg("SELECT has_schema_privilege('" + grp + "g', 'dbo', 'CREATE'), has_database_privilege('" + user + "', '" +
                   grp + "', 'CONNECT'), pg_has_role('" + user + "', '" + grp + "g', 'MEMBER')",
               grp),
            "t|t|t\n");
  // The two logins can log on and have a password hash, of which the first 14 characters are
  // exactly "SCRAM-SHA-256$". The group is a role without login or password, so its last column is
  // empty.
  EXPECT_EQ(pg("SELECT rolname, rolcanlogin, left(rolpassword, 14) FROM pg_authid WHERE rolname IN ('" + grp + "', '" +
               user + "', '" + grp + "g') ORDER BY rolname"),
            grp + "|t|SCRAM-SHA-256$\n" + grp + "g|f|\n" + user + "|t|SCRAM-SHA-256$\n");
  // The owner's login starts in the group's database, the user's in master, matching the two
  // AddLogin calls of db_DatabaseAdd.
  EXPECT_EQ(pg("SELECT name, default_db FROM sqldmo.logins WHERE name IN ('" + grp + "', '" + user + "') ORDER BY name"),
            grp + "|" + grp + "\n" + user + "|master\n");
  // The sizes 1000 and 200 are the defaults declared by the check, the logical names are the paths
  // without their folder, and "f" comes from the option's default FALSE.
  EXPECT_EQ(pg("SELECT data_name, data_size, log_name, log_size, trunc_log FROM sqldmo.databases WHERE name = '" + grp + "'"),
            grp + ".mdf|1000|" + grp + ".ldf|200|f\n");
  // the files hold the passwords as the document keeps them, never in clear
  Doc d(text);
  std::string gs = Doc::attr(d.param(DBADM_OS_LOCAL, "AUTHENTICATION_PARAMETER", MSQL_GROUP), "PASSWORD");
  std::string us = Doc::attr(d.param(DBADM_OS_LOCAL, "AUTHENTICATION_PARAMETER", MSQL_USER), "PASSWORD");
  EXPECT_EQ(ksetest::read_file(root.file("lib/msql/msql_groups")), grp + ":" + gs + "\n");
  // The user name stands twice: first as the client user, then as the login on the server. The
  // last field names the group whose entry is in msql_groups.
  EXPECT_EQ(ksetest::read_file(root.file("lib/msql/msql_users")), user + ":" + user + ":" + us + ":" + grp + "\n");
  // and the driver's reader of the files gets the passwords back
  {
    qdb_free_info_files();
    QdbUserInfo ui;
    QdbGroupInfo gi;
    // The user's password comes from msql_users; the group found along with it is the one named in
    // the line's last field.
    ASSERT_EQ(qdb_get_user_info(root.file("lib/msql/msql_users").c_str(), user.c_str(), &ui, &gi), 1);
    EXPECT_EQ(ui.login, user);
    EXPECT_STREQ(ui.password, "usrPw1");
    EXPECT_EQ(gi.name, grp);
    QdbGroupInfo g;
    ASSERT_EQ(qdb_get_group_info(root.file("lib/msql/msql_groups").c_str(), root.file("lib/msql/msql_users").c_str(),
                                 grp.c_str(), &g, 0),
              1);
    EXPECT_STREQ(g.password, "grpPw1");
    qdb_free_info_files();
  }

  // the user logs on to the group's database, as the driver's user
  // connection does, and makes and fills a table in dbo
  {
    using namespace msqlodbc;
    // The handles build on each other: the ODBC version must be set on the environment before a
    // connection is allocated from it, and a statement needs an open connection.
    SQLHENV env = 0;
    SQLHDBC dbc = 0;
    SQLHSTMT st = 0;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, 0, &env), SQL_SUCCESS);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // Names the user's own login and password, not the administrator's, so the statements below
    // succeed only with the rights the add granted.
    std::string cs = "SERVER=(local);UID=" + user + ";PWD=usrPw1;DATABASE=" + grp;
    ASSERT_EQ(SQLDriverConnect(dbc, nullptr, reinterpret_cast<const SQLCHAR*>(cs.c_str()), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    for (const char* sql : {"CREATE TABLE kt1 (a INT, b CHAR(4))", "INSERT INTO kt1 VALUES (1, 'x')"})
      EXPECT_EQ(SQLExecDirect(st, reinterpret_cast<const SQLCHAR*>(sql), SQL_NTS), SQL_SUCCESS) << sql;
    // Freed in reverse order; a connection has to be disconnected before its handle can be freed.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  // The table was created without a schema name, so "dbo" shows where the user's unqualified names
  // end up.
  EXPECT_EQ(pg("SELECT schemaname, a FROM pg_tables, dbo.kt1 WHERE tablename = 'kt1'", grp), "dbo|1\n");

  // a rerun finds everything there and changes nothing
  Doc again(run(text, {"DBADM_DATABASE_ADD"}));
  // The row is still there, so the second add did not create the database again.
  EXPECT_EQ(pg("SELECT count(*) FROM dbo.kt1", grp), "1\n");
  // "DROP" makes the database anew
  {
    Doc drop(text);
    // The check had written FALSE here; "DROP" is the one value that makes the add remove the
    // database first.
    drop.set_attr(drop.installation(), "DATABASE_EXISTS", "DROP");
    run(drop.text(), {"DBADM_DATABASE_ADD"});
    EXPECT_EQ(pg("SELECT count(*) FROM pg_tables WHERE tablename = 'kt1'", grp), "0\n");
    // The user's login survives the removal, but its membership in the new database's group has to
    // be made again.
    EXPECT_EQ(pg("SELECT pg_has_role('" + user + "', '" + grp + "g', 'MEMBER')", grp), "t\n");
  }
  run(text, {"DBADM_DATABASE_UNINSTALL"});
  EXPECT_EQ(pg("SELECT count(*) FROM pg_database WHERE datname = '" + grp + "'"), "0\n");
  // Uninstall takes the owner login with the database and leaves the user's login, so only that
  // one is listed.
  EXPECT_EQ(pg("SELECT rolname FROM pg_roles WHERE rolname IN ('" + grp + "', '" + user + "')"), user + "\n");
}

// Checks the files from the reader's side: the driver program itself logs on with what the add
// wrote, and no logon data is entered by hand.
TEST_F(Sqs7AdmTool, TheDriverLogsOnWithTheFilesAndMakesATable) {
  run(validated(), {"DBADM_DATABASE_ADD"});
  // the installation around the files sqs7_adm wrote: the text layer's
  // data, the client user "kelo" as the tool's user, the data source
  std::filesystem::copy(std::string(MB_FIXTURE) + "/lib", root.file("lib"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
  std::string users = ksetest::read_file(root.file("lib/msql/msql_users"));
  // The replacement below cuts off the first field by its length, so the line has to begin with
  // exactly that name.
  ASSERT_EQ(users.rfind(user + ":", 0), 0u) << users;
  // Only the client user is exchanged. The rest, starting at the ":", still holds the login, the
  // stored password and the group that the tool wrote.
  ASSERT_TRUE(ksetest::write_file(root.file("lib/msql/msql_users"), "kelo" + users.substr(user.size()), 0600));
  // Points the driver to the data source of the test cluster.
  ASSERT_TRUE(ksetest::write_file(root.file("lib/defaults/db_resource"), "msql_dsn:kmsql\nmsql_lock_timeout:0\n"));
  for (const char* sub : {"tmp", "log", "lib/zoneinfo"}) ASSERT_TRUE(ksetest::make_dirs(root.file(sub)));
  ksetest::RunResult r =
      ksetest::run_dbclient(ksetest::bin_path("sqs7_drv"),
                            ksetest::source_dir() + "/db/servers/MSQL/setup/test/cases/create_table.cases",
                            {"KSE=" + root.path(), "KSE_TMP=" + root.file("tmp"), "KSE_LOG=" + root.file("log"),
                             "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The table belongs to the group's login and not to the user, so the driver created it over the
  // group's logon.
  EXPECT_EQ(pg("SELECT t_k, t_v, pg_get_userbyid(c.relowner) FROM dbo.ttsa005, pg_class c WHERE c.relname = 'ttsa005'",
               grp),
            "1|10|" + grp + "\n");
}

// Covers the branch of db_DatabaseAdd that finds the database already there and skips its
// creation, options and files.
TEST_F(Sqs7AdmTool, AddOnAnExistingDatabaseFixesTheOwnerAndAddsWhatIsMissing) {
  // a database made outside the tool: no files or options of the tool's
  pg("CREATE DATABASE " + grp);
  pg("CREATE SCHEMA dbo", grp);
  std::string text = run(validated(), {"DBADM_DATABASE_ADD"});
  // The database was created by postgres, so the tool must have changed the owner.
  EXPECT_EQ(pg("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = '" + grp + "'"), grp + "\n");
  // Creation through the library leaves a row here; none shows that the existing database was not
  // created again.
  EXPECT_EQ(pg("SELECT count(*) FROM sqldmo.databases WHERE name = '" + grp + "'"), "0\n");
  EXPECT_EQ(pg("SELECT pg_has_role('" + user + "', '" + grp + "g', 'MEMBER'), has_database_privilege('" + user + "', '" +
                   grp + "', 'CONNECT')",
               grp),
            "t|t\n");
}

// Two starts in a row must not overwrite the saved value: if the second one stored TRUE,
// completion would leave the option on.
TEST_F(Sqs7AdmTool, TwoLoadStartsAndOneCompletionRestoreTheFirstValue) {
  std::string text = run(validated(), {"DBADM_DATABASE_ADD"});
  // Takes any SQL expression over the row. A lone boolean prints as "f", but joined to text it
  // reads "false", hence the two notations below.
  auto option = [&](const char* column) {
    return pg(std::string("SELECT ") + column + " FROM sqldmo.databases WHERE name = '" + grp + "'");
  };
  ASSERT_EQ(option("trunc_log"), "f\n");
  text = run(text, {"DBADM_DATABASE_LOAD_START"});
  EXPECT_EQ(option("trunc_log || ',' || select_into"), "true,true\n");
  text = run(text, {"DBADM_DATABASE_LOAD_START"});
  EXPECT_EQ(Doc(text).text().find("TRUNCATELOGONCHECKPOINT") != std::string::npos, true);
  text = run(text, {"DBADM_DATABASE_COMPLETE"});
  EXPECT_EQ(option("trunc_log || ',' || select_into"), "false,false\n");
  // The saved value has to be gone after completion, otherwise the next load would restore an
  // outdated one.
  EXPECT_EQ(text.find("TRUNCATELOGONCHECKPOINT"), std::string::npos);
}

// The clash comes late in the add: database, owner and group are made before the user's login is
// refused, which shows what a failed run leaves behind.
TEST_F(Sqs7AdmTool, AFailedAddLeavesTheThreeTraceRecords) {
  // the user's name is the fixture's group role: no login, but taken
  std::string text = run(filled(DBADM_OS_LOCAL, "mgrpg"), {"DBADM_DATABASE_CHECK"});
  text = run(text, {"DBADM_DATABASE_VALIDATE"});
  Doc d(run(text, {"DBADM_DATABASE_ADD"}, 1));
  EXPECT_EQ(d.error_code(), "5103");
  // The login's default database is master, so that name appears in the message and not the
  // group's.
  EXPECT_EQ(d.error_message(), "Add failed for login mgrpg in database master on server (local) \n");
  std::vector<std::string> records = log_records(d.text());
  // The records are message, source and number, in the order dmo_trace logs them.
  ASSERT_EQ(records.size(), 3u) << d.text();
  EXPECT_NE(records[0].find("already exists"), std::string::npos) << records[0];
  EXPECT_EQ(records[1], "sqldmo");
  EXPECT_EQ(records[2], "6002");
  // the steps before it stay done
  EXPECT_EQ(pg("SELECT count(*) FROM pg_database WHERE datname = '" + grp + "'"), "1\n");
  // a wrong administrator password: 5012, the two parameters marked, the trace
  Doc bad(text);
  // The document is otherwise valid, so the refusal can come only from the administrator's logon.
  bad.both("AUTHENTICATION_PARAMETER", MSQL_SA, "PASSWORD", stored("not the password"));
  Doc refused(run(bad.text(), {"DBADM_DATABASE_CHECK"}, 1));
  EXPECT_EQ(refused.error_code(), "5012");
  EXPECT_EQ(refused.error_message(), "Connect to database server (local) failed");
  EXPECT_EQ(Doc::attr(refused.param(DBADM_OS_LOCAL, "AUTHENTICATION_PARAMETER", MSQL_SA), "VALID"), "FALSE");
  // Earlier records may precede the new ones, so only the last is looked at; it is the error
  // number.
  EXPECT_EQ(log_records(refused.text()).back(), "18456");
}

// The groups or users file that cannot be written (a folder in its place)
// fails the add, which says so.
TEST_F(Sqs7AdmTool, AnAddThatCannotWriteTheGroupsOrUsersFileFails) {
  const std::string text = validated();
  for (const char* file : {"msql_groups", "msql_users"}) {
    SCOPED_TRACE(file);
    // Both paths are cleared each time, because the round before leaves a folder at one of them.
    // In the second round msql_groups is written normally and only msql_users is blocked.
    std::filesystem::remove_all(root.file("lib/msql/msql_groups"));
    std::filesystem::remove_all(root.file("lib/msql/msql_users"));
    ASSERT_TRUE(ksetest::make_dirs(root.file(std::string("lib/msql/") + file)));
    Doc d(run(text, {"DBADM_DATABASE_ADD"}, 1));
    // A bare code without a text arrives as the general code 1300 with the number 5024 as its
    // message.
    EXPECT_EQ(d.error_code(), "1300");
    EXPECT_EQ(d.error_message(), "5024");
  }
  // The failed rounds had already made the database and its logins, so this run finds them all and
  // has only the files left to write.
  std::filesystem::remove_all(root.file("lib/msql/msql_users"));
  run(text, {"DBADM_DATABASE_ADD"});
  EXPECT_TRUE(ksetest::file_exists(root.file("lib/msql/msql_users")));
}

// Neither action looks at the database, so a document that was only filled in is enough.
TEST_F(Sqs7AdmTool, ConfAlwaysFailsAndStorageAlwaysPasses) {
  std::string text = run(filled(), {"DBADM_DATABASE_VALIDATE_STORAGE"});
  run(text, {"DBADM_DATABASE_VALIDATE_CONF"}, 1);
}

}  // namespace
