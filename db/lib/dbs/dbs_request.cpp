// Request loop: one request at a time, each in three steps taken from
// tables indexed by the request type: a reader that takes the request off
// the request stream, an executor, and a writer that sends the reply.
//
// Request and reply fields (i16/i32 big-endian, str NUL-terminated):
//
//   type  request                                    reply
//   0     i32 server id, i16 format, i16 format2,    i32 max sessions, i32 pid, i32 level,
//         i32 SQL protocol, str client (8),          i32 SQL protocol, 1 byte schedule, i32 rv
//         str company env (255), ["NO REFS"], str user text
//   1     -                                          i32 rv
//   2     str session name (14)                      i32 session id, i32 rv
//   3     i32 session id, 1 byte close flag          i32 rv
//   4     i32 session, str table (8), i16 compnr,    i32 argument, i32 rv [513: list]
//         i32 action, i32 argument, i32 kept value
//   5     i32 session, i32 action, 3 x i32 audit     i32 rv first; actions 1, 7: i32 -1
//   6     i32 session, i32 code, i16 n, n bytes      i16 n, n bytes, i32 rv
//   7     i32 code, i16 n, n bytes                   i16 n, n bytes, i32 rv
//   8     the dictionary message                     i32 rv
//   9     roles and permissions                      i32 rv
//   10    i32 n, n bytes                             i32 n, n bytes (no rv)
//   11    i32 session, i16 tables, per table name8,  i32 rv [513: list]
//         i16 compnr, i32 size [i32 rows, size bytes]
//   12    i32 session, str table (8), i16 compnr,    i16 n, n bytes (0 when rv != 0), i32 rv
//         i32 argument, i16 n, n bytes                 [513: list]
//   13    company-number data                        i32 rv
//
//   Missing-dictionary list: i32 count, count x {name8 table, i16 compnr}.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/dbs_update.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/ipc_dir.h"

int32_t dbs_errno = 0;
int dbs_current_type = -1;
unsigned char dbs_request_data[DBS_DATA_AREA];
int32_t dbs_missing_count = 0;
unsigned char dbs_missing_list[DBS_MISSING_MAX * 10];

namespace {

const char kFile[] = "dbs_request.cpp";

// The SQL message buffer: grown to the largest message, never shrunk.
unsigned char* sql_buffer = nullptr;
int32_t sql_capacity = 0;
DbsSqlHandler sql_handler = nullptr;
DbsIdleHandler idle_handler = nullptr;
// Longest SQL message taken: a length beyond it cannot come from a client.
constexpr int32_t kSqlMessageLimit = 64 * 1024 * 1024;

bool stream_failed(AlStream* s) { return (s->flags & (AL_S_EOF | AL_S_ERROR)) != 0; }

// A text into a fixed field; a longer one is consumed and fails the request
// with 102.
void read_text(AlStream* in, char* field, size_t size) {
  if (r_string(in, field, size) != 0 && dbs_errno == 0) dbs_errno = DBS_E_BADARG;
}

// n bytes into the request data area; more than it holds are consumed and
// fail the request with 102.
void read_data(DbsRequest* r, AlStream* in, int32_t n) {
  r->data = dbs_request_data;
  if (n > DBS_DATA_AREA) {
    sskip(in, n);
    r->length = 0;
    if (dbs_errno == 0) dbs_errno = DBS_E_BADARG;
    return;
  }
  r->length = n;
  if (n > 0) sread_blok(dbs_request_data, n, in);
}

void note_session(DbsRequest* r) { dbs_server->current_session = r->session_id; }

void read_att_server(DbsRequest* r, AlStream* in) {
  r->server_id = r_long(in);
  r->data_format[0] = static_cast<int16_t>(r_short(in));
  r->data_format[1] = static_cast<int16_t>(r_short(in));
  r->sql_protocol = r_long(in);
  read_text(in, r->client_name, sizeof r->client_name);
  read_text(in, r->compnr_env, DBS_ENV_NAME);
  read_text(in, r->user_text, sizeof r->user_text);
  if (std::strcmp(r->user_text, "NO REFS") == 0) {
    dbs_server->references_off = 1;
    read_text(in, r->user_text, sizeof r->user_text);
  }
}

void read_nothing(DbsRequest*, AlStream*) {}

void read_att_session(DbsRequest* r, AlStream* in) { read_text(in, r->session_name, sizeof r->session_name); }

void read_det_session(DbsRequest* r, AlStream* in) {
  r->session_id = r_long(in);
  r->close_flag = static_cast<unsigned char>(sgetc(in));
  note_session(r);
}

void read_tbl_cntr(DbsRequest* r, AlStream* in) {
  r->session_id = r_long(in);
  note_session(r);
  read_text(in, r->table, sizeof r->table);
  r->compnr = static_cast<int16_t>(r_short(in));
  r->action = r_long(in);
  r->argument = r_long(in);
  r->kept_value = r_long(in);
}

void read_db_cntr(DbsRequest* r, AlStream* in) {
  r->session_id = r_long(in);
  note_session(r);
  r->action = r_long(in);
  for (int32_t& v : r->audit_info) v = r_long(in);
  r->session = dbs_find_session(r->session_id);
}

void read_exe_session(DbsRequest* r, AlStream* in) {
  r->session_id = r_long(in);
  note_session(r);
  r->code = r_long(in);
  read_data(r, in, r_short(in));
}

void read_exe_system(DbsRequest* r, AlStream* in) {
  r->code = r_long(in);
  read_data(r, in, r_short(in));
}

void read_sql_message(DbsRequest* r, AlStream* in) {
  const int32_t n = r_long(in);
  r->length = 0;
  r->data = sql_buffer;
  if (n < 0 || n > kSqlMessageLimit) {
    // Nothing can bring the stream back in step: treated as a cut request.
    in->flags |= AL_S_ERROR;
    return;
  }
  if (n > sql_capacity) {
    auto* grown = static_cast<unsigned char*>(al_realloc(sql_buffer, static_cast<size_t>(n)));
    if (!grown) {
      sskip(in, n);
      dbs_errno = DBS_E_NOMEM;
      return;
    }
    sql_buffer = grown;
    sql_capacity = n;
  }
  r->data = sql_buffer;
  r->length = n;
  if (n > 0) sread_blok(sql_buffer, n, in);
}

void read_row_cntr(DbsRequest* r, AlStream* in) {
  r->session_id = r_long(in);
  note_session(r);
  read_text(in, r->table, sizeof r->table);
  r->compnr = static_cast<int16_t>(r_short(in));
  r->argument = r_long(in);
  read_data(r, in, r_short(in));
}

void write_missing(AlStream* out) {
  w_long(out, dbs_missing_count);
  swrite_blok(dbs_missing_list, dbs_missing_count * 10, out);
  dbs_missing_count = 0;
}

void write_att_server(DbsRequest* r, AlStream* out) {
  w_long(out, r->max_sessions);
  w_long(out, r->pid);
  w_long(out, r->level);
  w_long(out, r->sql_protocol);
  sputc(r->schedule, out);
  w_long(out, r->retval);
}

void write_retval(DbsRequest* r, AlStream* out) { w_long(out, r->retval); }

void write_att_session(DbsRequest* r, AlStream* out) {
  w_long(out, r->session_id);
  w_long(out, r->retval);
}

void write_tbl_cntr(DbsRequest* r, AlStream* out) {
  w_long(out, r->argument);
  w_long(out, r->retval);
  if (r->retval == DBS_E_NO_DD) write_missing(out);
}

void write_db_cntr(DbsRequest* r, AlStream* out) {
  w_long(out, r->retval);
  const int action = r->action & 0xff;
  DbsSession* s = dbs_find_session(r->session_id);
  if (action == 1 || action == 7) {
    if (dbs_level_word() & DBS_LEVEL_AUDIT) {
      // The transaction identifier and commit time, then the tables the
      // commit wrote, ended by an empty name.
      for (const int32_t v : r->audit_info) w_long(out, v);
      for (const DbsAuditEntry* e = s ? s->audited_tables : nullptr; e; e = e->next) {
        swrite_blok(e->table, static_cast<int>(std::strlen(e->table)) + 1, out);
        w_short(out, e->company);
        w_short(out, e->seqnr);
        w_long(out, e->offset);
      }
      sputc(0, out);
    } else {
      // Other drivers keep no audit entries: the first value says so.
      w_long(out, -1);
    }
  }
  if (s) dbs_audit_entries_free(s);
}

void write_data(DbsRequest* r, AlStream* out) {
  w_short(out, r->length);
  swrite_blok(r->data, r->length, out);
  w_long(out, r->retval);
}

void write_sql_message(DbsRequest* r, AlStream* out) {
  const int32_t n = r->retval == 0 ? r->length : 0;
  w_long(out, n);
  swrite_blok(r->data, n, out);
}

void write_row_cntr(DbsRequest* r, AlStream* out) {
  const int32_t n = r->retval == 0 ? r->length : 0;
  w_short(out, n);
  swrite_blok(r->data, n, out);
  w_long(out, r->retval);
  if (r->retval == DBS_E_NO_DD) write_missing(out);
}

int exec_none(DbsRequest*) { return 0; }

int exec_sql_message(DbsRequest* r) {
  if (!sql_handler) {
    r->length = 0;
    return 0;
  }
  int32_t length = r->length;
  if (sql_handler(&sql_buffer, &length, &sql_capacity) != 0) return -1;
  // The statements' own errors travel in the reply (a missing dictionary
  // as its list); a number the handler's lookups left behind must not
  // empty the reply as if the whole message had failed.
  dbs_errno = 0;
  r->data = sql_buffer;
  r->length = length;
  return 0;
}

DbsReader readers[KDB_REQUEST_TYPES] = {
    read_att_server, read_nothing,   read_att_session, read_det_session, read_tbl_cntr,
    read_db_cntr,    read_exe_session, read_exe_system, dbs_read_dd_request, dbs_read_permission,
    read_sql_message, dbs_read_update_tables, read_row_cntr,  dbs_read_compnr,
};

DbsWriter writers[KDB_REQUEST_TYPES] = {
    write_att_server, write_retval, write_att_session, write_retval,      write_tbl_cntr,
    write_db_cntr,    write_data,   write_data,        write_retval,      write_retval,
    write_sql_message, dbs_write_update_reply, write_row_cntr, write_retval,
};

const DbsExecutor executors[KDB_REQUEST_TYPES] = {
    dbs_attach_server, [](DbsRequest*) { return dbs_detach_server(dbs_server); },
    dbs_attach_session, dbs_detach_session, dbs_exec_table, dbs_exec_db, dbs_exec_session, dbs_exec_system,
    dbs_exec_dd_request, exec_none, exec_sql_message, dbs_exec_update, dbs_exec_read_eq, exec_none,
};

// A request that cannot be taken whole (cut, or a type without a table
// entry) leaves the stream out of step: the driver stops.
void protocol_stop(const char* what, int type) {
  log_mesg(kFile, __LINE__, "Communication", 0, "%s (request type %d), driver terminated.", what, type);
  dbs_shutdown(-1);
}

void init_request(DbsRequest* r, int type) {
  std::memset(r, 0, offsetof(DbsRequest, client_name));
  r->type = type;
  r->client_name[0] = r->compnr_env[0] = r->user_text[0] = r->session_name[0] = r->table[0] = '\0';
  r->data = dbs_request_data;
}

// Reads and runs one request of a known type; false when the driver stopped.
bool run_request(int type, AlStream* in, AlStream* out, DbsRequest* r) {
  init_request(r, type);
  dbs_errno = 0;
  readers[type](r, in);
  if (stream_failed(in) || dir_chain_overflowed(in)) {
    protocol_stop("Request cut off", type);
    return false;
  }
  ChkpntRecord checkpoint;
  ChkpntStart(&checkpoint);
  dbs_exec_XXX(r);
  ChkpntStop(&checkpoint, dbs_request_tag(), "DBS request type %2d: retval = %d", type, r->retval);
  writers[type](r, out);
  sflush(out);
  return true;
}

// Inside the dictionary exchange only one request type may come next;
// anything else (or the end of input) stops the driver.
bool next_type_is(AlStream* in, int wanted) {
  const int type = sgetc(in);
  if (type < 0) {
    dbs_shutdown(-1);
    return false;
  }
  if (type != wanted) {
    dbs_errno = DBS_E_INTERNAL;
    log_mesg(kFile, __LINE__, "Communication", 0, "Communication out of sync, driver terminated.");
    dbs_shutdown(-1);
    return false;
  }
  return true;
}

}  // namespace

DbsReader* dbs_get_request_readers() { return readers; }
DbsWriter* dbs_get_reply_writers() { return writers; }
void dbs_set_sql_handler(DbsSqlHandler handler) { sql_handler = handler; }
void dbs_set_idle_handler(DbsIdleHandler handler) { idle_handler = handler; }
void dbs_run_idle_handler() {
  if (idle_handler) idle_handler();
}

void dbs_exec_XXX(DbsRequest* r) {
  if (dbs_errno == 0) {
    const int result = executors[r->type](r);
    if (result < 0 && dbs_errno == 0) {
      log_mesg(kFile, __LINE__, "dbs_exec_XXX()", 0, "Msg type = %d returned error without setting dbs_errno",
               r->type);
      dbs_errno = DBS_E_INTERNAL;
    }
  }
  r->retval = dbs_errno;
}

void dbs_handle_request(AlStream* in, void* reply) {
  auto* out = static_cast<AlStream*>(reply);
  const int type = sgetc(in);
  if (type < 0) {
    dbs_shutdown(-1);
    return;
  }
  if (dir_chain_overflowed(in)) {
    protocol_stop("Request cut off", type);
    return;
  }
  dbs_current_type = type;
  dbs_debug_printf("\nMsg_type %d received.", type);
  if (type >= KDB_REQUEST_TYPES) {
    protocol_stop("Unknown request type", type);
    return;
  }
  DbsRequest request;
  run_request(type, in, out, &request);
}

dbs_dd* dbs_dd_get_immediate(DbsSession* session, const char* table, int compnr) {
  if (dbs_immediate_dd_off) return nullptr;
  AlStream* in = dbs_request_stream();
  AlStream* out = dbs_reply_stream();
  const int interrupted = dbs_current_type;
  switch (interrupted) {
    case EXE_TBL_CNTR: w_long(out, 0); break;
    case EXE_UPDATE: break;
    case EXE_ROW_CNTR: w_short(out, 0); break;
    default: return nullptr;
  }
  unsigned char entry[10] = {};
  std::memcpy(entry, table, strnlen(table, 8));
  entry[8] = static_cast<unsigned char>((compnr >> 8) & 0xff);
  entry[9] = static_cast<unsigned char>(compnr & 0xff);
  w_long(out, DBS_E_NO_DD);
  w_long(out, 1);
  swrite_blok(entry, 10, out);
  sflush(out);

  const int32_t saved_errno = dbs_errno;
  if (!next_type_is(in, DD_INFO_TABLE)) return nullptr;
  DbsRequest dd;
  dbs_current_type = DD_INFO_TABLE;
  const bool ok = run_request(DD_INFO_TABLE, in, out, &dd);
  dbs_current_type = interrupted;
  dbs_errno = saved_errno;
  if (!ok) return nullptr;

  if (!next_type_is(in, interrupted)) return nullptr;
  // The request comes again; the one in progress keeps its own data.
  DbsRequest scratch;
  init_request(&scratch, interrupted);
  readers[interrupted](&scratch, in);
  dbs_errno = saved_errno;
  if (stream_failed(in)) {
    protocol_stop("Request cut off", interrupted);
    return nullptr;
  }
  return dbs_dict_get_dd(session, table, compnr);
}
