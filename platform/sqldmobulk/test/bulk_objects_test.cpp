// BulkCopy and Transfer as the administration library makes them
// (CoCreateInstance): copies through their files, and a schema script that
// isql (build/test-bin) runs to give the same tables back.
#include "platform/sqldmobulk/sqldmobulk_com.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "test/support/kse_test.h"

namespace bulk_objects_test {

using namespace sqldmo;

// Tests two COM objects against a live PostgreSQL cluster, checking results with psql rather than
// trusting return codes alone. The base fixture registers the classes, initialises COM and makes
// objects; the copy test sends a table out to a file and back within the shared database mgrp. The
// derived fixture adds a database of its own, where one test scripts the schema, replays it
// through isql and compares descriptions, and another expects refusals. Objects come from make()
// and are released before TearDown uninitialises COM.
std::string mpsql(const std::string& sql, int* status = nullptr) {
  return ksetest::psql("\\c mgrp\n" + sql, status, "mgrp");
}

class BulkObjects : public ::testing::Test {
 protected:
  ksetest::TempDir dir{"bulk_objects"};
  // The process id keeps test processes running at once apart in the shared database: process 4242
  // works on dbo.bo4242_a.
  std::string prefix = "bo" + std::to_string(getpid()) + "_";
  std::wstring password;

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    password = std::wstring(pg.password.begin(), pg.password.end());
    sqldmobulk::register_classes();
    // S_OK, not merely success: CoInitialize gives S_FALSE when the thread is already initialised,
    // so an earlier test that left COM open shows up here.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    // IF EXISTS because a test may make only one of these tables here, or neither.
    mpsql("DROP TABLE IF EXISTS dbo." + prefix + "a, dbo." + prefix + "b;");
    CoUninitialize();
  }
  template <typename T>
  T* make(const GUID& clsid, const GUID& iid) {
    // Stays null when creation fails; the check below does not stop the test, so callers assert on
    // the pointer. T has to be the interface iid names, as the cast from void* checks nothing. The
    // caller owns the reference and calls Release.
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &out), S_OK);
    return static_cast<T*>(out);
  }
  // Widens byte by byte, which is right for ASCII only; the names and paths passed here are
  // expected to be that.
  std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
};

TEST_F(BulkObjects, BulkCopyOutAndInThroughItsFiles) {
  int status = 0;
  mpsql("CREATE TABLE dbo." + prefix + "a (k integer, v varchar(8));\nINSERT INTO dbo." + prefix +
            "a SELECT i, 'x' || i FROM generate_series(1, 30) i;\n",
        &status);
  ASSERT_EQ(status, 0);
  auto* bulk = make<BulkCopy>(CLSID_BulkCopy, IID_BulkCopy);
  ASSERT_NE(bulk, nullptr);
  EXPECT_TRUE(FAILED(bulk->SetDataFileType(1)));  // character mode is not served
  ASSERT_EQ(bulk->SetDataFileType(SQLDMODataFile_NativeFormat), S_OK);
  bulk->SetConnection(L"(local)", L"mgrp", password.c_str());
  bulk->SetDataFilePath(wide(dir.file("a.dat")).c_str());
  bulk->SetErrorFilePath(wide(dir.file("bcperr.log")).c_str());
  bulk->SetLogFilePath(wide(dir.file("bcp.log")).c_str());
  int32_t rows = 0;
  ASSERT_EQ(bulk->ExportData(L"mgrp", wide(prefix + "a").c_str(), &rows), S_OK) << bulk->error_text();
  EXPECT_EQ(rows, 30);
  // Emptied so that the rows counted below can only have come from the data file.
  mpsql("TRUNCATE dbo." + prefix + "a;");
  ASSERT_EQ(bulk->ImportData(L"mgrp", wide(prefix + "a").c_str(), &rows), S_OK) << bulk->error_text();
  EXPECT_EQ(rows, 30);
  // max(v) compares text, not numbers: of x1 to x30 the greatest is x9, since '9' sorts after '3'.
  EXPECT_EQ(mpsql("SELECT count(*), max(v) FROM dbo." + prefix + "a;"), "30|x9\n");
  // One object wrote both lines, so the import has to append to the log and not replace the
  // export's line.
  EXPECT_EQ(ksetest::read_file(dir.file("bcp.log")),
            prefix + "a: 30 rows copied out.\n" + prefix + "a: 30 rows copied in.\n");

  // A failure: a result with the SQL-DMO error bit, its text kept and in the
  // error file.
  EXPECT_TRUE(FAILED(bulk->ImportData(L"mgrp", wide(prefix + "none").c_str(), &rows)));
  EXPECT_NE(bulk->error_text().find(prefix + "none"), std::string::npos) << bulk->error_text();
  EXPECT_NE(ksetest::read_file(dir.file("bcperr.log")).find(bulk->error_text()), std::string::npos);
  bulk->Release();
}

// A database of its own: the script holds every table of the database,
// and running it drops and makes them all.
class TransferScript : public BulkObjects {
 protected:
  std::string db = "xfer" + std::to_string(getpid());
  void SetUp() override {
    BulkObjects::SetUp();
    int status = 0;
    // The \c moves into the new database first; without it the schema would land in the database
    // psql started in.
    ksetest::psql("CREATE DATABASE " + db + " OWNER mgrp;\n\\c " + db + "\nCREATE SCHEMA dbo AUTHORIZATION mgrp;\n",
                  &status, "postgres");
    ASSERT_EQ(status, 0);
  }
  void TearDown() override {
    // FORCE ends sessions still connected to the database, which would otherwise make the drop
    // fail.
    ksetest::psql("DROP DATABASE IF EXISTS " + db + " WITH (FORCE);", nullptr, "postgres");
    BulkObjects::TearDown();
  }
  std::string dbpsql(const std::string& sql, int* status = nullptr) {
    return ksetest::psql("\\c " + db + "\n" + sql, status, "mgrp");
  }
};

TEST_F(TransferScript, RunByIsqlGivesTheSameTables) {
  int status = 0;
  const std::string a = "dbo." + prefix + "a", b = "dbo." + prefix + "b";
  dbpsql("CREATE TABLE " + a + " (k integer NOT NULL, name varchar(30) DEFAULT 'none', amount numeric(12,2), "
        "at timestamp(3), raw bytea, f float8, c char(3) NOT NULL, CONSTRAINT " + prefix + "a_pk PRIMARY KEY (k, c));\n"
        "CREATE INDEX " + prefix + "a_name ON " + a + " (name, at);\n"
        "CREATE UNIQUE INDEX " + prefix + "a_f ON " + a + " (f);\n"
        "CREATE TABLE " + b + " (id smallint, t text, CONSTRAINT " + prefix + "b_u UNIQUE (id));\n",
        &status);
  ASSERT_EQ(status, 0);
  // (\d with its footer of indexes and constraints)
  const std::string describe = "\\pset tuples_only off\n\\d " + a + "\n\\d " + b + "\n";
  // Taken before scripting, as the reference the rebuilt tables must match character for
  // character.
  const std::string before = dbpsql(describe);
  // Guards the final comparison: two empty or failed descriptions would also be equal.
  ASSERT_NE(before.find(prefix + "a_name"), std::string::npos) << before;

  auto* transfer = make<Transfer>(CLSID_Transfer, IID_Transfer);
  ASSERT_NE(transfer, nullptr);
  transfer->SetConnection(L"(local)", L"mgrp", password.c_str());
  transfer->SetScriptType(405581);
  transfer->SetCopySchema(true);
  ASSERT_EQ(transfer->ScriptTransfer(wide(db).c_str(), 1, wide(dir.file("schema.sql")).c_str()), S_OK) << transfer->error_text();
  transfer->Release();
  const std::string script = ksetest::read_file(dir.file("schema.sql"));
  EXPECT_NE(script.find("/****** Object:  Table dbo." + prefix + "a ******/\nDROP TABLE IF EXISTS " + a + "\nGO\n"),
            std::string::npos)
      << script;
  // Only the first table has a primary key, so its key must come after the second table's
  // creation, not inside its own CREATE TABLE.
  EXPECT_LT(script.find("CREATE TABLE IF NOT EXISTS " + b), script.find("PRIMARY KEY"));

  // With the tables gone, whatever the last comparison finds was made by the script.
  dbpsql("DROP TABLE " + a + ", " + b + ";");
  ksetest::RunResult r = ksetest::run_program(
      {ksetest::peer_path("isql"), "-n", "-U", "mgrp", "-P", ksetest::pg_cluster().password, "-d", db, "-i", dir.file("schema.sql"),
       "-o", dir.file("schema.log")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(dir.file("schema.log")), "");
  EXPECT_EQ(dbpsql(describe), before);
}

// A name or text that would change what isql runs is refused, naming the
// object, and no script is written: a name ends a header comment, holds a
// line "go" (the end of a batch) or is no plain identifier; a type,
// default or definition takes more than one line.
TEST_F(TransferScript, WhatIsqlWouldRunOtherwiseIsRefusedNamingIt) {
  struct Case {
    const char* sql;
    // A part of the expected error text, not all of it. Line breaks in a name appear there as '?',
    // so a name of "c", "go" and "SELECT 1" on three lines reads 'c?go?SELECT 1'.
    const char* error;
  };
  const Case cases[] = {
      {"CREATE TABLE dbo.\"x*/ALTER ROLE mgrp SUPERUSER;/*\" (k int);", "table name 'x*/ALTER ROLE mgrp SUPERUSER;/*'"},
      {"CREATE TABLE dbo.\"a\ngo\nALTER ROLE mgrp CREATEROLE;--\" (k int);", "table name 'a?go?ALTER ROLE"},
      {"CREATE TABLE dbo.\"two words\" (k int);", "table name 'two words'"},
      {"CREATE TABLE dbo.t (\"c\ngo\nSELECT 1\" int);", "column name 'c?go?SELECT 1'"},
      {"CREATE TABLE dbo.t (v text DEFAULT E'a\\ngo\\nSELECT 1');", "the default of column v takes more than one line"},
      {"CREATE DOMAIN dbo.\"d\ngo\" AS int;\nCREATE TABLE dbo.t (v dbo.\"d\ngo\");",
       "the type of column v takes more than one line"},
      {"CREATE TABLE dbo.t (k int, CONSTRAINT \"k*/x\" UNIQUE (k));", "constraint name 'k*/x'"},
      {"CREATE TABLE dbo.t (k int);\nCREATE INDEX \"i/*\" ON dbo.t (k);", "index name 'i/*'"},
      {"CREATE TABLE dbo.t (v text);\nCREATE INDEX t_v ON dbo.t (v) WHERE v <> E'\\ngo\\n';",
       "index t_v takes more than one line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    int status = 0;
    // Each case starts from an empty schema, since several reuse dbo.t and a leftover bad name
    // would be reported in place of the new one.
    dbpsql("DROP SCHEMA dbo CASCADE;\nCREATE SCHEMA dbo;\n" + std::string(c.sql) + "\n", &status);
    ASSERT_EQ(status, 0);
    auto* transfer = make<Transfer>(CLSID_Transfer, IID_Transfer);
    ASSERT_NE(transfer, nullptr);
    transfer->SetConnection(L"(local)", L"mgrp", password.c_str());
    transfer->SetScriptType(405581);
    EXPECT_TRUE(FAILED(transfer->ScriptTransfer(wide(db).c_str(), 1, wide(dir.file("schema.sql")).c_str())));
    EXPECT_NE(transfer->error_text().find(c.error), std::string::npos) << transfer->error_text();
    transfer->Release();
    // The path is the same for every case, so a script written by one would also fail those after
    // it.
    EXPECT_FALSE(ksetest::file_exists(dir.file("schema.sql")));
  }
}

}  // namespace bulk_objects_test
