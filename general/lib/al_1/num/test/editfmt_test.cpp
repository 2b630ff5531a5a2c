// Number edit formats: the picture examples with the initial user settings,
// overflow, and the measuring of pictures and amount formats.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "general/lib/al_1/env/al_userfmt.h"
#include "general/lib/al_1/num/al_editfmt.h"

namespace {

// Checks how str_edit lays a number text out in a picture and how pictures and amount formats are
// measured. Each EditCase row passes through Places, which compares both the text and its length
// with len_edit_str, so editing and measuring must agree. The rows count on the initial user
// settings. Tests that change al_user_formats() therefore copy it first, use only EXPECT so that
// they run to their end, and assign the copy back there.
struct EditCase {
  const char* number;
  const char* picture;
  const char* text;  // null: overflow
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EditCase; without it a failing row is shown as raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << '"' << c.number << "\" in " << c.picture; }

class StrEdit : public testing::TestWithParam<EditCase> {};

TEST_P(StrEdit, Places) {
  const EditCase& c = GetParam();
  char out[64];
  // A place that str_edit leaves unwritten shows up as an x in the comparison.
  memset(out, 'x', sizeof out);
  char* r = str_edit(c.number, c.picture, out);
  if (c.text != nullptr) {
    EXPECT_EQ(r, out);
    EXPECT_EQ(std::string(out), c.text) << c.number << " in " << c.picture;
    EXPECT_EQ(static_cast<int>(strlen(out)), len_edit_str(c.picture));
  } else {
    EXPECT_EQ(r, nullptr);
    // Overflow returns null but still fills the whole width: -5 in "999" has no place for the sign
    // and gives "!!!".
    EXPECT_EQ(std::string(out), std::string(static_cast<size_t>(len_edit_str(c.picture)), '!'))
        << c.number << " in " << c.picture;
  }
}

// V marks the decimal point and takes no place, and a leading * replaces the blanks without adding
// a place: 0 in "*ZZ9V99" gives the five characters "**000". T and D print the user's separators,
// while a comma or point in the picture stands for itself. Surplus decimals do not round up:
// 12.345 in "ZZ9V99" ends in 1234, not 1235.
INSTANTIATE_TEST_SUITE_P(
    Pictures, StrEdit,
    testing::Values(EditCase{"1234.5", "ZZZZ9V99", " 123450"}, EditCase{"1234.5", "ZZ,ZZ9V99", " 1,23450"},
                    EditCase{"1234.5", "ZZZTZZ9DV99", "  1.234,50"}, EditCase{"-12.3", "ZZZ9V99-", "  1230-"},
                    EditCase{"-12.3", "-ZZZ9V99", "  -1230"}, EditCase{"-12.3", "(ZZZ9V99)", "  (1230)"},
                    EditCase{"12.3", "ZZZ9V99+", "  1230+"}, EditCase{"-5", "ZZ9", " -5"},
                    EditCase{"-5", "999", nullptr}, EditCase{"123456", "ZZZ9", nullptr},
                    EditCase{"0", "ZZZZVZZ", "      "}, EditCase{"0", "*ZZ9V99", "**000"}, EditCase{"7", "999", "007"},
                    EditCase{"12.345", "ZZ9V99", " 1234"},
                    // More shapes.
                    EditCase{"12.3", "ZZZ9V99-", "  1230 "}, EditCase{"12.3", "(ZZZ9V99)", "   1230 "},
                    EditCase{"-12.3", "ZZZ9V99+", "  1230-"}, EditCase{"12,3", "ZZ9V99", " 1230"},
                    EditCase{"  0012.50  ", "ZZ9V99", " 1250"}, EditCase{"1234567.89", "Z.ZZZ.ZZ9,V99", "1.234.567,89"},
                    EditCase{"1234567.89", "ZZZTZZZTZZ9DV99", "  1.234.567,89"}, EditCase{"5", "Z.ZZ9", "    5"},
                    EditCase{"5", "*Z.ZZ9", "****5"}, EditCase{"5", "9.999", "0.005"}, EditCase{"5", "$ZZ9", "$  5"},
                    EditCase{"-5", "-ZZ9", "  -5"}, EditCase{"5", "+ZZ9", "  +5"}, EditCase{".5", "Z9V99", " 050"},
                    EditCase{"-0.5", "ZZ9V99", " -050"}, EditCase{"1234", "ZZ9", nullptr},
                    EditCase{"0.125", "9V9", "01"}, EditCase{"1234.5", "ZZZZ9", " 1234"},
                    EditCase{"-1234.5", "ZZZZ9V9-", " 12345-"}));

// Unlike overflow, an unreadable number does not fill the picture's width: "ZZ9" gets one "!", not
// three.
TEST(StrEditInput, BadNumberGivesOneOverflowCharacter) {
  char out[16];
  EXPECT_EQ(str_edit("12a", "ZZ9", out), nullptr);
  EXPECT_STREQ(out, "!");
  EXPECT_EQ(str_edit("1.2.3", "ZZ9", out), nullptr);
  EXPECT_STREQ(out, "!");
  // The first blank after the digits ends the number.
  EXPECT_EQ(str_edit("12 x", "ZZ9", out), out);
  EXPECT_STREQ(out, " 12");
  // An empty picture leaves room for the terminator only.
  auto one = std::make_unique<char[]>(1);
  // The block holds exactly one byte, so writing even the single "!" here would run past it.
  EXPECT_EQ(str_edit("12a", "", one.get()), nullptr);
  EXPECT_EQ(one[0], '\0');
}

TEST(StrEditInput, UserSeparatorsAndOverflowCharacter) {
  AlUserFormats saved = al_user_formats();
  al_user_formats().radixchar = '.';
  al_user_formats().thousep = '\'';
  al_user_formats().overflow_ch = '#';
  char out[32];
  // The settings affect only T and D in the output; the point in "1234.5" is read as the decimal
  // point under either setting.
  EXPECT_STREQ(str_edit("1234.5", "ZZZTZZ9DV99", out), "  1'234.50");
  EXPECT_EQ(str_edit("123456", "ZZZ9", out), nullptr);
  EXPECT_STREQ(out, "####");
  al_user_formats().overflow_ch = '\0';  // not set: "!"
  EXPECT_EQ(str_edit("123456", "ZZZ9", out), nullptr);
  EXPECT_STREQ(out, "!!!!");
  al_user_formats() = saved;
}

TEST(EditMeasure, CountDigits) {
  struct Case {
    const char* picture;
    // Digit places before and after V. Separators, blanks and a lone sign do not count, but with a
    // sign at both ends one of them does: "+ZZ9+" gives 4.
    int in, fr;
  } cases[] = {
      {"ZZZZ9V99", 5, 2},  {"ZZZ9V99-", 4, 2}, {"-ZZZ9V99", 4, 2}, {"ZZ9-", 3, 0},  {"  ZZ9V9  ", 3, 1},
      {"(ZZZ9V99)", 4, 2}, {"Z.ZZ9", 4, 0},    {"", 0, 0},         {"+ZZ9+", 4, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows a count that was never written, which 0 would hide for the empty
    // picture.
    int in = -1, fr = -1;
    EXPECT_EQ(count_digits_edit_fmt(c.picture, &in, &fr), c.in + c.fr) << c.picture;
    EXPECT_EQ(in, c.in) << c.picture;
    EXPECT_EQ(fr, c.fr) << c.picture;
  }
  EXPECT_EQ(len_edit_str("ZZZ9V99"), 6);
  EXPECT_EQ(len_edit_str("ZZZ9"), 4);
  EXPECT_EQ(len_edit_str("*ZZ9V99"), 5);
}

// Returns 0 when found and 1 when not; the snprintf comparison is false, hence 0, on success.
int test_currency_format(const char* code, const char* currency, int index, char* out, size_t size) {
  if (index != 1) return 1;
  if (strcmp(code, "001") == 0 && strcmp(currency, "EUR") == 0) return snprintf(out, size, "ZZZTZZ9DV99") < 0;
  if (strcmp(code, "002") == 0 && strcmp(currency, "USD") == 0) return snprintf(out, size, "-ZZ,ZZ9V999") < 0;
  return 1;
}

int test_default_currency(char* out, size_t size) { return snprintf(out, size, "EUR") < 0; }

TEST(EditMeasure, AmountFormats) {
  AlUserFormats saved = al_user_formats();
  char pic[32];
  int in, fr;
  // Without the user's tables a named format does not resolve.
  EXPECT_EQ(cnv_output_to_input_format("%A001", &in, &fr, '2', pic, sizeof pic), 0);
  al_user_formats().get_currency_format = test_currency_format;
  al_user_formats().get_default_currency_code = test_default_currency;
  // The result is the sum of both counts, 6 + 2; "%A001" names no currency, so the EUR default
  // selects the row.
  EXPECT_EQ(cnv_output_to_input_format("%A001", &in, &fr, '2', pic, sizeof pic), 8);
  EXPECT_STREQ(pic, "ZZZTZZ9DV99");
  EXPECT_EQ(in, 6);
  EXPECT_EQ(fr, 2);
  EXPECT_EQ(cnv_output_to_input_format("%xA002,USD", &in, &fr, '2', pic, sizeof pic), 8);
  EXPECT_EQ(in, 5);
  EXPECT_EQ(fr, 3);
  // An unknown code also resets the count, which still held 5 from the call before.
  EXPECT_EQ(cnv_output_to_input_format("%A003", &in, &fr, '2', pic, sizeof pic), 0);
  EXPECT_EQ(in, 0);
  // A picture between two @ signs is used directly, without the tables; the closing @ is required.
  EXPECT_EQ(cnv_output_to_input_format("%@ZZ9V9@", &in, &fr, '2', pic, sizeof pic), 4);
  EXPECT_STREQ(pic, "ZZ9V9");
  EXPECT_EQ(cnv_output_to_input_format("%@ZZ9V9", &in, &fr, '2', pic, sizeof pic), 0);
  EXPECT_EQ(cnv_output_to_input_format("%x", &in, &fr, '2', pic, sizeof pic), 0);
  EXPECT_EQ(cnv_output_to_input_format("ZZZ9V99-", &in, &fr, '2', pic, sizeof pic), 6);
  EXPECT_STREQ(pic, "ZZZ9V99-");
  al_user_formats() = saved;
}

}  // namespace
