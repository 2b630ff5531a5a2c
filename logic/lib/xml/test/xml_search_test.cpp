// Search: names, match patterns (a table over one document), enumerations
// of handles, sibling groups, pattern limits and range comparison.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logic/lib/xml/xml.h"

namespace {

// Every element carries a label "k" to name it in the tables.
const char kDoc[] =
    "<doc k=\"doc\">\n"
    " <order k=\"o1\" id=\"1\" state=\"open\">\n"
    "  <line k=\"l1\" no=\"1\" id=\"7\">apple</line>\n"
    "  <line k=\"l2\" no=\"2\">pear</line>\n"
    "  <note k=\"n1\">n</note>\n"
    " </order>\n"
    " <order k=\"o2\" id=\"2\">\n"
    "  <line k=\"l3\" no=\"3\" id=\"7\">plum</line>\n"
    "  <item k=\"i1\" id=\"7\"><item k=\"i2\" id=\"8\"/></item>\n"
    " </order>\n"
    " <item k=\"i3\" id=\"7\" kind=\"a b\"/>\n"
    "</doc>\n";

// Gives each test a context with a freshly parsed kDoc and turns nodes into short labels, so that
// results can be checked as strings. at() goes from a label to its node, label() goes back, and
// labels() flattens an enumeration of handles into a list such as "l1,l3". Since at() is itself a
// pattern search, a broken "?" or attribute condition also fails tests that are about something
// else.
class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = xmlCreateContext(0);
    char error[XML_ERROR_TEXT_SIZE];
    // The length leaves out the terminating null of the literal. The line breaks and indents
    // between elements make no nodes: the cases below expect o2 directly right of o1 and i3 as the
    // last child of doc.
    doc = xmlReadFromBuffer(kDoc, sizeof(kDoc) - 1, error, ctx, nullptr);
    ASSERT_NE(doc, nullptr) << error;
  }
  void TearDown() override { xmlDeleteContext(ctx); }

  // The element labelled so.
  XmlNode* at(const char* label) {
    // The pattern has a condition on "k" but no element name, so it finds any element with that
    // label. An unknown label gives null.
    std::string pattern = std::string("?<k=\"") + label + "\">";
    return xmlFindFirstMatch(doc, pattern.c_str());
  }
  static std::string label(XmlNode* n) {
    if (!n) return "null";
    const char* k = xmlGetAttributeValue(n, "k");
    // A node without "k" shows as its name in angle brackets, and a node without a name, such as
    // data, as "#" in brackets, so it stays visible in a failed comparison.
    return k ? k : std::string("<") + (xmlGetNameValue(n) ? xmlGetNameValue(n) : "#") + ">";
  }
  // Labels of the nodes an enumeration designates, in order.
  std::string labels(XmlNode* enumeration) {
    EXPECT_STREQ(xmlGetNameValue(enumeration), "Enumeration");
    std::string s;
    int i = 0;
    for (XmlNode* e = xmlGetFChild(enumeration); e; e = xmlGetRSib(e), ++i) {
      EXPECT_EQ(std::string(xmlGetNameValue(e)), "e" + std::to_string(i));
      // The handle is stored as decimal text. A 32-bit number has at most 10 digits, so 16 bytes
      // hold it with its terminator.
      char handle[16];
      xmlGetData(e, handle, sizeof(handle));
      if (!s.empty()) s += ",";
      // The handle of a deleted node gives a null node and so the entry "null";
      // FindNodesAndEnumerations relies on that.
      s += label(xmlGetHandleNode(static_cast<uint32_t>(std::strtoul(handle, nullptr, 10))));
    }
    return s;
  }

  XmlContext* ctx = nullptr;
  XmlNode* doc = nullptr;
};

struct PatternCase {
  const char* start;  // label of the start node
  const char* pattern;
  const char* reached;  // labels in the order of reaching
};

class Patterns : public Search, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(Patterns, ReachInOrder) {
  const PatternCase& p = GetParam();
  XmlNode* start = at(p.start);
  ASSERT_NE(start, nullptr) << p.start;
  XmlNode* e = xmlFindMatch(start, p.pattern, ctx);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(xmlGetAttributeValue(e, "TYPE"), "InMemory XmlNodes");
  std::string got = labels(e);
  EXPECT_EQ(got, p.reached) << p.pattern;
  // From "i1,i3" this takes "i1". With a single label find() gives npos and substr keeps the whole
  // string. An empty list means no match, which label() writes as "null".
  std::string first = got.empty() ? "null" : got.substr(0, got.find(','));
  EXPECT_EQ(label(xmlFindFirstMatch(start, p.pattern)), first) << p.pattern;
  // With e as first and last node only the enumeration is deleted; it holds handles as text, so
  // the document nodes stay.
  xmlDeleteList(e, e, ctx);
}

// The case "?<line>.parent" shows how a match takes its right siblings along into the next step:
// l1 goes on with l2 and n1 and gives o1 three times, l2 with n1 gives it twice, and l3 with i1
// gives o2 twice, seven labels in all. In the "-" case i3 comes first because it lies one level
// below doc, while i1 lies two and i2 three levels down.
INSTANTIATE_TEST_SUITE_P(
    Search, Patterns,
    ::testing::Values(
        // "?" searches the subtree, the start node included, in document order.
        PatternCase{"doc", "?<item id=\"7\">", "i1,i3"}, PatternCase{"i1", "?<item>", "i1,i2"},
        PatternCase{"doc", "?<item>", "i1,i2,i3"}, PatternCase{"doc", "?.<line id=\"7\">", "l1,l3"},
        // "-" takes a whole level before going down.
        PatternCase{"doc", "-<item>", "i3,i1,i2"},
        // Consecutive name tests go down one level each.
        PatternCase{"o1", "<order><line>", "l1,l2"}, PatternCase{"doc", "<doc><order><line>", "l1,l2,l3"},
        PatternCase{"doc", "<order>", ""},
        // Steps between nodes.
        PatternCase{"o1", "right", "o2"}, PatternCase{"o1", "right.<item>", "i3"}, PatternCase{"o2", "left", "o1"},
        PatternCase{"l1", "parent", "o1"}, PatternCase{"doc", "fChild", "o1"}, PatternCase{"doc", "lChild", "i3"},
        PatternCase{"doc", "fChild.right", "o2,i3"}, PatternCase{"doc", "<doc>.lChild", "i3"},
        PatternCase{"doc", "fChild<order id=\"2\">", "o2"},
        // Each node of a range goes on: a node reached twice is listed twice.
        PatternCase{"doc", "?<line>.parent", "o1,o1,o1,o1,o1,o2,o2"},
        // "^": the node itself, then its ancestors, nearest first.
        PatternCase{"i2", "^<item>", "i2,i1"}, PatternCase{"i2", "^<doc>", "doc"},
        PatternCase{"i2", "^", "i2,i1,o2,doc"},
        // Conditions.
        PatternCase{"doc", "?<=\"open\">", "o1"}, PatternCase{"doc", "?<line no>", "l1,l2,l3"},
        PatternCase{"doc", "?<item kind=\"a b\">", "i3"}, PatternCase{"doc", "?<item kind=\"a\">", ""},
        PatternCase{"doc", "?<order id=\"1\" state=\"open\">", "o1"}, PatternCase{"doc", "?<id=\"8\">", "i2"},
        PatternCase{"doc", "?<line id=\"7\" no=\"3\">", "l3"},
        // A further name test after "?" replaces the name and adds conditions.
        PatternCase{"doc", "?<item><item id=\"8\">", "i2"}, PatternCase{"doc", "?<order>.<line>", "l1,l2,l3"},
        // Patterns that reach nothing: invalid, or without steps.
        PatternCase{"doc", "?<item id=7>", ""}, PatternCase{"doc", "?<item id==\"7\">", ""},
        PatternCase{"doc", "?<item id=\"7>", ""}, PatternCase{"doc", "?<item \"7\">", ""}, PatternCase{"doc", "", ""},
        PatternCase{"doc", "xyz", ""}, PatternCase{"doc", "rightx", ""},
        // Other characters are ignored.
        PatternCase{"o1", " r i g h t right", "o2"}),
    [](const ::testing::TestParamInfo<PatternCase>& info) {
      // "3_from_o1_right_item": index, start and the pattern's letters.
      std::string name = std::to_string(info.index) + "_from_" + info.param.start + "_";
      // Test names may hold only letters, digits and underscores, so a run of other characters
      // becomes one underscore. name already ends in an underscore here, so back() is valid. The
      // case "?<item>" from i1 is named "1_from_i1_item_".
      for (const char* p = info.param.pattern; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
          name += *p;
        else if (name.back() != '_')
          name += '_';
      // "?<item>" and "-<item>" from doc both end in "from_doc_item_"; the index in front keeps
      // the names unique, as gtest requires.
      return name;
    });

TEST_F(Search, FindFirstByName) {
  XmlNode* i1 = at("i1");
  EXPECT_EQ(xmlFindFirst(i1, "item"), i1);  // the node itself first
  EXPECT_EQ(label(xmlFindFirst(doc, "item")), "i1");
  EXPECT_EQ(label(xmlFindFirst(doc, "note")), "n1");
  EXPECT_EQ(xmlFindFirst(doc, "none"), nullptr);
  // With a null last node the range runs from o1 to the end of its siblings. The subtrees are
  // searched in document order, so i1 inside o2 comes before i3.
  EXPECT_EQ(label(xmlFindFirstInList(at("o1"), nullptr, "item")), "i1");
  EXPECT_EQ(label(xmlFindFirstInList(at("o1"), at("o1"), "item")), "null");
  EXPECT_EQ(xmlFindFirst(nullptr, "item"), nullptr);
  // Without "?" the name test applies to the listed nodes themselves and not to their subtrees, so
  // i1 is passed over and i3 is found.
  EXPECT_EQ(label(xmlFindFirstMatchInList(at("o1"), nullptr, "<item>")), "i3");
}

TEST_F(Search, FindNodesAndEnumerations) {
  int32_t count = -1;
  XmlNode* e = xmlFindNodes(doc, "line", 0, &count, ctx);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(labels(e), "l1,l2,l3");
  e = xmlFindNodes(doc, "line", 2, &count, ctx);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(labels(e), "l1,l2");
  // Here no match gives a null pointer, and count is set to 0 instead of keeping its 2;
  // xmlFindMatch below gives a childless enumeration instead.
  EXPECT_EQ(xmlFindNodes(doc, "none", 0, &count, ctx), nullptr);
  EXPECT_EQ(count, 0);
  // No match: the enumeration comes back without children.
  e = xmlFindMatch(doc, "?<none>", ctx);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(xmlGetNumChilds(e), 0);
  EXPECT_EQ(xmlFindMatch(nullptr, "?", ctx), nullptr);
  // Five matches, two wanted.
  XmlNode* r = xmlNewElement("r", nullptr, ctx);
  for (int i = 0; i < 5; ++i) xmlNewElement("m", r, ctx);
  e = xmlFindNodes(r, "m", 2, &count, ctx);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(xmlGetNumChilds(e), 2);
  // The handles name nodes only while they live.
  XmlNode* l2 = at("l2");
  e = xmlFindNodes(l2, "line", 0, nullptr, ctx);
  // The enumeration is a tree of its own with the handle as text, so it outlives l2 and only its
  // handle goes dead.
  xmlDeleteList(l2, l2, ctx);
  EXPECT_EQ(labels(e), "null");
}

// The result has three layers: an outer enumeration, one child for each sibling list with matches,
// and below that child an inner enumeration with the handles. labels() reads the inner layer,
// hence the extra xmlGetFChild calls. count is of nodes, not groups.
TEST_F(Search, SiblingGroups) {
  int32_t count = 0;
  XmlNode* e = xmlFindSetOfSiblingNodes(doc, "line", 0, &count, ctx);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(xmlGetAttributeValue(e, "TYPE"), "Enumeration");
  ASSERT_EQ(xmlGetNumChilds(e), 2);
  XmlNode* g1 = xmlGetFChild(e);
  XmlNode* g2 = xmlGetRSib(g1);
  EXPECT_STREQ(xmlGetNameValue(g1), "e2");  // level of the sibling list
  EXPECT_STREQ(xmlGetNameValue(g2), "e2");
  EXPECT_STREQ(xmlGetAttributeValue(xmlGetFChild(g1), "TYPE"), "InMemory XmlNodeId");
  EXPECT_EQ(labels(xmlGetFChild(g1)), "l1,l2");
  EXPECT_EQ(labels(xmlGetFChild(g2)), "l3");
  e = xmlFindSetOfSiblingNodes(doc, "line", 2, &count, ctx);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(xmlGetNumChilds(e), 1);
  // From a node, its siblings to the right are level 0.
  e = xmlFindSetOfSiblingNodes(at("o1"), "item", 0, &count, ctx);
  // i1 and i2 lie inside o2 and count as well, but the first group is the one at the start level,
  // with i3.
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(xmlGetNameValue(xmlGetFChild(e)), "e0");
  EXPECT_EQ(labels(xmlGetFChild(xmlGetFChild(e))), "i3");
  EXPECT_EQ(xmlFindSetOfSiblingNodes(doc, "none", 0, &count, ctx), nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(Search, PatternLimits) {
  XmlNode* i1 = at("i1");
  // 64 steps are allowed, 65 are not.
  std::string steps;
  // Each round goes down to i2 and back, so 32 rounds make 64 steps and end on i1. The 65th step
  // would lead to i2, which exists, so null points to the limit.
  for (int i = 0; i < 32; ++i) steps += "fChild.parent.";
  EXPECT_EQ(xmlFindFirstMatch(i1, steps.c_str()), i1);
  EXPECT_EQ(xmlFindFirstMatch(i1, (steps + "fChild").c_str()), nullptr);
  // 64 conditions, not 65.
  std::string conditions = "<item";
  for (int i = 0; i < 64; ++i) conditions += " id";
  EXPECT_EQ(xmlFindFirstMatch(i1, (conditions + ">").c_str()), i1);
  EXPECT_EQ(xmlFindFirstMatch(i1, (conditions + " id>").c_str()), nullptr);
  // Attribute names below 1,024 bytes, element names below 256.
  std::string n1023(1023, 'a');
  std::string n1024(1024, 'b');
  xmlSetAttribute(i1, n1023.c_str(), "v", ctx);
  // The two names use different letters: 1,024 times "a", cut short by one byte, would match n1023
  // and hide the refusal.
  xmlSetAttribute(i1, n1024.c_str(), "v", ctx);
  EXPECT_EQ(xmlFindFirstMatch(i1, ("<item " + n1023 + ">").c_str()), i1);
  EXPECT_EQ(xmlFindFirstMatch(i1, ("<item " + n1024 + ">").c_str()), nullptr);
  EXPECT_EQ(xmlFindFirstMatch(i1, ("<item " + n1023 + "=\"v\">").c_str()), i1);
  XmlNode* n = xmlNewElement(std::string(255, 'e').c_str(), nullptr, ctx);
  EXPECT_EQ(xmlFindFirstMatch(n, ("<" + std::string(255, 'e') + ">").c_str()), n);
  xmlSetName(n, std::string(256, 'e').c_str(), ctx);
  EXPECT_EQ(xmlFindFirstMatch(n, ("<" + std::string(256, 'e') + ">").c_str()), nullptr);
  // At most 2,048 bytes of names and values in all.
  xmlSetName(n, "x", ctx);
  // Each name alone is below 1,024 bytes. With "x", a and b come to 1,801 bytes and pass; c makes
  // it 2,701, so the total is what refuses the last pattern.
  std::string a(900, 'a'), b(900, 'b'), c(900, 'c');
  for (const std::string* s : {&a, &b, &c}) xmlSetAttribute(n, s->c_str(), "", ctx);
  EXPECT_EQ(xmlFindFirstMatch(n, ("<x " + a + " " + b + ">").c_str()), n);
  EXPECT_EQ(xmlFindFirstMatch(n, ("<x " + a + " " + b + " " + c + ">").c_str()), nullptr);
}

// Comparison: two small trees per case.
struct CmpCase {
  const char* name;
  const char* a;
  const char* b;
  // 0 compares all levels, 1 just the listed nodes, 2 their children as well.
  int depth;
  int flags;
  int result;
};

class Compare : public Search, public ::testing::WithParamInterface<CmpCase> {};

TEST_P(Compare, Ranges) {
  const CmpCase& c = GetParam();
  char error[XML_ERROR_TEXT_SIZE];
  XmlNode* a = xmlReadFromBuffer(c.a, static_cast<int32_t>(std::strlen(c.a)), error, ctx, nullptr);
  XmlNode* b = xmlReadFromBuffer(c.b, static_cast<int32_t>(std::strlen(c.b)), error, ctx, nullptr);
  ASSERT_TRUE(a && b) << error;
  // Each document's root: compare the roots' child lists as ranges.
  XmlNode* ra = xmlGetFChild(a);
  XmlNode* rb = xmlGetFChild(b);
  EXPECT_EQ(xmlListCmp(ra, nullptr, rb, nullptr, c.depth, c.flags), c.result);
  // Level-first changes the order of the walk; whether two ranges are equal must not depend on it.
  EXPECT_EQ(xmlListCmp(ra, nullptr, rb, nullptr, c.depth, c.flags | XML_CMP_LEVEL_FIRST), c.result);
}

// Levels count from the children of r. In DepthTwoNotGrandchildren a is level 1, b level 2 and the
// texts t and u level 3, so depth 2 finds no difference. The flags leave out texts or attributes
// but not names or node types: Name and Type still expect 1. In SecondPairDiffers the walk has to
// come back up from the equal first pair and go down into c.
INSTANTIATE_TEST_SUITE_P(
    Search, Compare,
    ::testing::Values(
        CmpCase{"Equal", "<r><a x=\"1\"><b>t</b></a><c/></r>", "<r><a x=\"1\"><b>t</b></a><c/></r>", 0, 0, 0},
        CmpCase{"DataDiffers", "<r><a><b>t</b></a></r>", "<r><a><b>u</b></a></r>", 0, 0, 1},
        CmpCase{"DataIgnored", "<r><a><b>t</b></a></r>", "<r><a><b>u</b></a></r>", 0, XML_CMP_NO_DATA, 0},
        CmpCase{"DepthOneSeesNoChildren", "<r><a><b>t</b></a></r>", "<r><a><c/></a></r>", 1, 0, 0},
        CmpCase{"DepthTwoSeesChildren", "<r><a><b>t</b></a></r>", "<r><a><c/></a></r>", 2, 0, 1},
        CmpCase{"DepthTwoNotGrandchildren", "<r><a><b>t</b></a></r>", "<r><a><b>u</b></a></r>", 2, 0, 0},
        CmpCase{"AttributeValue", "<r><a x=\"1\"/></r>", "<r><a x=\"2\"/></r>", 0, 0, 1},
        CmpCase{"AttributeOrder", "<r><a x=\"1\" y=\"2\"/></r>", "<r><a y=\"2\" x=\"1\"/></r>", 0, 0, 1},
        CmpCase{"AttributesIgnored", "<r><a x=\"1\"/></r>", "<r><a y=\"2\" z=\"\"/></r>", 0, XML_CMP_NO_ATTRIBUTES, 0},
        CmpCase{"Name", "<r><a/></r>", "<r><b/></r>", 0, XML_CMP_NO_DATA | XML_CMP_NO_ATTRIBUTES, 1},
        CmpCase{"Type", "<r><a/></r>", "<r>a</r>", 0, XML_CMP_NO_DATA, 1},
        CmpCase{"ProcessingInstruction", "<r><?p x?></r>", "<r><?p y?></r>", 0, 0, 1},
        CmpCase{"Longer", "<r><a/><b/></r>", "<r><a/></r>", 0, 0, 1},
        CmpCase{"Shorter", "<r><a/></r>", "<r><a/><b/></r>", 0, 0, 1},
        CmpCase{"EmptyAgainstChildren", "<r><a/></r>", "<r><a><b/></a></r>", 0, 0, 1},
        CmpCase{"SecondPairDiffers", "<r><a><b/></a><c><d/></c></r>", "<r><a><b/></a><c><e/></c></r>", 0, 0, 1}),
    [](const ::testing::TestParamInfo<CmpCase>& info) { return std::string(info.param.name); });

TEST_F(Search, CompareRangeArguments) {
  XmlNode* o1 = at("o1");
  XmlNode* o2 = at("o2");
  EXPECT_EQ(xmlListCmp(o1, o1, o1, o1, 0, 0), 0);
  EXPECT_EQ(xmlListCmp(o1, o1, o2, o2, 1, XML_CMP_NO_ATTRIBUTES), 0);
  // One level further down the children differ: line, line, note against line, item.
  EXPECT_EQ(xmlListCmp(o1, o1, o2, o2, 2, XML_CMP_NO_ATTRIBUTES), 1);
  EXPECT_EQ(xmlListCmp(nullptr, nullptr, o1, o1, 0, 0), -1);
  EXPECT_EQ(xmlListCmp(o2, o1, o1, o1, 0, 0), -1);  // o1 is not right of o2
  XmlNode* gone = xmlNewElement("g", nullptr, ctx);
  xmlDeleteList(gone, gone, ctx);
  EXPECT_EQ(xmlListCmp(gone, gone, o1, o1, 0, 0), -1);
}

}  // namespace
