// Memory and array built-ins: raw copy, fill and compare of variables'
// storage, array shapes and sizes, variables laid over other variables'
// storage (also another process's), and symbol flag changes.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// The built-ins: copy.mem, set.mem, cmp.mem (a, b [, count]), array.info
// (variable, count out, long array out), array.get.size.in.bytes (variable),
// nullify.symbol (variable), not.fixed (variable), array.to.string (string
// array, destination, flags, row end, separator, blank marker) and
// many.to.string (destination, format, record count, one array per letter),
// base.next (based variable [, count]), alloc.mem (based variable, one size
// per dimension), free.mem (based variable), create.new.symbol (name,
// type [, up to four sizes]), base.extern (pointer variable, name, process
// id) and at.base (at variable, or process id and name and one unread
// argument; at indices; based variable; base extents).
extern const ExecBuiltinTable memory_builtins;
