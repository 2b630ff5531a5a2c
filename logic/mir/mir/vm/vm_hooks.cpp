// The outside modules' hook record: installed once at start-up.
#include "logic/mir/mir/vm/vm_hooks.h"

#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/exec/exec.h"

// Starts with every hook null, so code that may run before installation has to test a hook before
// calling it.
MirHooks mir_hooks_in_force{};

namespace {

bool installed = false;

void refuse(const char* reason) {
  log_start_mesg("vm_hooks", __LINE__, "Start-up:", 0);
  log_printf("The machine's hooks are not installed: %s\n", reason);
  log_stop_mesg();
}

}  // namespace

// Installs all hooks or none: a refused call leaves the record in force unchanged.
int mir_install_hooks(const MirHooks& hooks) {
  if (installed) {
    refuse("they were installed before");
    return -1;
  }
  std::string missing;
  // Collects the names instead of stopping at the first, so one log line lists everything missing,
  // such as "display, stop".
  const auto need = [&missing](bool set, const char* name) {
    if (set) return;
    if (!missing.empty()) missing += ", ";
    missing += name;
  };
  need(hooks.display != nullptr, "display");
  need(hooks.stop != nullptr, "stop");
  need(hooks.check_perm != nullptr, "check_perm");
  need(hooks.lib_permission != nullptr, "lib_permission");
  need(hooks.company_allowed != nullptr, "company_allowed");
  need(hooks.xml_log != nullptr, "xml_log");
  // The four profiler hooks count as one entry; lacking one of them is enough to refuse.
  need(hooks.prof_enter != nullptr && hooks.prof_leave != nullptr && hooks.prof_switch_out != nullptr &&
           hooks.prof_switch_in != nullptr,
       "the profiler's");
  if (!missing.empty()) {
    refuse(("missing " + missing).c_str());
    return -1;
  }
  // Set only once the checks have passed, so a call refused for missing hooks can be repeated with
  // a complete record.
  installed = true;
  mir_hooks_in_force = hooks;
  // LINE reads only the flag: a line hook sends it down the slower path.
  if (hooks.line != nullptr) exec_line_checks = 1;
  return 0;
}

// Neither checks the hooks nor touches `installed`; the returned record lets the test put the
// former hooks back.
MirHooks mir_replace_hooks_for_test(const MirHooks& hooks) {
  MirHooks old = mir_hooks_in_force;
  mir_hooks_in_force = hooks;
  if (hooks.line != nullptr) exec_line_checks = 1;
  return old;
}
