// SQL Server's statement texts as the stand-in hands them to PostgreSQL,
// and what the translated texts give when PostgreSQL runs them.
#include "platform/msqlodbc/test/msqlodbc_fixture.h"

#include <cstring>

namespace msqlodbc_test {
namespace {

// Columns of the pure cases: a CHAR(5), b VARCHAR, n and m numbers.
ColumnType fixed_columns(void*, const std::string& name) {
  std::string col = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
  if (col == "a") return {true, true, 5};
  if (col == "b") return {true, true, 0};
  if (col == "n" || col == "m") return {true, false, 0};
  return {};
}

struct Case {
  const char* name;
  const char* in;
  const char* out;
};
const Case kCases[] = {
    {"hints_dropped", "SELECT x.n FROM dbo.t x WITH ( FASTFIRSTROW) WHERE x.n > 1",
     "SELECT x.n FROM dbo.t x WHERE x.n > 1"},
    {"updlock_for_update_of_alias", "SELECT x.n FROM dbo.t x WITH ( UPDLOCK ROWLOCK  FASTFIRSTROW) WHERE x.n = ?",
     "SELECT x.n FROM dbo.t x WHERE x.n = ? FOR UPDATE OF x"},
    {"updlock_preserved_side_only",
     "SELECT x.n FROM dbo.t x WITH ( UPDLOCK ROWLOCK ) LEFT OUTER JOIN dbo.u y WITH ( UPDLOCK ROWLOCK ) ON x.n = y.n",
     "SELECT x.n FROM dbo.t x LEFT OUTER JOIN dbo.u y ON x.n = y.n FOR UPDATE OF x"},
    {"updlock_with_aggregate", "SELECT count(*) FROM dbo.t x WITH ( UPDLOCK ROWLOCK )", "SELECT count(*) FROM dbo.t x"},
    {"index_hint", "SELECT n FROM dbo.t WITH ( INDEX=Itabc001_2a) ORDER BY n", "SELECT n FROM dbo.t ORDER BY n"},
    {"nolock", "SELECT count(*) FROM dbo.t (NOLOCK)", "SELECT count(*) FROM dbo.t"},
    {"option", "SELECT n FROM dbo.t WHERE n > 0 OPTION (FAST 10,FORCE ORDER) ", "SELECT n FROM dbo.t WHERE n > 0"},
    {"join_hint", "SELECT x.n FROM dbo.t x LEFT HASH JOIN dbo.u y ON x.n = y.n",
     "SELECT x.n FROM dbo.t x LEFT JOIN dbo.u y ON x.n = y.n"},
    {"lock_exclusive", "SELECT count(*) from dbo.t (TABLOCKX) where 1=2", "LOCK TABLE dbo.t IN EXCLUSIVE MODE"},
    {"lock_share", "SELECT count(*) from dbo.t (TABLOCK) where 1=2", "LOCK TABLE dbo.t IN SHARE MODE"},
    {"create_types_primary",
     "CREATE TABLE dbo.t (c TINYINT NOT NULL,d FLOAT NOT NULL,e DATETIME NOT NULL,f BINARY(9) NOT NULL,"
     "g VARBINARY(14) NOT NULL) ON [PRIMARY]",
     "CREATE TABLE dbo.t (c smallint CHECK (c BETWEEN 0 AND 255) NOT NULL,d float8 NOT NULL,e timestamp(3) NOT "
     "NULL,f bytea NOT NULL,g bytea NOT NULL)"},
    {"create_filegroup", "CREATE TABLE dbo.t (n INTEGER NOT NULL) ON userspace1",
     "CREATE TABLE dbo.t (n INTEGER NOT NULL) TABLESPACE userspace1"},
    {"create_index", "CREATE UNIQUE CLUSTERED INDEX Itabc001_1a ON dbo.t (n,m) WITH FILLFACTOR=80 ON [PRIMARY]",
     "CREATE UNIQUE INDEX Itabc001_1a ON dbo.t (n,m) WITH (fillfactor=80)"},
    {"create_nonclustered", "CREATE NONCLUSTERED INDEX Itabc001_2a ON dbo.t (m)",
     "CREATE INDEX Itabc001_2a ON dbo.t (m)"},
    {"string_plus_keeps_char_blanks", "SELECT a + b FROM dbo.t", "SELECT rpad(a, 5) || b FROM dbo.t"},
    {"string_plus_literal", "SELECT b + 'x' + b FROM dbo.t", "SELECT b || 'x' || b FROM dbo.t"},
    {"numeric_plus", "SELECT n + m + 1 FROM dbo.t WHERE n + 1 > m", "SELECT n + m + 1 FROM dbo.t WHERE n + 1 > m"},
    {"literals_untouched", "SELECT 'WITH ( UPDLOCK ) (NOLOCK) a + b' FROM dbo.t",
     "SELECT 'WITH ( UPDLOCK ) (NOLOCK) a + b' FROM dbo.t"},
    {"top_untouched", "SELECT TOP 1 n FROM dbo.t", "SELECT TOP 1 n FROM dbo.t"},
};

class Translate : public ::testing::TestWithParam<Case> {};

TEST_P(Translate, TextForPostgreSql) {
  EXPECT_EQ(translate_sql(GetParam().in, fixed_columns, nullptr), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Msql, Translate, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The translated texts on PostgreSQL through the stand-in: the rows SQL
// Server's meaning gives.
class TranslateRuns : public Msql {};

TEST_F(TranslateRuns, TranslatedTextsGiveSqlServersRows) {
  table("tr", "k int PRIMARY KEY, a char(5), b varchar(10), n int",
        "INSERT INTO dbo.tr VALUES (1, 'ab', 'xy', 1), (2, 'cd', NULL, 2);");
  SQLHDBC group = open("mgrp", "mgrp");
  ASSERT_NE(group, 0);
  struct Row {
    const char* sql;
    const char* expect;  // the rows, "|" between columns, "\n" after each
    bool on_group = false;
  } rows[] = {
      // CHAR blanks kept, NULL concatenates to NULL
      {"SELECT a + b + '.' FROM tr ORDER BY k", "ab   xy.\n<null>\n"},
      {"SELECT n + k FROM tr WITH ( UPDLOCK ROWLOCK  FASTFIRSTROW) WHERE k = 1", "2\n"},
      {"SELECT x.k FROM tr x WITH ( UPDLOCK ROWLOCK ) LEFT OUTER JOIN tr y WITH ( UPDLOCK ROWLOCK ) ON x.k = y.n ORDER BY x.k",
       "1\n2\n"},
      {"SELECT count(*) FROM tr (NOLOCK)", "2\n"},
      {"SELECT k FROM tr WHERE k > 0 ORDER BY k OPTION (FAST 1) ", "1\n2\n"},
      {"SELECT x.k FROM tr x LEFT MERGE JOIN tr y ON x.k = y.n + 1 ORDER BY x.k", "1\n2\n"},
      {"SELECT count(*) from tr (TABLOCKX) where 1=2", "", true},
      {"CREATE TABLE dbo.tr2 (c TINYINT NOT NULL,e DATETIME NOT NULL,f VARBINARY(14) NOT NULL) ON [PRIMARY]", "", true},
      {"CREATE UNIQUE CLUSTERED INDEX Itr2_1a ON dbo.tr2 (c) WITH FILLFACTOR=80 ON [PRIMARY]", "", true},
  };
  mpsql("DROP TABLE IF EXISTS dbo.tr2;");
  must("SET LOCK_TIMEOUT 5000", group);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sql);
    if (r.on_group) commit();  // the group's table lock waits for no reader
    SQLHSTMT s = stmt(r.on_group ? group : 0);
    ASSERT_EQ(SQLExecDirect(s, T(r.sql), SQL_NTS), SQL_SUCCESS) << stmt_error(s).message;
    std::string got;
    char buf[64];
    SQLLEN ind = 0;
    SQLSMALLINT cols = 0;
    if (std::string(r.sql).rfind("SELECT", 0) == 0 && std::strstr(r.sql, "1=2") == nullptr) {
      SQLBindCol(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
      while (SQLFetch(s) == SQL_SUCCESS) got += (ind == SQL_NULL_DATA ? std::string("<null>") : std::string(buf)) + "\n";
    }
    (void)cols;
    EXPECT_EQ(got, r.expect);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  commit(group);
  // TINYINT holds 0 .. 255 only, as SQL Server's does
  int status = 0;
  mpsql("INSERT INTO dbo.tr2 VALUES (255, now(), '\\x01');", &status);
  EXPECT_EQ(status, 0);
  mpsql("INSERT INTO dbo.tr2 VALUES (256, now(), '\\x01');", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(mpsql("SELECT reloptions FROM pg_class WHERE relname = 'itr2_1a';"), "{fillfactor=80}\n");
}

// Where PostgreSQL still differs from SQL Server on CHAR: a byte below the
// blank sorts after the blank-padded shorter value in SQL Server, PostgreSQL
// drops the trailing blanks and sorts it after.
TEST_F(TranslateRuns, PostgreSqlCharDifferences) {
  table("tc", "k int PRIMARY KEY, a char(3)", "INSERT INTO dbo.tc VALUES (1, 'a'), (2, E'a\\001');");
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT k FROM tc ORDER BY a"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER k = 0;
  SQLLEN ind = 0;
  SQLBindCol(s, 1, SQL_C_LONG, &k, 4, &ind);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  EXPECT_EQ(k, 1);  // SQL Server, comparing 'a  ' with 'a\001', gives 2 first
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  // substring of a CHAR value: PostgreSQL's result has no trailing blanks
  s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT '<' + substring(a, 1, 3) + '>' FROM tc WHERE k = 1"), SQL_NTS), SQL_SUCCESS);
  char buf[16] = {0};
  SQLBindCol(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  EXPECT_STREQ(buf, "<a>");  // SQL Server: "<a  >"
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
}  // namespace msqlodbc_test

namespace msqlodbc_test {
namespace {

// A "+" beside a parameter marker joins texts when the parameter is bound
// as text, and adds when it is bound as a number.
TEST_F(TranslateRuns, BoundTypesDecideAPlusBesideAMarker) {
  table("tq", "k int PRIMARY KEY, b varchar(10)", "INSERT INTO dbo.tq VALUES (1, 'xy'), (2, 'x1');");
  struct Case {
    const char* sql;
    SQLSMALLINT c_type;
    const char* expect;
  } cases[] = {
      {"SELECT k FROM tq WHERE b = ? + 'y'", SQL_C_CHAR, "1"},
      {"SELECT k FROM tq WHERE k = ? + 1", SQL_C_LONG, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLPrepare(s, T(c.sql), SQL_NTS), SQL_SUCCESS);
    char text[8] = "x";
    SQLINTEGER number = 1;
    SQLLEN ind = c.c_type == SQL_C_CHAR ? 1 : 0;
    if (c.c_type == SQL_C_CHAR)
      ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, text, 8, &ind), SQL_SUCCESS);
    else
      ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &number, 4, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << stmt_error(s).message;
    char buf[16] = {0};
    SQLLEN bind = 0;
    SQLBindCol(s, 1, SQL_C_CHAR, buf, sizeof buf, &bind);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    EXPECT_STREQ(buf, c.expect);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

}  // namespace
}  // namespace msqlodbc_test
