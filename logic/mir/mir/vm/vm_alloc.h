// Symbol allocation: single symbols on demand, the storage of an object's
// symbols in one block per object and process, dimension pairs from declared
// sizes, and the quick-access table of the predefined variables.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_symbol.h"

struct proces_header;

// Allocator of alloc_symbols: a zero-filled block of size bytes or null.
using SymAllocFn = void* (*)(void* context, int32_t size);

// A new symbol of the process (from blocks of 32 in its pool) with an empty
// name and quick-access id -1; null when memory runs out. The source name
// and line appear in the trace.
Symbol* _new_symbol(void* context, proces_header* proc, const char* source, int line);
#define new_symbol(context, proc) _new_symbol((context), (proc), __FILE__, __LINE__)

// Allocates in one zero-filled block the dimension pairs, the array
// elements and the texts of `count` symbols and points each symbol at its
// part. COMMON symbols go to link_common (when set) and DD_NAME symbols are
// left alone. 0, -1 when memory runs out or the sizes overflow (the
// symbols then keep no storage), or -2 when link_common refused a symbol
// (it reported why).
int alloc_symbols(SymAllocFn allocate, void* context, Symbol* const* symbols, int32_t count, const char* object_name);
// Links a COMMON symbol to the shared copy of its common variable; set by
// the module of the common variables.
extern int (*link_common)(Symbol* sym);

// Writes the dimension pairs of an array symbol for its declared sizes
// (first dimension first, `sizes` has sym->ndims entries) into the preload
// area and sets its dimension word and length. 0, or -1 for a count, a size
// or a product out of range or a full preload area.
int pre_load_array(Symbol* sym, const int32_t* sizes);
// Empties the preload area (before an object's symbols are read).
void pre_load_reset();

// Fills the current process's quick-access table from its symbols and links
// the table fields of the predefined variables to them (name: the object's,
// or null for the init process).
void link_quick_access(const char* object_name);
// The predefined variable of a quick-access index and its linked table
// field (null when none); null for an index outside 0..142.
const char* quick_access_name(int index);
const char* quick_access_field(int index);

// Trace line of a symbol's allocation.
void print_loaded_sym(const Symbol* sym, const char* action, const char* source, int line);
// Storage of the init process's symbols: the default pool (flags 33).
void* vss_malloc(void* context, int32_t size);
// An expression-evaluator message to the display server as an error.
void yy_mesg_fun(const char* text);
