// The built-in families of the process module, as {name, handler} rows for
// the built-in table (exec_register_table): process control, KMS messages
// and buckets, retry points.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

extern const ExecBuiltinTable proc_builtins;
extern const ExecBuiltinTable kms_builtins;
extern const ExecBuiltinTable retry_builtins;
