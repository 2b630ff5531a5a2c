// Date and currency formats of "lib/datecurr" on a fixture installation:
// defaults by number, lookups by tag, key and field, tag groups, bad tags,
// the not-found messages with and without hide_format_errors, and the date
// input formats and currency pictures reached through the user formats.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "general/lib/al_1/env/al_datecurr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_userenv_int.h"
#include "general/lib/al_1/env/al_userfmt.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_editfmt.h"
#include "general/lib/al_1/test/install_fixture.h"

namespace {

// Row positions matter here: DateCurr.BadTagsAreReportedWithTheirLine expects the X row tenth and
// the blank one eleventh, so a row added above them shifts the expected messages. The odd spots
// are deliberate input for the reader: a tab before the D012 row, a carriage return after the
// 001USD row, a trailing bar on 001EUR, D014 placed after the T row, and no newline at the end.
const char kTable[] =
    "A|002|EUR|D012|T01|U01\n"
    "A|003|USD|D013|T01|U01\n"
    "C|001EUR|EUR |ZZZ.ZZ9D99|\n"
    "C|001USD|$|Z,ZZ9.99\r\n"
    "C|B  EUR|E|9999\n"
    "\tD|D012|DMY|DD-MM-YYYY\n"
    "D|D013|YMD|YYYY/MM/DD\n"
    "Dx\n"
    "D|DW12|DWY|WW-YYYY\n"
    "X|bad\n"
    "\n"
    "T|T01|HH:MM\n"
    "D|D014|late|in the T group\n"
    "U|U01|YYYY-MM-DD HH:MM";

// Each test starts with kTable already read into the cache. Tests that need another state change
// the installation and read or reset again.
class DateCurr : public ::testing::Test {
 protected:
  al_test::Installation inst;
  // What the read in SetUp() wrote to stderr, kept because the capture is over before the test
  // body runs.
  std::string read_messages;

  // The resets come first so that nothing cached by an earlier test answers for this installation,
  // and the log goes to stderr so that the capture sees its messages. The read must return 0
  // although kTable holds bad tags: those are reported, but do not make it fail.
  void SetUp() override {
    al_res_reset();
    al_userenv_reset();
    log_reset();
    log_set_dest(LOG_STDERR);
    inst.write("lib/datecurr", kTable);
    testing::internal::CaptureStderr();
    EXPECT_EQ(al_read_datecurr(), 0);
    read_messages = testing::internal::GetCapturedStderr();
  }
  // Runs while inst still exists, as the fixture's members are destroyed after TearDown().
  void TearDown() override {
    al_res_reset();
    al_userenv_reset();
  }

  // A lookup's result, output and messages.
  struct Lookup {
    // 0 when the entry was found, 1 when it was not.
    int result;
    std::string out;
    std::string messages;
  };
  // Runs f on a 64-byte buffer with stderr captured, so that one call yields the result, the text
  // and the messages together.
  template <typename F>
  static Lookup lookup(F f) {
    // The filler shows whether f wrote at all: a failed lookup is expected to give "", so leaving
    // the buffer alone would show up as "unchanged".
    char out[64] = "unchanged";
    testing::internal::CaptureStderr();
    int r = f(out, sizeof out);
    return Lookup{r, out, testing::internal::GetCapturedStderr()};
  }
};

TEST_F(DateCurr, BadTagsAreReportedWithTheirLine) {
  EXPECT_NE(read_messages.find("Invalid tag in datecurr (X) at line 10 of " + inst.path("lib/datecurr")),
            std::string::npos)
      << read_messages;
  // The blank row has no tag character, and the message shows a space in its place.
  EXPECT_NE(read_messages.find("Invalid tag in datecurr ( ) at line 11"), std::string::npos) << read_messages;
  EXPECT_EQ(read_messages.find("line 8"), std::string::npos);  // "Dx": skipped silently
}

TEST_F(DateCurr, Lookups) {
  struct Case {
    char tag;
    const char* key;
    // Counts the fields after the key from 0: in row A 002, 0 is EUR, 1 is D012, 3 is U01, and 4
    // lies past the end. A key must match in full, so "001" does not find 001EUR.
    int index;
    int result;
    const char* out;
  } cases[] = {
      {'A', "002", 0, 0, "EUR"},
      {'A', "003", 1, 0, "D013"},
      {'A', "003", 3, 0, "U01"},
      {'A', "004", 0, 1, ""},
      {'A', "002", 4, 1, ""},
      {'C', "001EUR", 0, 0, "EUR "},
      {'C', "001EUR", 1, 0, "ZZZ.ZZ9D99"},
      {'C', "001EUR", 2, 1, ""},          // an empty field
      {'C', "001USD", 1, 0, "Z,ZZ9.99"},  // the carriage return is no part of the field
      {'C', "001", 0, 1, ""},
      {'D', "D012", 1, 0, "DD-MM-YYYY"},
      {'D', "DW12", 0, 0, "DWY"},
      {'D', "D014", 0, 1, ""},  // outside the D group
      {'T', "T01", 0, 0, "HH:MM"},
      {'U', "U01", 0, 0, "YYYY-MM-DD HH:MM"},
      {'D', "D012", -1, 1, ""},
  };
  for (int round = 0; round < 2; ++round) {  // again with the one-line caches filled
    for (const Case& c : cases) {
      // Tag and key change from case to case, so a cached row that was wrongly reused would give
      // another row's field here.
      Lookup l = lookup([&](char* out, size_t size) { return al_format_entry(c.tag, c.index, c.key, out, size); });
      EXPECT_EQ(l.result, c.result) << c.tag << " " << c.key << " " << c.index;
      EXPECT_EQ(l.out, c.out) << c.tag << " " << c.key << " " << c.index;
    }
  }
}

TEST_F(DateCurr, DefaultsAndFormatsByCode) {
  char code[16];
  // The number 2 selects the A row with the three-digit key 002, whose fields are the default
  // currency, date, time and UTC codes in that order.
  EXPECT_EQ(get_default_currency_code(code, sizeof code, 2), 0);
  EXPECT_STREQ(code, "EUR");
  EXPECT_EQ(get_default_date_code(code, sizeof code, 3), 0);
  EXPECT_STREQ(code, "D013");
  EXPECT_EQ(get_default_time_code(code, sizeof code, 2), 0);
  EXPECT_STREQ(code, "T01");
  EXPECT_EQ(get_default_utc_code(code, sizeof code, 2), 0);
  EXPECT_STREQ(code, "U01");
  testing::internal::CaptureStderr();
  // No A row has the key 007, so there is no default to return.
  EXPECT_EQ(get_default_currency_code(code, sizeof code, 7), 1);
  testing::internal::GetCapturedStderr();

  char out[32];
  // The last argument picks the field of the format row: 1 gives YYYY/MM/DD from D013, 0 would
  // give YMD.
  EXPECT_EQ(get_date_format("D013", 2, out, sizeof out, 1), 0);
  EXPECT_STREQ(out, "YYYY/MM/DD");
  EXPECT_EQ(get_date_format(nullptr, 2, out, sizeof out, 1), 0);  // the default of 002
  EXPECT_STREQ(out, "DD-MM-YYYY");
  // An empty code works like a null one: number 3 leads to row A 003, its date code D013, and
  // field 0 of that row, YMD.
  EXPECT_EQ(get_date_format("", 3, out, sizeof out, 0), 0);
  EXPECT_STREQ(out, "YMD");
  EXPECT_EQ(get_time_format(nullptr, 2, out, sizeof out, 0), 0);
  EXPECT_STREQ(out, "HH:MM");
  // With a code given, the number is not needed for a default: 0 has no A row, and the lookup
  // still succeeds.
  EXPECT_EQ(get_utc_format("U01", 0, out, sizeof out, 0), 0);
  EXPECT_STREQ(out, "YYYY-MM-DD HH:MM");
  EXPECT_EQ(get_currency_format("001USD", 0, out, sizeof out, 0), 0);
  EXPECT_STREQ(out, "$");
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_date_format(nullptr, 9, out, sizeof out, 0), 1);
  testing::internal::GetCapturedStderr();
  // The buffer still held "$" from the currency lookup, so the empty string proves that a failure
  // clears it.
  EXPECT_STREQ(out, "");
}

TEST_F(DateCurr, OutputTooSmall) {
  // Room for four characters and the terminator. DD-MM-YYYY has ten and is refused as a whole, not
  // cut; DMY has three and fits.
  char out[5];
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_format_entry('D', 1, "D012", out, sizeof out), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(out, "");
  EXPECT_NE(err.find("longer than 4 characters"), std::string::npos) << err;
  EXPECT_EQ(al_format_entry('D', 0, "D012", out, sizeof out), 0);
  EXPECT_STREQ(out, "DMY");
}

TEST_F(DateCurr, NotFoundMessages) {
  Lookup shown = lookup([](char* out, size_t size) { return al_format_entry('D', 0, "D099", out, size); });
  EXPECT_EQ(shown.result, 1);
  EXPECT_NE(shown.messages.find("get_format_entry pattern 'D099' index 0 entry 2 not found"), std::string::npos)
      << shown.messages;
  // With hide_format_errors only an unknown currency format code is shown.
  al_base_res_values().hide_format_errors = 1;
  // Format code 001 is in the table with EUR and USD, so just the currency XXX is unknown and the
  // message stays hidden.
  Lookup hidden = lookup([](char* out, size_t size) { return al_format_entry('C', 1, "001XXX", out, size); });
  EXPECT_EQ(hidden.result, 1);
  EXPECT_EQ(hidden.messages, "");
  // No C row begins with Q01, the first three characters of the key, so this message appears in
  // spite of hide_format_errors.
  Lookup code = lookup([](char* out, size_t size) { return al_format_entry('C', 1, "Q01EUR", out, size); });
  EXPECT_NE(code.messages.find("get_format_entry pattern 'Q01EUR' index 1 entry 1, format code Q01 not found"),
            std::string::npos)
      << code.messages;
}

TEST_F(DateCurr, MissingFileLeavesTheCacheEmpty) {
  inst.write("lib/datecurr", "");
  std::remove(inst.path("lib/datecurr").c_str());
  testing::internal::CaptureStderr();
  // SetUp() has already filled the cache, so the failed lookup of 002 below shows that a failing
  // read also drops the rows held before.
  EXPECT_EQ(al_read_datecurr(), -1);
  testing::internal::GetCapturedStderr();
  Lookup l = lookup([](char* out, size_t size) { return al_format_entry('A', 0, "002", out, size); });
  EXPECT_EQ(l.result, 1);
  EXPECT_EQ(l.out, "");
  EXPECT_NE(l.messages.find("default currency code not filled"), std::string::npos) << l.messages;
}

// The date and number formats reach the table through al_user_formats().
TEST_F(DateCurr, UserFormatsOfTheVirtualMachine) {
  // The name comes from the user id, since USER and KSE_USER are unset below, and it must match
  // the user file "u" plus name written for init_kshell_user().
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string user = pw->pw_name;
  unsetenv("USER");
  unsetenv("KSE_USER");
  inst.write("lib/user/u" + user, "usertype: S\nradixchar: .\nthousep: ,\noverflow_ch: #\n");
  al_res_reset();
  al_userenv_reset();
  unsetenv("USER");
  ASSERT_EQ(init_kshell_user(), AL_USER_READY);
  const AlUserFormats& f = al_user_formats();
  EXPECT_EQ(f.radixchar, '.');
  EXPECT_EQ(f.thousep, ',');
  EXPECT_EQ(f.overflow_ch, '#');
  // The user file sets no date_option, so '2' is the value that holds without one.
  EXPECT_EQ(f.date_option, '2');

  char input[16], second[32];
  // D01 leads to row D012, in line with date_option '2': field 0 becomes the input format and
  // field 1 the second text. The suffix ",3" leads to D013 instead.
  ASSERT_NE(cnv_date_output_to_input_format("%DD01", input, sizeof input, 2, second, sizeof second), nullptr);
  EXPECT_STREQ(input, "DMY");
  EXPECT_STREQ(second, "DD-MM-YYYY");
  ASSERT_NE(cnv_date_output_to_input_format("%DD01,3", input, sizeof input, 2, second, sizeof second), nullptr);
  EXPECT_STREQ(input, "YMD");

  char picture[32];
  int int_digits = 0, frac_digits = 0;
  // Format code 001 and currency USD form the key 001USD. The result 6 equals the digit places of
  // Z,ZZ9.99, four before the point and two after.
  EXPECT_EQ(cnv_output_to_input_format("%A001,USD", &int_digits, &frac_digits, 2, picture, sizeof picture), 6);
  EXPECT_STREQ(picture, "Z,ZZ9.99");
  // Without a currency: the default currency of the user's language.
  EXPECT_GT(cnv_output_to_input_format("%A001", &int_digits, &frac_digits, 2, picture, sizeof picture), 0);
  EXPECT_STREQ(picture, "ZZZ.ZZ9D99");
  // A short format code is blank-padded.
  EXPECT_GT(cnv_output_to_input_format("%AB,EUR", &int_digits, &frac_digits, 2, picture, sizeof picture), 0);
  // "B" is filled to three characters before the currency is added, which gives the key "B  EUR"
  // with two blanks.
  EXPECT_STREQ(picture, "9999");
}

}  // namespace
