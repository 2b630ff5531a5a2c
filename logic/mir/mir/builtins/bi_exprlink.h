// Links of the expression library to the running process: expressions
// evaluated at run time read and assign the process's variables, read
// enumeration constants as "domain.constant", and ask for the smallest and
// largest value of a variable, a table field or a domain.
#pragma once

#include <cstddef>

struct Symbol;

// Installs the four callbacks into the expression library (done once by
// process start-up; harmless to repeat).
void expr_links_install();

// Name lookup: normal (the process's variables) or as the debugger sees
// names (a function's own variables first); the original mode also returns
// to the normal string mode.
void set_debug_expression_mode();
void set_original_expression_mode();
// Strings read by expressions: normal (the text) or binary (the raw bytes
// of the declared length, handed to the evaluator as its binary length).
void set_binary_getid_string_mode();
void set_normal_getid_string_mode();

// What the links ask of modules outside the machine's core is in its hook
// record: the debugger's name lookup (MirHooks::debug_symbol; without it
// debugger mode answers "Debugger name lookup not available for '%s'" and
// the error flag), the table buffers' fields (field_symbol; without it no
// table field is found) and the current form's field (current_field;
// without it there is none).

// The day number of 31 December 9999, the largest date.
inline constexpr int EXPR_LAST_DAY_NUMBER = 3652059;
