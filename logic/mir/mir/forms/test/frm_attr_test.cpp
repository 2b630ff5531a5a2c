// The attribute built-ins on loaded forms (a field made current through
// form.control and init.first), and the options, choices and status texts of an
// option file written by formgen.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "logic/mir/mir/forms/test/frm_world.h"

namespace {

using frmtest::formgen;

// Fixture with a current-layout form at index 0 and a K60 form at index 1, so the tests can
// compare how the attribute built-ins treat the two layouts.
class FrmAttr : public frmtest::FrmWorld {
 protected:
  void SetUp() override {
    FrmWorld::SetUp();
    // The values here are the ones the tests read back: occurnr, step and horizontal as form
    // attributes 1, 2 and 3, and the choice field's zoom session and message as 101 and 102.
    put_form("fcur00000000001", R"({"form": {"descr": "Cur", "occurnr": 4, "step": 2, "horizontal": 1},
        "choice_field": {"name": "choice", "message": "cm", "zoomsession": "czs"},
        "fields": [{"name": "fc", "type": "s", "adju": "c", "conv": "l", "digv": 10, "diga": 10, "message": "m1",
                    "descr": "Cur field", "oformat": "%s"}]})");
    put_form("fk6000000000001", R"({"layout": "k60", "form": {"occurnr": 3},
        "fields": [{"name": "fa", "type": "l", "conv": "u", "adju": "l", "maxlen": 9, "message": "hello",
                    "descr": "K60 field", "element": 3},
                   {"name": "fb", "type": "s", "maxlen": 12, "diga": 12, "adju": "r"}]})");
    // The order of the names fixes the indices that form(0), form(1) and make_current use
    // throughout.
    session({"fcur00000000001", "fk6000000000001"});
  }
  // Loads each form with the loader of its layout. Clearing the reports afterwards lets the tests
  // count messages from zero.
  void load_both() {
    EXPECT_EQ(frm_load_current(m.proc(), form(0), true), 0) << messages();
    EXPECT_EQ(frm_load_fast(m.proc(), form(1), 0), 0) << messages();
    m.clear_reports();
  }
  Symbol* qv(const char* name) { return get_symbol(name); }
  std::string sget(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.sval(m.call(name, args)); }
  // Drops only the CREATE_FAILED bit and leaves the other run flags as they are, so a failed call
  // does not carry its mark into the next one.
  void reset_stop() { cpu.run_flags &= ~CREATE_FAILED; }
};

TEST_F(FrmAttr, NumberedAttributesOfTheCurrentFieldAndForm) {
  load_both();
  // Loading alone makes no field current: until make_current runs, the integer form gives -1 and
  // the text form an empty string.
  EXPECT_EQ(call("iget.fld.attr", {1}), -1) << "no current field";
  EXPECT_EQ(sget("sget.fld.attr", {100}), "");
  ASSERT_EQ(make_current(0, 0), 0);
  // Both built-ins are asked for each number. Asking with the wrong type is no error: the text
  // attribute 100 reads as integer 0, and the integer attribute 6 reads as an empty text.
  struct Case {
    int number;
    int32_t integer;
    const char* text;
  } cases[] = {
      {1, 6, ""},   {3, 0, ""},  {6, 10, ""},       {8, 0, ""} /* 'c' */, {9, 2, ""} /* 'l' */,
      {11, 1, ""},  {100, 0, "Cur field"},   {102, 0, "%s"},       {105, 0, ""} /* empty ille */,
      {106, 0, "m1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("iget.fld.attr", {c.number, 0}), c.integer) << c.number;
    EXPECT_EQ(sget("sget.fld.attr", {c.number}), c.text) << c.number;
  }
  // None of the mismatched reads above may have left a message; only an unknown number, as in the
  // next call, reports one.
  EXPECT_TRUE(m.messages.empty());
  EXPECT_EQ(call("iget.fld.attr", {13}), -1);
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].text, "get_field_attr: bad attribute type (13)\r\n");
  m.clear_reports();
  // A put followed by a get of the same number proves that the value was stored, not just
  // accepted.
  EXPECT_EQ(call("iput.fld.attr", {10, 7}), 0);
  EXPECT_EQ(call("iget.fld.attr", {10}), 7);
  EXPECT_EQ(call("iput.fld.attr", {99, 7}), -1);
  // Reading message 0 works because the reports were cleared after the previous error.
  EXPECT_EQ(m.messages.at(0).text, "put_field_attr: bad attribute type (99)\r\n");
  m.clear_reports();
  // The form.
  EXPECT_EQ(call("iget.frm.attr", {1}), 4);
  EXPECT_EQ(call("iget.frm.attr", {2}), 2);
  EXPECT_EQ(call("iget.frm.attr", {3}), 1);
  EXPECT_EQ(sget("sget.frm.attr", {100}), "Cur");
  EXPECT_EQ(sget("sget.frm.attr", {101}), "czs");
  EXPECT_EQ(sget("sget.frm.attr", {102}), "cm");
  EXPECT_TRUE(m.messages.empty());
  EXPECT_EQ(call("iget.frm.attr", {4}), -1);
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].text, "get_frm_attr: bad attribute type\r\n");
  // Checked in the form's record itself, which shows that the put changes the loaded form and not
  // a copy.
  EXPECT_EQ(call("iput.frm.attr", {2, 5}), 0);
  EXPECT_EQ(form(0)->rec.step, 5);
}

TEST_F(FrmAttr, FieldAttributesByUniqueNumberAndChangeFormField) {
  load_both();
  // The unique numbers are read from the loaded form instead of being written into the table as
  // constants.
  const int32_t fa = form(1)->fields[0].rec.uniq, fb = form(1)->fields[1].rec.uniq;
  ASSERT_GT(fa, 0);
  // The field control's current field of the K60 form.
  ASSERT_EQ(make_current(1, 0), 0);
  // A null text selects the integer comparison, and a null error means that the call must report
  // nothing. The attr.mgui row therefore expects -1 in silence, unlike number.forms, which gives
  // -1 with an error.
  struct Case {
    const char* builtin;
    int32_t uniq;
    const char* attr;
    int32_t integer;  // for the integer forms
    const char* text; // for sget
    const char* error;
  } cases[] = {
      {"iget.field.attr", fa, "attr.maxlen", 9, nullptr, nullptr},
      {"iget.field.attr", fa, "attr.conv", 'u', nullptr, nullptr},
      {"iget.field.attr", fa, "attr.element", 3, nullptr, nullptr},
      {"sget.field.attr", fa, "attr.message$", 0, "hello", nullptr},
      {"sget.field.attr", fa, "attr.descr$", 0, "K60 field", nullptr},
      {"iget.field.attr", fb, "attr.adju", 'r', nullptr, nullptr},
      {"iget.field.attr", fa, "attr.message$", -1, nullptr, "attribute type mismatch"},
      {"sget.field.attr", fa, "attr.maxlen", 0, "", "attribute type mismatch"},
      {"iget.field.attr", 999, "attr.maxlen", -1, nullptr, "iget/sget.field.attr(): Field 999 cannot be found"},
      {"iget.field.attr", fa, "number.forms", -1, nullptr, "Invalid attribute name (number.forms)"},
      {"iget.field.attr", fa, "attr.mgui", -1, nullptr, nullptr},  // not in the K60 table
  };
  for (const Case& c : cases) {
    // Both resets are needed for each row: the errors are counted per call, and several rows fail
    // on purpose.
    m.clear_reports();
    reset_stop();
    // The attribute is passed as the symbol of its variable, not as a string with its name.
    Symbol* r = m.call(c.builtin, {c.uniq, qv(c.attr)});
    if (c.text != nullptr)
      EXPECT_EQ(m.sval(r), c.text) << c.builtin << " " << c.attr;
    else
      EXPECT_EQ(m.lval(r), c.integer) << c.builtin << " " << c.attr;
    if (c.error != nullptr) {
      ASSERT_EQ(m.errors.size(), 1u) << c.attr;
      // Searches for the expected text within the error, so anything the runtime puts around it
      // does not matter.
      EXPECT_NE(m.errors[0].find(c.error), std::string::npos) << m.errors[0];
    } else {
      EXPECT_TRUE(m.errors.empty()) << c.attr << ": " << (m.errors.empty() ? "" : m.errors[0]);
    }
  }
  reset_stop();
  // A field of a current-layout form gives -5 without a message.
  form(0)->fields[0].rec.uniq = 500;
  m.clear_reports();
  EXPECT_EQ(call("iget.field.attr", {500, qv("attr.maxlen")}), -5);
  // The text built-in returns a number in this case, so its result is read with lval.
  EXPECT_EQ(m.lval(m.call("sget.field.attr", {500, qv("attr.message$")})), -5);
  EXPECT_TRUE(m.errors.empty());

  // change.form.field.
  EXPECT_EQ(call("change.form.field", {qv("attr.message$"), "new", qv("attr.maxlen")}), -2);
  EXPECT_STREQ(form(1)->fields[0].rec.message, "hello") << "three arguments change nothing";
  // A first argument that is no attribute variable gives -4.
  EXPECT_EQ(call("change.form.field", {"x", 1}), -4);
  // Three complete pairs are applied in one call, mixing a text, a character code and a number.
  EXPECT_EQ(call("change.form.field", {qv("attr.message$"), "new", qv("attr.conv"), 'l', qv("attr.maxlen"), 4}), 0);
  EXPECT_STREQ(form(1)->fields[0].rec.message, "new");
  EXPECT_EQ(form(1)->fields[0].rec.conv, 'l');
  EXPECT_EQ(form(1)->fields[0].rec.maxlen, 4);
  // The call also sets the program's attribute variable, so variable and field agree afterwards.
  EXPECT_EQ(svar("attr.message$"), "new");
  // The previous value accepts a number despite the $ in its name; it lands in the field's prev_l.
  EXPECT_EQ(call("change.form.field", {qv("attr.previous$"), 42}), 0);
  EXPECT_EQ(form(1)->fields[0].prev_l, 42);
  EXPECT_EQ(lvar("attr.previous$"), 42);
  // On a current-layout form and without a form.
  ASSERT_EQ(make_current(0, 0), 0);
  // The two refusals differ: -5 means that the current form has the wrong layout, -6 that there is
  // no current form.
  EXPECT_EQ(call("change.form.field", {qv("attr.maxlen"), 3}), -5);
  frm_table(m.proc())->current = nullptr;
  EXPECT_EQ(call("change.form.field", {qv("attr.maxlen"), 3}), -6);
  m.call("sput.fld.attr", {1, "x"});
  EXPECT_EQ(m.last_return(), 5) << "no effect, no result";
}

TEST_F(FrmAttr, OutputCopyAndPutAttrs) {
  load_both();
  ASSERT_EQ(make_current(1, 0), 0);
  // Three variables with different marks in the table: the two with a P reach the output copy,
  // while attr.wait, marked G only, leaves the copy's wait at 0.
  nput_lval("attr.element", 8);          // GWP
  nput_sval("attr.descr$", "override");  // K60: GP
  nput_lval("attr.wait", 3);             // G only
  // Declared before the copy, so it is destroyed after it, and strings placed in the arena stay
  // valid as long as the copy is used.
  FrmArena arena;
  const field_desc copy = prog_to_fld(form(1), &form(1)->fields[0], &arena);
  EXPECT_EQ(copy.rec.element, 8);
  EXPECT_STREQ(copy.rec.descr, "override");
  EXPECT_EQ(copy.rec.wait, 0);
  EXPECT_EQ(form(1)->fields[0].rec.element, 3) << "the field itself keeps its members";
  // put.attrs takes the W members of the current-layout table back.
  ASSERT_EQ(make_current(0, 0), 0);
  // Message and colour are written back to the field. The description has no W, so the field keeps
  // "Cur field" although the variable was changed.
  nput_sval("attr.message$", "put back");
  nput_lval("attr.color", 6);
  nput_sval("attr.descr$", "not W");
  EXPECT_EQ(call("put.attrs"), 0);
  EXPECT_STREQ(form(0)->fields[0].rec.message, "put back");
  EXPECT_EQ(form(0)->fields[0].rec.color, 6);
  EXPECT_STREQ(form(0)->fields[0].rec.descr, "Cur field");
}

// The option file and the option built-ins.
class FrmOptions : public frmtest::FrmWorld {
 protected:
  void SetUp() override {
    FrmWorld::SetUp();
    // In the lookups below, letter c is category 0, m is category 1 and C is category 4. Letter C
    // appears in two runs, and the later run replaces the earlier one, so option 9 with key o
    // cannot be found. The l lines hold the status texts, and the last two lines check that
    // unknown content does not stop the reader.
    const std::string text = formgen("options", R"({"comments": [" options"], "lines": [
        {"letter": "c", "option": 5, "descr": "Zoom", "key": "z", "second": "F5"},
        {"letter": "c", "option": 66, "descr": "Special", "key": "s"},
        {"letter": "C", "option": 9, "descr": "Old", "key": "o"},
        {"letter": "m", "option": 19, "descr": "Guarded", "key": "g"},
        {"letter": "m", "option": 3, "descr": "Plain", "key": "p"},
        {"letter": "C", "option": 1, "a": 1, "b": 2, "descr": "Add", "key": "a", "second": "Ins"},
        {"letter": "C", "option": 2, "descr": "Esc", "key": "\\033"},
        {"letter": "C", "blank": true, "descr": "Heading"},
        {"letter": "l", "option": 3, "descr": "Status three"},
        {"letter": "l", "option": 51, "descr": "ignored"},
        {"letter": "#", "raw": "#x"},
        {"raw": "?001   0000 unknown:letter"}]})");
    ASSERT_TRUE(inst.write("lib/dtopt2", text));
    // The character picks the file: '2' reads the lib/dtopt2 written just above, so the write must
    // come first.
    ASSERT_EQ(read_from_dd('2', &file), 0);
  }
  std::string file;
};

TEST_F(FrmOptions, TheOptionFileAndItsLookups) {
  // The line C 001 01 02 "Add:a:Ins" gives category 4 its item.
  Symbol* title = m.string_var("t", 10, "x");
  // Item number 0 asks for the count and the title. The title variable starts as "x", so finding
  // it empty proves that the call wrote to it.
  const int32_t count = call("rdi.option.info", {4, 0, 0, 0, title});
  EXPECT_STREQ(m.sval(title).c_str(), "") << "the title is empty";
  EXPECT_EQ(count, 3) << "the second run of C replaced the first";
  Symbol* option = m.long_var("o1");
  Symbol* a = m.long_var("a1");
  Symbol* b = m.long_var("b1");
  Symbol* descr = m.string_var("d1", 20);
  Symbol* second = m.string_var("s1", 20);
  Symbol* key = m.long_var("k1");
  // This text starts as "x" and c below as 9, so the empty and zero results checked later must
  // come from the call.
  Symbol* third = m.string_var("t1", 20, "x");
  Symbol* c = m.long_var("c1", 9);
  // The key comes after the second text in this argument list, although the option file's line has
  // it before.
  EXPECT_EQ(call("rdi.option.info", {4, 1, option, a, b, descr, second, key, third, c}), 0);
  EXPECT_EQ(get_lval(option), 1);
  EXPECT_EQ(get_lval(a), 1);
  EXPECT_EQ(get_lval(b), 2);
  // Compares just the first three characters, whatever follows them in the 20-character variable.
  EXPECT_EQ(m.sval(descr).substr(0, 3), "Add");
  EXPECT_EQ(get_lval(key), 'a');
  EXPECT_EQ(m.sval(second).substr(0, 3), "Ins");
  EXPECT_STREQ(m.sval(third).c_str(), "");
  EXPECT_EQ(get_lval(c), 0);
  // Items are numbered from 1 to the count of 3, so item 4 is refused, as are category 28 and,
  // with no form current, category 100.
  EXPECT_EQ(call("rdi.option.info", {4, 4}), -1);
  EXPECT_EQ(call("rdi.option.info", {28, 0}), -1);
  EXPECT_EQ(call("rdi.option.info", {100, 0}), -1) << "no current form";
  // The short form gives the count when called with the category alone; with an item number it
  // stores the option and returns 0.
  EXPECT_EQ(call("rdi.option.short", {4}), 3);
  EXPECT_EQ(call("rdi.option.short", {4, 2, option}), 0);
  EXPECT_EQ(get_lval(option), 2);
  // The blank-column line: option 0 and key 0.
  EXPECT_EQ(call("rdi.option.short", {4, 3, option}), 0);
  EXPECT_EQ(get_lval(option), 0);
  // Keys and options.
  struct Case {
    int category, key, option;
  } keys[] = {{4, 'a', 1}, {4, 'A', 1} /* compared upper-cased */, {4, 033, 2}, {0, 'z', 5},
              {4, 600, -1}, {4, -1, -1}, {4, 1108, -1}, {1, 'p', 3}, {4, 'o', -1}};
  for (const Case& k : keys) EXPECT_EQ(call("key.to.option", {k.category, k.key}), k.option) << k.key;
  EXPECT_EQ(call("option.to.key", {0, 5}), 'z');
  // An option without a key gives 0 here, while a key without an option gives -1 in the other
  // direction.
  EXPECT_EQ(call("option.to.key", {0, 6}), 0);
  // Status texts.
  EXPECT_EQ(m.sval(m.call("get.status.text", {3})), "Status three");
  // Status number 51 has a line in the file and still gives an empty text.
  EXPECT_EQ(m.sval(m.call("get.status.text", {51})), "");
  EXPECT_EQ(std::string(get_text(0)), "");
}

TEST_F(FrmOptions, IsOptionOnByCategoryFormAndUserType) {
  // Static, so that the lambda can read it without a capture and each row can change the answer by
  // assigning to it.
  static int type = 0;
  frm_set_user_type([] { return type; });
  // The choice lists 5 and 7, and the form adds its own options 70 and 12, which the mask
  // therefore contains as well.
  put_form("fopt00000000001", R"({"choice": [5, 7], "options": [{"code": 70, "key": "q"}, {"code": 12, "key": "w"}],
      "fields": [{"name": "fs", "type": "s"}, {"name": "fl", "type": "l", "zoomcode": 1}]})");
  session({"fopt00000000001"});
  // Option 5 needs a current form whose mask has it. Options 66 and 19 also depend on the user
  // type: 66 is off for type 0 and on for 2, 19 is off for 0 and on for 1. Category 1 ignores the
  // mask, as option 3 is on without being in the choice. Category 100 knows just the form's own
  // options, so 70 is on and 5 is off.
  struct Case {
    int category, option, user_type;
    bool current_form;
    int on;
  } cases[] = {
      {0, 5, 0, false, 0},  {0, 5, 0, true, 1},   {0, 66, 0, true, 0}, {0, 66, 2, true, 1},
      {0, 60, 0, true, 1},  {0, 255, 0, true, 1}, {0, 7, 0, true, 0} /* in the mask, not in category 0 */,
      {0, 12, 0, true, 1} /* the form's own */,   {11, 5, 0, true, 1}, {1, 19, 0, true, 0},
      {1, 19, 1, true, 1},  {1, 3, 0, true, 1},   {1, 4, 0, true, 0},  {100, 70, 0, true, 1},
      {100, 12, 0, true, 1}, {100, 5, 0, true, 0}, {100, 70, 0, false, 0}, {13, 5, 0, true, 0},
  };
  EXPECT_EQ(call("read.form"), 0) << messages();
  for (const Case& c : cases) {
    type = c.user_type;
    frm_table(m.proc())->current = c.current_form ? form(0) : nullptr;
    EXPECT_EQ(call("is.option.on", {c.category, c.option}), c.on) << c.category << " " << c.option;
  }
  // The hook outlives the test, so it is taken out again.
  frm_set_user_type(nullptr);
  // key.to.option of categories 0 and 4 falls back to the form's own options.
  frm_table(m.proc())->current = form(0);
  EXPECT_EQ(call("key.to.option", {0, 'q'}), 70);
  EXPECT_EQ(call("key.to.option", {1, 'q'}), -1);
  // get.choice.data.
  Symbol* arr = m.long_array("cd", {6});
  form(0)->choice_col = 40;
  form(0)->choice_row = 9;
  form(0)->choice_maxlen = 3;
  form(0)->choice_color = 2;
  form(0)->choice_cf = 5;
  form(0)->choice_zoomcode = 4;
  form(0)->choice_message = "Pick one";
  // Column and row are stored from 0 and returned from 1, so 40 and 9 come back as 41 and 10. The
  // zoom code and the message travel through their attribute variables, not through the array,
  // whose sixth element stays 0.
  EXPECT_EQ(call("get.choice.data", {arr}), 1);
  char* base = nullptr;
  int32_t sizes[2] = {};
  // Fetches the address of the array's own storage, so the comparison reads what the built-in
  // wrote.
  ASSERT_EQ(get_aval(arr, &base, symflags::LONG, 1, sizes), 0);
  const int32_t* v = reinterpret_cast<const int32_t*>(base);
  EXPECT_EQ(std::vector<int32_t>(v, v + 6), (std::vector<int32_t>{41, 10, 3, 2, 5, 0}));
  EXPECT_EQ(lvar("attr.zoomcode"), 4);
  EXPECT_EQ(svar("attr.message$"), "Pick one");
  frm_table(m.proc())->current = nullptr;
  // Without a current form the result is 0, and the array may be left out.
  EXPECT_EQ(call("get.choice.data"), 0);
}

// A choice mask with the bits of the options given.
std::vector<uint8_t> mask_of(std::initializer_list<int> options) {
  // Has the size of a form's own mask and starts with every bit clear. Option 12 then sets bit 4
  // of byte 1.
  std::vector<uint8_t> mask(sizeof form_desc::choice_mask);
  for (int o : options) mask[o / 8] |= static_cast<uint8_t>(1u << (o % 8));
  return mask;
}

TEST_F(FrmOptions, InputCodesAndOptionsUnderAMask) {
  // The tables below keep raw pointers into these vectors, so the vectors need names and must live
  // until the end of the test.
  const std::vector<uint8_t> add = mask_of({1}), esc = mask_of({2}), both = mask_of({1, 2}), three = mask_of({3});
  // A key that the category has but the mask excludes gives -2; a key it does not have gives -1,
  // with or without a mask. A null mask excludes nothing.
  struct Case {
    int category, key;
    const uint8_t* mask;
    int code;
  } codes[] = {{4, 'a', nullptr, 1}, {4, 'A', add.data(), 1}, {4, 'a', esc.data(), -2},
               {4, 'x', nullptr, -1}, {4, 'x', add.data(), -1}, {4, 033, both.data(), 2}, {28, 'a', nullptr, -1}};
  for (const Case& c : codes) EXPECT_EQ(cmp_inp_code(c.category, c.key, c.mask), c.code) << c.key;
  // A null mask does not invent options: option 7 is off because category 4 has no such item.
  struct On {
    int category, option;
    const uint8_t* mask;
    int on;
  } ons[] = {{4, 1, nullptr, 1}, {4, 1, add.data(), 1}, {4, 1, esc.data(), 0}, {4, 7, nullptr, 0}, {1, 3, three.data(), 1}};
  for (const On& c : ons) EXPECT_EQ(bool_opt_on(c.category, c.option, c.mask), c.on) << c.category << " " << c.option;
  // The two functions differ for bit -1: test_option says no, bool_choice_on says yes. For bits 3
  // and 4 they agree.
  struct Bit {
    int bit;
    const uint8_t* mask;
    int test, choice;
  } bits[] = {{-1, nullptr, 0, 1}, {3, nullptr, 1, 1}, {3, three.data(), 1, 1}, {4, three.data(), 0, 0}};
  for (const Bit& b : bits) {
    EXPECT_EQ(test_option(b.bit, b.mask), b.test) << b.bit;
    EXPECT_EQ(bool_choice_on(b.bit, b.mask), b.choice) << b.bit;
  }
  // The keys a mask enables; the last mask's text is reused while the same
  // mask is asked, from any copy of it.
  EXPECT_STREQ(get_inp_opts(4, nullptr), "a\033");
  const char* first = get_inp_opts(4, esc.data());
  EXPECT_STREQ(first, "\033");
  const std::vector<uint8_t> copy = esc;
  EXPECT_EQ(get_inp_opts(4, copy.data()), first);
  EXPECT_STREQ(get_inp_opts(4, both.data()), "a\033");
  EXPECT_STREQ(get_inp_opts(0, both.data()), "") << "a mask of another category's options";
  // One 40-byte line per enabled option: description and second text.
  char lines[3][kOptionLine];
  // The filler shows afterwards which lines were written: with two options enabled, the third must
  // still start with x.
  std::memset(lines, 'x', sizeof lines);
  ASSERT_EQ(options_line(4, both.data(), lines[0], 3), 2);
  // The text fills 36 columns, 23 for the description and 13 for the second text, and four null
  // bytes complete the 40.
  EXPECT_EQ(std::string(lines[0], kOptionLine), "Add                    Ins          " + std::string(4, '\0'));
  EXPECT_EQ(std::string(lines[1], kOptionLine), "Esc" + std::string(33, ' ') + std::string(4, '\0'));
  EXPECT_EQ(lines[2][0], 'x');
  EXPECT_EQ(options_line(4, add.data(), lines[0], 3), 1);
  EXPECT_EQ(options_line(4, nullptr, lines[0], 1), 1) << "no more lines than room";
  EXPECT_EQ(options_line(4, three.data(), lines[0], 3), 0);
}

TEST_F(FrmOptions, TheFormsOwnOptions) {
  put_form("fopt00000000002", R"({"choice": [5, 7], "options": [{"code": 70, "key": "q"}, {"code": 12, "key": "w"}],
      "fields": [{"name": "fl", "type": "l"}]})");
  session({"fopt00000000002"});
  EXPECT_EQ(call("read.form"), 0) << messages();
  const form_desc* f = form(0);
  ASSERT_NE(f, nullptr);
  // The first mask allows one of the form's own options; the second has the choice's options
  // without them.
  const std::vector<uint8_t> twelve = mask_of({12}), other = mask_of({5, 7});
  EXPECT_EQ(key_to_form_option(f, 'q'), 70);
  // The form defines a lower-case w, so this lookup shows that case does not matter here either.
  EXPECT_EQ(key_to_form_option(f, 'W'), 12);
  EXPECT_EQ(key_to_form_option(f, 'x'), -1);
  EXPECT_EQ(key_to_form_option(nullptr, 'q'), -1);
  EXPECT_EQ(cmp_frm_inp_code(f, 'q', nullptr), 70);
  EXPECT_EQ(cmp_frm_inp_code(f, 'q', f->choice_mask), 70) << "the form's own options are in its choice";
  EXPECT_EQ(cmp_frm_inp_code(f, 'q', other.data()), -2);
  EXPECT_EQ(cmp_frm_inp_code(f, 'w', twelve.data()), 12);
  EXPECT_EQ(bool_frm_opt_on(f, 12, nullptr), 1);
  EXPECT_EQ(bool_frm_opt_on(f, 12, other.data()), 0);
  // Option 5 is in the form's choice but is not one of its own options, so it is off even without
  // a mask.
  EXPECT_EQ(bool_frm_opt_on(f, 5, nullptr), 0);
  EXPECT_STREQ(get_frm_inp_opts(f, nullptr), "qw");
  EXPECT_STREQ(get_frm_inp_opts(f, twelve.data()), "w");
  EXPECT_STREQ(get_frm_inp_opts(f, other.data()), "");
}

TEST_F(FrmOptions, EnumDescriptionsBidiAndAMissingFile) {
  m.clear_reports();
  EXPECT_EQ(m.sval(m.call("enum.descr$", {"tcstat", 0})), "");
  EXPECT_TRUE(m.messages.empty()) << "value 0 is empty and silent";
  EXPECT_EQ(m.sval(m.call("enum.descr$", {"nodomain", 1})), "");
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].text, "ask_enum domain 'nodomain' is wrong");
  m.clear_reports();
  // With the two extra arguments the unknown domain still gives an empty text but no longer a
  // message.
  EXPECT_EQ(m.sval(m.call("enum.descr$", {"nodomain", 1, "2", 1})), "");
  EXPECT_TRUE(m.messages.empty()) << "silent";
  EXPECT_NE(m.sval(m.call("enum.descr$", {"tcstat", 1})), "");
  EXPECT_TRUE(m.messages.empty());
  // VSSislang_bidi: 1, 0 and -1 without the table.
  frmtest::rtl_answer = 1;
  frm_set_bidi_row_read(frmtest::bidi_row);
  EXPECT_EQ(VSSislang_bidi('5'), 1);
  // The answer changes while language '5' is still remembered, so the table is not asked again
  // until '6' comes.
  frmtest::rtl_answer = 0;
  EXPECT_EQ(VSSislang_bidi('5'), 1) << "the language asked last is kept";
  EXPECT_EQ(VSSislang_bidi('6'), 0);
  // Each step from here on uses a new language, because a repeated one would be answered from
  // memory and not reach the changed hook.
  frm_set_bidi_row_read([](char, int*) { return 1; });
  EXPECT_EQ(VSSislang_bidi('7'), 0) << "no row: not right to left";
  frm_set_bidi_row_read(nullptr);
  EXPECT_EQ(VSSislang_bidi('8'), -1);
  // A missing option file.
  std::string name;
  // The name is filled in even when reading fails, so a caller can say which file was missing.
  EXPECT_EQ(read_from_dd('9', &name), -1);
  EXPECT_EQ(name, "lib/dtopt9");
}

}  // namespace
