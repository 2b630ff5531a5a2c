// Date and week conversion built-ins: calendar dates, day numbers, week
// numbers and "DDMMYY"-style date texts, over the base library's calendar.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// date.to.num, num.to.date, num.to.week, week.to.num, w.to.dat$,
// num.to.date$ and gregdate.
extern const ExecBuiltinTable dates_builtins;
