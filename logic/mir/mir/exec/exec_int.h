// Private to the instruction loop: operand reading, the inline value helpers
// the handlers share, and the slower instruction bodies of exec_ops.cpp that
// both loops call.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include <csetjmp>

#include "logic/lib/mb/iso8859.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/obj/kobj_opcodes.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_symbol.h"

namespace exi {

inline uint32_t u16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
inline uint32_t u24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | u16(p + 1); }
inline uint32_t u32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | u24(p + 1); }

// Results of the instruction bodies.
enum : int {
  OK = 0,
  E_NULL = -1,  // a null value pointer: the null-pointer exit
  E_FAIL = -2,  // a run-time error was raised: the instruction is abandoned
};

inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

inline bool is_long(const Symbol* s) { return (s->flags & symflags::KIND_MASK) == symflags::LONG; }
// Every one of the symbols a LONG: their kinds tested in one compare.
template <typename... Rest>
inline bool all_long(const Symbol* s, const Rest*... rest) {
  return (((s->flags ^ symflags::LONG) | ... | (rest->flags ^ symflags::LONG)) & symflags::KIND_MASK) == 0;
}
// Every one of the symbols a DOUBLE held in the symbol itself, told the
// same way.
template <typename... Rest>
inline bool all_double(const Symbol* s, const Rest*... rest) {
  return (((s->flags ^ symflags::DOUBLE) | ... | (rest->flags ^ symflags::DOUBLE)) & symflags::KIND_MASK) == 0;
}

// A LONG operand held directly or through a non-null pointer (an array
// element): true with its value; false for every other operand, which the
// general paths handle.
inline bool long_value(const Symbol* s, int32_t* value) {
  const uint32_t kind = s->flags & symflags::KIND_MASK;
  if (kind == symflags::LONG) {
    *value = s->v.l;
    return true;
  }
  if (kind == symflags::PTR_LONG && s->v.p != nullptr) {
    std::memcpy(value, s->v.p, 4);
    return true;
  }
  return false;
}

// The address of a LONG operand's word, as long_value reads it (possibly
// unaligned: read it with std::memcpy); null for every other operand.
inline const void* long_address(const Symbol* s) {
  const uint32_t kind = s->flags & symflags::KIND_MASK;
  if (kind == symflags::LONG) return &s->v.l;
  if (kind == symflags::PTR_LONG) return s->v.p;
  return nullptr;
}
inline int32_t load_long(const void* word) {
  int32_t value;
  std::memcpy(&value, word, 4);
  return value;
}

// Two numeric operands, at least one of them a DOUBLE, as num_read reads
// them (held directly or through a non-null pointer), both as doubles:
// true with their values, false for every other pair (two LONGs among
// them), which the general paths handle.
// The kinds are tested one after the other, the held ones first: a jump
// table over them costs more than the tests.
inline bool as_double(const Symbol* s, double* value, uint32_t* kinds) {
  using namespace symflags;
  const uint32_t kind = s->flags & KIND_MASK;
  if (kind == LONG) {
    *value = s->v.l;
  } else if (kind == DOUBLE) {
    *value = s->v.d;
  } else if (kind == PTR_DOUBLE && s->v.p != nullptr) {
    std::memcpy(value, s->v.p, 8);
  } else if (kind == PTR_LONG && s->v.p != nullptr) {
    int32_t l;
    std::memcpy(&l, s->v.p, 4);
    *value = l;
  } else {
    return false;
  }
  *kinds |= kind;
  return true;
}
inline bool double_operands(const Symbol* a, const Symbol* b, double* x, double* y) {
  uint32_t kinds = 0;
  return as_double(a, x, &kinds) && as_double(b, y, &kinds) && (kinds & symflags::DOUBLE) != 0;
}
// A DOUBLE result r of x and y into the slot's own temporary, unless the
// operation overflowed (r infinite from finite operands), which the general
// path reports as the floating-point error: false then, nothing written.
inline bool set_double(SymSlot* slot, double r, double x, double y) {
  if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) return false;
  slot->tmp.v.d = r;
  slot->tmp.flags = symflags::DOUBLE;
  slot->sym = &slot->tmp;
  return true;
}

// The flags that decide the assignment of a LONG: the kinds the assignment
// rule looks at, and POINTER.
inline constexpr uint32_t kAssignKind = symflags::COMBINED | symflags::ARRAY | symflags::POINTER |
                                        symflags::STRING | symflags::DOUBLE | symflags::LONG;

// Every one of the symbols a LONG held in the symbol itself, as the
// assignment rule takes a target: one compare for all of them.
template <typename... Rest>
inline bool all_plain_long(const Symbol* s, const Rest*... rest) {
  return (((s->flags ^ symflags::LONG) | ... | (rest->flags ^ symflags::LONG)) & kAssignKind) == 0;
}

// The address of the LONG word of an assignment target or source: the
// symbol's own word for a LONG, its non-null pointer for a PTR_LONG; null
// for anything else, which the assignment rule handles.
inline void* long_word(Symbol* s) {
  const uint32_t kind = s->flags & kAssignKind;
  if (kind == symflags::LONG) return &s->v.l;
  if (kind == symflags::PTR_LONG) return s->v.p;
  return nullptr;
}

// An assignment into a DOUBLE (held in the symbol or through a non-null
// pointer) from a LONG or DOUBLE the same way: done as the assignment rule
// does it (a LONG converted), true; false with nothing done for every other
// pair.
inline bool assign_double(Symbol* target, const Symbol* source) {
  using namespace symflags;
  const uint32_t t = target->flags & kAssignKind, s = source->flags & kAssignKind;
  void* to = t == DOUBLE ? static_cast<void*>(&target->v.d) : t == PTR_DOUBLE ? static_cast<void*>(target->v.p) : nullptr;
  if (to == nullptr) return false;
  double d;
  if (s == DOUBLE) {
    d = source->v.d;
  } else if (s == LONG) {
    d = source->v.l;
  } else if ((s == PTR_DOUBLE || s == PTR_LONG) && source->v.p != nullptr) {
    if (s == PTR_DOUBLE) {
      std::memcpy(&d, source->v.p, 8);
    } else {
      int32_t l;
      std::memcpy(&l, source->v.p, 4);
      d = l;
    }
  } else {
    return false;
  }
  std::memcpy(to, &d, 8);
  return true;
}

// The two LONG operands a and b of an assignment into target, read as
// long_value reads them, and target's word as long_word finds it; false
// when any of them is something else. Plain LONGs, the common case, are
// told by one test of the three kinds; the other cases read the kinds
// again (the barrier keeps the common test's values from being held for
// them).
inline bool long_operands(Symbol* target, const Symbol* a, const Symbol* b, void** to, int32_t* av, int32_t* bv) {
  if (__builtin_expect(all_plain_long(target, a, b), 1)) {
    *av = a->v.l;
    *bv = b->v.l;
    *to = &target->v.l;
    return true;
  }
  __asm__("" ::: "memory");
  if (!long_value(a, av) || !long_value(b, bv)) return false;
  *to = long_word(target);
  return *to != nullptr;
}

// A numeric operand: LONG or DOUBLE, directly or through its pointer; any
// other kind is read as a DOUBLE. Returns 1 long, 2 double, E_NULL.
int num_read(const Symbol* s, int32_t* l, double* d);

// op is the ADD..MOD opcode. Both operands read, then out written (out may be
// one of them): a LONG when both are, else a DOUBLE. OK, E_NULL, E_FAIL (the
// floating-point error was raised).
int arith(int op, const Symbol* a, const Symbol* b, Symbol* out);
// X = X op Y, X keeping its type.
int arith_into(int op, Symbol* x, const Symbol* y);
// NEG, INCR, DECR (unary opcodes 0x1B..0x1D) of s into out, or into s itself
// keeping its type when in_place.
int unary(int op, const Symbol* s, Symbol* out);
int unary_into(int op, Symbol* x);

// The floating-point error of the current process (integer or floating
// division by zero, overflow): logged and raised as its run-time error.
void float_exception();

// Concatenation of a and b on the string stack into out (out may be a's
// slot). in_place: a's text may be extended where it lies when it is the
// most recent temporary.
int cat(const Symbol* a, const Symbol* b, Symbol* out, bool in_place);
// Y's text appended in X's own buffer.
int cat_into(Symbol* x, const Symbol* y);
// CAT_N at pc (the byte after the opcode); *pc moves behind the operands.
int cat_n(const uint8_t** pc, SymSlot** sp);
// SWITCH_T at pc (the byte after the opcode); *pc becomes the target.
int switch_t(const uint8_t** pc, SymSlot** sp);

// The sign of v against zero (-1, 0, 1): TB tests.
int test_sign(const Symbol* v, int* sign);
// a against b: -1, 0, 1 (CB tests; vss: multibyte strings compared as such).
int compare(const Symbol* a, const Symbol* b, bool vss, int* result);

// POFF and POES of variable x on the stack at *sp.
int poff(Symbol* x, SymSlot** sp, SymSlot* limit);
int poes(Symbol* x, SymSlot** sp);

// The slot becomes the pointer to the element `offset` (in elements) of the
// LONG or DOUBLE array x.
inline void set_element(SymSlot* slot, const Symbol* x, int64_t offset) {
  using namespace symflags;
  const bool is_double = (x->flags & DOUBLE) != 0;
  slot->tmp.flags = POINTER | (is_double ? DOUBLE : LONG);
  slot->tmp.v.p = x->v.p + offset * (is_double ? 8 : 4);
  slot->tmp.base = x->v.p;
  slot->tmp.end = x->end;
  slot->tmp.length = static_cast<int32_t>(x->length - offset);
  slot->tmp.ndims = 0;
  slot->sym = &slot->tmp;
}

// The element at `offset` of x into slot: its value (by_value) or pointer.
inline void put_element(SymSlot* slot, const Symbol* x, int64_t offset, bool by_value) {
  using namespace symflags;
  if (by_value) {
    if ((x->flags & DOUBLE) != 0) {
      std::memcpy(&slot->tmp.v.d, x->v.p + offset * 8, 8);
      slot->tmp.flags = DOUBLE;
    } else {
      std::memcpy(&slot->tmp.v.l, x->v.p + offset * 4, 4);
      slot->tmp.flags = LONG;
    }
    slot->sym = &slot->tmp;
  } else {
    set_element(slot, x, offset);
  }
}

// POFF of an element of a LONG or DOUBLE array whose indices on the stack
// are LONGs within their bounds: the indices are replaced by the element's
// pointer, as poff does, or, with by_value, by its value (for code that
// reads it before anything can change it). False,
// with nothing changed, for every other case, which poff then handles with
// its errors.
inline bool poff_element(Symbol* x, SymSlot** spp, bool by_value = false) {
  using namespace symflags;
  if ((x->flags & (STRING | ARRAY)) != ARRAY || x->v.p == nullptr || x->ndims <= 0 || x->dim_end == nullptr)
    return false;
  const int count = x->ndims;
  const DimPair* pairs = x->dim_end - count;
  SymSlot* sp = *spp;
  int64_t offset = 0;
  for (int dim = count; dim >= 1; --dim, --sp) {
    const Symbol* s = sp->sym;
    if ((s->flags & KIND_MASK) != LONG) return false;
    const DimPair& p = pairs[dim - 1];
    // 1 <= index <= size in one compare (a size below 0 takes no index).
    const uint32_t from_one = static_cast<uint32_t>(s->v.l) - 1u;
    if (p.size < 0 || from_one >= static_cast<uint32_t>(p.size)) return false;
    offset += static_cast<int64_t>(from_one) * p.stride;
  }
  ++sp;
  put_element(sp, x, offset, by_value);
  *spp = sp;
  return true;
}

// The substring temporary POFF and POES leave in `slot`: `length` bytes of
// x from `at` on, with x's base and end. An element of a string array
// (`array`) is a POINTER without ARRAY; a string that is no array becomes
// an EXPR.
inline void set_substring(SymSlot* slot, const Symbol* x, bool array, char* at, int32_t length) {
  using namespace symflags;
  slot->tmp.flags = array ? ((x->flags & ~(COMBINED | ARRAY)) | POINTER) : ((x->flags & ~COMBINED) | EXPR);
  slot->tmp.v.p = at;
  slot->tmp.base = x->v.p;
  slot->tmp.end = x->end;
  slot->tmp.length = length;
  slot->tmp.ndims = 1;
  slot->sym = &slot->tmp;
}

// POFF of an element of a string array of one dimension, a(position;
// index), with both LONGs within their bounds (the index from 1 to the
// dimension's size, the position from 1 to the declared length): the two
// replaced by the element's text from the position on, as poff leaves it,
// without the walk over the dimensions. False, with nothing changed, for
// every other case (a multibyte array among them), which poff then takes
// with its errors.
inline bool poff_text_element(Symbol* x, SymSlot** spp) {
  using namespace symflags;
  if ((x->flags & (STRING | ARRAY | VSS_STRING)) != (STRING | ARRAY) || x->v.p == nullptr || x->ndims != 2 ||
      x->dim_end == nullptr)
    return false;
  SymSlot* top = *spp;
  const Symbol* index = top->sym;
  const Symbol* position = top[-1].sym;
  if (!all_long(index, position)) return false;
  const DimPair& p = x->dim_end[-2];
  const int64_t from_one = static_cast<uint32_t>(index->v.l) - 1u;
  const uint32_t at = static_cast<uint32_t>(position->v.l) - 1u;
  if (from_one >= p.size || x->length <= 0 || at >= static_cast<uint32_t>(x->length)) return false;
  const int32_t offset = static_cast<int32_t>(at);
  set_substring(top - 1, x, true, x->v.p + from_one * p.stride + offset, x->length - offset);
  *spp = top - 1;
  return true;
}

// The offset (in elements) of the element of a LONG or DOUBLE array x of
// Rank dimensions at the LONG values index[0..Rank): true with it when x is
// such an array and every index lies within its extent; false, with
// nothing found, for everything else (POFF then decides, with its errors).
// Each bound is one compare: one less than the index, unsigned, against the
// extent (a negative extent takes none).
// The array's shape is its shape code (sym_shape): one compare for a
// LONG or DOUBLE array of the rank, one for a LONG one, one for a DOUBLE
// one.
template <int Rank>
inline bool array_of_rank(const Symbol* x) {
  return sym_shape_in(x, shape_code(Rank, false), 1);
}
template <int Rank>
inline bool long_array_of_rank(const Symbol* x) {
  return sym_shape_in(x, shape_code(Rank, false), 0);
}
template <int Rank>
inline bool double_array_of_rank(const Symbol* x) {
  return sym_shape_in(x, shape_code(Rank, true), 0);
}
// The offset of the element at index[0..Rank) of such an array, each
// index within its extent.
template <int Rank>
inline bool offset_within(const Symbol* x, const int32_t (&index)[Rank], int64_t* offset) {
  const DimPair* pairs = x->dim_end - Rank;
  int64_t at = 0;
  for (int d = 0; d < Rank; ++d) {
    const int64_t from_one = static_cast<uint32_t>(index[d]) - 1u;
    if (from_one >= pairs[d].size) return false;
    at += from_one * pairs[d].stride;
  }
  *offset = at;
  return true;
}
template <int Rank>
inline bool element_offset(const Symbol* x, const int32_t (&index)[Rank], int64_t* offset) {
  return array_of_rank<Rank>(x) && offset_within<Rank>(x, index, offset);
}

// element_offset's element into slot, as poff_element leaves it: its value
// (by_value) or its pointer. False, with nothing changed, where
// element_offset is.
template <int Rank>
inline bool poff_element_at(Symbol* x, const int32_t (&index)[Rank], SymSlot* slot, bool by_value) {
  int64_t offset;
  if (!element_offset(x, index, &offset)) return false;
  put_element(slot, x, offset, by_value);
  return true;
}

// poff_element of a 2-D array with its two indices i and j given (the
// common case of the fused element read): no loop over the dimensions, the
// kinds of both indices told by one compare. The element goes into slot.
// False, with nothing changed, for every other case.
inline bool poff_element2(Symbol* x, const Symbol* i, const Symbol* j, SymSlot* slot, bool by_value) {
  return all_long(i, j) && poff_element_at<2>(x, {i->v.l, j->v.l}, slot, by_value);
}
// The same for a 3-D array whose first index h is the slot's own value
// (pushed before i and j), which the element replaces.
inline bool poff_element3(Symbol* x, const Symbol* i, const Symbol* j, SymSlot* slot, bool by_value) {
  const Symbol* h = slot->sym;
  return all_long(h, i, j) && poff_element_at<3>(x, {h->v.l, i->v.l, j->v.l}, slot, by_value);
}

// The address of the element of a LONG array x at the LONG indices (as
// many as its rank), each within its extent; null for everything else
// (the index kinds told by one compare).
template <typename... Index>
inline char* long_element(const Symbol* x, const Index*... index) {
  int64_t offset;
  if (!long_array_of_rank<sizeof...(Index)>(x) || !all_long(index...) ||
      !offset_within<sizeof...(Index)>(x, {index->v.l...}, &offset))
    return nullptr;
  return x->v.p + offset * 4;
}

// The addresses of two elements of one LONG array x of one dimension at
// the LONG indices i and j, its shape tested once (two elements of one
// array compared); false, with nothing found, where long_element of either
// would be null.
inline bool long_element_pair(const Symbol* x, const Symbol* i, const Symbol* j, const char** a, const char** b) {
  int64_t oi, oj;
  if (!long_array_of_rank<1>(x) || !all_long(i, j) || !offset_within<1>(x, {i->v.l}, &oi) ||
      !offset_within<1>(x, {j->v.l}, &oj))
    return false;
  *a = x->v.p + oi * 4;
  *b = x->v.p + oj * 4;
  return true;
}

// TO_LONG of the top slot.
int to_long(SymSlot* top);
// `length` bytes at `data` as the inline STRING `out`, with the flags
// `extra` (VSS_STRING for a multibyte text) besides.
inline void set_string(Symbol* out, char* data, int32_t length, uint32_t extra) {
  out->v.p = data;
  out->base = data;
  out->end = data + length;
  out->length = length;
  out->flags = symflags::STRING | extra;
  out->ndims = 1;
}

// iso_Strcmp_nul(a, b, la, lb) (the collating compare of two texts each cut
// at its first NUL within its length) with their common bytes passed over
// here: equal texts, the common outcome of a test against a constant, are
// told without the call, and a difference is compared from where it lies,
// which gives the same answer since equal bytes weigh the same.
inline int text_compare(const char* a, const char* b, int la, int lb) {
  const int n = la < lb ? la : lb;
  int i = 0;
  while (i < n && a[i] == b[i] && a[i] != '\0') ++i;
  const bool a_end = i >= la || a[i] == '\0';
  const bool b_end = i >= lb || b[i] == '\0';
  if (a_end && b_end) return 0;
  return iso_Strcmp_nul(a + i, b + i, la - i, lb - i);
}

// The text and length of the running object's string constant at pool
// offset `offset`; false when it lies outside the pool.
inline bool pool_text(uint32_t offset, char** text, int32_t* length) {
  const size_t pool = static_cast<size_t>(cpu.string_pool_end - cpu.string_pool);
  if (cpu.string_pool == nullptr || static_cast<size_t>(offset) + 2 > pool) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(cpu.string_pool + offset);
  const uint32_t n = u16(p);
  if (static_cast<size_t>(offset) + 2 + n > pool) return false;
  *text = const_cast<char*>(cpu.string_pool + offset + 2);
  *length = static_cast<int32_t>(n);
  return true;
}
// The same constant into s (an inline STRING); E_FAIL when it lies outside
// the pool.
inline int pool_string(uint32_t offset, Symbol* s) {
  char* text;
  int32_t length;
  if (!pool_text(offset, &text, &length)) return E_FAIL;
  set_string(s, text, length, 0);
  return OK;
}

// The assignment rule without the slice handling of mv_symbols.
int assign(Symbol* target, Symbol* source);
// The assignment rule's copy of a string into a string, both with their
// data: it touches nothing but the two texts, so that MOVE need not leave
// the loop's registers for it. False (nothing done) for any other pair.
bool assign_text(Symbol* target, const Symbol* source);

// The text of a string operand: its data up to its length or its first NUL.
// Null data gives E_NULL.
int number_text(const Symbol* s, const char** text, int32_t* length);  // a number's text form
inline int text_of(const Symbol* s, const char** text, int32_t* length) {
  if ((s->flags & (symflags::STRING | symflags::POINTER | symflags::ARRAY)) == 0) return number_text(s, text, length);
  if (s->v.p == nullptr) return E_NULL;
  *text = s->v.p;
  *length = s->length > 0 ? static_cast<int32_t>(strnlen(s->v.p, static_cast<size_t>(s->length))) : 0;
  return OK;
}

// The run-time error of the loop for a corrupt operand of the running code.
void corrupt_code(const char* what);
// A run-time error raised with a message key's text.
void runtime_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Calls and returns (the frame push is push_call of exec_call_int.h).
// call_refused raises the error of a call whose frame push_call refused.
// sub_text and sub_link run the entry at pc (the opcode's address) and give
// the address to go on at, or null after an error. ret pops the frame and
// gives the return address, or null.
void call_refused(const uint8_t* target, int argc);
int sub_text(const uint8_t* at, SymSlot* sp, const uint8_t** next);
int sub_link(const uint8_t* at, SymSlot* sp, const uint8_t** next);
int ret(SymSlot** sp, const uint8_t** next);
// The call of built-in `index` with argc arguments (0 for a call without an
// argument list) ending at end (the byte behind the call instruction), from
// the instruction at `at`; fn is builtin_checked's answer for it, null for a
// call that raises an error. The stack and pc are updated as the call leaves
// them.
int call_builtin(BuiltinFn fn, uint32_t index, int argc, bool unused, const uint8_t* at, const uint8_t* end,
                 SymSlot** sp, const uint8_t** pc);

// The handler of built-in `index` of the running object when its call with
// the argc arguments up to sp (0 for a call without an argument list) needs
// none of call_builtin's errors (an index or a handler missing, fewer values
// than arguments, no room for the result above limit); null otherwise. The
// loop makes this one check: when no debugger waits at every built-in it
// runs the handler itself (builtin_enter, the handler, builtin_leave),
// otherwise call_builtin takes the answer and raises the error of a null.
inline BuiltinFn builtin_checked(uint32_t index, int argc, const SymSlot* sp, const SymSlot* limit) {
  const oip* o = kobj_current();
  if (__builtin_expect(o == nullptr || index >= static_cast<uint32_t>(o->nbuiltins), 0)) return nullptr;
  const SymSlot* first = sp - argc + 1;
  if (__builtin_expect(first <= cpu.sym_base || first > limit, 0)) return nullptr;
  return cpu.builtins[index];
}

// Before built-in fn (number index) runs with its arguments from `first` on:
// the running built-in, its arguments, its call's operand and the position
// behind its call (end) as the handlers and the debugger read them.
inline void builtin_enter(BuiltinFn fn, uint32_t index, SymSlot* first, const uint8_t* end) {
  cpu.builtin_fn = fn;
  cpu.builtin_no = static_cast<int32_t>(index);
  cpu.sym_sp = first;
  cpu.call_operand = end - 2;
  cpu.pc = end;
}

// After the handler: false when it asked for its call to run again (REPEAT,
// cleared), with nothing else changed; otherwise true with *sp the new top
// (the result in the first argument's slot, or popped with the string stack
// reset when it is unused).
inline bool builtin_leave(SymSlot* first, bool unused, SymSlot** sp) {
  if (__builtin_expect((cpu.run_flags & REPEAT) != 0, 0)) {
    cpu.run_flags &= ~static_cast<uint32_t>(REPEAT);
    return false;
  }
  if (unused) {
    *sp = first - 1;
    cpu.str_top = cpu.adres_sp->str_mark;
  } else {
    *sp = first;
  }
  cpu.builtin_fn = nullptr;
  return true;
}
// The 4GL call target of an S_JSR: the function entry linked (the current
// object may change). Null after an error.
const uint8_t* s_target(uint32_t index);
// The target of an I_JSR: the code offset in the variable.
const uint8_t* i_target(uint32_t index);
// Whether a call may go to code offset `offset` of o: a function's SUB_TEXT
// or one of the SUB_LINK entries the loader found outside the functions.
bool call_entry(const oip* o, int32_t offset);

// The end-of-slice steps before the scheduler; true when the loop goes on.
// pc and sp are the working registers; they are stored into cpu unless the
// error handling has replaced the registers.
bool end_slice(const uint8_t* pc, SymSlot* sp);
// Symbol stack overflow at the working top sp.
void sym_overflow(SymSlot* sp);
// "Symbol stack underflow": a call's first argument would lie at or below
// the stack's base slot.
void sym_underflow(SymSlot* first);

// The checks and trace line of the debug loop before an instruction; false
// when the slice must end (a stack limit was corrected).
bool debug_before(const uint8_t* pc, SymSlot** sp);

extern int skip_bonus_warning;

// LINE after its operands (at: its opcode): the debugger's line hook, then a
// requested jump, the repeat request or the statement counter. The
// registers are in cpu; returns where to go on.
const uint8_t* line_end(const uint8_t* at, int32_t line, uint32_t text);
// Step 3 of the slice end: the bonus warnings of a boosted process.
void bonus_warning();

}  // namespace exi

// The jump buffer of the running loop: the floating-point signal handler
// returns there (kelo_env_set tells whether a loop is running).
extern sigjmp_buf kelo_env;
extern volatile int kelo_env_set;

// Trace points of the loops (exec_trace.cpp); timed: the debug loop's
// forms with milliseconds. LINE under -dbgfun; the call of an S_JSR;
// function entry (phase 0 before SUB_TEXT binds, 1 after); RET (phase 0
// before it, 1 with the result it left); built-in calls (phase 0 before, 1
// after, arguments from `first`).
void exec_trace_line(int32_t line, const char* pool, uint32_t offset);
void exec_trace_call_point(AdresEntry* frame, uint32_t function);
void exec_trace_entry(const uint8_t* at, int phase, int timed);
void exec_trace_return(int phase, int timed, Symbol* result);
void exec_trace_builtin(int phase, uint32_t index, int argc, int used, SymSlot* first);
// DEBUG_LEVEL bits that make the loops call the entry and return traces.
inline constexpr uint32_t EXEC_ENTRY_TRACE_BITS = 0x2000000;
inline constexpr uint32_t EXEC_ENTRY_TRACE_BITS_DEBUG = 0x2000000 | 0x800000;

namespace exi {

}  // namespace exi
