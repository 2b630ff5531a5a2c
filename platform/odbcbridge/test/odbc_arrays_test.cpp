// The bridge's row arrays without a data source: the multi-row text of an
// insert, and fetched rows checked and handed out a column at a time.
#include "platform/odbcbridge/odbc_arrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace odbc_arrays_test {
namespace {

using namespace odbcbridge;

TEST(OdbcArrays, MultiRowTextRepeatsTheValuesListOnlyWhenItClosesAnInsert) {
  struct Case {
    const char* text;
    const char* three_rows;  // "" : not of the form
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (?, ?)", "INSERT INTO t VALUES (?, ?), (?, ?), (?, ?)"},
      {"  insert into t (a, b) values (?, lower(?))  ", "  insert into t (a, b) values (?, lower(?)), (?, lower(?)), (?, lower(?))"},
      {"INSERT INTO t VALUES (?, 'a)b')", "INSERT INTO t VALUES (?, 'a)b'), (?, 'a)b'), (?, 'a)b')"},
      {"INSERT INTO t VALUES (?), (?)", ""},              // two lists already
      {"INSERT INTO t VALUES (?) RETURNING k", ""},       // the list does not close the text
      {"INSERT INTO t SELECT k FROM u WHERE k IN (?)", ""},
      {"UPDATE t SET v = ? WHERE k IN (VALUES (?))", ""},
      {"INSERT INTO t VALUES (?, '(')", "INSERT INTO t VALUES (?, '('), (?, '('), (?, '(')"},
      {"INSERT INTO t VALUES (?, ')", ""},                // an open quote
  };
  for (const Case& c : cases) EXPECT_EQ(multi_row_text(c.text, 3), c.three_rows) << c.text;
}

// The unnest form takes an insert whose values are its markers alone, one
// for each parameter, of types written as array elements where the
// declared SQL type is of the element's kind.
TEST(OdbcArrays, UnnestTextOnlyForMarkersOfArrayTypes) {
  // (C type, declared SQL type) of each parameter
  auto params = [](std::initializer_list<std::pair<SQLSMALLINT, SQLSMALLINT>> types) {
    std::vector<Binding> v;
    for (auto [c_type, sql_type] : types) {
      Binding b;
      b.bound = true;
      b.c_type = c_type;
      b.sql_type = sql_type;
      v.push_back(b);
    }
    return v;
  };
  const auto int_text = params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_CHAR, SQL_VARCHAR}});
  struct Case {
    const char* text;
    std::vector<Binding> params;
    const char* unnest;  // "" : not of the form
    std::vector<SQLSMALLINT> described = {};  // the parameters' types the data source gives
  };
  const auto int_double = [&](SQLSMALLINT declared) { return params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_DOUBLE, declared}}); };
  const char* const int_float8 = "INSERT INTO t VALUES (?, ?)";
  const Case cases[] = {
      {"INSERT INTO t (a, b) VALUES (?, ?)", int_text,
       "INSERT INTO t (a, b) SELECT unnest(CAST(? AS int4[])), unnest(CAST(? AS text[]))"},
      {" insert into t values( ? ,? ) ", int_text,
       " insert into t SELECT unnest(CAST(? AS int4[])), unnest(CAST(? AS text[]))"},
      {"INSERT INTO t VALUES (?, ?, ?)",
       params({{SQL_C_SHORT, SQL_SMALLINT}, {SQL_C_UTINYINT, SQL_TINYINT}, {SQL_C_DATE, SQL_DATE}}),
       "INSERT INTO t SELECT unnest(CAST(? AS int2[])), unnest(CAST(? AS int2[])), unnest(CAST(? AS date[]))"},
      {"INSERT INTO t VALUES (?, ?)", params({{SQL_C_CHAR, SQL_CHAR}, {SQL_C_CHAR, SQL_LONGVARCHAR}}),
       "INSERT INTO t SELECT unnest(CAST(? AS text[])), unnest(CAST(? AS text[]))"},
      // texts declared a date, a number, a time stamp: sent as those types
      {"INSERT INTO t VALUES (?, ?)", params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_CHAR, SQL_DATE}}), ""},
      {"INSERT INTO t VALUES (?, ?)", params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_CHAR, SQL_INTEGER}}), ""},
      {"INSERT INTO t VALUES (?, ?)", params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_CHAR, SQL_TYPE_TIMESTAMP}}), ""},
      // integers declared a number or a text go as integers, a date
      // declared a date (either number) as a date; a date declared a time
      // stamp or a text, an integer declared a time stamp do not
      {"INSERT INTO t VALUES (?, ?, ?, ?)",
       params({{SQL_C_LONG, SQL_DECIMAL}, {SQL_C_SHORT, SQL_CHAR}, {SQL_C_DATE, SQL_TYPE_DATE},
               {SQL_C_TINYINT, SQL_DOUBLE}}),
       "INSERT INTO t SELECT unnest(CAST(? AS int4[])), unnest(CAST(? AS int2[])), unnest(CAST(? AS date[])), "
       "unnest(CAST(? AS int2[]))"},
      {"INSERT INTO t VALUES (?, ?)", params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_DATE, SQL_TIMESTAMP}}), ""},
      {"INSERT INTO t VALUES (?, ?)", params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_DATE, SQL_VARCHAR}}), ""},
      {"INSERT INTO t VALUES (?, ?)", params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_SHORT, SQL_TYPE_TIMESTAMP}}), ""},
      {"INSERT INTO t VALUES (?, lower(?))", int_text, ""},    // an expression
      {"INSERT INTO t VALUES (?, 'x')", int_text, ""},         // a literal
      {"INSERT INTO t VALUES (?)", int_text, ""},              // fewer markers than parameters
      {"INSERT INTO t VALUES (?, ?) RETURNING a", int_text, ""},
      {"UPDATE t SET a = ? WHERE b = ?", int_text, ""},
      // a double declared a double goes as a float8 into a float8 column
      // alone: a real, a numeric or a text column, or one not described,
      // reads the driver's text of the double
      {int_float8, int_double(SQL_DOUBLE),
       "INSERT INTO t SELECT unnest(CAST(? AS int4[])), unnest(CAST(? AS float8[]))",
       {SQL_INTEGER, SQL_FLOAT}},
      {int_float8, int_double(SQL_FLOAT),
       "INSERT INTO t SELECT unnest(CAST(? AS int4[])), unnest(CAST(? AS float8[]))",
       {SQL_INTEGER, SQL_DOUBLE}},
      {int_float8, int_double(SQL_DOUBLE), ""},
      {int_float8, int_double(SQL_DOUBLE), "", {SQL_INTEGER}},
      {int_float8, int_double(SQL_DOUBLE), "", {SQL_INTEGER, SQL_REAL}},
      {int_float8, int_double(SQL_DOUBLE), "", {SQL_INTEGER, SQL_NUMERIC}},
      {int_float8, int_double(SQL_DOUBLE), "", {SQL_INTEGER, SQL_VARCHAR}},
      {int_float8, int_double(SQL_REAL), "", {SQL_INTEGER, SQL_FLOAT}},
      {int_float8, int_double(SQL_DECIMAL), "", {SQL_INTEGER, SQL_FLOAT}},
      // so does a time stamp declared a time stamp into a time stamp column
      {int_float8, params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_TIMESTAMP, SQL_TIMESTAMP}}),
       "INSERT INTO t SELECT unnest(CAST(? AS int4[])), unnest(CAST(? AS timestamp[]))",
       {SQL_INTEGER, SQL_TYPE_TIMESTAMP}},
      {int_float8, params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_TIMESTAMP, SQL_TIMESTAMP}}), ""},
      {int_float8, params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_TIMESTAMP, SQL_TIMESTAMP}}), "", {SQL_INTEGER, SQL_TYPE_DATE}},
      {int_float8, params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_TIMESTAMP, SQL_TIMESTAMP}}), "", {SQL_INTEGER, SQL_VARCHAR}},
      {int_float8, params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_TIMESTAMP, SQL_DATE}}), "", {SQL_INTEGER, SQL_TYPE_TIMESTAMP}},
      {"INSERT INTO t VALUES (?, ?)", params({{SQL_C_LONG, SQL_INTEGER}, {SQL_C_BINARY, SQL_BINARY}}), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unnest_text(c.text, c.params, c.described), c.unnest) << c.text << " " << c.params.back().sql_type;
}

// A column of `rows` fetched rows of the caller's type `c_type`, bound as// A column of `rows` fetched rows of the caller's type `c_type`, bound as
// the DB2 stand-in binds (the driver's rows in the bridge's own array).
struct Column {
  std::vector<char> out;
  std::vector<SQLLEN> out_ind;
  Binding b;
  Column(SQLSMALLINT c_type, SQLULEN rows, SQLLEN value_max, bool with_indicator) {
    b.bound = true;
    b.c_type = c_type;
    b.value_max = value_max;
    out.assign(static_cast<size_t>(rows) * static_cast<size_t>(stride(b) ? stride(b) : 1), 'x');
    out_ind.assign(rows, 77);
    b.value = out.data();
    b.indicator = with_indicator ? out_ind.data() : nullptr;
    plan_column(b, TextForm::Exact);
    b.buffer.assign(static_cast<size_t>(rows * b.odbc_width), 0);
    b.odbc_ind.assign(rows, 0);
  }
  void integer(SQLULEN row, int64_t v) {
    memcpy(b.buffer.data() + row * 8, &v, 8);
    b.odbc_ind[row] = 8;
  }
  void text(SQLULEN row, const char* t, SQLLEN len) {
    memcpy(b.buffer.data() + row * b.odbc_width, t, strlen(t) + 1);
    b.odbc_ind[row] = len;
  }
};

// The first row that cannot be handed out stops the delivery: the earliest
// row wins over a later one in an earlier column, and within a row the
// first column; the rows before it are handed out whole.
TEST(OdbcArrays, FirstBadRowFindsTheEarliestValueThatCannotBeHandedOut) {
  struct Case {
    const char* name;
    SQLSMALLINT c_type;
    int64_t value;  // row 2 of the integer column
    bool fits;
  };
  const Case cases[] = {
      {"int32 high", SQL_C_SLONG, 2147483647, true},      {"int32 past", SQL_C_SLONG, 2147483648LL, false},
      {"int16 low", SQL_C_SSHORT, -32768, true},          {"int16 past", SQL_C_SHORT, -32769, false},
      {"uint8 high", SQL_C_UTINYINT, 255, true},          {"uint8 past", SQL_C_UTINYINT, 256, false},
      {"uint8 negative", SQL_C_UTINYINT, -1, false},      {"int8 low", SQL_C_STINYINT, -128, true},
  };
  for (const Case& c : cases) {
    std::vector<Binding> cols;
    Column n(c.c_type, 4, 0, true);
    for (SQLULEN r = 0; r < 4; ++r) n.integer(r, r == 2 ? c.value : 1);
    n.b.odbc_ind[3] = SQL_NULL_DATA;
    cols.push_back(n.b);
    const BadValue bad = first_bad_row(cols, 0, 4);
    if (c.fits) {
      EXPECT_EQ(bad.kind, BadValue::None) << c.name;
    } else {
      EXPECT_EQ(bad.kind, BadValue::Overflow) << c.name;
      EXPECT_EQ(bad.row, 2u) << c.name;
      EXPECT_EQ(bad.value, c.value) << c.name;
      EXPECT_EQ(bad.width, c_width(c.c_type)) << c.name;
    }
  }
  // a null without an indicator in row 1 of the second column comes before
  // an overflow in row 2 of the first; looked at from row 1, it is row 0
  std::vector<Binding> cols;
  Column big(SQL_C_SLONG, 4, 0, true), nul(SQL_C_SLONG, 4, 0, false);
  for (SQLULEN r = 0; r < 4; ++r) big.integer(r, r == 2 ? 1LL << 40 : 5), nul.integer(r, 6);
  nul.b.odbc_ind[1] = SQL_NULL_DATA;
  cols = {big.b, nul.b};
  BadValue bad = first_bad_row(cols, 0, 4);
  EXPECT_EQ(bad.kind, BadValue::NullWithoutIndicator);
  EXPECT_EQ(bad.row, 1u);
  EXPECT_EQ(bad.column, 1u);
  bad = first_bad_row(cols, 2, 2);
  EXPECT_EQ(bad.kind, BadValue::Overflow);
  EXPECT_EQ(bad.row, 0u);
  EXPECT_EQ(bad.column, 0u);
}

// Texts come in exactly their bytes, cut to the buffer and said so; reals
// read from their texts, a cut text is no number.
TEST(OdbcArrays, DeliveryKeepsBytesNullsAndRealsOfTheirTexts) {
  std::vector<Binding> cols;
  Column t(SQL_C_CHAR, 3, 4, true);
  t.text(0, "ab", 2);
  t.text(1, "abcd", 6);  // the driver's text of 6 bytes, cut to its element
  t.b.odbc_ind[2] = SQL_NULL_DATA;
  Column d(SQL_C_DOUBLE, 3, 0, true);
  d.b.float_text = true;
  d.b.odbc_c_type = SQL_C_CHAR;
  d.b.odbc_width = 32;
  d.b.buffer.assign(3 * 32, 0);
  d.text(0, "0.1", 3);
  d.text(1, "-Infinity", 9);
  d.text(2, "4.9406564584124654e-324", 23);
  cols = {t.b, d.b};
  ASSERT_EQ(first_bad_row(cols, 0, 3).kind, BadValue::None);
  bool truncated = false;
  deliver(cols, 0, 0, 3, &truncated);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(std::string(t.out.data(), 2), "ab");
  EXPECT_EQ(t.out[2], 'x');  // no terminating zero
  EXPECT_EQ(std::string(t.out.data() + 4, 4), "abcd");
  EXPECT_EQ(t.out_ind[0], 2);
  EXPECT_EQ(t.out_ind[1], 6);
  EXPECT_EQ(t.out_ind[2], SQL_NULL_DATA);
  double v[3];
  memcpy(v, d.out.data(), sizeof v);
  EXPECT_EQ(v[0], 0.1);
  EXPECT_EQ(v[1], -HUGE_VAL);
  EXPECT_EQ(v[2], 4.9406564584124654e-324);
  // a text that filled its element came cut
  cols[1].odbc_ind[1] = 32;
  EXPECT_EQ(first_bad_row(cols, 0, 3).kind, BadValue::CutReal);
  EXPECT_EQ(first_bad_row(cols, 0, 3).row, 1u);
}

}  // namespace
}  // namespace odbc_arrays_test
