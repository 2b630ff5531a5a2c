// Actions of the application-language grammar for declarations, function
// heads and bodies, directives and labels: they fill the symbol table and
// open and close the functions' code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_parse_int.h"
#include "logic/kic/kic_scan.h"
#include "logic/kic/kic_scan_int.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/kic_switch.h"
#include "logic/kic/kic_symbol.h"
#include "logic/kic/kic_typecheck.h"
#include "logic/mir/mir/obj/kobj_code.h"

namespace kicparse {

// ---- Declarations -----------------------------------------------------------------------

void set_storage(int kind) {
  // Starts each declaration afresh. add_type then adds the type to the accumulator, and
  // declared_name copies it into every name of the declaration.
  Accumulator& a = ps().acc;
  a = Accumulator{};
  if (kind == K_EXTERN) a.flags = KIC_EXTERN;
  if (kind == K_STATIC) a.flags = KIC_STATIC;
  if (kind == K_GLOBAL) {
    a.flags = KIC_GLOBAL;
    // The flag stays set after the message, so the declaration goes on as GLOBAL.
    if (!kic_file()) report_error("GLOBAL only expected in system header.");
  }
}

void add_type(int kind, kic_symbol* name) {
  Accumulator& a = ps().acc;
  // Set for VOID too, which adds no type bit of its own.
  a.flags |= kDeclType;
  switch (kind) {
    case K_VOID: break;
    case K_DIM:
    case K_DOUBLE: a.flags |= KIC_DOUBLE; break;
    case K_LONG: a.flags |= KIC_LONG; break;
    case K_STRING: a.flags |= KIC_STRING; break;
    case K_BSET: a.flags |= KIC_ENUM | KIC_BITSET; break;
    // A table name is declared as an external long; declared_name checks its spelling and reads
    // its definition.
    case K_TABLE: a.flags |= KIC_TABLE | KIC_EXTERN | KIC_LONG; break;
    case K_DOMAIN:
      if (name) {
        // First use of this name as a domain: it moves to the global scope. Its kind changes if
        // attaching succeeds, so after a failure the next use tries again.
        if (name->kind != KIC_DOMAIN_NAME) {
          name->scope = nullptr;
          if (attach_domain(name)) name->kind = KIC_DOMAIN_NAME;
          note_where_used(name->name, KIC_WU_DOMAIN);
        }
        // Takes over just the type bits. KIC_DOMA tells dims_end and func_name that a domain was
        // given, and it is removed before the flags are stored.
        a.flags |= (name->flags & (kTypes | KIC_COMBINED)) | KIC_DOMA;
        a.domain = name->domain;
        // The domain's length becomes the first dimension of a string in dims_end.
        a.domain_length = name->dims[0];
      }
      break;
    case K_EXTENDED_SYMBOL:
      a.flags |= KIC_EXT_SYM;
      if (name) {
        name->kind = KIC_EXTENDED_SYMBOL;
        a.extended = name->name;
        a.domain = name->domain;
      }
      break;
    default: break;
  }
}

// Stops next_token from swapping the new name for a local variable or taking it for a call;
// declared_name switches this off again.
void decl_start() { ps().declaring = true; }

void declared_name(kic_symbol* s) {
  ParserState& p = ps();
  p.declaring = false;
  p.dims.clear();
  p.dims_error = false;
  kic_symbol* scope = kic_state.current_scope;
  const Accumulator& a = p.acc;
  if (!s) return;
  // The scanner may hand over a symbol of another scope or kind. That one must stay as it is, so
  // the declaration gets its own symbol in the current scope.
  if (s->scope != scope || s->kind != KIC_IDENTIFIER) s = new_symbol(scope, s->name, 0, KIC_IDENTIFIER);
  if (s->declared) {
    if (a.flags & KIC_EXTERN) {
      // The repeated extern is read into a separate symbol, so the first declaration is not
      // overwritten before the two are compared.
      p.earlier_declaration = s;  // compared with the new one at the declarator's end
      s = new_loose_symbol(s->name, 0, KIC_IDENTIFIER);
      s->scope = scope;
    } else {
      report_error("'%s' already declared at %s(%d).", s->name, s->source ? s->source : "", s->line);
      // After the message the rest of the declarator still needs a symbol to fill, and the first
      // declaration must keep its data.
      s = new_loose_symbol(s->name, 0, KIC_IDENTIFIER);
      s->scope = scope;
    }
  }
  if (a.flags & KIC_TABLE) {
    const KicDictionary* d = kic_dictionary();
    // The name is "t" and eight more characters. For "tabcde123" the dictionary is asked for
    // "abcde123".
    if (std::strlen(s->name) != 9 || s->name[0] != 't')
      report_error("Illegal Table name '%s'; syntax: tppmmmxxx.", s->name);
    else if (d && d->read_table && d->read_table(s->name + 1) != 0)
      report_error("Can't read dd for table '%s'.", s->name);
    note_where_used(s->name + (s->name[0] == 't' ? 1 : 0), KIC_WU_TABLE);
  }
  // A local variable may hide an ordinary global one, but not one declared GLOBAL.
  if (scope != nullptr) {
    for (kic_symbol* g = first_symbol(s->name); g; g = g->next_same_name)
      if (g->scope == nullptr && (g->flags & KIC_GLOBAL) && g->declared && g->kind == KIC_IDENTIFIER)
        report_error("Built in variable '%s' is already declared.", s->name);
  }
  s->flags = a.flags;
  s->domain = a.domain;
  // dims_end fills this in once the subscripts have been read.
  s->dim_count = 0;
  s->declared = 1;
  s->source = kic_state.source_name;
  s->line = static_cast<uint16_t>(kic_state.line);
  p.decl = s;
}

void dim_value(const Cell* v) {
  ParserState& p = ps();
  kic_symbol* s = p.decl;
  // A reference argument takes its size from the caller's variable, so its subscripts must be
  // empty; elsewhere an empty subscript is an error.
  const bool reference = s && (s->flags & KIC_REF_ARG);
  int32_t size = 1;
  if (!v) {
    if (!reference) report_error("Empty subscript size not allowed.");
  } else {
    uint32_t value = 0;
    if (!((v->type & KIC_CONSTANT) && base_type(v->type) == KIC_LONG && constant_at(v->pos, &value))) {
      report_error("Only constants allowed for subscript.");
      // Set to 1 so that the same subscript does not also bring the message about '0'.
      value = 1;
    }
    // The size is used at compile time, so the code that pushes it is taken back out of the
    // function.
    take_code(v->pos);
    if (reference) report_error("Use empty subscript () for reference argument.");
    if (value == 0) report_error("Subscript '0' not allowed.");
    size = static_cast<int32_t>(value);
  }
  if (p.dims.size() >= 4) {
    // One message per declarator: a fifth and a sixth subscript are reported together and neither
    // is stored.
    if (!p.dims_error) report_error("'%s' Max. 4 subscript allowed.", s ? s->name : "");
    p.dims_error = true;
    return;
  }
  p.dims.push_back(size);
}

void dims_end(bool present) {
  ParserState& p = ps();
  kic_symbol* s = p.decl;
  if (!s) return;
  // For strings the first size is the length. s(20) gets {20} and is no array, s(20,5) gets {20,5}
  // and is one, a bare string gets {1}. With a domain of length 30, s(5) becomes {30,5}. A long
  // l(3) gets {3} and is an array.
  const bool string = (s->flags & KIC_STRING) != 0;
  const bool domain_string = string && (s->flags & KIC_DOMA) && p.acc.domain_length > 0;
  std::vector<int32_t> sizes;
  if (domain_string) sizes.push_back(p.acc.domain_length);
  if (!present) {
    if (string && !domain_string) sizes.push_back(1);
  } else {
    for (int32_t d : p.dims)
      if (sizes.size() < 4) sizes.push_back(d);
  }
  s->dim_count = static_cast<uint16_t>(sizes.size());
  // Unused sizes are set to 0, so declarator_end can compare all four.
  for (size_t i = 0; i < 4; ++i) s->dims[i] = i < sizes.size() ? sizes[i] : 0;
  if (present && !string) s->flags |= KIC_ARRAY;
  if (string && s->dim_count > 1) s->flags |= KIC_ARRAY | KIC_FIXED;
}

void string_attrs(int which) {
  kic_symbol* s = ps().decl;
  if (!s) return;
  // `which` indexes both tables, so it must lie between 0 and 7 and the two must keep the same
  // order.
  static const char* const kNames[] = {"",
                                       "'FIXED' only allowed for strings.",
                                       "",
                                       "'MULTIBYTE' only allowed for strings.",
                                       "'MULTIBYTE BASED' only allowed for strings.",
                                       "'BASED MULTIBYTE' only allowed for strings.",
                                       "'MULTIBYTE FIXED' only allowed for strings.",
                                       "'FIXED MULTIBYTE' only allowed for strings."};
  static const uint32_t kFlags[] = {0, KIC_FIXED, KIC_BASED, KIC_VSS_STRING, uint32_t{KIC_VSS_STRING} | KIC_BASED,
                                    uint32_t{KIC_VSS_STRING} | KIC_BASED, uint32_t{KIC_VSS_STRING} | KIC_FIXED,
                                    uint32_t{KIC_VSS_STRING} | KIC_FIXED};
  // BASED alone is let through for other types; declarator_end then demands an array.
  if (which != 2 && !(s->flags & KIC_STRING)) report_error("%s", kNames[which]);
  s->flags |= kFlags[which];
}

void declarator_end() {
  ParserState& p = ps();
  kic_symbol* s = p.decl;
  p.decl = nullptr;
  if (!s) return;
  // Relies on dims_end having run, since that sets KIC_ARRAY. A based string is also made fixed.
  if (s->flags & KIC_BASED) {
    if (s->flags & KIC_STRING)
      s->flags |= KIC_FIXED;
    else if (!(s->flags & KIC_ARRAY))
      report_error("BASED variable should be an array.");
  }
  // Has done its work in dims_end. Stored flags never carry it, so that later comparisons are not
  // upset by it.
  s->flags &= ~static_cast<uint32_t>(KIC_DOMA);
  if (p.acc.extended) s->description = p.acc.extended;
  kic_symbol* earlier = p.earlier_declaration;
  // Cleared at once, or the next name in the declaration would be compared with this one's
  // predecessor.
  p.earlier_declaration = nullptr;
  if (earlier) {
    // an extern declared again: it must say the same
    bool differs = (earlier->flags & kTypes) != (s->flags & kTypes) || earlier->dim_count != s->dim_count ||
                   earlier->domain != s->domain;
    for (int i = 0; !differs && i < 4; ++i) differs = earlier->dims[i] != s->dims[i];
    if (differs)
      report_error("External '%s' differs from global declaration at %s(%d).", s->name,
                   earlier->source ? earlier->source : "", earlier->line);
    // The first declaration stays in force, so the repeated one is neither numbered nor
    // registered.
    return;
  }
  // At global level the variable is numbered here, unless a use has already done so; inside a
  // function it is registered as an external.
  if (s->flags & KIC_EXTERN) {
    if (scope_function())
      declare_external(s);
    else if (!s->used)
      number_variable(s);
  }
}

// ---- Function heads and bodies ----------------------------------------------------------

void function_kw() {
  ParserState& p = ps();
  // An open body cannot be continued after another head, so the compilation ends here.
  if (p.in_body && p.function) report_fatal("FUNCTION within function '%s' not expected.", p.function->name);
  p.acc = Accumulator{};
  // func_storage, return_type and add_type add to this flag. set_storage would wipe it out, since
  // it starts a new accumulator.
  p.acc.flags = KIC_FUNCTION;
  kic_state.current_scope = kic_state.global_scope;
  // While set, next_token takes unknown names as they are and does not turn them into calls.
  p.head = true;
  p.function = nullptr;
}

void func_storage(int kind) {
  Accumulator& a = ps().acc;
  if (kind == K_EXTERN) a.flags |= KIC_EXTERN;
  if (kind == K_STATIC) report_error("STATIC functions not yet implemented.");
  if (kind == K_GLOBAL) {
    a.flags |= KIC_GLOBAL;
    if (!kic_file()) report_error("GLOBAL only expected in system header.");
  }
}

void return_type(int which) {
  Accumulator& a = ps().acc;
  // No type given: the flags come out the same as for VOID.
  if (which == 0) a.flags |= kDeclType;
  if (which == 2) {
    a.optional = 1;
    if (!(a.flags & KIC_GLOBAL)) report_error("Optional return only used in system header.");
  }
}

void func_name(kic_symbol* s) {
  ParserState& p = ps();
  const Accumulator& a = p.acc;
  // Stored symbols have no KIC_DOMA, so it must go before the comparison; the domain itself is
  // compared separately.
  const uint32_t flags = a.flags & ~static_cast<uint32_t>(KIC_DOMA);
  p.known_function = false;
  if (s && s->kind == KIC_FUNCTION_NAME && s->declared) {
    // From here on the parameters are checked against the earlier head and not entered again;
    // param_name, param_end and param_close follow this flag.
    p.known_function = true;
    if (s->flags != flags) {
      report_error("Inconsistency in type of function '%s' line %s(%d)", s->name, s->source ? s->source : "",
                   s->line);
      report_error("Flags: %s  Expected %s.", flag_names(flags, 0, 1, a.optional, 0).c_str(),
                   flag_names(s->flags, s->used, s->declared, s->optional, s->from_dll).c_str());
    }
    const KicDomain* want = (a.flags & KIC_DOMA) ? a.domain : nullptr;
    if (s->domain != want) {
      report_error("Inconsistency in domain of function '%s' line %s(%d)", s->name, s->source ? s->source : "",
                   s->line);
      report_error("Domain '%s'  expected '%s'.", want && want->name ? want->name : "",
                   s->domain && s->domain->name ? s->domain->name : "");
    }
  } else {
    // A call read earlier may have made the function symbol already. It is then completed here, so
    // that the calls and the head share one symbol.
    if (!s || s->kind != KIC_FUNCTION_NAME) {
      if (s && s->declared)
        report_error("'%s' already declared at %s(%d).", s->name, s->source ? s->source : "", s->line);
      s = new_symbol(nullptr, s ? s->name : "?", flags, KIC_FUNCTION_NAME);
    }
    s->flags = flags;
    s->domain = (a.flags & KIC_DOMA) ? a.domain : nullptr;
    s->optional = a.optional;
    s->dim_count = (flags & KIC_STRING) ? 1 : 0;
    s->scope = nullptr;
    // Starts with an empty chain; param_end adds the parameters one by one.
    s->next_argument = nullptr;
  }
  p.function = s;
  // Kept aside because pass_mode overwrites the accumulator for every parameter.
  p.function_acc = a;
  // The chain starts at the function itself, so the first parameter is linked behind it like any
  // other.
  p.previous_argument = s;
  p.earlier_argument = s->next_argument;
}

void param_open() {
  function_scope_opened(ps().function);
  // declared_name enters names in the current scope, so the parameters become the function's own.
  kic_state.current_scope = ps().function;
}

void param_close(int minimum, int maximum) {
  ParserState& p = ps();
  kic_symbol* f = p.function;
  p.head = false;
  if (!f) return;
  if (p.known_function) {
    // Parameters left over mean that the new head is shorter: with three before and two now, this
    // still points at the third.
    if (p.earlier_argument)
      report_error("Inconsistent number of args function '%s' line %s(%d)", f->name, f->source ? f->source : "",
                   f->line);
    run_postponed_checks(f, minimum, maximum, false);
  } else {
    // Calls read before this head are now checked against the permitted argument counts; the last
    // argument tells a first head from a repeated one.
    run_postponed_checks(f, minimum, maximum, true);
    f->source = kic_state.source_name;
    f->line = static_cast<uint16_t>(kic_state.line);
  }
  f->declared = 1;
  // A prototype ends here; for a function with a body, body_open enters the scope again.
  kic_state.current_scope = kic_state.global_scope;
}

void pass_mode(int kind) {
  ParserState& p = ps();
  // Parameters of a GLOBAL function are GLOBAL too. It is read from the function, as the
  // accumulator is about to be cleared.
  const uint32_t global = p.function ? (p.function->flags & KIC_GLOBAL) : 0u;
  p.acc = Accumulator{};
  p.acc.flags = global;
  if (kind == K_REFERENCE) p.acc.flags |= KIC_REF_ARG;
  // A CONST parameter is passed by reference as well, so tests for KIC_REF_ARG also cover it.
  if (kind == K_CONST) p.acc.flags |= KIC_REF_ARG | KIC_CONST_ARG;
}

void param_name(kic_symbol* s) {
  ParserState& p = ps();
  // The names of a known function are already declared in its scope, and declared_name would
  // report them. A scratch symbol takes the new description instead.
  if (p.known_function) {
    // compared with the earlier argument in param_end
    kic_symbol* scratch = new_loose_symbol(s ? s->name : "?", 0, KIC_IDENTIFIER);
    scratch->scope = p.function;
    scratch->flags = p.acc.flags;
    scratch->domain = p.acc.domain;
    scratch->declared = 1;
    p.decl = scratch;
    p.dims.clear();
    p.dims_error = false;
    return;
  }
  declared_name(s);
}

void param_attrs(int which) {
  // The scratch symbol of a known function gets no string attributes, and no messages about them.
  if (!ps().known_function) string_attrs(which);
}

void where_used(kic_symbol* constant, bool is_string) {
  kic_symbol* s = ps().decl;
  if (!s || !constant) return;
  s->flags |= KIC_WHERE_USED;
  if (is_string) {
    // Stores the character's code: "A" gives 65. The cast to unsigned char keeps codes above 127
    // positive. Printable characters other than the blank start at 33, above the highest numeric
    // level of 32.
    s->where_used_kind = static_cast<uint16_t>(static_cast<unsigned char>(constant->name[0]));
    return;
  }
  const long kind = std::strtol(constant->name, nullptr, 10);
  if (kind >= 33) report_error("Where Used level of '%s' should be <= 32.", s->name);
  s->where_used_kind = static_cast<uint16_t>(kind);
}

void param_end() {
  ParserState& p = ps();
  kic_symbol* a = p.decl;
  p.decl = nullptr;
  if (!a) return;
  a->flags &= ~static_cast<uint32_t>(KIC_DOMA);
  if ((a->flags & KIC_REF_ARG) && ((a->flags & KIC_STRING) || a->dim_count > 0) && !(a->flags & KIC_STRING && a->dim_count <= 1 && false))
    if ((a->flags & KIC_STRING) || (a->flags & KIC_ARRAY)) a->flags |= KIC_BASED;
  if (p.known_function) {
    check_argument_redeclared(p.function, p.earlier_argument, a);
    // Moves in step with the new head. It becomes null when the new head has more parameters than
    // the old one, and the check is then given null.
    if (p.earlier_argument) p.earlier_argument = p.earlier_argument->next_argument;
    return;
  }
  if ((a->flags & KIC_ARRAY) && !(a->flags & KIC_REF_ARG)) report_error("Array '%s' should be call by reference.", a->name);
  // Reported arrays are chained too, so the argument count stays right.
  chain_argument(p.function, p.previous_argument, a);
  p.previous_argument = a;
}

void prototype_end() {
  ParserState& p = ps();
  // No body follows, so the function must not stay current.
  p.function = nullptr;
  p.head = false;
}

void body_open() {
  ParserState& p = ps();
  kic_symbol* f = p.function;
  if (!f) return;
  // param_close went back to the global scope, so the function's scope is entered again before any
  // statement is read.
  function_scope_opened(f);
  kic_state.current_scope = f;
  // A call before the body may have numbered the function already; that number must stay, as
  // emitted code refers to it.
  if (!f->used) number_function(f);
  p.in_body = true;
  p.referenced.clear();
  p.loops.clear();
  begin_function_body(f);
}

void body_close(const Cell& list) {
  // Jumps out of the last statement land at the end of the body's code. The other two lists are
  // dropped without a target.
  patch_jumps(list.t, code_length());
  discard_jumps(list.f);
  discard_jumps(list.c);
}

void body_end() {
  ParserState& p = ps();
  // constructs an error recovery left open end with the function
  p.cases.clear();
  p.sql.clear();
  p.loops.clear();
  p.kept.clear();
  // skip_line_after_error may have ended the body already, and in_body keeps it from being ended
  // twice.
  if (p.function && p.in_body) end_function_body(p.function);
  p.in_body = false;
  p.function = nullptr;
  kic_state.current_scope = kic_state.global_scope;
}

// ---- Directives and labels ------------------------------------------------------------------

void line_directive(bool negative, kic_symbol* number, kic_symbol* file) {
  if (!number || !file) return;
  long line = std::strtol(number->name, nullptr, 10);
  if (negative) line = -line;
  if (kic_state.options & KIC_OPT_DEBUG) {
    // LINE instructions refer to the file by its string offset, so its name is numbered when debug
    // information is wanted.
    kic_symbol* s = find_or_add_constant(file->name, KIC_STRING_CONST);
    if (!s->used) number_string(s);
  }
  // Set one lower because the number is meant for the line that follows: given 10, the position
  // becomes 9 and the next line counts as 10.
  set_source_position(file->name, static_cast<int>(line - 1));
  // Without this, next_token would write the old line back over the new position.
  ps().true_line = kic_state.line;
}

void ident_directive(kic_symbol* text) {
  if (text) add_ident(text->name);
}

void usage_block(int which) {
  std::string text;
  const bool captured = capture_description(which, &text);
  // Capturing may have moved the scanner on, so the parser's line is brought in step even when
  // nothing was captured.
  ps().true_line = kic_state.line;
  if (!captured) return;
  set_description(text.c_str(), false);
}

void label_def(kic_symbol* label) {
  if (!label) return;
  // A second definition emits nothing, and jumps to the label keep the first position.
  if (label->declared) {
    report_error("Label '%s' already defined.", label->name);
    return;
  }
  label->source = kic_state.source_name;
  label->line = static_cast<uint16_t>(kic_state.line);
  define_label(label);
  // Behind the label, so that arriving by GOTO also passes the LINE instruction.
  line_in_debug();
}

// Must run before the label's token is read, because the mode changes how the scanner takes the
// name.
void goto_mark() { set_label_mode(true); }

void goto_label(kic_symbol* label) {
  // Comes before the early returns, so that names after a faulty GOTO are read normally again.
  set_label_mode(false);
  if (!label) return;
  if (sql_id_stack(-3)) {
    report_error("GOTO not allowed in SELECT statement.");
    return;
  }
  // The first GOTO lends the label a position until label_def replaces it with that of the
  // definition.
  if (!label->source) {
    label->source = kic_state.source_name;
    label->line = static_cast<uint16_t>(kic_state.line);
  }
  emit_goto(label);
}

}  // namespace kicparse
