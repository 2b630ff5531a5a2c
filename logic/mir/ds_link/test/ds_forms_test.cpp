// Forms on the display server: a current-layout form read by a process
// shows its window, image and special texts on the test server's screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_fname.h"
#include "logic/mir/ds_link/ds_forms.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/forms/test/frm_testkit.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "test/support/kse_test.h"

using namespace dltest;

namespace {

// What the form control will do once a form is current: its special texts.
int t_specials(int) {
  FrmFormTable* t = frm_table(cpu.proc);
  if (t != nullptr && !t->forms.empty()) {
    form_desc* f = t->forms[0].get();
    t->current = f;
    print_special(cpu.proc, f->window, f->specials);
  }
  return 5;
}
const ExecBuiltin kSpecials[] = {{"t.specials", t_specials}};

// The language is read left to right.
int left_to_right(char, int* rtl) {
  *rtl = 0;
  return 0;
}

void put_form(const std::string& name, const std::string& json) {
  char path[AL_EXPLODE_PATH];
  ExplodeState st{};
  const std::string logical = "F_FORM:" + name;
  ASSERT_EQ(_explode_fname("sopen", logical.c_str(), path, sizeof path, 0, &st), 1) << logical;
  const std::string p = path;
  ASSERT_TRUE(ksetest::make_dirs(p.substr(0, p.rfind('/'))));
  ASSERT_TRUE(ksetest::write_file(p, frmtest::formgen("form", json)));
}

}  // namespace

TEST(DsForms, CurrentFormShowsItsWindowImageAndSpecials) {
  ksetest::Installation inst;
  ASSERT_TRUE(dbc_fixture::load(inst.root(), "/bin/ds_link_test"));
  World w;
  ksetest::TempDir dir;
  forms_register_builtins();
  exec_register_table(kSpecials);
  ds_install_form_screen();
  frm_set_bidi_row_read(left_to_right);
  put_form("fordent00000001", R"({"layout": "current", "height": 5, "width": 30, "positions": [[2, 3]],
    "form": {"descr": "Orders", "rbox": 1, "tbox": 2, "cfba": 1, "coba": 2, "cosa": 3, "cfbn": 4, "cobn": 5, "cosn": 6},
    "image": [{"col": 1, "row": 0, "attr": 7, "text": "Order:"}, {"col": 4, "row": 2, "attr": 1, "text": "Total"}],
    "specials": [{"kind": "U", "row": 1, "col": 20, "colors": 2}, {"kind": "Y", "row": 3, "col": 10}]})");
  w.serve("--snapshots " + dir.path());
  Prog g;
  g.say_call("read.form", 0);
  g.callp("t.specials", 0);
  ASSERT_TRUE(w.add("oform", g.done()));
  const int32_t pid = w.start("oform");
  const int32_t mw = ds_create_mwindow(pid, World::group(pid), "forms", 1, 0, nullptr);
  get_process(pid)->ds_mwindow = mw;
  std::vector<FrmListEntry> list{{"fordent00000001", 1, '0', '1', true}};
  frm_init_form_table(get_process(pid), list);
  ds_server_is_running = 1;
  w.run();
  ds_server_is_running = 0;
  const std::vector<std::string> requests = w.requests();
  w.end_serving();
  frm_set_screen_ops(nullptr);
  frm_set_bidi_row_read(nullptr);
  frm_process_end(get_process(pid));
  dbc_fixture::forget();
  ASSERT_EQ(w.log, (std::vector<std::string>{std::to_string(pid) + ":0"}));

  // The form's window is a character window of the main window.
  std::string create;
  for (const std::string& r : requests)
    if (r.rfind("CreateCWindow", 0) == 0) create = r;
  EXPECT_NE(create.find(" DsNparent=" + std::to_string(mw)), std::string::npos) << create;
  for (const char* part : {" DsNrows=5", " DsNcolumns=30", " DsNrow=2", " DsNcolumn=3", " DsNbackground=3"})
    EXPECT_NE(create.find(part), std::string::npos) << part << ": " << create;

  bool ok = false;
  const std::string text = ksetest::read_file(dir.path() + "/mwindow-" + std::to_string(mw) + ".txt", &ok);
  ASSERT_TRUE(ok);
  const size_t screen = text.find("\nscreen:\n");
  ASSERT_NE(screen, std::string::npos) << text;
  std::vector<std::string> rows;
  for (size_t at = screen + 9; at < text.size() && rows.size() < 8;) {
    const size_t end = text.find('\n', at);
    rows.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(rows.size(), 8u) << text;
  // The image and the specials at their places in the form's window
  // (window row 2, column 3): "Order:", the company number "000" and the
  // "Choice:" prompt, which a 12-wide place moves right by 5.
  EXPECT_EQ(rows[2].substr(3, 8), " Order: ") << text;
  EXPECT_EQ(rows[3].substr(23, 3), "000") << text;
  EXPECT_EQ(rows[4].substr(7, 5), "Total") << text;
  EXPECT_EQ(rows[5].substr(18, 7), "Choice:") << text;
}
