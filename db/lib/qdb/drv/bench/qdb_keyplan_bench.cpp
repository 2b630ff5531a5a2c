// Key-order reads with the query layer's comparison plans on a cluster of
// its own: a 1M-row table with a 3-column key (the primary key), 100,000
// rows read in key order from a middle key through a cursor over the text
// each plan generates (nested, filter, key start; the iterative plan's
// three step texts in turn), against PostgreSQL's own row comparison
// (k1,k2,k3) >= (...) ORDER BY k1,k2,k3 LIMIT 100000. Each side is one psql
// run; the ratios say which plan suits PostgreSQL best.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "test/bench/kse_bench.h"

namespace {

// Times SQL texts that read the same rows in key order, each run as one psql script against a
// throwaway cluster. main starts the cluster and fills the table, then Gen builds a query plan in
// memory and turns it into SQL text, one form at a time. cursor_script wraps the texts in a
// transaction, and the finished scripts go into g_scripts, which the benchmark functions read by
// position. The scripts must therefore be filled before run_pairs starts, and the cluster must
// stay up until it returns.
std::string g_dir;
constexpr int kRows = 1000000;  // k1, k2, k3 each 0..99
constexpr int kRead = 100000;
// Row v has the key (v / 10000, v / 100 % 100, v % 100), so this start key is row 505,050. From
// there 494,950 rows remain, more than the 100,000 to be read, so the table does not run out
// first.
const int kStart[3] = {50, 50, 50};

int sh(const std::string& cmd) { return system(cmd.c_str()); }

// Makes one shell word of any text. Within single quotes only the quote itself is special, so each
// one closes the word, adds an escaped quote and opens the word again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One psql run of a script, its rows thrown away.
int psql_script(const std::string& script) {
  // The script is an argument to %s, so the percent signs and backslashes in the SQL pass
  // unchanged. The status of a pipeline is that of its last command, and ON_ERROR_STOP makes psql
  // exit non-zero at the first failed statement, which is how callers learn of an SQL error.
  return sh(". " + g_dir + "/env && printf '%s' " + quote(script) +
            " | psql -X -q -v ON_ERROR_STOP=1 -U kuser1 -d kgrp -o /dev/null");
}

std::string psql_value(const std::string& sql) {
  // The options -A and -t drop header, footer and padding, so the output is the bare value that
  // main hands to atol. If popen fails the result is an empty string.
  const std::string cmd = ". " + g_dir + "/env && psql -X -q -At -U kuser1 -d kgrp -c " + quote(sql);
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// ---- the select the query layer writes: SELECT k1,k2,k3,v FROM kp
// WHERE (k1,k2,k3) >= (:1,:2,:3) in the plan's form, in key order.

struct Gen {
  // The members point at one another (index at parts, dd at cols, expr at the operands), so a Gen
  // must stay where it was built: a copy would still point into the first object.
  dbs_column cols[4]{};
  dbs_column* parts[3]{};
  dbs_index index{};
  dbs_dd dd{};
  qs_table table{};
  // These are deques because emplace_back leaves references to earlier elements valid. The plan
  // keeps pointers to the elements, which a growing vector would break.
  std::deque<qp_column> qcols;
  std::deque<_qp_operand> ops;
  std::deque<qp_bindvar> binds;
  // One slot more than the three key parts, zeroed, so each list has a null after its last
  // operand.
  _qp_operand* keys[4]{};
  _qp_operand* values[4]{};
  qp_expr expr{};
  _qp_expr_node node{};
  qp_column* items[4]{};
  qp_db_order order[3]{};
  qs_table* tables[2]{};

  Gen() {
    const char* names[] = {"k1", "k2", "k3", "v"};
    for (int i = 0; i < 4; ++i) {
      std::snprintf(cols[i].name, sizeof cols[i].name, "%s", names[i]);
      cols[i].type = DBS_T_LONG;
      cols[i].size = 4;
      cols[i].flags = DBS_COL_HEAD;
    }
    for (int i = 0; i < 3; ++i) parts[i] = &cols[i];
    index.parts = parts;
    index.nparts = 3;
    index.number = 1;
    index.status = 1;
    std::snprintf(dd.table_name, sizeof dd.table_name, "kp");
    dd.columns = cols;
    dd.ntotal = 4;
    dd.indexes = &index;
    dd.nindexes = 1;
    std::snprintf(table.name, sizeof table.name, "kp");
    std::snprintf(table.alias, sizeof table.alias, "a0");
    table.dd.dd = &dd;
    for (int i = 0; i < 4; ++i) items[i] = column(i);
    for (int i = 0; i < 3; ++i) {
      keys[i] = op(QpColumn, column(i));
      qp_bindvar& b = binds.emplace_back();
      b.value = op(QpLong, nullptr);
      // op only stores a pointer, so the number goes in afterwards.
      b.value->value.lval = kStart[i];
      b.param_no = 1;
      values[i] = op(BindVar, &b);
      order[i] = {static_cast<int16_t>(i), 0};
    }
    expr.operand1 = op(QpCombined, keys);
    expr.operand2 = op(QpCombined, values);
    expr.oper = QP_GE;
    node.flags = QP_NODE_LEAF | QP_NODE_AND;
    node.child = &expr;
    tables[0] = &table;
  }
  qp_column* column(int i) {
    qp_column& c = qcols.emplace_back();
    c.table = &table;
    c.column = &cols[i];
    return &c;
  }
  _qp_operand* op(int32_t kind, void* value) {
    _qp_operand& o = ops.emplace_back();
    o.kind = kind;
    o.value.ptr = value;
    return &o;
  }
  // The text of `step` (0: the plan's single text; 1..: an iterative step),
  // its markers replaced by the start key; out: the steps found.
  std::string text(const char* concat, int step, int* steps) {
    QdbDialect d;
    // The form of the comparison is chosen by name through this dialect field. The dialect is
    // global to the query layer, so each call installs a fresh one with its own plan name.
    d.concat_expr = concat;
    qdb_set_dialect(d);
    qdb_settings_reset();
    qp_db_plan plan{};
    plan.tables = tables;
    plan.table_count = 1;
    plan.columns = items;
    plan.column_count = 4;
    plan.conditions = &node;
    plan.order_map = order;
    plan.order_count = 3;
    // Steps after the first are generated from a plan marked as a copy, just as
    // qdb_open_select_cursor marks the plan it keeps for its step cursors.
    plan.flags = QP_PLAN_TREE | (step > 1 ? QP_PLAN_COPY : 0);
    plan.iter_step = step;
    plan.index = &index;
    plan.direction = 1;
    std::vector<char> buffer(16384);
    std::vector<QdbBind> entries(QDB_MAX_BINDS + 1);
    std::vector<_qp_operand*> operands(QDB_MAX_BINDS + 1);
    QdbBindList where{entries.data(), 0, 0};
    QdbOpenRequest r{};
    r.buffer = buffer.data();
    r.buffer_size = static_cast<int32_t>(buffer.size());
    r.where = &where;
    r.operands = operands.data();
    if (qdb_gen_select(&plan, &r) != 0) {
      fprintf(stderr, "qdb_keyplan_bench: no text for %s\n", concat);
      exit(1);
    }
    if (steps) *steps = r.steps;
    // the binds in marker order: each is one of the three start values
    std::string sql = buffer.data();
    std::string out;
    for (size_t i = 0; i < sql.size(); ++i) {
      // Only a colon directly followed by a digit is a marker; any other colon is copied as it
      // stands.
      if (sql[i] == ':' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
        size_t j = i + 1;
        while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
        const int number = std::atoi(sql.c_str() + i + 1);
        // Marker n takes kStart[n - 1]. A number outside 1 to 3 becomes NULL, and a comparison
        // with NULL is never true.
        out += number >= 1 && number <= 3 ? std::to_string(kStart[number - 1]) : std::string("NULL");
        // The loop adds one again, so i must stop on the marker's last digit.
        i = j - 1;
        continue;
      }
      out += sql[i];
    }
    return out;
  }
};

// A cursor over each text in turn, fetching what is left of the rows.
std::string cursor_script(const std::vector<std::string>& texts, const std::vector<long>& counts) {
  // A cursor declared without HOLD exists only inside a transaction, and COMMIT closes those
  // opened here.
  std::string s = "BEGIN;\n";
  long left = kRead;
  for (size_t i = 0; i < texts.size() && left > 0; ++i) {
    // A plain script cannot react when a cursor runs dry, so the rows of each text are counted
    // beforehand. With counts of 50 and 4,900 for the first two of three texts, the last one
    // fetches 95,050. The last text takes whatever is left, so its count is not read.
    const long take = i + 1 < texts.size() ? std::min(left, counts[i]) : left;
    s += "DECLARE c" + std::to_string(i) + " NO SCROLL CURSOR FOR " + texts[i] + ";\n";
    s += "FETCH " + std::to_string(take) + " FROM c" + std::to_string(i) + ";\n";
    left -= take;
  }
  return s + "COMMIT;\n";
}

std::string g_scripts[5];  // nested, filter, keystart, iterative, native

// Each iteration includes starting the shell and psql and connecting, a cost that all the sides
// share.
void run(benchmark::State& state, int which) {
  for (auto _ : state)
    if (psql_script(g_scripts[which]) != 0) state.SkipWithError("psql failed");
}
void BM_nested(benchmark::State& s) { run(s, 0); }
void BM_filter(benchmark::State& s) { run(s, 1); }
void BM_keystart(benchmark::State& s) { run(s, 2); }
void BM_iterative(benchmark::State& s) { run(s, 3); }
void BM_native(benchmark::State& s) { run(s, 4); }

// The work is done in other processes, so wall time is measured, not this process's CPU time.
// UseRealTime also adds "/real_time" to the benchmark's name, which the pairs in main must spell
// out.
BENCHMARK(BM_nested)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_filter)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_keystart)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_iterative)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_native)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/kse-qdb-keyplan-bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  const std::string cluster = std::string(KSE_SOURCE_DIR) + "/scripts/pgcluster";
  if (sh(cluster + " start " + g_dir + " >/dev/null") != 0) {
    fprintf(stderr, "qdb_keyplan_bench: the cluster did not start\n");
    return 1;
  }
  // Integer division and remainder give each g its own key, in the same order as g. ANALYZE gives
  // the planner statistics before anything is timed.
  if (psql_script("CREATE TABLE kp AS SELECT g / 10000 AS k1, g / 100 % 100 AS k2, g % 100 AS k3, g AS v "
                  "FROM generate_series(0, " + std::to_string(kRows - 1) + ") g;\n"
                  "ALTER TABLE kp ADD PRIMARY KEY (k1, k2, k3);\nANALYZE kp;\n") != 0) {
    fprintf(stderr, "qdb_keyplan_bench: the table was not made\n");
    return 1;
  }
  Gen gen;
  const char* plans[] = {"nested", "filter", "keystart"};
  for (int i = 0; i < 3; ++i) g_scripts[i] = cursor_script({gen.text(plans[i], 1, nullptr)}, {kRead});
  int steps = 0;
  // This call is made for the number of steps alone; its text is generated again in the loop.
  gen.text("iterative", 1, &steps);
  std::vector<std::string> texts;
  std::vector<long> counts;
  for (int s = 1; s <= steps; ++s) {
    texts.push_back(gen.text("iterative", s, nullptr));
    // Keeps the part from FROM up to ORDER BY, so the count runs over exactly the rows that the
    // step selects.
    const std::string from = texts.back().substr(texts.back().find(" FROM "));
    counts.push_back(std::atol(psql_value("SELECT count(*)" + from.substr(0, from.find(" ORDER BY"))).c_str()));
  }
  g_scripts[3] = cursor_script(texts, counts);
  g_scripts[4] = "SELECT k1,k2,k3,v FROM kp WHERE (k1,k2,k3) >= (" + std::to_string(kStart[0]) + "," +
                 std::to_string(kStart[1]) + "," + std::to_string(kStart[2]) + ") ORDER BY k1,k2,k3 LIMIT " +
                 std::to_string(kRead) + ";\n";
  for (const std::string& s : g_scripts) fprintf(stderr, "%s", s.c_str());
  // The names must match the registered benchmarks, suffix included.
  ksebench::run_pairs(argc, argv,
                      {{"nested plan, 100k rows from a middle key / row comparison", "BM_nested/real_time",
                        "BM_native/real_time", 2},
                       {"filter plan / row comparison", "BM_filter/real_time", "BM_native/real_time", 2},
                       {"key-start plan / row comparison", "BM_keystart/real_time", "BM_native/real_time", 2},
                       {"iterative plan (3 steps) / row comparison", "BM_iterative/real_time", "BM_native/real_time",
                        2}});
  // The cluster is dropped before its directory is removed.
  sh(cluster + " drop " + g_dir + " >/dev/null");
  sh("rm -rf " + g_dir);
  return 0;
}
