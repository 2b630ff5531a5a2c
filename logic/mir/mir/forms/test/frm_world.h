// The test world of the forms: a test machine with the predefined
// attribute variables, the fixture dictionary, form files written by
// formgen where F_FORM finds them, and recorders of the screen operations
// and the log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/forms/frm_int.h"
#include "logic/mir/mir/forms/test/frm_testkit.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_alloc.h"

namespace frmtest {


// Screen operations and log output end up as plain text in global strings, which tests search for
// exact lines in exact order. SetUp installs the recorders and clears the strings, and TearDown
// takes the recorders off again. In between, a test writes form or menu files, drives the builtins
// by name through call, and reads back variables, messages and the recorded text. The strings
// outlive a single test, so a test that wants to see one step alone clears them just before it.
inline std::string screen_log;
inline int32_t rec_newwin(proces_header*, int32_t parent, int rows, int cols, int row, int col, int fg, int bg) {
  screen_log += "newwin parent=" + std::to_string(parent) + " rows=" + std::to_string(rows) + " cols=" +
                std::to_string(cols) + " at=" + std::to_string(row) + "," + std::to_string(col) + " fg=" +
                std::to_string(fg) + " bg=" + std::to_string(bg) + "\n";
  // Each window gets the same handle, so expected lines can say "print 77" outright, but the
  // record can't tell two windows apart.
  return 77;
}
// The position is logged column first, then row, the reverse of newwin: "print 77 4,8" is column
// 4, row 8. Only the prefix goes through buf; the text is appended by its length n, so it needs no
// terminator and may be longer than buf.
inline void rec_print(int32_t w, int col, int row, int32_t attr, const char* text, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "print %d %d,%d 0x%04x '", w, col, row, static_cast<unsigned>(attr));
  screen_log += buf + std::string(text, static_cast<size_t>(n)) + "'\n";
}
inline void rec_flush() { screen_log += "flush\n"; }
inline void rec_box(int32_t w, int32_t attr, int type) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "box %d 0x%04x %d\n", w, static_cast<unsigned>(attr), type);
  screen_log += buf;
}
inline void rec_map(int32_t w, int map) { screen_log += (map ? "map " : "unmap ") + std::to_string(w) + "\n"; }
inline void rec_background(int32_t w, int c) { screen_log += "background " + std::to_string(w) + " " + std::to_string(c) + "\n"; }
inline void rec_destroy(int32_t w) { screen_log += "destroy " + std::to_string(w) + "\n"; }
// The initialisers are positional and must keep the member order of FrmScreenOps.
inline const FrmScreenOps kRecorder{rec_newwin, rec_print, rec_flush, rec_box, rec_map, rec_background, rec_destroy};

inline std::string log_text;
inline void on_log(const char* text) { log_text += text; }

// A test that wants the other direction sets this in its body, since SetUp puts it back to 0.
inline int rtl_answer = 0;
inline int bidi_row(char, int* rtl) {
  *rtl = rtl_answer;
  return 0;
}

class FrmWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dbc_fixture::load(inst.root(), "/bin/mir_forms_test"));
    forms_register_builtins();
    kvmtest::set_builtin_lookup(exec_find_builtin);
    for (int i = 0; i < QUICK_ACCESS_COUNT; ++i) {
      const char* n = quick_access_name(i);
      if (n == nullptr) continue;
      // A trailing '$' in the name marks a string variable; other names become longs.
      if (n[std::strlen(n) - 1] == '$')
        m.string_var(n, 40);
      else
        m.long_var(n);
    }
    m.long_var("number.forms");
    m.long_var("choice");
    m.string_var("attr.company$", 40, "Kelo Trading");
    m.string_var("sattr.descr$", 40, "Order entry");
    link_quick_access(nullptr);
    screen_log.clear();
    log_text.clear();
    frm_set_screen_ops(&kRecorder);
    rtl_answer = 0;
    frm_set_bidi_row_read(bidi_row);
    // The hook is in place before the destination is switched to it, and TearDown undoes the two
    // in the opposite order.
    log_set_hook(on_log);
    old_dest = log_set_dest(LOG_HOOK);
  }
  void TearDown() override {
    log_set_dest(old_dest);
    log_set_hook(nullptr);
    frm_set_screen_ops(nullptr);
    frm_set_bidi_row_read(nullptr);
    // The recorders are already off, so nothing done here reaches screen_log or log_text.
    frm_process_end(m.proc());
    dbc_fixture::forget();
  }
  // Writes a form file where F_FORM finds the form.
  void put_form(const std::string& name, const std::string& json, const std::string& suffix = "") {
    put_file("F_FORM:" + name + suffix, formgen("form", json));
  }
  // Writes a menu page where F_MENU finds it ("main1": menu main, page 1).
  void put_menu(const std::string& page, const std::string& json) { put_file("F_MENU:" + page, formgen("menu", json)); }
  // The ASSERT macros leave only this function, so the test body runs on after a failure here.
  void put_file(const std::string& logical, const std::string& bytes) {
    char path[AL_EXPLODE_PATH];
    ExplodeState st{};
    ASSERT_EQ(_explode_fname("sopen", logical.c_str(), path, sizeof path, 0, &st), 1) << logical;
    const std::string p = path;
    ASSERT_TRUE(ksetest::make_dirs(p.substr(0, p.rfind('/'))));
    ASSERT_TRUE(ksetest::write_file(p, bytes));
  }
  // Entries are numbered from 1 and only the last has its final value true: two names give 1,
  // false and 2, true.
  void session(std::vector<std::string> names, char zoom = '0', char flag = '1') {
    std::vector<FrmListEntry> list;
    for (size_t i = 0; i < names.size(); ++i) list.push_back({names[i], static_cast<int>(i + 1), zoom, flag, i + 1 == names.size()});
    frm_init_form_table(m.proc(), list);
  }
  int32_t call(const char* name, std::initializer_list<kvmtest::Arg> args = {}) { return m.lval(m.call(name, args)); }
  std::string svar(const char* name) {
    // Trailing blanks are cut, so tests compare without the padding; an all-blank value gives "".
    char buf[256];
    nget_sval(name, buf, sizeof buf);
    std::string s = buf;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  int32_t lvar(const char* name) { return nget_lval(name); }
  // Makes a form current (goto.form) and its field of that index (none for
  // -1) current through init.first and init.next: 0, or -1.
  int make_current(int form_index, int field_index) {
    // The control call takes the form's position, not its index in the table.
    if (call("form.control", {30, form(static_cast<size_t>(form_index))->position}) != 0) return -1;
    if (field_index < 0) return 0;
    if (call("init.first") != 0) return -1;
    // Field index 2 means init.first followed by two init.next calls.
    for (int i = 0; i < field_index; ++i)
      if (call("init.next") != 0) return -1;
    return 0;
  }
  // The table keeps ownership, and the index is not checked.
  form_desc* form(size_t i) { return frm_table(m.proc())->forms[i].get(); }
  std::string messages() {
    std::string all;
    for (const auto& msg : m.messages) all += std::to_string(msg.kind) + ":" + msg.text + "\n";
    return all;
  }

  // Declared before the machine, so the installation exists first and is destroyed last.
  ksetest::Installation inst;
  kvmtest::Machine m;
  int old_dest = 0;
};

}  // namespace frmtest
