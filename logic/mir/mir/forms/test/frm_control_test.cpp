// form.control, next.field and the init.* built-ins on loaded forms: form
// and field changes with what they hand to the program, the saved-position
// stack, lookups, the tab pages of K60 forms, moving and resizing windows,
// the position hit test and the trace lines.
#include <gtest/gtest.h>

#include <tuple>

#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/forms/test/frm_world.h"

namespace frm_control_test {

namespace {

// The recorder functions below append one line per window operation to this string, in call order,
// while the fake screen writes its own frmtest::screen_log. The fixture loads three forms,
// installs the recorders and empties both logs. The tests then call built-ins by name and check
// the result, the current form and field, the program variables and the logged text. Whole lines
// are compared, so a change to a recorder's format breaks the expectations further down.
std::string control_log;
void rec_first(int32_t w) { control_log += "first " + std::to_string(w) + "\n"; }
void rec_mask(int32_t w, const uint8_t*, int size) { control_log += "mask " + std::to_string(w) + " " + std::to_string(size) + "\n"; }
void rec_move(int32_t w, int r, int c) { control_log += "movewin " + std::to_string(w) + " " + std::to_string(r) + "," + std::to_string(c) + "\n"; }
void rec_cursor(int32_t w, int r, int c) { control_log += "cursor " + std::to_string(w) + " " + std::to_string(r) + "," + std::to_string(c) + "\n"; }
// Each byte becomes a blank and two hex digits, so 1B 1E is logged as "write 1B 1E". Without the
// cast to unsigned char, a byte from 80 up could be sign-extended where char is signed and print
// as FFFFFF...
void rec_write(int32_t, const char* b, int n) {
  control_log += "write";
  for (int i = 0; i < n; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(b[i]));
    control_log += hex;
  }
  control_log += "\n";
}
void rec_clear(int32_t, int r, int c, int rows, int cols) {
  control_log += "clear " + std::to_string(r) + "," + std::to_string(c) + " " + std::to_string(rows) + "x" + std::to_string(cols) + "\n";
}
void rec_resize(int32_t w, int r, int c) { control_log += "resize " + std::to_string(w) + " " + std::to_string(r) + "x" + std::to_string(c) + "\n"; }
// Window for which rec_event reports a new size; 0 means no event is waiting.
int resize_window_event = 0;
// At namespace scope because the trace echo is a lambda without captures, which can reach only
// such variables.
std::string trace_text;
// On a window that doesn't match, it returns 0 and leaves width and height untouched.
int rec_event(proces_header*, int32_t w, int* width, int* height) {
  if (resize_window_event == 0 || w != resize_window_event) return 0;
  *width = 132;
  *height = 40;
  return 1;
}
// The initializers are positional, so their order has to follow the members of FrmControlOps.
const FrmControlOps kControlRecorder{rec_first, rec_mask, rec_move, rec_cursor, rec_write, rec_clear, rec_resize, rec_event};

class FrmControl : public frmtest::FrmWorld {
 protected:
  // The recorders go in before the forms are loaded, and the logs are emptied last, so output from
  // loading doesn't show up in a test. form(n) counts from 0 while form.control counts forms from
  // 1: form(2) is the K60 form that code 30 reaches with argument 3.
  void SetUp() override {
    FrmWorld::SetUp();
    control_log.clear();
    resize_window_event = 0;
    frm_set_control_ops(&kControlRecorder);
    // Form 1: a, b (input kind 2), c. Form 2: d, e. Form 3 (K60): g, h.
    put_form("fone0000000001", R"({"form": {"descr": "One"}, "fields": [
        {"name": "fa", "type": "l", "seqnr": 1, "row": 1, "col": 2, "descr": "A"},
        {"name": "fb", "type": "l", "seqnr": 2, "row": 2, "col": 2, "inpfld": 2},
        {"name": "fc", "type": "l", "seqnr": 3, "row": 3, "col": 2}]})");
    put_form("ftwo0000000002", R"({"form": {"descr": "Two"}, "fields": [
        {"name": "fd", "type": "l", "row": 1, "col": 1}, {"name": "fe", "type": "l", "row": 2, "col": 1}]})");
    put_form("fk600000000003", R"({"layout": "k60", "form": {"occurnr": 2},
        "fields": [{"name": "fg", "type": "l", "descr": "K60 field", "maxlen": 9},
                   {"name": "fh", "type": "l", "descr": "Second", "maxlen": 4}]})");
    session({"fone0000000001", "ftwo0000000002", "fk600000000003"});
    ASSERT_EQ(frm_load_current(m.proc(), form(0), true), 0) << messages();
    ASSERT_EQ(frm_load_current(m.proc(), form(1), true), 0) << messages();
    ASSERT_EQ(frm_load_fast(m.proc(), form(2), 0), 0) << messages();
    m.clear_reports();
    screen_log_clear();
  }
  void TearDown() override {
    frm_set_control_ops(nullptr);
    FrmWorld::TearDown();
  }
  void screen_log_clear() {
    frmtest::screen_log.clear();
    control_log.clear();
  }
  int fc(std::initializer_list<kvmtest::Arg> args) { return call("form.control", args); }
  // Reads the field from the form table and not from the program variables, so a test can check
  // the two separately. "-" stands for no current form as well as for a form without a current
  // field.
  std::string cur_field() {
    form_desc* f = frm_table(m.proc())->current;
    return f != nullptr && f->current != nullptr ? f->current->rec.name : "-";
  }
  std::string cur_form() {
    form_desc* f = frm_table(m.proc())->current;
    return f != nullptr ? f->name : "-";
  }
  // Form 1 current, field a current.
  void start() {
    // Making the form current can itself write to the logs, hence the clearing afterwards.
    ASSERT_EQ(make_current(0, 0), 0);
    screen_log_clear();
  }
};

TEST_F(FrmControl, FormChangesActivateTheWindowAndHandOverTheNewPosition) {
  EXPECT_EQ(fc({2}), -1) << "without a current form only codes 1, 30 and 31";
  start();
  // prev.form on the first form: -1 and nothing changes.
  EXPECT_EQ(fc({2}), -1);
  EXPECT_EQ(cur_form(), "fone0000000001");
  EXPECT_EQ(cur_field(), "fa");
  EXPECT_EQ(frmtest::screen_log, "");
  // next.form: the new form has no current field yet, so the change is made
  // and the result is -1.
  nput_lval("fattr.init", 5);
  EXPECT_EQ(fc({3}), -1);
  EXPECT_EQ(cur_form(), "ftwo0000000002");
  EXPECT_EQ(form(0)->init, 5) << "fattr.init kept in the form left";
  EXPECT_EQ(lvar("form.curr"), 2);
  EXPECT_EQ(lvar("form.next"), 3);
  EXPECT_EQ(lvar("form.prev"), 1);
  EXPECT_EQ(svar("fattr.firstfld$"), "fd");
  EXPECT_EQ(svar("fattr.descr$"), "Two");
  const int32_t w = form(1)->window;
  // Both lines are searched for as one string, which also checks that the mask follows directly on
  // the first call for the same window.
  EXPECT_NE(control_log.find("first " + std::to_string(w) + "\nmask " + std::to_string(w) + " 32\n"), std::string::npos) << control_log;
  EXPECT_NE(frmtest::screen_log.find("map " + std::to_string(w)), std::string::npos) << frmtest::screen_log;
  EXPECT_NE(frmtest::screen_log.find("unmap " + std::to_string(form(0)->window)), std::string::npos) << frmtest::screen_log;
  // first.field enters d; select.form back to form 1 finds a current again.
  EXPECT_EQ(fc({6}), 0);
  EXPECT_EQ(cur_field(), "fd");
  EXPECT_EQ(svar("fattr.prevfld$"), "");
  // Code 5 takes the form's position counted from 1, so 1 is form(0).
  EXPECT_EQ(fc({5, 1}), 0);
  EXPECT_EQ(cur_field(), "fa");
  EXPECT_EQ(lvar("form.prev"), -1);
  EXPECT_EQ(fc({5, 9}), -1) << "no form at that position";
  EXPECT_EQ(fc({4}), -1) << "last.form: K60 form without current field";
  EXPECT_EQ(cur_form(), "fk600000000003");
  EXPECT_EQ(lvar("form.next"), -1);
}

TEST_F(FrmControl, FieldCodesNextFieldAndTheSavedPositions) {
  start();
  // The rows run as one sequence, each starting on the field the row before left current. Code 17
  // gives fc only because code 19 saved that position while entering fb, so rows can't be
  // reordered or dropped on their own.
  struct Case {
    std::vector<int> args;  // form.control arguments
    int result;
    const char* field;  // current afterwards
  } cases[] = {
      {{10, 0}, -1, "fa"},   // select.field 0 selects none
      {{10, 3}, 0, "fc"},    // by attr.seqnr
      {{10, 2}, -1, "fc"},   // input kind 2
      {{19, 2}, 0, "fb"},    // save.select may enter it
      {{17}, 0, "fc"},       // and r.frm.stat restores c
      {{21, 1}, 0, "fa"},    // make.field.current by attr.id
      {{9}, 0, "fa"},        // last.field: the field before the first of input kind 2
      {{11}, 0, "fa"},       // curr.field
      {{12}, 0, "fa"},       // no effect of its own
      {{36, form(2)->fields[1].rec.uniq}, 0, "fh"},  // select.uniq.field crosses forms
      {{36, 999}, -1, "fh"},
      {{0}, -1, "fh"},
      {{42}, -1, "fh"},
  };
  for (const Case& c : cases) {
    // An initializer list can't be built from a vector at run time, so the two argument counts are
    // spelled out.
    const int32_t r = c.args.size() == 1 ? fc({c.args[0]}) : fc({c.args[0], c.args[1]});
    EXPECT_EQ(r, c.result) << c.args[0];
    EXPECT_EQ(cur_field(), c.field) << c.args[0];
  }
  EXPECT_EQ(cur_form(), "fk600000000003");
  EXPECT_EQ(svar("fattr.prevfld$"), "") << "select.uniq.field enters the field again";

  // next.field: onto b (input kind 2) only with the override.
  ASSERT_EQ(make_current(0, 0), 0);
  // With last.input 1, next.field goes forward. No argument, 0 and 0, 0 all refuse fb and stay on
  // fa; a first argument of 1 lets it in.
  nput_lval("last.input", 1);
  EXPECT_EQ(call("next.field"), -1);
  EXPECT_EQ(call("next.field", {0}), -1);
  EXPECT_EQ(call("next.field", {0, 0}), -1);
  EXPECT_EQ(cur_field(), "fa");
  EXPECT_EQ(call("next.field", {1}), 0);
  EXPECT_EQ(cur_field(), "fb");
  EXPECT_EQ(svar("fattr.prevfld$"), "fa");
  EXPECT_EQ(call("next.field"), 0);
  EXPECT_EQ(cur_field(), "fc");
  EXPECT_EQ(call("next.field"), -1) << "c is last";
  // With last.input 8 the move goes backward, from fc to fb, and here the second argument is the
  // override.
  nput_lval("last.input", 8);
  EXPECT_EQ(call("next.field", {0, 1}), 0);
  EXPECT_EQ(cur_field(), "fb");
  // 999 becomes 1 and nothing moves; 12 stays.
  for (int li : {999, 12}) {
    nput_lval("last.input", li);
    EXPECT_EQ(call("next.field"), 0);
    EXPECT_EQ(cur_field(), "fb");
    EXPECT_EQ(lvar("last.input"), li == 999 ? 1 : 12);
  }
  nput_lval("last.input", 10);
  // A value that names no field, so the check below proves that entering fb again overwrites it
  // with fb.
  nput_sval("fattr.prevfld$", "x");
  EXPECT_EQ(call("next.field", {1}), 0) << "10 enters the current field again";
  EXPECT_EQ(svar("fattr.prevfld$"), "fb");
  nput_lval("last.input", 1);
  EXPECT_EQ(fc({7, 1}), 0) << "code 7 is next.field with the arguments after the code";
  EXPECT_EQ(cur_field(), "fc");
  // prev.field: the field named by fattr.prevfld$ (here b, of input kind 2),
  // else the one before.
  EXPECT_EQ(fc({8}), -1);
  nput_sval("fattr.prevfld$", "fa");
  EXPECT_EQ(fc({8}), 0);
  EXPECT_EQ(cur_field(), "fa");
  ASSERT_EQ(fc({10, 3}), 0);
  // No field has this name, so code 8 falls back to the field before fc. That is fb, whose input
  // kind 2 refuses it.
  nput_sval("fattr.prevfld$", "none");
  EXPECT_EQ(fc({8}), -1) << "the field before c is b";

  // s.frm.stat twice, r.frm.stat three times.
  ASSERT_EQ(make_current(0, 0), 0);
  // The stack saves the field together with last.input: first fa with 3, then fc with 4. The 9 set
  // afterwards is never saved, so the restores give fc and 4, then fa and 3, and the third finds
  // nothing.
  nput_lval("last.input", 3);
  EXPECT_EQ(fc({16}), 0);
  EXPECT_EQ(fc({10, 3}), 0);
  nput_lval("last.input", 4);
  EXPECT_EQ(fc({16}), 0);
  // select.field takes a field name as well as a number.
  EXPECT_EQ(fc({10, "fa"}), 0);
  nput_lval("last.input", 9);
  EXPECT_EQ(fc({17}), 0);
  EXPECT_EQ(cur_field(), "fc");
  EXPECT_EQ(lvar("last.input"), 4);
  EXPECT_EQ(fc({17}), 0);
  EXPECT_EQ(cur_field(), "fa");
  EXPECT_EQ(lvar("last.input"), 3);
  EXPECT_EQ(fc({17}), 0) << "an empty stack changes nothing";
  EXPECT_EQ(cur_field(), "fa");
  EXPECT_EQ(lvar("last.input"), 3);
  // The stack is empty at this point, so one save and one drop must leave it empty again.
  EXPECT_EQ(fc({16}), 0);
  EXPECT_EQ(fc({41}), 0);
  EXPECT_TRUE(form(0)->saved.empty()) << "pop.frm.stat drops the top";
}

TEST_F(FrmControl, InitBuiltinsTabPagesAndTheK60Handover) {
  EXPECT_EQ(call("init.first"), -1) << "no current form";
  ASSERT_EQ(fc({30, 3}), 0);
  // A stale value, so the next check shows that init.first fills the attr variables from the field
  // entered.
  nput_sval("attr.descr$", "old");
  EXPECT_EQ(call("init.first"), 0);
  EXPECT_EQ(svar("attr.descr$"), "K60 field");
  EXPECT_EQ(lvar("attr.maxlen"), 9);
  EXPECT_EQ(call("init.prev"), -1);
  EXPECT_EQ(call("init.next"), 0);
  EXPECT_EQ(svar("attr.descr$"), "Second");
  EXPECT_EQ(call("init.next"), -1);
  EXPECT_EQ(fc({39}), 0);
  EXPECT_EQ(cur_field(), "fg");
  EXPECT_EQ(call("init.last"), 0);
  EXPECT_EQ(cur_field(), "fh");
  // Tab pages: fattr.ftype 5 splits the list by attrdf.frmn.
  form(2)->rec.ftype = 5;
  // fg goes on page 1 and fh on page 2, so each page holds a single field.
  form(2)->fields[0].rec.df_frmn = 1;
  form(2)->fields[1].rec.df_frmn = 2;
  nput_lval("fattr.nrtabs", 2);
  EXPECT_EQ(fc({30, 2}), 0) << "a tab number counts only when the first form is tabbed";
  EXPECT_EQ(cur_form(), "ftwo0000000002");
  EXPECT_EQ(fc({30, 3}), 0);
  // On a tabbed form form.curr holds the page number. Page 2 contains just fh, so init.first and
  // init.last both end there.
  nput_lval("form.curr", 2);
  EXPECT_EQ(call("init.first"), 0);
  EXPECT_EQ(cur_field(), "fh");
  EXPECT_EQ(call("init.last"), 0);
  EXPECT_EQ(cur_field(), "fh");
  nput_lval("form.curr", 1);
  // On the tabbed form code 32 turns the page, from 1 to 2. The next call would need page 3 with
  // fattr.nrtabs at 2, and gives -1.
  EXPECT_EQ(fc({32}), 0);
  EXPECT_EQ(lvar("form.curr"), 2);
  EXPECT_EQ(fc({32}), -1) << "past fattr.nrtabs";
  EXPECT_EQ(fc({6}), 0);
  EXPECT_EQ(cur_field(), "fh");
  EXPECT_EQ(call("next.field"), -1) << "no further field on the page";
  // goto.first.form and goto.next.form change no window.
  screen_log_clear();
  EXPECT_EQ(fc({31}), 0);
  EXPECT_EQ(cur_form(), "fone0000000001");
  // The current form is no longer the tabbed one, so the same code 32 now steps to the next form,
  // and the 2 in form.curr is a form number.
  EXPECT_EQ(fc({32}), 0);
  EXPECT_EQ(cur_form(), "ftwo0000000002");
  EXPECT_EQ(lvar("form.curr"), 2);
  EXPECT_EQ(frmtest::screen_log + control_log, "");
}

TEST_F(FrmControl, LookupCopiesAndDeletedFields) {
  start();
  // c becomes a copy of a under a's name; the hash names the copy first.
  field_desc& a = form(0)->fields[0];
  field_desc& c = form(0)->fields[2];
  c.rec.name = a.rec.name;
  c.is_copy = true;
  // The two fields form a ring, a to c and back to a. Since the hash entry is the copy, mode 1 has
  // to follow the ring to reach a.
  a.copy_next = &c;
  c.copy_next = &a;
  form(0)->by_name["fa"] = &c;
  EXPECT_EQ(frm_lookup(form(0), "fa", 1), &a) << "mode 1 never gives a copy";
  EXPECT_EQ(frm_lookup(form(0), "fa", 2), &c);
  EXPECT_EQ(frm_lookup(form(0), "zz", 2), nullptr);
  // An array variable: the element asked for by attr.element.
  a.rec.flags |= 1;
  c.rec.flags |= 1;
  // The negative element still matches attr.element 2, and for an array variable mode 1 may return
  // the copy.
  c.rec.element = -2;
  nput_lval("attr.element", 2);
  EXPECT_EQ(frm_lookup(form(0), "fa", 1), &c);
  nput_lval("attr.element", 1);
  EXPECT_EQ(frm_lookup(form(0), "fa", 1), &a);
  // A deleted current field stays current; form.control then gives -1.
  a.fflags |= FLD_DELETED;
  EXPECT_EQ(cur_field(), "fa");
  EXPECT_EQ(fc({12}), -1);
  EXPECT_EQ(fc({11}), -1);
  EXPECT_EQ(fc({36, a.rec.uniq}), -1);
  // Renumbering over the session in list order.
  frm_remove_field(&form(0)->fields[1]);
  frm_renumber_fields(frm_table(m.proc()));
  EXPECT_EQ(a.rec.id, 1);
  EXPECT_EQ(c.rec.id, 2);
  EXPECT_EQ(form(1)->fields[0].rec.uniq, 3);
  EXPECT_EQ(form(2)->fields[1].rec.uniq, 6);
  frm_insert_field_after(&a, &form(0)->fields[1]);
  frm_renumber_fields(frm_table(m.proc()));
  EXPECT_EQ(form(0)->fields[1].rec.id, 2);
  EXPECT_EQ(c.rec.id, 3);
}

TEST_F(FrmControl, MovingResizingEventsAndTheHitTest) {
  start();
  form_desc* f = form(0);
  const int32_t w = f->window;
  // Arguments and fattr variables count from 1, the window and the form's row from 0: 5,7 becomes
  // 4,6 while fattr.col reads 7.
  EXPECT_EQ(fc({26, 5, 7}), 0);
  EXPECT_EQ(control_log, "movewin " + std::to_string(w) + " 4,6\n");
  EXPECT_EQ(f->row, 4);
  EXPECT_EQ(lvar("fattr.col"), 7);
  // Resize: growing from h=9, w=39 to 12 rows, 50 columns.
  f->height = 9;
  f->width = 39;
  f->rec.step = 1;
  f->rec.occurnr = 2;
  f->fields[1].rec.multioccur = 1;  // highest multi-occurrence row 2
  f->choice_maxlen = 2;
  f->choice_row = 8;
  f->choice_col = 30;
  control_log.clear();
  frmtest::screen_log.clear();
  EXPECT_EQ(fc({27, 12, 50}), 0);
  // Column 39, the old right edge, is cleared over rows 0 to 8 before the resize, and the lines
  // are inserted after it, once the window has room for them.
  EXPECT_EQ(control_log, "cursor " + std::to_string(w) + " 9,0\nwrite 1B 1E\nclear 0,39 9x1\nresize " + std::to_string(w) +
                             " 12x50\ncursor " + std::to_string(w) + " 4,0\nwrite 1B 18\nwrite 1B 18\n");
  // The choice text is blanked at its old place, column 30 and row 8, with as many blanks as
  // choice_maxlen.
  EXPECT_NE(frmtest::screen_log.find("30,8 0x0000 '  '"), std::string::npos) << frmtest::screen_log;
  EXPECT_EQ(f->fields[0].rec.row, 1) << "above the multi-occurrence rows";
  EXPECT_EQ(f->fields[2].rec.row, 5) << "3 + 12 - 9 - 1";
  EXPECT_EQ(f->choice_row, 10);
  EXPECT_EQ(f->choice_col, 40);
  EXPECT_EQ(lvar("fattr.width"), 50);
  EXPECT_EQ(f->height, 11);
  // Shrinking back to 10 rows: delete lines h - R + 1 = 2 times.
  control_log.clear();
  EXPECT_EQ(fc({27, 10, 50}), 0);
  // When shrinking, the lines are deleted before the resize, the reverse of the order used for
  // growing.
  EXPECT_NE(control_log.find("cursor " + std::to_string(w) + " 2,0\nwrite 1B 17 01\nwrite 1B 17 01\nresize"), std::string::npos)
      << control_log;
  // Codes 28 and 29.
  EXPECT_EQ(fc({28}), 0);
  // The recorder takes 0 as no event, so a window numbered 0 can't be used to test the reported
  // size.
  resize_window_event = w != 0 ? w : -1;
  if (w != 0) {
    EXPECT_EQ(fc({28}), 132);
    EXPECT_EQ(fc({29}), 40);
  }
  // The hit test on a vertical form: row 2 (y 3), columns 2..2+maxlen.
  f->fields[1].rec.maxlen = 4;
  f->fields[1].rec.row = 2;
  // With the field at column 2 and a step of 10, the second occurrence starts at column 12, which
  // is x 13. A third would start at x 23, but occurnr is 2, so that click misses. A miss also sets
  // both output variables to 0.
  f->rec.step = 10;
  Symbol* id = m.long_var("hit_id");
  Symbol* occ = m.long_var("hit_occ");
  struct Hit {
    int x, y, result, id, occ;
  } hits[] = {{3, 3, 1, 2, 1}, {7, 3, 1, 2, 1}, {8, 3, 0, 0, 0}, {13, 3, 1, 2, 2}, {23, 3, 0, 0, 0}, {3, 9, 0, 0, 0}};
  for (const Hit& h : hits) {
    EXPECT_EQ(m.lval(m.call("form.control", {24, h.x, h.y, id, occ})), h.result) << h.x << "," << h.y;
    EXPECT_EQ(get_lval(id), h.id) << h.x << "," << h.y;
    EXPECT_EQ(get_lval(occ), h.occ) << h.x << "," << h.y;
  }
  // Horizontal: occurrences go down by the step.
  f->rec.horizontal = 1;
  // The occurrences now lie on rows 2 and 4, which are y 3 and y 5, so y 6 hits neither.
  f->rec.step = 2;
  EXPECT_EQ(m.lval(m.call("form.control", {24, 3, 5, id, occ})), 1);
  EXPECT_EQ(get_lval(occ), 2);
  EXPECT_EQ(m.lval(m.call("form.control", {24, 3, 6, id, occ})), 0);
}

TEST_F(FrmControl, CodeNamesAndTraceLines) {
  EXPECT_STREQ(frm_control_code_name(24), "get.selected.field");
  // A code without a name is shown by its number, padded to the same 18 characters so that the
  // trace columns line up; 42 is past the end and gives a null pointer.
  EXPECT_STREQ(frm_control_code_name(13), "?(13)             ");
  for (int code = 0; code <= 41; ++code) EXPECT_EQ(std::strlen(frm_control_code_name(code)), 18u) << code;
  EXPECT_EQ(frm_control_code_name(42), nullptr);
  EXPECT_EQ(frm_control_call_name(1), "form.control.first.form        ");
  EXPECT_EQ(frm_control_call_name(-1), "form.control");
  start();
  // Both trace settings are globals shared with the other tests in the process, so they are put
  // back after the calls.
  const int32_t old_level = tracelevel;
  const uint32_t old_debug = DEBUG_LEVEL;
  tracelevel = 2;
  DEBUG_LEVEL |= 0x10;
  trace_text.clear();
  kvs_set_ds_echo([](const char* text) { trace_text += text; });
  // One call gives two lines: the one before it shows fa, the one after it fc.
  fc({10, 3});
  // Nothing was saved in this test, so the restore finds an empty stack and the trace says so.
  fc({17});
  kvs_set_ds_echo(nullptr);
  tracelevel = old_level;
  DEBUG_LEVEL = old_debug;
  const int ua = form(0)->fields[0].rec.uniq, uc = form(0)->fields[2].rec.uniq;
  // The blank in "after " pads it to the six characters of "before".
  for (const auto& [when, uniq, name] : {std::tuple{"before", ua, "fa"}, std::tuple{"after ", uc, "fc"}}) {
    char want[512];
    std::snprintf(want, sizeof want,
                  "\t\t%s form.control(10 = select.field      ) form.curr = 01 fattr.occurno = 00 attr.uniq = %02d (%s)\n",
                  when, uniq, name);
    EXPECT_NE(trace_text.find(want), std::string::npos) << trace_text;
  }
  EXPECT_NE(trace_text.find("form.control(17 = r.frm.stat        ) nothing to restore\n"), std::string::npos)
      << trace_text;
}

}  // namespace

}  // namespace frm_control_test
