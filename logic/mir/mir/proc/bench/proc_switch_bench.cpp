// Process switches against Lua 5.4 coroutines: two application processes
// exchange 100,000 buckets (50,000 round trips, each a sleep in
// receive.bucket$ and a switch to the other process), and two Lua
// coroutines pass 100,000 values through a dispatcher that resumes them in
// turn. Our programs are written by the object writer peer from the
// assembler of exec/testkit and run by the scheduler until both have ended.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/testkit/exec_asm.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/proc_builtins.h"
#include "test/bench/kse_bench.h"

using exectest::Asm;
using exectest::Program;

namespace {

constexpr int32_t kRoundTrips = 50000;  // 100,000 buckets

uint32_t u(int v) { return static_cast<uint32_t>(v); }

// ping: peer = argv$(1); n times: send.bucket(peer, "x"); m = receive.bucket$(s).
// pong: n times: m = receive.bucket$(s); send.bucket(s, "y").
Program player(bool ping) {
  Program p;
  const int peer = p.long_var("peer"), s = p.long_var("s"), i = p.long_var("i"), m = p.string_var("m", 10);
  const int argv = p.builtin("argv$"), send = p.builtin("send.bucket"), receive = p.builtin("receive.bucket$");
  Asm a;
  a.op(OP_PUSH, {u(peer)}).op(OP_PUSHBYTE, {1}).op(OP_JSR, {u(argv), 1}).op(OP_MOVE);
  a.op(OP_PUSH, {u(i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
  a.label("loop");
  if (ping) a.op(OP_PUSH, {u(peer)}).op(OP_PUSHS, {p.str("x")}).op(OP_JSR_P, {u(send), 2});
  a.op(OP_PUSH, {u(m)}).op(OP_PUSH, {u(s)}).op(OP_JSR, {u(receive), 1}).op(OP_MOVE);
  if (!ping) a.op(OP_PUSH, {u(s)}).op(OP_PUSHS, {p.str("y")}).op(OP_JSR_P, {u(send), 2});
  a.op(OP_X_INCR, {u(i)}).op(OP_PUSH, {u(i)}).op(OP_PUSHLONG, {u(kRoundTrips)}).br(OP_CBLE, "loop");
  p.function("main", a, {}, {peer, s, i, m});
  return p;
}

bool load_players() {
  char dir[] = "/tmp/proc_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string ping = std::string(dir) + "/ping.obj", pong = std::string(dir) + "/pong.obj";
  const int rc = exectest::write_objects(KSE_SOURCE_DIR, {{player(true).spec_json(), ping}, {player(false).spec_json(), pong}});
  bool ok = rc == 0;
  for (const auto& [name, path] : {std::pair<const char*, std::string>{"oping", ping}, {"opong", pong}}) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path.c_str());
    KobjError e{};
    oic* o = ok ? object_from_bytes(name, "/x/exectest", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &e, 0, 0)
                : nullptr;
    if (o == nullptr) {
      std::fprintf(stderr, "proc_switch_bench: %s: %s\n", name, e.text);
      ok = false;
      continue;
    }
    ++o->use_count;
  }
  rmdir(dir);
  return ok;
}

// One game: both processes start and run until both have ended; the number
// of switches to them.
int64_t play() {
  proces_header* pong = exec_process("opong", PROC_RUNNING);
  const std::string pid = std::to_string(pong->pid);
  const char* pong_args[] = {pid.c_str(), nullptr};
  gen_arg_tbl_ptr(0, pong, pong_args);
  proces_header* ping = exec_process("oping", PROC_RUNNING);
  gen_arg_tbl_ptr(0, ping, pong_args);
  proc_run();
  return 2 * kRoundTrips;
}

void Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(play());
  state.SetItemsProcessed(state.iterations() * 2 * kRoundTrips);
}

const char* const kLuaTwin = R"(
function run(n)
  local a = coroutine.create(function(v) for i = 1, n do v = coroutine.yield("x") end return v end)
  local b = coroutine.create(function(v) for i = 1, n do v = coroutine.yield("y") end return v end)
  local msg, count = "", 0
  for i = 1, n do
    local _, x = coroutine.resume(a, msg)
    local _, y = coroutine.resume(b, x)
    msg = y
    count = count + 2
  end
  return count
end
)";

void Lua(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, kLuaTwin) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_getglobal(L, "run");
    lua_pushinteger(L, kRoundTrips);
    lua_call(L, 1, 1);
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRoundTrips);
  lua_close(L);
}

}  // namespace

int main(int argc, char** argv) {
  exec_register_table(proc_builtins);
  exec_register_table(kms_builtins);
  init_dll__hash_tables();
  init_schedule();
  if (init_process(0) == nullptr || !load_players()) {
    std::fprintf(stderr, "proc_switch_bench: the players could not be loaded\n");
    return 1;
  }
  benchmark::RegisterBenchmark("proc/100000_buckets", Ours);
  benchmark::RegisterBenchmark("lua/100000_coroutine_resumes", Lua);
  ksebench::run_pairs(argc, argv, {{"processes / lua5.4 coroutines: 100,000 switches", "proc/100000_buckets",
                                    "lua/100000_coroutine_resumes", 2.0}});
  stop_schedule();
  return 0;
}
