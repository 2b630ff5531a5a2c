// Long reads through the data source's cursor, whose blocks grow as the
// read goes on: every value of every type as psql reads it, across the
// blocks and the caller's rowsets, with another statement's reads between.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db2cli/test/db2cli_fixture.h"

namespace db2cli_test {
namespace {

constexpr int kLongRows = 20000;

// The rows of kgrp.long_read: each value by a cycle of its own over NULL,
// the empty value, the extremes and ordinary values; a bytea of (n % 256) + 1
// bytes from byte n % 256 on, so that every byte value comes.
constexpr char kLongReadColumns[] =
    "n int, s smallint, c char(12), v varchar(40), num numeric(30,10), r float8, d date, t timestamp, b bytea";
std::string long_read_fill() {
  return "SELECT g, CASE g % 5 WHEN 0 THEN NULL WHEN 1 THEN -32768 WHEN 2 THEN 32767 ELSE g % 1000 - 500 END, "
         "CASE g % 4 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN repeat('x', 12) ELSE 'a' || g END, "
         "CASE g % 6 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN 'tail  ' WHEN 3 THEN repeat('y', 40) "
         "ELSE g::text END, "
         "CASE g % 3 WHEN 0 THEN NULL WHEN 1 THEN -99999999999999999999.9999999999 ELSE g / 7.0 END, "
         "CASE g % 6 WHEN 0 THEN NULL WHEN 1 THEN 1.7976931348623157e308 WHEN 2 THEN 4.9406564584124654e-324 "
         "WHEN 3 THEN '-0'::float8 WHEN 4 THEN -2.2250738585072014e-308 ELSE g * 0.1 END, "
         "CASE g % 4 WHEN 0 THEN NULL WHEN 1 THEN '0001-01-01'::date WHEN 2 THEN '9999-12-31' "
         "ELSE '2000-01-01'::date + g END, "
         "CASE g % 4 WHEN 1 THEN NULL WHEN 2 THEN '0001-01-01 00:00:00'::timestamp "
         "WHEN 3 THEN '9999-12-31 23:59:59' ELSE '2000-02-29 12:00:00'::timestamp + g * interval '1 minute' END, "
         "CASE g % 3 WHEN 0 THEN NULL WHEN 1 THEN ''::bytea "
         "ELSE decode(substr(h.x || h.x, (g % 256) * 2 + 1, 2 * (g % 256 + 1)), 'hex') END "
         "FROM generate_series(1, " +
         std::to_string(kLongRows) +
         ") g, (SELECT string_agg(lpad(to_hex(i), 2, '0'), '' ORDER BY i) x FROM generate_series(0, 255) i) h";
}

// The same rows as psql reads them, a field a column: "N" for NULL, else
// "V" and the value's text (a bytea in hex).
std::vector<std::vector<std::string>> psql_rows() {
  const std::string out = ksetest::psql(
      "SELECT concat_ws('|', "
      "CASE WHEN s IS NULL THEN 'N' ELSE 'V' || s END, CASE WHEN c IS NULL THEN 'N' ELSE 'V' || c::text END, "
      "CASE WHEN v IS NULL THEN 'N' ELSE 'V' || v END, CASE WHEN num IS NULL THEN 'N' ELSE 'V' || num END, "
      "CASE WHEN r IS NULL THEN 'N' ELSE 'V' || r END, CASE WHEN d IS NULL THEN 'N' ELSE 'V' || d END, "
      "CASE WHEN t IS NULL THEN 'N' ELSE 'V' || t END, CASE WHEN b IS NULL THEN 'N' ELSE 'V' || encode(b, 'hex') END) "
      "FROM kgrp.long_read ORDER BY n");
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
      fields.push_back(line.substr(at, bar - at));
    fields.push_back(line.substr(at));
    rows.push_back(fields);
  }
  return rows;
}

// psql's text of a char(12): its blanks are dropped by ::text; the column
// holds it padded to 12.
std::string padded(const std::string& v) { return v + std::string(12 - v.size(), ' '); }

std::string hex(const char* p, SQLLEN n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (SQLLEN i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// A long read's columns bound to row arrays of `rowset` rows: integers and
// the real in their C types, texts, numbers, dates and times as text, the
// bytea as bytes.
struct LongReadBuffers {
  explicit LongReadBuffers(SQLULEN rowset)
      : s(rowset),
        c(rowset * 12),
        v(rowset * 40),
        num(rowset * 40),
        d(rowset * 10),
        t(rowset * 19),
        b(rowset * 256),
        r(rowset),
        ind(9, std::vector<SQLLEN>(rowset)),
        n(rowset) {}
  std::vector<SQLSMALLINT> s;
  std::vector<char> c, v, num, d, t, b;
  std::vector<double> r;
  std::vector<std::vector<SQLLEN>> ind;
  std::vector<SQLINTEGER> n;

  bool bind(SQLHSTMT h) {
    const struct {
      SQLSMALLINT type;
      void* data;
      SQLLEN width;
    } cols[] = {{SQL_C_LONG, n.data(), 4},  {SQL_C_SHORT, s.data(), 2},   {SQL_C_CHAR, c.data(), 12},
                {SQL_C_CHAR, v.data(), 40}, {SQL_C_CHAR, num.data(), 40}, {SQL_C_DOUBLE, r.data(), 8},
                {SQL_C_CHAR, d.data(), 10}, {SQL_C_CHAR, t.data(), 19},   {SQL_C_BINARY, b.data(), 256}};
    for (SQLUSMALLINT i = 0; i < 9; ++i)
      if (SQLBindCol(h, i + 1, cols[i].type, cols[i].data, cols[i].width, i ? ind[i].data() : nullptr) != SQL_SUCCESS)
        return false;
    return true;
  }

  // Row `i` of the rowset against psql's fields of the same row.
  void expect_row(size_t i, const std::vector<std::string>& want) const {
    ASSERT_EQ(want.size(), 8u);
    auto text = [&](int col, const std::vector<char>& data, SQLLEN width) {
      const SQLLEN len = ind[col][i];
      return len == SQL_NULL_DATA ? std::string("N") : "V" + std::string(data.data() + i * width, len);
    };
    EXPECT_EQ(ind[1][i] == SQL_NULL_DATA ? "N" : "V" + std::to_string(s[i]), want[0]);
    EXPECT_EQ(text(2, c, 12), want[1] == "N" ? want[1] : "V" + padded(want[1].substr(1)));
    EXPECT_EQ(text(3, v, 40), want[2]);
    EXPECT_EQ(text(4, num, 40), want[3]);
    if (want[4] == "N") {
      EXPECT_EQ(ind[5][i], SQL_NULL_DATA);
    } else {
      const double x = std::strtod(want[4].c_str() + 1, nullptr);
      EXPECT_EQ(ind[5][i], 8);
      EXPECT_EQ(memcmp(&r[i], &x, 8), 0) << r[i] << " against " << want[4];
    }
    EXPECT_EQ(text(6, d, 10), want[5]);
    EXPECT_EQ(text(7, t, 19), want[6]);
    EXPECT_EQ(ind[8][i] == SQL_NULL_DATA ? "N" : "V" + hex(b.data() + i * 256, ind[8][i]), want[7]);
  }
};

TEST_F(Db, LongReadKeepsEveryValueAcrossGrowingBlocks) {
  fresh_table("kgrp.long_read", kLongReadColumns, long_read_fill());
  const std::vector<std::vector<std::string>> want = psql_rows();
  ASSERT_EQ(want.size(), static_cast<size_t>(kLongRows));
  // rowsets that divide the data source's blocks and one that does not; a
  // second statement's read (a block of its own under MAX_ROWS, then one
  // growing) runs between its fetches after each of the first blocks
  for (SQLULEN rowset : {SQLULEN{1}, SQLULEN{7}, SQLULEN{100}}) {
    SCOPED_TRACE(rowset);
    SQLHSTMT h = stmt();
    ASSERT_EQ(SQLSetStmtOption(h, SQL_ROWSET_SIZE, rowset), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(h, T("SELECT n, s, c, v, num, r, d, t, b FROM kgrp.long_read ORDER BY n"), SQL_NTS),
              SQL_SUCCESS)
        << error_of(0, 0, h).message;
    LongReadBuffers buf(rowset);
    ASSERT_TRUE(buf.bind(h));
    size_t row = 0;
    SQLULEN got = 0;
    SQLRETURN r;
    while ((r = SQLExtendedFetch(h, SQL_FETCH_NEXT, 0, &got, nullptr)) == SQL_SUCCESS) {
      for (SQLULEN i = 0; i < got && row < want.size(); ++i, ++row) {
        SCOPED_TRACE(row);
        ASSERT_EQ(buf.n[i], static_cast<SQLINTEGER>(row + 1));
        buf.expect_row(i, want[row]);
        if (HasFailure()) return;
      }
      if (row == 1400 || row == 3500 || row == 7700) {
        SQLHSTMT other = stmt();
        ASSERT_EQ(SQLSetStmtOption(other, SQL_MAX_ROWS, row == 3500 ? 0 : 30), SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(other, T("SELECT g FROM generate_series(1, 3000) g"), SQL_NTS), SQL_SUCCESS);
        SQLINTEGER g = 0;
        ASSERT_EQ(SQLBindCol(other, 1, SQL_C_LONG, &g, 4, nullptr), SQL_SUCCESS);
        SQLINTEGER count = 0;
        while (SQLFetch(other) == SQL_SUCCESS) EXPECT_EQ(g, ++count);
        EXPECT_EQ(count, row == 3500 ? 3000 : 30);
        SQLFreeStmt(other, SQL_DROP);
      }
    }
    EXPECT_EQ(r, SQL_NO_DATA_FOUND) << error_of(0, 0, h).message;
    EXPECT_EQ(row, want.size());
    SQLFreeStmt(h, SQL_DROP);
    commit();
  }
}

}  // namespace
}  // namespace db2cli_test
