// The DB2 CLI stand-in's deliveries from the PostgreSQL test cluster:
// DB2's buffer rules, row arrays of every type, held cursors, sets read
// whole and reals read back exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/db2cli/test/db2cli_fixture.h"
#include "test/support/kse_key_cases.h"

namespace db2cli_test {
namespace {

// ---- buffers

TEST_F(Db, CharacterBytesAndExtremeBinds) {
  must("CREATE TABLE IF NOT EXISTS kgrp.buf_chr (k int, c char(10))");
  must("DELETE FROM kgrp.buf_chr");
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLPrepare(s, T("INSERT INTO kgrp.buf_chr VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER k = 0;
  char value[10];
  SQLLEN len = 10;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, &k, 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, value, 10, &len), SQL_SUCCESS);
  std::vector<std::string> rows;
  for (int i = 0; i < 13; ++i) {
    std::string v(10, ' ');
    for (int j = 0; j < 10; ++j) v[j] = static_cast<char>(0x80 + i * 10 + j);  // 0x80 .. 0xFF
    if (i == 12) v = "abc       ";
    rows.push_back(v);
    memcpy(value, v.data(), 10);
    k = i;
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
  }
  SQLFreeStmt(s, SQL_DROP);
  commit();

  // every byte comes back, unterminated, the buffer beyond untouched
  s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT k, c FROM kgrp.buf_chr ORDER BY k"), SQL_NTS), SQL_SUCCESS);
  char out[12];
  SQLLEN out_len = 0;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &k, 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, out, 10, &out_len), SQL_SUCCESS);
  for (size_t i = 0; i < rows.size(); ++i) {
    memset(out, 'X', sizeof out);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << error_of(0, 0, s).message;
    EXPECT_EQ(out_len, 10);
    EXPECT_EQ(std::string(out, 10), rows[i]) << i;
    EXPECT_EQ(std::string(out + 10, 2), "XX");
  }
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA_FOUND);
  SQLFreeStmt(s, SQL_DROP);

  // ten zero bytes bind below every row (the parameter ends at its first
  // zero byte), ten 0xFF bytes above every row
  struct Bound {
    char fill;
    const char* op;
    const char* count;
  } cases[] = {{'\0', ">", "13"}, {'\0', "<=", "0"}, {'\xff', "<", "13"}, {'\xff', ">=", "0"}};
  for (const Bound& b : cases) {
    s = stmt();
    std::string sql = std::string("SELECT count(*) FROM kgrp.buf_chr WHERE c ") + b.op + " ?";
    memset(value, b.fill, 10);
    len = 10;
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, value, 10, &len), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, T(sql.c_str()), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, s).message;
    EXPECT_EQ(std::to_string(fetch_int(s)), b.count) << sql << " fill " << int(b.fill);
    SQLFreeStmt(s, SQL_DROP);
  }
  // CHAR(n) comparisons ignore trailing blanks, as DB2's padded ones do
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.buf_chr WHERE c = 'abc'"), "1\n");
}

// The lowest value of a key range (the column filled with zero bytes) is
// below every stored text, an all-blank one included, whichever side of the
// comparison it is on and whatever form the key comparison is written in.
TEST_F(Db, LowestValueIsBelowBlankTexts) {
  must("CREATE TABLE IF NOT EXISTS kgrp.low_chr (k int, c char(10))");
  must("DELETE FROM kgrp.low_chr");
  must("INSERT INTO kgrp.low_chr VALUES (1, ''), (2, '          '), (3, 'abc'), (4, ' x')");
  commit();
  struct Form {
    const char* where;  // ? are lowest values, except where `key` says
    const char* count;
  } forms[] = {
      {"c > ?", "4"},  {"c >= ?", "4"}, {"c < ?", "0"},  {"c <= ?", "0"}, {"c = ?", "0"}, {"c <> ?", "4"},
      {"? < c", "4"},  {"? <= c", "4"}, {"? > c", "0"},  {"? >= c", "0"}, {"? = c", "0"}, {"? != c", "4"},
      // (c, k) > (lowest, 0) and >= in the nested, filter and key-start forms
      {"(c > ? OR c = ? AND (k > 0))", "4"},
      {"(c >= ? AND NOT(c = ? AND (k <= 0)))", "4"},
      {"(c >= ? AND NOT(c = ? AND (k < 0)))", "4"},
      {"(c >= ? AND (c > ? OR (k >= 0)) AND ( ( c <> ? OR k <> 0 ) ))", "4"},
      // (c, k) < (lowest, 9): nothing
      {"(c <= ? AND NOT(c = ? AND (k >= 9)))", "0"},
      {"c BETWEEN ? AND 'zzz'", "4"},
  };
  for (const Form& f : forms) {
    for (bool prepared : {false, true}) {
      SQLHSTMT s = stmt();
      std::string sql = std::string("SELECT count(*) FROM kgrp.low_chr WHERE ") + f.where;
      char low[4][10];
      memset(low, 0, sizeof low);
      SQLLEN len[4] = {10, 10, 10, 10};
      for (SQLUSMALLINT i = 0; i < 4; ++i)
        ASSERT_EQ(SQLBindParameter(s, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, low[i], 10, &len[i]),
                  SQL_SUCCESS);
      if (prepared) {
        ASSERT_EQ(SQLPrepare(s, T(sql.c_str()), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, s).message;
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << sql << ": " << error_of(0, 0, s).message;
      } else {
        ASSERT_EQ(SQLExecDirect(s, T(sql.c_str()), SQL_NTS), SQL_SUCCESS) << sql << ": " << error_of(0, 0, s).message;
      }
      EXPECT_EQ(std::to_string(fetch_int(s)), f.count) << sql;
      if (prepared) {
        // the same statement with blanks compares as PostgreSQL does
        SQLFreeStmt(s, SQL_CLOSE);
        memset(low, ' ', sizeof low);
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << sql << ": " << error_of(0, 0, s).message;
        std::string blanks = sql;
        for (size_t q = blanks.find('?'); q != std::string::npos; q = blanks.find('?'))
          blanks.replace(q, 1, "'          '::char(10)");
        EXPECT_EQ(std::to_string(fetch_int(s)) + "\n", ksetest::psql(blanks)) << sql;
      }
      SQLFreeStmt(s, SQL_DROP);
    }
  }
  // a zero byte given as SQL_NTS ends an empty text, not a lowest value
  SQLHSTMT s = stmt();
  char empty[10] = {0};
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, empty, 10, &nts), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, T("SELECT count(*) FROM kgrp.low_chr WHERE c = ?"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(fetch_int(s), 2);
  SQLFreeStmt(s, SQL_DROP);

  // rows of a parameter array with and without lowest values: 4 + 1 rows
  s = stmt();
  char values[3][10];
  memset(values, 0, sizeof values);
  memcpy(values[1], "a         ", 10);
  SQLLEN lens[3] = {10, 10, 10};
  EXPECT_EQ(array_row_count(s, "UPDATE kgrp.low_chr SET k = k WHERE c > ?", 3, SQL_C_CHAR, SQL_CHAR, values, 10, lens),
            9);
  SQLFreeStmt(s, SQL_DROP);
}

// A null fetched into a column bound without an indicator has nowhere to
// go: the fetch fails with 22002 and leaves the buffer as it was.
TEST_F(Db, NullWithoutIndicatorIsAnError) {
  for (bool block : {false, true}) {
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 2), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, T("SELECT v, t FROM (VALUES (1, 'a'), (NULL, NULL)) x(v, t) ORDER BY v"), SQL_NTS),
              SQL_SUCCESS);
    SQLINTEGER v[2] = {-5, -5};
    char t[2][4];
    memset(t, 'X', sizeof t);
    SQLLEN t_ind[2] = {0, 0};
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, v, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, t, 4, t_ind), SQL_SUCCESS);
    SQLULEN got = 0;
    if (block) {
      EXPECT_EQ(SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr), SQL_ERROR);
    } else {
      ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
      EXPECT_EQ(v[0], 1);
      v[0] = -5;
      EXPECT_EQ(SQLFetch(s), SQL_ERROR);
    }
    Error e = error_of(0, 0, s);
    EXPECT_EQ(e.sqlstate, "22002") << block;
    EXPECT_EQ(e.sqlcode, -305) << block;
    EXPECT_EQ(v[block ? 1 : 0], -5) << block;
    SQLFreeStmt(s, SQL_DROP);
  }
  // with an indicator the null is reported there
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT NULL::int"), SQL_NTS), SQL_SUCCESS);
  SQLLEN ind = 0;
  fetch_int(s, &ind);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  SQLFreeStmt(s, SQL_DROP);
}

// A block is handed out a column at a time, and stops at its first row
// that cannot be handed out (an integer too large for its buffer, a null
// without an indicator): the rows before it are delivered, the diagnostic
// is that row's first column's, and the next fetch goes on after it.
TEST_F(Db, ABlockStopsAtItsFirstRowThatCannotBeHandedOut) {
  struct Case {
    const char* values;  // (o, v, t) rows
    const char* sqlstate;
    int delivered;     // rows before the bad one
    int32_t after;     // v of the next fetch's first row (0: no more rows)
    SQLRETURN next;    // what the next fetch answers
  } cases[] = {
      {"(1, 1, 'a'), (2, 2, 'b'), (3, 3000000000, 'c'), (4, 4, 'd')", "22003", 2, 4, SQL_SUCCESS},
      // the earlier row's null, not the later row's number of the first column
      {"(1, 1, 'a'), (2, 2, NULL), (3, 3, 'c'), (4, 3000000000, 'd')", "22002", 1, 3, SQL_ERROR},
      // one row, both columns bad: the first column's
      {"(1, 1, 'a'), (2, -3000000000, NULL), (3, 7, 'c')", "22003", 1, 7, SQL_SUCCESS},
      {"(1, 1, NULL), (2, 2, 'b')", "22002", 0, 2, SQL_SUCCESS},
      {"(1, 5, 'a'), (2, 6, 'b'), (3, 7, NULL)", "22002", 2, 0, SQL_NO_DATA_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 4), SQL_SUCCESS);
    const std::string sql =
        std::string("SELECT v::bigint, t FROM (VALUES ") + c.values + ") x(o, v, t) ORDER BY o";
    ASSERT_EQ(SQLExecDirect(s, T(sql.c_str()), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, s).message;
    SQLINTEGER v[4] = {-5, -5, -5, -5};
    char t[4][2];
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, v, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, t, 2, nullptr), SQL_SUCCESS);
    SQLULEN got = 9;
    EXPECT_EQ(SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr), SQL_ERROR);
    EXPECT_EQ(error_of(0, 0, s).sqlstate, c.sqlstate);
    for (int i = 0; i < 4; ++i) {
      if (i < c.delivered)
        EXPECT_NE(v[i], -5) << i;
      else
        EXPECT_EQ(v[i], -5) << i;  // the bad row and those after it stay as they were
    }
    got = 9;
    v[0] = -5;
    EXPECT_EQ(SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr), c.next);
    EXPECT_EQ(v[0], c.after ? c.after : -5);
    SQLFreeStmt(s, SQL_DROP);
  }
}

TEST_F(Db, DatesAndTimestampsRoundTrip) {
  must("CREATE TABLE IF NOT EXISTS kgrp.buf_dt (k int, d date, t timestamp)");
  must("DELETE FROM kgrp.buf_dt");
  const DATE_STRUCT dates[] = {{1, 1, 1}, {9999, 12, 31}, {2038, 1, 19}};
  const TIMESTAMP_STRUCT stamps[] = {
      {1, 1, 1, 0, 0, 0, 0}, {9999, 12, 31, 23, 59, 59, 999999000}, {2038, 1, 19, 3, 14, 7, 0}};
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLPrepare(s, T("INSERT INTO kgrp.buf_dt VALUES (?, ?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER k;
  DATE_STRUCT d;
  TIMESTAMP_STRUCT t;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, &k, 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_DATE, SQL_DATE, 10, 0, &d, sizeof d, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 26, 6, &t, sizeof t, nullptr),
            SQL_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    k = i;
    d = dates[i];
    t = stamps[i];
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
  }
  SQLFreeStmt(s, SQL_DROP);
  commit();
  EXPECT_EQ(ksetest::psql("SELECT d, t FROM kgrp.buf_dt ORDER BY k"),
            "0001-01-01|0001-01-01 00:00:00\n9999-12-31|9999-12-31 23:59:59.999999\n2038-01-19|2038-01-19 03:14:07\n");
  s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT d, t FROM kgrp.buf_dt ORDER BY k"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_DATE, &d, sizeof d, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_TIMESTAMP, &t, sizeof t, nullptr), SQL_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    EXPECT_EQ(memcmp(&d, &dates[i], sizeof d), 0) << i;
    EXPECT_EQ(t.year, stamps[i].year);
    EXPECT_EQ(t.month, stamps[i].month);
    EXPECT_EQ(t.day, stamps[i].day);
    EXPECT_EQ(t.hour, stamps[i].hour);
    EXPECT_EQ(t.second, stamps[i].second);
    EXPECT_EQ(t.fraction, stamps[i].fraction);
  }
  SQLFreeStmt(s, SQL_DROP);
}

// Rows of every buffer type come a column at a time out of a block: each
// row's value or null lands in its own element, extremes and blanks intact,
// also in a last block that is not full.
TEST_F(Db, EveryTypeKeepsItsRowsAndNullsInARowset) {
  const char* text =
      "SELECT s::smallint, l::int, c::char(8), d, t, r FROM (VALUES "
      "(1, -32768, -2147483648, 'ab'::char(8), '0001-01-01'::date, '9999-12-31 23:59:59'::timestamp, "
      "'-0'::float8), "
      "(2, NULL, NULL, NULL, NULL, NULL, NULL), "
      "(3, 32767, 2147483647, ''::char(8), '9999-12-31', '0001-01-01 00:00:00', 1.7976931348623157e308), "
      "(4, 0, -1, 'zzzzzzzz', NULL, '2000-02-29 12:34:56', NULL), "
      "(5, NULL, 0, NULL, '2000-02-29', NULL, 4.9406564584124654e-324)) v(n, s, l, c, d, t, r) ORDER BY n";
  struct Row {
    bool s_null, l_null, c_null, d_null, t_null, r_null;
    SQLSMALLINT s;
    SQLINTEGER l;
    const char* c;
    DATE_STRUCT d;
    TIMESTAMP_STRUCT t;
    double r;
  };
  const Row want[] = {
      {false, false, false, false, false, false, -32768, INT32_MIN, "ab      ", {1, 1, 1}, {9999, 12, 31, 23, 59, 59, 0},
       -0.0},
      {true, true, true, true, true, true, 0, 0, "", {}, {}, 0},
      {false, false, false, false, false, false, 32767, INT32_MAX, "        ", {9999, 12, 31}, {1, 1, 1, 0, 0, 0, 0},
       1.7976931348623157e308},
      {false, false, false, true, false, true, 0, -1, "zzzzzzzz", {}, {2000, 2, 29, 12, 34, 56, 0}, 0},
      {true, false, true, false, true, false, 0, 0, "", {2000, 2, 29}, {}, 4.9406564584124654e-324}};
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, T(text), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, s).message;
  SQLSMALLINT sv[3];
  SQLINTEGER lv[3];
  char cv[3][8];
  DATE_STRUCT dv[3];
  TIMESTAMP_STRUCT tv[3];
  double rv[3];
  SQLLEN ind[6][3];
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SHORT, sv, 2, ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_LONG, lv, 4, ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 3, SQL_C_CHAR, cv, 8, ind[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 4, SQL_C_DATE, dv, sizeof dv[0], ind[3]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 5, SQL_C_TIMESTAMP, tv, sizeof tv[0], ind[4]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 6, SQL_C_DOUBLE, rv, 8, ind[5]), SQL_SUCCESS);
  size_t row = 0;
  SQLULEN got = 0;
  std::vector<SQLULEN> blocks;
  while (SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr) == SQL_SUCCESS) {
    blocks.push_back(got);
    for (SQLULEN i = 0; i < got && row < std::size(want); ++i, ++row) {
      SCOPED_TRACE(row);
      const Row& w = want[row];
      EXPECT_EQ(ind[0][i], w.s_null ? SQL_NULL_DATA : 2);
      if (!w.s_null) {
        EXPECT_EQ(sv[i], w.s);
      }
      EXPECT_EQ(ind[1][i], w.l_null ? SQL_NULL_DATA : 4);
      if (!w.l_null) {
        EXPECT_EQ(lv[i], w.l);
      }
      EXPECT_EQ(ind[2][i], w.c_null ? SQL_NULL_DATA : 8);
      if (!w.c_null) {
        EXPECT_EQ(std::string(cv[i], 8), w.c);
      }
      EXPECT_EQ(ind[3][i], w.d_null ? SQL_NULL_DATA : static_cast<SQLLEN>(sizeof(DATE_STRUCT)));
      if (!w.d_null) {
        EXPECT_EQ(memcmp(&dv[i], &w.d, sizeof w.d), 0) << dv[i].year << "-" << dv[i].month;
      }
      EXPECT_EQ(ind[4][i], w.t_null ? SQL_NULL_DATA : static_cast<SQLLEN>(sizeof(TIMESTAMP_STRUCT)));
      if (!w.t_null) {
        EXPECT_EQ(tv[i].year, w.t.year);
        EXPECT_EQ(tv[i].day, w.t.day);
        EXPECT_EQ(tv[i].hour, w.t.hour);
        EXPECT_EQ(tv[i].second, w.t.second);
      }
      EXPECT_EQ(ind[5][i], w.r_null ? SQL_NULL_DATA : 8);
      if (!w.r_null) {
        EXPECT_EQ(memcmp(&rv[i], &w.r, 8), 0) << rv[i];
      }
    }
  }
  EXPECT_EQ(row, std::size(want));
  EXPECT_EQ(blocks, (std::vector<SQLULEN>{3, 2}));
  SQLFreeStmt(s, SQL_DROP);
}

TEST_F(Db, SumPastInt32IntoALongIsAnError) {
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT sum(v) FROM (VALUES (2147483647), (1)) x(v)"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER v = 12345;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &v, 4, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(s), SQL_ERROR);
  EXPECT_EQ(v, 12345);  // never a wrapped number
  Error e = error_of(0, 0, s);
  EXPECT_EQ(e.sqlstate, "22003");
  EXPECT_EQ(e.sqlcode, -802);
  SQLFreeStmt(s, SQL_DROP);
}

TEST_F(Db, HeldCursorSurvivesCommitOthersClose) {
  must("CREATE TABLE IF NOT EXISTS kgrp.cur_hold AS SELECT g AS k FROM generate_series(1, 1000) g");
  commit();
  for (bool hold : {true, false}) {
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLSetStmtOption(s, SQL_CURSOR_HOLD, hold ? 1 : 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 7), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, T("SELECT k FROM kgrp.cur_hold ORDER BY k"), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER k[7];
    SQLLEN ind[7];
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, k, 4, ind), SQL_SUCCESS);
    SQLINTEGER expect = 1;
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
      EXPECT_EQ(k[0], expect++);
    }
    commit();
    if (!hold) {
      EXPECT_EQ(SQLFetch(s), SQL_ERROR);
      EXPECT_EQ(error_of(0, 0, s).sqlstate, "24000");
      SQLFreeStmt(s, SQL_DROP);
      continue;
    }
    SQLULEN got = 0;
    SQLUSMALLINT status[7];
    int rest = 0;
    SQLRETURN r;
    while ((r = SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, status)) == SQL_SUCCESS) {
      for (SQLULEN i = 0; i < got; ++i) EXPECT_EQ(k[i], expect++);
      rest += static_cast<int>(got);
    }
    EXPECT_EQ(r, SQL_NO_DATA_FOUND);
    EXPECT_EQ(rest, 990);
    SQLFreeStmt(s, SQL_DROP);
  }
}

// MAX_ROWS bounds the rows of a result set, single and block fetches alike
// (the data source's cursor does not apply it).
TEST_F(Db, MaxRowsBoundsEveryFetch) {
  for (SQLULEN rowset : {SQLULEN{1}, SQLULEN{3}}) {
    SCOPED_TRACE(rowset);
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, rowset), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtOption(s, SQL_MAX_ROWS, 2), SQL_SUCCESS);
    SQLINTEGER g[3];
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, g, 4, nullptr), SQL_SUCCESS);
    for (int run = 0; run < 2; ++run) {  // a new execution hands out its own two
      ASSERT_EQ(SQLExecDirect(s, T("SELECT g FROM generate_series(1, 5000) g"), SQL_NTS), SQL_SUCCESS);
      SQLULEN total = 0, got = 0;
      if (rowset == 1) {
        while (SQLFetch(s) == SQL_SUCCESS) ++total;
      } else {
        while (SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr) == SQL_SUCCESS) total += got;
      }
      EXPECT_EQ(total, 2u);
      EXPECT_EQ(g[0], rowset == 1 ? 2 : 1);
    }
    SQLFreeStmt(s, SQL_DROP);
  }
}

TEST_F(Db, LargeSelectComesInBlocks) {
  // the data source's cursor serves the rows: a second statement sees it open
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 100), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, T("SELECT g FROM generate_series(1, 200000) g"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER g[100];
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, g, 4, nullptr), SQL_SUCCESS);
  SQLULEN got = 0;
  ASSERT_EQ(SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, 100u);
  SQLHSTMT q = stmt();
  ASSERT_EQ(SQLExecDirect(q, T("SELECT count(*) FROM pg_cursors"), SQL_NTS), SQL_SUCCESS);
  EXPECT_GE(fetch_int(q), 1);
  SQLFreeStmt(q, SQL_DROP);
  SQLFreeStmt(s, SQL_DROP);
}

// A result known to have at most a few rows is read whole, without a
// cursor of the data source; it still survives a commit when held, and the
// same prepared statement without that knowledge reads in blocks again.
TEST_F(Db, SmallResultIsReadWholeOthersInBlocks) {
  must("CREATE TABLE IF NOT EXISTS kgrp.small_res AS SELECT g AS k FROM generate_series(1, 5000) g");
  commit();
  auto open_cursors = [this]() { return cursors_open(stmt()); };
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLSetStmtOption(s, SQL_CURSOR_HOLD, 1), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWS_AT_MOST, 5), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s, T("SELECT k FROM kgrp.small_res WHERE k > ? ORDER BY k"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER from = 4995, k = 0;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &from, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &k, 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  EXPECT_EQ(k, 4996);
  EXPECT_EQ(open_cursors(), 0);
  commit();
  for (SQLINTEGER expect = 4997; expect <= 5000; ++expect) {
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << error_of(0, 0, s).message;
    EXPECT_EQ(k, expect);
  }
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA_FOUND);
  // unknown size again: the rows come through a cursor, not all at once
  ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWS_AT_MOST, 0), SQL_SUCCESS);
  from = 0;
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  EXPECT_EQ(k, 1);
  EXPECT_GE(open_cursors(), 1);
  SQLFreeStmt(s, SQL_DROP);
  commit();
}

// A result of one row at most is read whole with its values written into
// the text by the data source's driver, as a text read through a cursor
// is, instead of prepared on the server: every key finds what it finds
// through a cursor (a text with blanks after it, a quote or a backslash
// stays one value, a text that reads like SQL finds nothing), and the same
// prepared statement switched between the two ways reads right each time.
TEST_F(Db, OneRowResultFindsWhatACursorFinds) {
  must("CREATE TABLE IF NOT EXISTS kgrp.one_row_keys (k CHAR(8) NOT NULL PRIMARY KEY, g INTEGER NOT NULL)");
  must("DELETE FROM kgrp.one_row_keys");
  must(std::string("INSERT INTO kgrp.one_row_keys VALUES ") + ksetest::kKeyCaseRows);
  commit();
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLPrepare(s, T("SELECT g FROM kgrp.one_row_keys WHERE k = ? AND g >= ?"), SQL_NTS), SQL_SUCCESS);
  char key[32] = "";
  SQLINTEGER least = 0, g = 0;
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 8, 0, key, sizeof key, &nts), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &least, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &g, 4, nullptr), SQL_SUCCESS);
  for (SQLULEN at_most : {1, 0, 1}) {
    ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWS_AT_MOST, at_most), SQL_SUCCESS);
    for (const ksetest::KeyCase& c : ksetest::kKeyCases) {
      std::snprintf(key, sizeof key, "%s", c.key);
      least = c.least;
      g = 0;
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << c.key << " " << error_of(0, 0, s).message;
      EXPECT_EQ(SQLFetch(s), c.g ? SQL_SUCCESS : SQL_NO_DATA_FOUND) << c.key << " rows at most " << at_most;
      EXPECT_EQ(g, c.g) << c.key << " rows at most " << at_most;
      SQLFreeStmt(s, SQL_CLOSE);
    }
  }
  SQLFreeStmt(s, SQL_DROP);
  commit();
}

// A select whose caller expects few rows (FEW_ROWS_LIKELY) is read whole,
// without a cursor of the data source, while its result fits one block (the
// data source's Fetch, 1000 rows); a result of more rows is read again
// through a cursor, every row once, and so is the text from then on.
// Setting the option again, or another text, tries whole again.
TEST_F(Db, FewRowsLikelyAreReadWholeUntilAResultPassesOneBlock) {
  must("CREATE TABLE IF NOT EXISTS kgrp.few_rows AS SELECT g FROM generate_series(1, 5000) g");
  commit();
  const char* grouped = "SELECT g % ?, COUNT(*) FROM kgrp.few_rows GROUP BY 1 ORDER BY 1";
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLSetStmtOption(s, SQL_FEW_ROWS_LIKELY, 1), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 100), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s, T(grouped), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER groups = 0, key[100], count[100];
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &groups, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, key, 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_LONG, count, 4, nullptr), SQL_SUCCESS);
  struct Case {
    SQLINTEGER groups;
    bool whole;  // read without a cursor of the data source
    bool again;  // the option set again first
  } cases[] = {{6, true, false}, {1000, true, false}, {1001, false, false}, {6, false, false},
               {2500, false, true}, {7, false, false}, {7, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    if (c.again) {
      ASSERT_EQ(SQLSetStmtOption(s, SQL_FEW_ROWS_LIKELY, 1), SQL_SUCCESS);
    }
    groups = c.groups;
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
    EXPECT_EQ(cursors_open(stmt()) == 0, c.whole);
    SQLINTEGER expect = 0, total = 0;
    SQLULEN got = 0;
    while (SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr) == SQL_SUCCESS)
      for (SQLULEN i = 0; i < got; ++i, ++expect) {
        ASSERT_EQ(key[i], expect);
        total += count[i];
      }
    EXPECT_EQ(expect, c.groups);
    EXPECT_EQ(total, 5000);
  }
  SQLFreeStmt(s, SQL_DROP);
  // a direct text, and a text that keeps its own limit (read through the
  // cursor, never limited to one block)
  struct Direct {
    const char* text;
    bool whole;
    SQLINTEGER rows;
  } directs[] = {
      {"SELECT g % 9, COUNT(*) FROM kgrp.few_rows GROUP BY 1 ORDER BY 1", true, 9},
      {"SELECT g % 2000 FROM kgrp.few_rows GROUP BY 1 ORDER BY 1 FETCH FIRST 1500 ROWS ONLY", false, 1500},
  };
  for (const Direct& d : directs) {
    SCOPED_TRACE(d.text);
    s = stmt();
    ASSERT_EQ(SQLSetStmtOption(s, SQL_FEW_ROWS_LIKELY, 1), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, T(d.text), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, s).message;
    EXPECT_EQ(cursors_open(stmt()) == 0, d.whole);
    SQLINTEGER rows = 0;
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, key, 4, nullptr), SQL_SUCCESS);
    while (SQLFetch(s) == SQL_SUCCESS) ++rows;
    EXPECT_EQ(rows, d.rows);
    SQLFreeStmt(s, SQL_DROP);
    commit();
  }
}

// An ordered select whose rows MAX_ROWS bounds to one block at most is read
// whole under that limit, without a cursor of the data source to close at
// the next execution: the same rows as through the cursor, a held one still
// there after a commit. A limit past one block and an unordered select
// still come through a cursor.
TEST_F(Db, OrderedSelectBoundedByMaxRowsIsReadWhole) {
  must("CREATE TABLE IF NOT EXISTS kgrp.max_rows_whole AS SELECT g AS k FROM generate_series(1, 5000) g");
  commit();
  struct Case {
    const char* text;
    SQLULEN max_rows;
    bool whole;
  } cases[] = {
      {"SELECT k FROM kgrp.max_rows_whole WHERE k > ? ORDER BY k", 100, true},
      {"SELECT k FROM kgrp.max_rows_whole WHERE k > ? ORDER BY k", 1000, true},
      {"SELECT k FROM kgrp.max_rows_whole WHERE k > ? ORDER BY k", 1001, false},
      {"SELECT k FROM kgrp.max_rows_whole WHERE k > ? ORDER BY k", 0, false},
      {"SELECT k FROM kgrp.max_rows_whole WHERE k > ?", 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.max_rows));
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLSetStmtOption(s, SQL_CURSOR_HOLD, 1), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 100), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(s, T(c.text), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER from = 0, k[100];
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &from, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, k, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtOption(s, SQL_MAX_ROWS, c.max_rows), SQL_SUCCESS);
    // two sets, the second after the last row of the first, as a reader in sets does
    SQLINTEGER expect = 1;
    for (int set = 0; set < 2; ++set) {
      from = expect - 1;
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
      EXPECT_EQ(cursors_open(stmt()) == 0, c.whole);
      commit();  // a held result outlives it, whole or not
      SQLULEN got = 0, total = 0;
      SQLRETURN r;
      while ((r = SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr)) == SQL_SUCCESS) {
        for (SQLULEN i = 0; i < got; ++i)
          if (strstr(c.text, "ORDER BY")) {
            ASSERT_EQ(k[i], expect + static_cast<SQLINTEGER>(total + i));
          }
        total += got;
        if (c.max_rows == 0 && total >= 1500) break;
      }
      if (c.max_rows) {
        EXPECT_EQ(r, SQL_NO_DATA_FOUND) << error_of(0, 0, s).message;
        EXPECT_EQ(total, c.max_rows);
      }
      expect += static_cast<SQLINTEGER>(total);
    }
    SQLFreeStmt(s, SQL_DROP);
    commit();
  }
}

// A set read whole under MAX_ROWS in a unit of work: a set that fails at
// its execution is rolled back alone, the writes before it stay and the
// unit goes on; rows another session commits between two sets are in the
// next; a rolled-back unit leaves the statement usable.
TEST_F(Db, SetReadWholeKeepsTheUnitOfWork) {
  const std::string table = "kgrp.set_unit_rules";
  fresh_table(table, "k int PRIMARY KEY, v int", "SELECT g, g FROM generate_series(1, 300) g");
  SQLHDBC other = open("kgrp");
  ASSERT_NE(other, 0);

  // a write opens the unit of work: every set below runs under a savepoint
  must("UPDATE " + table + " SET v = -1 WHERE k = 1");
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 100), SQL_SUCCESS);
  const std::string text = "SELECT k, 1000 / (k - ?) FROM " + table + " WHERE k > ? ORDER BY k";
  ASSERT_EQ(SQLSetStmtOption(s, SQL_MAX_ROWS, 100), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s, T(text.c_str()), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, s).message;
  SQLINTEGER zero_at = 0, from = 0, k[100], q[100];
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &zero_at, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &from, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, k, 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_LONG, q, 4, nullptr), SQL_SUCCESS);
  // reads the set after `after`: its first key, or 0 when it fails (*state its SQLSTATE)
  auto read_set = [&](SQLINTEGER after, SQLINTEGER fail_at, std::string* state) -> SQLINTEGER {
    from = after;
    zero_at = fail_at;
    if (SQLExecute(s) != SQL_SUCCESS) {
      *state = error_of(0, 0, s).sqlstate;
      return 0;
    }
    SQLULEN got = 0;
    if (SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr) != SQL_SUCCESS || got == 0) {
      *state = error_of(0, 0, s).sqlstate;
      return 0;
    }
    return k[0];
  };
  std::string state;
  EXPECT_EQ(read_set(0, -1, &state), 1) << state;
  EXPECT_EQ(read_set(100, -1, &state), 101) << state;
  EXPECT_EQ(cursors_open(stmt()), 0);

  // the second set divides by zero at key 150
  state.clear();
  EXPECT_EQ(read_set(100, 150, &state), 0);
  EXPECT_EQ(state, "22012");
  must("UPDATE " + table + " SET v = -2 WHERE k = 2");  // the unit of work goes on

  // another session commits a row that belongs to the next set
  must("DELETE FROM " + table + " WHERE k = 101", other);
  commit(other);
  EXPECT_EQ(read_set(100, -1, &state), 102) << state;
  commit();

  // a rolled-back unit of work leaves the statement as it was
  must("UPDATE " + table + " SET v = -3 WHERE k = 3");
  EXPECT_EQ(read_set(200, -1, &state), 201) << state;
  ASSERT_EQ(SQLTransact(env, conn, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(read_set(0, -1, &state), 1) << state;
  commit();

  SQLHSTMT check = stmt(other);
  ASSERT_EQ(SQLExecDirect(check, T(("SELECT count(*) FROM " + table + " WHERE v < 0").c_str()),
                          SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(fetch_int(check), 2);  // both writes, before and after the failed set, not the rolled-back one
  SQLFreeStmt(check, SQL_DROP);
  commit(other);
  SQLFreeStmt(s, SQL_DROP);
  must("DROP TABLE " + table);
  commit();
}

// A select of every column read whole stays prepared between executions;
// when another session adds a column to its table, the next execution
// prepares it again and reads the new column, inside a unit of work whose
// writes stay, as a select through a cursor does.
TEST_F(Db, SetReadWholeGoesOnAfterItsTableGainsAColumn) {
  const std::string table = "kgrp.set_gains_column";
  fresh_table(table, "k int PRIMARY KEY", "SELECT g FROM generate_series(1, 50) g");
  SQLHDBC other = open("kgrp");
  ASSERT_NE(other, 0);
  for (SQLULEN max_rows : {SQLULEN{10}, SQLULEN{0}}) {
    SCOPED_TRACE(max_rows ? "read whole" : "through the cursor");
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLSetStmtOption(s, SQL_MAX_ROWS, max_rows), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(s, T(("SELECT * FROM " + table + " WHERE k > ? ORDER BY k").c_str()), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER from = 0, k = 0, w = 0;
    SQLLEN w_ind = 0;
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &from, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &k, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    EXPECT_EQ(k, 1);
    commit();
    const std::string column = max_rows ? "w" : "w2";
    must("ALTER TABLE " + table + " ADD COLUMN " + column + " int DEFAULT 7", other);
    commit(other);
    must("DELETE FROM " + table + " WHERE k = 20");  // a write of this unit of work before the read
    ASSERT_EQ(SQLBindCol(s, max_rows ? 2 : 3, SQL_C_LONG, &w, 4, &w_ind), SQL_SUCCESS);
    from = 10;
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << error_of(0, 0, s).message;
    EXPECT_EQ(k, 11);
    EXPECT_EQ(w, 7);
    SQLFreeStmt(s, SQL_DROP);
    commit();
    SQLHSTMT check = stmt(other);
    ASSERT_EQ(SQLExecDirect(check, T(("SELECT count(*) FROM " + table + " WHERE k = 20").c_str()), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(fetch_int(check), 0);
    SQLFreeStmt(check, SQL_DROP);
    commit(other);
  }
  must("DROP TABLE " + table);
  commit();
}

// Parameters of a set read whole reach the data source as their values,
// every bit of them, and the set's rows read back by type as through the
// data source's cursor: each row is found by all its values (extremes,
// quotes, backslashes, blanks, dates at the edges, the smallest subnormal
// double), read whole and through the cursor alike.
TEST_F(Db, SetReadWholeFindsRowsByEveryValue) {
  const std::string table = "kgrp.set_by_value";
  fresh_table(table, "k int, i int, si smallint, d float8, r real, s varchar(20), c char(6), dt date, ts timestamp");
  struct Row {
    SQLINTEGER k, i;
    SQLSMALLINT si;
    double d;
    float r;
    const char* s;
    const char* c;
    DATE_STRUCT dt;
    TIMESTAMP_STRUCT ts;
  } rows[] = {
      {1, INT32_MIN, -32768, 0.1, 0.1f, "it's", "a'b", {1, 1, 1}, {1, 1, 1, 0, 0, 0, 0}},
      {2, INT32_MAX, 32767, 1.0 / 3, 1.0f / 3, "back\\slash", "\\", {9999, 12, 31}, {9999, 12, 31, 23, 59, 59, 999999000}},
      {3, 0, 0, 1.7976931348623157e308, 3.4028235e38f, "  lead", "tr  ", {2000, 2, 29}, {1970, 1, 1, 0, 0, 0, 1000}},
      {4, -1, -1, 4.9406564584124654e-324, 1.4e-45f, "x;y--z", " ", {1969, 12, 31}, {2026, 12, 20, 0, 0, 0, 0}},
      {5, 7, 7, -2.2250738585072014e-308, -1.17549435e-38f, "$1$ E'q'", "%_", {1582, 10, 4}, {2000, 1, 1, 12, 0, 0, 0}},
  };
  SQLHSTMT ins = stmt();
  ASSERT_EQ(SQLPrepare(ins, T(("INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").c_str()), SQL_NTS),
            SQL_SUCCESS);
  Row cur{};
  char sbuf[21] = "", cbuf[7] = "";
  SQLLEN slen = 0, clen = 0;
  auto bind_row = [&](SQLHSTMT h, int first) {
    int n = first;
    ASSERT_EQ(SQLBindParameter(h, n++, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &cur.i, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h, n++, SQL_PARAM_INPUT, SQL_C_SHORT, SQL_SMALLINT, 0, 0, &cur.si, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h, n++, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &cur.d, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h, n++, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 0, 0, &cur.r, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h, n++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, sbuf, 20, &slen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h, n++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 6, 0, cbuf, 6, &clen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h, n++, SQL_PARAM_INPUT, SQL_C_DATE, SQL_DATE, 10, 0, &cur.dt, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h, n++, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 26, 6, &cur.ts, 0, nullptr),
              SQL_SUCCESS);
  };
  auto load = [&](const Row& r) {
    cur = r;
    slen = static_cast<SQLLEN>(strlen(r.s));
    memcpy(sbuf, r.s, static_cast<size_t>(slen));
    clen = static_cast<SQLLEN>(strlen(r.c));
    memcpy(cbuf, r.c, static_cast<size_t>(clen));
  };
  ASSERT_EQ(SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &cur.k, 0, nullptr), SQL_SUCCESS);
  bind_row(ins, 2);
  for (const Row& r : rows) {
    load(r);
    ASSERT_EQ(SQLExecute(ins), SQL_SUCCESS) << r.k << ": " << error_of(0, 0, ins).message;
  }
  SQLFreeStmt(ins, SQL_DROP);
  commit();
  must("UPDATE " + table + " SET k = k WHERE k = 0");  // in a unit of work, as a client's reads are

  const std::string text = "SELECT k, i, si, d, r, s, c, dt, ts FROM " + table +
                           " WHERE i = ? AND si = ? AND d = ? AND r = ? AND s = ? AND c = ? AND dt = ? AND ts = ?"
                           " ORDER BY k";
  for (SQLULEN max_rows : {SQLULEN{100}, SQLULEN{0}}) {
    SCOPED_TRACE(max_rows ? "read whole" : "through the cursor");
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLSetStmtOption(s, SQL_MAX_ROWS, max_rows), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(s, T(text.c_str()), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, s).message;
    bind_row(s, 1);
    Row got{};
    char gs[21], gc[7];
    SQLLEN gslen = 0, gclen = 0;
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &got.k, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_LONG, &got.i, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 3, SQL_C_SHORT, &got.si, 2, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 4, SQL_C_DOUBLE, &got.d, 8, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 5, SQL_C_FLOAT, &got.r, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 6, SQL_C_CHAR, gs, 20, &gslen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 7, SQL_C_CHAR, gc, 6, &gclen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 8, SQL_C_DATE, &got.dt, sizeof got.dt, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 9, SQL_C_TIMESTAMP, &got.ts, sizeof got.ts, nullptr), SQL_SUCCESS);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.k);
      load(r);
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
      ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << error_of(0, 0, s).message;
      EXPECT_EQ(got.k, r.k);
      EXPECT_EQ(got.i, r.i);
      EXPECT_EQ(got.si, r.si);
      EXPECT_EQ(memcmp(&got.d, &r.d, 8), 0) << got.d;
      EXPECT_EQ(memcmp(&got.r, &r.r, 4), 0) << got.r;
      EXPECT_EQ(std::string(gs, static_cast<size_t>(gslen)), r.s);
      EXPECT_EQ(std::string(gc, static_cast<size_t>(gclen)), (r.c + std::string(6, ' ')).substr(0, 6));
      EXPECT_EQ(memcmp(&got.dt, &r.dt, sizeof r.dt), 0);
      EXPECT_EQ(got.ts.year, r.ts.year);
      EXPECT_EQ(got.ts.second, r.ts.second);
      EXPECT_EQ(got.ts.fraction, r.ts.fraction);
      EXPECT_EQ(SQLFetch(s), SQL_NO_DATA_FOUND);
    }
    SQLFreeStmt(s, SQL_DROP);
  }
  commit();
  must("DROP TABLE " + table);
  commit();
}

// A real comes as the number its text in the data source reads as, every
// bit of it (extremes, the smallest subnormal, -0, the infinities, NaN),
// into a double and into a float; a decimal's, an integer's and an amount
// of money's ("$1.50") too.
TEST_F(Db, RealsReadBackExactly) {
  const char* text =
      "SELECT v, CASE WHEN n IN (2, 3, 8) THEN NULL ELSE v::real END, 1.5::numeric(10,2), 7, 1.5::money FROM (VALUES (1, 0.1::float8), (2, 1.7976931348623157e308), "
      "(3, 4.9406564584124654e-324), (4, '-0'::float8), (5, 'Infinity'), (6, '-Infinity'), (7, 1.0/3), "
      "(8, -2.2250738585072014e-308), (9, 'NaN'), (10, NULL)) t(n, v) ORDER BY n";
  const double want[] = {0.1, 1.7976931348623157e308, 4.9406564584124654e-324, -0.0, HUGE_VAL, -HUGE_VAL,
                         1.0 / 3, -2.2250738585072014e-308, NAN};
  for (SQLULEN rowset : {SQLULEN{1}, SQLULEN{4}}) {
    SCOPED_TRACE(rowset);
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, rowset), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, T(text), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, s).message;
    double d[4], dec[4], whole[4], money[4];
    float f[4];
    SQLLEN ind[4], find[4];
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_DOUBLE, d, 8, ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_FLOAT, f, 4, find), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 3, SQL_C_DOUBLE, dec, 8, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 4, SQL_C_DOUBLE, whole, 8, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 5, SQL_C_DOUBLE, money, 8, nullptr), SQL_SUCCESS);
    size_t row = 0;
    SQLULEN got = 0;
    while ((rowset == 1 ? (got = 1, SQLFetch(s)) : SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr)) ==
           SQL_SUCCESS) {
      for (SQLULEN i = 0; i < got; ++i, ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(dec[i], 1.5);
        EXPECT_EQ(whole[i], 7.0);
        EXPECT_EQ(money[i], 1.5);
        if (row == 9) {
          EXPECT_EQ(ind[i], SQL_NULL_DATA);
          EXPECT_EQ(find[i], SQL_NULL_DATA);
          continue;
        }
        EXPECT_EQ(ind[i], 8);
        // a real of PostgreSQL cannot hold rows 2, 3 and 8 (they come as nulls)
        const bool real_null = row == 1 || row == 2 || row == 7;
        EXPECT_EQ(find[i], real_null ? SQL_NULL_DATA : 4);
        if (std::isnan(want[row])) {
          EXPECT_TRUE(std::isnan(d[i]));
          EXPECT_TRUE(std::isnan(f[i]));
          continue;
        }
        EXPECT_EQ(memcmp(&d[i], &want[row], 8), 0) << d[i];
        const float as_real = static_cast<float>(want[row]);
        if (!real_null) {
          EXPECT_EQ(memcmp(&f[i], &as_real, 4), 0) << f[i];
        }
      }
    }
    EXPECT_EQ(row, 10u);
    SQLFreeStmt(s, SQL_DROP);
  }
}

// A numeric (an average, a decimal expression) comes into a double as the
// number its text reads as, as the ODBC driver's own conversion gives it.
TEST_F(Db, NumericsReadBackAsTheirTexts) {
  const char* texts[] = {"0.1", "-123456789.123456789012345678", "0.000000000000000000000000000001", "0",
                         "99999999999999999999999999999999999999", "2.5", nullptr};
  std::string text = "SELECT v::numeric, v::numeric * 1 FROM (VALUES ";
  for (size_t i = 0; i < std::size(texts); ++i)
    text += std::string(i ? ", " : "") + "(" + std::to_string(i) + ", " +
            (texts[i] ? "'" + std::string(texts[i]) + "'" : std::string("NULL")) + ")";
  text += ") t(n, v) ORDER BY n";
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 4), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, T(text.c_str()), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, s).message;
  double d[2][4];
  SQLLEN ind[2][4];
  for (int c = 0; c < 2; ++c)
    ASSERT_EQ(SQLBindCol(s, static_cast<SQLUSMALLINT>(c + 1), SQL_C_DOUBLE, d[c], 8, ind[c]), SQL_SUCCESS);
  size_t row = 0;
  SQLULEN got = 0;
  while (SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr) == SQL_SUCCESS) {
    for (SQLULEN i = 0; i < got; ++i, ++row) {
      SCOPED_TRACE(row);
      for (int c = 0; c < 2; ++c) {
        if (!texts[row]) {
          EXPECT_EQ(ind[c][i], SQL_NULL_DATA);
          continue;
        }
        const double want = std::strtod(texts[row], nullptr);
        EXPECT_EQ(ind[c][i], 8);
        EXPECT_EQ(memcmp(&d[c][i], &want, 8), 0) << d[c][i];
      }
    }
  }
  EXPECT_EQ(row, std::size(texts));
  SQLFreeStmt(s, SQL_DROP);
}

TEST_F(Db, AnsweredStatementsAndStatistics) {
  EXPECT_EQ(exec("SET CURRENT QUERY OPTIMIZATION = 5"), SQL_SUCCESS);
  EXPECT_EQ(exec("select 1 from syscat.tables where 0=1"), SQL_SUCCESS);
  must("CREATE TABLE IF NOT EXISTS kgrp.stat_t (k int)");
  commit();
  EXPECT_EQ(sqlustat(conn, "kgrp.stat_t"), SQL_SUCCESS);
  EXPECT_EQ(sqlustat(conn, "kgrp.tabc001"), SQL_ERROR);
  EXPECT_EQ(error_of(0, conn, 0).sqlcode, -204);
}

// Where PostgreSQL's CHAR(n) still differs from DB2's blank-padded one: this
// test shows today's behaviour, so that a change of it is seen.
TEST_F(Db, PostgreSqlCharDifferencesFromDb2) {
  struct Diff {
    const char* sql;
    const char* postgres;  // DB2 gives the value in the comment
  } diffs[] = {
      {"SELECT '[' || ('ab'::char(4) || 'x') || ']'", "[abx]\n"},            // DB2: [ab  x]
      {"SELECT '[' || substr('ab'::char(4), 3) || ']'", "[]\n"},              // DB2: [  ]
      {"SELECT 'ab'::char(4) LIKE 'ab'", "f\n"},                               // DB2: the padded value
      {"SELECT E'a\\t'::char(4) < 'a'::char(4)", "f\n"},                     // DB2: t (tab below blank)
      {"SELECT 'ab'::char(4) = 'ab  '::char(4) AND 'ab'::char(4) = 'ab'", "t\n"},  // the same in both
  };
  for (const Diff& d : diffs) EXPECT_EQ(ksetest::psql(d.sql), d.postgres) << d.sql;
}

}  // namespace
}  // namespace db2cli_test
