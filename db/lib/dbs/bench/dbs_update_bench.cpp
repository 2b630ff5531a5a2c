// 100,000 buffered inserts in one EXE_UPDATE request through memdbms in SQL
// mode (request reader, change store, merge, the statement cache and the
// array insert flushed at the end) in this process, against 100,000
// prepared inserts into an in-memory SQLite table in one transaction;
// prints the median ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "db/lib/dbs/bench/dbs_bench_driver.h"
#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

constexpr int kRows = 100000;
constexpr int kNameSize = 20;

void put_be32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (24 - 8 * i));
}
void put_be16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

// The driver (memdbms in SQL mode) with one session and the empty table
// tbupd (key k, a text name).
DbsSession* driver() {
  static DbsSession* session = dbsbench::start(
      "sql=1", "tbupd", {dbsbench::column("k", 4, 0, 3), dbsbench::column("name", kNameSize, 4, 6)});
  return session;
}

// The EXE_UPDATE request: kRows inserts under flag 0x10 (deferrable into
// an array insert), in the change records of the client's row store.
std::string update_request(int32_t session) {
  std::string records;
  for (int i = 0; i < kRows; ++i) {
    put_be32(records, static_cast<uint32_t>(i + 1));
    // Columns: sequence, action, flags, k, name; after the first row only
    // the sequence number and the key change.
    if (i == 0) {
      for (uint16_t col = 1; col <= 3; ++col) {
        put_be16(records, col);
        records += '\x01';
        put_be32(records, col == 1 ? 1u : col == 2 ? 1u : 0x10u);
      }
      put_be16(records, 4);
      records += '\x01';
      put_be32(records, static_cast<uint32_t>(i));
      // A text goes as its length and the text without trailing blanks.
      put_be16(records, 5);
      records += '\x11';
      put_be16(records, 3);
      records += "row";
    } else {
      put_be16(records, 1);
      records += '\x01';
      put_be32(records, static_cast<uint32_t>(i + 1));
      put_be16(records, 4);
      records += '\x11';
      put_be32(records, static_cast<uint32_t>(i));
    }
  }
  std::string request(1, static_cast<char>(11));
  put_be32(request, static_cast<uint32_t>(session));
  put_be16(request, 1);
  request += std::string("tbupd\0\0\0", 8);
  put_be16(request, 0);
  put_be32(request, static_cast<uint32_t>(records.size()));
  put_be32(request, kRows);
  request += records;
  return request;
}

void BM_update_array_insert(benchmark::State& state) {
  DbsSession* s = driver();
  static const std::string request = update_request(s->id);
  std::string reply(64, '\0');
  for (auto _ : state) {
    AlStream* in = sopenFixedByteArray(const_cast<char*>(request.data()), static_cast<int32_t>(request.size()), "rb");
    AlStream* out = sopenFixedByteArray(reply.data(), static_cast<int32_t>(reply.size()), "wb");
    dbs_handle_request(in, out);
    sclose(in);
    sclose(out);
    state.PauseTiming();
    const bool ok = reply[0] == 0 && reply[1] == 0 && reply[2] == 0 && reply[3] == 0;
    // Commit, and empty the table for the next round.
    DbsCursor* c = dbs_get_cursor(s, "tbupd", 0, 1);
    int32_t rows = 0;
    const bool counted = c && dbs_exec_table_cursor(c, DBS_T_NR_ROWS, &rows) == 0 && rows == kRows;
    int32_t argument = 0;
    if (!c || dbs_end_transaction(s, DBS_D_COMMIT) != 0 || dbs_exec_table_cursor(c, DBS_T_CLEAR_TABLE, &argument) != 0 ||
        dbs_end_transaction(s, DBS_D_COMMIT) != 0)
      std::abort();
    dbs_detach_cursor(c->id);
    state.ResumeTiming();
    if (!ok || !counted) {
      state.SkipWithError("update failed");
      break;
    }
  }
}

void BM_sqlite_prepared_inserts(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, name TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  const std::string name = std::string("row") + std::string(kNameSize - 3, ' ');
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int k = 0; k < kRows; ++k) {
      sqlite3_bind_int(insert, 1, k);
      sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

BENCHMARK(BM_update_array_insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_prepared_inserts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return dbsbench::run(argc, argv,
                       {{"EXE_UPDATE of 100,000 array inserts through memdbms / SQLite 100,000 prepared inserts",
                         "BM_update_array_insert", "BM_sqlite_prepared_inserts", 2.0}});
}
