// The parallel import on the test cluster with the importer stand-in
// (build/test-bin/import.exe): the share of tables.txt over the importers'
// work files, the import's progress to "DONE", "ERROR" when an importer
// comes up short or stops without "DONE", and what the importers are given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "db/servers/MSQL/adm/sqs7adm_bulk.h"
#include "db/servers/MSQL/adm/sqs7adm.h"
#include "db/servers/MSQL/adm/test/sqs7adm_pipes.h"
#include "test/support/kse_test.h"

namespace sqs7adm_import_test {

std::string last_error() {
  char message[1025], source[256], number[16];
  GetLastAdmError(message, source, number);
  return std::string(message) + " (" + source + " " + number + ")";
}

int lines_of(const std::string& path) {
  std::string text = ksetest::read_file(path);
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

struct Status {
  int result = -1;
  std::string listed, reported, seconds, space, status;
};

Status import_status() {
  char listed[32], reported[32], seconds[32], space[32], status[32];
  Status s;
  s.result = KeloImportStatus(listed, reported, seconds, space, status);
  s.listed = listed;
  s.reported = reported;
  s.seconds = seconds;
  s.space = space;
  s.status = status;
  return s;
}

// The status once it has left "PENDING" (or after 60 s).
Status final_status() {
  Status s;
  ksetest::eventually(
      [&] {
        s = import_status();
        return s.status != "PENDING";
      },
      60);
  return s;
}

class Import : public ::testing::Test {
 protected:
  ksetest::TempDir dir{"msql_import"};
  ksetest::ScopedEnv tmp{"KSE_TMP", sqs7adm_pipes::pipe_tmp()};
  ksetest::ScopedEnv events{"KSE_EVENTLOG", dir.file("events")};
  ksetest::ScopedEnv transcript{"KSE_IMPORTEXE_TRANSCRIPT", dir.file("transcript")};
  std::string data = dir.file("data");
  std::string program_directory = ksetest::binary_dir() + "/test-bin";
  std::string prefix = "imp" + std::to_string(getpid()) + "_";
  std::vector<std::string> tables;
  std::string password;

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    password = pg.password;
    ASSERT_TRUE(ksetest::make_dirs(data));
    ASSERT_TRUE(ksetest::make_dirs(dir.file("work")));
    ASSERT_EQ(SetAdmDataRoot(dir.file("work").c_str()), 0);
  }
  void TearDown() override {
    KeloImportEnd();
    DisconnectServer();
    std::string sql;
    for (const std::string& t : tables) sql += "DROP TABLE IF EXISTS dbo." + t + ";\n";
    if (!sql.empty()) mpsql(sql);
  }
  static std::string mpsql(const std::string& sql, int* status = nullptr) {
    return ksetest::psql("\\c mgrp\n" + sql, status, "mgrp");
  }
  // As the tools log on: "sa", the cluster's administrator.
  void connect(const std::string& with_password, const char* login = "sa") {
    ASSERT_EQ(ConnectServer("(local)", login, with_password.c_str()), 0) << last_error();
  }
  // Table <prefix><n> with `rows` rows written to its data file, then
  // emptied; listed in tables.txt.
  void make_table(int n, int rows, const std::string& suffix = "") {
    const std::string t = prefix + std::to_string(n) + suffix;
    tables.push_back(t);
    int status = 0;
    mpsql("CREATE TABLE dbo." + t + " (k integer, v varchar(20), d float8);\n" + "INSERT INTO dbo." + t +
              " SELECT i, 'row ' || i, i / 4.0 FROM generate_series(1, " + std::to_string(rows) + ") i;\n" +
              "\\copy dbo." + t + " to '" + data + "/" + t + ".dat' with (format binary)\n" + "TRUNCATE dbo." + t +
              ";\n",
          &status);
    ASSERT_EQ(status, 0);
    std::string list = ksetest::read_file(data + "/tables.txt");
    ASSERT_TRUE(ksetest::write_file(data + "/tables.txt", list + t + "\n"));
  }
  std::string count(const std::string& table) { return mpsql("SELECT count(*) FROM dbo." + table + ";"); }
};

TEST_F(Import, SevenTablesOverThreeImportersAreSharedThreeTwoTwoAndComeBackWhole) {
  connect(password);
  for (int n = 1; n <= 7; ++n) make_table(n, n * 3);
  ASSERT_EQ(KeloImport("mgrp", data.c_str(), 3, program_directory.c_str()), 0) << last_error();
  EXPECT_EQ(lines_of(data + "/import1"), 3);
  EXPECT_EQ(lines_of(data + "/import2"), 2);
  EXPECT_EQ(lines_of(data + "/import3"), 2);
  EXPECT_EQ(ksetest::read_file(data + "/import2"), tables[1] + "\n" + tables[4] + "\n");

  Status s = final_status();
  EXPECT_EQ(s.status, "DONE");
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.listed, "7");
  EXPECT_EQ(s.reported, "7");
  EXPECT_FALSE(s.space.empty());
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(count(tables[static_cast<size_t>(n - 1)]), std::to_string(n * 3) + "\n");
  EXPECT_EQ(mpsql("SELECT v, d FROM dbo." + tables[3] + " WHERE k = 10;"), "row 10|2.5\n");

  // The importers' command lines: the pipe of each, and no password shown.
  std::string lines = ksetest::read_file(dir.file("transcript"));
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(lines.find("(local) mgrp postgres ******** " + data + " \\\\.\\PIPE\\import" + std::to_string(n) +
                         " import" + std::to_string(n) + "\n"),
              std::string::npos)
        << lines;
  EXPECT_EQ(KeloImportEnd(), 0);
  EXPECT_EQ(ksetest::read_file(dir.file("events")).find(password), std::string::npos);
}

// Importers that report every table and "DONE", one table short, or stop
// on their way without "DONE": the import ends, never "PENDING".
struct EndCase {
  const char* name;
  int broken;            // the table whose data file is garbage (0: none)
  const char* stop_after;  // KSE_IMPORTEXE_STOP_AFTER (null: unset)
  const char* status;
  const char* reported;
};

class ImportEnd : public Import, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ImportEnd, FourTablesOverTwoImporters) {
  const EndCase& c = GetParam();
  connect(password);
  for (int n = 1; n <= 4; ++n) make_table(n, 5);
  if (c.broken) {
    ASSERT_TRUE(ksetest::write_file(data + "/" + tables[static_cast<size_t>(c.broken - 1)] + ".dat", "not a copy file"));
  }
  const std::string stop_after = c.stop_after ? c.stop_after : "";
  ksetest::ScopedEnv stop("KSE_IMPORTEXE_STOP_AFTER", c.stop_after ? &stop_after : nullptr);

  ASSERT_EQ(KeloImport("mgrp", data.c_str(), 2, program_directory.c_str()), 0) << last_error();
  Status s = final_status();
  EXPECT_EQ(s.status, c.status);
  EXPECT_EQ(s.listed, "4");
  EXPECT_EQ(s.reported, c.reported);
  const std::string events = ksetest::read_file(dir.file("events"));
  if (std::string(c.status) == "ERROR") {
    EXPECT_EQ(s.result, 1);
    EXPECT_NE(events.find("KeloImport error: Tables 4, count " + std::string(c.reported)), std::string::npos)
        << events;
    EXPECT_EQ(import_status().status, "ERROR");  // and it stays so
  } else {
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(events.find("KeloImport error"), std::string::npos) << events;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportEnd,
                         ::testing::Values(EndCase{"AllReported", 0, nullptr, "DONE", "4"},
                                           EndCase{"OneTableShort", 3, nullptr, "ERROR", "3"},
                                           EndCase{"StoppedAfterOneTable", 0, "1", "ERROR", "2"},
                                           EndCase{"StoppedAfterStart", 0, "0", "ERROR", "0"}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// A data folder with blanks and double quotes reaches the importers as one
// path.
TEST_F(Import, ADataPathWithBlanksAndQuotesReachesTheImportersWhole) {
  data = dir.file("my \"odd\" data");
  ASSERT_TRUE(ksetest::make_dirs(data));
  connect(password);
  make_table(1, 3);
  ASSERT_EQ(KeloImport("mgrp", data.c_str(), 1, program_directory.c_str()), 0) << last_error();
  EXPECT_EQ(final_status().status, "DONE");
  EXPECT_EQ(count(tables[0]), "3\n");
}

// The children of this process that run the program `name`.
std::vector<pid_t> children_named(const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ksetest::read_file(entry.path() / "stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && stat.substr(open + 1, close - open - 1) == name) out.push_back(std::stoi(pid));
  }
  return out;
}

// An importer still loading when the import is ended is ended and reaped
// with it (its load waits for a lock the test holds on the table, one
// that lets the status read the table's size).
TEST_F(Import, AnImporterStillRunningAtTheEndIsEndedAndReaped) {
  connect(password);
  make_table(1, 1);
  ksetest::RunOptions o;
  ksetest::Child locker({"psql", "-X", "-q", "-At", "-U", "mgrp", "-d", "mgrp"}, o);
  ASSERT_TRUE(locker.write_input("BEGIN;\nLOCK TABLE dbo." + tables[0] + " IN SHARE MODE;\nSELECT 'locked';\n"));
  ASSERT_EQ(locker.read_line(), "locked");
  ASSERT_EQ(KeloImport("mgrp", data.c_str(), 1, program_directory.c_str()), 0) << last_error();
  const std::vector<pid_t> importers = children_named("import.exe");
  ASSERT_EQ(importers.size(), 1u);
  EXPECT_EQ(import_status().status, "PENDING");
  EXPECT_EQ(KeloImportEnd(), 0);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(importers[0])));
  // (the load it had started runs once the lock goes)
  locker.close_input();
  EXPECT_EQ(locker.wait(), 0);
}

TEST_F(Import, AnEmptyPasswordReachesTheImportersAsNone) {
  connect("", "mgrp");  // the cluster's password file lets the login in
  make_table(1, 2);
  ASSERT_EQ(KeloImport("mgrp", data.c_str(), 1, program_directory.c_str()), 0) << last_error();
  EXPECT_EQ(final_status().status, "DONE");
  EXPECT_NE(ksetest::read_file(dir.file("transcript")).find("(local) mgrp mgrp none "), std::string::npos);
  EXPECT_EQ(count(tables[0]), "2\n");
}

// A name past 31 characters is one table, not pieces of one.
TEST_F(Import, ALongTableNameIsOneTable) {
  connect(password);
  make_table(1, 4, "_a_table_name_well_past_31_characters");
  ASSERT_GT(tables[0].size(), 40u);
  ASSERT_EQ(KeloImport("mgrp", data.c_str(), 2, program_directory.c_str()), 0) << last_error();
  EXPECT_EQ(ksetest::read_file(data + "/import1"), tables[0] + "\n");
  EXPECT_EQ(ksetest::read_file(data + "/import2"), "");
  Status s = final_status();
  EXPECT_EQ(s.status, "DONE");
  EXPECT_EQ(s.listed, "1");
  EXPECT_EQ(count(tables[0]), "4\n");
}

// tables.txt naming a table that is no plain identifier starts no
// importer: its data file could be a path outside the data directory.
TEST_F(Import, ATableNameThatIsNoPlainIdentifierStartsNoImporter) {
  connect(password);
  for (const char* name : {"../outside", "a/b", "..", "two words"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ksetest::write_file(data + "/tables.txt", std::string("good\n") + name + "\n"));
    EXPECT_EQ(KeloImport("mgrp", data.c_str(), 2, program_directory.c_str()), 1);
    EXPECT_NE(last_error().find(std::string("table name ") + name + " in tables.txt"), std::string::npos)
        << last_error();
    EXPECT_FALSE(ksetest::file_exists(dir.file("transcript")));
    KeloImportEnd();
  }
}

TEST_F(Import, WhatStopsAnImportBeforeOrAtItsStart) {
  connect(password);
  // No tables.txt: no importer starts.
  EXPECT_EQ(KeloImport("mgrp", data.c_str(), 2, program_directory.c_str()), 1);
  EXPECT_NE(last_error().find("Could not open tables.txt file in import"), std::string::npos) << last_error();
  EXPECT_FALSE(ksetest::file_exists(dir.file("transcript")));
  EXPECT_EQ(KeloImport("mgrp", data.c_str(), 0, program_directory.c_str()), 1);
  EXPECT_EQ(KeloImport(std::string(32, 'd').c_str(), data.c_str(), 1, program_directory.c_str()), 1);
  // a database name that psql would take for a connection string
  make_table(1, 1);
  for (const char* name : {"host=/nowhere dbname=mgrp", "postgresql:///mgrp", "mgrp x", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KeloImport(name, data.c_str(), 1, program_directory.c_str()), 1);
    EXPECT_NE(last_error().find("is not a plain identifier"), std::string::npos) << last_error();
    EXPECT_FALSE(ksetest::file_exists(dir.file("transcript")));
  }

  // An importer that cannot be started: the import fails at once and its
  // status does not wait for it.
  EXPECT_EQ(KeloImport("mgrp", data.c_str(), 2, dir.file("nowhere").c_str()), 1);
  Status s = final_status();
  EXPECT_EQ(s.status, "ERROR");
  EXPECT_EQ(s.result, 1);
}

}  // namespace sqs7adm_import_test
