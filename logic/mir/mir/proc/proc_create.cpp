// Creating processes: the init process, a process from an object or session
// name (its record and pool, its object linked, its start position, its
// registers), process ids, argument tables and exit values.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/obj/kobj_format.h"
#include "logic/mir/mir/obj/obj_extern.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/obj/kobj_opcodes.h"
#include "logic/mir/mir/proc/proc_int.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace prc;

namespace {

constexpr int32_t kExitValueMax = 1024;

// Ticks of CPU boost a new process gets around its database actions.
int32_t bonus_quota() { return bonus_enable != 0 && bonus_time_slice > 0 ? bonus_time_slice : 0; }

proces_header* new_record(int32_t* pool_out) {
  const int32_t pool = mal_reserve_id(0, 0);
  if (pool <= 0) return nullptr;
  auto* p = static_cast<proces_header*>(
      mal_allocater(static_cast<int32_t>(sizeof(proces_header)), MAL_ID_POOL | MAL_ZERO, pool, nullptr));
  if (p == nullptr) {
    mal_free_id(pool);
    return nullptr;
  }
  p->pool = pool;
  *pool_out = pool;
  return p;
}


// The file part of a path-like name.
const char* file_part(const char* name) {
  const char* slash = std::strrchr(name, '/');
  const char* backslash = std::strrchr(name, '\\');
  if (backslash > slash) slash = backslash;
  return slash != nullptr ? slash + 1 : name;
}

void set_text_var(proces_header* p, const char* name, const char* text) {
  if (Symbol* s = sym_hash_find(p, name)) put_sval(s, text, static_cast<int32_t>(std::strlen(text)));
}

void set_long_var(proces_header* p, const char* name, int32_t value) {
  if (Symbol* s = sym_hash_find(p, name)) put_lval(s, value);
}

// Where the process starts: the code start of its main object. Code that
// begins with a function is entered by a call of that function, behind
// which the process ends.
// The setting profile_all: the resource, else the environment, else 0.
int32_t profile_all_setting() {
  char value[32];
  if (al_getres_by_name("profile_all", value, sizeof value) == 1) return static_cast<int32_t>(std::atol(value));
  const char* env = std::getenv("PROFILE_ALL");
  return env != nullptr ? static_cast<int32_t>(std::atol(env)) : 0;
}

void set_start(proces_header* p, oip* main) {
  cpu.adres_base[0].object = main;
  cpu.adres_base[0].str_mark = cpu.str_base;
  cpu.pc = main->code;
  if (main->code_size == 0 || main->code[0] != OP_SUB_TEXT) return;
  int32_t position = 0;
  for (int32_t i = 0; i < main->nfun; ++i) {
    if (main->funtab[i].code == main->code) {
      position = i;
      break;
    }
  }
  p->start_code[0] = OP_S_JSR_0P;
  p->start_code[1] = static_cast<uint8_t>(position >> 8);
  p->start_code[2] = static_cast<uint8_t>(position);
  p->start_code[3] = OP_LAST;
  cpu.pc = p->start_code;
}

// Undoes a creation that failed: objects, table, children count, pool.
void undo_creation(proces_header* p, proces_header* parent, int16_t children_before) {
  p->regs = cpu;
  update_oics(p);
  table_remove(p);
  parent->live_children = children_before;
  mal_free_id(p->pool);
}

}  // namespace

int32_t alloc_pid() { return st().next_pid++; }

proces_header* proc_init_process() { return st().init; }

proces_header* init_process(int /*no_dictionary*/) {
  State& s = st();
  if (!s.scheduling) init_schedule();
  if (s.init != nullptr) return s.init;
  int32_t pool = 0;
  proces_header* p = new_record(&pool);
  if (p == nullptr) return nullptr;
  p->pid = alloc_pid();
  p->pgrp = p->pid;
  p->status_flags = 1;
  p->state = PS_INIT;
  p->time_slice = timeslice;
  p->bonus_quota = bonus_quota();
  std::snprintf(p->session_code, sizeof p->session_code, "%s", "init");
  std::snprintf(p->obj_name, sizeof p->obj_name, "%s", "INIT");
  cpu = CpuRegs{};
  cpu.proc = p;
  if (sym_hash_create(p) < 0 || exec_alloc_stacks(&cpu, pool) < 0) {
    cpu = CpuRegs{};
    mal_free_id(pool);
    return nullptr;
  }
  cpu.symhash = p->symhash;
  cpu.slice = timeslice;
  p->regs = cpu;
  s.init = p;
  return p;
}

proces_header* exec_process(const char* name, int mode) { return exec_process_ext(name, mode, 0); }

proces_header* exec_process_ext(const char* name, int mode, int quiet) {
  State& s = st();
  if (s.init == nullptr || name == nullptr) return nullptr;
  char given[256];
  std::snprintf(given, sizeof given, "%s", name);
  for (size_t n = std::strlen(given); n > 0 && given[n - 1] == ' '; --n) given[n - 1] = '\0';
  proces_header* parent = cpu.proc != nullptr ? cpu.proc : s.init;
  const CpuRegs caller = cpu;

  int32_t pool = 0;
  proces_header* p = new_record(&pool);
  if (p == nullptr) return nullptr;
  p->pid = alloc_pid();
  cpu = CpuRegs{};
  cpu.proc = p;

  // A menu runs the menu driver with the menu's name as session code.
  const bool menu = file_part(given)[0] == 'm';
  const char* program = menu ? "oxqstpmenu" : given;

  p->parent = parent->pid;
  // The parent's group; a parent stopped in its debugger hands on the
  // group of its debugger's windows (its help and printing programs).
  p->pgrp = mir_hooks().input_group != nullptr ? mir_hooks().input_group(parent) : parent->pgrp;
  table_add(p);
  p->nice = parent->nice;
  p->state = PS_INIT;
  p->destroy_phase = PROC_ALIVE;
  const int16_t children_before = parent->live_children;
  ++parent->live_children;
  p->status_flags = parent->status_flags | 4;
  p->company = parent->company;
  std::memcpy(p->zoom_field, parent->zoom_field, sizeof p->zoom_field);
  std::memcpy(p->zoom_return, parent->zoom_return, sizeof p->zoom_return);
  p->zoom_mode = parent->zoom_mode;
  std::memcpy(p->default_printer, parent->default_printer, sizeof p->default_printer);
  p->time_slice = timeslice;
  p->bonus_quota = bonus_quota();
  p->trans_owner = p->pid;

  uint32_t object_flags = 0;
  if (exec_alloc_stacks(&cpu, pool) < 0 || make_process_new(p, program, &object_flags, quiet) < 0 ||
      (cpu.run_flags & CREATE_FAILED)) {
    undo_creation(p, parent, children_before);
    cpu = caller;
    return nullptr;
  }
  cpu.symhash = p->symhash;
  oip* main = kobj_current();
  const char* code = menu ? given : file_part(given);
  std::snprintf(p->session_code, sizeof p->session_code, "%.16s", code);
  for (size_t n = std::strlen(p->session_code); n > 0 && p->session_code[n - 1] == ' '; --n)
    p->session_code[n - 1] = '\0';
  set_text_var(p, "prog.name$", p->obj_name);
  if (parent != s.init) {
    inherit_var(p, parent);
    if (p->pgrp == parent->pgrp) set_long_var(p, "background", 1);
  }
  set_start(p, main);
  // Its database session: NOTRANSACTIONS objects work in the shared session;
  // under a parent's global transaction the child is its slave.
  if (object_flags & KOBJ_NOTRANSACTIONS) {
    p->db_kind = 1;
  } else if (parent->global_trans) {
    p->db_kind = 2;
    p->trans_owner = parent->trans_owner;
    p->global_trans = 1;
  }
  if (mode & PROC_RUNNING)
    make_running(p);
  else
    make_sleeping(p);
  cpu.run_flags = 0;
  if (!(mode & PROC_NO_PROFILE) && ((object_flags & KOBJ_PROFILE) || profile_all_setting() != 0))
    cpu.run_flags |= PROFILED;
  cpu.slice = p->time_slice;
  p->regs = cpu;
  if (accounting_on()) p->acct_start = static_cast<int64_t>(time(nullptr));
  if (mir_hooks().created != nullptr) mir_hooks().created(p);
  rtimer_process_started(parent, p, given);
  cpu = caller;
  kms_send_startup(p, 1);
  kms_send_startup(p, 0);
  return p;
}

int mul_set_arg(proces_header* proc, int32_t pool, ProcArg** table, int slot, int number, const char* text) {
  const size_t n = std::strlen(text);
  auto* a = static_cast<ProcArg*>(mal_allocater(static_cast<int32_t>(sizeof(ProcArg) + n), MAL_ID_POOL | MAL_ZERO,
                                                pool != 0 ? pool : proc->pool, nullptr));
  if (a == nullptr) return -1;
  a->number = static_cast<int16_t>(number);
  std::memcpy(a->text, text, n + 1);
  table[slot] = a;
  return 0;
}

int gen_arg_tbl_ptr(int32_t pool, proces_header* proc, const char* const* argv) {
  int count = 0;
  while (argv != nullptr && argv[count] != nullptr) ++count;
  if (count == 0) return 0;
  const int32_t id = pool != 0 ? pool : proc->pool;
  auto** table = static_cast<ProcArg**>(
      mal_allocater(static_cast<int32_t>(sizeof(ProcArg*)) * (count + 1), MAL_ID_POOL | MAL_ZERO, id, nullptr));
  if (table == nullptr) return 0;
  for (int i = 0; i < count; ++i)
    if (mul_set_arg(proc, id, table, i, i + 1, argv[i]) < 0) return 0;
  proc->argv = table;
  proc->arg_count = count;
  return count;
}

const char* get_exit_val(proces_header* proc) {
  return proc != nullptr && proc->exit_val != nullptr ? proc->exit_val : "";
}

int free_exit_val(proces_header* proc) {
  if (proc == nullptr || proc->exit_val == nullptr) return 0;
  mal_free(proc->exit_val);
  proc->exit_val = nullptr;
  return 1;
}

void set_exit_val(proces_header* proc, const char* text) {
  if (proc == nullptr) return;
  free_exit_val(proc);
  if (text == nullptr) return;
  char copy[kExitValueMax + 1];
  std::snprintf(copy, sizeof copy, "%s", text);
  // The default pool: the value outlives the process that set it.
  proc->exit_val = mal_strsave(copy, MAL_DEFAULT_POOL | MAL_TRACKED, 0);
}
