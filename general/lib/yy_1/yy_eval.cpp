// Expression evaluator: runs a compiled token program through the generated
// parser with $$ bound to the caller's value and converts the result; also
// the variable callbacks, the messages, the binary length and the extremes of
// range expressions.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "general/lib/yy_1/yy_expr.h"
#include "general/lib/yy_1/yy_int.h"

int expr_err = 0;

namespace {

YyAssignFunc assign_func = nullptr;
YyGetFunc get_func = nullptr;
YyGetFunc fmin_func = nullptr;
YyGetFunc fmax_func = nullptr;
YyMessageFunc message_func = nullptr;
int32_t binary_length = 0;
uint32_t binary_length_sets = 0;  // yy_set_binary_length calls so far
// The last string a get callback handed over while declaring its binary
// length (raw bytes of that length), and that length.
const char* declared_string = nullptr;
size_t declared_length = 0;

// The string area of the outermost evaluation, kept for the process; an
// evaluation started from a callback gets one of its own.
char* main_area = nullptr;
int depth = 0;
// The state of the innermost running evaluation (null when none runs).
yy::EvalState* running = nullptr;

bool is_constant_handle(YyHandle handle) {
  return handle == YY_NO_EXPRESSION || handle == YY_ALWAYS_FALSE || handle == YY_ALWAYS_TRUE;
}

// One evaluation of a program (not one of the constant handles).
class Evaluation {
 public:
  Evaluation(YyHandle handle, int kind, va_list args, bool reals_for_ints) {
    if (depth == 0) {
      if (main_area == nullptr) main_area = static_cast<char*>(std::malloc(yy::kStringAreaSize));
      area_ = main_area;
    } else {
      own_area_ = static_cast<char*>(std::malloc(yy::kStringAreaSize));
      area_ = own_area_;
    }
    if (depth == 0) declared_string = nullptr;
    depth++;
    outer_ = running;
    running = &ev_;
    ev_ = yy::EvalState{};
    yy::set_int(&ev_.ret, 0);
    if (area_ == nullptr) {
      yy_message("Overflow of expression string buffer");
      expr_err = -1;
      return;
    }
    ev_.tok = reinterpret_cast<const YyToken*>(handle);
    ev_.strbuf = area_;
    ev_.tmptr = area_;
    ev_.dollar_kind = kind;
    switch (kind) {
      case YY_INTEGER: ev_.dollar_l = va_arg(args, int32_t); break;
      case YY_REAL: ev_.dollar_d = va_arg(args, double); break;
      case YY_STRING: ev_.dollar_s = va_arg(args, const char*); break;
      default: break;
    }
    ev_.reals_for_ints = reals_for_ints;
    if (lib_yyparse(&ev_) != 0) yy::set_int(&ev_.ret, 0);
  }
  ~Evaluation() {
    running = outer_;
    depth--;
    std::free(own_area_);
  }
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

  const YyValue& result() const { return ev_.ret; }
  // Whether p lies in the string area, and the bytes from p to its end.
  size_t area_bytes_from(const char* p) const {
    if (area_ == nullptr || p < area_ || p >= area_ + yy::kStringAreaSize) return SIZE_MAX;
    return static_cast<size_t>(area_ + yy::kStringAreaSize - p);
  }

 private:
  yy::EvalState ev_;
  char* area_ = nullptr;
  char* own_area_ = nullptr;
  yy::EvalState* outer_ = nullptr;
};

const char* result_string(const YyValue& v) { return v.string != nullptr ? v.string : ""; }

// The bytes of a string constant of the program (its text and terminator)
// when s is one, else SIZE_MAX.
size_t constant_bytes(YyHandle handle, const char* s) {
  for (const YyToken* t = reinterpret_cast<const YyToken*>(handle); t->code != YY_TOK_END; ++t)
    if (t->code == YY_TOK_STRING && t->value.text == s) return std::strlen(s) + 1;
  return SIZE_MAX;
}

int32_t to_long(const YyValue& v) {
  switch (v.type) {
    case YY_INTEGER: return v.integer;
    case YY_REAL: return yy::real_to_int(v.real);
    case YY_STRING: return yy::yy_atol(result_string(v));
    default: return 0;
  }
}

int32_t l_express(YyHandle handle, int kind, va_list args) {
  if (handle == YY_ALWAYS_TRUE) return 1;
  if (is_constant_handle(handle)) return 0;
  Evaluation e(handle, kind, args, false);
  return to_long(e.result());
}

}  // namespace

namespace yy {

char* area_alloc(EvalState* ev, size_t bytes) {
  size_t left = static_cast<size_t>(ev->strbuf + kStringAreaSize - ev->tmptr);
  if (bytes > left) {
    yy_message("Overflow of expression string buffer");
    expr_err = -1;
    return nullptr;
  }
  char* p = ev->tmptr;
  ev->tmptr += bytes;
  return p;
}

char* area_strdup(EvalState* ev, const char* text, const char* text2) {
  size_t n1 = std::strlen(text);
  size_t n2 = text2 != nullptr ? std::strlen(text2) : 0;
  char* p = area_alloc(ev, n1 + n2 + 1);
  if (p == nullptr) return nullptr;
  std::memcpy(p, text, n1);
  if (n2 > 0) std::memcpy(p + n1, text2, n2);
  p[n1 + n2] = '\0';
  return p;
}

}  // namespace yy

char* yy_string_area_copy(const char* bytes, size_t n) {
  if (running == nullptr || running->strbuf == nullptr) {
    yy_message("Overflow of expression string buffer");
    expr_err = -1;
    return nullptr;
  }
  char* p = yy::area_alloc(running, n + 1);
  if (p == nullptr) return nullptr;
  if (n > 0) std::memcpy(p, bytes, n);
  p[n] = '\0';
  return p;
}

size_t yy_string_area_left() {
  if (running == nullptr || running->strbuf == nullptr) return 0;
  return static_cast<size_t>(running->strbuf + yy::kStringAreaSize - running->tmptr);
}

namespace yy {

// A variable's value from the get callback; a result the callback left
// without a usable type or text counts as the integer 0.
void get_variable(YyValue* out, const YyValue* name) {
  set_int(out, 0);
  if (get_func == nullptr) {
    yy_message("Unknown symbol '%s' in expression: value 0 assumed", name->string);
    expr_err = -1;
    return;
  }
  const uint32_t sets = binary_length_sets;
  get_func(out, name);
  if (out->type != YY_INTEGER && out->type != YY_REAL && out->type != YY_STRING) set_int(out, 0);
  if (out->type == YY_STRING && out->string == nullptr) set_string(out, const_cast<char*>(""));
  if (out->type == YY_STRING && sets != binary_length_sets && binary_length > 0) {
    declared_string = out->string;
    declared_length = static_cast<size_t>(binary_length);
  }
}

void assign_variable(const YyValue* target, const YyValue* value) {
  if (assign_func == nullptr) {
    yy_message("Unknown symbol '%s' in assignment expression", target->string);
    expr_err = -1;
    return;
  }
  assign_func(target, value);
}

namespace {
void get_extreme(YyGetFunc func, YyValue* out, const YyValue* name) {
  set_int(out, 0);
  if (func == nullptr) return;
  func(out, name);
  if (out->type != YY_INTEGER && out->type != YY_REAL && out->type != YY_STRING) set_int(out, 0);
  if (out->type == YY_STRING && out->string == nullptr) set_string(out, const_cast<char*>(""));
}
}  // namespace

void get_fmin(YyValue* out, const YyValue* name) { get_extreme(fmin_func, out, name); }
void get_fmax(YyValue* out, const YyValue* name) { get_extreme(fmax_func, out, name); }

}  // namespace yy

// ---- Entry points ---------------------------------------------------------------

int32_t yy_l_express(YyHandle handle, int kind, ...) {
  va_list args;
  va_start(args, kind);
  int32_t r = l_express(handle, kind, args);
  va_end(args);
  return r;
}

int yy_b_express(YyHandle handle, int kind, ...) {
  va_list args;
  va_start(args, kind);
  int32_t r = l_express(handle, kind, args);
  va_end(args);
  return r != 0 ? 1 : 0;
}

double yy_d_express(YyHandle handle, int kind, ...) {
  if (handle == YY_ALWAYS_TRUE) return 1.0;
  if (is_constant_handle(handle)) return 0.0;
  va_list args;
  va_start(args, kind);
  Evaluation e(handle, kind, args, true);
  va_end(args);
  const YyValue& v = e.result();
  switch (v.type) {
    case YY_INTEGER: return v.integer;
    case YY_REAL: return v.real;
    case YY_STRING: return kelo_atof(result_string(v));
    default: return 0.0;
  }
}

int yy_s_express(YyHandle handle, char* buffer, size_t size, int kind, ...) {
  auto put = [&](const char* text) {
    if (size > 0) std::snprintf(buffer, size, "%s", text);
  };
  if (handle == YY_ALWAYS_TRUE) {
    put("1");
    return YY_INTEGER;
  }
  if (is_constant_handle(handle)) {
    put("0");
    return YY_INTEGER;
  }
  va_list args;
  va_start(args, kind);
  Evaluation e(handle, kind, args, false);
  va_end(args);
  const YyValue& v = e.result();
  char text[AL_NUMTEXT_SIZE];
  switch (v.type) {
    case YY_INTEGER: put(ltos(v.integer, text)); return YY_INTEGER;
    case YY_REAL:
      f_format(v.real, text, sizeof text, 6);
      put(text);
      return YY_REAL;
    case YY_STRING: {
      const char* s = result_string(v);
      if (binary_length > 0) {
        size_t n = static_cast<size_t>(binary_length);
        if (n > size) n = size;
        // A result in the string area is never read past the area's end,
        // a constant of the program never past its terminator. Any other
        // string ($$, a variable's value from the get callback) is read up
        // to its own terminator only, as nothing says its buffer is longer;
        // unless the callback declared the value's binary length while
        // handing it over, which then is its length.
        size_t room = e.area_bytes_from(s);
        if (room == SIZE_MAX) room = constant_bytes(handle, s);
        if (room == SIZE_MAX) room = s == declared_string ? declared_length : strnlen(s, n) + 1;
        if (n > room) n = room;
        std::memcpy(buffer, s, n);
      } else {
        put(s);
      }
      return YY_STRING;
    }
    default: put(""); return 0;
  }
}

void yy_set_binary_length(int32_t length) {
  if (length < 0) {
    yy_message("negative length in yy_set_binary_length()");
    length = 0;
  }
  binary_length = length;
  binary_length_sets++;
}

void yy_reset_binary_length() { binary_length = 0; }

// ---- Extremes of range expressions ----------------------------------------------

namespace {

// Walks $$ in [lo, hi][lo, hi]... of constants of the given code and narrows
// [*lower, *upper] to the ranges' hull within it; false for any other form.
bool range_hull(YyHandle handle, int32_t constant, double* lower, double* upper) {
  if (is_constant_handle(handle)) return false;
  const YyToken* t = reinterpret_cast<const YyToken*>(handle);
  if (t[0].code != YY_TOK_DOLLAR || t[1].code != YY_TOK_IN) return false;
  t += 2;
  int ranges = 0;
  bool any = false;
  double lo_min = 0;
  double hi_max = 0;
  while (t->code == YY_TOK_LBRACKET) {
    const int32_t shape[5] = {YY_TOK_LBRACKET, constant, YY_TOK_COMMA, constant, YY_TOK_RBRACKET};
    for (int i = 0; i < 5; i++) {
      // Stops at the end record, which matches none of the shape's codes.
      if (t[i].code != shape[i]) return false;
    }
    double lo = constant == YY_TOK_INTEGER ? t[1].value.integer : t[1].value.real;
    double hi = constant == YY_TOK_INTEGER ? t[3].value.integer : t[3].value.real;
    if (lo < *lower) lo = *lower;
    if (hi > *upper) hi = *upper;
    if (lo <= hi) {
      lo_min = any && lo_min < lo ? lo_min : lo;
      hi_max = any && hi_max > hi ? hi_max : hi;
      any = true;
    }
    ranges++;
    t += 5;
  }
  if (t->code != YY_TOK_END || ranges == 0) return false;
  if (any) {
    *lower = lo_min;
    *upper = hi_max;
  }
  return true;
}

}  // namespace

int32_t yy_get_l_extreme(YyHandle handle, int minimum, int32_t lower, int32_t upper, int digits) {
  double lo = lower;
  double hi = upper;
  if (range_hull(handle, YY_TOK_INTEGER, &lo, &hi)) {
    lower = static_cast<int32_t>(lo);
    upper = static_cast<int32_t>(hi);
    if (digits >= 1 && digits <= 9) {
      int32_t limit = 9;
      for (int i = 1; i < digits; i++) limit = limit * 10 + 9;
      if (lower < -limit) lower = -limit;
      if (upper > limit) upper = limit;
    }
  }
  return minimum ? lower : upper;
}

double yy_get_d_extreme(YyHandle handle, int minimum, double lower, double upper, int digits, int decimals) {
  if (range_hull(handle, YY_TOK_REAL, &lower, &upper)) {
    // digits nines before the point and decimals nines after it, within the
    // 15 digits a double holds.
    if (digits >= 1 && digits <= 15) {
      if (decimals < 0) decimals = 0;
      if (digits + decimals > 15) decimals = 15 - digits;
      double limit = std::pow(10.0, digits) - std::pow(10.0, -decimals);
      if (lower < -limit) lower = -limit;
      if (upper > limit) upper = limit;
    }
  }
  return minimum ? lower : upper;
}

// ---- Callbacks and messages ---------------------------------------------------------

void yy_set_setid_getid(YyAssignFunc assign, YyGetFunc get, YyGetFunc fmin, YyGetFunc fmax) {
  if (assign != nullptr) assign_func = assign;
  if (get != nullptr) get_func = get;
  if (fmin != nullptr) fmin_func = fmin;
  if (fmax != nullptr) fmax_func = fmax;
}

void yy_get_setid_getid(YyAssignFunc* assign, YyGetFunc* get) {
  if (assign != nullptr) *assign = assign_func;
  if (get != nullptr) *get = get_func;
}

YyMessageFunc yy_set_message_func(YyMessageFunc func) {
  YyMessageFunc previous = message_func;
  message_func = func;
  return previous;
}

void yy_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  if (message_func != nullptr) {
    message_func(text.c_str());
  } else {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
  }
}

void e_error(const char* op, YyValue* result) {
  yy_message("Incompatible types in expression with operator '%s'", op);
  yy::set_int(result, 0);
  expr_err = -1;
}

// ---- Formulas of one integer ----------------------------------------------------------

int yy_formula_eval(YyHandle handle, int32_t x, int32_t* result) {
  if (handle == YY_NO_EXPRESSION) {
    if (result != nullptr) *result = 0;
    return -1;
  }
  int saved = expr_err;
  expr_err = 0;
  int32_t value = yy_l_express(handle, YY_INTEGER, x);
  bool failed = expr_err != 0;
  expr_err = failed ? -1 : saved;
  if (result != nullptr) *result = value;
  return failed ? -1 : 0;
}
