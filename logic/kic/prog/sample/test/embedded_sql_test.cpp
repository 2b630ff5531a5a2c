// Programs with embedded SQL (logic/kic/prog/test/sql) compiled by kic and
// run by ntkshell as a server on a sample installation whose tables are in
// udb5_drv on the test cluster, psql the oracle of the rows stored:
// - nested SELECT blocks parse their statement and execute it in udb5_drv,
//   which has no table tdsls400 in this installation; the error policy ends
//   the process at that error;
// - the sql.* built-ins fetch rows into program variables and keep their
//   rules: the end of the rows, updates without rows, retry statements
//   positioned again after a jump back and after a commit, texts bound by
//   their length, columns into text arrays, refused long queries and names,
//   forged ids, a syntax error silent with flags 1 and reported without;
// - whole rows fetched with a delayed lock carry its id, and an update
//   finds out when another process changed the row first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace embedded_sql_test {

namespace {

// Runs a program of logic/kic/prog/test/sql on a new udb5 installation in
// `work`: what ntkshell ended with, its log and what the program printed
// into the file of its first argument (further arguments follow it).
struct SqlRun {
  ksetest::RunResult shell;
  std::string log, printed;
};

SqlRun run_sql_program(const ksetest::TempDir& work, const std::string& name, const std::vector<std::string>& args = {}) {
  SqlRun run;
  const std::string root = work.path() + "/kse";
  std::string error;
  if (!ksetest::make_udb5_installation(root, &error)) {
    ADD_FAILURE() << error;
    return run;
  }
  ksetest::RunOptions o;
  o.env = {"KSE=" + root, "KSE_TMP=" + work.path(), "KSE_LOG=" + work.path(), "TZ=UTC",
           "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
  o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
  o.timeout_seconds = 120;
  const std::string object = work.file("o" + name), log = work.file(name + ".log"), printed = work.file(name + ".out");
  const ksetest::RunResult c = ksetest::run_program(
      {ksetest::bin_path("kic"), "-o", object, ksetest::source_dir() + "/logic/kic/prog/test/sql/" + name + ".kic"}, o);
  if (c.status != 0) {
    ADD_FAILURE() << c.out << c.err;
    return run;
  }
  std::vector<std::string> argv = {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log,
                                   object, printed};
  argv.insert(argv.end(), args.begin(), args.end());
  run.shell = ksetest::run_program(argv, o);
  run.log = ksetest::read_file(log);
  run.printed = ksetest::read_file(printed);
  EXPECT_EQ(run.shell.err.find("Sanitizer"), std::string::npos) << run.shell.err;
  return run;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(EmbeddedSqlOnUdb5, NestedBlocksRunTheirStatementsInTheDriver) {
  ksetest::TempDir work("kic_sql");
  const std::string root = work.path() + "/kse";
  std::string error;
  ASSERT_TRUE(ksetest::make_udb5_installation(root, &error)) << error;
  ksetest::RunOptions o;
  o.env = {"KSE=" + root, "KSE_TMP=" + work.path(), "KSE_LOG=" + work.path(), "TZ=UTC",
           "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
  o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
  o.timeout_seconds = 60;
  const std::string object = work.file("nested"), log = work.file("nested.log"), printed = work.file("printed");
  const ksetest::RunResult c = ksetest::run_program(
      {ksetest::bin_path("kic"), "-o", object, ksetest::source_dir() + "/logic/kic/prog/test/sql/nested_blocks.kic"},
      o);
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  const ksetest::RunResult r = ksetest::run_program(
      {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log, object, printed}, o);
  const std::string logged = ksetest::read_file(log);
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(logged.find("Illegal object"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("not built yet"), std::string::npos) << logged;
  EXPECT_NE(logged.find("FATAL ERROR: Error 506 (Table does not exist) on sql statement"), std::string::npos)
      << logged;
  EXPECT_EQ(ksetest::read_file(printed), "before the blocks\n") << logged;
}

// Each line the program writes, in order: the rows of tobitm100 (in company
// 733) as psql reads them, then one line for each rule of the statements.
TEST(EmbeddedSqlOnUdb5, SqlBuiltinsFetchRowsIntoVariablesAndKeepTheirRules) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::TempDir work("kic_sql_rows");
  const SqlRun run = run_sql_program(work, "sql_rows");
  const std::string rows = ksetest::psql(
      "SELECT 'row ' || rtrim(t_item) || '|' || rtrim(t_dsca) || '|' || to_char(t_pric, 'FM999999990.00') || '|' || "
      "t_stck FROM kgrp.tobitm100733 ORDER BY t_item",
      nullptr, "kelo");
  EXPECT_EQ(count_of(rows, "\n"), 5u) << rows;
  const char* const rules[] = {
      // the end of the rows, again, and a closed statement
      "end 110 e 0", "again 110 e 0", "close 0, then fetch -1",
      // a syntax error with flags 1: 0 and no report
      "silent parse 0",
      // an update without rows: 111 and e 0
      "update without rows 111 e 0",
      // the commit saved the place of each retry statement that ran (one
      // behind two rows, one behind its first row of a descending order);
      // the jump back positions each there again; one that had not run
      // starts at its first row
      "try 1 exec, fetch 0 ABCDEFGH", "try 1 exec, fetch 0 ab (descending)", "try 1 fetch 0 I100",
      "after commit exec, fetch 0 I200", "after commit exec, fetch 0 I300 (descending)", "try 2 exec, fetch 0 I200",
      "try 2 exec, fetch 0 I300 (descending)", "not run before the commit: exec, fetch 0 ABCDEFGH",
      // "ab" in a text of 10 is bound as 2 characters
      "bound ab: fetch 0 Two letters",
      // an 8-character column into a text array of element length 10
      "array: fetch 0 [ABCDEFGH  ]",
      // refused, not cut
      "query of 8191: 1", "query of 8192: 0 e 301", "name of 255: 0", "name of 256: -1", "parameter of 256: -1",
      // never given, a negative one, one past the last, an id of another
      // kind, a closed one
      "forged ids: -1 -1 -1 -1 -1",
      "reported parse"};
  std::string expected = "filled, commit 0\nexec 0 e 0\n" + rows;
  for (const char* line : rules) expected += std::string(line) + "\n";
  EXPECT_EQ(run.printed, expected) << run.log;
  // Only the parse without flags reached the error policy, which ended the
  // process; the long names were refused with a message each.
  EXPECT_EQ(count_of(run.log, "SQLState 42I00: Unexpected token 'from' (error 302) ("), 2u) << run.log;
  EXPECT_NE(run.log.find("FATAL ERROR: Error 302 (SQL syntax not correct) on sql statement"), std::string::npos)
      << run.log;
  EXPECT_EQ(count_of(run.log, "sql.select.bind: column name longer than 255 characters refused ("), 2u) << run.log;
  EXPECT_EQ(count_of(run.log, "sql.where.bind: parameter name longer than 255 characters refused ("), 2u) << run.log;
  EXPECT_EQ(run.log.find("No RetryPoint specified"), std::string::npos) << run.log;
  EXPECT_NE(run.shell.status, 0);
}

// The other process is psql: the command the program runs between its
// fetch and its update adds 100 to the stock of the item it names.
TEST(EmbeddedSqlOnUdb5, RowsFetchedWithADelayedLockFindOutWhoChangedThemFirst) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::TempDir work("kic_sql_dlock");
  const std::string change = work.file("change.sh");
  ASSERT_TRUE(ksetest::write_file(change, ". " + ksetest::shell_quote(pg.dir + "/env") +
                                              "\npsql -At -U kuser1 -d kgrp -c \"UPDATE kgrp.tobitm100734 "
                                              "SET t_stck = t_stck + 100 WHERE t_item = '$1'\" >/dev/null\n"));
  const SqlRun run = run_sql_program(work, "sql_dlock", {change});
  EXPECT_EQ(run.shell.status, 0) << run.shell.err << run.log;
  EXPECT_EQ(run.printed,
            "fetch 0 I100 stock 40 locked 1\n"
            "update unchanged: 0\n"
            "commit 0\n"
            "fetch 0 I200 stock 12 locked 1\n"
            "other process changes I200: 0\n"
            "update changed first: 201\n"
            "fetch 0 I300 stock 25 locked 1\n"
            "commit 0\n"
            "other process changes I300: 0\n"
            "update changed after the commit: 201\n"
            "fetch 0 I400 stock 6 locked 1\n"
            "commit 0\n"
            "update unchanged after the commit: 0\n"
            "commit 0\n")
      << run.log;
  // the updates that went through and the other process's changes
  EXPECT_EQ(ksetest::psql("SELECT rtrim(t_item) || ' ' || t_stck FROM kgrp.tobitm100734 ORDER BY t_item", nullptr,
                          "kelo"),
            "I100 41\nI200 112\nI300 125\nI400 7\n");
  // the statements with a retry clause run outside a retry point
  EXPECT_EQ(count_of(run.log, "sql_exec: No RetryPoint specified ("), 4u) << run.log;
}

}  // namespace

}  // namespace embedded_sql_test
