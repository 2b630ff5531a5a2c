// The built-in families of the process module, as {name, handler} rows for
// the built-in table (exec_register_table): process control, KMS messages
// and buckets, retry points.
#pragma once

#include "logic/mir/mir/vm/vm_cpu.h"

struct ProcBuiltin {
  const char* name;
  BuiltinFn handler;
};

inline constexpr int PROC_BUILTIN_COUNT = 33;
extern const ProcBuiltin proc_builtins[PROC_BUILTIN_COUNT];
inline constexpr int KMS_BUILTIN_COUNT = 9;
extern const ProcBuiltin kms_builtins[KMS_BUILTIN_COUNT];
inline constexpr int RETRY_BUILTIN_COUNT = 3;
extern const ProcBuiltin retry_builtins[RETRY_BUILTIN_COUNT];
