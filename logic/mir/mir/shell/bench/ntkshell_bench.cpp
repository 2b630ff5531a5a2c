// ntkshell as a user runs it, against Lua 5.4 and LuaJIT with its compiler
// off (-joff), as whole programs:
// - start to exit: ntkshell -server -install on the sample installation
//   (made by scripts/sample-installation) against lua5.4 -e '';
// - the twins of logic/mir/mir/exec/bench: each <twin>.kic compiled by kic
//   and run by ntkshell, each <twin>.lua run by lua5.4 and by luajit -joff.
//   A twin's program runs its work a given number of times (the same for
//   every side: enough for about a quarter of a second of ours) and the
//   processor time of the whole process (user and system, of the child as
//   wait4 reports it) less that of an empty program of the same side is
//   taken per run of the work. The results of the three sides are compared
//   before timing. Where luajit is missing, "luajit not found" is printed
//   and only the Lua 5.4 ratios are run. One more ratio line gives the
//   median over the twins of their ratios to Lua 5.4.
// The benchmark pins itself (and so the programs it starts) to the
// processor it started on: start it under taskset for a chosen one.
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test/bench/kse_bench.h"

extern char** environ;

namespace {

std::string root, work;
std::vector<std::string> shell_argv;

// Runs a program with its output into /dev/null; its exit status (-1 when it
// could not start or did not exit) and the processor time it used.
int run(const std::vector<std::string>& args, double* seconds = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  auto time_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  if (seconds != nullptr) *seconds = time_of(usage.ru_utime) + time_of(usage.ru_stime);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ntkshell(benchmark::State& state) {
  for (auto _ : state)
    if (run(shell_argv) != 0) state.SkipWithError("ntkshell failed");
}
BENCHMARK(BM_ntkshell)->UseRealTime();

void BM_lua(benchmark::State& state) {
  for (auto _ : state)
    if (run({"lua5.4", "-e", ""}) != 0) state.SkipWithError("lua5.4 failed");
}
BENCHMARK(BM_lua)->UseRealTime();

// ---- The twins ------------------------------------------------------------

const char* const kTwins[] = {"int_loop",    "string_build", "calls",       "array2d",     "on_case",
                              "case_then_loop", "ref_calls", "string_ref_calls", "var_loop", "string_scan",
                              "date_format", "number_format", "array3d",   "grid_double", "codes_table",
                              "search",      "char_states",  "order_calls", "recursion",
                              "countdown"};

std::string twin_source(const std::string& twin, const char* suffix) {
  return std::string(KSE_SOURCE_DIR) + "/logic/mir/mir/exec/bench/" + twin + suffix;
}

// The three sides: the command that runs a twin's work `times` times (its
// result written where `result` says: a file for ours, standard output for
// the Lua programs), and the command of an empty program.
enum Side { OURS, LUA, LUAJIT };
const char* const kSideNames[] = {"ntkshell", "lua5.4", "luajit"};

std::vector<std::string> lua_side(Side side) {
  return side == LUA ? std::vector<std::string>{"lua5.4"} : std::vector<std::string>{"luajit", "-joff"};
}

std::vector<std::string> command(Side side, const std::string& twin, int times, const std::string& result) {
  if (side == OURS) {
    std::vector<std::string> args = shell_argv;
    args.insert(args.end(), {work + "/" + twin, result, std::to_string(times)});
    return args;
  }
  std::vector<std::string> args = lua_side(side);
  args.insert(args.end(), {"-e", "BENCH = true", "-e",
                           "dofile('" + twin_source(twin, ".lua") + "') local r for k = 1, " + std::to_string(times) +
                               " do r = run() end print(r)"});
  return args;
}

std::vector<std::string> empty_command(Side side) {
  if (side == OURS) {
    std::vector<std::string> args = shell_argv;
    args.push_back(work + "/empty");
    return args;
  }
  std::vector<std::string> args = lua_side(side);
  args.insert(args.end(), {"-e", ""});
  return args;
}

// The processor time of an empty program of each side: the median of 9 runs.
double startup[3];

double median_startup(Side side) {
  std::vector<double> t;
  for (int k = 0; k < 9; ++k) {
    double s = 0;
    if (run(empty_command(side), &s) != 0) return -1;
    t.push_back(s);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

struct Twin {
  std::string name;
  int times = 1;
};
std::vector<Twin> twins;

void BM_twin(benchmark::State& state, Side side, const Twin* twin) {
  for (auto _ : state) {
    double seconds = 0;
    if (run(command(side, twin->name, twin->times, "/dev/null"), &seconds) != 0) {
      state.SkipWithError("the program failed");
      break;
    }
    // At least a microsecond: a side faster than its own start-up's
    // scatter still gives a ratio.
    state.SetIterationTime(std::max(1e-6, (seconds - startup[side]) / twin->times));
  }
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  text.erase(text.find_last_not_of("\r\n ") + 1);
  return text;
}

// A command line for the shell, each word in single quotes.
std::string shell_words(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    std::string q;
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += (line.empty() ? "'" : " '") + q + "'";
  }
  return line;
}

bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Compiles the empty program and the twins, measures the start-up of each
// side, checks that every side prints the same result and sets each twin's
// number of runs; false on a failure.
bool prepare_twins(bool with_luajit) {
  const std::string kic = std::string(KSE_BINARY_DIR) + "/bin/kic";
  {
    std::ofstream empty(work + "/empty.kic");
    empty << "function main()\n{\n}\n";
  }
  if (run({kic, "-o", work + "/empty", work + "/empty.kic"}) != 0) return false;
  for (Side side : {OURS, LUA, LUAJIT}) {
    if (side == LUAJIT && !with_luajit) continue;
    startup[side] = median_startup(side);
    if (startup[side] < 0) {
      std::fprintf(stderr, "ntkshell_bench: the empty %s program failed\n", kSideNames[side]);
      return false;
    }
  }
  bool ok = true;
  for (const char* name : kTwins) {
    if (run({kic, "-o", work + "/" + name, twin_source(name, ".kic")}) != 0) {
      std::fprintf(stderr, "ntkshell_bench: kic failed on %s.kic\n", name);
      return false;
    }
    const std::string result = work + "/" + name + ".result";
    double seconds = 0;
    if (run(command(OURS, name, 1, result), &seconds) != 0) {
      std::fprintf(stderr, "ntkshell_bench: ntkshell failed on %s\n", name);
      return false;
    }
    const std::string ours = file_text(result);
    const std::string lua = ksebench::command_first_line(shell_words(command(LUA, name, 1, "")));
    const std::string jit =
        with_luajit ? ksebench::command_first_line(shell_words(command(LUAJIT, name, 1, ""))) : ours;
    const bool same = ours == lua && ours == jit;
    std::printf("%-16s ntkshell %s, lua5.4 %s%s%s%s\n", name, ours.c_str(), lua.c_str(), with_luajit ? ", luajit " : "",
                with_luajit ? jit.c_str() : "", same ? "" : "  <- the twins differ");
    ok = ok && same;
    Twin twin;
    twin.name = name;
    const double work_seconds = seconds - startup[OURS];
    twin.times = work_seconds > 0 ? std::clamp(static_cast<int>(std::ceil(0.25 / work_seconds)), 1, 100) : 100;
    twins.push_back(twin);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/ntkshell_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  root = std::string(dir) + "/kse";
  work = std::string(dir) + "/twins";
  const std::string bin = std::string(KSE_BINARY_DIR) + "/bin";
  const std::string make = "KSE_BUILD_DIR=" + std::string(KSE_BINARY_DIR) + " " + KSE_SOURCE_DIR +
                           "/scripts/sample-installation " + root + " >/dev/null && mkdir " + work;
  if (std::system(make.c_str()) != 0) return 1;
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (root + "/log").c_str(), 1);
  shell_argv = {bin + "/ntkshell", "-server", "-install"};

  // Pinned to the processor this started on, with every program it starts.
  ksebench::pin_to_this_processor("ntkshell_bench");

  const bool with_luajit = have_program("luajit");
  if (!with_luajit) std::printf("luajit not found: the twins run against Lua 5.4 only\n");
  std::vector<ksebench::Pair> pairs = {
      {"ntkshell start to exit / lua5.4 -e ''", "BM_ntkshell/real_time", "BM_lua/real_time", 5.0}};
  const int status = prepare_twins(with_luajit) ? 0 : 1;
  for (const Twin& twin : twins) {
    std::string names[3];
    for (Side side : {OURS, LUA, LUAJIT}) {
      if (side == LUAJIT && !with_luajit) continue;
      names[side] = std::string(kSideNames[side]) + "/" + twin.name;
      benchmark::RegisterBenchmark(names[side].c_str(), BM_twin, side, &twin)->UseManualTime()->Iterations(1);
      names[side] += "/iterations:1/manual_time";
    }
    pairs.push_back({"ntkshell / lua5.4: " + twin.name, names[OURS], names[LUA], 1.0});
    if (with_luajit) pairs.push_back({"ntkshell / luajit -joff: " + twin.name, names[OURS], names[LUAJIT], 1.2});
  }
  // 11 rounds unless --rounds says otherwise (a later flag wins).
  std::vector<char*> args = {argv[0]};
  char rounds[] = "--rounds=11";
  args.push_back(rounds);
  for (int k = 1; k < argc; ++k) args.push_back(argv[k]);
  const std::vector<ksebench::Ratio> ratios = ksebench::run_pairs(static_cast<int>(args.size()), args.data(), pairs);
  // The median over the twins of their median ratios to Lua 5.4; the range
  // is that of the twins' medians.
  std::vector<double> to_lua;
  for (size_t k = 0; k < pairs.size(); ++k)
    if (pairs[k].peer.rfind("lua5.4/", 0) == 0 && ratios[k].rounds > 0) to_lua.push_back(ratios[k].median);
  if (!to_lua.empty()) {
    ksebench::print_ratio(ksebench::summarize("ntkshell / lua5.4: median of the twins", to_lua), 0.8);
    std::fflush(stdout);
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  return status;
}
