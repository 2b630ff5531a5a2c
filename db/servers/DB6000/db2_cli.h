// DB2 layer of the DB2 driver: the CLI call wrappers (trace, statistics,
// error routine), the mapping of DB2 SQLCODEs to driver error codes, the
// driver messages they build, and the dump file of failing statements and
// warnings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/lib/qdb/qdb_hooks.h"
#include "db/servers/common/dbms_error.h"
#include "platform/db2cli/db2cli.h"

// The layer reaches the driver framework through the hooks of
// db/lib/qdb/qdb_hooks.h (error code, messages, debug log, statistics, user).
// The db2_init option bits it reads (bit 0x40 minimum memory use, 0x80 print
// every CLI error): the word the driver's settings keep, null for none.
void db2_set_init_word(const int32_t* word);

inline constexpr int32_t DB2_PRINT_ERROR = 0x80;

// ---- error routine

// Description texts of the calls, by index ("Illegal CLI Call" .. "SQLRowCount").
const char* db2_call_desc(int index);
// Description index of a statement option, connection option or environment
// attribute number (0 for an unknown one); of an SQLFreeStmt option.
int db2_option_desc(int option);
int db2_free_option_desc(int option);

// Reads the diagnostics of a failed (or informational) call, maps the
// SQLCODE to the driver error code, builds and, when fatal, flushes the
// message: 0, or -1 when the error code is not 0.
int db2_check_result(int desc, db2cli::SQLRETURN rc, db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc,
                     db2cli::SQLHSTMT hstmt);
// The last error's SQLCODE, SQLSTATE and DB2 message text.
int32_t db2_last_sqlcode();
const char* db2_last_sqlstate();
const char* db2_last_message();

// The pending message (dbms_begin_error, dbms_end_error) is the one the
// DBMS layers share.

// ---- dump file ("log/log.db2.mesg" below the root, or DB2_DUMP_MESG)

void dbms_log_fatal_sql(const char* statement);
void dbms_log_warning(int length, const char* text);
// The rows of a failed array insert, each its values as SQL literals.
void dbms_log_exception_rows(const char* statement, const std::vector<std::string>& rows);
// Closes the dump file (at detach); the next use decides its path anew.
void dbms_close_dump_file();
// The dump file's path; empty when there is none (or it could not be opened).
const char* dbms_dump_path();

// ---- CLI call wrappers: 0, or the error routine's result

int db2_alloc_henv(db2cli::SQLHENV* henv, int32_t max_connections);
int db2_free_env_handle(db2cli::SQLHENV henv);
int db2_set_env_attr(db2cli::SQLHENV henv, db2cli::SQLINTEGER attribute, intptr_t value);
int db2_alloc_conn_handle(db2cli::SQLHENV henv, db2cli::SQLHDBC* hdbc);
int db2_free_conn_handle(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc);
int db2_connect(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, const char* database, const char* login,
                const char* password);
int db2_disconnect(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc);
int db2_set_connect_option(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLUSMALLINT option,
                           db2cli::SQLULEN value);
int db2_alloc_stmt(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT* hstmt, bool hold);
int db2_set_stmt_option(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt,
                        db2cli::SQLUSMALLINT option, db2cli::SQLULEN value);
int db2_free_stmt(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT* hstmt);
int db2_close_stmt(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, db2cli::SQLUSMALLINT option);
int db2_reset_stmt(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, db2cli::SQLUSMALLINT option);
int db2_param_options(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, db2cli::SQLULEN rows,
                      db2cli::SQLULEN* row_counter);
int db2_prepare(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, const char* text);
// Execute and the fetches: with a timeout above 0, a lock time-out (107)
// becomes `timeout_code` (313 for a query deadline).
int db2_execute(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, int timeout, int timeout_code);
// Executes the `rows` parameter rows bound on the handle as one unit
// (PARAMOPT_ATOMIC, set for the call only): every row goes in, or none.
// A failure is not reported (no message, no error code): the caller runs
// the rows again one by one. 0 or -1.
int db2_execute_atomic_array(db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, db2cli::SQLULEN rows);
int db2_exec_direct(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, const char* text);
int db2_exec_immediate(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, const char* text, int timeout, int timeout_code);
int db2_single_fetch(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, int timeout,
                     int timeout_code);
int db2_multi_fetch(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, db2cli::SQLULEN* rows,
                    int timeout, int timeout_code);
int db2_row_count(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, db2cli::SQLLEN* count);
// Binds parameter `number` (input) with precision = DBMS length, scale 0;
// `size` and `db_offset` only go to the trace.
int db2_bind_input(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, int number, int size,
                   int db_offset, db2cli::SQLSMALLINT c_type, db2cli::SQLSMALLINT db_type, db2cli::SQLLEN db_size,
                   void* value, db2cli::SQLLEN* indicator);
int db2_bind_output(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLHSTMT hstmt, int number,
                    db2cli::SQLSMALLINT c_type, db2cli::SQLSMALLINT db_type, db2cli::SQLLEN db_size, void* value,
                    db2cli::SQLLEN* indicator);
// COMMIT or ROLLBACK; clears the uncommitted-work bit 0x4 of *conn_state.
int db2_transact(db2cli::SQLHENV henv, db2cli::SQLHDBC hdbc, db2cli::SQLUSMALLINT type, int32_t* conn_state);
