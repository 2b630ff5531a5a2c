// Embedded SQL of application programs: the sql.* built-ins over the SQL
// engine's flat interface, the callbacks through which the engine reaches
// the program's variables and tables, and what a process's end and a
// commit do for its statements.
#pragma once

#include "db/lib/sql/Legacy/sql_flat.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_process.h"

// The callbacks the engine calls, as one table: a caller that needs other
// ones for a while (the XML SQL requests) installs its own and restores
// these afterwards.
struct SqlCallbacks {
  SQLErrorFunc message;           // the engine's messages for the user
  void (*extract)(void* table);   // row image into the table's variables
  SQLCrtExtvarFunc var;           // a variable (kind 1) or table (kind 2) named in a query
  SQLGetExtvarFunc get;           // a bind value of a variable
  SQLPutExtvarFunc put;           // a fetched value, or a whole row, into variables
};
// The program callbacks.
const SqlCallbacks& mir_sql_callbacks();
// Installs a table; returns the one in force before (its extract member is
// the program's: the engine keeps none).
SqlCallbacks install_sql_callbacks(const SqlCallbacks& callbacks);
// Start-up: the SQL trace setting, then the program callbacks.
void init_sql_funcs();
// A process end hook: closes every statement the process still has.
void close_sql_list(proces_header* proc);
// After a successful commit: every statement with a retry clause that ran
// saves its retry values. -1 when the process has no retry point 1.
int mir_sql_save_retry();

extern const ExecBuiltinTable sql_builtins;  // sql.*
