// input.field on a loaded form: the current field edited from key presses
// queued for the process, the typed text checked and stored in the field's
// variable, a refused text edited again, and the event that ended the
// input in the event array.
#include <gtest/gtest.h>

#include <string>

#include "logic/mir/ds_link/ds_finput.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/forms/test/frm_world.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "ui/lib/ds_1/ds.h"

namespace ds_field_input_test {

namespace {

class FieldInputOnForm : public frmtest::FrmWorld {
 protected:
  void SetUp() override {
    FrmWorld::SetUp();
    ds_register_input_builtins();
    ds_outstream = sopenVariableByteArray("w", 4096, 0);
    // The process's own group, as the shell gives every session.
    m.proc()->pgrp = m.proc()->pid;
    ASSERT_NE(ds_link_process_group(m.proc()->pid, m.proc()->pid), nullptr);
    put_form("fk600000000001", R"({"layout": "k60",
        "fields": [{"name": "fi", "type": "l", "maxlen": 5, "echo": 1},
                   {"name": "fd", "type": "d", "maxlen": 9, "echo": 1}]})");
    session({"fk600000000001"});
    ASSERT_EQ(frm_load_fast(m.proc(), form(0), 0), 0) << messages();
    m.clear_reports();
  }
  void TearDown() override {
    ds_field_input_forget(m.proc()->pid);
    ds_forget_process(m.proc());
    sclose(ds_outstream);
    ds_outstream = nullptr;
    FrmWorld::TearDown();
  }
  // Key presses on the process's own queue, taken before any display input.
  void type(const std::string& text) {
    for (unsigned char c : text) {
      DsEventElement* e = DsMallocEventElement(false);
      e->event.type = 4;
      e->event.target = m.proc()->pid;
      e->event.value[1] = c;
      _DsAppendListElement(ds_process_queue(m.proc()), e);
    }
  }
  // input.field once: its result.
  std::string input_field(Symbol* events) {
    cpu.run_flags &= ~static_cast<uint32_t>(REPEAT | REENTERED | WANTS_INPUT);
    return std::to_string(m.lval(m.call("input.field", {events})));
  }
};

}  // namespace

// Typed digits and Enter are stored in the integer field's variable; a
// third digit after the point is refused with its message, the input goes
// on where it stood and the corrected text is stored.
TEST_F(FieldInputOnForm, TypedTextIsCheckedAndStored) {
  Symbol* ev = m.long_array("ev", {12});
  EXPECT_EQ(input_field(ev), "-1");  // no current field yet
  ASSERT_EQ(make_current(0, 0), 0);
  nput_lval("attr.changed", 0);
  type("42\r");
  EXPECT_EQ(input_field(ev), "0");
  EXPECT_EQ(lvar("fi"), 42);
  EXPECT_EQ(lvar("attr.changed"), 1);
  EXPECT_EQ(lvar("last.input"), 0);

  ASSERT_EQ(make_current(0, 1), 0);
  form(0)->fields[1].rec.diga = 2;
  testing::internal::CaptureStderr();
  type("1.234\r");
  input_field(ev);
  // The refused text is edited again (the built-in is to run again).
  EXPECT_TRUE(ds_field_input_active(m.proc()));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string shown = err + messages();
  EXPECT_NE(shown.find("More then 2 digits after decimal point"), std::string::npos) << shown;
  EXPECT_DOUBLE_EQ(get_dval(get_symbol("fd")), 0.0);
  // Still editing: the cursor stands after the text; one key back out.
  type(std::string(1, '\x08') + "\x7f\r");
  EXPECT_EQ(input_field(ev), "0");
  EXPECT_DOUBLE_EQ(get_dval(get_symbol("fd")), 1.23);
}

// An end key (a function key) is the last input, stores nothing and
// reaches the event array; the full stop is a character of a form field.
TEST_F(FieldInputOnForm, EndKeySetsLastInput) {
  Symbol* ev = m.long_array("ev", {12});
  ASSERT_EQ(make_current(0, 0), 0);
  nput_lval("fi", 7);
  DsEvent current{};
  if (DsEvent* e = DsGetCurrentEvent(m.proc()->pid)) current = *e;
  type("9");
  DsEventElement* e = DsMallocEventElement(false);
  e->event.type = 4;
  e->event.value[1] = 600;
  _DsAppendListElement(ds_process_queue(m.proc()), e);
  EXPECT_EQ(input_field(ev), "0");
  EXPECT_EQ(lvar("last.input"), 600);
  EXPECT_EQ(lvar("fi"), 7);
}

// After a zoom the value its session left is the field's: with zoom code 8
// the input ends at once, stores it as changed and reports Enter (kind 4,
// key 13) with the zoom ended; without it the value is offered for editing
// and the zoom ends before the input, so the event is the key's own.
TEST_F(FieldInputOnForm, TheZoomReturnIsStored) {
  Symbol* ev = m.long_array("ev", {12});
  ASSERT_EQ(make_current(0, 0), 0);
  FrmFormTable* table = frm_table(m.proc());
  struct Case {
    int zoomcode;
    const char* keys;
    int32_t stored;
    int32_t event_key;
  } cases[] = {
      {8, "", 77, 13},
      {0, "\x7f\r", 7, 0},  // edited: the first digit deleted
  };
  for (const Case& c : cases) {
    nput_lval("fi", 5);
    nput_lval("attr.changed", 0);
    form(0)->fields[0].rec.zoomcode = static_cast<uint8_t>(c.zoomcode);
    table->zoom_active = true;
    set_exit_val(m.proc(), "77");
    type(c.keys);
    EXPECT_EQ(input_field(ev), "0") << c.zoomcode;
    EXPECT_EQ(lvar("fi"), c.stored) << c.zoomcode;
    EXPECT_EQ(lvar("attr.changed"), 1) << c.zoomcode;
    EXPECT_FALSE(table->zoom_active) << c.zoomcode;
    char* base = nullptr;
    int32_t sizes[1] = {0};
    ASSERT_EQ(get_aval(ev, &base, symflags::LONG, 1, sizes), 0);
    const auto* events = reinterpret_cast<const int32_t*>(base);
    if (c.event_key != 0) {
      EXPECT_EQ(events[0], 4) << c.zoomcode;
      EXPECT_EQ(events[2], c.event_key) << c.zoomcode;
    }
  }
  free_exit_val(m.proc());
}

}  // namespace ds_field_input_test
