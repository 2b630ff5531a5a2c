// Value stores: comparison against PostgreSQL's results (compare_cases.txt),
// arrays and nulls, setters and copy, addition with wrap-around, and the
// trace of dates and timestamps against Python and date(1).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/ValueStore/sql_valuestore.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "logic/lib/mb/vss_text.h"
#include "test/support/kse_test.h"

namespace {

// Tests value stores by building operands, running one operation and checking the result against a
// table or an outside reference. Comparison cases come from a text file whose lines are split at
// tabs and turned into stores by set_value; string order, arrays and addition use tables in the
// code, and the sort prefix is checked over generated strings. Internal errors are death tests
// that match the abort message. The trace tests share a fixture that turns the trace flag on and
// off again, and they capture what Log writes to standard error.
void set_value(SQLValueStore& s, const std::string& type, const std::string& value) {
  // Parsed as 64 bits and then narrowed. stoll throws on text that is not a number, which fails
  // the running test.
  if (type == "I") s.SetInteger(static_cast<int32_t>(std::stoll(value)));
  else if (type == "R") s.SetReal(std::strtod(value.c_str(), nullptr));
  else if (type == "S") s.SetString(value.data(), static_cast<uint32_t>(value.size()));
  else if (type == "NI") s.SetInteger(9), s.SetNull();
  else if (type == "NR") s.SetReal(9), s.SetNull();
  else if (type == "NS") s.SetString("x", 1), s.SetNull();
  else FAIL() << "type " << type;
}

// Keeps empty fields, so a case can hold an empty string: "S", tab, tab, "S" gives three fields
// with an empty middle one. A line without tabs comes back as one field.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    // The last field has just been added, so the loop ends here even when that field is empty.
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

TEST(SQLValueStoreCompare, AgreesWithPostgreSQL) {
  // The strings of the cases use characters whose weights rise with their
  // bytes, so the text layer's order is the byte order PostgreSQL uses.
  const char alphabet[] = " 09abcz";
  // Compares each character with its predecessor, hence the start at 1; rising neighbours make the
  // whole alphabet rise.
  for (int k = 1; alphabet[k]; ++k)
    ASSERT_LT(VSSwc_weight(static_cast<unsigned char>(alphabet[k - 1])),
              VSSwc_weight(static_cast<unsigned char>(alphabet[k])));
  std::ifstream in(ksetest::source_dir() + "/db/lib/sql/ValueStore/test/compare_cases.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  // Compare ignores the store it is called on, so one undefined store serves all cases.
  SQLValueStore any;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split_tabs(line);
    // The fields are type and value of a, type and value of b, and the expected results. An
    // ASSERT, because the code below indexes all five.
    ASSERT_EQ(f.size(), 5u) << line;
    SQLValueStore a, b;
    set_value(a, f[0], f[1]);
    set_value(b, f[2], f[3]);
    // The fifth field has one letter per operator, T, F or U, in the order of the enum: =, <>, <,
    // >, <=, >=.
    for (int op = 0; op < 6; ++op) {
      SQLTruthValue tv = any.Compare(&a, &b, static_cast<SQLCompOperator>(op));
      // A result outside the three truth values shows as '?', which tells it apart from a plain
      // wrong answer.
      char got = tv == TV_TRUE ? 'T' : (tv == TV_FALSE ? 'F' : (tv == TV_UNKNOWN ? 'U' : '?'));
      EXPECT_EQ(got, f[4][static_cast<size_t>(op)]) << "operator " << op << " of " << line;
    }
    ++cases;
  }
  // A floor on the count, so that a data file cut short or filled with comments cannot pass by
  // testing next to nothing.
  EXPECT_GE(cases, 190);
}

// Strings order as the database keeps them: by the bytes of the external
// code (here the ISO 8859-1 locale, where it is the stored byte itself), a
// shorter string padded with blanks. The text layer's weights order several
// of these pairs the other way (accented capitals after their letter, the
// signs 215 and 247 last).
TEST(SQLValueStoreCompare, StringsOrderByTheirStoredBytes) {
  // The strings are built from literals with the length taken up to the NUL, so a case cannot
  // contain a zero byte this way.
  struct {
    std::string a, b;
    int order;  // a compared with b: -1, 0, 1
  } cases[] = {
      {"B", "\xc0", -1},                   // A-grave above B
      {"f", "\xe9", -1},                   // e-acute above f
      {"\xd7", "\xff", -1},                // the multiplication sign below y-diaeresis
      {"Z\xf7", "Z\xf8", -1},              // the division sign below o-stroke
      {"z", "\x80", -1},
      {"~", "\x7f", -1},
      {"a\x01", "a", -1},                   // a control character below the padding blank
      {"a\x1f b", "a ", -1},
      {"a\x01", "a\x01  ", 0},
      {"\x9a", "\x9b\x41\x42\x43", -1},     // a four-byte character by its bytes
      {"\x9b\x41\x42\x43", "\x9c", -1},
      {"\x9b\x41\x42\x43", "\x9b\x41\x42\x44", -1},
      {"x\x9b", "x\x9a", 1},               // a lead byte cut by the length is a byte of its own
  };
  SQLValueStore any;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    // Runs each pair both ways round with the expected sign negated, which catches an order that
    // is not antisymmetric; 0 stays 0.
    for (int swap = 0; swap < 2; ++swap) {
      const std::string& x = swap ? c.b : c.a;
      const std::string& y = swap ? c.a : c.b;
      const int order = swap ? -c.order : c.order;
      SQLValueStore a, b;
      a.SetString(x.data(), static_cast<uint32_t>(x.size()));
      b.SetString(y.data(), static_cast<uint32_t>(y.size()));
      // Checks the operators as well as SQLStringOrder itself, so a fault in mapping the sign to
      // an operator shows separately from one in the order.
      EXPECT_EQ(any.Compare(&a, &b, SQLCompLT), order < 0 ? TV_TRUE : TV_FALSE);
      EXPECT_EQ(any.Compare(&a, &b, SQLCompGT), order > 0 ? TV_TRUE : TV_FALSE);
      EXPECT_EQ(any.Compare(&a, &b, SQLCompGE), order >= 0 ? TV_TRUE : TV_FALSE);
      EXPECT_EQ(SQLStringOrder(x.data(), static_cast<int32_t>(x.size()), y.data(), static_cast<int32_t>(y.size())),
                order);
    }
  }
}

// The sort prefix never contradicts the order: over random strings of
// letters, blanks, a control character, bytes from 0x80, four-byte
// characters (also cut short by the length) and up to twelve characters,
// every pair ordered a < b has prefix(a) <= prefix(b), and equal ones
// (trailing blanks) have equal prefixes.
TEST(SQLValueStoreCompare, StringPrefixKeepsTheOrder) {
  // A lone lead byte is among the pieces, so it can end up before other pieces and take them in as
  // its following bytes, or stand at the end of the string.
  const std::vector<std::string> pieces = {"a", "b", " ", "\x01", "\xe9", "\xff", "\x9b\x41\x42\x43",
                                           "\x9b\x41\x42\x44", "\x9b\x01\x01\x01", "\x9b"};
  // Fixed edge cases: empty, blank, a character cut after three bytes, and two strings that differ
  // only in the ninth character, where the prefixes tie and only the full comparison decides.
  std::vector<std::string> strings = {"", " ", "\x9b\x41\x42", "aaaaaaaab", "aaaaaaaa\x9b\x41\x42\x43"};
  // A fixed seed gives the same strings on every run, so a failure can be repeated.
  uint32_t x = 12345;
  for (int i = 0; i < 400; ++i) {
    std::string s;
    x = x * 1103515245u + 12345u;
    // Takes the upper bits, because the low bits of such a generator repeat after short periods.
    // The remainder gives 0 to 12 pieces, on both sides of the prefix's eight characters.
    int n = static_cast<int>((x >> 16) % 13);
    for (int k = 0; k < n; ++k) {
      x = x * 1103515245u + 12345u;
      s += pieces[(x >> 16) % pieces.size()];
    }
    strings.push_back(s);
  }
  for (const std::string& a : strings)
    for (const std::string& b : strings) {
      // All 405 strings are paired with all 405, themselves included. A positive order needs no
      // branch, since the same pair also comes up the other way round.
      const int order = SQLStringOrder(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
      const uint64_t pa = SQLStringOrderPrefix(a.data(), static_cast<int32_t>(a.size()));
      const uint64_t pb = SQLStringOrderPrefix(b.data(), static_cast<int32_t>(b.size()));
      if (order < 0) {
        ASSERT_LE(pa, pb) << testing::PrintToString(a) << " / " << testing::PrintToString(b);
      } else if (order == 0) {
        ASSERT_EQ(pa, pb) << testing::PrintToString(a) << " / " << testing::PrintToString(b);
      }
    }
  // Eight one-byte characters decide alone.
  EXPECT_LT(SQLStringOrderPrefix("abcdefgh", 8), SQLStringOrderPrefix("abcdefgi", 8));
  // The end of a string supplies blanks to the prefix, so written and implied padding give the
  // same number.
  EXPECT_EQ(SQLStringOrderPrefix("abc", 3), SQLStringOrderPrefix("abc     ", 8));
}

// Builds an array store that the caller has to delete. The element at null_at gets its number
// first and the flag second; with the default of -1 none is null.
SQLValueStore* int_array(std::vector<int> values, int null_at = -1) {
  auto* s = new SQLValueStore;
  s->SetDimension(static_cast<int32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    s->GetElement(static_cast<int32_t>(i))->SetInteger(values[i]);
    if (static_cast<int>(i) == null_at) s->GetElement(static_cast<int32_t>(i))->SetNull();
  }
  return s;
}

TEST(SQLValueStoreCompare, ArraysStopAtTheFirstUnequalPair) {
  // a_null and b_null are the index of the null element, or -1 for none; the 0 at that index is a
  // placeholder that the comparison does not look at.
  struct {
    std::vector<int> a;
    int a_null;
    std::vector<int> b;
    int b_null;
    SQLCompOperator op;
    SQLTruthValue result;
  } cases[] = {
      {{1, 0}, 1, {2, 0}, 1, SQLCompEQ, TV_FALSE},    // [1, null] = [2, null]
      {{1, 0}, 1, {1, 0}, 1, SQLCompEQ, TV_UNKNOWN},  // [1, null] = [1, null]
      {{1, 2}, -1, {1, 3}, -1, SQLCompNE, TV_TRUE},
      {{1, 2}, -1, {1, 2}, -1, SQLCompNE, TV_FALSE},
      {{1, 2}, -1, {1, 2}, -1, SQLCompLT, TV_TRUE},   // arrays compare for equality only
      {{1, 2, 3}, -1, {1, 2}, -1, SQLCompEQ, TV_UNKNOWN},  // b shorter: never read past it
  };
  SQLValueStore any;
  for (auto& c : cases) {
    std::unique_ptr<SQLValueStore> a(int_array(c.a, c.a_null)), b(int_array(c.b, c.b_null));
    EXPECT_EQ(any.Compare(a.get(), b.get(), c.op), c.result);
  }
  std::unique_ptr<SQLValueStore> arr(int_array({1}));
  // Sets the flag on the array itself. Compare skips that flag for arrays, so the single pair 1 =
  // 1 still gives true and not unknown.
  arr->SetNull();  // an array is never null as a whole
  EXPECT_EQ(any.Compare(arr.get(), arr.get(), SQLCompEQ), TV_TRUE);
}

TEST(SQLValueStoreCompare, OtherTypesAndInternalErrors) {
  SQLValueStore a, b, any;
  a.SetDate(10);
  b.SetDate(11);
  EXPECT_EQ(any.Compare(&a, &b, SQLCompLT), TV_TRUE);
  // These values need more than 32 bits. Their upper halves are equal and the lower ones are 0 and
  // 1, so both halves have to take part in the comparison.
  a.SetTimestamp(int64_t{1} << 40);
  b.SetTimestamp((int64_t{1} << 40) + 1);
  EXPECT_EQ(any.Compare(&a, &b, SQLCompLT), TV_TRUE);
  a.SetIntervalSeconds(-5);
  b.SetIntervalSeconds(-5);
  EXPECT_EQ(any.Compare(&a, &b, SQLCompGE), TV_TRUE);
  a.SetDate(3);
  b.SetInteger(3);
  // A death test runs its statement in a child process, so the stores here stay usable. Date
  // against integer is no numeric pair, and the message names the date's type.
  EXPECT_DEATH(any.Compare(&a, &b, SQLCompEQ), "Unexpected type 8");
  b.SetDate(3);
  // The operator is checked only after the values have been compared, so the operands need a valid
  // common type to reach this abort.
  EXPECT_DEATH(any.Compare(&a, &b, static_cast<SQLCompOperator>(7)), "Unexpected compOper 7");
  // Two undefined stores agree in type and pass the mismatch test; they fail later, where no
  // comparison exists for that type.
  SQLValueStore u1, u2;
  EXPECT_DEATH(any.Compare(&u1, &u2, SQLCompEQ), "Unexpected type 0");
}

TEST(SQLTruthValue, Connectives) {
  const SQLTruthValue v[] = {TV_FALSE, TV_TRUE, TV_UNKNOWN};
  // Kleene's tables, as ranks false < unknown < true: and = min, or = max.
  auto rank = [](SQLTruthValue t) { return t == TV_FALSE ? 0 : (t == TV_UNKNOWN ? 1 : 2); };
  // All nine pairs are tried, so an operand order that mattered would show.
  for (SQLTruthValue a : v)
    for (SQLTruthValue b : v) {
      EXPECT_EQ(rank(TVAnd(a, b)), std::min(rank(a), rank(b)));
      EXPECT_EQ(rank(TVOr(a, b)), std::max(rank(a), rank(b)));
    }
  EXPECT_EQ(TVNot(TV_TRUE), TV_FALSE);
  EXPECT_EQ(TVNot(TV_FALSE), TV_TRUE);
  EXPECT_EQ(TVNot(TV_UNKNOWN), TV_UNKNOWN);
  // 6 is none of the three values; TVNot hands it back unchanged.
  EXPECT_EQ(TVNot(static_cast<SQLTruthValue>(6)), 6);
}

TEST(SQLValueStore, SettersCopyAndDimension) {
  SQLValueStore s;
  EXPECT_EQ(s.GetType(), SQL_UNDEFINED);
  s.SetString("hello world", 11);
  // Eleven bytes and the terminating NUL.
  EXPECT_EQ(s.GetCapacity(), 12);
  // Source and target overlap here. Five bytes fit the capacity of 12, so the text moves within
  // the same buffer and the capacity stays.
  s.SetString(s.GetString() + 6, 5);  // from its own buffer
  EXPECT_STREQ(s.GetString(), "world");
  EXPECT_EQ(s.GetCapacity(), 12);
  s.SetString("a\0b", 3);
  EXPECT_EQ(s.GetLength(), 3);
  // Reads one byte past the length on purpose, to see the terminator behind a string that itself
  // contains a NUL.
  EXPECT_EQ(std::string(s.GetString(), 4), std::string("a\0b\0", 4));
  // Becoming an integer releases the string buffer. The old capacity of 12 must not count
  // afterwards, so the next string allocates exactly 3 + 1 bytes.
  s.SetInteger(4);
  s.SetString("abc", 3);  // from another type: a fresh buffer
  EXPECT_EQ(s.GetCapacity(), 4);

  // A null copied into a store keeps the target's type and value.
  SQLValueStore null_real, target;
  null_real.SetReal(1.5);
  null_real.SetNull();
  target.SetInteger(42);
  target.Copy(&null_real);
  EXPECT_EQ(target.GetType(), SQL_INTEGER);
  EXPECT_EQ(target.IsNull(), True);
  EXPECT_EQ(target.GetInteger(), 42);

  SQLValueStore arr;
  arr.SetDimension(5);
  for (int i = 0; i < 5; ++i) arr.GetElement(i)->SetInteger(i + 10);
  // Shrinking leaves the first elements as they were: index 2 still holds 2 + 10 = 12.
  arr.SetDimension(3);
  EXPECT_EQ(arr.GetDimension(), 3);
  EXPECT_EQ(arr.GetElement(2)->GetInteger(), 12);
  // Six elements exceed the capacity of 5, so a new array replaces the old one and its elements
  // start undefined.
  arr.SetDimension(6);
  EXPECT_EQ(arr.GetElement(2)->GetType(), SQL_UNDEFINED);

  std::unique_ptr<SQLValueStore> src(int_array({7, 8}, 1));
  SQLValueStore copy;
  // Gives the target a string first, so that the copy has to release a buffer and change the type
  // to array.
  copy.SetString("x", 1);
  copy.Copy(src.get());
  ASSERT_EQ(copy.GetType(), SQL_ARRAY);
  EXPECT_EQ(copy.GetElement(0)->GetInteger(), 7);
  EXPECT_EQ(copy.GetElement(1)->IsNull(), True);

  SQLValueStore real;
  real.SetReal(-2.25);
  SQLValueStore wide;
  // Reals are copied as their 64-bit pattern, so the result is exact.
  wide.Copy(&real);
  EXPECT_EQ(wide.GetReal(), -2.25);
  SQLValueStore undefined;
  // An undefined store that is not null has no value to copy and aborts; a null one would only
  // have set the target's flag.
  EXPECT_DEATH(wide.Copy(&undefined), "Unexpected type 0");
}

TEST(SQLValueStore, Add) {
  // Builds a store of the given type from one 64-bit number. A real can only get a whole number
  // this way, and a type not listed stays undefined.
  auto make = [](SQLType t, int64_t v) {
    auto* s = new SQLValueStore;
    switch (t) {
      case SQL_INTEGER: s->SetInteger(static_cast<int32_t>(v)); break;
      case SQL_DATE: s->SetDate(static_cast<int32_t>(v)); break;
      case SQL_INTERVAL_DAYS: s->SetIntervalDays(static_cast<int32_t>(v)); break;
      case SQL_TIMESTAMP: s->SetTimestamp(v); break;
      case SQL_INTERVAL_SECONDS: s->SetIntervalSeconds(v); break;
      case SQL_REAL: s->SetReal(static_cast<double>(v)); break;
      default: break;
    }
    return std::unique_ptr<SQLValueStore>(s);
  };
  // Operand types and values, then the type and value expected of the sum. Swapped rows check that
  // an interval may stand on either side.
  struct {
    SQLType ta;
    int64_t a;
    SQLType tb;
    int64_t b;
    SQLType tr;
    int64_t r;
  } cases[] = {
      {SQL_INTEGER, INT32_MAX, SQL_INTEGER, 0, SQL_INTEGER, INT32_MAX},
      {SQL_INTEGER, INT32_MIN, SQL_INTEGER, 0, SQL_INTEGER, INT32_MIN},
      {SQL_INTEGER, INT32_MAX, SQL_INTEGER, INT32_MIN, SQL_INTEGER, -1},
      {SQL_DATE, 738000, SQL_INTERVAL_DAYS, 5, SQL_DATE, 738005},
      {SQL_DATE, 738000, SQL_INTEGER, -5, SQL_DATE, 737995},
      {SQL_INTERVAL_DAYS, 5, SQL_DATE, 738000, SQL_DATE, 738005},
      {SQL_INTERVAL_DAYS, 5, SQL_INTERVAL_DAYS, 6, SQL_INTERVAL_DAYS, 11},
      // The low halves overflow: the carry reaches the high half.
      {SQL_TIMESTAMP, 0xFFFFFFFFll, SQL_INTERVAL_SECONDS, 1, SQL_TIMESTAMP, 0x100000000ll},
      {SQL_INTERVAL_SECONDS, 1, SQL_TIMESTAMP, 0xFFFFFFFFll, SQL_TIMESTAMP, 0x100000000ll},
      {SQL_INTERVAL_SECONDS, INT64_MAX, SQL_INTERVAL_SECONDS, 1, SQL_INTERVAL_SECONDS, INT64_MIN},
  };
  for (auto& c : cases) {
    SQLValueStore r;
    auto a = make(c.ta, c.a), b = make(c.tb, c.b);
    r.Add(a.get(), b.get());
    EXPECT_EQ(r.GetType(), c.tr);
    // Types that fill 64 bits are read whole. GetTimestamp serves intervals of seconds too, since
    // both getters return the same two words.
    EXPECT_EQ(c.tr == SQL_TIMESTAMP || c.tr == SQL_INTERVAL_SECONDS ? r.GetTimestamp() : r.GetInteger(), c.r);
  }
  // An integer sum outside 32 bits is "22003", and the store keeps its value.
  for (auto [a, b] : {std::pair<int64_t, int64_t>{INT32_MAX, 1}, {INT32_MIN, -1}, {INT32_MAX, INT32_MAX},
                      {INT32_MIN, INT32_MIN}}) {
    SQLValueStore r;
    // A known value put in beforehand, to show below that the failed addition did not touch the
    // store.
    r.SetInteger(7);
    auto x = make(SQL_INTEGER, a), y = make(SQL_INTEGER, b);
    try {
      r.Add(x.get(), y.get());
      // Reached only if Add did not throw; without it a sum that wrapped silently would pass.
      ADD_FAILURE() << a << " + " << b << " gave " << r.GetInteger();
    } catch (const SQLException& e) {
      EXPECT_STREQ(e.GetSQLState(), "22003") << a << " + " << b;
      EXPECT_STREQ(e.GetMessageText(), "An integer sum is outside the range of an integer");
    }
    EXPECT_EQ(r.GetInteger(), 7);
  }
  SQLValueStore r;
  auto i = make(SQL_INTEGER, 2), d = make(SQL_REAL, 0);
  // Replaces the 0 from make with a fraction, so a sum computed in integers would give 2 and not
  // 2.5.
  d->SetReal(0.5);
  r.Add(i.get(), d.get());
  EXPECT_EQ(r.GetReal(), 2.5);
  r.Add(d.get(), i.get());
  EXPECT_EQ(r.GetReal(), 2.5);
  i->SetNull();
  // Setting a value clears the null flag, so the flag seen after the next Add comes from that Add.
  r.SetInteger(1);
  r.Add(i.get(), d.get());
  EXPECT_EQ(r.IsNull(), True);
  auto s = make(SQL_INTEGER, 0);
  s->SetString("a", 1);
  auto j = make(SQL_INTEGER, 1);
  // A string has no addition at all, so the abort names the left operand's type; in the next death
  // test the left one is an integer and the right one's type is named.
  EXPECT_DEATH(r.Add(s.get(), j.get()), "Unexpected type 2");
  auto date = make(SQL_DATE, 1);
  EXPECT_DEATH(r.Add(j.get(), date.get()), "Unexpected type 8");
}

// Captures standard error around one Log call and returns the text. Captures cannot be nested, so
// s.Log() must not start another.
std::string trace(const SQLValueStore& s) {
  testing::internal::CaptureStderr();
  s.Log();
  return testing::internal::GetCapturedStderr();
}

class SQLValueStoreLog : public testing::Test {
 protected:
  // The setting has to be in place before the flags are initialised, as Log looks only at the
  // flag.
  void SetUp() override {
    sql_dbc_fixture::reset();
    sql_dbc_fixture::set_resource("kelo_sql_trace", "1");
    SQLLoggerInitLogFlags();
  }
  // Clears the setting and initialises the flags again, so that tracing does not stay on for later
  // tests.
  void TearDown() override {
    sql_dbc_fixture::reset();
    SQLLoggerInitLogFlags();
  }
};

TEST_F(SQLValueStoreLog, DatesAgreeWithPython) {
  // Day 1 is 0001/01/01 and 3652059 is 9999/12/31, the ends of Python's range. 59 and 60 are the
  // last of February and the first of March in year 1, and 730119 and 730120 lie on either side of
  // the start of 2000.
  std::vector<int32_t> days = {1, 59, 60, 366, 719163, 730119, 730120, 738886, 3652059, 584389, 693596};
  std::string list;
  for (int32_t d : days) list += std::to_string(d) + ",";
  int status = -1;
  // One Python run prints all dates, one per line in list order, so the loop below can read a line
  // for each day.
  std::string expected = ksetest::shell_output(
      "python3 -c \"import datetime\nfor n in [" + list +
          "]: print(datetime.date.fromordinal(n).strftime('%Y/%m/%d'))\"",
      &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(expected);
  for (int32_t d : days) {
    std::string want;
    std::getline(lines, want);
    SQLValueStore s;
    s.SetDate(d);
    // Python pads years below 1000 differently on some builds: compare as %04d.
    while (want.find('/') < 4) want = "0" + want;
    EXPECT_EQ(trace(s), "Date:" + std::to_string(d) + "<" + want + ">");
  }
  SQLValueStore bad;
  // One day past the last valid one, and below it one day before the first: both keep the raw
  // number in the trace.
  bad.SetDate(3652060);
  EXPECT_EQ(trace(bad), "Date:3652060<Invalid>");
  bad.SetDate(0);
  EXPECT_EQ(trace(bad), "Date:0<Invalid>");
}

TEST_F(SQLValueStoreLog, TimestampsAgreeWithDate) {
  // Covers the epoch, the last second of its day, the leap day 2000/02/29 and the largest 32-bit
  // value, 2038/01/19 03:14:07.
  for (int64_t t : {int64_t{0}, int64_t{86399}, int64_t{951782400}, int64_t{1234567890}, int64_t{2147483647}}) {
    int status = -1;
    // Asks date for UTC, so the expected text does not depend on the machine's time zone.
    std::string want = ksetest::shell_output("date -u -d @" + std::to_string(t) + " '+%Y/%m/%d %H:%M:%S'", &status);
    ASSERT_EQ(status, 0);
    while (!want.empty() && want.back() == '\n') want.pop_back();
    SQLValueStore s;
    s.SetTimestamp(t);
    EXPECT_EQ(trace(s), "Time:" + std::to_string(t) + "<" + want + ">");
  }
}

TEST_F(SQLValueStoreLog, OtherForms) {
  SQLValueStore s;
  EXPECT_EQ(trace(s), "<Undefined>");
  s.SetInteger(-3);
  EXPECT_EQ(trace(s), "Int:-3");
  // The null test comes before the type, so the -3 still held by the store does not appear.
  s.SetNull();
  EXPECT_EQ(trace(s), "NULL");
  s.SetReal(1.25);
  EXPECT_EQ(trace(s), "Real:1.250000");
  s.SetIntervalDays(4);
  EXPECT_EQ(trace(s), "IntD:4");
  // 2 to the power 33 has a lower half of 0, so a trace of that word alone would print 0.
  s.SetIntervalSeconds(int64_t{1} << 33);
  EXPECT_EQ(trace(s), "IntH:8589934592");
  std::string big(5000, 'q');
  s.SetString(big.data(), 5000);
  // The text is cut at 4096 of its 5000 bytes, with no mark that something was left out.
  EXPECT_EQ(trace(s), "Str:'" + std::string(4096, 'q') + "'");
  std::unique_ptr<SQLValueStore> arr(int_array({5, 6}, 1));
  EXPECT_EQ(trace(*arr), "Arr:[0:Int:5,1:NULL]");
  // Dropping the setting is not enough by itself; the flags are initialised again before the trace
  // is expected to be empty.
  sql_dbc_fixture::reset();
  SQLLoggerInitLogFlags();
  EXPECT_EQ(trace(*arr), "");  // no flag: no trace
}

}  // namespace
