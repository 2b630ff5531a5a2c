// Object ids: the long values that stand for a process's SQL statements,
// table buffers, variables and compiled expressions in application code.
// An id carries a generation, so that an id whose object was freed is
// refused even after its slot holds another object.
#pragma once

#include <cstdint>

// Id types.
enum : int {
  OBJID_SQL = 1,         // SQL statement
  OBJID_TABLE = 2,       // table buffer
  OBJID_SYMBOL = 3,      // variable (Symbol)
  OBJID_EXPRESSION = 4,  // compiled expression or dictionary domain
};

// The id of a pointer in the current process (the same id while it is
// registered); 0 for a null pointer, a type outside 0..4, or when no id is
// left or memory runs out.
int32_t pointer_to_id(int type, void* pointer);
// The pointer of a live id of that type, or null (0, unknown, freed, stale
// or of another type).
void* id_to_pointer(int type, int32_t id);
// Frees an id: 0 when the slot was cleared (or the id is 0), 1 when the id
// leads nowhere.
int free_object_id(int type, int32_t id);
