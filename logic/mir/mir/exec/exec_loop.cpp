// The ordinary instruction loop kelo_cpu: the shared body without the checks
// and traces of the debug loop.
#include <csetjmp>

#include "logic/lib/mb/iso8859.h"
#include "logic/mir/mir/exec/exec_call_int.h"
#include "logic/mir/mir/exec/exec_fuse.h"
#include "logic/mir/mir/exec/exec_fuse_call.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/vm/vm_value.h"

#define KELO_LOOP_NAME kelo_cpu
#define KELO_DEBUG 0
#include "logic/mir/mir/exec/exec_loop.inc"
