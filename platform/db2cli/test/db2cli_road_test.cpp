// The road a statement takes to PostgreSQL through the DB2 CLI stand-in:
// with its values in the text or prepared, whatever the data source's way
// of reading, the same result either way, and texts ending in a comment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/db2cli/test/db2cli_fixture.h"

namespace db2cli_test {
namespace {

// The text the data source last ran for the connection whose server
// process is `pid`.
std::string last_text_of(SQLINTEGER pid) {
  return ksetest::psql("SELECT query FROM pg_stat_activity WHERE pid = " + std::to_string(pid));
}

// A read, update or delete of one row by its key goes with its values in
// its text (no "$1" reaches PostgreSQL, and no cursor), as from the data
// source that reads through cursors so from the one that reads whole;
// without ROWS_AT_MOST each is prepared or read through a cursor. Every
// way changes and reads the same rows.
TEST_F(Db, FewRowsByKeyGoInTheTextWhateverTheDataSourceReads) {
  fresh_table("kgrp.one_road", "k int PRIMARY KEY, g int NOT NULL",
              "SELECT n, n * 10 FROM generate_series(1, 20) n");
  struct Case {
    const char* text;
    SQLINTEGER key;
    SQLINTEGER g;  // the select's row (0 none); the change's row count
  } cases[] = {
      {"SELECT g FROM kgrp.one_road WHERE k = ?", 3, 30},
      {"SELECT g FROM kgrp.one_road WHERE k = ?", 99, 0},
      {"UPDATE kgrp.one_road SET g = g + 1 WHERE k = ?", 4, 1},
      {"UPDATE kgrp.one_road SET g = g + 1 WHERE k = ?", 99, 0},
      {"DELETE FROM kgrp.one_road WHERE k = ?", 5, 1},
      {"DELETE FROM kgrp.one_road WHERE k = ?", 5, 0},
  };
  for (const char* dsn : {"kgrp", "kgrpwhole"}) {
    SQLHDBC c = open(dsn);
    ASSERT_NE(c, 0) << dsn;
    SQLHSTMT p = stmt(c);
    ASSERT_EQ(SQLExecDirect(p, T("SELECT pg_backend_pid()"), SQL_NTS), SQL_SUCCESS);
    const SQLINTEGER pid = fetch_int(p);
    SQLFreeStmt(p, SQL_DROP);
    for (SQLULEN at_most : {1, 0}) {
      for (const Case& k : cases) {
        SCOPED_TRACE(std::string(dsn) + ": " + k.text + " " + std::to_string(k.key) + " at most " +
                     std::to_string(at_most));
        SQLHSTMT s = stmt(c);
        ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWS_AT_MOST, at_most), SQL_SUCCESS);
        ASSERT_EQ(SQLPrepare(s, T(k.text), SQL_NTS), SQL_SUCCESS);
        SQLINTEGER key = k.key + (at_most ? 0 : 10), g = 0;
        ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
        const std::string sent = last_text_of(pid);
        if (k.text[0] == 'S') {
          ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &g, 4, nullptr), SQL_SUCCESS);
          EXPECT_EQ(SQLFetch(s), k.g ? SQL_SUCCESS : SQL_NO_DATA_FOUND);
          EXPECT_EQ(g, k.g ? k.g + (at_most ? 0 : 100) : 0);
        } else {
          SQLLEN n = -1;
          ASSERT_EQ(SQLRowCount(s, &n), SQL_SUCCESS);
          EXPECT_EQ(n, k.g);
        }
        const bool prepared = sent.find("$1") != std::string::npos;
        const bool cursor = sent.find("declare") != std::string::npos;
        if (at_most) {
          EXPECT_FALSE(prepared || cursor) << sent;
          EXPECT_NE(sent.find("= " + std::to_string(key)), std::string::npos) << sent;
        } else {
          EXPECT_TRUE(prepared || cursor) << sent;
        }
        SQLFreeStmt(s, SQL_DROP);
      }
      SQLTransact(env, c, SQL_ROLLBACK);
    }
  }
}

// The value a DOUBLE, a REAL, a time stamp, a text, an integer, a decimal
// or a date gives a statement is the same whether the statement goes with
// its values in the text (ROWS_AT_MOST 1) or prepared: a floating value
// taken for an integer is refused both ways instead of rounded in the
// text, a time stamp compared with a date finds the same row. Both roads
// change the same row or fail alike.
TEST_F(Db, ValuesGiveTheSameResultInTheTextAsPrepared) {
  struct Kind {
    const char* name;
    SQLSMALLINT c_type, sql_type;
    SQLULEN precision;
    SQLSMALLINT scale;
  } kinds[] = {{"double", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0},    {"float", SQL_C_DOUBLE, SQL_FLOAT, 15, 0},
               {"real", SQL_C_FLOAT, SQL_REAL, 7, 0},          {"integer", SQL_C_LONG, SQL_INTEGER, 10, 0},
               {"smallint", SQL_C_SHORT, SQL_SMALLINT, 5, 0},  {"text", SQL_C_CHAR, SQL_CHAR, 8, 0},
               {"decimal", SQL_C_DOUBLE, SQL_DECIMAL, 10, 2},  {"date", SQL_C_DATE, SQL_DATE, 10, 0},
               {"timestamp", SQL_C_TIMESTAMP, SQL_TIMESTAMP, 26, 6}};
  const char* const targets[] = {
      "UPDATE kgrp.same_road SET g = g - ? WHERE k = 1",
      "UPDATE kgrp.same_road SET g = ? WHERE k = 1",
      "UPDATE kgrp.same_road SET d = d - ? WHERE k = 1",
      "UPDATE kgrp.same_road SET n = n - ? WHERE k = 1",
      "UPDATE kgrp.same_road SET c = ? WHERE k = 1",
      "UPDATE kgrp.same_road SET g = g + 1 WHERE k = 1 AND g > ?",
      "UPDATE kgrp.same_road SET g = g + 1 WHERE k = 1 AND dt = ?",
  };
  fresh_table("kgrp.same_road", "k int PRIMARY KEY, g int, d double precision, c char(8), dt date, n numeric(10,2)",
              "VALUES (1, 10, 10, 'ab', '2026-01-05', 10)");
  // the row as the statement left it, read in the same transaction
  auto row = [this]() {
    SQLHSTMT q = stmt();
    char text[128] = "";
    SQLLEN len = 0;
    if (SQLExecDirect(q, T("SELECT g || '|' || d || '|' || rtrim(c) || '|' || n FROM kgrp.same_road"), SQL_NTS) !=
            SQL_SUCCESS ||
        SQLBindCol(q, 1, SQL_C_CHAR, text, sizeof text, &len) != SQL_SUCCESS || SQLFetch(q) != SQL_SUCCESS)
      std::snprintf(text, sizeof text, "unread: %s", error_of(0, 0, q).message.c_str());
    SQLFreeStmt(q, SQL_DROP);
    return std::string(text);
  };
  for (const char* target : targets) {
    for (const Kind& kind : kinds) {
      for (double x : {0.1, 7.0, -2.5}) {
        std::string outcome[2];
        for (SQLULEN at_most : {0, 1}) {
          SQLHSTMT s = stmt();
          ASSERT_EQ(SQLSetStmtOption(s, SQL_ROWS_AT_MOST, at_most), SQL_SUCCESS);
          ASSERT_EQ(SQLPrepare(s, T(target), SQL_NTS), SQL_SUCCESS);
          double as_double = x;
          float as_float = static_cast<float>(x);
          SQLINTEGER as_long = static_cast<SQLINTEGER>(x);
          SQLSMALLINT as_short = static_cast<SQLSMALLINT>(x);
          char as_text[16];
          std::snprintf(as_text, sizeof as_text, "%g", x);
          DATE_STRUCT date{2026, 1, 5};
          TIMESTAMP_STRUCT stamp{2026, 1, 5, 1, 2, 3, 0};
          void* value = &as_double;
          SQLLEN width = 0, nts = SQL_NTS;
          if (kind.c_type == SQL_C_FLOAT) value = &as_float;
          if (kind.c_type == SQL_C_LONG) value = &as_long;
          if (kind.c_type == SQL_C_SHORT) value = &as_short;
          if (kind.c_type == SQL_C_CHAR) value = as_text, width = sizeof as_text;
          if (kind.c_type == SQL_C_DATE) value = &date;
          if (kind.c_type == SQL_C_TIMESTAMP) value = &stamp;
          ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, kind.c_type, kind.sql_type, kind.precision, kind.scale,
                                     value, width, kind.c_type == SQL_C_CHAR ? &nts : nullptr),
                    SQL_SUCCESS);
          SQLLEN n = -1;
          // a failure on either road is the same outcome, whatever the state
          outcome[at_most] = SQLExecute(s) == SQL_SUCCESS && SQLRowCount(s, &n) == SQL_SUCCESS
                                 ? std::to_string(n) + " row(s)"
                                 : "refused";
          SQLFreeStmt(s, SQL_DROP);
          outcome[at_most] += ", then " + row();
          SQLTransact(env, conn, SQL_ROLLBACK);
        }
        EXPECT_EQ(outcome[1], outcome[0]) << target << " with the " << kind.name << " " << x;
      }
    }
  }
}

// A text ending in a "--" comment runs through the data source's cursor
// as without it; a "--" inside a literal or a quoted name, or in a /* */
// comment, stays as it is.
TEST_F(Db, TextsEndingInACommentRunThroughACursor) {
  fresh_table("kgrp.comment_end", "\"a--b\" int, t varchar(8)", "VALUES (1, 'x--y'), (2, 'z')");
  struct Case {
    const char* text;
    SQLINTEGER first;  // column 1 of the first row
  } cases[] = {
      {"SELECT \"a--b\" FROM kgrp.comment_end ORDER BY 1 -- the end", 1},
      {"SELECT \"a--b\" FROM kgrp.comment_end ORDER BY 1 DESC--", 2},
      {"SELECT \"a--b\" FROM kgrp.comment_end WHERE t = 'x--y' -- a literal before", 1},
      {"SELECT length('--') FROM kgrp.comment_end", 2},
      {"SELECT \"a--b\" FROM kgrp.comment_end ORDER BY 1; -- after a semicolon", 1},
      {"SELECT \"a--b\" FROM kgrp.comment_end /* -- */ ORDER BY 1 DESC", 2},
      {"SELECT \"a--b\" FROM kgrp.comment_end ORDER BY 1 /* a */ -- b", 1},
      {"SELECT \"a--b\" -- one\nFROM kgrp.comment_end ORDER BY 1 DESC -- two", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLExecDirect(s, T(c.text), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, s).message;
    EXPECT_EQ(fetch_int(s), c.first);
    SQLFreeStmt(s, SQL_DROP);
    SQLHSTMT p = stmt();
    ASSERT_EQ(SQLPrepare(p, T(c.text), SQL_NTS), SQL_SUCCESS) << error_of(0, 0, p).message;
    ASSERT_EQ(SQLExecute(p), SQL_SUCCESS) << error_of(0, 0, p).message;
    EXPECT_EQ(fetch_int(p), c.first);
    SQLFreeStmt(p, SQL_DROP);
  }
  commit();
}

// PostgreSQL ends a "--" comment at a carriage return as at a line feed,
// and reads "--" inside an escaped or dollar-quoted text as text: such a
// statement runs whole, direct or prepared (a cut DELETE would take every
// row), and a text that is only a comment runs as it did.
TEST_F(Db, DashesThatEndNothingLeaveTheStatementWhole) {
  for (int prepared : {0, 1}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    fresh_table("kgrp.comment_cr", "k int PRIMARY KEY", "SELECT generate_series(1, 3)");
    const char* text = "DELETE FROM kgrp.comment_cr -- only one\rWHERE k = 1";
    SQLHSTMT s = stmt();
    SQLRETURN r = prepared ? SQLPrepare(s, T(text), SQL_NTS) : SQLExecDirect(s, T(text), SQL_NTS);
    if (prepared && r == SQL_SUCCESS) r = SQLExecute(s);
    EXPECT_EQ(r, SQL_SUCCESS) << error_of(0, 0, s).message;
    SQLFreeStmt(s, SQL_DROP);
    SQLHSTMT q = stmt();
    ASSERT_EQ(SQLExecDirect(q, T("SELECT count(*) FROM kgrp.comment_cr"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(fetch_int(q), 2);
    SQLFreeStmt(q, SQL_DROP);
    commit();
  }
  const char* texts[] = {"SELECT length(E'it\\'s -- x')", "SELECT length($$a -- b$$)", "SELECT length($q$ -- $q$)",
                         "-- nothing", "/* a */ -- b"};
  for (const char* text : texts)
    for (int prepared : {0, 1}) {
      SCOPED_TRACE(std::string(text) + (prepared ? " prepared" : " direct"));
      SQLHSTMT s = stmt();
      SQLRETURN r = prepared ? SQLPrepare(s, T(text), SQL_NTS) : SQLExecDirect(s, T(text), SQL_NTS);
      if (prepared && r == SQL_SUCCESS) r = SQLExecute(s);
      EXPECT_TRUE(r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) << r << " " << error_of(0, 0, s).message;
      SQLFreeStmt(s, SQL_DROP);
      commit();
    }
}

}  // namespace
// The blocks of an array insert run a statement prepared by name with their
// arrays in the text of its EXECUTE (no "$1" reaches PostgreSQL), their
// savepoint in the same exchange, from either
// data source and whatever way the server reads backslashes: every text
// keeps its bytes, and a duplicate fails alone for its row while the rows
// around it and the transaction's earlier work stay.
TEST_F(Db, ArrayInsertGoesWithItsArraysInTheText) {
  const char* texts[] = {"a'b", "c\\d", "\"q\"", "{x,y}", "NULL", "''\\'", "\xc3\xa9t\xc3\xa9", ""};
  constexpr int n = static_cast<int>(std::size(texts));
  std::string stored;
  for (int i = 0; i < n; ++i) stored += std::to_string(i + 1) + "|" + texts[i] + "\n";
  for (const char* dsn : {"kgrp", "kgrpwhole"}) {
    for (const char* backslashes : {"on", "off"}) {
      SCOPED_TRACE(std::string(dsn) + ", standard_conforming_strings " + backslashes);
      fresh_table("kgrp.arr_text", "k int PRIMARY KEY, t varchar(12)");
      SQLHDBC c = open(dsn);
      ASSERT_NE(c, 0);
      must(std::string("SET standard_conforming_strings = ") + backslashes, c);
      SQLHSTMT p = stmt(c);
      ASSERT_EQ(SQLExecDirect(p, T("SELECT pg_backend_pid()"), SQL_NTS), SQL_SUCCESS);
      const SQLINTEGER pid = fetch_int(p);
      SQLFreeStmt(p, SQL_DROP);
      must("INSERT INTO kgrp.arr_text VALUES (0, 'before')", c);
      SQLINTEGER keys[n];
      char text[n][13] = {};
      for (int i = 0; i < n; ++i) {
        keys[i] = i + 1;
        std::snprintf(text[i], sizeof text[i], "%s", texts[i]);
      }
      SQLHSTMT s = stmt(c);
      ASSERT_EQ(SQLPrepare(s, T("INSERT INTO kgrp.arr_text (k, t) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
      ASSERT_EQ(SQLParamOptions(s, n, nullptr), SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, keys, 4, nullptr),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, text, 13, nullptr),
                SQL_SUCCESS);
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
      const std::string sent = last_text_of(pid);
      EXPECT_EQ(sent.find("$1"), std::string::npos) << sent;
      EXPECT_NE(sent.find("EXECUTE kse_arrays_"), std::string::npos) << sent;
      // the same rows again, 20 on, but row 3 takes the key of the row before them
      for (int i = 0; i < n; ++i) keys[i] = i + 21;
      keys[2] = 0;
      ASSERT_EQ(SQLExecute(s), SQL_ERROR);
      const Error row = error_of(0, 0, s);
      EXPECT_EQ(row.sqlcode, -803);
      EXPECT_NE(row.message.find("Row 3 "), std::string::npos) << row.message;
      SQLLEN count = -1;
      ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
      EXPECT_EQ(count, n - 1);
      SQLFreeStmt(s, SQL_DROP);
      commit(c);
      EXPECT_EQ(ksetest::psql("SELECT k, t FROM kgrp.arr_text WHERE k BETWEEN 1 AND 20 ORDER BY k"), stored);
      std::string again = stored;
      again.erase(again.find("3|"), again.find("4|") - again.find("3|"));
      EXPECT_EQ(ksetest::psql("SELECT k - 20, t FROM kgrp.arr_text WHERE k > 20 ORDER BY k"), again);
      EXPECT_EQ(ksetest::psql("SELECT t FROM kgrp.arr_text WHERE k = 0"), "before\n");
    }
  }
}

// The statement an array insert prepares on the server goes with its
// handle: handles made and dropped one after another leave one such
// statement at most behind, dropped at the next prepare. One that the
// session lost (deallocated behind the stand-in's back) costs a block its
// road, not its rows: that block goes as VALUES, the next prepares again;
// a lost one still to be dropped does not keep the next from its prepare
// nor the other drops from theirs, and one lost before an insert of
// several blocks costs only its first block the road.
TEST_F(Db, ArrayInsertStatementsOnTheServerGoWithTheirHandles) {
  fresh_table("kgrp.arr_named", "k int PRIMARY KEY, t varchar(4)");
  SQLINTEGER keys[3];
  char text[3][5] = {"a", "b", "c"};
  auto insert = [&](SQLHSTMT s, SQLINTEGER first) {
    for (SQLINTEGER i = 0; i < 3; ++i) keys[i] = first + i;
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
  };
  auto statement = [&]() {
    SQLHSTMT s = stmt();
    EXPECT_EQ(SQLPrepare(s, T("INSERT INTO kgrp.arr_named (k, t) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLParamOptions(s, 3, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, keys, 4, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, text, 5, nullptr), SQL_SUCCESS);
    return s;
  };
  // the names of the session's statements of array inserts
  auto named = [&]() {
    SQLHSTMT q = stmt();
    char names[512] = "";
    SQLLEN len = 0;
    if (SQLExecDirect(q, T("SELECT coalesce(string_agg(name, ' '), '') FROM pg_prepared_statements WHERE name LIKE "
                           "'kse\\_arrays\\_%'"),
                      SQL_NTS) != SQL_SUCCESS ||
        SQLBindCol(q, 1, SQL_C_CHAR, names, sizeof names, &len) != SQL_SUCCESS || SQLFetch(q) != SQL_SUCCESS)
      ADD_FAILURE() << error_of(0, 0, q).message;
    SQLFreeStmt(q, SQL_DROP);
    return std::string(names);
  };
  for (SQLINTEGER round = 0; round < 4; ++round) {
    SQLHSTMT s = statement();
    insert(s, round * 10);
    SQLFreeStmt(s, SQL_DROP);
  }
  std::string left = named();
  EXPECT_EQ(std::count(left.begin(), left.end(), ' '), 0) << left;  // one name at most

  SQLHSTMT s = statement();
  insert(s, 100);
  left = named();
  ASSERT_FALSE(left.empty());
  ASSERT_EQ(left.find(' '), std::string::npos) << left;  // the dropped handle's statement went
  must("DEALLOCATE " + left);
  insert(s, 200);  // as VALUES
  EXPECT_EQ(named(), "");
  insert(s, 300);  // prepared again
  left = named();
  ASSERT_FALSE(left.empty());
  SQLFreeStmt(s, SQL_DROP);
  // the dropped handle's statement is lost before its drop is sent: the
  // next prepare goes alone
  must("DEALLOCATE " + left);
  s = statement();
  insert(s, 400);
  left = named();
  EXPECT_FALSE(left.empty());
  EXPECT_EQ(left.find(' '), std::string::npos) << left;
  // two handles dropped, the first's statement lost: the second's is
  // dropped all the same
  SQLHSTMT b = statement();
  insert(b, 500);
  const std::string two = named();
  ASSERT_EQ(std::count(two.begin(), two.end(), ' '), 1) << two;
  must("DEALLOCATE " + left);
  SQLFreeStmt(s, SQL_DROP);
  SQLFreeStmt(b, SQL_DROP);
  s = statement();
  insert(s, 600);
  left = named();
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.find(' '), std::string::npos) << "left on the server: " << left;
  // the statement lost before an insert of several blocks (1,000 rows a
  // block of two parameters): the first goes as VALUES, the others prepare
  // again, every row goes in
  must("DEALLOCATE " + left);
  constexpr SQLINTEGER kMany = 2500;
  std::vector<SQLINTEGER> many(kMany);
  std::vector<char> texts(kMany * 5, 0);
  for (SQLINTEGER i = 0; i < kMany; ++i) many[i] = 1000 + i, texts[i * 5] = 'x';
  SQLULEN processed = 0;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, many.data(), 4, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, texts.data(), 5, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLParamOptions(s, kMany, &processed), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
  EXPECT_EQ(processed, static_cast<SQLULEN>(kMany));
  SQLLEN count = -1;
  EXPECT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, kMany);
  left = named();
  EXPECT_FALSE(left.empty());
  EXPECT_EQ(left.find(' '), std::string::npos) << left;
  SQLFreeStmt(s, SQL_DROP);
  commit();
  EXPECT_EQ(ksetest::psql("SELECT count(*), sum(k) FROM kgrp.arr_named"), "2530|5630260\n");
}

}  // namespace db2cli_test
