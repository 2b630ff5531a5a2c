// The walk over the built-in table's rows of the user interface family:
// with everything ntkshell registers, every such row is built, except the
// rows listed below that are still being built elsewhere.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "logic/mir/mir/builtins/bi_table.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/shell/shell_int.h"

namespace {

constexpr char kFamily[] = "user interface and display link";

// Rows whose built-ins are not registered yet: none now, every row of the
// family is built. A row added here must be one not built; the test fails
// on an entry that is built, so the list only shrinks.
const std::set<std::string> kPending = {};

TEST(UiFamily, EveryRowIsBuiltOrPending) {
  exec_clear_builtins();
  shell_register_builtins();
  ASSERT_EQ(init_fhash(), 0);
  int rows = 0;
  std::vector<std::string> missing, built_but_pending;
  for (const BiTableRow* r = bi_table_rows(); r->name; ++r) {
    if (std::string(bi_family(r->name)) != kFamily) continue;
    ++rows;
    const bool built = bi_is_built(r->name);
    const bool pending = kPending.count(r->name) != 0;
    if (!built && !pending) missing.push_back(r->name);
    if (built && pending) built_but_pending.push_back(r->name);
  }
  EXPECT_EQ(rows, 238);
  EXPECT_TRUE(missing.empty()) << "not built: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(built_but_pending.empty()) << "built, drop from the list: " << ::testing::PrintToString(built_but_pending);
  for (const std::string& name : kPending)
    EXPECT_STREQ(bi_family(name.c_str()), kFamily) << name;
  exec_clear_builtins();
}

}  // namespace
