// Embedded SQL, SHA-1 and Base64 built-ins of application programs, each
// timed as a whole process against its peers, on a cluster of its own
// (scripts/pgcluster) and the sample installation with every table in
// udb5_drv:
// - 1M order lines (obord100, loaded once by psql) fetched by a kic
//   program with sql.parse, sql.exec and sql.fetch into program variables
//   (1,000 rows a Fetch packet, sql.set.rds.full, as sqlrun asks by
//   default), against sqlrun running the same statement and psql's \copy
//   of the same rows to /dev/null;
// - 100 MB given to sha.add.data in 10,000 pieces of 9,999 bytes, against
//   sha1sum of a file of the same bytes;
// - the same 100 MB encoded by base64.encode piece by piece (9,999 bytes
//   encode to whole groups, so the pieces make the encoding of the whole),
//   against base64 -w0 of the file.
// Before the timing, the fetch program's row count and checksum must equal
// psql's, and the program's digest sha1sum's.
#include <fstream>
#include <string>

#include "db/servers/DB6000/bench/udb5_bench_cluster.h"
#include "test/bench/kse_bench.h"

namespace {

using udb5bench::sh;

constexpr int kRows = 1000000;
constexpr int kPieces = 10000;  // of 9,999 bytes: "abc" 3,333 times
udb5bench::Cluster* g_cluster = nullptr;

std::string root() { return g_cluster->top() + "/inst"; }
std::string path(const std::string& name) { return g_cluster->top() + "/" + name; }

std::string kse_cmd(const std::string& cmd) {
  const std::string r = root();
  return g_cluster->with_env("KSE=" + r + " KSE_TMP=" + r + "/tmp KSE_LOG=" + r + "/log KSE_BIN=" KSE_BINARY_DIR
                             "/bin TZ=UTC " + cmd);
}

// ntkshell running one of the benchmark's objects; its first argument is
// the file it prints to.
std::string program(const std::string& name, const std::string& mode = "") {
  return kse_cmd(KSE_BINARY_DIR "/bin/ntkshell -server -install -logfile " + path(name + ".log") + " " + path(name) +
                 " " + path(name + ".out") + " " + mode + " >/dev/null 2>&1");
}

std::string first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool compile(const std::string& name, const std::string& source) {
  std::ofstream(path(name + ".kic")) << source;
  return sh(kse_cmd(KSE_BINARY_DIR "/bin/kic -o " + path(name) + " " + path(name + ".kic") + " >/dev/null 2>&1")) == 0;
}

// Every order line into program variables: the count and the sum of the
// numbers, or with argument "rows" every row, a line each.
const char kFetch[] =
    "long out\n"
    "function main()\n{\n\tlong id, r, n, orno, pono, qnty\n\tstring cuno(8), item(8)\n\tdouble amnt, sum\n"
    "\tout = seq.open(argv$(1), \"w\")\n"
    "\tid = sql.parse(\"select obord100.orno:orno, obord100.pono:pono, obord100.cuno:cuno, obord100.item:item, "
    "obord100.qnty:qnty, obord100.amnt:amnt from obord100\")\n"
    "\tr = sql.set.rds.full(id, 1000)\n"
    "\tr = sql.select.bind(id, \"orno\", orno)\n\tr = sql.select.bind(id, \"pono\", pono)\n"
    "\tr = sql.select.bind(id, \"cuno\", cuno)\n\tr = sql.select.bind(id, \"item\", item)\n"
    "\tr = sql.select.bind(id, \"qnty\", qnty)\n\tr = sql.select.bind(id, \"amnt\", amnt)\n"
    "\tr = sql.exec(id)\n\tn = 0\n\tsum = 0\n\tr = sql.fetch(id)\n"
    "\twhile r = 0\n\t\tn = n + 1\n\t\tsum = sum + orno + pono + qnty + amnt\n"
    "\t\tif argv$(2) = \"rows\" then\n"
    "\t\t\tseq.puts(sprintf$(\"%d|%d|%s|%s|%d|%.2f\", orno, pono, strip$(cuno), strip$(item), qnty, amnt), out)\n"
    "\t\tendif\n\t\tr = sql.fetch(id)\n\tendwhile\n"
    "\tif argv$(2) <> \"rows\" then\n\t\tseq.puts(sprintf$(\"%d %d %.2f\", n, r, sum), out)\n\tendif\n"
    "\tr = sql.close(id)\n\tseq.close(out)\n}\n";

// 100 MB to SHA-1 (its digest in Base64), or through base64.encode (the
// length of the last encoding).
const char kDigest[] =
    "long out\n"
    "function main()\n{\n\tlong h, i, n\n\tstring piece(9999), code(13332), digest(20), shown(28)\n"
    "\tout = seq.open(argv$(1), \"w\")\n\tpiece = string.set$(\"abc\", 3333)\n"
    "\tif argv$(2) = \"sha\" then\n"
    "\t\th = sha.create()\n\t\tsha.initialize(h)\n"
    "\t\tfor i = 1 to 10000\n\t\t\tsha.add.data(h, piece)\n\t\tendfor\n"
    "\t\tn = sha.compute.output(h, digest)\n\t\tsha.destroy(h)\n"
    "\t\tn = base64.encode(digest, shown)\n\t\tseq.puts(shown, out)\n"
    "\telse\n"
    "\t\tfor i = 1 to 10000\n\t\t\tn = base64.encode(piece, code)\n\t\tendfor\n"
    "\t\tseq.puts(sprintf$(\"%d\", n), out)\n"
    "\tendif\n\tseq.close(out)\n}\n";

const char kSelect[] = "SELECT orno, pono, cuno, item, qnty, amnt FROM obord100";
const char kPgSelect[] = "SELECT t_orno, t_pono, t_cuno, t_item, t_qnty, t_amnt FROM kgrp.tobord100000";

void run_process(benchmark::State& state, const std::string& cmd) {
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError(("failed: " + cmd).c_str());
}

void BM_ntkshell_sql_fetch(benchmark::State& state) {
  const std::string cmd = program("fetch");
  for (auto _ : state)
    if (sh(cmd) != 0 || first_line(path("fetch.out")).rfind(std::to_string(kRows) + " 110 ", 0) != 0)
      state.SkipWithError("the fetch program failed");
}
void BM_sqlrun(benchmark::State& state) {
  run_process(state, kse_cmd(KSE_BINARY_DIR "/bin/sqlrun " + path("select.sql") + " >/dev/null 2>&1"));
}
void BM_psql_copy_to(benchmark::State& state) {
  run_process(state, g_cluster->psql("\\\\copy (" + std::string(kPgSelect) + ") TO '/dev/null'"));
}
void BM_ntkshell_sha(benchmark::State& state) { run_process(state, program("digest", "sha")); }
void BM_sha1sum(benchmark::State& state) { run_process(state, "sha1sum " + path("data") + " >/dev/null"); }
void BM_ntkshell_base64(benchmark::State& state) { run_process(state, program("digest", "base64")); }
void BM_base64(benchmark::State& state) { run_process(state, "base64 -w0 " + path("data") + " >/dev/null"); }

BENCHMARK(BM_ntkshell_sql_fetch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlrun)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_to)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ntkshell_sha)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sha1sum)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ntkshell_base64)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_base64)->UseRealTime()->Unit(benchmark::kMillisecond);

// The installation, the programs, the order lines, the data file, and the
// checks that the programs read and compute what their peers do.
bool prepare() {
  if (!udb5bench::make_udb5_installation(*g_cluster, root()) || !udb5bench::load_order_lines(*g_cluster, kRows) ||
      !compile("fetch", kFetch) || !compile("digest", kDigest))
    return false;
  std::ofstream(path("select.sql")) << kSelect << "\n";
  {
    std::string piece;
    for (int i = 0; i < 3333; ++i) piece += "abc";
    std::ofstream data(path("data"), std::ios::binary);
    for (int i = 0; i < kPieces; ++i) data << piece;
  }
  if (sh(program("fetch", "rows")) != 0) {
    fprintf(stderr, "udb5_sql_bench: the fetch program failed (its log %s):\n", path("fetch.log").c_str());
    sh("grep -v '^B:' " + path("fetch.log") + " | head -20 >&2");
    return false;
  }
  if (
      sh(g_cluster->with_env("psql -X -At -U kelo -d kgrp -c \"SELECT t_orno, t_pono, rtrim(t_cuno), rtrim(t_item), "
                             "t_qnty, to_char(t_amnt, 'FM999999990.00') FROM kgrp.tobord100000\" >" +
                             path("psql.out"))) != 0)
    return false;
  const udb5bench::RowSum ours = udb5bench::file_rows(path("fetch.out"), '|');
  const udb5bench::RowSum psql = udb5bench::file_rows(path("psql.out"), '|');
  sh("rm -f " + path("psql.out"));
  printf("rows read: sql.fetch %s; psql -At %s\n", ours.str().c_str(), psql.str().c_str());
  if (ours.rows != kRows || !(ours == psql)) return false;
  if (sh(program("digest", "sha")) != 0 ||
      sh("sha1sum " + path("data") + " | cut -c1-40 | xxd -r -p | base64 >" + path("sha1sum.out")) != 0)
    return false;
  printf("digest: sha.* %s; sha1sum %s\n", first_line(path("digest.out")).c_str(),
         first_line(path("sha1sum.out")).c_str());
  return first_line(path("digest.out")) == first_line(path("sha1sum.out"));
}

}  // namespace

int main(int argc, char** argv) {
  ksebench::answer_help(argc, argv);
  udb5bench::Cluster cluster("udb5-sql-bench");
  g_cluster = &cluster;
  if (!cluster.ok() || !prepare()) {
    fprintf(stderr, "udb5_sql_bench: no cluster or installation, or the programs did not read what their peers read\n");
    return 1;
  }
  ksebench::run_pairs(argc, argv,
                      {{"ntkshell sql.fetch 1M rows into variables / sqlrun, the same statement",
                        "BM_ntkshell_sql_fetch/real_time", "BM_sqlrun/real_time", 1.5},
                       {"ntkshell sql.fetch 1M rows into variables / psql \\copy to /dev/null",
                        "BM_ntkshell_sql_fetch/real_time", "BM_psql_copy_to/real_time", 0},
                       {"ntkshell sha.add.data 100 MB / sha1sum", "BM_ntkshell_sha/real_time", "BM_sha1sum/real_time",
                        0},
                       {"ntkshell base64.encode 100 MB / base64 -w0", "BM_ntkshell_base64/real_time",
                        "BM_base64/real_time", 0}});
  return 0;
}
