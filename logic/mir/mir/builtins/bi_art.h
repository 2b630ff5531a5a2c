// Response-measurement built-ins (art.*): programs report business
// transactions to a response-measurement agent through its ARM 2.0 library,
// loaded at run time (KELO_ARM_LIB, default "LIBARM32"); without it,
// internal stubs that only trace are bound.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

extern const ExecBuiltinTable art_builtins;

// Forgets the bound entry points and the application id (tests; the
// library stays loaded).
void art_reset();
