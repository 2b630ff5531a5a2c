// The instruction loop against Lua 5.4 on programs with Lua twins that
// print the same result (bench/*.lua): an integer loop, string building,
// function calls (with values, a LONG by reference, a string by reference),
// 2-D array arithmetic, an ON CASE in a loop and one ON CASE
// before an integer loop (a function with a case table is fused as others),
// FOR and WHILE loops to a variable bound. Our programs are written by the
// object writer peer from the assembler of exec/testkit, loaded into a
// process and run with exec_call; the twins run in an embedded Lua 5.4
// state. Before timing, each twin is run by the lua5.4 program and its
// printed result compared with ours.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logic/mir/mir/builtins/bi_string.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/testkit/exec_asm.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm.h"
#include "test/bench/kse_bench.h"

using exectest::Asm;
using exectest::Program;

namespace {

using exectest::u;

// Function positions in the one benchmark object.
enum : int {
  INT_LOOP,
  STRING_BUILD,
  ADD,
  CALLS,
  ARRAY2D,
  ON_CASE,
  CASE_THEN_LOOP,
  BUMP,
  REF_CALLS,
  ADD_WITH_TEXT,
  STRING_REF_CALLS,
  VAR_LOOP
};
const char* const kTwins[] = {"int_loop", "string_build", "", "calls", "array2d", "on_case", "case_then_loop",
                              "", "ref_calls", "", "string_ref_calls", "var_loop"};

Program programs() {
  Program p;
  const int s = p.long_var("s"), i = p.long_var("i"), j = p.long_var("j"), r = p.long_var("r"),
            a = p.long_var("a"), b = p.long_var("b"), text = p.string_var("text", 1000),
            arr = p.long_array("arr", {100, 100});
  const int len = p.builtin("len");
  const uint32_t empty = p.str(""), ab = p.str("ab");
  auto set = [](Asm& x, int var, uint8_t op, uint32_t value) {
    x.op(OP_PUSH, {u(var)}).op(op, {value}).op(OP_MOVE);
  };
  // int_loop and array2d are the sequences kic emits for their sources
  // (kic -l): byte-indexed PUSH_B, the loop test at the bottom entered by a
  // forward branch, B_ branches back, TTX_/TXY_ forms.
  auto set_b = [](Asm& x, int var, uint32_t value) {
    x.op(OP_PUSH_B, {u(var)}).op(OP_PUSHBYTE, {value}).op(OP_MOVE);
  };
  // Counting loop end: X_INCR v; test: PUSH_B v; PUSHx limit; B_CBLE body.
  auto loop_end = [](Asm& x, int var, uint8_t push, uint32_t limit, const std::string& body,
                     const std::string& test) {
    x.op(OP_X_INCR, {u(var)}).label(test).op(OP_PUSH_B, {u(var)}).op(push, {limit}).br(OP_B_CBLE, body);
  };
  {  // s = 0; for i = 1 to 1000000: s = (s + i * 3) \ 1000003
    Asm x;
    set_b(x, s, 0);
    set_b(x, i, 1);
    x.br(OP_F_BRA, "test");
    x.label("loop").op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
    x.op(OP_TTX_ADD, {u(s)}).op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
    loop_end(x, i, OP_PUSHLONG, 1000000, "loop", "test");
    x.op(OP_PUSH_B, {u(s)});
    p.function("int_loop", x, {}, {s, i});
  }
  {  // 200 rounds: text = ""; 500 times text = text & "ab"; s += len(text)
    Asm x;
    set(x, s, OP_PUSHBYTE, 0);
    set(x, r, OP_PUSHBYTE, 1);
    x.label("round");
    set(x, text, OP_PUSHS, empty);
    set(x, i, OP_PUSHBYTE, 1);
    x.label("append").op(OP_CAT_N, {}).raw({0, KIND_VAR8, uint8_t(text), KIND_VAR8, uint8_t(text), KIND_STR8,
                                             uint8_t(ab), 0});
    x.op(OP_X_INCR, {u(i)}).op(OP_PUSH, {u(i)}).op(OP_PUSHINT, {500}).br(OP_CBLE, "append");
    x.op(OP_PUSH, {u(s)}).op(OP_PUSH, {u(s)}).op(OP_PUSH, {u(text)}).op(OP_JSR_B, {u(len), 1}).op(OP_ADD).op(OP_MOVE);
    x.op(OP_X_INCR, {u(r)}).op(OP_PUSH, {u(r)}).op(OP_PUSHBYTE, {200}).br(OP_CBLE, "round");
    x.op(OP_PUSH, {u(s)});
    p.function("string_build", x, {}, {s, i, r, text});
  }
  // add and calls are the code the compiler emits for bench/calls.kic (its
  // listing, kic -l): a local function is called by B_JSR, the return value
  // is one TXY_ADD, the loop tests its condition at the bottom.
  {  // add(a, b) = a + b
    Asm x;
    x.op(OP_TXY_ADD, {u(a), u(b)});
    p.function("add", x, {a, b});
  }
  {  // s = 0; for i = 1 .. 300000: s = add(s, i mod 100)
    Asm x;
    x.op(OP_PUSH_B, {u(s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
    x.op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
    x.br(OP_F_BRA, "test");
    x.label("loop").op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {100});
    x.op(OP_MOD).call(OP_B_JSR, 2, ADD).op(OP_MOVE).op(OP_X_INCR, {u(i)});
    x.label("test").op(OP_PUSH_B, {u(i)}).op(OP_PUSHLONG, {300000}).br(OP_B_CBLE, "loop");
    x.op(OP_PUSH_B, {u(s)});
    p.function("calls", x, {}, {s, i});
  }
  {  // 20 rounds: arr(i, j) = i * j + r over 100 x 100, then s = s + arr(i, j)
    Asm x;
    set_b(x, s, 0);
    set_b(x, r, 1);
    x.br(OP_F_BRA, "round_test");
    x.label("round");
    set_b(x, i, 1);
    x.br(OP_F_BRA, "fill_i_test");
    x.label("fill_i");
    set_b(x, j, 1);
    x.br(OP_F_BRA, "fill_j_test");
    x.label("fill_j").op(OP_PUSH_B, {u(i)}).op(OP_PUSH_B, {u(j)}).op(OP_POFF, {u(arr)});
    x.op(OP_TXY_MUL, {u(i), u(j)}).op(OP_TTX_ADD, {u(r)}).op(OP_MOVE);
    loop_end(x, j, OP_PUSHBYTE, 100, "fill_j", "fill_j_test");
    loop_end(x, i, OP_PUSHBYTE, 100, "fill_i", "fill_i_test");
    set_b(x, i, 1);
    x.br(OP_F_BRA, "sum_i_test");
    x.label("sum_i");
    set_b(x, j, 1);
    x.br(OP_F_BRA, "sum_j_test");
    x.label("sum_j").op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSH_B, {u(j)});
    x.op(OP_POFF, {u(arr)}).op(OP_TTX_ADD, {u(s)}).op(OP_MOVE);
    loop_end(x, j, OP_PUSHBYTE, 100, "sum_j", "sum_j_test");
    loop_end(x, i, OP_PUSHBYTE, 100, "sum_i", "sum_i_test");
    loop_end(x, r, OP_PUSHBYTE, 20, "round", "round_test");
    x.op(OP_PUSH_B, {u(s)});
    p.function("array2d", x, {}, {s, i, j, r, arr});
  }
  {  // s = 0; for i = 1 to 1000000: on case i \ 3: s = (s + i * k) \ 1000003, k 3, 5, 7
    // The compiler's form: the selector left on the stack, a branch over the
    // entries to the table, which pops it; its entries 8-bit distances back
    // from the byte after SWITCH_T.
    Asm x;
    set_b(x, s, 0);
    set_b(x, i, 1);
    x.br(OP_F_BRA, "next_test");
    x.label("select").op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {3}).op(OP_MOD);
    x.br(OP_F_BRA, "table");
    const uint8_t ks[] = {3, 5, 7};
    size_t entry[3];
    for (int k = 0; k < 3; ++k) {
      entry[k] = x.size();
      x.op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {ks[k]}).op(OP_MUL);
      x.op(OP_TTX_ADD, {u(s)}).op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
      x.br(OP_F_BRA, "next");
    }
    x.label("table");
    const size_t at = x.size();
    x.op(OP_SWITCH_T, {}).raw({KIND_TOP, KIND_LONG8, 3, KIND_LONG8, 0, KIND_LONG8, 0, KIND_LONG8, 0, 0, KIND_LONG8});
    for (size_t e : entry) x.raw({uint8_t(at + 1 - e)});
    x.label("next");
    loop_end(x, i, OP_PUSHLONG, 1000000, "select", "next_test");
    x.op(OP_PUSH_B, {u(s)});
    p.function("on_case", x, {}, {s, i});
  }
  {  // s = 0; on case s \ 2: 0: the integer loop; otherwise nothing
    Asm x;
    set_b(x, s, 0);
    x.br(OP_BRA, "select");
    const size_t entry = x.size();
    set_b(x, i, 1);
    x.br(OP_F_BRA, "test");
    x.label("loop").op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
    x.op(OP_TTX_ADD, {u(s)}).op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
    loop_end(x, i, OP_PUSHLONG, 1000000, "loop", "test");
    x.br(OP_BRA, "done");
    x.label("select").op(OP_PUSH_B, {u(j)}).op(OP_PUSH_B, {u(s)}).op(OP_PUSHBYTE, {2}).op(OP_MOD).op(OP_MOVE);
    const size_t d = x.size() + 1 - entry;
    x.op(OP_SWITCH_T, {}).raw({KIND_VAR8, uint8_t(j), KIND_LONG8, 1, KIND_LONG8, 0, KIND_LONG8, 0, KIND_LONG8, 0, 0,
                                KIND_LONG16, uint8_t(d >> 8), uint8_t(d)});
    x.label("done").op(OP_PUSH_B, {u(s)});
    p.function("case_then_loop", x, {}, {s, i, j});
  }
  // Calls with reference arguments, as kic emits them for bench/ref_calls.kic
  // and bench/string_ref_calls.kic: the caller pushes its variables, the
  // callee's trailer marks the parameter by reference.
  const int t = p.long_var("t"), text_ref = p.string_var("text_ref", 1000);
  {  // bump(t by reference, b): t = t + b
    Asm x;
    x.op(OP_XXY_ADD, {u(t), u(b)});
    p.function("bump", x, {t, b}, {}, {true, false});
  }
  {  // s = 0; for i = 1 .. 300000: bump(s, i mod 100)
    Asm x;
    set_b(x, s, 0);
    set_b(x, i, 1);
    x.br(OP_F_BRA, "test");
    x.label("loop").op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {100}).op(OP_MOD);
    x.call(OP_B_JSR_P, 2, BUMP).op(OP_X_INCR, {u(i)});
    x.label("test").op(OP_PUSH_B, {u(i)}).op(OP_PUSHLONG, {300000}).br(OP_B_CBLE, "loop");
    x.op(OP_PUSH_B, {u(s)});
    p.function("ref_calls", x, {}, {s, i});
  }
  {  // add_with_text(text_ref by reference, a, b) = a + b
    Asm x;
    x.op(OP_TXY_ADD, {u(a), u(b)});
    p.function("add_with_text", x, {text_ref, a, b}, {}, {true, false, false});
  }
  {  // text = "ab"; s = 0; for i = 1 .. 300000: s = add_with_text(text, s, i mod 100)
    Asm x;
    x.op(OP_PUSH_B, {u(text)}).op(OP_PUSHS, {ab}).op(OP_MOVE);
    set_b(x, s, 0);
    set_b(x, i, 1);
    x.br(OP_F_BRA, "test");
    x.label("loop").op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(text)}).op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)});
    x.op(OP_PUSHBYTE, {100}).op(OP_MOD).call(OP_B_JSR, 3, ADD_WITH_TEXT).op(OP_MOVE).op(OP_X_INCR, {u(i)});
    x.label("test").op(OP_PUSH_B, {u(i)}).op(OP_PUSHLONG, {300000}).br(OP_B_CBLE, "loop");
    x.op(OP_PUSH_B, {u(s)});
    p.function("string_ref_calls", x, {}, {s, i, text});
  }
  {  // bench/var_loop.kic as kic emits it: for i = 1 to n: s = s + i \ 7;
     // then i = 0; while i < n: s = s + i \ 13; i = i + 1
    Asm x;
    const int n = p.long_var("n");
    set_b(x, s, 0);
    x.op(OP_PUSH_B, {u(n)}).op(OP_PUSHLONG, {1000000}).op(OP_MOVE);
    set_b(x, i, 1);
    x.br(OP_F_BRA, "for_test");
    x.label("for").op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {7}).op(OP_MOD);
    x.op(OP_TTX_ADD, {u(s)}).op(OP_MOVE).op(OP_X_INCR, {u(i)});
    x.label("for_test").op(OP_PUSH_B, {u(i)}).op(OP_PUSH_B, {u(n)}).br(OP_B_CBLE, "for");
    set_b(x, i, 0);
    x.label("while").op(OP_PUSH_B, {u(i)}).op(OP_PUSH_B, {u(n)}).br(OP_F_CBGE, "done");
    x.op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {13}).op(OP_MOD);
    x.op(OP_TTX_ADD, {u(s)}).op(OP_MOVE).op(OP_X_INCR, {u(i)}).br(OP_B_BRA, "while");
    x.label("done").op(OP_PUSH_B, {u(s)});
    p.function("var_loop", x, {}, {s, i, n});
  }
  return p;
}

// Loads the programs into the machine's process; false on failure.
bool start(kvmtest::Machine& machine) {
  exec_register_table(string_builtins);
  init_dll__hash_tables();
  if (exec_alloc_stacks(&cpu, machine.proc()->pool) < 0) return false;
  std::string error;
  if (exectest::write_and_load(KSE_SOURCE_DIR, machine.proc(), programs(), "bench", &error) == nullptr) {
    std::fprintf(stderr, "bench object: %s\n", error.c_str());
    return false;
  }
  return true;
}

const int kTimed[] = {INT_LOOP, STRING_BUILD, CALLS, ARRAY2D, ON_CASE, CASE_THEN_LOOP, REF_CALLS, STRING_REF_CALLS,
                      VAR_LOOP};

int32_t run_ours(int position) {
  cpu.sym_sp = cpu.sym_base;
  cpu.str_top = cpu.str_base;
  if (exec_call(position, 0, 0) < 0) return INT32_MIN;
  return get_lval(cpu.sym_sp->sym);
}

std::string twin_path(int position) { return std::string(KSE_SOURCE_DIR) + "/logic/mir/mir/exec/bench/" + kTwins[position] + ".lua"; }

// The twin's printed result, run by the lua5.4 program.
std::string lua_program_output(int position) { return ksebench::command_first_line("lua5.4 '" + twin_path(position) + "'"); }

void Ours(benchmark::State& state, int position) {
  for (auto _ : state) benchmark::DoNotOptimize(run_ours(position));
}

void Lua(benchmark::State& state, int position) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushboolean(L, 1);
  lua_setglobal(L, "BENCH");
  if (luaL_dofile(L, twin_path(position).c_str()) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_getglobal(L, "run");
    lua_call(L, 0, 1);
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
}

}  // namespace

int main(int argc, char** argv) {
  kvmtest::Machine machine;
  if (!start(machine)) {
    std::fprintf(stderr, "exec_loop_bench: the benchmark programs could not be loaded\n");
    return 1;
  }
  // --once=NAME runs one of our programs once and prints its result, with
  // no twin and no timing: for instruction counts (callgrind) and profiles.
  // --times=N (before or after it) runs it N times, for timing two builds
  // against each other as whole processes.
  int times = 1;
  for (int k = 1; k < argc; ++k)
    if (std::strncmp(argv[k], "--times=", 8) == 0) times = std::max(1, std::atoi(argv[k] + 8));
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--once=", 7) != 0) continue;
    for (int position : kTimed) {
      if (std::strcmp(argv[k] + 7, kTwins[position]) != 0) continue;
      int32_t result = 0;
      for (int round = 0; round < times; ++round) result = run_ours(position);
      std::printf("%s %d\n", kTwins[position], result);
      return 0;
    }
    std::fprintf(stderr, "exec_loop_bench: no program '%s'\n", argv[k] + 7);
    return 1;
  }
  // Ours and the twin run in this one thread: pinned to the processor it
  // started on, so that a move between processors does not land in one side's
  // rounds; 11 rounds unless --rounds says otherwise (a later flag wins).
  ksebench::pin_to_this_processor("exec_loop_bench");
  std::vector<char*> args = {argv[0]};
  char rounds[] = "--rounds=11";
  args.push_back(rounds);
  for (int k = 1; k < argc; ++k) args.push_back(argv[k]);
  std::vector<ksebench::Pair> pairs;
  int status = 0;
  for (int position : kTimed) {
    const std::string ours = std::to_string(run_ours(position));
    const std::string twin = lua_program_output(position);
    std::printf("%-13s ours %s, lua5.4 %s%s\n", kTwins[position], ours.c_str(), twin.c_str(),
                ours == twin ? "" : "  <- the twins differ");
    if (ours != twin) status = 1;
    const std::string name = kTwins[position];
    benchmark::RegisterBenchmark(("loop/" + name).c_str(), Ours, position);
    benchmark::RegisterBenchmark(("lua/" + name).c_str(), Lua, position);
    pairs.push_back({"loop / lua5.4: " + name, "loop/" + name, "lua/" + name, 1.0});
  }
  ksebench::run_pairs(static_cast<int>(args.size()), args.data(), pairs);
  return status;
}
