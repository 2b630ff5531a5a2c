// Resources and session roles of the virtual machine, and the session
// permissions built on them, in a temporary installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "test/support/kse_test.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/shell/shell_int.h"
#include "logic/mir/mir/shell/shell_perm.h"
#include "logic/mir/mir/shell/shell_res.h"
#include "logic/mir/mir/vm/vm_process.h"

namespace shell_roles_test {

namespace {

std::string logged;
void log_hook(const char* text) { logged += text; }

int32_t fake_now = 0;
int32_t fake_clock() { return fake_now; }
// Seconds since 1970 of a time of day on 2 January 1970 (UTC).
int32_t at(int hours, int minutes) { return 86400 + hours * 3600 + minutes * 60; }

class Roles : public testing::Test {
 protected:
  ksetest::Installation& inst = ksetest::shared_installation();
  void SetUp() override {
    static bool base = false;
    if (!base) BaseInit("mir_shell_test");
    base = true;
    setenv("TZ", "UTC", 1);
    setenv("USER", "tester", 1);
    al_res_reset();
    // al_res_reset forgets the tables but not which of their rows were
    // set: the rows start unset, as at a process's start, so that each
    // test gets the defaults whatever ran before it.
    for (AlResource* r = mir_resource_table(); r->name != nullptr; ++r) r->flags &= ~AL_RES_SET;
    log_set_hook(log_hook);
    log_set_dest(LOG_HOOK);
    mir_unload_roles();
    fake_now = 0;
    mir_perm_set_clock(fake_clock);
    init_dms_overrules_ams(0);
  }
  // The installation is shared by the whole program: the files a test
  // wrote go, and what it switched is switched back, so that no test sees
  // another's roles, user file or record reader whatever the order.
  void TearDown() override {
    for (const std::string& relative : written_) std::remove(inst.path(relative).c_str());
    written_.clear();
    al_fname_forget();
    mir_perm_set_record_reader(nullptr);
    unsetenv("KELO_SCM_GRP");
    unsetenv("MAX_A_STACK");
    init_dms_overrules_ams(0);
    mir_unload_roles();
    mir_perm_set_clock(nullptr);
    al_res_reset();
    unsetenv("USER");
  }
  // Writes a file below the installation, removed when the test ends.
  void put(const std::string& relative, const std::string& text) {
    inst.write(relative, text);
    written_.push_back(relative);
  }
  void role(const std::string& name, const std::string& text) {
    put("lib/roles/session/" + name.substr(0, 1) + "/" + name, text);
  }
  // Reads the user file of "tester" with these lines; the role load's result.
  int load(const std::string& user_file, std::string* err = nullptr) {
    put("lib/user/utester", user_file);
    al_res_reset();
    set_resources();
    EXPECT_EQ(read_user_info("tester", nullptr), AL_USER_READY);
    logged.clear();
    int r = mir_load_roles();
    if (err != nullptr) *err = logged;
    return r;
  }

 private:
  std::vector<std::string> written_;
};

TEST_F(Roles, ResourceTableDefaultsEnvironmentAndMinimums) {
  EXPECT_EQ(MIR_RESOURCE_COUNT, 59);
  int rows = 0;
  for (AlResource* r = mir_resource_table(); r->name != nullptr; ++r) ++rows;
  EXPECT_EQ(rows, 59);

  struct Case {
    const char* file;  // user file line
    const char* env;   // MAX_A_STACK, or null
    int32_t a_stack;
  };
  const Case cases[] = {
      {"", nullptr, 500},
      {"max_a_stack: 700\n", nullptr, 700},
      {"max_a_stack: 50\n", nullptr, 100},
      {"max_a_stack: 500\n", "700", 700},
      {"max_a_stack: 500\n", "50", 100},
  };
  for (const Case& c : cases) {
    if (c.env != nullptr)
      setenv("MAX_A_STACK", c.env, 1);
    else
      unsetenv("MAX_A_STACK");
    put("lib/user/utester", std::string("usertype: S\nmax_s_stack: 10\n") + c.file);
    al_res_reset();
    set_resources();
    ASSERT_EQ(read_user_info("tester", nullptr), AL_USER_READY);
    mir_check_resources();
    EXPECT_EQ(A_STACK, c.a_stack) << c.file << " env " << (c.env ? c.env : "-");
    EXPECT_EQ(S_STACK, S_STACK_MIN);
  }
  unsetenv("MAX_A_STACK");
  // Defaults by name and the start values of texts without a default.
  char value[64];
  ASSERT_EQ(al_getres_by_name("timeslice", value, sizeof value), 1);
  EXPECT_STREQ(value, "1024");
  ASSERT_EQ(al_getres_by_name("java_max_heap_size", value, sizeof value), 1);
  EXPECT_STREQ(value, "64000000");
  ASSERT_EQ(al_getres_by_name("3gl_menu_shell", value, sizeof value), 1);
  EXPECT_STREQ(value, "oxqstpmenu");
  ASSERT_EQ(al_getres_by_name("art_user", value, sizeof value), 1);
  EXPECT_STREQ(value, "KELO");
}

TEST_F(Roles, TimeWindowQuarterHours) {
  unsigned char w[12];
  mir_time_window("08001700", w);
  int bits = 0;
  for (int m = 0; m < 24 * 60; m += 15) bits += mir_window_allows(w, m);
  EXPECT_EQ(bits, 36);
  EXPECT_FALSE(mir_window_allows(w, 7 * 60 + 59));
  EXPECT_TRUE(mir_window_allows(w, 8 * 60));
  EXPECT_TRUE(mir_window_allows(w, 16 * 60 + 59));
  EXPECT_FALSE(mir_window_allows(w, 17 * 60));
  mir_time_window("17000800", w);  // a start not before the end: none
  for (int m = 0; m < 24 * 60; m += 15) EXPECT_FALSE(mir_window_allows(w, m));
}

TEST_F(Roles, LoadingSkipsMissingRolesButNotStprole) {
  role("B", "B\ntdsls4101m000:*:1\n");
  EXPECT_EQ(load("usertype: N\nroles: A:B\n"), 1);
  EXPECT_EQ(session_permission("tdsls4101m000"), 1);

  mir_unload_roles();
  EXPECT_EQ(load("usertype: N\nroles: STPROLE:B\n"), 0);


  mir_unload_roles();
  EXPECT_EQ(load("usertype: S\n"), 1);  // a super user loads none
}

TEST_F(Roles, MergedLinesSubRolesAndCorruptFiles) {
  role("A", "A:C\ntdsls4101m000:*:1\ntdsls4101m000:*:4\n");
  role("C", "C\ntccom:*:2\n");
  ASSERT_EQ(load("usertype: N\nroles: A\n"), 1);
  fake_now = at(12, 0);
  EXPECT_EQ(session_permission("tdsls4101m000"), 5);  // 1 | 4
  EXPECT_EQ(session_permission("tccom1100m000"), 2);  // through the sub-role

  // A heading naming another role fails the load; a bad line skips the role.
  mir_unload_roles();
  role("D", "X\n");
  EXPECT_EQ(load("usertype: N\nroles: D\n"), 0);
  mir_unload_roles();
  role("E", "E\ntdsls:*:99\n");
  role("F", "F\ntdsls:*:8\n");
  std::string err;
  EXPECT_EQ(load("usertype: N\nroles: E:F\n", &err), 1);
  EXPECT_NE(err.find("Corrupt rolefile 'E'"), std::string::npos) << err;
  EXPECT_EQ(session_permission("tdsls4101m000"), 8);
}

TEST_F(Roles, PermissionsByLevelCompanyAndTimeOfDay) {
  role("T", "T\ntdsls4101m000:*:1:08001700\ntdsls:005:2\n*:*:0\n");
  ASSERT_EQ(load("usertype: N\nroles: T\ncompnr: 5\n"), 1);
  struct Case {
    const char* code;
    int hour;
    int company;
    int granted;
  };
  const Case cases[] = {
      {"tdsls4101m000", 10, 5, 1},  // level 2, in the window
      {"tdsls4101m000", 18, 7, 0},  // outside the window, no company entry
      {"tdsls4101m000", 18, 5, 1},  // level 3 (module and company) still grants
      {"tdsls4102m000", 10, 5, 1},  // level 3
      {"tdsls4102m000", 10, 6, 0},
      {"tccom1100m000", 10, 5, 0},  // *:* with value 0 grants nothing
  };
  for (const Case& c : cases) {
    fake_now = at(c.hour, 0);
    EXPECT_EQ(allowed_to_start_session_in_company(c.code, c.company), c.granted) << c.code << " " << c.hour;
  }
  fake_now = at(18, 0);
  EXPECT_EQ(permission_for_session("tdsls4101m000"), 1);  // company 5 from the user file
  EXPECT_EQ(check_perm("tccom1100m000"), 1);              // refused
  EXPECT_EQ(check_perm("otccomobject"), 0);               // objects need no role
  EXPECT_EQ(allowed_to_start_session_in_company("oanything", 1), 1);
  EXPECT_EQ(check_perm(""), -1);
  // A super user gets every bit.
  mir_unload_roles();
  ASSERT_EQ(load("usertype: S\n"), 1);
  EXPECT_EQ(session_permission("zzzzz9999m999"), 31);
}

TEST_F(Roles, LibraryPermissionAndKeys) {
  role("L", "L\nltdsls:*:1\nlttx:*:1:00002359\n");
  ASSERT_EQ(load("usertype: N\nroles: L\n"), 1);
  // The library keys drop the company part: "ltdsls:" is not "ltdsls:*".
  EXPECT_EQ(perm_key("otdsls0001", 0, 4, true), "ltdsls:");
  EXPECT_EQ(perm_key("tdsls4101m000", 7, 3), "tdsls:007");
  EXPECT_EQ(perm_key("tdsls4101m000", 7, 6), "td:*");
  EXPECT_EQ(perm_key("x", 0, 3, true), "x");  // no such library level
  role("M", "M\nltdsls::1\nlttx::1:00002359\n");
  mir_unload_roles();
  ASSERT_EQ(load("usertype: N\nroles: M\n"), 1);
  EXPECT_EQ(lib_permission("otdsls0001"), 1);
  EXPECT_EQ(lib_permission("ottxyz"), 0);  // an entry with a time table does not grant a library
}

TEST_F(Roles, SessionRecordFields) {
  ASSERT_EQ(load("usertype: S\n"), 1);
  static std::string record;
  mir_perm_set_record_reader([](const char* key, std::string* text) {
    if (std::string(key).find("prog") == std::string::npos) return -1;
    *text = record;
    return 0;
  });
  record = "0otdsls4101:x|13|tdsls400|5|6|text|  sls41011000000A1  sls41012000000B2|r|t9|t10";
  MirSessionRecord r;
  ASSERT_EQ(check_perm("tdsls4101m000", &r), 0);
  EXPECT_EQ(r.object, "otdsls4101");
  EXPECT_EQ(r.session_type, 64 + 3);
  EXPECT_EQ(r.main_table, "tdsls400");
  ASSERT_EQ(r.forms.size(), 2u);
  EXPECT_EQ(r.forms[0].name, "fsls41011000000");
  EXPECT_FALSE(r.forms[0].last);
  EXPECT_TRUE(r.forms[1].last);
  EXPECT_EQ(r.forms[1].zoom, 'B');
  EXPECT_EQ(r.text10, "t10");
  // The session's process gets its form table from the record's forms.
  record = "0otdsls4101|13|tdsls400|5|6|text|  sls4101100000003  sls4101200000001  sls4101300000020|r|t9|t10";
  ASSERT_EQ(check_perm("tdsls4101m000", &r), 0);
  proces_header proc{};
  shell_forms_from_record(&proc, r);
  FrmFormTable* forms = frm_table(&proc);
  ASSERT_NE(forms, nullptr);
  ASSERT_EQ(forms->forms.size(), 3u);
  EXPECT_STREQ(forms->forms[0]->name, "fsls41011000000");
  EXPECT_TRUE(forms->forms[0]->first);
  EXPECT_FALSE(forms->forms[0]->last);
  EXPECT_TRUE(forms->forms[2]->last);
  EXPECT_EQ(forms->forms[1]->position, 2);
  EXPECT_EQ(forms->forms[1]->rec.ftype, 0) << "the zoom digit presets the position index";
  EXPECT_EQ(forms->forms[2]->rec.ftype, 2);
  EXPECT_TRUE(forms->forms[0]->map) << "flag digit 3";
  EXPECT_TRUE(forms->forms[1]->map);
  EXPECT_FALSE(forms->forms[2]->map);
  proc.zoom_mode = 4;  // a zoom forces the position of every form
  shell_forms_from_record(&proc, r);
  EXPECT_EQ(frm_table(&proc)->forms[0]->rec.ftype, 4);
  frm_process_end(&proc);
  EXPECT_EQ(frm_table(&proc), nullptr);

  // The group of KELO_SCM_GRP picks the part after its mark.
  setenv("KELO_SCM_GRP", "g2", 1);
  record = "0{g1}oone|1|||||||||{g2}otwo|1|||||||||";
  ASSERT_EQ(check_perm("tdsls4101m000", &r), 0);
  EXPECT_EQ(r.object, "otwo");
  unsetenv("KELO_SCM_GRP");

  record = "0oshort|1|x";
  EXPECT_EQ(check_perm("tdsls4101m000", &r), 1);  // fewer than 10 fields
  record = "0o|1|||||abc|||";
  EXPECT_EQ(check_perm("tdsls4101m000", &r), 1);  // a form shorter than 18
  mir_perm_set_record_reader(nullptr);
  ASSERT_EQ(check_perm("tdsls4101m000", &r), 0);  // no record: the code is the object
  EXPECT_EQ(r.object, "tdsls4101m000");
}

// The module record of a session's module prefix ("        modu" and the
// five characters): a text beginning with "0" starts the session's process
// without status flags; objects and reports read no module record.
TEST_F(Roles, ModuleRecordBeginningWithZeroClearsTheStatusFlags) {
  ASSERT_EQ(load("usertype: S\n"), 1);
  static std::string module_text;
  static std::vector<std::string> keys;
  mir_perm_set_record_reader([](const char* key, std::string* text) {
    keys.emplace_back(key);
    if (std::string(key) != "        modutdsls") return -1;
    *text = module_text;
    return 0;
  });
  struct Case {
    const char* code;
    const char* module;
    bool cleared;
  };
  const Case cases[] = {
      {"tdsls4101m000", "0", true},
      {"tdsls4101m000", "0x", true},
      {"tdsls4101m000", "1", false},
      {"tdsls4101m000", "", false},
      {"otdsls4101", "0", false},
      {"rtdsls4101", "0", false},
  };
  for (const Case& c : cases) {
    module_text = c.module;
    keys.clear();
    MirSessionRecord r;
    ASSERT_EQ(check_perm(c.code, &r), 0) << c.code;
    EXPECT_EQ(r.clear_status, c.cleared) << c.code << " '" << c.module << "'";
    proces_header proc{};
    proc.pid = 990001;
    proc.status_flags = 4 | 1;
    shell_session_from_record(&proc, r);
    EXPECT_EQ(proc.status_flags, c.cleared ? 0u : 5u) << c.code << " '" << c.module << "'";
    frm_process_end(&proc);
    const bool read_module = std::find(keys.begin(), keys.end(), "        modutdsls") != keys.end();
    EXPECT_EQ(read_module, c.code[0] == 't') << c.code;
  }
  mir_perm_set_record_reader(nullptr);
}

// Starting the workflow session "xmwfl0800m000" switches the overrule on
// when the workflow object is installed; other sessions leave it alone.
TEST_F(Roles, TheWorkflowSessionSwitchesTheOverruleOn) {
  ASSERT_EQ(load("usertype: S\npacc: std\n"), 1);
  put("lib/fd6.2.std", "*:" + inst.path("obj") + "\n");
  put("obj/oxmrol/orol9299", "object");
  al_fname_forget();
  EXPECT_EQ(check_perm("tdsls4101m000"), 0);
  EXPECT_EQ(dms_overrules_ams(), 0);
  EXPECT_EQ(check_perm("xmwfl0800m000"), 0);
  EXPECT_EQ(dms_overrules_ams(), 1);
  init_dms_overrules_ams(0);
  std::remove(inst.path("obj/oxmrol/orol9299").c_str());
  std::remove(inst.path("lib/fd6.2.std").c_str());
  al_fname_forget();
  EXPECT_EQ(check_perm("xmwfl0800m000"), 0);
  EXPECT_EQ(dms_overrules_ams(), 0) << "without the workflow object";
}

}  // namespace

}  // namespace shell_roles_test
