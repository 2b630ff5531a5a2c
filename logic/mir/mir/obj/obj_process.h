// Objects in a process: each process that uses a loaded object gets its own
// record (oip) with its symbols, function table, built-in handlers and
// constants. Symbols of externals are made at instantiation, a function's
// arguments, locals and externals at its first call; calls into DLL objects
// are linked at first use.
#pragma once

#include <cstdint>

#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_symbol.h"

struct oip;
struct ExecCallInfo;  // the instruction loop's binding record of a function (exec/)

// Flags of a function entry beside its run-time symbol flags.
enum : uint32_t {
  FE_NEEDS_LINK = 0x100,     // EXTERN: every call goes through link_function
  FE_SYMBOLS_MADE = 0x8000,  // allocate_function_symbols has run (set by the caller)
};

// A row of an object's function table.
struct FunctionEntry {
  const char* name;
  uint32_t flags;
  const uint8_t* code;  // the function's SUB_TEXT; null for an EXTERN entry not yet linked
  uint16_t hint;        // position in the used-DLL list (EXTERN)
  oip* owner;           // the object whose code it is, once known
  int32_t position;     // in the table
  int32_t refcount;     // active calls (the instruction loop's)
  ExecCallInfo* call;   // made by the loop at the first call: its trailer decoded, its parameters
};

// An element of an object's DLL search list (attached by load_dll).
struct DllLink {
  oip* object;
  int priority;
  DllLink* next;
};

struct oip {
  oip* next;  // the process's object list
  const char* name;
  oic* object;
  proces_header* proc;
  Symbol** symtab;  // per section-4 record; null until it is a symbol
  int32_t nsym;
  FunctionEntry* funtab;
  int32_t nfun;
  BuiltinFn* builtins;
  int32_t nbuiltins;
  const uint8_t* code;  // section 2
  uint32_t code_size;
  const char* strings;  // section 8
  const char* strings_end;
  double* doubles;  // section 10 converted
  int32_t ndoubles;
  const char** dll_names;  // used-DLL list: [0] this object, then section 1
  oip** dlls;              // the matching objects, loaded on demand
  int32_t ndlls;
  DllLink* search;    // DLL search list
  int32_t id;         // per process
  int32_t use_count;  // load_dll calls that returned it
  HashTable* names;   // DEBUG: symbols by name
  int32_t* profile;   // one counter per instruction, or null
  int32_t nprofile;   // instructions counted, -1 without counters
  int32_t nlines;     // LINE instructions among them
  int32_t* stmt_counts;  // statement counters by the code offset of a LINE's last byte, or null
};

// The process's object records, first the main object.
oip* kobj_process_objects(proces_header* proc);
// A new record of the object in the process (its use count goes up).
oip* object_in_process(proces_header* proc, oic* object);
oip* search_object_in_process(proces_header* proc, const char* name);
// Fills the record; 0, or -1 (after the run-time error for a failed link of
// an external).
int read_object_from_core(oic* object, oip* record);
// Drops every object use of the process and forgets its records.
void update_oics(proces_header* proc);

// Loads (or finds) the object and makes it the process's new main object:
// 0 with its object flags, -1, or -2 when the file is no object.
int make_process_new(proces_header* proc, const char* name, uint32_t* object_flags, int quiet);

// The object whose code runs (the loop and link_function switch it).
inline oip* kobj_current() { return static_cast<oip*>(cpu.loader[0]); }
void kobj_set_current(oip* record);

// Symbols of function `position` of the record at its first call; 0 or -1.
int allocate_function_symbols(oip* record, int32_t position);
// Resolves an entry of the current object and makes its owner current; 0,
// or -1 after "Dynamic Link failure function '%s'". Searched in order: the
// current object's priority DLLs, every object of the process when the
// search-all switch is on, the DLL of the entry's hint, the used-DLL list,
// the other attached DLLs.
int link_function(FunctionEntry* entry);
// Switches on the process's search-all (load_dll with option 4): it lasts
// until the process drops its objects.
void kobj_set_search_all(proces_header* proc);
// The record of a DLL object in the current process, loaded when needed.
// A name host!name (an object of another host) is refused, never loaded.
oip* load_dll(const char* name, int quiet);
// 1 when the name is host!name, after its refusal has been logged and
// shown (the DLL built-ins and the linking of used DLLs refuse such
// names); else 0.
int kobj_refuse_remote(const char* name);
// The prototype of that name among the object's, or null.
OicPrototype* bin_dll_srch(oic* object, const char* name);

// Compares a DLL's record of an external with the process's symbol: 0
// compatible, 1 not (after the two messages).
int compare_ext_symbol_in_core(Symbol* existing, const uint8_t* record, size_t avail, int relno);
