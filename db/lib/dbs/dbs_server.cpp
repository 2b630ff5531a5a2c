// Server attach, detach and system requests: the executors of ATT_SERVER,
// DET_SERVER and EXE_SYSTEM, the system codes every DBMS layer shares, and
// the wrappers through which the framework calls the server slots.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_profile.h"
#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "logic/lib/mb/vss_charset.h"
#include "logic/lib/mb/vss_error.h"

namespace {

const char kFile[] = "dbs_server.cpp";

constexpr int32_t kSqlProtocol = 3;
constexpr int32_t kClientVersion = 640;

char* copy_text(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(al_malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

bool shm_is_linked = false;

// The query processor's entry points, named by the driver entry.
DbsQueryEntries query_entries;

int32_t read_be32(const unsigned char* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

// The resources the layer names for profiling and statistics: the value
// (a double) under the name, the log file under "<name>_name"; a change of
// either configures the feature again. Added once per process.
void add_measurement_resources(DbsServer* s) {
  static bool added = false;
  if (added) return;
  added = true;
  struct Item {
    const char* name;
    double* value;
    char** log_name;
    int (*on_change)();
  };
  const Item items[] = {{s->profile_name, &s->profile_threshold, &s->profile_log_name, dbs_profile_open},
                        {s->statistics_name, &s->statistics_interval, &s->statistics_log_name, dbs_stat_open}};
  static std::string log_names[2];
  for (size_t i = 0; i < 2; ++i) {
    const Item& item = items[i];
    if (!item.name || !*item.name) continue;
    log_names[i] = std::string(item.name) + "_name";
    const uint32_t flags = AL_RES_ENV | AL_RES_MUTABLE;
    dbs_add_resource(item.name, item.value, AL_RES_DOUBLE | flags, "-1.0", item.on_change);
    dbs_add_resource(log_names[i].c_str(), item.log_name, AL_RES_STRING | flags, item.name, item.on_change);
  }
}

// Reports of the text layer: logged; a fatal one while the server is
// attached stops the driver.
int text_layer_error(int severity, const char* text) {
  log_mesg(kFile, __LINE__, "VSS", 0, "%s", text ? text : "");
  if (severity == VSS_FATAL && dbs_server && (dbs_server->state & DBS_SRV_ATTACHED)) dbs_shutdown(-1);
  return severity - 1;
}

}  // namespace

int dbs_is_sql_driver() { return (dbs_server->driver_properties & DBS_PROP_SQL) != 0; }
int dbs_client_format_differs() { return dbs_server->data_format[0] != 2; }
const char* user_name() { return "kelo"; }

int dbms_attach_server(DbsServer* server) {
  return server->slot.attach_server ? server->slot.attach_server(server) : 0;
}

int dbms_detach_server(DbsServer* server) {
  if (server->slot.detach_server) server->slot.detach_server(server);
  if (shm_is_linked) {
    unlink_shm();
    shm_is_linked = false;
  }
  return 0;
}

void dbs_set_query_entries(const DbsQueryEntries& entries) { query_entries = entries; }
const DbsQueryEntries& dbs_query_entries() { return query_entries; }

int dbs_attach_server(DbsRequest* r) {
  DbsServer* s = dbs_server;
  // The query processor starts at step 14 and follows its trace resource
  // from step 5: a driver built without it does not attach at all.
  if (!query_entries.start || !query_entries.trace_changed || !query_entries.close_table_queries) {
    log_mesg(kFile, __LINE__, "attach", 0,
             "The driver has no query processor: its entry named none (dbs_set_query_entries) before the attach");
    dbs_errno = DBS_E_INTERNAL;
    return -1;
  }
  // 1. A fault leaves a core dump instead of the emergency handlers.
  if (getvar("CORE") != nullptr) reset_emergency();
  // 2. Shared memory, when the installation has it.
  if (!shm_is_linked) shm_is_linked = link_shm_nolog() == 0 && shm_linked();
  if (!shm_is_linked && (dbs_level_word() & DBS_LEVEL_AUDIT)) {
    log_mesg(kFile, __LINE__, "Shared memory", 0, "Shared memory not linked in link_shm()\n");
    dbs_errno = DBS_E_NO_SHM;
    return -1;
  }
  // 3. The client's attach data.
  s->server_id = r->server_id;
  al_free(s->user_text);
  s->user_text = copy_text(r->user_text);
  if (!s->user_text) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  std::snprintf(s->client_name, sizeof s->client_name, "%s", r->client_name);
  s->data_format[0] = r->data_format[0];
  s->data_format[1] = r->data_format[1];
  s->sql_protocol = r->sql_protocol;
  s->pid = static_cast<int32_t>(getpid());
  // 4. Protocol.
  if (r->sql_protocol != kSqlProtocol) {
    log_mesg(kFile, __LINE__, "version", 0, "Different SQL protocol versions of client (%d) and server (%d)",
             r->sql_protocol, kSqlProtocol);
    dbs_errno = DBS_E_VERSION;
    return -1;
  }
  // 5-7. Resources, their change callbacks, the layer's profiling and
  // statistics resources, and the resource files.
  dbs_set_resource_mutfun("xq_sql_trace", query_entries.trace_changed);
  dbs_set_resource_mutfun("dbslog", dbs_log_start);
  add_measurement_resources(s);
  dbs_set_resources();
  // 8. Character set of the text layer.
  if (VSSsetlocale(s->locale && *s->locale ? s->locale : "ISO-8859-1", text_layer_error) < 0) {
    dbs_errno = DBS_E_LOCALE;
    return -1;
  }
  // 9. Session settings.
  s->session_schedule = static_cast<unsigned char>(s->kdb_max_session_schedule > 0 ? s->kdb_max_session_schedule : 3);
  if (s->kdb_max_sessions > 0) s->max_sessions = s->kdb_max_sessions;
  // 10. The driver log.
  dbs_log_start();
  // 11. The key fill byte of the conversions and the dictionary cache.
  dbs_data_set_fill(s->key_fill_byte);
  if (dbs_dict_cache_create(s) != 0) return -1;
  // 12. The layer's attach.
  if (dbms_attach_server(s) < 0) {
    if (dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
    return -1;
  }
  // 13. Profiling and statistics as their resources say. A log that cannot
  // be opened is logged and leaves the feature off; the attach goes on and
  // its answer is not that code.
  if (dbs_profile_open() != 0 || dbs_stat_open() != 0) {
    if (dbs_errno == 0) dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  dbs_errno = 0;
  // 14. The query processor; the tracing wrappers of the layer's cursor
  // slots while their trace category is on.
  query_entries.start();
  dbs_sql_trace_attach();
  // 15. Resources in the DEBUG section.
  dbs_log_resources();
  // 16. Attached; the reply.
  s->state |= DBS_SRV_ATTACHED;
  r->level = static_cast<int32_t>(dbs_level_word());
  r->pid = s->pid;
  r->max_sessions = s->max_sessions;
  r->schedule = s->session_schedule;
  r->sql_protocol = kSqlProtocol;
  // 17. Company-number data for the client's environment.
  if (dbs_compnr_lookup(r->compnr_env) != 0) {
    if (dbs_errno == 0) dbs_errno = DBS_E_NO_COMPNR;
    return -1;
  }
  return 0;
}

int dbs_detach_server(DbsServer* s) {
  dbs_debug_printf("\nIn detach server ");
  if (!(s->state & DBS_SRV_ATTACHED)) return 0;
  while (DbsSession* session = s->sessions) {
    if (dbs_session_to_pool(session) != 0) return -1;
    if (close_session(session) != 0) return -1;
  }
  while (DbsSession* session = s->free_sessions)
    if (close_session(session) != 0) return -1;
  dbms_detach_server(s);
  // Every session is closed: nothing refers to a dictionary any more.
  dbs_dict_cache_destroy(s);
  dbs_shm_dd_detach();
  dbs_profile_close();
  dbs_stat_close();
  s->state &= ~DBS_SRV_ATTACHED;
  al_free(s->compnr_env);
  al_free(s->user_text);
  s->compnr_env = nullptr;
  s->user_text = nullptr;
  return 0;
}

int dbs_exec_system(DbsRequest* r) {
  DbsServer* s = dbs_server;
  if (!s->slot.exec_server) return 0;
  return s->slot.exec_server(s, r->code, &r->data, &r->length);
}

int dbs_exec_server_common(DbsServer*, int32_t code, unsigned char** data, int32_t* length) {
  switch (code) {
    case 1: {
      char text[DBS_DATA_AREA + 1];
      std::memcpy(text, *data, static_cast<size_t>(*length));
      text[*length] = '\0';
      al_disable_log_mesg();
      const int result = dbs_update_resources(text);
      al_enable_log_mesg();
      if (result != 0) {
        // putenv keeps the text itself: it must outlive the request.
        char* copy = copy_text(text);
        if (copy) putenv(copy);
      }
      *length = 0;
      return 0;
    }
    case 5: {
      const int32_t version = *length >= 4 ? read_be32(*data) : -1;
      if (version != kClientVersion) {
        log_mesg(kFile, __LINE__, "version", 0, "Different versions of client (%d) and server (%d)", version,
                 kClientVersion);
        dbs_errno = DBS_E_VERSION;
        return -1;
      }
      return 0;
    }
    case 6: {
      // A length byte, the driver name, then arguments separated by byte 1.
      if (*length < 1) return 0;
      const int32_t name_length = (*data)[0];
      int32_t at = 1 + name_length;
      while (at < *length) {
        int32_t end = at;
        while (end < *length && (*data)[end] != 1) ++end;
        if (end > at) {
          auto* copy = static_cast<char*>(al_malloc(static_cast<size_t>(end - at) + 1));
          if (copy) {
            std::memcpy(copy, *data + at, static_cast<size_t>(end - at));
            copy[end - at] = '\0';
            if (std::strchr(copy, '=') != nullptr)
              putenv(copy);  // the environment keeps the text
            else
              al_free(copy);
          }
        }
        at = end + 1;
      }
      *length = 0;
      return 0;
    }
    case 8:
      if (*length < 8) {
        dbs_errno = DBS_E_BADARG;
        *length = 0;
        return -1;
      }
      {
        char table[9] = {};
        std::memcpy(table, *data, 8);
        dbs_shm_dd_invalidate(0, table);
      }
      *length = 0;
      return 0;
    case 9: {
      const int32_t which = *length >= 4 ? read_be32(*data) : 0;
      (*data)[0] = '\0';
      char text[257] = "";
      dbs_system_info(which, text, sizeof text);
      const size_t n = std::strlen(text);
      std::memcpy(*data, text, n + 1);
      *length = static_cast<int32_t>(n);
      return 0;
    }
    default: return 0;
  }
}
