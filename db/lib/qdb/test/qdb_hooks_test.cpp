// The debug log through the hooks: a text reaches the framework's log
// exactly when its switch says the log writes (no switch: always).
#include <gtest/gtest.h>

#include <string>

#include "db/lib/qdb/qdb_hooks.h"

namespace {

std::string g_debug;
bool g_on = false;

TEST(Hooks, DebugTextsReachTheLogOnlyWhileItWrites) {
  struct Case {
    bool with_switch;
    bool on;
    const char* expected;
  } cases[] = {{false, false, "row 7"}, {true, true, "row 7"}, {true, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.with_switch) + std::to_string(c.on));
    DriverHooks h;
    h.debug = [](const char* text) { g_debug += text; };
    if (c.with_switch) h.debug_on = [] { return g_on; };
    driver_set_hooks(h);
    g_debug.clear();
    g_on = c.on;
    drvhook::debug("row %d", 7);
    EXPECT_EQ(g_debug, c.expected);
  }
  driver_set_hooks(DriverHooks{});
}

}  // namespace
