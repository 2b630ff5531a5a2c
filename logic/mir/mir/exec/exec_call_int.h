// Private to the instruction loop: the binding record of a 4GL function, made
// from its trailer at its first call, and the common cases of calls, entries
// and returns that both loops run inline. Every other case, and every error,
// goes to the bodies of exec_call.cpp, which start from scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "logic/mir/mir/exec/exec_fuse.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/obj/kobj_opcodes.h"
#include "logic/mir/mir/obj/obj_process.h"

// A parameter of a function: its symbol in the process, whether the call
// passes it by reference (bit 15 of its trailer reference), and whether it
// then shares its actual's data (a string or array formal by reference:
// the inline entry takes that branch and checks the formal's kind again; a
// string formal by value takes the same branch, where its text is copied,
// and so does a DOUBLE formal, kExecCopiesDouble, whose value is copied).
// The inline entry's kind tests of a parameter that shares, one masked
// compare each, made with the record: the formal still has the kind the
// record was made for ((flags & formal_mask) == formal_kind), and the actual
// is of that kind ((flags & actual_mask) == actual_kind; for an array, not
// an expression). Every other parameter is tested as a plain LONG. The
// mask and the actual's kind are stored though one is a constant and the
// other the formal's kind: tested against constants, they change how the
// compiler allocates the whole loop's registers (1-2.7% more instructions
// on every loop).
// ExecCallParam::shares: 0 for a LONG; a string or array by reference that
// shares its actual's data; a DOUBLE (by value or by reference) or a string
// by value, bound with those that share, their value or text copied in
// (exi::copy_in; a DOUBLE's copied back too).
inline constexpr uint32_t kExecShares = 1;
inline constexpr uint32_t kExecCopiesDouble = 2;
inline constexpr uint32_t kExecCopiesText = 3;

struct ExecCallParam {
  Symbol* formal;
  uint32_t by_reference;
  uint32_t shares;
  uint32_t formal_mask;
  uint32_t formal_kind;
  uint32_t actual_mask;
  uint32_t actual_kind;
};

// How the inline entry binds a function's parameters, decided when its
// record is made.
enum ExecBindKind : int32_t {
  EXEC_BIND_NOTHING,  // no parameters and no locals: nothing to bind, even while active
  EXEC_BIND_LONGS,    // no parameter shares its actual's data (LONGs, by value or by reference)
  EXEC_BIND_SHARES,   // one or more share it (strings or arrays by reference)
  EXEC_BIND_NEVER,    // a parameter without a symbol: always through sub_text
};

// How call_leaf binds the parameters (ExecCallInfo::whole): as bind_plain
// does for any function; two plain LONGs, the kinds of both and of their
// actuals told by one compare (EXEC_LEAF_PAIR); or by the record's
// shape (EXEC_LEAF_SHAPED, bind_with_refs).
enum ExecLeafBind : int32_t { EXEC_LEAF_ANY, EXEC_LEAF_PAIR, EXEC_LEAF_SHAPED };

// A parameter by reference for the copy-back of LONGs: its formal, and
// where its actual's slot lies from the first argument's, in bytes, so that
// the copy reads two words a parameter and multiplies nothing.
struct ExecRefSlot {
  Symbol* formal;
  int64_t offset;
};

// A function's trailer as SUB_TEXT and RET use it, decoded once per object
// record (at the first call, after the function's symbols were made) and kept
// in its FunctionEntry. A reloaded object has new records and so new ones.
struct ExecCallInfo {
  const uint8_t* descriptors;  // the trailer's P parameter references
  int32_t params;              // P
  int32_t locals;              // C2
  int32_t general;             // parameters without a symbol: never bound inline
  int32_t refs;                // parameters by reference: copied back at the return
  int32_t value_refs;          // those of them that do not share their actual's data (LONGs)
  int32_t bind;                // ExecBindKind
  int32_t shape;               // EXEC_BIND_SHARES: how bind_with_refs binds (bind_shape)
  // A body of one operation of two LONGs and RET (TXY_op or XXY_op X Y,
  // RET): its opcode and operands, which a call may run without a frame
  // (call_leaf); leaf 0 for every other body. leaf_bound: X and Y are
  // parameters that do not share their actual's data, so that binding
  // them inline has checked that they are plain LONGs.
  int32_t leaf;
  int32_t leaf_bound;
  Symbol* leaf_x;
  Symbol* leaf_y;
  // How CALLN runs such a body whole with the operands still in registers
  // (call_leaf's binding, ExecLeafBind): EXEC_LEAF_PAIR for exactly two
  // parameters, both LONGs by value or by reference (EXEC_BIND_LONGS,
  // leaf_bound; pair_refs: which of the two are by reference, bit 0 the
  // first, bit 1 the second); EXEC_LEAF_SHAPED for a TXY_op body
  // (leaf_bound) in a function of up to kShapedParams parameters of which
  // some share their actual's data (EXEC_BIND_SHARES with a shape);
  // EXEC_LEAF_ANY for every other function (an XXY_op body with shared
  // parameters takes the general call_leaf).
  int32_t whole;
  int32_t pair_refs;
  // The call key (exec_call_key) of the calls CALLN runs whole: exactly
  // the P parameters, the result assigned by a MOVE (TXY_op) or dropped
  // (XXY_op); -1, which no record's key is, for EXEC_LEAF_ANY. One compare
  // settles the kind of body, the count and how the caller takes the result.
  int32_t whole_key;
  // The room the body needs above its frame's stack top: the most
  // symbol-stack slots it holds there, as the loader's code check found
  // it, in bytes (room_bytes), so that the entry's test divides nothing;
  // PTRDIFF_MAX, which no stack has, when the body was not checked.
  ptrdiff_t room;
  // The `refs` parameters by reference as the copy-back of LONGs takes
  // them (ExecRefSlot), in the same block behind the positions (ref_slots_at).
  const ExecRefSlot* long_refs;
  // The P parameters, in the same block behind the record, then the
  // positions of the `refs` parameters by reference, in order, then (from
  // an 8-byte boundary) their ExecRefSlot rows.
  ExecCallParam* param() { return reinterpret_cast<ExecCallParam*>(this + 1); }
  const ExecCallParam* param() const { return reinterpret_cast<const ExecCallParam*>(this + 1); }
  uint16_t* ref_at() { return reinterpret_cast<uint16_t*>(param() + params); }
  const uint16_t* ref_at() const { return reinterpret_cast<const uint16_t*>(param() + params); }
  // Where a record of `params` parameters, `refs` of them by reference,
  // keeps its ExecRefSlot rows: the bytes from the record's start.
  static size_t ref_slots_at(int params, int refs) {
    const size_t at = sizeof(ExecCallInfo) + sizeof(ExecCallParam) * static_cast<size_t>(params) +
                      sizeof(uint16_t) * static_cast<size_t>(refs);
    return (at + 7) & ~static_cast<size_t>(7);
  }
  // The size of the block of such a record.
  static size_t block_size(int params, int refs) {
    return ref_slots_at(params, refs) + sizeof(ExecRefSlot) * static_cast<size_t>(refs);
  }
};

// A CALLN record's count and the way its caller takes the result
// (ExecFusedCall::argc and ::result) as one key.
inline uint32_t exec_call_key(uint32_t argc, uint32_t result) { return argc | result << 8; }

namespace exi {

// p, with what the compiler knew of what it points to forgotten: a cold
// path reads the fields again through it, so that the hot path need not
// keep their values in registers or spilled for it.
template <typename T>
__attribute__((always_inline)) inline T* forget(T* p) {
  asm("" : "+r"(p));
  return p;
}

// The record of entry fe of object o, made when it is missing; null when
// the trailer cannot be read or memory runs out.
ExecCallInfo* call_info(oip* o, FunctionEntry* fe);

// Whether the symbol stack with the top sp holds fewer than n values:
// sp - cpu.sym_base < n, compared as addresses (no division by the slot's
// size).
inline bool fewer_values(const SymSlot* sp, int n) { return sp < cpu.sym_base + n; }

// ExecCallInfo::room of a body of at most depth slots above its frame
// (UINT32_MAX: not known).
inline ptrdiff_t room_bytes(uint32_t depth) {
  return depth == UINT32_MAX ? PTRDIFF_MAX : static_cast<ptrdiff_t>(depth) * static_cast<ptrdiff_t>(sizeof(SymSlot));
}

// Whether a body entered with the stack top sp has the room `bytes`
// (room_bytes) above it: a push tests sp against the last slot
// (cpu.sym_end - 1) before it steps, so the body's deepest top stays at or
// below it. The distance in bytes, which is the slots' count times their
// size, compared without dividing it by the size.
inline bool has_room(const SymSlot* sp, ptrdiff_t bytes) {
  return reinterpret_cast<const char*>(cpu.sym_end - 1) - reinterpret_cast<const char*>(sp) >= bytes;
}

// Whether the running activation was entered with room for its body's
// deepest point (AdresEntry::room); never for code outside the functions
// (the adres stack's base entry, allocated zeroed, is no call's frame).
inline bool room_proven() { return cpu.adres_sp->room != 0; }

inline bool plain_long(const Symbol* s) { return (s->flags & kAssignKind) == symflags::LONG; }

// A string or array parameter by reference shares its actual's data for the
// call; any other one is assigned in and back out.
inline bool shares_data(const Symbol* formal) { return (formal->flags & (symflags::STRING | symflags::ARRAY)) != 0; }

// Whether an array formal can take its array actual's dimension pairs: the
// formal keeps its own count of dimensions and takes the actual's innermost
// pairs, so one of more dimensions than the actual would read pairs that
// are not the actual's. One of fewer sees the actual's first row or plane,
// as it always has (the compiler lets such calls through push.by.name and
// link.on.stack with a warning).
inline bool bind_ranks_match(const Symbol* formal, const Symbol* actual) {
  return (formal->flags & symflags::ARRAY) == 0 || formal->ndims <= actual->ndims;
}

// The binding's kind test: the value kinds and ARRAY agree (an expression's
// value is no array), and an array's rank.
inline bool bind_kinds_match(const Symbol* formal, const Symbol* actual) {
  using namespace symflags;
  static_assert(EXPR == ARRAY << 8, "EXPR shifted onto ARRAY");
  uint32_t af = actual->flags;
  af &= ~((af >> 8) & ARRAY);  // without ARRAY when EXPR is set
  constexpr uint32_t kKind = LONG | DOUBLE | STRING | ARRAY;
  return (af & kKind) == (formal->flags & kKind) && bind_ranks_match(formal, actual);
}

// The data of a string or array: its address, bounds and length.
inline void copy_data(Symbol* to, const Symbol* from) {
  sym_reshaped(to);
  to->v = from->v;
  to->base = from->base;
  to->end = from->end;
  to->length = from->length;
}

// A reference parameter that shares_data takes its actual's data. The
// formal's owner keeps the actual's data address of the binding, which
// return_data compares with the actual's at the return.
inline void share_data(Symbol* formal, const Symbol* actual) {
  using namespace symflags;
  copy_data(formal, actual);
  formal->owner = actual->v.p;
  // The formal's own flags but FIXED and VSS_STRING, which are the
  // actual's, and never ALLOCATED (TABLE): the parameter stands for data it
  // does not own, so alloc.mem through it takes a new block and free.mem
  // only lets go of the address, which every other name then takes
  // (exec_shared_data_changed). The actual's block stays where the caller,
  // and an element address it pushed before the call, expect it; a
  // substring or an element given by reference points inside it; and a
  // fixed array or another variable's storage that BASE lays the parameter
  // over is never freed or reallocated through it.
  formal->flags = (formal->flags & ~(FIXED | VSS_STRING | TABLE)) | (actual->flags & (FIXED | VSS_STRING));
}

// At the return, the actual takes back the data of such a parameter; an
// expression that is not fixed gets its trailing zero bytes as blanks. The
// built-ins that free, grow or move an array or string give every name of
// it the new state, the parameter's owner included
// (exec_shared_data_changed). An actual whose data address is still not
// the parameter's owner was changed through itself in another way during
// the call (BASE placing it over other storage): it keeps its own state.
// One that only the parameter changed takes the parameter's data back.
inline void return_data(Symbol* actual, const Symbol* formal) {
  using namespace symflags;
  if (__builtin_expect(actual->v.p != formal->owner, 0)) return;
  copy_data(actual, formal);
  if ((actual->flags & (EXPR | FIXED)) == EXPR && actual->v.p != nullptr && actual->base != nullptr)
    for (char* p = actual->v.p; p > actual->base && p[-1] == '\0'; --p) p[-1] = ' ';
}

// The record's kind tests of a parameter and its actual (ExecCallParam).
inline bool bind_kinds_hold(const ExecCallParam* param, const Symbol* formal, uint32_t actual_flags) {
  return (formal->flags & param->formal_mask) == param->formal_kind &&
         (actual_flags & param->actual_mask) == param->actual_kind;
}

// A parameter that bind_shared copies, given an actual of its kind: a string
// by value gets a copy of its actual's text, as the assignment rule copies
// it (false for the strings that rule takes otherwise), a DOUBLE the value
// of a DOUBLE held in the symbol itself (no element, no combined field) on
// both sides. Out of the loop's body: a copy costs more than the call.
bool copy_in(const ExecCallParam* param, const Symbol* actual);

// Binds one parameter of a function of which some share their actual's
// data (EXEC_BIND_SHARES): a plain LONG by value or by reference gets the
// value of a plain LONG (bind_long), a string or array by reference shares
// the data of an actual of its kind (an array of its rank) that is not a zero pointer, a string
// by value gets a copy of such an actual's text and a DOUBLE the value of
// a plain DOUBLE (bind_shared). False for any other parameter (a string given an
// expression that carries ARRAY among them, which sub_text binds). *seen
// collects the flags of the actuals whose data is shared (whether one is
// an expression).
__attribute__((always_inline)) inline bool bind_shared(const ExecCallParam* param, const Symbol* actual,
                                                       uint32_t* seen) {
  Symbol* formal = param->formal;
  // With the kinds matching such a formal the actual has data: only its
  // address decides whether it is a zero pointer.
  const uint32_t flags = actual->flags;
  if (__builtin_expect(!bind_kinds_hold(param, formal, flags), 0)) return false;
  // A string by value or a DOUBLE gets its own copy (copy_in).
  if (__builtin_expect(param->shares != kExecShares, 0)) return copy_in(param, actual);
  if (__builtin_expect(actual->v.p == nullptr, 0)) return false;
  // An array of fewer dimensions than the formal is refused by sub_text's
  // binding.
  if (__builtin_expect(!bind_ranks_match(formal, actual), 0)) return false;
  *seen |= flags;
  share_data(formal, actual);
  return true;
}

__attribute__((always_inline)) inline bool bind_long(const ExecCallParam* param, const Symbol* actual) {
  Symbol* formal = param->formal;
  if (__builtin_expect(!plain_long(formal) || !plain_long(actual), 0)) return false;
  formal->v.l = actual->v.l;
  return true;
}

__attribute__((always_inline)) inline bool bind_one(const ExecCallParam* param, const Symbol* actual, uint32_t* seen) {
  return param->shares ? bind_shared(param, actual, seen) : bind_long(param, actual);
}

// The parameters from the K-th on of a function of N parameters, bit k of
// kShares set for each that shares its actual's data: bind_one unrolled,
// with each parameter's way of binding known.
template <int N, uint32_t kShares, int K = 0>
__attribute__((always_inline)) inline bool bind_shaped(const ExecCallParam* param, const SymSlot* first,
                                                       uint32_t* seen) {
  if constexpr (K == N) {
    return true;
  } else {
    if constexpr (((kShares >> K) & 1) != 0) {
      if (__builtin_expect(!bind_shared(param + K, first[K].sym, seen), 0)) return false;
    } else {
      if (__builtin_expect(!bind_long(param + K, first[K].sym), 0)) return false;
    }
    return bind_shaped<N, kShares, K + 1>(param, first, seen);
  }
}

// ExecCallInfo::shape of a function of n parameters (1 to kShapedParams)
// of which those of bit k of `shares` share their actual's data; 0 for
// every other function.
inline constexpr int kShapedParams = 4;
constexpr int32_t bind_shape(int n, uint32_t shares) {
  return n >= 1 && n <= kShapedParams && shares != 0 ? static_cast<int32_t>((1u << n) | shares) : 0;
}
inline constexpr int kShapeCount = 1 << (kShapedParams + 1);
// Every shape of up to kShapedParams + 1 parameters is 0 or a value below
// kShapeCount that is not a power of two: bind_with_refs's cases cover them
// all without a range test (and they list the shapes of 4 parameters).
constexpr bool shapes_fit() {
  for (int n = 0; n <= kShapedParams + 1; ++n)
    for (uint32_t shares = 0; shares < (1u << n); ++shares) {
      const int32_t s = bind_shape(n, shares);
      if (s != 0 && (s >= kShapeCount || (s & (s - 1)) == 0)) return false;
    }
  return true;
}
static_assert(kShapedParams == 4 && shapes_fit());

// Binds the parameters of a function of which some share their actual's
// data (EXEC_BIND_SHARES, record info) inline from first, each as bind_one
// binds it: false at the first other parameter (sub_text binds them all
// again, as it would have bound them). Up to kShapedParams parameters are
// bound without a loop and without testing how each is bound (the record's
// shape: one dispatch instead of a test of each parameter); more by a loop.
__attribute__((always_inline)) inline bool bind_with_refs(const ExecCallInfo* info, const SymSlot* first, uint32_t* seen) {
  const ExecCallParam* param = info->param();
  // A shape lies below kShapeCount and is never a power of two (bind_shape),
  // so the cases below cover every value it takes: the dispatch is one load
  // from the table, with no range test in front of it.
  switch (info->shape & (kShapeCount - 1)) {
#define EXEC_BIND_SHAPE(n, shares) \
  case bind_shape(n, shares):      \
    return bind_shaped<n, shares>(param, first, seen);
    EXEC_BIND_SHAPE(1, 1)
    EXEC_BIND_SHAPE(2, 1) EXEC_BIND_SHAPE(2, 2) EXEC_BIND_SHAPE(2, 3)
    EXEC_BIND_SHAPE(3, 1) EXEC_BIND_SHAPE(3, 2) EXEC_BIND_SHAPE(3, 3) EXEC_BIND_SHAPE(3, 4)
    EXEC_BIND_SHAPE(3, 5) EXEC_BIND_SHAPE(3, 6) EXEC_BIND_SHAPE(3, 7)
    EXEC_BIND_SHAPE(4, 1) EXEC_BIND_SHAPE(4, 2) EXEC_BIND_SHAPE(4, 3) EXEC_BIND_SHAPE(4, 4)
    EXEC_BIND_SHAPE(4, 5) EXEC_BIND_SHAPE(4, 6) EXEC_BIND_SHAPE(4, 7) EXEC_BIND_SHAPE(4, 8)
    EXEC_BIND_SHAPE(4, 9) EXEC_BIND_SHAPE(4, 10) EXEC_BIND_SHAPE(4, 11) EXEC_BIND_SHAPE(4, 12)
    EXEC_BIND_SHAPE(4, 13) EXEC_BIND_SHAPE(4, 14) EXEC_BIND_SHAPE(4, 15)
#undef EXEC_BIND_SHAPE
    case 0:
      break;
    default:
      __builtin_unreachable();
  }
  const int n = info->params;
  for (int i = 0; i < n; ++i)
    if (__builtin_expect(!bind_one(param + i, first[i].sym, seen), 0)) return false;
  return true;
}

// The reference parameters of a call bound inline back to its actual
// arguments (first: the first one's slot), as ret copies them
// (bind_with_refs took only plain LONGs and shared data): only the
// positions the record lists, one at least (copy_back_inline).
inline void copy_back_refs(const ExecCallInfo* info, const SymSlot* first) {
  const int refs = info->refs;
  // Every one a LONG (the commonest record): only their values, without
  // the test of how each was bound.
  if (info->value_refs == refs) {
    const char* base = reinterpret_cast<const char*>(first);
    const ExecRefSlot* r = info->long_refs;
    const ExecRefSlot* r_end = r + refs;
    do
      reinterpret_cast<const SymSlot*>(base + r->offset)->sym->v.l = r->formal->v.l;
    while (++r != r_end);
    return;
  }
  const ExecCallParam* param = info->param();
  const uint16_t* at = info->ref_at();
  const uint16_t* end = at + refs;
  for (; at != end; ++at) {
    const ExecCallParam* p = param + *at;
    const Symbol* formal = p->formal;
    Symbol* actual = first[*at].sym;
    // How the record binds it says what goes back: a LONG's value, a
    // DOUBLE's, or the shared data (the entry checked the formal's kind).
    if (p->shares == 0)
      actual->v.l = formal->v.l;
    else if (p->shares == kExecCopiesDouble)
      actual->v.d = formal->v.d;
    else
      return_data(actual, formal);
  }
}

// copy_back_refs after a body that wrote no string or array: a parameter
// that shares its actual's data still holds the actual's own address,
// bounds and length, so only an expression that is not fixed has anything
// to take back (its trailing zero bytes as blanks).
inline void copy_back_leaf(const ExecCallInfo* info, const SymSlot* first) {
  using namespace symflags;
  const ExecCallParam* param = info->param();
  const uint16_t* at = info->ref_at();
  for (const uint16_t* end = at + info->refs; at != end; ++at) {
    const Symbol* formal = param[*at].formal;
    Symbol* actual = first[*at].sym;
    if (param[*at].shares == kExecCopiesDouble)
      actual->v.d = formal->v.d;
    else if (!shares_data(formal))
      actual->v.l = formal->v.l;
    else if (__builtin_expect((actual->flags & (EXPR | FIXED)) == EXPR, 0))
      return_data(actual, formal);
  }
}

__attribute__((always_inline)) inline void copy_back_inline(const AdresEntry* f) {
  const ExecCallInfo* info = f->entry->call;
  if (__builtin_expect(info->refs != 0, 0)) copy_back_refs(info, f->sym_pos - f->argc + 1);
}

// Pushes the frame of a call to target within the running object (ret: the
// call's u16 operand). False, with nothing pushed, when target lies outside
// the code, the adres stack is full or the symbol stack holds fewer than
// argc arguments: call_refused raises the error.
__attribute__((always_inline)) inline bool push_call(const uint8_t* ret, const uint8_t* target, int argc,
                                                     int unused) {
  oip* o = kobj_current();
  AdresEntry* f = cpu.adres_sp + 1;
  if (__builtin_expect(o == nullptr || target < o->code || target >= o->code + o->code_size ||
                           f >= cpu.adres_end || fewer_values(cpu.sym_sp, argc), 0))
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
  f->room = 0;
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

// Binds the parameters of fe (record info, not active) from first, the
// slot of the first argument, when every parameter is a plain LONG (by value
// or by reference), or one that bind_with_refs binds: false otherwise, when the entry
// goes through sub_text (the values copied so far are copied again there).
// *seen collects the flags of the actuals whose data is shared (bind_one).
__attribute__((always_inline)) inline bool bind_plain(const FunctionEntry* fe, const ExecCallInfo* info,
                                                      const SymSlot* first, uint32_t* seen) {
  const int32_t kind = info->bind;
  if (kind == EXEC_BIND_NOTHING) return true;
  if (__builtin_expect(fe->refcount != 0 || kind == EXEC_BIND_NEVER, 0)) return false;
  const int params = info->params;
  const ExecCallParam* param = info->param();
  if (kind == EXEC_BIND_SHARES) return bind_with_refs(info, first, seen);
  if (params == 2) {  // the common case without the loop
    Symbol* f0 = param[0].formal;
    Symbol* f1 = param[1].formal;
    const Symbol* a0 = first[0].sym;
    const Symbol* a1 = first[1].sym;
    if (__builtin_expect(!all_plain_long(f0, a0, f1, a1), 0)) return false;
    f0->v.l = a0->v.l;
    f1->v.l = a1->v.l;
    return true;
  }
  for (int i = 0; i < params; ++i)
    if (!bind_long(&param[i], first[i].sym)) return false;
  return true;
}

// bind_plain for an entry that copies every reference parameter back.
__attribute__((always_inline)) inline bool bind_plain(const FunctionEntry* fe, const ExecCallInfo* info,
                                                      const SymSlot* first) {
  uint32_t seen = 0;
  return bind_plain(fe, info, first, &seen);
}

// Whether frame f, entering a function of o inline, may also return inline
// (plain_frame): without continuation, returning into o's code, called from
// o's code or from no object's. Checked once at the entry, so that RET need
// not (nothing changes these fields of an entered frame).
__attribute__((always_inline)) inline bool returns_inline(const AdresEntry* f, const oip* o) {
  const oip* caller = (f - 1)->object;
  const uint8_t* back = f->ret + 2;
  return f->callback == nullptr && (caller == nullptr || caller == o) && back >= o->code &&
         back < o->code + o->code_size;
}

// SUB_TEXT at `at` with the stack top sp, when the function has its record,
// nothing watches the entry (no profiler), the call passed its parameters,
// and bind_plain binds them: the body's address. Null leaves the entry to
// sub_text.
__attribute__((always_inline)) inline const uint8_t* enter_plain(const uint8_t* at, SymSlot* sp) {
  oip* o = kobj_current();
  const uint32_t number = u16(at + 5);
  if (__builtin_expect(o == nullptr || number >= static_cast<uint32_t>(o->nfun), 0)) return nullptr;
  FunctionEntry* fe = &cpu.funtab[number];  // the current object's table
  const ExecCallInfo* info = fe->call;
  AdresEntry* f = cpu.adres_sp;
  if (__builtin_expect(info == nullptr || fe->code != at || f == cpu.adres_base || f->argc < info->params ||
                           (cpu.run_flags & PROFILED) != 0 || fewer_values(sp, f->argc),
                       0))
    return nullptr;
  if (__builtin_expect(!bind_plain(fe, info, sp - f->argc + 1), 0)) return nullptr;
  f->sym_pos = sp;
  f->str_mark = cpu.str_top;
  f->object = o;
  f->entry = returns_inline(f, o) ? fe : nullptr;
  f->room = has_room(sp, info->room);
  ++fe->refcount;
  return at + 7;
}

// The checks of a call (argc arguments below sp) of the function whose
// SUB_TEXT is `at`, a SUB_TEXT inside the running object's code with the
// function number `number` (its last u16, read by the caller), that
// enter_plain would make and that the adres stack has room, but for the
// count against the function's parameters: the function's entry (with its
// record), or null to leave the call to the call instruction (also while
// the profiler runs, so that it sees every frame). A trace is not tested:
// while one runs, no fused call does (op_FUSE_RESYNC).
__attribute__((always_inline)) inline FunctionEntry* call_target(const uint8_t* at, uint32_t number, int argc,
                                                                 SymSlot* sp) {
  // The entry first, so that the call's operands are done with early.
  oip* o = kobj_current();
  if (__builtin_expect(o == nullptr || number >= static_cast<uint32_t>(o->nfun), 0)) return nullptr;
  FunctionEntry* fe = &cpu.funtab[number];
  // fewer_values as the first argument's slot (which the binding takes
  // again) at or below the stack's base.
  const SymSlot* first = sp - argc + 1;
  if (__builtin_expect(fe->code != at || cpu.adres_sp + 1 >= cpu.adres_end || first <= cpu.sym_base ||
                           (cpu.run_flags & PROFILED) != 0,
                       0))
    return nullptr;
  // The calling frame's object is mostly o itself: tested first.
  const oip* caller = cpu.adres_sp->object;
  if (__builtin_expect((caller != o && caller != nullptr) || fe->call == nullptr, 0)) return nullptr;
  return fe;
}

// call_target with the count: at least the function's parameters.
__attribute__((always_inline)) inline FunctionEntry* call_checked(const uint8_t* at, uint32_t number, int argc,
                                                                  SymSlot* sp) {
  FunctionEntry* fe = call_target(at, number, argc, sp);
  if (__builtin_expect(fe == nullptr || argc < fe->call->params, 0)) return nullptr;
  return fe;
}

// A call (ret: its u16 operand) with argc arguments below sp of the
// function fe (taken by call_checked) whose SUB_TEXT is `at` and that
// SUB_TEXT together, when bind_plain binds its parameters: the frame is
// pushed as push_call and enter_plain leave it, and the body's address
// returned (`room`: has_room for the function's depth, kept in the frame).
// Null, with nothing pushed, leaves the call to the call instruction. The call instruction lies in the object's code with its
// successor (exec_fuse_call.cpp), so the frame returns inline when the
// calling frame's object is this one.
__attribute__((always_inline)) inline const uint8_t* call_plain(FunctionEntry* fe, const uint8_t* ret,
                                                               const uint8_t* at, int argc, int unused,
                                                               SymSlot* sp, bool room) {
  if (__builtin_expect(!bind_plain(fe, fe->call, sp - argc + 1), 0)) return nullptr;
  AdresEntry* f = cpu.adres_sp + 1;
  f->str_mark = cpu.str_top;
  f->ret = ret;
  f->fstart = at;
  f->object = kobj_current();
  f->sym_pos = sp;
  f->argc = static_cast<uint8_t>(argc);
  f->unused = static_cast<uint8_t>(unused);
  f->callback = nullptr;
  f->callback_data = 0;
  f->profiled = 0;
  f->result_override = nullptr;
  f->entry = fe;
  f->room = room;
  ++fe->refcount;
  cpu.adres_sp = f;
  return at + 7;
}

// A call of fe (taken by call_checked), a function whose whole body is one
// operation of two LONGs and RET (ExecCallInfo::leaf): TXY_op (its result
// assigned by the MOVE behind the call) or XXY_op (the call's result
// unused), `taken` saying how the caller takes it (ExecCallResult). When
// the parameters bind, the operation takes LONGs and does not fail, and
// `slice` holds the ticks of every instruction, the whole sequence runs
// without a frame: the parameters bound, the operation done,
// the reference parameters copied back (the operation writes a LONG at
// most) and the result assigned as RET and MOVE do it. *next is where the
// caller goes on, *ticks the instructions run and the new stack top is
// returned; null, with nothing left changed but parameters bound again
// when the call runs, leaves it to call_plain. `limit` is the symbol
// stack's last slot. BIND (EXEC_LEAF_PAIR, EXEC_LEAF_SHAPED) is the
// record's `whole` when CALLN runs the call with the operands still in
// registers, having checked that the call passes exactly the function's
// parameters and takes the result as the body leaves it (whole_key, so that
// `taken` is a constant there) and that `slice` holds 5 ticks;
// EXEC_LEAF_ANY serves every one-operation callee.
template <bool TXY, ExecLeafBind BIND = EXEC_LEAF_ANY>
__attribute__((always_inline)) inline SymSlot* call_leaf(FunctionEntry* fe, const uint8_t* ret, int argc, int taken,
                                                        SymSlot* sp, SymSlot* limit, int32_t slice,
                                                        const uint8_t** next, int* ticks) {
  const ExecCallInfo* info = fe->call;
  // TXY_op with the MOVE behind the call: JSR, SUB_TEXT, TXY_op, RET and
  // MOVE; XXY_op of a call whose result is dropped: JSR, SUB_TEXT, XXY_op
  // and RET.
  // (CALLN has checked the ticks of the bindings it chooses.)
  constexpr bool kTicksChecked = BIND != EXEC_LEAF_ANY;
  if constexpr (TXY) {
    if (taken != EXEC_RESULT_MOVED || (!kTicksChecked && slice < 5) || sp >= limit) return nullptr;
  } else {
    if (taken != EXEC_RESULT_DROPPED || (!kTicksChecked && slice < 4)) return nullptr;
  }
  SymSlot* first = BIND == EXEC_LEAF_PAIR ? sp - 1 : sp - argc + 1;
  uint32_t seen = 0;
  if constexpr (BIND == EXEC_LEAF_ANY) {
    if (__builtin_expect(!bind_plain(fe, info, first, &seen), 0)) return nullptr;
  } else {
    if (fe->refcount != 0) return nullptr;
    if constexpr (BIND == EXEC_LEAF_PAIR) {
      // The two formals and their actuals plain LONGs, told by one compare.
      const ExecCallParam* param = info->param();
      Symbol* f0 = param[0].formal;
      Symbol* f1 = param[1].formal;
      const Symbol* a0 = first[0].sym;
      const Symbol* a1 = first[1].sym;
      if (!all_plain_long(f0, a0, f1, a1)) return nullptr;
      f0->v.l = a0->v.l;
      f1->v.l = a1->v.l;
    } else if (__builtin_expect(!bind_with_refs(info, first, &seen), 0)) {
      return nullptr;
    }
  }
  if (BIND == EXEC_LEAF_ANY && info->leaf_bound == 0 &&
      __builtin_expect(!is_long(info->leaf_x) || !is_long(info->leaf_y), 0))
    return nullptr;
  // RET leaves the result in the first argument's slot (above the stack top
  // without arguments); MOVE assigns it to the symbol below.
  SymSlot* result = first;
  void* to = nullptr;
  if constexpr (TXY) {
    if (BIND == EXEC_LEAF_ANY && argc == 0) result = sp + 1;
    to = long_word(result[-1].sym);
    if (__builtin_expect(to == nullptr, 0)) return nullptr;
  }
  Symbol* x = info->leaf_x;
  const Symbol* y = info->leaf_y;
  constexpr int kAdd = TXY ? OP_TXY_ADD : OP_XXY_ADD;
  const int op = info->leaf;
  int32_t value;
  if (__builtin_expect(op == kAdd, 1))  // the commonest operation first
    value = wrap_add(x->v.l, y->v.l);
  else if (!fused_long_op(op - kAdd + OP_ADD, x->v.l, y->v.l, &value))
    return nullptr;
  if constexpr (!TXY) x->v.l = value;
  // Only a LONG by reference or an expression whose data was shared has
  // anything to take back after an operation that writes a LONG at most.
  if constexpr (BIND == EXEC_LEAF_PAIR) {
    const int32_t refs = info->pair_refs;
    if (refs != 0) {
      const ExecCallParam* param = info->param();
      if (refs & 1) first[0].sym->v.l = param[0].formal->v.l;
      if (refs & 2) first[1].sym->v.l = param[1].formal->v.l;
    }
  } else if (__builtin_expect(info->value_refs != 0 || (seen & symflags::EXPR) != 0, 0)) {
    copy_back_leaf(info, first);
  }
  cpu.str_top = cpu.adres_sp->str_mark;
  if constexpr (TXY) {
    std::memcpy(to, &value, 4);
    *next = ret + 3;
    *ticks = 5;
    return result - 2;
  } else {
    *next = ret + 2;
    *ticks = 4;
    // The result dropped: the arguments popped (two for EXEC_LEAF_PAIR).
    return sp - (BIND == EXEC_LEAF_PAIR ? 2 : argc);
  }
}

// The frame of a RET that may return inline: entered inline (enter_plain,
// call_plain) as one that returns inline (returns_inline: a return out of
// the object's code, into exec_call's stub say, goes through ret, so that
// the loop finds out again which code it runs), without profiler. Null
// leaves the return to ret.
__attribute__((always_inline)) inline AdresEntry* plain_frame() {
  AdresEntry* f = cpu.adres_sp;
  if (__builtin_expect(f <= cpu.adres_base || f->entry == nullptr || f->profiled != 0, 0)) return nullptr;
  return f;
}

// Where RET leaves the result of frame f: the first argument's slot, or
// the slot above the caller's stack top when there were no arguments.
inline SymSlot* result_slot(const AdresEntry* f) {
  return f->argc != 0 ? f->sym_pos - f->argc + 1 : f->sym_pos + 1;
}

// RET of frame f (taken by plain_frame) whose caller drops the result: the
// reference parameters copied back, the frame popped, *next where the
// caller goes on and the new stack top returned.
__attribute__((always_inline)) inline SymSlot* return_unused(AdresEntry* f, const uint8_t** next) {
  copy_back_inline(f);
  --f->entry->refcount;
  AdresEntry* below = f - 1;
  cpu.adres_sp = below;
  *next = f->ret + 2;
  cpu.str_top = below->str_mark;
  return f->sym_pos - (f->argc + f->unused - 1);
}

// RET of frame f (taken by plain_frame) whose caller takes the result,
// a plain LONG or DOUBLE on the top sp: the reference parameters copied
// back, the result left in its slot as a temporary, the frame popped, *next
// where the caller goes on and the new stack top returned. Null, with
// nothing done, leaves it to ret.
__attribute__((always_inline)) inline SymSlot* return_value(AdresEntry* f, SymSlot* sp, const uint8_t** next) {
  FunctionEntry* fe = f->entry;
  AdresEntry* below = f - 1;
  const uint8_t* back = f->ret + 2;
  SymSlot* pos = f->sym_pos;
  if (__builtin_expect(sp <= pos, 0)) return nullptr;
  const uint32_t kind = sp->sym->flags & kAssignKind;
  if (__builtin_expect(kind != symflags::LONG && kind != symflags::DOUBLE, 0)) return nullptr;
  copy_back_inline(f);
  const Symbol* result = sp->sym;
  --fe->refcount;
  cpu.adres_sp = below;
  *next = back;
  // The whole symbol as ret copies it, its name, quick-access index and
  // hash chain those of a temporary.
  SymSlot* target = result_slot(f);
  Symbol copy;
  if (kind == symflags::LONG)  // ret's copy: a LONG's four bytes, every other value whole
    copy.v.l = result->v.l;
  else
    copy.v = result->v;
  copy.base = result->base;
  copy.end = result->end;
  copy.owner = result->owner;
  copy.flags = result->flags;
  copy.length = result->length;
  copy.ndims = result->ndims;
  copy.spare = result->spare;
  Symbol* t = &target->tmp;
  if (kind == symflags::LONG)
    t->v.l = copy.v.l;
  else
    t->v = copy.v;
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

// RET of frame f (taken by plain_frame) whose caller takes a LONG result
// otherwise than by a MOVE, the value computed in registers (TXY_op X Y
// and RET): as return_value returns the temporary TXY_op would push, with
// the value left in the result slot's own temporary as a push leaves it
// instead of pushed and copied whole.
__attribute__((always_inline)) inline SymSlot* return_long(AdresEntry* f, int32_t value, const uint8_t** next) {
  copy_back_inline(f);
  --f->entry->refcount;
  cpu.adres_sp = f - 1;
  *next = f->ret + 2;
  SymSlot* target = result_slot(f);
  target->tmp.v.l = value;
  target->tmp.flags = symflags::LONG;
  target->sym = &target->tmp;
  return target;
}

// RET of a frame entered inline (enter_plain or call_plain) into the same object as its
// caller's, without continuation or profiler, whose result is unused or a
// plain LONG or DOUBLE: the frame is popped, *next is where the caller goes on and the
// new stack top is returned. Null leaves the return to ret.
__attribute__((always_inline)) inline SymSlot* return_plain(SymSlot* sp, const uint8_t** next) {
  AdresEntry* f = plain_frame();
  if (__builtin_expect(f == nullptr, 0)) return nullptr;
  if (f->unused != 0) return return_unused(f, next);
  return return_value(f, sp, next);
}

// The LONG (or pointer to one) that the MOVE behind the call of frame f
// (taken by plain_frame) assigns the call's result to; null when the result
// is unused, no MOVE follows or the target is another kind.
__attribute__((always_inline)) inline void* return_move_target(const AdresEntry* f) {
  if (__builtin_expect(f->unused != 0 || f->ret[2] != OP_MOVE, 0)) return nullptr;
  // RET leaves the result in the first argument's slot; MOVE assigns it to
  // the symbol below.
  const SymSlot* result = result_slot(f);
  return long_word(result[-1].sym);
}

// RET of frame f and the MOVE behind its call, with the result value and
// the MOVE's target `to` (return_move_target), the reference parameters
// copied back (copy_back_inline): the frame is popped, the value assigned,
// *next set behind the MOVE and the new stack top returned.
__attribute__((always_inline)) inline SymSlot* return_move_finish(AdresEntry* f, void* to, int32_t value,
                                                                 const uint8_t** next) {
  SymSlot* result = result_slot(f);
  --f->entry->refcount;
  AdresEntry* below = f - 1;
  cpu.adres_sp = below;
  cpu.str_top = below->str_mark;
  std::memcpy(to, &value, 4);
  *next = f->ret + 3;
  return result - 2;
}

// RET of frame f (taken by plain_frame), with a plain LONG result on the
// top sp, and the MOVE behind its call into a LONG: both done, *next behind
// the MOVE and the new stack top returned. Null, with nothing done, leaves
// them to RET and MOVE.
__attribute__((always_inline)) inline SymSlot* return_move(AdresEntry* f, SymSlot* sp, const uint8_t** next) {
  if (__builtin_expect(sp <= f->sym_pos || !plain_long(sp->sym), 0)) return nullptr;
  void* to = return_move_target(f);
  if (__builtin_expect(to == nullptr, 0)) return nullptr;
  // The result is read as ret reads it, behind the copy-back (it may be an
  // actual argument).
  copy_back_inline(f);
  return return_move_finish(f, to, sp->sym->v.l, next);
}

}  // namespace exi
