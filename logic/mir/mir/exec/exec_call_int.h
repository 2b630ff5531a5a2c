// Private to the instruction loop: the binding record of a 4GL function, made
// from its trailer at its first call, and the common cases of calls, entries
// and returns that both loops run inline. Every other case, and every error,
// goes to the bodies of exec_call.cpp, which start from scratch.
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/obj/obj_process.h"

// A parameter of a function: its symbol in the process and whether the call
// passes it by reference (bit 15 of its trailer reference).
struct ExecCallParam {
  Symbol* formal;
  uint32_t by_reference;
};

// A function's trailer as SUB_TEXT and RET use it, decoded once per object
// record (at the first call, after the function's symbols were made) and kept
// in its FunctionEntry. A reloaded object has new records and so new ones.
struct ExecCallInfo {
  const uint8_t* descriptors;  // the trailer's P parameter references
  int32_t params;              // P
  int32_t locals;              // C2
  int32_t general;             // parameters by reference or without a symbol: never bound inline
  // The P parameters, in the same block behind the record.
  ExecCallParam* param() { return reinterpret_cast<ExecCallParam*>(this + 1); }
  const ExecCallParam* param() const { return reinterpret_cast<const ExecCallParam*>(this + 1); }
};

namespace exi {

// The record of entry fe of object o, made when it is missing; null when
// the trailer cannot be read or memory runs out.
ExecCallInfo* call_info(oip* o, FunctionEntry* fe);

inline bool plain_long(const Symbol* s) { return (s->flags & kAssignKind) == symflags::LONG; }

// Pushes the frame of a call to target within the running object (ret: the
// call's u16 operand). False, with nothing pushed, when target lies outside
// the code or the adres stack is full: call_refused raises the error.
__attribute__((always_inline)) inline bool push_call(const uint8_t* ret, const uint8_t* target, int argc,
                                                     int unused) {
  oip* o = kobj_current();
  AdresEntry* f = cpu.adres_sp + 1;
  if (__builtin_expect(o == nullptr || target < o->code || target >= o->code + o->code_size ||
                           f >= cpu.adres_end, 0))
    return false;
  f->argc = static_cast<uint8_t>(argc);
  f->unused = static_cast<uint8_t>(unused);
  f->ret = ret;
  f->fstart = target;
  f->object = o;
  f->sym_pos = cpu.sym_sp;
  f->str_mark = cpu.str_top;
  f->callback = nullptr;
  f->callback_data = 0;
  f->profiled = 0;
  f->result_override = nullptr;
  f->entry = nullptr;
  cpu.adres_sp = f;
  return true;
}

// The 4GL function of S_JSR's index when it is linked; null sends the call
// to s_target (linking, errors).
__attribute__((always_inline)) inline const uint8_t* linked_target(uint32_t index) {
  const oip* o = kobj_current();
  if (__builtin_expect(o == nullptr || index >= static_cast<uint32_t>(o->nfun), 0)) return nullptr;
  const FunctionEntry* fe = &cpu.funtab[index];
  return (fe->flags & FE_NEEDS_LINK) ? nullptr : fe->code;
}

// SUB_TEXT at `at` with the stack top sp, when the function has its record,
// nothing watches the entry (no profiler), the call passed its parameters,
// the function is not active and every parameter is a plain LONG bound by
// value: the binding is done and the body's address returned. Null leaves
// the entry to sub_text (the values copied so far are copied again there).
__attribute__((always_inline)) inline const uint8_t* enter_plain(const uint8_t* at, SymSlot* sp) {
  oip* o = kobj_current();
  const uint32_t number = u16(at + 5);
  if (__builtin_expect(o == nullptr || number >= static_cast<uint32_t>(o->nfun), 0)) return nullptr;
  FunctionEntry* fe = &cpu.funtab[number];  // the current object's table
  const ExecCallInfo* info = fe->call;
  AdresEntry* f = cpu.adres_sp;
  if (__builtin_expect(info == nullptr || fe->code != at || f == cpu.adres_base || f->argc < info->params ||
                           (cpu.run_flags & PROFILED) != 0,
                       0))
    return nullptr;
  const int params = info->params;
  if (params != 0 || info->locals != 0) {
    if (__builtin_expect(fe->refcount != 0 || info->general != 0, 0)) return nullptr;
    const SymSlot* first = sp - f->argc + 1;
    const ExecCallParam* param = info->param();
    for (int i = 0; i < params; ++i) {
      Symbol* formal = param[i].formal;
      const Symbol* actual = first[i].sym;
      if (__builtin_expect(!plain_long(formal) || !plain_long(actual), 0)) return nullptr;
      formal->v.l = actual->v.l;
    }
  }
  f->sym_pos = sp;
  f->str_mark = cpu.str_top;
  f->object = o;
  f->entry = fe;
  ++fe->refcount;
  return at + 7;
}

// RET of a frame entered inline (enter_plain) into the same object as its
// caller's, without continuation or profiler, whose result is unused or a
// plain LONG: the frame is popped, *next is where the caller goes on and the
// new stack top is returned. Null leaves the return to ret.
__attribute__((always_inline)) inline SymSlot* return_plain(SymSlot* sp, const uint8_t** next) {
  using namespace symflags;
  AdresEntry* f = cpu.adres_sp;
  if (__builtin_expect(f <= cpu.adres_base, 0)) return nullptr;
  FunctionEntry* fe = f->entry;
  if (__builtin_expect(fe == nullptr || f->profiled != 0 || f->callback != nullptr, 0)) return nullptr;
  AdresEntry* below = f - 1;
  if (__builtin_expect(below->object != nullptr && below->object != f->object, 0)) return nullptr;
  // A return out of the object's code (into exec_call's stub, say) goes
  // through ret, so that the loop finds out again which code it runs.
  const oip* o = f->object;
  const uint8_t* back = f->ret + 2;
  if (__builtin_expect(o == nullptr || back < o->code || back >= o->code + o->code_size, 0)) return nullptr;
  SymSlot* pos = f->sym_pos;
  if (f->unused != 0) {
    --fe->refcount;
    cpu.adres_sp = below;
    *next = back;
    cpu.str_top = below->str_mark;
    return pos - (f->argc + f->unused - 1);
  }
  if (__builtin_expect(sp <= pos || !plain_long(sp->sym), 0)) return nullptr;
  const Symbol* result = sp->sym;
  --fe->refcount;
  cpu.adres_sp = below;
  *next = back;
  // The whole symbol as ret copies it, its name, quick-access index and
  // hash chain those of a temporary.
  SymSlot* target = f->argc != 0 ? pos - f->argc + 1 : pos + 1;
  Symbol copy;
  copy.v.l = result->v.l;
  copy.base = result->base;
  copy.end = result->end;
  copy.owner = result->owner;
  copy.flags = result->flags;
  copy.length = result->length;
  copy.ndims = result->ndims;
  copy.spare = result->spare;
  Symbol* t = &target->tmp;
  t->v.l = copy.v.l;
  t->base = copy.base;
  t->end = copy.end;
  t->hash_next = nullptr;
  t->owner = copy.owner;
  t->flags = copy.flags;
  t->length = copy.length;
  t->name = "";
  t->ndims = copy.ndims;
  t->qid = -1;
  t->spare = copy.spare;
  target->sym = t;
  return target;
}

}  // namespace exi
