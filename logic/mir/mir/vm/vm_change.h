// Change checks: a process keeps copies of the storage bytes of registered
// variables, so that an application can ask whether a variable changed since
// it was last checked and put the value before back.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_symbol.h"

struct proces_header;
struct ChangeCheck;

// Results: 0 (validate: unchanged), 1 (validate: changed; restore: done),
// -1 the list cannot be created or does not exist, -2 not registered,
// -3 the variable has no storage, -4 its size differs from the record's.
int add_change_check(proces_header* proc, int list, Symbol* var, ChangeCheck** record);
int drop_change_check(proces_header* proc, int list, Symbol* var);
int validate_change_check(proces_header* proc, int list, Symbol* var, ChangeCheck* record, int keep);
int restore_change_check(proces_header* proc, int list, Symbol* var, ChangeCheck* record);

// The same for the current process and list 0.
int on_change_check(Symbol* var);
int off_change_check(Symbol* var);
int change_check(Symbol* var, int keep);
int cc_not_curr(Symbol* var);

// The built-ins: on.change.check(var), off.change.check(var),
// changed(var [, keep]) (leaves the long result of validate_change_check),
// not.curr(vars...).
int bi_on_change_check(int argc);
int bi_off_change_check(int argc);
int bi_changed(int argc);
int bi_not_curr(int argc);
