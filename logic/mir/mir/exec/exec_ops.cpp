// The general paths of the arithmetic, string, comparison and data-movement
// instructions: operands of every kind, the assignment rule, concatenation
// on the string stack, substrings and elements (POFF, POES), CAT_N and
// SWITCH_T. The loops handle two LONG operands inline and call these for
// everything else.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/iso8859.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/exec/exec_messages.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace exi {

namespace {

constexpr uint32_t kAssignMask = 0x817;  // COMBINED | ARRAY | STRING | DOUBLE | LONG

const char* name_of(const Symbol* s) { return s != nullptr && s->name != nullptr ? s->name : ""; }

// The address of a LONG or DOUBLE value: the symbol's own word or its pointer.
void* value_address(Symbol* s) { return (s->flags & POINTER) ? static_cast<void*>(s->v.p) : static_cast<void*>(&s->v); }

int32_t dtol(double d) { return vm_dtol(d); }

// The long operation; false for a division by zero.
bool long_op(int op, int32_t a, int32_t b, int32_t* r) {
  switch (op) {
    case OP_ADD: *r = wrap_add(a, b); return true;
    case OP_SUB: *r = wrap_sub(a, b); return true;
    case OP_MUL: *r = wrap_mul(a, b); return true;
    case OP_DIV:
      if (b == 0) return false;
      *r = b == -1 ? wrap_sub(0, a) : a / b;  // INT_MIN / -1 wraps to INT_MIN
      return true;
    default:  // OP_MOD
      if (b == 0) return false;
      *r = b == -1 ? 0 : a % b;
      return true;
  }
}

// The double operation; false for a division by zero or an overflow.
bool double_op(int op, double a, double b, double* r) {
  switch (op) {
    case OP_ADD: *r = a + b; break;
    case OP_SUB: *r = a - b; break;
    case OP_MUL: *r = a * b; break;
    case OP_DIV:
      if (b == 0.0) return false;
      *r = a / b;
      break;
    default:
      if (b == 0.0) return false;
      *r = std::fmod(a, b);
      break;
  }
  return !(std::isinf(*r) && std::isfinite(a) && std::isfinite(b));
}

// Stores a numeric result into x keeping x's type.
int store_num(Symbol* x, int kind, int32_t l, double d) {
  switch (x->flags & KIND_MASK) {
    case LONG: x->v.l = kind == 1 ? l : dtol(d); return OK;
    case DOUBLE: x->v.d = kind == 1 ? static_cast<double>(l) : d; return OK;
    case PTR_LONG: {
      if (x->v.p == nullptr) return E_NULL;
      const int32_t v = kind == 1 ? l : dtol(d);
      std::memcpy(x->v.p, &v, 4);
      return OK;
    }
    case PTR_DOUBLE: {
      if (x->v.p == nullptr) return E_NULL;
      const double v = kind == 1 ? static_cast<double>(l) : d;
      std::memcpy(x->v.p, &v, 8);
      return OK;
    }
    default:
      if (sym_zero_pointer(x)) return E_NULL;
      if (kind == 1) return put_lval(x, l) < 0 ? E_FAIL : OK;
      return put_dval(x, d) < 0 ? E_FAIL : OK;
  }
}

void set_result(Symbol* out, int kind, int32_t l, double d) {
  if (kind == 1) {
    out->v.l = l;
    out->flags = LONG;
  } else {
    out->v.d = d;
    out->flags = DOUBLE;
  }
}

// Room for `bytes` at `from` on the string stack; the overflow error when
// the stack has less.
bool str_fits(const char* from, int64_t bytes) {
  const int64_t left = cpu.str_base + STR_STACK_SIZE - from;
  if (bytes <= left) return true;
  runtime_error("%d: String stack overflow %d\n", cpu.proc != nullptr ? cpu.proc->pid : 0,
                static_cast<int>(from - cpu.str_base + bytes));
  return false;
}

// A stack index operand: a LONG, through its pointer when POINTER.
int index_value(const Symbol* s, int32_t* out) {
  if ((s->flags & KIND_MASK) == LONG) {
    *out = s->v.l;
    return OK;
  }
  int32_t l;
  double d;
  const int kind = num_read(s, &l, &d);
  if (kind == E_NULL) return E_NULL;
  *out = kind == 1 ? l : dtol(d);
  return OK;
}

}  // namespace

void runtime_error(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  mul_kvs_error("%s", text);
}

void corrupt_code(const char* what) {
  const oip* o = kobj_current();
  runtime_error(MR_OBJ_CURP, o != nullptr ? o->name : "");
  (void)what;
}

int num_read(const Symbol* s, int32_t* l, double* d) {
  switch (s->flags & KIND_MASK) {
    case LONG: *l = s->v.l; return 1;
    case DOUBLE: *d = s->v.d; return 2;
    case PTR_LONG:
      if (s->v.p == nullptr) return E_NULL;
      std::memcpy(l, s->v.p, 4);
      return 1;
    case PTR_DOUBLE:
      if (s->v.p == nullptr) return E_NULL;
      std::memcpy(d, s->v.p, 8);
      return 2;
    default:
      if (sym_zero_pointer(s)) return E_NULL;
      *d = get_dval(const_cast<Symbol*>(s));
      return 2;
  }
}

void float_exception() {
  proces_header* proc = cpu.proc;
  if (proc == nullptr) {
    runtime_error("%s", MR_FLT_ECXP);
    if (mir_hooks().stop != nullptr) mir_hooks().stop(8);
    return;
  }
  log_start_mesg("\\logic\\mir\\mir\\kelo_cpu", 1, proc->obj_name, 0);
  // The message has no line end of its own: the record ends its line.
  if (proc->debugger != nullptr) {
    log_printf(MR_FLT_LINE, proc->obj_name, cpu.line);
    log_printf("\n");
    log_stop_mesg();
    runtime_error(MR_FLT_LINE, proc->obj_name, cpu.line);
  } else {
    log_printf(MR_FLT_IN, proc->obj_name);
    log_printf("\n");
    log_stop_mesg();
    runtime_error(MR_FLT_IN, proc->obj_name);
  }
}

namespace {

// Two numeric operands: 1 when both are LONG (in la, lb), 2 when either is
// a DOUBLE (both in da, db), E_NULL.
int num_pair(const Symbol* a, const Symbol* b, int32_t* la, int32_t* lb, double* da, double* db) {
  const int ka = num_read(a, la, da);
  const int kb = num_read(b, lb, db);
  if (ka == E_NULL || kb == E_NULL) return E_NULL;
  if (ka == 1 && kb == 1) return 1;
  if (ka == 1) *da = *la;
  if (kb == 1) *db = *lb;
  return 2;
}

}  // namespace

int arith(int op, const Symbol* a, const Symbol* b, Symbol* out) {
  int32_t la = 0, lb = 0;
  double da = 0, db = 0;
  const int kind = num_pair(a, b, &la, &lb, &da, &db);
  if (kind == E_NULL) return E_NULL;
  if (kind == 1) {
    int32_t r;
    if (!long_op(op, la, lb, &r)) {
      float_exception();
      return E_FAIL;
    }
    set_result(out, 1, r, 0);
    return OK;
  }
  double r;
  if (!double_op(op, da, db, &r)) {
    float_exception();
    return E_FAIL;
  }
  set_result(out, 2, 0, r);
  return OK;
}

int arith_into(int op, Symbol* x, const Symbol* y) {
  Symbol r{};
  const int rc = arith(op, x, y, &r);
  if (rc < 0) return rc;
  return store_num(x, r.flags == LONG ? 1 : 2, r.v.l, r.v.d);
}

namespace {

int unary_value(int op, const Symbol* s, int* kind, int32_t* l, double* d) {
  *kind = num_read(s, l, d);
  if (*kind == E_NULL) return E_NULL;
  const int delta = op == OP_INCR ? 1 : -1;
  if (*kind == 1) {
    *l = op == OP_NEG ? wrap_sub(0, *l) : wrap_add(*l, delta);
  } else {
    *d = op == OP_NEG ? -*d : *d + delta;
  }
  return OK;
}

}  // namespace

int unary(int op, const Symbol* s, Symbol* out) {
  int kind;
  int32_t l = 0;
  double d = 0;
  if (unary_value(op, s, &kind, &l, &d) < 0) return E_NULL;
  set_result(out, kind, l, d);
  return OK;
}

int unary_into(int op, Symbol* x) {
  int kind;
  int32_t l = 0;
  double d = 0;
  if (unary_value(op, x, &kind, &l, &d) < 0) return E_NULL;
  return store_num(x, kind, l, d);
}

int number_text(const Symbol* s, const char** text, int32_t* length) {
  char* t;
  int32_t n;
  if (get_sval(const_cast<Symbol*>(s), &t, &n, 0) < 0) return E_FAIL;
  *text = t;
  *length = n;
  return OK;
}

namespace {

// A copy of a number operand's text, which get_sval makes in a room of
// AL_NUMTEXT_SIZE bytes at the string-stack top.
struct NumberText {
  char text[AL_NUMTEXT_SIZE];
  const char* keep(const char* from, int32_t length) {
    const size_t n = std::min(length > 0 ? static_cast<size_t>(length) : 0, sizeof text - 1);
    std::memcpy(text, from, n);
    text[n] = '\0';
    return text;
  }
};

}  // namespace

int cat(const Symbol* a, const Symbol* b, Symbol* out, bool in_place) {
  const char *ta, *tb;
  int32_t la, lb;
  int rc = text_of(a, &ta, &la);
  if (rc < 0) return rc;
  // A number's text form is made at the string-stack top, where the other
  // operand's text or the result would overwrite it: keep a copy of its
  // whole text (a DOUBLE's can run to hundreds of digits).
  NumberText number_a, number_b;
  if (!(a->flags & (STRING | POINTER | ARRAY))) ta = number_a.keep(ta, la);
  rc = text_of(b, &tb, &lb);
  if (rc < 0) return rc;
  if (!(b->flags & (STRING | POINTER | ARRAY))) tb = number_b.keep(tb, lb);
  const uint32_t vss = (a->flags | b->flags) & VSS_STRING;
  char* start;
  char* dest;
  if (in_place && vm_on_str_stack(ta) && ta + la == cpu.str_top - 1) {
    start = const_cast<char*>(ta);
    dest = start + la;
    if (!str_fits(dest, static_cast<int64_t>(lb) + 1)) return E_FAIL;
  } else {
    start = cpu.str_top;
    if (!str_fits(start, static_cast<int64_t>(la) + lb + 1)) return E_FAIL;
    move_bytes(start, ta, static_cast<size_t>(la));
    dest = start + la;
  }
  move_bytes(dest, tb, static_cast<size_t>(lb));
  dest[lb] = '\0';
  cpu.str_top = dest + lb + 1;
  set_string(out, start, la + lb, vss);
  return OK;
}

int cat_into(Symbol* x, const Symbol* y) {
  if (x->v.p == nullptr) return E_NULL;
  const char* ty;
  int32_t ly;
  const int rc = text_of(y, &ty, &ly);
  if (rc < 0) return rc;
  char* data = x->v.p;
  const int32_t size = x->length > 0 ? x->length : 0;
  const void* nul = std::memchr(data, '\0', static_cast<size_t>(size));
  if (nul == nullptr) return OK;  // no room behind the text: X stays as it is
  const int32_t used = static_cast<int32_t>(static_cast<const char*>(nul) - data);
  int32_t n = ly < size - used ? ly : size - used;
  append_padded(x, used, ty, n);
  return OK;
}

int test_sign(const Symbol* v, int* sign) {
  const uint32_t kind = v->flags & KIND_MASK;
  if (kind == STRING || kind == PTR_STRING) {
    const char* t;
    int32_t n;
    const int rc = text_of(v, &t, &n);
    if (rc < 0) return rc;
    const int c = iso_Strcmp(t, "", n, 0);
    *sign = (c > 0) - (c < 0);
    return OK;
  }
  int32_t l;
  double d;
  const int k = num_read(v, &l, &d);
  if (k == E_NULL) return E_NULL;
  *sign = k == 1 ? (l > 0) - (l < 0) : al_double_cmp(d, 0.0);
  return OK;
}

int compare(const Symbol* a, const Symbol* b, bool vss, int* result) {
  const bool sa = (a->flags & STRING) != 0, sb = (b->flags & STRING) != 0;
  if (sa && sb) {
    const char *ta, *tb;
    int32_t la, lb;
    int rc = text_of(a, &ta, &la);
    if (rc < 0) return rc;
    rc = text_of(b, &tb, &lb);
    if (rc < 0) return rc;
    const int c = vss && ((a->flags | b->flags) & VSS_STRING) ? VSSmbs_Strcmp(ta, tb, la, lb) : iso_Strcmp(ta, tb, la, lb);
    *result = (c > 0) - (c < 0);
    return OK;
  }
  int32_t la = 0, lb = 0;
  double da = 0, db = 0;
  const int kind = num_pair(a, b, &la, &lb, &da, &db);
  if (kind == E_NULL) return E_NULL;
  *result = kind == 1 ? (la > lb) - (la < lb) : al_double_cmp(da, db);
  return OK;
}

int to_long(SymSlot* top) {
  Symbol* s = top->sym;
  int32_t value;
  const uint32_t kind = s->flags & KIND_MASK;
  if (kind == STRING || kind == PTR_STRING) {
    if (s->v.p == nullptr) return E_NULL;
    char digits[256];
    const int32_t n = s->length < 255 ? (s->length > 0 ? s->length : 0) : 255;
    std::memcpy(digits, s->v.p, static_cast<size_t>(n));
    digits[n] = '\0';
    value = vm_atol(digits);
  } else {
    double d;
    const int k = num_read(s, &value, &d);
    if (k == E_NULL) return E_NULL;
    if (k == 2) value = dtol(d);
  }
  top->tmp.v.l = value;
  top->tmp.flags = LONG;
  top->sym = &top->tmp;
  return OK;
}

namespace {

// The 1-based indices of the array dimensions of x, popped from the top (the
// last-pushed, i.e. the last dimension, first): their offset in elements
// (bytes for a string array). E_FAIL after MR_INDEXOUT.
int pop_indices(Symbol* x, int count, SymSlot** sp, int64_t* offset) {
  const DimPair* pairs = sym_dims(x);
  *offset = 0;
  for (int dim = count; dim >= 1; --dim) {
    int32_t index;
    const int rc = index_value((*sp)->sym, &index);
    if (rc < 0) return rc;
    --*sp;
    const DimPair& p = pairs[dim - 1];
    if (index < 1 || index > p.size) {
      runtime_error(MR_INDEXOUT, name_of(x), index, dim, p.size);
      return E_FAIL;
    }
    *offset += static_cast<int64_t>(index - 1) * p.stride;
  }
  return OK;
}

// The byte offset of character position `position` (1-based) in x's data
// of `length` bytes; E_FAIL after MR_INDEXOUT with `dims` as the field.
[[gnu::noinline]] int char_offset_checked(Symbol* x, const char* data, int32_t length, int32_t position, int dims,
                                          int32_t* offset) {
  if (position < 1 || position > length) {
    runtime_error(MR_INDEXOUT, name_of(x), position, dims, length);
    return E_FAIL;
  }
  int32_t off = position - 1;
  if ((x->flags & VSS_STRING) && position > 1) {
    off = VSSmbs_index_off(data, length, position - 1);
    if (off < 0) {
      runtime_error(MR_INDEXOUT, name_of(x), position, dims, length);
      return E_FAIL;
    }
  }
  *offset = off;
  return OK;
}

// char_offset_checked without a call where the position is inside the
// text and its bytes are its characters (a single-byte text, or the first
// character).
inline int char_offset(Symbol* x, const char* data, int32_t length, int32_t position, int dims, int32_t* offset) {
  if (position >= 1 && position <= length && (position == 1 || !(x->flags & VSS_STRING))) {
    *offset = position - 1;
    return OK;
  }
  return char_offset_checked(x, data, length, position, dims, offset);
}

bool has_pairs(const Symbol* x) { return x->ndims > 0 && x->dim_end != nullptr; }

[[gnu::noinline]] int poff_checked(Symbol* x, SymSlot** sp, SymSlot* limit) {
  if (x->v.p == nullptr) return E_NULL;
  const bool array = (x->flags & ARRAY) != 0;
  if (array && !has_pairs(x)) {
    runtime_error("%s", MR_NOTARRAY);
    return E_FAIL;
  }
  if ((x->flags & STRING) == 0) {
    // An element of a LONG or DOUBLE array: one index per dimension.
    if (!array) {
      runtime_error("%s", MR_NOTARRAY);
      return E_FAIL;
    }
    int64_t offset;
    const int rc = pop_indices(x, x->ndims, sp, &offset);
    if (rc < 0) return rc;
    if (*sp >= limit) {
      sym_overflow(*sp);
      return E_FAIL;
    }
    set_element(++*sp, x, offset);
    return OK;
  }
  int64_t element = 0;
  if (array) {
    const int rc = pop_indices(x, x->ndims - 1, sp, &element);
    if (rc < 0) return rc;
  }
  int32_t position;
  int rc = index_value((*sp)->sym, &position);
  if (rc < 0) return rc;
  char* data = x->v.p + element;
  int32_t offset;
  rc = char_offset(x, data, x->length, position, 0, &offset);
  if (rc < 0) return rc;
  set_substring(*sp, x, array, data + offset, x->length - offset);
  return OK;
}

[[gnu::noinline]] int poes_checked(Symbol* x, SymSlot** sp) {
  if (x->v.p == nullptr) return E_NULL;
  const bool array = (x->flags & ARRAY) != 0;
  if ((x->flags & STRING) == 0 || (array && !has_pairs(x))) {
    runtime_error("%s", MR_NOTARRAY);
    return E_FAIL;
  }
  int32_t count;
  int rc = index_value((*sp)->sym, &count);
  if (rc < 0) return rc;
  if (count < 0) {
    runtime_error(MR_ARRY_ERR, count, name_of(x));
    return E_FAIL;
  }
  --*sp;
  int64_t element = 0;
  if (array) {
    rc = pop_indices(x, x->ndims - 1, sp, &element);
    if (rc < 0) return rc;
  }
  int32_t position;
  rc = index_value((*sp)->sym, &position);
  if (rc < 0) return rc;
  char* data = x->v.p + element;
  int32_t offset;
  rc = char_offset(x, data, x->length, position, 1, &offset);
  if (rc < 0) return rc;
  int32_t bytes = count;
  if (x->flags & VSS_STRING) {
    bytes = VSSmbs_index_off(data + offset, x->length - offset, count);
    if (bytes < 0) {
      runtime_error(MR_INDEXOUT, name_of(x), position, 1, x->length);
      return E_FAIL;
    }
  }
  const int32_t left = x->length - offset;
  set_substring(*sp, x, array, data + offset, bytes < left ? bytes : left);
  return OK;
}

}  // namespace

// POFF and POES of a single-byte string that is no array, by LONG
// operands inside its bounds, make the temporary without a call (the
// checked forms' work for that case); everything else goes to those.
int poff(Symbol* x, SymSlot** sp, SymSlot* limit) {
  SymSlot* top = *sp;
  const Symbol* at = top->sym;
  if (x->v.p != nullptr && (x->flags & (STRING | ARRAY | VSS_STRING)) == STRING && (at->flags & KIND_MASK) == LONG &&
      at->v.l >= 1 && at->v.l <= x->length) {
    set_substring(top, x, false, x->v.p + (at->v.l - 1), x->length - (at->v.l - 1));
    return OK;
  }
  if (poff_text_element(x, sp)) return OK;
  return poff_checked(x, sp, limit);
}

int poes(Symbol* x, SymSlot** sp) {
  SymSlot* top = *sp;
  const Symbol* count = top->sym;
  if (x->v.p != nullptr && (x->flags & (STRING | ARRAY | VSS_STRING)) == STRING &&
      (count->flags & KIND_MASK) == LONG && count->v.l >= 0) {
    const Symbol* at = top[-1].sym;
    if ((at->flags & KIND_MASK) == LONG && at->v.l >= 1 && at->v.l <= x->length) {
      const int32_t offset = at->v.l - 1, left = x->length - offset;
      set_substring(top - 1, x, false, x->v.p + offset, count->v.l < left ? count->v.l : left);
      *sp = top - 1;
      return OK;
    }
  }
  return poes_checked(x, sp);
}

// ---- The assignment rule ------------------------------------------------------

namespace {

int move_symbol_general(Symbol* target, Symbol* source) {
  const uint32_t t = target->flags & kAssignMask, s = source->flags & kAssignMask;
  if ((t & ~COMBINED) == STRING && !(t & ARRAY) && !(t & COMBINED)) {
    if ((s & (COMBINED | STRING | ARRAY)) == (COMBINED | STRING)) {
      comb_to_sym(target, source);
      return OK;
    }
    char text[8192];
    if (_get_sval(source, text, sizeof text, SVAL_NOWARN) < 0) return E_FAIL;
    strcpy_flags(target, text, 8192, source->flags);
    return OK;
  }
  if ((t & COMBINED) && (t & STRING) && !(t & ARRAY) && (s & STRING) && !(s & ARRAY)) {
    if (s & COMBINED)
      comb_to_comb(target, source);
    else
      sym_to_comb(target, source);
    return OK;
  }
  if ((t & ARRAY) && t == s) {
    int64_t bytes;
    if (t & STRING) {
      const int32_t a = sym_size(target), b = sym_size(source);
      bytes = a < b ? a : b;
    } else {
      const int32_t n = target->length < source->length ? target->length : source->length;
      bytes = static_cast<int64_t>(n < 0 ? 0 : n) * ((t & DOUBLE) ? 8 : 4);
    }
    if (bytes > 0) std::memmove(target->v.p, source->v.p, static_cast<size_t>(bytes));
    return OK;
  }
  char tf[512], sf[512];
  const bool temp_target = cpu.sym_base != nullptr && reinterpret_cast<char*>(target) >= reinterpret_cast<char*>(cpu.sym_base) &&
                           reinterpret_cast<char*>(target) < reinterpret_cast<char*>(cpu.sym_base + S_STACK);
  const bool temp_source = cpu.sym_base != nullptr && reinterpret_cast<char*>(source) >= reinterpret_cast<char*>(cpu.sym_base) &&
                           reinterpret_cast<char*>(source) < reinterpret_cast<char*>(cpu.sym_base + S_STACK);
  runtime_error("process %d: mv_symbols error : INCOMPATIBLE TYPES:\n(%s%s %s, %s%s %s)\n",
                cpu.proc != nullptr ? cpu.proc->pid : 0, name_of(target), temp_target ? "[tempsym]" : "",
                sym_flag_text(target->flags, tf, sizeof tf), name_of(source), temp_source ? "[tempsym]" : "",
                sym_flag_text(source->flags, sf, sizeof sf));
  return E_FAIL;
}

}  // namespace

namespace {

// Every other copy, out of line so that the short one saves no registers
// (and reached by a jump: assign_text's answer is its own).
[[gnu::noinline]] bool copy_text(Symbol* target, const Symbol* source) {
  strcpy_flags(target, source->v.p, source->length, source->flags);
  return true;
}

}  // namespace

bool assign_text(Symbol* target, const Symbol* source) {
  if ((target->flags & kAssignMask) != STRING || (source->flags & kAssignMask) != STRING ||
      target->v.p == nullptr || source->v.p == nullptr)
    return false;
  const int32_t room = target->length;
  if (room > 0 && room <= kShortText && plain_text_copy(target, source->flags)) {
    copy_short_text(target, source->v.p, source->length, room);
    return true;
  }
  return copy_text(target, source);
}

int assign(Symbol* target, Symbol* source) {
  if (sym_zero_pointer(target) || sym_zero_pointer(source)) return E_NULL;
  const uint32_t t = target->flags & kAssignMask;
  const uint32_t s = source->flags & kAssignMask;
  if (t == LONG) {
    int32_t v;
    if (s == LONG)
      std::memcpy(&v, value_address(source), 4);
    else if (s == DOUBLE) {
      double d;
      std::memcpy(&d, value_address(source), 8);
      v = dtol(d);
    } else {
      v = get_lval(source);
    }
    std::memcpy(value_address(target), &v, 4);
    return OK;
  }
  if (t == DOUBLE) {
    double v;
    if (s == LONG) {
      int32_t l;
      std::memcpy(&l, value_address(source), 4);
      v = l;
    } else if (s == DOUBLE) {
      std::memcpy(&v, value_address(source), 8);
    } else {
      v = get_dval(source);
    }
    std::memcpy(value_address(target), &v, 8);
    return OK;
  }
  if (t == STRING && s == STRING) {
    strcpy_flags(target, source->v.p, source->length, source->flags);
    return OK;
  }
  return move_symbol_general(target, source);
}

}  // namespace exi

int mv_symbols(Symbol* target, Symbol* source) {
  const int rc = exi::assign(target, source);
  if (rc == exi::E_NULL) {
    cpu.run_flags |= ERROR_PENDING;
    vm_end_slice();
  }
  return rc;
}
