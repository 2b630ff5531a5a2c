// The Oracle session layer of the Oracle tools: the driver's resources and
// environment, logon and logoff, cursors with parse, bind, define, execute
// and array fetch, transactions, a statement time-out enforced by an alarm
// thread, the mapping of Oracle errors to driver error numbers with their
// messages, the dump of fatal statements, and the small routines the
// administration and maintenance tools call.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "db/servers/ORACLE_2/oci.h"

// The driver's resources (registered by initialize_driver_resources).
struct OraResources {
  char* nls_lang;
  char* nls_sort;
  char* oracle_home;
  char* oracle_service_name;
  char* oracle_sid;
  char* two_task;
  char* oracle_client_home;
  char* oracle_server_home;
  char* oracle_local_template;
  int32_t ora_column_format;
  int32_t ora_sqlnet_compression;
  char* epc_disabled;
  int32_t ora_max_array_fetch;
  int32_t ora_max_array_insert;
  int32_t kelo_oracle_prefetch;
  int32_t ansi_outer_join;
  int32_t use_oci7_interface;
  int32_t max_free_cursors;
  int32_t retained_cursors;
  int32_t max_sql_buffer;
  char* sql_trace;
  char* ora_timeout;
  char* optimizer_goal;
  char* ora_alter_session;
  char* ora_default_tablespace;
  char* ora_temporary_tablespace;
  int32_t ora_init;
};
extern OraResources ora_res;

// The five time-out values of the resource ora_timeout.
extern int32_t ora_timeouts[5];
// Column lengths and array sizes of initialize_driver_variable_properties.
struct OraProperties {
  int32_t column_length[3];
  int32_t fetch_array;
  int32_t insert_array;
};
extern OraProperties ora_props;

// One logon.
struct OraSession {
  OCISvcCtx* svc = nullptr;
  OCISession* session = nullptr;
  Lda_Def* lda = nullptr;
  ub1* hda = nullptr;
  int32_t open_cursors = 0;
  char user[128] = {};
};

// One cursor: the statement handle and the statement's type.
struct OraCursor {
  OCIStmt* stmt = nullptr;
  Cda_Def* cda = nullptr;
  ub2 type = 0;
};

// Operation indexes of ora_error (names in ora_error.cpp).
enum : int {
  ORA_OP_LOGON = 0,
  ORA_OP_OPEN_CURSOR,
  ORA_OP_PARSE,
  ORA_OP_BIND,
  ORA_OP_DEFINE,
  ORA_OP_EXECUTE,
  ORA_OP_FETCH,
  ORA_OP_COMMIT,
  ORA_OP_ROLLBACK,
  ORA_OP_CLOSE_CURSOR,
  ORA_OP_LOGOFF,
  ORA_OP_EXECUTE_FETCH,
  ORA_OP_MULTI_FETCH,
  ORA_OP_MULTI_EXECUTE,
  ORA_OP_CANCEL,
  ORA_OP_SET_TRANS_READONLY,
};

// Configuration.
int initialize_driver_resources();
void initialize_driver_fixed_properties();
void initialize_driver_variable_properties();
int get_oracle_environment();
// Parses a time-out text into ora_timeouts (see ora_config.cpp); 0, or -1
// when the text is illegal (nothing taken).
int ora_parse_timeout(const char* text);
int check_init(int32_t mask);
// The local connect string (built once).
const char* ora_local_connect();
int is_ops_logon(const char* user);

// Sessions and cursors.
int ora_initialize(void* context);
int ora_finalize(void* context);
int ora_logon(const char* user, const char* password, OraSession* session);
int ora_logoff(OraSession* session);
int ora_open_cursor(OraSession* session, OraCursor** cursor);
int ora_parse(OraCursor* cursor, OraSession* session, const char* text);
int ora_define(OraCursor* cursor, OraSession* session, int position, void* address, int32_t size, int type,
               sb2* indicator, ub2* rcode);
int ora_bind(OraCursor* cursor, OraSession* session, int number, void* address, int32_t size, int type, int mode,
             sb2* indicator);
int ora_multi_execute(OraCursor* cursor, OraSession* session, int timeout, int timeout_error, int iterations,
                      int offset, int32_t* rows);
int ora_multi_fetch(OraCursor* cursor, OraSession* session, int timeout, int32_t* rows);
int ora_close_cursor(OraCursor* cursor, OraSession* session);
int ora_cancel_cursor(OraCursor* cursor, OraSession* session);
int ora_commit(OraSession* session);
int ora_rollback(OraSession* session);
int ora_trans_readonly(OraSession* session);
int ora_exec_sql(OraSession* session, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ora_exec_sql_timeout(OraSession* session, int timeout, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The alarm: a thread that breaks the guarded session's call after
// `seconds`, unless ora_stop_alarm comes first; ora_stop_alarm always joins.
int ora_start_alarm(OraSession* session, int seconds);
void ora_stop_alarm();
bool ora_alarm_running();

// Errors. ora_error maps the pending Oracle error of the operation to a
// driver error number (also dbs_errno) and builds the driver message.
int ora_error(int operation, OraSession* session, OraCursor* cursor);
// The pure map: Oracle number to driver number (logon chooses 510 or 522).
int ora_map_error(int32_t oracle_error, bool during_logon);
// The Oracle number and text of the last error ora_error took.
int32_t ora_last_oracle_error();
const char* ora_last_error_text();
void log_fatal_sql_statement(const char* text);
// The text of the last parsed statement (for the fatal dumps).
const char* ora_last_statement();
void ora_set_last_statement(const char* text);

// The routines of the administration and maintenance tools.
struct OraDefine {
  int16_t type;
  int32_t size;
  void* address;
};
int OraLogon(int pool, OraSession** session, const char* user, const char* password);
void OraLogoff(OraSession** session);
int OraLoginIsValid(const char* user, const char* password);
int OraParseExecSql(OraCursor** cursor, OraSession* session, const OraDefine* defines, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int OraFetch(OraCursor* cursor, OraSession* session);
int OraClose(OraCursor* cursor, OraSession* session);

// Names that may reach a statement: a letter, then letters, digits, "_",
// "$" and "#", at most 30 bytes.
bool ora8_valid_name(const char* name);
// Passwords go as quoted identifiers: no double quote, and none of a
// blank, a single quote or "--", at most 30 bytes.
bool ora8_valid_password(const char* password);
// A text as an SQL literal body: each single quote doubled.
std::string ora8_literal(const char* text);

// The environment and error handle of the process (null before
// ora_initialize).
OCIEnv* ora_env();
OCIError* ora_err();
