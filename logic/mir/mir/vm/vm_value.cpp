// Value access: reading and writing longs, doubles and texts of any symbol
// kind with the conversions between them, and the results built-ins leave.
#include "logic/mir/mir/vm/vm_value.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_int.h"

using namespace symflags;

namespace {

// Texts of numbers read as strings are formatted into these sizes.
constexpr int32_t kReadBuffer = 8192;
// No buffer is declared with this size: it is the minimum that put_number asserts for
// AL_NUMTEXT_SIZE.
constexpr int32_t kWriteBuffer = 256;

// A number stored at a data address (array element or pointed-to value);
// the address need not be aligned.
int32_t load_long(const char* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
double load_double(const char* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store_long(char* p, int32_t v) { std::memcpy(p, &v, sizeof v); }
void store_double(char* p, double v) { std::memcpy(p, &v, sizeof v); }

bool via_address(const Symbol* s) { return (s->flags & (POINTER | ARRAY)) != 0; }

}  // namespace

int32_t vm_dtol(double value) {
  // NaN has to go first: it fails both comparisons below and would reach the cast, which is
  // undefined for it. The same holds for values out of range, so both limits are tested before
  // casting.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);  // truncates toward zero
}

int32_t vm_atol(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v') ++text;
  bool negative = false;
  // One sign at most is skipped: "-7" gives -7, but "+-7" stops at the second sign and gives 0.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    // The limit is one above INT32_MAX so that the digits of "-2147483648" pass whole. Testing
    // after each digit keeps v below 22 thousand million, so the 64-bit sum can't overflow however
    // long the text is.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) break;  // saturated below
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

namespace {

int32_t as_long(int32_t v) { return v; }
int32_t as_long(double v) { return vm_dtol(v); }
// The unnamed second parameter only picks the overload, so that get_number<T> gets a conversion to
// its own T.
int32_t text_value(const char* text, int32_t) { return vm_atol(text); }
double text_value(const char* text, double) { return kelo_atof(text); }
void format(int32_t v, char* text) { ltos(v, text); }
void format(double v, char* text) { f_format(v, text, AL_NUMTEXT_SIZE, 6); }

// A number of type T (int32_t or double) from a symbol of any kind.
template <typename T>
T get_number(Symbol* sym, const char* op) {
  // Must precede the switch, whose cases read through v.p without testing it.
  if (sym_zero_pointer(sym)) {
    zero_error_handler(sym, op);
    return 0;
  }
  switch (sym->flags & (LONG | DOUBLE | STRING)) {
    case LONG: return static_cast<T>(via_address(sym) ? load_long(sym->v.p) : sym->v.l);
    case DOUBLE: {
      double d = via_address(sym) ? load_double(sym->v.p) : sym->v.d;
      if constexpr (std::is_same_v<T, double>)
        return d;
      else
        return vm_dtol(d);
    }
    case STRING: {
      char text[kReadBuffer];
      // Only a negative result gives 0. A text cut to the buffer returns 1 and is still converted
      // from the part that fits.
      if (_get_sval(sym, text, kReadBuffer - 1, SVAL_STRIP) < 0) return 0;
      return text_value(text, T{});
    }
    default: illegal_type_error(sym, op); return 0;
  }
}

// A number of type T stored into a symbol of any kind.
template <typename T>
int put_number(Symbol* sym, T value, const char* op) {
  if (sym_zero_pointer(sym)) {
    zero_error_handler(sym, op);
    return 0;
  }
  switch (sym->flags & (LONG | DOUBLE | STRING)) {
    case LONG:
      // A double is truncated and saturated on its way into a LONG: 3.9 is stored as 3, and 1e10
      // as INT32_MAX.
      if (via_address(sym))
        store_long(sym->v.p, as_long(value));
      else
        sym->v.l = as_long(value);
      break;
    case DOUBLE:
      if (via_address(sym))
        store_double(sym->v.p, value);
      else
        sym->v.d = value;
      break;
    case STRING: {
      static_assert(AL_NUMTEXT_SIZE >= kWriteBuffer);
      char text[AL_NUMTEXT_SIZE];
      format(value, text);
      // The number's text is limited to the target's length and padded by its flags, as for any
      // other text.
      _Strcpy(sym, text, static_cast<int32_t>(std::strlen(text)));
      break;
    }
    default: illegal_type_error(sym, op); break;
  }
  // Zero is also the result after a zero pointer or an illegal kind; those show only through the
  // error raised.
  return 0;
}

}  // namespace

int32_t get_lval(Symbol* sym) { return get_number<int32_t>(sym, "get_lval"); }
double get_dval(Symbol* sym) { return get_number<double>(sym, "get_dval"); }
int put_lval(Symbol* sym, int32_t value) { return put_number(sym, value, "put_lval"); }
int put_dval(Symbol* sym, double value) { return put_number(sym, value, "put_dval"); }

namespace {

int put_text(Symbol* sym, const char* text, int32_t length, bool multibyte, const char* op) {
  // A null text is replaced before strlen and memcpy could read it, and its length is dropped with
  // it.
  if (text == nullptr) {
    text = "";
    length = 0;
  }
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  if (sym_zero_pointer(sym)) {
    zero_error_handler(sym, op);
    return -1;
  }
  switch (sym->flags & (LONG | DOUBLE | STRING)) {
    case LONG:
    case DOUBLE: {
      // The conversions read a NUL-terminated text of at most the length.
      char number[kReadBuffer];
      // The copy gives the conversions their NUL: length 3 of "12345" stores 123. memcpy reads all
      // n bytes, even past a NUL, so a caller's length must not exceed the memory behind text.
      int32_t n = length < kReadBuffer - 1 ? length : kReadBuffer - 1;
      std::memcpy(number, text, static_cast<size_t>(n));
      number[n] = '\0';
      // vm_atol stops at the decimal point, so "3.7" stores 3 in a LONG.
      if ((sym->flags & (LONG | DOUBLE | STRING)) == LONG) return put_lval(sym, vm_atol(number));
      return put_dval(sym, kelo_atof(number));
    }
    case STRING:
      if (multibyte)
        _Unicpy(sym, text, length);
      else
        _Strcpy(sym, text, length);
      // The count of bytes copied is dropped, so a text cut to the symbol's length also returns 0.
      return 0;
    default: illegal_type_error(sym, op); return -1;
  }
}

}  // namespace

int put_sval(Symbol* sym, const char* text, int32_t length) { return put_text(sym, text, length, false, "put_sval"); }

int put_unival(Symbol* sym, const char* text, int32_t length) {
  return put_text(sym, text, length, true, "put_unival");
}
