// The template language: scanner preferences, operators, presets,
// thresholds, file clauses and the description written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/klat/klat.h"
#include "test/support/kse_test.h"

namespace {

// Feeds template texts to klat_handle_template and compares the state and threshold that each
// category ends up with. The table cases run through one parameterized fixture that first puts
// every category at state 0 with its threshold off, applies an optional preparing template, then
// the text under test. The second fixture covers file names, the separator, long input and the
// description, which need an installation or an environment. The settings are shared by the whole
// process, so both fixtures call klat_reset before and after each test, and Settings is the
// snapshot taken from them.
struct Settings {
  int32_t state[KLAT_NCATEGORIES];
  int32_t threshold[KLAT_NCATEGORIES];
};

Settings current() {
  Settings s;
  for (int k = 0; k < KLAT_NCATEGORIES; ++k) {
    s.state[k] = klat_get_state(k);
    s.threshold[k] = klat_get_threshold(k);
  }
  return s;
}

// Gives a known start that does not depend on what klat_reset leaves behind; the tests pass 0 and
// -1, the same -1 that OFF stands for.
void set_all(int32_t state, int32_t threshold) {
  for (int k = 0; k < KLAT_NCATEGORIES; ++k) {
    klat_set_state(k, state);
    klat_set_threshold(k, threshold);
  }
}

// The arrays in want go by category number, so their order must match the numbering. A plain state
// replaces the old one, + ORs and - clears bits: "+ all 2" over sess 1 and sql 4 gives 1|2 = 3 and
// 4|2 = 6, and "- sess 1" over 3 leaves 2. With thresholds, + can only lower and - can only raise.
struct Case {
  const char* name;
  const char* before;  // applied first ("" for nothing), from all states 0, thresholds off
  const char* text;
  int result;
  Settings want;
};

// Thresholds are held in microseconds, so "th 1" is expected as 1000000 and ".25" as 250000; -1
// lies outside the range of durations and marks a category without one.
constexpr int32_t OFF = -1;

// proc, sess, retry, trans, sql
const Case kCases[] = {
    {"sql_octal_state_and_threshold", "", "sql 011 th 1", 0, {{0, 0, 0, 0, 9}, {OFF, OFF, OFF, OFF, 1000000}}},
    {"or_into_all", "sess 1 sql 4", "+ all 2", 0, {{2, 3, 2, 2, 6}, {OFF, OFF, OFF, OFF, OFF}}},
    {"clear_a_bit", "sess 3", "- sess 1", 0, {{0, 2, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}}},
    {"sql_threshold_default", "", "sql th default", 0, {{0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, 1000000}}},
    {"sess_threshold_default_is_off", "sess th 5", "sess th default", 0, {{0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}}},
    {"default_preset_clears_first", "all 7 th 3", "default", 0, {{0, 1, 0, 0, 9}, {OFF, OFF, OFF, OFF, 1000000}}},
    {"off_preset", "all 7 th 3", "off", 0, {{0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}}},
    {"plus_default_keeps_others", "retry 4", "+default", 0, {{0, 1, 4, 0, 9}, {OFF, OFF, OFF, OFF, 1000000}}},
    {"threshold_octal_seconds", "", "sql th 010", 0, {{0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, 8000000}}},
    {"threshold_real", "", "trans state 1 threshold .25", 0, {{0, 0, 0, 1, 0}, {OFF, OFF, OFF, 250000, OFF}}},
    {"type_out_of_range_changes_nothing", "", "type 7 1", 0, {{0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}}},
    {"type_minus_five_is_all", "", "type -5 1", 0, {{1, 1, 1, 1, 1}, {OFF, OFF, OFF, OFF, OFF}}},
    {"hex_is_one_number", "", "retry 0X1f", 0, {{0, 0, 31, 0, 0}, {OFF, OFF, OFF, OFF, OFF}}},
    {"signed_number_first_is_error", "", "+2 sql 1", 1, {{0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}}},
    {"plus_then_category", "sql 1", "+ sql 2", 0, {{0, 0, 0, 0, 3}, {OFF, OFF, OFF, OFF, OFF}}},
    {"clauses_before_error_stay", "", "sess 1 sql 2 @ trans 1", 1, {{0, 1, 0, 0, 2}, {OFF, OFF, OFF, OFF, OFF}}},
    {"plus_threshold_only_lowers",
     "sql th 2 sess th off",
     "+ sql th 5 + sess th 1 + trans th 1",
     0,
     {{0, 0, 0, 0, 0}, {OFF, 1000000, OFF, 1000000, 2000000}}},
    {"minus_threshold_only_raises",
     "sql th 2 sess th 3",
     "- sql th 5 - sess th 1 - retry th off",
     0,
     {{0, 0, 0, 0, 0}, {OFF, 3000000, OFF, OFF, 5000000}}},
    {"items_need_a_selector", "sql 1", "th 1 s 3", 1, {{0, 0, 0, 0, 1}, {OFF, OFF, OFF, OFF, OFF}}},
    {"unknown_preset_is_ignored", "sql 1", "verbose", 0, {{0, 0, 0, 0, 1}, {OFF, OFF, OFF, OFF, OFF}}},
    {"keyword_is_prefix_identifier_wins", "sql 1", "sqlx", 0, {{0, 0, 0, 0, 1}, {OFF, OFF, OFF, OFF, OFF}}},
    {"state_without_category_number_is_error", "", "sql th", 1, {{0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}}},
};

class TemplateCase : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    klat_reset();
    // Comes after the reset, as the expected arrays in the table are written for this start and
    // not for the library's own defaults.
    set_all(0, -1);
  }
  void TearDown() override { klat_reset(); }
};

TEST_P(TemplateCase, Applies) {
  const Case& c = GetParam();
  // A preparing template that fails ends the test at once, since the comparison below would then
  // start from the wrong settings.
  if (*c.before) {
    ASSERT_EQ(klat_handle_template(c.before), 0) << c.before;
  }
  // The settings are compared even when an error is expected, because clauses ahead of the error
  // stay in force: "sess 1 sql 2 @ trans 1" returns 1, yet sess is 1, sql is 2 and trans is still
  // 0.
  EXPECT_EQ(klat_handle_template(c.text), c.result) << c.text;
  Settings got = current();
  for (int k = 0; k < KLAT_NCATEGORIES; ++k) {
    EXPECT_EQ(got.state[k], c.want.state[k]) << c.text << " state of " << klat_category_name(k);
    EXPECT_EQ(got.threshold[k], c.want.threshold[k]) << c.text << " threshold of " << klat_category_name(k);
  }
}

// The case name becomes part of the test name, so names in the table must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Klat, TemplateCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class TemplateFile : public ::testing::Test {
 protected:
  void SetUp() override { klat_reset(); }
  void TearDown() override { klat_reset(); }
  // As a member it is built before SetUp and destroyed after TearDown, so both resets run while
  // the installation exists.
  ksetest::Installation inst;
};

// "logfile sql" meets the keyword sql where a file name must come; quoted,
// the same word names the file; a bare word takes every non-blank.
TEST_F(TemplateFile, FileClauses) {
  ASSERT_EQ(klat_initiate(), 0);
  EXPECT_EQ(klat_handle_template("logfile sql"), 1);
  EXPECT_EQ(klat_handle_template("logfile 'sql'"), 0);
  EXPECT_STREQ(klat_get_file_name(), "sql");
  std::string path = inst.path("tmp/a,b.trace");
  // The comma and the dot belong to the file name and the blank ends it; "sql 3" must still be
  // read as a clause of its own, which the state check below confirms.
  EXPECT_EQ(klat_handle_template(("log " + path + " sql 3").c_str()), 0);
  EXPECT_STREQ(klat_get_file_name(), path.c_str());
  EXPECT_EQ(klat_get_state(KLAT_SQL), 3);
}

TEST_F(TemplateFile, SeparatorFromEnvironment) {
  ksetest::ScopedEnv sep("KLATSEP", ",x");
  klat_reset();  // the separator is read once
  set_all(0, -1);
  EXPECT_EQ(klat_handle_template("sess,1,sql,3"), 0);
  Settings a = current();
  // Clears what the first template set, so that the second cannot pass on leftovers.
  set_all(0, -1);
  EXPECT_EQ(klat_handle_template("sess 1 sql 3"), 0);
  Settings b = current();
  for (int k = 0; k < KLAT_NCATEGORIES; ++k) EXPECT_EQ(a.state[k], b.state[k]);
  // Together with the loop this fixes both results: a equals b, and b has the expected values.
  EXPECT_EQ(b.state[KLAT_SESS], 1);
  EXPECT_EQ(b.state[KLAT_SQL], 3);
}

TEST_F(TemplateFile, LongTokensAndDeepInputFail) {
  set_all(0, -1);
  // A word of 2000 characters is an error, but "sql 1" ahead of it has already been applied.
  std::string long_name(2000, 'a');
  EXPECT_EQ(klat_handle_template(("sql 1 " + long_name).c_str()), 1);
  EXPECT_EQ(klat_get_state(KLAT_SQL), 1);
  std::string many;
  // 20000 clauses of six characters make a template of 120000 characters, which must still be
  // accepted.
  for (int i = 0; i < 20000; ++i) many += "sql 1 ";
  EXPECT_EQ(klat_handle_template(many.c_str()), 0);  // left recursion keeps the stack flat
  EXPECT_EQ(klat_handle_template("'unterminated"), 1);
}

// The description written back into the resource reads back as the same
// settings; the assignment KLAT='...' re-applies the template.
TEST_F(TemplateFile, DescriptionRoundTrips) {
  ASSERT_EQ(klat_initiate(), 0);
  klat_file_name(inst.path("tmp/desc.trace").c_str());
  EXPECT_STREQ(klat_get_description(), "all 0");
  ASSERT_EQ(al_updreses_by_comstring("KLAT='default'", nullptr), 0);
  // The default preset sets sess to 1 and sql to 9. States are written in octal with a leading
  // zero, so 9 appears as 011 and reads back as 9, and categories with state 0 are left out.
  EXPECT_STREQ(klat_get_description(), " sess 01 th off sql 011 th 1");
  char buf[256];
  // Reads the resource itself, to show that it holds the description and no longer the word
  // "default".
  ASSERT_EQ(al_getres_by_name("klat", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, " sess 01 th off sql 011 th 1");
  // These cover fractions, a threshold of zero, one that is off, a hexadecimal state and the
  // smallest step, 0.000001 s or one microsecond.
  const char* templates[] = {"sess 5 th 0.3 retry 1 th off trans 2 th 0", "sql 0x10 th 2.5",
                             "all 0 sess 1 th 0.000001"};
  for (const char* t : templates) {
    set_all(0, -1);
    ASSERT_EQ(klat_handle_template(t), 0) << t;
    Settings want = current();
    // Takes the same template through the resource, which makes the library write the description
    // that is read next.
    ASSERT_EQ(al_updreses_by_comstring((std::string("KLAT='") + t + "'").c_str(), nullptr), 0);
    std::string d = klat_get_description();
    // Without this the settings would still be in place and the description would not have to
    // restore anything.
    set_all(0, -1);
    ASSERT_EQ(klat_handle_template(d.c_str()), 0) << d;
    Settings got = current();
    for (int k = 1; k < KLAT_NCATEGORIES; ++k) {
      EXPECT_EQ(got.state[k], want.state[k]) << t << " -> " << d;
      // A category with state 0 does not appear in the description, so its threshold cannot come
      // back and is not compared.
      if (want.state[k]) {
        EXPECT_EQ(got.threshold[k], want.threshold[k]) << t << " -> " << d;
      }
    }
  }
}

}  // namespace
