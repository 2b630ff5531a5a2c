// The server-side SQL in the driver framework: the SQL_MESSAGE handler's
// registration and the services the shared SQL engine takes from the
// driver (dictionaries, limits, memory). It also answers, for the driver,
// what the shared SQL engine asks the database client: every table the
// driver is asked about is the driver's own, so a table's "driver" is this
// driver and every two such entries compare equal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/sql/Server/sql_netagent_server.h"

// Registers SQLNetAgentServerPacketsHandler for SQL_MESSAGE with the leaves
// of the driver's trees, sends the SQL logger's output to the driver log,
// and takes the client's server id, formats and the
// SQL settings from the server record (after attach).
void SQLServerInstall(SQLServerLeaves* leaves);
// The SQL logger's writer that SQLServerInstall sets: the driver log.
void SQLServerLogWriter(const char* text);
// Sends the SQL logger's output to the driver log; trace flags that are
// not 0 with the log closed set dbslog to 1024 and start the log.
void SQLServerInstallLog();
// Re-reads the server record (the attach request gives the client's codes).
void SQLServerRefreshEnvironment();
// The table's dictionary, or null with dbs_errno set (513 missing; a null
// without a number becomes 215).
dbs_dd* SQLServerGetDD(const char* name, int company);
// The longest string value passed to the DBMS (SQLServerContext::Limit).
int32_t SQLServerStringLimit();
// The most tables in one pushed-down join (999 when not configured).
int32_t SQLServerMaxTablesJoined();
// A block of the driver's tracked allocator from a pool (0: the default).
void* dbs_sql_alloc(size_t size, int32_t pool);
