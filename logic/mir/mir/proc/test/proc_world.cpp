// The process tests' virtual machine (see proc_world.h).
#include "logic/mir/mir/proc/test/proc_world.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/proc/kms.h"
#include "logic/mir/mir/proc/proc_builtins.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "test/support/kse_test.h"

namespace prctest {

namespace {

// The world whose log and switches the callbacks below fill; they are plain functions with no
// context argument, so only one World may exist at a time.
World* g_world = nullptr;

int t_log(int argc) {
  // A call without arguments logs an empty text: process 7 then adds "7:".
  char text[256] = "";
  if (argc > 0) _get_sval(vm_arg(0), text, sizeof text, SVAL_STRIP);
  if (g_world != nullptr) g_world->log.push_back(std::to_string(cpu.proc->pid) + ":" + text);
  ret_lval(0);
  return 1;
}

const ExecBuiltin kTestBuiltins[] = {{"t.log", t_log}};

void on_switch(proces_header* to) {
  if (g_world != nullptr && to != nullptr) g_world->switches.push_back(to->pid);
}

// The record in force before the world (the world's tests may add hooks).
MirHooks g_saved_hooks{};

// Objects by their description, written once per build folder: the path
// of a description's object.
std::string object_path(const std::string& spec) {
  return ksetest::binary_dir() + "/proc_objects/" + exectest::object_file_name(spec);
}

// Writes the missing objects of the descriptions in one run of the writer.
void write_missing(const std::vector<std::string>& specs) {
  std::vector<std::pair<std::string, std::string>> jobs;
  for (const std::string& spec : specs) {
    const std::string path = object_path(spec);
    // The object is written under a name ending in this program's pid and renamed when done, so
    // another test program running at the same time does not read a half-written file under the
    // final name.
    if (!ksetest::file_exists(path)) jobs.emplace_back(spec, path + "." + std::to_string(getpid()));
  }
  if (jobs.empty()) return;
  ksetest::make_dirs(ksetest::binary_dir() + "/proc_objects");
  EXPECT_EQ(exectest::write_objects(ksetest::source_dir(), jobs), 0);
  for (const auto& [spec, part] : jobs) std::rename(part.c_str(), object_path(spec).c_str());
}

}  // namespace

World::World() {
  g_world = this;
  exec_register_table(kTestBuiltins);
  exec_register_table(proc_builtins);
  exec_register_table(kms_builtins);
  exec_register_table(retry_builtins);
  // Saved before a test body can replace hooks; a test may leave its own in place, since the
  // destructor puts this record back.
  g_saved_hooks = mir_hooks();
  init_dll__hash_tables();
  init_schedule();
  proc_observe_switches_for_test(on_switch);
  EXPECT_NE(init_process(0), nullptr);
}

World::~World() {
  // Processes may still exist here, as a test need not call run(), so the scheduler stops before
  // the objects they were created from are forgotten.
  stop_schedule();
  stop_kms();
  proc_observe_switches_for_test(nullptr);
  kobj_forget_all();
  mir_replace_hooks_for_test(g_saved_hooks);
  g_world = nullptr;
}

bool World::add(const std::string& name, const exectest::Program& program) {
  // Only queues the description as it is now; true says nothing about loading, whose failures show
  // up in enter_pending.
  pending_.emplace_back(name, program.spec_json());
  return true;
}

bool World::enter_pending() {
  std::vector<std::string> specs;
  for (const auto& [name, spec] : pending_) specs.push_back(spec);
  write_missing(specs);
  // A program that fails to load is reported as a test failure and the rest are still entered. The
  // queue is emptied either way, so a failed one is not tried again.
  bool all = true;
  for (const auto& [name, spec] : pending_) {
    bool ok = false;
    const std::string bytes = ksetest::read_file(object_path(spec), &ok);
    KobjError e{};
    oic* o = ok ? object_from_bytes(name.c_str(), "/x/exectest", reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size(), &e, 0, 0)
                : nullptr;
    EXPECT_NE(o, nullptr) << name << ": " << e.text << " " << e.detail;
    if (o == nullptr) {
      all = false;
      continue;
    }
    ++o->use_count;  // stays in the table between processes
  }
  pending_.clear();
  return all;
}

int32_t World::start(const std::string& name, std::vector<std::string> args, int mode) {
  // Has to come before exec_process, which is given the object only by name. The result is not
  // needed: a load failure is already recorded.
  if (!pending_.empty()) enter_pending();
  proces_header* p = exec_process(name.c_str(), mode);
  if (p == nullptr) return 0;
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The argument array ends with a null pointer: {"x", "y"} is passed as "x", "y", nullptr.
  argv.push_back(nullptr);
  gen_arg_tbl_ptr(0, p, argv.data());
  return p->pid;
}

void World::run() {
  if (!pending_.empty()) enter_pending();
  EXPECT_EQ(proc_run(), 0);
}

int log_builtin(exectest::Program& p) { return p.builtin("t.log"); }

// The count includes ".", ".." and the descriptor opendir itself holds, so three open descriptors
// give 6. It is meant for comparing two calls, not as an exact number; 0 means the directory could
// not be opened.
int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace prctest
