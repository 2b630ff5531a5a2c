// The database built-ins and what they stand on: the error policy with its
// retries (a failed action is returned, reported as a run-time error, ends
// the machine when the database is gone, or rolls back and resumes the
// process at its retry point 1), the process's database session, its table
// buffers with their column and record variables, the field links between
// variables and row images, and the db.*, rdi.* and table-buffer built-ins.
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_process.h"

struct dd_table;
struct dd_column;
struct kdb_cursor;
struct PrColumns;
struct MirHooks;

// ---- Error policy ------------------------------------------------------------

// Who failed, with the operation name of the messages.
enum : int {
  DB_KIND_ROW = 1,          // a row action: its name ("db_first(locked)")
  DB_KIND_TABLE = 2,        // a table action
  DB_KIND_TRANSACTION = 3,  // a transaction action
  DB_KIND_BIND = 4,         // "db.bind"
  DB_KIND_PERMISSION = 5,   // "db.permission"
  DB_KIND_SQL = 6,          // an embedded SQL statement ("sql statement" for action 0)
};

// Row flags of the row built-ins (their third argument) as the policy reads
// them.
enum : int32_t {
  DBF_RETURN_ALL = 0x01,
  DBF_REPORT_111 = 0x02,
  DBF_REPORT_100 = 0x08,
  DBF_REPORT_201 = 0x20,
  DBF_RETURN_111 = 0x1000,
  DBF_RETURN_100 = 0x2000,
  DBF_RETURN_201 = 0x4000,
  DBF_RETURN_606 = 0x8000,
  DBF_RETURN_605 = 0x400000,
};

// Reads MAX_RETRY and TEST_RETRY (start-up); traces "MAX_RETRY %d
// TEST_RETRY %d" when they are not the defaults.
void init_db_funcs();
// The policy with the process variable "error.bypass" read. The error stays
// in kdb_errno and the caller's result. 0 when the caller goes on; 1 when
// the process does not go on at this call (a run-time error was raised, or
// it was rolled back and jumps to its retry point): the built-in then
// leaves no result.
int db_error_entry(const char* table, int compnr, int error, int action, int32_t flags, int kind);
// The value of the process variable "error.bypass" (0 when it has none),
// found by name once and looked up again only when the symbols change.
int32_t error_bypass();
int db_handle_error(const char* table, int compnr, int error, int action, int32_t flags, int32_t bypass, int kind);
// An embedded SQL statement's failure (kdb_errno) judged as kind 6.
int handle_kdb_sql_error(int action);
// "tdsls400000", "<unknwn>": the table specification of the messages.
const char* db_error_spec(const char* table, int compnr, char* buffer, int size);

// ---- Sessions ----------------------------------------------------------------

// Gives the current process its database session when it has none: its own
// (kind 0, named by its session code or object name), the shared
// "kshell(main)" (kind 1) or its master's (kind 2). 0, or -1 after the
// run-time error "Can not start KDB session ...".
int check_or_set_transaction_id();
// What a process's end does for the database (a process end hook): its
// table buffers and open transaction, then its own session, then the
// client's housekeeping.
void db_process_end(proces_header* proc);

// ---- Table buffers -----------------------------------------------------------

// Entry flags.
enum : uint8_t {
  PR_PROGRAM = 0x01,  // the program's entry of the table (with variables)
  PR_NEW_BOUND = 0x02,  // find_or_creat_pr_table: always a new entry (db.bind)
  PR_COMPANY = 0x04,  // bound with an explicit company
  PR_OWN_CURSOR = 0x08,  // bound entry whose cursor is its own (never reopened)
};

struct PrTable {
  dd_table* table;       // null: a free entry
  unsigned char* record; // the row image (the table's int length)
  PrColumns* columns;    // the column variables, null for an entry on a record only
  kdb_cursor* cursor;    // opened by the first action
  int32_t last_error;
  uint8_t flags;         // PR_*
  uint8_t handed_over;   // given by a slave to its master
  Symbol* compnr_var;    // "<table>._compnr", or null
};

inline constexpr int PR_BLOCK_ENTRIES = 32;
struct PrTableBlock {
  PrTable entries[PR_BLOCK_ENTRIES];
  PrTableBlock* next;
};

// The entry of a table in a process (null: the current one), or null when
// the table is unknown. Flag PR_PROGRAM finds or makes the program entry
// with its variables; PR_NEW_BOUND always makes a new entry.
PrTable* find_or_creat_pr_table(proces_header* proc, const char* table, int flags);
// The program entry a table-id variable names by its name (the table name
// after the first character); its id is stored into the variable. Null with
// kdb_errno 513 (no name) or 509.
PrTable* db_table_from_arg(proces_header* proc, Symbol* var);
void free_pr_table(proces_header* proc, PrTable* entry);
// Ends the open transaction and frees every entry (process end).
void free_all_pr_tables(proces_header* proc);
// The entry after `previous` (the first for null) formatted for process
// dumps into buffer, or null at the end.
PrTable* file_access_debug(proces_header* proc, PrTable* previous, char* buffer, int size);

// ---- Field links and record images -------------------------------------------

// Encodes one column's variable into its bytes at `to`.
void fill_buffer_with_column_value(const dd_column* column, Symbol* var, unsigned char* to);
// All variables into the row image, and back. 0; -1 for a table without
// columns; 0 for an entry without variables.
int fill_record(PrTable* entry);
int extract_fields(PrTable* entry);
// The variable linked to a table field or record name ("rcd.t<table>"),
// making the table's program entry on first use; null when the name is no
// field. With `var`, a DD_NAME symbol the loader made: it becomes the
// field's variable, unless the process has one already (that one is
// returned).
Symbol* file_field_link(proces_header* proc, const char* name, Symbol* var);
// The variable of that name, else of the name with its "$" removed or added.
Symbol* search_name(proces_header* proc, const char* name);

// Fills the table buffers' members of the outside-module record: the
// assignment rule's record hooks, the table fields of the expression links,
// the company switch and the loader's binding of dictionary fields.
void db_install_links(MirHooks* hooks);
// The client's profile callback (kdb_set_profile_callback, after the
// logon): its sending of buffered updates is the profiler's special node 1,
// the database flush, of the process that flushes.
void db_flush_measured(int on);
// The loader's binding of a DD_NAME symbol (MirHooks::file_field_link).
Symbol* db_loader_field_link(proces_header* proc, Symbol* sym, const char* name);

// ---- Session record of a process ----------------------------------------------

// What the session permission check takes from a session record for the
// rdi.session.* questions (texts as stored; null counts as empty).
struct RdiSessionRecord {
  const char* dlls = nullptr;         // field 1: the object and further names, ":"-separated
  const char* type = nullptr;         // field 2: the session type
  int32_t number = 0;                 // field 4
  const char* keys = nullptr;         // field 6: entries of 4 digits (two 2-digit numbers)
  const char* subjects1 = nullptr;    // field 8: subject kind 1, groups separated by "+"
  const char* subjects2 = nullptr;    // field 9: other subject kinds
  const char* text_fields = nullptr;  // field 10: entries of 17 characters and a digit
  int nforms = 0;                     // the forms read: names and texts
  const char* const* form_names = nullptr;
  const char* const* form_texts = nullptr;
};
// Fills the record of a process: true when it has one. Null (the default):
// no process has one, and the session questions find nothing.
using RdiSessionSource = bool (*)(proces_header* proc, RdiSessionRecord* record);
RdiSessionSource rdi_set_session_source(RdiSessionSource source);

// ---- Built-in families -------------------------------------------------------

extern const ExecBuiltinTable db_builtins;       // db.*, transactions
extern const ExecBuiltinTable dbbuf_builtins;    // db.bind, db.unbind
extern const ExecBuiltinTable dbfield_builtins;  // set.strip.mode, set.symbol.strip.mode
extern const ExecBuiltinTable rdi_builtins;      // rdi.*
extern const ExecBuiltinTable dbproc_builtins;   // get.ref.var, put.ref.var, handle.report.pool
