// Maths and rounding built-ins. Arguments are read by position and converted
// as get_lval and get_dval convert them (strings included); rounding,
// comparison, integer power and the own random generator are the base
// library's.
#include "logic/mir/mir/builtins/bi_maths.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/num/al_random.h"
#include "general/lib/al_1/num/al_editfmt.h"
#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

double darg(int k) { return get_dval(vm_arg(k)); }
int32_t larg(int k) { return get_lval(vm_arg(k)); }

int ret_d(double value) {
  ret_dval(value);
  return 1;
}
int ret_l(int32_t value) {
  ret_lval(value);
  return 1;
}

// True when a display format holds an edit-mask or currency directive: a
// '%', flags, width and precision, then '@' or 'A'.
bool has_amount_directive(const char* format) {
  for (const char* p = std::strchr(format, '%'); p; p = std::strchr(p + 1, '%')) {
    const char* q = p + 1;
    while (*q && std::strchr("-+ #0123456789.", *q)) ++q;
    if (*q == '@' || *q == 'A') return true;
  }
  return false;
}

// format.round(value, format [, mode]): the value rounded to the decimals of
// the format's amount picture; unchanged for a format without one.
int bi_format_round(int argc) {
  double value = darg(0);
  std::string format = bi_arg_text(1);
  int mode = argc >= 3 ? larg(2) : 1;
  int int_digits = 0, frac_digits = 0;
  char picture[256];
  if (has_amount_directive(format.c_str()) &&
      cnv_output_to_input_format(format.c_str(), &int_digits, &frac_digits, bi_language(), picture, sizeof picture) > 0)
    value = b_round(value, frac_digits, mode);
  return ret_d(value);
}

// edit$(value, mask): the value placed into the mask. A value the mask cannot
// hold is logged and shown to the user as a warning; the text filled with the
// overflow character is still the result.
// The text of the interpreter message MR_OVERFLOW.
constexpr const char* OVERFLOW_MESSAGE = "Overflow: format='%s' value='%s'";

int bi_edit(int) {
  std::string value = bi_arg_text(0);
  std::string mask = bi_arg_text(1);
  std::string out(mask.size() + 1, '\0');
  if (str_edit(value.c_str(), mask.c_str(), out.data()) == nullptr) {
    log_mesg(__FILE__, __LINE__, "edit$", LOG_WARNING, OVERFLOW_MESSAGE, mask.c_str(), value.c_str());
    vm_display(2, OVERFLOW_MESSAGE, mask.c_str(), value.c_str());
  }
  return bi_text_result(out.c_str(), static_cast<int32_t>(std::strlen(out.c_str())), "edit$");
}

int bi_halfadj(int) { return ret_d(halfadj(darg(0), larg(1))); }
int bi_round(int) { return ret_d(b_round(darg(0), larg(1), larg(2))); }
int bi_double_cmp(int) { return ret_l(double_cmp(darg(0), darg(1), darg(2))); }

// abs: a double stays a double, anything else is a long.
int bi_abs(int) {
  Symbol* sym = vm_arg(0);
  if (sym->flags & symflags::DOUBLE) return ret_d(std::fabs(get_dval(sym)));
  uint32_t v = static_cast<uint32_t>(get_lval(sym));
  return ret_l(static_cast<int32_t>(static_cast<int32_t>(v) < 0 ? 0u - v : v));
}

// str$: the value as the value access formats it.
int bi_str(int) {
  char* text = nullptr;
  int32_t length = 0;
  get_sval(vm_arg(0), &text, &length, 0);
  s_assign_top(text, length);
  return 3;
}

// int: a double is moved 1e-7 away from zero and truncated.
int bi_int(int) {
  Symbol* sym = vm_arg(0);
  if (!(sym->flags & symflags::DOUBLE)) return ret_l(get_lval(sym));
  double d = get_dval(sym);
  return ret_l(vm_dtol(d < 0 ? d - 1e-7 : d + 1e-7));
}
int bi_lval(int) { return ret_l(larg(0)); }
int bi_val(int) { return ret_d(darg(0)); }

int bi_cos(int) { return ret_d(std::cos(darg(0))); }
int bi_sin(int) { return ret_d(std::sin(darg(0))); }
int bi_tan(int) { return ret_d(std::tan(darg(0))); }
int bi_acos(int) { return ret_d(std::acos(darg(0))); }
int bi_asin(int) { return ret_d(std::asin(darg(0))); }
int bi_atan(int) { return ret_d(std::atan2(darg(0), 1.0)); }
int bi_atan2(int) { return ret_d(std::atan2(darg(0), darg(1))); }
int bi_cosh(int) { return ret_d(std::cosh(darg(0))); }
int bi_sinh(int) { return ret_d(std::sinh(darg(0))); }
int bi_tanh(int) { return ret_d(std::tanh(darg(0))); }
int bi_exp(int) { return ret_d(std::exp(darg(0))); }
int bi_log(int) { return ret_d(std::log(darg(0))); }
int bi_log10(int) { return ret_d(std::log10(darg(0))); }
int bi_sqrt(int) { return ret_d(std::sqrt(darg(0))); }
int bi_pow(int) { return ret_d(std::pow(darg(0), darg(1))); }

int bi_lpow(int) {
  int32_t x = larg(0), y = larg(1);
  // lpow fails only for a negative exponent; -1 is also the true value of
  // an odd power of -1, which is no error.
  int32_t r = lpow(x, y);
  if (y < 0) mul_kvs_error("Error in lpow(%d, %d)\n", static_cast<int>(x), static_cast<int>(y));
  return ret_l(r);
}

// max and min give the first argument when the two are equal.
int bi_max(int) {
  double a = darg(0), b = darg(1);
  return ret_d(b > a ? b : a);
}
int bi_min(int) {
  double a = darg(0), b = darg(1);
  return ret_d(b < a ? b : a);
}

int bi_random(int) { return ret_l(std::rand()); }
int bi_srand(int) {
  std::srand(static_cast<unsigned>(larg(0)));
  return 5;
}
int bi_rnd_init(int) {
  rnd_init(static_cast<uint32_t>(larg(0)));
  return 5;
}
// rnd.i: a draw masked to 15 bits; with an argument n a value below n. A
// range the generator cannot draw from (n below 1, or beyond its 27 bits)
// is refused with -1.
int bi_rnd_i(int argc) {
  if (argc < 1) return ret_l(rnd_i() & 0x7FFF);
  int32_t r = rnd_ri(larg(0));
  return ret_l(r < 0 ? -1 : r & 0x7FFF);
}

// rnd.d: a value in (0, 1], exactly 1 when the two draws are equal.
int bi_rnd_d(int) {
  int32_t a = rnd_i(), b = rnd_i();
  double lo = a < b ? a : b, hi = a < b ? b : a;
  return ret_d((lo + 1) / (hi + 1));
}

}  // namespace

const ExecBuiltin maths_builtins_rows[] = {
    {"format.round", bi_format_round}, {"edit$", bi_edit},
    {"halfadj", bi_halfadj}, {"round", bi_round},       {"double.cmp", bi_double_cmp},
    {"abs", bi_abs},         {"str$", bi_str},          {"int", bi_int},
    {"lval", bi_lval},       {"val", bi_val},           {"cos", bi_cos},
    {"sin", bi_sin},         {"tan", bi_tan},           {"acos", bi_acos},
    {"asin", bi_asin},       {"atan", bi_atan},         {"atan2", bi_atan2},
    {"cosh", bi_cosh},       {"sinh", bi_sinh},         {"tanh", bi_tanh},
    {"exp", bi_exp},         {"log", bi_log},           {"log10", bi_log10},
    {"sqrt", bi_sqrt},       {"pow", bi_pow},           {"lpow", bi_lpow},
    {"max", bi_max},         {"min", bi_min},           {"random", bi_random},
    {"srand", bi_srand},     {"rnd.init", bi_rnd_init}, {"rnd.i", bi_rnd_i},
    {"rnd.d", bi_rnd_d},
};
const ExecBuiltinTable maths_builtins = maths_builtins_rows;
