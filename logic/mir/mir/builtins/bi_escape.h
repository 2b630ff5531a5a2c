// Escape built-ins: in-band control strings for printed text (cursor
// moves, colours, tabs, print controls, inserted and deleted characters and
// lines, print parameters and bar codes), built as string results. Every
// byte wraps to 8 bits.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"

// bs$, fs$, lf$, cs$, cf$, cp$, fg$, bg$, sf$, tab$, pc$, pf$, delch$,
// deleteln$, insch$, insertln$, pp$ and bc$.
extern const ExecBuiltinTable escape_builtins;
