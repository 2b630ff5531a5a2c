// Statement texts translated for PostgreSQL and SQLite: each row's expected
// texts, and each translated text run by psql and by sqlite3 themselves.
#include <gtest/gtest.h>

#include "platform/db2cli/db2cli.h"
#include "test/support/kse_test.h"

using db2cli::Profile;
using db2cli::translate_sql;

namespace {

// Checks the db2cli text functions, mainly by running translate_sql over a table of DB2 statements
// and comparing its PostgreSQL and SQLite texts with the expected ones. The same table then
// becomes one script for psql and one for sqlite3, so an expected text must also be a statement
// the real program accepts. Row order matters there: the first row creates tr_c, which later outer
// joins read. The tests of limited_select and below_every_value use their own cases and need no
// database.
struct Row {
  const char* db2;
  const char* pg;      // expected PostgreSQL text ("=" : answered unsent)
  // The "=" mark means the same here as in pg, and the two are independent: GRANT is sent to
  // PostgreSQL but answered for SQLite.
  const char* sqlite;  // expected SQLite text
};

// Tables used by the rows: kgrp.tr_a (k int, c char(4)), kgrp.tr_b (k int, v int).
const Row kRows[] = {
    {"CREATE TABLE kgrp.tr_c (k INTEGER, d DOUBLE, b CHAR(8) FOR BIT DATA) IN pg_default INDEX IN ts2",
     "CREATE TABLE kgrp.tr_c (k INTEGER, d DOUBLE PRECISION, b BYTEA) TABLESPACE pg_default",
     "CREATE TABLE tr_c (k INTEGER, d DOUBLE, b BLOB)"},
    // the storage texts of a DB2 installation: its tablespaces exist on the cluster
    {"CREATE TABLE kgrp.tr_e (k INTEGER) IN USERSPACE1 INDEX IN IDXSPACE",
     "CREATE TABLE kgrp.tr_e (k INTEGER) TABLESPACE USERSPACE1", "CREATE TABLE tr_e (k INTEGER)"},
    {"CREATE TABLE kgrp.tr_f (k INTEGER) IN userspace1", "CREATE TABLE kgrp.tr_f (k INTEGER) TABLESPACE userspace1",
     "CREATE TABLE tr_f (k INTEGER)"},
    {"CREATE TABLE kgrp.tr_d (k INTEGER) IN hostdb.ts1 STOGROUP sg1 PRIQTY 100 SECQTY 50 BUFFERPOOL bp1",
     "CREATE TABLE kgrp.tr_d (k INTEGER)", "CREATE TABLE tr_d (k INTEGER)"},
    {"CREATE INDEX kgrp.tr_a_i1 ON kgrp.tr_a (k) ALLOW REVERSE SCANS PCTFREE 10 FREEPAGE 0 DEFER YES",
     "CREATE INDEX tr_a_i1 ON kgrp.tr_a (k)", "CREATE INDEX tr_a_i1 ON tr_a (k)"},
    {"SELECT k, c FROM kgrp.tr_a WHERE c = 'IN x DOUBLE' ORDER BY k OPTIMIZE FOR 5 ROWS",
     "SELECT k, c FROM kgrp.tr_a WHERE c = 'IN x DOUBLE' ORDER BY k",
     "SELECT k, c FROM tr_a WHERE c = 'IN x DOUBLE' ORDER BY k"},
    {"SELECT k FROM kgrp.tr_a ORDER BY k FETCH FIRST 3 ROWS ONLY FOR UPDATE OF c OPTIMIZE FOR 3 ROWS",
     "SELECT k FROM kgrp.tr_a ORDER BY k FETCH FIRST 3 ROWS ONLY FOR UPDATE",
     "SELECT k FROM tr_a ORDER BY k LIMIT 3"},
    {"select 1 from syscat.tables where 0=1", "select 1 where 0=1", "select 1 where 0=1"},
    {"SET CURRENT QUERY OPTIMIZATION = 0", "=", "="},
    {"SELECT a.k, b.v FROM kgrp.tr_a a LEFT OUTER JOIN kgrp.tr_b b ON a.k = b.k WHERE a.k > 0 FOR UPDATE",
     "SELECT a.k, b.v FROM kgrp.tr_a a LEFT OUTER JOIN kgrp.tr_b b ON a.k = b.k WHERE a.k > 0 FOR UPDATE OF a",
     "SELECT a.k, b.v FROM tr_a a LEFT OUTER JOIN tr_b b ON a.k = b.k WHERE a.k > 0"},
    {"SELECT b.k FROM kgrp.tr_a a RIGHT OUTER JOIN kgrp.tr_b b ON a.k = b.k FOR UPDATE OF v",
     "SELECT b.k FROM kgrp.tr_a a RIGHT OUTER JOIN kgrp.tr_b b ON a.k = b.k FOR UPDATE OF b",
     "SELECT b.k FROM tr_a a RIGHT OUTER JOIN tr_b b ON a.k = b.k"},
    // outer joins in parentheses, as the query layer writes them
    {"SELECT a.k, b.v FROM ( kgrp.tr_a AS a LEFT  JOIN kgrp.tr_b AS b ON a.k = b.k) WHERE a.k > 0 FOR UPDATE",
     "SELECT a.k, b.v FROM ( kgrp.tr_a AS a LEFT  JOIN kgrp.tr_b AS b ON a.k = b.k) WHERE a.k > 0 FOR UPDATE OF a",
     "SELECT a.k, b.v FROM ( tr_a AS a LEFT  JOIN tr_b AS b ON a.k = b.k) WHERE a.k > 0"},
    {"SELECT a.k FROM (( kgrp.tr_a a LEFT OUTER JOIN kgrp.tr_b b ON a.k = b.k) LEFT  JOIN kgrp.tr_c c ON "
     "(a.k = c.k AND (c.k > 0))), kgrp.tr_b b2 WHERE b2.v = a.k ORDER BY a.k FOR UPDATE OF k",
     "SELECT a.k FROM (( kgrp.tr_a a LEFT OUTER JOIN kgrp.tr_b b ON a.k = b.k) LEFT  JOIN kgrp.tr_c c ON "
     "(a.k = c.k AND (c.k > 0))), kgrp.tr_b b2 WHERE b2.v = a.k ORDER BY a.k FOR UPDATE OF a, b2",
     "SELECT a.k FROM (( tr_a a LEFT OUTER JOIN tr_b b ON a.k = b.k) LEFT  JOIN tr_c c ON "
     "(a.k = c.k AND (c.k > 0))), tr_b b2 WHERE b2.v = a.k ORDER BY a.k"},
    {"SELECT b.k FROM (kgrp.tr_a a RIGHT JOIN (kgrp.tr_b b INNER JOIN kgrp.tr_c c ON b.k = c.k) ON a.k = b.k) "
     "FOR UPDATE",
     "SELECT b.k FROM (kgrp.tr_a a RIGHT JOIN (kgrp.tr_b b INNER JOIN kgrp.tr_c c ON b.k = c.k) ON a.k = b.k) "
     "FOR UPDATE OF b, c",
     "SELECT b.k FROM (tr_a a RIGHT JOIN (tr_b b INNER JOIN tr_c c ON b.k = c.k) ON a.k = b.k)"},
    {"SELECT COUNT(*), MAX(k) FROM kgrp.tr_a WHERE k > 0 FOR UPDATE", "SELECT COUNT(*), MAX(k) FROM kgrp.tr_a WHERE k > 0",
     "SELECT COUNT(*), MAX(k) FROM tr_a WHERE k > 0"},
    {"DELETE FROM kgrp.tr_a a WHERE a.k = 99", "DELETE FROM kgrp.tr_a a WHERE a.k = 99",
     "DELETE FROM tr_a AS a WHERE a.k = 99"},
    {"UPDATE kgrp.tr_a a SET a.c = 'x', a.k = a.k + 1 WHERE a.k = 99",
     "UPDATE kgrp.tr_a a SET c = 'x', k = a.k + 1 WHERE a.k = 99",
     "UPDATE tr_a AS a SET c = 'x', k = a.k + 1 WHERE a.k = 99"},
    {"GRANT SELECT ON kgrp.tr_a TO kgrp", "GRANT SELECT ON kgrp.tr_a TO kgrp", "="},
    {"LOCK TABLE kgrp.tr_a IN EXCLUSIVE MODE", "LOCK TABLE kgrp.tr_a IN EXCLUSIVE MODE", "DELETE FROM tr_a WHERE 0=1"},
    {"SELECT k FROM kgrp.tr_a WHERE k IN (1, 2) AND c = 'a''b'", "SELECT k FROM kgrp.tr_a WHERE k IN (1, 2) AND c = 'a''b'",
     "SELECT k FROM tr_a WHERE k IN (1, 2) AND c = 'a''b'"},
    {"SELECT CAST(k AS DOUBLE) FROM kgrp.tr_a", "SELECT CAST(k AS DOUBLE PRECISION) FROM kgrp.tr_a",
     "SELECT CAST(k AS DOUBLE) FROM tr_a"},
};

// An answered statement is expected to give an empty text, so "=" becomes "". Any other text is
// compared as it stands.
std::string expected(const char* text) { return std::string(text) == "=" ? std::string() : text; }

// The profile alone differs between the two calls. With the schema argument "kgrp", the expected
// SQLite texts lose the kgrp. qualifier while most PostgreSQL ones keep it.
TEST(Db2CliTranslate, EachRowGivesTheExpectedTexts) {
  for (const Row& row : kRows) {
    // Set anew for each row, so an answer from the row before cannot carry over.
    bool answered = false;
    EXPECT_EQ(translate_sql(Profile::PostgreSQL, "kgrp", row.db2, &answered), expected(row.pg)) << row.db2;
    // The flag is checked apart from the text, because an empty text alone would not show that the
    // statement counts as answered.
    EXPECT_EQ(answered, std::string(row.pg) == "=") << row.db2;
    EXPECT_EQ(translate_sql(Profile::SQLite, "kgrp", row.db2, &answered), expected(row.sqlite)) << row.db2;
    EXPECT_EQ(answered, std::string(row.sqlite) == "=") << row.db2;
  }
}

// A select gets a row limit after it unless its outer level has one, locks,
// or the text might hide the limit in a comment; other statements get none.
TEST(Db2CliTranslate, LimitedSelects) {
  // The limit is added behind the unchanged text, trailing blank included, which is why the quoted
  // case has two blanks before LIMIT 11. A limit inside a subquery or a string does not count as
  // the outer one, and an unclosed parenthesis gives no limited text at all.
  const struct {
    const char* text;
    const char* limited;  // "" for none
  } cases[] = {
      {"SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a", "SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a LIMIT 11"},
      {"select k from t where k in (select k from u limit 3)", "select k from t where k in (select k from u limit 3) LIMIT 11"},
      {"SELECT k FROM t WHERE c = 'x LIMIT 2 FOR' ", "SELECT k FROM t WHERE c = 'x LIMIT 2 FOR'  LIMIT 11"},
      {"SELECT k FROM t LIMIT 5", ""},
      {"SELECT k FROM t ORDER BY k OFFSET 2", ""},
      {"SELECT k FROM t FETCH FIRST 3 ROWS ONLY", ""},
      {"SELECT k FROM t FOR UPDATE", ""},
      {"SELECT k FROM t -- a comment", ""},
      {"SELECT k FROM t /* a comment */", ""},
      {"SELECT k FROM t; DELETE FROM t", ""},
      {"SELECT k FROM (t", ""},
      {"DELETE FROM t", ""},
      {"WITH w AS (SELECT 1) SELECT * FROM w", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(db2cli::limited_select(c.text, 11), c.limited) << c.text;
  // only when its outer level is ordered: a sort in a subquery or a window
  // leaves which rows a limit keeps to the DBMS
  const struct {
    const char* text;
    // True when a limited text is expected, false when the result must be empty.
    bool limited;
  } ordered[] = {
      {"SELECT k FROM t WHERE k > ? ORDER BY k", true},
      {"SELECT k FROM t order by k desc", true},
      {"SELECT k FROM t", false},
      {"SELECT k FROM (SELECT k FROM t ORDER BY k) s", false},
      {"SELECT k, ROW_NUMBER() OVER (ORDER BY k) FROM t", false},
      {"SELECT k FROM t WHERE c = 'ORDER BY'", false},
      {"SELECT k FROM t ORDER BY k FOR UPDATE", false},
  };
  // The third argument asks for an ordered outer level. Only emptiness is compared, since the
  // cases above already check the wording. The last case is ordered but still refused, because FOR
  // UPDATE locks.
  for (const auto& c : ordered)
    EXPECT_EQ(db2cli::limited_select(c.text, 11, true).empty(), !c.limited) << c.text;
}

// Comparisons against a lowest value are turned; assignments and other
// parameters stay as they are.
TEST(Db2CliTranslate, ComparisonsAgainstLowestValues) {
  // One flag per parameter marker, in the order of the markers in the text; true marks a parameter
  // that holds a lowest value and must act as if it lay below every column value.
  const std::vector<bool> low = {true, false, true, true};
  // The first marker is flagged but assigned, so it stays. The third turns > into >=, so that rows
  // holding the lowest value itself still match. The fourth has its marker on the left, so
  // equality becomes ? > c, which no value satisfies.
  EXPECT_EQ(db2cli::below_every_value("UPDATE t SET c = ?, d = ? WHERE c > ? AND ? = c", low),
            "UPDATE t SET c = ?, d = ? WHERE c >= ? AND ? > c");
  // Nothing is below the lowest value, so c<=? becomes the unsatisfiable c<?. The second marker is
  // not flagged and keeps <>, while the third becomes >=, true for every non-null value. The
  // fourth is already right. Each marker survives, so parameter numbering does not shift.
  EXPECT_EQ(db2cli::below_every_value("SELECT k FROM t WHERE c<=? AND d<>? AND e<>? AND f>=?", low),
            "SELECT k FROM t WHERE c<? AND d<>? AND e>=? AND f>=?");
  // The quoted question mark uses up no flag. If it did, the real marker would take the second
  // flag, false, and keep its equals sign.
  EXPECT_EQ(db2cli::below_every_value("SELECT k FROM t WHERE c = '?' AND c = ?", low),
            "SELECT k FROM t WHERE c = '?' AND c < ?");
  // Markers without a flag count as ordinary parameters, so an empty list leaves the text alone.
  EXPECT_EQ(db2cli::below_every_value("SELECT k FROM t WHERE c = ?", {}), "SELECT k FROM t WHERE c = ?");
}

// Builds each script from the table and judges it by the exit status of the client program.
// Running inside a transaction also suits the LOCK TABLE row, which PostgreSQL accepts only in a
// transaction block.
TEST(Db2CliTranslate, TranslatedTextsRunInPsqlAndSqlite3) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  // PostgreSQL: every text in one transaction that is rolled back
  std::string script =
      "BEGIN;\nCREATE TABLE kgrp.tr_a (k int, c char(4));\nCREATE TABLE kgrp.tr_b (k int, v int);\n";
  // Answered rows are left out, since "=" is a mark and not a statement. The others keep the
  // table's order, so that tr_c exists before the joins use it.
  for (const Row& row : kRows)
    if (std::string(row.pg) != "=") script += std::string(row.pg) + ";\n";
  // PostgreSQL undoes CREATE TABLE on rollback too, so the tables do not stay behind in the
  // cluster.
  script += "ROLLBACK;\n";
  int status = -1;
  ksetest::RunOptions o;
  o.input = script;
  // ON_ERROR_STOP makes psql stop with a non-zero status at the first failing statement; without
  // it the script would run on and still end with 0. The -X option keeps a local psqlrc from
  // changing the run.
  ksetest::RunResult r = ksetest::run_program(
      {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-U", "kuser1", "-d", "kgrp"}, o);
  status = r.status;
  EXPECT_EQ(status, 0) << r.err;

  ksetest::TempDir dir;
  // The tables have no schema prefix, matching the translated texts.
  std::string lite = "CREATE TABLE tr_a (k int, c char(4));\nCREATE TABLE tr_b (k int, v int);\nBEGIN;\n";
  // The LOCK TABLE row runs here as a DELETE whose condition matches no row, so it leaves the data
  // as it was.
  for (const Row& row : kRows)
    if (std::string(row.sqlite) != "=") lite += std::string(row.sqlite) + ";\n";
  lite += "ROLLBACK;\n";
  o.input = lite;
  // With -bail, sqlite3 stops at the first error instead of going on to later statements. The
  // database file lies in the temporary directory, so dir must live until the run ends.
  r = ksetest::run_program({"sqlite3", "-bail", dir.file("t.db")}, o);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
