// Driver round trips of the database client (EXE_SYSTEM code 9, driver
// information) through kdb_request: to the fake driver as a program over a
// named pipe against a bare Unix socketpair ping-pong with the same bytes,
// and to the fake driver as a library in-process against a direct call of
// the driver's request function on memory streams. Row work: 100,000
// buffered inserts and a commit through the in-process driver keeping its
// tables in SQLite in memory, against the same rows inserted with SQLite's
// C API in one transaction; reads by key through the driver program
// against a socketpair ping-pong of the same request and reply sizes;
// delayed-lock images (put_dlock_row) against std::unordered_map inserts
// (keyed by the row's key, and by the CRC-32 the images are hashed by).
// Prints the median ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/crypt/al_crc32.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "test/bench/kse_bench.h"
#include "test/peers/dbdrv/dbdrv.h"

namespace {

// The request and reply bytes of one information request.
constexpr unsigned char kRequest[] = {7, 0, 0, 0, 9, 0, 4, 0, 0, 0, 9};
constexpr unsigned char kReply[] = {0, 6, 'i', 'n', 'f', 'o', ' ', '9', 0, 0, 0, 0};

using ksebench::read_all;

bool write_all(int fd, const void* buffer, size_t size) {
  auto* p = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void BM_bare_socketpair(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    unsigned char request[sizeof kRequest];
    while (read_all(sv[1], request, sizeof request) && write_all(sv[1], kReply, sizeof kReply)) {
    }
    _exit(0);
  }
  close(sv[1]);
  unsigned char reply[sizeof kReply];
  for (auto _ : state) {
    if (!write_all(sv[0], kRequest, sizeof kRequest) || !read_all(sv[0], reply, sizeof reply)) {
      state.SkipWithError("bare ping-pong failed");
      break;
    }
  }
  close(sv[0]);
  waitpid(child, nullptr, 0);
}

// The fake driver's request function called directly on memory streams:
// the same request bytes in, the same reply bytes out, no link and no
// client around it.
void BM_direct_call(benchmark::State& state) {
  unsigned char request[sizeof kRequest];
  std::memcpy(request, kRequest, sizeof request);
  AlStream* in = sopenFixedByteArray(request, sizeof request, "r");
  AlStream* out = sopenVariableByteArray("w+", 64, 0);
  unsigned char reply[sizeof kReply];
  for (auto _ : state) {
    sseek(in, 0, 0);
    sseek(out, 0, 0);
    if (dbdrv_serve(in, out) != 0) {
      state.SkipWithError("direct call failed");
      break;
    }
    void* data = nullptr;
    int32_t length = 0;
    getByteArrayProperties(out, &data, &length);
    std::memcpy(reply, data, sizeof reply);
    benchmark::DoNotOptimize(reply);
  }
  sclose(in);
  sclose(out);
}

void round_trips(benchmark::State& state, const char* driver) {
  kdb_forget();
  kdb_tabledef_forget();
  ipc_info_forget();
  std::ofstream(std::string(get_kse()) + "/lib/tabledef" + get_release()) << "*:*:" << driver << "\n";
  if (kdb_logon("bench") != 0) {
    state.SkipWithError("logon failed");
    return;
  }
  const int id = kdb_start_session("bench");
  kdb_entry_list list;
  _kdb_session* session = nullptr;
  _kdb_server* server = nullptr;
  if (client_get_tabledef("tdsls400", 0, &list) != 0 ||
      kdb_sql_get_server(&list.entries[0], id, &session, &server) != 0) {
    state.SkipWithError("attach failed");
    return;
  }
  char answer[32];
  for (auto _ : state) {
    if (kdb_get_db_system_info(1, 9, answer, sizeof answer) != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  kdb_logoff();
  kdb_forget();
}

void BM_kdb_request_pipe(benchmark::State& state) { round_trips(state, "db2drv"); }
void BM_kdb_request_in_process(benchmark::State& state) { round_trips(state, "db2lib"); }

// ---- Row work ----------------------------------------------------------------

constexpr int kInserts = 100000;
constexpr int kReads = 10000;
constexpr int kImages = 1000000;

struct Orders {
  int trans = 0;
  kdb_cursor* handle = nullptr;
  std::vector<unsigned char> row;
  const dd_table* table = nullptr;
};

bool open_orders(Orders& o, const char* driver) {
  kdb_forget();
  kdb_tabledef_forget();
  ipc_info_forget();
  std::ofstream(std::string(get_kse()) + "/lib/tabledef" + get_release()) << "*:*:" << driver << "\n";
  kdb_set_refs_off(1);
  if (kdb_logon("bench") != 0) return false;
  o.trans = kdb_start_session("bench");
  o.table = ddtable("tdsls400");
  if (!o.table) return false;
  o.row.assign(static_cast<size_t>(o.table->int_len) + 2, 0);
  std::memcpy(o.row.data(), o.table->default_row, static_cast<size_t>(o.table->int_len));
  return kdb_open_row(&o.handle, "tdsls400", 0, o.row.data(), o.trans) == 0;
}

// The column is looked up once: a lookup by name in the timed loops would
// weigh more than the row actions measured.
void set_orno(Orders& o, int32_t orno) {
  static const int offset = ddcolumn("tdsls400.orno")->offset;
  for (int i = 0; i < 4; ++i) o.row[static_cast<size_t>(offset + i)] = static_cast<unsigned char>(orno >> (24 - 8 * i));
}

void BM_buffered_inserts(benchmark::State& state) {
  setenv("DBDRV_DB", ":memory:", 1);
  Orders o;
  if (!open_orders(o, "db2lib")) {
    state.SkipWithError("logon failed");
    return;
  }
  int32_t next = 1;
  for (auto _ : state) {
    for (int i = 0; i < kInserts; ++i) {
      set_orno(o, next++);
      if (kdb_exec_row(o.handle, DB_INSERT_BUFFERED, 0, 0) != 0) state.SkipWithError("insert failed");
    }
    if (kdb_exec_db(TRANS_COMMIT, o.trans) != 0) state.SkipWithError("commit failed");
  }
  kdb_logoff();
  kdb_forget();
  unsetenv("DBDRV_DB");
}

// The same rows with SQLite alone, in a table of the layout the driver
// keeps: a column per stored column (integers INTEGER, single texts TEXT
// without trailing blanks, the rest BLOB), the primary key over key 1.
void BM_sqlite_inserts(benchmark::State& state) {
  const dd_table* t = ddtable("tdsls400");
  std::vector<unsigned char> row(t->default_row, t->default_row + t->int_len);
  std::vector<const dd_column*> columns;
  for (int i = 0; i < t->ncolumns; ++i) {
    const dd_column& c = t->columns[i];
    if (c.type == DD_TYPE_C || (c.flags & DD_COL_NOT_STORED) || c.offset >= t->real_len) continue;
    columns.push_back(&c);
  }
  auto integer = [](const dd_column* c) { return (c->depth <= 1) && c->size <= 4 && c->type != DD_TYPE_F && c->type != DD_TYPE_S && c->type != DD_TYPE_M; };
  auto text = [](const dd_column* c) { return c->depth <= 1 && (c->type == DD_TYPE_S || c->type == DD_TYPE_M); };
  std::string create = "CREATE TABLE orders (", insert = "INSERT INTO orders VALUES (";
  const dd_column* orno = ddcolumn("tdsls400.orno");
  for (size_t i = 0; i < columns.size(); ++i) {
    const char* dot = std::strchr(columns[i]->name, '.');
    create += std::string(i ? ", " : "") + "\"" + (dot ? dot + 1 : columns[i]->name) + "\"" +
              (integer(columns[i]) ? " INTEGER" : text(columns[i]) ? " TEXT" : " BLOB");
    insert += i ? ", ?" : "?";
  }
  create += ", PRIMARY KEY (orno))";
  insert += ")";
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
  int64_t next = 1;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kInserts; ++i) {
      const int64_t key = next++;
      for (int k = 0; k < 4; ++k) row[static_cast<size_t>(orno->offset + k)] = static_cast<unsigned char>(key >> (24 - 8 * k));
      for (size_t c = 0; c < columns.size(); ++c) {
        const dd_column* col = columns[c];
        const unsigned char* p = row.data() + col->offset;
        const int index = static_cast<int>(c + 1);
        if (integer(col)) {
          int64_t v = 0;
          for (int k = 0; k < col->size; ++k) v = (v << 8) | p[k];
          sqlite3_bind_int64(st, index, v);
        } else if (text(col)) {
          int n = col->size;
          while (n > 0 && p[n - 1] == ' ') --n;
          sqlite3_bind_text(st, index, reinterpret_cast<const char*>(p), n, SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_blob(st, index, p, col->size, SQLITE_TRANSIENT);
        }
      }
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_reads_by_key(benchmark::State& state) {
  setenv("DBDRV_DB", ":memory:", 1);
  Orders o;
  if (!open_orders(o, "db2drv")) {
    state.SkipWithError("logon failed");
    return;
  }
  set_orno(o, 1);
  kdb_exec_row(o.handle, DB_INSERT, 0, 0);
  kdb_exec_db(TRANS_COMMIT, o.trans);
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      set_orno(o, 1);
      if (kdb_exec_row(o.handle, DB_EQ, 0, 0) != 0) state.SkipWithError("read failed");
    }
  }
  kdb_logoff();
  kdb_forget();
  unsetenv("DBDRV_DB");
}

// A request of the read's size (type, session, name, company, argument,
// key) and a reply of the row's size, over a socketpair.
void BM_read_ping_pong(benchmark::State& state) {
  const dd_table* t = ddtable("tdsls400");
  const size_t request = 1 + 4 + 9 + 2 + 4 + 2 + 4, reply = 2 + static_cast<size_t>(t->real_len) + 4;
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    std::vector<unsigned char> in(request), out(reply);
    while (read_all(sv[1], in.data(), in.size()) && write_all(sv[1], out.data(), out.size())) {
    }
    _exit(0);
  }
  close(sv[1]);
  std::vector<unsigned char> in(reply), out(request);
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      if (!write_all(sv[0], out.data(), out.size()) || !read_all(sv[0], in.data(), in.size())) {
        state.SkipWithError("ping-pong failed");
        break;
      }
    }
  }
  close(sv[0]);
  waitpid(child, nullptr, 0);
}

void BM_put_dlock_row(benchmark::State& state) {
  Orders o;
  if (!open_orders(o, "db2lib")) {
    state.SkipWithError("logon failed");
    return;
  }
  kdb_int_cursor* c = nullptr;
  if (kdb_get_internal_cursor(&c, o.handle, 0) != 0) {
    state.SkipWithError("cursor failed");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kImages; ++i) {
      set_orno(o, i + 1);
      if (put_dlock_row(c, o.row.data()) < 0) state.SkipWithError("put failed");
    }
    state.PauseTiming();
    kdb_exec_db(TRANS_ABORT, o.trans);  // the period ends
    state.ResumeTiming();
  }
  kdb_logoff();
  kdb_forget();
}

void BM_unordered_map_inserts(benchmark::State& state) {
  const dd_table* t = ddtable("tdsls400");
  std::vector<unsigned char> row(t->default_row, t->default_row + t->real_len);
  for (auto _ : state) {
    std::unordered_map<int32_t, std::vector<unsigned char>> images;
    for (int i = 0; i < kImages; ++i) images.emplace(i + 1, row);
    benchmark::DoNotOptimize(images);
    state.PauseTiming();
    images.clear();
    state.ResumeTiming();
  }
}

// The same map keyed by the CRC-32 of each image's 4-byte key, as the
// delayed-lock index hashes it: its buckets are taken in no order, as the
// index's are, instead of one after the other for keys 1, 2, 3, ...
void BM_unordered_map_crc_inserts(benchmark::State& state) {
  const dd_table* t = ddtable("tdsls400");
  std::vector<unsigned char> row(t->default_row, t->default_row + t->real_len);
  for (auto _ : state) {
    std::unordered_map<uint32_t, std::vector<unsigned char>> images;
    for (int i = 0; i < kImages; ++i) {
      const unsigned char key[4] = {static_cast<unsigned char>((i + 1) >> 24), static_cast<unsigned char>((i + 1) >> 16),
                                    static_cast<unsigned char>((i + 1) >> 8), static_cast<unsigned char>(i + 1)};
      images.emplace(al_crc32(0, key, sizeof key), row);
    }
    benchmark::DoNotOptimize(images);
    state.PauseTiming();
    images.clear();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_buffered_inserts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sqlite_inserts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_reads_by_key)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_ping_pong)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_put_dlock_row)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unordered_map_inserts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unordered_map_crc_inserts)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_kdb_request_pipe)->UseRealTime();
BENCHMARK(BM_bare_socketpair)->UseRealTime();
BENCHMARK(BM_kdb_request_in_process);
BENCHMARK(BM_direct_call);

}  // namespace

int main(int argc, char** argv) {
  BaseInit(argv[0]);
  char pattern[] = "/tmp/kse_kdb_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::create_directories(root + "/tmp");
  const std::filesystem::path build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  std::ofstream(root + "/lib/ipc_info") << "db2drv P " << (build / "test-bin/dbdrv_prog").string() << "\n"
                                        << "db2lib D " << (build / "lib/dbdrv.so").string() << "\n";
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  unsetenv("DBDRV_TRANSCRIPT");
  unsetenv("DBDRV_SCRIPT");
  unsetenv("DBDRV_UPDATES");
  unsetenv("DBDRV_DD");
  al_env_forget();
  // The dictionary and the development tools object that logon asks for.
  if (!dbc_fixture::install(root)) return 1;
  init_local_dd();
  ksebench::run_pairs(argc, argv,
                      {{"kdb_request named pipe / bare socketpair", "BM_kdb_request_pipe/real_time",
                        "BM_bare_socketpair/real_time", 1.5},
                       {"kdb_request in-process / direct call", "BM_kdb_request_in_process", "BM_direct_call", 1.5},
                       {"100,000 buffered inserts and commit / SQLite inserts", "BM_buffered_inserts/real_time",
                        "BM_sqlite_inserts/real_time", 2.0},
                       {"10,000 reads by key / socketpair ping-pong", "BM_reads_by_key/real_time",
                        "BM_read_ping_pong/real_time", 2.0},
                       {"1,000,000 put_dlock_row / unordered_map inserts", "BM_put_dlock_row/real_time",
                        "BM_unordered_map_inserts/real_time", 2.0},
                       {"1,000,000 put_dlock_row / unordered_map inserts keyed by the key's CRC-32",
                        "BM_put_dlock_row/real_time", "BM_unordered_map_crc_inserts/real_time", 0}});
  std::filesystem::remove_all(root);
  return 0;
}
