// sprintf$ and the format engine: random directives (exact halves among
// them) held against the C library's snprintf where the two rules agree, the deliberate differences
// as a table of their own, format errors, edit masks, dates and times, and
// the native (direct) mode.
#include "logic/mir/mir/builtins/bi_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/tz/kelo_tz.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

class BiFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : format_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  std::string fmt(std::initializer_list<kvmtest::Arg> args) { return m.sval(m.call("sprintf$", args)); }
  std::string fmt_str(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.sval(m.call(name, args)); }
  kvmtest::Machine m;
};

// The examples of the format rules: flags, widths, precisions, and the
// conversions that C has as well.
TEST_F(BiFormat, DirectivesOfTheRules) {
  struct Case {
    const char* format;
    kvmtest::Arg value;
    const char* want;
  };
  const Case cases[] = {
      {"%5.2d", 7, "   07"},
      {"%-+5d", 7, "+7   "},
      {"%05d", -7, "-0007"},
      {"%d", INT32_MIN, "-2147483648"},
      {"%x", 255, "ff"},
      {"%08x", 255, "000000ff"},
      {"%+x", 255, "ff"},
      {"%-5x", 255, "   ff"},
      {"%o", 8, "10"},
      {"%x", -1, "ffffffff"},
      {"%.3s", "abcdef", "abc"},
      {"%-6s|", "ab", "ab    |"},
      {"%600s", "ab", "ab"},
      {"%5.600s|", "abc", "  abc|"},
      {"%s", 42, "42"},
      {"%d", "12", "12"},
      {"%f", 1.5, "1.500000"},
      {"%.2e", 12345.678, "1.23e+04"},
      {"%E", 0.5, "5.000000E-01"},
      {"%g", 0.00001234, "0.00001234"},
      {"%G", 1e-7, "1E-07"},
      {"%+.1f", 2.26, "+2.3"},
      {"%08.2f", -1.5, "-0001.50"},
      {"%%%d%%", 5, "%5%"},
  };
  for (const Case& c : cases) {
    m.clear_reports();
    EXPECT_EQ(fmt({c.format, c.value}), c.want) << c.format;
  }
}

// Where the rule deliberately differs from C's printf.
TEST_F(BiFormat, DeliberateDifferencesFromC) {
  struct Case {
    const char* format;
    kvmtest::Arg value;
    const char* want;
    const char* c_gives;
  };
  const Case cases[] = {
      // Flags count only in the order "-", "+", "0": "+-" is "+" and then
      // "-" as the conversion, copied as text.
      {"%+-5d", 7, "%+-5d", "+7   "},
      {"%0-5d", 7, "%0-5d", "7    "},
      // Widths and precisions over 512 count as 0.
      {"%513d", 7, "7", nullptr},
      {"%.513d", 7, "7", nullptr},
      // "-", "+" and precision do nothing for o and x.
      {"%-4x|", 255, "  ff|", "ff  |"},
      {"%.4x", 255, "ff", "00ff"},
      {"%.4o", 8, "10", "0010"},
      // A blank after "%" is the conversion character.
      {"% d", 5, "% d", " 5"},
      // The "0" flag still fills when a precision is given; precision 0 of
      // 0 still shows the digit.
      {"%06.3d", 7, "000007", "   007"},
      {"%.0d", 0, "0", ""},
      // The system's general notation keeps fixed form down to 1e-5.
      {"%g", 0.0000123, "0.0000123", "1.23e-05"},
      // A negative value that shows as zero has no sign.
      {"%.2f", -0.001, "0.00", "-0.00"},
      {"%g", -0.0, "0", "-0"},
      // Fixed form shows no more digits than the double holds.
      {"%.10f", 313028.267352, "313028.26735200", "313028.2673520000"},
      // No c, i or X conversions.
      {"%c", 65, "%c", "A"},
      {"%i", 5, "%i", "5"},
      {"%X", 255, "%X", "FF"},
  };
  for (const Case& c : cases) {
    m.clear_reports();
    EXPECT_EQ(fmt({c.format, c.value}), c.want) << c.format;
    if (c.c_gives != nullptr) {
      char buf[64];
      if (c.value.kind_ == kvmtest::Arg::Double)
        std::snprintf(buf, sizeof buf, c.format, c.value.d_);
      else
        std::snprintf(buf, sizeof buf, c.format, c.value.l_);
      EXPECT_EQ(std::string(buf), c.c_gives) << "C's rule for " << c.format;
    }
  }
}

// An exact half rounds as the C library rounds it, to the even digit (it
// was rounded away from zero: %.2f of 0.125 gave 0.13).
TEST_F(BiFormat, HalvesRoundAsTheCLibraryDoes) {
  struct Case {
    const char* format;
    double value;
  };
  const Case cases[] = {
      {"%.2f", 0.125},    {"%.2f", 0.375},   {"%.0f", 0.5},     {"%.0f", 1.5},     {"%.0f", 2.5},
      {"%.0f", -2.5},     {"%+.1f", 2.25},   {"%08.2f", -1.125}, {"%-8.3f|", 1.0625}, {"%.1f", 0.25},
      {"%.0f", 1024.5},   {"%.3f", 2.0625},  {"%.1e", 0.125},   {"%.0e", 2.5},     {"%.0E", 3.5},
      {"%.3e", 1.0625},   {"%.2e", -1.125},  {"%12.1e|", 12.5}, {"%g", 143356.5},  {"%g", 2.5},
      {"%.1g", 2.5},      {"%.3g", 2.125},   {"%.2G", 0.125},   {"%g", 1048576.5}, {"%.5g", 0.0078125},
  };
  for (const Case& c : cases) {
    char want[64];
    std::snprintf(want, sizeof want, c.format, c.value);
    EXPECT_EQ(fmt({c.format, c.value}), want) << c.format << " of " << c.value;
  }
  EXPECT_EQ(fmt({"%.2f", 0.125}), "0.12");
  EXPECT_EQ(fmt({"%.0f", 2.5}), "2");
  EXPECT_EQ(fmt({"%g", 143356.5}), "143356");
  EXPECT_TRUE(m.errors.empty());
}

// A random directive of the kinds where the engine and C agree.
struct RandomCase {
  std::string format;
  char kind;  // 'l' long, 'd' double, 's' text
  int32_t l;
  double d;
  std::string s;
};

// True when x printed with "%.<p>f" or "%.<p>e" shows only zeros from a
// negative value: C writes "-0.00", the system "0.00".
bool negative_zero(double x, char conv, int precision) {
  char rounded[512];
  std::snprintf(rounded, sizeof rounded, conv == 'f' ? "%.*f" : "%.*e", precision, x);
  return std::signbit(x) && std::string(rounded).find_first_of("123456789") == std::string::npos;
}

RandomCase random_case(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  RandomCase c;
  const char convs[] = {'d', 'o', 'x', 'f', 'e', 'E', 'g', 'G', 's'};
  const char conv = convs[pick(9)];
  const bool numeric_sign = conv == 'd' || conv == 'f' || conv == 'e' || conv == 'E' || conv == 'g' || conv == 'G';
  bool left = pick(3) == 0;
  bool plus = numeric_sign && pick(3) == 0;
  bool zero = conv != 's' && !left && pick(3) == 0;
  int width = pick(3) == 0 ? -1 : pick(30);
  int precision = pick(2) == 0 ? -1 : pick(12);
  if (conv == 'o' || conv == 'x') {
    left = false;  // ignored there, as is the precision
    precision = -1;
  }
  if (conv == 'd' && zero && precision >= 0) zero = false;  // C drops "0" when a precision is given
  if (conv == 'd' && precision == 0) precision = 1;         // C prints nothing for 0 with precision 0
  if (conv == 'f' && precision > 6) precision = 6;  // the system's fixed form cuts digits past the double's own
  if (conv == 'g' || conv == 'G') precision = precision < 0 ? -1 : 1 + pick(10);
  std::string f = "<%";
  if (left) f += '-';
  if (plus) f += '+';
  if (zero) f += '0';
  if (width >= 0) f += std::to_string(width);
  if (precision >= 0) f += "." + std::to_string(precision);
  f += conv;
  f += '>';
  c.format = f;
  if (conv == 'd' || conv == 'o' || conv == 'x') {
    c.kind = 'l';
    int r = pick(4);
    c.l = r == 0 ? static_cast<int32_t>(rng()) : r == 1 ? pick(1000) - 500 : r == 2 ? INT32_MIN + pick(3) : pick(10);
  } else if (conv == 's') {
    c.kind = 's';
    int n = pick(20);
    for (int i = 0; i < n; ++i) c.s += static_cast<char>('!' + pick(94));
  } else {
    c.kind = 'd';
    for (;;) {
      const double sign = pick(2) ? 1 : -1;
      double x;
      int p = precision < 0 ? 6 : precision;
      if (pick(3) == 0) {
        // An odd number of 2^-n has n decimals ending in 5: a half-way case
        // for %.<n-1>f, and often for the exponent forms.
        int n = conv == 'f' && pick(2) == 0 ? p + 1 : 1 + pick(12);
        x = sign * std::ldexp(static_cast<double>(2 * pick(1 << 19) + 1), -n);
      } else {
        double mant = (static_cast<double>(rng()) / 4294967296.0) * sign;
        int e10 = pick(16) - 6;  // 1e-6 .. 1e9
        x = mant * std::pow(10.0, e10);
        if (pick(8) == 0) x = std::round(x);
      }
      if (conv == 'f' && (negative_zero(x, 'f', p) || std::fabs(x) >= 1e9)) continue;
      if ((conv == 'e' || conv == 'E') && negative_zero(x, 'e', p)) continue;
      if (conv == 'g' || conv == 'G') {
        // Fixed form down to exponent -5 here, -4 in C.
        int digits = precision < 0 ? 6 : precision;
        char probe[64];
        std::snprintf(probe, sizeof probe, "%.*e", digits - 1, x);
        int exponent = std::atoi(std::strchr(probe, 'e') + 1);
        if (exponent == -5 || (std::signbit(x) && x > -1e-300 && x == 0)) continue;
      }
      c.d = x;
      break;
    }
  }
  return c;
}

std::string c_printf(const RandomCase& c) {
  char buf[256];
  if (c.kind == 'l')
    std::snprintf(buf, sizeof buf, c.format.c_str(), c.l);
  else if (c.kind == 'd')
    std::snprintf(buf, sizeof buf, c.format.c_str(), c.d);
  else
    std::snprintf(buf, sizeof buf, c.format.c_str(), c.s.c_str());
  return buf;
}

TEST_F(BiFormat, AgreesWithCPrintfOnRandomDirectives) {
  std::mt19937 rng(20261217);
  int mismatches = 0;
  for (int i = 0; i < 10000 && mismatches < 10; ++i) {
    RandomCase c = random_case(rng);
    std::string got = c.kind == 'l'   ? fmt({c.format, c.l})
                      : c.kind == 'd' ? fmt({c.format, c.d})
                                      : fmt({c.format, c.s});
    std::string want = c_printf(c);
    if (got != want) {
      ++mismatches;
      ADD_FAILURE() << c.format << " of " << (c.kind == 'l' ? std::to_string(c.l) : c.kind == 'd' ? std::to_string(c.d) : c.s)
                    << ": got '" << got << "', C gives '" << want << "'";
    }
  }
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiFormat, IndexesAndStarArguments) {
  EXPECT_EQ(fmt({"%2$s-%1$s", "a", "b"}), "b-a");
  EXPECT_EQ(fmt({"[%*d]", 4, 7}), "[   7]");
  EXPECT_EQ(fmt({"[%-*d]", 3, 7}), "[7  ]");
  EXPECT_EQ(fmt({"[%.*f]", 2, 1.25}), "[1.25]");
  EXPECT_EQ(fmt({"[%2$*1$d]", 4, 7}), "[   7]");
  EXPECT_EQ(fmt({"[%*d]", -4, 7}), "[7]");  // a negative width is no width, and does not left-justify
  EXPECT_TRUE(m.messages.empty());
}

TEST_F(BiFormat, FormatErrorsEndTheText) {
  struct Case {
    const char* format;
    std::vector<int32_t> values;
    const char* want;
    const char* message;
  };
  const Case cases[] = {
      {"a%d b%d", {1}, "a1 b", "Missing argument(s) for format 'a%d b%d'."},
      {"%1$d %d", {5}, "5 ", "Mixing index and no-index modes in format '%1$d %d'."},
      {"%d %1$d", {5}, "5 ", "Mixing index and no-index modes in format '%d %1$d'."},
      {"%3$d", {5}, "", "Missing argument(s) for format '%3$d'."},
      {"x%5", {5}, "x%", nullptr},
      {"x%-+0", {5}, "x%", nullptr},
      {"[% d]", {5, 6}, "[% d]", nullptr},  // a blank takes an argument
      {"%q%d", {5, 6}, "%q6", nullptr},
      {"a%@ZZ9", {5}, "a%", nullptr},
  };
  for (const Case& c : cases) {
    m.clear_reports();
    std::string got;
    if (c.values.size() == 1)
      got = fmt({c.format, c.values[0]});
    else
      got = fmt({c.format, c.values[0], c.values[1]});
    EXPECT_EQ(got, c.want) << c.format;
    if (c.message != nullptr) {
      ASSERT_EQ(m.messages.size(), 1u) << c.format;
      EXPECT_EQ(m.messages[0].kind, 3);
      EXPECT_EQ(m.messages[0].text, c.message);
    } else {
      EXPECT_TRUE(m.messages.empty()) << c.format;
    }
  }
}

TEST_F(BiFormat, NullBasedVariableGivesEmptyResult) {
  Symbol* b = m.make("bp", symflags::BASED | symflags::POINTER | symflags::LONG, 1);
  b->v.p = nullptr;
  EXPECT_EQ(fmt({"x%dy", b}), "");
  ASSERT_FALSE(m.messages.empty());
  EXPECT_EQ(m.messages.back().text, "'bp' NULL and BASED");
}

TEST_F(BiFormat, EditMasks) {
  EXPECT_EQ(fmt({"[%@ZZZ9@]", 42}), "[  42]");
  EXPECT_EQ(fmt({"[%8@ZZ9.V99@]", 3.14159}), "[    3.14]");
  EXPECT_EQ(fmt({"[%@ZZ9.V99@]", "12.5"}), "[ 12.50]");
  EXPECT_EQ(fmt({"[%@Z9@]", 123}), "[!!]");  // overflow: the mask's own result, logged
}

TEST_F(BiFormat, DatesAndTimes) {
  EXPECT_EQ(fmt({"%D(%02d-%02m-%04Y)", 1}), "01-01-0001");
  EXPECT_EQ(fmt({"%D(%02d-%02m-%04Y)", 3652060}), "31-12-9999");
  EXPECT_EQ(fmt({"[%D(%02d-%02m-%04Y)]", 0}), "[]");
  EXPECT_EQ(fmt({"[%12D(%d %h)]", 739000}), "[      24 Apr]");  // day 739000 is Wednesday 24 April 2024
  EXPECT_EQ(fmt({"%D(%A %H %Y, day %j)", 739000}), "Wednesday April 2024, day 115");
  EXPECT_EQ(fmt({"[%.3D(%A)]", 739000}), "[Wed]");
  EXPECT_EQ(fmt({"%D(%d", 1}), "%");
  EXPECT_EQ(fmt({"%t", 739000}), "240424");
  EXPECT_EQ(fmt({"%8t", 739000}), "20240424");
  EXPECT_EQ(fmt({"%T", 739000}), "24:04:24");
  EXPECT_EQ(fmt({"%10T", 739000}), "2024:04:24");
  kelo_timezone_set("/usr/share/zoneinfo/UTC");
  kelo_tzset();
  EXPECT_EQ(fmt({"%U(%02h:%02m %a)", 300}), "12:05 am");
  EXPECT_EQ(fmt({"%U(%H%x%02m%x%02s)", 13 * 3600 + 7}), "13:00:07");
  EXPECT_EQ(fmt({"%u(%d.%m.%Y)", 86400 * 365}), "1.1.1971");
  EXPECT_EQ(fmt({"[%U(%H)]", 0}), "[]");
}

// Names of days and months come from the dictionary's enumerated domains
// in the language asked for; a set that lacks a text (here the month
// abbreviations, one short) or a language the domains lack is English.
class BiFormatNames : public BiFormat {
 protected:
  void SetUp() override {
    BiFormat::SetUp();
    ASSERT_TRUE(dbc_fixture::load(inst.root(), "/bin/mir_builtins_test", [this] {
      al_load_default_res(nullptr);  // the user's resources, "language" among them
      return dbc_fixture::write_dictionary_file(inst.root(), "dxq.pd", names_domains());
    }));
  }
  void TearDown() override {
    al_setres_by_name("language", "2", 0);
    dbc_fixture::forget();
  }
  // Enumerations in English (2) and German (3), written as the dictionary
  // file lays them out.
  static std::string names_domains() {
    struct Set {
      const char* name;
      std::vector<std::pair<const char*, const char*>> texts;
    };
    const Set sets[] = {
        {"xqaad.daab", {{"Sun", "So"}, {"Mon", "Mo"}, {"Tue", "Di"}, {"Wed", "Mi"}, {"Thu", "Do"}, {"Fri", "Fr"}, {"Sat", "Sa"}}},
        {"xqaad.danm",
         {{"Sunday", "Sonntag"}, {"Monday", "Montag"}, {"Tuesday", "Dienstag"}, {"Wednesday", "Mittwoch"},
          {"Thursday", "Donnerstag"}, {"Friday", "Freitag"}, {"Saturday", "Samstag"}}},
        {"xqaad.moab",
         {{"Jan", "Jan"}, {"Feb", "Feb"}, {"Mar", "Mrz"}, {"Apr", "Apr"}, {"May", "Mai"}, {"Jun", "Jun"}, {"Jul", "Jul"},
          {"Aug", "Aug"}, {"Sep", "Sep"}, {"Oct", "Okt"}, {"Nov", "Nov"}}},
        {"xqaad.monm",
         {{"January", "Januar"}, {"February", "Februar"}, {"March", "Maerz"}, {"April", "April"}, {"May", "Mai"},
          {"June", "Juni"}, {"July", "Juli"}, {"August", "August"}, {"September", "September"}, {"October", "Oktober"},
          {"November", "November"}, {"December", "Dezember"}}},
    };
    std::string text;
    for (const Set& set : sets) {
      text += std::string("D ") + set.name + "\n:NAME " + set.name + "\n:TYPE e23\n:BSET " +
              std::to_string(set.texts.size()) + "\n";
      char line[80];
      for (size_t v = 0; v < set.texts.size(); ++v) {
        std::snprintf(line, sizeof line, ":%03zuv%zu~%s~%s~\n", v + 1, v + 1, set.texts[v].first, set.texts[v].second);
        text += line;
      }
    }
    return text;
  }
  ksetest::Installation inst;
};

TEST_F(BiFormatNames, DayAndMonthNamesInTheLanguageAskedFor) {
  // Day 739000 is Wednesday 24 April 2024, day 738916 Wednesday 31 January.
  const dd_domain* days = dddomain_with_read("xqaad.danm");
  ASSERT_NE(days, nullptr) << dbc_fixture::dictionary_path(inst.root(), "dxq.pd");
  char text[DD_MAX_ENUM_TEXT];
  ASSERT_EQ(get_enum_descr(days, 4, text, '3'), 1);
  EXPECT_STREQ(text, "Mittwoch");
  ASSERT_EQ(al_setres_by_name("language", "3", 0), 0);
  EXPECT_EQ(fmt({"%D(%a %A %d %h %H %Y)", 739000}), "Mi Mittwoch 24 Apr April 2024");
  EXPECT_EQ(fmt({"%D(%A, %d. %H)", 739000 - 84}), "Mittwoch, 31. Januar");
  EXPECT_EQ(fmt({"[%-10D(%A)] [%.3D(%A)]", 739000, 739000}), "[Mittwoch  ] [Mit]");
  // The month abbreviations lack December: that set is English.
  EXPECT_EQ(fmt({"%D(%h %H)", 738960}), "Mar Maerz");
  al_setres_by_name("language", "4", 0);  // a language the domains do not have
  EXPECT_EQ(fmt({"%D(%a %A %h %H)", 739000}), "Wed Wednesday Apr April");
  al_setres_by_name("language", "3", 0);
  EXPECT_EQ(fmt({"%D(%A %H)", 739000 + 3}), "Samstag April");
}

TEST_F(BiFormat, MultibyteFormatAndColumns) {
  const std::string mb = std::string("\x9B\x01\x02\x03", 4);
  Symbol* f = m.string_var("", 10, "", symflags::VSS_STRING);
  std::memcpy(f->v.p, (mb + "%d").c_str(), 6);
  Symbol* r = m.call("sprintf$", {f, 7});
  EXPECT_TRUE(r->flags & symflags::VSS_STRING);
  EXPECT_EQ(m.sval(r), mb + "7");
  // Accented Latin-1 text counts one column a byte.
  EXPECT_EQ(fmt({"[%4s]", "\xE9t\xE9"}), "[ \xE9t\xE9]");
}

TEST_F(BiFormat, DirectMode) {
  char buf[64];
  EXPECT_EQ(sym_sprintf(nullptr, 3, buf, sizeof buf, "%d|%.2f|%s", -3, 2.5, "ab"), 10);
  EXPECT_STREQ(buf, "-3|2.50|ab");
  EXPECT_EQ(sym_sprintf(nullptr, 1, buf, sizeof buf, "%d %d", 1, 2), 2);
  EXPECT_STREQ(buf, "1 ");
  m.clear_reports();
  EXPECT_EQ(sym_sprintf(nullptr, 1, buf, sizeof buf, "a%1$d", 1), 1);
  EXPECT_STREQ(buf, "a");
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].text, "Argument indexing not supported internally in Kshell (format 'a%1$d')");
  // A buffer too small: what fitted, and -1.
  EXPECT_EQ(sym_sprintf(nullptr, 1, buf, 4, "%s", "abcdef"), -1);
  EXPECT_STREQ(buf, "abc");
}

// A running function with three arguments: a long passed by reference, a
// double passed by value and a string passed by reference.
struct FakeFrame {
  static Symbol* args[4];
  static bool by_ref[4];
  static int count() { return 3; }
  static Symbol* arg(int i) { return i >= 1 && i <= 3 ? args[i] : nullptr; }
  static bool reference(int i) { return i >= 1 && i <= 3 && by_ref[i]; }
};
Symbol* FakeFrame::args[4];
bool FakeFrame::by_ref[4];
const RunningArgs kFakeFrame = {FakeFrame::count, FakeFrame::arg, FakeFrame::reference};

TEST_F(BiFormat, VariableArgumentsOfTheRunningFunction) {
  EXPECT_EQ(m.lval(m.call("get.argc", {})), 0);  // no frame: no arguments
  FakeFrame::args[1] = m.long_var("n", 42);
  FakeFrame::args[2] = m.double_var("", 2.5);
  FakeFrame::args[3] = m.string_var("s", 8, "text");
  FakeFrame::by_ref[1] = true;
  FakeFrame::by_ref[2] = false;
  FakeFrame::by_ref[3] = true;
  bi_set_running_args(&kFakeFrame);
  EXPECT_EQ(m.lval(m.call("get.argc", {})), 3);
  const std::pair<int32_t, int32_t> types[] = {{1, 3}, {2, 5}, {3, 6}, {0, -1}, {4, -1}};
  for (auto [i, type] : types) EXPECT_EQ(m.lval(m.call("get.arg.type", {i})), type) << i;
  EXPECT_EQ(m.lval(m.call("get.long.arg", {1})), 42);
  EXPECT_EQ(m.lval(m.call("get.long.arg", {0})), 0);
  EXPECT_EQ(m.dval(m.call("get.double.arg", {2})), 2.5);
  EXPECT_EQ(m.dval(m.call("get.double.arg", {9})), 0.0);
  EXPECT_EQ(fmt_str("get.string.arg", {3}), "text");
  EXPECT_EQ(fmt_str("get.string.arg", {1}), "42");
  EXPECT_EQ(fmt_str("get.string.arg", {4}), "");

  EXPECT_EQ(m.lval(m.call("put.long.arg", {1, 7})), 0);
  EXPECT_EQ(FakeFrame::args[1]->v.l, 7);
  EXPECT_EQ(m.lval(m.call("put.double.arg", {2, 9.5})), -1);  // passed by value: left alone
  EXPECT_EQ(FakeFrame::args[2]->v.d, 2.5);
  EXPECT_EQ(m.lval(m.call("put.string.arg", {3, "new"})), 0);
  EXPECT_EQ(std::string(FakeFrame::args[3]->v.p, 3), "new");
  EXPECT_EQ(m.lval(m.call("put.long.arg", {4, 1})), -1);

  // vsprintf$: the format applied to arguments first..argc.
  EXPECT_EQ(fmt_str("vsprintf$", {"%d/%.1f/%s", 1}), "7/2.5/new");
  EXPECT_EQ(fmt_str("vsprintf$", {"[%s]", 3}), "[new]");
  m.clear_reports();
  EXPECT_EQ(fmt_str("vsprintf$", {"a%d", 4}), "a");
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].text, "Missing argument(s) for format 'a%d'.");
  bi_set_running_args(nullptr);
}

TEST_F(BiFormat, ResultLargerThanTheStringStackIsARunTimeError) {
  // 300 fields of 512 columns: more than the 128 KB string stack.
  std::string f;
  for (int i = 0; i < 300; ++i) f += "%1$512s";
  EXPECT_EQ(fmt({f, "a"}), "");
  EXPECT_FALSE(m.errors.empty());
  m.clear_reports();
  EXPECT_EQ(fmt({"%1$512s%1$s", "a"}).size(), 513u);
  EXPECT_TRUE(m.errors.empty());
}

}  // namespace
