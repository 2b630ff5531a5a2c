// The table tools against PostgreSQL's own tools on a cluster of their own
// (scripts/pgcluster), with a table of 20 columns and 1M rows in udb5_drv:
// - kdbreorg -Z -f (dump, drop, create, reload, indexes) against psql
//   \copy to a file, TRUNCATE, \copy from it and CREATE INDEX in one run;
// - kdbcheck of the table (every row read and checked: no row breaks the
//   range) against psql counting the rows that break it.
// Before the timing, a reorganisation must keep the table's row count and
// checksum, and kdbcheck must find what psql finds.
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

}  // namespace

int main(int argc, char** argv) {
  udb5bench::Cluster cluster("kdb-tools-bench");
  g_cluster = &cluster;
  if (!cluster.ok() || !make_table()) {
    fprintf(stderr, "kdb_tools_bench: no cluster, installation or table\n");
    return 1;
  }
  const std::string before = sum_rows();
  if (sh(tool("kdbreorg -s -Z -f -t " + cluster.top() + " -N rcbig100000")) != 0 || sum_rows() != before) {
    fprintf(stderr, "kdb_tools_bench: the reorganisation changed the rows (%s)\n", before.c_str());
    return 1;
  }
  printf("rows before and after a reorganisation: %s\n", before.c_str());
  const std::string report = cluster.top() + "/check.rep";
  if (sh(tool("kdbcheck -s -R " + report + " -N rcbig100 -C 000")) != 0) {
    fprintf(stderr, "kdb_tools_bench: kdbcheck found what psql does not\n");
    return 1;
  }
  ksebench::run_pairs(argc, argv,
                      {{"kdbreorg -Z -f, 1M rows of 20 columns / psql \\copy to, TRUNCATE, \\copy from, CREATE INDEX",
                        "BM_kdbreorg_Z/iterations:1/real_time", "BM_psql_copy_truncate_reload/iterations:1/real_time",
                        3.0},
                       {"kdbcheck, 1M rows / psql count of the rows breaking the range",
                        "BM_kdbcheck/iterations:1/real_time", "BM_psql_count_broken/iterations:1/real_time", 3.0}});
  return 0;
}
