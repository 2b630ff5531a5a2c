// ISO 8859 tables: built-in contents, the comparisons, and table files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"

namespace {

// Checks the built-in tables, the comparisons, the setters and the loading of table files. The
// tables are shared by the whole process, so the fixture restores the defaults before and after
// each test, and a test may change them freely. The file tests write small tables into the
// temporary installation, load them with init_iso and look at the result through the query
// functions. KeepFile objects put the written files back when a test ends.
class Iso : public ::testing::Test {
 protected:
  void SetUp() override { init_iso_defaults(); }
  void TearDown() override { init_iso_defaults(); }
};

TEST_F(Iso, BuiltInCaseAndClasses) {
  EXPECT_EQ(iso_toupper('a'), 'A');
  EXPECT_EQ(iso_tolower(196), 228);  // Ä -> ä
  EXPECT_EQ(iso_toupper(255), 255);  // ÿ has no capital here
  // 223, the sharp s, has no partner in the tables, so it maps to itself and counts as neither
  // small nor capital.
  EXPECT_EQ(iso_toupper(223), 223);
  EXPECT_FALSE(iso_islower(223));
  EXPECT_FALSE(iso_isupper(223));
  EXPECT_TRUE(iso_islower(228));
  EXPECT_TRUE(iso_isupper(216));
  EXPECT_FALSE(iso_islower(247));  // ÷
  EXPECT_FALSE(iso_isupper(215));  // ×
  EXPECT_EQ(iso_tolower('1'), '1');
  for (int c : {' ', '\t', '\r', '\n', '\v', '\f'}) EXPECT_TRUE(iso_isspace(c)) << c;
  // The no-break space is not white space in the built-in set.
  EXPECT_FALSE(iso_isspace(160));
  EXPECT_TRUE(iso_isdigit('7'));
  EXPECT_FALSE(iso_isdigit('a'));
}

TEST_F(Iso, WeightsArePermutationInTheDocumentedOrder) {
  bool seen[256] = {};
  for (int c = 0; c < 256; ++c) {
    // No weight may occur twice; 256 distinct values from 0 to 255 mean that each is used once.
    // The assertion stops at the first repeat.
    ASSERT_FALSE(seen[iso_weight(c)]) << c;
    seen[iso_weight(c)] = true;
  }
  // Samples in rising weight: accented capitals fall between the plain ones, as 192 and 198
  // between 'A' and 'B', and the small letters follow all capitals.
  const int order[] = {64,  'A', 192, 198, 'B', 'C', 199, 'D', 208, 'E', 203, 'Z', 222, '[', '`', 'a',
                       230, 's', 223, 't', 'y', 253, 255, 'z', 254, '{', '~', 127, 191, 215, 247};
  for (size_t k = 1; k < sizeof order / sizeof *order; ++k)
    EXPECT_LT(iso_weight(order[k - 1]), iso_weight(order[k])) << order[k - 1] << " before " << order[k];
  EXPECT_EQ(iso_weight(0), 0);
  EXPECT_EQ(iso_weight(247), 255);
}

TEST_F(Iso, Comparisons) {
  // The literals are split because a hex escape takes in every hex digit that follows, and B and C
  // would be read as part of it.
  const char a_umlaut[] =
      "\xc4"
      "BC",
             small[] =
                 "\xe4"
                 "bc";
  EXPECT_EQ(iso_stricmp(a_umlaut, small), 0);
  EXPECT_LT(iso_strcmp(a_umlaut, small), 0);
  // Capitals weigh less than small letters, so "a" comes after "B" when case counts.
  EXPECT_GT(iso_strcmp("a", "B"), 0);
  EXPECT_EQ(iso_strcmp("abc", "abc"), 0);
  EXPECT_LT(iso_strcmp("ab", "abc"), 0);
  EXPECT_EQ(iso_strncmp("abX", "abY", 2), 0);
  EXPECT_EQ(iso_strncmp("ab", "ab\0X", 4), 0);  // stops after a's terminator
  EXPECT_EQ(iso_strcmp_ignore_space("AB", "AB  "), 0);
  // Trailing blanks are ignored, but the c after them makes the second text longer, which gives
  // exactly -1.
  EXPECT_EQ(iso_strcmp_ignore_space("AB", "AB c"), -1);
  EXPECT_EQ(iso_strcmp_ignore_space("AB x", "AB"), 1);
  EXPECT_EQ(iso_strncmp_ignore_space("ABx", "ABy", 2), 0);
  EXPECT_EQ(iso_strcmp_len("ABC", "AB", 3, 2), 1);
  EXPECT_EQ(iso_strcmp_len("AB", "ABC", 2, 3), -1);
  EXPECT_EQ(iso_strcmp_len("A\0B", "A\0B", 3, 3), 0);
  EXPECT_LT(iso_strcmp_len("A\0A", "A\0B", 3, 3), 0);  // terminators are not special
  // The lengths limit the comparison, so the C beyond length 2 is not seen.
  EXPECT_EQ(iso_Strcmp("ABC", "AB", 2, 2), 0);
  EXPECT_EQ(iso_Strcmp("AB", "ABC", 2, 3), -'C');  // a ends first: minus b's next byte
  EXPECT_EQ(iso_Strcmp("AB", "AB\0", 2, 3), 0);    // b holds its terminator there
  // With a longer, the result is the weight of its next byte, while the opposite case above gives
  // the negated byte value itself.
  EXPECT_EQ(iso_Strcmp("ABC", "AB", 3, 2), iso_weight('C'));
  EXPECT_EQ(iso_charcmp('b', 'a'), iso_weight('b') - iso_weight('a'));
}

// The one-pass compare gives what iso_Strcmp gives on the texts cut at
// their first NUL: texts ending at their length or at a NUL before it, empty
// and blank ones, and with 'x' weighing as much as a NUL.
TEST_F(Iso, StrcmpToTheFirstNulAsStrcmpOfTheCutTexts) {
  // Texts with an inner NUL are built with an explicit length, since the plain constructor would
  // stop at the NUL.
  const std::pair<std::string, std::string> texts[] = {
      {"bolt", "bolt"},  {"bolt", "nut"},  {"bolt", "bolts"}, {"", ""},
      {"", "a"},         {"a", ""},        {"ab ", "ab"},     {"   ", ""},
      {std::string("ab\0cd", 5), "ab"}, {"ab", std::string("ab\0cd", 5)}, {std::string("ab\0c", 4), std::string("ab\0d", 4)},
      {"ax", "a"},       {"a", "ax"},      {"x", std::string("\0", 1)},    {"Bolt", "bolt"}};
  for (bool zero_x : {false, true}) {
    // The changed weight stays until TearDown, so the pass with the built-in weights has to come
    // first.
    if (zero_x) set_iso_weight('x', iso_weight(0));
    for (const auto& [a, b] : texts) {
      for (int cut_a : {0, 1}) {
        // Dropping the last byte of a makes its length end before the terminator: "bolt" is
        // compared as 3 bytes with a 't' right behind them.
        const int la = static_cast<int>(a.size()) - (cut_a && !a.empty() ? 1 : 0), lb = static_cast<int>(b.size());
        // The reference result comes from cutting both texts first, as the one-pass function
        // promises to match.
        const int expected = iso_Strcmp(a.data(), b.data(), static_cast<int>(strnlen(a.data(), la)),
                                        static_cast<int>(strnlen(b.data(), lb)));
        EXPECT_EQ(iso_Strcmp_nul(a.data(), b.data(), la, lb), expected) << "'" << a << "' " << la << " '" << b << "'";
      }
    }
  }
}

TEST_F(Iso, SettersChangeTheTables) {
  set_iso_weight('x', 0);
  EXPECT_LT(iso_strcmp("x", "a"), 0);
  set_iso_upper('q', 'Z');
  EXPECT_EQ(iso_toupper('q'), 'Z');
  set_iso_space('_', 1);
  EXPECT_TRUE(iso_isspace('_'));
  set_iso_digit('x', 1);
  EXPECT_TRUE(iso_isdigit('x'));
  // Being a capital depends on having a small partner, so clearing that entry is enough.
  set_iso_lower('Q', 0);
  EXPECT_FALSE(iso_isupper('Q'));
}

TEST_F(Iso, TableFileSectionsEntriesAndErrors) {
  // Installs the recording handler, without which the report checked below would not be collected.
  mbtest::use_locale("ISO-8859-1");
  mbtest::KeepFile keep("lib/nlsinf/TEST_ISO");
  mbtest::write_file(mbtest::path("lib/nlsinf/TEST_ISO"),
                     "# test tables\n"
                     "x y\n"  // outside a section: ignored
                     "(shift)\n"
                     "  \\0xe6 \\0xc6\n"  // æ / Æ, escaped
                     "q q\n"              // the same twice: clears q
                     "abc D\n"            // not one character: error 34 on line 6
                     "(end)\n"
                     "(sort)\n"
                     "z 0\n"
                     "(end)\n"
                     "(space)\n"
                     "(clear)\n"
                     "\\s\n"
                     "^A\n"
                     "(end)\n"
                     "(digit)\n"
                     "\\65\n");
  init_iso("TEST_ISO");
  EXPECT_EQ(iso_toupper(0xe6), 0xc6);
  EXPECT_EQ(iso_tolower(0xc6), 0xe6);
  EXPECT_EQ(iso_toupper('q'), 'q');
  EXPECT_FALSE(iso_islower('q'));
  EXPECT_EQ(iso_weight('z'), 0);
  // (clear) emptied the built-in space set; \s put the blank back and ^A added 'A' & 31 = 1.
  EXPECT_TRUE(iso_isspace(' '));
  EXPECT_TRUE(iso_isspace(1));
  EXPECT_FALSE(iso_isspace('\t'));  // cleared
  // The entry \65 is decimal, the code of 'A'.
  EXPECT_TRUE(iso_isdigit('A'));
  EXPECT_TRUE(mbtest::reported("Error at line 6 of " + mbtest::path("lib/nlsinf/TEST_ISO")));
  // The next locale starts from the built-in tables again.
  init_iso("NO_SUCH_LOCALE");
  EXPECT_EQ(iso_toupper('q'), 'Q');
  EXPECT_TRUE(iso_isspace('\t'));
}

TEST_F(Iso, ShiftAndSortFilesWhenTheLocaleHasNone) {
  mbtest::use_locale("ISO-8859-1");
  // Both files are put back at the end of the test, or removed if they did not exist.
  mbtest::KeepFile shift("lib/nlsinf/shift.tab"), sort("lib/nlsinf/sort.tab");
  mbtest::write_file(mbtest::path("lib/nlsinf/shift.tab"), "q q\n");  // shift section preselected
  mbtest::write_file(mbtest::path("lib/nlsinf/sort.tab"), "a 250\n");
  init_iso("NO_SUCH_LOCALE");
  EXPECT_EQ(iso_toupper('q'), 'q');
  EXPECT_EQ(iso_weight('a'), 250);
  // A locale name cannot reach outside the table directory.
  init_iso("../vss_c6.2");
  // init_iso restored the q/Q pair first, so q without a capital shows that shift.tab was read
  // again for the refused name.
  EXPECT_EQ(iso_toupper('q'), 'q');
}

}  // namespace
