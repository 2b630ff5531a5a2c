// The pieces of the XML SQL requests that need no database: the query text
// the cache keys on, the text of each kind of value, the bounds of setTo,
// the two type tables, the one-node conversion, and the cache built-ins
// before any request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/builtins/bi_xmlsql.h"
#include "logic/mir/mir/builtins/bi_xmlsql_int.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_cpu.h"

namespace {

// Outside quotes, letters are lowered and each run of blanks, tabs or newlines becomes one blank.
// A leading run vanishes, while a trailing one leaves a single blank. In the last case the double
// quote opens a quoted part and the single quote closes it, so "A " keeps its capital but "B  C"
// after it becomes "b c".
TEST(XmlSqlText, QueriesAreKeyedOnTheirNormalisedText) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"SELECT  tccom100.bpid\n\tFROM tccom100", "select tccom100.bpid from tccom100"},
      {"  select a from b  ", "select a from b "},
      {"select a from b where a = \"X  Y\" and c = 'Q  R'", "select a from b where a = \"X  Y\" and c = 'Q  R'"},
      // either quote ends a quoted part
      {"where a = \"A 'B  C", "where a = \"A 'b c"},
  };
  for (const auto& c : kCases) EXPECT_EQ(xmlsql::normalise_query(c.in), c.out) << c.in;
}

std::string text_of(int type, const std::vector<unsigned char>& bytes, int precision = 0) {
  std::string t;
  return xmlsql::value_text(type, bytes.data(), static_cast<int>(bytes.size()), precision, &t) ? t : "<none>";
}

TEST(XmlSqlText, ValuesOfEveryKind) {
  unsigned char f[4], d[8];
  float_in(0.25, f);
  double_in(-12.5, d);
  const int32_t day = date_to_num(2024, 2, 29);
  // The storage form puts the highest byte first, so the day number is taken apart by shifts and
  // not copied from memory, whose byte order depends on the machine.
  const std::vector<unsigned char> date = {static_cast<unsigned char>(day >> 24), static_cast<unsigned char>(day >> 16),
                                           static_cast<unsigned char>(day >> 8), static_cast<unsigned char>(day)};
  EXPECT_EQ(text_of(1, {200}), "200");  // one byte, unsigned
  EXPECT_EQ(text_of(11, {255}), "255");
  EXPECT_EQ(text_of(2, {0xff, 0xfe}), "-2");
  EXPECT_EQ(text_of(3, {0xff, 0xff, 0xff, 0xff}), "-1");
  // Precision 0 gives the six decimals of plain %f output; the next line asks for two and gets
  // "0.25" from the same bytes.
  EXPECT_EQ(text_of(4, {f[0], f[1], f[2], f[3]}), "0.250000");
  EXPECT_EQ(text_of(4, {f[0], f[1], f[2], f[3]}, 2), "0.25");
  EXPECT_EQ(text_of(5, std::vector<unsigned char>(d, d + 8), 1), "-12.5");
  // Only the trailing blanks go, the inner one stays; a text of nothing but blanks therefore
  // counts as no value below.
  EXPECT_EQ(text_of(6, {'a', ' ', 'b', ' ', ' '}), "a b");
  EXPECT_EQ(text_of(7, date), "2024-02-29");
  EXPECT_EQ(text_of(8, {0x65, 0x53, 0xf1, 0x00}), "2023-11-14T22:13:20");  // 1700000000, in UTC
  // Nothing for zeros, blank texts and the empty date.
  for (int type : {1, 2, 3, 4, 5, 7, 8}) EXPECT_EQ(text_of(type, std::vector<unsigned char>(8, 0)), "<none>") << type;
  EXPECT_EQ(text_of(6, {' ', ' '}), "<none>");
}

TEST(XmlSqlTypes, TablesBothWays) {
  // database type -> XML type, and XML type -> database type
  const int kToDt[][2] = {{1, 3}, {11, 3}, {2, 4}, {3, 6}, {9, 6}, {10, 6}, {12, 6}, {4, 10}, {5, 11},
                          {6, 1}, {14, 1}, {7, 15}, {8, 13}, {0, 0}, {13, 0}, {15, 0}, {-1, 0}};
  for (const auto& c : kToDt) EXPECT_EQ(xsKdbToDt(c[0]), c[1]) << c[0];
  // The two tables are not inverses: database type 9 goes to XML type 6, which comes back as 3.
  // Codes outside either table give 0.
  const int kToKdb[][2] = {{1, 6}, {19, 6}, {20, 6}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 9},
                           {12, 3}, {10, 4}, {11, 5}, {18, 5}, {13, 8}, {14, 8}, {16, 8}, {17, 8}, {15, 7}, {0, 0}, {21, 0}};
  for (const auto& c : kToKdb) EXPECT_EQ(xsDtToKdb(c[0]), c[1]) << c[0];
  EXPECT_STREQ(xs_dt_name(13), "datetime");
  EXPECT_STREQ(xs_dt_name(19), "binbase64");
  // An unknown code has an empty name, not a null pointer, which EXPECT_STREQ would tell apart.
  EXPECT_STREQ(xs_dt_name(21), "");
}

TEST(XmlSqlTypes, SetToBounds) {
  const struct {
    int dt;
    bool min;
    int32_t value;
  } kLongs[] = {{4, false, 32767}, {4, true, -32768}, {15, true, 1}, {15, false, 3652059}, {3, true, 0},
                {3, false, 255}, {2, true, -128}, {6, true, INT32_MIN}, {7, false, -1}, {13, false, INT32_MAX}};
  // Whole-number and date bounds come back as type 3 in the member l, whatever the XML type. The
  // maximum of type 7 is -1 because all 32 bits are set, which a signed long reads as -1.
  for (const auto& c : kLongs) {
    const xmlsql::SetToValue v = xmlsql::set_to_value(c.dt, c.min, 0, 0);
    EXPECT_EQ(v.type, 3) << c.dt;
    EXPECT_EQ(v.l, c.value) << c.dt << (c.min ? " min" : " max");
  }
  EXPECT_DOUBLE_EQ(xmlsql::set_to_value(10, true, 0, 0).d, -9.999999999999e+31);
  EXPECT_DOUBLE_EQ(xmlsql::set_to_value(18, false, 0, 0).d, 9.999999999999e+75);
  // A text bound is as long as its column: 16 characters in the next case, 128 when no column is
  // given.
  EXPECT_EQ(xmlsql::set_to_value(1, false, 0, 0).text.size(), 128u);  // no dd column
  EXPECT_EQ(xmlsql::set_to_value(1, true, 6, 16).text, std::string(16, '\x01'));
}

TEST(XmlSqlTypes, StringParametersAlignedByTheColumnsDomain) {
  const struct {
    const char* text;
    char adjust;
    const char* bound;
  } kCases[] = {
      {"  ab ", 'l', "ab "},    {"  ab", 'L', "ab"},      {"ab", 'r', "    ab"},  {"  ab  ", 'R', "    ab"},
      {"ab", 'm', "  ab"},      {" abc", 'm', " abc"},    {"abcdef", 'r', "abcdef"},  // fills the column
      {"  abcdefg", 'm', "abcdefg"},                                                   // longer: blanks off only
      {"  ab", 0, "  ab"},      {"  ab", 'x', "  ab"},  // no adjusting domain
  };
  // The width is 6. With 'r', "  ab  " loses its blanks on both sides and gets 6 - 2 = 4 in front;
  // with 'm', "ab" gets half of that, 2, and nothing behind it. 'l' leaves trailing blanks alone.
  for (const auto& c : kCases) EXPECT_EQ(xmlsql::aligned(c.text, c.adjust, 6), c.bound) << c.text << " " << c.adjust;
}

TEST(XmlSqlConversion, OneNodeIntoStorage) {
  XmlContext* c = xmlCreateContext(0);
  XmlNode* n = xmlNewDataElement("v", "2024-02-29", nullptr, c);
  int32_t l = 0;
  double d = 0;
  char text[8] = "";
  char two[2];
  std::string why;
  // The fourth argument is the XML type, 15 for a date; the storage and its size follow. The last
  // argument goes with the target's kind: 1 for the long, 2 for the double, 4 for the text.
  EXPECT_GT(xdXmlNodeTo4GlData(n, 0, nullptr, 15, &l, 4, 1, 1, &why), 0);
  EXPECT_EQ(l, date_to_num(2024, 2, 29));
  n = xmlNewDataElement("v", "2.5", nullptr, c);
  EXPECT_GT(xdXmlNodeTo4GlData(n, 0, nullptr, 11, &d, 8, 1, 2, &why), 0);
  EXPECT_DOUBLE_EQ(d, 2.5);
  EXPECT_GT(xdXmlNodeTo4GlData(n, 0, nullptr, 1, text, sizeof text, 1, 4, &why), 0);
  EXPECT_STREQ(text, "2.5");
  // a text that fills the storage: cut at its size, nothing written past it
  EXPECT_GT(xdXmlNodeTo4GlData(n, 0, nullptr, 1, two, sizeof two, 1, 4, &why), 0);
  // Both bytes are taken up by the text, leaving no terminator, so the comparison must give the
  // length.
  EXPECT_EQ(std::string(two, 2), "2.");
  EXPECT_EQ(xdXmlNodeTo4GlData(n, 0, nullptr, 99, &l, 4, 1, 1, &why), 0);
  EXPECT_EQ(why, "Unknown datatype within the XML message: 99");
  // Type 20 is in the type table, unlike 99, but cannot go into a double: the refusal names the
  // target and not the type.
  EXPECT_EQ(xdXmlNodeTo4GlData(n, 0, nullptr, 20, &d, 8, 1, 2, &why), 0);
  EXPECT_EQ(why, "Conversion of xml.node to DOUBLE symbol not supported");
  xmlDeleteContext(c);
}

class XmlSqlCache : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : xmlsql_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
    // The cache belongs to the process, not to the machine m. One left by an earlier test would
    // make the first xmlinitsql return -1.
    xmlSqlDestroyCache();
  }
  void TearDown() override { xmlSqlDestroyCache(); }
  kvmtest::Machine m;
};

TEST_F(XmlSqlCache, MadeOnceFreedAndMadeAgain) {
  EXPECT_EQ(m.lval(m.call("xmlinitsql", {10, 5, 0, 0})), 0);
  // A second call is refused while a cache exists and changes nothing: slot 5 is still there
  // below, though this call asked for one slot.
  EXPECT_EQ(m.lval(m.call("xmlinitsql", {1, 1, 1, 1})), -1);
  EXPECT_NE(xmlsql::cursor_of_slot(5), nullptr);  // cursor slots lowered to the query slots
  EXPECT_EQ(xmlsql::cursor_of_slot(6), nullptr);
  Symbol* two = m.long_array("two", {2});
  auto* v = reinterpret_cast<int32_t*>(two->v.p);
  // Filled with 7 so that the zeros read afterwards must have been written by the call.
  v[0] = v[1] = 7;
  EXPECT_EQ(m.lval(m.call("xmlstatisticssqlcache", {two})), 0);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);
  // The target must be an array; a plain long is refused.
  EXPECT_EQ(m.lval(m.call("xmlstatisticssqlcache", {m.long_var("l")})), -1);
  EXPECT_EQ(m.lval(m.call("xmlrefreshsqlcache", {})), 0);
  EXPECT_EQ(m.lval(m.call("xmlexecutesql", {0, 0})), -1);
  xmlSqlDestroyCache();
  xmlSqlDestroyCache();  // nothing without a cache
  // Zero sizes select the defaults, which give 1000 cursor slots.
  EXPECT_EQ(m.lval(m.call("xmlinitsql", {0, 0, 0, 0})), 0);
  EXPECT_NE(xmlsql::cursor_of_slot(1000), nullptr);
  EXPECT_EQ(xmlsql::cursor_of_slot(1001), nullptr);
}

// Under -dbgres the cache tells the settings it takes: xmlinitsql's zeros
// take the intervals' defaults, its cursor slots are lowered to the query
// slots; made by a request, it takes the resources' values.
TEST_F(XmlSqlCache, SettingsAreTracedUnderDbgres) {
  // Saved whole, because the flag is added to whatever bits were set and the level is shared by
  // the process.
  const uint32_t was = DEBUG_LEVEL;
  DEBUG_LEVEL |= 0x800;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m.lval(m.call("xmlinitsql", {10, 5, 0, 0})), 0);
  xmlSqlDestroyCache();
  // Seven cursors are fewer than nine queries, so neither is lowered; the zero interval still
  // takes its default, 1800.
  xml_sql_resources(7, 9, 30, 0);
  EXPECT_EQ(xmlsql::create_default_cache(), 0);
  const std::string traced = ::testing::internal::GetCapturedStderr();
  DEBUG_LEVEL = was;
  // The resource values outlast the cache, so they are put back to zero for the tests that follow.
  xml_sql_resources(0, 0, 0, 0);
  // The "Overriding" line appears once, for xmlinitsql only; the cache made from the resources
  // traces just its four settings.
  EXPECT_EQ(traced,
            "Overriding default cache sizes from 3GL\n"
            "Setting resource xml_numCursors to 5\n"
            "Setting resource xml_numQueries to 5\n"
            "Setting resource xml_intervalCursors to 3600\n"
            "Setting resource xml_intervalQueries to 1800\n"
            "Setting resource xml_numCursors to 7\n"
            "Setting resource xml_numQueries to 9\n"
            "Setting resource xml_intervalCursors to 30\n"
            "Setting resource xml_intervalQueries to 1800\n");
}

}  // namespace
