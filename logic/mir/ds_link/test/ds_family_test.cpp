// The built-in table's rows of the user interface family: every built-in
// the graphic, context, font, generic-object and argument-list tables
// register is a row of that family, and serves it once registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/ds_link/ds_gfx.h"
#include "logic/mir/ds_link/ds_gfx_int.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/builtins/bi_table.h"
#include "logic/mir/mir/exec/exec_builtins.h"

TEST(DsFamily, EveryRegisteredBuiltinServesItsRow) {
  exec_clear_builtins();
  ds_register_event_builtins();
  ASSERT_EQ(init_fhash(), 0);
  int count = 0;
  for (ExecBuiltinTable table : {ds_gc_builtins, ds_arglist_builtins, ds_object_builtins, ds_gpart_builtins})
    for (const ExecBuiltin& b : table) {
      ++count;
      ASSERT_NE(bi_find_row(b.name), nullptr) << b.name;
      EXPECT_STREQ(bi_family(b.name), "user interface and display link") << b.name;
      EXPECT_TRUE(bi_is_built(b.name)) << b.name;
      EXPECT_EQ(bi_lookup(b.name), b.handler) << b.name;
    }
  EXPECT_EQ(count, 10 + 6 + 17 + 45);
  // What the family still lacks is left to the windows, screens, forms and
  // menus built elsewhere.
  std::vector<std::string> missing;
  for (const BiTableRow* r = bi_table_rows(); r->name; ++r)
    if (std::string(bi_family(r->name)) == "user interface and display link" && !bi_is_built(r->name))
      missing.push_back(r->name);
  RecordProperty("not_built", ::testing::PrintToString(missing));
  exec_clear_builtins();
}
