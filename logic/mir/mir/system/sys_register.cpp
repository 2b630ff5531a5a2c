// Registration of the host-system built-in families with the built-in
// table, and the stream table's hook for socket entries.
#include "logic/mir/mir/system/sys_builtins.h"

void system_register_builtins() {
  exec_register_table(runprog_builtins);
  exec_register_table(socket_builtins);
  exec_register_table(sysinfo_builtins);
  exec_register_table(domain_builtins);
  exec_register_table(mslot_builtins);
  sys_socket_install_closer();
}
