// SQL Server driver set-up and server operations: the layer's entry, its
// settings, attach and detach, server commands, sessions and their
// transaction actions, the DBMS names of a table.
#pragma once

#include <cstdint>

#include "db/servers/MSQL/msql_odbc.h"

struct DbsServer;
struct DbsSession;
struct dbs_dd;

// Slots, session default, fixed properties, settings registration; 1.
int msql_driver_init(DbsServer* server);
// Registers the 17 settings as driver resources (once per process).
void msql_read_settings();
// The registered values into msql_settings(), checked, with the
// environment switches of msql_init.
void msql_check_settings();
// The settings block at driver log mode 0x200.
void msql_print_settings();

int msql_attach_server(DbsServer* server);
int msql_detach_server(DbsServer* server);
int msql_exec_server(DbsServer* server, int32_t code, unsigned char** data, int32_t* length);
int msql_open_session(DbsSession* session);
int msql_close_session(DbsSession* session);
int msql_exec_session(DbsSession* session, int32_t action);
// Closes the statement handles on the session's free list (at session
// close, before the log-off).
int msql_close_free_list(MsqlSession* session);

// Slot 22: lower-cased name, "dbo.t<name><company>", binary columns.
int msql_handle_ddinfo(DbsSession* session, dbs_dd* dd, const int32_t* record);
// The CHAR columns the binary columns file names become BINARY.
int msql_read_binary_columns(dbs_dd* dd);
// Forgets the file (tests: the next table reads it again).
void msql_forget_binary_columns();
// Slot 23: the single-row table's text into `buffer`; its length.
int msql_dual_table(void* unused, char* buffer);
const char* msql_environment_text();

// The attached server's statement buffer and what its connections use.
char* msql_sql_buffer();
int32_t msql_sql_buffer_size();
MsqlServerInfo* msql_server_info();
