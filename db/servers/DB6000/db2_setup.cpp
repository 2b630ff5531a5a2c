// DB2 driver set-up: the layer's slots and properties in the server record,
// its settings from resources and environment, the CLI environment, the
// session and group connections, and the transaction actions.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/lib/qdb/qdb_info.h"
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "db/lib/sql/Server/QDB/Install/sql_qdb_install.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"

using namespace db2cli;

// Ties the generic server record to DB2 CLI. Driver init fills the slots and fixed properties;
// attach then turns resources and environment variables into db2_settings, sizes the SQL buffer,
// loads the security info and allocates the CLI environment, in that order because later steps
// read the settings. A session owns its own Db2Connection, while a single group connection hangs
// off g_env and is created on first use. Both go through the same connect and disconnect
// functions, selected by Db2Which, and the state word of a connection decides whether there is
// anything to open, roll back or close. Sessions must be closed before detach, which frees the
// environment handle they depend on.
Db2Settings db2_settings;

namespace {

constexpr const char* kFile = "db2_setup.cpp";

// Resource values as the resource table fills them.
struct Resources {
  // Raw values, kept apart from db2_settings: range checks and fallbacks are applied only when
  // db2_read_environment copies them, so other code should read db2_settings instead.
  int32_t max_open_handles, max_conn, bidi, opt_rows, max_ret_rows, max_array_size, opt_level, max_sql_buffer,
      retained_cursors, hints, array_fetch, array_insert, mvs_syntax, minmem, oj_help;
} res;

// Ties a resource name to the field of res that receives its value. Defaults are given as text
// because they are registered in the same form as a configured value.
struct ResourceRow {
  const char* name;
  int32_t* value;
  const char* default_text;
};
const ResourceRow kResources[] = {
    {"db2_max_open_handles", &res.max_open_handles, "0"},
    {"db2_max_conn", &res.max_conn, "0"},
    {"db2_bidi", &res.bidi, "0"},
    {"db2_opt_rows", &res.opt_rows, "5"},
    {"db2_max_ret_rows", &res.max_ret_rows, "0"},
    {"db2_max_array_size", &res.max_array_size, "1"},
    {"db2_opt_level", &res.opt_level, "0"},
    {"max_sql_buffer", &res.max_sql_buffer, "16000"},
    {"db2_retained_cursors", &res.retained_cursors, "-1"},
    {"db2_hints", &res.hints, "01"},
    {"db2_array_fetch", &res.array_fetch, "0"},
    {"db2_array_insert", &res.array_insert, "0"},
    {"db2_mvs_syntax", &res.mvs_syntax, "0"},
    {"db2_minmem", &res.minmem, "1"},
    {"oj_help_opt_choose_index", &res.oj_help, "1"},
};

// The five driver information files below the root.
std::string g_paths[5];
QdbServerInfo g_info;
// Null means not attached. Connection code tests it before using the handle, and env_open sets it
// only after the handle has been allocated.
Db2Env* g_env = nullptr;
char* g_sql_buffer = nullptr;
size_t g_sql_size = 0;
// Cache of db2_environment_text, released on detach so that a later attach reads DB2INSTANCE
// again.
char* g_env_text = nullptr;

// Erases the function's signature so that differently typed functions fit the generic slots. A
// caller must cast the pointer back to the exact original type before calling through it.
template <typename F>
db2_slot_any any_slot(F f) {
  return reinterpret_cast<db2_slot_any>(f);
}

// Zero counts as not configured and becomes 64; a limit that is already set is kept.
int set_max_default(DbsServer* server) {
  if (server->max_sessions == 0) server->max_sessions = 64;
  return 0;
}

void initialize_driver_fixed_properties(DbsServer* s) {
  const std::string* paths = db2_info_file_paths();
  for (int i = 0; i < DB2_INFO_FILES; ++i) s->text_files[i] = paths[i].c_str();
  s->dict_properties = 0x40;
  s->dbms_properties = 6;
  s->query_layer_property = 4;
  s->profile_name = "db2prof";
  s->statistics_name = "db2stat";
  s->column_prefix = "t_";
  s->hash_prefix = "hash";
  s->max_columns = 500;
  s->max_column_length = 254;
  s->max_raw_length = 254;
  s->array_mode = 2;
  s->atomic_insert_blocks = true;  // db2_flush_atomic_inserts
  s->name_bytes[0] = 0;
  s->name_bytes[1] = 1;
  s->elem_separator = s->dot_replacement = s->part_separator = '_';
  s->text_file_byte = 0;
  db2_register_resources();
}

// The slot arrays are named after the slot numbers they cover, so an index is the slot number
// minus the first one: slot 33 in slots25_34 is element 33 - 25 = 8. Slots that depend on the
// settings are left to set_cursor_slots, because the settings are not read until attach.
void fill_slots(DbsServer* s) {
  DbsSlots& slot = s->slot;
  slot.attach_server = db2_attach_server;
  slot.detach_server = db2_detach_server;
  slot.exec_server = db2_exec_server;
  slot.open_session = db2_open_session;
  slot.close_session = db2_close_session;
  slot.exec_session = db2_exec_session;
  slot.exec_table = db2_exec_table;
  slot.dict_op = db2_handle_ddinfo;
  slot.slot23 = any_slot(db2_single_row_table_name);
  slot.column_op = db2_column_op;
  slot.slots25_34[33 - 25] = any_slot(db2_value_text);
  slot.slots25_34[34 - 25] = any_slot(db2_type_align);
  slot.slots37_39[37 - 37] = any_slot(db2_environment_text);
  dbs_install_key_conversions(s);
  db2_install_cursor_slots(s);
}

// Must run after db2_read_environment, since the MVS state bit comes from db2_settings. A
// max_tables_joined of zero or less means no configured limit and gives 999.
void initialize_driver_variable_properties(DbsServer* s) {
  s->concat_operator = "||";
  s->second_operator = "?";
  s->tables_joined = s->max_tables_joined > 0 ? s->max_tables_joined : 999;
  s->driver_properties |= db2_second_property_word();
  s->state |= 0xa0700;
  if (db2_settings.init & DB2_INIT_MVS) s->state |= 0x200000;
}

void set_cursor_slots(DbsServer* s) {
  DbsSlots& slot = s->slot;
  slot.slots25_34[34 - 25] = any_slot(db2_type_align);
  slot.slots25_34[26 - 25] = any_slot(db2_map_like_expr);
  slot.check_condition = any_slot(db2_check_condition);
  // the dialect follows the settings of this attach (array sizes, MVS)
  db2_set_dialect_slots(s);
  // Null when MVS syntax is off, so code using this slot has to test it first. It is assigned in
  // both cases so that a new attach with changed settings does not keep the old pointer.
  slot.create_single_row_table = (db2_settings.init & DB2_INIT_MVS) ? db2_create_single_row_table : nullptr;
}

// Keeps the buffer when the size is unchanged. Otherwise the old one is freed first and its
// contents are lost, so pointers obtained from db2_sql_buffer must not be held across an attach.
// On failure the size is set to 0, which keeps the pointer and size consistent and makes the next
// attach try again.
int alloc_sql_buffer() {
  size_t size = static_cast<size_t>(db2_settings.max_sql_buffer);
  if (g_sql_buffer && g_sql_size == size) return 0;
  al_free(g_sql_buffer);
  g_sql_buffer = static_cast<char*>(al_malloc(size));
  g_sql_size = g_sql_buffer ? size : 0;
  if (!g_sql_buffer) {
    db2::set_errno(501);
    dbms_begin_error(kFile, __LINE__, "Sql buffer");
    db2::mesg("Error allocation %d bytes for SQL buffer.", static_cast<int>(size));
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  return 0;
}

// Does nothing if the environment already exists. The structure is published in g_env only when
// the handle is ready, so a failed attempt leaves g_env null and can be repeated.
int env_open() {
  if (g_env) return 0;
  auto* env = static_cast<Db2Env*>(al_calloc(1, sizeof(Db2Env)));
  if (!env) {
    db2::set_errno(501);
    return -1;
  }
  if (db2_alloc_henv(&env->henv, db2_settings.max_conn) != 0) {
    if (env->henv) SQLFreeEnv(env->henv);
    al_free(env);
    return -1;
  }
  g_env = env;
  return 0;
}

// Works from the inside out: roll back, disconnect, free the connection handle, then free the
// environment handle. CLI refuses to disconnect with a transaction open, or to free an environment
// that still has connections. A failing step is remembered in the result but does not stop the
// ones after it, so the memory is released and g_env is reset either way.
int env_close() {
  if (!g_env) return 0;
  int result = 0;
  Db2Connection* group = g_env->group;
  if (group) {
    if ((group->state & DB2_CONN_DIRTY) && db2_transact(g_env->henv, group->hdbc, SQL_ROLLBACK, &group->state) != 0)
      result = -1;
    if (group->state != DB2_CONN_CLOSED) {
      if (db2_disconnect(g_env->henv, group->hdbc) != 0) result = -1;
      group->state = DB2_CONN_CLOSED;
      if (db2_free_conn_handle(g_env->henv, group->hdbc) != 0) result = -1;
    }
    al_free(group);
  }
  if (db2_free_env_handle(g_env->henv) != 0) result = -1;
  al_free(g_env);
  g_env = nullptr;
  return result;
}

const char* action_name(int32_t action) { return dbs_db_action_name(action); }

}  // namespace

// Returns the shared g_paths array, rewritten on each call; a c_str() pointer taken from it
// earlier must be fetched again afterwards. With no root directory the paths start at "/lib/db2/".
const std::string* db2_info_file_paths() {
  const char* root = get_kse();
  const char* names[DB2_INFO_FILES] = {"db2_users", "db2_groups", "db2_storage", "db2_storage_param",
                                       "db2_driver_param"};
  for (int i = 0; i < DB2_INFO_FILES; ++i) g_paths[i] = std::string(root ? root : "") + "/lib/db2/" + names[i];
  return g_paths;
}

// The table hands out addresses of fields in res, so res must stay at a fixed place for the life
// of the process.
void db2_register_resources() {
  static bool registered = false;  // once per process
  if (!registered)
    for (const ResourceRow& r : kResources)
      dbs_add_resource(r.name, r.value, AL_RES_INT | AL_RES_ENV, r.default_text, nullptr);
  registered = true;
}

// ---- logging of the layer

void db2::logf(int32_t bits, const char* format, ...) {
  // Tested before formatting, so a disabled log level costs little more than this check. Longer
  // text is cut to 4095 characters.
  if (!(dbs_log_mode() & bits)) return;
  char line[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line is passed as an argument, not as the format, because SQL text or names in it
  // may contain percent signs.
  drvhook::debug("%s", line);
}

QdbServerInfo* db2::server_info() { return &g_info; }

// ---- settings

void db2_read_environment() {
  // Built in a local copy that starts with the defaults of Db2Settings. A resource value outside
  // its accepted range is simply not copied, so the default remains; for example a
  // db2_max_open_handles of 10 or less is ignored.
  Db2Settings s;
  s.init = res.bidi ? 0x450 : 0x50;
  const char* instance = getvar("DB2INSTANCE");
  s.instance = instance && *instance ? instance : nullptr;
  if (getvar("DB2_EXPLAIN")) s.init |= DB2_INIT_EXPLAIN;
  if (getvar("DB2_PRINT_ERROR")) s.init |= DB2_INIT_PRINT_ERROR;
  // A negative value, such as the default -1, selects 20, while 0 is kept as a real setting.
  s.retained_cursors = res.retained_cursors < 0 ? 20 : res.retained_cursors;
  if (res.max_open_handles > 10) s.max_open_handles = res.max_open_handles;
  // Has to follow both assignments above. With 15 open handles and the default retained count, 20
  // is lowered to 15, as no more cursors can be retained than may be open.
  if (s.retained_cursors > s.max_open_handles) s.retained_cursors = s.max_open_handles;
  if (res.max_array_size > 0) s.max_array_size = res.max_array_size;
  if (res.max_ret_rows >= 0) s.max_ret_rows = res.max_ret_rows;
  s.hints = res.hints;
  if (res.opt_rows >= 0) s.opt_rows = res.opt_rows;
  if (res.max_conn > 0) s.max_conn = res.max_conn;
  s.opt_level = res.opt_level;
  if (res.array_fetch) s.init |= DB2_INIT_ARRAY_FETCH;
  if (res.array_insert) s.init |= DB2_INIT_ARRAY_INSERT;
  if (res.mvs_syntax) s.init |= DB2_INIT_MVS;
  if (res.minmem == 0) s.init &= ~DB2_INIT_MINMEM;
  // The optimize bit follows opt_rows alone and overrides whatever db2_hints said about it. The
  // default of 5 turns it on; 0 turns it off.
  if (s.opt_rows != 0)
    s.hints |= DB2_HINT_OPTIMIZE;
  else
    s.hints &= ~DB2_HINT_OPTIMIZE;
  // 16000 is a lower bound: a smaller value is raised to it, so alloc_sql_buffer never gets a zero
  // or negative size.
  s.max_sql_buffer = res.max_sql_buffer < 16000 ? 16000 : res.max_sql_buffer;
  s.oj_help_opt_choose_index = res.oj_help;
  db2_settings = s;
  db2_set_init_word(&db2_settings.init);
  db2_print_settings();
}

// Prints the effective values after defaults and limits, not the raw resources. The init and hint
// words appear in octal, so an init word of 0x50 is shown as 0120. The text is split over several
// calls, which keeps each one well within the line buffer of logf.
void db2_print_settings() {
  const Db2Settings& s = db2_settings;
  const std::string dashes(80, '-');
  db2::logf(DBS_LOG_DEBUG, "\n%s\n\t\t\t   EFFECTIVE DB2 DRIVER SETTINGS\n%s\n", dashes.c_str(), dashes.c_str());
  db2::logf(DBS_LOG_DEBUG,
            "\tDB2INSTANCE\t\t\t: %s\n\tdb2_init\t\t\t: %#o\n\tdb2_max_open_handles\t\t: %d\n\tdb2_opt_rows\t\t\t: "
            "%d\n\tdb2_max_conn\t\t\t: %d\n\tdb2_mvs_syntax\t\t\t: %s\n",
            s.instance ? s.instance : "(null)", static_cast<unsigned>(s.init), s.max_open_handles, s.opt_rows,
            s.max_conn, (s.init & DB2_INIT_MVS) ? "ON" : "OFF");
  db2::logf(DBS_LOG_DEBUG,
            "\tDB2_ARRAY_INSERT\t\t: %d\n\tDB2_ARRAY_FETCH\t\t\t: %d\n\tdb2_max_array_size\t\t: "
            "%d\n\tdb2_max_ret_rows\t\t: %d\n\tdb2_opt_level\t\t\t: %d\n\tdb2_minmem\t\t\t: %s\n",
            (s.init & DB2_INIT_ARRAY_INSERT) ? 1 : 0, (s.init & DB2_INIT_ARRAY_FETCH) ? 1 : 0, s.max_array_size,
            s.max_ret_rows, s.opt_level, (s.init & DB2_INIT_MINMEM) ? "ON" : "OFF");
  db2::logf(DBS_LOG_DEBUG, "\tmax_sql_buffer\t\t\t: %d\n\tdb2_hints\t\t\t: %#o\n", s.max_sql_buffer,
            static_cast<unsigned>(s.hints));
  db2::logf(DBS_LOG_DEBUG, "\tdb2_retained_cursors\t\t: %d\n", s.retained_cursors);
  db2::logf(DBS_LOG_DEBUG, "%s\n", dashes.c_str());
}

// ---- slots 1-3 and the layer's start

int db2_driver_init(DbsServer* server) {
  fill_slots(server);
  set_max_default(server);
  initialize_driver_fixed_properties(server);
  db2_set_init_word(&db2_settings.init);
  return 1;
}

// The driver goes first, so that the query layer's start-up receives a record whose driver slots
// and properties are already in place. The driver's return value of 1 is passed on as the level.
extern "C" uint32_t dbs_layer_init(DbsServer* server) {
  uint32_t level = static_cast<uint32_t>(db2_driver_init(server));
  qdb_layer_init(server);
  SQLServerQDBInstall();  // pushed-down SQL statements of the clients
  return level;
}

// Can be repeated after a detach, because the settings, the dialect slots and the buffer size are
// worked out anew. A failing step returns at once and leaves the results of earlier steps in
// place; db2_detach_server is what releases them.
int db2_attach_server(DbsServer* server) {
  db2_read_environment();
  initialize_driver_variable_properties(server);
  set_cursor_slots(server);
  if (alloc_sql_buffer() != 0) return -1;
  g_info.users_path = g_paths[0];
  g_info.groups_path = g_paths[1];
  g_info.storage_path = g_paths[2];
  g_info.storage_param_path = g_paths[3];
  g_info.driver_param_path = g_paths[4];
  g_info.quote = 0;
  g_info.log_mode = dbs_log_mode();
  if (qdb_get_security_info(&g_info) != 0) return -1;  // reported and flushed
  if (env_open() != 0) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  return 0;
}

// The cleanup continues even if closing the environment fails, and only that failure is returned.
// Pointers and sizes are reset so that the accessors report null and 0 until the next attach.
int db2_detach_server(DbsServer*) {
  qdb_remove_security_info(&g_info);
  int result = env_close();
  dbms_close_dump_file();
  al_free(g_sql_buffer);
  g_sql_buffer = nullptr;
  g_sql_size = 0;
  al_free(g_env_text);
  g_env_text = nullptr;
  return result;
}

// Codes 4 and 7 are answered here with the single byte 'Y', without a terminating zero, so the
// caller must supply room for at least one byte and rely on the length. Other codes go to the
// common handler.
int db2_exec_server(DbsServer* server, int32_t code, unsigned char** data, int32_t* length) {
  if (code == 4 || code == 7) {
    (*data)[0] = 'Y';
    *length = 1;
    return 0;
  }
  return dbs_exec_server_common(server, code, data, length);
}

// The driver owns the returned text, which stays valid until detach. An unset or empty DB2INSTANCE
// gives a single space, while "" is returned only when memory runs out; that case is not cached,
// so the next call tries again.
const char* db2_environment_text() {
  if (g_env_text) return g_env_text;
  const char* instance = getvar("DB2INSTANCE");
  std::string text = instance && *instance ? std::string("DB2INSTANCE=") + instance : std::string(" ");
  g_env_text = static_cast<char*>(al_malloc(text.size() + 1));
  if (!g_env_text) return "";
  std::memcpy(g_env_text, text.c_str(), text.size() + 1);
  return g_env_text;
}

char* db2_sql_buffer() { return g_sql_buffer; }
size_t db2_sql_buffer_size() { return g_sql_size; }
Db2Env* db2_env() { return g_env; }

// ---- sessions and connections

Db2Session* db2_session_of(DbsSession* session) {
  return session ? static_cast<Db2Session*>(session->dbms_private) : nullptr;
}

// May return null, for a session that was not opened or a group without an environment. The group
// holder is allocated on first request and zero-filled, and that zero state has to read as
// DB2_CONN_CLOSED for the connect code to open it.
Db2Connection* db2_holder(DbsSession* session, Db2Which which) {
  if (which == Db2Which::Session) {
    Db2Session* ds = db2_session_of(session);
    return ds ? ds->conn : nullptr;
  }
  if (!g_env) return nullptr;
  if (!g_env->group) {
    g_env->group = static_cast<Db2Connection*>(al_calloc(1, sizeof(Db2Connection)));
    if (!g_env->group) db2::set_errno(501);
  }
  return g_env->group;
}

// Returns 0 at once if the connection is already open. On failure the holder is closed again with
// no handle kept, and an error report may have been started, which the caller must finish with
// dbms_end_error as db2_open_session does.
int db2_connect_session(DbsSession* session, Db2Which which) {
  const char* name = session ? session->name : "";
  Db2Connection* holder = db2_holder(session, which);
  if (!holder || !g_env) return -1;
  if (holder->state != DB2_CONN_CLOSED) return 0;
  QdbUserInfo kelo;
  const char* login = nullptr;
  const char* password = nullptr;
  if (which == Db2Which::Session) {
    if (!g_info.user) return -1;
    login = g_info.user->login.c_str();
    password = g_info.user->password;
  } else {
    // The group connection logs on with the entry "kelo" from the users file. A negative result is
    // an error; 1 supplies the login and password; otherwise both stay null and the connect is
    // tried without them.
    int r = qdb_get_user_info(g_info.users_path.c_str(), "kelo", &kelo, nullptr);
    if (r < 0) return -1;
    if (r == 1) {
      login = kelo.login.c_str();
      password = kelo.password;
    }
  }
  const char* database = g_info.group ? g_info.group->name.c_str() : "";
  bool ok = db2_alloc_conn_handle(g_env->henv, &holder->hdbc) == 0;
  if (ok && db2_connect(g_env->henv, holder->hdbc, database, login, password) != 0) {
    db2_free_conn_handle(g_env->henv, holder->hdbc);
    holder->hdbc = 0;
    ok = false;
  }
  // Must come after db2_connect, because for the group connection password points into this
  // structure.
  std::memset(kelo.password, 0, sizeof kelo.password);
  if (ok) {
    db2::debug("\nConnect established ");
    // With autocommit off, work stays pending until db2_transact commits it or rolls it back. The
    // && chains stop at the first option that fails, and the whole connection is then given up
    // instead of being used half configured.
    bool set = db2_set_connect_option(g_env->henv, holder->hdbc, SQL_AUTOCOMMIT, 0) == 0 &&
               db2_set_connect_option(g_env->henv, holder->hdbc, SQL_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED) == 0;
    if (set && (db2_settings.init & DB2_INIT_EXPLAIN))
      set = db2_set_connect_option(g_env->henv, holder->hdbc, SQL_DB2EXPLAIN, 1) == 0;
    // The optimization level is set by an SQL statement rather than a connect option, and is
    // skipped under MVS syntax. With the default level the text is "SET CURRENT QUERY OPTIMIZATION
    // = 0".
    if (set && !(db2_settings.init & DB2_INIT_MVS)) {
      char text[64];
      std::snprintf(text, sizeof text, "SET CURRENT QUERY OPTIMIZATION = %d", db2_settings.opt_level);
      db2::logf(DBS_LOG_SQL, "\nSQL> %s\n", text);
      set = db2_exec_immediate(g_env->henv, holder->hdbc, text, 0, 0) == 0;
    }
    if (!set) {
      // Saved so that the error reported is the one that made the set-up fail, not one left behind
      // by the cleanup calls.
      int32_t code = db2::get_errno();
      db2_disconnect(g_env->henv, holder->hdbc);
      db2_free_conn_handle(g_env->henv, holder->hdbc);
      holder->hdbc = 0;
      db2::set_errno(code);
      ok = false;
    }
  }
  if (!ok) {
    holder->state = DB2_CONN_CLOSED;
    dbms_begin_error(kFile, __LINE__, "DB2 Error");
    db2::mesg("\nCannot open new DB2 connection for session %s", name);
    return -1;
  }
  holder->state = which == Db2Which::Session ? DB2_CONN_SESSION : DB2_CONN_GROUP;
  db2::debug("\nDB2 LOGON to database <%s> user <%s> Connection SUCCESSFUL id %d ", database, login ? login : "",
             static_cast<int>(holder->hdbc));
  return 0;
}

// Does not end a transaction itself, so callers roll back first, as db2_close_session does. A
// connection that is missing or already closed counts as success.
int db2_disconnect_session(DbsSession* session, Db2Which which) {
  Db2Connection* holder = db2_holder(session, which);
  if (!holder || holder->state == DB2_CONN_CLOSED || !g_env) return 0;
  bool ok = db2_disconnect(g_env->henv, holder->hdbc) == 0;
  holder->state = DB2_CONN_CLOSED;
  // The call stands to the left of && so that the handle is freed even when the disconnect has
  // failed.
  ok = db2_free_conn_handle(g_env->henv, holder->hdbc) == 0 && ok;
  holder->hdbc = 0;
  if (!ok) {
    dbms_begin_error(kFile, __LINE__, "DB2 Error");
    db2::mesg("\nError closing DB2 connection for session %s", session ? session->name : "");
    return -1;
  }
  db2::debug("\nDB2 LOGOFF Connection SUCCESSFUL ");
  return 0;
}

// Having no open group connection counts as success. The state word is passed by address so that
// db2_transact can update it.
int db2_group_transact(bool commit) {
  if (!g_env || !g_env->group || g_env->group->state == DB2_CONN_CLOSED) return 0;
  Db2Connection* g = g_env->group;
  return db2_transact(g_env->henv, g->hdbc, commit ? SQL_COMMIT : SQL_ROLLBACK, &g->state);
}

// The group is rolled back only when it is marked dirty and one of its two low state bits is set,
// but an open session connection is rolled back regardless. Both are attempted even if the first
// fails. A null session is accepted and then only the group is handled.
int db2_abort_group_trans(DbsSession* session) {
  int result = 0;
  if (g_env && g_env->group && (g_env->group->state & DB2_CONN_DIRTY) && (g_env->group->state & 0x3)) {
    if (db2_group_transact(false) != 0)
      result = -1;
    else
      db2::debug("\nGroup Transaction Aborted ");
  }
  Db2Session* ds = db2_session_of(session);
  if (ds && ds->conn && ds->conn->state != DB2_CONN_CLOSED && g_env &&
      db2_transact(g_env->henv, ds->conn->hdbc, SQL_ROLLBACK, &ds->conn->state) != 0)
    result = -1;
  return result;
}

// The private structures are allocated once. If the connect fails they stay attached to the
// session, so another open reuses them and db2_close_session frees them.
int db2_open_session(DbsSession* session) {
  if (!session->dbms_private) {
    auto* ds = static_cast<Db2Session*>(al_calloc(1, sizeof(Db2Session)));
    auto* conn = ds ? static_cast<Db2Connection*>(al_calloc(1, sizeof(Db2Connection))) : nullptr;
    if (!conn) {
      al_free(ds);
      db2::set_errno(501);
      return -1;
    }
    ds->conn = conn;
    session->dbms_private = ds;
  }
  if (db2_connect_session(session, Db2Which::Session) != 0) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  return 0;
}

// Rolls back, then closes the cursors, then disconnects, because the cursors' statement handles
// belong to the connection. A failure does not stop the later steps, and the memory is freed in
// any case. Clearing dbms_private makes a second close return 0.
int db2_close_session(DbsSession* session) {
  Db2Session* ds = db2_session_of(session);
  if (!ds) return 0;
  int result = db2_abort_group_trans(session);
  if (db2_close_free_cursors(ds) != 0) result = -1;
  if (db2_disconnect_session(session, Db2Which::Session) != 0) result = -1;
  if (result != 0) dbms_end_error(kFile, __LINE__);
  al_free(ds->conn);
  al_free(ds);
  session->dbms_private = nullptr;
  return result;
}

int db2_exec_session(DbsSession* session, int32_t action) {
  // Only the low byte selects the action: 0x102 is treated as 2.
  const int32_t code = action & 0xff;
  Db2Session* ds = db2_session_of(session);
  if (!ds || !ds->conn || ds->conn->state == DB2_CONN_CLOSED) {
    dbms_begin_error(kFile, __LINE__, "DB2 Error");
    db2::mesg("\nDB action %s cannot be executed DB2 connection does not exist for the session %s", action_name(code),
              session->name);
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  int r = 0;
  switch (code) {
    // Commits the session's own connection only; the group connection is committed through
    // db2_group_transact. An abort, in contrast, rolls back both. In either case the remembered
    // locks are dropped even if the call failed.
    case DBS_D_COMMIT:
      r = db2_transact(-1, ds->conn->hdbc, SQL_COMMIT, &ds->conn->state);
      db2_forget_locks(session);
      break;
    case DBS_D_ABORT:
      r = db2_abort_group_trans(session);
      db2_forget_locks(session);
      break;
    // Nothing is sent, since DB2 begins a transaction implicitly with the first statement when
    // autocommit is off.
    case DBS_D_START:
      return 0;
    default:
      db2::set_errno(215);
      dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_DEC, static_cast<int>(code));
      return -1;
  }
  if (r != 0) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  return 0;
}
