// Directory-service built-ins: without a directory dir.is.available answers
// 0 and logs the failure at every call, the other built-ins pass the base
// library's "not initialised" result through and leave outputs unchanged,
// and the error code reaches dir.last.error; over the element model (module
// marked initialised) the time conversions and the output rules.
#include "logic/mir/mir/builtins/bi_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_date.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_alloc.h"

namespace {

// Calls the directory built-ins by name through a test machine and reads their results and output
// variables back from the machine's symbols. SetUp registers the handlers of dir_builtins and
// TearDown closes the module, so a test that wants an initialised module has to call
// DirInitWithoutDirectory itself. The log test collects lines in g_log through a hook, which is
// why it empties the list before it switches the log destination.
std::vector<std::string> g_log;
void capture(const char* text) { g_log.push_back(text); }

class BiDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : dir_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  void TearDown() override { DirCloseModule(); }
  int32_t call(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  kvmtest::Machine m;
};

TEST_F(BiDir, NotAvailableResults) {
  // The process's predefined variable, reached by its quick-access entry.
  Symbol* last = m.long_var("dir.last.error");
  // Runs after the variable is declared, so that the built-ins can store their error code in it.
  link_quick_access(nullptr);
  g_log.clear();
  log_set_hook(capture);
  const int old = log_set_dest(LOG_HOOK);
  EXPECT_EQ(call("dir.is.available", {}), 0);
  EXPECT_EQ(call("dir.is.available", {}), 0);
  log_set_dest(old);
  log_set_hook(nullptr);
  size_t logged = 0;
  for (const std::string& line : g_log)
    if (line.find("Initialization of Directory Services failed (error -10)") != std::string::npos) ++logged;
  EXPECT_EQ(logged, 2u);
  // The odd start values 99 and 98 show that the failed call writes neither output and does not
  // mix them up.
  Symbol* o = m.long_var("o", 99);
  Symbol* l = m.long_var("l", 98);
  EXPECT_EQ(call("dir.init.object", {o, l}), DIR_E_NOT_INIT);
  EXPECT_EQ(m.lval(o), 99);
  EXPECT_EQ(m.lval(l), 98);
  EXPECT_EQ(m.lval(last), DIR_E_NOT_INIT);
  Symbol* text = m.string_var("text", 80);
  EXPECT_EQ(call("dir.get.last.error", {text}), DIR_E_NOT_INIT);
  EXPECT_EQ(m.sval(text).c_str(), std::string(DIR_NOT_AVAILABLE_TEXT));
  for (const char* name : {"dir.get.element.count", "dir.get.first.row", "dir.free.object", "dir.update.object"})
    EXPECT_EQ(call(name, {1}), DIR_E_NOT_INIT) << name;
}

TEST_F(BiDir, TimesAndOutputsOverTheElementModel) {
  DirInitWithoutDirectory();
  Symbol* o = m.long_var("o");
  Symbol* l = m.long_var("l");
  ASSERT_EQ(call("dir.init.object", {o, l}), 0);
  const int32_t list = m.lval(l);
  const int32_t day = date_to_num(2024, 3, 1);
  // The result is the element's index: 0 for this first one, 1 for "opts" below. 47109 is 13 *
  // 3600 + 5 * 60 + 9.
  ASSERT_EQ(call("dir.add.element.time", {list, "when", DIR_T_UTC_TIME, 47109, day}), 0);
  Symbol* secs = m.long_var("secs", -1);
  Symbol* num = m.long_var("num", -1);
  EXPECT_EQ(call("dir.get.value.time", {list, 0, 0, secs, num}), 0);
  EXPECT_EQ(m.lval(secs), 47109);  // 13:05:09
  EXPECT_EQ(m.lval(num), day);
  // 3661 is 3600 + 60 + 1, which gives one hour, one minute and one second. The day follows a leap
  // day, so a day number off by one would show as February.
  const DirTime t = dir_time_from_day_secs(3661, day);
  EXPECT_EQ(t.hour, 1);
  EXPECT_EQ(t.minute, 1);
  EXPECT_EQ(t.second, 1);
  EXPECT_EQ(t.month, 3);
  Symbol* name = m.string_var("name", 20, "keep");
  EXPECT_EQ(call("dir.get.element.name", {list, 5, name}), DIR_E_RANGE);
  EXPECT_EQ(m.sval(name).substr(0, 4), "keep");
  // A successful read returns the length of the name, 4 for "when"; the failed read of index 5
  // above left the old text in place.
  EXPECT_EQ(call("dir.get.element.name", {list, 0, name}), 4);
  EXPECT_EQ(m.sval(name).substr(0, 4), "when");
  ASSERT_EQ(call("dir.add.element.str", {list, "opts", DIR_T_CASE_IGNORE, "MODE=1"}), 1);
  // The part is stored as MODE, set as mode and read as MODE, so its name has to match without
  // regard to case.
  EXPECT_EQ(call("dir.set.value.named.str", {list, 1, "mode", "x"}), 0);
  Symbol* v = m.string_var("v", 20);
  EXPECT_EQ(call("dir.get.value.named.str", {list, 1, "MODE", v}), 1);
  EXPECT_EQ(m.sval(v).substr(0, 1), "x");
  EXPECT_EQ(call("dir.free.object", {m.lval(o)}), 0);
}

}  // namespace
