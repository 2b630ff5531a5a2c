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

// What the links ask of modules above the built-ins. A null member: the
// debugger's lookup answers with the message "Debugger name lookup not
// available for '%s'" and the error flag; no table field is found; there
// is no current form or field.
struct ExprLinkHooks {
  // The symbol of a name as the debugger sees it, or null.
  Symbol* (*debug_symbol)(const char* name);
  // The variable linked to the table field of that name in the current
  // process's table buffers, or null.
  Symbol* (*field_symbol)(const char* name);
  // The name of the current form's current field into name (size bytes);
  // 0, or -1 without a current form or field.
  int (*current_field)(char* name, size_t size);
};
// Installs the hooks (copied); returns the previous set.
ExprLinkHooks expr_link_set_hooks(const ExprLinkHooks& hooks);

// The day number of 31 December 9999, the largest date.
inline constexpr int EXPR_LAST_DAY_NUMBER = 3652059;
