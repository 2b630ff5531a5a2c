// The driver's query road against SQLite in memory on the same 1M rows:
// a full table scan with a two-condition filter, and an index range read
// of 100,000 rows, each query opened, planned, fetched to its end and
// closed through the query processor over memdbms's row engine.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qp/query/exec/qs_exec.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/lib/qp/query/qp_query_int.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/bench/kse_bench.h"

namespace {

// Times two query shapes on both engines over one generated row set. Each engine loads its table
// on first use and keeps it in a static, so repeated runs share it. Our side goes from open_query,
// which builds the query structures by hand instead of parsing SQL, through execute and fetch to
// close. SQLite's side prepares, steps and finalizes a statement for the same condition. Setup
// must stay ahead of the state loop, or loading would be timed with the queries.
constexpr int kRows = 1000000;

struct Data {
  int32_t k, g, v;
};

// The fixed seed and wrapping unsigned arithmetic give the same rows in each run. k counts from 1
// to kRows without gaps, g lies in 0 to 99 and v in 0 to 999; the filters and the unique index on
// k rely on this.
const std::vector<Data>& rows() {
  static std::vector<Data> data = [] {
    std::vector<Data> d(kRows);
    uint32_t x = 4711;
    for (int i = 0; i < kRows; ++i) {
      x = x * 1103515245u + 12345u;
      d[static_cast<size_t>(i)] = {i + 1, static_cast<int32_t>((x >> 8) % 100), static_cast<int32_t>(x % 1000)};
    }
    return d;
  }();
  return data;
}

// The framework in this process with one session and the table t (k, g, v),
// index 1 on k, filled once.
struct Driver {
  DbsSession* session = nullptr;
  dbs_dd* dd = nullptr;
  Driver() {
    dbs_server = &static_server;
    dbs_layer_init(&static_server);
    static_server.max_columns = 500;
    static_server.data_format[0] = 2;
    dbs_dict_cache_create(&static_server);
    session = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
    session->server = &static_server;
    session->id = dbs_id_alloc(session);
    session->state = DBS_SES_ATTACHED | DBS_SES_OPEN;
    static_server.sessions = session;
    qs_install_driver_hooks();
    qp_oper_init();
    DbsDdMessage m{};
    std::snprintf(m.table, sizeof m.table, "t");
    const char* names[] = {"k", "g", "v"};
    for (int i = 0; i < 3; ++i) {
      DbsDdColumnEntry e{};
      std::snprintf(e.name, sizeof e.name, "%s", names[i]);
      e.size = 4;
      // Puts k at byte 0, g at 4 and v at 8, the offsets at which the load loop below writes them
      // into the cursor's row.
      e.offset = static_cast<uint16_t>(4 * i);
      e.type = 3;
      m.columns.push_back(e);
    }
    DbsDdPartsEntry index{};
    index.number = 1;
    index.present = 1;
    // Column positions count from 0 here, so this is k.
    index.parts = {0};
    m.indexes.push_back(index);
    dd = dbs_handle_ddinfo(session, &m);
    DbsCursor* c = dbs_get_cursor(session, "t", 0, 1);
    int32_t argument = 0;
    dbs_exec_table_cursor(c, DBS_T_CREATE_TABLE, &argument);
    dbs_cursor_prepare(c, 1);
    // One row buffer serves the whole load, so all three columns are overwritten before each call.
    for (const Data& r : rows()) {
      qp_put_be32(c->row, r.k);
      qp_put_be32(c->row + 4, r.g);
      qp_put_be32(c->row + 8, r.v);
      dbms_exec_row(c, 22, 0);
    }
    dbs_detach_cursor(c->id);
  }
};

Driver& driver() {
  // Built on the first call only; there is no destructor, so the session and its table last until
  // the process ends.
  static Driver d;
  return d;
}

// A query of t: select k, v; where the given leaves (column, operator, value).
struct Leaf {
  const char* column;
  int32_t oper;
  int32_t value;
};

// Returns the id that executes, fetches and closes the query; the caller must close it. The select
// list is k, then v.
int32_t open_query(const std::vector<Leaf>& leaves) {
  Driver& d = driver();
  int32_t qid = 0;
  QsQuery* q = qs_get_query(&qid, d.session->id);
  auto* t = static_cast<qs_table*>(qp_alloc(sizeof(qs_table)));
  std::snprintf(t->name, sizeof t->name, "t");
  std::snprintf(t->alias, sizeof t->alias, "a");
  t->dd.dd = d.dd;
  t->dep = 1;
  t->block = q->main_block;
  q->main_block->tables = t;
  q->all_tables = static_cast<qs_table**>(qp_alloc(sizeof(void*)));
  // The table is listed both here and in its block, and both must name the same object.
  q->all_tables[0] = t;
  q->n_tables = 1;
  q->main_block->out_cols = static_cast<qp_column**>(qp_alloc(3 * sizeof(void*)));
  q->main_block->out_cols[0] = qp_column_get(t, "k", 0, nullptr);
  q->main_block->out_cols[1] = qp_column_get(t, "v", 0, nullptr);
  q->main_block->n_out = 2;
  // Leaves are joined with AND one by one; an empty list leaves the condition null.
  _qp_expr_node* where = nullptr;
  for (const Leaf& l : leaves) {
    auto* col = static_cast<_qp_operand*>(qp_alloc(sizeof(_qp_operand)));
    col->kind = QpColumn;
    col->value.ptr = qp_column_get(t, l.column, 0, nullptr);
    auto* value = static_cast<_qp_operand*>(qp_alloc(sizeof(_qp_operand)));
    value->kind = QpLong;
    value->value.lval = l.value;
    auto* expr = static_cast<qp_expr*>(qp_alloc(sizeof(qp_expr)));
    expr->operand1 = col;
    expr->operand2 = value;
    expr->oper = l.oper;
    _qp_expr_node* node = qp_node_new(q->mem_id);
    node->flags = QP_NODE_LEAF | QP_NODE_AND;
    node->child = expr;
    where = qp_tree_and(where, node);
  }
  q->main_block->where = where;
  return qid;
}

void ours(benchmark::State& state, const std::vector<Leaf>& leaves) {
  // Forces the load of the million rows before the timed loop starts.
  driver();
  for (auto _ : state) {
    const int32_t qid = open_query(leaves);
    qs_exec_query(qid, 0);
    // Room for the two four-byte columns, k in bytes 0 to 3 and v in 4 to 7. The sum takes only
    // the last byte of v, so it differs from SQLite's sum and serves just to keep the reads alive.
    unsigned char dst[8];
    int64_t sum = 0;
    while (qs_fetch_row(qid, dst) == 0) sum += dst[7];
    // The fetch loop ends on a nonzero return; clearing the global error value keeps anything left
    // there from the next query.
    dbs_errno = 0;
    qs_close_query(qid);
    benchmark::DoNotOptimize(sum);
  }
}

sqlite3* sqlite_db() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d, "CREATE TABLE t(k INTEGER, g INTEGER, v INTEGER)", nullptr, nullptr, nullptr);
    // One transaction around all inserts spares a commit per row.
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (const Data& r : rows()) {
      sqlite3_bind_int(insert, 1, r.k);
      sqlite3_bind_int(insert, 2, r.g);
      sqlite3_bind_int(insert, 3, r.v);
      sqlite3_step(insert);
      // A stepped statement must be reset before it can be bound again.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    // Counterpart of index 1 on k, built once over the loaded table rather than maintained at each
    // insert.
    sqlite3_exec(d, "CREATE UNIQUE INDEX t1 ON t(k)", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void theirs(benchmark::State& state, const char* sql) {
  sqlite3* db = sqlite_db();
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    // Prepared inside the loop so that planning is timed, as it is on our side.
    sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int(select, 1);
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
  }
}

// Neither g nor v is indexed on either side. With evenly spread values, 1 in 100 rows has g = 7
// and 499 in 1000 have v above 500, so about 5,000 rows come back.
void BM_scan_filter(benchmark::State& state) { ours(state, {{"g", QP_EQ, 7}, {"v", QP_GT, 500}}); }
void BM_sqlite_scan_filter(benchmark::State& state) { theirs(state, "SELECT k, v FROM t WHERE g = 7 AND v > 500"); }
// The upper bound is exclusive: k from 200000 to 299999 gives exactly 100,000 rows.
void BM_index_range(benchmark::State& state) { ours(state, {{"k", QP_GE, 200000}, {"k", QP_LT, 300000}}); }
void BM_sqlite_index_range(benchmark::State& state) {
  theirs(state, "SELECT k, v FROM t WHERE k >= 200000 AND k < 300000");
}

BENCHMARK(BM_scan_filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_scan_filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_index_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_index_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The BM_ strings must match the registered function names, so renaming a benchmark means
  // changing its string here.
  ksebench::run_pairs(argc, argv,
                      {{"1M rows, full scan with a two-condition filter / SQLite", "BM_scan_filter",
                        "BM_sqlite_scan_filter", 3.0},
                       {"1M rows, index range of 100,000 rows / SQLite", "BM_index_range", "BM_sqlite_index_range",
                        3.0}});
  return 0;
}
