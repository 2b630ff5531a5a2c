// Value access for built-in functions: arguments read by position from the
// symbol stack, conversions between long, double and string, results left in
// the first argument's slot, array elements and substrings (set_point), and
// the copy of texts into string symbols.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_symbol.h"

// ---- Calling convention ---------------------------------------------------
// A handler is called with sym_sp at the first argument's slot; argument k
// (0 first) is the symbol slot k points to, and the first slot is the result.
inline Symbol* vm_arg(int k) { return cpu.sym_sp[k].sym; }
// Leave a long (or double) result: the first slot is pointed at its own
// temporary, which takes the value; its old symbol becomes prev_top.
inline Symbol& result_temporary() {
  SymSlot* slot = cpu.sym_sp;
  cpu.prev_top = slot->sym;
  slot->sym = &slot->tmp;
  return slot->tmp;
}
inline void ret_lval(int32_t value) {
  Symbol& t = result_temporary();
  t.flags = symflags::LONG;
  t.v.l = value;
}
inline void ret_dval(double value) {
  Symbol& t = result_temporary();
  t.flags = symflags::DOUBLE;
  t.v.d = value;
}
// Leave a string result: the top slot becomes a temporary STRING of the text
// (length -1: up to the NUL; a null text then gives the empty text). Text
// not on the string stack is copied there. On a full string stack the
// run-time error is raised and the result is the empty text.
void s_assign_top(const char* text, int32_t length);
// As s_assign_top; the temporary is VSS_STRING|STRING when multibyte is set.
void mbs_assign_top(const char* text, int32_t length, int multibyte);

// ---- Conversions ----------------------------------------------------------
// A double as a long: truncated toward zero; values beyond the 32-bit range
// give INT32_MAX or INT32_MIN, a NaN gives 0.
int32_t vm_dtol(double value);
// A decimal text as a long, as atol reads it: blanks, a sign, digits; a value
// beyond the 32-bit range gives INT32_MAX or INT32_MIN.
int32_t vm_atol(const char* text);

// ---- Reading and writing values -------------------------------------------
int32_t get_lval(Symbol* sym);
double get_dval(Symbol* sym);
int put_lval(Symbol* sym, int32_t value);
int put_dval(Symbol* sym, double value);
// The value as text without a caller buffer. mode 0: numbers are formatted
// at the string-stack top without moving it; 1 and 2 move the top past them
// and copy strings that are not on the string stack there; 2 returns string
// constants of the running object as they are. 0, or -1 after a run-time
// error (zero pointer, illegal kind) with the empty text.
int get_sval_general(Symbol* sym, char** text, int32_t* length, int mode);
// A string with its data and a known length is its own text (in mode 0):
// that case, the commonest of the built-ins' arguments, is answered without
// a call.
inline bool has_own_text(const Symbol* sym) {
  return (sym->flags & (symflags::LONG | symflags::DOUBLE | symflags::STRING)) == symflags::STRING &&
         sym->v.p != nullptr && sym->length >= 0;
}
inline int get_sval(Symbol* sym, char** text, int32_t* length, int mode) {
  if (mode == 0 && has_own_text(sym)) {
    *text = sym->v.p;
    *length = sym->length;
    return 0;
  }
  return get_sval_general(sym, text, length, mode);
}
// Option bits of _get_sval.
enum : int {
  SVAL_STRIP = 1,    // strip trailing blanks
  SVAL_NOWARN = 2,   // no cut warning
  SVAL_EFORMAT = 4,  // doubles as "%.*e" with precision 15
};
// The value as text into buf of `size` bytes (NUL-terminated): 0 complete,
// 1 cut, -1 after a run-time error (buf empty).
int _get_sval(Symbol* sym, char* buf, int32_t size, int options);
// Text into a symbol (null text = empty; length -1 = up to the NUL): LONG by
// atol, DOUBLE by kelo_atof, STRING through _Strcpy (_Unicpy for
// put_unival). 0; -1 for a zero pointer or an illegal kind.
int put_sval(Symbol* sym, const char* text, int32_t length);
int put_unival(Symbol* sym, const char* text, int32_t length);

// ---- Arrays and sizes -------------------------------------------------------
// An array's first element and its dimension sizes (first dimension first,
// `sizes` holds at least ndims entries). 0; -1 with "Not an array" or "Type
// mismatch" raised.
int get_aval(Symbol* sym, char** base, uint32_t kind_mask, int ndims, int32_t* sizes);
// Dimension sizes and their count (sizes holds at least ndims entries).
int get_dims(Symbol* sym, int32_t* sizes);
int get_dims_4GL_notation(Symbol* sym, int32_t* sizes);
int32_t sym_size(const Symbol* sym);
// Address and byte size of a symbol's storage; -1 for kinds without one.
int get_adrs_and_size(Symbol* sym, char** address, int32_t* size);
// A pointer symbol to an element or substring of `source`, by 1-based
// indices (see the module for their order); every index is checked against
// its bound. 0, or -1 when one is out of range (result not to be used).
int set_point(Symbol* result, Symbol* source, const int32_t* indices);
// Make `linked` use the storage of `target`; 0, -1 no storage, -2 flags
// differ, -3 sizes differ. Mode bit 1: take the target's flags (without the
// bits of mask).
int link_symbols(Symbol* linked, Symbol* target, int mode, uint32_t mask);

// ---- Names and quick access -------------------------------------------------
// A symbol of the current process by name (null when unknown).
Symbol* get_symbol(const char* name);
int32_t nget_lval(const char* name);
void nput_lval(const char* name, int32_t value);
void nput_dval(const char* name, double value);
void nput_sval(const char* name, const char* text);
// The whole text of the named variable into buf of `size` bytes (cut to fit);
// an unknown name gives the empty text.
void nget_sval(const char* name, char* buf, int32_t size);
// A variable looked up by name once and remembered for the calls that read
// it on every row or event. The remembered symbol holds while the current
// process's table is the one it was found in and no symbol table has
// changed since (sym_hash_generation), so a variable that appears later, a
// process switch and a process reusing a freed table all look it up again.
struct NamedSymbol {
  const char* name;
  HashTable* table = nullptr;
  uint32_t generation = 0;
  Symbol* sym = nullptr;
};
Symbol* get_symbol(NamedSymbol& ref);
int32_t nget_lval(NamedSymbol& ref);
int32_t qget_lval(int index);
void qget_sval(int index, char* buf, int32_t size);
void qput_lval(int index, int32_t value);
void qput_sval(int index, const char* text);
// The symbol's quick-access id; -1 for null.
int16_t get_qid(const Symbol* sym);

// ---- Failures ---------------------------------------------------------------
// A zero pointer met by `operation`: ends the slice and raises
// "Zero pointer: name '%s' in %s".
void zero_error_handler(Symbol* sym, const char* operation);
// An illegal kind met by `operation`: raises
// "Illegal type (%o %s) name '%s' in %s".
void illegal_type_error(Symbol* sym, const char* operation);

// ---- Copying text into string symbols -----------------------------------------
// Copy count bytes of text into a string symbol, limited to its length,
// padded by its flags (FIXED: blanks, NOT_FIXED: nothing, else NULs).
// _Strcpy stops at a NUL, _Unicpy copies the count and never leaves half a
// multibyte character. The _flags forms take the source's flags (STRIP_SYM
// cuts trailing blanks). Return the bytes copied.
int32_t _Strcpy(Symbol* target, const char* text, int32_t count);
int32_t _Unicpy(Symbol* target, const char* text, int32_t count);
int32_t unicpy_flags(Symbol* target, const char* text, int32_t count, uint32_t source_flags);
// strcpy_flags for every target and source (strcpy_flags below answers the
// common case without a call).
int32_t strcpy_flags_general(Symbol* target, const char* text, int32_t count, uint32_t source_flags);
// memmove of n >= 0 bytes. Most texts the string instructions move are
// short: up to 16 bytes are loaded whole before they are stored (so that
// overlapping texts move as memmove moves them), without the library's call.
template <typename Word>
inline void move_ends(char* to, const char* from, size_t n) {  // sizeof(Word) <= n <= 2 * sizeof(Word)
  Word head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}
inline void move_bytes(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memmove(to, from, n);
  } else if (n >= 8) {
    move_ends<uint64_t>(to, from, n);
  } else if (n >= 4) {
    move_ends<uint32_t>(to, from, n);
  } else if (n > 0) {
    const char first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}
// strcpy_flags: most targets are neither part of an expression (padded in
// front first) nor unpadded nor multibyte, and most sources keep their
// trailing blanks: for those (plain_text_copy) the copy is the text up to the
// shorter of the two lengths or its first NUL, and the padding behind it,
// without a call.
inline bool plain_text_copy(const Symbol* target, uint32_t source_flags) {
  return ((target->flags & (symflags::EXPR | symflags::NOT_FIXED | symflags::VSS_STRING)) |
          (source_flags & symflags::STRIP_SYM)) == 0;
}
// A plain copy into a target of at most kShortText bytes (room, its length,
// the string parameter and the short assignment): the padded image is built
// in a buffer, the text's bytes up to its first NUL read into it before
// anything is written (source and target may overlap), then stored whole,
// without the library's calls for so few bytes. The bytes copied. The
// callers keep 0 <= room <= kShortText (the image's size): a longer target
// takes strcpy_flags_general.
constexpr int32_t kShortText = 16;
inline int32_t copy_short_text(Symbol* target, const char* text, int32_t count, int32_t room) {
  assert(room >= 0 && room <= kShortText);
  const int32_t limit = count < room ? (count > 0 ? count : 0) : room;
  char image[kShortText];
  std::memset(image, (target->flags & symflags::FIXED) ? ' ' : '\0', sizeof image);
  int32_t used = 0;
  for (; used < limit && text[used] != '\0'; ++used) image[used] = text[used];
  move_bytes(target->v.p, image, static_cast<size_t>(room));
  return used;
}
inline int32_t strcpy_flags(Symbol* target, const char* text, int32_t count, uint32_t source_flags) {
  char* data = target->v.p;
  if (data == nullptr || text == nullptr || !plain_text_copy(target, source_flags))
    return strcpy_flags_general(target, text, count, source_flags);
  const int32_t room = target->length > 0 ? target->length : 0;
  if (room <= kShortText) return copy_short_text(target, text, count, room);
  const int32_t limit = count < room ? count : room;
  const int32_t used = limit > 0 ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(limit))) : 0;
  move_bytes(data, text, static_cast<size_t>(used));
  if (used < room)
    std::memset(data + used, (target->flags & symflags::FIXED) ? ' ' : '\0', static_cast<size_t>(room - used));
  return used;
}
// The halves of the padding rule for built-ins that write string symbols
// directly: NULs before a substring become blanks (and the substring FIXED);
// after `used` bytes the rest is padded.
void handle_front_before_copy(Symbol* target);
void handle_end_after_copy(Symbol* target, int32_t used);
// Appends count bytes of text behind the first `used` bytes of a string
// symbol (the caller has limited count to the room left), drops a multibyte
// character the limit cut, pads the rest; returns the bytes now used.
int32_t append_padded(Symbol* target, int32_t used, const char* text, int32_t count);
