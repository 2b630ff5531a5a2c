// SHA-1 digests through per-process handles (sha.*) and Base64
// (base64.encode, base64.decode), over the base library's SHA-1 and Base64.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_process.h"

// The built-ins: sha.create, sha.initialize, sha.add.data,
// sha.compute.output, sha.destroy, base64.encode, base64.decode.
extern const ExecBuiltinTable digest_builtins;

// Frees the process's digest contexts and its handle table (a process end
// hook, registered at the first sha.create of a process).
void sha_end_process(proces_header* proc);
