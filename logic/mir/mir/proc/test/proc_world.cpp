// The process tests' virtual machine (see proc_world.h).
#include "logic/mir/mir/proc/test/proc_world.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "test/support/kse_test.h"

namespace prctest {

namespace {

World* g_world = nullptr;

int t_log(int argc) {
  char text[256] = "";
  if (argc > 0) _get_sval(vm_arg(0), text, sizeof text, SVAL_STRIP);
  if (g_world != nullptr) g_world->log.push_back(std::to_string(cpu.proc->pid) + ":" + text);
  ret_lval(0);
  return 1;
}

const ExecBuiltin kTestBuiltins[] = {{"t.log", t_log}};

void on_switch(proces_header*, proces_header* to) {
  if (g_world != nullptr && to != nullptr) g_world->switches.push_back(to->pid);
}

// Objects by their description, written once per build folder.
std::string object_bytes(const exectest::Program& program) {
  const std::string spec = program.spec_json();
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : spec) h = (h ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.obj", static_cast<unsigned long long>(h));
  const std::string dir = ksetest::binary_dir() + "/proc_objects";
  const std::string path = dir + "/" + name;
  if (!ksetest::file_exists(path)) {
    ksetest::make_dirs(dir);
    const std::string part = path + "." + std::to_string(getpid());
    EXPECT_EQ(exectest::write_objects(ksetest::source_dir(), {{spec, part}}), 0);
    std::rename(part.c_str(), path.c_str());
  }
  bool ok = false;
  std::string bytes = ksetest::read_file(path, &ok);
  return ok ? bytes : std::string();
}

}  // namespace

World::World() {
  g_world = this;
  exec_register_table(kTestBuiltins);
  KobjProcessHooks ph{};
  ph.builtin = exec_find_builtin;
  kobj_set_process_hooks(ph);
  init_dll__hash_tables();
  init_schedule();
  ProcHooks hooks{};
  hooks.on_switch = on_switch;
  proc_set_hooks(hooks);
  EXPECT_NE(init_process(0), nullptr);
}

World::~World() {
  stop_schedule();
  proc_set_hooks(ProcHooks{});
  kobj_forget_all();
  kobj_set_process_hooks(KobjProcessHooks{});
  exec_set_hooks(ExecHooks{});
  g_world = nullptr;
}

bool World::add(const std::string& name, const exectest::Program& program) {
  const std::string bytes = object_bytes(program);
  if (bytes.empty()) return false;
  KobjError e{};
  oic* o = object_from_bytes(name.c_str(), "/x/exectest", reinterpret_cast<const uint8_t*>(bytes.data()),
                             bytes.size(), &e, 0, 0);
  EXPECT_NE(o, nullptr) << e.text << " " << e.detail;
  if (o == nullptr) return false;
  ++o->use_count;  // stays in the table between processes
  return true;
}

int32_t World::start(const std::string& name, std::vector<std::string> args, int mode) {
  proces_header* p = exec_process(name.c_str(), mode);
  if (p == nullptr) return 0;
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gen_arg_tbl_ptr(0, p, argv.data());
  return p->pid;
}

void World::run() { EXPECT_EQ(proc_run(), 0); }

int log_builtin(exectest::Program& p) { return p.builtin("t.log"); }

int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace prctest
