// The outside modules' hook record: installed once, and only complete.
#include "logic/mir/mir/vm/vm_hooks.h"

#include <gtest/gtest.h>

#include "logic/mir/mir/exec/exec.h"

namespace {

void display(proces_header*, int, const char*) {}
void stop(int) {}
int allowed(proces_header*, const char*) { return 1; }
int lib_allowed(const char*) { return 1; }
int company_allowed(const char*, int) { return 1; }
void xml_log(proces_header*, const char*) {}
void enter(oip*, int32_t, AdresEntry*) {}
void leave(AdresEntry*) {}
void switched(proces_header*) {}
void line(int32_t, const char*) {}

MirHooks complete() {
  MirHooks h{};
  h.display = display;
  h.stop = stop;
  h.check_perm = allowed;
  h.lib_permission = lib_allowed;
  h.company_allowed = company_allowed;
  h.xml_log = xml_log;
  h.prof_enter = enter;
  h.prof_leave = leave;
  h.prof_switch_out = switched;
  h.prof_switch_in = switched;
  return h;
}

TEST(MirHooks, InstalledOnceAndOnlyComplete) {
  const MirHooks before = mir_replace_hooks_for_test(MirHooks{});
  const int line_checks = exec_line_checks;
  exec_line_checks = 0;
  // A record without a member the program needs is refused.
  MirHooks partial = complete();
  partial.prof_switch_in = nullptr;
  EXPECT_EQ(mir_install_hooks(partial), -1);
  EXPECT_EQ(mir_hooks().display, nullptr);
  partial = complete();
  partial.stop = nullptr;
  EXPECT_EQ(mir_install_hooks(partial), -1);
  EXPECT_EQ(mir_hooks().display, nullptr);
  partial = complete();
  partial.company_allowed = nullptr;
  EXPECT_EQ(mir_install_hooks(partial), -1);
  EXPECT_EQ(mir_hooks().display, nullptr);

  // The complete one is installed; a line hook sends LINE down its checked
  // path.
  MirHooks full = complete();
  full.line = line;
  EXPECT_EQ(mir_install_hooks(full), 0);
  EXPECT_EQ(mir_hooks().display, display);
  EXPECT_EQ(exec_line_checks, 1);

  // A second installation is refused and changes nothing.
  MirHooks other = complete();
  other.stop = [](int) {};
  EXPECT_EQ(mir_install_hooks(other), -1);
  EXPECT_EQ(mir_hooks().stop, stop);

  mir_replace_hooks_for_test(before);
  exec_line_checks = line_checks;
}

}  // namespace
