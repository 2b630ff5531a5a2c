// Day numbers, weeks and date texts. Calendar and ISO weeks are held against
// Python's datetime (toordinal, fromordinal, isocalendar) on 100,000 random
// dates, computed by one run of python3.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_userfmt.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_date_int.h"
#include "test/support/kse_test.h"

namespace {

class DateTest : public testing::Test {
 protected:
  void SetUp() override {
    al_reset_week_settings();
    saved_zone_ = al_zone();
  }
  void TearDown() override {
    al_reset_week_settings();
    al_set_zone_functions(&saved_zone_);
  }
  AlZoneFunctions saved_zone_{};
};

TEST_F(DateTest, FixedDays) {
  EXPECT_EQ(date_to_num(1, 1, 1), 1);
  EXPECT_EQ(date_to_num(1970, 1, 1), AL_DAYNR_1970);
  EXPECT_EQ(date_to_num(2000, 1, 1), 730120);
  EXPECT_EQ(date_to_num(9999, 12, 31), AL_MAX_DAYNR);
  EXPECT_EQ(date_to_num(2000, 2, 29), 730179);
  EXPECT_EQ(date_to_num(1900, 2, 29), -1);
  EXPECT_EQ(date_to_num(2001, 13, 1), -1);
  EXPECT_EQ(date_to_num(2001, 0, 1), -1);
  EXPECT_EQ(date_to_num(2001, 4, 31), -1);
  EXPECT_EQ(date_to_num(2001, 4, 0), -1);
  EXPECT_EQ(date_to_num(0, 1, 1), -1);  // no year 0
  EXPECT_EQ(date_to_num(-5, 1, 1), -1);
  EXPECT_EQ(date_to_num(10000, 1, 1), AL_MAX_DAYNR + 1);  // past the range: the caller checks
  EXPECT_EQ(date_to_num(2147483647, 12, 31), -1);         // does not fit 32 bits
  int y, m, d;
  EXPECT_EQ(num_to_date(AL_MAX_DAYNR + 1, &y, &m, &d), -1);
  EXPECT_EQ(num_to_date(0, &y, &m, &d), -1);
  EXPECT_EQ(num_to_date(-1, &y, &m, &d), -1);
  ASSERT_EQ(num_to_date(AL_MAX_DAYNR, &y, &m, &d), 0);
  EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
  ASSERT_EQ(num_to_date(1, &y, &m, &d), 0);
  EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
}

// Every day of a few whole 400-year cycles goes there and back.
TEST_F(DateTest, EveryDayRoundTrips) {
  for (int32_t n = 1; n <= AL_MAX_DAYNR; n += (n < 146097 * 2 || n > AL_MAX_DAYNR - 146097) ? 1 : 97) {
    int y, m, d;
    ASSERT_EQ(num_to_date(n, &y, &m, &d), 0) << n;
    ASSERT_EQ(date_to_num(y, m, d), n) << y << "-" << m << "-" << d;
  }
}

std::string run_python(const std::string& script, const std::string& input) {
  ksetest::TempDir dir("kse_date");
  ksetest::write_file(dir.file("peer.py"), script);
  return ksetest::run_program({"python3", dir.file("peer.py")}, {.input = input}).out;
}

// Per line: a day number n and a (year, month, day) triple that may be
// invalid. Python answers with fromordinal(n) and its ISO calendar, the ISO
// week of the Monday of n's Sunday-first week, and toordinal of the triple
// (-1 when it is not a date).
const char kPeer[] = R"(
import sys, datetime, calendar
fo = datetime.date.fromordinal
D = datetime.date
mr = calendar.monthrange
out = []
for line in sys.stdin:
    n, y, m, d = map(int, line.split())
    a = fo(n)
    iy, iw, iwd = a.isocalendar()
    monday = n + 1 if iwd == 7 else n - iwd + 1
    sy, sw = fo(monday).isocalendar()[:2] if monday <= 3652059 else (0, 0)
    o = D(y, m, d).toordinal() if 1 <= m <= 12 and 1 <= d <= mr(y, m)[1] else -1
    out.append(f"{a.year} {a.month} {a.day} {iy} {iw} {iwd} {n - D(a.year, 1, 1).toordinal() + 1} {sy} {sw} {o}")
sys.stdout.write("\n".join(out) + "\n")
)";

TEST_F(DateTest, AgreesWithPython) {
  std::mt19937 rng(1140);
  std::uniform_int_distribution<int32_t> day(1, AL_MAX_DAYNR);
  std::uniform_int_distribution<int> year(1, 9999), month(0, 13), mday(0, 32);
  std::vector<int32_t> days = {1, 2, 7, 8, 365, 366, AL_DAYNR_1970, 730120, 730179, AL_MAX_DAYNR - 1, AL_MAX_DAYNR};
  // Every day around each new year of a few decades (week 52/53/1 edges).
  for (int y = 1995; y < 2030; ++y)
    for (int k = -10; k <= 10; ++k) days.push_back(date_to_num(y, 1, 1) + k);
  while (days.size() < 100000) days.push_back(day(rng));
  struct Triple {
    int y, m, d;
  };
  std::vector<Triple> triples;
  std::ostringstream input;
  for (int32_t n : days) {
    Triple t{year(rng), month(rng), mday(rng)};
    triples.push_back(t);
    input << n << ' ' << t.y << ' ' << t.m << ' ' << t.d << '\n';
  }
  std::istringstream out(run_python(kPeer, input.str()));
  for (size_t i = 0; i < days.size(); ++i) {
    int py, pm, pd, iy, iw, iwd, pyday, sy, sw, ord;
    ASSERT_TRUE(out >> py >> pm >> pd >> iy >> iw >> iwd >> pyday >> sy >> sw >> ord) << "python3 answered " << i;
    int32_t n = days[i];
    int y, m, d;
    ASSERT_EQ(num_to_date(n, &y, &m, &d), 0);
    ASSERT_EQ(y, py);
    ASSERT_EQ(m, pm);
    ASSERT_EQ(d, pd);
    ASSERT_EQ(date_to_num(triples[i].y, triples[i].m, triples[i].d), ord)
        << triples[i].y << "-" << triples[i].m << "-" << triples[i].d;
    // Initial settings: weekday numbers from Sunday, ISO weeks.
    int weekday, yday, week, wyear;
    ASSERT_EQ(num_to_week(n, nullptr, &weekday, &yday, &week, &wyear), 0);
    ASSERT_EQ(weekday, iwd % 7 + 1) << n;
    ASSERT_EQ(yday, pyday);
    ASSERT_EQ(week, iw) << n;
    ASSERT_EQ(wyear, iy) << n;
    // The ISO week and weekday lead back to the day.
    ASSERT_EQ(week_to_num(iw, iy, iwd % 7 + 1), n);
  }
  // Weeks beginning on Sunday: a Sunday belongs to the week of the following
  // Monday.
  set_first_day_of_week(6);
  out.clear();
  out.seekg(0);
  for (size_t i = 0; i < days.size(); ++i) {
    int py, pm, pd, iy, iw, iwd, pyday, sy, sw, ord;
    ASSERT_TRUE(out >> py >> pm >> pd >> iy >> iw >> iwd >> pyday >> sy >> sw >> ord);
    if (sy == 0) continue;  // the week's Monday lies past the last day
    int weekday, week, wyear;
    ASSERT_EQ(num_to_week(days[i], nullptr, &weekday, nullptr, &week, &wyear), 0);
    ASSERT_EQ(weekday, iwd % 7 + 1);
    ASSERT_EQ(week, sw) << days[i];
    ASSERT_EQ(wyear, sy) << days[i];
    ASSERT_EQ(week_to_num(sw, sy, weekday), days[i]);
  }
}

TEST_F(DateTest, WeekEdges) {
  int weekday, yday, week, wyear;
  char buf[7];
  // 1 January 2005, a Saturday: week 53 of 2004.
  int32_t n = date_to_num(2005, 1, 1);
  ASSERT_EQ(num_to_week(n, buf, &weekday, &yday, &week, &wyear), 0);
  EXPECT_EQ(weekday, 7);
  EXPECT_EQ(yday, 1);
  EXPECT_EQ(week, 53);
  EXPECT_EQ(wyear, 2004);
  EXPECT_STREQ(buf, "090105");  // Sunday 9 January 2005 ends ISO week 1
  // Without the week-year: the raw week.
  ASSERT_EQ(num_to_week(n, nullptr, &weekday, &yday, &week, nullptr), 0);
  EXPECT_EQ(week, 0);
  ASSERT_EQ(num_to_week(date_to_num(2004, 12, 31), nullptr, &weekday, &yday, &week, &wyear), 0);
  EXPECT_EQ(week, 53);
  EXPECT_EQ(wyear, 2004);
  ASSERT_EQ(num_to_week(date_to_num(2004, 1, 1), nullptr, &weekday, &yday, &week, &wyear), 0);
  EXPECT_EQ(week, 1);
  EXPECT_EQ(wyear, 2004);
  // 31 December 2008, a Wednesday: week 1 of 2009 (raw 53).
  ASSERT_EQ(num_to_week(date_to_num(2008, 12, 31), nullptr, &weekday, &yday, &week, nullptr), 0);
  EXPECT_EQ(week, 53);
  ASSERT_EQ(num_to_week(date_to_num(2008, 12, 31), nullptr, &weekday, &yday, &week, &wyear), 0);
  EXPECT_EQ(week, 1);
  EXPECT_EQ(wyear, 2009);
  EXPECT_EQ(num_to_week(0, nullptr, &weekday, &yday, &week, &wyear), -1);
  // Sunday and Monday with the initial weekday numbers.
  num_to_week(date_to_num(2024, 6, 2), nullptr, &weekday, nullptr, nullptr, nullptr);
  EXPECT_EQ(weekday, 1);
  num_to_week(date_to_num(2024, 6, 3), nullptr, &weekday, nullptr, nullptr, nullptr);
  EXPECT_EQ(weekday, 2);
  // Weeks from Sunday, raw: the Sunday counts one more.
  set_first_day_of_week(6);
  num_to_week(date_to_num(2024, 6, 2), nullptr, &weekday, nullptr, &week, nullptr);
  EXPECT_EQ(weekday, 1);
  EXPECT_EQ(week, 23);       // ISO week 22 ends that Sunday
  set_first_day_of_week(0);  // weekday numbers from Monday, ISO weeks
  num_to_week(date_to_num(2024, 6, 2), nullptr, &weekday, nullptr, &week, &wyear);
  EXPECT_EQ(weekday, 7);
  EXPECT_EQ(week, 22);

  EXPECT_EQ(week_to_num(0, 2004, 1), -1);
  EXPECT_EQ(week_to_num(1, 0, 1), -1);
  EXPECT_EQ(week_to_num(1, 2004, 8), -1);
  EXPECT_EQ(week_to_num(52, 9999, 7), AL_MAX_DAYNR);  // capped
}

TEST_F(DateTest, GregdateAndWeekToDate) {
  char buf[8] = "unset";
  int weekday, yday, week;
  gregdate("290200", buf, &weekday, &yday, &week);  // 29 February 2000
  EXPECT_EQ(yday, 60);
  EXPECT_EQ(weekday, 3);  // a Tuesday
  EXPECT_EQ(week, 9);
  EXPECT_STREQ(buf, "090100");
  gregdate("010180", buf, &weekday, &yday, &week);
  EXPECT_STREQ(buf, "060180");  // 1980
  EXPECT_EQ(weekday, 3);        // Tuesday 1 January 1980
  gregdate("010179", buf, &weekday, &yday, &week);
  EXPECT_STREQ(buf, "080179");  // 2079: 1 January is a Sunday
  EXPECT_EQ(weekday, 1);
  EXPECT_EQ(week, 0);  // raw, not corrected
  strcpy(buf, "keep");
  gregdate("300201", buf, &weekday, &yday, &week);
  EXPECT_EQ(weekday, 0);
  EXPECT_EQ(yday, 0);
  EXPECT_EQ(week, 0);
  EXPECT_STREQ(buf, "keep");
  gregdate("xx", buf, &weekday, &yday, &week);
  EXPECT_EQ(yday, 0);

  char out[16];
  EXPECT_EQ(w_to_dat(53, 2004, 7, out), 6);  // Saturday of week 53 of 2004
  EXPECT_STREQ(out, "010105");
  EXPECT_EQ(w_to_dat(0, 2004, 7, out), 6);
  EXPECT_STREQ(out, "      ");
}

TEST_F(DateTest, FormatDate) {
  struct Case {
    int32_t n;
    const char* fmt;
    const char* text;
  } cases[] = {
      {date_to_num(2003, 2, 1), "DDMMYY", "010203"},
      {date_to_num(2003, 2, 1), "DD-MM-YYYY", "01-02-2003"},
      {date_to_num(2003, 2, 1), "YYYY/MM/DD", "2003/02/01"},
      {date_to_num(1, 1, 1), "YYYYMMDD", "00010101"},
      {-1, "DD-MM-YYYY", "  -  -    "},
      {0, "DDMMYY", "      "},
      {date_to_num(2003, 2, 1), "D", "0"},  // a field is cut at the format's end
      {date_to_num(2003, 2, 1), "YYY", "200"},
      {date_to_num(2003, 2, 1), "", ""},
  };
  for (const Case& c : cases) {
    char buf[32];
    EXPECT_EQ(format_date(c.n, c.fmt, buf), static_cast<int>(strlen(c.fmt)));
    EXPECT_STREQ(buf, c.text) << c.fmt;
  }
}

TEST_F(DateTest, StrToDate) {
  struct tm today = *al_getdate();
  int ty = today.tm_year + 1900, tm = today.tm_mon, td = today.tm_mday;
  EXPECT_EQ(str_to_date("010203", "DDMMYY"), date_to_num(1903, 2, 1));
  EXPECT_EQ(str_to_date("01022003", "DDMMYY"), date_to_num(2003, 2, 1));
  EXPECT_EQ(str_to_date("01022003", "DD-MM-YYYY"), date_to_num(2003, 2, 1));
  EXPECT_EQ(str_to_date("20030201", "YYYYMMDD"), date_to_num(2003, 2, 1));
  EXPECT_EQ(str_to_date("15", "DDMMYY"), date_to_num(ty, tm, 15));
  EXPECT_EQ(str_to_date("0102", "DDMMYY"), date_to_num(ty, 2, 1));
  EXPECT_EQ(str_to_date("", "DDMMYY"), 0);
  EXPECT_EQ(str_to_date("0", "DDMMYY"), 0);
  EXPECT_EQ(str_to_date("310203", "DDMMYY"), -1);
  EXPECT_EQ(str_to_date("01-02-03", "DDMMYY"), -1);               // digits only
  EXPECT_EQ(str_to_date("0102200", "DDMMYY"), -1);                // half a four-digit year
  EXPECT_EQ(str_to_date("0102", "DDMM"), date_to_num(ty, 2, 1));  // no year field: this year
  EXPECT_EQ(str_to_date("01", "MM"), date_to_num(ty, 1, td));
}

TEST_F(DateTest, Today) {
  int32_t local = date_num();
  int32_t utc = date_num_utc();
  EXPECT_LE(std::abs(local - utc), 1);
  time_t now = time(nullptr);
  struct tm g;
  gmtime_r(&now, &g);
  int32_t expect = date_to_num(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday);
  EXPECT_LE(std::abs(utc - expect), 1);  // midnight may pass between the calls
  struct tm* r = al_getdate_utc();
  EXPECT_GE(r->tm_mon, 1);
  EXPECT_LE(r->tm_mon, 12);
}

TEST_F(DateTest, PackedUtc) {
  int32_t v = 99;
  EXPECT_EQ(al_pack_utc(1970, 1, 1, 0, 0, 0, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(al_pack_utc(1969, 12, 31, 23, 59, 59, &v), -1);
  EXPECT_EQ(al_pack_utc(2038, 1, 19, 3, 14, 7, &v), 0);
  EXPECT_EQ(v, INT32_MAX);
  EXPECT_EQ(al_pack_utc(2038, 1, 19, 3, 14, 8, &v), -1);
  EXPECT_EQ(al_pack_utc(2001, 13, 1, 0, 0, 0, &v), -1);
  EXPECT_EQ(al_pack_utc(2001, 1, 1, 24, 0, 0, &v), -1);
  EXPECT_EQ(al_pack_utc(2001, 1, 1, 0, 0, 62, &v), -1);
  ASSERT_EQ(al_pack_utc(2021, 7, 1, 12, 34, 56, &v), 0);
  EXPECT_EQ(v, 1625142896);
  int y, mo, d, h, mi, s;
  ASSERT_EQ(al_unpack_utc(v, &y, &mo, &d, &h, &mi, &s), 0);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 20210701);
  EXPECT_EQ(h * 10000 + mi * 100 + s, 123456);
  EXPECT_EQ(al_unpack_utc(-1, &y, &mo, &d, &h, &mi, &s), -1);
}

// Local time against UTC through the C library, in a zone given as a POSIX
// rule (no zone files needed): CET with summer time.
class LocalTimeTest : public DateTest {
 protected:
  void SetUp() override {
    DateTest::SetUp();
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    al_set_zone_functions(nullptr);  // the C library's zone, which TZ sets
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    DateTest::TearDown();
  }
  bool had_tz_ = false;
  std::string saved_tz_;
};

struct ZoneCase {
  int y, m, d, secs;      // local
  int uy, um, ud, usecs;  // UTC
};

const ZoneCase kCetCases[] = {
    {2021, 7, 1, 12 * 3600, 2021, 7, 1, 10 * 3600},
    {2021, 1, 1, 1800, 2020, 12, 31, 23 * 3600 + 1800},
    {2021, 12, 31, 23 * 3600 + 59 * 60 + 59, 2021, 12, 31, 22 * 3600 + 59 * 60 + 59},
    {2021, 3, 28, 3 * 3600, 2021, 3, 28, 3600},  // just after the change to summer time
    {2021, 10, 31, 4 * 3600, 2021, 10, 31, 3 * 3600},
};

TEST_F(LocalTimeTest, LocalAndUtc) {
  for (const ZoneCase& c : kCetCases) {
    int32_t day, secs;
    ASSERT_EQ(al_local_to_utc(&day, &secs, date_to_num(c.y, c.m, c.d), c.secs), 0);
    EXPECT_EQ(day, date_to_num(c.uy, c.um, c.ud));
    EXPECT_EQ(secs, c.usecs);
    ASSERT_EQ(al_utc_to_local(&day, &secs, date_to_num(c.uy, c.um, c.ud), c.usecs), 0);
    EXPECT_EQ(day, date_to_num(c.y, c.m, c.d));
    EXPECT_EQ(secs, c.secs);
  }
  int32_t day, secs;
  EXPECT_EQ(al_local_to_utc(&day, &secs, 0, 0), 1);
  EXPECT_EQ(al_utc_to_local(&day, &secs, AL_MAX_DAYNR + 1, 0), 1);
}

// As the user-interface client, UTC to local goes through the C library's
// mktime and zone offset; the results are the same.
TEST_F(LocalTimeTest, ClientMode) {
  AlZoneFunctions f = {.client_mode = [] { return 1; }};
  al_set_zone_functions(&f);
  for (const ZoneCase& c : kCetCases) {
    int32_t day, secs;
    ASSERT_EQ(al_utc_to_local(&day, &secs, date_to_num(c.uy, c.um, c.ud), c.usecs), 0);
    EXPECT_EQ(day, date_to_num(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(secs, c.secs);
  }
}

// Installed zone functions are the ones used: a zone of UTC+05:30 without
// daylight time.
struct tm fixed_record;
struct tm* fixed_local(const int32_t* t) {
  time_t tt = static_cast<time_t>(*t) + 19800;
  return gmtime_r(&tt, &fixed_record);
}
int32_t fixed_mktime(struct tm* tm) { return static_cast<int32_t>(timegm(tm) - 19800); }

TEST_F(DateTest, InstalledZoneFunctions) {
  AlZoneFunctions f = {.localtime = fixed_local, .mktime = fixed_mktime};
  al_set_zone_functions(&f);
  int32_t day, secs;
  ASSERT_EQ(al_utc_to_local(&day, &secs, date_to_num(2021, 1, 1), 20 * 3600), 0);
  EXPECT_EQ(day, date_to_num(2021, 1, 2));
  EXPECT_EQ(secs, 5400);
  ASSERT_EQ(al_local_to_utc(&day, &secs, date_to_num(2021, 1, 2), 5400), 0);
  EXPECT_EQ(day, date_to_num(2021, 1, 1));
  EXPECT_EQ(secs, 20 * 3600);
}

// ---- input forms -------------------------------------------------------------

// A date-format table as "lib/datecurr" would give it.
int test_date_format(const char* key, int index, char* out, size_t size) {
  struct Row {
    const char* key;
    const char* entry0;
    const char* entry1;
  } rows[] = {{"0012", "DMY", "DD-MM-YY"}, {"0022", "YMD", "YYYY-MM-DD"}, {"0032", "DWY", "D WW YYYY"},
              {"001e", "MDY", "MM/DD/YY"}, {"0042", "DMYX", ""},          {"0052", "DDY", "DD-DD-YY"}};
  for (const Row& r : rows) {
    if (strcmp(r.key, key) == 0) {
      const char* v = index == 0 ? r.entry0 : r.entry1;
      if (*v == '\0') return 1;
      snprintf(out, size, "%s", v);
      return 0;
    }
  }
  return 1;
}

class InputFormatTest : public DateTest {
 protected:
  void SetUp() override {
    DateTest::SetUp();
    saved_ = al_user_formats();
    al_user_formats().get_date_format = test_date_format;
  }
  void TearDown() override {
    al_user_formats() = saved_;
    DateTest::TearDown();
  }
  AlUserFormats saved_;
};

TEST_F(InputFormatTest, ConvertOutputFormat) {
  char buf[16], second[16];
  EXPECT_STREQ(cnv_date_output_to_input_format("%D001", buf, sizeof buf, '2', second, sizeof second), "DMY");
  EXPECT_STREQ(second, "DD-MM-YY");
  EXPECT_STREQ(cnv_date_output_to_input_format("%xD001,e", buf, sizeof buf, '2', second, sizeof second), "MDY");
  EXPECT_STREQ(cnv_date_output_to_input_format("DDMMYY", buf, sizeof buf, '2', nullptr, 0), "DDMMYY");
  EXPECT_EQ(cnv_date_output_to_input_format("%001", buf, sizeof buf, '2', nullptr, 0), nullptr);   // no D
  EXPECT_EQ(cnv_date_output_to_input_format("%D009", buf, sizeof buf, '2', nullptr, 0), nullptr);  // unknown
  EXPECT_EQ(cnv_date_output_to_input_format("%D01", buf, sizeof buf, '2', nullptr, 0), nullptr);   // short code
  char small[4];
  EXPECT_STREQ(cnv_date_output_to_input_format("DDMMYYYY", small, sizeof small, '2', nullptr, 0), "DDM");
  // Without the user's tables nothing resolves.
  al_user_formats().get_date_format = nullptr;
  EXPECT_EQ(cnv_date_output_to_input_format("%D001", buf, sizeof buf, '2', nullptr, 0), nullptr);
}

TEST_F(InputFormatTest, ReadsInputTexts) {
  struct tm today = *al_getdate();
  int ty = today.tm_year + 1900, tm = today.tm_mon;
  int32_t now = date_num();
  EXPECT_EQ(input_str_to_daynr("+1", "%D001", '2'), now + 1);
  EXPECT_EQ(input_str_to_daynr("  -10", "%D001", '2'), now - 10);
  EXPECT_EQ(input_str_to_daynr("+", "%D001", '2'), -1);
  EXPECT_EQ(input_str_to_daynr("+1x", "%D001", '2'), -1);
  EXPECT_EQ(input_str_to_daynr("+99999999999", "%D001", '2'), -1);
  EXPECT_EQ(input_str_to_daynr("010249", "%D001", '2'), date_to_num(2049, 2, 1));
  EXPECT_EQ(input_str_to_daynr("010250", "%D001", '2'), date_to_num(1950, 2, 1));
  EXPECT_EQ(input_str_to_daynr("01022003", "%D001", '2'), date_to_num(2003, 2, 1));
  EXPECT_EQ(input_str_to_daynr("0102", "%D001", '2'), date_to_num(ty, 2, 1));
  EXPECT_EQ(input_str_to_daynr("01", "%D001", '2'), date_to_num(ty, tm, 1));
  EXPECT_EQ(input_str_to_daynr("030201", "%D002", '2'), date_to_num(2003, 2, 1));  // YMD
  EXPECT_EQ(input_str_to_daynr("20030201", "%D002", '2'), date_to_num(2003, 2, 1));
  EXPECT_EQ(input_str_to_daynr("123", "%D001", '2'), -1);  // three digits in a date format
  EXPECT_EQ(input_str_to_daynr("1-2", "%D001", '2'), -1);
  EXPECT_EQ(input_str_to_daynr("01a203", "%D001", '2'), -1);
  EXPECT_EQ(input_str_to_daynr("", "%D001", '2'), 0);
  EXPECT_EQ(input_str_to_daynr("0", "%D001", '2'), 0);
  EXPECT_EQ(input_str_to_daynr("010203", "%D009", '2'), 0);  // unknown format
  EXPECT_EQ(input_str_to_daynr("010203", "%D004", '2'), 0);  // input format not three letters
  EXPECT_EQ(input_str_to_daynr("310203", "%D001", '2'), -1);
  // Week format DWY: weekday number (initially 1 Sunday), week, year.
  EXPECT_EQ(input_str_to_daynr("7532004", "%D003", '2'), date_to_num(2005, 1, 1));
  EXPECT_EQ(input_str_to_daynr("253", "%D003", '2'), week_to_num(
                                                         53,
                                                         [] {
                                                           int w, y;
                                                           num_to_week(date_num(), nullptr, nullptr, nullptr, &w, &y);
                                                           return y;
                                                         }(),
                                                         2));
  EXPECT_EQ(input_str_to_daynr("25304", "%D003", '2'), date_to_num(2004, 12, 27));
  EXPECT_EQ(input_str_to_daynr("12345678", "%D003", '2'), -1);
}

// An input format from the user's table that repeats a field wants more
// digits than the text has: the text is refused, nothing behind it is read.
TEST_F(InputFormatTest, RepeatedFieldOfTheFormatReadsNoFurtherThanTheText) {
  std::vector<char> text = {'0', '1', '\0'};  // a block of its own: a read past it shows
  EXPECT_EQ(input_str_to_daynr(text.data(), "%D005", '2'), -1);
}

TEST_F(InputFormatTest, WritesInputTexts) {
  char buf[16];
  int32_t n = date_to_num(2005, 1, 1);
  EXPECT_EQ(daynr_to_input_str(n, "%D001", buf, 6, '2'), 6);
  EXPECT_STREQ(buf, "010105");
  EXPECT_EQ(daynr_to_input_str(n, "%D001", buf, 8, '2'), 8);
  EXPECT_STREQ(buf, "01012005");
  EXPECT_EQ(daynr_to_input_str(n, "%D002", buf, 7, '2'), 6);
  EXPECT_STREQ(buf, "050101");
  EXPECT_EQ(daynr_to_input_str(n, "%D003", buf, 7, '2'), 7);
  EXPECT_STREQ(buf, "7532004");  // Saturday of week 53 of 2004
  EXPECT_EQ(daynr_to_input_str(n, "%D003", buf, 6, '2'), 5);
  EXPECT_STREQ(buf, "75304");
  EXPECT_EQ(daynr_to_input_str(0, "%D001", buf, 6, '2'), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(daynr_to_input_str(n, "%D009", buf, 6, '2'), -1);
  // Written texts read back.
  for (int32_t d : {date_to_num(1999, 12, 31), date_to_num(2024, 2, 29), date_to_num(2010, 1, 3)}) {
    ASSERT_GT(daynr_to_input_str(d, "%D003", buf, 7, '2'), 0);
    EXPECT_EQ(input_str_to_daynr(buf, "%D003", '2'), d) << buf;
    ASSERT_GT(daynr_to_input_str(d, "%D001", buf, 8, '2'), 0);
    EXPECT_EQ(input_str_to_daynr(buf, "%D001", '2'), d) << buf;
  }
}

}  // namespace
