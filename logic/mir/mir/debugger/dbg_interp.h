// The debugger's command interpreter: at a stop it takes one input of the
// command line (a typed command, a button, a click, a closed or resized
// window) per call, keeps the command history and carries the command out.
// It never waits: without input, and after every command that does not
// resume the process, it returns with REPEAT and REENTERED set and the
// slice ended, so that the loop comes back to the same line without
// executing it while other processes and display events are served.
#pragma once

#include <cstdint>
#include <string>

#include "logic/mir/mir/vm/vm_process.h"

// Puts the interpreter and its command window (the console's) in force for
// the debugger's stops.
void dbg_interpreter_install();
// One interpreter call (the debugger's stop at that line of that source).
void interpreter(proces_header* proc, int32_t line, const char* source);

// The title line " Executing:%s:%05d - Source:%s" of the executing and the
// shown source's base names and the line, with "history" right-aligned in
// a title of `width` columns while browsing.
std::string header_line(const char* executing, int32_t line, const char* shown, bool browsing, int width);
