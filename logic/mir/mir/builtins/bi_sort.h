// Record sort and search over program arrays seen as fixed-size byte records
// (qss.sort, qss.search), and the bit built-ins on 32-bit longs.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// The built-ins: qss.sort (data, keys [, count]), qss.search (mode, value,
// data, keys [, count]), bit.and, bit.or, bit.exor, bit.inv, bit.in,
// bit.shiftl, bit.shiftr.
extern const ExecBuiltinTable sort_builtins;
