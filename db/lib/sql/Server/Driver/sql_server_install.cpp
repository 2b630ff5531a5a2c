#include "db/lib/sql/Server/Driver/sql_server_install.h"

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/dbs/dbs.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/Server/Driver/sql_schemaserver.h"
#include <new>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/klat/klat.h"

dbs_dd* SQLServerGetDD(const char* name, int company) {
  dbs_dd* dd = dbs_dict_get_dd(nullptr, name, company);
  if (!dd && dbs_errno == 0) dbs_errno = 215;
  return dd;
}

int32_t SQLServerStringLimit() { return dbs_server ? dbs_server->max_column_length : 0; }

int32_t SQLServerMaxTablesJoined() {
  return dbs_server && dbs_server->tables_joined > 0 ? dbs_server->tables_joined : 999;
}

void* dbs_sql_alloc(size_t size, int32_t pool) {
  return mal_allocater(static_cast<int32_t>(size), 0x14, pool, nullptr);
}

void SQLServerRefreshEnvironment() {
  SQLServerEnvironment& env = SQLNetAgentServer::Instance().Environment();
  if (dbs_server) {
    env.serverId = dbs_server->server_id;
    env.floatFormat = dbs_server->data_format[0] ? dbs_server->data_format[0] : 2;
    env.byteOrder = dbs_server->data_format[1] ? dbs_server->data_format[1] : 2;
  }
  env.hasDictionary = [](const char* name, int company) {
    const int32_t saved = dbs_errno;
    const bool found = SQLServerGetDD(name, company) != nullptr;
    dbs_errno = saved;
    return found;
  };
  env.traceOn = [] { return klat_get_state(KLAT_SQL) != 0; };
  env.traceSet = [](int32_t id) { dbs_trace_set_statement(id); };
  env.traceClear = [] { dbs_trace_clear_statement(); };
  env.stop = [] { dbs_shutdown(0); };
}

namespace {

// Memory runs out in the driver: the request's error number, one log
// record, and bad_alloc for the statement's DiagRec ("QP501").
void DriverNewHandler() {
  dbs_errno = 501;
  log_mesg(__FILE__, __LINE__, "Memory", 0, "Out of memory!");
  throw std::bad_alloc();
}

// The driver resource sql_read_ahead: 0 (the default) reads rows only
// while a request is served; 1 reads the next rows of a plain read while
// the client takes the last ones, asking the DBMS between requests (what
// that changes is in the server's notes).
int32_t g_readAhead = 0;

void ReadAhead() {
  SQLNetAgentServer& agent = SQLNetAgentServer::Instance();
  agent.SetReadAhead(g_readAhead != 0);
  agent.ReadAhead();
}

int Handler(unsigned char** data, int32_t* length, int32_t* capacity) {
  // The attach request may have come since the last message.
  SQLServerRefreshEnvironment();
  return SQLNetAgentServerPacketsHandler(data, length, capacity);
}

}  // namespace

// The SQL engine's trace goes to the driver log, whichever of its sections
// is on.
void SQLServerLogWriter(const char* text) { dbs_log_printf(0x3ffff, "%s", text); }

void SQLServerInstallLog() {
  SQL_set_log_writer(SQLServerLogWriter);
  SQL_set_log_opener([]() -> Bool { return dbs_log_mode() > 0 ? True : False; },
                     [] {
                       // A trace asked for with the log off: the log is
                       // started with the QPS section.
                       if (!dbs_server) return;
                       dbs_server->dbslog = 1024;
                       dbs_log_start();
                     });
}

void SQLServerInstall(SQLServerLeaves* leaves) {
  SQLServerInstallLog();
  SQLDatabaseInstance::SetMaxTablesJoined([] { return static_cast<int>(SQLServerMaxTablesJoined()); });
  SQLNetAgentServer::Instance().SetLeaves(leaves);
  SQLServerRefreshEnvironment();
  std::set_new_handler(DriverNewHandler);
  dbs_set_sql_handler(Handler);
  static bool registered = false;  // once per process
  if (!registered) dbs_add_resource("sql_read_ahead", &g_readAhead, AL_RES_INT | AL_RES_ENV, "0", nullptr);
  registered = true;
  dbs_set_idle_handler(ReadAhead);
}

// The driver's answers to the engine's questions about drivers: every
// table is its own. Weak, so that a test program that links a driver layer
// next to the client's stand-in keeps the stand-in's answers.
__attribute__((weak)) kdb_entry* read_driver_for_table(const char*, int) {
  static kdb_entry self{};
  return &self;
}

__attribute__((weak)) int compare_single_spec(const kdb_entry*, const kdb_entry*) { return 0; }
