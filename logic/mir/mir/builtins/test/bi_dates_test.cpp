// Date and week conversion built-ins called as the instruction loop calls
// them: fixed cases, and random day numbers (year ends weighted) against
// Python's datetime as an independent calendar.
#include "logic/mir/mir/builtins/bi_dates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_userfmt.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

// Fixture for driving the date built-ins by name: SetUp registers their handlers, m.call runs one,
// and m.lval or m.sval reads its result or an output variable. Days are counted from 1 January of
// year 1 as day 1, up to 3652059 for 31 December 9999, and weekdays from Sunday as 1 to Saturday
// as 7.
class BiDates : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : dates_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  // A fixed-length text variable up to its first NUL.
  std::string text(Symbol* sym) { return m.sval(sym).c_str(); }
  // GoogleTest builds a new fixture for each test, so variables and collected errors do not carry
  // over from one test to the next.
  kvmtest::Machine m;
};

// Both ends of the calendar, the leap rule for century years (1900 has no 29 February, 2000 has
// one), and months or days out of range, which give -1.
TEST_F(BiDates, CalendarCases) {
  struct Case {
    int32_t y, m, d, expect;
  } cases[] = {
      {1, 1, 1, 1},      {9999, 12, 31, 3652059}, {1900, 2, 29, -1}, {2000, 2, 29, 730179},
      {2023, 13, 1, -1}, {2023, 0, 1, -1},        {2023, 4, 31, -1}, {2023, 4, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(m.lval(m.call("date.to.num", {c.y, c.m, c.d})), c.expect) << c.y << c.m << c.d;

  Symbol* y = m.long_var("y", 7);
  Symbol* mo = m.long_var("mo", 7);
  Symbol* d = m.long_var("d", 7);
  // Zero, a negative number and the first day past the upper limit. The outputs start at 7 each,
  // so a sum of 21 shows that a refused call wrote nothing to them.
  for (int32_t bad : {0, -1, 3652060}) {
    EXPECT_EQ(m.lval(m.call("num.to.date", {bad, y, mo, d})), -1);
    EXPECT_EQ(m.lval(y) + m.lval(mo) + m.lval(d), 21);  // untouched
  }
  EXPECT_EQ(m.lval(m.call("num.to.date", {3652059, y, mo, d})), 0);
  // Packs the three outputs into one number: 9999 * 10000 + 12 * 100 + 31 = 99991231.
  EXPECT_EQ(m.lval(y) * 10000 + m.lval(mo) * 100 + m.lval(d), 99991231);
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiDates, WeeksAndTexts) {
  // The arguments are week, year and weekday. Weekdays 0 and 8 lie just outside 1 to 7, and week 0
  // and year 0 are refused in the same way.
  for (int32_t wd : {0, 8}) EXPECT_EQ(m.lval(m.call("week.to.num", {1, 2024, wd})), -1);
  EXPECT_EQ(m.lval(m.call("week.to.num", {0, 2024, 2})), -1);
  EXPECT_EQ(m.lval(m.call("week.to.num", {1, 0, 2})), -1);
  // Monday of ISO week 1 of 2025 is 30 December 2024.
  EXPECT_EQ(m.lval(m.call("week.to.num", {1, 2025, 2})), m.lval(m.call("date.to.num", {2024, 12, 30})));
  EXPECT_EQ(m.sval(m.call("w.to.dat$", {1, 2025, 2})), "301224");
  // The text form has no -1 to return, so a bad weekday gives six blanks, the width of a ddmmyy
  // date.
  EXPECT_EQ(m.sval(m.call("w.to.dat$", {1, 2025, 9})), "      ");

  Symbol* fmt = m.string_var("fmt", 12);
  int32_t n = m.lval(m.call("date.to.num", {2024, 3, 7}));
  struct Case {
    int32_t kind;
    const char* text;
    const char* format;
  } cases[] = {{1, "24:03:07", "YY:MM:DD"},
               {2, "20240307", "YYYYMMDD"},
               {3, "2024:03:07", "YYYY:MM:DD"},
               {9, "240307", "YYMMDD"}};
  // The kind selects the layout, and 9 shows the plain YYMMDD form. The format variable is an
  // optional output: the text must be the same without it.
  for (const Case& c : cases) {
    EXPECT_EQ(m.sval(m.call("num.to.date$", {n, c.kind, fmt})), c.text);
    EXPECT_EQ(text(fmt), c.format);
    EXPECT_EQ(m.sval(m.call("num.to.date$", {n, c.kind})), c.text);
  }
  // A day number outside the calendar keeps the width and separators of its kind, with blanks in
  // place of the digits.
  EXPECT_EQ(m.sval(m.call("num.to.date$", {0, 1})), "  :  :  ");
  EXPECT_EQ(m.sval(m.call("num.to.date$", {-1, 2})), "        ");

  // Week 1 of 2021 began on 4 January: 1 January 2021 is week 53 of 2020,
  // reported so with and without the fifth output.
  Symbol* wd = m.long_var("wd");
  Symbol* yd = m.long_var("yd");
  Symbol* wk = m.long_var("wk");
  Symbol* wy = m.long_var("wy");
  int32_t jan1 = m.lval(m.call("date.to.num", {2021, 1, 1}));
  EXPECT_EQ(m.lval(m.call("num.to.week", {jan1, wd, yd, wk, wy})), 0);
  EXPECT_EQ(m.lval(wd), 6);  // Friday, counting from Sunday as 1
  EXPECT_EQ(m.lval(yd), 1);
  EXPECT_EQ(m.lval(wk), 53);
  EXPECT_EQ(m.lval(wy), 2020);
  // 31 December 2024 is a Tuesday in ISO week 1 of 2025. The week's year is not passed here, so wy
  // still holds 2020 from the call before.
  m.call("num.to.week", {m.lval(m.call("date.to.num", {2024, 12, 31})), wd, yd, wk});
  EXPECT_EQ(m.lval(wk), 1);
  // Day 0 is refused and leaves wy as it was.
  EXPECT_EQ(m.lval(m.call("num.to.week", {0, wd, yd, wk, wy})), -1);
  EXPECT_EQ(m.lval(wy), 2020);
  EXPECT_TRUE(m.errors.empty());
}

// gregdate takes no arguments: it reads dat$ and sets the other variables by their names, so these
// must be declared exactly as spelled here.
TEST_F(BiDates, GregdateOnProcessVariables) {
  Symbol* dat = m.string_var("dat$", 6, "010180");
  Symbol* first = m.string_var("firstweek$", 6);
  Symbol* d1 = m.long_var("daynr1");
  Symbol* d2 = m.long_var("daynr2");
  Symbol* week = m.long_var("week");
  m.call("gregdate", {});
  EXPECT_EQ(text(first), "060180");  // 1980: week 1 ended on Sunday 6 January
  EXPECT_EQ(m.lval(d1), 3);          // Tuesday
  EXPECT_EQ(m.lval(d2), 1);
  EXPECT_EQ(m.lval(week), 1);
  // Two-digit years turn over between 79 and 80: 80 was read as 1980, 79 is read as 2079. The
  // weekday proves it, as 1 January 2079 is a Sunday and that of 1979 was a Monday. The day comes
  // before week 1, hence week 0.
  put_sval(dat, "010179", -1);  // 2079
  m.call("gregdate", {});
  EXPECT_EQ(text(first), "080179");
  EXPECT_EQ(m.lval(d1), 1);  // Sunday
  EXPECT_EQ(m.lval(week), 0);
  // 31 February does not exist: the text is emptied and the numbers become 0, so no values of the
  // previous call remain.
  put_sval(dat, "310279", -1);
  m.call("gregdate", {});
  EXPECT_EQ(text(first), "");
  EXPECT_EQ(m.lval(d1) + m.lval(d2) + m.lval(week), 0);
  EXPECT_TRUE(m.errors.empty());
}

// 100,000 day numbers, a fifth of them around new year, through all four
// conversions, against datetime's ordinal, ISO calendar and day of year.
TEST_F(BiDates, AgreesWithPythonDatetime) {
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int32_t> any(1, 3652059);
  // Stopping at year 9998 keeps 31 December plus up to 4 days inside the calendar; the lowest
  // value, 31 December of year 1 less 4, is day 361.
  std::uniform_int_distribution<int32_t> year(1, 9998), around(-4, 4);
  std::vector<int32_t> days;
  std::ostringstream in;
  for (int i = 0; i < 100000; ++i) {
    int32_t n = i % 5 == 0 ? m.lval(m.call("date.to.num", {year(rng), 12, 31})) + around(rng) : any(rng);
    days.push_back(n);
    in << n << '\n';
  }
  // All days go to one Python process through its standard input, and the answers come back in the
  // same order, one line a day.
  ksetest::RunOptions opt;
  opt.input = in.str();
  ksetest::RunResult r =
      ksetest::run_program({"python3", "-c",
                            "import sys,datetime\n"
                            "out=[]\n"
                            "for line in sys.stdin:\n"
                            "  d=datetime.date.fromordinal(int(line))\n"
                            "  c=d.isocalendar()\n"
                            "  out.append('%d %d %d %d %d %d %d'%(d.year,d.month,d.day,d.isoweekday()%7+1,"
                            "d.timetuple().tm_yday,c[1],c[0]))\n"
                            "sys.stdout.write('\\n'.join(out)+'\\n')\n"},
                           opt);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream expect(r.out);
  // The slots follow Python's columns: year, month, day, weekday, day of year, ISO week, ISO year.
  // Python's isoweekday()%7+1 turns Sunday from 7 into 1 and Monday from 1 into 2. Day 737791, 1
  // January 2021, gives 2021 1 1 6 1 53 2020.
  Symbol* v[7];
  for (Symbol*& s : v) s = m.long_var(nullptr);
  int bad = 0;
  for (int32_t n : days) {
    int32_t want[7];
    for (int32_t& w : want) expect >> w;
    // Stops at a missing or unreadable number, before it could be compared as if it were an
    // expected value.
    ASSERT_TRUE(expect) << "python output ends early";
    int32_t got_rc = m.lval(m.call("num.to.date", {n, v[0], v[1], v[2]}));
    m.call("num.to.week", {n, v[3], v[4], v[5], v[6]});
    bool ok = got_rc == 0;
    for (int k = 0; k < 7; ++k) ok = ok && m.lval(v[k]) == want[k];
    ok = ok && m.lval(m.call("date.to.num", {want[0], want[1], want[2]})) == n;
    // The way back needs the ISO year in want[6], not the calendar year in want[0], as the two
    // differ for some days around new year.
    ok = ok && m.lval(m.call("week.to.num", {want[5], want[6], want[3]})) == n;
    // Every differing day is counted, but only the first five are reported, so a general failure
    // does not flood the output.
    if (!ok && ++bad <= 5) ADD_FAILURE() << "day " << n << " differs from Python";
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace

namespace {

// The user's date formats: "%D001" day-month-year, "%D002" year-month-day.
int user_date_format(const char* key, int index, char* out, size_t size) {
  const char* v = nullptr;
  if (std::strcmp(key, "0012") == 0) v = index == 0 ? "DMY" : "DD-MM-YY";
  if (std::strcmp(key, "0022") == 0) v = index == 0 ? "YMD" : "YYYY-MM-DD";
  // A key other than the two above reports 1 and leaves the output buffer alone. For a known key,
  // index 0 gives the order of the parts and any other index the display format.
  if (v == nullptr) return 1;
  std::snprintf(out, size, "%s", v);
  return 0;
}

// Adds the user's date formats to the date fixture. The format hooks are shared state outside the
// fixture, so they are copied before the replacement and put back in TearDown; otherwise later
// tests would run with these formats.
class BiInputDates : public BiDates {
 protected:
  void SetUp() override {
    BiDates::SetUp();
    saved_ = al_user_formats();
    al_user_formats().get_date_format = user_date_format;
  }
  void TearDown() override { al_user_formats() = saved_; }
  AlUserFormats saved_;
};

// Dates typed as digits in the order of the format, both ways, against
// Python's datetime; texts the format cannot read and relative dates.
TEST_F(BiInputDates, InputTextsAgreeWithPython) {
  std::mt19937 rng(28);
  std::uniform_int_distribution<int32_t> any(1, 3652059);
  std::vector<int32_t> days;
  std::ostringstream in;
  for (int i = 0; i < 2000; ++i) {
    days.push_back(any(rng));
    in << days.back() << '\n';
  }
  ksetest::RunOptions opt;
  opt.input = in.str();
  ksetest::RunResult r = ksetest::run_program(
      {"python3", "-c",
       "import sys,datetime\n"
       "for line in sys.stdin:\n"
       "  d=datetime.date.fromordinal(int(line))\n"
       "  print('%02d%02d%04d %04d%02d%02d'%(d.day,d.month,d.year,d.year,d.month,d.day))\n"},
      opt);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream expect(r.out);
  int bad = 0;
  for (int32_t n : days) {
    std::string dmy, ymd;
    expect >> dmy >> ymd;
    ASSERT_TRUE(expect) << "python output ends early";
    // At width 8 the text is digits only, with a four-digit year and none of the display format's
    // dashes. Day 730121, 2 January 2000, is 02012000 under %D001 and 20000102 under %D002, and
    // both must read back as 730121.
    bool ok = m.sval(m.call("date.to.inputstr$", {n, "%D001", 8})) == dmy &&
              m.sval(m.call("date.to.inputstr$", {n, "%D002", 8})) == ymd &&
              m.lval(m.call("inputstr.to.date", {dmy, "%D001"})) == n &&
              m.lval(m.call("inputstr.to.date", {ymd, "%D002"})) == n;
    if (!ok && ++bad < 5) ADD_FAILURE() << n << " " << dmy << " " << ymd;
  }
  EXPECT_EQ(bad, 0);

  // A signed number counts days from today, so +0 gives the base for the two checks that follow.
  const int32_t today = m.lval(m.call("inputstr.to.date", {"+0", "%D001"}));
  EXPECT_GT(today, 0);
  EXPECT_EQ(m.lval(m.call("inputstr.to.date", {"+3", "%D001"})), today + 3);
  EXPECT_EQ(m.lval(m.call("inputstr.to.date", {"-10", "%D001"})), today - 10);
  // An empty text and a lone 0 mean no date and give 0, unlike the -1 for texts that cannot be
  // read: 31 February 2003, or a letter among the digits.
  EXPECT_EQ(m.lval(m.call("inputstr.to.date", {"", "%D001"})), 0);
  EXPECT_EQ(m.lval(m.call("inputstr.to.date", {"0", "%D001"})), 0);
  EXPECT_EQ(m.lval(m.call("inputstr.to.date", {"310203", "%D001"})), -1);
  EXPECT_EQ(m.lval(m.call("inputstr.to.date", {"01a203", "%D001"})), -1);
  // Width 6 shortens the year to two digits: 2 January 2005 becomes 020105.
  EXPECT_EQ(m.sval(m.call("date.to.inputstr$", {m.lval(m.call("date.to.num", {2005, 1, 2})), "%D001", 6})), "020105");
  // Day numbers below 1 give an empty text here, where num.to.date$ gives blanks.
  EXPECT_EQ(m.sval(m.call("date.to.inputstr$", {0, "%D001", 8})), "");
  EXPECT_EQ(m.sval(m.call("date.to.inputstr$", {-1, "%D001", 8})), "");
  EXPECT_TRUE(m.errors.empty());
}

}  // namespace
