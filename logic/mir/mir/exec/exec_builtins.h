// Built-in handlers by name for the loop: the families register their
// {name, handler} rows here; the object loader asks for a handler by name
// and stores it at the built-in's number in the object's handler table,
// which the JSR instructions index. Names without a handler are reported
// as undefined functions when called.
#pragma once

#include <cstddef>
#include <span>

#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// A row of a built-in family: the name programs call it by and its handler.
// Every family is a table of these rows, sized by the compiler from its
// definition (`const ExecBuiltinTable family = family_rows;`).
struct ExecBuiltin {
  const char* name;
  BuiltinFn handler;
};
using ExecBuiltinTable = std::span<const ExecBuiltin>;

// Adds rows (a later row of the same name replaces the earlier).
void exec_register_builtins(const ExecBuiltin* rows, int count);
// A family table (or any array of rows).
inline void exec_register_table(ExecBuiltinTable rows) {
  exec_register_builtins(rows.data(), static_cast<int>(rows.size()));
}
// Calls fn with every registered name and handler (name order).
void exec_registered_names(void (*fn)(const char* name, BuiltinFn handler, void* arg), void* arg);
// Forgets every registered row.
void exec_clear_builtins();
// The handler of a name (null when none).
BuiltinFn exec_find_builtin(const char* name);
// The loader's lookup: the handler of a name, undefined_kshell_function for
// a name without one.
BuiltinFn exec_builtin_for_loader(const char* name);
// The name of a handler ("" when unknown): of a handler registered under
// several names, the name registered first. For messages (run-time errors).
const char* exec_builtin_name(BuiltinFn handler);
// The name at the running call's position in the current object's
// built-in names, or null.
const char* exec_running_builtin_name();
// Run-time error "(%s) undefined function" (MR_UNDEFLBL) with the name at
// the running call's position in the current object's built-in names;
// nothing when there is no such name. Leaves no result (5).
int undefined_kshell_function(int argc);
// Sets the handler of built-in `number` of a loaded object directly; 0, or
// -1 when the object has no such number.
int exec_set_builtin(oip* object, int32_t number, BuiltinFn handler);

// The loop's own built-ins ("kvs.mesg$").
extern const ExecBuiltinTable exec_own_builtins;
