// Roles and permission lists: reading role files (a first line of the role
// name, ':' and its sub-roles, then permission lines "part:part:bits" with
// an optional ":condition") and keeping roles of several types in memory
// with their permissions, for the virtual machine, the database client and
// the drivers. What the bits and conditions mean is theirs.
#pragma once

#include <cstdio>

struct HashTable;

// ---- Role files ------------------------------------------------------------
// "lib/roles/db/<c>/<name>" for type 1, "lib/roles/session/<c>/<name>" for
// any other type (c: the name's first character), searched below the local
// root and then the remote one. One role file is open at a time.

enum : int { ROLE_TYPE_DB = 1 };

// One permission line, in owned copies (free them with role_free_entry).
struct RoleEntry {
  char* name;       // the two name parts with their ':' ("table:000")
  char* bits;       // between the second and third ':'
  char* condition;  // after the third ':'; null when the line has none
};

// 1 when the role file was opened; 0 (errno set) when it cannot be, when
// the name cannot be a file name, or while another role file is open.
int role_open(int type, const char* name);
// 1 when the open role file was closed, else 0.
int role_close();
// Reads the first line: *subroles becomes an owned copy of the text after
// the colon, or null without a colon. 1 when the text before the colon (the
// whole line without one) equals name, else 0; 0 also when the line cannot
// be read or is longer than 4,095 characters.
int role_read_subroles(const char* name, char** subroles);
// The next permission line: mode 1 starts again after the first line, mode
// 2 continues; '#' lines are skipped. 1 with entry filled, -1 at the end of
// the file, 0 on error (a line without two colons is logged with keyword
// "Corrupt role", the file and its line number).
int role_read_perm_line(int mode, RoleEntry* entry);
void role_free_entry(RoleEntry* entry);

// ---- Roles in memory ---------------------------------------------------------

struct RplPerm {
  RplPerm* link;  // hash chain
  char* name;     // owned copy
  void* data;     // the caller's
};

struct RplRole {
  RplRole* next;     // the next role of the type, in creation order
  const char* name;  // the caller's text, not copied
  int type;
  HashTable* perms;  // RplPerm by name
};

// Role types are small integers 0..63.
enum : int { RPL_MAX_TYPES = 64 };

// Creates the name table of a role type: 1, or 0 when it exists already,
// the type is out of range or memory runs out.
int rpl_init_role_type(int type);
// A new role of the type, appended to the type's list: 1, -1 when a role of
// that name was ever made in the type, 0 when the type has no table or
// memory runs out.
int rpl_new_role(int type, const char* name, RplRole** role);
// Calls fn with the data of each permission, frees the permissions, unlinks
// the role and frees it. Its name stays taken in the type.
void rpl_destroy_role(RplRole* role, void (*fn)(void* data));
// 1, -1 when the role has a permission of that name, 0 when memory runs out.
int rpl_add_perm(RplRole* role, const char* name, void* data);
// The data of a permission, or null; the slot variant gives where the data
// is kept, so that a caller can replace it.
void* rpl_get_perm_from_role(RplRole* role, const char* name);
void** rpl_get_perm_slot(RplRole* role, const char* name);
// Iterates the roles of a type: mode 1 the first, any other mode the next
// after the role given last (one cursor for all types); null at the end.
RplRole* rpl_get_role(int type, int mode);

using RplPrintFunc = int (*)(FILE* stream, const char* format, ...);
// Prints the roles of a type through the print function (fprintf to
// standard error unless set).
void rpl_print_roles(int type);
void rpl_print_function(RplPrintFunc fn);

// Forgets every role and type, and closes the open role file (tests).
void rpl_reset();
