// Bound variables of table cursors: conversion of each variable into the
// row's stored form (big-endian integers, native reals, fixed-length text)
// and back, the company number through its binding, single-column
// comparison, and the process-wide database layer message.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_cursor_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

// Keeps the low width bytes of v, most significant first: v = 0x12345 with width 2 stores 23 45
// and drops the rest.
void put_be(unsigned char* p, int width, uint32_t v) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// The variable's integer (16-bit values sign-extended).
int32_t var_int(const BindEntry& b, const unsigned char* v) {
  // Type 1 is read unsigned, so it gives 0 to 255; a type other than 1 and 2 is read as 32 bits.
  // The copies through memcpy let v have any alignment.
  switch (b.var_type) {
    case 1:
      return v[0];
    case 2: {
      int16_t x;
      memcpy(&x, v, 2);
      return x;
    }
    default: {
      int32_t x;
      memcpy(&x, v, 4);
      return x;
    }
  }
}

// The counterpart of var_int. Narrow variables keep the low bits: 300 put into a byte variable
// becomes 44.
void set_var_int(const BindEntry& b, unsigned char* v, int32_t x) {
  switch (b.var_type) {
    case 1:
      v[0] = static_cast<unsigned char>(x);
      break;
    case 2: {
      int16_t y = static_cast<int16_t>(x);
      memcpy(v, &y, 2);
      break;
    }
    default:
      memcpy(v, &x, 4);
  }
}

// Kinds and variable types share one numbering: 1 to 3 integers, 4 single, 5 double, 6 and 14
// text. A pair from different groups converts nothing and leaves the target as it was.
bool is_int(int k) { return k >= 1 && k <= 3; }
bool is_real(int k) { return k == 4 || k == 5; }
bool is_text(int k) { return k == 6 || k == 14; }

void one_to_row(const BindEntry& b, const unsigned char* v, unsigned char* r) {
  if (is_text(b.kind)) {
    // Exactly text_length bytes are copied and no NUL is added, so the variable must be at least
    // that long.
    if (is_text(b.var_type)) memcpy(r, v, b.text_length);
    return;
  }
  if (is_int(b.kind) && is_int(b.var_type)) {
    // Low bits kept: a 32-bit value into a byte keeps its low byte.
    put_be(r, bind_kind_width(b.kind), static_cast<uint32_t>(var_int(b, v)));
    return;
  }
  if (!is_real(b.kind) || !is_real(b.var_type)) return;  // nothing for other pairs
  // Equal real types are copied bit for bit; rounding applies only where the width changes.
  if (b.kind == b.var_type) {
    memcpy(r, v, static_cast<size_t>(bind_kind_width(b.kind)));
    return;
  }
  if (b.var_type == 5) {  // double into a single column
    double d;
    memcpy(&d, v, 8);
    float f = static_cast<float>(b_round(d, b.round_decimals, b.round_mode));
    memcpy(r, &f, 4);
  } else {
    float f;
    memcpy(&f, v, 4);
    // Rounding follows the widening, which exposes the single's error: 0.1f becomes about
    // 0.10000000149 as a double.
    double d = b_round(f, b.round_decimals, b.round_mode);
    memcpy(r, &d, 8);
  }
}

void one_to_var(const BindEntry& b, const unsigned char* r, unsigned char* v) {
  if (is_text(b.kind)) {
    if (is_text(b.var_type)) memcpy(v, r, b.text_length);
    return;
  }
  if (is_int(b.kind) && is_int(b.var_type)) {
    int32_t x = dd_stored_int(r, bind_kind_width(b.kind));
    set_var_int(b, v, x);
    return;
  }
  if (!is_real(b.kind) || !is_real(b.var_type)) return;
  double d = b.kind == 4 ? float_out(r) : double_out(r);
  if (b.kind != b.var_type) d = b_round(d, b.round_decimals, b.round_mode);
  if (b.var_type == 4) {
    float f = static_cast<float>(d);
    memcpy(v, &f, 4);
  } else {
    memcpy(v, &d, 8);
  }
}

// length leaves out the closing NUL, capacity includes it; text stays null until a first message
// is stored.
struct KdbMessage {
  char* text = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
};
KdbMessage& message() {
  static KdbMessage m;
  return m;
}

}  // namespace

// Variable and column advance by their own steps, so array elements may be spaced differently on
// each side. With offset 10, count 3 and column_step 4, the elements go to row bytes 10, 14 and
// 18.
unsigned char* bind_to_buf(const BindEntry* entries, int count, unsigned char* row) {
  for (int i = 0; i < count; ++i) {
    const BindEntry& b = entries[i];
    const unsigned char* v = static_cast<const unsigned char*>(b.address);
    unsigned char* r = row + b.offset;
    for (int e = 0; e < b.count; ++e, v += b.variable_step, r += b.column_step) one_to_row(b, v, r);
  }
  return row;
}

int buf_to_bind(const BindEntry* entries, int count, const unsigned char* row) {
  for (int i = 0; i < count; ++i) {
    const BindEntry& b = entries[i];
    unsigned char* v = static_cast<unsigned char*>(b.address);
    const unsigned char* r = row + b.offset;
    for (int e = 0; e < b.count; ++e, v += b.variable_step, r += b.column_step) one_to_var(b, r, v);
  }
  return 0;
}

unsigned char* kdb_bind_to_buf(kdb_cursor* cursor, unsigned char* row) {
  return bind_to_buf(cursor->bind, cursor->nbind, row);
}

int kdb_buf_to_bind(kdb_cursor* cursor, const unsigned char* row) { return buf_to_bind(cursor->bind, cursor->nbind, row); }

// Behind the real_len column bytes come a 4-byte delayed-lock id and the 2-byte company number.
// With real_len 100 they are at 100 and 104, so the row needs 106 bytes.
int get_compnr_from_row(const dd_table* table, const unsigned char* row) {
  return dd_stored_int(row + table->real_len + 4, 2);
}

int32_t get_dlock_from_row(const dd_table* table, const unsigned char* row) { return dd_stored_int(row + table->real_len, 4); }

void put_dlock_in_row(const dd_table* table, unsigned char* row, int32_t id) {
  put_be(row + table->real_len, 4, static_cast<uint32_t>(id));
}

// Without bindings the number comes from the cursor's row; -1 means there is no source for it.
int get_compnr_from_bind(kdb_cursor* cursor) {
  if (!cursor->bind) return cursor->row ? get_compnr_from_row(cursor->table, cursor->row) : -1;
  if (!cursor->compnr_bind) return -1;
  BindEntry b = *cursor->compnr_bind;
  // The copied binding gets offset 0 so that the conversion lands in the 2-byte slot instead of at
  // the column's place in a row.
  b.offset = 0;
  unsigned char slot[2] = {};
  bind_to_buf(&b, 1, slot);
  return static_cast<int16_t>(slot[0] << 8 | slot[1]);
}

// Does nothing when there is neither a company binding nor, for an unbound cursor, a row.
void put_compnr_in_bind(kdb_cursor* cursor, int compnr) {
  if (!cursor->bind) {
    if (cursor->row) put_compnr_in_row(cursor->table, cursor->row, compnr);
    return;
  }
  if (!cursor->compnr_bind) return;
  BindEntry b = *cursor->compnr_bind;
  b.offset = 0;
  unsigned char slot[2];
  put_be(slot, 2, static_cast<uint32_t>(compnr));
  buf_to_bind(&b, 1, slot);
}

int col_compare(const unsigned char* a, const unsigned char* b, dd_column* column) {
  dd_column* list[2] = {column, nullptr};
  return kdb_compare_cols(a, b, list);
}

// Appends to the collected text until reset_kdb_msg; a single message is cut at 3072 bytes.
void set_kdb_msg(const char* format, ...) {
  char text[3073];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  KdbMessage& m = message();
  int32_t n = static_cast<int32_t>(strlen(text));
  // The extra byte is for the NUL: length 10 plus 5 new bytes needs a capacity of 16.
  if (m.length + n + 1 > m.capacity) {
    char* grown = static_cast<char*>(m.text ? mal_realloc(m.text, m.length + n + 1)
                                            : mal_allocater(m.length + n + 1, MAL_DEFAULT_POOL | MAL_TRACKED, 0, nullptr));
    if (!grown) {
      // When memory runs out the text collected so far is dropped, but the new message still
      // reaches the log.
      if (m.text) m.text[0] = '\0';
      m.length = 0;
      log_mesg("kdb_msg", __LINE__, "domain_check", 0, "%s", text);
      return;
    }
    m.text = grown;
    m.capacity = m.length + n + 1;
  }
  memcpy(m.text + m.length, text, static_cast<size_t>(n) + 1);
  m.length += n;
  log_mesg("kdb_msg", __LINE__, "domain_check", 0, "%s", text);
}

// Keeps the buffer and its capacity for the next message.
void reset_kdb_msg() {
  KdbMessage& m = message();
  if (m.text) m.text[0] = '\0';
  m.length = 0;
}

// Null before the first stored message, an empty text after a reset. A later set_kdb_msg may move
// the buffer, so the pointer must not be kept across one.
const char* get_kdb_msg() { return message().text; }
