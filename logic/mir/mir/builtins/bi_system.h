// Expression, environment, company and system built-ins: expressions
// compiled at run time, the process's company number, installation
// directories, environment and resource values, host and user facts,
// temporary files, the machine's debug options, and the rows that are
// accepted but do nothing.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

struct proces_header;

extern const ExecBuiltinTable expr_builtins;
extern const ExecBuiltinTable system_builtins;

// Installs the expression links and the expression library's default
// message output (a message of kind 3 to the process's display); the
// expression built-ins do it on their first call.
void expr_builtins_start();

// compnr.check asks the session permissions (MirHooks::company_allowed)
// and has the process's table buffers follow (MirHooks::company_switched).

// The mask of the debug options that set.debug.cpu.opts may change.
inline constexpr uint32_t DEBUG_OPTS_MASK = 0x1BBBBFFF;
