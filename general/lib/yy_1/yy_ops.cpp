// Operators and functions of the expression language: the semantic actions
// the evaluator's parser runs as it reduces, with the type rules, the
// integer/real conversions and the type errors of each.
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_editfmt.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/text/al_intchar.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "general/lib/tz/kelo_tz.h"
#include "general/lib/yy_1/yy_expr.h"
#include "general/lib/yy_1/yy_int.h"

namespace yy {

namespace {

// Comparisons that involve a real treat values closer than this as equal.
constexpr double kCompareTolerance = 9e-7;
// int() of a real moves it this far from zero before truncating, so that a
// value computed just below an integer counts as that integer.
constexpr double kIntNudge = 1e-7;

bool is_int(const YyValue* v) { return v->type == YY_INTEGER; }
bool is_real(const YyValue* v) { return v->type == YY_REAL; }
bool is_string(const YyValue* v) { return v->type == YY_STRING; }

// Integer arithmetic wraps at 32 bits.
int32_t wrap(uint32_t u) { return static_cast<int32_t>(u); }

// Strings are accepted here as well as numbers, so callers that must refuse text test the type
// first. Both conversions saturate at the 32-bit limits: -2.7 gives -2, the text "12ab" gives 12.
int32_t int_of(const YyValue* v) {
  switch (v->type) {
    case YY_INTEGER: return v->integer;
    case YY_REAL: return real_to_int(v->real);
    case YY_STRING: return yy_atol(v->string);
    default: return 0;
  }
}

// What messages show for an operator or function (yy_tokens.h); "" for none.
const char* token_text(int code) {
  // The cases are generated from the token table, so a token added there gets its text here
  // without a change to this function. Two entries with the same code would not compile.
  switch (code) {
#define YY_TOKEN_TEXT(name, code, keyword, text, kind) \
  case YY_TOK_##name: return text;
    YY_TOKENS(YY_TOKEN_TEXT)
#undef YY_TOKEN_TEXT
    default: return "";
  }
}

const char* op_text(int op) {
  const char* text = token_text(op);
  return *text != '\0' ? text : "?";
}

const char* function_text(int fn) {
  const char* text = token_text(fn);
  return *text != '\0' ? text : "?()";
}

// -1, 0 or 1 for two values of comparable types; false for others.
bool compare(const YyValue* a, const YyValue* b, int* result) {
  // Two integers are compared exactly; the tolerance applies only once a real takes part.
  if (is_int(a) && is_int(b)) {
    *result = a->integer < b->integer ? -1 : a->integer > b->integer ? 1 : 0;
    return true;
  }
  // An integer is widened to a real here, so 1 and 1.0000005 count as equal: they differ by 5e-7,
  // less than the tolerance. Equality is therefore not transitive along a chain of close values.
  if (is_numeric(a) && is_numeric(b)) {
    *result = double_cmp(as_real(a), as_real(b), kCompareTolerance);
    return true;
  }
  if (is_string(a) && is_string(b)) {
    int c = std::strcmp(a->string, b->string);  // unsigned byte order
    *result = c < 0 ? -1 : c > 0 ? 1 : 0;
    return true;
  }
  // The result is left unset here, so a caller may read it only after a true return.
  return false;
}

// The text of a number in the string area, or null.
char* number_text(EvalState* ev, const YyValue* v, int decimals) {
  char buf[AL_NUMTEXT_SIZE];
  if (is_int(v))
    ltos(v->integer, buf);
  else
    f_format(v->real, buf, sizeof buf, decimals);
  // The text is built in a local buffer and must be copied, because the value returned has to
  // outlive this call.
  return area_strdup(ev, buf);
}

// A null pointer means the string area had no room, which has been reported by then. The result
// becomes the integer 0, so later operators never see a string value with a null pointer from
// here.
void put_string(YyValue* out, char* s) {
  if (s != nullptr)
    set_string(out, s);
  else
    set_int(out, 0);
}

}  // namespace

// ---- Values -------------------------------------------------------------------

void set_int(YyValue* v, int32_t i) {
  // Only the type and the integer change; the other fields, the subscripts among them, keep what
  // they held. Code that relies on cleared subscripts has to reset the whole record first.
  v->type = YY_INTEGER;
  v->integer = i;
}

void set_real(YyValue* v, double d) {
  v->type = YY_REAL;
  v->real = d;
}

void set_string(YyValue* v, char* s) {
  v->type = YY_STRING;
  v->string = s;
}

bool is_numeric(const YyValue* v) { return v->type == YY_INTEGER || v->type == YY_REAL; }

// Any type other than integer reads the real field, so the caller must have ruled out strings.
double as_real(const YyValue* v) { return v->type == YY_INTEGER ? static_cast<double>(v->integer) : v->real; }

int32_t real_to_int(double d) {
  // NaN fails both range tests below and would reach the cast. Casting NaN or a value outside the
  // 32-bit range is undefined in C++, so all three cases are settled before it.
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

int32_t yy_atol(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    // Once the value passes 2147483648 further digits are consumed but not added, which keeps the
    // 64-bit sum from overflowing however long the number is. For 99999999999 the sum stops at
    // 9999999999 after ten digits and is then clamped to INT32_MAX.
    if (v <= INT64_C(2147483648)) v = v * 10 + (*p - '0');
    p++;
  }
  // The sign is applied before clamping because the negative range reaches one further:
  // -2147483648 must come out exactly, while 2147483648 is cut to 2147483647.
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// ---- Operators ----------------------------------------------------------------

void op_binary(EvalState* ev, int op, YyValue* out, const YyValue* a, const YyValue* b) {
  // The operands arrive already evaluated and no operator converts between text and numbers: a
  // wrong type ends in e_error, which makes the result the integer 0.
  const char* text = op_text(op);
  switch (op) {
    case YY_TOK_PLUS:
    case YY_TOK_MINUS:
    case YY_TOK_MUL: {
      if (!is_numeric(a) || !is_numeric(b)) {
        e_error(text, out);
        return;
      }
      // When reals_for_ints is set, two integers fall through to the real arithmetic below.
      // 2147483647 + 1 then gives 2147483648.0 instead of wrapping to -2147483648.
      if (is_int(a) && is_int(b) && !ev->reals_for_ints) {
        // The arithmetic is done unsigned because overflow of signed integers is undefined in C++,
        // while unsigned values wrap.
        uint32_t x = static_cast<uint32_t>(a->integer);
        uint32_t y = static_cast<uint32_t>(b->integer);
        set_int(out, wrap(op == YY_TOK_PLUS ? x + y : op == YY_TOK_MINUS ? x - y : x * y));
        return;
      }
      double x = as_real(a);
      double y = as_real(b);
      set_real(out, op == YY_TOK_PLUS ? x + y : op == YY_TOK_MINUS ? x - y : x * y);
      return;
    }
    // INT32_MIN with divisor -1 is handled apart because its quotient, 2147483648, does not fit in
    // 32 bits and % is then undefined; the true remainder is 0 anyway.
    case YY_TOK_REM:
      if (!is_numeric(a) || !is_numeric(b)) {
        e_error(text, out);
      } else if (is_int(a) && is_int(b)) {
        // A zero divisor gives 0, as the division does, instead of a trap.
        if (b->integer == 0 || (a->integer == INT32_MIN && b->integer == -1))
          set_int(out, 0);
        else
          set_int(out, a->integer % b->integer);
      } else {
        // fmod keeps the sign of the dividend, as % does for integers: -7.5 and 2 give -1.5.
        set_real(out, std::fmod(as_real(a), as_real(b)));
      }
      return;
    // Division yields a real even for two integers, so 7 by 2 is 3.5. A zero divisor gives 0.0
    // without an error.
    case YY_TOK_DIV:
      if (!is_numeric(a) || !is_numeric(b))
        e_error(text, out);
      else
        set_real(out, as_real(b) == 0.0 ? 0.0 : as_real(a) / as_real(b));
      return;
    case YY_TOK_POWER:
    case YY_TOK_POW:
      if (!is_numeric(a) || !is_numeric(b))
        e_error(text, out);
      else
        set_real(out, std::pow(as_real(a), as_real(b)));
      return;
    case YY_TOK_CONCAT:
      if (!is_string(a) || !is_string(b))
        e_error(text, out);
      else
        put_string(out, area_strdup(ev, a->string, b->string));
      return;
    case YY_TOK_OR:
    case YY_TOK_AND:
      // Both sides have been evaluated before this runs, so there is no short circuit: an error in
      // the right side is recorded even when the left side decides. Reals are refused as truth
      // values.
      if (!is_int(a) || !is_int(b))
        e_error(text, out);
      else if (op == YY_TOK_OR)
        set_int(out, (a->integer != 0 || b->integer != 0) ? 1 : 0);
      else
        set_int(out, (a->integer != 0 && b->integer != 0) ? 1 : 0);
      return;
    case YY_TOK_EQ:
    case YY_TOK_NE:
    case YY_TOK_LT:
    case YY_TOK_LE:
    case YY_TOK_GT:
    case YY_TOK_GE: {
      int c;
      if (!compare(a, b, &c)) {
        e_error(text, out);
        return;
      }
      bool r = op == YY_TOK_EQ   ? c == 0
               : op == YY_TOK_NE ? c != 0
               : op == YY_TOK_LT ? c < 0
               : op == YY_TOK_LE ? c <= 0
               : op == YY_TOK_GT ? c > 0
                                 : c >= 0;
      set_int(out, r ? 1 : 0);
      return;
    }
    default: e_error(text, out); return;
  }
}

void op_unary(EvalState* ev, int op, YyValue* out, const YyValue* a) {
  (void)ev;
  switch (op) {
    case YY_TOK_MINUS:
      // Negation goes through unsigned arithmetic, so INT32_MIN wraps to itself instead of
      // overflowing.
      if (is_int(a))
        set_int(out, wrap(0u - static_cast<uint32_t>(a->integer)));
      else if (is_real(a))
        set_real(out, -a->real);
      else
        e_error("-", out);
      return;
    case YY_TOK_PLUS:
      if (is_numeric(a))
        *out = *a;
      else
        e_error("+", out);
      return;
    default:  // not
      if (is_int(a))
        set_int(out, a->integer == 0 ? 1 : 0);
      else
        e_error("not", out);
      return;
  }
}

void op_cond(YyValue* out, const YyValue* c, const YyValue* a, const YyValue* b) {
  // Both alternatives are already evaluated; this only picks one. The result takes the type of the
  // chosen value, so the two may differ in type.
  if (!is_int(c))
    e_error(" ? : ", out);
  else
    *out = c->integer != 0 ? *a : *b;
}

// ---- Functions ------------------------------------------------------------------

void fn_one(EvalState* ev, int fn, YyValue* out, const YyValue* a) {
  const char* text = function_text(fn);
  switch (fn) {
    case YY_TOK_SIN:
    case YY_TOK_COS:
    case YY_TOK_TAN:
    case YY_TOK_SINH:
    case YY_TOK_COSH:
    case YY_TOK_TANH:
    case YY_TOK_ASIN:
    case YY_TOK_ACOS:
    case YY_TOK_ATAN:
    case YY_TOK_EXP:
    case YY_TOK_LOG:
    case YY_TOK_LOG10:
    case YY_TOK_SQRT: {
      if (!is_numeric(a)) {
        e_error(text, out);
        return;
      }
      double x = as_real(a);
      double r = 0;
      switch (fn) {
        case YY_TOK_SIN: r = std::sin(x); break;
        case YY_TOK_COS: r = std::cos(x); break;
        case YY_TOK_TAN: r = std::tan(x); break;
        case YY_TOK_SINH: r = std::sinh(x); break;
        case YY_TOK_COSH: r = std::cosh(x); break;
        case YY_TOK_TANH: r = std::tanh(x); break;
        case YY_TOK_ASIN: r = std::asin(x); break;
        case YY_TOK_ACOS: r = std::acos(x); break;
        // With a second argument of 1.0 this equals the plain arc tangent, between -pi/2 and pi/2.
        case YY_TOK_ATAN: r = std::atan2(x, 1.0); break;
        case YY_TOK_EXP: r = std::exp(x); break;
        case YY_TOK_LOG: r = std::log(x); break;
        case YY_TOK_LOG10: r = std::log10(x); break;
        default: r = std::sqrt(x); break;
      }
      set_real(out, r);
      return;
    }
    // The result keeps the type of the argument. INT32_MIN has no positive counterpart in 32 bits
    // and stays as it is.
    case YY_TOK_ABS:
      if (is_int(a))
        set_int(out, a->integer < 0 ? wrap(0u - static_cast<uint32_t>(a->integer)) : a->integer);
      else if (is_real(a))
        set_real(out, std::fabs(a->real));
      else
        e_error(text, out);
      return;
    // The nudge goes away from zero on either side: 2.99999999 becomes 3.00000009 and gives 3, and
    // -2.99999999 gives -3. Strings are accepted too and read up to the first non-digit, so "12.9"
    // gives 12.
    case YY_TOK_INT:
      if (is_real(a))
        set_int(out, real_to_int(a->real < 0 ? a->real - kIntNudge : a->real + kIntNudge));
      else
        set_int(out, int_of(a));
      return;
    case YY_TOK_VAL: set_real(out, is_string(a) ? kelo_atof(a->string) : as_real(a)); return;
    // A string is passed on with its pointer, not copied; only a number takes room in the string
    // area.
    case YY_TOK_STR:
      if (is_string(a))
        *out = *a;
      else
        put_string(out, number_text(ev, a, 6));
      return;
    // The length counts bytes, not characters: a 4-byte character adds 4.
    case YY_TOK_LEN:
      if (is_string(a))
        set_int(out, static_cast<int32_t>(std::strlen(a->string)));
      else
        e_error(text, out);
      return;
    case YY_TOK_STRIP:
      // A copy is stripped: the argument may be a constant of the program or
      // a variable's own text, neither of which evaluation may change.
      if (is_string(a)) {
        char* s = area_strdup(ev, a->string);
        if (s != nullptr) strip_trailing_blanks(s);
        put_string(out, s);
      } else {
        e_error(text, out);
      }
      return;
    case YY_TOK_ASC:
      if (is_string(a)) {
        // The bytes are added up as unsigned values, so a single-byte text gives its code and "AB"
        // gives 65 + 66 = 131. An empty text gives 0.
        uint32_t sum = 0;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(a->string); *p != 0; p++) sum += *p;
        set_int(out, wrap(sum));
      } else {
        e_error(text, out);
      }
      return;
    case YY_TOK_CHR:
      if (is_numeric(a)) {
        char* s = area_alloc(ev, 2);
        if (s != nullptr) {
          // Only the low byte of the number is kept: 321 gives the byte 65, and 256 gives byte 0,
          // which is an empty text.
          s[0] = static_cast<char>(static_cast<uint32_t>(int_of(a)) & 0xff);
          s[1] = '\0';
        }
        put_string(out, s);
      } else {
        e_error(text, out);
      }
      return;
    default: e_error(text, out); return;
  }
}

void fn_two(EvalState* ev, int fn, YyValue* out, const YyValue* a, const YyValue* b) {
  const char* text = function_text(fn);
  switch (fn) {
    case YY_TOK_EDIT: {
      if (!is_string(b) || !(is_string(a) || is_numeric(a))) {
        e_error(text, out);
        return;
      }
      // A number is first written with 16 decimals, where str() uses 6. That text takes room in
      // the string area in addition to the result.
      const char* value = is_string(a) ? a->string : number_text(ev, a, 16);
      // The buffer has the length of the format plus a terminator, so str_edit must not produce
      // more bytes than the format has.
      char* result = value != nullptr ? area_alloc(ev, std::strlen(b->string) + 1) : nullptr;
      if (result == nullptr) {
        set_int(out, 0);
        return;
      }
      // The result remains a string after an overflow; the failure shows only in the message and
      // in expr_err.
      if (str_edit(value, b->string, result) == nullptr) {
        yy_message("Overflow: format='%s' value='%s'", b->string, value);
        expr_err = -1;
      }
      set_string(out, result);
      return;
    }
    case YY_TOK_MIN:
    case YY_TOK_MAX: {
      int c;
      // Unlike the comparison operators, min and max compare reals exactly, without the tolerance.
      if (is_numeric(a) && is_numeric(b)) {
        double x = as_real(a);
        double y = as_real(b);
        c = x < y ? -1 : x > y ? 1 : 0;
      } else if (is_string(a) && is_string(b)) {
        c = std::strcmp(a->string, b->string);
      } else {
        e_error(text, out);
        return;
      }
      // On a tie the first argument is taken with its own type: the minimum of 2 and 2.0 is the
      // integer 2.
      bool take_b = fn == YY_TOK_MIN ? c > 0 : c < 0;
      *out = take_b ? *b : *a;
      return;
    }
    case YY_TOK_POS:
    case YY_TOK_RPOS:
      if (!is_string(a) || !is_string(b))
        e_error(text, out);
      else
        set_int(out, fn == YY_TOK_POS ? al::pos(a->string, b->string) : al::rpos(a->string, b->string));
      return;
    default: e_error(text, out); return;
  }
}

void fn_round(YyValue* out, const YyValue* x, const YyValue* n, const YyValue* m) {
  // Nothing is converted here: an integer x is a type error just as a string is.
  if (!is_real(x) || !is_int(n) || !is_int(m))
    e_error("round()", out);
  else
    set_real(out, b_round(x->real, n->integer, m->integer));
}

void fn_time(YyValue* out) {
  struct tm* now = al_getdate();
  // Hours and minutes are packed as decimal digits: 14:05 gives 1405. Midnight gives 0, the same
  // value as a clock that could not be read.
  set_int(out, now != nullptr ? now->tm_hour * 100 + now->tm_min : 0);
}

void fn_date(YyValue* out) { set_int(out, date_num()); }

// date(y, m, d) and utc(...) take numbers; a real is truncated toward zero.
void fn_date3(YyValue* out, const YyValue* y, const YyValue* m, const YyValue* d) {
  // int_of would quietly turn text into a number, so strings have to be refused before it is
  // called.
  if (!is_numeric(y) || !is_numeric(m) || !is_numeric(d))
    e_error("date()", out);
  else
    set_int(out, date_to_num(int_of(y), int_of(m), int_of(d)));
}

void fn_utc(YyValue* out) { set_int(out, static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)))); }

void fn_utc6(YyValue* out, const YyValue* const args[6]) {
  // The arguments come in the order year, month, day, hour, minute, second. All are checked before
  // the first is converted, so a bad one gives a single message.
  for (int i = 0; i < 6; i++) {
    if (!is_numeric(args[i])) {
      e_error("utc()", out);
      return;
    }
  }
  struct tm record = {};
  // Fields far outside their ranges are clipped so that the normalisation
  // cannot overflow; kelo_mktime then answers -1 for them.
  auto field = [&](int i, int64_t bias) {
    // The subtraction is done in 64 bits because a year near INT32_MIN less 1900 would overflow an
    // int.
    int64_t v = static_cast<int64_t>(int_of(args[i])) - bias;
    return static_cast<int>(v < -100000000 ? -100000000 : v > 100000000 ? 100000000 : v);
  };
  // struct tm counts years from 1900 and months from 0, hence the two biases: year 2024, month 3
  // is stored as 124 and 2.
  record.tm_year = field(0, 1900);
  record.tm_mon = field(1, 1);
  record.tm_mday = field(2, 0);
  record.tm_hour = field(3, 0);
  record.tm_min = field(4, 0);
  record.tm_sec = field(5, 0);
  // By the C library's convention a negative value leaves open whether daylight saving applies;
  // the 0 from the initialisation would claim that it does not.
  record.tm_isdst = -1;
  set_int(out, kelo_mktime(&record));
}

// ---- Membership -------------------------------------------------------------------
// The accumulator holds the result so far in its integer field and a bad
// operand in subscripts[0].

void in_pattern(YyValue* acc, const YyValue* left, const YyValue* pattern, bool first) {
  // The first item of a list must be passed with first set, since that clears the result and the
  // error mark; in_finish then closes the list.
  if (first) {
    *acc = YyValue{};
    set_int(acc, 0);
  }
  if (!is_string(left) || !is_string(pattern)) {
    // The mark is not reset by later items, so a list with several bad operands still gives one
    // message, issued by in_finish.
    acc->subscripts[0] = 1;
    return;
  }
  // The first pattern that matches decides. Positions count from 1, so even an empty match at the
  // start leaves a non-zero value, 1.
  if (acc->integer != 0) return;
  if (yy_expr_step(left->string, pattern->string)) {
    // The start position and the length are packed into one integer: "bcd" found in "abcde" has
    // position 2 and length 3, giving 2 + 65536 * 3 = 196610. The bounds are globals that the next
    // match overwrites, so they are read at once.
    uint32_t position = static_cast<uint32_t>(yy::loc1 - left->string) + 1;
    uint32_t length = static_cast<uint32_t>(yy::loc2 - yy::loc1);
    acc->integer = wrap(position + 65536u * length);
  }
}

void in_range(YyValue* acc, const YyValue* left, const YyValue* lo, const YyValue* hi, bool first) {
  if (first) {
    *acc = YyValue{};
    set_int(acc, 0);
  }
  if (!is_numeric(left) || !is_numeric(lo) || !is_numeric(hi)) {
    acc->subscripts[0] = 1;
    return;
  }
  double v = as_real(left);
  // Both bounds belong to the range and no tolerance applies. A match in one range is kept
  // whatever the later ones say, and a range with lo above hi matches nothing.
  if (as_real(lo) <= v && v <= as_real(hi)) acc->integer = 1;
}

void in_finish(YyValue* out, const YyValue* acc, bool ranges) {
  // A bad operand outweighs any match found elsewhere in the list: the result is 0 even if another
  // item matched.
  if (acc->subscripts[0] != 0) {
    yy_message(ranges ? "Only numerics expected in ranges" : "Only strings expexted as regular expression");
    expr_err = -1;
    set_int(out, 0);
    return;
  }
  set_int(out, acc->integer);
}

// ---- Names and subscripts ------------------------------------------------------------

void subs_first(YyValue* list, const YyValue* arg) {
  *list = YyValue{};
  list->subscripts[0] = int_of(arg);
  list->nr_subscripts = 1;
}

void subs_append(YyValue* list, const YyValue* arg) {
  // The record has five slots and the length needs one, so at most four arguments are stored.
  // Further ones are still counted, which lets subs_close detect them.
  if (list->nr_subscripts < 4) list->subscripts[list->nr_subscripts] = int_of(arg);
  // The cap keeps the 16-bit counter from overflowing on a very long list; any count above 4 is
  // refused alike.
  if (list->nr_subscripts < 1000) list->nr_subscripts++;
}

bool subs_close(YyValue* out, const YyValue* name, const YyValue* list, const YyValue* length) {
  int k = list->nr_subscripts;
  // out is left untouched in this case, so the caller must check the return value before using it.
  if (k > 4) return false;
  *out = *name;
  for (int i = 0; i < k; i++) out->subscripts[i] = list->subscripts[i];
  // The length goes directly behind the last argument, not into a fixed slot: arguments 7 and 8
  // with length 20 give 7, 8, 20 and a count of 2.
  out->subscripts[k] = int_of(length);
  out->nr_subscripts = static_cast<int16_t>(k);
  return true;
}

// ---- Text seam ----------------------------------------------------------------------

int char_len(const unsigned char* p) { return al_char_bytes(p); }

void name_tolower(char* text) { str_tolower(text); }

// Walks the text character by character: the last byte of a 4-byte
// character may have the value of a blank.
void strip_trailing_blanks(char* text) {
  unsigned char* p = reinterpret_cast<unsigned char*>(text);
  unsigned char* end = p;
  while (*p != '\0') {
    int n = char_len(p);
    // end stays just behind the last character that is not a blank, so blanks inside the text
    // survive. It begins at the start of the text, and a text of blanks alone becomes empty.
    if (n > 1 || *p != ' ') end = p + n;
    p += n;
  }
  *end = '\0';
}

}  // namespace yy
