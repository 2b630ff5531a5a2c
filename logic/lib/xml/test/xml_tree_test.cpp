// Node trees: contexts, node making and deleting, handles of deleted nodes
// and contexts, moving and copying ranges, names, data and attributes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "logic/lib/xml/xml.h"

namespace {

// Gives each test an empty context of its own and helpers that build elements in it and read trees
// back as text: names() for one sibling list, data() for the text below a node. What a test leaves
// in ctx goes with it in TearDown; tests that make a second context delete it themselves.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = xmlCreateContext(0);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override { xmlDeleteContext(ctx); }

  // Element with data children, for quick trees: "a" with children b, c, d.
  XmlNode* element(const char* name, XmlNode* parent = nullptr) { return xmlNewElement(name, parent, ctx); }

  // Starts at the given node and goes right, so from a middle node it lists just the rest. Nodes
  // without a name, such as data, appear as "#".
  static std::string names(XmlNode* first) {
    std::string s;
    for (XmlNode* n = first; n; n = xmlGetRSib(n)) {
      if (!s.empty()) s += ",";
      const char* name = xmlGetNameValue(n);
      s += name ? name : "#";
    }
    return s;
  }
  static std::string data(XmlNode* n) {
    char buf[256];
    EXPECT_EQ(xmlGetData(n, buf, sizeof(buf)), 0);
    return buf;
  }

  XmlContext* ctx = nullptr;
};

TEST_F(Tree, NodesLinkAsLastChildrenAndReportTheirTypes) {
  XmlNode* a = element("a");
  XmlNode* b = element("b", a);
  XmlNode* d = xmlNewData("text", a, ctx);
  XmlNode* pi = xmlNewNode("target data", a, ctx, XML_TYPE_PI);
  XmlNode* dtd = xmlNewNode("doc", nullptr, ctx, XML_TYPE_DTD);
  ASSERT_TRUE(a && b && d && pi && dtd);
  EXPECT_EQ(xmlGetType(a), XML_TYPE_ELEMENT);
  EXPECT_EQ(xmlGetType(d), XML_TYPE_DATA);
  EXPECT_EQ(xmlGetType(pi), XML_TYPE_PI);
  EXPECT_EQ(xmlGetType(dtd), XML_TYPE_DTD);
  EXPECT_EQ(xmlGetFChild(a), b);
  EXPECT_EQ(xmlGetLChild(a), pi);
  EXPECT_EQ(xmlGetParent(d), a);
  EXPECT_EQ(xmlGetLSib(d), b);
  EXPECT_EQ(xmlGetRSib(d), pi);
  EXPECT_EQ(xmlGetNumChilds(a), 3);
  EXPECT_EQ(xmlGetNameValue(d), nullptr);  // data-like nodes have no name
  EXPECT_EQ(xmlGetFChild(d), nullptr);
}

TEST_F(Tree, RefusedNewNodesLeaveTheFreeListAsItWas) {
  // A fresh context hands out the nodes of its first block in order.
  XmlNode* a = element("a");
  XmlNode* d = xmlNewData("x", a, ctx);
  // Fatal, because the check against d + 1 below has a meaning only if nodes are handed out one
  // after the other in memory.
  ASSERT_EQ(d, a + 1);
  EXPECT_EQ(xmlNewNode("x", a, ctx, 5), nullptr);
  EXPECT_EQ(xmlNewNode("x", a, ctx, 0), nullptr);
  EXPECT_EQ(xmlNewElement("x", d, ctx), nullptr);  // a data node is no parent
  EXPECT_EQ(xmlNewElement("x", a, nullptr), nullptr);
  // The four refused calls used up no node: the next element gets the slot right after d. Had one
  // of them kept a node, n would lie further on.
  EXPECT_EQ(element("n"), d + 1);
  EXPECT_EQ(xmlGetNumChilds(a), 1);
}

TEST_F(Tree, DeletedNodesAndDeletedContextsAreRefused) {
  XmlNode* a = element("a");
  XmlNode* b = element("b", a);
  xmlNewData("t", b, ctx);
  uint32_t hb = xmlGetNodeHandle(b);
  ASSERT_NE(hb, 0u);
  EXPECT_EQ(xmlGetHandleNode(hb), b);
  EXPECT_EQ(xmlDeleteList(b, b, ctx), 0);
  EXPECT_EQ(xmlValidNode(b), 0);
  EXPECT_EQ(xmlGetHandleNode(hb), nullptr);
  EXPECT_EQ(xmlGetType(b), -1);
  EXPECT_EQ(xmlGetDataLength(b), -1);
  EXPECT_EQ(xmlSetAttribute(b, "x", "1", ctx), -1);
  EXPECT_EQ(xmlGetNumChilds(a), 0);

  // Handles and pointers of a deleted context: refused without reading it.
  XmlContext* other = xmlCreateContext(0);
  XmlNode* o = xmlNewElement("o", nullptr, other);
  XmlNode* oc = xmlNewData("c", o, other);
  uint32_t ho = xmlGetNodeHandle(o);
  uint32_t hoc = xmlGetNodeHandle(oc);
  ASSERT_TRUE(ho && hoc && ho != hoc);
  xmlDeleteContext(other);
  EXPECT_EQ(xmlGetHandleNode(ho), nullptr);
  EXPECT_EQ(xmlGetHandleNode(hoc), nullptr);
  EXPECT_EQ(xmlValidNode(o), 0);
  EXPECT_EQ(xmlGetType(o), -1);
  EXPECT_EQ(xmlGetNameValue(o), nullptr);
  // A fresh context reusing the memory does not revive the old handles.
  XmlContext* third = xmlCreateContext(0);
  for (int i = 0; i < 300; ++i) xmlGetNodeHandle(xmlNewElement("n", nullptr, third));
  EXPECT_EQ(xmlGetHandleNode(ho), nullptr);
  xmlDeleteContext(third);
  // Handles are positive 32-bit numbers and garbage is refused.
  EXPECT_LT(hb, 0x80000000u);
  // The last value is the former handle of b with one high bit flipped; a number close to a once
  // valid handle is refused just like 0.
  for (uint32_t h : {0u, 1u, 0xFFFFFFFFu, 0x7FFFFFFFu, hb ^ 0x01000000u}) EXPECT_EQ(xmlGetHandleNode(h), nullptr);
  // An address 8 bytes into the live node a is not the start of a node, so pointing into a node's
  // memory is not enough to be valid.
  EXPECT_EQ(xmlValidNode(reinterpret_cast<XmlNode*>(reinterpret_cast<char*>(a) + 8)), 0);
  EXPECT_EQ(xmlValidNode(nullptr), 0);
}

TEST_F(Tree, NodesOfAnotherContextAreNotLinkedOrDeletedThroughThisOne) {
  XmlContext* other = xmlCreateContext(0);
  XmlNode* a = element("a");
  XmlNode* o = xmlNewElement("o", nullptr, other);
  EXPECT_EQ(xmlNewElement("x", o, ctx), nullptr);
  EXPECT_EQ(xmlDeleteList(o, o, ctx), -1);
  // The move functions take no context, so the refusal rests on the contexts the two nodes belong
  // to.
  EXPECT_EQ(xmlMoveListAndAppendToChildList(o, o, a), nullptr);
  EXPECT_EQ(xmlSetName(o, "p", ctx), -1);
  // Copying between contexts is fine.
  xmlNewDataElement("k", "v", o, other);
  XmlNode* copy = xmlDupListAndAppendToChildList(o, o, a, ctx);
  ASSERT_NE(copy, nullptr);
  // Deleted before the copy is read: the copy must have its nodes and texts in ctx and share
  // nothing with the source.
  xmlDeleteContext(other);
  EXPECT_EQ(data(copy), "v");
  EXPECT_EQ(xmlGetParent(copy), a);
}

TEST_F(Tree, ManyNodesAcrossBlocksAndTextSharing) {
  XmlNode* root = element("root");
  std::vector<XmlNode*> kids;
  for (int i = 0; i < 25000; ++i) {
    char text[32];
    // The texts repeat every 1,000 nodes, so 25,000 nodes have 1,000 different values; the last
    // one, number 24999, gets 999.
    std::snprintf(text, sizeof(text), "value %d", i % 1000);
    kids.push_back(xmlNewDataElement("item", text, root, ctx));
    ASSERT_NE(kids.back(), nullptr);
  }
  EXPECT_EQ(xmlGetNumChilds(root), 25000);
  EXPECT_EQ(data(kids[24999]), "value 999");
  // Equal names share one text.
  EXPECT_EQ(xmlGetNameValue(kids[0]), xmlGetNameValue(kids[24999]));
  // Delete every other one, then reuse the nodes.
  for (int i = 0; i < 25000; i += 2) ASSERT_EQ(xmlDeleteList(kids[i], kids[i], ctx), 0);
  EXPECT_EQ(xmlGetNumChilds(root), 12500);
  for (int i = 0; i < 12500; ++i) ASSERT_NE(xmlNewData("again", root, ctx), nullptr);
  EXPECT_EQ(xmlGetNumChilds(root), 25000);
  std::string long_text(5000, 'L');
  XmlNode* big = xmlNewData(long_text.c_str(), root, ctx);
  char buf[6000];
  ASSERT_EQ(xmlGetData(big, buf, sizeof(buf)), 0);
  EXPECT_EQ(std::string(buf), long_text);
}

TEST_F(Tree, DeepTreesNeedNoDeepRecursion) {
  XmlNode* top = element("top");
  XmlNode* n = top;
  // Each element becomes the child of the one before, 200,000 levels down. A walk that called
  // itself once per level would nest as deep, which can exhaust the stack; reading, copying,
  // comparing, searching and deleting all have to pass over this chain.
  for (int i = 0; i < 200000; ++i) n = element("d", n);
  xmlNewData("leaf", n, ctx);
  EXPECT_EQ(xmlGetDataLength(top), 4);
  XmlNode* copy = xmlDupList(top, top, ctx);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(xmlListCmp(top, top, copy, copy, 0, 0), 0);
  EXPECT_EQ(xmlFindFirst(copy, "nothing"), nullptr);
  EXPECT_EQ(xmlDeleteList(top, top, ctx), 0);
  EXPECT_EQ(xmlDeleteList(copy, copy, ctx), 0);
}

TEST_F(Tree, AttributesReplaceKeepOrderAndCopyBounded) {
  XmlNode* a = element("a");
  EXPECT_EQ(xmlSetAttribute(a, "x", "1", ctx), 0);
  EXPECT_EQ(xmlSetAttribute(a, "y", "2", ctx), 0);
  // Setting x again changes its value in place, so the count stays 2 and x stays ahead of y.
  EXPECT_EQ(xmlSetAttribute(a, "x", "3", ctx), 0);
  EXPECT_EQ(xmlGetNumAttributes(a), 2);
  EXPECT_STREQ(xmlGetAttributeValue(a, "x"), "3");
  // Positions count from 1, and 0 is taken like 1; past the last attribute the result is null.
  EXPECT_STREQ(xmlGetAttributeNameValue(a, 0), "x");
  EXPECT_STREQ(xmlGetAttributeNameValue(a, 1), "x");
  EXPECT_STREQ(xmlGetAttributeNameValue(a, 2), "y");
  EXPECT_EQ(xmlGetAttributeNameValue(a, 3), nullptr);
  char buf[4] = {'?', '?', '?', '?'};
  EXPECT_EQ(xmlGetAttributeName(a, 2, buf, 4), 0);
  EXPECT_EQ(std::string(buf, 4), std::string("y\0\0\0", 4));  // rest zero-filled
  EXPECT_EQ(xmlSetAttribute(a, "long", "abcdef", ctx), 0);
  // Returns 0 although only four of the six characters fit, so the result does not tell a cut
  // value from a whole one, and buf must not be read as a terminated string.
  EXPECT_EQ(xmlGetAttribute(a, "long", buf, 4), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");  // no terminator when it does not fit
  EXPECT_EQ(xmlGetAttribute(a, "none", buf, 4), -1);
  EXPECT_EQ(xmlDeleteAttribute(a, "x", ctx), 0);
  EXPECT_EQ(xmlDeleteAttribute(a, "x", ctx), 0);  // none left: still 0
  EXPECT_EQ(xmlGetNumAttributes(a), 2);
  XmlNode* d = xmlNewData("t", a, ctx);
  EXPECT_EQ(xmlSetAttribute(d, "x", "1", ctx), -1);
  EXPECT_EQ(xmlSetName(d, "n", ctx), -1);
  EXPECT_EQ(xmlSetData(a, "n", ctx), -1);
  EXPECT_EQ(xmlSetName(a, "renamed", ctx), 0);
  EXPECT_STREQ(xmlGetNameValue(a), "renamed");
  EXPECT_EQ(xmlSetData(d, "changed", ctx), 0);
  EXPECT_EQ(data(d), "changed");
  char name[3];
  EXPECT_EQ(xmlGetName(a, name, 3), 0);
  EXPECT_EQ(std::string(name, 3), "ren");
  EXPECT_EQ(xmlGetName(d, name, 3), -1);
}

TEST_F(Tree, SiblingCounts) {
  XmlNode* p = element("p");
  XmlNode* mid = nullptr;
  for (int i = 0; i < 6; ++i) {
    XmlNode* n = element("s", p);
    // The third of six: two to the left, three to the right, and xmlGetNumSib leaves out the node
    // itself.
    if (i == 2) mid = n;
  }
  EXPECT_EQ(xmlGetNumSib(mid), 5);
  EXPECT_EQ(xmlGetNumLSib(mid), 2);
  EXPECT_EQ(xmlGetNumRSib(mid), 3);
  EXPECT_EQ(xmlGetNumSib(nullptr), 0);
}

TEST_F(Tree, TextContentOfElements) {
  // a holds data "a", an element holding "c", data "b".
  XmlNode* e = element("e");
  xmlNewData("a", e, ctx);
  xmlNewDataElement("inner", "c", e, ctx);
  xmlNewData("b", e, ctx);
  // The pieces of text are joined by one space, also across the nested element: three letters and
  // two spaces make the 5 below.
  EXPECT_EQ(data(e), "a c b");
  EXPECT_EQ(xmlGetDataLength(e), 5);
  char small[4];
  // Three characters and a terminator: unlike xmlGetAttribute, xmlGetData ends a cut text with a
  // null.
  EXPECT_EQ(xmlGetData(e, small, 4), 0);
  EXPECT_STREQ(small, "a c");
  // Data elements by name: spaces inside one child, none between children.
  XmlNode* r = element("r");
  XmlNode* k1 = element("k", r);
  xmlNewData("x", k1, ctx);
  xmlNewData("y", k1, ctx);
  xmlNewDataElement("other", "zz", r, ctx);
  xmlNewDataElement("k", "w", r, ctx);
  char buf[32];
  EXPECT_EQ(xmlGetDataElement(r, "k", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "x yw");
  // The text "x yw" has 4 characters, so this length can be larger than what xmlGetDataElement
  // delivers and is not an exact count.
  EXPECT_EQ(xmlGetDataElementLength(r, "k"), 5);  // counts a separator between children too
  EXPECT_EQ(xmlGetDataElement(r, "none", buf, sizeof(buf)), -1);
  EXPECT_EQ(xmlGetDataElementLength(r, "none"), -1);
  EXPECT_EQ(xmlGetDataElementLength(k1, "x"), -1);
}

TEST_F(Tree, RewriteDataElement) {
  XmlNode* r = element("r");
  EXPECT_EQ(xmlRewriteDataElement(r, "v", "1", ctx), 0);  // no child: appended
  ASSERT_EQ(xmlGetNumChilds(r), 1);
  EXPECT_EQ(data(xmlGetFChild(r)), "1");
  // A child with an element, data nodes and a processing instruction keeps
  // only its first data node, with the new text.
  XmlNode* v = xmlGetFChild(r);
  element("junk", v);
  xmlNewData("2", v, ctx);
  xmlNewNode("p q", v, ctx, XML_TYPE_PI);
  XmlNode* empty = element("v", r);
  // Both matches are rewritten: v has children, so the walk goes on after it and reaches empty,
  // which has none and gets a new data node. In v the node with "1" is kept and changed, while
  // junk, "2" and the processing instruction are removed.
  EXPECT_EQ(xmlRewriteDataElement(r, "v", "new", ctx), 0);
  EXPECT_EQ(xmlGetNumChilds(v), 1);
  EXPECT_EQ(data(v), "new");
  EXPECT_EQ(data(empty), "new");  // a match without children gets the text too
  EXPECT_EQ(xmlGetNumChilds(r), 2);
  // An element without children gets one at once, and the walk ends there.
  XmlNode* r2 = element("r2");
  XmlNode* first = element("v", r2);
  XmlNode* second = xmlNewDataElement("v", "old", r2, ctx);
  EXPECT_EQ(xmlRewriteDataElement(r2, "v", "n", ctx), 0);
  EXPECT_EQ(data(first), "n");
  EXPECT_EQ(data(second), "old");
  EXPECT_EQ(xmlRewriteDataElement(nullptr, "v", "n", ctx), -1);
}

TEST_F(Tree, DataAndContentTypes) {
  XmlNode* e = element("e");
  char buf[64];
  // A missing dt gives the same code as "string"; the text in buf tells the two apart.
  EXPECT_EQ(xmlGetDt(e, buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "XML attribute 'dt=' not specified");
  // Values are matched exactly, including case: "ui4" gives 7, "UI4" gives 0. "i4" and "int" share
  // code 6.
  struct {
    const char* value;
    int code;
  } table[] = {{"string", 1},   {"i1", 2},          {"ui1", 3},          {"i2", 4},    {"ui2", 5},   {"i4", 6},
               {"int", 6},      {"ui4", 7},         {"i8", 8},           {"ui8", 9},   {"r4", 10},   {"r8", 11},
               {"boolean", 12}, {"dateTime", 13},   {"dateTime.tz", 14}, {"date", 15}, {"time", 16}, {"time.tz", 17},
               {"fixed", 18},   {"bin.base64", 19}, {"xml.node", 20},    {"UI4", 0},   {"", 0}};
  for (const auto& t : table) {
    xmlSetAttribute(e, "dt", t.value, ctx);
    EXPECT_EQ(xmlGetDt(e, buf, sizeof(buf)), t.code) << t.value;
    // buf gets the attribute's own text even when the code is 0, whereas the data node below gets
    // a message with that same code.
    EXPECT_STREQ(buf, t.value);
  }
  XmlNode* d = xmlNewData("x", e, ctx);
  EXPECT_EQ(xmlGetDt(d, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "Invalid XML node");
  EXPECT_EQ(xmlGetCt(e), 0);
  xmlSetAttribute(e, "ct", "array", ctx);
  EXPECT_EQ(xmlGetCt(e), 1);
  xmlSetAttribute(e, "ct", "elements", ctx);
  EXPECT_EQ(xmlGetCt(e), 2);
  xmlSetAttribute(e, "ct", "other", ctx);
  // An unknown ct, a missing one and a node that is no element all give 0.
  EXPECT_EQ(xmlGetCt(e), 0);
  EXPECT_EQ(xmlGetCt(d), 0);
}

// Five places to link a moved or copied range: checked on the same tree.
struct PlaceCase {
  // Also chooses the target: a name with "ChildList" in it passes the parent t, the others the
  // sibling t1.
  const char* name;
  XmlNode* (*move)(XmlNode*, XmlNode*, XmlNode*);
  XmlNode* (*dup)(XmlNode*, XmlNode*, XmlNode*, XmlContext*);
  const char* children_of_t;  // names of t's children after the operation
};

class Places : public Tree, public ::testing::WithParamInterface<PlaceCase> {};

// a, t, z are top-level; t holds t1, t2; the range is b, c of a list b, c, d.
TEST_P(Places, MoveAndDupLinkAtThePlace) {
  const PlaceCase& pc = GetParam();
  // The tree is built anew for the move and for the copy, since the move takes b and c out of src.
  for (bool copy : {false, true}) {
    XmlNode* a = element("a");
    XmlNode* t = element("t");
    xmlMoveListAndAdd(t, t, a);
    XmlNode* z = element("z");
    xmlMoveListAndAdd(z, z, t);
    XmlNode* t1 = element("t1", t);
    element("t2", t);
    XmlNode* src = element("src");
    XmlNode* b = element("b", src);
    XmlNode* c = element("c", src);
    element("d", src);
    XmlNode* target = std::string(pc.name).find("ChildList") != std::string::npos ? t : t1;
    XmlNode* r = copy ? pc.dup(b, c, target, ctx) : pc.move(b, c, target);
    ASSERT_NE(r, nullptr) << pc.name;
    // The result is the first node of the linked range: b itself after a move, its copy after a
    // dup.
    EXPECT_STREQ(xmlGetNameValue(r), "b");
    EXPECT_EQ(names(xmlGetFChild(t)), pc.children_of_t) << pc.name << " copy " << copy;
    EXPECT_EQ(xmlGetParent(r), t);
    EXPECT_EQ(names(xmlGetFChild(src)), copy ? "b,c,d" : "d");
    EXPECT_EQ(names(a), "a,t,z");
    xmlDeleteList(a, nullptr, ctx);
    xmlDeleteList(src, src, ctx);
  }
}

// Insert puts b and c before t1, Add right after it and Append at the end of t1's list. The two
// ChildList cases start from the parent instead and give the front and the end, so their results
// equal those of Insert and Append.
INSTANTIATE_TEST_SUITE_P(Tree, Places,
                         ::testing::Values(PlaceCase{"Insert", xmlMoveListAndInsert, xmlDupListAndInsert, "b,c,t1,t2"},
                                           PlaceCase{"Add", xmlMoveListAndAdd, xmlDupListAndAdd, "t1,b,c,t2"},
                                           PlaceCase{"Append", xmlMoveListAndAppend, xmlDupListAndAppend, "t1,t2,b,c"},
                                           PlaceCase{"InsertInChildList", xmlMoveListAndInsertInChildList,
                                                     xmlDupListAndInsertInChildList, "b,c,t1,t2"},
                                           PlaceCase{"AppendToChildList", xmlMoveListAndAppendToChildList,
                                                     xmlDupListAndAppendToChildList, "t1,t2,b,c"}),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST_F(Tree, RangesWithOpenEndsAndTopLevelLists) {
  XmlNode* p = element("p");
  XmlNode* b = element("b", p);
  XmlNode* c = element("c", p);
  XmlNode* d = element("d", p);
  // Null first: from the first sibling; null last: to the end.
  XmlNode* moved = xmlMoveList(nullptr, c);
  EXPECT_EQ(moved, b);
  EXPECT_EQ(names(moved), "b,c");
  EXPECT_EQ(xmlGetParent(b), nullptr);
  EXPECT_EQ(names(xmlGetFChild(p)), "d");
  // Append to a top-level list walks to its end.
  XmlNode* e = element("e", p);
  EXPECT_EQ(xmlMoveListAndAppend(e, nullptr, b), e);
  EXPECT_EQ(names(b), "b,c,e");
  EXPECT_EQ(xmlDeleteList(nullptr, nullptr, ctx), -1);
  EXPECT_EQ(xmlMoveList(nullptr, nullptr), nullptr);
  // A last node not to the right of first is no range.
  EXPECT_EQ(xmlMoveList(e, b), nullptr);
  // d is still a child of p while b is in the top-level list, so no walk to the right leads from
  // one to the other.
  EXPECT_EQ(xmlDeleteList(d, b, ctx), -1);
  EXPECT_EQ(xmlDeleteList(nullptr, c, ctx), 0);  // b and c; e stays
  EXPECT_EQ(xmlValidNode(b), 0);
  EXPECT_EQ(xmlValidNode(e), 1);
  // The deletion also clears e's link to the deleted c; e is now the first of its list.
  EXPECT_EQ(xmlGetLSib(e), nullptr);
}

TEST_F(Tree, MovingIntoItselfIsRefusedAndChangesNothing) {
  XmlNode* p = element("p");
  XmlNode* a = element("a", p);
  XmlNode* b = element("b", p);
  XmlNode* inner = element("inner", b);
  XmlNode* deeper = element("deeper", inner);
  EXPECT_EQ(xmlMoveListAndAppendToChildList(a, b, deeper), nullptr);
  EXPECT_EQ(xmlMoveListAndInsert(a, b, b), nullptr);
  EXPECT_EQ(xmlMoveListAndAdd(nullptr, b, inner), nullptr);  // effective range a..b
  // The checks have to come before the first link is changed, or a refused move would leave the
  // tree half taken apart.
  EXPECT_EQ(names(xmlGetFChild(p)), "a,b");
  EXPECT_EQ(xmlGetParent(deeper), inner);
  // The parent itself is outside the range: allowed.
  EXPECT_EQ(xmlMoveListAndAppendToChildList(a, a, b), a);
  EXPECT_EQ(names(xmlGetFChild(b)), "inner,a");
  // Copying a range under itself is fine: the copy is made first.
  XmlNode* copy = xmlDupListAndAppendToChildList(b, b, deeper, ctx);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(xmlGetParent(copy), deeper);
  // The copy holds inner and a, as b did before the copy was linked below it; the copy does not
  // contain itself.
  EXPECT_EQ(names(xmlGetFChild(copy)), "inner,a");
  XmlNode* d = xmlNewData("x", p, ctx);
  EXPECT_EQ(xmlMoveListAndAppendToChildList(deeper, deeper, d), nullptr);  // a data node takes no children
}

// The tracer is a plain function without an argument for the caller's data, so it collects in a
// variable outside the test.
std::vector<std::string> traced;
void trace(int level, const char* format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::string s(line);
  // Skips the 7 characters of "action " and takes the word up to the next space. In a line
  // starting "action NewElement id" that space is at position 17, so 10 characters are kept.
  traced.push_back(s.substr(7, s.find(' ', 7) - 7));  // "action %s id ..."
  EXPECT_EQ(level, 0);
}

TEST_F(Tree, TracerSeesEveryAction) {
  std::vector<std::string>& seen = traced;
  seen.clear();
  xmlSetLogTracer(trace);
  XmlContext* c = xmlCreateContext(0);
  XmlNode* a = xmlNewElement("a", nullptr, c);
  xmlNewData("d", a, c);
  xmlNewDataNBytes("xy", 2, a, c);
  xmlNewNode("p", a, c, XML_TYPE_PI);
  xmlNewNode("t", nullptr, c, XML_TYPE_DTD);
  xmlDeleteList(a, a, c);
  xmlDeleteContext(c);
  // Switched off before TearDown deletes ctx and before later tests run, whose actions would
  // otherwise be recorded too.
  xmlSetLogTracer(nullptr);
  // The one xmlDeleteList call gives four entries, one for a and one for each of its three
  // children. The DTD node goes with the context and has no entry of its own.
  std::vector<std::string> want = {"CreateContext", "NewElement", "NewData",      "NewDataNBytes",
                                   "NewPI",         "NewDTD",     "DeleteList",   "DeleteList",
                                   "DeleteList",    "DeleteList", "DeleteContext"};
  EXPECT_EQ(seen, want);
}

TEST_F(Tree, CountedDataKeepsExactlyItsBytes) {
  const char bytes[] = "ab\0cd";
  // The count decides how much is taken, not the terminator: 2 bytes out of the array.
  XmlNode* d = xmlNewDataNBytes(bytes, 2, nullptr, ctx);
  EXPECT_EQ(xmlGetDataLength(d), 2);
  EXPECT_EQ(data(d), "ab");
  XmlNode* e = xmlNewDataElementNBytes("e", "xyz", 1, nullptr, ctx);
  EXPECT_EQ(data(e), "x");
  EXPECT_EQ(xmlNewDataNBytes("x", -1, nullptr, ctx), nullptr);
}

}  // namespace
