// Memory and array built-ins. Every byte count is bounded by the storage of
// both variables (the end of a pointer's storage for pointers), so that no
// copy, fill or compare reaches outside a variable.
#include "logic/mir/mir/builtins/bi_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace symflags;

uint32_t value_type(const Symbol* s) { return s->flags & (LONG | DOUBLE | STRING); }
bool plain_number(const Symbol* s) { return !(s->flags & (POINTER | ARRAY | STRING)); }
int32_t unit_of(const Symbol* s) { return (s->flags & LONG) ? 4 : (s->flags & DOUBLE) ? 8 : 1; }

// The storage of a string, pointer or array and its size in bytes: for a
// pointer up to the end of the storage it points into, else the declared
// size, never past the end address. -1 for no storage.
int storage(Symbol* s, char** address, int64_t* size) {
  int32_t declared = 0;
  if (sym_zero_pointer(s) || get_adrs_and_size(s, address, &declared) < 0 || *address == nullptr) return -1;
  int64_t n =
      (s->flags & POINTER) && !(s->flags & STRING) && s->length > 0 ? int64_t{s->length} * unit_of(s) : declared;
  if (s->end != nullptr && s->end > *address) n = std::min<int64_t>(n, s->end - *address);
  *size = std::max<int64_t>(n, 0);
  return 0;
}

int copy_mem(int argc) {
  Symbol* dst = vm_arg(0);
  Symbol* src = vm_arg(1);
  int32_t result = -1;
  if (value_type(src) != value_type(dst)) {
    mul_kvs_error("copy.mem type mismatch - src 0%o != dst 0%o", value_type(src), value_type(dst));
  } else if (plain_number(dst) || (argc == 2 && !(dst->flags & (ARRAY | STRING)))) {
    if (dst->flags & LONG)
      put_lval(dst, get_lval(src));
    else
      put_dval(dst, get_dval(src));
    result = 0;
  } else if (plain_number(src)) {
    mul_kvs_error("copy.mem not support flag\n");
  } else {
    char *to = nullptr, *from = nullptr;
    int64_t capacity = 0, extent = 0;
    if (storage(dst, &to, &capacity) < 0) {
      zero_error_handler(dst, "copy.mem");
    } else if (storage(src, &from, &extent) < 0) {
      zero_error_handler(src, "copy.mem");
    } else {
      int64_t bytes = std::min(capacity, extent);
      if (argc > 2) bytes = std::min(bytes, int64_t{get_lval(vm_arg(2))} * unit_of(src));
      if (bytes < 0) {
        mul_kvs_error("copy.mem of %d bytes\n", static_cast<int>(bytes));
      } else {
        std::memmove(to, from, static_cast<size_t>(bytes));
        result = 0;
      }
    }
  }
  ret_lval(result);
  return 1;
}

int set_mem(int argc) {
  Symbol* dst = vm_arg(0);
  Symbol* value = vm_arg(1);
  const bool counted = argc > 2;
  const int32_t count = counted ? get_lval(vm_arg(2)) : 0;
  int32_t result = -1;
  if (counted && count <= 0) {
    result = 0;
  } else if (plain_number(dst) || (!counted && !(dst->flags & (ARRAY | STRING)))) {
    if (dst->flags & LONG)
      put_lval(dst, get_lval(value));
    else
      put_dval(dst, get_dval(value));
    result = 0;
  } else if ((dst->flags & (LONG | DOUBLE | STRING)) == 0) {
    mul_kvs_error("set.mem not support flag\n");
  } else {
    char* to = nullptr;
    int64_t capacity = 0;
    if (storage(dst, &to, &capacity) < 0) {
      zero_error_handler(dst, "set.mem");
    } else if (dst->flags & STRING) {
      char buf[512];
      _get_sval(value, buf, sizeof buf, SVAL_NOWARN);
      int64_t n = static_cast<int64_t>(std::strlen(buf));
      if (n == 0) {
        buf[0] = (dst->flags & FIXED) ? ' ' : '\0';
        n = 1;
      }
      int64_t copies = capacity / n;
      if (counted) copies = std::min<int64_t>(copies, count);
      for (int64_t i = 0; i < copies; ++i) std::memcpy(to + i * n, buf, static_cast<size_t>(n));
      result = 0;
    } else {
      const int32_t unit = unit_of(dst);
      int64_t elements = capacity / unit;
      if (counted) elements = std::min<int64_t>(elements, count);
      if (dst->flags & LONG) {
        const int32_t v = get_lval(value);
        for (int64_t i = 0; i < elements; ++i) std::memcpy(to + i * 4, &v, 4);
      } else {
        const double v = get_dval(value);
        for (int64_t i = 0; i < elements; ++i) std::memcpy(to + i * 8, &v, 8);
      }
      result = 0;
    }
  }
  ret_lval(result);
  return 1;
}

int cmp_mem(int argc) {
  Symbol* a = vm_arg(0);
  Symbol* b = vm_arg(1);
  int32_t result = 1;
  const bool numbers = !(a->flags & (STRING | ARRAY)) && !(b->flags & (STRING | ARRAY)) &&
                       value_type(a) == value_type(b) && (argc == 2 || !((a->flags & POINTER) && (b->flags & POINTER)));
  if (numbers) {
    result = (a->flags & LONG) ? (get_lval(a) != get_lval(b)) : (get_dval(a) != get_dval(b));
  } else if ((a->flags & ARRAY) != (b->flags & ARRAY)) {
    result = 1;
  } else {
    char *pa = nullptr, *pb = nullptr;
    int64_t na = 0, nb = 0;
    if (storage(a, &pa, &na) < 0) {
      zero_error_handler(a, "cmp.mem");
    } else if (storage(b, &pb, &nb) < 0) {
      zero_error_handler(b, "cmp.mem");
    } else {
      int64_t n = std::min(na, nb);
      if (argc > 2) n = std::min<int64_t>(n, std::max(get_lval(vm_arg(2)), 0) * int64_t{unit_of(a)});
      const int c = std::memcmp(pa, pb, static_cast<size_t>(n));
      result = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
  }
  ret_lval(result);
  return 1;
}

int array_info(int) {
  Symbol* var = vm_arg(0);
  Symbol* out = vm_arg(2);
  int32_t sizes[64] = {};
  const int n = var->ndims > 64 ? 0 : get_dims_4GL_notation(var, sizes);
  put_lval(vm_arg(1), n);
  if (!(out->flags & ARRAY) || value_type(out) != LONG) {
    mul_kvs_error("array.info() variable '%s' must be a long array", out->name && *out->name ? out->name : "<no name>");
    return 5;
  }
  char* address = nullptr;
  int64_t size = 0;
  if (storage(out, &address, &size) < 0) {
    zero_error_handler(out, "array.info");
    return 5;
  }
  // Four elements at most, and no more than the array holds.
  const int64_t slots = std::min<int64_t>(size / 4, 4);
  const bool has_storage = !sym_zero_pointer(var);
  for (int64_t i = 0; i < slots; ++i) {
    const int32_t v = has_storage && i < n ? sizes[i] : 0;
    std::memcpy(address + i * 4, &v, 4);
  }
  return 5;
}

int array_size_in_bytes(int) {
  Symbol* var = vm_arg(0);
  ret_lval((var->flags & BASED) && sym_zero_pointer(var) ? 0 : sym_size(var));
  return 1;
}

int nullify_symbol(int) {
  Symbol* var = vm_arg(0);
  if (var->flags & DATA_MASK)
    var->v.p = nullptr;
  else if (var->flags & DOUBLE)
    var->v.d = 0;
  else
    var->v.l = 0;
  return 5;
}

int not_fixed(int) {
  vm_arg(0)->flags |= NOT_FIXED;
  return 5;
}

}  // namespace

const MemoryBuiltin memory_builtins[7] = {
    {"copy.mem", copy_mem},
    {"set.mem", set_mem},
    {"cmp.mem", cmp_mem},
    {"array.info", array_info},
    {"array.get.size.in.bytes", array_size_in_bytes},
    {"nullify.symbol", nullify_symbol},
    {"not.fixed", not_fixed},
};
