// Calls and returns of the instruction loop: the call frames of the adres
// stack, function entry (SUB_TEXT, SUB_LINK) with parameter binding and the
// recursion rule, RET with the copy-back of reference parameters and the
// result, built-in calls through the calling convention, the end of a time
// slice, and exec_call, which runs one function of a process to its end.
#include <algorithm>
#include <cstring>
#include <vector>

#include "logic/mir/mir/exec/exec_call_int.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/exec/exec_messages.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

int32_t A_STACK = A_STACK_DEFAULT;
int32_t S_STACK = S_STACK_DEFAULT;
int32_t timeslice = 1024;
int32_t bonus_enable = 0;
int32_t bonus_time_slice = 1073741824;
int global_stop_debug_flag = 0;
int global_trap_debug_flag = 0;
sigjmp_buf kelo_env;
volatile int kelo_env_set = 0;

namespace {

// exec_call runs its own scheduler while it waits for its function.
bool g_in_call = false;
int call_schedule();

int pid() { return cpu.proc != nullptr ? cpu.proc->pid : 0; }

const char* function_name(const FunctionEntry* fe, char* buf, size_t size) {
  if (fe->name != nullptr && fe->name[0] != '\0') return fe->name;
  std::snprintf(buf, size, "%d", static_cast<int>(fe->position));
  return buf;
}

}  // namespace

int exec_alloc_stacks(CpuRegs* regs, int32_t pool) {
  if (S_STACK < S_STACK_MIN) S_STACK = S_STACK_MIN;
  if (A_STACK < A_STACK_MIN) A_STACK = A_STACK_MIN;
  if (vm_alloc_stacks(regs, S_STACK, pool) < 0) return -1;
  auto* frames = static_cast<AdresEntry*>(mal_allocater(static_cast<int32_t>(sizeof(AdresEntry)) * A_STACK,
                                                        MAL_ID_POOL | MAL_ZERO, pool, nullptr));
  if (frames == nullptr) return -1;
  frames[0].str_mark = regs->str_base;
  regs->adres_base = frames;
  regs->adres_sp = frames;
  regs->adres_end = frames + A_STACK;
  return 0;
}

namespace exi {

int skip_bonus_warning = 0;

void sym_overflow(SymSlot* sp) {
  runtime_error("%d: Symbol stack overflow %d\n", pid(), static_cast<int>(sp - cpu.sym_base + 1));
}

void call_refused(const uint8_t* target, int argc) {
  const oip* o = kobj_current();
  if (o == nullptr || target < o->code || target >= o->code + o->code_size)
    corrupt_code("call target");
  else if (cpu.sym_sp - cpu.sym_base < argc)
    sym_underflow(cpu.sym_sp - argc);
  else
    runtime_error("adres_stack overflow entries > %d\n", static_cast<int>(cpu.adres_end - cpu.adres_base));
}

void sym_underflow(SymSlot* first) {
  runtime_error("%d: Symbol stack underflow %d\n", pid(), static_cast<int>(first - cpu.sym_base));
}

const uint8_t* s_target(uint32_t index) {
  const oip* o = kobj_current();
  if (o == nullptr || index >= static_cast<uint32_t>(o->nfun)) {
    corrupt_code("function index");
    return nullptr;
  }
  FunctionEntry* fe = &cpu.funtab[index];
  if ((fe->flags & FE_NEEDS_LINK) || fe->code == nullptr) {
    if (link_function(fe) < 0) return nullptr;
  }
  return fe->code;
}

const uint8_t* i_target(uint32_t index) {
  const oip* o = kobj_current();
  if (o == nullptr || index >= static_cast<uint32_t>(o->nsym) || cpu.symtab[index] == nullptr) {
    corrupt_code("call variable");
    return nullptr;
  }
  int32_t offset;
  double d;
  if (num_read(cpu.symtab[index], &offset, &d) != 1 || !call_entry(o, offset)) {
    corrupt_code("call offset");
    return nullptr;
  }
  return o->code + offset;
}

bool call_entry(const oip* o, int32_t offset) {
  if (offset < 0 || static_cast<uint32_t>(offset) >= o->code_size) return false;
  const uint8_t* at = o->code + offset;
  if (at[0] == OP_SUB_TEXT) {
    // A function's SUB_TEXT: the one its table entry names.
    if (o->code_size - static_cast<uint32_t>(offset) < 7) return false;
    const uint32_t number = u16(at + 5);
    return number < static_cast<uint32_t>(o->nfun) && o->funtab[number].code == at;
  }
  const uint32_t* links = o->object->link_entries;
  return std::binary_search(links, links + o->object->nlink_entries, static_cast<uint32_t>(offset));
}

namespace {

// The kind tests of the inline binding of a parameter that shares its
// actual's data (ExecCallParam), as bind_kinds_match tests them: an actual
// of the formal's kind, which for an array formal is no expression (an
// expression's value is no array). A string formal takes an actual without
// ARRAY: an expression that carries ARRAY goes to sub_text's binding, which
// takes it.
void set_kind_tests(ExecCallParam* param) {
  constexpr uint32_t kKind = LONG | DOUBLE | STRING | ARRAY;
  param->formal_mask = kKind;
  param->formal_kind = param->formal->flags & kKind;
  param->actual_mask = kKind | ((param->formal_kind & ARRAY) != 0 ? EXPR : 0);
  param->actual_kind = param->formal_kind;
}

}  // namespace

bool copy_in(const ExecCallParam* param, const Symbol* actual) {
  Symbol* formal = param->formal;
  if (param->shares == kExecCopiesText) return actual->v.p != nullptr && assign_text(formal, actual);
  if (((actual->flags | formal->flags) & (kAssignKind & ~DOUBLE)) != 0) return false;
  formal->v.d = actual->v.d;
  return true;
}

ExecCallInfo* call_info(oip* o, FunctionEntry* fe) {
  if (fe->call != nullptr) return fe->call;
  KobjTrailer t;
  if (fe->code == nullptr || o->proc == nullptr ||
      kobj_read_trailer(o->code, o->code_size, static_cast<uint32_t>(fe->code - o->code), &t) < 0)
    return nullptr;
  int refs = 0, copied = 0;
  for (int i = 0; i < t.arguments; ++i)
    if (u16(t.refs + 2 * i) & KOBJ_REF_BY_REFERENCE) ++refs;
  const size_t size = ExecCallInfo::block_size(t.arguments, refs);
  auto* info = static_cast<ExecCallInfo*>(
      mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_ZERO, o->proc->pool, nullptr));
  if (info == nullptr) return nullptr;
  info->whole_key = -1;
  info->room = room_bytes(o->object != nullptr && t.number < static_cast<uint32_t>(o->nfun)
                              ? o->object->functions[t.number].max_depth
                              : UINT32_MAX);
  info->descriptors = t.refs;
  info->params = t.arguments;
  info->locals = t.locals;
  ExecCallParam* param = info->param();
  uint16_t* ref_at = info->ref_at();
  auto* long_refs = reinterpret_cast<ExecRefSlot*>(reinterpret_cast<char*>(info) +
                                                   ExecCallInfo::ref_slots_at(t.arguments, refs));
  info->long_refs = long_refs;
  for (int i = 0; i < t.arguments; ++i) {
    const uint32_t d = u16(t.refs + 2 * i);
    const uint32_t slot = d & 0x7FFF;
    // The symbols were made, and their references checked, before.
    param[i].formal = slot < static_cast<uint32_t>(o->nsym) ? o->symtab[slot] : nullptr;
    param[i].by_reference = (d & KOBJ_REF_BY_REFERENCE) != 0;
    if (param[i].formal == nullptr) ++info->general;
    const bool is_double =
        param[i].formal != nullptr && (param[i].formal->flags & (LONG | DOUBLE | STRING | ARRAY)) == DOUBLE;
    if (is_double) {
      // A DOUBLE, by value or by reference, is bound along with those that
      // share (bind_shared copies its value) and copied back as a LONG is.
      param[i].shares = kExecCopiesDouble;
      set_kind_tests(&param[i]);
      ++copied;
      if (param[i].by_reference) ref_at[info->refs++] = static_cast<uint16_t>(i);
    } else if (param[i].by_reference) {
      param[i].shares = param[i].formal != nullptr && shares_data(param[i].formal) ? kExecShares : 0;
      if (!param[i].shares) ++info->value_refs;
      ref_at[info->refs++] = static_cast<uint16_t>(i);
      if (param[i].shares) set_kind_tests(&param[i]);
    } else if (param[i].formal != nullptr && (param[i].formal->flags & (STRING | ARRAY)) == STRING) {
      // A string by value is bound along with those that share (bind_shared
      // copies its text).
      param[i].shares = kExecCopiesText;
      set_kind_tests(&param[i]);
      ++copied;
    }
  }
  for (int k = 0; k < info->refs; ++k) {
    long_refs[k].formal = param[ref_at[k]].formal;
    long_refs[k].offset = static_cast<int64_t>(ref_at[k]) * static_cast<int64_t>(sizeof(SymSlot));
  }
  // A LONG by reference is bound as one by value (and copied back at the
  // return): only sharing a string's or array's data, or copying a string
  // or a DOUBLE, needs the other path.
  const bool shares = info->refs > info->value_refs || copied != 0;
  info->bind = t.arguments == 0 && t.locals == 0 ? EXEC_BIND_NOTHING
               : info->general != 0              ? EXEC_BIND_NEVER
               : shares                          ? EXEC_BIND_SHARES
                                                 : EXEC_BIND_LONGS;
  if (info->bind == EXEC_BIND_SHARES) {
    uint32_t sharing = 0;
    for (int i = 0; i < t.arguments && i < kShapedParams; ++i)
      if (param[i].shares) sharing |= 1u << i;
    info->shape = bind_shape(t.arguments, sharing);
  }
  // A body of one operation and RET: SUB_TEXT, TXY_op or XXY_op X Y, RET.
  const uint32_t body = static_cast<uint32_t>(fe->code - o->code) + kobj_fixed_size(OP_SUB_TEXT);
  if (body + kobj_fixed_size(OP_TXY_ADD) < o->code_size) {
    const uint8_t* b = o->code + body;
    const bool txy = b[0] >= OP_TXY_ADD && b[0] <= OP_TXY_MOD, xxy = b[0] >= OP_XXY_ADD && b[0] <= OP_XXY_MOD;
    const uint32_t x = u16(b + 1), y = u16(b + 3);
    if ((txy || xxy) && b[kobj_fixed_size(OP_TXY_ADD)] == OP_RET && x < static_cast<uint32_t>(o->nsym) &&
        y < static_cast<uint32_t>(o->nsym) && o->symtab[x] != nullptr && o->symtab[y] != nullptr) {
      info->leaf = b[0];
      info->leaf_x = o->symtab[x];
      info->leaf_y = o->symtab[y];
      // Whether X and Y are parameters that the inline binding checks as
      // plain LONGs (every parameter is bound there, or none).
      auto bound = [&](const Symbol* s) {
        for (int i = 0; i < t.arguments; ++i)
          if (param[i].formal == s && !param[i].shares) return true;
        return false;
      };
      info->leaf_bound = info->bind != EXEC_BIND_NEVER && bound(info->leaf_x) && bound(info->leaf_y);
      if (info->leaf_bound != 0 && info->bind == EXEC_BIND_LONGS && t.arguments == 2) {
        info->whole = EXEC_LEAF_PAIR;
        info->pair_refs = static_cast<int32_t>(param[0].by_reference | param[1].by_reference << 1);
      } else if (info->leaf_bound != 0 && info->bind == EXEC_BIND_SHARES && info->shape != 0 && txy) {
        info->whole = EXEC_LEAF_SHAPED;
      }
      // Both kinds take at most kShapedParams parameters, so the count fits
      // the record's byte.
      if (info->whole != EXEC_LEAF_ANY)
        info->whole_key = static_cast<int32_t>(
            exec_call_key(static_cast<uint32_t>(t.arguments), txy ? EXEC_RESULT_MOVED : EXEC_RESULT_DROPPED));
    }
  }
  fe->call = info;
  return info;
}

namespace {

// Binds the actual argument to the formal parameter; fe names the function
// in the mismatch message of a SUB_TEXT entry.
int bind(Symbol* formal, Symbol* actual, bool by_reference, const FunctionEntry* fe, bool sub_link) {
  if (formal == nullptr) {
    corrupt_code("parameter");
    return E_FAIL;
  }
  if (!bind_kinds_match(formal, actual)) {
    char a[512], b[512], fn[16];
    if (sub_link)
      runtime_error("Args not correct %s (%012o expected: %012o)\n", formal->name != nullptr ? formal->name : "",
                    actual->flags, formal->flags);
    else
      runtime_error("Arg error %s(%s): (%s, expected: %s)\n", function_name(fe, fn, sizeof fn),
                    formal->name != nullptr && formal->name[0] != '\0' ? formal->name : "?",
                    sym_flag_text(actual->flags, a, sizeof a), sym_flag_text(formal->flags, b, sizeof b));
    return E_FAIL;
  }
  if (by_reference && shares_data(formal)) {
    if (sym_zero_pointer(actual)) return E_NULL;
    share_data(formal, actual);
    return OK;
  }
  return assign(formal, actual);
}

// Binds the parameters of a SUB_LINK entry (descriptors in its record).
int bind_all(const uint8_t* descriptors, int count, SymSlot* first) {
  for (int i = 0; i < count; ++i) {
    const uint32_t d = u16(descriptors + 2 * i);
    const int rc = bind(cpu.symtab[d & 0x7FFF], first[i].sym, (d & KOBJ_REF_BY_REFERENCE) != 0, nullptr, true);
    if (rc < 0) return rc;
  }
  return OK;
}

// Binds the parameters of a SUB_TEXT entry from the function's record.
int bind_params(const ExecCallInfo* info, SymSlot* first, const FunctionEntry* fe) {
  const ExecCallParam* param = info->param();
  for (int i = 0; i < info->params; ++i) {
    Symbol* formal = param[i].formal;
    Symbol* actual = first[i].sym;
    // A plain LONG to a plain LONG, the common case, is a copy of the value.
    if (formal != nullptr && plain_long(formal) && plain_long(actual)) {
      formal->v.l = actual->v.l;
      continue;
    }
    const int rc = bind(formal, actual, param[i].by_reference != 0, fe, false);
    if (rc < 0) return rc;
  }
  return OK;
}

// A whole-symbol copy, field by field: a LONG temporary is written as its
// 32-bit word, and reading each field with the width it was written with
// lets the load take the value straight from the pending store (a copy in
// wide blocks waits for the store to complete).
inline void copy_symbol(Symbol* to, const Symbol* from) {
  if ((from->flags & KIND_MASK) == LONG)
    to->v.l = from->v.l;
  else
    to->v = from->v;
  to->base = from->base;
  to->end = from->end;
  to->hash_next = from->hash_next;
  to->owner = from->owner;
  to->flags = from->flags;
  to->length = from->length;
  to->name = from->name;
  to->ndims = from->ndims;
  to->qid = from->qid;
  to->spare = from->spare;
}

AdresEntry* entry_frame() {
  AdresEntry* f = cpu.adres_sp;
  if (f == cpu.adres_base) {
    corrupt_code("function entry without a call");
    return nullptr;
  }
  return f;
}

}  // namespace

int sub_text(const uint8_t* at, SymSlot* sp, const uint8_t** next) {
  oip* o = kobj_current();
  const uint32_t number = u16(at + 5);
  // The entry must be the one the function table names: its trailer was
  // checked when the object was loaded.
  if (o == nullptr || number >= static_cast<uint32_t>(o->nfun) || o->funtab[number].code != at) {
    corrupt_code("SUB_TEXT");
    return E_FAIL;
  }
  AdresEntry* f = entry_frame();
  if (f == nullptr) return E_FAIL;
  if (sp - cpu.sym_base < f->argc) {  // entered without its call's arguments on the stack
    sym_underflow(sp - f->argc);
    return E_FAIL;
  }
  f->entry = nullptr;
  FunctionEntry* fe = &o->funtab[number];
  const uint8_t* trailer = at + u32(at + 1);
  const int params = trailer[5];
  const int locals = static_cast<int>(u16(trailer + 6));
  f->sym_pos = sp;
  f->str_mark = cpu.str_top;
  f->object = o;
  char buf[16];
  if (f->argc < params) {
    runtime_error("Illegal number of args (%d) for function %s expected %d.\n", f->argc,
                  function_name(fe, buf, sizeof buf), params);
    return E_FAIL;
  }
  if (!(fe->flags & FE_SYMBOLS_MADE)) {
    if (allocate_function_symbols(o, static_cast<int32_t>(number)) < 0) {
      corrupt_code("function symbols");
      return E_FAIL;
    }
    fe->flags |= FE_SYMBOLS_MADE;
  }
  const ExecCallInfo* info = call_info(o, fe);
  if (info == nullptr) {
    corrupt_code("function symbols");
    return E_FAIL;
  }
  f->room = has_room(sp, info->room);
  ++fe->refcount;
  *next = at + 7;
  if ((cpu.run_flags & PROFILED) && mir_hooks().prof_enter != nullptr)
    mir_hooks().prof_enter(o, static_cast<int32_t>(number), f);
  if (params == 0 && locals == 0) return OK;
  if (fe->refcount >= 2) {
    runtime_error("Function '%s'; Recursion not possible refcount=%d.\n", function_name(fe, buf, sizeof buf),
                  static_cast<int>(fe->refcount));
    runtime_error("Recursion not yet implemented\n");
    return E_FAIL;
  }
  return bind_params(info, sp - f->argc + 1, fe);
}

int sub_link(const uint8_t* at, SymSlot* sp, const uint8_t** next) {
  const uint32_t length = u32(at + 1);
  const int params = at[5];
  const int locals = static_cast<int>(u16(at + 6));
  const int externals = static_cast<int>(u16(at + 8));
  const oip* o = kobj_current();
  if (o == nullptr || length != KOBJ_TRAILER_HEAD + 2u * (params + locals + externals) ||
      at + length > o->code + o->code_size) {
    corrupt_code("SUB_LINK");
    return E_FAIL;
  }
  AdresEntry* f = entry_frame();
  if (f == nullptr) return E_FAIL;
  if (sp - cpu.sym_base < f->argc) {
    sym_underflow(sp - f->argc);
    return E_FAIL;
  }
  f->entry = nullptr;
  f->room = 0;
  if (f->argc < params) {
    runtime_error("Argc problem in SUB_LINK\n");
    return E_FAIL;
  }
  f->sym_pos = sp;
  f->str_mark = cpu.str_top;
  f->object = kobj_current();
  // The code behind the entry uses the symbols of its record (the loader
  // checked their numbers): they must have been made, by a function that
  // names them.
  for (int r = 0; r < params + locals + externals; ++r) {
    const uint32_t ref = u16(at + KOBJ_TRAILER_HEAD + 2 * r) & (r < params ? 0x7FFFu : 0xFFFFu);
    if (ref >= static_cast<uint32_t>(o->nsym) || cpu.symtab[ref] == nullptr) {
      corrupt_code("SUB_LINK symbols");
      return E_FAIL;
    }
  }
  if (params != 0 || locals != 0) {
    int active = 0;
    for (AdresEntry* g = cpu.adres_base + 1; g < f; ++g)
      if (g->fstart == at) ++active;
    if (active > 0) {
      for (int i = 0; i < active + 2; ++i) runtime_error("Recursion not yet implemented\n");
      return E_FAIL;
    }
    const int rc = bind_all(at + KOBJ_TRAILER_HEAD, params, sp - f->argc + 1);
    if (rc < 0) return rc;
  }
  *next = at + length;
  return OK;
}

int ret(SymSlot** spp, const uint8_t** next) {
  AdresEntry* f = cpu.adres_sp;
  if (f <= cpu.adres_base) {
    runtime_error("%d: Adres stack underflow %d\n", pid(), static_cast<int>(f - cpu.adres_base) - 1);
    return E_FAIL;
  }
  if (f->profiled && mir_hooks().prof_leave != nullptr) mir_hooks().prof_leave(f);
  const uint8_t* at = f->fstart;
  const uint8_t* descriptors;
  int params;
  if (at[0] == OP_SUB_TEXT) {
    FunctionEntry* fe = &f->object->funtab[u16(at + 5)];
    --fe->refcount;
    const uint8_t* trailer = at + u32(at + 1);
    params = trailer[5];
    descriptors = trailer + KOBJ_TRAILER_HEAD;
  } else {
    params = at[5];
    descriptors = at + KOBJ_TRAILER_HEAD;
  }
  cpu.adres_sp = f - 1;
  SymSlot* first = f->sym_pos - f->argc + 1;
  // Reference parameters go back to the actual arguments.
  for (int i = 0; i < params && i < f->argc; ++i) {
    const uint32_t d = u16(descriptors + 2 * i);
    if (!(d & KOBJ_REF_BY_REFERENCE)) continue;
    Symbol* formal = cpu.symtab[d & 0x7FFF];
    Symbol* actual = first[i].sym;
    if (!shares_data(formal)) {
      const int rc = assign(actual, formal);
      if (rc < 0) return rc;
      continue;
    }
    return_data(actual, formal);
  }
  AdresEntry* below = f - 1;
  if (below->object != nullptr && below->object != f->object) kobj_set_current(below->object);
  *next = f->ret + 2;
  SymSlot* sp = *spp;
  Symbol* result = sp > f->sym_pos ? sp->sym : nullptr;
  sp = f->sym_pos;
  if (f->callback != nullptr) {
    f->callback(f, sp, result);
    if (f->result_override != nullptr) result = f->result_override;
  }
  if (f->unused != 0) {
    *spp = f->sym_pos - (f->argc + f->unused - 1);
    cpu.str_top = below->str_mark;
    return OK;
  }
  if (result == nullptr) {
    runtime_error("No return value");
    return E_FAIL;
  }
  Symbol copy;
  copy_symbol(&copy, result);
  copy.name = "";
  copy.qid = -1;
  copy.hash_next = nullptr;
  if ((copy.flags & STRING) && !(copy.flags & ARRAY) && copy.v.p != nullptr && !vm_on_str_stack(copy.v.p)) {
    const int32_t n =
        copy.length > 0 ? static_cast<int32_t>(strnlen(copy.v.p, static_cast<size_t>(copy.length))) : 0;
    if (static_cast<int64_t>(n) + 1 > vm_str_left()) {
      runtime_error("%d: String stack overflow %d\n", pid(), static_cast<int>(cpu.str_top - cpu.str_base) + n + 1);
      return E_FAIL;
    }
    char* start = cpu.str_top;
    std::memmove(start, copy.v.p, static_cast<size_t>(n));
    start[n] = '\0';
    cpu.str_top = start + n + 1;
    copy.v.p = start;
    copy.base = start;
    copy.end = start + n;
    copy.length = n;
  }
  SymSlot* target = f->argc != 0 ? first : f->sym_pos + 1;
  copy_symbol(&target->tmp, &copy);
  target->sym = &target->tmp;
  *spp = target;
  return OK;
}

namespace {

// The error of a built-in's call that builtin_checked refused.
[[gnu::cold, gnu::noinline]] int builtin_refused(uint32_t index, int argc, SymSlot* sp) {
  const oip* o = kobj_current();
  if (o == nullptr || index >= static_cast<uint32_t>(o->nbuiltins)) {
    corrupt_code("built-in index");
  } else if (sp - cpu.sym_base < argc) {  // fewer values than the call's arguments
    sym_underflow(sp - argc);
  } else if (cpu.builtins[index] == nullptr) {
    runtime_error(MR_UNDEFLBL, o->object->builtins[index]);
  } else {  // no room for the result
    sym_overflow(sp - argc + 1);
  }
  return E_FAIL;
}

}  // namespace

int call_builtin(BuiltinFn fn, uint32_t index, int argc, bool unused, const uint8_t* at, const uint8_t* end,
                 SymSlot** sp, const uint8_t** pc) {
  SymSlot* before = *sp;
  if (fn == nullptr) return builtin_refused(index, argc, before);
  SymSlot* first = before - argc + 1;
  builtin_enter(fn, index, first, end);
  if (global_trap_debug_flag && mir_hooks().to_debugger != nullptr && cpu.proc != nullptr)
    mir_hooks().to_debugger(cpu.proc);
  fn(argc);
  if (!builtin_leave(first, unused, sp)) {
    *pc = at;
    *sp = before;
    return OK;
  }
  *pc = end;
  return OK;
}

bool end_slice(const uint8_t* pc, SymSlot* sp) {
  if (cpu.run_flags & CALL_PREPARED) {
    // A built-in has pushed the frame of a 4GL call and set cpu.pc to it:
    // the call returns behind the built-in's call instruction.
    cpu.run_flags &= ~static_cast<uint32_t>(CALL_PREPARED);
    AdresEntry* f = cpu.adres_sp;
    f->ret = pc - 2;
    if (cpu.sym_sp != sp) ++f->unused;
    sp += f->argc + f->unused - 1;
    pc = cpu.pc;
    cpu.slice = -2;
  }
  if (cpu.run_flags & ERROR_PENDING) {
    cpu.run_flags &= ~static_cast<uint32_t>(ERROR_PENDING);
    runtime_error(MR_NULL_POINTER, "");
    if (!(cpu.run_flags & KEEP_POSITION)) cpu.run_flags |= CREATE_FAILED;
  }
  bonus_warning();
  if (cpu.run_flags & KEEP_POSITION) {
    cpu.run_flags &= ~static_cast<uint32_t>(KEEP_POSITION);
  } else {
    cpu.pc = pc;
    cpu.sym_sp = sp;
  }
  if (cpu.run_flags & LOOP_SWITCH) {
    cpu.slice = -3;
    cpu.run_flags &= ~static_cast<uint32_t>(LOOP_SWITCH);
  }
  // Without the scheduler (a test machine) the loop returns.
  const int answer = g_in_call ? call_schedule() : proc_scheduling() ? schedule() : 1;
  return answer == 0;
}

}  // namespace exi

namespace {

// The scheduler of exec_call: the same process goes on, slice after slice,
// until it is behind its call, ended or blocked.
const uint8_t* g_call_done = nullptr;
int32_t g_call_slices = 0;

bool process_stopped() {
  return (cpu.run_flags & (CREATE_FAILED | CPU_EXIT)) || cpu.proc == nullptr || cpu.proc->state != PS_RUN;
}

int call_schedule() {
  ++g_call_slices;
  if (cpu.pc == g_call_done || process_stopped() || cpu.slice == -3) return 1;
  cpu.slice = timeslice;
  return 0;
}

}  // namespace

int exec_call(int32_t position, int argc, int result_unused, int32_t* slices) {
  oip* o = kobj_current();
  if (o == nullptr || position < 0 || position >= o->nfun || argc < 0 || argc > 255) return -1;
  // A call instruction of its own, behind which the loop stops.
  uint8_t stub[6];
  int n = 0;
  if (argc == 0) {
    stub[n++] = result_unused ? OP_S_JSR_0P : OP_S_JSR_0;
  } else {
    stub[n++] = result_unused ? OP_S_JSR_P : OP_S_JSR;
    stub[n++] = static_cast<uint8_t>(argc);
  }
  stub[n++] = static_cast<uint8_t>(position >> 8);
  stub[n++] = static_cast<uint8_t>(position);
  stub[n++] = OP_LAST;
  if (cpu.adres_sp == cpu.adres_base && cpu.adres_base != nullptr) {
    cpu.adres_base[0].object = o;
    cpu.adres_base[0].str_mark = cpu.str_base;
  }
  const bool saved_in_call = g_in_call;
  const uint8_t* saved_done = g_call_done;
  const int32_t saved_slices = g_call_slices;
  g_in_call = true;
  g_call_done = stub + n;
  g_call_slices = 0;
  cpu.pc = stub;
  cpu.run_flags &= ~static_cast<uint32_t>(CREATE_FAILED | CPU_EXIT);
  int rc = 0;
  for (;;) {
    cpu.slice = timeslice;
    if (DEBUG_LEVEL & DBG_CPU)
      kelo_cpu_debug();
    else
      kelo_cpu();
    if (cpu.pc == g_call_done) break;
    if (process_stopped()) {
      rc = -1;
      break;
    }
  }
  g_in_call = saved_in_call;
  if (slices != nullptr) *slices = g_call_slices;
  g_call_done = saved_done;
  g_call_slices = saved_slices;
  return rc;
}

namespace {

// The frame of the running function, null outside every function.
const AdresEntry* running_frame() {
  const AdresEntry* f = cpu.adres_sp;
  if (f == nullptr || f <= cpu.adres_base || f->object == nullptr || f->fstart == nullptr) return nullptr;
  return f;
}

// The declared parameters of frame f: their number, and their references
// (the trailer of a SUB_TEXT entry, the record of a SUB_LINK one).
int declared_params(const AdresEntry* f, const uint8_t** descriptors) {
  const uint8_t* at = f->fstart;
  if (at[0] == OP_SUB_LINK) {
    *descriptors = at + KOBJ_TRAILER_HEAD;
    return at[5];
  }
  if (at[0] != OP_SUB_TEXT) return 0;
  const uint8_t* trailer = at + exi::u32(at + 1);
  *descriptors = trailer + KOBJ_TRAILER_HEAD;
  return trailer[5];
}

}  // namespace

int exec_running_argc() {
  const AdresEntry* f = running_frame();
  return f != nullptr ? f->argc : 0;
}

Symbol* exec_running_arg(int i) {
  const AdresEntry* f = running_frame();
  if (f == nullptr || i < 1 || i > f->argc) return nullptr;
  const uint8_t* descriptors = nullptr;
  if (i <= declared_params(f, &descriptors)) {
    const uint32_t slot = exi::u16(descriptors + 2 * (i - 1)) & 0x7FFF;
    return slot < static_cast<uint32_t>(f->object->nsym) ? f->object->symtab[slot] : nullptr;
  }
  return f->sym_pos[i - f->argc].sym;
}

bool exec_running_arg_by_reference(int i) {
  const AdresEntry* f = running_frame();
  if (f == nullptr || i < 1 || i > f->argc) return false;
  const uint8_t* descriptors = nullptr;
  if (i <= declared_params(f, &descriptors)) return (exi::u16(descriptors + 2 * (i - 1)) & KOBJ_REF_BY_REFERENCE) != 0;
  // A further argument: the caller's variable, not a value of its own slot.
  const SymSlot& slot = f->sym_pos[i - f->argc];
  return slot.sym != nullptr && (slot.sym != &slot.tmp || (slot.sym->flags & POINTER) != 0);
}

namespace {

// Calls fn(formal, actual) for each parameter of frame f by reference that
// shares its actual's data (a string or array).
template <typename Fn>
void each_shared_param(const AdresEntry* f, Fn&& fn) {
  const oip* o = f->object;
  if (o == nullptr || f->fstart == nullptr || o->symtab == nullptr) return;
  const uint8_t* descriptors = nullptr;
  const int params = std::min(declared_params(f, &descriptors), static_cast<int>(f->argc));
  const SymSlot* first = f->sym_pos - f->argc + 1;
  for (int i = 0; i < params; ++i) {
    const uint32_t d = exi::u16(descriptors + 2 * i);
    if (!(d & KOBJ_REF_BY_REFERENCE) || (d & 0x7FFF) >= static_cast<uint32_t>(o->nsym)) continue;
    Symbol* formal = o->symtab[d & 0x7FFF];
    if (formal != nullptr && exi::shares_data(formal)) fn(formal, first[i].sym);
  }
}

// to takes the data of from, another name for the same array or string,
// with whether that data is alloc.mem's (ALLOCATED).
void take_shared(Symbol* to, const Symbol* from) {
  exi::copy_data(to, from);
  to->flags ^= (to->flags ^ from->flags) & TABLE;
}

// A part of the block [start, end) given to the string formal, after the
// block was freed or reallocated to to's data: a zero pointer when its
// first byte is gone, else the same bytes at the same offset, as many as
// the new block still holds.
void follow_part(Symbol* formal, const char* start, const Symbol* to) {
  const std::ptrdiff_t at = formal->v.p - start;
  const std::ptrdiff_t size = to != nullptr && to->v.p != nullptr && to->end > to->v.p ? to->end - to->v.p : 0;
  sym_reshaped(formal);
  if (at >= size) {
    formal->v.p = nullptr;
    formal->base = nullptr;
    formal->end = nullptr;
    return;
  }
  const bool base_inside = formal->base >= start && formal->base <= formal->v.p;
  formal->base = to->v.p + (base_inside ? formal->base - start : 0);
  formal->v.p = to->v.p + at;
  formal->end = to->end;
  formal->length = static_cast<int32_t>(std::min<std::ptrdiff_t>(formal->length, size - at));
}

}  // namespace

void exec_shared_block_moved(const char* start, const char* end, const Symbol* to) {
  const AdresEntry* top = cpu.adres_sp;
  if (start == nullptr || top == nullptr || top <= cpu.adres_base) return;
  for (const AdresEntry* f = cpu.adres_base + 1; f <= top; ++f)
    each_shared_param(f, [&](Symbol* formal, const Symbol* actual) {
      // Only a stack temporary points into a variable's data; a parameter
      // that BASE laid elsewhere keeps that.
      if ((actual->flags & (EXPR | POINTER)) == 0 || (formal->flags & (STRING | ARRAY)) != STRING) return;
      if (formal->v.p != formal->owner || formal->v.p < start || formal->v.p >= end) return;
      follow_part(formal, start, to);
      exec_shared_data_changed(formal);
    });
}

Symbol* exec_shared_data_changed(Symbol* sym) {
  const AdresEntry* top = cpu.adres_sp;
  if (sym == nullptr || top == nullptr || top <= cpu.adres_base) return sym;
  // The symbol the data was first given from: sym's actual, that one's
  // actual, and so on down the frames. A function is active once at most,
  // so a parameter belongs to one frame, and its actual to one below it.
  Symbol* root = sym;
  bool shared = false;  // whether any parameter of the live calls shares data
  // A pair stays two names of one data only while the actual is where the
  // binding found it: one that BASE laid elsewhere during the call keeps
  // its own placement.
  for (const AdresEntry* f = top; f > cpu.adres_base; --f)
    each_shared_param(f, [&](Symbol* formal, Symbol* actual) {
      shared = true;
      if (formal == root && actual->v.p == formal->owner) root = actual;
    });
  if (!shared) return sym;
  if (root != sym) take_shared(root, sym);
  // Up the frames, every parameter bound to one of the names found so far
  // is another name too: it takes the new data, and its return finds its
  // actual at the address of the binding, so that it gives it back whole.
  std::vector<const Symbol*> names{root};
  for (const AdresEntry* f = cpu.adres_base + 1; f <= top; ++f)
    each_shared_param(f, [&](Symbol* formal, Symbol* actual) {
      if (std::find(names.begin(), names.end(), actual) == names.end()) return;
      // A parameter that BASE laid elsewhere during the call keeps that.
      if (formal != sym && formal->v.p != formal->owner) return;
      if (formal != sym) take_shared(formal, sym);
      formal->owner = sym->v.p;
      names.push_back(formal);
    });
  return root;
}

const char* pr_instruction_name(int opcode) {
  return opcode >= 0 && opcode < KOBJ_OPCODES ? kobj_itab[opcode].mnemonic : " *** error *** ";
}
