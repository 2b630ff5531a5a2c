// Loading a session of 20 K60 forms of 50 fields each (read.fast.form:
// decoding, dictionary completion, binding every field to its variable)
// against reading the same files with cat, in the same run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_fname.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm.h"
#include "test/bench/kse_bench.h"

namespace {

// Both counts are repeated as plain text in the pair label in main, so a change here needs the
// label changed too.
constexpr int kForms = 20;
constexpr int kFields = 50;
// make_forms fills paths and session before the benchmarks run. machine points to a local of
// main's inner block and is valid only inside that block.
std::vector<std::string> paths;
std::vector<FrmListEntry> session;
kvmtest::Machine* machine = nullptr;

// Gives "f" and a 14-character code, as FrmListEntry wants it: 3 becomes "fbench000000003".
std::string form_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "fbench%09d", i);
  return name;
}

bool make_forms(const std::string& root) {
  for (int i = 0; i < kForms; ++i) {
    const std::string name = form_name(i);
    char path[AL_EXPLODE_PATH];
    ExplodeState st{};
    if (_explode_fname("sopen", ("F_FORM:" + name).c_str(), path, sizeof path, 0, &st) != 1) return false;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string json = R"({"layout": "k60", "form": {"occurnr": 1}, "fields": [)";
    for (int f = 0; f < kFields; ++f) {
      // Odd numbers take the dictionary column and even ones a variable of their own (fv0, fv2,
      // ... fv48), 25 of each per form.
      if (f) json += ",";
      // Half are table columns of the dictionary, half program variables.
      json += f % 2 ? R"({"name": "tdsls401.qty", "descr": "Quantity", "message": "Enter the quantity"})"
                    : R"({"name": "fv)" + std::to_string(f) +
                          R"(", "type": "l", "descr": "Value", "lega": "0123456789", "oformat": "%9d"})";
    }
    json += "]}";
    const std::string in = root + "/d.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before python3 reads it.
    std::ofstream(in) << json;
    const std::string cmd = "python3 '" FORMGEN "' form '" + in + "' '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    paths.push_back(path);
    // Positions count from 1, and only the entry at position 20 carries the last flag.
    session.push_back({name, i + 1, '0', '0', i + 1 == kForms});
  }
  return true;
}

void BM_ReadFastForm(benchmark::State& state) {
  for (auto _ : state) {
    // Rebuilt in each iteration, so that every call starts from a table in which no form has been
    // read. Its cost is part of the measured time.
    frm_init_form_table(machine->proc(), session);
    Symbol* r = machine->call("read.fast.form", {});
    if (machine->lval(r) != 0) state.SkipWithError("read.fast.form failed");
    machine->clear_reports();
  }
}

void BM_CatForms(benchmark::State& state) {
  // One command names all the files, so an iteration pays for one shell and one cat, not for 20.
  std::string cmd = "cat";
  for (const std::string& p : paths) cmd += " '" + p + "'";
  cmd += " > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
}

// Real time is needed because cat works in a child process. It also adds "/real_time" to the
// benchmark names, which run_pairs looks up in that form.
#define KSE_BENCH_OPTIONS UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ReadFastForm)->KSE_BENCH_OPTIONS;
BENCHMARK(BM_CatForms)->KSE_BENCH_OPTIONS;

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/kse_frm_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::create_directories(root + "/tmp");
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  if (!dbc_fixture::load(root, argv[0])) return 1;
  {
    kvmtest::Machine m;
    machine = &m;
    forms_register_builtins();
    kvmtest::set_builtin_lookup(exec_find_builtin);
    m.long_var("number.forms");
    if (!make_forms(root)) return 1;
    ksebench::run_pairs(argc, argv,
                        {{"read.fast.form of 20 K60 forms x 50 fields / cat", "BM_ReadFastForm/real_time",
                          "BM_CatForms/real_time", 10.0}});
    // Frees the form table while the machine's process still exists. The block then ends the
    // machine before the directory is removed.
    frm_process_end(m.proc());
  }
  std::filesystem::remove_all(root);
  return 0;
}
