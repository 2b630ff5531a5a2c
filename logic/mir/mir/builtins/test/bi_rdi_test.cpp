// The session questions of rdi.* over a session record: keys as pairs of
// 2-digit numbers, subjects in groups of 14-character items, text fields,
// DLL entries, forms and the summary of rdi.session.info; numbers outside
// the lists find nothing (0) and leave the outputs alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace {

// The session record only points at these two arrays, so they must outlive record_of, and nforms
// there has to match their length.
const char* const kForms[] = {"tdsls4101s000", "tdsls4102s000"};
const char* const kFormTexts[] = {"Orders", ""};

bool record_of(proces_header* /*proc*/, RdiSessionRecord* r) {
  r->dlls = "otdsls4101:otdsls4102:otccomdll";
  r->type = "17";
  r->number = 4;
  // Four digits make one key: 01 02 is key 1 (1 and 2), 03 10 is key 2 (3 and 10).
  r->keys = "01020310";
  // A plus sign separates the groups and two digits open each one: group 5 holds two blank-padded
  // items, group 7 a single one.
  r->subjects1 = "05item one      item two      +07other         ";
  r->subjects2 = "";
  // Each entry takes 18 characters, a name padded to 17 and one digit, so the second entry starts
  // at offset 18.
  r->text_fields = "tdsls400.orno    3tdsls400.ofbp    1";
  r->nforms = 2;
  r->form_names = kForms;
  r->form_texts = kFormTexts;
  return true;
}

class RdiSession : public ::testing::Test {
 protected:
  // A text output up to its first NUL.
  std::string out(Symbol* s) { return m.sval(s).c_str(); }
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : rdi_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
    // Setting a source returns the one it replaces; TearDown puts that back, so record_of does not
    // stay in force for later tests.
    previous_ = rdi_set_session_source(record_of);
    std::strcpy(m.proc()->main_table, "tdsls400");
  }
  void TearDown() override { rdi_set_session_source(previous_); }
  RdiSessionSource previous_ = nullptr;
  kvmtest::Machine m;
};

TEST_F(RdiSession, KeysSubjectsAndTextFieldsByNumber) {
  Symbol* a = m.long_var("a", -9);
  Symbol* b = m.long_var("b", -9);
  struct {
    // The order of the rows matters: number 0 must leave the initial -9, and number 3 must leave
    // the 3 and 10 written by number 2.
    int32_t number, found, first, second;
  } keys[] = {{0, 0, -9, -9}, {1, 1, 1, 2}, {2, 1, 3, 10}, {3, 0, 3, 10}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.number);
    EXPECT_EQ(m.lval(m.call("rdi.session.key", {k.number, a, b})), k.found);
    EXPECT_EQ(m.lval(a), k.first);
    EXPECT_EQ(m.lval(b), k.second);
  }
  Symbol* count = m.long_var("count", -1);
  EXPECT_EQ(m.lval(m.call("rdi.session.subject.info", {1, 5, count})), 1);
  EXPECT_EQ(m.lval(count), 2);
  // List 2 is subjects2, which is empty, so group 5 is not found there.
  EXPECT_EQ(m.lval(m.call("rdi.session.subject.info", {2, 5, count})), 0);
  // The initial text is one character longer than "item two", so a result without its own NUL
  // would show a leftover "d".
  Symbol* item = m.string_var("item", 20, "untouched");
  EXPECT_EQ(m.lval(m.call("rdi.session.subject", {1, 5, 2, item})), 1);
  EXPECT_EQ(out(item), "item two");
  EXPECT_EQ(m.lval(m.call("rdi.session.subject", {1, 7, 2, item})), 0);
  EXPECT_EQ(out(item), "item two");
  Symbol* digit = m.long_var("digit");
  EXPECT_EQ(m.lval(m.call("rdi.session.textfield", {2, item, digit})), 1);
  EXPECT_EQ(out(item), "tdsls400.ofbp");
  EXPECT_EQ(m.lval(digit), 1);
  EXPECT_EQ(m.lval(m.call("rdi.session.textfield", {3, item, digit})), 0);
}

TEST_F(RdiSession, DllsFormsAndTheSummary) {
  Symbol* name = m.string_var("name", 20);
  Symbol* text = m.string_var("text", 20);
  EXPECT_EQ(m.lval(m.call("rdi.session.dlls", {3, name})), 1);
  EXPECT_EQ(out(name), "otccomdll");
  EXPECT_EQ(m.lval(m.call("rdi.session.dlls", {4, name})), 0);
  EXPECT_EQ(m.lval(m.call("rdi.session.form", {1, name, text})), 1);
  EXPECT_EQ(out(name) + "/" + out(text), "tdsls4101s000/Orders");
  EXPECT_EQ(m.lval(m.call("rdi.session.form", {3, name, text})), 0);
  Symbol* main_table = m.string_var("main", 20);
  std::vector<Symbol*> outs;
  for (const char* n : {"number", "keys", "forms", "fields", "dlls", "flag"}) outs.push_back(m.long_var(n, -1));
  Symbol* letter = m.string_var("letter", 1);
  Symbol* digit = m.long_var("digit2", -1);
  EXPECT_EQ(m.lval(m.call("rdi.session.info",
                          {main_table, outs[0], outs[1], outs[2], outs[3], outs[4], outs[5], letter, digit})),
            1);
  // The table name comes back with a "t" put before the process's main_table.
  EXPECT_EQ(out(main_table), "ttdsls400");
  std::vector<int32_t> got;
  for (Symbol* s : outs) got.push_back(m.lval(s));
  // In order: session number 4, then 2 keys, 2 forms, 2 text fields and 3 DLLs counted from the
  // record, and the flag.
  EXPECT_EQ(got, (std::vector<int32_t>{4, 2, 2, 2, 3, 1}));
  // The type "17" is returned in two parts, its first character as text and its second as the
  // number 7.
  EXPECT_EQ(out(letter), "1");
  EXPECT_EQ(m.lval(digit), 7);
}

}  // namespace
