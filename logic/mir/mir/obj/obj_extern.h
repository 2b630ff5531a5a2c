// The predefined external variables every application process sees (process
// id, parent, the error variable e, spool and user settings, zoom fields):
// made in the process's symbol table, given start values, copied from parent
// to child; and common variables, one shared copy per process and name.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_symbol.h"

// One row of the table: name, flags, and a length word whose low byte is the
// string length and whose second byte is 1 for inheritable variables.
struct ExternVar {
  const char* name;
  uint32_t flags;
  uint32_t length_word;
};
inline constexpr int EXTERN_VAR_COUNT = 44;
extern const ExternVar extern_vars[EXTERN_VAR_COUNT];

int count_extern_symbols();  // 44
// Creates every missing predefined variable of the process (flags plus
// EXTERN; strings one dimension of the table length); the number created.
int init_extern(proces_header* proc);
// The same, and appends what it creates to list (room entries); the number.
int init_extern_ptr(proces_header* proc, Symbol** list, int room);

// Start values of the process's variables (names it lacks are skipped):
// parent, zoom fields from the record; the main table and the terminal type
// from the outside hooks (MirHooks::main_table, MirHooks::terminal).
void fill_extern(proces_header* proc);
// The environment-derived variables and the first day of the week.
void init_environ(proces_header* proc);
// The first day of the week for a 1st_dow setting: "2" 7, "3" 1 ... "7" 5,
// anything else 6.
int first_dow_of(const char* setting);
// Copies the inheritable variables; 0, or -1 after "Different types by
// inherit (%s)".
int inherit_var(proces_header* child, proces_header* parent);
// Links a COMMON symbol to the process's copy of its name; 0, or -1 after
// the run-time error for different types or no memory.
int link_common_in(proces_header* proc, Symbol* sym);
// Forgets the process's common copies (at its end).
void forget_commons(proces_header* proc);
