// The debugger's line hook against Lua 5.4's line hook on one loop with a
// source line per statement (line_loop.lua is its twin): with the hook
// installed and no debugger record against an empty debug.sethook line
// hook, and under the debugger (continuing, ten breakpoints on lines that
// never run, two traces on variables the loop leaves alone) against a hook
// that looks every line up in a table of ten breakpoints. Our loop is
// written, as kic -g emits it, with a line instruction before each
// statement, by the object writer peer from the assembler of exec/testkit.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "logic/mir/mir/debugger/dbg_interp.h"
#include "logic/mir/mir/debugger/debugger.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/testkit/exec_asm.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "test/bench/kse_bench.h"

using exectest::Asm;
using exectest::Program;
using exectest::u;

namespace {

const char* const kSource = "line_loop.kic";

// 1 s = 0
// 2 for i = 1 to 300000
// 3   s = (s + i) \ 1000003
// 4 endfor
// 5 result s
// 100-109: a function that never runs, where the breakpoints go.
Program programs() {
  Program p;
  const int s = p.long_var("s"), i = p.long_var("i"), a = p.long_var("a"), b = p.long_var("b"), c = p.long_var("c");
  const uint32_t file = p.str(kSource);
  {
    Asm x;
    for (int line = 100; line < 110; ++line) x.op(OP_LINE, {u(line), file}).op(OP_X_INCR, {u(c)});
    x.op(OP_PUSH, {u(c)});
    p.function("elsewhere", x, {}, {c});
  }
  {
    Asm x;
    x.op(OP_LINE, {1, file}).op(OP_PUSH_B, {u(s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
    x.op(OP_LINE, {2, file}).op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
    x.br(OP_F_BRA, "test");
    x.label("loop").op(OP_LINE, {3, file}).op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).op(OP_TTX_ADD, {u(s)});
    x.op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
    x.op(OP_LINE, {4, file}).op(OP_X_INCR, {u(i)});
    x.label("test").op(OP_PUSH_B, {u(i)}).op(OP_PUSHLONG, {300000}).br(OP_B_CBLE, "loop");
    x.op(OP_LINE, {5, file}).op(OP_PUSH_B, {u(s)});
    p.function("line_loop", x, {}, {s, i, a, b});
  }
  return p;
}

enum : int { ELSEWHERE, LINE_LOOP };

bool start(kvmtest::Machine& machine) {
  init_dll__hash_tables();
  if (exec_alloc_stacks(&cpu, machine.proc()->pool) < 0) return false;
  std::string error;
  if (exectest::write_and_load(KSE_SOURCE_DIR, machine.proc(), programs(), "bench", &error) == nullptr) {
    std::fprintf(stderr, "bench object: %s\n", error.c_str());
    return false;
  }
  // The debugger's members of the hook record: the line hook is in force.
  MirHooks hooks = mir_hooks();
  dbg_install(&hooks);
  mir_replace_hooks_for_test(hooks);
  dbg_interpreter_install();
  // The messages of setting the breakpoints and traces are not timed.
  dbg_set_output([](const char*) {});
  return true;
}

int32_t run_ours() {
  cpu.sym_sp = cpu.sym_base;
  cpu.str_top = cpu.str_base;
  if (exec_call(LINE_LOOP, 0, 0) < 0) return INT32_MIN;
  return get_lval(cpu.sym_sp->sym);
}

// Under the debugger: a record that continues past every line, ten
// breakpoints in the function that never runs and two traces.
bool debugged(proces_header* proc) {
  if (init_debug(proc) == nullptr) return false;
  // The first run stops at line 1 and makes the source known; from then
  // on the process continues.
  dbg_set_run_for_test(proc, DbgRun::cont, 1 << 30);
  (void)run_ours();
  for (int line = 100; line < 110; ++line)
    if (put_bp(proc, kSource, line) != 0) return false;
  if (put_trace(proc, "a", 1, nullptr) < 0 || put_trace(proc, "b", 1, nullptr) < 0) return false;
  dbg_set_run_for_test(proc, DbgRun::cont, 1 << 30);
  return true;
}

proces_header* g_proc = nullptr;

// The loop with the hook installed and no record.
void NoRecord(benchmark::State& state) {
  clear_debug(g_proc);
  for (auto _ : state) benchmark::DoNotOptimize(run_ours());
}

// The loop under the debugger, which continues past every line.
void Debugged(benchmark::State& state) {
  clear_debug(g_proc);
  if (!debugged(g_proc)) {
    state.SkipWithError("the breakpoints and traces could not be set");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run_ours());
  clear_debug(g_proc);
}

void Lua(benchmark::State& state, const char* hook) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushboolean(L, 1);
  lua_setglobal(L, "BENCH");
  const std::string twin = std::string(KSE_SOURCE_DIR) + "/logic/mir/mir/debugger/bench/line_loop.lua";
  if (luaL_dofile(L, twin.c_str()) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_getglobal(L, "hooked_run");
    lua_pushstring(L, hook);
    lua_call(L, 1, 1);
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
}

std::string lua_program_output() {
  return ksebench::command_first_line("lua5.4 '" + std::string(KSE_SOURCE_DIR) + "/logic/mir/mir/debugger/bench/line_loop.lua'");
}

}  // namespace

int main(int argc, char** argv) {
  kvmtest::Machine machine;
  if (!start(machine)) {
    std::fprintf(stderr, "dbg_line_bench: the benchmark program could not be loaded\n");
    return 1;
  }
  const std::string ours = std::to_string(run_ours()), twin = lua_program_output();
  std::printf("line_loop ours %s, lua5.4 %s%s\n", ours.c_str(), twin.c_str(), ours == twin ? "" : "  <- the twins differ");
  if (ours != twin) return 1;
  g_proc = machine.proc();
  benchmark::RegisterBenchmark("hook/no_record", NoRecord);
  benchmark::RegisterBenchmark("lua/empty_hook", Lua, "empty");
  benchmark::RegisterBenchmark("debugger/continue", Debugged);
  benchmark::RegisterBenchmark("lua/breakpoint_table", Lua, "table");
  ksebench::run_pairs(argc, argv,
                      {{"hook, no record / lua5.4 empty line hook", "hook/no_record", "lua/empty_hook", 1.0},
                       {"debugger continuing / lua5.4 breakpoint-table hook", "debugger/continue", "lua/breakpoint_table", 3.0}});
  return 0;
}
