// The driver's caches and tracing, in this process with memdbms as layer:
// - a read by primary key answered by the row read cache (the same key read
//   again within the refresh time) against SQLite's prepared point select
//   of the same key;
// - EXE_ROW_CNTR by primary key with SQL tracing (0xc0) and statistics on
//   against the same reads with both off;
// - a table's first use in a new driver process from the shared-memory
//   dictionary cache (lookup and process copy) against building it from the
//   DD_INFO_TABLE message (the wire exchange with the client not counted).
// The shared area is made by the manager (bin/shmmgr next to bench/).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbs/bench/dbs_bench_driver.h"
#include "db/lib/dbs/bench/dbs_bench_sqlite.h"
#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/dbs_profile.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/klat/klat.h"

// Six benchmarks form three pairs in one process; main passes the pairs to dbsbench::run and
// afterwards takes down the shared area if a manager was started. Setup is lazy: driver_with_rows
// and shared_area work on their first call and keep the outcome in function-local statics, so
// later benchmarks reuse the same session, table and area. State set through static_server and the
// tracing calls is process-wide and is not reset between benchmarks, which makes their order
// matter.
extern char** environ;

namespace {

constexpr int kRows = 10000;

// Writes the highest byte first, independent of the host's byte order: 4711 is 0x1267 and becomes
// 00 00 12 67.
void put_be32(unsigned char* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
}

// The offsets leave no gaps: 4 + 60 + 4 + 4 gives the 72 bytes used as row size throughout, and
// shared_area appends its extra columns from offset 72.
std::vector<DbsDdColumnEntry> columns() {
  return {dbsbench::column("k", 4, 0, 3), dbsbench::column("name", 60, 4, 6), dbsbench::column("Refcntd", 4, 64, 3),
          dbsbench::column("Refcntu", 4, 68, 3)};
}

// The driver with one session and kRows rows; the table's refresh time
// makes its reads cacheable.
DbsSession* driver_with_rows() {
  static DbsSession* session = [] {
    DbsSession* s = dbsbench::start("", "tbcache", columns());
    DbsCursor* c = dbs_get_cursor(s, "tbcache", 0, 1);
    if (!c) std::abort();
    for (int k = 0; k < kRows; ++k) {
      std::memset(c->row, ' ', 72);
      put_be32(c->row, k);
      std::snprintf(reinterpret_cast<char*>(c->row) + 4, 60, "row %d", k);
      if (dbs_cursor_prepare(c, 1) != 0 || dbms_exec_row(c, 22, 0) != 0) std::abort();
    }
    dbs_detach_cursor(c->id);
    c->table->dd->refresh_time = 3600;
    return s;
  }();
  return session;
}

void BM_cached_read(benchmark::State& state) {
  DbsSession* s = driver_with_rows();
  DbsCursor* c = dbs_get_cursor(s, "tbcache", 0, 1);
  if (!c || dbs_cursor_prepare(c, 1) != 0) {
    state.SkipWithError("no cursor");
    return;
  }
  for (auto _ : state) {
    // The key is placed anew each round because the row buffer carries the key in and the row out.
    put_be32(c->row, 4711);
    if (dbms_exec_row(c, 13 | 0x100, 0) != 0) {
      // SkipWithError does not leave a range-based loop by itself, so the break is required.
      state.SkipWithError("read failed");
      break;
    }
    // Byte 10 lies inside the name, which starts at 4: for "row 4711" it is the first '1'.
    benchmark::DoNotOptimize(c->row[10]);
  }
  dbs_detach_cursor(c->id);
}

void BM_sqlite_same_key(benchmark::State& state) {
  // Created before the loop, so filling the peer is not timed.
  dbsbench::SqlitePeer peer(kRows);
  unsigned char row[72];
  for (auto _ : state) {
    if (!peer.read(4711, row)) {
      state.SkipWithError("select failed");
      break;
    }
    benchmark::DoNotOptimize(row[10]);
  }
}

// Both variants run this same loop, so their ratio shows only the cost of tracing and statistics.
void row_cntr(benchmark::State& state) { dbsbench::row_cntr_reads(state, driver_with_rows(), "tbcache", kRows, 72); }

// Has to run before BM_row_cntr_traced: nothing here switches tracing off again, so a later plain
// run would be traced too.
void BM_row_cntr_plain(benchmark::State& state) { row_cntr(state); }

// Tracing 0xc0 into a trace file and statistics with a long interval.
void BM_row_cntr_traced(benchmark::State& state) {
  driver_with_rows();
  static const bool traced = [] {
    klat_initiate();
    klat_file_name((std::string(getenv("KSE_TMP")) + "/bench.trace").c_str());
    klat_set_state(KLAT_SQL, 0xc0);
    dbs_sql_trace_switch();
    // Static because the server record keeps bare pointers into these strings.
    static std::string name = "stat", path = std::string(getenv("KSE_TMP")) + "/stat.log";
    static_server.statistics_name = name.c_str();
    static_server.statistics_log_name = path.data();
    static_server.statistics_interval = 3600;
    return dbs_stat_open() == 0;
  }();
  if (!traced) {
    state.SkipWithError("tracing and statistics not on");
    return;
  }
  row_cntr(state);
}

// ---- the shared dictionary cache -------------------------------------------

pid_t manager = -1;
DbsDdMessage shm_message;
// Kept for main, which removes the objects by name; an empty name means it could not be determined
// and is skipped.
std::string area_name, control_name;

// A failure is remembered as well: both dictionary benchmarks then skip instead of starting a
// second manager.
bool shared_area() {
  static const bool ready = [] {
    char self[PATH_MAX] = {};
    // readlink adds no NUL; the size less one leaves the last zero of the buffer as terminator.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
    std::string bin = self;
    // Strips the program name, then its directory: /x/bench/prog becomes /x/bench, then /x, giving
    // /x/bin/shmmgr.
    bin = bin.substr(0, bin.rfind('/'));
    bin = bin.substr(0, bin.rfind('/')) + "/bin/shmmgr";
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The manager's standard output becomes the pipe, on which it reports that the area exists.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {bin.data(),
                    const_cast<char*>("create"),
                    const_cast<char*>("-f"),
                    const_cast<char*>("-s"),
                    const_cast<char*>("268435456"),
                    nullptr};
    const int spawned = posix_spawn(&manager, bin.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read below would never see end of file if the
    // manager exits silently.
    close(out[1]);
    char line[16] = {};
    // Blocks until the manager has reported, so link_shm is not tried before the area is there.
    const bool created = spawned == 0 && read(out[0], line, 7) == 7 && std::strncmp(line, "created", 7) == 0;
    close(out[0]);
    char name[600];
    // Fetched before the failure return, so that main can also clean up after a partial start.
    if (shm_area_name(name, sizeof name)) area_name = name;
    if (shm_control_name(name, sizeof name)) control_name = name;
    if (!created || link_shm() != 0) return false;
    DbsSession* s = driver_with_rows();
    static std::string user = "bench user";
    static_server.user_text = user.data();
    static_server.use_shm_info = 1;
    static_server.shm_max_dd_cache_size = 0;
    std::snprintf(shm_message.table, sizeof shm_message.table, "tbshm");
    shm_message.columns = columns();
    for (int i = 0; i < 20; ++i) {
      char name[9];
      // col00 to col19 take 8 bytes each behind the first four columns: col19 starts at 72 + 152 =
      // 224 and the row ends at 232.
      std::snprintf(name, sizeof name, "col%02d", i);
      shm_message.columns.push_back(dbsbench::column(name, 8, 72 + 8 * i, 6));
    }
    DbsDdPartsEntry key{};
    key.number = 1;
    key.present = 1;
    key.parts = {0};
    shm_message.indexes.push_back(key);
    const dbs_dd* dd = dbs_handle_ddinfo(s, &shm_message);
    return dd && dbs_shm_dd_store(dd) == 0;
  }();
  return ready;
}

// Takes the dictionary out of the process cache so that the next round is a first use again; both
// benchmarks time this step alike.
void forget(dbs_dd* dd) {
  if (dd) dbs_dict_cache_unlink(dd);
}

void BM_first_use_from_shared_cache(benchmark::State& state) {
  if (!shared_area()) {
    state.SkipWithError("no shared area");
    return;
  }
  DbsSession* s = driver_with_rows();
  for (auto _ : state) {
    dbs_dd* dd = dbs_shm_dd_find(s, "tbshm", 0);
    if (!dd) {
      state.SkipWithError("not found");
      break;
    }
    forget(dd);
  }
}

// Needs shared_area although it reads nothing from the area, because that call fills shm_message;
// both sides thus produce the same table.
void BM_first_use_from_dd_info(benchmark::State& state) {
  if (!shared_area()) {
    state.SkipWithError("no shared area");
    return;
  }
  DbsSession* s = driver_with_rows();
  for (auto _ : state) {
    dbs_dd* dd = dbs_handle_ddinfo(s, &shm_message);
    if (!dd) {
      state.SkipWithError("build failed");
      break;
    }
    forget(dd);
  }
}

BENCHMARK(BM_cached_read);
BENCHMARK(BM_sqlite_same_key);
BENCHMARK(BM_row_cntr_plain);
BENCHMARK(BM_row_cntr_traced);
BENCHMARK(BM_first_use_from_shared_cache);
BENCHMARK(BM_first_use_from_dd_info);

}  // namespace

int main(int argc, char** argv) {
  // Benchmarks are named here by string, so renaming a function means changing its entry too.
  const int result = dbsbench::run(
      argc, argv,
      {{"read by primary key from the row cache / SQLite point select of the same key", "BM_cached_read",
        "BM_sqlite_same_key", 1.0},
       {"EXE_ROW_CNTR with tracing 0xc0 and statistics / both off", "BM_row_cntr_traced", "BM_row_cntr_plain", 1.1},
       {"first use of a table from the shared dictionary cache / from DD_INFO_TABLE", "BM_first_use_from_shared_cache",
        "BM_first_use_from_dd_info", 1.0}});
  // Stays -1 when no dictionary benchmark ran. Otherwise this process unlinks first, the names are
  // removed, and waitpid collects the ended manager so that no zombie remains.
  if (manager > 0) {
    unlink_shm();
    if (!area_name.empty()) shm_unlink(area_name.c_str());
    if (!control_name.empty()) shm_unlink(control_name.c_str());
    kill(manager, SIGTERM);
    waitpid(manager, nullptr, 0);
  }
  return result;
}
