// Bulk copy against psql's own binary \copy: the same bytes out, the same
// rows back in, and files that are no copy files refused untouched.
#include "platform/sqldmobulk/sqldmobulk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "test/support/kse_test.h"

namespace bulk_copy_test {

// Runs the copy functions against a live test cluster and uses psql as the independent judge of
// files and rows. The helper here runs SQL in the mgrp database, while the fixture below gives
// each test a filled table, a second table of the same shape and an open session. The tests cover
// the round trip, refused and broken input, file mode and symbolic links, and a failed log-on.
// They need the cluster to be up, or the set-up stops them.
std::string mpsql(const std::string& sql, int* status = nullptr) {
  return ksetest::psql("\\c mgrp\n" + sql, status, "mgrp");
}

class BulkCopy : public ::testing::Test {
 protected:
  ksetest::TempDir dir{"bulk_copy"};
  // The process id keeps the tables of test runs going on at the same time apart.
  std::string table = "bcp" + std::to_string(getpid());
  sqldmobulk::Session session;
  std::string error;

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    int status = 0;
    // 500 generated rows and 2 special ones make the 502 that the tests expect. The special rows
    // bring in NULL in every column and a negative zero, and the table has one column for each of
    // seven types.
    mpsql("CREATE TABLE dbo." + table +
              " (k integer, v varchar(20), c char(4), d float8, n numeric(12,3), t timestamp(3), b bytea);\n"
              "CREATE TABLE dbo." + table + "_copy (LIKE dbo." + table + ");\n"
              "INSERT INTO dbo." + table + " SELECT i, 'v' || i, 'c', i / 3.0, i * 1.125, "
              "timestamp '2024-02-29 12:00:00.123' + i * interval '1 hour', decode(lpad(to_hex(i), 4, '0'), 'hex') "
              "FROM generate_series(1, 500) i;\n"
              "INSERT INTO dbo." + table + " VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL), (0, '', '', -0.0, 0, NULL, '');\n",
          &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(session.open({"(local)", "mgrp", pg.password, "mgrp"}, &error), 0) << error;
  }
  // IF EXISTS matters because GoogleTest calls TearDown even when SetUp stopped early, perhaps
  // before the tables were made.
  void TearDown() override { mpsql("DROP TABLE IF EXISTS dbo." + table + ", dbo." + table + "_copy;"); }
  // The fixed order makes the outputs of two tables comparable as plain strings; without ORDER BY
  // the server may return rows in any order.
  std::string rows(const std::string& t) { return mpsql("SELECT * FROM dbo." + t + " ORDER BY k NULLS FIRST, v;"); }
};

TEST_F(BulkCopy, ExportGivesPsqlsBytesAndTheLoadGivesTheRowsBack) {
  // Starts at -1 so that a count that was never set cannot pass for a real one.
  int64_t count = -1;
  ASSERT_EQ(sqldmobulk::export_table(session, table, dir.file("t.dat"), &count, &error), 0) << error;
  EXPECT_EQ(count, 502);
  int status = 0;
  mpsql("\\copy dbo." + table + " to '" + dir.file("psql.dat") + "' with (format binary)", &status);
  ASSERT_EQ(status, 0);
  // Compared as whole files: header, rows and trailer must match psql's byte for byte.
  EXPECT_EQ(ksetest::read_file(dir.file("t.dat")), ksetest::read_file(dir.file("psql.dat")));

  ASSERT_EQ(sqldmobulk::import_table(session, table + "_copy", dir.file("t.dat"), &count, &error), 0) << error;
  EXPECT_EQ(count, 502);
  EXPECT_EQ(rows(table + "_copy"), rows(table));
  // and psql loads the file the same
  mpsql("TRUNCATE dbo." + table + "_copy;\n\\copy dbo." + table + "_copy from '" + dir.file("t.dat") +
            "' with (format binary)",
        &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rows(table + "_copy"), rows(table));
}

TEST_F(BulkCopy, WhatCannotBeCopiedFailsSayingWhyAndChangesNothing) {
  int64_t count = -1;
  ASSERT_EQ(sqldmobulk::export_table(session, table, dir.file("t.dat"), &count, &error), 0) << error;
  const std::string good = ksetest::read_file(dir.file("t.dat"));
  // This row must outlive every bad load, which shows that a failed copy is undone as a whole and
  // not just cut short.
  mpsql("INSERT INTO dbo." + table + "_copy VALUES (7, 'kept');");
  // The cases go from files refused by the header check to files that only the server can reject.
  // "oids" swaps bytes 11 to 14 for 00 01 00 00, which sets bit 16 of the flags. "junk row" keeps
  // the 19-byte header, then announces 7 fields and a first field of 1 byte, and ends there.
  struct Case {
    const char* name;
    std::string data;
    const char* says;
  } cases[] = {
      {"empty", "", "no binary COPY header"},
      {"text", "1\tv1\n", "no binary COPY header"},
      {"oids", good.substr(0, 11) + std::string("\0\1\0\0", 4) + good.substr(15), "row identifiers"},
      {"cut", good.substr(0, good.size() / 2), ""},
      {"junk row", good.substr(0, 19) + std::string("\0\7\0\0\0\1", 6), ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ksetest::write_file(dir.file("bad.dat"), c.data));
    error.clear();
    EXPECT_EQ(sqldmobulk::import_table(session, table + "_copy", dir.file("bad.dat"), &count, &error), -1) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(rows(table + "_copy"), "7|kept|||||\n") << c.name;
  }
  // A table that is not there, both ways; no data file is left behind.
  EXPECT_EQ(sqldmobulk::export_table(session, table + "_none", dir.file("none.dat"), &count, &error), -1);
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  // The data file is created before the server refuses the COPY, so this checks that export
  // removes it again.
  EXPECT_FALSE(ksetest::file_exists(dir.file("none.dat")));
  EXPECT_EQ(sqldmobulk::import_table(session, table + "_none", dir.file("t.dat"), &count, &error), -1);
  EXPECT_EQ(sqldmobulk::import_table(session, table, dir.file("missing.dat"), &count, &error), -1);
  EXPECT_NE(error.find("missing.dat"), std::string::npos) << error;
  // The session still serves after the failures.
  EXPECT_EQ(sqldmobulk::import_table(session, table + "_copy", dir.file("t.dat"), &count, &error), 0) << error;
  // The count covers the rows of this load alone, not the one already in the table.
  EXPECT_EQ(count, 502);
}

// The rows go to a file of the owner's alone, an older file too, and never
// through a symbolic link in the data file's place (nor in from one).
TEST_F(BulkCopy, TheDataFileIsTheOwnersAndNoLinkIsFollowed) {
  int64_t count = -1;
  ASSERT_TRUE(ksetest::write_file(dir.file("t.dat"), "old"));
  // The old file starts readable by others, so the mode passed to open, which counts only for new
  // files, would not be enough.
  ASSERT_EQ(chmod(dir.file("t.dat").c_str(), 0644), 0);
  ASSERT_EQ(sqldmobulk::export_table(session, table, dir.file("t.dat"), &count, &error), 0) << error;
  struct stat st;
  ASSERT_EQ(stat(dir.file("t.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(ksetest::write_file(dir.file("target"), "kept"));
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link.dat").c_str()), 0);
  EXPECT_EQ(sqldmobulk::export_table(session, table, dir.file("link.dat"), &count, &error), -1);
  EXPECT_NE(error.find("link.dat"), std::string::npos) << error;
  EXPECT_EQ(ksetest::read_file(dir.file("target")), "kept");
  // The link now leads to a valid data file, so the load below can fail only because the link is
  // not followed, not because of the content.
  ASSERT_EQ(rename(dir.file("t.dat").c_str(), dir.file("target").c_str()), 0);
  EXPECT_EQ(sqldmobulk::import_table(session, table + "_copy", dir.file("link.dat"), &count, &error), -1);
  EXPECT_EQ(rows(table + "_copy"), "");
}

TEST_F(BulkCopy, ALogOnThatFailsSaysWhy) {
  sqldmobulk::Session other;
  EXPECT_EQ(other.open({"(local)", "mgrp", "wrong", "mgrp"}, &error), -1);
  EXPECT_NE(error.find("password"), std::string::npos) << error;
  // A failed open must not leave a half-made connection that looks usable.
  EXPECT_FALSE(other.is_open());
}

}  // namespace bulk_copy_test
