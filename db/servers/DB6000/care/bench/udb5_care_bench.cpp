// udb5_care's batch mode against psql, on a cluster of its own: a batch
// file of 1,000 add-user lines (each an account of the group with its
// login checked on the group's database) against one psql script that
// makes the same roles, memberships and grants. Before each run the roles
// and the users file are as before the first.
#include <string>

#include "db/lib/dba/nt/nt_account.h"
#include "db/servers/DB6000/bench/udb5_bench_cluster.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "platform/db2adm/db2adm.h"
#include "test/bench/kse_bench.h"

namespace {

using udb5bench::sh;

constexpr int kUsers = 1000;
constexpr const char* kGroup = "bgrp";
// Points at the Cluster on main's stack. main sets it before prepare() and the benchmarks run,
// since reset(), care() and both benchmarks use it without a null check.
udb5bench::Cluster* g_cluster = nullptr;
std::string g_root;

// Gives the scrambled form of a password, made with the fixed seed 7, as the batch lines and the
// groups file carry it.
std::string stored(const std::string& password) {
  char out[40] = {0};
  kelo_encrypt_seeded(password.c_str(), out, 7);
  return out;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the test so the file is closed even after a short write, and an error
  // that shows up only when the buffer is flushed still counts.
  return fclose(f) == 0 && ok;
}

// Drops the users of the last run and empties the users file.
bool reset() {
  // The pattern matches bu0 to bu999 as prepare() names them and leaves the group's role bgrp
  // alone. The body is a quoted string with doubled quotes, because the shell would expand $$
  // inside the double quotes of the command.
  std::string sql = "DO 'DECLARE r record; BEGIN FOR r IN SELECT rolname FROM pg_roles WHERE rolname ~ ''^bu[0-9]+$'' "
                    "LOOP EXECUTE ''DROP ROLE '' || quote_ident(r.rolname); END LOOP; END'";
  return sh(g_cluster->with_env("psql -X -q -v ON_ERROR_STOP=1 -U postgres -d postgres -c \"" + sql + "\"")) == 0 &&
         write_file(g_root + "/lib/db2/db2_users", "# users\n");
}

std::string care() {
  return g_cluster->with_env("KSE=" + g_root + " ASAN_OPTIONS=detect_leaks=0 " KSE_BINARY_DIR "/bin/udb5_care -b " +
                             g_root + "/batch >/dev/null 2>&1");
}

void BM_udb5_care_batch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!reset()) state.SkipWithError("reset");
    state.ResumeTiming();
    if (sh(care()) != 0) state.SkipWithError("udb5_care");
  }
}

void BM_psql_script(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!reset()) state.SkipWithError("reset");
    state.ResumeTiming();
    // Without ON_ERROR_STOP psql would run on past a failed statement of the script and still exit
    // with 0.
    if (sh(g_cluster->with_env("psql -X -q -v ON_ERROR_STOP=1 -U postgres -d postgres -f " + g_root +
                               "/script.sql >/dev/null")) != 0)
      state.SkipWithError("psql");
  }
}

// The work is done in child processes, so real time is measured. The names given to run_pairs in
// main end in "/iterations:1/real_time" and must change along with these settings.
BENCHMARK(BM_udb5_care_batch)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_script)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

bool prepare() {
  g_root = g_cluster->top() + "/kse";
  if (sh("mkdir -p " + g_root + "/lib/db2") != 0) return false;
  setenv("KSE_DB2ADM_PASSWORD_FILE", (g_cluster->top() + "/pg/password").c_str(), 1);
  db2adm::sqlca ca;
  if (db2adm::sqleatin_api("kinst", "kelo", g_cluster->password().c_str(), &ca) != 0 ||
      db2adm::sqlecrea_api(kGroup, kGroup, "", nullptr, nullptr, &ca) != 0)
    return false;
  db2adm::sqledtin_api(&ca);
  if (nt_add_local_group(nullptr, kGroup, kGroup) != 0 || nt_grant_interactive_logon(nullptr, "Users") != 0)
    return false;
  const std::string pw = stored("Bp4wQ");
  std::string batch, script;
  for (int i = 0; i < kUsers; ++i) {
    const std::string n = std::to_string(i);
    // For i = 7 the batch line adds bk7 with the account bu7, and the script creates the role bu7
    // with the same two memberships, "Users" and bgrp.
    batch += "-a bk" + n + " -m bu" + n + " -p " + pw + " -G " + kGroup + " -P " + pw + "\n";
    script += "CREATE ROLE bu" + n + " LOGIN PASSWORD 'Bp4wQ'; GRANT \"Users\" TO bu" + n + "; GRANT " + kGroup +
              " TO bu" + n + ";\n";
  }
  // The chain stops at the first failure. The untimed care() run proves that the batch works
  // before anything is measured, and the last reset() removes its users again.
  return write_file(g_root + "/lib/db2/db2_groups", std::string(kGroup) + ":" + pw + "\n") &&
         write_file(g_root + "/batch", batch) && write_file(g_root + "/script.sql", script) && reset() &&
         sh(care()) == 0 && reset();
}

}  // namespace

int main(int argc, char** argv) {
  ksebench::answer_help(argc, argv);
  udb5bench::Cluster cluster("udb5-care-bench");
  g_cluster = &cluster;
  if (!cluster.ok() || !prepare()) {
    fprintf(stderr, "udb5_care_bench: no cluster, group database or files\n");
    return 1;
  }
  ksebench::run_pairs(argc, argv,
                      {{"udb5_care -b, 1,000 add-user lines / one psql script of the same roles and grants",
                        "BM_udb5_care_batch/iterations:1/real_time", "BM_psql_script/iterations:1/real_time", 0}});
  return 0;
}
