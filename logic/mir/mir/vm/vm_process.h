// The process record as far as values need it: memory pool, state, symbol
// hash table, symbol blocks, quick-access table, object-id tables and change
// checks. The process module adds the scheduling, display and database
// fields; fields are only ever added.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_symbol.h"

struct HashTable;
struct ObjIdTable;
struct ChangeCheckList;

// Process states (as logged: Init, Run, Block, Sleep, Term).
enum : uint8_t {
  PS_INIT = 0,
  PS_RUN = 1,
  PS_BLOCK = 2,
  PS_SLEEP = 3,
  PS_TERM = 4,
};

enum : int {
  QUICK_ACCESS_COUNT = 143,  // predefined variables reached by index
  OBJID_TYPES = 5,           // object-id type slots 0..4
};

struct proces_header {
  int32_t pid;                        // process id
  int32_t pool;                       // allocator id of the process's memory pool
  uint8_t state;                      // PS_*
  HashTable* symhash;                 // symbols by name
  Symbol* next_free_sym;              // symbol allocation: next free symbol
  int32_t free_syms;                  //   symbols left in the current block
  Symbol* sym_block;                  //   the current block of 32
  Symbol* quick[QUICK_ACCESS_COUNT];  // quick-access table
  char obj_name[17];                  // name of the running object
  int32_t ticks_used;                 // ticks consumed so far
  void* debugger;                     // debugger data while one is attached
  ObjIdTable* objid[OBJID_TYPES];     // object-id tables by type
  ChangeCheckList* change_checks;     // change-check list 0
};

// Creates the process's symbol hash table from its pool (once); 0 or -1.
int sym_hash_create(proces_header* proc);
// Links a named symbol into the process's symbol hash table; 0 or -1.
int sym_hash_link(proces_header* proc, Symbol* sym);
// The symbol of that name in the process's table, or null.
Symbol* sym_hash_find(proces_header* proc, const char* name);
