// DB2 value conversion: stored row values into DB2 buffers and back, the
// extreme values of key ranges, dates at the ends of the range and the
// multibyte cut rule; the buffers bound against the test cluster, whose
// rows and comparisons decide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs_dict.h"
#include "db/servers/DB6000/test/db2_drv_fixture.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"

using namespace db2cli;

namespace {

// Makes a dictionary column as the driver would see it. The DB2 type and length are derived from
// the stored type and size, so tests change dbms_length afterwards when the two should differ.
dbs_column column(const char* name, uint8_t type, uint16_t size) {
  dbs_column c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.type = c.dd_type = type;
  c.size = size;
  db2_column_sql_type(type, size, &c.dbms_sql_type, &c.dbms_length);
  return c;
}

// The stored form of a 32-bit number, highest byte first: 1 gives 00 00 00 01 and -5 gives FF FF
// FF FB. The detour over unsigned keeps the shifts of negative numbers well defined.
std::string be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

// Copies the bytes out first, because the test's buffer is a plain byte array and need not be
// aligned for the structure.
std::string date_of(const void* buffer) {
  DATE_STRUCT d;
  std::memcpy(&d, buffer, sizeof d);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

class Db2Convert : public ::testing::Test {
 protected:
  // Collects the error code and the message text that the tests compare; gtest makes a new fixture
  // for every test, so no code carries over.
  DriverHooksRecord r{"tester"};
};

// ---- dates

struct DateCase {
  const char* name;
  int32_t day;
  // DB2_RECORD takes the value given; DB2_LOW and DB2_HIGH ask for the ends of the range and
  // ignore it.
  int range;
  int32_t flags;
  // True when the value goes into a condition instead of a stored row; day 1 is treated
  // differently there.
  bool where;
  const char* date;  // "" when refused with 205
};
// Lets gtest print the case name in place of the raw bytes of the structure.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

// Day 2 is 0001-01-02 and 3652059 is 9999-12-31. Day 1 would be 0001-01-01, but that date stands
// for the empty date 0. So day 1 is refused on insert, and in a condition it is moved to
// 0001-01-02, the first real date a row can hold.
const DateCase kDates[] = {
    {"empty_date", 0, DB2_RECORD, 0, false, "0001-01-01"},
    {"day1_in_where", 1, DB2_RECORD, 0, true, "0001-01-02"},
    {"day1_refused_on_insert", 1, DB2_RECORD, 0, false, ""},
    {"first_storable", 2, DB2_RECORD, 0, false, "0001-01-02"},
    {"last_storable", 3652059, DB2_RECORD, 0, false, "9999-12-31"},
    {"past_the_end", 3652060, DB2_RECORD, 0, false, ""},
    {"negative", -5, DB2_RECORD, 0, false, ""},
    {"negative_clamped", -5, DB2_RECORD, DB2_BF_CLAMP, false, "0001-01-01"},
    {"large_clamped", 4000000, DB2_RECORD, DB2_BF_CLAMP, false, "9999-12-31"},
    {"highest", 0, DB2_HIGH, 0, false, "9999-12-31"},
    {"lowest", 0, DB2_LOW, 0, false, "0001-01-01"},
    {"host_value", 2, DB2_RECORD, DB2_BF_HOST, false, "0001-01-02"},
};

class Db2Dates : public Db2Convert, public ::testing::WithParamInterface<DateCase> {};

TEST_P(Db2Dates, DayNumberToDb2Date) {
  const DateCase& c = GetParam();
  dbs_column col = column("d", DBS_T_DATE, 4);
  std::string stored = be32(c.day);
  int32_t host = c.day;
  // With DB2_BF_HOST the source is a number in the machine's own byte order, otherwise the
  // big-endian bytes of a row.
  const void* source = (c.flags & DB2_BF_HOST) ? static_cast<const void*>(&host) : stored.data();
  unsigned char out[8] = {};
  int result = db2_fill_column(&col, out, source, c.range, c.flags, c.where);
  // An empty expected text marks the cases that must fail with 205.
  if (*c.date) {
    ASSERT_EQ(result, 0) << r.text();
    EXPECT_EQ(date_of(out), c.date);
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(r.dbs_errno, 205);
  }
}

INSTANTIATE_TEST_SUITE_P(Db2, Db2Dates, ::testing::ValuesIn(kDates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Db2Convert, RefusedDateMessage) {
  dbs_column col = column("d", DBS_T_DATE, 4);
  std::string stored = be32(1);
  unsigned char out[8];
  // Day 1 outside a condition is the refused value nearest to the valid range, so the message
  // shows both the date and the limits.
  ASSERT_EQ(db2_fill_column(&col, out, stored.data(), DB2_RECORD, 0, false), -1);
  EXPECT_EQ(r.text(),
            "[Date conversion(mm/dd/yyyy)]\nkshell date 01/01/0001 is not supported. The valid supported range of "
            "dates are from 01/02/0001 to 12/31/9999.");
}

TEST_F(Db2Convert, DatesBackToDayNumbers) {
  dbs_column col = column("d", DBS_T_DATE, 4);
  // The way back is not symmetrical: 0001-01-01 becomes 0, the empty date, and not 1, while all
  // later dates return their own day number.
  const std::pair<DATE_STRUCT, int32_t> cases[] = {
      {{1, 1, 1}, 0}, {{1, 1, 2}, 2}, {{9999, 12, 31}, 3652059}, {{2021, 7, 29}, date_to_num(2021, 7, 29)}};
  for (const auto& [date, day] : cases) {
    unsigned char out[4];
    ASSERT_EQ(fill_DBS_type(out, &date, sizeof date, &col), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), be32(day)) << date.year;
  }
}

// ---- numbers and texts

TEST_F(Db2Convert, KeyRangeExtremes) {
  // The limits are the driver's own and lie inside what a double can hold. A float column has
  // narrower ones, although it is also bound as a double.
  struct Case {
    uint8_t type;
    double low, high;
  } cases[] = {{DBS_T_DOUBLE, -9.999999999999e75, 9.999999999999e75},
               {DBS_T_FLOAT, -9.999999999999e31, 9.999999999999e31}};
  for (const Case& c : cases) {
    dbs_column col = column("x", c.type, c.type == DBS_T_DOUBLE ? 8 : 4);
    double v = 0;
    // No source is needed, because the ends of a range come from the column's type alone.
    ASSERT_EQ(db2_fill_column(&col, &v, nullptr, DB2_LOW, 0, true), 0);
    EXPECT_EQ(v, c.low);
    ASSERT_EQ(db2_fill_column(&col, &v, nullptr, DB2_HIGH, 0, true), 0);
    EXPECT_EQ(v, c.high);
  }
  // A one-byte number counts as unsigned, 0 to 255, so its range must not be taken from a signed
  // byte.
  struct IntCase {
    uint8_t type;
    int32_t low, high;
  } ints[] = {{DBS_T_CHAR, 0, 255}, {DBS_T_SHORT, -32768, 32767}, {DBS_T_LONG, INT32_MIN, INT32_MAX}};
  for (const IntCase& c : ints) {
    dbs_column col = column("i", c.type, c.type == DBS_T_LONG ? 4 : c.type == DBS_T_SHORT ? 2 : 1);
    int32_t v32 = 0;
    int16_t v16 = 0;
    // One-byte and two-byte numbers both fill a 16-bit buffer, since DB2 has SMALLINT as its
    // smallest integer; four-byte ones need 32 bits.
    void* out = c.type == DBS_T_LONG ? static_cast<void*>(&v32) : static_cast<void*>(&v16);
    ASSERT_EQ(db2_fill_column(&col, out, nullptr, DB2_LOW, 0, true), 0);
    EXPECT_EQ(c.type == DBS_T_LONG ? v32 : v16, c.low);
    ASSERT_EQ(db2_fill_column(&col, out, nullptr, DB2_HIGH, 0, true), 0);
    EXPECT_EQ(c.type == DBS_T_LONG ? v32 : v16, c.high);
  }
}

TEST_F(Db2Convert, StoredNumbersBothWays) {
  dbs_column s = column("s", DBS_T_SHORT, 2), l = column("l", DBS_T_LONG, 4), f = column("f", DBS_T_FLOAT, 4),
             d = column("d", DBS_T_DOUBLE, 8), b = column("b", DBS_T_CHAR, 1);
  // 0xFF85 is 65413 unsigned, and 65413 - 65536 = -123.
  const unsigned char short_row[2] = {0xFF, 0x85};  // -123
  int16_t v16 = 0;
  ASSERT_EQ(db2_fill_column(&s, &v16, short_row, DB2_RECORD, 0, false), 0);
  EXPECT_EQ(v16, -123);
  unsigned char back[8];
  ASSERT_EQ(fill_DBS_type(back, &v16, 2, &s), 0);
  EXPECT_EQ(std::memcmp(back, short_row, 2), 0);
  std::string long_row = be32(-2000000000);
  int32_t v32 = 0;
  ASSERT_EQ(db2_fill_column(&l, &v32, long_row.data(), DB2_RECORD, 0, false), 0);
  EXPECT_EQ(v32, -2000000000);
  // 200 does not fit a signed byte. Read as signed it would come out as -56, so this value shows
  // that the byte is widened without a sign.
  const unsigned char byte_row[1] = {200};
  ASSERT_EQ(db2_fill_column(&b, &v16, byte_row, DB2_RECORD, 0, false), 0);
  EXPECT_EQ(v16, 200);
  ASSERT_EQ(fill_DBS_type(back, &v16, 2, &b), 0);
  EXPECT_EQ(back[0], 200);
  unsigned char portable[8];
  // Puts the double into the stored form that a row carries, so the comparison below is made byte
  // by byte.
  double_in(-1.5e300, portable);
  double v = 0;
  ASSERT_EQ(db2_fill_column(&d, &v, portable, DB2_RECORD, 0, false), 0);
  EXPECT_EQ(v, -1.5e300);
  ASSERT_EQ(fill_DBS_type(back, &v, 8, &d), 0);
  EXPECT_EQ(std::memcmp(back, portable, 8), 0);
  // 0.25 is exact in a four-byte float, so it can be compared for equality after the widening to
  // double.
  float_in(0.25, portable);
  ASSERT_EQ(db2_fill_column(&f, &v, portable, DB2_RECORD, 0, false), 0);
  EXPECT_EQ(v, 0.25);
  // clamping
  int32_t host = 100000;
  // A host value for a short column is read as 32 bits, so 100000 arrives whole and is clamped to
  // 32767 instead of losing its high bytes.
  ASSERT_EQ(db2_fill_column(&s, &v16, &host, DB2_RECORD, DB2_BF_HOST | DB2_BF_CLAMP, true), 0);
  EXPECT_EQ(v16, 32767);
  double big = 1e40;
  // 1e40 lies above the limit for float columns and comes back as that limit, the same value the
  // high end of a key range uses.
  ASSERT_EQ(db2_fill_column(&f, &v, &big, DB2_RECORD, DB2_BF_HOST | DB2_BF_CLAMP, true), 0);
  EXPECT_EQ(v, 9.999999999999e31);
}

TEST_F(Db2Convert, TextsPaddedAndExtremes) {
  dbs_column s = column("s", DBS_T_STRING, 8);
  char out[8];
  // The zero byte ends the text, so the z characters behind it must not appear and blanks fill the
  // rest.
  ASSERT_EQ(db2_fill_column(&s, out, "ab\0zzzzz", DB2_RECORD, 0, false), 0);
  EXPECT_EQ(std::string(out, 8), "ab      ");
  // The ends of a text range are not texts: the high end is all 0xFF bytes and the low end all
  // zero bytes, without blank padding.
  ASSERT_EQ(db2_fill_column(&s, out, nullptr, DB2_HIGH, 0, true), 0);
  EXPECT_EQ(std::string(out, 8), std::string(8, '\xFF'));
  ASSERT_EQ(db2_fill_column(&s, out, nullptr, DB2_LOW, 0, true), 0);
  EXPECT_EQ(std::string(out, 8), std::string(8, '\0'));
  // fetched values into the row: cut at the length, the first NUL or the
  // column size, padded with blanks
  const struct {
    const char* value;
    // The length that DB2 reported for the value, or -1 when there is none and the zero byte alone
    // ends it.
    int64_t length;
    const char* row;
  } fetched[] = {
      {"xyz", 3, "xyz     "},          // a short fetched value
      {"xyzzy", 3, "xyz     "},        // the length ends it before the text
      {"ab\0cd", 5, "ab      "},      // a NUL ends it before the length
      {"abcdefgh", 8, "abcdefgh"},     // exactly the column
      {"abcdefghij", 10, "abcdefgh"},  // cut to the column
      {"abc\0zzzz", -1, "abc     "},  // no length: up to the NUL
      {"", 0, "        "},
  };
  for (const auto& f : fetched) {
    char row[8];
    ASSERT_EQ(fill_DBS_type(row, f.value, f.length, &s), 0) << f.value;
    EXPECT_EQ(std::string(row, 8), f.row) << f.value << " " << f.length;
  }
  // a DBMS column narrower than the stored one gives no more than its width
  dbs_column narrow = column("n", DBS_T_STRING, 8);
  // Set after the column was made, so that the stored size is still 8: five bytes are taken and
  // three blanks added.
  narrow.dbms_length = 5;
  char row[8];
  ASSERT_EQ(fill_DBS_type(row, "abcdefgh", 8, &narrow), 0);
  EXPECT_EQ(std::string(row, 8), "abcde   ");
  // a LIKE pattern goes through the pattern mapping
  ASSERT_EQ(db2_fill_column(&s, out, "ab.*\0\0\0\0", DB2_RECORD, DB2_BF_LIKE, true), 0);
  // The stored wildcard ".*" becomes "%", and the rest is filled with "%" as well. Blanks there
  // would have to match in the data, while further "%" signs match the same texts as one.
  EXPECT_EQ(std::string(out, 8), "ab%%%%%%");
}

// Fetched integers and doubles into the row: big-endian integers, doubles
// in their stored little-endian form, bit for bit at the extremes.
TEST_F(Db2Convert, FetchedNumbersIntoTheRowAtTheExtremes) {
  dbs_column l = column("l", DBS_T_LONG, 4);
  // 0x01020304 has four different bytes, so a wrong byte order cannot go unnoticed, as it could
  // with 0 or -1.
  for (const int32_t v : {INT32_MIN, -1, 0, 1, 0x01020304, INT32_MAX}) {
    unsigned char row[4];
    ASSERT_EQ(fill_DBS_type(row, &v, 4, &l), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 4), be32(v)) << v;
  }
  dbs_column d = column("d", DBS_T_DOUBLE, 8);
  for (const double v : {-0.0, 0.0, 1.7976931348623157e308, -4.9406564584124654e-324, HUGE_VAL, -HUGE_VAL, double{NAN}, 0.1}) {
    unsigned char row[8], want[8];
    ASSERT_EQ(fill_DBS_type(row, &v, 8, &d), 0);
    double_in(v, want);
    // The bytes are compared and not the numbers: NaN is not equal to itself, and -0.0 would pass
    // as 0.0.
    EXPECT_EQ(std::memcmp(row, want, 8), 0) << v;
  }
}

TEST_F(Db2Convert, TimesBothWaysAndNegativeRefused) {
  dbs_column t = column("t", DBS_T_TIME, 4);
  // One day, one hour, one minute and one second after the start of 1970, so every field that is
  // checked has its own expected value: 1970-01-02 01:01:01.
  std::string stored = be32(86400 + 3661);
  TIMESTAMP_STRUCT ts{};
  ASSERT_EQ(db2_fill_column(&t, &ts, stored.data(), DB2_RECORD, 0, false), 0);
  EXPECT_EQ(ts.year, 1970);
  EXPECT_EQ(ts.day, 2);
  EXPECT_EQ(ts.hour, 1);
  EXPECT_EQ(ts.minute, 1);
  EXPECT_EQ(ts.second, 1);
  unsigned char back[4];
  ASSERT_EQ(fill_DBS_type(back, &ts, sizeof ts, &t), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4), stored);
  // A time before 1970 is refused like a bad date, and with the clamp flag it is raised into 1970
  // instead.
  std::string negative = be32(-1);
  EXPECT_EQ(db2_fill_column(&t, &ts, negative.data(), DB2_RECORD, 0, false), -1);
  EXPECT_EQ(r.dbs_errno, 205);
  ASSERT_EQ(db2_fill_column(&t, &ts, negative.data(), DB2_RECORD, DB2_BF_CLAMP, false), 0);
  EXPECT_EQ(ts.year, 1970);
}

TEST_F(Db2Convert, MultibyteCutRule) {
  // The byte 0x9B starts a character of four bytes, here 0x9B 1 2 3, so the value ends cleanly
  // with the b.
  const unsigned char whole[] = {'a', 0x9B, 1, 2, 3, 'b'};
  EXPECT_FALSE(db2_vss_cut(whole, 6));
  // The character starts at byte 3 and would need bytes 3 to 6, but the value stops after byte 5.
  const unsigned char cut[] = {'a', 'b', 'c', 0x9B, 1, 2};  // last character lost a byte
  EXPECT_TRUE(db2_vss_cut(cut, 6));
  // a character whose last byte is 0x9B ends the value whole
  const unsigned char trail[] = {'a', 0x9B, 0x46, 0xC4, 0x9B};
  EXPECT_FALSE(db2_vss_cut(trail, 5));
  // what follows the text's end is not looked at
  const unsigned char ended[] = {'a', 0, 0x9B, 1};
  EXPECT_FALSE(db2_vss_cut(ended, 4));
  // Parts whose own end lies 4 bytes on: a character that the end cuts goes
  // whole into the part, the next part starts behind it.
  const unsigned char value[] = {'a', 'b', 'c', 0x9B, 1, 2, 3, 'd'};
  // The part would end after 4 bytes, but the character from byte 3 reaches to byte 6, so the part
  // takes 7. The arguments are the bytes, how many are left and the part's own size.
  EXPECT_EQ(db2_vss_part_length(value, 8, 4), 7);
  EXPECT_EQ(db2_vss_part_length(value + 3, 5, 4), 4);  // the character ends at the part's end
  // Behind those 7 bytes a single one is left for the next part.
  EXPECT_EQ(db2_vss_part_length(value + 7, 1, 1), 1);
  EXPECT_EQ(db2_vss_part_length(value, 8, 8), 8);
  EXPECT_EQ(db2_vss_part_length(value, 8, 0), 0);  // the part before took this one's bytes
  const unsigned char plain[] = {'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(db2_vss_part_length(plain, 5, 4), 4);
  // a 0x9B inside a character near the end starts nothing
  EXPECT_EQ(db2_vss_part_length(trail + 1, 4, 3), 4);
  // The fourth byte is 0x9B but belongs to the first character; the second one starts at the fifth
  // byte. A scan has to go by whole characters from the start to tell them apart.
  const unsigned char two[] = {0x9B, 1, 2, 0x9B, 0x9B, 1, 2, 3};
  // An end at 5 lies inside the second character, which is taken whole, giving 8; an end at 4
  // falls between the two and stays.
  EXPECT_EQ(db2_vss_part_length(two, 8, 5), 8);
  EXPECT_EQ(db2_vss_part_length(two, 8, 4), 4);
}

// A 10-byte multibyte text over two parts of 5 (DBMS columns of 8): where
// each part ends, seen in the bytes of its buffer (the text layer's
// ISO 8859-1 set copies a text as it is).
TEST_F(Db2Convert, SplitTextPartsTakeWholeCharacters) {
  dbs_column parts[2] = {column("v", DBS_T_TSTRING, 5), column("v", DBS_T_TSTRING, 5)};
  // The first part carries the head mark and announces more parts; the second one, without that
  // mark, ends the column.
  parts[0].flags = DBS_COL_HEAD | DBS_COL_SPLIT | DBS_COL_MORE;
  parts[1].flags = DBS_COL_SPLIT;
  parts[1].offset = 5;
  // A character of four bytes can start at the last of a part's five bytes and then ends at byte
  // 8, so the DBMS column needs three bytes more than the part.
  for (dbs_column& p : parts) p.dbms_length = 8;
  const std::string lead = "\x9b\x41\x42\x43";
  struct Case {
    const char* name;
    std::string value, first, second;
  };
  // In the first case the part takes "abc" and the whole character, 7 bytes, and one blank fills
  // the buffer of 8. The second part then starts at "def" and holds 3 bytes instead of 5.
  const Case kCases[] = {
      {"a character across the end goes into the first part", "abc" + lead + "def", "abc" + lead + " ", "def     "},
      {"blanks before it stay in the first part", "a  " + lead + "xyz", "a  " + lead + " ", "xyz     "},
      {"a character ending at the end", "a" + lead + "vwxyz", "a" + lead + "   ", "vwxyz   "},
      {"plain bytes", "abcdefghij", "abcde   ", "fghij   "},
      {"the text ends at a zero byte", std::string("ab\0cdefghi", 10), "ab      ", "        "},
  };
  for (const Case& c : kCases) {
    char a[8], b[8];
    char* buffers[] = {a, b};
    ASSERT_EQ(db2_fill_vstring_parts(parts, 2, reinterpret_cast<const unsigned char*>(c.value.data()), buffers, 0), 0)
        << c.name << r.text();
    EXPECT_EQ(std::string(a, 8), c.first) << c.name;
    EXPECT_EQ(std::string(b, 8), c.second) << c.name;
  }
  // plain bytes back from the parts' texts
  const char* texts[] = {"abcde   ", "fghij   "};
  const int64_t lengths[] = {8, 8};
  unsigned char back[10];
  // On the way back each text loses the blanks beyond its part's five bytes, and the parts are
  // joined without a gap.
  ASSERT_EQ(db2_fetch_vstring_parts(parts, 2, texts, lengths, back), 0) << r.text();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 10), "abcdefghij");
  // a value whose last character lost a byte is refused before anything is converted
  const std::string cut = "abcdefg" + lead.substr(0, 3);
  char a[8] = {}, b[8] = {};
  char* buffers[] = {a, b};
  EXPECT_EQ(db2_fill_vstring_parts(parts, 2, reinterpret_cast<const unsigned char*>(cut.data()), buffers, 3), -1);
  EXPECT_EQ(r.dbs_errno, 205);
  EXPECT_EQ(r.text(), "[db2_fill_input_bind (incomplete VSS character)]bind_no 3");
  // Both buffers are still zero, which shows that the check comes before any part is written.
  EXPECT_EQ(std::string(a, 8), std::string(8, '\0'));
}

TEST_F(Db2Convert, TypeMapAlignmentAndTexts) {
  int16_t sql = 0, len = 0;
  ASSERT_EQ(db2_column_sql_type(DBS_T_TSTRING, 40, &sql, &len), 0);
  EXPECT_EQ(sql, SQL_CHAR);
  EXPECT_EQ(len, 40);
  ASSERT_EQ(db2_column_sql_type(DBS_T_TIME, 4, &sql, &len), 0);
  EXPECT_EQ(sql, SQL_TIMESTAMP);
  // The length is that of TIMESTAMP_STRUCT and not of the four stored bytes.
  EXPECT_EQ(len, 16);
  // A row id has no DB2 column type, so asking for one is an internal error and not a bad value.
  EXPECT_EQ(db2_column_sql_type(DBS_T_ROWID, 4, &sql, &len), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  // Raw and text columns are both CHAR in DB2, so the C type has to come from the stored type:
  // binary for raw bytes, which must not be converted.
  EXPECT_EQ(db2_c_type(DBS_T_RAW, SQL_CHAR), SQL_C_BINARY);
  EXPECT_EQ(db2_c_type(DBS_T_STRING, SQL_CHAR), SQL_C_CHAR);
  EXPECT_EQ(db2_c_type(DBS_T_FLOAT, SQL_FLOAT), SQL_C_DOUBLE);
  // -999 marks an SQL type that has no C type.
  EXPECT_EQ(db2_c_type(DBS_T_STRING, 99), -999);
  // The result is the number of filler bytes: a 32-bit number at offset 5 has to move by 3 to
  // offset 8. Texts can stand anywhere.
  EXPECT_EQ(db2_type_align(DBS_T_LONG, 5), 3);
  EXPECT_EQ(db2_type_align(DBS_T_STRING, 5), 0);
  DATE_STRUCT d{2024, 2, 29};
  // The first form is for messages and names the date format; the second is the bare value.
  EXPECT_STREQ(db2_value_text(&d, DBS_T_DATE, 6), "2/29/2024 (mm/dd/yyyy)");
  EXPECT_EQ(db2_value_literal(&d, DBS_T_DATE, 6), "2/29/2024");
  const unsigned char raw[3] = {1, 200, 0};
  // Raw bytes are shown as decimal numbers with dots between them, so a zero byte does not end the
  // text.
  EXPECT_EQ(db2_value_literal(raw, DBS_T_RAW, 3), "'1.200.0'");
  EXPECT_EQ(db2_value_literal("ab ", DBS_T_STRING, 3), "'ab '");
  int16_t s = -7;
  EXPECT_STREQ(db2_value_text(&s, DBS_T_SHORT, 2), "<-7>");
}

// ---- against the cluster

// On PostgreSQL and on SQLite (single-session reads).
class Db2ConvertCluster : public Db2Fixture, public ::testing::WithParamInterface<const char*> {
 protected:
  DbsSession* s = nullptr;
  SQLHDBC hdbc = 0;
  // The users file has to be written before the attach, which connects with the group it names,
  // and the session can be opened only after that.
  void SetUp() override {
    Db2Fixture::SetUp();
    write_users(true, GetParam());
    ASSERT_TRUE(attach()) << r.text();
    s = session("conv");
    ASSERT_EQ(db2_open_session(s), 0) << r.text();
    hdbc = db2_holder(s, Db2Which::Session)->hdbc;
  }
  int exec(const char* sql) { return db2_exec_immediate(db2_env()->henv, hdbc, sql, 0, 0); }
  // Runs `sql` with the buffers bound as parameters; the first column of
  // every row as text.
  std::vector<long> select_longs(const char* sql, const std::vector<std::pair<const dbs_column*, void*>>& params) {
    std::vector<long> out;
    SQLHENV henv = db2_env()->henv;
    SQLHSTMT h = 0;
    EXPECT_EQ(db2_alloc_stmt(henv, hdbc, &h, false), 0);
    EXPECT_EQ(db2_prepare(henv, hdbc, h, sql), 0) << r.text();
    // Sized once before the loop, because the addresses of its elements are bound and must stay
    // the same until the statement has run.
    std::vector<SQLLEN> ind(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const dbs_column* c = params[i].first;
      // A text buffer has no closing zero byte, so its length must be given; for the other types
      // the C type fixes the size.
      ind[i] = c->dbms_sql_type == SQL_CHAR ? c->dbms_length : 0;
      // Parameters are numbered from 1 in the CLI.
      EXPECT_EQ(db2_bind_input(henv, hdbc, h, static_cast<int>(i + 1), c->size, 0,
                               static_cast<SQLSMALLINT>(db2_c_type(c->type, c->dbms_sql_type)), c->dbms_sql_type,
                               c->dbms_length, params[i].second, &ind[i]),
                0);
    }
    EXPECT_EQ(db2_execute(henv, hdbc, h, 0, 0), 0) << r.text();
    int32_t v = 0;
    SQLLEN vi = 0;
    EXPECT_EQ(db2_bind_output(henv, hdbc, h, 1, SQL_C_LONG, SQL_INTEGER, 4, &v, &vi), 0);
    while (db2_single_fetch(henv, hdbc, h, 0, 0) == 0) out.push_back(v);
    // Frees the handle after the last row, so that the next call can start on the same connection.
    db2_free_stmt(henv, hdbc, &h);
    return out;
  }
};

TEST_P(Db2ConvertCluster, DayOneComparesAsTheSecondDay) {
  // A temporary table belongs to the session, so runs of this test do not see each other's rows.
  ASSERT_EQ(exec("CREATE TEMPORARY TABLE cv_dates (k INTEGER, d DATE)"), 0) << r.text();
  ASSERT_EQ(exec("INSERT INTO cv_dates VALUES (1, '0001-01-02'), (2, '0001-01-01'), (3, '2000-01-01')"), 0);
  dbs_column col = column("d", DBS_T_DATE, 4);
  std::string day1 = be32(1);
  DATE_STRUCT bound{};
  ASSERT_EQ(db2_fill_column(&col, &bound, day1.data(), DB2_RECORD, 0, true), 0);
  // The bound value finds row 1, the first real date, and not row 2, which holds the empty date.
  EXPECT_EQ(select_longs("SELECT k FROM cv_dates WHERE d = ?", {{&col, &bound}}), std::vector<long>{1});
  // the empty date stores 0001-01-01 and reads back as 0
  std::string empty = be32(0);
  ASSERT_EQ(db2_fill_column(&col, &bound, empty.data(), DB2_RECORD, 0, false), 0);
  EXPECT_EQ(select_longs("SELECT k FROM cv_dates WHERE d = ?", {{&col, &bound}}), std::vector<long>{2});
}

TEST_P(Db2ConvertCluster, ByteAndDoubleRangesCoverEveryValue) {
  ASSERT_EQ(exec("CREATE TEMPORARY TABLE cv_ranges (k INTEGER, b SMALLINT, d DOUBLE)"), 0) << r.text();
  // The values 127 and 128 lie on both sides of the signed limit: with a range taken from a signed
  // byte, rows 3 and 4 would be missing.
  ASSERT_EQ(exec("INSERT INTO cv_ranges VALUES (1, 0, -1e75), (2, 127, 0), (3, 128, 1e75), (4, 255, 5)"), 0);
  dbs_column b = column("b", DBS_T_CHAR, 1), d = column("d", DBS_T_DOUBLE, 8);
  int16_t lo = 0, hi = 0;
  double dlo = 0, dhi = 0;
  ASSERT_EQ(db2_fill_column(&b, &lo, nullptr, DB2_LOW, 0, true), 0);
  ASSERT_EQ(db2_fill_column(&b, &hi, nullptr, DB2_HIGH, 0, true), 0);
  ASSERT_EQ(db2_fill_column(&d, &dlo, nullptr, DB2_LOW, 0, true), 0);
  ASSERT_EQ(db2_fill_column(&d, &dhi, nullptr, DB2_HIGH, 0, true), 0);
  // All four rows have to come back, which proves that the low and high ends enclose the stored
  // values in the database's own comparison.
  EXPECT_EQ(select_longs("SELECT k FROM cv_ranges WHERE b BETWEEN ? AND ? ORDER BY k", {{&b, &lo}, {&b, &hi}}),
            (std::vector<long>{1, 2, 3, 4}));
  EXPECT_EQ(select_longs("SELECT k FROM cv_ranges WHERE d BETWEEN ? AND ? ORDER BY k", {{&d, &dlo}, {&d, &dhi}}),
            (std::vector<long>{1, 2, 3, 4}));
}

TEST_P(Db2ConvertCluster, ShortCharComesBackBlankPadded) {
  ASSERT_EQ(exec("CREATE TEMPORARY TABLE cv_text (k INTEGER, s CHAR(8))"), 0) << r.text();
  // The text is shorter than its column. PostgreSQL pads a CHAR value with blanks and SQLite does
  // not, so the fetched length can differ between the two runs.
  ASSERT_EQ(exec("INSERT INTO cv_text VALUES (1, 'ab')"), 0);
  dbs_column s8 = column("s", DBS_T_STRING, 8);
  SQLHENV henv = db2_env()->henv;
  SQLHSTMT h = 0;
  ASSERT_EQ(db2_alloc_stmt(henv, hdbc, &h, false), 0);
  ASSERT_EQ(db2_exec_direct(henv, hdbc, h, "SELECT s FROM cv_text"), 0);
  char buffer[8];
  SQLLEN ind = 8;
  ASSERT_EQ(db2_bind_output(henv, hdbc, h, 1, SQL_C_CHAR, SQL_CHAR, 8, buffer, &ind), 0);
  ASSERT_EQ(db2_single_fetch(henv, hdbc, h, 0, 0), 0);
  char row[8];
  // The fetched length is passed on, so the bytes of the buffer behind a short value are not read;
  // the blanks come from the conversion.
  ASSERT_EQ(fill_DBS_type(row, buffer, ind, &s8), 0);
  EXPECT_EQ(std::string(row, 8), "ab      ");
  db2_free_stmt(henv, hdbc, &h);
}

// The value names the group that is written to the users file, and it is also the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Db2, Db2ConvertCluster, ::testing::Values("kgrp", "ksqlite"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
