// Date, time and time-zone built-ins: the current local and UTC date and
// time, conversions between local time and UTC in the zone of the program,
// the zone's name, elapsed milliseconds, and the user and host of a
// user-interface client.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

extern const ExecBuiltinTable time_builtins;

// The zone the program set with set.time.zone ("" for the user's or the
// wall-clock zone); the debugger shows packed times in UTC and puts this
// zone back afterwards.
const char* time_zone_setting();

// get.kw.username and get.kw.hostname ask the display layer for the kind
// of the connected display server (MirHooks::server_type, filled by the
// display client when it is linked); until then no display server answers
// and both return 0.
