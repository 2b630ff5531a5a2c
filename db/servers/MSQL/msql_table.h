// SQL Server table actions: the statements of the table actions and their
// execution on the group's or the session's connection.
#pragma once

#include <cstdint>
#include <string>

struct DbsCursor;
struct DbsTable;
struct dbs_column;

// Statement kinds of the table actions (0x200 of an index: ascending).
enum : int32_t {
  MSQL_CREATE_TABLE = 1,
  MSQL_DROP_TABLE = 2,
  MSQL_CREATE_INDEX = 3,
  MSQL_DROP_INDEX = 4,
  MSQL_LOCK_TABLE = 5,
  MSQL_CLEAR_TABLE = 6,
  MSQL_NR_ROWS = 7,
  MSQL_GRANT_TABLE = 8,
  MSQL_CLEAR_REFCNT = 9,
  MSQL_SETUSER = 10,
};

// Slot 9: the table action (low byte of `action`) on the cursor's table. 0,
// or -1 with dbs_errno and the flushed message.
int msql_exec_table(DbsCursor* cursor, int32_t action, int32_t* argument);
// Builds and runs one statement: owner 1 on the session's connection, 0 on
// the group's (which then has uncommitted work). 0, or -1 (113 for a
// locked table).
int owner_execute(DbsTable* table, int owner, int32_t kind, int32_t argument);
// The text of a statement kind, as long as it needs; its storage words and
// the group's name checked (514 naming the file). 0 or -1.
int msql_table_sql(DbsTable* table, int32_t kind, int32_t argument, std::string* sql);
// The SQL Server type of a column by its DBMS kind and size ("CHAR(10)").
int msql_column_type_text(const dbs_column* column, std::string* out);
