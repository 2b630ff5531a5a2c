// Private parts of the database built-ins shared by their sources: the
// column-variable block of a table in a process and the small helpers of
// the results and traces.
#pragma once

#include <cstdint>

#include "logic/mir/mir/builtins/bi_db.h"

struct dd_table;
struct dd_column;

// The column variables of a table in a process: one per column (null for
// combined and index columns, which have no storage of their own), the
// record variable over the row image, and the storage of the variables
// that keep their values outside the symbol (texts and arrays).
struct PrColumns {
  proces_header* proc;    // the process whose variables these are
  dd_table* table;
  int ncolumns;
  Symbol** vars;          // ncolumns entries, in the table's column order
  unsigned char* record;  // the row image, int length bytes
  Symbol* rcd;            // "rcd.t<table>"
  Symbol* compnr_var;     // "<table>._compnr", or null
};

namespace dbi {

inline constexpr int E_QID = 0;         // the predefined variable e
inline constexpr int FILENAME_QID = 4;  // the predefined variable filename$
inline constexpr int kLong = 1, kString = 3, kNone = 5;

// Trace bit of the database built-ins in the -dbg word.
inline constexpr uint32_t TRACE_DB = 0x200;
bool tracing();
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The entry's table name ("" without one).
const char* table_name(const PrTable* entry);
// The entry of a table-id argument (by id, else by the variable's name);
// null with kdb_errno set.
PrTable* table_arg(Symbol* var);
// Stores an error into the process's last error and e.
void store_error(int32_t error);

// Record variables: the column block behind a record variable, or null.
PrColumns* columns_of_record(const Symbol* sym);
void register_record(Symbol* rcd, PrColumns* columns);
// Forgets the record variables of a process (its end).
void forget_records_of(const proces_header* proc);

// The process's master (the transaction owner) when it is a slave and the
// master is alive, else null.
proces_header* live_master(proces_header* proc);
// "kshell(main)": the shared session of the processes without transactions.
int shared_session();

}  // namespace dbi
