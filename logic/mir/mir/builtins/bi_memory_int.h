// What the memory built-ins share among their sources: the storage of a
// variable, and the register of variables laid over storage they do not own
// (base.extern, at.base), which keeps such a variable from pointing at freed
// memory when the storage goes away.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_cpu.h"

struct proces_header;

// The storage of a string, pointer or array and its size in bytes: for a
// pointer up to the end of the storage it points into, else the declared
// size, never past the end address. 0, or -1 for no storage.
int mem_storage(Symbol* sym, char** address, int64_t* size);

// Rewrites the dimension pairs of an array symbol from its extents in
// declaration order (a string array's length last): strides as products of
// the later extents. Returns the product of all extents.
int64_t mem_set_dims(Symbol* var, const int32_t* sizes);

// The built-ins base.extern (pointer variable, variable name, process id)
// and at.base (at variable or process id, name and an unread argument; at
// indices; based variable; base extents).
int base_extern(int argc);
int at_base(int argc);

// Before the storage [start, end) is freed: every variable laid over it
// moves into a copy of the bytes it sees, in its own process's pool. With
// lender set, the variables that share lender's storage through
// base.extern are left alone (mem_share_follow moves them after).
void mem_share_storage_gone(const char* start, const char* end, const Symbol* lender);
// After alloc.mem gave lender new storage (its old storage was [old_start,
// old_end), null for none): the variables that share it through
// base.extern share the new storage and shape, and lender itself is laid
// over nothing.
void mem_share_follow(Symbol* lender, const char* old_start, const char* old_end);
// At the end of a process (first destruction phase, its pool still there):
// its variables lend and borrow no more; variables of other processes laid
// over its storage move into copies.
void mem_share_process_end(proces_header* proc);
// Variables registered as laid over storage they do not own, for the tests.
int mem_share_count();
// How base.extern and at.base find a process by id (default: the process
// table); tests install their own.
void mem_set_process_lookup(proces_header* (*lookup)(int32_t pid));
