// Field copies and deletions on a loaded K60 form, key marks, occurrence
// marks through the window seam, the domain limits of set.min, set.max,
// set.fmin and set.fmax, and the fields' defaults of set.fields.default.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "logic/lib/mb/vss_text.h"
#include "logic/mir/mir/forms/test/frm_world.h"

namespace frm_fields_test {

namespace {

// The recorders are plain functions handed over as pointers, with no object to write to, so they
// share this one log. It grows until someone clears it: SetUp does so once, and a test that
// compares the whole text must clear it before each call.
std::string marks;
// The first argument is left out of the log, so marks alone cannot tell which window was
// addressed. rec_off drops the last argument as well, which is why "off" lines end with the
// length.
void rec_on(int32_t, int r, int c, int n, int32_t a) {
  marks += "on " + std::to_string(r) + "," + std::to_string(c) + " " + std::to_string(n) + " " + std::to_string(a) + "\n";
}
void rec_off(int32_t, int r, int c, int n, int32_t) { marks += "off " + std::to_string(r) + "," + std::to_string(c) + " " + std::to_string(n) + "\n"; }
void rec_cursor(int32_t, int r, int c) { marks += "cursor " + std::to_string(r) + "," + std::to_string(c) + "\n"; }
void rec_cursor_on(int32_t) { marks += "cursor on\n"; }
void rec_refresh(int32_t) { marks += "refresh\n"; }

// Two loaded forms with the recorders in place of the control operations. form(0) has the K60
// layout and fields 1 to 3; form(1) is loaded by frm_load_current and carries on the numbering, so
// its only field starts as 4. The copy and delete tests depend on these numbers.
class FrmFields : public frmtest::FrmWorld {
 protected:
  void SetUp() override {
    FrmWorld::SetUp();
    FrmControlOps ops{};
    ops.move_cursor = rec_cursor;
    ops.colour_on = rec_on;
    ops.colour_off = rec_off;
    ops.cursor_on = rec_cursor_on;
    ops.refresh = rec_refresh;
    frm_set_control_ops(&ops);
    marks.clear();
    put_form("fk600000000001", R"({"layout": "k60", "form": {"occurnr": 2, "step": 3},
        "fields": [{"name": "fa", "type": "l", "descr": "A", "maxlen": 5, "row": 1, "col": 4},
                   {"name": "fb", "type": "s", "maxlen": 6, "diga": 6, "multioccur": 1},
                   {"name": "fc", "type": "l", "maxlen": 3}]})");
    put_form("fcur00000000002", R"({"form": {"descr": "Cur"}, "fields": [{"name": "fd", "type": "l"}]})");
    session({"fk600000000001", "fcur00000000002"});
    ASSERT_EQ(frm_load_fast(m.proc(), form(0), 0), 0) << messages();
    ASSERT_EQ(frm_load_current(m.proc(), form(1), true), 0) << messages();
    m.clear_reports();
    ASSERT_EQ(make_current(0, 0), 0);
  }
  void TearDown() override {
    // Takes the recorders out again, so they do not stay installed for tests of other fixtures.
    frm_set_control_ops(nullptr);
    FrmWorld::TearDown();
  }
  // Indexes by load position, not by place in the list. After fa is deleted fb has number 1 but is
  // still fld(1), and fld(0) still reaches the deleted field.
  field_desc* fld(int i) { return &form(0)->fields[static_cast<size_t>(i)]; }
  // Walks the next links and shows number and flags together, so a wrong link, a missed
  // renumbering and a stale flag all fail the same comparison. L is written before F: a sole field
  // reads "fb:1LF ", and an empty list gives "".
  std::string list_names() {
    std::string s;
    for (field_desc* f = frm_first_field(form(0)); f != nullptr; f = f->next)
      s += std::string(f->rec.name) + ":" + std::to_string(f->rec.uniq) + (f->fflags & FLD_LAST ? "L" : "") +
           (f->fflags & FLD_FIRST ? "F" : "") + " ";
    return s;
  }
};

// The arguments are the source's number, the number of the field to insert after, and the name;
// the result is the new field's number. Fields behind the insertion move up by one, so a number
// used in one call may mean another field in the next.
TEST_F(FrmFields, CopiesJoinTheListAndTheirRings) {
  EXPECT_EQ(list_names(), "fa:1F fb:2 fc:3L ");
  struct Bad {
    int source, after, result;
  } bad[] = {{9, 1, -8}, {1, 9, -9}};
  // An unknown source gives -8 and an unknown insertion point -9.
  for (const Bad& b : bad) EXPECT_EQ(call("copy.form.field", {b.source, b.after, "x"}), b.result);
  // A copy under its own name: a ring member that lookup mode 1 never gives.
  EXPECT_EQ(call("copy.form.field", {1, 3, "fa  "}), 4);
  // The name was passed with trailing blanks and is kept without them. The last flag has moved
  // from fc to the copy.
  EXPECT_EQ(list_names(), "fa:1F fb:2 fc:3 fa:4L ");
  field_desc* copy = fld(0)->copy_next;
  ASSERT_NE(copy, fld(0));
  EXPECT_TRUE(copy->is_copy);
  // The copies form a closed ring: with one copy, two steps lead back to the source. A field
  // without copies points to itself, as fnew does below.
  EXPECT_EQ(copy->copy_next, fld(0));
  EXPECT_EQ(copy->inpc_expr, fld(0)->inpc_expr) << "expressions are shared";
  EXPECT_EQ(frm_lookup(form(0), "fa", 1), fld(0));
  EXPECT_EQ(frm_lookup(form(0), "fa", 2), fld(0)) << "the hash keeps its first entry";
  // A copy under a new name after the first field: its own variable with the value.
  nput_lval("fa", 42);
  EXPECT_EQ(call("copy.form.field", {1, 1, "fnew"}), 2);
  EXPECT_EQ(list_names(), "fa:1F fnew:2 fb:3 fc:4 fa:5L ");
  field_desc* fresh = frm_lookup(form(0), "fnew", 1);
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->is_copy);
  EXPECT_EQ(fresh->copy_next, fresh);
  ASSERT_NE(fresh->sym, nullptr);
  EXPECT_NE(fresh->sym, fld(0)->sym);
  EXPECT_EQ(lvar("fnew"), 42);
  // form(0) now has five fields, three loaded and two copied, so the first field of form(1) moves
  // from 4 to 6.
  EXPECT_EQ(form(1)->fields[0].rec.uniq, 6) << "numbered on across the session";
  // A string field's copy gets its own previous-value buffer.
  std::snprintf(fld(1)->prev_text, 7, "%s", "before");
  // Number 3 is fb by now, since fnew took number 2.
  EXPECT_EQ(call("copy.form.field", {3, 3, "fs"}), 4);
  field_desc* s = frm_lookup(form(0), "fs", 1);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->prev_text, fld(1)->prev_text);
  EXPECT_STREQ(s->prev_text, "before");
  EXPECT_EQ(s->rec.imax, 6);
  // Current-layout forms refuse.
  ASSERT_EQ(call("form.control", {30, 2}), 0);
  ASSERT_EQ(call("init.first"), 0);
  EXPECT_EQ(call("copy.form.field", {1, 1, "x"}), -5);
  EXPECT_EQ(call("delete.form.field", {1}), -5);
}

TEST_F(FrmFields, DeletedFieldsLeaveTheListButStayCurrent) {
  EXPECT_EQ(call("delete.form.field", {7}), -8);
  // The current field a is first: b becomes first.
  EXPECT_EQ(call("delete.form.field", {1}), 0);
  EXPECT_EQ(list_names(), "fb:1F fc:2L ");
  // Deleting unlinks the field but leaves form(0)->current on it, so the current field may be one
  // that list_names no longer shows.
  EXPECT_EQ(form(0)->current, fld(0)) << "stays current";
  EXPECT_EQ(call("form.control", {11}), -1);
  EXPECT_EQ(call("form.control", {12}), -1);
  EXPECT_EQ(frm_lookup(form(0), "fa", 2), nullptr);
  // The last field: the one before gets the last flag.
  EXPECT_EQ(call("delete.form.field", {2}), 0);
  EXPECT_EQ(list_names(), "fb:1LF ");
  // init.first goes by the list, so it moves the current field off the deleted fa and onto fb.
  EXPECT_EQ(call("init.first"), 0);
  EXPECT_EQ(svar("fattr.currfld$"), "fb");
  EXPECT_EQ(call("init.last"), 0);
  EXPECT_EQ(call("delete.form.field", {1}), 0);
  EXPECT_EQ(list_names(), "");
  // With the list empty the result is -6, not the -8 that an unknown number gives while fields
  // remain.
  EXPECT_EQ(call("delete.form.field", {1}), -6);
  EXPECT_EQ(call("init.first"), -1);
  EXPECT_EQ(call("form.control", {22, 12345, 1}), -1) << "unknown table id";
}

// The position is (n - 1) * step: occurrence 2 with step 3 gives 3, logged as the second
// coordinate, or as the first once fattr.horizontal is 1. The length 6 is the maxlen of fb, the
// multi-occurrence field. With mode 0x10 an occurrence outside 1 to 2 gives -1 and logs nothing,
// while mode 0x80 accepts occurrence 0 and only refreshes.
TEST_F(FrmFields, OccurrenceMarks) {
  nput_lval("fattr.occurnr", 2);
  nput_lval("fattr.step", 3);
  nput_lval("fattr.horizontal", 0);
  struct Case {
    int n, mode, result;
    const char* marks;
  } cases[] = {
      {3, 0x10, -1, ""},
      {0, 0x10, -1, ""},
      {2, 0x10, 0, "on 0,3 6 1024\n"},
      {1, 0x20, 0, "off 0,0 6\n"},
      {2, 0x01, 0, "cursor 0,3\ncursor on\nrefresh\n"},
      {0, 0x80, 0, "refresh\n"},
  };
  for (const Case& c : cases) {
    marks.clear();
    EXPECT_EQ(call("mark.occurrence", {c.n, c.mode}), c.result) << c.n << " " << c.mode;
    EXPECT_EQ(marks, c.marks) << c.n << " " << c.mode;
  }
  nput_lval("fattr.horizontal", 1);
  marks.clear();
  EXPECT_EQ(call("mark.occurrence", {2, 0x10}), 0);
  EXPECT_EQ(marks, "on 3,0 6 1024\n");
  fld(1)->rec.multioccur = 0;
  EXPECT_EQ(call("mark.occurrence", {1, 1}), -1) << "no multi-occurrence field for the cursor";
}

TEST_F(FrmFields, ZoomWithASessionThatCannotStart) {
  ASSERT_EQ(call("form.control", {30, 2}), 0);
  EXPECT_EQ(call("act.zoom"), -1) << "no current field";
  ASSERT_EQ(call("init.first"), 0);
  form(1)->fields[0].rec.zoomsession = "onosuch";
  nput_sval("attr.zoomsession$", "onosuch");
  // A value set beforehand, to show that the zoom puts back what it found even when its session
  // does not start.
  std::strcpy(m.proc()->zoom_field, "mine");
  frmtest::screen_log.clear();
  m.clear_reports();
  EXPECT_EQ(call("act.zoom"), 0);
  const std::string w = std::to_string(form(1)->window);
  // rfind from position 0 matches only at the start, so this demands that the unmap comes first.
  EXPECT_EQ(frmtest::screen_log.rfind("unmap " + w + "\n", 0), 0u) << frmtest::screen_log;
  // "unmap N" itself contains "map N" at position 2. Searching from 7 skips that match, so only a
  // separate map line after it satisfies the test.
  EXPECT_NE(frmtest::screen_log.find("map " + w + "\n", 7), std::string::npos) << frmtest::screen_log;
  EXPECT_STREQ(m.proc()->zoom_field, "mine") << "the zoom information is restored";
  // The zoom stays active although no session ran; it is reset.zoom.info that ends it.
  EXPECT_TRUE(frm_table(m.proc())->zoom_active);
  EXPECT_EQ(call("reset.zoom.info"), 0);
  EXPECT_FALSE(frm_table(m.proc())->zoom_active);
}

TEST_F(FrmFields, DomainLimitsByTypeAndKind) {
  m.long_var("lv");
  m.long_var("dv");
  Symbol* d = get_symbol("dv");
  d->flags = symflags::DOUBLE;
  m.string_var("sv", 4);
  EXPECT_EQ(call("set.max", {get_symbol("lv"), "tcdate"}), 0);
  EXPECT_EQ(lvar("lv"), 3652059);
  EXPECT_EQ(call("set.min", {get_symbol("lv"), "tcdate"}), 0);
  EXPECT_EQ(lvar("lv"), 0);
  // Without a domain argument the limit comes from the variable's type: the same lv that got
  // 3652059 from tcdate now gets the largest long.
  EXPECT_EQ(call("set.max", {get_symbol("lv")}), 0);
  EXPECT_EQ(lvar("lv"), INT32_MAX);
  EXPECT_EQ(call("set.fmin", {get_symbol("lv")}), 0);
  EXPECT_EQ(lvar("lv"), INT32_MIN);
  EXPECT_EQ(call("set.max", {d}), 0);
  EXPECT_DOUBLE_EQ(get_dval(d), 9.999999999999e75);
  EXPECT_EQ(call("set.min", {d}), 0);
  EXPECT_DOUBLE_EQ(get_dval(d), -9.999999999999e75);
  EXPECT_EQ(call("set.max", {get_symbol("sv")}), 0);
  // The expected string repeats the highest single-byte character, or the highest character of all
  // where VSS_1B_max gives 0, with the count 4 that sv was created with.
  const uint32_t c = VSS_1B_max() != 0 ? VSS_1B_max() : VSSmax();
  char want[16] = "";
  VSSmbs_replicate(want, c, 4);
  EXPECT_EQ(svar("sv"), std::string(want));
  // A form field of that name: its attr.type (fa is a long field).
  EXPECT_EQ(call("set.max", {get_symbol("fa")}), 0);
  EXPECT_EQ(lvar("fa"), INT32_MAX);
}

// set.fields.default on a form written by formgen: each field's variable
// gets its default expression's value by the variable's type, an array
// variable the element of the field's index; fields without a default get
// 0, 0.0 or "". Every variable holds something else before.
class FrmDefaults : public frmtest::FrmWorld {
 protected:
  // The arrays have to exist with their dimensions before load, because the field descriptions
  // give only an element number.
  void SetUp() override {
    FrmWorld::SetUp();
    m.long_var("dl", 7);
    m.double_var("dd", 7.5);
    m.string_var("ds", 10, "old");
    m.long_var("nl", 7);
    m.double_var("nd", 7.5);
    m.string_var("ns", 10, "old");
    m.long_array("da", {3});
    m.double_array("dr", {2});
    m.string_array("dt", {3, 6});
  }
  // Loads the form without making it current, so a test can first check the refusal and then call
  // make_current itself.
  void load(const std::string& fields) {
    put_form("fdef00000000001", R"({"form": {"descr": "Defaults"}, "fields": [)" + fields + "]}");
    session({"fdef00000000001"});
    ASSERT_EQ(frm_load_current(m.proc(), form(0), true), 0) << messages();
    m.clear_reports();
  }
  // Returns one array element as text, counting from 1, or "?" when get_aval fails. Strings have
  // two dimensions, count and width: element 3 of dt, with width 6, starts at byte 12.
  std::string element(const char* name, int index) {
    char* base = nullptr;
    int32_t sizes[2] = {};
    Symbol* s = get_symbol(name);
    if (s->flags & symflags::STRING) {
      if (get_aval(s, &base, symflags::STRING, 2, sizes) != 0) return "?";
      std::string e(base + static_cast<ptrdiff_t>(index - 1) * sizes[1], static_cast<size_t>(sizes[1]));
      e = e.substr(0, e.find('\0'));
      // An element of blanks only gives npos, and npos + 1 wraps to 0, so the result is "".
      return e.substr(0, e.find_last_not_of(' ') + 1);
    }
    if (s->flags & symflags::DOUBLE) {
      if (get_aval(s, &base, symflags::DOUBLE, 1, sizes) != 0) return "?";
      double d;
      // Copied bytewise because base is a plain char pointer, with no promise of alignment for a
      // double.
      std::memcpy(&d, base + static_cast<ptrdiff_t>(index - 1) * 8, 8);
      return std::to_string(d);
    }
    if (get_aval(s, &base, symflags::LONG, 1, sizes) != 0) return "?";
    int32_t l;
    std::memcpy(&l, base + static_cast<ptrdiff_t>(index - 1) * 4, 4);
    return std::to_string(l);
  }
};

TEST_F(FrmDefaults, EachFieldGetsItsDefaultByItsVariablesType) {
  EXPECT_EQ(call("set.fields.default"), -1) << "no current form";
  load(R"({"name": "dl", "type": "l", "deflt": "6 * 7"},
          {"name": "dd", "type": "d", "deflt": "2.25 * 2"},
          {"name": "ds", "type": "s", "maxlen": 10, "diga": 10, "deflt": "\"new\""},
          {"name": "nl", "type": "l"}, {"name": "nd", "type": "d"},
          {"name": "ns", "type": "s", "maxlen": 10, "diga": 10},
          {"name": "da", "type": "l", "element": 2, "deflt": "5"},
          {"name": "dr", "type": "d", "element": 2, "deflt": "0.5"},
          {"name": "dt", "type": "s", "element": 3, "maxlen": 6, "diga": 6, "deflt": "\"abc\""})");
  EXPECT_EQ(call("set.fields.default"), -1) << "a form that is not current";
  // Field index -1 makes the form current without choosing a field; set.fields.default needs no
  // more than that.
  ASSERT_EQ(make_current(0, -1), 0);
  EXPECT_EQ(call("set.fields.default"), 0) << messages();
  EXPECT_EQ(lvar("dl"), 42);
  EXPECT_DOUBLE_EQ(get_dval(get_symbol("dd")), 4.5);
  EXPECT_EQ(svar("ds"), "new");
  EXPECT_EQ(lvar("nl"), 0);
  EXPECT_DOUBLE_EQ(get_dval(get_symbol("nd")), 0.0);
  EXPECT_EQ(svar("ns"), "");
  // Only the element named by the field is written; its neighbours keep their 0.
  EXPECT_EQ(element("da", 1) + " " + element("da", 2) + " " + element("da", 3), "0 5 0");
  EXPECT_EQ(element("dr", 1) + " " + element("dr", 2), "0.000000 0.500000");
  EXPECT_EQ(element("dt", 1) + "|" + element("dt", 2) + "|" + element("dt", 3), "||abc");
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(FrmDefaults, AnIndexOutsideTheArrayIsARunTimeError) {
  load(R"({"name": "dl", "type": "l", "deflt": "1"}, {"name": "da", "type": "l", "element": 4, "deflt": "5"},
          {"name": "nl", "type": "l", "deflt": "9"})");
  ASSERT_EQ(make_current(0, -1), 0);
  EXPECT_EQ(call("set.fields.default"), -1);
  ASSERT_EQ(m.errors.size(), 1u) << messages();
  EXPECT_EQ(m.errors[0], "element 4 of (da) out of dims");
  // Fields are handled in list order and nothing is rolled back: dl before the failing da has its
  // default, nl after it still holds 7.
  EXPECT_EQ(lvar("dl"), 1);
  EXPECT_EQ(lvar("nl"), 7) << "the walk stopped at the error";
  // Clears the bit so that the error provoked here is not carried in cpu.run_flags beyond this
  // test.
  cpu.run_flags &= ~CREATE_FAILED;
}

}  // namespace

}  // namespace frm_fields_test
