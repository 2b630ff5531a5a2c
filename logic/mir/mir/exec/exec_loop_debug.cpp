// The debug instruction loop kelo_cpu_debug: the shared body with the stack
// checks, the instruction trace and the debugger stop before every
// instruction.
#include <csetjmp>

#include "logic/mir/mir/exec/exec_call_int.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/vm/vm_value.h"

#define KELO_LOOP_NAME kelo_cpu_debug
#define KELO_DEBUG 1
#include "logic/mir/mir/exec/exec_loop.inc"
