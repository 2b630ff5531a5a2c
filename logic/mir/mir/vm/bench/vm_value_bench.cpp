// The built-in calling convention against the Lua C API: three long
// arguments read and one long result left, by a handler called with its
// arguments on the symbol stack, and by a C function on a lua_State with
// lua_tointeger and lua_pushinteger. Prints the ratio of the medians.
#include <benchmark/benchmark.h>

#include <cstdio>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/vm/vm.h"
#include "test/bench/kse_bench.h"

namespace {

using namespace symflags;

int add3_builtin(int) {
  int32_t a = get_lval(vm_arg(0)), b = get_lval(vm_arg(1)), c = get_lval(vm_arg(2));
  // The application's long wraps.
  ret_lval(static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b) + static_cast<uint32_t>(c)));
  return 1;
}

int add3_lua(lua_State* L) {
  lua_Integer a = lua_tointeger(L, 1), b = lua_tointeger(L, 2), c = lua_tointeger(L, 3);
  lua_pushinteger(L, a + b + c);
  return 1;
}

// The argument slots are filled as the loop's push instructions fill them:
// two variables and one inline constant.
void VmCall(benchmark::State& state) {
  int32_t pool = mal_reserve_id(0, 0);
  proces_header proc{};
  proc.pool = pool;
  cpu = CpuRegs{};
  cpu.proc = &proc;
  vm_alloc_stacks(&cpu, S_STACK_MIN, pool);
  Symbol x{}, y{};
  x.flags = y.flags = LONG;
  x.v.l = 1;
  y.v.l = 2;
  SymSlot* first = cpu.sym_base + 1;
  uint32_t n = 0;
  for (auto _ : state) {
    first[0].sym = &x;
    first[1].sym = &y;
    first[2].tmp.flags = LONG;
    first[2].tmp.v.l = static_cast<int32_t>(n++ & 0xFFFF);
    first[2].sym = &first[2].tmp;
    cpu.sym_sp = first;
    add3_builtin(3);
    benchmark::DoNotOptimize(first[0].sym->v.l);
  }
  mal_free_id(pool);
}

void LuaCall(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  lua_Integer n = 0;
  for (auto _ : state) {
    lua_settop(L, 0);
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    lua_pushinteger(L, n++ & 0xFFFF);
    add3_lua(L);
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
  }
  lua_close(L);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("vm/args3_result", VmCall);
  benchmark::RegisterBenchmark("lua/args3_result", LuaCall);
  ksebench::run_pairs(
      argc, argv, {{"vm / lua: three arguments read, one result left", "vm/args3_result", "lua/args3_result", 1.0}});
  return 0;
}
