// Domain checks as a case table over hand-made domains and stored values,
// and the table walk on the fixture dictionary with the enable setting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_ddcheck.h"
#include "db/lib/dbc/test/dd_test.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"

namespace {

// A column of its own domain, with the value at offset 0 of the row.
struct Column {
  // The column points at the domain beside it and the domain at the attributes text, so a Column
  // has to stay where it was built. The cases therefore hold pointers to these objects, not
  // copies.
  dd_domain domain{};
  dd_column column{};
  std::string attributes;
  Column(uint8_t type, int16_t length, uint8_t flags, const char* range = "", char convert = 0,
         const char* lechar = "", const char* ilchar = "", uint8_t digv = 0) {
    domain.type = type;
    domain.length = length;
    domain.convert = convert;
    domain.digv = digv;
    // An empty range text is not compiled and stands as YY_NO_EXPRESSION. A compiled expression
    // belongs to this object until the destructor.
    domain.range = *range ? yy_expr_compile(range, nullptr) : YY_NO_EXPRESSION;
    domain.range_text = range;
    // The attributes are consecutive NUL-terminated strings: the allowed characters, the forbidden
    // ones, then three empty ones. "ABC123" and "~" give ABC123, NUL, ~, NUL and three more NULs.
    // Adding the NUL as a char keeps it, where a "\0" literal would append nothing.
    attributes = std::string(lechar) + '\0' + ilchar + '\0' + '\0' + '\0' + '\0';
    domain.attributes = attributes.data();
    column.domain = &domain;
    column.type = type;
    column.size = static_cast<uint16_t>(length);
    column.depth = 1;
    column.flags = flags;
    snprintf(column.name, sizeof column.name, "ttchk001.value");
  }
  ~Column() {
    // Values up to YY_ALWAYS_TRUE are not handed to yy_free_express.
    if (domain.range > YY_ALWAYS_TRUE) yy_free_express(domain.range);
  }
};

// Stored integers have their most significant byte first whatever the host order: -3 becomes ff ff
// ff fd.
std::vector<unsigned char> be32(int32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}
// 300 becomes 01 2c and -200 becomes ff 38.
std::vector<unsigned char> be16(int16_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }
// Unlike the integers, floating point values go into the row in the host's own byte order.
std::vector<unsigned char> dbl(double d) {
  std::vector<unsigned char> b(8);
  memcpy(b.data(), &d, 8);
  return b;
}
std::vector<unsigned char> flt(float f) {
  std::vector<unsigned char> b(4);
  memcpy(b.data(), &f, 4);
  return b;
}
// The terminating NUL stays out, as stored texts are filled up with blanks.
std::vector<unsigned char> txt(const char* s) { return std::vector<unsigned char>(s, s + strlen(s)); }

class DomainChecks : public dd_test::Dictionary {
 protected:
  void SetUp() override {
    Dictionary::SetUp();
    ASSERT_EQ(al_load_default_res(nullptr), 0);
    al_setres_by_name("domaincheck", "1", 1);
  }
  void TearDown() override {
    // Switched off again here so that the setting does not carry over into tests that expect no
    // domain checks.
    al_setres_by_name("domaincheck", "0", 1);
    Dictionary::TearDown();
  }
};

// Each case checks one value through kdb_dd_check_column, which returns 1 for a pass and 0 for a
// failure. A failure must leave its exact text both in dd_check_get_message and in the log.
TEST_F(DomainChecks, Values) {
  const uint8_t M = DD_COL_MANDATORY;
  struct Case {
    const char* name;
    Column* column;
    std::vector<unsigned char> value;
    int pass;
    const char* message;  // the whole message of a failure
  };
  Column mand_int(DD_TYPE_L, 4, M, "$$ >= 0 and $$ <= 10");
  // The range would refuse 0, so the passing 0 shows that an empty optional value skips it. -3 is
  // not empty and does fail.
  Column free_int(DD_TYPE_L, 4, 0, "$$ > 5");
  // The value must be read as signed: ff 38 is -200 and passes, while as an unsigned 65336 it
  // would break the range.
  Column word(DD_TYPE_I, 2, 0, "$$ < 100");
  Column byte(DD_TYPE_B, 1, M);
  // Three digits admit 999.5 and refuse 1000.0. A negative value such as -5000.0 is expected to
  // pass.
  Column digv(DD_TYPE_D, 8, 0, "", 0, "", "", 3);
  Column ranged_double(DD_TYPE_D, 8, 0, "$$ >= 0 and $$ <= 100");
  Column ranged_float(DD_TYPE_F, 4, 0, "$$ >= 0 and $$ <= 100");
  // The check only reports letters of the wrong case and leaves the row alone. Digits and blanks
  // pass, as in "AB1  ".
  Column upper(DD_TYPE_S, 5, 0, "", 'u');
  Column lower(DD_TYPE_S, 5, 0, "", 'l');
  Column mand_text(DD_TYPE_S, 5, M);
  // "A~   " breaks both lists, as ~ is not an allowed character either, yet ILCH is expected: the
  // forbidden characters are tested first. Blanks pass without being listed.
  Column codes(DD_TYPE_S, 5, 0, "", 0, "ABC123", "~");
  // The range sees the whole stored text, blanks included.
  Column text_range(DD_TYPE_S, 3, 0, "$$ = \"yes\" or $$ = \"no \"");
  Column date(DD_TYPE_T, 4, M);
  // The mandatory flag has no effect for this type, so even 0 passes.
  Column other(DD_TYPE_V, 4, M);
  Column mb_upper(DD_TYPE_M, 6, 0, "", 'u');
  Case cases[] = {
      {"mandatory 0 fails FILL though the range allows 0", &mand_int, be32(0), 0,
       "ttchk001.value not according to FILL (value 0)"},
      {"mandatory in range", &mand_int, be32(10), 1, ""},
      {"out of range", &mand_int, be32(11), 0, "ttchk001.value not according to RANG (value 11)"},
      {"optional 0 is not range-checked", &free_int, be32(0), 1, ""},
      {"negative out of range", &free_int, be32(-3), 0, "ttchk001.value not according to RANG (value -3)"},
      {"16-bit out of range", &word, be16(-200), 1, ""},
      {"16-bit above", &word, be16(300), 0, "ttchk001.value not according to RANG (value 300)"},
      {"byte 0 mandatory", &byte, {0}, 0, "ttchk001.value not according to FILL (value 0)"},
      {"byte 255", &byte, {255}, 1, ""},
      {"digv 3: 999.5", &digv, dbl(999.5), 1, ""},
      {"digv 3: 1000.0", &digv, dbl(1000.0), 0, "ttchk001.value not according to DIGV (value 1000.000000)"},
      {"digv 3: -5000.0", &digv, dbl(-5000.0), 1, ""},
      {"double out of range", &ranged_double, dbl(100.5), 0, "ttchk001.value not according to RANG (value 100.500000)"},
      {"float out of range", &ranged_float, flt(100.5f), 0, "ttchk001.value not according to RANG (value 100.500000)"},
      {"double in range", &ranged_double, dbl(99.0), 1, ""},
      {"CONV:u", &upper, txt("ABc  "), 0, "ttchk001.value not according to CONV:u (value 'ABc  ')"},
      {"upper ok", &upper, txt("AB1  "), 1, ""},
      {"CONV:l", &lower, txt("abC  "), 0, "ttchk001.value not according to CONV:l (value 'abC  ')"},
      {"blank optional text", &upper, txt("     "), 1, ""},
      {"blank mandatory text", &mand_text, txt("     "), 0, "ttchk001.value not according to FILL (value '     ')"},
      {"ILCH", &codes, txt("A~   "), 0, "ttchk001.value not according to ILCH (value 'A~   ')"},
      {"LECH", &codes, txt("AD   "), 0, "ttchk001.value not according to LECH (value 'AD   ')"},
      {"LECH blanks allowed", &codes, txt("A 1  "), 1, ""},
      {"text range", &text_range, txt("yes"), 1, ""},
      {"text range with a blank", &text_range, txt("no "), 1, ""},
      {"text range fails", &text_range, txt("may"), 0, "ttchk001.value not according to RANG (value 'may')"},
      {"date 0 mandatory", &date, be32(0), 0, "ttchk001.value not according to FILL (value 0)"},
      {"a type without checks", &other, be32(0), 1, ""},
      {"multibyte CONV:u", &mb_upper, txt("AbCDEF"), 0, "ttchk001.value not according to CONV:u (value 'AbCDEF')"},
      {"multibyte upper", &mb_upper, txt("ABC   "), 1, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<unsigned char> row = k.value;
    // The row is longer than any of the columns and blank behind the value. A check that read past
    // the column's size would show extra blanks in the quoted text of its message.
    row.resize(16, ' ');
    // Cleared per case, since several cases share the same message and an earlier one would
    // satisfy the search.
    dd_test::captured_log().clear();
    EXPECT_EQ(kdb_dd_check_column(&k.column->column, row.data()), k.pass);
    // The message is compared for failures only; the empty text of a passing case is not tested.
    if (!k.pass) {
      EXPECT_EQ(std::string(dd_check_get_message()), k.message);
      EXPECT_NE(log().find(k.message), std::string::npos) << log();
    }
  }
  // A range, a digit limit, a conversion or character lists count as constraints. The mandatory
  // flag alone does not, which is why byte, mand_text and date give 0.
  EXPECT_EQ(kdb_dd_column_has_domain_constraints(&free_int.column), 1);
  EXPECT_EQ(kdb_dd_column_has_domain_constraints(&byte.column), 0);
  EXPECT_EQ(kdb_dd_column_has_domain_constraints(&digv.column), 1);
  EXPECT_EQ(kdb_dd_column_has_domain_constraints(&upper.column), 1);
  EXPECT_EQ(kdb_dd_column_has_domain_constraints(&codes.column), 1);
  EXPECT_EQ(kdb_dd_column_has_domain_constraints(&mand_text.column), 0);
  EXPECT_EQ(kdb_dd_column_has_domain_constraints(&date.column), 0);
}

TEST_F(DomainChecks, TableWalkAndTheSetting) {
  dd_table* t = ddtable("tdsls400");
  ASSERT_NE(t, nullptr);
  // A copy, so that the edits below leave the dictionary's own default row untouched.
  std::vector<unsigned char> row(t->default_row, t->default_row + t->int_len);
  // orno is mandatory: 0 fails first.
  row[0] = row[1] = row[2] = row[3] = 0;
  dd_test::captured_log().clear();
  EXPECT_EQ(kdb_dd_check(t, row.data()), 0);
  // The walk follows the column array: the key's combined column holding
  // orno comes first.
  EXPECT_STREQ(kdb_domain_check(t, row.data()), "tdsls400._index1");
  EXPECT_NE(log().find("tdsls400.orno not according to FILL (value 0)"), std::string::npos) << log();
  // The last byte of the big-endian orno, which makes it 1 and satisfies FILL.
  row[3] = 1;
  // ofbp converts to upper case: the combined key column fails through it.
  memcpy(row.data() + 4, "abc             ", 16);
  EXPECT_EQ(kdb_dd_check(t, row.data()), 0);
  EXPECT_NE(std::string(dd_check_get_message()).find("tdsls400.ofbp not according to CONV:u (value 'abc "),
            std::string::npos)
      << dd_check_get_message();
  // Exactly the 16 bytes of ofbp, without the literal's NUL. With orno 1 and an upper case text no
  // column fails any more.
  memcpy(row.data() + 4, "ABC             ", 16);
  EXPECT_EQ(kdb_dd_check(t, row.data()), 1) << dd_check_get_message();
  EXPECT_EQ(kdb_domain_check(t, row.data()), nullptr);
  // Switched off, the checks pass everything; kdb_domain_check still reports.
  al_setres_by_name("domaincheck", "0", 1);
  // orno is 0 again, a value that failed above, so the passes below can only come from the
  // setting.
  row[3] = 0;
  EXPECT_EQ(kdb_dd_check_enabled(), 0);
  EXPECT_EQ(kdb_dd_check(t, row.data()), 1);
  EXPECT_EQ(kdb_dd_check_column(ddcolumn("tdsls400.orno"), row.data()), 1);
  EXPECT_STREQ(kdb_domain_check(t, row.data()), "tdsls400._index1");
}

}  // namespace
