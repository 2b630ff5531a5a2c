// String built-ins: shifting, stripping and case conversion, character tests
// and codes, lengths, searching, joining, repeating and scanning of strings, over the
// text layer and the base library's text utilities.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// The built-ins by name: shiftl$, shiftr$, shiftc$, strip$, tolower$,
// toupper$, isdigit, isspace, asc, chr$, len, len.in.bytes, pos, rpos,
// concat$, string.set$ and string.scan.
extern const ExecBuiltinTable string_builtins;
