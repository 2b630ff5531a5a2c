// The Symbol: every variable, argument and temporary value of an application
// process, with its flag bits, the dimension pairs of arrays and the slots of
// the symbol stack through which built-ins receive their arguments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Flag bits of a symbol, named as the trace output prints them. They sit in
// a namespace because names such as STRING or TABLE collide with the token
// names of generated parsers; sources say `using namespace symflags;`.
namespace symflags {
inline constexpr uint32_t LONG = 0x1;
inline constexpr uint32_t DOUBLE = 0x2;
inline constexpr uint32_t STRING = 0x4;
inline constexpr uint32_t POINTER = 0x8;
inline constexpr uint32_t ARRAY = 0x10;
inline constexpr uint32_t FIXED = 0x20;
inline constexpr uint32_t DD_NAME = 0x40;
inline constexpr uint32_t FUNCTION = 0x80;
inline constexpr uint32_t EXTERN = 0x100;
inline constexpr uint32_t BASED = 0x200;
inline constexpr uint32_t COMMON = 0x400;
inline constexpr uint32_t COMBINED = 0x800;
inline constexpr uint32_t EXPR = 0x1000;
inline constexpr uint32_t NOT_FIXED = 0x2000;
inline constexpr uint32_t VSS_STRING = 0x4000;
inline constexpr uint32_t TABLE = 0x8000;  // printed also as ALLOCATED
inline constexpr uint32_t EXT_SYM = 0x20000;
inline constexpr uint32_t STRIP_SYM = 0x40000;

// The value kind: flags & KIND_MASK is LONG, DOUBLE, STRING, or POINTER
// plus one of them (9, 10, 12).
inline constexpr uint32_t KIND_MASK = 0xF;
// A symbol with one of these bits reaches its data through its value pointer;
// a null pointer there is a zero pointer.
inline constexpr uint32_t DATA_MASK = STRING | POINTER | ARRAY;
inline constexpr uint32_t PTR_LONG = POINTER | LONG;
inline constexpr uint32_t PTR_DOUBLE = POINTER | DOUBLE;
inline constexpr uint32_t PTR_STRING = POINTER | STRING;
}  // namespace symflags

// One dimension of an array: the distance in elements (bytes for the string
// dimension) between neighbouring indices, and the number of indices.
struct DimPair {
  int32_t stride;
  int32_t size;
};

// The value word: a long, a whole double, or the address of the data (text,
// element or first element) for STRING, POINTER and ARRAY symbols.
union SymValue {
  int32_t l;
  double d;
  char* p;
};

// A variable, argument or temporary. The fields keep the order the other
// modules rely on; addresses are native pointers and doubles are whole, as
// no file carries the record.
struct Symbol {
  SymValue v;  // the value, or the address of the data
  union {
    DimPair* dim_end;  // ARRAY: just past the symbol's dimension pairs
    char* base;        // pointer made by set_point: the array or string pointed into
  };
  char* end;          // just past the symbol's storage
  Symbol* hash_next;  // chain of the process's symbol hash table
  // A parameter sharing its actual's data: that data's address at the
  // binding (share_data) or after a built-in changed the data
  // (exec_shared_data_changed); else free for the loader and the loop.
  void* owner;
  uint32_t flags;     // symflags bits
  int32_t length;     // STRING: bytes; ARRAY: elements (string arrays: one string's length);
                      // set_point pointer: elements or characters left
  const char* name;   // "" for temporaries, static and local symbols
  int16_t ndims;      // ARRAY: number of dimensions (a string counts its own as the last)
  int16_t qid;        // index in the quick-access table, -1 for none
  mutable int32_t spare;  // the shape code of an array (sym_shape), a cache the element reads keep
};

// A symbol-stack slot: the symbol it stands for, which may be the slot's own
// temporary.
struct SymSlot {
  Symbol* sym;
  Symbol tmp;
};

inline uint32_t sym_kind(const Symbol* s) { return s->flags & symflags::KIND_MASK; }
inline bool sym_zero_pointer(const Symbol* s) { return (s->flags & symflags::DATA_MASK) != 0 && s->v.p == nullptr; }
// The first (outermost) dimension pair of an array symbol.
inline DimPair* sym_dims(const Symbol* s) { return s->dim_end - s->ndims; }

// The shape code of a symbol, which an element read tests in place of the
// fields it stands for: rank * 4 + 1 for an array of LONGs (any array that
// is no STRING or DOUBLE one), rank * 4 + 2 for one of DOUBLEs, each with its
// data and its dimension pairs; kShapeNone for every other symbol (a string
// array, no data, no pairs, no rank). It is kept in `spare`, where 0
// (kShapeUnknown) means not worked out yet: whatever changes a symbol's
// flags, rank, dimension pairs or data address calls sym_reshaped, and the
// next read works the code out again. A freshly made symbol is all zeros.
inline constexpr int32_t kShapeUnknown = 0;
inline constexpr int32_t kShapeNone = -1;
constexpr int32_t shape_code(int rank, bool is_double) { return rank * 4 + (is_double ? 2 : 1); }
inline int32_t sym_shape_of(const Symbol* s) {
  using namespace symflags;
  if ((s->flags & (STRING | ARRAY)) != ARRAY || s->v.p == nullptr || s->ndims <= 0 || s->dim_end == nullptr)
    return kShapeNone;
  return shape_code(s->ndims, (s->flags & DOUBLE) != 0);
}
// The shape code kept in a symbol. The sanitizer build checks at every use
// that a kept code is still the symbol's (a writer that changed the symbol
// without sym_reshaped would let a read take a string or a freed array for
// an array of LONGs), so every test that runs a program checks it too.
#if defined(__SANITIZE_ADDRESS__)
[[noreturn]] inline void sym_stale_shape(const Symbol* s, int32_t kept) {
  std::fprintf(stderr, "shape code %d kept for symbol '%s' is stale: it is %d\n", static_cast<int>(kept),
               s->name != nullptr ? s->name : "", static_cast<int>(sym_shape_of(s)));
  std::abort();
}
#endif
inline int32_t sym_kept_shape(const Symbol* s) {
  const int32_t code = s->spare;
#if defined(__SANITIZE_ADDRESS__)
  if (code != kShapeUnknown && code != sym_shape_of(s)) sym_stale_shape(s, code);
#endif
  return code;
}
// The symbol's shape code, worked out and kept at its first use.
inline int32_t sym_shape(const Symbol* s) {
  const int32_t code = sym_kept_shape(s);
  if (__builtin_expect(code != kShapeUnknown, 1)) return code;
  return s->spare = sym_shape_of(s);
}
// Whether the symbol's shape code lies in first .. first + span: one
// compare once the code is kept.
inline bool sym_shape_in(const Symbol* s, int32_t first, uint32_t span) {
  const int32_t code = sym_kept_shape(s);
  if (__builtin_expect(static_cast<uint32_t>(code) - static_cast<uint32_t>(first) <= span, 1)) return true;
  return code == kShapeUnknown && static_cast<uint32_t>(sym_shape(s)) - static_cast<uint32_t>(first) <= span;
}
// The symbol's flags, rank, pairs or data address have changed (or are
// about to): its shape code is worked out again at its next use.
inline void sym_reshaped(Symbol* s) { s->spare = kShapeUnknown; }

// Writes the flag names, each preceded by "|", into buf (at least 256 bytes):
// the trace text of a flag word. With allocated set, 0x8000 prints as
// "|ALLOCATED" instead of "|TABLE".
const char* sym_flag_text(uint32_t flags, char* buf, int size, bool allocated = false);

// Flags of a data-dictionary domain type 1..14 (0 outside): 4 and 5 DOUBLE,
// 6 STRING, 13 COMBINED, 14 STRING in the single-byte character mode else
// VSS_STRING|STRING, the others LONG.
uint32_t conv_to_symflag(int domain_type);
// A column's flags: its domain type's flags plus DD_NAME, plus ARRAY for an
// array column. (The dictionary records' forms come with the dictionary.)
uint32_t symflag_of_column_type(int domain_type, bool array_column);
