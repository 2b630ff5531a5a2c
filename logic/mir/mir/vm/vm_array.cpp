// Arrays, storage and links: dimension sizes, the storage address and size
// of a symbol, pointers to elements and substrings (set_point), and symbols
// that use another symbol's storage (link_symbols).
//
// Dimension pairs of an ARRAY symbol with n dimensions lie just before its
// dim_end, first dimension first:
//   PAIR   SIZE  MEANING
//   0..n-1  8    int32 stride (elements; bytes for a string's own dimension),
//                int32 size (number of indices)
// For a string array the last pair is {1, string length} and each earlier
// stride is the product of the later sizes.
#include <cstring>

#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_int.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

// Guards each use of sym_dims in this file: without a dim_end there are no pairs in front of it to
// read.
bool has_pairs(const Symbol* s) { return (s->flags & ARRAY) && s->ndims > 0 && s->dim_end != nullptr; }

// The flag bits that must agree between linked symbols.
constexpr uint32_t kLinkBits = LONG | DOUBLE | STRING | ARRAY | FIXED | VSS_STRING;

}  // namespace

// Gives a caller the base address and dimension sizes of an array it expects to have a certain
// kind and number of dimensions. A mismatch or missing storage raises a run-time error as well as
// returning -1, so the caller need not report it. A string's own length counts as a dimension: a
// list of 10 texts of 20 bytes has ndims 2.
int get_aval(Symbol* sym, char** base, uint32_t kind_mask, int ndims, int32_t* sizes) {
  if (!(sym->flags & ARRAY)) {
    mul_kvs_error("%s", MR_NOTARRAY);
    return -1;
  }
  if (!(sym->flags & kind_mask) || sym->ndims != ndims || sym->v.p == nullptr || !has_pairs(sym)) {
    mul_kvs_error("%s", MR_TYPEMIS);
    return -1;
  }
  *base = sym->v.p;
  const DimPair* pairs = sym_dims(sym);
  for (int i = 0; i < ndims; ++i) sizes[i] = pairs[i].size;
  return 0;
}

// Returns the number of sizes written, so `sizes` needs room for ndims entries, or one for a plain
// string. An array without pairs still reports its dimension count, with every size 0. Long and
// double scalars return 0 and write nothing.
int get_dims(Symbol* sym, int32_t* sizes) {
  if (sym->flags & ARRAY) {
    int n = sym->ndims > 0 ? sym->ndims : 0;
    const DimPair* pairs = has_pairs(sym) ? sym_dims(sym) : nullptr;
    for (int i = 0; i < n; ++i) sizes[i] = pairs != nullptr ? pairs[i].size : 0;
    return n;
  }
  if ((sym->flags & (LONG | DOUBLE | STRING)) == STRING) {
    sizes[0] = sym->length;
    return 1;
  }
  return 0;
}

// Reorders the result of get_dims for string arrays only: a 3 by 5 array of 20-byte strings comes
// as {3, 5, 20} and leaves as {20, 3, 5}.
int get_dims_4GL_notation(Symbol* sym, int32_t* sizes) {
  int n = get_dims(sym, sizes);
  if ((sym->flags & ARRAY) && (sym->flags & STRING) && n > 1) {
    // The string length first, then the array dimensions in their order.
    int32_t length = sizes[n - 1];
    // Source and destination overlap by all but one entry, which memmove allows. The length was
    // saved first because the move overwrites its entry.
    std::memmove(sizes + 1, sizes, sizeof(int32_t) * static_cast<size_t>(n - 1));
    sizes[0] = length;
  }
  return n;
}

// For a string array the first stride already covers all later dimensions, so one product is
// enough: 3 by 5 strings of 20 bytes have a first stride of 100 and take 100 * 3 = 300 bytes.
// Numeric kinds count their elements in length.
int32_t sym_size(const Symbol* sym) {
  int64_t size = 0;
  if ((sym->flags & ARRAY) && (sym->flags & STRING)) {
    if (has_pairs(sym)) {
      const DimPair& first = sym_dims(sym)[0];
      size = static_cast<int64_t>(first.stride) * first.size;
    }
  } else if (sym->flags & STRING) {
    size = sym->length;
  } else if (sym->flags & LONG) {
    size = 4 * static_cast<int64_t>(sym->length);
  } else if (sym->flags & DOUBLE) {
    size = 8 * static_cast<int64_t>(sym->length);
  }
  // A negative length gives 0 and a size beyond int32 is capped, so the 64-bit product never wraps
  // into a wrong small number.
  if (size < 0) return 0;
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

// The low five flag bits choose where the value is. Long and double scalars live inside the
// symbol, so their address is valid only as long as the symbol itself; the other kinds use v.p. On
// -1 neither output is written.
int get_adrs_and_size(Symbol* sym, char** address, int32_t* size) {
  char* a = nullptr;
  int32_t n = 0;
  switch (sym->flags & 0x1F) {
    case LONG:
      a = reinterpret_cast<char*>(&sym->v);
      n = 4;
      break;
    case DOUBLE:
      a = reinterpret_cast<char*>(&sym->v);
      n = 8;
      break;
    case STRING:
    case PTR_STRING:
      a = sym->v.p;
      // A negative length marks a text measured by its terminating NUL.
      n = a == nullptr ? 0 : sym->length >= 0 ? sym->length : static_cast<int32_t>(std::strlen(a));
      break;
    case PTR_LONG:
      a = sym->v.p;
      n = 4;
      break;
    case PTR_DOUBLE:
      a = sym->v.p;
      n = 8;
      break;
    case ARRAY | LONG:
    case ARRAY | DOUBLE:
    case ARRAY | STRING:
      a = sym->v.p;
      n = sym_size(sym);
      break;
    default: return -1;
  }
  if (a == nullptr) return -1;  // a zero pointer has no storage
  *address = a;
  *size = n;
  return 0;
}

// Makes result a view into source's storage; nothing is copied, so writing through result changes
// source.
int set_point(Symbol* result, Symbol* source, const int32_t* indices) {
  sym_reshaped(result);
  if (sym_zero_pointer(source)) {
    zero_error_handler(source, "set_point");
    return -1;
  }
  char* base = source->v.p;
  if (source->flags & STRING) {
    bool array = (source->flags & ARRAY) != 0;
    int n = array ? source->ndims : 1;
    if (n < 1 || (array && !has_pairs(source))) return -1;
    // For strings, indices[0] is the start position, entries 1 to n-1 are the array indices and
    // indices[n] is the wanted length, where n includes the string's own dimension. A plain string
    // therefore passes just {position, length}.
    int32_t wanted = indices[n];
    if (wanted < 0) return -1;
    int64_t offset = 0;
    if (array) {
      const DimPair* pairs = sym_dims(source);
      for (int i = 0; i < n - 1; ++i) {
        int32_t index = indices[i + 1];
        if (index < 1 || index > pairs[i].size) return -1;
        // Indices start at 1 and string strides are in bytes. In a 3 by 5 array of 20-byte
        // strings, element (2,3) from position 4 lies at 1 * 100 + 2 * 20 + 3 = 143.
        offset += static_cast<int64_t>(index - 1) * pairs[i].stride;
      }
    }
    int32_t position = indices[0];
    if (position < 1 || position > source->length) return -1;
    result->flags = array ? ((source->flags & ~(ARRAY | COMBINED)) | POINTER) : (source->flags | EXPR);
    result->v.p = base + offset + (position - 1);
    result->base = base;
    result->end = source->end;
    int32_t left = source->length + 1 - position;
    // The view stops at the end of its own element: position 4 of a 20-byte string leaves 17
    // bytes, however many were wanted.
    result->length = wanted < left ? wanted : left;
    result->ndims = 1;
    return 0;
  }
  uint32_t element = source->flags & (LONG | DOUBLE);
  if (!(source->flags & ARRAY) || (element != LONG && element != DOUBLE) || !has_pairs(source)) return -1;
  const DimPair* pairs = sym_dims(source);
  int64_t offset = 0;
  for (int i = source->ndims - 1; i >= 0; --i) {
    if (indices[i] < 1 || indices[i] > pairs[i].size) return -1;
    offset += static_cast<int64_t>(indices[i] - 1) * pairs[i].stride;
  }
  result->flags = POINTER | element;
  // Numeric strides count elements, so the offset becomes bytes only here.
  result->v.p = base + offset * (element == LONG ? 4 : 8);
  result->base = base;
  result->end = source->end;
  // Length is what remains from this element to the end of the array: offset 7 in 15 elements
  // leaves 8.
  result->length = static_cast<int32_t>(source->length - offset);
  result->ndims = 0;
  return 0;
}

// The target is resolved first, so one without storage fails with -1 before linked is touched.
int link_symbols(Symbol* linked, Symbol* target, int mode, uint32_t mask) {
  char* address;
  int32_t size;
  if (get_adrs_and_size(target, &address, &size) != 0) return -1;
  sym_reshaped(linked);
  if (mode & 1) {
    // Bit 0 of mode lets linked take over the target's kind, less the bits in mask; its former
    // flags are dropped. Without that bit the kinds must already agree (-2), and so must length,
    // dimensions and size for strings and arrays (-3).
    linked->flags = (target->flags & kLinkBits & ~mask) | (target->flags & STRIP_SYM);
  } else {
    if ((linked->flags & kLinkBits) != (target->flags & kLinkBits)) return -2;
    char* own;
    int32_t own_size;
    if (get_adrs_and_size(linked, &own, &own_size) != 0) return -1;
    if ((target->flags & (STRING | ARRAY)) &&
        (linked->length != target->length || linked->ndims != target->ndims || own_size != size))
      return -3;
  }
  if (target->flags & (STRING | ARRAY)) {
    linked->v.p = target->v.p;
    linked->dim_end = target->dim_end;
    linked->end = target->end;
    linked->length = target->length;
    linked->ndims = target->ndims;
  } else {
    linked->flags |= POINTER;
    linked->length = 1;
    // A scalar is linked as a pointer. When the target is itself a pointer, address is already the
    // place it points at, so links do not chain.
    linked->v.p = address;
    linked->end = address + size;
  }
  return 0;
}
