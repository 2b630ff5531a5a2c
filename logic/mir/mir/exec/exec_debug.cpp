// What the debug loop adds before each instruction: the stack checks with
// their corrections, the -dbginstr trace line and the debugger stop; and the
// traces of LINE and of calls by function index.
#include <ctime>

#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

int pid() { return cpu.proc != nullptr ? cpu.proc->pid : 0; }

int32_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

constexpr uint32_t kCallPointBits = 0x2 | 0x200000 | 0x2000000;

}  // namespace

namespace exi {

bool debug_before(const uint8_t* pc, SymSlot** sp) {
  const long slots = cpu.sym_end - cpu.sym_base;
  const long depth = *sp - cpu.sym_base;
  if (depth < 0) {
    runtime_error("%d: Symbol stack underflow %d\n", pid(), static_cast<int>(depth));
    *sp = cpu.sym_base;
    return false;
  }
  if (depth >= slots) {
    runtime_error("%d: Symbol stack overflow %d\n", pid(), static_cast<int>(depth));
    *sp = cpu.sym_end - 1;
    return false;
  }
  const long frames = cpu.adres_sp - cpu.adres_base;
  if (frames < 0) {
    runtime_error("%d: Adres stack underflow %d\n", pid(), static_cast<int>(frames));
    cpu.adres_sp = cpu.adres_base;
    return false;
  }
  if (frames >= cpu.adres_end - cpu.adres_base) {
    runtime_error("%d: Adres stack overflow %d\n", pid(), static_cast<int>(frames));
    cpu.adres_sp = cpu.adres_end - 1;
    return false;
  }
  const long used = cpu.str_top - cpu.str_base;
  if (used < 0) {
    runtime_error("%d: String stack underflow %d\n", pid(), static_cast<int>(used));
    cpu.str_top = cpu.str_base;
    return false;
  }
  if (used >= STR_STACK_SIZE) {
    runtime_error("%d: String stack overflow %d\n", pid(), static_cast<int>(used));
    cpu.str_top = cpu.str_base + STR_STACK_SIZE - 1;
    return false;
  }
  if (DEBUG_LEVEL & DBG_INSTR) {
    const oip* o = kobj_current();
    const long offset = o != nullptr ? pc - o->code : 0;
    kvs_mesg("%d line %d pc 0x%p:%5d) instr %3o:%-10s) s_stack %2d a_stack %2d n_free %2d\n", pid(),
             static_cast<int>(cpu.line), static_cast<const void*>(pc), static_cast<int>(offset), pc[0],
             pr_instruction_name(pc[0]), static_cast<int>(depth), static_cast<int>(frames), static_cast<int>(used));
  }
  if (global_stop_debug_flag) {
    global_stop_debug_flag = 0;
    if (exec_hooks().to_debugger != nullptr && cpu.proc != nullptr) exec_hooks().to_debugger(cpu.proc);
  }
  return true;
}

}  // namespace exi

void exec_trace_line(int32_t line, const char* pool, uint32_t offset) {
  const char* text = "";
  if (pool != nullptr && pool + offset + 2 < cpu.string_pool_end) text = pool + offset + 2;
  kvs_mesg("        : #%5.5d %s\n", static_cast<int>(line), text);
}

void exec_trace_call_point(AdresEntry* frame, uint32_t function) {
  if ((DEBUG_LEVEL & kCallPointBits) != kCallPointBits) return;
  frame->mtime = now_ms();
  const char* name = "";
  const oip* o = kobj_current();
  if (o != nullptr && function < static_cast<uint32_t>(o->nfun) && o->funtab[function].name != nullptr)
    name = o->funtab[function].name;
  kvs_mesg("%8d: Call Point for %s\n", static_cast<int>(frame->mtime), name);
}

void pr_stack(const char* text) {
  kvs_mesg("\nStack -----------%s %s\n", cpu.proc != nullptr ? cpu.proc->obj_name : "", text != nullptr ? text : "");
  if (cpu.adres_base == nullptr) return;
  for (AdresEntry* f = cpu.adres_sp; f > cpu.adres_base; --f) {
    const int depth = static_cast<int>(f - cpu.adres_base);
    const oip* o = f->object;
    if (o == nullptr || f->fstart == nullptr || f->fstart < o->code || f->fstart >= o->code + o->code_size) {
      kvs_mesg("%d: ???\n", depth);
      continue;
    }
    const FunctionEntry* fe = nullptr;
    if (f->fstart[0] == OP_SUB_TEXT) {
      const uint32_t number = exi::u16(f->fstart + 5);
      if (number < static_cast<uint32_t>(o->nfun)) fe = &o->funtab[number];
    }
    kvs_mesg("%d: %s:%s pc=%d refcount=%d:\n", depth, o->name, fe != nullptr && fe->name != nullptr ? fe->name : "",
             static_cast<int>(f->fstart - o->code), fe != nullptr ? static_cast<int>(fe->refcount) : 0);
  }
}

void pr_sym_stack(SymSlot* top, const char* text) {
  if (cpu.sym_base == nullptr || top == nullptr) return;
  const int depth = static_cast<int>(top - cpu.sym_base);
  kvs_mesg("\n-------SYMBOL STACK---------VALUE---------%s-size=%d\n", text != nullptr ? text : "", depth);
  for (SymSlot* slot = top; slot > cpu.sym_base; --slot) {
    Symbol* s = slot->sym;
    char value[256] = "";
    const char* name = "NULL";
    if (s != nullptr) {
      name = s == &slot->tmp ? "[tempsym]" : (s->name != nullptr ? s->name : "");
      if (!sym_zero_pointer(s) && (s->flags & 0x1F) != 0) _get_sval(s, value, sizeof value, SVAL_NOWARN);
    }
    kvs_mesg("%4d = %x %-20.20s (%s)\n", static_cast<int>(slot - cpu.sym_base),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), name, value);
  }
}
