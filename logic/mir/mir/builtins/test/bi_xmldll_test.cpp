// xmlnodetosymbol: one XML node into a long, double or string variable, or
// a node's children into the elements of an array (each child named by one
// character and its 0-based index, one level of children per dimension),
// converted by the database type code; bad element names, indices out of
// range and missing nodes refused without touching the array.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/num/al_date.h"
#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

class BiXmlNodeToSymbol : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : xmldll_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  void TearDown() override { xml_end_process(m.proc()); }
  // The handle of a document read from text in the process's context.
  int32_t read(const std::string& text) {
    char error[XML_ERROR_TEXT_SIZE] = "";
    XmlNode* doc = xmlReadBuffer(text.data(), static_cast<int32_t>(text.size()), error, xml_process_context(m.proc()));
    EXPECT_NE(doc, nullptr) << error << " " << text;
    return doc != nullptr ? static_cast<int32_t>(xmlGetNodeHandle(doc)) : 0;
  }
  int32_t to_symbol(Symbol* target, const std::string& xml, int32_t type) {
    return m.lval(m.call("xmlnodetosymbol", {target, read(xml), type}));
  }
  std::string text(const char* at, size_t n) { return std::string(at, strnlen(at, n)); }

  kvmtest::Machine m;
};

// Database type codes: 3 long, 5 double, 6 text, 7 date, 2 short, 1 byte.
TEST_F(BiXmlNodeToSymbol, ScalarsByTheirDatabaseType) {
  Symbol* l = m.long_var("l");
  Symbol* d = m.double_var("d");
  Symbol* s = m.string_var("s", 20);
  EXPECT_EQ(to_symbol(l, "<v>42</v>", 3), 0);
  EXPECT_EQ(get_lval(l), 42);
  EXPECT_EQ(to_symbol(d, "<v>2.5</v>", 5), 0);
  EXPECT_DOUBLE_EQ(get_dval(d), 2.5);
  EXPECT_EQ(to_symbol(s, "<v>abc</v>", 6), 0);
  EXPECT_EQ(text(s->v.p, 20), "abc");
  EXPECT_EQ(to_symbol(l, "<v>2024-02-29</v>", 7), 0);
  EXPECT_EQ(get_lval(l), date_to_num(2024, 2, 29));
  EXPECT_EQ(to_symbol(s, "<v>-7</v>", 2), 0);  // a short read as a number, stored as its text
  EXPECT_EQ(text(s->v.p, 20), "-7");
}

TEST_F(BiXmlNodeToSymbol, ArraysFromNamedChildren) {
  Symbol* a = m.long_array("a", {3});
  auto* av = reinterpret_cast<int32_t*>(a->v.p);
  EXPECT_EQ(to_symbol(a, "<a><e0>5</e0><e2>7</e2></a>", 3), 0);
  EXPECT_EQ(av[0], 5);
  EXPECT_EQ(av[1], 0);
  EXPECT_EQ(av[2], 7);

  // Two dimensions: a level of children per dimension, in any order.
  Symbol* g = m.double_array("g", {2, 3});
  auto* gv = reinterpret_cast<double*>(g->v.p);
  EXPECT_EQ(to_symbol(g, "<m><r1><c2>1.5</c2><c0>4</c0></r1><r0><c1>-2</c1></r0></m>", 5), 0);
  EXPECT_DOUBLE_EQ(gv[1 * 3 + 2], 1.5);
  EXPECT_DOUBLE_EQ(gv[1 * 3 + 0], 4.0);
  EXPECT_DOUBLE_EQ(gv[0 * 3 + 1], -2.0);
  EXPECT_DOUBLE_EQ(gv[0], 0.0);

  // A text array: its last size is the length of one text, no XML level.
  Symbol* t = m.string_array("t", {3, 8});
  const std::string untouched(t->v.p, 8);
  EXPECT_EQ(to_symbol(t, "<s><x1>hello</x1><x2>far too long</x2></s>", 6), 0);
  EXPECT_EQ(text(t->v.p + 8, 8), "hello");
  EXPECT_EQ(text(t->v.p + 16, 8), "far too ");
  EXPECT_EQ(std::string(t->v.p, 8), untouched);

  // Long values of a date array element by element.
  Symbol* days = m.long_array("days", {2});
  EXPECT_EQ(to_symbol(days, "<d><d1>2000-01-01</d1></d>", 7), 0);
  EXPECT_EQ(reinterpret_cast<int32_t*>(days->v.p)[1], date_to_num(2000, 1, 1));
}

TEST_F(BiXmlNodeToSymbol, BadElementsAndTargetsAreRefused) {
  Symbol* a = m.long_array("a", {3});
  const struct {
    const char* xml;
  } kBad[] = {
      {"<a><e3>1</e3></a>"},   // index out of range
      {"<a><e-1>1</e-1></a>"}, // negative index
      {"<a><ex>1</ex></a>"},   // no index
      {"<a><e>1</e></a>"},     // no index at all
  };
  for (const auto& c : kBad) {
    EXPECT_EQ(to_symbol(a, c.xml, 3), -1) << c.xml;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<int32_t*>(a->v.p)[i], 0) << c.xml;
  }
  // No node: 0, or a handle that names none.
  EXPECT_EQ(m.lval(m.call("xmlnodetosymbol", {a, 0, 3})), -1);
  EXPECT_EQ(m.lval(m.call("xmlnodetosymbol", {a, 987654, 3})), -1);
}

}  // namespace
