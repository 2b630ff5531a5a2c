// Read-then-write over a corpus of documents, held against xmllint: every
// output is well-formed, and where the reader keeps the document (white
// space preserved, no indentation) its canonical form equals the input's,
// less the comments the reader drops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logic/lib/xml/xml.h"
#include "test/support/kse_test.h"

namespace {

// The name serves as file name and as test name suffix, so it must be unique and consist of
// letters, digits and underscores. The bytes are a std::string because the UTF-16 document
// contains zero bytes.
struct Doc {
  const char* name;
  std::string bytes;
};

// UTF-16 little-endian with byte-order mark, from ASCII and BMP text.
std::string utf16le(const std::u16string& s) {
  // These two bytes are U+FEFF with the low byte first, which tells a parser the byte order.
  std::string out = "\xFF\xFE";
  // Code units are written low byte first: U+20AC becomes AC 20, and "<" becomes 3C 00.
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// GoogleTest finds this function by argument lookup and prints the name in place of the raw bytes.
void PrintTo(const Doc& doc, std::ostream* os) { *os << doc.name; }

const std::vector<Doc>& corpus() {
  static const std::vector<Doc> docs = {
      {"namespaces",
       "<?xml version=\"1.0\"?>\n"
       "<r:root xmlns:r=\"urn:r\" xmlns=\"urn:default\" xmlns:x=\"http://x.example/&amp;?q=1\">\n"
       "  <item x:id=\"1\" r:kind=\"a\">one</item>\n"
       "  <x:item xmlns:x=\"urn:other\" x:id=\"2\"/>\n"
       "  <plain xmlns=\"\">three</plain>\n"
       "</r:root>\n"},
      {"entities",
       "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
       "<!DOCTYPE doc [\n"
       "  <!ENTITY company \"Kelo &amp; Sons\">\n"
       "  <!ENTITY nested \"[&company;]\">\n"
       "  <!ATTLIST doc version CDATA \"2\">\n"
       "]>\n"
       "<doc>&company; &nested; &lt;&gt;&amp;&quot;&apos; &#65;&#x42;&#x20AC;&#169;</doc>\n"},
      {"cdata",
       "<a><![CDATA[<markup> & \"quotes\" ]] ]]&gt; stays]]><b><![CDATA[]]></b>x<![CDATA[\n"
       "line two\r\nline three]]></a>"},
      {"comments_and_pis",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<!-- before the root -->\n"
       "<?xml-stylesheet type=\"text/xsl\" href=\"style.xsl\"?>\n"
       "<root><!-- inside --><?app do this & that <now>?><child/><?empty?><!----></root>\n"
       "<!-- after -->\n"
       "<?after data?>\n"},
      {"attributes",
       "<a lt=\"&lt;\" amp=\"&amp;\" gt=\"&gt;\" gt2=\">\" quot='\"' apos=\"'\" both=\"&quot;&apos;\"\n"
       "   tab=\"x&#9;y\" lf=\"x&#10;y\" cr=\"x&#13;y\" raw=\"x\ty\n"
       "z\" spaces=\"  lead  and  trail  \" empty=\"\" uni=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"/>"},
      {"utf8",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<texte lang=\"\xCE\xB5\xCE\xBB\">\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 \xC3\xA9t\xC3\xA9<\xC3\xA9l\xC3\xA9ment/></texte>"},
      {"latin1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
       "<caf\xE9 attr=\"na\xEFve \xA9 \xBD\">cr\xE8me br\xFBl\xE9\x65 \xA3 \xFF</caf\xE9>\n"},
      {"utf16", utf16le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a b=\"\u00E9\">\u65E5\u672C &amp; \u20AC</a>")},
      {"mixed",
       "<book id=\"b1\">\n"
       "  <title>XML &amp; you</title>\n"
       "  <para>Some <em>mixed</em> content, <b>bold <i>nested</i></b> and tail.\n"
       "    Second line with   inner   spaces.</para>\n"
       "  <empty/><empty></empty>\n"
       "  <ws>   </ws>\n"
       "  <deep><d><d><d><d>down</d></d></d></d></deep>\n"
       "</book>"},
  };
  return docs;
}

std::string temp_dir() {
  // The directory is shared by all documents of the run, which is why file names are built from
  // the document's name.
  static ksetest::TempDir dir("xml_corpus");
  return dir.path();
}

std::string save(const std::string& name, const std::string& bytes) {
  std::string path = temp_dir() + "/" + name;
  ksetest::write_file(path, bytes);
  return path;
}

int run(const std::string& command, std::string* output) {
  int status = -1;
  std::string out = ksetest::shell_output(command, &status);
  if (output) *output = out;
  return status;
}

bool have_xmllint() { return run("xmllint --version 2>/dev/null", nullptr) == 0; }

// Canonical form without comments: a comment inside the root goes alone; a
// top-level one takes the line end c14n puts between top-level nodes.
std::string without_comments(const std::string& c) {
  // The scan relies on canonical form: empty elements appear as a start and end tag pair, so depth
  // balances, and "<" in text and attribute values is escaped, so a bare one opens markup.
  std::string out;
  int depth = 0;
  bool root_seen = false;
  size_t i = 0;
  while (i < c.size()) {
    // Comments are tested first, since "<!" would otherwise be counted below as a start tag and
    // depth would never return to 0.
    if (c.compare(i, 4, "<!--") == 0) {
      size_t end = c.find("-->", i + 4);
      end = end == std::string::npos ? c.size() : end + 3;
      // Before the root the line end follows the comment, so it is skipped with it:
      // "<!--a-->\n<r>" leaves "<r>".
      if (depth == 0 && !root_seen && end < c.size() && c[end] == '\n') ++end;
      // After the root the line end stands before the comment and is already in the output, so it
      // is taken back: "</r>\n<!--c-->" leaves "</r>".
      if (depth == 0 && root_seen && !out.empty() && out.back() == '\n') out.pop_back();
      i = end;
      continue;
    }
    // An instruction is copied whole. Its data may contain text such as "<now>", which must not
    // change depth.
    if (c.compare(i, 2, "<?") == 0) {  // processing instructions keep "<" unescaped
      size_t end = c.find("?>", i + 2);
      end = end == std::string::npos ? c.size() : end + 2;
      out.append(c, i, end - i);
      i = end;
      continue;
    }
    if (c[i] == '<' && i + 1 < c.size()) {
      if (c[i + 1] == '/') {
        --depth;
      } else if (c[i + 1] != '?') {
        ++depth;
        // The flag stays set, so depth 0 means "before the root" while it is false and "after the
        // root" once it is true.
        root_seen = true;
      }
    }
    out += c[i++];
  }
  return out;
}

class Corpus : public ::testing::TestWithParam<Doc> {};

TEST_P(Corpus, WrittenDocumentsAreWellFormedAndCanonicallyEqual) {
  if (!have_xmllint()) GTEST_SKIP() << "xmllint is not installed (package libxml2-utils)";
  const Doc& doc = GetParam();
  std::string input = save(std::string(doc.name) + ".in.xml", doc.bytes);
  // The input is checked first, so that a later complaint can be laid to the reader or writer and
  // not to the corpus.
  ASSERT_EQ(run("xmllint --noout " + input + " 2>&1", nullptr), 0) << "the corpus document itself";
  std::string c14n_in;
  ASSERT_EQ(run("xmllint --c14n " + input, &c14n_in), 0);

  // One context serves all six rounds, three white space modes with and without indentation.
  XmlContext* ctx = xmlCreateContext(0);
  char error[XML_ERROR_TEXT_SIZE];
  for (int mode : {XML_WS_DEFAULT, XML_WS_PRESERVE, XML_WS_COLLAPSE}) {
    for (int indent : {0, 1}) {
      XmlNode* top =
          xmlReadFromBufferExt(doc.bytes.data(), static_cast<int32_t>(doc.bytes.size()), error, mode, ctx, nullptr);
      ASSERT_NE(top, nullptr) << error;
      std::vector<char> buf(1 << 16);
      // With no last node the writer goes on through the siblings of top, so instructions around
      // the root are written as well.
      int32_t n = xmlWriteToBuffer(buf.data(), static_cast<int32_t>(buf.size()), top, nullptr, indent, nullptr);
      ASSERT_GT(n, 0);
      std::string written(buf.data(), static_cast<size_t>(n));
      // The file is overwritten in every round; the messages below therefore carry the written
      // text itself.
      std::string output = save(std::string(doc.name) + ".out.xml", written);
      std::string complaint;
      EXPECT_EQ(run("xmllint --noout " + output + " 2>&1", &complaint), 0)
          << doc.name << " mode " << mode << " indent " << indent << "\n"
          << complaint << "\n"
          << written;
      // The other combinations change character data: the default mode splits text at line ends,
      // collapsing shortens white space, and indentation adds some. Their canonical form cannot be
      // expected to match.
      if (mode == XML_WS_PRESERVE && indent == 0) {
        std::string c14n_out;
        ASSERT_EQ(run("xmllint --c14n " + output, &c14n_out), 0);
        EXPECT_EQ(c14n_out, without_comments(c14n_in)) << doc.name << "\n" << written;
      }
      // What was written reads back into the same tree.
      XmlNode* again = xmlReadFromBufferExt(written.data(), n, error, mode, ctx, nullptr);
      ASSERT_NE(again, nullptr) << error;
      // Trees are compared where the text nodes should come back as they were. Indentation is left
      // out, and so is the default mode, which makes several nodes of a text with line ends.
      if (indent == 0 && mode != XML_WS_DEFAULT) {
        EXPECT_EQ(xmlListCmp(top, nullptr, again, nullptr, 0, 0), 0) << doc.name << " mode " << mode;
      }
      // Both trees go back to the context at the end of the round; the null last node includes the
      // top-level siblings.
      xmlDeleteList(top, nullptr, ctx);
      xmlDeleteList(again, nullptr, ctx);
    }
  }
  xmlDeleteContext(ctx);
}

INSTANTIATE_TEST_SUITE_P(Xmllint, Corpus, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<Doc>& info) { return std::string(info.param.name); });

TEST(CorpusHelpers, CommentsLeaveTheCanonicalForm) {
  // The first comment takes the line end after it and the last one the line end before it, while
  // the one inside the root goes alone.
  EXPECT_EQ(without_comments("<!--a-->\n<?p?>\n<r><!--b--><x></x></r>\n<!--c-->"), "<?p?>\n<r><x></x></r>");
  // If "<x>" in the instruction counted as a tag, depth would still be 1 at the comment and its
  // line end would stay, leaving an empty line before "<?q?>".
  EXPECT_EQ(without_comments("<r><?p <x>?></r>\n<!--c-->\n<?q?>"), "<r><?p <x>?></r>\n<?q?>");
}

}  // namespace
