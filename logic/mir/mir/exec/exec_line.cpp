// The slower half of LINE (the debugger's line hook, a requested jump, the
// repeat request, statement counters) and the bonus warnings at the end of
// a boosted process's slice.
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"

int exec_line_checks = 0;
int32_t bonus_timeout_warning = 0;

int exec_count_statements(oip* object, int on) {
  if (object == nullptr) return -1;
  if (!on) {
    object->stmt_counts = nullptr;  // the pool frees the counters with the process
    return 0;
  }
  if (object->stmt_counts == nullptr) {
    if (object->proc == nullptr || object->code_size == 0) return -1;
    auto* counts = static_cast<int32_t*>(mal_allocater(static_cast<int32_t>(sizeof(int32_t) * object->code_size),
                                                       MAL_ID_POOL | MAL_ZERO, object->proc->pool, nullptr));
    if (counts == nullptr) return -1;
    object->stmt_counts = counts;
  }
  exec_line_checks = 1;
  return 0;
}

void exec_request_jump(proces_header* proc, const uint8_t* target) {
  if (proc == nullptr) return;
  proc->jump_to = target;
  proc->jump_request = 1;
  exec_line_checks = 1;
}

namespace exi {

const uint8_t* line_end(const uint8_t* at, int32_t line, uint32_t text) {
  if (mir_hooks().line != nullptr) {
    const char* source = "";
    if (cpu.string_pool + text + 2 < cpu.string_pool_end) source = cpu.string_pool + text + 2;
    mir_hooks().line(line, source);
  }
  const oip* o = kobj_current();
  if (cpu.proc != nullptr && cpu.proc->jump_request) {
    cpu.proc->jump_request = 0;
    const uint8_t* to = cpu.proc->jump_to;
    // Only an address in the running code is followed.
    if (o != nullptr && to >= o->code && to < o->code + o->code_size) {
      // The stack's depth there need not be the one the entry's room was
      // checked for: the rest of the call tests its pushes.
      cpu.adres_sp->room = 0;
      cpu.pc = to;
      return to;
    }
  }
  if (cpu.run_flags & REPEAT) {
    cpu.run_flags &= ~static_cast<uint32_t>(REPEAT);
    return cpu.pc - 6;
  }
  if (o != nullptr && o->stmt_counts != nullptr) {
    const long last = at + 5 - o->code;
    if (last >= 0 && last < static_cast<long>(o->code_size)) ++o->stmt_counts[last];
  }
  return cpu.pc;
}

namespace {

// The name of a built-in handler of the running object ("" when unknown).
const char* builtin_name(BuiltinFn fn) {
  const oip* o = kobj_current();
  if (fn == nullptr || o == nullptr || o->object == nullptr) return "";
  for (int i = 0; i < o->nbuiltins; ++i)
    if (o->builtins[i] == fn && o->object->builtins[i] != nullptr) return o->object->builtins[i];
  return "";
}

}  // namespace

void bonus_warning() {
  if (skip_bonus_warning) {
    skip_bonus_warning = 0;
    return;
  }
  proces_header* p = cpu.proc;
  if (bonus_timeout_warning == 0 || p == nullptr || !(cpu.run_flags & CPU_BOOST)) return;
  if (!(cpu.run_flags & WANTS_INPUT) && p->kind == 1) return;
  if (cpu.run_flags & (CPU_EXIT | IN_DEBUGGER)) return;
  const char* name = builtin_name(cpu.last_builtin);
  switch (bonus_timeout_warning) {
    case 1:
      vm_display(2, "%s() in object %s: Bonus process is scheduled out", name, p->obj_name);
      break;
    case 2:
      vm_display(2, "%s() in object %s: Bonus process is scheduled out. Stopping in debugger if possible", name,
                 p->obj_name);
      if (mir_hooks().to_debugger != nullptr) mir_hooks().to_debugger(p);
      break;
    case 3:
      runtime_error("%s() in object %s: Bonus process loosing bonus ticks. Aborting...", name, p->obj_name);
      if (!(cpu.run_flags & KEEP_POSITION)) cpu.run_flags |= CREATE_FAILED;
      break;
    default:
      break;
  }
}

}  // namespace exi
