// The built-in function table: every built-in name of the application
// language in one table with its handler, a hash index over the names for
// the object loader, the reverse lookup from handler to name for messages,
// and the handlers of names that are not in the table or whose family is
// not built yet.
#pragma once

#include "logic/mir/mir/exec/exec_builtins.h"  // undefined_kshell_function
#include "logic/mir/mir/vm/vm_cpu.h"

// One row: the name as the application language spells it, its handler,
// the hash chain link (null until init_fhash), and an optional function
// that gives the name shown in messages instead of the row's name.
struct BiTableRow {
  const char* name;
  BuiltinFn handler;
  BiTableRow* link;
  const char* (*name_fn)();
};

// Rows of the first table (not counting its end row).
inline constexpr int BI_TABLE_ROWS = 879;
inline constexpr int BI_HASH_BUCKETS = 797;

// Fills the handlers and builds the hash index over the first table and
// then the second. A row takes, in this order, the handler of a family of
// this folder, the handler another module registered under its name with
// exec_register_builtins (the loop's "kvs.mesg$", the shell's "toggle.cpu",
// the process built-ins), or bi_not_built. Names registered that are not in
// the first table form the second. Afterwards the loop's registry
// (exec_find_builtin) answers every row. 0, or -1 when memory runs out.
// A second call rebuilds both tables from the registrations then in force.
int init_fhash();

// The row of a name (first table, then second), or null.
const BiTableRow* bi_find_row(const char* name);
// The row's handler, or undefined_kshell_function for a name without a row
// (the loader asks the loop's registry, which init_fhash fills alike).
BuiltinFn bi_lookup(const char* name);
// The name of a handler: the first row of the first table, then of the
// second, with that handler; "" when no row has it (the loop's registry,
// exec_builtin_name, after init_fhash).
const char* get_fun_name(BuiltinFn handler);
// The family that provides a row ("" for a name without a row).
const char* bi_family(const char* name);
// Whether a row's family is built (its handler is not bi_not_built).
bool bi_is_built(const char* name);
// The rows of the first table, in table order, and of the second.
const BiTableRow* bi_table_rows();
const BiTableRow* bi_extra_rows(int* count);

// Run-time error "%s: built-in function not built yet (%s)" with the name
// of the running call and its family. Leaves no result (5).
int bi_not_built(int argc);
