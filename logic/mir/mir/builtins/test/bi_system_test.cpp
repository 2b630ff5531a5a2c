// Environment, company and system built-ins called as the instruction loop
// calls them, held against the shell's own answers (id, getent, pwd,
// hostname settings), the files they create, and the process record.
#include "logic/mir/mir/builtins/bi_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/text/al_sum.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "test/support/kse_test.h"

namespace {

using ksetest::shell_output;

// Drops the whole run of line ends after a command's output, so "root\n" compares equal to "root";
// spaces stay. The empty test comes first because back() on an empty string is undefined.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Each test gets its own Machine with the handlers of system_builtins registered, and calls them
// by name through num and text. Errors raised on the way collect in m.errors, which a test checks
// at its end when the calls must be silent.
class BiSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rows come from system_builtins itself, so a built-in added there can be called here
    // without another list to keep in step.
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : system_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
    // The variable in which TemporaryFiles looks for the failure code of a call.
    e = m.long_var("e", 0);
    link_quick_access("obj");
  }
  // num reads the result as a long and text reads it as a string, so the caller picks the one that
  // fits what the built-in returns.
  int32_t num(const char* name, std::initializer_list<kvmtest::Arg> args = {}) { return m.lval(m.call(name, args)); }
  std::string text(const char* name, std::initializer_list<kvmtest::Arg> args = {}) {
    return m.sval(m.call(name, args));
  }
  kvmtest::Machine m;
  Symbol* e = nullptr;
};

// Installation, environment, host and user facts agree with the shell.
TEST_F(BiSystem, FactsAgreeWithTheShell) {
  ksetest::TempDir dir;
  // A name set here makes the expected answer independent of the machine the test runs on.
  ksetest::ScopedEnv host("KSE_HOSTNAME", "build-host-7");
  ksetest::ScopedEnv var("BI_SYSTEM_TEST_VAR", "some value");
  EXPECT_EQ(text("hostname$"), "build-host-7");
  EXPECT_EQ(text("getenv$", {"BI_SYSTEM_TEST_VAR"}), "some value");
  EXPECT_EQ(text("getenv$", {"BI_SYSTEM_TEST_UNSET_VAR"}), "");
  // No variable has this 300-character name, so an overlong name must end like an unset one, in
  // empty text and without an error.
  EXPECT_EQ(text("getenv$", {std::string(300, 'A')}), "");
  EXPECT_EQ(text("kse.dir$"), get_kse());
  EXPECT_EQ(text("kse.tmp.dir$"), get_kse_tmp());
  EXPECT_EQ(text("kse.release$"), get_release());
  EXPECT_FALSE(text("kse.kbase$").empty());
  // With -P the shell resolves symbolic links, so getcwd must give the physical path.
  EXPECT_EQ(text("getcwd"), trimmed(shell_output("pwd -P")));
  EXPECT_EQ(num("kshell.pid"), getpid());
  EXPECT_EQ(num("kshell.pid"), num("kshell.pid"));
  EXPECT_EQ(num("ttyname"), 0);
  // The effective user id decides, as it does for the names that id prints below.
  EXPECT_EQ(num("is.administrator"), geteuid() == 0 ? 1 : 0);

  const std::string me = trimmed(shell_output("id -un"));
  const std::string my_group = trimmed(shell_output("id -gn"));
  struct Case {
    const char* builtin;
    std::string name;
    int32_t expect;
  };
  const std::vector<Case> cases = {
      {"user.exists", me, 1},          {"user.exists", "root", 1},
      {"user.exists", "no-such-user-x9", 0}, {"user.exists", "", 0},
      {"group.exists", my_group, 1},   {"group.exists", "no-such-group-x9", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(num(c.builtin, {c.name}), c.expect) << c.builtin << " " << c.name;

  static char* value = nullptr;
  // al_add_resources gets no row count, so the row of nulls marks the end of the table.
  static AlResource table[] = {
      {"bi.system.test", &value, AL_RES_STRING | AL_RES_RAW, 0, "", nullptr, "", nullptr},
      {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  // Static storage keeps the table and its value pointer valid after the test returns, and the
  // initializer registers them once per process even when the test is repeated. The comma makes
  // the flag true whatever the call returns.
  static const bool added = (al_add_resources(table), true);
  ASSERT_TRUE(added);
  ASSERT_EQ(al_setres_by_name("bi.system.test", "resource text", 0), 0);
  EXPECT_EQ(text("get.resource$", {"bi.system.test"}), "resource text");
  EXPECT_EQ(text("get.resource$", {"bi.system.no.such"}), "");
  EXPECT_TRUE(m.errors.empty());
}

// fsum reads at most 254 bytes of its text.
TEST_F(BiSystem, ChecksumOfTheFirst254Bytes) {
  const std::string long_text = ksetest::text_bytes(400, 3);
  EXPECT_EQ(num("fsum", {long_text}), fsum16(long_text.data(), 254));
  // The last 146 of the 400 bytes must not change the sum.
  EXPECT_EQ(num("fsum", {long_text.substr(0, 254)}), num("fsum", {long_text}));
  EXPECT_EQ(num("fsum", {"abc"}), fsum16("abc", 3));
  EXPECT_EQ(num("fsum", {""}), fsum16("", 0));
}

// Temporary files: new, owner-only, prefix "tmp", in the folder given or
// the temporary directory; a folder that does not exist gives the empty
// text and the failure code in the error variable.
TEST_F(BiSystem, TemporaryFiles) {
  ksetest::TempDir dir;
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    const std::string path = text("creat.tmp.file$", {dir.path()});
    // rfind from position 0 can match only at the start, so 0 means the path begins with this
    // prefix.
    ASSERT_EQ(path.rfind(dir.path() + "/tmp", 0), 0u) << path;
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    // The mask removes the file type bits; 0600 is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    for (const std::string& other : made) EXPECT_NE(other, path);
    made.push_back(path);
  }
  ksetest::ScopedEnv tmp("KSE_TMP", dir.path());
  // The variable was changed directly in the environment, so remembered values are dropped before
  // the next call needs the temporary directory.
  al_env_forget();
  const std::string in_tmp = text("creat.tmp.file$");
  EXPECT_EQ(in_tmp.rfind(dir.path() + "/tmp", 0), 0u) << in_tmp;
  // Cleared first, so a code other than 0 can only come from the next call.
  put_lval(e, 0);
  EXPECT_EQ(text("creat.tmp.file$", {dir.path() + "/missing"}), "");
  EXPECT_NE(get_lval(e), 0);
  // Dropped again, so that later tests do not get this test's directory.
  al_env_forget();
}

// Company: a change the permissions refuse keeps the number; an allowed
// one switches the process and its table buffers.
int allowed_company = 0;
std::string asked_program;
// -1 means that no switch was reported since the last reset.
int switched_to = -1;
// Records the program name it was asked about and allows exactly one company, the one in
// allowed_company.
int allow(const char* program, int company) {
  asked_program = program;
  return company == allowed_company ? 1 : 0;
}
void switched(proces_header*, int company) { switched_to = company; }

TEST_F(BiSystem, CompanyChangesOnlyWhereAllowed) {
  // The name is padded with blanks on purpose: the permission hook must receive "orders" without
  // them.
  std::snprintf(m.proc()->obj_name, sizeof m.proc()->obj_name, "%s", "orders  ");
  m.proc()->company = 100;
  EXPECT_EQ(num("compnr.check", {200}), 0);  // no permissions: refused
  // Starting from the installed hooks changes just these two; the previous set goes back at the
  // end because hooks outlive the test.
  MirHooks hooks = mir_hooks();
  hooks.company_allowed = allow;
  hooks.company_switched = switched;
  const MirHooks previous = mir_replace_hooks_for_test(hooks);
  allowed_company = 200;
  EXPECT_EQ(num("compnr.check", {300}), 0);
  EXPECT_EQ(num("get.compnr"), 100);
  EXPECT_EQ(switched_to, -1);
  EXPECT_EQ(asked_program, "orders");
  EXPECT_EQ(num("compnr.check", {200}), 1);
  EXPECT_EQ(num("get.compnr"), 200);
  EXPECT_EQ(switched_to, 200);
  switched_to = -1;
  EXPECT_EQ(num("compnr.check", {200}), 1);  // unchanged: allowed, nothing switched
  EXPECT_EQ(switched_to, -1);
  EXPECT_EQ(num("compnr.check", {70000}), 0);  // beyond a company number
  mir_replace_hooks_for_test(previous);
}

TEST_F(BiSystem, DebugOptionsKeepTheBitsOutsideTheMask) {
  const uint32_t saved = DEBUG_LEVEL;
  // 0x12 lies inside DEBUG_OPTS_MASK and the other four bits outside it, so setting the options to
  // 0 must clear 0x12 alone.
  DEBUG_LEVEL = 0x4000 | 0x40000 | 0x4000000 | 0x20000000 | 0x12;
  EXPECT_EQ(num("cpu.is.debug"), 1);
  EXPECT_EQ(num("get.debug.cpu.opts"), static_cast<int32_t>(DEBUG_LEVEL & DEBUG_OPTS_MASK));
  const int32_t before = num("get.debug.cpu.opts");
  // Setting returns the options that were in force before.
  EXPECT_EQ(num("set.debug.cpu.opts", {0}), before);
  EXPECT_EQ(num("get.debug.cpu.opts"), 0);
  // The bits outside the mask are enough to count as debugging; the answer turns to 0 only once
  // the whole level is 0.
  EXPECT_EQ(num("cpu.is.debug"), 1);
  EXPECT_EQ(DEBUG_LEVEL, 0x4000u | 0x40000u | 0x4000000u | 0x20000000u);
  // -1 has all bits set, but only those of the mask may arrive. The result is 0, the options set
  // just before.
  EXPECT_EQ(num("set.debug.cpu.opts", {-1}), 0);
  EXPECT_EQ(DEBUG_LEVEL, 0x4000u | 0x40000u | 0x4000000u | 0x20000000u | DEBUG_OPTS_MASK);
  DEBUG_LEVEL = 0;
  EXPECT_EQ(num("cpu.is.debug"), 0);
  DEBUG_LEVEL = saved;
}

// The rows kept for old programs: -100 whatever their arguments, 0 for
// corba.available, no result for the marks.
TEST_F(BiSystem, RowsThatDoNothing) {
  int stubs = 0;
  for (const ExecBuiltin& b : system_builtins) {
    const std::string name = b.name;
    // corba.available shares the prefix but answers 0, so it is left out here and checked after
    // the loop.
    const bool middleware = name.rfind("type.", 0) == 0 || name.rfind("container.", 0) == 0 ||
                            name.rfind("xma.", 0) == 0 || name == "fini.service" ||
                            (name.rfind("corba.", 0) == 0 && name != "corba.available");
    if (!middleware) continue;
    ++stubs;
    EXPECT_EQ(num(b.name), -100) << name;
    // A long, a text and a double together show that neither the number nor the types of the
    // arguments matter.
    EXPECT_EQ(num(b.name, {1, "text", 2.5}), -100) << name;
  }
  // Without the count, a filter that matched nothing would pass unnoticed.
  EXPECT_EQ(stubs, 29);
  EXPECT_EQ(num("corba.available"), 0);
  for (const char* mark : {"dummy", "start.mark", "end.mark"}) {
    m.call(mark, {1, "x"});
    // The marks leave no result to read, so the handler's return code is compared instead.
    EXPECT_EQ(m.last_return(), 5) << mark;
  }
  EXPECT_TRUE(m.errors.empty());
}

}  // namespace
