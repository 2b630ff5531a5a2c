// Maths and rounding built-ins: rounding by decimals, tolerant comparison,
// conversions between the value types, the elementary functions, integer
// power, minimum and maximum, and the two random generators.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

extern const ExecBuiltinTable maths_builtins;
