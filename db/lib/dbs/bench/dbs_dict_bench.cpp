// EXE_ROW_CNTR by primary key in this process (dictionary lookup, cursor
// attach and detach, key placement, memdbms's row engine and the reply row)
// against SQLite's prepared point select on an in-memory table of the same
// rows; prints the median ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbs/bench/dbs_bench_driver.h"
#include "db/lib/dbs/bench/dbs_bench_sqlite.h"
#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_int.h"

namespace {

constexpr int kRows = 10000;

void put_be32(unsigned char* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
}

// The driver with one session and a table of kRows rows (key k, a 60-byte
// name, the two reference counters).
DbsSession* driver_with_rows() {
  static DbsSession* session = [] {
    DbsSession* s = dbsbench::start("", "tbbench",
                                    {dbsbench::column("k", 4, 0, 3), dbsbench::column("name", 60, 4, 6),
                                     dbsbench::column("Refcntd", 4, 64, 3), dbsbench::column("Refcntu", 4, 68, 3)});
    DbsCursor* c = dbs_get_cursor(s, "tbbench", 0, 1);
    if (!c) std::abort();
    for (int k = 0; k < kRows; ++k) {
      std::memset(c->row, ' ', 72);
      put_be32(c->row, k);
      std::snprintf(reinterpret_cast<char*>(c->row) + 4, 60, "row %d", k);
      if (dbs_cursor_prepare(c, 1) != 0 || dbms_exec_row(c, 22, 0) != 0) std::abort();
    }
    dbs_detach_cursor(c->id);
    return s;
  }();
  return session;
}

void BM_row_cntr_in_process(benchmark::State& state) {
  dbsbench::row_cntr_reads(state, driver_with_rows(), "tbbench", kRows, 72);
}

void BM_sqlite_point_select(benchmark::State& state) {
  dbsbench::SqlitePeer peer(kRows);
  unsigned char row[72];
  int k = 0;
  for (auto _ : state) {
    if (!peer.read(k, row)) {
      state.SkipWithError("select failed");
      break;
    }
    benchmark::DoNotOptimize(row[10]);
    k = (k + 7919) % kRows;
  }
}

BENCHMARK(BM_row_cntr_in_process);
BENCHMARK(BM_sqlite_point_select);

}  // namespace

int main(int argc, char** argv) {
  return dbsbench::run(argc, argv,
                       {{"EXE_ROW_CNTR by primary key in process / SQLite prepared point select",
                         "BM_row_cntr_in_process", "BM_sqlite_point_select", 2.0}});
}
