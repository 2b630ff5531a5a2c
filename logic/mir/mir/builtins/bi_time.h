// Date, time and time-zone built-ins: the current local and UTC date and
// time, conversions between local time and UTC in the zone of the program,
// the zone's name, and elapsed milliseconds.
#pragma once

#include "logic/mir/mir/vm/vm_cpu.h"

struct TimeBuiltin {
  const char* name;
  BuiltinFn handler;
};
extern const TimeBuiltin time_builtins[10];
