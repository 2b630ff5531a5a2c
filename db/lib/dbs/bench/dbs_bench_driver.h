// The driver framework in a benchmark's own process: memdbms as its layer,
// one session and one table made by direct calls, and a temporary
// installation around the benchmark pairs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/bench/kse_bench.h"

namespace dbsbench {

inline DbsDdColumnEntry column(const char* name, int size, int offset, int type) {
  DbsDdColumnEntry e{};
  std::snprintf(e.name, sizeof e.name, "%s", name);
  e.size = static_cast<uint16_t>(size);
  e.offset = static_cast<uint16_t>(offset);
  e.type = static_cast<uint8_t>(type);
  return e;
}

// Starts the layer (with its MEMDBMS setting), opens one session and makes
// the table (primary key: the first column) with its dictionary for
// company 0. Aborts on failure.
inline DbsSession* start(const char* memdbms, const char* table, std::vector<DbsDdColumnEntry> columns) {
  setenv("MEMDBMS", memdbms, 1);
  dbs_server = &static_server;
  dbs_layer_init(&static_server);
  static_server.data_format[0] = 2;
  dbs_dict_cache_create(&static_server);
  auto* s = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
  s->server = &static_server;
  s->id = dbs_id_alloc(s);
  s->state = DBS_SES_ATTACHED | DBS_SES_OPEN;
  std::snprintf(s->name, sizeof s->name, "bench");
  static_server.sessions = s;
  DbsDdMessage m{};
  std::snprintf(m.table, sizeof m.table, "%s", table);
  m.columns = std::move(columns);
  DbsDdPartsEntry key{};
  key.number = 1;
  key.present = 1;
  key.parts = {0};
  m.indexes.push_back(key);
  if (!dbs_handle_ddinfo(s, &m)) std::abort();
  DbsCursor* c = dbs_get_cursor(s, table, 0, 1);
  int32_t argument = 0;
  if (!c || dbs_exec_table_cursor(c, DBS_T_CREATE_TABLE, &argument) != 0) std::abort();
  dbs_detach_cursor(c->id);
  return s;
}

// EXE_ROW_CNTR by primary key in this process, one request per iteration:
// the keys 0..rows-1 of the table's long first column in a scattered order;
// each answer a row of row_length bytes.
inline void row_cntr_reads(benchmark::State& state, DbsSession* s, const char* table, int rows, int row_length) {
  unsigned char key[4];
  int k = 0;
  for (auto _ : state) {
    DbsRequest r{};
    r.session_id = s->id;
    std::snprintf(r.table, sizeof r.table, "%s", table);
    for (int i = 0; i < 4; ++i) key[i] = static_cast<unsigned char>(static_cast<uint32_t>(k) >> (24 - 8 * i));
    r.data = key;
    r.length = 4;
    if (dbs_exec_read_eq(&r) != 0 || r.length != row_length) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(r.data[10]);
    k = (k + 7919) % rows;
  }
}

// Runs the pairs in a temporary installation (KSE, KSE_TMP, KSE_LOG).
inline int run(int argc, char** argv, const std::vector<ksebench::Pair>& pairs) {
  char pattern[] = "/tmp/kse_dbs_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  for (const char* sub : {"/lib", "/tmp", "/log"}) std::filesystem::create_directories(root + sub);
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (root + "/log").c_str(), 1);
  ksebench::run_pairs(argc, argv, pairs);
  std::filesystem::remove_all(root);
  return 0;
}

}  // namespace dbsbench
