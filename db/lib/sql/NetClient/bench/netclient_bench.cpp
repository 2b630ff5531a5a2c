// Decoding 1M rows of 5 columns (integer, text, real, integer, date) from
// prebuilt ResultSet replies of 100 rows (the text and the second integer
// often sent as "same as the previous row") through SQLNetAgentClient::Fetch,
// against sqlite3_step with column reads over the same rows in an
// in-memory SQLite table, in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "db/lib/sql/test/fixture/sql_wire_render.h"
#include "test/bench/kse_bench.h"

namespace {

// Times the same million rows read two ways, once decoded from replies held in memory and once
// stepped out of an in-memory SQLite table. Both sides build their rows from the same formulas and
// add up all five columns, so that the work is comparable and cannot be optimised away. Building
// the replies and filling the table happen before the timed loops. On the wire side the timed part
// also covers preparing, binding and destroying the statement. A change to the rows on one side
// has to be made on the other too.
constexpr int kRows = 1'000'000;
constexpr int kSet = 100;

std::string text_of(int k) { return "item-" + std::to_string(k / 3); }

// The reply to each Fetch: the next 100 rows, then the end.
std::vector<std::vector<unsigned char>> replies() {
  std::vector<std::vector<unsigned char>> out;
  for (int first = 0; first < kRows; first += kSet) {
    sql_wire::WireBytes set;
    set.tok(200).s4(1).s4(kSet);
    for (int k = first; k < first + kSet; ++k) {
      // The first row of a reply has no previous row there, so it carries its text in full: row
      // 100 would repeat row 99's text but still sends it.
      const bool same = k % 3 != 0 && k != first;  // the text repeats in threes
      const bool fresh = k % 10 == 0 || k == first;  // the second integer changes every ten rows
      // Two bits per column, the first column in the highest: 2 announces a value, 3 repeats the
      // previous row's. Row 1 repeats text and second integer: 128 + 48 + 8 + 3 = 187. The fifth
      // column takes the top bits of the second byte.
      const char codes[2] = {static_cast<char>((2 << 6) | ((same ? 3 : 2) << 4) | (2 << 2) | (fresh ? 2 : 3)),
                             static_cast<char>(2 << 6)};
      // The values follow in column order, and a repeated one is left out, just as its code says.
      set.mem(std::string(codes, 2)).s4(k);
      if (!same) set.mem(text_of(k));
      set.dbl(k * 0.25);
      if (fresh) set.s4(k / 10);
      set.s4(700000 + k % 1000);
    }
    sql_wire::WireBytes reply;
    reply.packet(set);
    if (first + kSet >= kRows) reply.packet(sql_wire::WireBytes().tok(201).s4(1));
    out.push_back(reply.bytes());
  }
  return out;
}

void WireClient(benchmark::State& state) {
  // Static, so the replies are built once, before the timed loop.
  static const std::vector<std::vector<unsigned char>> sets = replies();
  sql_dbc_fixture::reset();
  sql_dbc_fixture::set_driver("bench", 0, "udb5");
  size_t next = 0;
  sql_dbc_fixture::set_wire_driver([&](uint32_t, const std::vector<unsigned char>& request) {
    // The 16-byte request gets an empty answer without using up a reply; otherwise the first 100
    // rows would be lost.
    if (request.size() == 16 || next >= sets.size()) return std::vector<unsigned char>();  // the language level
    return sets[next++];
  });
  SQLColumnDescriptor i{"i", SQL_INTEGER, 4, 1}, s{"s", SQL_STRING, 20, 1}, r{"r", SQL_REAL, 8, 1},
      d{"d", SQL_DATE, 4, 1};
  // Both integer columns share the descriptor i, but each has its own store.
  const SQLColumnDescriptor* descriptors[] = {&i, &s, &r, &i, &d};
  SQLValueStore stores[5];
  SQLValueStore* pointers[] = {&stores[0], &stores[1], &stores[2], &stores[3], &stores[4]};
  SQLDatabaseInstance instance("bench", 0);
  for (auto _ : state) {
    // Starts the replies over, since the previous pass has used them all.
    next = 0;
    SQLNetAgentClient* c = SQLNetAgentClient::Instance();
    SQLTokenString body(20);
    body.AppendToken(SQLNWTRSTable);
    const uint32_t id = c->Prepare(body);
    c->BindOutput(id, 5, pointers, descriptors);
    c->SetBufferSize(id, kSet);
    c->Attach(id, 1, &instance);
    c->Exec(id);
    int64_t sum = 0;
    int rows = 0;
    while (c->Fetch(id)) {
      sum += stores[0].GetInteger() + stores[1].GetLength() + static_cast<int64_t>(stores[2].GetReal()) +
             stores[3].GetInteger() + stores[4].GetDate();
      ++rows;
    }
    if (rows != kRows) state.SkipWithError("rows lost");
    benchmark::DoNotOptimize(sum);
    c->Destroy(id);
    // The pointer c is dead after this; the next pass asks Instance for a client again.
    SQLNetAgentClient::DeleteInstance();
  }
}

void SQLiteStep(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // The open BEGIN puts all the inserts into one transaction, closed by the COMMIT below.
  sqlite3_exec(db, "CREATE TABLE t (i INTEGER, s TEXT, r REAL, j INTEGER, d INTEGER); BEGIN", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
  for (int k = 0; k < kRows; ++k) {
    const std::string text = text_of(k);
    // A statement that has been stepped must be reset before it accepts new bindings; on the first
    // pass this does nothing.
    sqlite3_reset(insert);
    sqlite3_bind_int(insert, 1, k);
    // SQLITE_TRANSIENT makes SQLite copy the text, which ends with this pass of the loop.
    sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, k * 0.25);
    sqlite3_bind_int(insert, 4, k / 10);
    sqlite3_bind_int(insert, 5, 700000 + k % 1000);
    sqlite3_step(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT i, s, r, j, d FROM t", -1, &select, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0) + sqlite3_column_bytes(select, 1) +
             static_cast<int64_t>(sqlite3_column_double(select, 2)) + sqlite3_column_int(select, 3) +
             sqlite3_column_int(select, 4);
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
}

// The fixed count adds "/iterations:1" to the benchmark's name, and main looks the pair up under
// those names.
BENCHMARK(WireClient)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SQLiteStep)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  ksebench::run_pairs(argc, argv, {{"1M rows through SQLNetAgentClient::Fetch / sqlite3_step", "WireClient/iterations:1",
                                    "SQLiteStep/iterations:1", 1.0}});
  return 0;
}
