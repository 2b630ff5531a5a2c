// Application programs' database built-ins through ntkshell, udb5_drv and
// PostgreSQL, on a cluster of its own (scripts/pgcluster) and the sample
// installation with every table in udb5_drv. Every side is timed as a whole
// process:
// - 100,000 rows of the customers (obcus100, loaded once by psql) read by
//   a kic program with db.first and db.next (sets of 100 rows), against
//   psql copying the same rows in key order out to /dev/null; and the same
//   program in a second installation at the sample installation's defaults
//   (3 rows a set, 5 rows a Fetch packet) against psql -At printing the
//   same ordered SELECT to /dev/null;
// - 100,000 items (obitm100) inserted by a kic program with db.insert(t, 3)
//   and one commit, against psql copying the same rows in from a file; the
//   table is emptied before each run, outside the timing;
// - what the platform costs: a raw unixODBC SQLFetchScroll loop (rowset
//   100) reading the customers with the columns bound as the driver binds
//   them, against psql's copy out, and the db.next reads against that loop;
//   and a raw loop doing what the client's rule makes the driver do, the
//   continuation select after the last key (prepared once) executed once a
//   set of 100 rows, against psql's copy out, and the db.next reads
//   against it.
// - 100 items read by key with a lock and updated, or deleted, by a kic
//   program, and one commit, against psql running the same SELECT ... FOR
//   UPDATE and UPDATE or DELETE in one transaction; the items are made
//   before each run and checked after it, outside the timing;
// - the same 100,000 customers (key, name, credit limit) as XML: a kic
//   program pages through them with xmlexecutesql in pages of 5,000 rows,
//   each page written out as a document, against psql -At printing
//   query_to_xml of the same ordered SELECT; the program prints the
//   cache's statistics, which must show one parse and a hit for every page
//   after the first.
// Before the timing, a kic program printing every row it reads with
// db.first and db.next, psql's copy out and both raw loops must give the same
// rows (their count and a checksum).
#include <string>

#include "db/servers/DB6000/bench/udb5_bench_cluster.h"
#include "test/bench/kse_bench.h"

namespace {

using udb5bench::sh;

constexpr int kRows = 100000;
udb5bench::Cluster* g_cluster = nullptr;

std::string root() { return g_cluster->top() + "/inst"; }
// The second installation, at the defaults of the sample installation.
std::string defaults_root() { return g_cluster->top() + "/inst-defaults"; }

// A command with the installation's and the cluster's variables.
std::string kse_cmd(const std::string& cmd, const std::string& r = root()) {
  return g_cluster->with_env("KSE=" + r + " KSE_TMP=" + r + "/tmp KSE_LOG=" + r + "/log KSE_BIN=" KSE_BINARY_DIR
                             "/bin TZ=UTC " + cmd);
}

// ntkshell running one of the benchmark's objects; its first argument is
// the file it prints to.
std::string program(const std::string& name, const std::string& r = root()) {
  const std::string dir = g_cluster->top();
  return kse_cmd(KSE_BINARY_DIR "/bin/ntkshell -server -install -logfile " + dir + "/" + name + ".log " + dir + "/" +
                     name + " " + dir + "/" + name + ".out " + dir + "/" + name + " >/dev/null 2>&1",
                 r);
}

bool printed(const std::string& name, const std::string& expected) {
  std::ifstream in(g_cluster->top() + "/" + name + ".out");
  std::string line;
  std::getline(in, line);
  return line == expected;
}

bool compile(const std::string& name, const std::string& source) {
  const std::string path = g_cluster->top() + "/" + name;
  std::ofstream(path + ".kic") << source;
  return sh(kse_cmd(KSE_BINARY_DIR "/bin/kic -o " + path + " " + path + ".kic >/dev/null 2>&1")) == 0;
}

const char kCreate[] =
    "table tobcus100\ntable tobitm100\n"
    "function main()\n{\n\tlong out\n\tout = seq.open(argv$(1), \"w\")\n"
    "\tseq.puts(sprintf$(\"%d %d\", db.create.table(tobcus100), db.create.table(tobitm100)), out)\n"
    "\tseq.close(out)\n}\n";

const char kReads[] =
    "table tobcus100\n"
    "function main()\n{\n\tlong out, n, r\n\tout = seq.open(argv$(1), \"w\")\n"
    "\tn = 0\n\tr = db.first(tobcus100)\n"
    "\twhile r = 0\n\t\tn = n + 1\n\t\tr = db.next(tobcus100)\n\tendwhile\n"
    "\tseq.puts(sprintf$(\"%d %d\", n, r), out)\n\tseq.close(out)\n}\n";

const char kInserts[] =
    "table tobitm100\n"
    "function main()\n{\n\tlong out, i, r, bad\n\tout = seq.open(argv$(1), \"w\")\n"
    "\tr = retry.point(1)\n\tbad = 0\n"
    "\tfor i = 1 to 100000\n"
    "\t\tobitm100.item = sprintf$(\"I%07d\", i)\n\t\tobitm100.dsca = \"item\"\n"
    "\t\tobitm100.pric = i * 0.25\n\t\tobitm100.stck = i\n"
    "\t\tif db.insert(tobitm100, 3) <> 0 then\n\t\t\tbad = bad + 1\n\t\tendif\n\tendfor\n"
    "\tseq.puts(sprintf$(\"%d %d\", bad, commit.transaction()), out)\n\tseq.close(out)\n}\n";

// 100 items (I0000001 to I0000100) read with a lock by key, each then
// updated (its stock one more) or deleted, and one commit; prints the
// failed actions and the commit's result.
std::string locked_program(const char* action) {
  return std::string(
             "table tobitm100\n"
             "function main()\n{\n\tlong out, i, r, bad\n\tout = seq.open(argv$(1), \"w\")\n"
             "\tr = retry.point(1)\n\tbad = 0\n"
             "\tfor i = 1 to 100\n"
             "\t\tobitm100.item = sprintf$(\"I%07d\", i)\n"
             "\t\tif db.eq(tobitm100, 1) <> 0 then\n\t\t\tbad = bad + 1\n\t\telse\n") +
         action +
         "\t\tendif\n\tendfor\n"
         "\tseq.puts(sprintf$(\"%d %d\", bad, commit.transaction()), out)\n\tseq.close(out)\n}\n";
}
const std::string kLockedUpdates = locked_program(
    "\t\t\tobitm100.stck = obitm100.stck + 1\n"
    "\t\t\tif db.update(tobitm100, 3) <> 0 then\n\t\t\t\tbad = bad + 1\n\t\t\tendif\n");
const std::string kLockedDeletes =
    locked_program("\t\t\tif db.delete(tobitm100, 3) <> 0 then\n\t\t\t\tbad = bad + 1\n\t\t\tendif\n");

// Every customer db.first and db.next read, a line each.
const char kDump[] =
    "table tobcus100\n"
    "function main()\n{\n\tlong out, r\n\tout = seq.open(argv$(1), \"w\")\n"
    "\tr = db.first(tobcus100)\n"
    "\twhile r = 0\n"
    "\t\tseq.puts(sprintf$(\"%s|%s|%.2f\", obcus100.cuno, obcus100.name, obcus100.crlm), out)\n"
    "\t\tr = db.next(tobcus100)\n\tendwhile\n"
    "\tseq.close(out)\n}\n";

// The customers through XML SQL requests in pages of 5,000 rows, each
// answer written to /dev/null; prints the rows, the pages and the cache's
// misses, hits, parses and reuses.
const char kXmlPages[] =
    "table tobcus100\n"
    "function main()\n{\n\tlong out, sink, doc, t, n, rows, pages, got, failed, r, s(4)\n\tstring msg(200)\n"
    "\tout = seq.open(argv$(1), \"w\")\n\tsink = seq.open(\"/dev/null\", \"w\")\n"
    "\tdoc = xmlreadfromstring(\"<dataset><constructor language=\"\"KeloSQL\"\"><query>select obcus100.cuno, "
    "obcus100.name, obcus100.crlm from obcus100 order by obcus100.cuno</query><cursor numRows=\"\"5000\"\"/>"
    "</constructor></dataset>\", msg)\n"
    "\trows = 0\n\tpages = 0\n\tfailed = 0\n\tgot = 1\n"
    "\twhile got > 0\n\t\tgot = 0\n"
    "\t\tif xmlexecutesql(xmlgetfirstchild(doc), get.compnr()) = 0 then\n"
    "\t\t\tr = xmlwrite(sink, doc)\n\t\t\tpages = pages + 1\n"
    "\t\t\tt = xmlfindfirst(\"tuple\", doc)\n"
    "\t\t\twhile t\n\t\t\t\tn = xmlgetrightsibling(t)\n\t\t\t\txmldelete(t)\n\t\t\t\tgot = got + 1\n"
    "\t\t\t\tt = n\n\t\t\tendwhile\n\t\t\trows = rows + got\n"
    "\t\telse\n\t\t\tfailed = failed + 1\n\t\tendif\n\tendwhile\n"
    "\tr = xmlstatisticssqlcache(s)\n"
    "\tseq.puts(sprintf$(\"%d %d %d %d %d %d %d\", failed, rows, pages, s(1), s(2), s(3), s(4)), out)\n"
    "\tr = seq.close(sink)\n\tseq.close(out)\n}\n";
// What the XML pages program prints: no failed request, the rows, 21
// requests (the last one finds the end), no miss, 20 hits, one parse, no
// reuse.
const char kXmlPagesPrinted[] = "0 100000 21 0 20 1 0";

const char kCustomers[] = "kgrp.tobcus100000";
const char kItems[] = "kgrp.tobitm100000";

// The customers as psql copies them out.
std::string customers_in_order() { return "SELECT * FROM " + std::string(kCustomers) + " ORDER BY t_cuno"; }

void BM_ntkshell_db_next(benchmark::State& state) {
  const std::string cmd = program("reads");
  for (auto _ : state)
    if (sh(cmd) != 0 || !printed("reads", std::to_string(kRows) + " 110"))
      state.SkipWithError("the read program failed");
}

void BM_ntkshell_db_next_defaults(benchmark::State& state) {
  const std::string cmd = program("reads", defaults_root());
  for (auto _ : state)
    if (sh(cmd) != 0 || !printed("reads", std::to_string(kRows) + " 110"))
      state.SkipWithError("the read program failed");
}

void BM_psql_at(benchmark::State& state) {
  const std::string cmd = g_cluster->psql(customers_in_order(), "-At");
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError("psql failed");
}

void BM_psql_copy_out(benchmark::State& state) {
  const std::string cmd =
      g_cluster->psql("\\\\copy (" + customers_in_order() + ") TO '/dev/null'");
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError("psql failed");
}

void BM_odbc_driver_bindings(benchmark::State& state) {
  udb5bench::Odbc db(*g_cluster);
  if (!db.ok) state.SkipWithError("ODBC: cannot connect");
  for (auto _ : state)
    if (udb5bench::odbc_rows_as_driver(db, customers_in_order(), 100) != kRows)
      state.SkipWithError("ODBC fetched a wrong number of rows");
}

// The customers as the client's reads make the driver read them: the
// continuation select after the key (cuno), a set of 100 rows each.
int64_t odbc_continuation(const udb5bench::Odbc& db, udb5bench::RowSum* sum = nullptr) {
  return udb5bench::odbc_continuation(db, kCustomers, {{"t_cuno", true}}, "*", 100, kRows / 100, sum, 3);
}

void BM_odbc_continuation(benchmark::State& state) {
  udb5bench::Odbc db(*g_cluster);
  if (!db.ok) state.SkipWithError("ODBC: cannot connect");
  for (auto _ : state)
    if (odbc_continuation(db) != kRows) state.SkipWithError("ODBC fetched a wrong number of rows");
}

void BM_ntkshell_xmlexecutesql_pages(benchmark::State& state) {
  const std::string cmd = program("xmlpages");
  for (auto _ : state)
    if (sh(cmd) != 0 || !printed("xmlpages", kXmlPagesPrinted)) state.SkipWithError("the XML pages program failed");
}

void BM_psql_query_to_xml(benchmark::State& state) {
  const std::string cmd = g_cluster->psql(
      "SELECT query_to_xml('SELECT t_cuno, t_name, t_crlm FROM " + std::string(kCustomers) +
          " ORDER BY t_cuno', false, false, '')",
      "-At");
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError("psql failed");
}

void empty_items(benchmark::State& state) {
  state.PauseTiming();
  if (sh(g_cluster->psql("TRUNCATE " + std::string(kItems))) != 0) state.SkipWithError("truncate failed");
  state.ResumeTiming();
}

void BM_ntkshell_db_insert(benchmark::State& state) {
  const std::string cmd = program("inserts");
  for (auto _ : state) {
    empty_items(state);
    if (sh(cmd) != 0 || !printed("inserts", "0 0")) state.SkipWithError("the insert program failed");
    // every row reached the table (checked outside the timing)
    state.PauseTiming();
    if (sh(g_cluster->psql("SELECT 1 / (count(*) = " + std::to_string(kRows) + ")::int FROM " + kItems)) != 0)
      state.SkipWithError("the table lacks rows of the insert program");
    state.ResumeTiming();
  }
}

void BM_psql_copy_in(benchmark::State& state) {
  const std::string cmd =
      g_cluster->psql("\\\\copy " + std::string(kItems) + " FROM '" + g_cluster->top() + "/items.txt'");
  for (auto _ : state) {
    empty_items(state);
    if (sh(cmd) != 0) state.SkipWithError("psql failed");
  }
}

// The 100 items of the locked programs in the table alone (outside the
// timing), and after a run the table as the run must leave it.
void fresh_items(benchmark::State& state) {
  state.PauseTiming();
  if (!udb5bench::fresh_locked_items(*g_cluster)) state.SkipWithError("the items were not made");
  state.ResumeTiming();
}
void check_items(benchmark::State& state, bool updated) {
  state.PauseTiming();
  if (!udb5bench::locked_items_done(*g_cluster, updated))
    state.SkipWithError("the items are not as the run must leave them");
  state.ResumeTiming();
}

void locked_run(benchmark::State& state, const std::string& cmd, bool updated) {
  for (auto _ : state) {
    fresh_items(state);
    if (sh(cmd) != 0) state.SkipWithError("the run failed");
    check_items(state, updated);
  }
}

void BM_ntkshell_locked_updates(benchmark::State& state) {
  const std::string cmd = program("locked_updates");
  locked_run(state, cmd + " && grep -qx '0 0' " + g_cluster->top() + "/locked_updates.out", true);
}
void BM_ntkshell_locked_deletes(benchmark::State& state) {
  const std::string cmd = program("locked_deletes");
  locked_run(state, cmd + " && grep -qx '0 0' " + g_cluster->top() + "/locked_deletes.out", false);
}

// The same statements through psql in one transaction.
std::string psql_locked(const std::string& name, bool update) {
  return udb5bench::psql_locked_actions(*g_cluster, name, update);
}

void BM_psql_locked_updates(benchmark::State& state) { locked_run(state, psql_locked("psql_updates", true), true); }
void BM_psql_locked_deletes(benchmark::State& state) { locked_run(state, psql_locked("psql_deletes", false), false); }

BENCHMARK(BM_ntkshell_db_next)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_out)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ntkshell_db_next_defaults)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_at)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_driver_bindings)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_continuation)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ntkshell_xmlexecutesql_pages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_query_to_xml)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ntkshell_db_insert)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_in)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ntkshell_locked_updates)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_locked_updates)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ntkshell_locked_deletes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_locked_deletes)->UseRealTime()->Unit(benchmark::kMillisecond);

// The installation, the programs, the tables as the driver creates them,
// the customers and the file of items psql copies in.
bool prepare() {
  if (!udb5bench::make_udb5_installation(*g_cluster, root()) ||
      !udb5bench::make_udb5_installation(*g_cluster, defaults_root()))
    return false;
  // The nexts fetch sets of 100 rows, as the driver fetches from the DBMS,
  // and each set comes in one Fetch packet (the client's rds_full; its
  // default of 5 rows takes 20 exchanges with the driver for a set).
  std::ofstream(root() + "/lib/defaults/db_resource", std::ios::app) << "ssts_set_rows:100\nrds_full:100\n";
  if (!compile("create", kCreate) || !compile("reads", kReads) || !compile("inserts", kInserts) ||
      !compile("xmlpages", kXmlPages) || !compile("locked_updates", kLockedUpdates) ||
      !compile("locked_deletes", kLockedDeletes))
    return false;
  if (sh(program("create")) != 0 || !printed("create", "0 0")) return false;
  const std::string n = std::to_string(kRows);
  if (sh(g_cluster->psql("INSERT INTO " + std::string(kCustomers) + " SELECT 'C' || lpad(g::text, 7, '0'), 'customer', " +
                         "g * 0.5, 0, 0 FROM generate_series(1, " + n + ") g; ANALYZE " + kCustomers)) != 0)
    return false;
  std::ofstream items(g_cluster->top() + "/items.txt");
  for (int i = 1; i <= kRows; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "I%07d\titem\t%.2f\t%d\t0\t0\n", i, i * 0.25, i);
    items << line;
  }
  return static_cast<bool>(items.flush());
}

// Whether the kic program, psql's copy out and the raw loops read the same
// customers (their key, name and credit limit).
bool same_rows() {
  const std::string top = g_cluster->top();
  if (!compile("dump", kDump) || sh(program("dump")) != 0 ||
      sh(g_cluster->psql("\\\\copy (" + customers_in_order() + ") TO '" + top + "/copy.out'")) != 0)
    return false;
  const udb5bench::RowSum ours = udb5bench::file_rows(top + "/dump.out", '|');
  const udb5bench::RowSum psql = udb5bench::file_rows(top + "/copy.out", '\t', 3);
  udb5bench::RowSum odbc, continuation;
  udb5bench::Odbc db(*g_cluster);
  udb5bench::odbc_rows_as_driver(db, customers_in_order(), 100, 0, &odbc, 3);
  odbc_continuation(db, &continuation);
  sh("rm -f " + top + "/dump.out " + top + "/copy.out");
  printf("rows read: db.next %s; psql \\copy out %s; raw ODBC %s; raw ODBC, continuation selects %s\n",
         ours.str().c_str(), psql.str().c_str(), odbc.str().c_str(), continuation.str().c_str());
  // The XML pages give every customer, with the query parsed once.
  const bool xml = sh(program("xmlpages")) == 0 && printed("xmlpages", kXmlPagesPrinted);
  std::ifstream statistics(top + "/xmlpages.out");
  std::string line;
  std::getline(statistics, line);
  printf("XML pages: failed requests, rows, requests, cache misses, hits, parses, reuses: %s\n", line.c_str());
  return ours.rows == kRows && ours == psql && ours == odbc && ours == continuation && xml;
}

}  // namespace

int main(int argc, char** argv) {
  ksebench::answer_help(argc, argv);
  udb5bench::Cluster cluster("udb5-builtins-bench");
  g_cluster = &cluster;
  if (!cluster.ok() || !prepare()) {
    fprintf(stderr, "udb5_builtins_bench: no cluster, installation, programs or tables\n");
    return 1;
  }
  if (!same_rows()) {
    fprintf(stderr, "udb5_builtins_bench: the programs did not read the same rows\n");
    return 1;
  }
  ksebench::run_pairs(argc, argv,
                      {{"ntkshell 100,000 db.next / psql \\copy out", "BM_ntkshell_db_next/real_time",
                        "BM_psql_copy_out/real_time", 2.0},
                       {"ntkshell 100,000 db.next at the defaults (3 rows a set, 5 a Fetch) / psql -At, same SELECT",
                        "BM_ntkshell_db_next_defaults/real_time", "BM_psql_at/real_time", 2.0},
                       {"raw ODBC SQLFetchScroll (rowset 100, the driver's bindings) / psql \\copy out",
                        "BM_odbc_driver_bindings/real_time", "BM_psql_copy_out/real_time", 0},
                       {"ntkshell 100,000 db.next / raw ODBC SQLFetchScroll (rowset 100, the driver's bindings)",
                        "BM_ntkshell_db_next/real_time", "BM_odbc_driver_bindings/real_time", 0},
                       {"raw ODBC continuation select a set (prepared once, 1,000 executions) / psql \\copy out",
                        "BM_odbc_continuation/real_time", "BM_psql_copy_out/real_time", 0},
                       {"ntkshell 100,000 db.next / raw ODBC continuation select a set",
                        "BM_ntkshell_db_next/real_time", "BM_odbc_continuation/real_time", 0},
                       {"ntkshell 100,000 rows through xmlexecutesql in pages of 5,000 / psql -At query_to_xml, same "
                        "SELECT",
                        "BM_ntkshell_xmlexecutesql_pages/real_time", "BM_psql_query_to_xml/real_time", 3.0},
                       {"ntkshell 100,000 db.insert(t, 3) + commit / psql \\copy in", "BM_ntkshell_db_insert/real_time",
                        "BM_psql_copy_in/real_time", 3.0},
                       {"ntkshell 100 locked reads by key and db.update + commit / psql, the same SELECT FOR UPDATE "
                        "and UPDATE",
                        "BM_ntkshell_locked_updates/real_time", "BM_psql_locked_updates/real_time", 0},
                       {"ntkshell 100 locked reads by key and db.delete + commit / psql, the same SELECT FOR UPDATE "
                        "and DELETE",
                        "BM_ntkshell_locked_deletes/real_time", "BM_psql_locked_deletes/real_time", 0}});
  return 0;
}
