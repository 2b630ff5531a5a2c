// Driver framework, private part: the request block, the step tables of
// the request loop and the state the framework's modules share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/lib/dbs/dbs.h"

struct AlStream;

// Bounds of the fixed request fields (terminating NUL included).
enum : int {
  DBS_DATA_AREA = 4096,   // session, system and row data, missing-dictionary lists
  DBS_CLIENT_NAME = 9,    // 8 characters
  DBS_ENV_NAME = 256,     // 255 characters
  DBS_COMPNR_ENV = 260,   // 259 characters (SEND_COMPNR)
  DBS_USER_TEXT = 1024,   // the connection text "%s %s %s"
  DBS_SESSION_NAME = 15,  // 14 characters
  DBS_TABLE_NAME = 9,     // 8 characters
  DBS_MISSING_MAX = DBS_DATA_AREA / 10,
};

// The request block: one per request, on the loop's stack.
struct DbsRequest {
  int type;
  int32_t retval;
  int32_t session_id;
  DbsSession* session;  // EXE_DB_CNTR: kept for the writer
  // ATT_SERVER
  int32_t server_id;
  int16_t data_format[2];
  int32_t sql_protocol;
  char client_name[DBS_CLIENT_NAME];
  char compnr_env[DBS_COMPNR_ENV];
  char user_text[DBS_USER_TEXT];
  int32_t max_sessions, pid, level;
  unsigned char schedule;
  // ATT_SESSION, DET_SESSION
  char session_name[DBS_SESSION_NAME];
  unsigned char close_flag;
  // EXE_TBL_CNTR, EXE_ROW_CNTR
  char table[DBS_TABLE_NAME];
  int16_t compnr;
  int32_t action;
  int32_t argument;
  int32_t kept_value;
  // EXE_DB_CNTR
  int32_t audit_info[3];
  // EXE_SESSION, EXE_SYSTEM, EXE_ROW_CNTR, SQL_MESSAGE
  int32_t code;
  int32_t length;
  unsigned char* data;
};

using DbsReader = void (*)(DbsRequest* request, AlStream* input);
using DbsWriter = void (*)(DbsRequest* request, AlStream* output);
using DbsExecutor = int (*)(DbsRequest* request);

DbsReader* dbs_get_request_readers();
DbsWriter* dbs_get_reply_writers();
// Runs the executor of the request with the return-value rule.
void dbs_exec_XXX(DbsRequest* request);

// Module state shared inside the framework.
extern unsigned char dbs_request_data[DBS_DATA_AREA];
extern int dbs_current_type;
extern int dbs_immediate_dd_off;  // 1: no dictionary fetch inside a request
// The missing-dictionary list of the current request (10-byte entries).
extern int32_t dbs_missing_count;
extern unsigned char dbs_missing_list[DBS_MISSING_MAX * 10];

// Executors of the attach and session modules.
int dbs_attach_server(DbsRequest* request);
int dbs_exec_system(DbsRequest* request);
int dbs_attach_session(DbsRequest* request);
int dbs_detach_session(DbsRequest* request);
int dbs_exec_session(DbsRequest* request);
// Company-number data: the SEND_COMPNR reader, and the attach-time lookup
// of the environment in the shared map (0, or -1 when it is not there).
void dbs_read_compnr(DbsRequest* request, AlStream* input);
int dbs_compnr_lookup(const char* environment);

// Missing dictionaries of the current request's reply (each entry once).
void dbs_missing_add_entry(const char* table, int company);
// The reference closure of a session's reference list: 0, or -1 with 513
// and the missing tables in the reply's list.
int dbs_reference_closure(DbsSession* session);
void dbs_reference_list_free(DbsSession* session);
// The dictionary request: reader and executor.
void dbs_read_dd_request(DbsRequest* request, AlStream* input);
int dbs_exec_dd_request(DbsRequest* request);
// The permission request's reader (the roles replace those held).
void dbs_read_permission(DbsRequest* request, AlStream* input);

// Slot wrappers: an empty slot answers 0.
int dbms_attach_server(DbsServer* server);
int dbms_detach_server(DbsServer* server);

// Operator-command endpoint (driver_init).
int dbs_open_operator_window();

// Error file path (program build).
void dbs_set_error_file(const char* path);

// The log folder of the process (for "log.sql").
int dbs_log_folder(char* out, int size);

// System information texts of EXE_SYSTEM code 9 (at most size-1 bytes).
void dbs_system_info(int32_t code, char* out, size_t size);
const char* dbs_request_tag();
// The library build stopped after a protocol error or the end of input.
bool dbs_stopped();
