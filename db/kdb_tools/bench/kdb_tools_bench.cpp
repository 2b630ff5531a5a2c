// The table tools against PostgreSQL's own tools on a cluster of their own
// (scripts/pgcluster), with a table of 20 columns and 1M rows in udb5_drv:
// - kdbreorg -Z -f (dump, drop, create, reload, indexes) against psql
//   \copy to a file, TRUNCATE, \copy from it and CREATE INDEX in one run;
// - kdbcheck of the table (every row read and checked: no row breaks the
//   range) against psql counting the rows that break it.
// - kdbreorg -n -Z of a parent of 1,000 rows whose reference counters count
//   a child of 100,000 rows (a grouped count of the child, then a counter
//   record per parent row) against psql \copy to, TRUNCATE, \copy from
//   and an UPDATE of the counters from the child's rows counted by GROUP BY.
// Before the timing, a reorganisation must keep the table's row count and
// checksum, the parent's counters must count the child's rows, and
// kdbcheck must find what psql finds.
#include <fstream>
#include <string>

#include "db/servers/DB6000/bench/udb5_bench_cluster.h"
#include "test/bench/kse_bench.h"

namespace {

using udb5bench::sh;

constexpr int kRows = 1000000;
udb5bench::Cluster* g_cluster = nullptr;
std::string g_root;

// The table: id, then 19 columns of longs, shorts, doubles and texts; c02
// and its like have the range 0 to 100, which every row keeps.
const char kDomains[] =
    "D rclong\n:NAME rclong\n:TYPE l\n"
    "D rcshort\n:NAME rcshort\n:TYPE i\n"
    "D rcpct\n:NAME rcpct\n:TYPE i\n:RANG $$ >= 0 and $$ <= 100\n"
    "D rcamnt\n:NAME rcamnt\n:TYPE d\n"
    "D rcname\n:NAME rcname\n:TYPE s\n:CLEN 12\n";
const char* const kTypes[] = {"rclong", "rcpct", "rcamnt", "rcname", "rcshort"};

std::string table_file() {
  std::string t = "F\n:NAME rcbig100.id\n:DOMA rclong\n";
  for (int i = 1; i <= 19; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "rcbig100.c%02d", i);
    t += std::string("F\n:NAME ") + name + "\n:DOMA " + kTypes[i % 5 == 2 ? 1 : (i % 4 == 0 ? 0 : i % 4 + 1) % 5] +
         "\n";
  }
  return t + "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF rcbig100.id\nI\n:INUM 2\n:ACTV 1\n:DUPL 1\n:KEYF rcbig100.c01\n";
}

void write(const std::string& name, const std::string& text) {
  const std::string dir = g_root + "/dict/" + name.substr(0, 6);
  sh("mkdir -p " + dir);
  std::ofstream(dir + "/" + name) << text;
}

std::string tool(const std::string& args) {
  return g_cluster->with_env("KSE=" + g_root + " KSE_TMP=" + g_root + "/tmp KSE_LOG=" + g_root +
                             "/log KSE_BIN=" KSE_BINARY_DIR "/bin TZ=UTC " KSE_BINARY_DIR "/bin/" + args);
}

std::string sum_rows() {
  const std::string out = g_cluster->top() + "/sum.out";
  sh(g_cluster->with_env("psql -X -At -U kelo -d kgrp -c \"SELECT count(*), sum(t_id), md5(string_agg(t::text, ',' "
                         "ORDER BY t_id)) FROM kgrp.trcbig100000 t\" >" + out));
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  return line;
}

void run_process(benchmark::State& state, const std::string& cmd, int worst = 0) {
  for (auto _ : state) {
    const int status = sh(cmd);
    if (status < 0 || status > worst) state.SkipWithError(("failed: " + cmd).c_str());
  }
}

void BM_kdbreorg_Z(benchmark::State& state) {
  run_process(state, tool("kdbreorg -s -Z -f -t " + g_cluster->top() + " -N rcbig100000"));
}
void BM_psql_copy_truncate_reload(benchmark::State& state) {
  const std::string file = g_cluster->top() + "/copy.dat";
  run_process(state, g_cluster->with_env("psql -X -q -v ON_ERROR_STOP=1 -U kelo -d kgrp -c \"\\\\copy kgrp.trcbig100000 TO '" +
                                         file + "'\" -c \"TRUNCATE kgrp.trcbig100000\" -c \"\\\\copy kgrp.trcbig100000 FROM '" +
                                         file + "'\" -c \"DROP INDEX IF EXISTS kgrp.rcbig_peer_2\" "
                                         "-c \"CREATE INDEX rcbig_peer_2 ON kgrp.trcbig100000 (t_c01)\" >/dev/null"));
}
void BM_kdbcheck(benchmark::State& state) { run_process(state, tool("kdbcheck -s -N rcbig100 -C 000")); }
void BM_psql_count_broken(benchmark::State& state) {
  run_process(state, g_cluster->psql("SELECT count(*) FROM kgrp.trcbig100000 WHERE t_c02 < 0 OR t_c02 > 100", "-At"));
}

constexpr int kParents = 1000, kChildren = 100000;
const char kCounted[] = "SELECT count(*), sum(t_refcntd), sum(t_refcntu) FROM kgrp.trcpar100000";

void BM_kdbreorg_parent(benchmark::State& state) {
  run_process(state, tool("kdbreorg -s -n -Z -t " + g_cluster->top() + " -N rcpar100000"));
}
void BM_psql_copy_reload_count(benchmark::State& state) {
  const std::string file = g_cluster->top() + "/parent.dat";
  run_process(state, g_cluster->with_env(
                         "psql -X -q -v ON_ERROR_STOP=1 -U kelo -d kgrp -c \"\\\\copy kgrp.trcpar100000 TO '" + file +
                         "'\" -c \"TRUNCATE kgrp.trcpar100000\" -c \"\\\\copy kgrp.trcpar100000 FROM '" + file +
                         "'\" -c \"UPDATE kgrp.trcpar100000 p SET t_refcntd = c.n, t_refcntu = c.n FROM (SELECT t_par, "
                         "count(*) n FROM kgrp.trcchd100000 GROUP BY t_par) c WHERE p.t_id = c.t_par\" >/dev/null"));
}

BENCHMARK(BM_kdbreorg_parent)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_psql_copy_reload_count)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_kdbreorg_Z)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_psql_copy_truncate_reload)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_kdbcheck)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_psql_count_broken)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The installation, the dictionary, the empty table made by a
// reorganisation from an empty dump, and its rows.
bool make_table() {
  g_root = g_cluster->top() + "/inst";
  if (!udb5bench::make_udb5_installation(*g_cluster, g_root)) return false;
  write("drc.pd", kDomains);
  write("drcbig100", table_file());
  std::ofstream(g_cluster->top() + "/R.rcbig100000") << '\xff';
  if (sh(tool("kdbreorg -s -Z -t " + g_cluster->top() + " -N rcbig100000+")) != 0) return false;
  std::string cols = "t_id", values = "g";
  for (int i = 1; i <= 19; ++i) {
    char c[8];
    std::snprintf(c, sizeof c, "t_c%02d", i);
    cols += std::string(", ") + c;
    const std::string type = kTypes[i % 5 == 2 ? 1 : (i % 4 == 0 ? 0 : i % 4 + 1) % 5];
    if (type == "rcpct") values += ", g % 101";
    else if (type == "rclong") values += ", g * " + std::to_string(i);
    else if (type == "rcshort") values += ", g % 30000";
    else if (type == "rcamnt") values += ", g * 0.25";
    else values += ", 'n' || (g % 1000)";
  }
  cols += ", t__dlock, t__compnr";
  values += ", 0, 0";
  return sh(g_cluster->psql("INSERT INTO kgrp.trcbig100000 (" + cols + ") SELECT " + values +
                            " FROM generate_series(1, " + std::to_string(kRows) + ") g; ANALYZE kgrp.trcbig100000")) == 0;
}

// The parent (id, name, both counters) and the child whose rows refer to
// it, 100 to a parent row, made empty by reorganisations of empty dumps
// and filled by psql, the parent's counters 0.
bool make_parent_and_child() {
  write("drcpar100", "F\n:NAME rcpar100.id\n:DOMA rclong\nF\n:NAME rcpar100.nm\n:DOMA rcname\n"
                     "F\n:NAME rcpar100.Refcntu\n:DOMA rclong\nF\n:NAME rcpar100.Refcntd\n:DOMA rclong\n"
                     "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF rcpar100.id\nR\n:REFC rcchd100.par     0rr\n");
  write("drcchd100", "F\n:NAME rcchd100.id\n:DOMA rclong\nF\n:NAME rcchd100.par\n:DOMA rclong\n:REFR rcpar100.id\n"
                     ":REFM 0rr\nF\n:NAME rcchd100.nm\n:DOMA rcname\nI\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF rcchd100.id\n");
  for (const char* t : {"rcpar100000", "rcchd100000"}) {
    std::ofstream(g_cluster->top() + "/R." + t) << '\xff';
    if (sh(tool("kdbreorg -s -n -Z -t " + g_cluster->top() + " -N " + t + "+")) != 0) return false;
  }
  return sh(g_cluster->psql(
             "INSERT INTO kgrp.trcpar100000 (t_id, t_nm, t_refcntu, t_refcntd, t__dlock, t__compnr) SELECT g, 'p' || g, "
             "0, 0, 0, 0 FROM generate_series(1, " + std::to_string(kParents) + ") g; INSERT INTO kgrp.trcchd100000 "
             "(t_id, t_par, t_nm, t__dlock, t__compnr) SELECT g, 1 + g % " + std::to_string(kParents) + ", 'c' || g, 0, 0 "
             "FROM generate_series(1, " + std::to_string(kChildren) + ") g; ANALYZE kgrp.trcpar100000; "
             "ANALYZE kgrp.trcchd100000")) == 0;
}

std::string counted() {
  const std::string out = g_cluster->top() + "/counted.out";
  sh(g_cluster->with_env(std::string("psql -X -At -U kelo -d kgrp -c \"") + kCounted + "\" >" + out));
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  ksebench::answer_help(argc, argv);
  udb5bench::Cluster cluster("kdb-tools-bench");
  g_cluster = &cluster;
  if (!cluster.ok() || !make_table() || !make_parent_and_child()) {
    fprintf(stderr, "kdb_tools_bench: no cluster, installation or table\n");
    return 1;
  }
  const std::string before = sum_rows();
  if (sh(tool("kdbreorg -s -Z -f -t " + cluster.top() + " -N rcbig100000")) != 0 || sum_rows() != before) {
    fprintf(stderr, "kdb_tools_bench: the reorganisation changed the rows (%s)\n", before.c_str());
    return 1;
  }
  printf("rows before and after a reorganisation: %s\n", before.c_str());
  const std::string counts = std::to_string(kParents) + "|" + std::to_string(kChildren) + "|" + std::to_string(kChildren);
  if (sh(tool("kdbreorg -s -n -Z -t " + cluster.top() + " -N rcpar100000")) != 0 || counted() != counts) {
    fprintf(stderr, "kdb_tools_bench: the parent's counters are %s, not %s\n", counted().c_str(), counts.c_str());
    return 1;
  }
  const std::string report = cluster.top() + "/check.rep";
  if (sh(tool("kdbcheck -s -R " + report + " -N rcbig100 -C 000")) != 0) {
    fprintf(stderr, "kdb_tools_bench: kdbcheck found what psql does not\n");
    return 1;
  }
  ksebench::run_pairs(argc, argv,
                      {{"kdbreorg -n -Z of a parent of 1,000 rows counting a child of 100,000 / psql \\copy to, "
                        "TRUNCATE, \\copy from, UPDATE of the counters by GROUP BY",
                        "BM_kdbreorg_parent/iterations:1/real_time", "BM_psql_copy_reload_count/iterations:1/real_time",
                        3.0},
                       {"kdbreorg -Z -f, 1M rows of 20 columns / psql \\copy to, TRUNCATE, \\copy from, CREATE INDEX",
                        "BM_kdbreorg_Z/iterations:1/real_time", "BM_psql_copy_truncate_reload/iterations:1/real_time",
                        3.0},
                       {"kdbcheck, 1M rows / psql count of the rows breaking the range",
                        "BM_kdbcheck/iterations:1/real_time", "BM_psql_count_broken/iterations:1/real_time", 3.0}});
  return 0;
}
