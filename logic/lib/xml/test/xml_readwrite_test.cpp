// Reading and writing: whitespace modes, several documents on one stream,
// the reader's limits and errors, the writer's forms and results, the
// buffer streams and the VSS entry points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/stream/al_stream.h"
#include "logic/lib/xml/xml.h"
#include "test/support/kse_test.h"

namespace {

// Each test gets its own context, and the nodes it makes belong to that context. Most tests do not
// delete their trees and leave them to TearDown.
class ReadWrite : public ::testing::Test {
 protected:
  void SetUp() override { ctx = xmlCreateContext(0); }
  void TearDown() override { xmlDeleteContext(ctx); }

  XmlNode* read(const std::string& doc, int mode = XML_WS_DEFAULT) {
    // The text starts with a byte that is not zero, so a test that expects an empty error shows
    // that the reader cleared it.
    error[0] = 1;
    return xmlReadFromBufferExt(doc.data(), static_cast<int32_t>(doc.size()), error, mode, ctx, nullptr);
  }
  // With the default null last node, first and all its following siblings are written; passing the
  // same node twice writes that one alone.
  std::string write(XmlNode* first, XmlNode* last = nullptr, bool indent = false) {
    std::vector<char> buf(1 << 20);
    int32_t n = xmlWriteToBuffer(buf.data(), static_cast<int32_t>(buf.size()), first, last, indent, nullptr);
    EXPECT_GE(n, 0);
    // The writer's failures are negative, and a negative length cast to size_t would be huge, so a
    // failed write yields an empty string after the recorded failure.
    return n >= 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
  }
  // Data texts of a node's children, "|"-separated ("<name>" for elements).
  static std::string children(XmlNode* n) {
    // Whatever is not an element is shown by its data, so a processing instruction appears as
    // target, blank and data: <?p?> gives "p ".
    std::string s;
    for (XmlNode* c = xmlGetFChild(n); c; c = xmlGetRSib(c)) {
      if (!s.empty()) s += "|";
      if (xmlGetType(c) == XML_TYPE_ELEMENT) {
        s += std::string("<") + xmlGetNameValue(c) + ">";
      } else {
        // The data length excludes the zero byte, hence the extra one for the terminator that the
        // append below relies on.
        std::vector<char> buf(static_cast<size_t>(xmlGetDataLength(c)) + 1);
        xmlGetData(c, buf.data(), static_cast<int32_t>(buf.size()));
        s += buf.data();
      }
    }
    return s;
  }

  XmlContext* ctx = nullptr;
  char error[XML_ERROR_TEXT_SIZE];
};

// As the cases show, mode 0 splits text at line ends and drops pieces of white space, mode 1 keeps
// everything, and mode 2 trims the text and turns inner white space into one blank.
struct ModeCase {
  const char* doc;
  int mode;
  const char* children;  // of the root
};

class Modes : public ReadWrite, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, WhitespaceOfCharacterData) {
  const ModeCase& m = GetParam();
  XmlNode* root = read(m.doc, m.mode);
  ASSERT_NE(root, nullptr) << error;
  // A successful read must leave the error text empty, not merely return a node.
  EXPECT_STREQ(error, "");
  EXPECT_EQ(children(root), m.children) << m.doc << " mode " << m.mode;
}

// In "<a>\n  <b/>\n  t\n</a>" the pieces between line ends are "  ", <b>, "  t" and nothing; the
// blank ones vanish and "  t" keeps its leading blanks, which gives "<b>|  t".
INSTANTIATE_TEST_SUITE_P(
    ReadWrite, Modes,
    ::testing::Values(ModeCase{"<a>x\ny</a>", 0, "x|y"}, ModeCase{"<a>x\ny</a>", 1, "x\ny"},
                      ModeCase{"<a>x\ny</a>", 2, "x y"}, ModeCase{"<a>  </a>", 0, ""}, ModeCase{"<a>  </a>", 1, "  "},
                      ModeCase{"<a>  </a>", 2, ""}, ModeCase{"<a>\r\n  x \t y\r\n</a>", 2, "x y"},
                      ModeCase{"<a>\n  <b/>\n  t\n</a>", 0, "<b>|  t"},
                      ModeCase{"<a>one &amp; <![CDATA[<two>]]> &#65;</a>", 0, "one & <two> A"},
                      // white space in front of text stays with it in mode 0
                      ModeCase{"<a> <b/> x</a>", 0, "<b>| x"},
                      // xml:space switches the mode for an element's content only
                      ModeCase{"<r><a xml:space=\"preserve\">  x  </a><b>  y  </b></r>", 2, "<a>|<b>"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) {
      // The documents themselves cannot be test names, so the index keeps the names unique, for
      // example Doc0Mode0.
      return "Doc" + std::to_string(info.index) + "Mode" + std::to_string(info.param.mode);
    });

TEST_F(ReadWrite, XmlSpaceReturnsToTheOuterMode) {
  // The inner <i> has no xml:space of its own and stands within the reach of the attribute on <a>;
  // <b> comes after </a> and is back under the collapsing mode.
  XmlNode* r = read("<r><a xml:space=\"preserve\"> x <i> </i></a><b>  y  z </b></r>", XML_WS_COLLAPSE);
  ASSERT_NE(r, nullptr) << error;
  XmlNode* a = xmlGetFChild(r);
  EXPECT_EQ(children(a), " x |<i>");
  EXPECT_EQ(children(xmlGetFChild(xmlGetLChild(a))), "");
  // The text "  y  z " loses its outer blanks, and the two inner ones become one.
  EXPECT_EQ(children(xmlGetLChild(r)), "y z");
  // In mode 0 xml:space is only an attribute.
  r = read("<a xml:space=\"preserve\">  </a>");
  EXPECT_EQ(children(r), "");
}

TEST_F(ReadWrite, CommentsAndDoctypeLeaveNoNodesProcessingInstructionsDo) {
  XmlNode* first = read(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [<!ENTITY e \"ent\">]>\n<?style href=\"s\"?>\n"
      "<!-- c --><doc>&e;<!-- inner --><?p?></doc>\n<?after x?>");
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(xmlGetType(first), XML_TYPE_PI);
  char buf[64];
  xmlGetData(first, buf, sizeof(buf));
  // The node's data joins the target and the rest with one blank, without the "<?" and "?>".
  EXPECT_STREQ(buf, "style href=\"s\"");
  XmlNode* doc = xmlGetRSib(first);
  EXPECT_STREQ(xmlGetNameValue(doc), "doc");
  // The entity is expanded into ordinary text. The instruction without data still has the blank
  // after its target.
  EXPECT_EQ(children(doc), "ent|p ");
  // Top-level nodes have no parent; they are linked as siblings, so the instruction before the
  // root is the node the read returns.
  EXPECT_EQ(xmlGetParent(doc), nullptr);
  XmlNode* after = xmlGetRSib(doc);
  ASSERT_NE(after, nullptr);
  xmlGetData(after, buf, sizeof(buf));
  EXPECT_STREQ(buf, "after x");
  EXPECT_EQ(xmlGetRSib(after), nullptr);
}

TEST_F(ReadWrite, ParserErrorsAndLimits) {
  EXPECT_EQ(read("<a><b></a>"), nullptr);
  // Lines count from 1 and columns from 0. The tag </a> starts at column 6, and the position
  // reported is that of its name, column 8.
  EXPECT_STREQ(error, "Line: 1;Col: 8; mismatched tag");
  EXPECT_EQ(read("<a/><b/>"), nullptr);
  // The first root takes columns 0 to 3, so the second one starts at column 4.
  EXPECT_STREQ(error, "Line: 1;Col: 4; junk after document element");
  EXPECT_EQ(read(""), nullptr);
  EXPECT_STREQ(error, "Line: 1;Col: 0; no element found");
  // 254 levels of elements fit, 255 do not.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  EXPECT_NE(read(nested(254)), nullptr) << error;
  EXPECT_EQ(read(nested(255)), nullptr);
  EXPECT_STREQ(error, "No more stack entries available");
  // Nesting far past the limit must end in the same error as one level too many.
  EXPECT_EQ(read(nested(100000)), nullptr);
  EXPECT_STREQ(error, "No more stack entries available");
  // Target, space and data must fit 10,240 bytes with the zero byte.
  auto pi = [](size_t data) { return "<a><?t " + std::string(data, 'd') + "?></a>"; };
  // The target "t" and the blank take 2 bytes, the data 10,237 and the zero byte 1, which makes
  // exactly 10,240. One more data byte below is refused.
  XmlNode* ok = read(pi(10240 - 3));
  ASSERT_NE(ok, nullptr) << error;
  // The length leaves out the zero byte: 10,240 - 1 = 10,239.
  EXPECT_EQ(xmlGetDataLength(xmlGetFChild(ok)), 10239);
  EXPECT_EQ(read(pi(10240 - 2)), nullptr);
  EXPECT_STREQ(error, "Processing instruction too long");
  // A failed read leaves no nodes behind: the context's free list takes
  // them back, so the next read reuses the same nodes.
  XmlNode* again = read("<a/>");
  ASSERT_NE(again, nullptr);
}

TEST_F(ReadWrite, LongTextsNamesAndValues) {
  std::string text(100000, 'x');
  // The line end sits in the middle so that preserving mode has something to keep; in the default
  // mode it would split the text into two nodes.
  text[50000] = '\n';
  std::string name(20000, 'n');
  std::string value(30000, 'v');
  std::string doc = "<" + name + " a=\"" + value + "\">" + text + "</" + name + ">";
  XmlNode* r = read(doc, XML_WS_PRESERVE);
  ASSERT_NE(r, nullptr) << error;
  EXPECT_EQ(std::string(xmlGetNameValue(r)), name);
  EXPECT_EQ(std::string(xmlGetAttributeValue(r, "a")), value);
  // Asked of an element, the data length is that of its text. expat delivers long text in several
  // pieces, so the full 100,000 shows that they were joined.
  EXPECT_EQ(xmlGetDataLength(r), 100000);
  EXPECT_EQ(write(r), "<?xml version=\"1.0\"?>" + doc);
}

// An element's attributes keep the document's order, however many there
// are; a converter that makes two names alike leaves one attribute at the
// first one's place with the later value, also past the first few names.
TEST_F(ReadWrite, ManyAttributesAndNamesAConverterMakesAlike) {
  auto lower = [](char* d, const char* s, int32_t size) -> int {
    int n = static_cast<int>(std::strlen(s));
    // A result of exactly size characters would leave no room for the zero byte, so it is refused
    // like a longer one.
    if (n >= size) return -1;
    // The loop runs to n inclusive so that the zero byte is copied too. The cast to unsigned char
    // is needed because tolower is undefined for negative values.
    for (int i = 0; i <= n; ++i) d[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    return n;
  };
  auto attributes = [](int from, int to) {
    // The range excludes its end: attributes(0, 2) gives a0 and a1.
    std::string s;
    for (int i = from; i < to; ++i) s += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    return s;
  };
  struct Case {
    std::string doc;
    bool convert;
    int count;
    std::vector<std::pair<int, std::string>> named;  // index (from 1), "name=value"
  };
  // Lowered, A="1" b="2" a="3" becomes a, b, a: the second a overwrites the value at position 1,
  // leaving a=3 and b=2. In the last case 33 names are given, A5 and A29 fall on a5 and a29, and
  // 31 remain with z at the end.
  const std::vector<Case> cases = {
      {"<e" + attributes(0, 20000) + "/>", false, 20000, {{1, "a0=v0"}, {12345, "a12344=v12344"}, {20000, "a19999=v19999"}}},
      {"<e" + attributes(0, 20000) + "/>", true, 20000, {{1, "a0=v0"}, {20000, "a19999=v19999"}}},
      {"<e A=\"1\" b=\"2\" a=\"3\"/>", true, 2, {{1, "a=3"}, {2, "b=2"}}},
      {"<e A=\"1\" b=\"2\" a=\"3\"/>", false, 3, {{1, "A=1"}, {3, "a=3"}}},
      {"<e" + attributes(0, 30) + " A5=\"x\" A29=\"y\" z=\"1\"/>", true, 31,
       {{6, "a5=x"}, {30, "a29=y"}, {31, "z=1"}}},
  };
  for (const Case& c : cases) {
    error[0] = 1;
    // The plus turns the lambda into a plain function pointer; without it the two branches of the
    // conditional would have no common type.
    XmlNode* e = xmlReadFromBuffer(c.doc.data(), static_cast<int32_t>(c.doc.size()), error, ctx,
                                   c.convert ? +lower : nullptr);
    ASSERT_NE(e, nullptr) << error;
    EXPECT_EQ(xmlGetNumAttributes(e), c.count) << c.doc.substr(0, 40);
    for (const auto& [index, pair] : c.named) {
      const char* name = xmlGetAttributeNameValue(e, index);
      ASSERT_NE(name, nullptr) << index;
      // The name is found by index but the value by name, so the check also shows that the lookup
      // by name reaches the attribute at that place.
      EXPECT_EQ(std::string(name) + "=" + xmlGetAttributeValue(e, name), pair) << c.doc.substr(0, 40);
    }
  }
  // xml:space late in a long list still sets the mode and is undone at the
  // element's end.
  for (bool convert : {false, true}) {
    // Twenty attributes come first, so xml:space has to be recognised well down the list, with
    // names converted as well as unconverted.
    const std::string doc = "<r><e" + attributes(0, 20) + " xml:space=\"preserve\"> x </e><f> y </f></r>";
    XmlNode* r = xmlReadFromBufferExt(doc.data(), static_cast<int32_t>(doc.size()), error, XML_WS_COLLAPSE, ctx,
                                      convert ? +lower : nullptr);
    ASSERT_NE(r, nullptr) << error;
    EXPECT_EQ(children(xmlGetFChild(r)), " x ");
    // The blanks around y are gone, so collapsing is in force again after </e>.
    EXPECT_EQ(children(xmlGetLChild(r)), "y");
  }
}

TEST_F(ReadWrite, ConverterFailureIsReported) {
  auto refuse_q = [](char* d, const char* s, int32_t size) -> int {
    if (std::strchr(s, 'q')) return -1;
    std::strncpy(d, s, static_cast<size_t>(size));
    return static_cast<int>(std::strlen(s));
  };
  // The refused letter stands in turn in an element name, an attribute name, an attribute value,
  // character data and an instruction. All five pass through the converter, and a refusal in any
  // of them fails the read.
  for (const char* doc : {"<q/>", "<a q=\"1\"/>", "<a x=\"q\"/>", "<a>q</a>", "<a><?q?></a>"}) {
    error[0] = 1;
    EXPECT_EQ(xmlReadFromBuffer(doc, static_cast<int32_t>(std::strlen(doc)), error, ctx, refuse_q), nullptr);
    EXPECT_STREQ(error, "Conversion to LOCAL failed") << doc;
  }
  // The same converter lets a document without the letter through, so the failures above come from
  // its refusal.
  EXPECT_NE(xmlReadFromBuffer("<a>x</a>", 8, error, ctx, refuse_q), nullptr);
}

TEST_F(ReadWrite, WriterForms) {
  // A null parent makes a top-level node, which can be handed to the writer directly.
  XmlNode* a = xmlNewElement("a", nullptr, ctx);
  xmlSetAttribute(a, "x", "1 & 2", ctx);
  EXPECT_EQ(write(a), "<?xml version=\"1.0\"?><a x=\"1 &amp; 2\"/>");
  // When indenting, the attribute gets a line of its own, one tab deeper than its element, and the
  // closing "/>" returns to the element's level.
  EXPECT_EQ(write(a, a, true), "<?xml version=\"1.0\"?>\n<a\n\tx=\"1 &amp; 2\"\n/>\n");
  XmlNode* b = xmlNewDataElement("b", "text", nullptr, ctx);
  // An element that holds text alone stays on one line even when indenting, since a line end
  // inside it would become part of its text.
  EXPECT_EQ(write(b, b, true), "<?xml version=\"1.0\"?>\n<b>text</b>\n");
  XmlNode* c = xmlNewElement("c", nullptr, ctx);
  xmlNewDataElement("d", "<'\"&>", c, ctx);
  xmlNewElement("e", c, ctx);
  xmlNewNode("pi data", c, ctx, XML_TYPE_PI);
  // All five characters with predefined entities are escaped in text, quotes included, while the
  // instruction's data is written as it is.
  EXPECT_EQ(write(c), "<?xml version=\"1.0\"?><c><d>&lt;&apos;&quot;&amp;&gt;</d><e/><?pi data?></c>");
  EXPECT_EQ(write(c, c, true),
            "<?xml version=\"1.0\"?>\n<c>\n\t<d>&lt;&apos;&quot;&amp;&gt;</d>\n\t<e/>\n\t<?pi data?>\n</c>\n");
  // Tab, line feed and carriage return in values survive a round trip.
  XmlNode* v = xmlNewElement("v", nullptr, ctx);
  xmlSetAttribute(v, "a", "t\tl\nc\r", ctx);
  xmlNewData("c\rx", v, ctx);
  std::string out = write(v);
  // A parser turns a raw tab or line end in an attribute value into a blank, and a raw carriage
  // return in text into a line feed. Written as character references they come back unchanged from
  // the read below.
  EXPECT_EQ(out, "<?xml version=\"1.0\"?><v a=\"t&#9;l&#10;c&#13;\">c&#13;x</v>");
  XmlNode* back = read(out, XML_WS_PRESERVE);
  EXPECT_STREQ(xmlGetAttributeValue(back, "a"), "t\tl\nc\r");
  EXPECT_EQ(children(back), "c\rx");
  // A document type with identifiers and children.
  XmlNode* dtd = xmlNewNode("doc", nullptr, ctx, XML_TYPE_DTD);
  // With NAMEURL alone the writer uses the SYSTEM form. Once NAMEPUBLICID is added, it uses PUBLIC
  // and puts the public identifier before the URL.
  xmlSetAttribute(dtd, "NAMEURL", "doc.dtd", ctx);
  EXPECT_EQ(write(dtd), "<?xml version=\"1.0\"?><!DOCTYPE doc SYSTEM \"doc.dtd\">");
  xmlSetAttribute(dtd, "NAMEPUBLICID", "-//X//Y", ctx);
  // The child's data becomes the internal subset between the brackets and is written unescaped,
  // since it is markup itself.
  xmlNewData("<!ENTITY e \"v\">", dtd, ctx);
  EXPECT_EQ(write(dtd), "<?xml version=\"1.0\"?><!DOCTYPE doc PUBLIC \"-//X//Y\" \"doc.dtd\" [<!ENTITY e \"v\">]>");
  // A range of top-level nodes.
  EXPECT_EQ(write(dtd, nullptr),
            "<?xml version=\"1.0\"?><!DOCTYPE doc PUBLIC \"-//X//Y\" \"doc.dtd\" [<!ENTITY e \"v\">]>");
}

TEST_F(ReadWrite, WriterResults) {
  XmlNode* a = xmlNewDataElement("a", "0123456789", nullptr, ctx);
  std::string whole = "<?xml version=\"1.0\"?><a>0123456789</a>";
  // The buffer has exactly the document's 38 bytes: 21 for the declaration, 3 for <a>, 10 for the
  // text and 4 for </a>. The write succeeds, so no byte is needed for a terminator; one byte less
  // gives -3.
  std::vector<char> buf(whole.size());
  EXPECT_EQ(xmlWriteToBuffer(buf.data(), static_cast<int32_t>(buf.size()), a, a, 0, nullptr),
            static_cast<int32_t>(whole.size()));
  EXPECT_EQ(xmlWriteToBuffer(buf.data(), static_cast<int32_t>(buf.size()) - 1, a, a, 0, nullptr), -3);
  EXPECT_EQ(std::string(buf.data(), 21), whole.substr(0, 21));  // what was written stays
  // Twenty bytes cannot even hold the 21-byte declaration, which has a result of its own, -2.
  EXPECT_EQ(xmlWriteToBuffer(buf.data(), 20, a, a, 0, nullptr), -2);
  EXPECT_EQ(xmlWriteToBuffer(buf.data(), 100, nullptr, nullptr, 0, nullptr), -1);
  XmlNode* gone = xmlNewElement("g", nullptr, ctx);
  xmlDeleteList(gone, gone, ctx);
  // A node that was given back to the context is refused with the same result as a null node.
  EXPECT_EQ(xmlWriteToBuffer(buf.data(), 100, gone, nullptr, 0, nullptr), -1);
  // Text that is not valid character data ends the write with -4.
  std::vector<char> big(200);
  // In order: a control character, an overlong form of zero, a surrogate, U+FFFE, a byte that
  // starts no sequence, and a sequence cut short after good text.
  for (const char* bad : {"\x01", "\xC0\x80", "\xED\xA0\x80", "\xEF\xBF\xBE", "\xF8", "ok\xE2\x82"}) {
    XmlNode* b = xmlNewDataElement("b", bad, nullptr, ctx);
    EXPECT_EQ(xmlWriteToBuffer(big.data(), 200, b, b, 0, nullptr), -4) << bad;
  }
  // "?>" would end the instruction early, and XML has no way to escape it there, so the write is
  // refused.
  XmlNode* pi = xmlNewNode("p ?> x", nullptr, ctx, XML_TYPE_PI);
  EXPECT_EQ(xmlWriteToBuffer(big.data(), 200, pi, pi, 0, nullptr), -4);
  // A converter failure is an output failure.
  XmlNode* c = xmlNewDataElement("c", "x", nullptr, ctx);
  auto fail = [](char*, const char*, int32_t) -> int { return -1; };
  // The result is the same as for a full buffer, so -3 alone does not tell a caller which of the
  // two happened.
  EXPECT_EQ(xmlWriteToBuffer(big.data(), 200, c, c, 0, fail), -3);
}

TEST_F(ReadWrite, CharacterDataTest) {
  // The rows sit near the limits of UTF-8 and XML: EF BF BD is U+FFFD and valid, EF BF BF is
  // U+FFFF and not; ED BF BF is a surrogate; F4 90 80 80 would be U+110000, one past the last code
  // point; C1 BF and E0 80 AF are overlong.
  struct {
    const char* text;
    int valid;
  } table[] = {{"plain \t\r\n", 1},
               {"\x7F", 1},
               {"\xC3\xA9", 1},
               {"\xE2\x82\xAC", 1},
               {"\xF0\x9F\x98\x80", 1},
               {"\xEF\xBF\xBD", 1},
               {"\x08", 0},
               {"\x80", 0},
               {"\xC3", 0},
               {"\xC1\xBF", 0},
               {"\xE0\x80\xAF", 0},
               {"\xED\xBF\xBF", 0},
               {"\xEF\xBF\xBF", 0},
               {"\xF4\x90\x80\x80", 0},
               {"\xFF", 0},
               {"\xC3\x28", 0}};
  // Without a converter the text is judged as UTF-8 directly.
  for (const auto& t : table) EXPECT_EQ(xmlContainsValidLocalCharactersOnly(t.text, nullptr), t.valid) << t.text;
  // In VSS a character above 127 is one byte, so E9 before a blank is valid here, though as UTF-8
  // it would be an unfinished sequence.
  EXPECT_EQ(xmlContainsValidVssCharactersOnly("caf\xE9 \xA4"), 1);  // Latin-1 and the euro in VSS
}

// A stream that cannot seek to byte counts: the reader skips by reading.
struct TextModeStream {
  XmlBufferStream buffer;
  static int binary(XmlStream*) { return 0; }
};

TEST_F(ReadWrite, DocumentsOneAfterAnotherOnOneStream) {
  // Paddings move the second declaration across the 4,096-byte pieces.
  for (int pad : {0, 1, 4000, 4070, 4073, 4074, 4075, 4076, 4077, 4078, 4080, 9000}) {
    for (bool binary : {true, false}) {
      XmlNode* a = xmlNewDataElement("first", std::string(static_cast<size_t>(pad), 'p').c_str(), nullptr, ctx);
      XmlNode* pi = xmlNewNode("trailing pi", nullptr, ctx, XML_TYPE_PI);
      // The instruction becomes a sibling of a, which lets the next lines reach it as
      // xmlGetRSib(a) and write the pair as one document.
      xmlMoveListAndAdd(pi, pi, a);
      XmlNode* b = xmlNewDataElement("second", "two", nullptr, ctx);
      // The comment and the line ends around it are added by hand; they come before the next
      // declaration and so belong to the first document.
      std::string doc1 = write(a, xmlGetRSib(a)) + "\n<!-- tail -->\n";
      std::string doc2 = write(b);
      std::string all = doc1 + doc2;
      XmlBufferStream s;
      XmlBufferStream_Init(&s, all.data(), static_cast<int32_t>(all.size()));
      // The operations table is copied before it is changed, so other buffer streams keep theirs.
      // The copy must live as long as the stream uses it.
      XmlStreamOps ops = *s.stream.ops;
      if (!binary) {
        ops.IsBinaryModeCompatible = TextModeStream::binary;
        s.stream.ops = &ops;
      }
      XmlNode* r1 = xmlReadFromStream(&s.stream, error, ctx, nullptr);
      ASSERT_NE(r1, nullptr) << error << " pad " << pad;
      EXPECT_STREQ(xmlGetNameValue(r1), "first");
      EXPECT_EQ(xmlGetType(xmlGetRSib(r1)), XML_TYPE_PI);
      // After the first read the stream must stand exactly at the second declaration, neither at
      // the end of the root nor where reading ahead had got to; otherwise the next read would
      // start in the wrong place.
      EXPECT_EQ(XmlBufferStream_Tell(&s.stream), static_cast<int32_t>(doc1.size())) << pad;
      XmlNode* r2 = xmlReadFromStream(&s.stream, error, ctx, nullptr);
      ASSERT_NE(r2, nullptr) << error << " pad " << pad;
      EXPECT_STREQ(xmlGetNameValue(r2), "second");
      EXPECT_EQ(children(r2), "two");
      EXPECT_EQ(xmlReadFromStream(&s.stream, error, ctx, nullptr), nullptr);  // nothing left
      EXPECT_STREQ(error, "Line: 1;Col: 0; no element found");
      // The null last node takes the trailing instruction along with its root.
      for (XmlNode* n : {a, b, r1, r2}) xmlDeleteList(n, nullptr, ctx);
    }
  }
  // Two root elements without a declaration between them are an error.
  std::string two = "<a/>\n<b/>";
  XmlBufferStream s;
  XmlBufferStream_Init(&s, two.data(), static_cast<int32_t>(two.size()));
  EXPECT_EQ(xmlReadFromStream(&s.stream, error, ctx, nullptr), nullptr);
  EXPECT_STREQ(error, "Line: 2;Col: 0; junk after document element");
  // In one buffer, the first document is read and the rest left alone.
  std::string both = "<?xml version=\"1.0\"?><a/>\n<?xml version=\"1.0\"?><b/>";
  XmlNode* a = read(both);
  ASSERT_NE(a, nullptr) << error;
  // The second document does not show up as a sibling of the first.
  EXPECT_EQ(xmlGetRSib(a), nullptr);
}

TEST_F(ReadWrite, ReadErrorsOfTheStream) {
  XmlBufferStream s;
  std::string doc = "<a>x</a>";
  XmlBufferStream_Init(&s, doc.data(), static_cast<int32_t>(doc.size()));
  XmlStreamOps ops = *s.stream.ops;
  // A negative count from Read stands for a failed read, as opposed to 0 at the end of the data.
  ops.Read = [](XmlStream*, void*, int32_t) -> int32_t { return -1; };
  s.stream.ops = &ops;
  error[0] = 1;
  EXPECT_EQ(xmlReadFromStream(&s.stream, error, ctx, nullptr), nullptr);
  // A failed read of the stream gives a null tree with an empty error text, so callers can tell it
  // from a parse error, which has a message.
  EXPECT_STREQ(error, "");
}

TEST_F(ReadWrite, BufferStreams) {
  char mem[8] = {};
  XmlBufferStream b;
  XmlBufferStream_Init(&b, mem, 8);
  EXPECT_EQ(XmlBufferStream_Write(&b.stream, "abcd", 4), 4);
  EXPECT_EQ(XmlBufferStream_Write(&b.stream, "0123456789", 10), 4);  // 4 left
  EXPECT_EQ(std::string(mem, 8), "abcd0123");
  EXPECT_EQ(XmlBufferStream_Seek(&b.stream, 0, 2), 8);
  // With origin 2 the offset counts back from the end: 8 - 3 = 5.
  EXPECT_EQ(XmlBufferStream_Seek(&b.stream, 3, 2), 5);
  EXPECT_EQ(XmlBufferStream_Seek(&b.stream, 100, 0), 8);
  EXPECT_EQ(XmlBufferStream_Seek(&b.stream, 2, 0), 2);
  // Origin 1 counts from the current position; 2 + 100 is past the end and stops at 8.
  EXPECT_EQ(XmlBufferStream_Seek(&b.stream, 100, 1), 8);
  EXPECT_EQ(XmlBufferStream_Seek(&b.stream, -1, 0), 8);  // the offset is taken unsigned
  // An unknown origin gives 0, and the full 8 bytes read next show that the position is 0 as well.
  EXPECT_EQ(XmlBufferStream_Seek(&b.stream, 1, 7), 0);
  char got[8];
  EXPECT_EQ(XmlBufferStream_Read(&b.stream, got, 100), 8);
  EXPECT_EQ(XmlBufferStream_Read(&b.stream, got, 1), 0);

  XmlSmartBufferStream s;
  XmlSmartBufferStream_Init(&s, mem, 8);
  XmlStream* st = &s.buffer.stream;
  EXPECT_EQ(st->ops->Write(st, "wxyz", 4), 4);
  // Unlike the plain buffer, this one accepts every byte and drops those that do not fit, so a
  // writer carries on to the end and the position, 4 + 10 = 14, is the size needed.
  EXPECT_EQ(st->ops->Write(st, "0123456789", 10), 10);  // copies 4, counts 10
  EXPECT_EQ(st->ops->Tell(st), 14);
  EXPECT_EQ(std::string(mem, 8), "wxyz0123");
  EXPECT_EQ(st->ops->Seek(st, 1, 0), 1);
  EXPECT_EQ(st->ops->Tell(st), 1);
  EXPECT_EQ(st->ops->IsBinaryModeCompatible(st), 1);

  // The counting buffer tells the size a document needs.
  XmlNode* a = xmlNewDataElement("a", std::string(72, 'x').c_str(), nullptr, ctx);
  std::string whole = write(a);
  // The declaration takes 21 bytes, the tags 3 and 4, and the text 72, which makes 100.
  ASSERT_EQ(whole.size(), 100u);
  std::vector<char> half(50);
  // A result above the buffer size means that the output was cut: 100 bytes were needed and the
  // first 50 are there. The form without Ext reports -3 for the same buffer.
  EXPECT_EQ(xmlWriteBufferExt(half.data(), 50, a, a, 0), 100);
  EXPECT_EQ(std::string(half.data(), 50), whole.substr(0, 50));
  EXPECT_EQ(xmlWriteToBufferExt(half.data(), 50, a, a, 0, nullptr), 100);
  EXPECT_EQ(xmlWriteBuffer(half.data(), 50, a, a, 0), -3);
}

TEST_F(ReadWrite, VssEntryPointsConvertLatin1AndTheEuroSign) {
  std::string utf8 = "<a b=\"\xE2\x82\xAC\">caf\xC3\xA9 \xE2\x94\x8C</a>";
  XmlNode* a = xmlReadBuffer(utf8.data(), static_cast<int32_t>(utf8.size()), error, ctx);
  ASSERT_NE(a, nullptr) << error;
  EXPECT_STREQ(xmlGetAttributeValue(a, "b"), "\xA4");  // VSS 164 is the euro sign
  char data[16];
  xmlGetData(a, data, sizeof(data));
  // The nine UTF-8 bytes of the text become six in VSS, one for each character.
  EXPECT_STREQ(data, "caf\xE9 \x80");  // VSS 128 is the first box-drawing character
  char out[128];
  int32_t n = xmlWriteBuffer(out, sizeof(out), a, a, 0);
  ASSERT_GT(n, 0);
  // Writing converts back to UTF-8, so the output is the input byte for byte behind a declaration.
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "<?xml version=\"1.0\"?>" + utf8);
  // The same through an AlStream, with the stream's own entry points.
  AlStream* w = sopenVariableByteArray("w", 0, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(xmlWrite(w, a, a, 0), n);
  void* bytes = nullptr;
  int32_t length = 0;
  ASSERT_EQ(getByteArrayProperties(w, &bytes, &length), 0);
  // The bytes are copied out of the stream's array, so the second document can be appended to the
  // copy.
  std::string written(static_cast<char*>(bytes), static_cast<size_t>(length));
  written += written;  // two documents on one stream
  // The stream is opened over the string's own bytes, so the string must stay unchanged until r is
  // closed.
  AlStream* r = sopenFixedByteArray(written.data(), static_cast<int32_t>(written.size()), "r");
  for (int i = 0; i < 2; ++i) {
    XmlNode* back = xmlRead(r, error, ctx);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(xmlListCmp(a, a, back, back, 0, 0), 0);
  }
  // After the second document nothing is left, and the read reports that with a null tree.
  EXPECT_EQ(xmlRead(r, error, ctx), nullptr);
  sclose(r);
  sclose(w);
}

TEST_F(ReadWrite, DocumentsOneAfterAnotherInAFile) {
  // Buffered file streams: the reader reads ahead and seeks back.
  ksetest::TempDir dir("xml_docs");
  const std::string path = dir.file("docs");
  std::vector<XmlNode*> docs;
  AlStream* w = kelo_sopen(path.c_str(), "w");
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 5; ++i) {
    XmlNode* d = xmlNewElement("doc", nullptr, ctx);
    xmlSetAttribute(d, "n", std::to_string(i).c_str(), ctx);
    // The text lengths are 1, 3,001, 6,001, 9,001 and 12,001, so a document may end early in what
    // was read ahead or stretch over several reads.
    xmlNewData(std::string(static_cast<size_t>(i) * 3000 + 1, 'x').c_str(), d, ctx);
    docs.push_back(d);
    // Every other document is indented. The trees still compare equal because an element with text
    // alone gets no added white space in its content.
    ASSERT_GT(xmlWriteToAlStream(w, d, d, i % 2, nullptr), 0);
  }
  sclose(w);
  AlStream* r = kelo_sopen(path.c_str(), "r");
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < 5; ++i) {
    XmlNode* d = xmlReadFromAlStream(r, error, ctx, nullptr);
    ASSERT_NE(d, nullptr) << error << " document " << i;
    EXPECT_EQ(xmlListCmp(docs[static_cast<size_t>(i)], nullptr, d, nullptr, 0, 0), 0) << i;
  }
  // The sixth read finds the end of the file and must fail, not return the last document again.
  EXPECT_EQ(xmlReadFromAlStream(r, error, ctx, nullptr), nullptr);
  sclose(r);
}

}  // namespace
