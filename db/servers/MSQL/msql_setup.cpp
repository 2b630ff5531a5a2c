// SQL Server driver set-up: the layer's slots and fixed properties in the
// server record, its settings (driver resources, environment switches),
// attach and detach with the ODBC environment and the statement buffer,
// the server commands, the sessions and their transaction actions, the
// DBMS names of a table with its binary columns, the single-row table and
// the environment text.
#include <cctype>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "db/lib/qdb/qdb_info.h"
#include "db/lib/sql/Server/QDB/Install/sql_qdb_install.h"
#include "db/servers/MSQL/msql_cursor.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/msql_query.h"
#include "db/servers/MSQL/msql_setup.h"
#include "db/servers/MSQL/msql_table.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Connects the SQL Server layer to the framework. Loading goes through dbs_layer_init, which fills
// the server record's function slots, fixed properties and dialect and registers the settings. An
// attach then checks the settings, reads the security information and creates the ODBC environment
// and the statement buffer. Sessions opened later hang an MsqlSession on the framework's session
// and connect through the shared g_server, and a detach takes the environment and the buffer down
// again. The rest answers server commands, transaction actions and the naming of tables. The state
// is process-wide and no function here locks it.
constexpr const char* kFile = "msql_setup.cpp";

// The resources as the resource table fills them.
struct Resources {
  int32_t opt_rows, max_arrsz, up_on, lock_timeout, prof_all, perf_stat, long_queries, query_timeout,
      max_free_cursors, retained_cursors, max_sql_buffer, cursor_type, log_warnings, small_datatypes;
  char* dsn;
  char* serverhost;
  char* join_hint;
} res;

// One integer setting: its resource name, the field of `res` it fills and its default, kept as
// text because registration takes texts.
struct IntRow {
  const char* name;
  int32_t* value;
  const char* default_text;
};
// These defaults are raw values; msql_check_settings may still change them. The -1 of
// msql_max_sql_buffer, for example, ends up as 16000.
const IntRow kIntResources[] = {
    {"msql_opt_rows", &res.opt_rows, "0"},
    {"msql_max_arrsz", &res.max_arrsz, "1"},
    {"msql_up_on", &res.up_on, "0"},
    {"msql_lock_timeout", &res.lock_timeout, "10"},
    {"msql_odbc_prof_all", &res.prof_all, "0"},
    {"msql_odbc_perf_stat", &res.perf_stat, "0"},
    {"msql_odbc_long_queries", &res.long_queries, "0"},
    {"msql_odbc_query_timeout", &res.query_timeout, "3000"},
    {"msql_max_free_cursors", &res.max_free_cursors, "32"},
    {"msql_retained_cursors", &res.retained_cursors, "20"},
    {"msql_max_sql_buffer", &res.max_sql_buffer, "-1"},
    {"msql_cursor_type", &res.cursor_type, "1"},
    {"msql_log_warnings", &res.log_warnings, "0"},
    {"msql_use_small_datatypes", &res.small_datatypes, "0"},
};
struct TextRow {
  const char* name;
  char** value;
  const char* default_text;
};
const TextRow kTextResources[] = {
    {"msql_dsn", &res.dsn, ""},
    {"msql_serverhost", &res.serverhost, "(local)"},
    {"msql_join_hint", &res.join_hint, ""},
};

// The server record keeps c_str() pointers into these strings, so they have to outlive it and may
// only change together with text_files. The index order is users, groups, storage, storage
// parameters, driver parameters, and msql_attach_server relies on it.
std::string g_paths[5];
QdbServerInfo g_info;
MsqlServerInfo g_server;  // what the connections need of the attached server
// One buffer serves all sessions. The query layer generates a statement into it and
// msql_open_cursor copies the text into the cursor's pool before it returns, so a pointer into
// this buffer must not be kept beyond one open.
char* g_sql_buffer = nullptr;
int32_t g_sql_size = 0;
char* g_env_text = nullptr;

// Brings functions of different signatures to the one pointer type of the generic slots. The cast
// drops the signature, so a caller has to cast back to exactly the original type before the call.
template <typename F>
DbsAnySlot any_slot(F f) {
  return reinterpret_cast<DbsAnySlot>(f);
}

bool debug_on() { return dbs_log_mode() & DBS_LOG_DEBUG; }

void trace(const char* text) {
  // The text goes through "%s" so that a percent sign in it is not taken as a format.
  if (debug_on()) drvhook::debug("%s", text);
}

// Fills the attach and detach hooks of a session, for which this layer has no work; 0 reports
// success.
int nothing(DbsSession*) { return 0; }

// Slot 33 as the framework calls it: the value's length is the text's own
// length (a CHAR column's DBMS size less its extra byte).
const char* value_text_slot(const void* value, int type, int length) {
  return msql_value_text(value, type, length + 1, msqlodbc::SQL_CHAR);
}

// Builds the paths of the text files under the installation root and sets the constants that do
// not depend on settings. It runs once from msql_driver_init, before the settings are registered,
// so nothing here may read msql_settings().
void initialize_driver_fixed_properties(DbsServer* s) {
  const char* root = get_kse();
  const char* names[5] = {"msql_users", "msql_groups", "msql_storage", "msql_storage_param", "msql_driver_param"};
  for (int i = 0; i < 5; ++i) {
    char path[1024];
    std::snprintf(path, sizeof path, "%s/lib/msql/%s", root ? root : "", names[i]);
    g_paths[i] = path;
    s->text_files[i] = g_paths[i].c_str();
  }
  s->max_columns = 1024;
  s->array_mode = 2;
  s->dbms_properties = 6;
  s->name_bytes[0] = 0;
  s->name_bytes[1] = 1;
  s->elem_separator = s->dot_replacement = s->part_separator = '_';
  s->text_file_byte = 0;
  s->column_prefix = "t_";
  s->hash_prefix = "hash";
  s->concat_operator = "+";
  s->second_operator = "?";
  s->dict_properties = 0x40;
  s->query_layer_property = 4;
  s->profile_name = "msqlprof";
  s->statistics_name = "msqlstat";
}

// Slots without a typed member sit in arrays indexed by slot number less the array's first number:
// slot 27 is slots25_34[2]. The cursor slots are not set here but by msql_install_cursor_slots.
void fill_slots(DbsServer* s) {
  DbsSlots& slot = s->slot;
  slot.attach_server = msql_attach_server;
  slot.detach_server = msql_detach_server;
  slot.exec_server = msql_exec_server;
  slot.open_session = msql_open_session;
  slot.detach_session_hook = nothing;
  slot.attach_session_hook = nothing;
  slot.close_session = msql_close_session;
  slot.exec_session = msql_exec_session;
  slot.check_condition = any_slot(msql_check_condition);
  slot.dict_op = msql_handle_ddinfo;
  slot.slot23 = any_slot(msql_dual_table);
  slot.column_op = msql_column_db_type;
  slot.slots25_34[25 - 25] = any_slot(msql_item_db_type);
  slot.slots25_34[26 - 25] = any_slot(msql_like_pattern);
  slot.slots25_34[27 - 25] = any_slot(msql_gen_mod);
  slot.slots25_34[28 - 25] = any_slot(msql_gen_substr);
  slot.slots25_34[32 - 25] = any_slot(msql_gen_real_cast);
  slot.slots25_34[33 - 25] = any_slot(value_text_slot);
  slot.slots25_34[34 - 25] = any_slot(msql_type_align);
  slot.slots37_39[37 - 37] = any_slot(msql_environment_text);
  slot.slots37_39[38 - 37] = any_slot(msql_convert_input_row);
  slot.slots37_39[39 - 37] = any_slot(msql_convert_output_row);
  slot.exec_table = msql_exec_table;
  msql_install_cursor_slots(s);
  dbs_install_key_conversions(s);
}

void set_dialect() {
  QdbDialect d;
  msql_fill_dialect(&d);
  qdb_set_dialect(d);
}

// Null for no session as well as for a session that was never opened, so callers test a single
// pointer.
MsqlSession* session_of(DbsSession* session) {
  return session ? static_cast<MsqlSession*>(session->dbms_private) : nullptr;
}

// Takes a null pointer too. A record whose connect failed can still exist, which is why the state
// bits are tested and not just the pointer.
bool connected(const MsqlSession* ms) { return ms && (ms->conn.state & 0x3) != 0; }

// Rolls back the shared group connection first, if it is connected and has uncommitted work, then
// the session's own connection. When the group's rollback fails the session's is not tried. A
// session without a connection is no error, which lets msql_close_session run on one whose connect
// failed.
int abort_trans(DbsSession* session) {
  MsqlEnv* env = g_server.env;
  if (env && env->group && (env->group->state & MSQL_UNCOMMITTED) && (env->group->state & 0x3)) {
    if (msql_transact(1, env->henv, env->group) != 0) return -1;
    trace("\nGroup Transaction Aborted ");
  }
  MsqlSession* ms = session_of(session);
  if (env && connected(ms) && msql_transact(1, env->henv, &ms->conn) != 0) return -1;
  return 0;
}

// Takes the environment down from the inside out: rollback, disconnect, connection handle,
// environment handle. ODBC refuses to free a handle that still has something open beneath it, so
// the order matters. A failing step only sets the result to -1 and the later steps still run;
// afterwards g_server.env is null in either case, and the next attach builds a new one.
int env_close() {
  MsqlEnv* env = g_server.env;
  if (!env) return 0;
  int result = 0;
  if (MsqlConnection* group = env->group) {
    if ((group->state & MSQL_UNCOMMITTED) && msql_transact(1, env->henv, group) != 0) result = -1;
    if (group->state != 0 && msql_disconnect(env, group) != 0) result = -1;
    if (group->hdbc && msql_free_connection(env, group) != 0) result = -1;
    delete group;
    env->group = nullptr;
  }
  if (env->henv && msql_free_env(env) != 0) result = -1;
  delete env;
  g_server.env = nullptr;
  return result;
}

// The binary columns file, read once per process.
struct BinaryColumns {
  bool read = false;
  bool on = false;
  std::string text;
} g_binary;

}  // namespace

// 0 before the first attach, after a detach and after a failed allocation; msql_sql_buffer() is
// null in the same cases, and msql_open_cursor refuses to work then.
int32_t msql_sql_buffer_size() { return g_sql_size; }
char* msql_sql_buffer() { return g_sql_buffer; }
MsqlServerInfo* msql_server_info() { return &g_server; }

void msql_read_settings() {
  static bool registered = false;  // once per process
  if (registered) return;
  registered = true;
  // The resource table gets the addresses of the fields in `res`, so `res` has to stay in static
  // storage.
  for (const IntRow& r : kIntResources) dbs_add_resource(r.name, r.value, AL_RES_INT | AL_RES_ENV, r.default_text, nullptr);
  for (const TextRow& r : kTextResources)
    dbs_add_resource(r.name, r.value, AL_RES_STRING | AL_RES_ENV, r.default_text, nullptr);
}

// Copies `res` into the settings the rest of the driver reads, replacing values out of range. It
// runs at each attach, so the environment switches are read anew each time.
void msql_check_settings() {
  MsqlSettings& s = msql_settings();
  s.msql_opt_rows = res.opt_rows;
  // At least one row per array, as 0 or a negative number could not size a buffer.
  s.msql_max_arrsz = res.max_arrsz < 1 ? 1 : res.max_arrsz;
  s.msql_dsn = res.dsn ? res.dsn : "";
  s.msql_serverhost = res.serverhost ? res.serverhost : "(local)";
  s.msql_up_on = res.up_on == 1 ? 1 : 0;
  // Only a negative value falls back to 10; a 0 is kept.
  s.msql_lock_timeout = res.lock_timeout < 0 ? 10 : res.lock_timeout;
  s.msql_odbc_prof_all = res.prof_all;
  s.msql_odbc_perf_stat = res.perf_stat;
  s.msql_odbc_long_queries = res.long_queries;
  s.msql_odbc_query_timeout = res.query_timeout;
  s.msql_retained_cursors = res.retained_cursors < 0 ? 20 : res.retained_cursors;
  // 16000 is the lower limit, not just the default: 8000 becomes 16000, while 20000 stays.
  s.msql_max_sql_buffer = res.max_sql_buffer < 16000 ? 16000 : res.max_sql_buffer;
  s.msql_cursor_type = res.cursor_type;
  const char* hint = res.join_hint ? res.join_hint : "";
  // The comparison is exact and case-sensitive, so "hash" or an unknown word gives no join hint at
  // all.
  s.msql_join_hint =
      std::strcmp(hint, "HASH") == 0 || std::strcmp(hint, "LOOP") == 0 || std::strcmp(hint, "MERGE") == 0 ? hint : "";
  s.msql_log_warnings = res.log_warnings;
  s.msql_use_small_datatypes = res.small_datatypes;
  int32_t init = 0;
  if (getenv("MSQL_PRINT_ERROR")) init |= MSQL_PRINT_ERROR;
  if (getenv("MSQL_ARRAY_FETCH")) init |= MSQL_ARRAY_FETCH;
  if (getenv("MSQL_ARRAY_INSERT")) init |= MSQL_ARRAY_INSERT;
  // The one inverted switch: MSQL_CHAR_TYPES is on unless MSQL_USE_VARCHAR is set. For all of
  // these switches only the presence of the variable counts, so a value of "0" also counts as set.
  if (!getenv("MSQL_USE_VARCHAR")) init |= MSQL_CHAR_TYPES;
  if (getenv("MSQL_EXPLAIN")) init |= MSQL_EXPLAIN;
  s.msql_init = init;
  s.msql_max_free_cursors = res.max_free_cursors < 0 ? 32 : res.max_free_cursors;
  // Array fetch turns the free cursor list off. This has to follow the line above, or a negative
  // setting would bring the 32 back.
  if ((init & MSQL_ARRAY_FETCH) && s.msql_max_free_cursors > 0) s.msql_max_free_cursors = 0;
  // Comes last, when msql_init and the other settings are in place.
  msql_decide_char_types();
}

// Prints the checked values and not the raw resources, so it must follow msql_check_settings.
void msql_print_settings() {
  if (!debug_on()) return;
  const MsqlSettings& s = msql_settings();
  const std::string dashes(80, '-');
  drvhook::debug("\n%s\nEFFECTIVE MSQL DRIVER SETTINGS\n%s", dashes.c_str(), dashes.c_str());
  drvhook::debug("\nmsql_dsn: %s\nmsql_serverhost: %s\nmsql_init: %#o", s.msql_dsn.c_str(), s.msql_serverhost.c_str(),
                 static_cast<unsigned>(s.msql_init));
  drvhook::debug("\nmsql_up_on: %d\nmsql_max_arrsz: %d\nmsql_lock_timeout: %d\nmsql_max_sql_buffer: %d", s.msql_up_on,
                 s.msql_max_arrsz, s.msql_lock_timeout, s.msql_max_sql_buffer);
  drvhook::debug("\nmsql_odbc_prof_all: %d\nmsql_odbc_perf_stat: %d\nmsql_odbc_long_queries: %d", s.msql_odbc_prof_all,
                 s.msql_odbc_perf_stat, s.msql_odbc_long_queries);
  drvhook::debug("\nmsql_odbc_query_timeout: %d\nmsql_retained_cursors: %d\nmsql_opt_rows: %d", s.msql_odbc_query_timeout,
                 s.msql_retained_cursors, s.msql_opt_rows);
  drvhook::debug("\nmsql_max_free_cursors: %d\n%s", s.msql_max_free_cursors, dashes.c_str());
}

// Uses no settings values yet, since they are only registered here and are checked at attach. A
// max_sessions already set by the caller is kept; only 0 becomes 64.
int msql_driver_init(DbsServer* server) {
  fill_slots(server);
  if (server->max_sessions == 0) server->max_sessions = 64;
  initialize_driver_fixed_properties(server);
  msql_read_settings();
  set_dialect();
  return 1;
}

// The C linkage keeps the name unmangled, so it can be found by its plain name. The result is the
// 1 of msql_driver_init, passed on as the layer's level.
extern "C" uint32_t dbs_layer_init(DbsServer* server) {
  const auto level = static_cast<uint32_t>(msql_driver_init(server));
  qdb_layer_init(server);
  SQLServerQDBInstall();  // pushed-down SQL statements of the clients
  return level;
}

// Can be called again without a detach: an existing environment is kept, and the statement buffer
// is replaced only when its configured size has changed. The settings must be checked first,
// because the buffer size further down comes from them.
int msql_attach_server(DbsServer* server) {
  trace("\n>>msql_attach_server ");
  msql_check_settings();
  msql_print_settings();
  server->state |= 0x100 | 0x200 | 0x400 | 0x80000 | 0x100000;
  server->driver_properties |= 0xac;
  server->max_column_length = 8000;
  server->max_raw_length = 8000;
  server->tables_joined = server->max_tables_joined > 0 ? server->max_tables_joined : 256;
  set_dialect();
  g_info.users_path = g_paths[0];
  g_info.groups_path = g_paths[1];
  g_info.storage_path = g_paths[2];
  g_info.storage_param_path = g_paths[3];
  g_info.driver_param_path = g_paths[4];
  g_info.quote = 0;
  g_info.log_mode = dbs_log_mode();
  if (qdb_get_security_info(&g_info) != 0) return -1;
  // Without a group entry the name, login and password become empty texts, so nothing is left over
  // from an earlier attach.
  g_server.group_name = g_info.group ? g_info.group->name : "";
  g_server.group.login = g_server.group_name;
  g_server.group.password = g_info.group ? g_info.group->password : "";
  // The environment is put into g_server only after its handle has been allocated. A failure
  // before that frees both objects and leaves the pointer null, so a later attach starts afresh.
  if (!g_server.env) {
    auto* env = new (std::nothrow) MsqlEnv;
    auto* group = env ? new (std::nothrow) MsqlConnection : nullptr;  // connected on demand
    if (!group) {
      delete env;
      drvhook::set_errno(501);
      return -1;
    }
    env->group = group;
    if (msql_alloc_henv(env) != 0) {
      delete group;
      delete env;
      return -1;
    }
    g_server.env = env;
  }
  const int32_t size = msql_settings().msql_max_sql_buffer;
  if (debug_on()) drvhook::debug("\nallocate_sql_buffer_area size %d.", size);
  // After a detach g_sql_size is 0 and the setting is at least 16000, so the first attach always
  // allocates.
  if (g_sql_size != size) {
    al_free(g_sql_buffer);
    g_sql_buffer = static_cast<char*>(al_malloc(static_cast<size_t>(size)));
    // The size follows the pointer: a failed allocation leaves 0, which differs from the setting
    // and makes the next attach try again.
    g_sql_size = g_sql_buffer ? size : 0;
    if (!g_sql_buffer) {
      drvhook::set_errno(501);
      dbms_begin_error(kFile, __LINE__, "Sql buffer");
      drvhook::mesg("Error allocation %d bytes for sql buffer.", size);
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
  }
  trace("\nmsql_attach_server done...<<");
  return 0;
}

// Goes on to the end even when closing the environment fails, and returns that failure. Resetting
// the buffer pointer and size is what makes a later msql_open_cursor report that the server is not
// attached.
int msql_detach_server(DbsServer*) {
  trace("\n>>msql_detach_server ");
  qdb_remove_security_info(&g_info);
  const int result = env_close();
  msql_close_dump_file();
  al_free(g_sql_buffer);
  g_sql_buffer = nullptr;
  g_sql_size = 0;
  trace("\nmsql_detach_server Done...<<");
  return result;
}

// Answers some commands itself and hands the rest, including unknown sub-codes of code 9, to
// dbs_exec_server_common. An answer overwrites the caller's data in place and has no terminating
// zero; its size is given by `length` alone.
int msql_exec_server(DbsServer* server, int32_t code, unsigned char** data, int32_t* length) {
  trace("\n>>msql_exec_server <<");
  if (code == 4 || code == 7) {
    (*data)[0] = 'Y';
    *length = 1;
    return 0;
  }
  if (code == 9 && *length >= 4) {
    const unsigned char* b = *data;
    // The sub-code is the first four bytes, high byte first: 00 00 00 65 gives 101. The bytes are
    // widened to unsigned before the shift, since shifting a high byte into the sign bit of an int
    // must be avoided.
    const int32_t sub = static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
    char text[256];
    int n = -1;
    if (sub == 101)
      n = std::snprintf(text, sizeof text,
                        "SQL Server Version: %s , SQL Driver Version: %s , SQL Driver ODBC Version: %s ",
                        msql_dbms_version(), msql_driver_version(), msql_odbc_version());
    else if (sub == 102)
      n = std::snprintf(text, sizeof text, "%s", "-.-");
    // n stays -1 for a sub-code not known here, and the command falls through to the common
    // handler.
    if (n >= 0) {
      std::memcpy(*data, text, static_cast<size_t>(n));
      *length = n;
      return 0;
    }
  }
  return dbs_exec_server_common(server, code, data, length);
}

// Creates the private record on the first call and reuses it later. When the connect fails the
// record stays on the session, so a second open tries again with it and msql_close_session frees
// it.
int msql_open_session(DbsSession* session) {
  MsqlSession* ms = session_of(session);
  if (!ms) {
    ms = new (std::nothrow) MsqlSession;
    if (!ms) {
      drvhook::set_errno(501);
      return -1;
    }
    ms->name = session->name;
    if (g_info.user) ms->user = {g_info.user->login, g_info.user->password};
    session->dbms_private = ms;
  }
  if (msql_connect_session(&g_server, ms, 1) != 0) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  if (debug_on()) drvhook::debug("\nmsql_open_session done. Session id: %d", session->id);
  return 0;
}

int msql_close_session(DbsSession* session) {
  if (debug_on()) drvhook::debug("\n>>msql_close_session id %d ", session->id);
  if (MsqlSession* ms = session_of(session)) {
    // The order matters: open work is rolled back and the free statement handles are closed while
    // the connection still exists. The first failure stops the chain and keeps the record, so the
    // close can be repeated.
    if (abort_trans(session) != 0 || msql_close_free_list(ms) != 0 || msql_disconnect_session(&g_server, ms, 1) != 0) {
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
    delete ms;
    session->dbms_private = nullptr;
  }
  if (debug_on()) drvhook::debug("\nmsql_close_session id %d done.", session->id);
  return 0;
}

// Only the low byte of `action` selects the action: 0x103 runs as 3. The connection is checked
// before the code, so even the actions that do nothing fail on an unconnected session.
int msql_exec_session(DbsSession* session, int32_t action) {
  const int32_t code = action & 0xff;
  if (debug_on()) drvhook::debug("\n>>msql_exec_session id: %d, com_code: %d ", session->id, code);
  MsqlSession* ms = session_of(session);
  if (!connected(ms)) {
    dbms_begin_error(kFile, __LINE__, "MSQL Error");
    drvhook::mesg("\nDB action %s cannot be executed. MSQL connection does not exist for the session %s",
                  dbs_db_action_name(code), session->name);
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  int r = 0;
  switch (code) {
    case 1: r = msql_transact(2, g_server.env->henv, &ms->conn); break;
    case 2:
    case 6: break;
    // Unlike action 1, which touches only the session's own connection, this also rolls back
    // uncommitted work of the group connection.
    case 3: r = abort_trans(session); break;
    default:
      drvhook::set_errno(215);
      dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_DEC, static_cast<int>(code));
      return -1;
  }
  if (r != 0) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  trace("msql_exec_session done...<<");
  return 0;
}

// ---- names

void msql_forget_binary_columns() { g_binary = BinaryColumns{}; }

// Finds the table's line in the file and turns the CHAR columns it lists into BINARY. The line
// "item 100:code,key" changes the columns code and key of table item in company 100; a "*" in
// place of the number fits any company. The columns must already have their DBMS types, as only
// those at SQL_CHAR are changed. A missing file or table is no error.
int msql_read_binary_columns(dbs_dd* dd) {
  if (!g_binary.read) {
    // Set before the file is opened, so a missing file is not looked for again until
    // msql_forget_binary_columns is called.
    g_binary.read = true;
    char path[1024];
    std::snprintf(path, sizeof path, "%s/lib/msql/%s", get_kse() ? get_kse() : "", "msql_binarycolumns");
    // the whole file: a table's line may lie anywhere in it
    if (FILE* f = std::fopen(path, "r")) {
      char chunk[4096];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) g_binary.text.append(chunk, n);
      std::fclose(f);
    }
    g_binary.on = !g_binary.text.empty();
  }
  if (!g_binary.on) return 0;
  const std::string table(dd->table_name, strnlen(dd->table_name, sizeof dd->table_name));
  if (table.empty()) return 0;
  // the table's own line: its name as a whole word at a line's start
  for (size_t at = 0; at < g_binary.text.size();) {
    // Either line-end character ends a line. With CR LF an empty line appears between the two,
    // which cannot match a table name.
    size_t end = g_binary.text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = g_binary.text.size();
    const std::string line = g_binary.text.substr(at, end - at);
    at = end + 1;
    // The two extra characters are the separator and at least one after it, so that rest[0] below
    // is a real character.
    if (line.compare(0, table.size(), table) != 0 || line.size() < table.size() + 2) continue;
    const char sep = line[table.size()];
    // Rejects longer names that begin with this one: for table "item" the line "items 100:code"
    // has "s" as its separator.
    if (std::isalnum(static_cast<unsigned char>(sep)) || sep == '_') continue;
    const std::string rest = line.substr(table.size() + 1);
    if (rest[0] != '*') {
      char* stop = nullptr;
      const long company = std::strtol(rest.c_str(), &stop, 10);
      // The test for no digits is needed because strtol then returns 0, which would match company
      // 0.
      if (stop == rest.c_str() || company != dd->company) continue;
    }
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) continue;
    const std::string list = rest.substr(colon);  // ":a,b,c"
    for (int i = 0; i < dd->ntotal; ++i) {
      dbs_column& c = dd->columns[i];
      if (c.dbms_sql_type != msqlodbc::SQL_CHAR) continue;
      const std::string name(c.name, strnlen(c.name, sizeof c.name));
      // Searches on after a match inside a longer name. For column "code" in ":barcode,code" the
      // first match follows an "r" and is passed over; the second follows a comma and ends the
      // list, so it counts.
      for (size_t p = list.find(name); p != std::string::npos; p = list.find(name, p + 1)) {
        const char before = list[p - 1];
        const size_t after = p + name.size();
        if ((before == ':' || before == ',') && (after == list.size() || list[after] == ',')) {
          c.dbms_sql_type = msqlodbc::SQL_BINARY;
          break;
        }
      }
    }
    // Only the first line that fits the table and company is used; later ones are not merged into
    // it.
    break;
  }
  return 0;
}

// Gives a table description its private word and its DBMS name, both from the description's own
// pool, and then applies the binary columns. The result is 0, or -1 with error 501 when the pool
// gives no memory.
int msql_handle_ddinfo(DbsSession*, dbs_dd* dd, const int32_t*) {
  trace("\nmsql_handle_ddinfo ");
  auto* word = dbs_dict_alloc(dd->pool, 4);
  if (!word) {
    drvhook::set_errno(501);
    return -1;
  }
  std::memset(word, 0, 4);
  dd->dbms_private = word;
  // Has to come before the DBMS name and the search in the binary columns file, as both use the
  // lower-cased name; an entry in capitals in that file is therefore never found. The loop covers
  // the whole field, and zero bytes stay zero.
  for (char& c : dd->table_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string table(dd->table_name, strnlen(dd->table_name, sizeof dd->table_name));
  char name[64];
  // "ITEM001" in company 5 becomes "dbo.titem001005". The company has at least three digits, and a
  // larger number simply takes more. The owner and its dot are needed by msql_index_name, which
  // builds index names from the part after them.
  const int n = std::snprintf(name, sizeof name, "%s.%s%s%03d", "dbo", "t", table.c_str(), static_cast<int>(dd->company));
  auto* phys = static_cast<char*>(dbs_dict_alloc(dd->pool, static_cast<size_t>(n) + 1));
  if (!phys) {
    drvhook::set_errno(501);
    return -1;
  }
  std::memcpy(phys, name, static_cast<size_t>(n) + 1);
  dd->phys_name = phys;
  msql_read_binary_columns(dd);
  trace("\nmsql_handle_ddinfo Done...");
  return 0;
}

// The caller's buffer must hold the text and its terminating zero; the length returned does not
// count the zero.
int msql_dual_table(void*, char* buffer) {
  const char* text = msql_dual_table_text();
  const size_t n = std::strlen(text);
  std::memcpy(buffer, text, n + 1);
  return static_cast<int>(n);
}

// Allocates a text of one blank on the first call and hands out the same buffer from then on, so a
// caller must not free it. If the allocation fails the answer is an empty text, and the next call
// tries again.
const char* msql_environment_text() {
  if (!g_env_text) {
    g_env_text = static_cast<char*>(al_malloc(2));
    if (!g_env_text) return "";
    std::memcpy(g_env_text, " ", 2);
  }
  return g_env_text;
}
