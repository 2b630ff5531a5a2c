// Loading a session's forms under the test machine: read.form and
// read.fast.form over formgen files below F_FORM, the fixture dictionary
// completing the fields, the attribute transfers of each layout, the
// window a current-layout form shows, and the refusals.
#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "logic/mir/mir/forms/test/frm_world.h"

namespace {

using frmtest::formgen;
using frmtest::screen_log;
using frmtest::log_text;
using FrmLoad = frmtest::FrmWorld;

const char* kOrderForm = R"({"layout": "current", "height": 10, "width": 50, "positions": [[2, 3]],
  "form": {"descr": "Orders", "udate": "261219", "version": "2", "rbox": 1, "tbox": 2,
           "cfba": 1, "coba": 2, "cosa": 3, "cfbn": 4, "cobn": 5, "cosn": 6},
  "choice": [1, 200], "image": [{"col": 1, "row": 0, "attr": 7, "text": "Order:"}],
  "specials": [{"kind": "C", "row": 0, "col": 20, "colors": 259}, {"kind": "Y", "row": 9, "col": 30}],
  "choice_field": {"name": "choice", "row": 9, "col": 43, "message": "Pick", "zoomsession": "zs1", "cf": 2, "color": 3},
  "fields": [{"row": 1, "col": 8, "name": "tdsls400.orno", "element": 0, "descr": "Order number", "inpfld": 3,
              "nowait": "NW", "oformat": "%6d", "minlen": 1, "digv": 6, "multioccur": 1, "zoomcode": 2,
              "zoomsession": "zs", "zoomreturn": "zr", "dorp": 1, "message": "Enter it", "cf": 4, "echo": 1,
              "color": 5, "seqnr": 9, "refpath": "rp"},
             {"row": 2, "col": 8, "name": "ftext", "domain": "tcdesc", "digv": 30},
             {"row": 3, "col": 8, "name": "fopts", "domain": "tcopts"},
             {"row": 4, "col": 8, "name": "fbad", "domain": "nodom", "type": "l"}]})";

// A current-layout form loads; its window, image and specials are shown
// where the file puts them; get.attrs hands the table's G members over.
TEST_F(FrmLoad, CurrentFormShowsItsWindowAndHandsOverItsAttributes) {
  put_form("fordent00000001", kOrderForm);
  session({"fordent00000001"});
  EXPECT_EQ(call("read.form"), 0) << messages();
  EXPECT_EQ(lvar("number.forms"), 1);
  form_desc* f = form(0);
  EXPECT_EQ(f->rec.seqno, 1);
  ASSERT_EQ(f->fields.size(), 4u);
  // The window and what is drawn in it.
  EXPECT_EQ(screen_log,
            "newwin parent=0 rows=10 cols=50 at=2,3 fg=7 bg=3\n"
            "print 77 1,0 0x0700 'Order:'\n"
            "flush\n"
            "box 77 0x2100 2\n"
            "map 77\n"
            "background 77 3\n");
  screen_log.clear();
  frm_table(m.proc())->current = f;
  print_special(m.proc(), f->window, f->specials);
  EXPECT_EQ(screen_log,
            "print 77 20,0 0x1300 'Kelo Trading                  '\n"
            "print 77 35,9 0x0000 'Choice:'\n");
  // Unknown domain: its message, and loading went on.
  EXPECT_NE(messages().find("3:field 'fbad' has an unknown domain 'nodom'"), std::string::npos) << messages();
  EXPECT_NE(messages().find("3:unknown formfield 'ftext'"), std::string::npos) << messages();
  // Choice field and mask.
  EXPECT_EQ(f->choice_row, 9);
  EXPECT_EQ(f->choice_col, 43);
  EXPECT_STREQ(f->choice_message, "Pick");
  EXPECT_TRUE(frm_mask_has(f->choice_mask, 1));
  EXPECT_TRUE(frm_mask_has(f->choice_mask, 200)) << "code 200 enables option 200";
  EXPECT_FALSE(frm_mask_has(f->choice_mask, 0)) << "the list's last byte is not a code";
  // get.attrs on the first field.
  ASSERT_EQ(make_current(0, 0), 0);
  nput_sval("attr.descr$", "untouched");
  EXPECT_EQ(call("get.attrs"), 0);
  EXPECT_EQ(svar("fattr.currfld$"), "tdsls400.orno");
  EXPECT_EQ(lvar("attr.element"), 1) << "element 0 becomes 1";
  EXPECT_EQ(svar("attr.domain$"), "tcqty");
  EXPECT_EQ(lvar("attr.inpfld"), 1);
  EXPECT_EQ(lvar("attr.inpfld2"), 3);
  EXPECT_TRUE(f->fields[0].fflags & FLD_INPUT_KIND);
  EXPECT_EQ(svar("attr.nowait$"), "NW");
  EXPECT_EQ(svar("attr.oformat$"), "%6d");
  EXPECT_EQ(lvar("attr.minlen"), 1);
  EXPECT_EQ(lvar("attr.zoomcode"), 2);
  EXPECT_EQ(svar("attr.zoomsession$"), "zs");
  EXPECT_EQ(svar("attr.message$"), "Enter it");
  EXPECT_EQ(lvar("attr.cf"), 4);
  EXPECT_EQ(lvar("attr.color"), 5);
  EXPECT_EQ(lvar("attr.seqnr"), 9);
  EXPECT_STREQ(f->fields[0].rec.refpath, "rp");
  EXPECT_EQ(lvar("attr.dbase"), 1);
  EXPECT_EQ(lvar("attr.type"), 3);
  EXPECT_EQ(lvar("attr.id"), 1);
  EXPECT_EQ(lvar("attr.permission"), 0);
  EXPECT_EQ(svar("attr.descr$"), "untouched") << "no G in the current layout";
  EXPECT_EQ(lvar("attr.row"), 1);
  EXPECT_EQ(lvar("attr.col"), 8);
  // The form's attributes.
  EXPECT_EQ(svar("fattr.descr$"), "Orders");
  EXPECT_EQ(lvar("fattr.height"), 10);
  EXPECT_EQ(lvar("fattr.width"), 50);
  EXPECT_EQ(lvar("fattr.row"), 3);
  EXPECT_EQ(lvar("fattr.col"), 4);
  // The other fields: type 12 is 132 wide; a free field has permission 30.
  EXPECT_EQ(f->fields[2].rec.type, 12);
  EXPECT_EQ(f->fields[2].rec.imax, 132);
  EXPECT_EQ(f->fields[1].rec.permission, 30);
  EXPECT_EQ(f->fields[1].rec.type, 6);
  EXPECT_NE(f->fields[1].sym, nullptr);
  EXPECT_EQ(f->fields[3].rec.type, 3) << "the type letter";
  // The list.
  EXPECT_EQ(f->fields[0].next, &f->fields[1]);
  EXPECT_EQ(f->fields[3].prev, &f->fields[2]);
  EXPECT_TRUE(f->fields[0].fflags & FLD_FIRST);
  EXPECT_TRUE(f->fields[3].fflags & FLD_LAST);
}

// In K40, K50 and K60 forms a field made current hands over its layout's
// G members (attr.descr$ only in K50 and K60).
TEST_F(FrmLoad, FieldsOfEveryFastLayoutHandOverTheirLayoutsMembers) {
  struct Case {
    const char* layout;
    bool descr;        // attr.descr$ is a G member
    bool mgui;         // K40 only
    const char* icon;  // attrdf.icon$
  } cases[] = {{"k40", false, true, ""}, {"k50", true, false, ""}, {"k60", true, false, "ic"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string name = "fk" + std::to_string(++n) + "000000000001";
    put_form(name, std::string(R"({"layout": ")") + c.layout + R"(", "form": {"occurnr": 2},
      "fields": [{"row": 2, "col": 5, "name": "tdsls400.orno", "descr": "Number", "mgui": 6, "icon": "ic",
                  "conv": "u", "inpfld": 1, "maxlen": 8},
                 {"name": "fk", "type": "l", "conv": "l", "adju": "r", "lega": "0123"}]})");
    session({name});
    nput_sval("attr.descr$", "none");
    nput_lval("attr.mgui", -1);
    nput_sval("attrdf.icon$", "none");
    EXPECT_EQ(call("read.fast.form"), 0) << messages();
    ASSERT_EQ(form(0)->fields.size(), 2u);
    ASSERT_EQ(make_current(0, 0), 0);
    EXPECT_EQ(svar("fattr.currfld$"), "tdsls400.orno");
    EXPECT_EQ(svar("attr.descr$"), c.descr ? "Number" : "none");
    EXPECT_EQ(lvar("attr.mgui"), c.mgui ? 6 : -1);
    EXPECT_EQ(svar("attrdf.icon$"), std::string(c.descr ? c.icon : "none"));
    EXPECT_EQ(lvar("attr.row"), 2);
    EXPECT_EQ(lvar("attr.col"), 5);
    EXPECT_EQ(lvar("attr.maxlen"), 8);
    EXPECT_EQ(lvar("attr.uniq"), form(0)->fields[0].rec.uniq);
    EXPECT_GT(lvar("attr.uniq"), 0);
    EXPECT_EQ(lvar("fattr.occurnr"), 2);
    // The second field takes its domain extension (K50, K60) or its own record (K40).
    ASSERT_EQ(make_current(0, 1), 0);
    EXPECT_EQ(lvar("attr.conv"), 'l');
    EXPECT_EQ(lvar("attr.adju"), 'r');
    EXPECT_EQ(svar("attr.lega$"), "0123");
    EXPECT_EQ(lvar("attr.type"), 3);
    EXPECT_EQ(lvar("number.fields"), 2);
    // No window for these layouts.
    EXPECT_EQ(screen_log, "");
    form_win(form(0), 1 | 4);
    EXPECT_EQ(screen_log, "") << "form_win acts only on current-layout forms and menu pages";
  }
}

// The loaders' edge cases.
TEST_F(FrmLoad, NumberingOrdersAndTheFastReadersVariants) {
  put_form("fa0000000000001", R"({"fields": [{"name": "x1", "type": "l"}]})");
  put_form("fb0000000000001", R"({"fields": [{"name": "x2", "type": "l"}]})");
  session({"fa0000000000001", "fb0000000000001"});
  EXPECT_EQ(call("read.form"), 0) << messages();
  EXPECT_EQ(form(0)->rec.seqno, 2) << "read.form reads the last entry first";
  EXPECT_EQ(form(1)->rec.seqno, 1);
  EXPECT_EQ(lvar("number.forms"), 2);
  // The same current-layout files through the fast reader: K40, table order.
  EXPECT_EQ(call("read.fast.form"), 0) << messages();
  EXPECT_EQ(form(0)->layout, FRM_K40);
  EXPECT_EQ(form(0)->rec.seqno, 1);
  EXPECT_EQ(form(1)->rec.seqno, 2);
  // Mode 1 takes the variant "<name padded to 15>0" when it exists.
  put_form("fc0000000000001", R"({"layout": "k60", "form": {"occurnr": 4}})");
  put_form("fc0000000000001", R"({"layout": "k60", "form": {"occurnr": 9}})", "0");
  session({"fc0000000000001"});
  EXPECT_EQ(call("read.fast.form", {1}), 0) << messages();
  EXPECT_EQ(form(0)->rec.occurnr, 9);
  EXPECT_EQ(call("read.fast.form", {256}), 0) << "only the low byte counts";
  EXPECT_EQ(form(0)->rec.occurnr, 4);
  // No window size in K50/K60: fattr.height and fattr.width show 0.
  ASSERT_EQ(make_current(0, -1), 0);
  EXPECT_EQ(lvar("fattr.height"), 0);
  EXPECT_EQ(lvar("fattr.width"), 0);
}

TEST_F(FrmLoad, SpecialsPlacesAndTheRightToLeftPrompt) {
  const char* json = R"({"positions": [[5, 6]], "specials": [{"kind": "C", "row": 1, "col": 2, "width": 0},
      {"kind": "Y", "row": 3, "col": 10, "width": 12}, {"kind": "Q", "row": 4, "col": 4}]})";
  put_form("fs0000000000001", json);
  session({"fs0000000000001"}, '9');
  EXPECT_EQ(call("read.form"), 0) << messages();
  const special_slot* s = form(0)->specials;
  EXPECT_TRUE(s[0].present);
  EXPECT_EQ(s[0].width, 30);
  EXPECT_EQ(s[5].col, 15) << "a 12-wide place for a 7-wide prompt moves 5 right";
  EXPECT_EQ(s[5].width, 7);
  for (int i : {1, 2, 3, 4}) EXPECT_FALSE(s[i].present) << i;
  EXPECT_EQ(form(0)->row, 0) << "position index 9 takes pair 9 (all zero here)";
  // Right to left: the prompt stays where it was declared.
  frmtest::rtl_answer = 1;
  frm_set_bidi_row_read(frmtest::bidi_row);
  EXPECT_EQ(call("read.form"), 0);
  EXPECT_EQ(form(0)->specials[5].col, 10);
  // Position index 10 (above 9) takes pair 0.
  session({"fs0000000000001"}, ':');
  form(0)->rec.ftype = 10;
  EXPECT_EQ(call("read.form"), 0);
  EXPECT_EQ(form(0)->row, 5);
  EXPECT_EQ(form(0)->col, 6);
}

// The special texts: company number, today's date, the session's and the
// current form's descriptions, a text cut at its width with the overflow
// marker.
TEST_F(FrmLoad, SpecialTextsFitTheirPlaces) {
  put_form("fsp000000000001", R"({"form": {"descr": "Special form"}, "specials": [
      {"kind": "C", "row": 0, "col": 0, "width": 5}, {"kind": "U", "row": 1, "col": 0},
      {"kind": "D", "row": 2, "col": 0}, {"kind": "S", "row": 3, "col": 0, "width": 11},
      {"kind": "P", "row": 4, "col": 0, "width": 12, "colors": 1025}]})");
  session({"fsp000000000001"});
  m.proc()->company = 7;
  EXPECT_EQ(call("read.form"), 0) << messages();
  frm_table(m.proc())->current = form(0);
  screen_log.clear();
  print_special(m.proc(), 5, form(0)->specials);
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(date, sizeof date, "%y:%m:%d", &tm);
  // The overflow marker is 187 while ghostend is empty (no defaults are
  // loaded here).
  EXPECT_EQ(screen_log, std::string("print 5 0,0 0x0000 'Kelo\xBB'\n") +
                            "print 5 0,1 0x0000 '007'\n"
                            "print 5 0,2 0x0000 '" + date + "'\n"
                            "print 5 0,3 0x0000 'Order entry'\n"
                            "print 5 0,4 0x4100 'Special form'\n");
}

// A form that cannot be read stops the reading with its message; refused
// files name the file, the offset and what did not fit in the log.
TEST_F(FrmLoad, FailuresStopTheReadingWithTheirMessages) {
  put_form("fok000000000001", R"({"fields": [{"name": "x1", "type": "l"}]})");
  session({"fmissing0000001", "fok000000000001"});
  EXPECT_EQ(call("read.form"), -1);
  EXPECT_EQ(lvar("number.forms"), 0);
  EXPECT_NE(messages().find("3:Can't read form (fmissing0000001)"), std::string::npos) << messages();
  EXPECT_NE(messages().find("when opening '"), std::string::npos) << messages();
  EXPECT_EQ(form(1)->rec.seqno, 1) << "forms already read stay loaded";
  // A refused file: its log record names the file, the offset and the fault.
  m.clear_reports();
  put_form("fcut00000000001", R"({"fields": [{"name": "x1", "length": 1200}]})");
  session({"fcut00000000001"});
  EXPECT_EQ(call("read.form"), -1);
  EXPECT_NE(messages().find("3:Can't read form (fcut00000000001)"), std::string::npos) << messages();
  EXPECT_NE(log_text.find("fcut00000000001"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("at offset"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("1024-byte"), std::string::npos) << log_text;
  // A wrong magic.
  m.clear_reports();
  put_form("fmenu0000000001", R"({"layout": "k60"})");
  session({"fmenu0000000001"});
  EXPECT_EQ(call("read.form"), -1);
  EXPECT_NE(messages().find("special 16001 of ("), std::string::npos) << messages();
  // K50 without a form section.
  m.clear_reports();
  put_form("fnoform00000001", R"({"layout": "k50", "sections": ["flds"]})");
  session({"fnoform00000001"});
  EXPECT_EQ(call("read.fast.form"), -1);
  EXPECT_NE(messages().find("Error:No form section in formdump '"), std::string::npos) << messages();
}

// Mutated files through the whole loader (decoding, dictionary completion,
// binding): refused or loaded, never a fault under the sanitizers.
TEST_F(FrmLoad, MutatedFilesThroughTheLoaders) {
  const std::string good[] = {
      R"({"choice": [3, 200], "options": [{"code": 9, "key": "k"}], "image": [{"col": 1, "row": 0, "text": "Hi"}],
          "specials": [{"kind": "Y", "row": 1, "col": 2}], "choice_field": {"name": "choice"},
          "fields": [{"name": "tdsls400.orno", "type": "l"}, {"name": "fz", "domain": "tcdesc", "type": "s"}]})",
      R"({"layout": "k60", "fields": [{"name": "tdsls400.orno", "type": "l"}, {"name": "fy", "type": "s", "lega": "ab"}]})",
      R"({"layout": "k50", "fields": [{"name": "fw", "type": "l"}, {"name": "fx", "domain": "tcopts"}]})",
  };
  std::mt19937 rng(78);
  int loaded = 0;
  for (int g = 0; g < 3; ++g) {
    const std::string data = formgen("form", good[g]);
    for (int round = 0; round < 60; ++round) {
      std::string mutated = data;
      for (int k = 0; k < 3; ++k) mutated[rng() % mutated.size()] = static_cast<char>(rng());
      char path[AL_EXPLODE_PATH];
      ExplodeState st{};
      ASSERT_EQ(_explode_fname("sopen", "F_FORM:fmut00000000001", path, sizeof path, 0, &st), 1);
      const std::string p = path;
      ASSERT_TRUE(ksetest::make_dirs(p.substr(0, p.rfind('/'))));
      ASSERT_TRUE(ksetest::write_file(p, mutated));
      session({"fmut00000000001"});
      cpu.run_flags &= ~CREATE_FAILED;
      if (call(g == 0 ? "read.form" : "read.fast.form") == 0) ++loaded;
      m.clear_reports();
    }
  }
  EXPECT_GT(loaded, 10);
}

}  // namespace
