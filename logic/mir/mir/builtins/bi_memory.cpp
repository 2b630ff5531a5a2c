// Memory and array built-ins. Every byte count is bounded by the storage of
// both variables (the end of a pointer's storage for pointers), so that no
// copy, fill or compare reaches outside a variable.
#include "logic/mir/mir/builtins/bi_memory.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/builtins/bi_bytes.h"
#include "logic/mir/mir/builtins/bi_memory_int.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace symflags;

// Masks off flags such as FIXED, BASED and VSS_STRING, so a fixed and an ordinary string compare
// as the same type.
uint32_t value_type(const Symbol* s) { return s->flags & (LONG | DOUBLE | STRING); }
// Tests only what the symbol is not, so one with none of the type bits passes too. Such a symbol
// is handled as a value, and a pointer to a number is not plain.
bool plain_number(const Symbol* s) { return !(s->flags & (POINTER | ARRAY | STRING)); }
// Bytes per element. A string counts by single bytes here, so callers that need whole string
// elements use the symbol's length instead.
int32_t unit_of(const Symbol* s) { return (s->flags & LONG) ? 4 : (s->flags & DOUBLE) ? 8 : 1; }

// Leaves 0 when the copy was made and -1 when it was refused. The built-ins here return 1 after
// leaving a result with ret_lval and 5 when they leave none.
int copy_mem(int argc) {
  Symbol* dst = vm_arg(0);
  Symbol* src = vm_arg(1);
  int32_t result = -1;
  if (value_type(src) != value_type(dst)) {
    mul_kvs_error("copy.mem type mismatch - src 0%o != dst 0%o", value_type(src), value_type(dst));
  } else if (plain_number(dst) || (argc == 2 && !(dst->flags & (ARRAY | STRING)))) {
    // Reached for a plain number, or for a pointer to a number when no count is given. Exactly one
    // value is moved, and a count given with a plain number is ignored.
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
    // A negative return from mem_storage means there is no storage to work on. Both sides are
    // resolved before any byte moves, so a refusal leaves the destination as it was.
    if (mem_storage(dst, &to, &capacity) < 0) {
      zero_error_handler(dst, "copy.mem");
    } else if (mem_storage(src, &from, &extent) < 0) {
      zero_error_handler(src, "copy.mem");
    } else {
      int64_t bytes = std::min(capacity, extent);
      // The count is in elements of the source and is widened to 64 bits before multiplying. Ten
      // longs asked from 24 bytes of storage give min(24, 40) = 24 bytes. A negative count makes
      // bytes negative and is refused below, while a count of 0 copies nothing and succeeds.
      if (argc > 2) bytes = std::min(bytes, int64_t{get_lval(vm_arg(2))} * unit_of(src));
      if (bytes < 0) {
        mul_kvs_error("copy.mem of %d bytes\n", static_cast<int>(bytes));
      } else {
        // The two variables may be laid over the same storage, so the ranges can overlap; memcpy
        // would not allow that.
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
  // A count of zero or less is a successful no-op, decided before the destination is looked at, so
  // it succeeds even for a variable without storage.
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
    if (mem_storage(dst, &to, &capacity) < 0) {
      zero_error_handler(dst, "set.mem");
    } else if (dst->flags & STRING) {
      char buf[512];
      _get_sval(value, buf, sizeof buf, SVAL_NOWARN);
      int64_t n = static_cast<int64_t>(std::strlen(buf));
      // An empty pattern would make the division below divide by zero. It is replaced by one byte,
      // a blank for a FIXED string and a NUL otherwise, so setting to "" clears the storage.
      if (n == 0) {
        buf[0] = (dst->flags & FIXED) ? ' ' : '\0';
        n = 1;
      }
      // Only whole copies of the pattern are written. With 10 bytes and the pattern "abc" there
      // are 3 copies, and the tenth byte keeps its old value. A count limits the number of copies,
      // not of bytes.
      int64_t copies = capacity / n;
      if (counted) copies = std::min<int64_t>(copies, count);
      for (int64_t i = 0; i < copies; ++i) std::memcpy(to + i * n, buf, static_cast<size_t>(n));
      result = 0;
    } else {
      const int32_t unit = unit_of(dst);
      int64_t elements = capacity / unit;
      if (counted) elements = std::min<int64_t>(elements, count);
      if (dst->flags & LONG) {
        // Read once before the loop, so the fill value stays the same even if it lives in the
        // storage being filled. The elements are written with memcpy because the storage need not
        // be aligned.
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
  // The starting value also serves the error paths: a variable without storage is reported and
  // then compares as different.
  int32_t result = 1;
  // Numbers are compared by value. Two pointers with a count are the exception and fall through to
  // the byte comparison, since the count then spans several elements.
  const bool numbers = !(a->flags & (STRING | ARRAY)) && !(b->flags & (STRING | ARRAY)) &&
                       value_type(a) == value_type(b) && (argc == 2 || !((a->flags & POINTER) && (b->flags & POINTER)));
  if (numbers) {
    // Gives only 0 for equal or 1 for different; the -1 for "less" comes from the byte comparison
    // alone.
    result = (a->flags & LONG) ? (get_lval(a) != get_lval(b)) : (get_dval(a) != get_dval(b));
  } else if ((a->flags & ARRAY) != (b->flags & ARRAY)) {
    result = 1;
  } else {
    char *pa = nullptr, *pb = nullptr;
    int64_t na = 0, nb = 0;
    if (mem_storage(a, &pa, &na) < 0) {
      zero_error_handler(a, "cmp.mem");
    } else if (mem_storage(b, &pb, &nb) < 0) {
      zero_error_handler(b, "cmp.mem");
    } else {
      // Only the length both have in common is compared: 8 bytes against 12 give 0 when the first
      // 8 agree.
      int64_t n = std::min(na, nb);
      // A negative count is raised to 0, and comparing no bytes gives 0, equal. The count is in
      // elements of the first argument.
      if (argc > 2) n = std::min<int64_t>(n, std::max(get_lval(vm_arg(2)), 0) * int64_t{unit_of(a)});
      const int c = std::memcmp(pa, pb, static_cast<size_t>(n));
      // memcmp promises only the sign, so it is reduced to -1, 0 or 1. The order is that of
      // unsigned bytes, which need not be the numeric order of longs or doubles.
      result = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
  }
  ret_lval(result);
  return 1;
}

// The second argument receives the number of dimensions and the third, a long array, their sizes.
// The number is stored before the third argument is checked, so it is set even when that one is
// refused.
int array_info(int) {
  Symbol* var = vm_arg(0);
  Symbol* out = vm_arg(2);
  int32_t sizes[64] = {};
  // The sizes buffer has room for 64 entries; a variable with more dimensions is reported as
  // having none rather than written past its end.
  const int n = var->ndims > 64 ? 0 : get_dims_4GL_notation(var, sizes);
  put_lval(vm_arg(1), n);
  if (!(out->flags & ARRAY) || value_type(out) != LONG) {
    mul_kvs_error("array.info() variable '%s' must be a long array", out->name && *out->name ? out->name : "<no name>");
    return 5;
  }
  char* address = nullptr;
  int64_t size = 0;
  if (mem_storage(out, &address, &size) < 0) {
    zero_error_handler(out, "array.info");
    return 5;
  }
  // Four elements at most, and no more than the array holds.
  const int64_t slots = std::min<int64_t>(size / 4, 4);
  // A variable with no storage yet still reports its number of dimensions, but with sizes of 0.
  // Slots past the last dimension are 0 as well: two dimensions and a ten-element array fill
  // elements 0 and 1, zero 2 and 3, and leave the rest alone.
  const bool has_storage = !sym_zero_pointer(var);
  for (int64_t i = 0; i < slots; ++i) {
    const int32_t v = has_storage && i < n ? sizes[i] : 0;
    std::memcpy(address + i * 4, &v, 4);
  }
  return 5;
}

int array_size_in_bytes(int) {
  Symbol* var = vm_arg(0);
  // A based variable that points nowhere has a declared shape but no bytes, so it answers 0
  // instead of the size of that shape.
  ret_lval((var->flags & BASED) && sym_zero_pointer(var) ? 0 : sym_size(var));
  return 1;
}

int nullify_symbol(int) {
  // Clears the symbol's own value cell. Where DATA_MASK says the cell holds a pointer, the pointer
  // becomes null and the bytes it led to are neither changed nor freed.
  Symbol* var = vm_arg(0);
  sym_reshaped(var);
  if (var->flags & DATA_MASK)
    var->v.p = nullptr;
  else if (var->flags & DOUBLE)
    var->v.d = 0;
  else
    var->v.l = 0;
  exec_shared_data_changed(var);
  return 5;
}

int not_fixed(int) {
  vm_arg(0)->flags |= NOT_FIXED;
  return 5;
}

// A byte argument: the first byte of a text, else the low byte of a long.
char byte_arg(Symbol* s) {
  if (s->flags & STRING) {
    char* text = nullptr;
    int32_t n = 0;
    // A text without storage or of length 0 yields NUL, so no byte is read that is not there.
    return get_adrs_and_size(s, &text, &n) == 0 && text != nullptr && n > 0 ? text[0] : '\0';
  }
  // Only the low byte survives: 266 (0x10A) gives 10.
  return static_cast<char>(get_lval(s));
}

int array_to_string(int) {
  // Joins the elements of each row with the separator and closes the row with the row-end byte.
  // Bit 1 of the flags shortens elements, bit 2 leaves out the contents of empty rows. The result
  // is the number of bytes written, or -1.
  Symbol* src = vm_arg(0);
  Symbol* dst = vm_arg(1);
  const int32_t flags = get_lval(vm_arg(2));
  const char row_end = byte_arg(vm_arg(3));
  const char separator = byte_arg(vm_arg(4));
  const char blank = byte_arg(vm_arg(5));
  char *from = nullptr, *to = nullptr;
  int64_t have = 0, room = 0;
  // The string length counts as the last dimension, so ndims of 3 is a two-dimensional array of
  // strings.
  if (!(src->flags & ARRAY) || !(src->flags & STRING) || src->ndims < 1 || src->ndims > 3) {
    mul_kvs_error("array.to.string(): '%s' is no string array of at most two dimensions", src->name ? src->name : "");
    ret_lval(-1);
    return 1;
  }
  if (mem_storage(src, &from, &have) < 0) {
    zero_error_handler(src, "array.to.string");
    ret_lval(-1);
    return 1;
  }
  if (!(dst->flags & STRING) || mem_storage(dst, &to, &room) < 0) {
    zero_error_handler(dst, "array.to.string");
    ret_lval(-1);
    return 1;
  }
  int32_t sizes[3] = {1, 1, 1};
  const int n = get_dims(src, sizes);
  // Sizes {2, 3, 10} mean 2 rows of 3 columns with 10-byte strings; {3, 10} mean one row of 3
  // columns.
  const int64_t length = sizes[n - 1];
  const int64_t columns = n >= 2 ? sizes[n - 2] : 1;
  const int64_t rows = n == 3 ? sizes[0] : 1;
  // Clearing first leaves a NUL after any result shorter than the destination. A result that fills
  // it exactly has none, so the returned length is the reliable end.
  std::memset(to, 0, static_cast<size_t>(room));
  int64_t at = 0;
  // Appends all the bytes or none, and at moves only on success, so nothing is written past room.
  auto put = [&](const char* bytes, int64_t count) {
    if (at + count > room) return false;
    std::memcpy(to + at, bytes, static_cast<size_t>(count));
    at += count;
    return true;
  };
  for (int64_t r = 0; r < rows; ++r) {
    const char* row = from + r * columns * length;
    // Stops before a row that does not lie wholly inside the source storage, even if the declared
    // dimensions promise more.
    if ((r + 1) * columns * length > have) break;
    bool all_empty = true;
    for (int64_t i = 0; i < columns * length && all_empty; ++i) all_empty = row[i] == ' ' || row[i] == '\0';
    bool fits = true;
    // An empty row loses its elements and separators, but its row-end byte is still written below,
    // so the number of row ends matches the number of rows handled.
    if (!((flags & 2) && all_empty)) {
      for (int64_t c = 0; c < columns && fits; ++c) {
        const char* e = row + c * length;
        int64_t count = length;
        // The first byte alone decides this case, and the element becomes a single blank. With
        // blank ' ' and separator ';', the 4-byte elements "ab  " and "    " come out as "ab; "
        // before the row end.
        if ((flags & 1) && length > 0 && e[0] == blank) {
          e = " ";
          count = 1;
        } else if (flags & 1) {
          while (count > 0 && e[count - 1] == ' ') --count;
        }
        // The separator goes between elements only; the last column is followed by the row-end
        // byte instead.
        fits = put(e, count) && (c + 1 == columns || put(&separator, 1));
      }
    }
    if (!fits || !put(&row_end, 1)) {
      // What was written before the space ran out stays in the destination.
      mul_kvs_error("array.to.string(): destination buffer too small!");
      ret_lval(-1);
      return 1;
    }
  }
  ret_lval(static_cast<int32_t>(at));
  return 1;
}

const char* type_name(const Symbol* s) {
  return (s->flags & LONG) ? "LONG" : (s->flags & DOUBLE) ? "DOUBLE" : (s->flags & STRING) ? "STRING" : "UNKNOWN";
}

// many.to.string: record after record, one field per format letter.
int many_to_string(int argc) {
  Symbol* dst = vm_arg(0);
  char format[256];
  _get_sval(vm_arg(1), format, sizeof format, SVAL_NOWARN);
  const int32_t records = get_lval(vm_arg(2));
  const int fields = static_cast<int>(std::strlen(format));
  if (argc - 3 != fields) {
    mul_kvs_error("many.to.string(): number of supplied arrays (%d) does not match expected format elements (%d)",
                  argc - 3, fields);
    ret_lval(-1);
    return 1;
  }
  // One column of the output: where its array starts, how many whole elements its storage holds,
  // and the bytes from one element to the next.
  struct Field {
    char* base;
    int64_t elements;
    int32_t size;
  };
  std::vector<Field> table(static_cast<size_t>(fields));
  // Every array is checked against its format letter and the record count before the destination
  // is touched, so a refusal here leaves the destination unchanged.
  for (int i = 0; i < fields; ++i) {
    Symbol* a = vm_arg(3 + i);
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(format[i])));
    const char* wanted = nullptr;
    uint32_t type = 0;
    switch (letter) {
      case 'B':
      case 'I':
      case 'L':
        wanted = "LONG";
        type = LONG;
        break;
      case 'F':
      case 'D':
        wanted = "DOUBLE";
        type = DOUBLE;
        break;
      case 'S':
      case 'M':
        wanted = "STRING";
        type = STRING;
        break;
      default:
        mul_kvs_error("many.to.string(): Illegal type '%c' (element %d)", format[i], i + 1);
        ret_lval(-1);
        return 1;
    }
    if (value_type(a) != type) {
      mul_kvs_error("many.to.string(format element %i): '%s' expected '%s' ('%c')", i + 1, type_name(a), wanted,
                    format[i]);
      ret_lval(-1);
      return 1;
    }
    int64_t have = 0;
    if (mem_storage(a, &table[i].base, &have) < 0) {
      zero_error_handler(a, "many.to.string");
      ret_lval(-1);
      return 1;
    }
    table[i].size = type == STRING ? std::max(a->length, 0) : unit_of(a);
    // A string of length 0 has no elements, which avoids dividing by zero and makes any positive
    // record count fail below. For doubles, 40 bytes hold 5 elements, so 6 records are refused.
    table[i].elements = table[i].size > 0 ? have / table[i].size : 0;
    if (records > table[i].elements) {
      mul_kvs_error("many.to.string(): array '%s' holds %d elements, %d records asked", a->name ? a->name : "",
                    static_cast<int>(table[i].elements), static_cast<int>(records));
      ret_lval(-1);
      return 1;
    }
  }
  char* to = nullptr;
  int64_t room = 0;
  if (!(dst->flags & STRING) || mem_storage(dst, &to, &room) < 0) {
    zero_error_handler(dst, "many.to.string");
    ret_lval(-1);
    return 1;
  }
  // The packing loop relies on this: it skips over the NUL after each text instead of writing it.
  std::memset(to, 0, static_cast<size_t>(room));
  int64_t at = 0;
  // A record count of zero or less never enters the loop and gives a cleared destination and the
  // result 0.
  for (int32_t r = 0; r < records; ++r) {
    for (int i = 0; i < fields; ++i) {
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(format[i])));
      const char* e = table[i].base + int64_t{r} * table[i].size;
      uint8_t bytes[8];
      int64_t count = 0;
      const char* out = reinterpret_cast<const char*>(bytes);
      int32_t l = 0;
      double d = 0;
      // Copied out rather than read through a cast pointer, because a based array may lie at any
      // byte address.
      if (letter == 'B' || letter == 'I' || letter == 'L') std::memcpy(&l, e, 4);
      if (letter == 'F' || letter == 'D') std::memcpy(&d, e, 8);
      switch (letter) {
        case 'B':
          // Keeps the low byte only, so 300 is stored as 44.
          bytes[0] = static_cast<uint8_t>(l);
          count = 1;
          break;
        case 'I':
          bytes_store_short(bytes, l);
          count = 2;
          break;
        case 'L':
          bytes_store_long(bytes, l);
          count = 4;
          break;
        case 'F':
          bytes_store_float(bytes, d);
          count = 4;
          break;
        case 'D':
          bytes_store_double(bytes, d);
          count = 8;
          break;
        default:  // S, M: the text without trailing blanks, then a NUL
          count = table[i].size;
          while (count > 0 && e[count - 1] == ' ') --count;
          out = e;
          break;
      }
      // out points at the element itself only for texts, which need one byte more for the NUL.
      // With format "LS", a long and the text "ab  " take 4 + 2 + 1 = 7 bytes.
      const int64_t need = count + (out == e ? 1 : 0);
      if (at + need > room) {
        mul_kvs_error("many.to.string(): dest. buffer too small (size %d) for type '%c'(nr. %d) element %d",
                      static_cast<int>(room), format[i], i + 1, static_cast<int>(r + 1));
        ret_lval(-1);
        return 1;
      }
      std::memcpy(to + at, out, static_cast<size_t>(count));
      at += need;  // the NUL after a text is already there
    }
  }
  ret_lval(static_cast<int32_t>(at));
  return 1;
}

// base.next: the based variable steps forward over its storage by whole
// elements. A step that would leave the storage (or one without a known end,
// or backwards, where the start is not known) is refused with a run-time
// error and the variable stays where it is.
int base_next(int argc) {
  Symbol* var = vm_arg(0);
  if (argc != 1 && argc != 2) return 5;
  const int64_t count = argc == 2 ? get_lval(vm_arg(1)) : 1;
  // A string moves by its full length per step, unlike unit_of, which would give one byte.
  const int64_t unit = (var->flags & STRING) ? std::max(var->length, 0) : unit_of(var);
  if (sym_zero_pointer(var) || !(var->flags & DATA_MASK)) {
    zero_error_handler(var, "base.next");
    return 5;
  }
  const int64_t step = count * unit;
  // A whole element must still fit after the move. With 12 bytes of longs left, a step of two
  // passes (8 + 4 = 12) and a step of three is refused (12 + 4 > 12). The products are 64-bit, so
  // a huge count cannot wrap round and pass.
  if (count < 0 || var->end == nullptr || step + unit > var->end - var->v.p) {
    mul_kvs_error("base.next: '%s' moved by %d elements would leave its storage", var->name ? var->name : "",
                  static_cast<int>(count));
    return 5;
  }
  // Moved off the start of a block alloc.mem gave, the storage can no longer
  // be reallocated or freed through this variable; the pool takes it back
  // with the process.
  if (step != 0) var->flags &= ~TABLE;
  var->v.p += step;
  sym_reshaped(var);
  exec_shared_data_changed(var);
  return 5;
}

constexpr uint32_t kFunctionTrace = 0x10;  // DEBUG_LEVEL bit of -dbgfun

// Where the program stands, for the -dbgfun lines: " (function() in object
// name)" of the running function, empty outside one.
std::string location() {
  const AdresEntry* frame = cpu.adres_sp;
  // With the stack pointer at or below its base no function is active.
  if (frame == nullptr || frame <= cpu.adres_base || frame->object == nullptr) return {};
  const oip* object = frame->object;
  const char* function = "";
  // A frame holds no function name, so it is found by matching the frame's start address with the
  // object's function table. Without a match the name stays empty.
  for (int32_t i = 0; i < object->nfun && object->funtab != nullptr; ++i)
    if (object->funtab[i].code == frame->fstart && object->funtab[i].name != nullptr) function = object->funtab[i].name;
  return std::string(" (") + function + "() in object " + (object->name ? object->name : "") + ")";
}

const char* name_of(const Symbol* var) { return var->name ? var->name : ""; }

// alloc.mem: storage for a based variable from the process's pool, sized by
// one extent per dimension (a string's length first). Storage this built-in
// gave (marked ALLOCATED) is grown or shrunk in place keeping its contents;
// storage laid over another variable is never reallocated, only copied from.
int alloc_mem(int argc) {
  Symbol* var = vm_arg(0);
  // A variable that is no array takes one size: the length for a string, the number of elements
  // for a number.
  const int dims = (var->flags & ARRAY) ? var->ndims : 1;
  const bool string = (var->flags & STRING) != 0;
  if (!(var->flags & BASED) || argc != dims + 1 || dims < 1 || ((var->flags & ARRAY) && var->dim_end == nullptr)) {
    mul_kvs_error("Program error in alloc memory sym '%s'", var->name ? var->name : "");
    ret_lval(-1);
    return 1;
  }
  std::vector<int32_t> sizes(static_cast<size_t>(dims));
  for (int i = 0; i < dims; ++i) {
    sizes[static_cast<size_t>(i)] = get_lval(vm_arg(1 + i));
    if (sizes[static_cast<size_t>(i)] < 1) {
      mul_kvs_error("Illegal value for size argument (%d) for sym '%s'", sizes[static_cast<size_t>(i)],
                    var->name ? var->name : "");
      ret_lval(sizes[static_cast<size_t>(i)]);
      return 1;
    }
  }
  // For a string the first size is its length, which is the last dimension.
  if (string && dims > 1) std::rotate(sizes.begin(), sizes.begin() + 1, sizes.end());
  int64_t bytes = string ? 1 : unit_of(var);
  // Capped at 2^31 after each factor, so the next product still fits in 64 bits. For 70000 by
  // 70000 doubles, 560000 * 70000 hits the cap and is refused below instead of wrapping to a small
  // size.
  for (int32_t n : sizes) bytes = std::min<int64_t>(bytes * n, int64_t{INT32_MAX} + 1);
  if (bytes > INT32_MAX) {
    mul_kvs_error("Illegal value for size argument (%d) for sym '%s'", sizes.back(), var->name ? var->name : "");
    ret_lval(-1);
    return 1;
  }
  // Counts from the current position to the known end, and is 0 when there is no storage or the
  // end is unknown; then nothing is copied over.
  const int64_t old = var->v.p != nullptr && var->end > var->v.p ? var->end - var->v.p : 0;
  // The old bounds are kept because v.p and end are overwritten below, while the sharing calls at
  // the end still need them to tell which storage was left.
  const char* old_start = var->v.p;
  const char* old_end = var->v.p != nullptr ? var->v.p + old : nullptr;
  char* storage_now = nullptr;
  // TABLE marks a block that alloc.mem gave and that the variable still points to the start of.
  // Only such an address may go to mal_realloc.
  const bool regrown = var->v.p != nullptr && (var->flags & TABLE);
  if (regrown) {
    // Variables laid over the storage that may move keep a copy of it.
    mem_share_storage_gone(var->v.p, var->end, var);
    storage_now = static_cast<char*>(mal_realloc(var->v.p, static_cast<int32_t>(bytes)));
  } else {
    storage_now = static_cast<char*>(mal_allocater(static_cast<int32_t>(bytes), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO,
                                                   cpu.proc ? cpu.proc->pool : 0, nullptr));
    // The variable was laid over other storage, which stays where it is; as much of it as fits is
    // copied into the new block.
    if (storage_now != nullptr && old > 0)
      std::memcpy(storage_now, var->v.p, static_cast<size_t>(std::min(old, bytes)));
  }
  // Nothing has been written to the symbol's fields yet, so v.p, end and length still describe the
  // old storage.
  if (storage_now == nullptr) {
    mul_kvs_error("Out of memory");
    ret_lval(-1);
    return 1;
  }
  // Only the added tail is blanked: growing from 10 to 25 bytes fills bytes 10 to 24 and keeps the
  // old text.
  if (string && bytes > old) std::memset(storage_now + old, ' ', static_cast<size_t>(bytes - old));
  if (var->flags & ARRAY) mem_set_dims(var, sizes.data());
  // Traced before v.p is replaced, since the line shows the old address too.
  if (DEBUG_LEVEL & kFunctionTrace) {
    if (old > 0 || var->v.p != nullptr)
      kvs_mesg("alloc.mem:\t%p [size %8d] realloc of %p (%s) in %s\n", static_cast<void*>(storage_now),
               static_cast<int>(bytes), static_cast<void*>(var->v.p), name_of(var), location().c_str());
    else
      kvs_mesg("alloc.mem:\t%p [size %8d] (%s) in %s\n", static_cast<void*>(storage_now), static_cast<int>(bytes),
               name_of(var), location().c_str());
  }
  // sizes was rotated above, so the last entry is the string length. Arguments 20 and 5 for a
  // string array give 5 strings of length 20 in 100 bytes. A 3 by 5 array of longs gets length 15.
  var->length = string ? sizes.back() : static_cast<int32_t>(bytes / unit_of(var));
  var->v.p = storage_now;
  sym_reshaped(var);
  var->end = storage_now + bytes;
  // From now on alloc.mem may resize this block and free.mem may release it, until base.next moves
  // the pointer off its start.
  var->flags |= TABLE;
  mem_share_follow(var, old_start, old_end);
  exec_shared_data_changed(var);
  // Only a resized block can have moved. Storage the variable was merely laid over is still in
  // place for its other users.
  if (regrown) exec_shared_block_moved(old_start, old_end, var);
  ret_lval(0);
  return 1;
}

// free.mem: storage that alloc.mem gave goes back to the pool; storage laid
// over another variable is only let go of.
int free_mem(int) {
  Symbol* var = vm_arg(0);
  // Does nothing for a variable without storage, so a second free.mem is harmless.
  if (!(var->flags & BASED) || var->v.p == nullptr) return 5;
  if (DEBUG_LEVEL & kFunctionTrace) kvs_mesg("free.mem:\t%p (%s)\n", static_cast<void*>(var->v.p), name_of(var));
  // Read before the flag is cleared below, because the last step depends on it as well.
  const bool own = (var->flags & TABLE) != 0;
  const char* old_start = var->v.p;
  const char* old_end = var->end;
  if (own) {
    // Variables laid over the storage keep a copy of it.
    mem_share_storage_gone(var->v.p, var->end, nullptr);
    mal_free(var->v.p);
  }
  var->flags &= ~TABLE;
  var->v.p = nullptr;
  sym_reshaped(var);
  var->end = nullptr;
  exec_shared_data_changed(var);
  if (own) exec_shared_block_moved(old_start, old_end, nullptr);
  return 5;
}

// The allocator handed to alloc_symbols. The context must be a proces_header, whose pool then owns
// the block.
void* pool_block(void* context, int32_t size) {
  return mal_allocater(size, MAL_ID_POOL | MAL_ZERO, static_cast<proces_header*>(context)->pool, nullptr);
}

// create.new.symbol: a new named variable of the current process. 0, or -2
// bad arguments, -3 bad type, -4 name taken, -5 no memory, -6 empty name,
// -7 name over 255 characters.
int create_new_symbol(int argc) {
  proces_header* proc = cpu.proc;
  Symbol* name_arg = vm_arg(0);
  if (argc < 2 || argc > 6 || !(name_arg->flags & STRING) || proc == nullptr) {
    ret_lval(-2);
    return 1;
  }
  char name[512];
  // The buffer is larger than the 255-character limit, so that a name that is too long can be
  // recognised and answered with -7.
  _get_sval(name_arg, name, sizeof name, SVAL_STRIP | SVAL_NOWARN);
  const int32_t type = get_lval(vm_arg(1));
  const size_t length = std::strlen(name);
  int32_t code = 0;
  uint32_t flags = 0;
  // The low byte selects the type and the bits above it add properties: 0x106 is type 6, a string,
  // with 0x100 making it based.
  switch (type & 0xFF) {
    case 3: flags = LONG; break;
    case 5: flags = DOUBLE; break;
    case 6: flags = STRING; break;
    case 14: flags = STRING | VSS_STRING; break;
    default: code = -3;
  }
  // A bad name length takes precedence over a bad type, and the name is looked up only when type
  // and length are both good.
  if (length == 0)
    code = -6;
  else if (length > 255)
    code = -7;
  else if (code == 0 && sym_hash_find(proc, name) != nullptr)
    code = -4;
  if (code != 0) {
    ret_lval(code);
    return 1;
  }
  if (type & 0x200) flags |= FIXED;
  if (type & 0x100) flags |= BASED;
  std::vector<int32_t> sizes;
  // All sizes are checked before the symbol is made, so a bad one leaves nothing behind.
  for (int i = 2; i < argc; ++i) sizes.push_back(get_lval(vm_arg(i)));
  for (int32_t n : sizes)
    if (n < 1) {
      ret_lval(-2);
      return 1;
    }
  Symbol* sym = new_symbol(proc, proc);
  // name is a buffer on the stack, so the symbol gets its own copy from the process's pool.
  char* saved = sym ? mal_strsave(name, MAL_ID_POOL, proc->pool) : nullptr;
  if (sym == nullptr || saved == nullptr) {
    ret_lval(-5);
    return 1;
  }
  sym->name = saved;
  const bool string = (flags & STRING) != 0;
  // The first size of a string is its length, not an extent. A string with 20 is a single string;
  // with 20 and 5 it is an array of 5.
  const size_t extents = string && !sizes.empty() ? sizes.size() - 1 : sizes.size();
  if (string) sym->length = sizes.empty() ? 1 : sizes.front();
  if (extents > 0) {
    flags |= ARRAY;
    if (string) {
      flags |= FIXED;
      // The string length is the last dimension.
      std::rotate(sizes.begin(), sizes.begin() + 1, sizes.end());
    }
  } else if (string) {
    // A single string still has one dimension, its length, which is 1 when no size was given.
    sizes.assign(1, sym->length);
  }
  sym->flags = flags;
  sym_reshaped(sym);
  int rc = 0;
  if (flags & ARRAY) {
    sym->ndims = static_cast<int16_t>(sizes.size());
    rc = pre_load_array(sym, sizes.data());
  } else if (string) {
    sym->ndims = 1;
    if (flags & VSS_STRING) rc = pre_load_array(sym, sizes.data()) == 0 ? 0 : -1;
  }
  Symbol* list[1] = {sym};
  if (rc == 0) rc = alloc_symbols(pool_block, proc, list, 1, proc->obj_name);
  // Runs whether or not the allocation succeeded, before the error return.
  pre_load_reset();
  if (rc != 0) {
    ret_lval(-5);
    return 1;
  }
  // A based variable starts without storage: pointer and end are both null until it is given some,
  // for instance by alloc.mem.
  if (flags & BASED) {
    if (flags & DATA_MASK) sym->v.p = nullptr;
    sym_reshaped(sym);
    sym->end = nullptr;
  } else if (string && (flags & (ARRAY | FIXED))) {
    char* address = nullptr;
    int32_t bytes = 0;
    // pool_block hands out zeroed memory, but fixed strings and string arrays start out as blanks.
    if (get_adrs_and_size(sym, &address, &bytes) == 0 && address != nullptr) std::memset(address, ' ', bytes);
  }
  // Linked last, so that a lookup by name finds only a finished symbol and the failing paths above
  // never publish a half-built one.
  sym_hash_link(proc, sym);
  ret_lval(0);
  return 1;
}

}  // namespace

// Pairs the name a program calls with the function that carries it out; a new built-in needs a row
// here to be reached by name through this table.
const ExecBuiltin memory_builtins_rows[] = {
    {"copy.mem", copy_mem},
    {"set.mem", set_mem},
    {"cmp.mem", cmp_mem},
    {"array.info", array_info},
    {"array.get.size.in.bytes", array_size_in_bytes},
    {"nullify.symbol", nullify_symbol},
    {"not.fixed", not_fixed},
    {"array.to.string", array_to_string},
    {"many.to.string", many_to_string},
    {"base.next", base_next},
    {"alloc.mem", alloc_mem},
    {"free.mem", free_mem},
    {"create.new.symbol", create_new_symbol},
    {"base.extern", base_extern},
    {"at.base", at_base},
};
const ExecBuiltinTable memory_builtins = memory_builtins_rows;
