// XML document built-ins called as the instruction loop calls them: a
// document built with the built-ins, written through a stream and into
// strings, checked by xmllint (well-formed, and canonically equal to a
// fixture written by hand) and read back; names, data and attributes with
// their limits and defaults; based variables; moving and copying; handles of
// freed nodes and of a process's ended context refused; the -dbgxml check
// and the log listeners of one process.
#include "logic/mir/mir/builtins/bi_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_memory_int.h"
#include "logic/mir/mir/builtins/bi_stream.h"
#include "logic/mir/mir/builtins/bi_xmllog.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "test/support/kse_test.h"

namespace {

using symflags::BASED;
using symflags::STRING;

class BiXml : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : xml_builtins) rows.push_back({b.name, b.handler});
    for (const ExecBuiltin& b : xml_tree_builtins) rows.push_back({b.name, b.handler});
    for (const ExecBuiltin& b : xmllog_builtins) rows.push_back({b.name, b.handler});
    for (const ExecBuiltin& b : stream_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
    m.long_var("e", 0);
    link_quick_access("obj");
  }
  void TearDown() override {
    close_sio_tbl(m.proc());
    xml_end_process(m.proc());
    xml_debug_level = 0;
    EXPECT_EQ(xl_listener_count(), 0);
  }
  int32_t num(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  std::string str(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.sval(m.call(name, args)); }
  std::string text(Symbol* s) {
    std::string t = m.sval(s);
    return t.substr(0, t.find('\0'));
  }
  std::string path(const char* name) { return dir.path() + "/" + name; }

  // <order> built by the built-ins (the fixture xml_order.xml holds the same
  // document written by hand).
  int32_t build_order() {
    const int32_t order = num("xmlnewnode", {"order"});
    EXPECT_EQ(num("xmlsetattribute", {order, "id", "42"}), order);
    EXPECT_EQ(num("xmlsetattribute", {order, "state", "open & <new>"}), order);
    const int32_t item = num("xmlnewdataelement", {"item", "Widget \"A\"", order});
    EXPECT_EQ(num("xmlsetattribute", {item, "qty", "3"}), item);
    EXPECT_NE(num("xmlnewdataelement", {"note", "a < b", order}), 0);
    EXPECT_NE(num("xmlnewnode", {"empty", 2, order}), 0);
    EXPECT_NE(num("xmlnewnode", {"free text", 1, order}), 0);
    const int32_t customer = num("xmlnewnode", {"customer"});
    EXPECT_NE(num("xmlnewdataelement", {"name", "Smith & Sons", customer}), 0);
    EXPECT_NE(num("xmlnewdataelement", {"city", "Graz", customer}), 0);
    EXPECT_EQ(num("xmlappendtochilds", {order, customer}), customer);
    return order;
  }

  std::string c14n(const std::string& file) {
    ksetest::RunResult r = ksetest::run_program({"xmllint", "--c14n", file});
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    return r.out;
  }

  kvmtest::Machine m;
  ksetest::TempDir dir;
};

TEST_F(BiXml, DocumentWrittenIsCanonicallyTheFixture) {
  const int32_t order = build_order();
  // Through a stream, pretty and plain, and as string results.
  for (const char* builtin : {"xmlwrite", "xmlwritepretty"}) {
    const std::string file = path(builtin);
    const int32_t h = num("seq.open", {file, "w"});
    ASSERT_GT(h, 0);
    const int32_t n = num(builtin, {h, order});
    EXPECT_EQ(num("seq.close", {h}), 0);
    const std::string written = ksetest::read_file(file);
    EXPECT_EQ(n, static_cast<int32_t>(written.size()));
    ksetest::RunResult lint = ksetest::run_program({"xmllint", "--noout", file});
    EXPECT_EQ(lint.status, 0) << lint.err << written;
  }
  // The plain form is canonically the fixture; the pretty one (indentation
  // added to the texts) reads back as the same tree below.
  EXPECT_EQ(c14n(path("xmlwrite")),
            c14n(ksetest::source_dir() + "/logic/mir/mir/builtins/test/fixtures/xml_order.xml"));
  const std::string plain = str("xmlstring$", {order});
  const std::string pretty = str("xmlprettystring$", {order});
  EXPECT_EQ(plain, ksetest::read_file(path("xmlwrite")));
  EXPECT_EQ(pretty, ksetest::read_file(path("xmlwritepretty")));
  EXPECT_EQ(num("xmlgetstringlength", {order}), static_cast<int32_t>(plain.size()));
  EXPECT_EQ(num("xmlgetprettystringlength", {order}), static_cast<int32_t>(pretty.size()));

  // Into a string variable: its own storage, the rest padded.
  Symbol* small = m.string_var("small", 20);
  EXPECT_LT(num("xmlwritetostring", {small, order}), 0);
  Symbol* big = m.string_var("big", 1000);
  EXPECT_EQ(num("xmlwritetostring", {big, order}), static_cast<int32_t>(plain.size()));
  EXPECT_EQ(text(big), plain);

  // Read back (from the file and from the string with trailing blanks):
  // the same tree, written the same.
  Symbol* error = m.string_var("error", 256);
  const int32_t h = num("seq.open", {path("xmlwritepretty"), "r"});
  const int32_t again = num("xmlread", {h, error});
  EXPECT_EQ(num("seq.close", {h}), 0);
  ASSERT_NE(again, 0) << text(error);
  EXPECT_EQ(str("xmlstring$", {again}), plain);
  const int32_t from_string = num("xmlreadfromstring", {plain + "    ", error});
  ASSERT_NE(from_string, 0) << text(error);
  EXPECT_EQ(xmlListCmp(xmlGetHandleNode(order), nullptr, xmlGetHandleNode(from_string), nullptr, 0, 0), 0);
  EXPECT_EQ(str("xmldataelement$", {from_string, "note"}), "a < b");

  // A parse error: 0, the parser's message, no tree.
  EXPECT_EQ(num("xmlreadfromstring", {"<a><b></a>", error}), 0);
  EXPECT_EQ(text(error).rfind("Line: 1;", 0), 0u) << text(error);
  // A stream number that names no usable stream.
  for (int32_t bad : {0, 353, 7}) EXPECT_EQ(num("xmlwrite", {bad, order}), -1) << bad;
  EXPECT_EQ(num("xmlread", {9, error}), 0);
}

TEST_F(BiXml, NamesDataAndAttributes) {
  const int32_t order = build_order();
  // Node kinds and type codes.
  EXPECT_EQ(num("xmlgettype", {order}), 2);
  EXPECT_EQ(num("xmlgettype", {num("xmlnewnode", {"t", 1})}), 1);
  for (int32_t bad : {0, 5, -1}) EXPECT_EQ(num("xmlnewnode", {"x", bad}), 0) << bad;
  EXPECT_EQ(num("xmlgettype", {0}), -1);
  // Names cut to 511 bytes.
  const int32_t longname = num("xmlnewnode", {std::string(600, 'n')});
  EXPECT_EQ(num("xmlgetnamelength", {longname}), 511);
  EXPECT_EQ(str("xmlname$", {longname}), std::string(511, 'n'));

  // Data of an element: the texts below it joined by one blank.
  const int32_t customer = num("xmlfindfirst", {"customer", order});
  ASSERT_NE(customer, 0);
  EXPECT_EQ(str("xmldata$", {customer}), "Smith & Sons Graz");
  EXPECT_EQ(num("xmlgetdatalength", {customer}), 17);
  Symbol* var = m.string_var("var", 8);
  EXPECT_EQ(num("xmlgetdata", {customer, var}), customer);
  EXPECT_EQ(text(var), "Smith & ");
  EXPECT_EQ(num("xmlgetdataelement", {customer, "city", var}), customer);
  EXPECT_EQ(text(var), "Graz");
  EXPECT_EQ(num("xmlgetdataelement", {customer, "zip", var}), 0);
  EXPECT_EQ(num("xmlgetdataelementlength", {customer, "zip"}), -1);
  EXPECT_EQ(str("xmldataelement$", {customer, "zip"}), "");
  EXPECT_EQ(str("xmldataelement$", {customer, "zip", "none"}), "none");
  EXPECT_EQ(num("xmlrewritedataelement", {customer, "city", "Wien"}), customer);
  EXPECT_EQ(num("xmlrewritedataelement", {customer, "zip", "1010"}), customer);
  EXPECT_EQ(str("xmldata$", {customer}), "Smith & Sons Wien 1010");

  // Attributes by name and index.
  EXPECT_EQ(num("xmlgetnumattributes", {order}), 2);
  EXPECT_EQ(str("xmlattribute$", {order, "state"}), "open & <new>");
  EXPECT_EQ(str("xmlattribute$", {order, "nope", "dflt"}), "dflt");
  EXPECT_EQ(num("xmlgetattributelength", {order, "id"}), 2);
  EXPECT_EQ(num("xmlgetattributelength", {order, "nope"}), -1);
  for (int32_t index : {0, 1}) EXPECT_EQ(str("xmlattributename$", {order, index}), "id") << index;
  EXPECT_EQ(str("xmlattributename$", {order, 2}), "state");
  EXPECT_EQ(str("xmlattributename$", {order, 3, "past"}), "past");
  EXPECT_EQ(num("xmlgetattributename", {order, 2, var}), order);
  EXPECT_EQ(text(var), "state");
  EXPECT_EQ(num("xmldeleteattribute", {order, "absent"}), order);
  EXPECT_EQ(num("xmldeleteattribute", {order, "id"}), order);
  EXPECT_EQ(num("xmlgetnumattributes", {order}), 1);
  const int32_t textnode = num("xmlgetrightsibling", {num("xmlfindfirst", {"empty", order})});
  EXPECT_EQ(num("xmlgettype", {textnode}), 1);
  EXPECT_EQ(num("xmldeleteattribute", {textnode, "x"}), 0);
  EXPECT_EQ(num("xmlsetdata", {textnode, "changed"}), textnode);
  EXPECT_EQ(num("xmlsetdata", {order, "no"}), 0);
  EXPECT_EQ(num("xmlsetname", {order, "purchase"}), order);
  EXPECT_EQ(num("xmlsetname", {textnode, "no"}), 0);

  // Based variables: sized to the text exactly; not based: -1, unchanged.
  Symbol* based = m.make("based", STRING | BASED, 0);
  EXPECT_EQ(num("xmlallocname", {based, order}), 0);
  EXPECT_EQ(std::string(based->v.p, based->length), "purchase");
  // A variable laid over the storage keeps its bytes when the next result
  // resizes it.
  Symbol* view = m.make("view", STRING | BASED, 1);
  EXPECT_EQ(m.lval(m.call(at_base, {based, 1, view, 3})), 0);
  EXPECT_EQ(num("xmlallocattribute", {based, order, "state"}), 0);
  EXPECT_EQ(std::string(based->v.p, based->length), "open & <new>");
  EXPECT_EQ(m.sval(view), "pur");
  mem_share_process_end(m.proc());
  EXPECT_EQ(num("xmlallocdataelement", {based, customer, "nope", "fallback"}), 0);
  EXPECT_EQ(std::string(based->v.p, based->length), "fallback");
  EXPECT_EQ(num("xmlallocdata", {based, customer}), 0);
  EXPECT_EQ(std::string(based->v.p, based->length), "Smith & Sons Wien 1010");
  EXPECT_EQ(num("xmlallocstring", {based, customer}), 0);
  EXPECT_EQ(std::string(based->v.p, based->length), str("xmlstring$", {customer}));
  EXPECT_EQ(num("xmlallocattributename", {based, order, 1}), 0);
  EXPECT_EQ(std::string(based->v.p, based->length), "state");
  Symbol* plain = m.string_var("plain", 10, "keep");
  EXPECT_EQ(num("xmlallocname", {plain, order}), -1);
  EXPECT_EQ(text(plain), "keep");

  // A string result larger than half the free string space is empty.
  Symbol* huge = m.string_var("huge", 70000, std::string(70000, 'h').c_str());
  const int32_t holder = num("xmlnewdataelement", {"big", huge});
  EXPECT_EQ(num("xmlgetdatalength", {holder}), 70000);
  EXPECT_EQ(str("xmlstring$", {holder}), "");
  EXPECT_EQ(str("xmldata$", {holder, "too big"}), "too big");
  EXPECT_GT(num("xmlgetstringlength", {holder}), 70000);
}

TEST_F(BiXml, NavigationMovingCopyingAndSearch) {
  const int32_t order = build_order();
  const int32_t item = num("xmlgetfirstchild", {order});
  EXPECT_EQ(str("xmlname$", {item}), "item");
  EXPECT_EQ(num("xmlgetparent", {item}), order);
  EXPECT_EQ(num("xmlgetnumchilds", {order}), 5);
  EXPECT_EQ(num("xmlgetnumsiblings", {item}), 4);
  EXPECT_EQ(num("xmlgetnumrightsiblings", {item}), 4);
  EXPECT_EQ(num("xmlgetnumleftsiblings", {item}), 0);
  const int32_t customer = num("xmlgetlastchild", {order});
  EXPECT_EQ(str("xmlname$", {customer}), "customer");
  EXPECT_EQ(num("xmlgetleftsibling", {item}), 0);

  // A copy is detached; moving it around; a move into its own subtree fails.
  const int32_t copy = num("xmlduplicate", {customer});
  ASSERT_NE(copy, 0);
  EXPECT_EQ(num("xmlgetparent", {copy}), 0);
  EXPECT_EQ(num("xmlinsertinchilds", {order, copy}), copy);
  EXPECT_EQ(num("xmlgetfirstchild", {order}), copy);
  EXPECT_EQ(num("xmlappendtochilds", {copy, order}), 0);
  EXPECT_EQ(num("xmlunlink", {copy}), copy);
  EXPECT_EQ(num("xmlgetnumchilds", {order}), 5);
  const int32_t item_copy = num("xmlduplicateandappendtochilds", {copy, item});
  EXPECT_EQ(item_copy, num("xmlgetlastchild", {copy}));
  EXPECT_NE(item_copy, item);
  EXPECT_EQ(num("xmlgetnumchilds", {copy}), 3);
  EXPECT_NE(num("xmlduplicatetoprocess", {m.proc()->pid, copy}), 0);
  EXPECT_EQ(num("xmlduplicatetoprocess", {9999, copy}), 0);

  // Search: the first element by name, enumerations of handles.
  EXPECT_EQ(num("xmlfindfirst", {"city", order}), num("xmlgetlastchild", {customer}));
  Symbol* found = m.long_var("found", -1);
  const int32_t all = num("xmlfindnodes", {order, "name", 0, found});
  ASSERT_NE(all, 0);
  EXPECT_EQ(m.lval(found), 1);
  EXPECT_EQ(str("xmlattribute$", {all, "TYPE"}), "InMemory XmlNodes");
  EXPECT_EQ(num("xmlfindnodes", {order, "nothing", 0, found}), 0);
  EXPECT_EQ(m.lval(found), 0);

  // A deleted list's handles are refused by every built-in.
  EXPECT_EQ(num("xmldelete", {copy}), 0);
  EXPECT_EQ(num("xmlgettype", {copy}), -1);
  EXPECT_EQ(num("xmlsetattribute", {copy, "a", "b"}), 0);
  EXPECT_EQ(str("xmlname$", {copy, "gone"}), "gone");
  EXPECT_EQ(num("xmldelete", {copy}), -1);
  EXPECT_LT(num("xmlgetstringlength", {copy}), 0);
  EXPECT_EQ(str("xmlstring$", {copy}), "");

  // The end of the process frees its context: every handle is refused.
  xml_end_process(m.proc());
  for (int32_t h : {order, item, customer, all}) EXPECT_EQ(num("xmlgettype", {h}), -1) << h;
  EXPECT_EQ(num("xmlgetnumchilds", {order}), 0);
}

TEST_F(BiXml, ObsoleteNamesAndTheVssCheck) {
  for (const char* name : {"xml.write", "xml.read", "xml.findsetofsiblingnodes"}) {
    m.clear_reports();
    EXPECT_EQ(num(name, {1, 2}), -1) << name;
    ASSERT_EQ(m.messages.size(), 1u);
    EXPECT_EQ(m.messages[0].kind, 3);
    EXPECT_EQ(m.messages[0].text, "Old style XML function not supported anymore");
  }
  EXPECT_EQ(num("xmlcontainsvalidcharactersonly", {"plain text"}), 1);
  EXPECT_EQ(num("xmlcontainsvalidcharactersonly", {"bell\x07"}), 0);

  // Under -dbgxml a bad name still makes the node; the log and the user
  // are told.
  const int32_t self = m.proc()->pid;
  EXPECT_EQ(num("xmlinstallloglistener", {self}), 0);
  m.clear_reports();
  EXPECT_NE(num("xmlnewnode", {"bad\x01name"}), 0);
  EXPECT_EQ(num("xmlgetlog", {self}), 0);
  xml_debug_level = 1;
  EXPECT_NE(num("xmlnewnode", {"bad\x01name"}), 0);
  EXPECT_NE(num("xmlsetattribute", {num("xmlnewnode", {"ok"}), "fine", "bad\x02"}), 0);
  ASSERT_EQ(m.messages.size(), 2u);
  EXPECT_EQ(m.messages[0].text, "incorrect VSS string passed as node name to kshell function xmlNewNode.");
  EXPECT_EQ(m.messages[1].text, "incorrect VSS string passed as attribute value to kshell function xmlSetAttribute.");
  const int32_t log = num("xmlgetlog", {self});
  ASSERT_NE(log, 0);
  EXPECT_EQ(str("xmlname$", {log}), "mesg(1.1)");
  EXPECT_EQ(str("xmldata$", {log}), m.messages[0].text);
  EXPECT_EQ(str("xmlname$", {num("xmlgetrightsibling", {log})}), "mesg(1.2)");
  m.call("xmldeinstallloglistener", {self});
  EXPECT_EQ(m.last_return(), 5);
}

// The entries of one process's log: numbered by block and message, a copy
// read in the caller's context, cleared, removed with the listener.
TEST_F(BiXml, LogEntriesNumberedInBlocks) {
  const int32_t self = m.proc()->pid;
  EXPECT_EQ(num("xmlgetlog", {self}), 0);
  m.call("xmlputstringtolog", {self, "dropped: no listener"});
  EXPECT_EQ(num("xmlinstallloglistener", {self}), 0);
  EXPECT_EQ(num("xmlgetlog", {self}), 0);
  m.call("xmlputstringtolog", {self, "first"});
  m.call("xmlputstringtolog", {self, std::string(2000, 'x')});
  EXPECT_EQ(num("xmlinstallloglistener", {self}), 0);  // keeps the log
  const int32_t log = num("xmlgetlog", {self});
  ASSERT_NE(log, 0);
  EXPECT_EQ(str("xmlname$", {log}), "mesg(1.1)");
  EXPECT_EQ(str("xmldata$", {log}), "first");
  const int32_t second = num("xmlgetrightsibling", {log});
  EXPECT_EQ(str("xmlname$", {second}), "mesg(1.2)");
  EXPECT_EQ(num("xmlgetdatalength", {second}), 1023);
  EXPECT_EQ(num("xmlgetnumsiblings", {log}), 1);
  // The copy is the caller's: deleting it leaves the log.
  EXPECT_EQ(num("xmldelete", {log, second}), 0);
  EXPECT_NE(num("xmlgetlog", {self}), 0);
  m.call("xmlcleanuplog", {self});
  EXPECT_EQ(num("xmlgetlog", {self}), 0);
  m.call("xmlputstringtolog", {self, "after cleanup"});
  EXPECT_EQ(str("xmlname$", {num("xmlgetlog", {self})}), "mesg(2.1)");
  // A run-time error reaches the log through the error hook.
  EXPECT_NE(xlPutStrToLog(m.proc(), "from the hook"), nullptr);
  EXPECT_EQ(str("xmlname$", {num("xmlgetrightsibling", {num("xmlgetlog", {self})})}), "mesg(2.2)");
  EXPECT_EQ(xl_listener_count(), 1);
  m.call("xmldeinstallloglistener", {self});
  EXPECT_EQ(xl_listener_count(), 0);
  EXPECT_EQ(num("xmlgetlog", {self}), 0);
}

}  // namespace
