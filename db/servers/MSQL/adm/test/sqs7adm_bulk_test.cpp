// The bulk-data operations on a database of their own on the test cluster:
// export and load against psql's binary \copy, tables.txt, the isql steps of
// a rebuild judged by their output, the schema script, and the DB-Library
// setting the bulk operations switch off and back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "db/servers/MSQL/adm/sqs7adm.h"
#include "db/servers/MSQL/adm/sqs7adm_bulk.h"
#include "platform/registry/kreg.h"
#include "test/support/kse_test.h"

namespace sqs7adm_bulk_test {

std::string last_message() {
  char message[1025], source[256], number[16];
  GetLastAdmError(message, source, number);
  return message;
}

class Bulk : public ::testing::Test {
 protected:
  ksetest::TempDir dir{"msql_bulk"};
  ksetest::ScopedEnv events{"KSE_EVENTLOG", dir.file("events")};
  // isql of build/test-bin before unixODBC's own
  ksetest::ScopedEnv path{"PATH", ksetest::binary_dir() + "/test-bin:" + std::string(getenv("PATH"))};
  std::string db = "bulk" + std::to_string(getpid());
  std::string data = dir.file("data");
  std::string work = dir.file("work");

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    ASSERT_TRUE(ksetest::make_dirs(data));
    ASSERT_TRUE(ksetest::make_dirs(work));
    int status = 0;
    ksetest::psql("CREATE DATABASE " + db + " OWNER mgrp;\n\\c " + db + "\nCREATE SCHEMA dbo AUTHORIZATION mgrp;\n",
                  &status, "postgres");
    ASSERT_EQ(status, 0);
    ASSERT_EQ(SetAdmDataRoot(work.c_str()), 0);
    ASSERT_EQ(ConnectServer("(local)", "sa", pg.password.c_str()), 0) << last_message();
  }
  void TearDown() override {
    DisconnectServer();
    ksetest::psql("DROP DATABASE IF EXISTS " + db + " WITH (FORCE);", nullptr, "postgres");
  }
  // (as the administrator, whom the tools log on as: "sa")
  std::string sql(const std::string& text, int* status = nullptr) {
    return ksetest::psql("\\c " + db + "\n" + text, status, "postgres");
  }
  void make_tables() {
    int status = 0;
    sql("CREATE TABLE dbo.a (k integer PRIMARY KEY, v varchar(10));\n"
        "CREATE TABLE dbo.b (x float8);\n"
        "CREATE TABLE dbo.c (t timestamp(3), n numeric(8,2));\n"
        "INSERT INTO dbo.a VALUES (1, 'one'), (2, NULL), (3, 'three');\n"
        "INSERT INTO dbo.c VALUES ('2024-02-29 23:59:59.999', 12.5), (NULL, -0.01);\n",
        &status);
    ASSERT_EQ(status, 0);
  }
  std::string rows() {
    return sql("SELECT * FROM dbo.a ORDER BY k;\nSELECT count(*) FROM dbo.b;\nSELECT * FROM dbo.c ORDER BY n;\n");
  }
  void script(const std::string& suffix, const std::string& text) {
    ASSERT_TRUE(ksetest::write_file(dir.file("scripts/(local).app" + suffix), text));
  }
};

TEST_F(Bulk, ExportAndLoadGiveTheRowsBackAndListTheTablesThatHaveRows) {
  make_tables();
  const std::string before = rows();
  ASSERT_EQ(ExportDatabaseTables(db.c_str(), data.c_str()), 0) << last_message();
  EXPECT_EQ(ksetest::read_file(data + "/tables.txt"), "a\nc\n");
  EXPECT_TRUE(ksetest::file_exists(data + "/b.dat"));  // every table has its file

  // psql loads the files the same
  int status = 0;
  sql("CREATE TABLE dbo.a2 (LIKE dbo.a);\n\\copy dbo.a2 from '" + data + "/a.dat' with (format binary)\n", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sql("SELECT * FROM dbo.a2 ORDER BY k;"), sql("SELECT * FROM dbo.a ORDER BY k;"));
  sql("DROP TABLE dbo.a2;");

  sql("TRUNCATE dbo.a, dbo.b, dbo.c;");
  ASSERT_EQ(ImportDatabaseTables(db.c_str(), data.c_str()), 0) << last_message();
  EXPECT_EQ(rows(), before);
  EXPECT_NE(ksetest::read_file(work + "/bcp.log").find("c: 2 rows copied in."), std::string::npos);

  // A table without its data file stops the load, which says so.
  sql("CREATE TABLE dbo.d (k integer);");
  sql("TRUNCATE dbo.a, dbo.b, dbo.c;");
  EXPECT_EQ(ImportDatabaseTables(db.c_str(), data.c_str()), 1);
  EXPECT_NE(last_message().find(data + "/d.dat"), std::string::npos) << last_message();
  EXPECT_NE(ksetest::read_file(work + "/bcperr.log").find("d.dat"), std::string::npos);
}

TEST_F(Bulk, AnExportOfEmptyTablesWritesAnEmptyListAndWhatCannotBeDoneFails) {
  sql("CREATE TABLE dbo.e (k integer);");
  ASSERT_EQ(ExportDatabaseTables(db.c_str(), data.c_str()), 0) << last_message();
  EXPECT_EQ(ksetest::read_file(data + "/tables.txt"), "");
  EXPECT_EQ(ExportDatabaseTables(db.c_str(), dir.file("nowhere").c_str()), 1);
  EXPECT_EQ(ExportDatabaseTables("nosuchdb", data.c_str()), 1);
  EXPECT_EQ(ImportDatabaseTables("nosuchdb", data.c_str()), 1);
}

TEST_F(Bulk, RebuildRunsTheScriptsAndLoadsTheFiles) {
  make_tables();
  const std::string before = rows();
  ASSERT_EQ(ExportDatabaseTables(db.c_str(), data.c_str()), 0) << last_message();
  script(".DP2", "DROP TABLE dbo.a\ngo\nDROP TABLE dbo.b\ngo\nDROP TABLE dbo.c\ngo\n");
  script(".TAB",
         "CREATE TABLE dbo.a (k integer NOT NULL, v varchar(10))\ngo\nCREATE TABLE dbo.b (x float8)\ngo\n"
         "CREATE TABLE dbo.c (t timestamp(3), n numeric(8,2))\ngo\n");
  script(".ID1", "CREATE UNIQUE INDEX a_k ON dbo.a (k)\ngo\n");
  script(".ID2", "CREATE INDEX c_n ON dbo.c (n)\ngo\n");
  ASSERT_EQ(RebuildDatabase(db.c_str(), dir.file("scripts").c_str(), data.c_str(), "app"), 0) << last_message();
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(sql("SELECT indexname FROM pg_indexes WHERE schemaname = 'dbo' ORDER BY 1;"), "a_k\nc_n\n");
  for (const char* log : {"droptab.log", "buildtab.log", "buildid1.log", "buildid2.log"})
    EXPECT_EQ(ksetest::read_file(work + "/" + log), "") << log;
}

// Each step judged by its isql output: none is success, any is the step's
// message naming the log; the rebuild stops at the first failing step.
TEST_F(Bulk, AScriptWithOutputFailsWithItsStepsMessage) {
  make_tables();
  struct Case {
    AdmScriptStep step;
    const char* suffix;
    const char* log;
    const char* message;
  } cases[] = {
      {ADM_DROP_TABLES, ".DP2", "droptab.log", "Error dropping tables. Review the %s file for more info."},
      {ADM_CREATE_TABLES, ".TAB", "buildtab.log", "Error creating tables. Review file %s for more information."},
      {ADM_CLUSTERED_INDEXES, ".ID1", "buildid1.log",
       "Error creating clustered indexes. Review file %s for more information."},
      {ADM_NONCLUSTERED_INDEXES, ".ID2", "buildid2.log",
       "Error creating non-clustered indexes. Review file %s for more information."},
  };
  for (const Case& c : cases) {
    script(c.suffix, "SELECT 1 FROM dbo.nosuch\ngo\n");
    EXPECT_EQ(RunAdmScript(db.c_str(), dir.file("scripts").c_str(), "app", c.step, false), 1) << c.log;
    const std::string log = work + "/" + c.log;
    std::string message = c.message;
    message.replace(message.find("%s"), 2, log);
    EXPECT_EQ(last_message(), message);
    EXPECT_NE(ksetest::read_file(log).find("Msg 208"), std::string::npos) << ksetest::read_file(log);
    script(c.suffix, "SELECT 1\ngo\n");
    EXPECT_EQ(RunAdmScript(db.c_str(), dir.file("scripts").c_str(), "app", c.step, false), 0) << c.log;
  }
  // the password is never in an event
  EXPECT_EQ(ksetest::read_file(dir.file("events")).find(ksetest::pg_cluster().password), std::string::npos);

  script(".DP2", "SELECT 1\ngo\n");
  script(".TAB", "CREATE TABLE dbo.a (k integer)\ngo\n");  // a is there: 2714
  EXPECT_EQ(RebuildDatabase(db.c_str(), dir.file("scripts").c_str(), data.c_str(), "app"), 1);
  EXPECT_NE(last_message().find("Error creating tables."), std::string::npos) << last_message();
  EXPECT_EQ(sql("SELECT count(*) FROM dbo.a;"), "3\n");  // nothing loaded
}

// A script folder with blanks and double quotes reaches isql as one path;
// isql's log, which may carry row values, is the owner's alone (an older
// one too).
TEST_F(Bulk, AScriptPathWithBlanksAndQuotesReachesIsqlWhole) {
  const std::string scripts = dir.file("my \"odd\" scripts\\");
  ASSERT_TRUE(ksetest::write_file(scripts + "/(local).app.TAB", "CREATE TABLE dbo.q (k integer)\ngo\n"));
  ASSERT_TRUE(ksetest::write_file(work + "/buildtab.log", "older", 0644));
  EXPECT_EQ(RunAdmScript(db.c_str(), scripts.c_str(), "app", ADM_CREATE_TABLES, false), 0) << last_message();
  EXPECT_EQ(sql("SELECT count(*) FROM pg_tables WHERE schemaname = 'dbo' AND tablename = 'q';"), "1\n");
  struct stat st;
  ASSERT_EQ(stat((work + "/buildtab.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Bulk, LogFileIsEmptyCountsAMissingFileAsEmpty) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    int empty;
  } cases[] = {{"missing", nullptr, 1}, {"empty", "", 1}, {"written", "Msg 102\n", 0}};
  for (const Case& c : cases) {
    const std::string file = dir.file(c.name);
    if (c.content) {
      ASSERT_TRUE(ksetest::write_file(file, c.content));
    }
    EXPECT_EQ(LogFileIsEmpty(file.c_str()), c.empty) << c.name;
  }
  struct stat st;
  ASSERT_EQ(stat(dir.file("missing").c_str(), &st), 0);  // made, owner read and write
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(LogFileIsEmpty(dir.file("no/such/folder/log").c_str()), 0);
}

TEST_F(Bulk, TheExtractedSchemaRunByIsqlGivesTheSameTables) {
  make_tables();
  sql("CREATE INDEX c_t ON dbo.c (t);");
  const std::string describe = "\\pset tuples_only off\n\\d dbo.a\n\\d dbo.b\n\\d dbo.c\n";
  const std::string before = sql(describe);
  ASSERT_EQ(KeloExtractSchema(db.c_str(), dir.file("schema.sql").c_str()), 0) << last_message();
  sql("DROP TABLE dbo.a, dbo.b, dbo.c;");
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ksetest::RunResult r = ksetest::run_program({"isql", "-n", "-U", "sa", "-P", pg.password, "-d", db, "-i",
                                               dir.file("schema.sql"), "-o", dir.file("schema.log")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(dir.file("schema.log")), "");
  EXPECT_EQ(sql(describe), before);
  EXPECT_EQ(KeloExtractSchema("nosuchdb", dir.file("schema2.sql").c_str()), 1);
}

// A table the group's login named so that the administrator's isql would
// run part of the name: no script, and the failure names the table.
TEST_F(Bulk, ASchemaWithATableNameThatIsNoPlainIdentifierIsNotScripted) {
  const std::string name = "x*/ALTER ROLE mgrp SUPERUSER;/*";
  int status = 0;
  ksetest::psql("\\c " + db + "\nCREATE TABLE dbo.a (k int);\nCREATE TABLE dbo.\"" + name + "\" (k int);\n", &status,
                "mgrp");
  ASSERT_EQ(status, 0);
  EXPECT_EQ(KeloExtractSchema(db.c_str(), dir.file("schema.sql").c_str()), 1);
  EXPECT_NE(last_message().find("'" + name + "'"), std::string::npos) << last_message();
  EXPECT_FALSE(ksetest::file_exists(dir.file("schema.sql")));
}

// A table name that would make its data file a path outside the
// directory stops the export and the load, naming the table; nothing is
// written outside.
TEST_F(Bulk, ATableNameThatIsNoPlainIdentifierHasNoDataFile) {
  const std::string name = "../escaped" + std::to_string(getpid());
  int status = 0;
  ksetest::psql("\\c " + db + "\nCREATE TABLE dbo.\"" + name + "\" (k int);\nINSERT INTO dbo.\"" + name +
                    "\" VALUES (1);\n",
                &status, "mgrp");
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ExportDatabaseTables(db.c_str(), data.c_str()), 1);
  EXPECT_NE(last_message().find("table name " + name + " is not a plain identifier"), std::string::npos)
      << last_message();
  EXPECT_FALSE(ksetest::file_exists(dir.file("escaped" + std::to_string(getpid()) + ".dat")));
  EXPECT_EQ(ImportDatabaseTables(db.c_str(), data.c_str()), 1);
  EXPECT_NE(last_message().find("table name " + name), std::string::npos) << last_message();
  EXPECT_EQ(sql("SELECT count(*) FROM dbo.\"" + name + "\";"), "1\n");
}

TEST(BulkDBLib, AutoAnsiToOemIsSwitchedOffAndRestored) {
  ksetest::TempDir registry("msql_dblib");
  ksetest::ScopedEnv root("KSE_REGISTRY", registry.path());
  kreg::Value v;
  // No DB-Library client: the key cannot be opened.
  EXPECT_EQ(SetDBLibAutoAnsiToOem(DBLIB_SAVE | DBLIB_SET_OFF | DBLIB_FLUSH), kreg::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(kreg::set_value(kDBLibKey, kreg::string_value(kAutoAnsiToOem, "ON")), 0);
  EXPECT_EQ(SetDBLibAutoAnsiToOem(DBLIB_SAVE | DBLIB_SET_OFF | DBLIB_FLUSH), 0);
  ASSERT_EQ(kreg::get_value(kDBLibKey, kAutoAnsiToOem, &v), 0);
  EXPECT_EQ(v.data, "OFF");
  EXPECT_EQ(v.type, kreg::REG_SZ);
  EXPECT_EQ(SetDBLibAutoAnsiToOem(DBLIB_RESTORE | DBLIB_CLOSE), 0);
  ASSERT_EQ(kreg::get_value(kDBLibKey, kAutoAnsiToOem, &v), 0);
  EXPECT_EQ(kreg::value_text(v), "ON");
  // A restore with nothing saved leaves the user's value alone.
  ASSERT_EQ(kreg::set_value(kDBLibKey, kreg::string_value(kAutoAnsiToOem, "ON")), 0);
  EXPECT_EQ(SetDBLibAutoAnsiToOem(DBLIB_RESTORE | DBLIB_CLOSE), 0);
  ASSERT_EQ(kreg::get_value(kDBLibKey, kAutoAnsiToOem, &v), 0);
  EXPECT_EQ(kreg::value_text(v), "ON");
}

}  // namespace sqs7adm_bulk_test
