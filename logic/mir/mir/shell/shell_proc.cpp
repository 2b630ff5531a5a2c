// The seam between start-up and the process layer: the built-ins of the
// modules above the built-in folder, the init process and the first
// application process, the end of all processes, and what the operator
// commands ask of processes.
#include <string>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/shell/shell.h"
#include "logic/mir/mir/shell/shell_int.h"
#include "logic/mir/mir/shell/shell_perm.h"

void shell_register_builtins() {
  static const ExecBuiltin rows[] = {
      {"toggle.cpu", toggle_cpu},
      {"get.session.permission", get_session_permission_builtin},
      {"ams.control", ams_control_builtin},
  };
  exec_register_table(rows);
  exec_register_table(exec_own_builtins);
}

int shell_init_process(int /*install*/) { return 0; }

int shell_start_first(const std::string& start_object, bool /*workflow*/, int argc, char** argv) {
  const std::string name = argc > 0 ? std::string(argv[0]) : start_object.empty() ? "oxqmidsleeping" : start_object;
  kvs_mesg("Cannot execute process %s\n", name.c_str());
  return -1;
}

void shell_after_slice() {}
void shell_end_processes() {}
void shell_log_emergency() {}
const char* shell_session_name() { return ""; }
OpcmdHooks shell_opcmd_hooks() { return OpcmdHooks{}; }
