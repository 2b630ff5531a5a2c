// The SQL Server layer's type map and value conversions: column kinds and
// sizes, C types, alignment, the input conversion with its ranges, clamping
// and extremes, the output conversion with nulls, and every type stored
// through the test cluster (PostgreSQL behind the ODBC stand-in) and read
// back byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/lib/qdb/qdb_hooks_record.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/test/msql_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/vss_charset.h"
#include "test/support/kse_test.h"

using namespace msqlodbc;

namespace {

// Builds a zeroed descriptor and lets map_db_type fill its SQL type and length from the settings
// in force at that moment. Settings must therefore be in place before the call; a descriptor made
// earlier keeps its old mapping. A mapping failure is an EXPECT, so the descriptor is still
// returned.
dbs_column column(const char* name, int type, int size) {
  dbs_column c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.type = static_cast<uint8_t>(type);
  c.size = static_cast<uint16_t>(size);
  EXPECT_EQ(map_db_type(c.type, c.size, &c.dbms_sql_type, &c.dbms_length), 0);
  return c;
}

// Gives the stored row form of a 4-byte integer, high byte first whatever the host's order. The
// shifts work on an unsigned copy, so negative numbers come out as two's complement: 77 is 00 00
// 00 4d and -1 is ff ff ff ff.
std::vector<unsigned char> be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 8),
          static_cast<unsigned char>(u)};
}

// The settings are global state behind msql_settings(), so they are reset before each test, and a
// test may change them freely without restoring them.
class MsqlTypes : public ::testing::Test {
 protected:
  DriverHooksRecord r;
  void SetUp() override {
    msql_settings() = MsqlSettings{};
    msql_settings().msql_init = MSQL_CHAR_TYPES;  // no MSQL_USE_VARCHAR
    // Must follow the assignment to msql_init: the CHAR or VARCHAR choice is taken from the
    // setting by this call and then kept, so changing the setting alone leaves msql_char_types()
    // as it was.
    msql_decide_char_types();
    dbms_end_error(__FILE__, __LINE__);
    r.clear();
  }
  void TearDown() override { dbms_end_error(__FILE__, __LINE__); }
  // Switches the running test to VARCHAR types. Descriptors already made by column() keep their
  // CHAR mapping, so call this before building the ones that should vary.
  void varchar() {
    msql_settings().msql_init = 0;
    msql_decide_char_types();
  }
};

TEST_F(MsqlTypes, KindsSizesAndCTypes) {
  // dbms_size is the length of the bound buffer, column_size the width declared to the server. For
  // size 10, CHAR gives 11 and 10, VARCHAR gives 16 and 11 (size + 6 and size + 1). Size 0 becomes
  // 8000 and 7999. Dates and times share SQL_TIMESTAMP but are bound as different C structs of 6
  // and 16 bytes.
  struct Case {
    int type, size;
    bool small, fixed;
    int kind, dbms_size, column_size, c_type;
  } const cases[] = {
      {DBS_T_CHAR, 1, false, true, SQL_INTEGER, 4, 4, SQL_C_LONG},
      {DBS_T_CHAR, 1, true, true, SQL_TINYINT, 1, 1, SQL_C_TINYINT},
      {DBS_T_SHORT, 2, false, true, SQL_INTEGER, 4, 4, SQL_C_LONG},
      {DBS_T_SHORT, 2, true, true, SQL_SMALLINT, 2, 2, SQL_C_SHORT},
      {DBS_T_LONG, 4, false, true, SQL_INTEGER, 4, 4, SQL_C_LONG},
      {DBS_T_FLOAT, 4, false, true, SQL_REAL, 4, 4, SQL_C_FLOAT},
      {DBS_T_DOUBLE, 8, false, true, SQL_DOUBLE, 8, 8, SQL_C_DOUBLE},
      {DBS_T_STRING, 10, false, true, SQL_CHAR, 11, 10, SQL_C_CHAR},
      {DBS_T_STRING, 10, false, false, SQL_VARCHAR, 16, 11, SQL_C_CHAR},
      {DBS_T_STRING, 0, false, true, SQL_CHAR, 8000, 7999, SQL_C_CHAR},
      {DBS_T_TSTRING, 20, false, true, SQL_CHAR, 21, 20, SQL_C_CHAR},
      {DBS_T_RAW, 8, false, true, SQL_BINARY, 9, 8, SQL_C_BINARY},
      {DBS_T_RAW, 8, false, false, SQL_VARBINARY, 14, 9, SQL_C_BINARY},
      {DBS_T_DATE, 4, false, true, SQL_TIMESTAMP, 6, 6, SQL_C_DATE},
      {DBS_T_TIME, 4, false, true, SQL_TIMESTAMP, 16, 16, SQL_C_TIMESTAMP},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << " size " << k.size);
    // All settings are written before column() runs, because the mapping reads them there. A short
    // of size 2 maps to a 4-byte SQL_INTEGER with small types off and a 2-byte SQL_SMALLINT with
    // them on.
    msql_settings().msql_use_small_datatypes = k.small ? 1 : 0;
    msql_settings().msql_init = k.fixed ? MSQL_CHAR_TYPES : 0;
    msql_decide_char_types();
    const dbs_column c = column("c", k.type, k.size);
    EXPECT_EQ(c.dbms_sql_type, k.kind);
    EXPECT_EQ(c.dbms_length, k.dbms_size);
    EXPECT_EQ(msql_column_size(&c), k.column_size);
    EXPECT_EQ(msql_c_type(k.type, c.dbms_sql_type), k.c_type);
  }
  // a CHAR column of a char or raw is bound as bytes
  EXPECT_EQ(msql_c_type(DBS_T_CHAR, SQL_CHAR), SQL_C_BINARY);
  EXPECT_EQ(msql_c_type(DBS_T_RAW, SQL_VARCHAR), SQL_C_BINARY);
  // The lookups above must also leave no error behind, since a bad pair is reported through errno
  // as well as through the result.
  EXPECT_EQ(r.dbs_errno, 0);
  // the choice of CHAR or VARCHAR is made once
  msql_settings().msql_init = MSQL_CHAR_TYPES;
  msql_decide_char_types();
  EXPECT_TRUE(msql_char_types());
  msql_settings().msql_init = 0;
  EXPECT_TRUE(msql_char_types());
}

// The lookups fail with different results: map_db_type and msql_type_align give -1, msql_c_type
// gives -999. A negative result alone is no sign of failure from msql_c_type, as ODBC's own C type
// codes go below zero (SQL_C_BINARY is -2).
TEST_F(MsqlTypes, UnknownTypesAreInternalExceptions) {
  int16_t kind = 0, size = 0;
  EXPECT_EQ(map_db_type(DBS_T_ROWID, 4, &kind, &size), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  dbms_end_error(__FILE__, __LINE__);
  r.clear();
  EXPECT_EQ(msql_c_type(DBS_T_LONG, 99), -999);
  EXPECT_EQ(r.dbs_errno, 215);
  EXPECT_NE(r.text().find("[Illegal condition]\nIllegal sqltype 99 encountered for Kelo type 3."), std::string::npos)
      << r.text();
  r.clear();
  EXPECT_EQ(msql_type_align(DBS_T_SEQ, 0), -1);
  EXPECT_EQ(r.dbs_errno, 215);
}

// msql_type_align returns the padding to add to an offset, not the aligned offset itself: a long
// at 8 needs 0, a char at 5 needs 3 to reach 8. A double at 9 also gets 3, giving 12, so its
// alignment is 4 and not 8.
TEST_F(MsqlTypes, Alignment) {
  // texts and raws are packed with CHAR types; everything else, and texts
  // with VARCHAR, starts at a multiple of 4
  struct Case {
    int type, offset, fixed, varying;
  } const cases[] = {{DBS_T_CHAR, 5, 3, 3},   {DBS_T_SHORT, 6, 2, 2}, {DBS_T_LONG, 8, 0, 0},
                     {DBS_T_DOUBLE, 9, 3, 3}, {DBS_T_DATE, 1, 3, 3},  {DBS_T_TIME, 3, 1, 1},
                     {DBS_T_STRING, 5, 0, 3}, {DBS_T_RAW, 7, 0, 1},   {DBS_T_TSTRING, 2, 0, 2}};
  for (const Case& k : cases) {
    // Only the setting is changed here, without msql_decide_char_types(), and the expected padding
    // still follows it: a string at 5 goes from 0 to 3. The alignment reads msql_init itself, not
    // the choice kept from SetUp.
    msql_settings().msql_init = MSQL_CHAR_TYPES;
    EXPECT_EQ(msql_type_align(k.type, k.offset), k.fixed) << k.type;
    msql_settings().msql_init = 0;
    EXPECT_EQ(msql_type_align(k.type, k.offset), k.varying) << k.type;
  }
}

// Stored dates are day numbers with 0 as a special value, while stored times are seconds since
// 1970 in which 0 is an ordinary moment. The two types therefore have different lower limits and
// different rules at zero.
TEST_F(MsqlTypes, DatesTimesAndTheirLimits) {
  const dbs_column d = column("d", DBS_T_DATE, 4);
  const int32_t first = date_to_num(1753, 1, 1), last = date_to_num(9999, 12, 31);
  DATE_STRUCT out{};
  // day 0 is sent as the first date and read back as 0
  ASSERT_EQ(msql_convert_input_value(&d, &out, be32(0).data(), MSQL_VALUE, 0), 0);
  EXPECT_EQ(out.year, 1753);
  EXPECT_EQ(out.month, 1);
  EXPECT_EQ(out.day, 1);
  unsigned char stored[4];
  ASSERT_EQ(msql_convert_output_value(&d, stored, &out, 0, nullptr), 0);
  EXPECT_EQ(std::vector<unsigned char>(stored, stored + 4), be32(0));
  // the first date's own day number is refused unless clamped
  ASSERT_EQ(msql_convert_input_value(&d, &out, be32(first).data(), MSQL_VALUE, 0), -1);
  EXPECT_EQ(r.dbs_errno, 205);
  EXPECT_EQ(r.text(), "[Date out of range]\nkshell date 01/01/1753 (" + std::to_string(first) +
                          " days) is not supported. The valid supported range of dates are from 02/01/1753 (" +
                          std::to_string(first + 1) + " days) to 31/12/9999 (" + std::to_string(last) +
                          " days) [dd/mm/yyyy].");
  dbms_end_error(__FILE__, __LINE__);
  r.clear();
  // Clamping moves the refused day number up to the first valid one, first + 1, which is 2 January
  // 1753.
  ASSERT_EQ(msql_convert_input_value(&d, &out, be32(first).data(), MSQL_VALUE, MSQL_BF_CLAMP), 0);
  EXPECT_EQ(out.day, 2);
  // a negative number is written as a number; clamped it is the first date
  int32_t native = -5;
  ASSERT_EQ(msql_convert_input_value(&d, &out, &native, MSQL_VALUE, MSQL_BF_NATIVE), -1);
  EXPECT_NE(r.text().find("kshell date -5 (-5 days)"), std::string::npos) << r.text();
  dbms_end_error(__FILE__, __LINE__);
  // A negative number clamps to 1 January, the same date that stands for day 0, and not to 2
  // January as the first date's own number does above.
  ASSERT_EQ(msql_convert_input_value(&d, &out, &native, MSQL_VALUE, MSQL_BF_NATIVE | MSQL_BF_CLAMP), 0);
  EXPECT_EQ(out.year, 1753);
  EXPECT_EQ(out.day, 1);
  // For an extreme the value pointer is not needed and may be null; the result comes from the
  // column type alone.
  ASSERT_EQ(msql_convert_input_value(&d, &out, nullptr, MSQL_MAXIMUM, 0), 0);
  EXPECT_EQ(out.year, 9999);

  const dbs_column t = column("t", DBS_T_TIME, 4);
  TIMESTAMP_STRUCT ts{};
  ASSERT_EQ(msql_convert_input_value(&t, &ts, be32(0).data(), MSQL_VALUE, 0), 0);
  EXPECT_EQ(ts.year, 1970);
  // The three fields are unsigned, so their sum is zero only if each of them is zero.
  EXPECT_EQ(ts.hour + ts.minute + ts.second, 0);
  ASSERT_EQ(msql_convert_output_value(&t, stored, &ts, 0, nullptr), 0);
  EXPECT_EQ(std::vector<unsigned char>(stored, stored + 4), be32(0));
  r.clear();
  ASSERT_EQ(msql_convert_input_value(&t, &ts, be32(-1).data(), MSQL_VALUE, 0), -1);
  EXPECT_EQ(r.dbs_errno, 205);
  EXPECT_EQ(r.text(),
            "[Time format: dd/mm/yyyy hh:nn:ss]\nkshell time -1 (-1 seconds) is not supported. The valid supported time "
            "range is from 01/01/1970 00:00:00 (0 seconds) to 19/01/2038 03:14:07 (2147483647 seconds).");
  dbms_end_error(__FILE__, __LINE__);
  // The highest time is 2147483647 seconds, the largest signed 32-bit number, which is 03:14:07 on
  // 19 January 2038.
  ASSERT_EQ(msql_convert_input_value(&t, &ts, nullptr, MSQL_MAXIMUM, 0), 0);
  EXPECT_EQ(ts.year, 2038);
  EXPECT_EQ(ts.second, 7);
}

TEST_F(MsqlTypes, NativeValuesRangesAndClamping) {
  // Must come before column(): only with small types does the short map to a 2-byte SQL_SMALLINT
  // and the char to a 1-byte SQL_TINYINT, matching the variables out and b. With the setting off
  // both would be converted to 4 bytes and overrun them.
  msql_settings().msql_use_small_datatypes = 1;
  const dbs_column s = column("s", DBS_T_SHORT, 2);
  int16_t out = 0;
  int32_t v = 40000;
  // 40000 does not fit a short. Without the clamp flag the conversion fails with 205 and names the
  // column; with it the value becomes the nearest limit, 32767.
  ASSERT_EQ(msql_convert_input_value(&s, &out, &v, MSQL_VALUE, MSQL_BF_NATIVE), -1);
  EXPECT_EQ(r.dbs_errno, 205);
  EXPECT_EQ(r.text(), "[Range]\nInput value 40000 of column 's' (short) is outside -32768..32767.");
  dbms_end_error(__FILE__, __LINE__);
  ASSERT_EQ(msql_convert_input_value(&s, &out, &v, MSQL_VALUE, MSQL_BF_NATIVE | MSQL_BF_CLAMP), 0);
  EXPECT_EQ(out, 32767);
  // a native double rounded for an integer column
  const double half = -3.6;
  // MSQL_BF_NATIVE alone reads an int for this column, so the extra flag is needed to say that the
  // pointer leads to a double. -3.6 gives -4, which shows rounding to the nearest number;
  // truncation would give -3.
  ASSERT_EQ(msql_convert_input_value(&s, &out, &half, MSQL_VALUE, MSQL_BF_NATIVE | MSQL_BF_NATIVE_DOUBLE), 0);
  EXPECT_EQ(out, -4);
  const dbs_column ch = column("ch", DBS_T_CHAR, 1);
  unsigned char b = 0;
  // 256 is one past the range: the char column counts as unsigned, 0 to 255, which the maximum
  // below confirms.
  v = 256;
  EXPECT_EQ(msql_convert_input_value(&ch, &b, &v, MSQL_VALUE, MSQL_BF_NATIVE), -1);
  dbms_end_error(__FILE__, __LINE__);
  ASSERT_EQ(msql_convert_input_value(&ch, &b, nullptr, MSQL_MAXIMUM, 0), 0);
  EXPECT_EQ(b, 255);

  // a native double is held to the column's limits, a stored one is not
  const dbs_column d = column("d", DBS_T_DOUBLE, 8);
  double sent = 0, big = 1e80;
  // Unlike the integer case, a native double beyond the limit is not refused: 1e80 is lowered to
  // 9.999999999999e75 and the call returns 0, even without MSQL_BF_CLAMP.
  ASSERT_EQ(msql_convert_input_value(&d, &sent, &big, MSQL_VALUE, MSQL_BF_NATIVE), 0);
  EXPECT_EQ(sent, 9.999999999999e75);
  unsigned char stored[8];
  // double_in turns the number into its stored row form. Read from there, 1e80 passes through
  // unchanged.
  double_in(1e80, stored);
  ASSERT_EQ(msql_convert_input_value(&d, &sent, stored, MSQL_VALUE, 0), 0);
  EXPECT_EQ(sent, 1e80);
  const dbs_column f = column("f", DBS_T_FLOAT, 4);
  float fs = 0;
  int32_t i = 7;
  // The counterpart of MSQL_BF_NATIVE_DOUBLE: the pointer leads to an int although the column is a
  // float.
  ASSERT_EQ(msql_convert_input_value(&f, &fs, &i, MSQL_VALUE, MSQL_BF_NATIVE | MSQL_BF_NATIVE_INT), 0);
  EXPECT_EQ(fs, 7.0f);
  ASSERT_EQ(msql_convert_input_value(&f, &fs, nullptr, MSQL_MINIMUM, 0), 0);
  // The limit is written as a double and narrowed to float, so the expected value needs the same
  // cast to compare equal.
  EXPECT_EQ(fs, static_cast<float>(-9.999999999999e31));
  // an unknown mode
  EXPECT_EQ(msql_convert_input_value(&f, &fs, &i, 3, 0), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  EXPECT_NE(r.debug.find("\nFATAL: mode 3 not handled\n"), std::string::npos);
}

TEST_F(MsqlTypes, TextsPatternsAndExtremes) {
  const dbs_column s = column("s", DBS_T_STRING, 10);
  // One byte longer than the column's width of 10, so that the last '#' shows any write past the
  // width.
  char out[11];
  std::memset(out, '#', sizeof out);
  // The text ends at its first zero byte; the z characters behind it are ignored and the rest of
  // the width is filled with blanks.
  ASSERT_EQ(msql_convert_input_value(&s, out, "ab\0zzzzzzz", MSQL_VALUE, 0), 0);
  EXPECT_EQ(std::string(out, 10), "ab        ");
  EXPECT_EQ(out[10], '#');  // the width only: never zero-terminated
  // The extremes are made of bytes and not of characters: the minimum is all zero bytes rather
  // than blanks, the maximum all 0xff.
  ASSERT_EQ(msql_convert_input_value(&s, out, nullptr, MSQL_MINIMUM, 0), 0);
  EXPECT_EQ(std::string(out, 10), std::string(10, '\0'));
  ASSERT_EQ(msql_convert_input_value(&s, out, nullptr, MSQL_MAXIMUM, 0), 0);
  EXPECT_EQ(std::string(out, 10), std::string(10, '\xff'));
  EXPECT_EQ(out[10], '#');
  // \".*\" becomes \"%\", and the rest of the width is filled with \"%\" too, since blanks would
  // count as part of a LIKE pattern. \"a.*\" in width 10 gives \"a\" and nine \"%\".
  ASSERT_EQ(msql_convert_input_value(&s, out, "a.*\0      ", MSQL_VALUE, MSQL_BF_LIKE), 0);
  EXPECT_EQ(std::string(out, 10), "a%%%%%%%%%");
  // A star that does not follow a dot repeats the character before it, which LIKE cannot express,
  // so the pattern is refused instead of being matched differently.
  EXPECT_EQ(msql_convert_input_value(&s, out, "ab*\0      ", MSQL_VALUE, MSQL_BF_LIKE), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  dbms_end_error(__FILE__, __LINE__);
  const dbs_column raw = column("r", DBS_T_RAW, 4);
  unsigned char rb[4];
  // Raw values are copied byte for byte even with the LIKE flag: the zero byte does not end the
  // value and 0x20 is not treated as padding.
  ASSERT_EQ(msql_convert_input_value(&raw, rb, "\x01\x00\xff\x20", MSQL_VALUE, MSQL_BF_LIKE), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rb), 4), std::string("\x01\x00\xff\x20", 4));
  ASSERT_EQ(msql_convert_input_value(&raw, rb, nullptr, MSQL_MAXIMUM, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rb), 4), std::string(4, '\xff'));
  // with VARCHAR the value fills the declared width of size + 1
  varchar();
  const dbs_column v = column("v", DBS_T_STRING, 10);
  char vout[12] = {};
  ASSERT_EQ(msql_convert_input_value(&v, vout, "abc       ", MSQL_VALUE, 0), 0);
  EXPECT_EQ(std::string(vout, 11), "abc        ");
}

TEST_F(MsqlTypes, BindsNullsAndTheAggregateNull) {
  dbs_column c = column("n", DBS_T_LONG, 4);
  const auto value = be32(77);
  dbs_in_bind b{};
  b.column = &c;
  b.bind_flags = 0x1;
  b.value = const_cast<unsigned char*>(value.data());
  int32_t out = 0;
  // Starts at a value the conversion should not leave, so that the 0 expected for a plain integer
  // proves the indicator was written.
  SQLLEN ind = 5;
  ASSERT_EQ(msql_convert_input_bind(&b, &out, &ind), 0);
  EXPECT_EQ(out, 77);
  EXPECT_EQ(ind, 0);
  // The null flag wins over the value: b.value still points at 77, yet the indicator becomes
  // SQL_NULL_DATA.
  b.bind_flags |= MSQL_BF_NULL;
  ASSERT_EQ(msql_convert_input_bind(&b, &out, &ind), 0);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  // a bind without a column: a "Special" of its type words, a pointer
  dbs_in_bind sp{};
  sp.word4 = DBS_T_STRING;
  sp.word5 = 4;
  const char* text = "xy\0\0";
  const void* ptr = text;
  sp.value = &ptr;
  sp.bind_flags = MSQL_BF_POINTER;
  char sbuf[4];
  ASSERT_EQ(msql_convert_input_bind(&sp, sbuf, &ind), 0);
  EXPECT_EQ(std::string(sbuf, 4), "xy  ");
  EXPECT_EQ(ind, 4);
  // a bad bind in a row flushes its message
  dbs_in_bind bad = b;
  // The copy of b still carries MSQL_BF_NULL, so the flags are set back to make this a bind with a
  // value. Its range of 7 is no known mode, and one such bind fails the whole row.
  bad.bind_flags = 0x1;
  bad.range = 7;
  dbs_in_bind list_binds[] = {b, bad};
  dbs_bind_list list{list_binds, 2, 0};
  int32_t o1 = 0, o2 = 0;
  void* buffers[] = {&o1, &o2};
  SQLLEN inds[2];
  EXPECT_EQ(msql_convert_input_row(&list, buffers, inds), -1);
  EXPECT_TRUE(r.flushed());

  // output: a plain null keeps the row's value and marks the entry null;
  // a null with an aggregate marker ends the set
  dbs_out_bind e{};
  e.column = &c;
  unsigned char row[4] = {1, 2, 3, 4};
  const int32_t fetched = 5;
  // The null is reported in e.state, not in the result, which stays 0. The row bytes are left
  // alone, so a caller must look at the state before using them.
  EXPECT_EQ(msql_convert_output_column(&e, MSQL_OUT_COLUMN, row, &fetched, SQL_NULL_DATA, nullptr), 0);
  EXPECT_EQ(e.state, DBS_OUT_NULL);
  EXPECT_EQ(std::vector<unsigned char>(row, row + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
  // The same null with the 0x40 marker returns 1, a third outcome beside 0 and -1 that tells the
  // caller to stop.
  EXPECT_EQ(msql_convert_output_column(&e, MSQL_OUT_COLUMN | 0x40, row, &fetched, SQL_NULL_DATA, nullptr), 1);
  // A value after a null sets the state back to 0, so an entry can be reused for the next row. The
  // fetched host integer 5 is stored high byte first.
  EXPECT_EQ(msql_convert_output_column(&e, MSQL_OUT_COLUMN, row, &fetched, 4, nullptr), 0);
  EXPECT_EQ(e.state, 0);
  EXPECT_EQ(std::vector<unsigned char>(row, row + 4), be32(5));
  // a row stops at the aggregate null
  dbs_out_bind outs[] = {e, e};
  dbs_bind_list olist{outs, 2, 0};
  // The first column carries 0x80, which marks an aggregate just as 0x40 does above; the second
  // has no marker.
  const uint32_t flags[] = {MSQL_OUT_COLUMN | 0x80, MSQL_OUT_COLUMN};
  unsigned char r1[4] = {}, r2[4] = {9, 9, 9, 9};
  unsigned char* dests[] = {r1, r2};
  const void* sources[] = {&fetched, &fetched};
  const SQLLEN oinds[] = {SQL_NULL_DATA, 4};
  EXPECT_EQ(msql_convert_output_row(&olist, flags, dests, sources, oinds), 1);
  // The second column had a value to convert, but its bytes are still 9: columns behind the
  // aggregate null are not touched.
  EXPECT_EQ(r2[0], 9);
}

TEST_F(MsqlTypes, ValueTextsAndIndexOptions) {
  struct Case {
    int type;
    std::vector<unsigned char> bytes;
    int dbms_size, kind;
    const char* text;
  };
  const DATE_STRUCT d{2024, 2, 9};
  const TIMESTAMP_STRUCT t{2024, 2, 9, 8, 7, 6, 0};
  // The structs are copied to byte vectors because msql_value_text reads values in their bound
  // form, as sent to the server, and not in the stored row form.
  std::vector<unsigned char> db(sizeof d), tb(sizeof t), dbl(8);
  std::memcpy(db.data(), &d, sizeof d);
  std::memcpy(tb.data(), &t, sizeof t);
  const double x = 1.5;
  std::memcpy(dbl.data(), &x, 8);
  // The size given is the bound length, and the text shows fewer bytes: CHAR of 4 shows 3, VARCHAR
  // of 8 also shows 3, and BINARY of 3 shows 2 as hex digits. This matches the lengths and widths
  // in KindsSizesAndCTypes. An unknown type yields its number in a placeholder and raises no
  // error.
  const Case cases[] = {
      {DBS_T_LONG, {7, 0, 0, 0}, 4, SQL_INTEGER, "<7>"},
      {DBS_T_DOUBLE, dbl, 8, SQL_DOUBLE, "<1.500000e+00>"},
      {DBS_T_STRING, {'a', 'b', 'c', 'd'}, 4, SQL_CHAR, "\"abc\""},
      {DBS_T_STRING, {'a', 'b', 'c', 'd'}, 8, SQL_VARCHAR, "\"abc\""},
      {DBS_T_RAW, {0x01, 0xab, 0}, 3, SQL_BINARY, "01ab"},
      {DBS_T_DATE, db, 6, SQL_TIMESTAMP, "09/02/2024 (dd/mm/yyyy)"},
      {DBS_T_TIME, tb, 16, SQL_TIMESTAMP, "09/02/2024 08:07:06 (dd/mm/yyyy hh:mm:ss)"},
      {DBS_T_SEQ, {0}, 1, 0, "???? [11]"},
  };
  for (const Case& k : cases) EXPECT_STREQ(msql_value_text(k.bytes.data(), k.type, k.dbms_size, k.kind), k.text);
  // a huge size never writes past the text's own buffer
  std::string big(9000, 'x');
  // The limit is 1024 characters of content. A string adds its two quotes, giving 1026; a raw uses
  // two digits a byte, so 1024 digits show its first 512 bytes.
  EXPECT_EQ(std::strlen(msql_value_text(big.data(), DBS_T_STRING, 8000, SQL_CHAR)), 1026u);
  std::string braw(9000, '\x11');
  EXPECT_EQ(std::strlen(msql_value_text(braw.data(), DBS_T_RAW, 8000, SQL_BINARY)), 1024u);

  // For these types even a value with every bit set gives 0 and no error, so foreign options are
  // dropped silently.
  for (int q : {0, 1, 2, 3, 8, 9, 10, 11}) EXPECT_EQ(dbms_idxopt(q, -1), 0) << q;
  // Types 4, 5 and 6 each let one bit through: of 0x3ff only 0x100, 0x200 or 0x80 remains.
  EXPECT_EQ(dbms_idxopt(4, 0x3ff), 0x100);
  EXPECT_EQ(dbms_idxopt(5, 0x3ff), 0x200);
  EXPECT_EQ(dbms_idxopt(6, 0x3ff), 0x80);
  EXPECT_EQ(r.dbs_errno, 0);
  // The refusal also returns 0, the same as no options, so only errno tells them apart. The check
  // that errno is still 0 has to stand before this call.
  EXPECT_EQ(dbms_idxopt(7, 1), 0);
  EXPECT_EQ(r.dbs_errno, 215);
  EXPECT_EQ(r.text(), "[Illegal condition]\nIllegal idxopt 1 with type 7 encountered.");
}

// The elements of a multibyte (Vstring) array column read back in a GBK
// locale: an element whose last character (a 4-byte sequence, lead byte
// 155) passes its size keeps it whole and moves the elements behind it,
// and the last element is cut to what is left of the column, never past it.
TEST_F(MsqlTypes, VstringArrayElementsKeepWholeCharacters) {
  ksetest::Installation inst;
  // overwrite_existing is needed where the installation already has a file of the same name;
  // without it the copy would throw.
  std::filesystem::copy(MB_FIXTURE, inst.root(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  ksetest::ScopedEnv kse("KSE", inst.root());
  set_kse(inst.root().c_str());
  auto quiet = +[](int, const char*) { return 0; };
  ASSERT_EQ(VSSsetlocale("GBK", quiet), 0);
  // Set up by hand because column() fills neither depth nor flags. Three elements of 4 bytes make
  // a column of 12 bytes.
  dbs_column c{};
  std::snprintf(c.name, sizeof c.name, "%s", "v");
  c.type = DBS_T_TSTRING;
  c.size = 4;
  c.depth = 3;
  c.flags = DBS_COL_ARRAY | DBS_COL_SPLIT;
  ASSERT_EQ(map_db_type(c.type, c.size, &c.dbms_sql_type, &c.dbms_length), 0);
  dbs_column head = c;
  // Only the first element carries the head flag; the other two use the plain descriptor.
  head.flags |= DBS_COL_HEAD;
  // One byte more than the 12 of the column, kept as a guard that the last element must not reach.
  unsigned char row[13];
  std::memset(row, '#', sizeof row);
  // Shared by the three conversions below, which must run in element order: it carries how far an
  // earlier element has pushed the later ones.
  MsqlVssShift shift;
  const std::string gbk = "\xc4\xa1";  // one character: 2 bytes in GBK, 4 in the internal code
  const std::string e1 = "a" + gbk, e2 = "bc", e3 = "d";
  // Each fetched element is padded to 5 bytes, the CHAR length for size 4.
  std::string f1 = e1 + std::string(5 - e1.size(), ' '), f2 = e2 + "   ", f3 = e3 + "    ";
  // \"a\" plus the 4-byte character needs 5 bytes where the element has 4. It fills bytes 0 to 4,
  // \"bc  \" moves to 5 to 8, and \"d\" starts at 9 with 3 bytes left, so it is stored as \"d  \".
  ASSERT_EQ(msql_convert_output_value(&head, row, f1.data(), static_cast<SQLLEN>(e1.size()), &shift), 0) << r.text();
  // The destination is the element's normal place, row + 4; the conversion itself adds the shift
  // and writes from byte 5.
  ASSERT_EQ(msql_convert_output_value(&c, row + 4, f2.data(), static_cast<SQLLEN>(f2.size()), &shift), 0) << r.text();
  ASSERT_EQ(msql_convert_output_value(&c, row + 8, f3.data(), static_cast<SQLLEN>(f3.size()), &shift), 0) << r.text();
  const std::string stored(reinterpret_cast<char*>(row), 12);
  EXPECT_EQ(static_cast<unsigned char>(stored[1]), 155);
  EXPECT_EQ(stored.substr(0, 1), "a");
  EXPECT_EQ(stored.substr(5), "bc  d  ");
  EXPECT_EQ(row[12], '#');  // nothing past the column
  VSSsetlocale(nullptr, quiet);
}

// ---- through the test cluster

using msql_fixture::pg_in_group;

// Adds a connected session and a table to the settings fixture. The order of cols is shared by the
// CREATE TABLE text, row(), the placeholders in insert() and the select list in select_all(),
// which all match columns by position; a new column must be added to each at the same place.
class MsqlStored : public MsqlTypes {
 protected:
  ksetest::Installation inst;
  MsqlEnv env;
  MsqlConnection group;
  MsqlServerInfo server;
  MsqlSession session;
  std::vector<dbs_column> cols;
  std::string table;  // one per test: tests run side by side on the cluster

  void SetUp() override {
    // Has to run first: it resets all settings and would wipe the data source name and lock
    // timeout set below.
    MsqlTypes::SetUp();
    table = "dbo.tconv_";
    for (const char* p = ::testing::UnitTest::GetInstance()->current_test_info()->name(); *p; ++p)
      table += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    al_env_forget();
    msql_settings().msql_dsn = "kmsql";
    msql_settings().msql_lock_timeout = 1;
    ASSERT_EQ(msql_alloc_henv(&env), 0);
    // The env and server structures hold pointers to other members of this fixture, so the session
    // must be disconnected while those members still exist; TearDown does that.
    env.group = &group;
    server.env = &env;
    server.group_name = "mgrp";
    server.group = {"mgrp", pg.password};
    session.name = "s1";
    ASSERT_EQ(msql_connect_session(&server, &session, 0), 0) << r.text();
    // The result is ignored on purpose: this only removes a table left by an earlier run that did
    // not reach TearDown.
    run(("DROP TABLE IF EXISTS " + table).c_str());
    // The char and short columns are INTEGER, the kind they map to when small data types are off.
    ASSERT_EQ(run(("CREATE TABLE " + table + " (k INTEGER NOT NULL, c1 INTEGER, c2 INTEGER, c3 INTEGER, c4 REAL, "
                  "c5 FLOAT, c6 CHAR(10), c7 DATETIME, c8 BINARY(8), c9 CHAR(12), c12 DATETIME)").c_str()),
              0)
        << r.text();
    const struct {
      const char* name;
      int type, size;
    } defs[] = {{"k", DBS_T_LONG, 4},      {"c1", DBS_T_CHAR, 1},  {"c2", DBS_T_SHORT, 2},  {"c3", DBS_T_LONG, 4},
                {"c4", DBS_T_FLOAT, 4},    {"c5", DBS_T_DOUBLE, 8}, {"c6", DBS_T_STRING, 10}, {"c7", DBS_T_DATE, 4},
                {"c8", DBS_T_RAW, 8},      {"c9", DBS_T_TSTRING, 12}, {"c12", DBS_T_TIME, 4}};
    // The descriptors are mapped here with the CHAR types chosen by the base SetUp; a test that
    // changes the choice must map them again.
    for (const auto& d : defs) cols.push_back(column(d.name, d.type, d.size));
  }
  // The table is dropped while the session is still connected, then the session goes, then its
  // environment, and the base class comes last.
  void TearDown() override {
    msql_transact(1, env.henv, &group);
    run(("DROP TABLE IF EXISTS " + table).c_str());
    msql_disconnect_session(&server, &session, 0);
    msql_free_env(&env);
    MsqlTypes::TearDown();
  }
  // Returns the result of the statement itself; msql_transact is called after a failure too, and
  // its own result is not reported.
  int run(const char* text) {
    const int r = msql_exec_immediate(&env, &group, text);
    msql_transact(2, env.henv, &group);
    return r;
  }
  // The stored row form of each column of a row.
  using Row = std::vector<std::vector<unsigned char>>;
  static std::vector<unsigned char> bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return {b, b + n};
  }
  // Builds a row in stored form, so it serves both as input for insert() and as the expected
  // output of select_all(). The texts are read by fixed width without looking for an end: c6 must
  // hold 10 bytes, c8 8 and c9 12, blanks included.
  Row row(int key, unsigned char c1, int16_t c2, int32_t c3, double c4, double c5, const char* c6, int32_t c7,
          const std::string& c8, const char* c9, int32_t c12) {
    Row v;
    v.push_back(be32(key));
    v.push_back({c1});
    // High byte first like be32, through an unsigned copy: -2 becomes ff fe.
    v.push_back({static_cast<unsigned char>(static_cast<uint16_t>(c2) >> 8), static_cast<unsigned char>(c2)});
    v.push_back(be32(c3));
    unsigned char f[4], d[8];
    float_in(c4, f);
    double_in(c5, d);
    v.push_back(bytes(f, 4));
    v.push_back(bytes(d, 8));
    v.push_back(bytes(c6, 10));
    v.push_back(be32(c7));
    v.push_back(bytes(c8.data(), 8));
    v.push_back(bytes(c9, 12));
    v.push_back(be32(c12));
    return v;
  }
  // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, and
  // the calling test goes on.
  void insert(const Row& v) {
    SQLHSTMT h = 0;
    ASSERT_EQ(msql_alloc_stmt(&env, &group, &h), 0);
    ASSERT_EQ(msql_prepare(&env, &group, h, ("INSERT INTO " + table + " VALUES (?,?,?,?,?,?,?,?,?,?,?)").c_str()), 0) << r.text();
    // Both vectors get their full size before anything is bound. ODBC reads the bound addresses at
    // execution, so growing a vector in between would leave the statement with stale pointers.
    std::vector<std::vector<unsigned char>> buffers(cols.size());
    std::vector<SQLLEN> inds(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
      buffers[i].assign(static_cast<size_t>(cols[i].dbms_length) + 8, 0);
      dbs_in_bind b{};
      b.column = &cols[i];
      b.bind_flags = 0x1;
      b.value = const_cast<unsigned char*>(v[i].data());
      ASSERT_EQ(msql_convert_input_bind(&b, buffers[i].data(), &inds[i]), 0) << r.text();
      // Parameters are numbered from 1, the columns from 0.
      ASSERT_EQ(msql_bind_input(&env, &group, h, static_cast<int>(i + 1), buffers[i].data(), &cols[i], &inds[i]), 0)
          << r.text();
    }
    SQLLEN count = 0;
    ASSERT_EQ(msql_execute(&env, &group, h, &count), 0) << r.text();
    EXPECT_EQ(count, 1);
    msql_free_stmt_handle(&env, &group, &h);
    msql_transact(2, env.henv, &group);
  }
  // Reads the table back in key order and converts each row to stored form. It uses EXPECT
  // throughout, since ASSERT cannot be used in a function that returns a value.
  std::vector<Row> select_all() {
    std::vector<Row> rows;
    SQLHSTMT h = 0;
    EXPECT_EQ(msql_alloc_stmt(&env, &group, &h), 0);
    EXPECT_EQ(msql_exec_direct(&env, &group, h, ("SELECT k,c1,c2,c3,c4,c5,c6,c7,c8,c9,c12 FROM " + table + " ORDER BY k").c_str()),
              0)
        << r.text();
    std::vector<std::vector<unsigned char>> buffers(cols.size());
    std::vector<SQLLEN> inds(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
      buffers[i].assign(static_cast<size_t>(cols[i].dbms_length) + 8, 0);
      EXPECT_EQ(msql_bind_output(&cols[i], &env, &group, h, static_cast<int>(i + 1), buffers[i].data(), &inds[i]), 0)
          << r.text();
    }
    // Each fetch overwrites the same bound buffers, so a row is converted and copied out before
    // the next fetch. Any nonzero result ends the loop.
    while (msql_fetch(&env, &group, h, nullptr) == 0) {
      Row v;
      for (size_t i = 0; i < cols.size(); ++i) {
        // Filled with '#' so that a byte the conversion does not write shows up as a difference
        // instead of passing as zero.
        std::vector<unsigned char> out(cols[i].size, '#');
        dbs_out_bind e{};
        e.column = &cols[i];
        EXPECT_EQ(msql_convert_output_column(&e, MSQL_OUT_COLUMN, out.data(), buffers[i].data(), inds[i], nullptr), 0);
        v.push_back(out);
      }
      rows.push_back(v);
    }
    // The loop ends on a nonzero fetch, so errno is put back to 0 here and the end of the rows
    // does not look like an error later.
    drvhook::set_errno(0);
    msql_free_stmt_handle(&env, &group, &h);
    return rows;
  }
};

// Every type stored through SQL Server's ODBC interface and read back byte
// for byte, with CHAR types and with VARCHAR types.
TEST_F(MsqlStored, EveryTypeRoundTrips) {
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "CHAR" : "VARCHAR");
    msql_settings().msql_init = fixed ? MSQL_CHAR_TYPES : 0;
    msql_decide_char_types();
    // Needed in each pass because the lengths depend on the choice just made: c6 goes from 11 to
    // 16 bytes, and insert() and select_all() size their buffers from it.
    for (dbs_column& c : cols) ASSERT_EQ(map_db_type(c.type, c.size, &c.dbms_sql_type, &c.dbms_length), 0);
    // Removes the rows of the CHAR pass; otherwise the VARCHAR pass would read back six rows
    // instead of three.
    ASSERT_EQ(run(("DELETE FROM " + table).c_str()), 0) << r.text();
    const int32_t last_day = date_to_num(9999, 12, 31);
    // Keys ascend to match the ORDER BY. The values sit on the edges: day 0 and time 0, the last
    // day and last second, the smallest and largest integers, the smallest normal double, a leap
    // day, leading and inner blanks, an all-blank text, and raws with zero and 0xff bytes.
    const std::vector<Row> rows = {
        row(1, 7, -2, 123456789, 3.5, -1.25e75, "ab        ", 0, std::string("\x01\x00\xff\x00\x00\x00\x00\x00", 8),
            "vss text    ", 0),
        row(2, 255, -32768, INT32_MIN, -9.5e30, 2.2250738585072014e-308, "0123456789", last_day,
            std::string(8, '\xff'), "            ", 2147483647),
        row(3, 0, 32767, INT32_MAX, 1.0f / 3, 1.0 / 3, "  x  y    ", date_to_num(2024, 2, 29),
            std::string("raw\0bytes", 8), "a           ", 1700000000),
    };
    for (const Row& v : rows) insert(v);
    const std::vector<Row> back = select_all();
    // An ASSERT, because the loop below indexes back by the number of rows inserted.
    ASSERT_EQ(back.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
      for (size_t c = 0; c < cols.size(); ++c) EXPECT_EQ(back[i][c], rows[i][c]) << "row " << i << " column " << cols[c].name;
    // The round trip alone would also pass if day 0 were stored as some other date and turned
    // back. Asking the database directly proves which date and time it holds; only the first row
    // has them.
    EXPECT_EQ(pg_in_group("SELECT count(*) FROM " + table + " WHERE c7 = '1753-01-01' AND c12 = '1970-01-01 00:00:00'"), "1");
  }
}

// The open ends of a key range: the bound buffers hold the lowest and the
// highest bytes, and the range they make holds every row.
TEST_F(MsqlStored, RangeOfTheExtremesHoldsEveryRow) {
  insert(row(1, 1, 1, 1, 1, 1, "a         ", date_to_num(2000, 1, 1), std::string(8, 'a'), "a           ", 5));
  insert(row(2, 2, 2, 2, 2, 2, "zzzzzzzzzz", date_to_num(2001, 1, 1), std::string(8, 'z'), "z           ", 6));
  SQLHSTMT h = 0;
  ASSERT_EQ(msql_alloc_stmt(&env, &group, &h), 0);
  ASSERT_EQ(msql_prepare(&env, &group, h,
                         ("SELECT count(*) FROM " + table +
                          " WHERE c3 >= ? AND c3 <= ? AND c7 >= ? AND c7 <= ? AND c8 >= ? AND c8 <= ? AND c6 >= ? AND c6 <= ?")
                             .c_str()),
            0)
      << r.text();
  // Each column appears twice, for the lower and the upper bound, in the order of the
  // placeholders. The loop below relies on this: even positions get the minimum, odd ones the
  // maximum.
  const dbs_column* used[] = {&cols[3], &cols[3], &cols[7], &cols[7], &cols[8], &cols[8], &cols[6], &cols[6]};
  std::vector<std::vector<unsigned char>> buffers(8);
  std::vector<SQLLEN> inds(8);
  for (int i = 0; i < 8; ++i) {
    // Filled with '#' rather than zeros, so the all-zero minimum checked below must have been
    // written by the conversion.
    buffers[i].assign(static_cast<size_t>(used[i]->dbms_length) + 8, '#');
    dbs_in_bind b{};
    b.column = const_cast<dbs_column*>(used[i]);
    b.bind_flags = 0x1;
    // No value is set on the bind; the range alone decides what goes into the buffer.
    b.range = static_cast<uint8_t>(i % 2 == 0 ? MSQL_MINIMUM : MSQL_MAXIMUM);
    ASSERT_EQ(msql_convert_input_bind(&b, buffers[i].data(), &inds[i]), 0) << r.text();
    ASSERT_EQ(msql_bind_input(&env, &group, h, i + 1, buffers[i].data(), used[i], &inds[i]), 0) << r.text();
  }
  EXPECT_EQ(std::string(buffers[4].begin(), buffers[4].begin() + 8), std::string(8, '\0'));
  EXPECT_EQ(std::string(buffers[5].begin(), buffers[5].begin() + 8), std::string(8, '\xff'));
  EXPECT_EQ(std::string(buffers[6].begin(), buffers[6].begin() + 10), std::string(10, '\0'));
  EXPECT_EQ(std::string(buffers[7].begin(), buffers[7].begin() + 10), std::string(10, '\xff'));
  // c6 is 10 wide, so byte 10 must keep its filler: the extreme is written to the width only,
  // without a terminator.
  EXPECT_EQ(buffers[7][10], '#');
  SQLLEN count = 0;
  ASSERT_EQ(msql_execute(&env, &group, h, &count), 0) << r.text();
  int32_t n = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(msql_bind_col(&env, &group, h, 1, SQL_C_LONG, &n, 4, &ind), 0);
  ASSERT_EQ(msql_fetch(&env, &group, h, nullptr), 0) << r.text();
  EXPECT_EQ(std::to_string(n), pg_in_group("SELECT count(*) FROM " + table));
  // The comparison above would also hold for an empty table with 0 on both sides; this makes sure
  // that both rows were there and were found.
  EXPECT_EQ(n, 2);
  msql_free_stmt_handle(&env, &group, &h);
}

}  // namespace
