// The administration API stand-in on the test cluster: attach and its
// product text, the directory, create and drop database with their data
// sources, tablespaces at their containers, configuration tokens, and the
// administrator's password file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/db2adm/db2adm.h"
#include "platform/db2cli/db2cli.h"
#include "test/support/kse_test.h"

namespace {

using namespace db2adm;

class Db2Adm : public ::testing::Test {
 protected:
  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    password_file_ = std::make_unique<ksetest::ScopedEnv>("KSE_DB2ADM_PASSWORD_FILE", pg.dir + "/password");
    test_reset();
  }
  void TearDown() override {
    sqlca ca;
    sqledtin_api(&ca);
    test_reset();
  }
  std::string server_dir() {
    std::string s = ksetest::read_file(ksetest::pg_cluster().dir + "/server_dir");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  int attach(const char* user = "kelo") {
    sqlca ca;
    return sqleatin_api("kinst", user, ksetest::pg_cluster().password.c_str(), &ca);
  }
  std::string pg(const std::string& sql) { return ksetest::psql(sql, nullptr, "postgres"); }
  // The settings the cluster keeps for a database, "name=value,...".
  std::string settings_of(const std::string& db) {
    return pg("SELECT array_to_string(setconfig, ',') FROM pg_db_role_setting s JOIN pg_database d "
              "ON d.oid = s.setdatabase WHERE s.setrole = 0 AND d.datname = '" + db + "'");
  }
  std::string odbc_ini() { return ksetest::read_file(ksetest::pg_cluster().dir + "/odbc.ini"); }
  std::unique_ptr<ksetest::ScopedEnv> password_file_;
};

TEST_F(Db2Adm, AttachChecksTheLoginAndAnswersTheProduct) {
  sqlca ca;
  ASSERT_EQ(sqleatin_api("kinst", "kelo", ksetest::pg_cluster().password.c_str(), &ca), 0);
  EXPECT_EQ(std::string(ca.sqlerrp, 3), "SQL");
  EXPECT_GE(std::stoi(std::string(ca.sqlerrp + 3, 2)), 5);
  std::string tokens(ca.sqlerrmc, ca.sqlerrml);
  size_t at = 0;
  for (int i = 0; i < 3; ++i) at = tokens.find('\xFF', at) + 1;
  EXPECT_EQ(tokens.substr(at, 5), "QDB2/");
  EXPECT_EQ(sqledtin_api(&ca), 0);
  EXPECT_NE(sqleatin_api("kinst", "kelo", "wrong", &ca), 0);
  EXPECT_EQ(sqleatin_api("nosuchnode", "kelo", "x", &ca), SQLE_RC_NODENOTFOUND);
  char text[1025];
  ASSERT_GT(sqlaintp_api(text, sizeof text, 0, "db2sql.mo", &ca), 0);
  EXPECT_EQ(std::string(text).substr(0, 9), "SQL1097N ");
  // the password is not in the server's log
  EXPECT_EQ(ksetest::read_file(server_dir() + "/data/server.log").find(ksetest::pg_cluster().password),
            std::string::npos);
}

TEST_F(Db2Adm, CreateConfigureAndDropADatabase) {
  ASSERT_EQ(attach(), 0);
  sqlca ca;
  SQLETSDESC user;
  user.containers.push_back(SQLETSCDESC{'P', 0, server_dir() + "/ts/userspace1"});
  SQLETSDESC catalog;
  catalog.containers.push_back(SQLETSCDESC{'F', 2560, "/nowhere/cat1"});
  SQLEDBDESC desc;
  desc.sqlusrts = &user;
  desc.sqlcatts = &catalog;
  sqledrpd_api("kadmt1", &ca);
  ASSERT_EQ(sqlecrea_api("kadmt1", "kadmt1", "", &desc, nullptr, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
  EXPECT_EQ(pg("SELECT datcollate || ' ' || pg_get_userbyid(datdba) FROM pg_database WHERE datname = 'kadmt1'"),
            "C kelo\n");
  EXPECT_NE(pg("SELECT shobj_description(oid, 'pg_tablespace') FROM pg_tablespace WHERE spcname = 'userspace1'")
                .find("P " + server_dir() + "/ts/userspace1 0; "),
            std::string::npos);
  // its data source: on the new database, without any password
  const std::string ini = odbc_ini();
  size_t sec = ini.find("[kadmt1]\n");
  ASSERT_NE(sec, std::string::npos);
  std::string section = ini.substr(sec, ini.find("\n\n", sec) - sec);
  EXPECT_NE(section.find("Database = kadmt1\n"), std::string::npos);
  EXPECT_EQ(section.find("assword"), std::string::npos);
  EXPECT_EQ(ini.find(ksetest::pg_cluster().password), std::string::npos);

  // the directory lists it, alias in upper case
  uint16_t handle = 0, count = 0;
  ASSERT_EQ(sqledosd_api("", &handle, &count, &ca), 0);
  bool seen = false;
  for (uint16_t i = 0; i < count; ++i) {
    sqledinfo* e = nullptr;
    ASSERT_EQ(sqledgne_api(handle, &e, &ca), 0);
    seen = seen || std::string(e->alias, 8) == "KADMT1  ";
  }
  EXPECT_EQ(sqledcls_api(handle, &ca), 0);
  EXPECT_TRUE(seen);

  // tokens: the collating sequence of a C database is the identity; the
  // lock time-out is the database's; others are recorded
  uint16_t collate = 0, dbheap = 1234;
  int16_t locktime = 7;
  uint32_t sortheap = 256;
  sqlfupd set[] = {{34, &locktime}, {50, &dbheap}, {91, &sortheap}};
  ASSERT_EQ(sqlfudb("kadmt1", 3, set, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
  locktime = 0, dbheap = 0, sortheap = 0;
  sqlfupd get[] = {{44, &collate}, {34, &locktime}, {50, &dbheap}, {91, &sortheap}};
  ASSERT_EQ(sqlfxdb("kadmt1", 4, get, &ca), 0);
  EXPECT_EQ(collate, 2);
  EXPECT_EQ(locktime, 7);
  EXPECT_EQ(dbheap, 1234);
  EXPECT_EQ(sortheap, 256u);
  EXPECT_NE(settings_of("kadmt1").find("lock_timeout=7s"), std::string::npos);
  // a second database of that alias is refused
  EXPECT_EQ(sqlecrea_api("kadmt1", "kadmt1", "", nullptr, nullptr, &ca), SQLE_RC_DBEXISTS);

  ASSERT_EQ(sqledrpd_api("KADMT1", &ca), 0);
  EXPECT_EQ(pg("SELECT count(*) FROM pg_database WHERE datname = 'kadmt1'"), "0\n");
  EXPECT_EQ(odbc_ini().find("[kadmt1]"), std::string::npos);
  EXPECT_EQ(sqledrpd_api("kadmt1", &ca), SQLE_RC_NOSUDB);
}

TEST_F(Db2Adm, NamesAndRightsAreChecked) {
  sqlca ca;
  // a login without CREATEDB does no administrator's work
  ASSERT_EQ(attach("kuser1"), 0);
  EXPECT_EQ(sqlecrea_api("kadmt2", "kadmt2", "", nullptr, nullptr, &ca), SQLE_RC_NOTAUTH);
  ASSERT_EQ(attach(), 0);
  // names that are no identifiers never reach a statement
  for (const char* name : {"kadm;drop", "kadm t", "", "9kadm", "kadm'x"})
    EXPECT_EQ(sqlecrea_api(name, name, "", nullptr, nullptr, &ca), SQLE_RC_BADNAME) << name;
  // a password file others may read is refused
  ksetest::TempDir dir;
  ASSERT_TRUE(ksetest::write_file(dir.file("pw"), ksetest::pg_cluster().password + "\n", 0644));
  {
    ksetest::ScopedEnv e("KSE_DB2ADM_PASSWORD_FILE", dir.file("pw"));
    EXPECT_EQ(sqlecrea_api("kadmt2", "kadmt2", "", nullptr, nullptr, &ca), SQLE_RC_NOTAUTH);
    char text[1025];
    sqlaintp_api(text, sizeof text, 0, "db2sql.mo", &ca);
    EXPECT_NE(std::string(text).find("not owner-only"), std::string::npos) << text;
  }
  // an armed status answers the next call of that name
  test_inject_status("sqledtin_api", -1224);
  EXPECT_EQ(sqledtin_api(&ca), -1224);
  EXPECT_EQ(sqledtin_api(&ca), 0);
}

// Statements of the administration tool that the interface hands over.
TEST_F(Db2Adm, TablespacesAndGroupsThroughTheInterface) {
  ASSERT_EQ(attach(), 0);
  sqlca ca;
  SQLETSDESC user;
  user.containers.push_back(SQLETSCDESC{'P', 0, server_dir() + "/ts/userspace1"});
  SQLEDBDESC desc;
  desc.sqlusrts = &user;
  sqledrpd_api("kadmt3", &ca);
  ASSERT_EQ(sqlecrea_api("kadmt3", "kadmt3", "", &desc, nullptr, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
  using namespace db2cli;
  SQLHENV env = 0;
  SQLHDBC c = 0;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &c), SQL_SUCCESS);
  const std::string pw = ksetest::pg_cluster().password;
  ASSERT_EQ(SQLConnect(c, reinterpret_cast<const SQLCHAR*>("kadmt3"), SQL_NTS, reinterpret_cast<const SQLCHAR*>("kelo"),
                       SQL_NTS, reinterpret_cast<const SQLCHAR*>(pw.c_str()), SQL_NTS),
            SQL_SUCCESS);
  auto run = [&](const std::string& sql, std::string* message = nullptr) {
    SQLHSTMT s = 0;
    SQLAllocStmt(c, &s);
    SQLRETURN r = SQLExecDirect(s, reinterpret_cast<const SQLCHAR*>(sql.c_str()), SQL_NTS);
    if (message) {
      SQLCHAR state[6], msg[1025] = {};
      SQLINTEGER code;
      SQLSMALLINT len;
      SQLError(env, c, s, state, &code, msg, sizeof msg, &len);
      *message = reinterpret_cast<char*>(msg);
    }
    SQLFreeStmt(s, SQL_DROP);
    return r;
  };
  // a tablespace of this test at a folder of the server's own: made there,
  // its containers recorded; named again at its folder it is used as it is
  ksetest::TempDir dir;
  const std::string folder = dir.file("kadmts");
  ASSERT_TRUE(ksetest::make_dirs(folder, 0700));
  ASSERT_EQ(ksetest::run_program({"chown", "postgres", folder}).status, 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  pg("DROP TABLESPACE IF EXISTS kadmts");
  const std::string create =
      "CREATE TABLESPACE KADMTS MANAGED BY DATABASE USING ( FILE '" + folder + "/c1' 10M, FILE '" + folder +
      "/c2' 2560) EXTENTSIZE 4";
  EXPECT_EQ(run(create), SQL_SUCCESS);
  EXPECT_EQ(pg("SELECT pg_tablespace_location(oid) || ' ' || shobj_description(oid, 'pg_tablespace') "
               "FROM pg_tablespace WHERE spcname = 'kadmts'"),
            folder + " F " + folder + "/c1 10M; F " + folder + "/c2 2560; \n");
  EXPECT_EQ(run(create), SQL_SUCCESS);
  // at another folder: refused with a clear text
  std::string message;
  EXPECT_EQ(run("CREATE TABLESPACE KADMTS MANAGED BY SYSTEM USING ('/tmp/elsewhere')", &message), SQL_ERROR);
  EXPECT_NE(message.find("Tablespace KADMTS exists at " + folder + ", not at /tmp/elsewhere"), std::string::npos)
      << message;
  // a group with no role yet becomes one; the grant goes to this database
  pg("DROP ROLE IF EXISTS kadmg3");
  EXPECT_EQ(run("GRANT CONNECT,CREATETAB,BINDADD ON DATABASE TO GROUP kadmg3"), SQL_SUCCESS);
  EXPECT_EQ(pg("SELECT rolcanlogin FROM pg_roles WHERE rolname = 'kadmg3'"), "f\n");
  EXPECT_EQ(pg("SELECT has_database_privilege('kadmg3', 'kadmt3', 'CONNECT') AND "
               "has_database_privilege('kadmg3', 'kadmt3', 'CREATE')"),
            "t\n");
  EXPECT_EQ(run("GRANT CONNECT ON DATABASE TO GROUP \"x;y\"", &message), SQL_ERROR);
  // the buffer pool's size is recorded
  EXPECT_EQ(run("ALTER BUFFERPOOL IBMDEFAULTBP SIZE 2000"), SQL_SUCCESS);
  EXPECT_NE(settings_of("kadmt3").find("db2adm.bufferpool_ibmdefaultbp=2000"), std::string::npos);
  SQLDisconnect(c);
  SQLFreeConnect(c);
  SQLFreeEnv(env);
  ASSERT_EQ(sqledrpd_api("kadmt3", &ca), 0);
  pg("DROP ROLE IF EXISTS kadmg3");
  pg("DROP TABLESPACE IF EXISTS kadmts");
}

}  // namespace
