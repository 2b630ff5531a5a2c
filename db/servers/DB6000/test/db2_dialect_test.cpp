// DB2 dialect pieces: the LIKE pattern mapping (a case table, padding
// included) and its refusals; host-parameter casts; and the mapped patterns
// against PostgreSQL's LIKE with the escape character the generator adds.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/dbs/dbs_dict.h"
#include "db/servers/DB6000/test/db2_drv_fixture.h"

namespace {

struct LikeCase {
  const char* name;
  const char* pattern;
  // A std::string rather than a char pointer, since the padding holds zero bytes; an empty value
  // also sends the test down its refusal branch.
  std::string expected;  // 8 bytes, padding included; "" when refused
  const char* message;
};
void PrintTo(const LikeCase& c, std::ostream* os) { *os << c.name; }

// A trailing ".*" fills the rest of the column with '%': "ab.*" gives 2 letters and 6 '%'. The
// other accepted patterns are padded with zeros, so their strings need the explicit length 8 to
// keep the bytes after the first zero.
const LikeCase kLike[] = {
    {"any_tail", "ab.*", std::string("ab%%%%%%"), ""},
    {"any_inside", "a.*b", std::string("a%b\0\0\0\0\0", 8), ""},
    {"stars_after_dot", "a.***b", std::string("a%b\0\0\0\0\0", 8), ""},
    {"percent", "50%", std::string("50\\%\0\0\0\0", 8), ""},
    {"underscore", "a_b", std::string("a\\_b\0\0\0\0", 8), ""},
    {"one_char", "a.b", std::string("a_b\0\0\0\0\0", 8), ""},
    {"escaped_percent", "a\\%", std::string("a\\%\0\0\0\0\0", 8), ""},
    {"escaped_other", "a\\.b", std::string("a.b\0\0\0\0\0", 8), ""},
    {"quotes", "a\"\"b", std::string("a\"b\0\0\0\0\0", 8), ""},
    {"anchors", "^ab$", std::string("ab\0\0\0\0\0\0", 8), ""},
    {"star_alone", "ab*", "", "\nChar '*' not supported after non-'.' (b)."},
    {"bracket", "[x]", "", "\nUnsupported char '[' in expr."},
    {"too_long", "abcdefghij", "", "\nThe pattern needs 10 bytes, the column has 8."},
};

class Db2Like : public ::testing::TestWithParam<LikeCase> {};

TEST_P(Db2Like, PatternMapping) {
  const LikeCase& c = GetParam();
  DriverHooksRecord r;
  char dest[8];
  const int result = db2_map_like_expr(c.pattern, dest, sizeof dest);
  // The mapping leaves its message open for the caller to end, so it is ended here before the
  // recorded text is compared.
  dbms_end_error(__FILE__, __LINE__);
  if (c.expected.empty()) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(r.text(), std::string("[LIKE Expr!]\nError in mapping LIKE expression '") + c.pattern + "'." + c.message);
  } else {
    ASSERT_EQ(result, 0) << r.text();
    // The length is given because a full dest, as for "ab.*", has no terminating zero, and so that
    // the padding is compared too.
    EXPECT_EQ(std::string(dest, 8), c.expected);
  }
}

// gtest requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Db2, Db2Like, ::testing::ValuesIn(kLike),
                         [](const auto& info) { return std::string(info.param.name); });

// Type and length together choose the SQL type, and a string of length 1 drops the "(n)". The
// blank after the parenthesis is part of the result.
TEST(Db2Casts, HostParameterCasts) {
  EXPECT_EQ(db2_host_param_cast(DBS_T_LONG, 4), "CAST(? AS INTEGER) ");
  EXPECT_EQ(db2_host_param_cast(DBS_T_CHAR, 2), "CAST(? AS SMALLINT) ");
  EXPECT_EQ(db2_host_param_cast(DBS_T_STRING, 12), "CAST(? AS CHAR(12)) ");
  EXPECT_EQ(db2_host_param_cast(DBS_T_STRING, 1), "CAST(? AS CHAR) ");
  EXPECT_EQ(db2_host_param_cast(DBS_T_TIME, 16), "CAST(? AS TIMESTAMP) ");
  EXPECT_EQ(db2_host_param_cast(DBS_T_ROWID, 4), "CAST(? AS ) ");
}

// The mapped patterns select what the query language's pattern means.
TEST(Db2LikeCluster, MappedPatternsMatchInPostgreSQL) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  struct Case {
    const char* pattern;
    // Comma-separated in byte order, as the query aggregates them: '_' sorts before 'c', so "ab_x"
    // precedes "abc".
    const char* matches;  // of the words below
  } cases[] = {{"ab.*", "ab,ab_x,abc"}, {"a.c", "abc"}, {"ab\\_.*", "ab_x"}, {"50%", "50%"}, {"50%.*", "50%,50%x"}, {".*c", "abc"}};
  for (const Case& c : cases) {
    char dest[16];
    ASSERT_EQ(db2_map_like_expr(c.pattern, dest, sizeof dest), 0) << c.pattern;
    // Cuts the zero padding, which would otherwise end up in the SQL text; the bound covers
    // "ab.*", whose '%' fill leaves no zero in the 16 bytes.
    std::string like(dest, strnlen(dest, sizeof dest));
    std::string sql = "SELECT string_agg(w, ',' ORDER BY w COLLATE \"C\") FROM unnest(ARRAY['ab','abc','ab_x','50%','50%x','x50']) w "
                      "WHERE w LIKE '" + like + "' ESCAPE '\\'";
    EXPECT_EQ(ksetest::psql(sql), std::string(c.matches) + "\n") << c.pattern << " -> " << like;
  }
}

}  // namespace
