// Values as text: get_sval hands out the text of a value (formatted or
// copied on the string stack), _get_sval copies it into a caller's buffer,
// and s_assign_top leaves a text as a built-in's result.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_int.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

bool in_string_pool(const char* p) {
  auto a = reinterpret_cast<uintptr_t>(p);
  return cpu.string_pool != nullptr && a >= reinterpret_cast<uintptr_t>(cpu.string_pool) &&
         a < reinterpret_cast<uintptr_t>(cpu.string_pool_end);
}

// The declared text of a string symbol: its length field, or up to the NUL
// when that is -1.
int32_t text_length(const Symbol* sym) {
  return sym->length >= 0 ? sym->length : static_cast<int32_t>(std::strlen(sym->v.p));
}

// Formats a number symbol's value into buf (AL_NUMTEXT_SIZE bytes): LONG in
// decimal, DOUBLE by f_format with 6 decimals or, with eformat, "%.15e".
// Returns the length, or -1 when the symbol is no number.
int number_text(const Symbol* sym, char* buf, bool eformat) {
  bool address = (sym->flags & (POINTER | ARRAY)) != 0;
  switch (sym->flags & (LONG | DOUBLE | STRING)) {
    case LONG: {
      int32_t v;
      if (address)
        std::memcpy(&v, sym->v.p, sizeof v);
      else
        v = sym->v.l;
      ltos(v, buf);
      return static_cast<int>(std::strlen(buf));
    }
    case DOUBLE: {
      double d;
      if (address)
        std::memcpy(&d, sym->v.p, sizeof d);
      else
        d = sym->v.d;
      if (eformat) {
        int n = std::snprintf(buf, AL_NUMTEXT_SIZE, "%.*e", 15, d);
        return n < static_cast<int>(AL_NUMTEXT_SIZE) ? n : static_cast<int>(AL_NUMTEXT_SIZE) - 1;
      }
      f_format(d, buf, AL_NUMTEXT_SIZE, 6);
      return static_cast<int>(std::strlen(buf));
    }
    default: return -1;
  }
}

}  // namespace

int get_sval_general(Symbol* sym, char** text, int32_t* length, int mode) {
  *text = vmi::empty_text;
  *length = 0;
  if (sym_zero_pointer(sym)) {
    zero_error_handler(sym, "get_sval");
    return -1;
  }
  uint32_t kind = sym->flags & (LONG | DOUBLE | STRING);
  if (kind == LONG || kind == DOUBLE) {
    char* top = vmi::str_room(AL_NUMTEXT_SIZE);
    if (top == nullptr) return -1;
    int n = number_text(sym, top, false);
    *text = top;
    *length = n;
    if (mode == 1 || mode == 2) cpu.str_top = top + n + 1;
    return 0;
  }
  if (kind != STRING) {
    illegal_type_error(sym, "get_sval");
    return -1;
  }
  char* data = sym->v.p;
  int32_t n = text_length(sym);
  if (mode == 0 || vm_on_str_stack(data) || (mode == 2 && in_string_pool(data))) {
    *text = data;
    *length = n;
    return 0;
  }
  char* top = vmi::str_room(n + 1);
  if (top == nullptr) return -1;
  ncopystr(top, data, n, 1);
  *text = top;
  *length = static_cast<int32_t>(std::strlen(top));
  cpu.str_top = top + *length + 1;
  return 0;
}

int _get_sval(Symbol* sym, char* buf, int32_t size, int options) {
  if (buf == nullptr || size <= 0) return -1;
  buf[0] = '\0';
  if (sym_zero_pointer(sym)) {
    zero_error_handler(sym, "_get_sval");
    return -1;
  }
  bool strip = (options & SVAL_STRIP) != 0;
  char number[AL_NUMTEXT_SIZE];
  const char* src;
  int32_t srclen;
  uint32_t kind = sym->flags & (LONG | DOUBLE | STRING);
  if (kind == LONG || kind == DOUBLE) {
    srclen = number_text(sym, number, (options & SVAL_EFORMAT) != 0);
    src = number;
  } else if (kind == STRING) {
    src = sym->v.p;
    srclen = text_length(sym);
  } else {
    illegal_type_error(sym, "_get_sval");
    return -1;
  }

  int32_t limit = size - 1;
  int32_t i = 0;
  while (i < limit && i < srclen && src[i] != '\0') {
    buf[i] = src[i];
    ++i;
  }
  int32_t used = i;
  if (strip)
    while (used > 0 && buf[used - 1] == ' ') --used;
  buf[used] = '\0';

  // Anything left that counts makes the value cut.
  int32_t rest = i;
  if (strip)
    while (rest < srclen && src[rest] == ' ') ++rest;
  bool cut = rest < srclen && src[rest] != '\0';
  if (!cut) return 0;
  if (!(options & SVAL_NOWARN))
    vmi::display(3, "Possible cut of in _get_sval(%.32s)\n", sym->name != nullptr ? sym->name : "");
  return 1;
}

void mbs_assign_top(const char* text, int32_t length, int multibyte) {
  if (length < 0) length = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
  if (text == nullptr) length = 0;
  Symbol& t = result_temporary();
  t.flags = multibyte ? (VSS_STRING | STRING) : STRING;
  t.ndims = 1;
  t.name = "";
  t.qid = -1;
  char* data;
  if (text != nullptr && vm_on_str_stack(text)) {
    data = const_cast<char*>(text);
  } else {
    // Room for the text and its NUL is tested here; str_room raises the
    // overflow. Most results are short: move_bytes copies them without the
    // library's call.
    data = cpu.str_base != nullptr && length < vm_str_left() ? cpu.str_top : vmi::str_room(length + 1);
    if (data == nullptr) {
      data = vmi::empty_text;
      length = 0;
    } else {
      move_bytes(data, text, static_cast<size_t>(length));
      data[length] = '\0';
      cpu.str_top = data + length + 1;
    }
  }
  t.v.p = data;
  t.base = data;
  t.end = data + length;
  t.length = length;
}

void s_assign_top(const char* text, int32_t length) { mbs_assign_top(text, length, 0); }
