// Client permissions: the user's database roles loaded at logon from the
// role files, the permission levels of tables and columns for a cursor
// (with or without a row), the check of row and table actions, and the
// roles as the PERMISSION request tells them to every driver.
#pragma once

#include <cstdint>

#include "db/lib/dbc/kdb_sql.h"
#include "general/lib/yy_1/yy_expr.h"

struct AlStream;
struct RplRole;
struct dd_column;
struct kdb_cursor;

// Permission levels and answers.
enum : int {
  KDB_PERM_NONE = 1,  // "-"
  KDB_PERM_R = 2,
  KDB_PERM_M = 4,
  KDB_PERM_W = 8,
  KDB_PERM_D = 16,
  KDB_PERM_SUPER = 30,        // the super user's answer
  KDB_PERM_DEPENDS = 32,      // conditional, asked without a row
  KDB_PERM_NO_COLUMN = 64,    // no column-specific permission
};

// One permission of a role key; entries of one key are chained.
struct perm_entry {
  perm_entry* next;
  char* key;          // "table:100", "table.column:*", "tdsls:*", "*:*"; "c" appended with a condition
  uint8_t level;
  dd_column* column;  // for a column key
  YyHandle condition; // null without one
  char* condition_text;
};

int kdb_load_roles();
// Writes the role part of the PERMISSION request.
void dbc_send_roles(AlStream* stream);
int kdb_permission(kdb_cursor* cursor, int compnr, dd_column* column, const unsigned char* row);
int kdb_action_allowed(kdb_cursor* cursor, int action, const unsigned char* row);
int srch_permission();
void dump_kdb_permission(kdb_cursor* cursor);

// The key of a name (table, or "table.column" for levels 1 to 4) and
// company at a key level 1..14, into key (at least 32 bytes).
const char* convert_name_for_level(const char* name, int compnr, int level, char* key);
// The action check for a table, a row or null, the action and the logical
// (a) and physical (b) company: 0 allowed, -1 refused (kdb_errno 208).
int check_action_allowed(const char* table, const unsigned char* row, int action, int a, int b);
// The table level over all roles for logical a and physical b companies.
int kdb_table_permission(const char* table, const unsigned char* row, int a, int b);
// The column level over all roles for a company.
int kdb_field_permission(const dd_column* column, const unsigned char* row, int compnr);
// 1 while the user is the super user (no roles).
int kdb_is_super_user();
// Forgets the loaded roles and the whole role registry (tests).
void kdb_forget_roles();
