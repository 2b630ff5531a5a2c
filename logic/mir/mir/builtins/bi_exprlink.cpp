// Links of the expression library to the running process: the set-id,
// get-id, minimum and maximum callbacks, and the switches of name lookup and
// string reading.
#include "logic/mir/mir/builtins/bi_exprlink.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/yy_1/yy_expr.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace symflags;

// Connects the expression evaluator to the variables of the running process. Once
// expr_links_install has registered the four callbacks, each of them resolves its name through
// find_variable. Reading and assigning then narrow the symbol to one element with element_of,
// while the extremes work from its type and dictionary domain. Reading and the extremes fall back
// to the dictionary when no variable has the name. Failures are reported as messages, mostly with
// expr_err set to -1. The two mode switches are shared by all evaluations and stay set until
// changed.
bool debug_mode = false;
bool binary_mode = false;

// Domain types of the dictionary as the extremes need them.
enum : int {
  // These numbers are compared with the types stored in dictionary domains and columns, so they
  // cannot be renumbered here alone. A type not listed gets 0 as both extremes.
  DT_BYTE = 1,
  DT_SHORT = 2,
  DT_LONG = 3,
  DT_REAL = 4,
  DT_DOUBLE = 5,
  DT_STRING = 6,
  DT_DATE = 7,
  DT_UTC = 8,
  DT_LONG2 = 9,
  DT_ENUM = 11,
  DT_SET = 12,
  DT_MBSTRING = 14,
};

void set_long(YyValue* v, int32_t l) {
  v->type = YY_INTEGER;
  v->integer = l;
}
void set_double(YyValue* v, double d) {
  v->type = YY_REAL;
  v->real = d;
}

const char* ref_name(const YyValue* ref) { return ref->string != nullptr ? ref->string : ""; }

// The symbol of a name by the expression mode; then a table field linked to
// the process's variables.
Symbol* find_variable(const char* name) {
  Symbol* sym = nullptr;
  // Debugger mode replaces the normal lookup, it does not add to it. Without the hook the error
  // flag is set, yet the table field lookup below still runs and may find a symbol.
  if (!debug_mode) {
    sym = get_symbol(name);
  } else if (mir_hooks().debug_symbol != nullptr) {
    sym = mir_hooks().debug_symbol(name);
  } else {
    yy_message("Debugger name lookup not available for '%s'", name);
    expr_err = -1;
  }
  if (sym == nullptr && mir_hooks().field_symbol != nullptr) sym = mir_hooks().field_symbol(name);
  return sym;
}

enum ElementResult { ELEMENT_OK, ELEMENT_SUBSCRIPTS, ELEMENT_BOUNDS, ELEMENT_ZERO };

// The variable or the element the reference names: with k subscripts, k is
// the variable's dimension count (a string counts its own, whose index is
// the first character; the length given after ";" is -1 for the full
// length); a plain string may also be named whole.
ElementResult element_of(const YyValue* ref, Symbol* sym, Symbol* tmp, Symbol** out) {
  // Clamps the count to 0 to 5, which also keeps the index array below within bounds: five indices
  // and a length use six of its eight slots.
  const int k = ref->nr_subscripts < 0 ? 0 : ref->nr_subscripts > 5 ? 5 : ref->nr_subscripts;
  const bool array = (sym->flags & ARRAY) != 0;
  const bool string = (sym->flags & STRING) != 0;
  const int dims = array ? sym->ndims : string ? 1 : 0;
  // The second condition lets a plain string be named whole; a string array needs all its
  // subscripts, including the character position.
  if (k != dims && !(k == 0 && string && !array)) return ELEMENT_SUBSCRIPTS;
  if (sym_zero_pointer(sym)) return ELEMENT_ZERO;
  if (k == 0) {
    *out = sym;
    return ELEMENT_OK;
  }
  int32_t indices[8] = {};
  // The character position is written last in the reference but goes first here. For subscripts 2,
  // 3 on a string array with k = 2, indices become 3, 2 and then the length from subscripts[2].
  // With k = 5 no slot is left for a length, so the declared one is used.
  if (string) {
    // set_point's order: character position, the array indices, the length.
    indices[0] = ref->subscripts[k - 1];
    for (int i = 1; i < k; ++i) indices[i] = ref->subscripts[i - 1];
    const int32_t length = k < 5 ? ref->subscripts[k] : -1;
    indices[k] = length < 0 ? sym->length : length;
  } else {
    for (int i = 0; i < k; ++i) indices[i] = ref->subscripts[i];
  }
  *tmp = Symbol{};
  // On success the result points at the caller's tmp, which must therefore live as long as the
  // element is used.
  if (set_point(tmp, sym, indices) != 0) return ELEMENT_BOUNDS;
  *out = tmp;
  return ELEMENT_OK;
}

// Reports an element failure as the evaluator's message; true when it was
// one.
bool element_failed(ElementResult r, const char* name) {
  switch (r) {
    case ELEMENT_OK: return false;
    case ELEMENT_SUBSCRIPTS:
      yy_message("Bad number of subscripts for variable '%s'", name);
      expr_err = -1;
      return true;
    case ELEMENT_BOUNDS:
      yy_message("Array bound error for variable '%s'", name);
      expr_err = -1;
      return true;
    // Unlike the other failures, a zero pointer leaves expr_err alone; the caller only stops with
    // its message.
    case ELEMENT_ZERO: yy_message("Zero pointer: name '%s'", name); return true;
  }
  return true;
}

void assign_id(const YyValue* target, const YyValue* value) {
  const char* name = ref_name(target);
  Symbol* sym = find_variable(name);
  if (sym == nullptr) {
    yy_message("Unknown symbol '%s' in assignment expression", name);
    expr_err = -1;
    return;
  }
  Symbol tmp{};
  Symbol* el = nullptr;
  if (element_failed(element_of(target, sym, &tmp, &el), name)) return;
  // The type of the value, not of the variable, picks the put function. A null string is assigned
  // as empty text, and any other type assigns nothing.
  switch (value->type) {
    case YY_INTEGER: put_lval(el, value->integer); break;
    case YY_REAL: put_dval(el, value->real); break;
    case YY_STRING: put_sval(el, value->string != nullptr ? value->string : "", -1); break;
    default: break;
  }
}

// "domain.constant": the text before the last full stop (then the one
// before it, ...) as an enumeration or set domain, the rest as one of its
// constants; true with a non-zero value.
bool domain_constant(const char* name, int32_t* value) {
  std::string text = name;
  // For "a.b.c" this tries domain "a.b" with constant "c", then domain "a" with constant "b.c".
  // The dot > 0 test rules out an empty domain name and keeps dot - 1 from wrapping.
  for (size_t dot = text.rfind('.'); dot != std::string::npos && dot > 0; dot = text.rfind('.', dot - 1)) {
    const std::string domain_name = text.substr(0, dot);
    const dd_domain* domain = dddomain_with_read(domain_name.c_str());
    if (domain == nullptr || (domain->type != DT_ENUM && domain->type != DT_SET)) continue;
    const uint32_t v = enum_keyw_const(domain, text.c_str() + dot + 1);
    // Zero means not found, so the search moves on to the next full stop to the left.
    if (v != 0) {
      *value = static_cast<int32_t>(v);
      return true;
    }
  }
  return false;
}

void text_value(YyValue* out, Symbol* el) {
  out->type = YY_STRING;
  if (binary_mode) {
    char* address = nullptr;
    int32_t size = 0;
    // A failed lookup becomes a zero-length string, so the result keeps its string type.
    if (get_adrs_and_size(el, &address, &size) != 0 || size < 0) size = 0;
    out->string = yy_string_area_copy(address, static_cast<size_t>(size));
    // The length is handed over separately because raw bytes may contain zeros; it is set only
    // when the copy succeeded.
    if (out->string != nullptr) yy_set_binary_length(size);
    return;
  }
  char* text = nullptr;
  int32_t length = 0;
  if (get_sval(el, &text, &length, 0) != 0 || text == nullptr) length = 0;
  out->string = yy_string_area_copy(text, static_cast<size_t>(length < 0 ? 0 : strnlen(text, static_cast<size_t>(length))));
}

void get_id(YyValue* out, const YyValue* ref) {
  const char* name = ref_name(ref);
  // Preset so that every early return below leaves a valid integer 0.
  set_long(out, 0);
  Symbol* sym = find_variable(name);
  if (sym == nullptr) {
    int32_t v = 0;
    // Constants are tried only after the variable lookup failed, so a variable or table field of
    // the same name wins. A reference with subscripts can never be a constant.
    if (ref->nr_subscripts == 0 && domain_constant(name, &v)) {
      set_long(out, v);
      return;
    }
    yy_message("Unknown symbol '%s' in expression: value 0 assumed", name);
    expr_err = -1;
    return;
  }
  Symbol tmp{};
  Symbol* el = nullptr;
  if (element_failed(element_of(ref, sym, &tmp, &el), name)) return;
  // Masking POINTER makes a pointer read like the type it points to.
  switch (sym_kind(el) & ~POINTER) {
    case LONG: set_long(out, get_lval(el)); break;
    case DOUBLE: set_double(out, get_dval(el)); break;
    default: text_value(out, el); break;
  }
}

// ---- Minimum and maximum --------------------------------------------------

// The smallest or largest character, repeated over length bytes.
void text_extreme(YyValue* out, uint32_t character, int32_t length, char case_rule) {
  // The case rule is applied to the single character before it is repeated, so the whole result
  // obeys it.
  if (case_rule == 'l') character = VSSwc_tolower(character);
  if (case_rule == 'u') character = VSSwc_toupper(character);
  size_t room = yy_string_area_left();
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  // With no room left the result is the integer 0 instead of a string. This test also protects
  // room - 1 below from wrapping; with 10 bytes left, a length of 30 is cut to 9.
  if (room == 0) {
    set_long(out, 0);
    return;
  }
  if (n > room - 1) n = room - 1;
  std::string bytes(n, '\0');
  VSSmbs_replicate(bytes.data(), character, static_cast<int>(n));
  out->type = YY_STRING;
  out->string = yy_string_area_copy(bytes.data(), n);
}

void extreme(YyValue* out, const YyValue* ref, bool minimum) {
  set_long(out, 0);
  std::string name = ref_name(ref);
  // An empty name stands for the current form field. If there is none, the result is -1 and
  // expr_err stays unchanged, unlike for an unknown name.
  if (name.empty()) {
    char field[256] = "";
    if (mir_hooks().current_field == nullptr || mir_hooks().current_field(field, sizeof field) != 0 || field[0] == '\0') {
      vm_display(2, "get_minsym: No current form or field");
      set_long(out, -1);
      return;
    }
    name = field;
  }
  int type = 0;
  int32_t length = 0;
  const dd_domain* domain = nullptr;
  if (Symbol* sym = find_variable(name.c_str())) {
    // Only a name with a full stop can be a table column. A column's domain then overrides the
    // column's own type and supplies range, digits and case rule; otherwise the symbol's flags
    // decide.
    const dd_column* column = name.find('.') != std::string::npos ? ddcolumn(name.c_str()) : nullptr;
    if (column != nullptr) {
      domain = column->domain;
      type = domain != nullptr ? domain->type : column->type;
    } else if (sym->flags & STRING) {
      type = (sym->flags & VSS_STRING) ? DT_MBSTRING : DT_STRING;
    } else if (sym->flags & DOUBLE) {
      type = DT_DOUBLE;
    } else if (sym->flags & LONG) {
      type = DT_LONG;
    }
    // The length comes from the variable even when a domain was found; a symbol that is not a
    // string gets 0.
    length = (sym->flags & STRING) ? sym->length : 0;
  } else if ((domain = dddomain_with_read(name.c_str())) != nullptr) {
    type = domain->type;
    length = domain->length;
  } else {
    yy_message("Unknown symbol '%s' in expression: value 0 assumed", name.c_str());
    expr_err = -1;
    return;
  }
  // Without a domain there is no range, and only the type's own limits passed below apply.
  const YyHandle range = domain != nullptr ? domain->range : YY_NO_EXPRESSION;
  const int digits = domain != nullptr ? domain->digv : 0;
  const int decimals = domain != nullptr ? domain->diga : 0;
  const char case_rule = domain != nullptr ? domain->convert : 0;
  const int m = minimum ? 1 : 0;
  switch (type) {
    case DT_BYTE: set_long(out, yy_get_l_extreme(range, m, 0, 127, digits)); break;
    case DT_SHORT: set_long(out, yy_get_l_extreme(range, m, -32768, 32767, digits)); break;
    case DT_LONG:
    case DT_LONG2: set_long(out, yy_get_l_extreme(range, m, INT32_MIN, INT32_MAX, digits)); break;
    case DT_REAL:
      set_double(out, yy_get_d_extreme(range, m, -9.999999999999e31, 9.999999999999e31, digits, decimals));
      break;
    case DT_DOUBLE:
      set_double(out, yy_get_d_extreme(range, m, -9.999999999999e75, 9.999999999999e75, digits, decimals));
      break;
    case DT_STRING: {
      uint32_t c = minimum ? VSS_1B_fmin() : VSS_1B_fmax();
      // A zero from the single-byte lookup means no such character, so the general extreme is used
      // instead.
      if (c == 0) c = minimum ? VSSfmin() : VSSfmax();
      text_extreme(out, c, length, case_rule);
      break;
    }
    case DT_MBSTRING: text_extreme(out, minimum ? VSSfmin() : VSSfmax(), length, case_rule); break;
    case DT_DATE: set_long(out, minimum ? 0 : EXPR_LAST_DAY_NUMBER); break;
    case DT_UTC: set_long(out, minimum ? 0 : INT32_MAX); break;
    case DT_ENUM:
    case DT_SET: {
      uint32_t lo = 0, hi = 0;
      if (domain != nullptr) get_enum_minmax(domain, &lo, &hi);
      // The cap is applied while the value is still unsigned, so the cast cannot turn negative: a
      // set maximum of 0xFFFFFFFF becomes INT32_MAX, and an enumeration maximum of 200 becomes
      // 127. Without a domain both extremes are 0.
      const uint32_t bound = type == DT_ENUM ? 127u : static_cast<uint32_t>(INT32_MAX);
      uint32_t v = minimum ? lo : hi;
      set_long(out, static_cast<int32_t>(v > bound ? bound : v));
      break;
    }
    default: set_long(out, 0); break;
  }
}

void min_id(YyValue* out, const YyValue* ref) { extreme(out, ref, true); }
void max_id(YyValue* out, const YyValue* ref) { extreme(out, ref, false); }

}  // namespace

// The order of arguments matters: get_id, min_id and max_id have the same signature, so the
// compiler would not notice a swap.
void expr_links_install() { yy_set_setid_getid(assign_id, get_id, min_id, max_id); }

// Leaves the string mode as it is, whereas set_original_expression_mode resets both switches.
void set_debug_expression_mode() { debug_mode = true; }

void set_original_expression_mode() {
  debug_mode = false;
  binary_mode = false;
}

// Affects only how get_id returns strings; numbers, assignments and extremes do not look at it.
void set_binary_getid_string_mode() { binary_mode = true; }
void set_normal_getid_string_mode() { binary_mode = false; }

