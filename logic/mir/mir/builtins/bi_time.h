// Date, time and time-zone built-ins: the current local and UTC date and
// time, conversions between local time and UTC in the zone of the program,
// the zone's name, elapsed milliseconds, and the user and host of a
// user-interface client.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

extern const ExecBuiltinTable time_builtins;

// What get.kw.username and get.kw.hostname ask of the display layer: the
// kind of the connected display server (ds_get_server_type). Filled by the
// display client when it is linked; until then no display server answers
// and both return 0.
struct TimeDisplayHooks {
  int (*server_type)() = nullptr;
};
// Installs the hooks; returns the previous ones.
TimeDisplayHooks time_set_display_hooks(const TimeDisplayHooks& hooks);
