// Company-number data in the driver: the SEND_COMPNR reader and the
// attach-time lookup of the client's map environment. The mappings, their
// wire form and the map shared by the processes of an installation are the
// company-number module of the database client (db/lib/dbc/kdb_compnr.h);
// the driver only decides when to use them.
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Makes the environment the server's; false when memory ran out.
bool keep_environment(const char* environment) {
  const size_t n = std::strlen(environment) + 1;
  auto* copy = static_cast<char*>(al_malloc(n));
  if (!copy) return false;
  std::memcpy(copy, environment, n);
  al_free(dbs_server->compnr_env);
  dbs_server->compnr_env = copy;
  return true;
}

// The received mappings in the driver log (DEBUG section, with DICT on).
void dump_mappings() {
  if ((dbs_log_mode() & (DBS_LOG_DEBUG | DBS_LOG_DICT)) != (DBS_LOG_DEBUG | DBS_LOG_DICT)) return;
  dbs_log_lock(2);
  dbs_debug_printf("\nUsed company number mappings:");
  for (int i = 0; i < compnr_mapping_count(); ++i) {
    const CompnrMapping* m = compnr_mapping_at(i);
    dbs_debug_printf("\n\t-- spec: '%s'", compnr_mapping_name(i));
    dbs_debug_printf("\n\t   Logic to Physic:");
    for (int p = 0; p < compnr_pair_count(m); ++p) {
      int physical = 0;
      const int logical = compnr_pair(m, p, &physical);
      dbs_debug_printf("\n\t\t%03d --> %03d", logical, physical);
    }
    dbs_debug_printf("\n\t   Physic to Logic:");
    for (int p = 0; p < compnr_physical_count(m); ++p) {
      const int16_t* logicals = nullptr;
      int count = 0;
      dbs_debug_printf("\n\t\t%03d <--", compnr_physical(m, p, &logicals, &count));
      for (int l = 0; l < count; ++l) dbs_debug_printf(" %03d", logicals[l]);
    }
  }
  dbs_log_lock(0);
}

}  // namespace

void dbs_read_compnr(DbsRequest* r, AlStream* in) {
  char peer[64];
  std::snprintf(peer, sizeof peer, "the client of %s", dbs_request_tag());
  // Mappings already in use stay: a later SEND_COMPNR is read and checked
  // so the stream stays in step, and its mappings are not used.
  const bool in_use = dbs_server->compnr_env != nullptr;
  if (compnr_receive(in, peer, !in_use) != 0) {
    // The message broke off somewhere inside: the rest of it cannot be
    // told from the next request, so the request counts as cut off.
    dbs_errno = kdb_errno != 0 ? kdb_errno : DBS_E_INTERNAL;
    in->flags |= AL_S_ERROR;
    return;
  }
  if (dbs_server->compnr_env) return;
  const char* environment = compnrGetEnv();
  std::snprintf(r->compnr_env, sizeof r->compnr_env, "%s", environment);
  if (!keep_environment(environment)) {
    dbs_errno = DBS_E_NOMEM;
    return;
  }
  dump_mappings();
}

int dbs_compnr_lookup(const char* environment) {
  if (dbs_server->compnr_env) return 0;
  if (dbs_server->use_shm_info == 0 || compnrInit(environment) != 0) return -1;
  if (!keep_environment(environment)) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  return 0;
}
