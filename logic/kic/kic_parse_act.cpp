// Actions of the application-language grammar: declarations and function
// heads fill the symbol table, expressions and statements emit code through
// the code generator, with pending-jump lists carried in the value cells.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_fname.h"
#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_finish.h"
#include "logic/kic/kic_parse.h"
#include "logic/kic/kic_parse_int.h"
#include "logic/kic/kic_scan.h"
#include "logic/kic/kic_scan_int.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/kic_switch.h"
#include "logic/kic/kic_symbol.h"
#include "logic/kic/kic_typecheck.h"
#include "logic/mir/mir/obj/kobj_code.h"

namespace kicparse {

namespace {

// Keyword kinds the actions are told about.
enum : int {
  K_STRING = 297, K_GLOBAL = 298, K_LONG = 299, K_DOUBLE = 300, K_TABLE = 301, K_DOMAIN = 302,
  K_DIM = 306, K_EXTERN = 309, K_BSET = 338, K_STATIC = 341, K_CONST = 344, K_REFERENCE = 334,
  K_VOID = 335, K_REPEAT = 323, K_SELECT = 351, K_UPDATE = 359, K_DELETE = 360, K_SELECTBIND = 353,
  K_WHEREBIND = 352, K_BINDINPUT = 361, K_SELECTDO = 354, K_SELECTEMPTY = 355, K_SELECTERROR = 356,
  K_SELECTEOS = 357, K_UPDATEERROR = 362, K_UPDATEEMPTY = 363, K_DELETEERROR = 364, K_DELETEEMPTY = 365,
  K_FILE = 368, K_LINE = 369, K_DATE = 370, K_TIME = 371, K_FUNCTION = 372, K_OBJECT = 373,
  K_EXTENDED = 376,
};

constexpr uint32_t kTypes = KIC_LONG | KIC_DOUBLE | KIC_STRING | KIC_ENUM | KIC_BITSET | KIC_EXT_SYM;
constexpr uint32_t kDeclType = KIC_IDENT_NAME;  // every declared type carries it

struct Accumulator {
  uint32_t flags = 0;
  const KicDomain* domain = nullptr;
  int32_t domain_length = 0;
  int optional = 0;
  const char* extended = nullptr;
};

struct CallFrame {
  kic_symbol* function;
  int count = 0;
};

struct CaseFrame {
  KicCaseSwitch sw;
  bool has_default = false;
};

struct SqlSection {
  bool present = false;
  int32_t start = -1;
  bool ended = false;
  KicJumpList end = KIC_NO_JUMPS, breaks = KIC_NO_JUMPS, continues = KIC_NO_JUMPS;
};

struct SqlBlock {
  int kind = 0;
  kic_symbol* id = nullptr;
  void* statement = nullptr;
  KicJumpList failures = KIC_NO_JUMPS;  // to the error section
  KicJumpList to_eos = KIC_NO_JUMPS, to_empty = KIC_NO_JUMPS, to_do = KIC_NO_JUMPS, success = KIC_NO_JUMPS;
  int32_t fetch = -1;
  int current = -1;  // section being compiled (0 do, 1 eos, 2 empty, 3 error)
  SqlSection sections[4];
};

struct Loop {
  bool loop;  // false: ON CASE
  int sql = -1;
};

struct ParserState {
  Accumulator acc;
  Accumulator function_acc;
  bool declaring = false;
  bool head = false;  // function head: no calls ahead, names are new
  kic_symbol* decl = nullptr;
  std::vector<int32_t> dims;
  bool dims_error = false;
  kic_symbol* function = nullptr;  // function whose head or body is compiled
  bool in_body = false;
  bool known_function = false;  // its arguments are compared, not created
  kic_symbol* previous_argument = nullptr;
  kic_symbol* earlier_argument = nullptr;
  std::set<kic_symbol*> referenced;
  std::vector<CallFrame> calls;
  std::vector<std::vector<uint8_t>> kept;
  std::vector<CaseFrame> cases;
  std::vector<SqlBlock> sql;
  std::vector<Loop> loops;
  bool main_next = false;
  int true_line = 0;        // the scanner's line after the last token read
  bool first_on_line = false;
  long token_serial = 0;    // tokens read
  long kept_serial = -1;    // a token kept after an error
};

ParserState& ps() {
  static ParserState s;
  return s;
}

kic_symbol* scope_function() {
  kic_symbol* s = kic_state.current_scope;
  return s == kic_state.global_scope ? nullptr : s;
}

kic_symbol* body_function() { return ps().in_body ? ps().function : nullptr; }

uint32_t base_type(uint32_t t) { return t & ~static_cast<uint32_t>(KIC_CONSTANT); }

bool is_array(const Cell& c) { return (c.type & KIC_STRING) ? c.dims > 1 : c.dims > 0; }

// A long constant pushed from `start` to the end of the code.
bool constant_at(int32_t start, uint32_t* value) {
  const int32_t n = code_length() - start;
  if (start < 0 || n <= 0) return false;
  const uint8_t* p = function_code() + start;
  if (n == 2 && p[0] == OP_PUSHBYTE) *value = p[1];
  else if (n == 3 && p[0] == OP_PUSHINT) *value = static_cast<uint32_t>(p[1]) << 8 | p[2];
  else if (n == 5 && p[0] == OP_PUSHLONG) *value = kobj_be32(p + 1);
  else return false;
  return true;
}

KicOperand operand(const Cell& c) { return KicOperand{c.type, c.dims, c.domain, c.sym}; }

void push_text_constant(const char* text) {
  kic_symbol* s = find_or_add_constant(text, KIC_STRING_CONST);
  if (!s->used) number_string(s);
  push_string_offset(static_cast<uint32_t>(s->offset));
}

Cell text_cell(const char* text) {
  Cell c;
  c.pos = code_length();
  push_text_constant(text);
  c.sym = find_or_add_constant(text, KIC_STRING_CONST);
  c.type = KIC_STRING | KIC_CONSTANT;
  c.dims = 1;
  return c;
}

void reference_global(kic_symbol* global) {
  kic_symbol* f = body_function();
  if (f && ps().referenced.insert(global).second) add_used_symbol(f, global);
}

// An unprototyped function's result used where `type` is expected.
void expect_result(const Cell& c, uint32_t type, const KicDomain* domain, int dims) {
  if (c.sym && c.sym->kind == KIC_FUNCTION_NAME && !c.sym->declared)
    postpone_call_check(c.sym, 0, KicOperand{type, dims, domain, nullptr}, 0, KIC_CALL_USED);
}

bool kic_file() {
  const char* name = kic_state.source_name ? al_basename(kic_state.source_name) : "";
  return std::strncmp(name, "kic_", 4) == 0;
}

void line_in_debug() {
  if (!(kic_state.options & KIC_OPT_DEBUG) || !line_information() || !kic_state.source_name) return;
  kic_symbol* file = find_or_add_constant(kic_state.source_name, KIC_STRING_CONST);
  if (!file->used) number_string(file);
  emit_op_16_24(OP_LINE, static_cast<uint32_t>(ps().true_line), static_cast<uint32_t>(file->offset));
}

// The newest jump of a false list when it is the last instruction emitted.
bool last_branch_is_newest(KicJumpList list) {
  if (list < 0) return false;
  const std::vector<int32_t> fields = pending_fields(list);
  if (fields.empty() || fields[0] != code_length() - 2) return false;
  // a conditional branch (the BRA of a constant false condition has no inverse)
  const uint8_t op = function_code()[fields[0] - 1];
  return op >= OP_TBGT && op <= OP_CBNE && kobj_itab[op].related != KOBJ_OP_NONE;
}

// The jump taken when a condition in jump form holds (it falls through when
// true): its last branch inverted, or a BRA behind it.
KicJumpList jump_when_true(KicJumpList* when_false) {
  if (!last_branch_is_newest(*when_false)) return emit_branch(OP_BRA);
  KicJumpList last = take_newest_jump(when_false);
  close_branch(last, code_length() - 2);
  return last;
}

Cell to_jump(Cell e, bool strict) {
  const uint32_t t = base_type(e.type);
  if (t == KIC_BOOL) return e;
  if (is_array(e) && strict) {
    report_error("Boolean expression expected. Array name not allowed.");
  } else if (t & (KIC_ENUM | KIC_BITSET)) {
    report_error("Enumerate can't be used as boolean.");
  } else if (t == KIC_STRING) {
    report_error(strict ? "Boolean expression expected." : "String can't be used as boolean.");
  } else if (t == 0) {
    expect_result(e, KIC_LONG, nullptr, 0);
  }
  uint32_t v = 0;
  if ((e.type & KIC_CONSTANT) && t == KIC_LONG && constant_at(e.pos, &v)) {
    take_code(e.pos);
    if (v == 0) e.f = emit_branch(OP_BRA);
  } else {
    e.f = emit_branch(OP_TBEQ);
  }
  e.t = KIC_NO_JUMPS;
  e.type = KIC_BOOL;
  return e;
}

uint8_t arithmetic_op(const char* text) {
  switch (text[0]) {
    case '+': return OP_ADD;
    case '-': return OP_SUB;
    case '*': return OP_MUL;
    case '/': return OP_DIV;
    default: return OP_MOD;
  }
}

// The branch taken when the comparison is false.
uint8_t comparison_branch(const char* text) {
  static const struct {
    const char* text;
    uint8_t op;
  } kTable[] = {{"=", OP_CBNE},  {"eq", OP_CBNE}, {"<>", OP_CBEQ}, {"ne", OP_CBEQ}, {">=", OP_CBLT},
                {"ge", OP_CBLT}, {"<=", OP_CBGT}, {"le", OP_CBGT}, {">", OP_CBLE},  {"gt", OP_CBLE},
                {"<", OP_CBGE},  {"lt", OP_CBGE}};
  for (const auto& e : kTable)
    if (std::strcmp(e.text, text) == 0) return e.op;
  return OP_CBNE;
}

void open_loop(bool loop) { ps().loops.push_back(Loop{loop, -1}); }
void close_loop() {
  if (!ps().loops.empty()) ps().loops.pop_back();
}

// Jumps back to a loop head with the string buffer reset when needed: the
// NOP at `head` becomes RESETBUF.
void reset_buffer_at(int32_t head) {
  const uint32_t next = head + 1 < code_length() ? function_code()[head + 1] : 0;
  if (head + 1 < code_length()) put_16(head, static_cast<uint32_t>(OP_RESETBUF) << 8 | next);
}

void call_builtin_dropped(const char* name, int count) {
  kic_symbol* f = builtin_function(name);
  if (count)
    emit_op_16_8(OP_JSR_P, f->number, static_cast<uint32_t>(count));
  else
    emit_op_16(OP_JSR_0P, f->number);
}

}  // namespace

// ---- Token reader ------------------------------------------------------------------

int next_token(Cell* value, int* line) {
  ParserState& p = ps();
  kic_state.line = p.true_line;
  const int before = p.true_line;
  int32_t kind = scan_token();
  p.true_line = kic_state.line;
  p.first_on_line = p.true_line != before;
  ++p.token_serial;
  *line = p.true_line;
  kic_symbol* s = current_symbol();
  if (kind == KIC_IDENTIFIER && s) {
    kic_symbol* scope = kic_state.current_scope;
    if (s->scope == nullptr && scope != nullptr && !p.declaring) {
      // a variable of the function hides the global one
      if (kic_symbol* local = find_symbol_by_kind(scope, s->name, KIC_IDENTIFIER)) s = local;
    }
    if (!p.declaring && !p.head && !s->declared && !s->used) {
      bool global_namesake = false;
      for (kic_symbol* g = first_symbol(s->name); g; g = g->next_same_name)
        if (g != s && g->scope == nullptr && g->kind == KIC_IDENTIFIER && g->declared) global_namesake = true;
      if (!global_namesake && is_call_ahead(s, scan_peek_nonblank())) {
        // a call of a function declared later
        s = new_symbol(nullptr, s->name, KIC_FUNCTION, KIC_FUNCTION_NAME);
        kind = KIC_FUNCTION_NAME;
      } else if (!global_namesake && std::strchr(s->name, '.') && std::strlen(s->name) > 4) {
        const KicDictionary* d = kic_dictionary();
        int32_t v = 0;
        if (d && d->dddomain_from_enum_keyw && d->dddomain_from_enum_keyw(s->name, &v) &&
            resolve_undeclared(s) == 0 && s->kind == KIC_ENUM_CONSTANT)
          kind = KIC_ENUM_CONSTANT;
      }
    }
  }
  *value = Cell{};
  value->sym = s;
  value->token = kind;
  value->pos = code_length();
  return kind;
}

void set_diagnostic_line(int line) { kic_state.line = line; }

void syntax_error() {
  ParserState& p = ps();
  kic_state.line = p.true_line;
  if (p.token_serial == p.kept_serial) return;  // reported when it was kept
  report_unexpected_token(kic_state.current_token, current_token_text().c_str(),
                          [] { return control_structure(KIC_CS_END) != 0; });
}

int skip_line_after_error(bool top_level) {
  ParserState& p = ps();
  kic_state.line = p.true_line;
  int how = 0;
  if (kic_state.current_token != KIC_EOF) {
    if (p.first_on_line && p.token_serial != p.kept_serial) {
      // the bad construct ended on an earlier line: this token starts anew
      p.kept_serial = p.token_serial;
      how = 1;
    } else {
      int c;
      while ((c = scan_getc(false)) != '\n' && c != KIC_END) {
      }
      if (c == '\n') scan_raw_ungetc(c);
      p.true_line = kic_state.line;
      how = 2;
    }
  }
  set_label_mode(false);
  p.declaring = false;
  p.calls.clear();
  if (top_level) {
    if (p.function && p.in_body) {
      end_function_body(p.function);
      p.in_body = false;
    }
    p.function = nullptr;
    p.head = false;
    kic_state.current_scope = kic_state.global_scope;
  } else if (p.head) {
    p.head = false;
    p.function = nullptr;
    kic_state.current_scope = kic_state.global_scope;
  }
  return how;
}

// ---- Markers ------------------------------------------------------------------------

Cell at_code() {
  Cell c;
  c.pos = code_length();
  return c;
}

Cell skip_jump() {
  Cell c;
  c.ended = statement_unreachable();
  c.t = emit_branch(OP_BRA);
  c.pos = code_length();
  return c;
}

Cell op_mark(const Cell& before) {
  Cell c;
  c.sym = before.sym;
  if (c.sym && c.sym->kind != KIC_STRING_CONST && c.sym->kind != KIC_LONG_CONST) c.sym->line = kic_state.line;
  c.pos = code_length();
  return c;
}

Cell stmt_start(bool warn, const Cell& before) {
  Cell c;
  if (warn) {
    KicDiagAt at_statement(nullptr, ps().true_line);  // the statement's first token
    statement_start();
  }
  c.pos = code_length();
  if (warn && before.token == K_REPEAT) {
    control_structure(KIC_CS_REPEAT);
    open_loop(true);
    count_jump_target(c.pos);
  }
  line_in_debug();
  return c;
}

// ---- Declarations -----------------------------------------------------------------------

void set_storage(int kind) {
  Accumulator& a = ps().acc;
  a = Accumulator{};
  if (kind == K_EXTERN) a.flags = KIC_EXTERN;
  if (kind == K_STATIC) a.flags = KIC_STATIC;
  if (kind == K_GLOBAL) {
    a.flags = KIC_GLOBAL;
    if (!kic_file()) report_error("GLOBAL only expected in system header.");
  }
}

void add_type(int kind, kic_symbol* name) {
  Accumulator& a = ps().acc;
  a.flags |= kDeclType;
  switch (kind) {
    case K_VOID: break;
    case K_DIM:
    case K_DOUBLE: a.flags |= KIC_DOUBLE; break;
    case K_LONG: a.flags |= KIC_LONG; break;
    case K_STRING: a.flags |= KIC_STRING; break;
    case K_BSET: a.flags |= KIC_ENUM | KIC_BITSET; break;
    case K_TABLE: a.flags |= KIC_TABLE | KIC_EXTERN | KIC_LONG; break;
    case K_DOMAIN:
      if (name) {
        if (name->kind != KIC_DOMAIN_NAME) {
          name->scope = nullptr;
          if (attach_domain(name)) name->kind = KIC_DOMAIN_NAME;
          note_where_used(name->name, KIC_WU_DOMAIN);
        }
        a.flags |= (name->flags & (kTypes | KIC_COMBINED)) | KIC_DOMA;
        a.domain = name->domain;
        a.domain_length = name->dims[0];
      }
      break;
    case K_EXTENDED:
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

void decl_start() { ps().declaring = true; }

void declared_name(kic_symbol* s) {
  ParserState& p = ps();
  p.declaring = false;
  p.dims.clear();
  p.dims_error = false;
  kic_symbol* scope = kic_state.current_scope;
  const Accumulator& a = p.acc;
  if (!s) return;
  if (s->scope != scope || s->kind != KIC_IDENTIFIER) s = new_symbol(scope, s->name, 0, KIC_IDENTIFIER);
  if (s->declared) {
    if (a.flags & KIC_EXTERN) {
      s = new_loose_symbol(s->name, 0, KIC_IDENTIFIER);  // compared with the earlier one below
      s->scope = scope;
    } else {
      report_error("'%s' already declared at %s(%d).", s->name, s->source ? s->source : "", s->line);
      s = new_loose_symbol(s->name, 0, KIC_IDENTIFIER);
      s->scope = scope;
    }
  }
  if (a.flags & KIC_TABLE) {
    if (std::strlen(s->name) != 9 || s->name[0] != 't')
      report_error("Illegal Table name '%s'; syntax: tppmmmxxx.", s->name);
    note_where_used(s->name + (s->name[0] == 't' ? 1 : 0), KIC_WU_TABLE);
  }
  if (scope != nullptr) {
    for (kic_symbol* g = first_symbol(s->name); g; g = g->next_same_name)
      if (g->scope == nullptr && (g->flags & KIC_GLOBAL) && g->declared && g->kind == KIC_IDENTIFIER)
        report_error("Built in variable '%s' is already declared.", s->name);
  }
  s->flags = a.flags;
  s->domain = a.domain;
  s->dim_count = 0;
  s->declared = 1;
  s->source = kic_state.source_name;
  s->line = static_cast<uint16_t>(kic_state.line);
  p.decl = s;
}

void dim_value(const Cell* v) {
  ParserState& p = ps();
  kic_symbol* s = p.decl;
  const bool reference = s && (s->flags & KIC_REF_ARG);
  int32_t size = 1;
  if (!v) {
    if (!reference) report_error("Empty subscript size not allowed.");
  } else {
    uint32_t value = 0;
    if (!((v->type & KIC_CONSTANT) && base_type(v->type) == KIC_LONG && constant_at(v->pos, &value))) {
      report_error("Only constants allowed for subscript.");
      value = 1;
    }
    take_code(v->pos);
    if (reference) report_error("Use empty subscript () for reference argument.");
    if (value == 0) report_error("Subscript '0' not allowed.");
    size = static_cast<int32_t>(value);
  }
  if (p.dims.size() >= 4) {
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
  for (size_t i = 0; i < 4; ++i) s->dims[i] = i < sizes.size() ? sizes[i] : 0;
  if (present && !string) s->flags |= KIC_ARRAY;
  if (string && s->dim_count > 1) s->flags |= KIC_ARRAY | KIC_FIXED;
}

void string_attrs(int which) {
  kic_symbol* s = ps().decl;
  if (!s) return;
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
  if (which != 2 && !(s->flags & KIC_STRING)) report_error("%s", kNames[which]);
  s->flags |= kFlags[which];
}

void declarator_end() {
  ParserState& p = ps();
  kic_symbol* s = p.decl;
  p.decl = nullptr;
  if (!s) return;
  if (s->flags & KIC_BASED) {
    if (s->flags & KIC_STRING)
      s->flags |= KIC_FIXED;
    else if (!(s->flags & KIC_ARRAY))
      report_error("BASED variable should be an array.");
  }
  s->flags &= ~static_cast<uint32_t>(KIC_DOMA);
  if (p.acc.extended) s->description = p.acc.extended;
  if (s->flags & KIC_EXTERN) {
    if (scope_function())
      declare_external(s);
    else if (!s->used && s->hash_link != nullptr)
      number_variable(s);
    else if (!s->used)
      number_variable(s);
  }
}

// ---- Function heads and bodies ----------------------------------------------------------

void function_kw() {
  ParserState& p = ps();
  if (p.in_body && p.function) report_fatal("FUNCTION within function '%s' not expected.", p.function->name);
  p.acc = Accumulator{};
  p.acc.flags = KIC_FUNCTION;
  kic_state.current_scope = kic_state.global_scope;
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
  if (which == 0) a.flags |= kDeclType;
  if (which == 2) {
    a.optional = 1;
    if (!(a.flags & KIC_GLOBAL)) report_error("Optional return only used in system header.");
  }
}

void func_name(kic_symbol* s) {
  ParserState& p = ps();
  const Accumulator& a = p.acc;
  const uint32_t flags = a.flags & ~static_cast<uint32_t>(KIC_DOMA);
  p.known_function = false;
  if (s && s->kind == KIC_FUNCTION_NAME && s->declared) {
    p.known_function = true;
    if (s->flags != flags && s->from_dll != 0) {
      report_error("Inconsistency in type of function '%s' line %s(%d)", s->name, s->source ? s->source : "",
                   s->line);
      report_error("Flags: %s  Expected %s.", flag_names(flags, 0, 1, a.optional, 0).c_str(),
                   flag_names(s->flags, s->used, s->declared, s->optional, s->from_dll).c_str());
    } else if (s->flags != flags) {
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
    s->next_argument = nullptr;
  }
  p.function = s;
  p.function_acc = a;
  p.previous_argument = s;
  p.earlier_argument = s->next_argument;
}

void param_open() { kic_state.current_scope = ps().function; }

void param_close(int minimum, int maximum) {
  ParserState& p = ps();
  kic_symbol* f = p.function;
  p.head = false;
  if (!f) return;
  if (p.known_function) {
    if (p.earlier_argument)
      report_error("Inconsistent number of args function '%s' line %s(%d)", f->name, f->source ? f->source : "",
                   f->line);
    run_postponed_checks(f, minimum, maximum, false);
  } else {
    run_postponed_checks(f, minimum, maximum, true);
    f->source = kic_state.source_name;
    f->line = static_cast<uint16_t>(kic_state.line);
  }
  f->declared = 1;
  kic_state.current_scope = kic_state.global_scope;
}

void pass_mode(int kind) {
  ParserState& p = ps();
  const uint32_t global = p.function ? (p.function->flags & KIC_GLOBAL) : 0u;
  p.acc = Accumulator{};
  p.acc.flags = global;
  if (kind == K_REFERENCE) p.acc.flags |= KIC_REF_ARG;
  if (kind == K_CONST) p.acc.flags |= KIC_REF_ARG | KIC_CONST_ARG;
}

void param_name(kic_symbol* s) {
  ParserState& p = ps();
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
  if (!ps().known_function) string_attrs(which);
}

void where_used(kic_symbol* constant, bool is_string) {
  kic_symbol* s = ps().decl;
  if (!s || !constant) return;
  s->flags |= KIC_WHERE_USED;
  if (is_string) {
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
    if (p.earlier_argument) p.earlier_argument = p.earlier_argument->next_argument;
    return;
  }
  if ((a->flags & KIC_ARRAY) && !(a->flags & KIC_REF_ARG)) report_error("Array '%s' should be call by reference.", a->name);
  chain_argument(p.function, p.previous_argument, a);
  p.previous_argument = a;
}

void prototype_end() {
  ParserState& p = ps();
  p.function = nullptr;
  p.head = false;
}

void body_open() {
  ParserState& p = ps();
  kic_symbol* f = p.function;
  if (!f) return;
  kic_state.current_scope = f;
  if (!f->used) number_function(f);
  p.in_body = true;
  p.referenced.clear();
  p.loops.clear();
  begin_function_body(f);
}

void body_close(const Cell& list) {
  patch_jumps(list.t, code_length());
  discard_jumps(list.f);
  discard_jumps(list.c);
}

void body_end() {
  ParserState& p = ps();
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
    kic_symbol* s = find_or_add_constant(file->name, KIC_STRING_CONST);
    if (!s->used) number_string(s);
  }
  set_source_position(file->name, static_cast<int>(line - 1));
  ps().true_line = kic_state.line;
}

void ident_directive(kic_symbol* text) {
  if (text) add_ident(text->name);
}

void usage_block(int which) {
  std::string text;
  const bool captured = capture_description(which, &text);
  ps().true_line = kic_state.line;
  if (!captured) return;
  set_description(text.c_str(), false);
}

void label_def(kic_symbol* label) {
  if (!label) return;
  if (label->declared) {
    report_error("Label '%s' already defined.", label->name);
    return;
  }
  label->source = kic_state.source_name;
  label->line = static_cast<uint16_t>(kic_state.line);
  define_label(label);
  line_in_debug();
}

void goto_mark() { set_label_mode(true); }

void goto_label(kic_symbol* label) {
  set_label_mode(false);
  if (!label) return;
  if (sql_id_stack(-3)) {
    report_error("GOTO not allowed in SELECT statement.");
    return;
  }
  if (!label->source) {
    label->source = kic_state.source_name;
    label->line = static_cast<uint16_t>(kic_state.line);
  }
  emit_goto(label);
}

// ---- Expressions ---------------------------------------------------------------------------

Cell var_name(kic_symbol* s) {
  Cell c;
  c.pos = code_length();
  c.sym = s;
  if (!s) return c;
  kic_symbol* f = body_function();
  if (s->kind == KIC_ENUM_CONSTANT) {
    c.type = (s->flags & kTypes) | KIC_CONSTANT;
    c.domain = s->domain;
    return c;
  }
  if (s->used) {
    if (s->scope == nullptr) reference_global(s);
  } else if (s->declared) {
    number_variable(s);
    if (s->scope == nullptr)
      reference_global(s);
    else if (f && !(s->flags & (uint32_t{KIC_GLOBAL} | KIC_STATIC | KIC_EXTERN)))
      add_used_symbol2(f, s);
  } else {
    kic_symbol* global = nullptr;
    for (kic_symbol* g = first_symbol(s->name); g; g = g->next_same_name)
      if (g != s && g->scope == nullptr && g->kind == KIC_IDENTIFIER && g->declared) global = g;
    if (global) {
      if (!global->used) number_variable(global);
      reference_global(global);
      s->number = global->number;
      s->used = 1;
      s->flags = global->flags;
      s->dim_count = global->dim_count;
      std::memcpy(s->dims, global->dims, sizeof s->dims);
      s->domain = global->domain;
      s->declared = 1;
    } else if (resolve_undeclared(s) == 0) {
      if (s->kind == KIC_ENUM_CONSTANT) {
        // known only now: the lookahead was read already
        syntax_error();
        c.type = (s->flags & kTypes) | KIC_CONSTANT;
        c.domain = s->domain;
        return c;
      }
      if (!s->used) number_variable(s);
      if (s->flags & KIC_DD_NAME) note_where_used(s->name, KIC_WU_FIELD);
      reference_global(s);
    } else {
      // reported once; later uses take it as a long
      s->flags |= KIC_LONG;
      s->declared = 1;
      number_variable(s);
    }
  }
  c.type = s->flags & kTypes;
  c.dims = s->dim_count;
  c.domain = s->domain;
  return c;
}

Cell subscripts_end(const Cell& var, int count, bool string_part) {
  Cell c;
  c.num = count;
  kic_symbol* s = var.sym;
  if (!s) return c;
  if (s->kind == KIC_ENUM_CONSTANT) {
    const uint32_t v = static_cast<uint32_t>(s->offset);
    push_long_constant((s->flags & KIC_BITSET) ? 1u << (v & 31) : v);
    if (count) report_error("Illegal number of subscripts for '%s'.", s->name);
    return c;
  }
  if (count == 0) {
    push_symbol(s);
    return c;
  }
  const bool string = (s->flags & KIC_STRING) != 0;
  if (string_part && !string) report_error("';' only allowed in strings.");
  const int dims = s->dim_count;
  if (!(count == dims || (string && count == dims - 1))) report_error("Illegal number of subscripts for '%s'.", s->name);
  emit_op_16(string_part ? OP_POES : OP_POFF, s->number);
  reset_last_operands();
  return c;
}

Cell var_ref(const Cell& var, const Cell& subs) {
  Cell c = var;
  if (subs.num > 0) {
    c.dims = (c.type & KIC_STRING) ? 1 : 0;
    c.sym = var.sym && (var.type & KIC_STRING) ? var.sym : nullptr;
    if (c.sym && c.sym->dim_count != 1) c.sym = nullptr;
  }
  return c;
}

Cell value(Cell e) {
  if (base_type(e.type) == KIC_BOOL) {
    e.type = materialise_condition(e.t, e.f, KIC_BOOL) ? KIC_LONG : KIC_LONG;
    e.t = e.f = KIC_NO_JUMPS;
  }
  return e;
}

Cell num_expr(Cell e, bool index) {
  e = value(e);
  uint32_t t = base_type(e.type);
  if (t == 0) {
    expect_result(e, KIC_LONG, nullptr, 0);
    e.type = KIC_LONG;
    t = KIC_LONG;
  }
  if (is_array(e)) {
    report_error("Numeric expression expected. Array name not allowed.");
  } else if (t != KIC_LONG && t != KIC_DOUBLE) {
    report_error("Numeric expression expected.");
  } else if (index && t == KIC_DOUBLE) {
    emit_op(OP_TO_LONG);
    e.type = KIC_LONG;
  }
  if (index) {
    e.type = KIC_LONG | (e.type & KIC_CONSTANT);
    e.dims = 0;
  }
  return e;
}

Cell condition(Cell e, bool strict) { return to_jump(e, strict); }

Cell arith_mark(Cell left, kic_symbol* op) {
  Cell c = value(left);
  c.op = op;
  return c;
}

Cell logic_mark(Cell left, kic_symbol* op) {
  Cell c = to_jump(left, false);
  c.op = op;
  if (op && op->kind == KIC_OR) {
    c.t = append_jump_list(jump_when_true(&c.f), c.t);
    patch_jumps(c.f, code_length());
    c.f = KIC_NO_JUMPS;
  } else {
    c.t = patch_jumps(c.t, code_length());
  }
  return c;
}

Cell binary(const Cell& left, Cell right) {
  right = value(right);
  Cell c;
  c.pos = left.pos;
  c.strbuf = left.strbuf || right.strbuf;
  kic_symbol* op = left.op;
  const char* text = op && op->name ? op->name : "?";
  const int kind = op ? op->kind : KIC_ADDOP;
  KicOperand l = operand(left), r = operand(right);
  const int operation = (kind == KIC_MULOP && text[0] == '/') ? KIC_OPERATION_DIVIDE : 0;
  const uint32_t type = type_of_operation(kind, text, operation, l, r);
  if (kind == KIC_EQ || kind == KIC_RELOP) {
    c.f = emit_branch(comparison_branch(text));
    c.type = KIC_BOOL;
    return c;
  }
  if (type & (KIC_ENUM | KIC_BITSET)) {
    emit_set_operator(left.domain, text, right.domain);
    c.type = base_type(type);
    c.domain = left.domain ? left.domain : right.domain;
    return c;
  }
  fold_arithmetic(arithmetic_op(text), left.pos, right.pos);
  c.type = type ? type : KIC_LONG;
  uint32_t v = 0;
  if ((c.type & KIC_CONSTANT) && !constant_at(c.pos, &v)) c.type &= ~static_cast<uint32_t>(KIC_CONSTANT);
  return c;
}

// AND: the left operand's false jumps join the result's; OR: its true jumps.
Cell logical(const Cell& left, Cell right, bool is_or) {
  right = to_jump(right, false);
  Cell c;
  c.pos = left.pos;
  c.type = KIC_BOOL;
  c.t = is_or ? append_jump_list(right.t, left.t) : right.t;
  c.f = is_or ? right.f : append_jump_list(right.f, left.f);
  c.strbuf = left.strbuf || right.strbuf;
  return c;
}

Cell logical_not(const Cell& mark, Cell e) {
  e = to_jump(e, false);
  Cell c;
  c.pos = mark.pos;
  c.type = KIC_BOOL;
  c.strbuf = e.strbuf;
  c.f = append_jump_list(jump_when_true(&e.f), e.t);
  c.t = e.f;
  return c;
}

Cell prefix_sign(const Cell& mark, Cell e) {
  e = value(e);
  const uint32_t t = base_type(e.type);
  if (t == 0) expect_result(e, KIC_LONG, nullptr, 0);
  if (t != 0 && t != KIC_LONG && t != KIC_DOUBLE) report_error("Numeric expression expected.");
  if (mark.sym && mark.sym->name && mark.sym->name[0] == '-') emit_negate();
  e.type = t == KIC_DOUBLE ? KIC_DOUBLE : KIC_LONG;
  e.pos = mark.pos;
  e.sym = nullptr;
  return e;
}

Cell concat(const Cell& left, Cell right) {
  right = value(right);
  Cell l = value(left);
  KicOperand lo = operand(l), ro = operand(right);
  Cell c;
  c.type = type_of_operation(KIC_CONCAT, "&", 0, lo, ro);
  if (c.type == 0) c.type = KIC_STRING;
  c.type &= ~static_cast<uint32_t>(KIC_CONSTANT);
  c.dims = 1;
  c.pos = left.pos;
  c.strbuf = true;
  emit_operand_operator(OP_CAT, OP_TTX_CAT, OP_TXY_CAT);
  return c;
}

Cell set_in(const Cell& left, Cell right) {
  right = value(right);
  KicOperand lo = operand(left), ro = operand(right);
  Cell c;
  c.type = base_type(type_of_operation(KIC_IN, "in", 0, lo, ro));
  c.pos = left.pos;
  c.domain = left.domain;
  emit_set_operator(left.domain, "i", right.domain);
  return c;
}

Cell conditional(const Cell& cond, Cell first, const Cell& skip, const Cell& second_start, Cell second) {
  second = value(second);
  patch_jumps(cond.f, second_start.pos);
  patch_jumps(skip.t, code_length());
  Cell c = first;
  c.pos = cond.pos;
  c.t = c.f = KIC_NO_JUMPS;
  const uint32_t a = base_type(first.type), b = base_type(second.type);
  if (a == 0 && b == 0) {
    report_error("Use of 2 unprototyped functions together not possible. Compiler can't derive any return type for it.");
  } else if (a == 0) {
    expect_result(first, b, second.domain, second.dims);
    c.type = b;
    c.domain = second.domain;
    c.dims = second.dims;
  } else if (b == 0) {
    expect_result(second, a, first.domain, first.dims);
  } else {
    check_assignment_types(a, "?:", b, first.domain, second.domain);
    if (is_array(first) || is_array(second)) {
      if (first.dims != second.dims) report_error("Dimensions in '?:' differs: %d:%d.", first.dims, second.dims);
    }
  }
  c.type = base_type(c.type);
  c.sym = nullptr;
  c.strbuf = first.strbuf || second.strbuf;
  return c;
}

Cell long_const(kic_symbol* s) {
  Cell c;
  c.pos = code_length();
  const uint32_t v = s ? static_cast<uint32_t>(std::strtoull(s->name, nullptr, 10)) : 0;
  push_long_constant(v);
  c.type = KIC_LONG | KIC_CONSTANT;
  c.num = static_cast<int32_t>(v);
  c.sym = s;
  return c;
}

Cell double_const(kic_symbol* s) {
  Cell c;
  c.pos = code_length();
  if (s) {
    if (!s->used) number_double(s);
    if (s->number < 256)
      emit_op_8(OP_PUSHFP_B, s->number);
    else
      emit_op_16(OP_PUSHFP, s->number);
  }
  c.type = KIC_DOUBLE | KIC_CONSTANT;
  c.sym = s;
  return c;
}

Cell string_const(kic_symbol* s) { return text_cell(s ? s->name : ""); }

Cell special(int kind) {
  char text[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  switch (kind) {
    case K_FILE: return text_cell(kic_state.source_name ? kic_state.source_name : "");
    case K_LINE: {
      Cell c;
      c.pos = code_length();
      push_long_constant(static_cast<uint32_t>(kic_state.line));
      c.type = KIC_LONG | KIC_CONSTANT;
      c.num = kic_state.line;
      return c;
    }
    case K_DATE:
      std::snprintf(text, sizeof text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      return text_cell(text);
    case K_TIME:
      std::snprintf(text, sizeof text, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
      return text_cell(text);
    case K_FUNCTION: return text_cell(body_function() ? body_function()->name : "");
    default: return text_cell(kic_state.object_name.c_str());
  }
}

Cell domain_of(kic_symbol* name) { return text_cell(name ? domain_name_of(name) : ""); }

Cell enum_const(kic_symbol* s) {
  Cell c;
  c.pos = code_length();
  if (!s) return c;
  const uint32_t v = static_cast<uint32_t>(s->offset);
  push_long_constant((s->flags & KIC_BITSET) ? 1u << (v & 31) : v);
  s->used = 1;
  c.type = (s->flags & (KIC_ENUM | KIC_BITSET)) | KIC_CONSTANT;
  c.domain = s->domain;
  return c;
}

Cell selectid() {
  Cell c;
  c.pos = code_length();
  c.type = KIC_LONG;
  kic_symbol* v = sql_id_stack(-3);
  if (!v) {
    report_error("SELECTID only expected in SELECT statement.");
    push_long_constant(0);
  } else {
    push_symbol(v);
  }
  return c;
}

Cell empty_set() {
  Cell c;
  c.pos = code_length();
  push_long_constant(0);
  c.type = KIC_ENUM | KIC_BITSET | KIC_CONSTANT;
  return c;
}

Cell etol(Cell e) {
  e = value(e);
  const uint32_t t = base_type(e.type);
  if (t == 0) expect_result(e, KIC_BITSET, nullptr, 0);
  else if (!(t & (KIC_ENUM | KIC_BITSET))) report_error("Enumerate/Bitset expression expected.");
  e.type = KIC_LONG | (e.type & KIC_CONSTANT);
  e.domain = nullptr;
  e.sym = nullptr;
  return e;
}

Cell ltoe(Cell e) {
  e.type = KIC_ENUM | KIC_BITSET | (e.type & KIC_CONSTANT);
  e.sym = nullptr;
  return e;
}

Cell paren(Cell e) { return e; }

// ---- Calls -------------------------------------------------------------------------------------

Cell call_mark(bool used) {
  Cell c;
  c.num = used ? 1 : 0;
  c.pos = code_length();
  return c;
}

Cell call_name(kic_symbol* f) {
  Cell c;
  c.pos = code_length();
  if (!f) return c;
  if (!f->used) {
    if (f->flags & KIC_GLOBAL)
      number_builtin(f);
    else
      number_function(f);
  }
  if (kic_symbol* caller = body_function()) add_call(caller, f);
  ps().calls.push_back(CallFrame{f, 0});
  c.sym = f;
  return c;
}

void call_argument(const Cell& a) {
  if (ps().calls.empty()) return;
  CallFrame& call = ps().calls.back();
  const int n = ++call.count;
  if (n == 256) report_error("Max 255 arguments expected for function '%s'.", call.function->name);
  if (n > 255) return;
  Cell arg = a;
  if (base_type(arg.type) != 0 && arg.sym && arg.sym->kind == KIC_FUNCTION_NAME) arg.sym = nullptr;
  if (call.function->declared)
    check_call_argument(call.function, operand(arg), n);
  else
    postpone_call_check(call.function, n, operand(arg), 0, KIC_CALL_USED);
}

void call_ellipsis() {
  if (ps().calls.empty()) return;
  ++ps().calls.back().count;
  kic_symbol* f = body_function();
  if (!f || f->dims[1] != 255) {
    report_error("Function '%s' doesn't have varargs(...)", f ? f->name : "main");
    return;
  }
  push_long_constant(static_cast<uint32_t>(f->dims[0] + 1));
}

Cell call_end(const Cell& mark, bool parentheses) {
  Cell c;
  c.pos = mark.pos;
  if (ps().calls.empty()) return c;
  const CallFrame call = ps().calls.back();
  ps().calls.pop_back();
  kic_symbol* f = call.function;
  const bool used = mark.num != 0;
  const int kind = used ? KIC_CALL_USED : KIC_CALL_DISCARDED;
  if (!parentheses) report_error("Old fashioned function call: use '%s()'.", f->name);
  if (call.count == 0 && !body_function() && !ps().head) report_fatal("Incorrect function definition.");
  if (f->declared)
    check_call_count(f, call.count, kind);
  else
    postpone_call_check(f, -1, KicOperand{}, call.count, kind);
  const uint32_t n = f->number, count = static_cast<uint32_t>(std::min(call.count, 255));
  if (f->flags & KIC_GLOBAL) {
    if (count)
      emit_op_16_8(used ? OP_JSR : OP_JSR_P, n, count);
    else
      emit_op_16(used ? OP_JSR_0 : OP_JSR_0P, n);
  } else {
    if (count)
      emit_op_8_16(used ? OP_S_JSR : OP_S_JSR_P, count, n);
    else
      emit_op_16(used ? OP_S_JSR_0 : OP_S_JSR_0P, n);
  }
  reset_last_operands();
  c.type = f->declared ? (f->flags & kTypes) : 0;
  c.domain = f->domain;
  c.dims = (f->flags & KIC_STRING) ? 1 : 0;
  c.sym = f;
  c.strbuf = c.type == 0 || (c.type & KIC_STRING);
  return c;
}

Cell call_stmt(const Cell&) { return Cell{}; }

// ---- Statements -------------------------------------------------------------------------------

Cell stmt_list_add(Cell list, const Cell& at, const Cell& s) {
  patch_jumps(list.t, at.pos);
  list.t = s.t;
  list.f = append_jump_list(s.f, list.f);
  list.c = append_jump_list(s.c, list.c);
  list.ended = s.ended;
  return list;
}

Cell assign(const Cell& at, const Cell& target, const Cell& subs, kic_symbol* op, Cell v) {
  kic_symbol* t = target.sym;
  Cell c;
  if (!t) return c;
  const uint32_t tt = t->flags & kTypes;
  if (t->flags & KIC_CONST_ARG) report_error("Assignment to const '%s' not possible.", t->name);
  int left_dims = t->dim_count;
  if (subs.num > 0) left_dims = (tt & KIC_STRING) ? 1 : 0;
  if (base_type(v.type) == 0) {
    expect_result(v, tt, t->domain, left_dims);
  } else {
    check_assignment_types(tt, op && op->name ? op->name : "=", v.type, t->domain, v.domain);
    const bool left_array = (tt & KIC_STRING) ? left_dims > 1 : left_dims > 0;
    if (left_array || is_array(v))
      check_array_assignment(tt, left_dims, v.dims, t, v.sym && v.sym->kind == KIC_IDENTIFIER ? v.sym : nullptr);
    if (tt == KIC_LONG && base_type(v.type) == KIC_DOUBLE) emit_op(OP_TO_LONG);
  }
  optimise_assignment(at.pos, code_length());
  return c;
}

Cell base_stmt(const Cell& target, const Cell& at_var, const Cell& subs) {
  kic_symbol* x = target.sym;
  kic_symbol* y = at_var.sym;
  if (x && y) {
    if (!(x->flags & KIC_BASED))
      report_error("Variable '%s' is not BASED.", x->name);
    else if (x->dim_count == 0)
      report_error("Base '%s' ;should be string or array.", x->name);
    if (y->dim_count == 0) report_error("Base at numeric variables not allowed.");
    const uint32_t mask = KIC_LONG | KIC_DOUBLE | KIC_STRING | KIC_ENUM | KIC_BITSET;
    if ((x->flags & mask) != (y->flags & mask)) report_error("Unequal types in base statement.");
  }
  (void)subs;
  emit_op(OP_BASE);
  return Cell{};
}

void common_item(const Cell& var) {
  kic_symbol* s = var.sym;
  if (!s) return;
  if (!(s->flags & KIC_BASED) || s->dim_count == 0)
    report_error("Commonvariable '%s' should be based array with specified length.", s->name);
  else if (s->scope != nullptr)
    report_error("Commonvariable '%s' should be extern.", s->name);
  s->flags |= KIC_COMMON | KIC_EXTERN;
}

Cell var_target(const Cell& var) {
  Cell c = var;
  if (var.sym) push_symbol(var.sym);
  return c;
}

Cell print_values(int count) {
  call_builtin_dropped("#output", count);
  return Cell{};
}

void input_prompt(int count) { call_builtin_dropped("#output", count); }

Cell input_vars(int count) {
  call_builtin_dropped("#input", count);
  return Cell{};
}

Cell return_stmt(const Cell* v) {
  kic_symbol* f = body_function();
  const bool in_main = !f || f == kic_main_function();
  const uint32_t ft = f ? (f->flags & kTypes) : 0u;
  if (!v) {
    if (in_main)
      report_error("RETURN not allowed in main.");
    else if (ft)
      report_error("Function '%s' should return a value.", f->name);
  } else if (in_main) {
    report_error("RETURN(exp) not allowed in main.");
  } else if (!ft) {
    report_error("Return value for void function '%s' not allowed.", f->name);
  } else if (base_type(v->type) == 0) {
    expect_result(*v, ft, f->domain, f->dim_count);
  } else {
    check_return_type(f, v->type, v->domain, v->dims);
    if (ft == KIC_LONG && base_type(v->type) == KIC_DOUBLE) emit_op(OP_TO_LONG);
  }
  if (sql_id_stack(-3)) sql_id_stack(-4);
  emit_op(OP_RET);
  if (v && f && ft)
    note_value_return();
  else
    mark_unreachable();
  Cell c;
  c.ended = true;
  return c;
}

Cell stop_stmt() {
  emit_standard_frame_call(false);
  mark_unreachable();
  Cell c;
  c.ended = true;
  return c;
}

Cell loop_jump(bool is_break) {
  Cell c;
  if (control_structure(is_break ? KIC_CS_BREAK : KIC_CS_CONTINUE) != 0) return c;
  if (!is_break) {
    ParserState& p = ps();
    for (auto it = p.loops.rbegin(); it != p.loops.rend(); ++it) {
      if (!it->loop) continue;
      if (it->sql >= 0 && it->sql < static_cast<int>(p.sql.size())) {
        const SqlBlock& b = p.sql[static_cast<size_t>(it->sql)];
        static const char* const kSelect[] = {nullptr, "SELECTEOS", "SELECTEMPTY", nullptr};
        static const char* const kChange[] = {nullptr, nullptr, "EMPTY", "ERROR"};
        const char* name = nullptr;
        std::string text;
        if (b.current >= 0) {
          if (b.kind == K_SELECT) {
            name = kSelect[b.current];
          } else if (kChange[b.current]) {
            text = std::string(b.kind == K_UPDATE ? "UPDATE" : "DELETE") + kChange[b.current];
            name = text.c_str();
          }
        }
        if (name) {
          report_error("CONTINUE not allowed in %s.", name);
          return c;
        }
      }
      break;
    }
  }
  if (is_break)
    c.f = emit_branch(OP_BRA);
  else
    c.c = emit_branch(OP_BRA);
  mark_unreachable();
  c.ended = true;
  return c;
}

void if_else(const Cell&) { set_reachable(); }

Cell else_part(const Cell& skip, const Cell& else_at, Cell list) {
  Cell c = list;
  c.num = 1;
  c.pos = else_at.pos;
  c.t = append_jump_list(list.t, skip.t);
  c.ended = skip.ended && statement_unreachable();
  return c;
}

Cell if_end(const Cell& cond, const Cell& then_at, Cell then_list, const Cell& else_cell) {
  patch_jumps(cond.t, then_at.pos);
  Cell c;
  c.f = append_jump_list(then_list.f, else_cell.f);
  c.c = append_jump_list(then_list.c, else_cell.c);
  if (else_cell.num) {
    patch_jumps(cond.f, else_cell.pos);
    c.t = append_jump_list(then_list.t, else_cell.t);
    if (else_cell.ended)
      mark_unreachable();
    else
      set_reachable();
    c.ended = else_cell.ended;
  } else {
    c.t = append_jump_list(then_list.t, cond.f);
    set_reachable();
  }
  control_structure(KIC_CS_ENDIF);
  return c;
}

Cell while_head() {
  control_structure(KIC_CS_WHILE);
  open_loop(true);
  Cell c;
  c.pos = code_length();
  emit_op(OP_NOP);
  return c;
}

Cell while_end(const Cell& head, const Cell& cond, const Cell& body_at, Cell body) {
  patch_jumps(cond.t, body_at.pos);
  if (cond.strbuf) reset_buffer_at(head.pos);
  const int32_t target = cond.strbuf ? head.pos : head.pos + 1;
  patch_jumps(append_jump_list(body.t, body.c), target);
  emit_branch_to(OP_BRA, target);
  Cell c;
  c.t = append_jump_list(cond.f, body.f);
  control_structure(KIC_CS_ENDWHILE);
  close_loop();
  set_reachable();
  return c;
}

Cell repeat_until() {
  Cell c;
  c.pos = code_length();
  emit_op(OP_NOP);
  control_structure(KIC_CS_UNTIL);
  return c;
}

Cell repeat_end(const Cell& body_at, Cell body, const Cell& until, Cell cond) {
  patch_jumps(append_jump_list(body.t, body.c), until.pos);
  if (cond.strbuf) reset_buffer_at(until.pos);
  patch_jumps(cond.f, body_at.pos);
  Cell c;
  c.t = append_jump_list(cond.t, body.f);
  close_loop();
  set_reachable();
  return c;
}

Cell for_limit(const Cell& var, const Cell& from, Cell limit) {
  ParserState& p = ps();
  kic_symbol* v = var.sym;
  if (v && (v->dim_count > 0 || (v->flags & (uint32_t{KIC_STRING} | KIC_CONST_ARG)) || v->kind != KIC_IDENTIFIER))
    report_error("'%s' not allowed as loop-variable.", v->name);
  Cell c = limit;
  c.num = static_cast<int32_t>(p.kept.size());
  p.kept.push_back(take_code(limit.pos));
  (void)from;
  optimise_assignment(var.pos, code_length());
  control_structure(KIC_CS_FOR);
  open_loop(true);
  return c;
}

Cell for_step(const Cell* step) {
  ParserState& p = ps();
  Cell c;
  c.type = KIC_LONG | KIC_CONSTANT;
  c.pos = 1;  // the constant step
  c.num = -1;
  if (!step) return c;
  uint32_t v = 0;
  const bool constant = (step->type & KIC_CONSTANT) && base_type(step->type) == KIC_LONG && constant_at(step->pos, &v);
  c = *step;
  c.num = static_cast<int32_t>(p.kept.size());
  p.kept.push_back(take_code(step->pos));
  c.type = constant ? (KIC_LONG | KIC_CONSTANT) : base_type(step->type);
  c.pos = static_cast<int32_t>(v);
  return c;
}

Cell for_end(const Cell& var, const Cell& limit, const Cell& skip, const Cell& step, const Cell& body_at, Cell body) {
  ParserState& p = ps();
  kic_symbol* v = var.sym;
  const uint16_t n = v ? v->number : 0;
  patch_jumps(append_jump_list(body.t, body.c), code_length());
  if (limit.strbuf || step.strbuf) emit_op(OP_RESETBUF);
  line_in_debug();
  const bool constant = (step.type & KIC_CONSTANT) != 0;
  const uint32_t s = static_cast<uint32_t>(step.pos);
  const std::vector<uint8_t> none;
  const std::vector<uint8_t>& step_code = step.num >= 0 ? p.kept[static_cast<size_t>(step.num)] : none;
  if (constant && s == 1) {
    emit_op_16(OP_X_INCR, n);
  } else {
    emit_op_16(OP_PUSH, n);
    emit_op_16(OP_PUSH, n);
    if (constant)
      push_long_constant(s);
    else
      emit_code(step_code);
    emit_op(OP_ADD);
    emit_op(OP_MOVE);
  }
  patch_jumps(skip.t, code_length());
  emit_op_16(OP_PUSH, n);
  emit_code(p.kept[static_cast<size_t>(limit.num)]);
  if (constant) {
    emit_branch_to(static_cast<int32_t>(s) >= 0 ? OP_CBLE : OP_CBGE, body_at.pos);
  } else {
    emit_op(OP_SUB);
    emit_code(step_code);
    emit_op(OP_MUL);
    emit_branch_to(OP_TBLE, body_at.pos);
  }
  reset_last_operands();
  Cell c;
  c.t = body.f;
  control_structure(KIC_CS_ENDFOR);
  close_loop();
  set_reachable();
  return c;
}

Cell case_selector(const Cell& at, Cell v) {
  ParserState& p = ps();
  const uint32_t t = base_type(v.type);
  if (t == 0) expect_result(v, KIC_LONG, nullptr, 0);
  CaseFrame frame;
  frame.sw.string_selector = t == KIC_STRING;
  frame.sw.selector_start = at.pos;
  frame.sw.selector_end = code_length();
  p.cases.push_back(std::move(frame));
  control_structure(KIC_CS_ON_CASE);
  open_loop(false);
  return v;
}

void case_value(const Cell& at, Cell v) {
  ParserState& p = ps();
  if (p.cases.empty()) return;
  CaseFrame& frame = p.cases.back();
  const uint32_t t = base_type(v.type);
  KicCase k;
  uint32_t value = 0;
  const bool string = t == KIC_STRING;
  if (frame.sw.string_selector != string && t != 0)
    report_error("Case value should have type %s", frame.sw.string_selector ? "STRING" : "LONG");
  if ((v.type & KIC_CONSTANT) && t == KIC_LONG && constant_at(at.pos, &value)) {
    k.kind = KicCase::kLong;
    k.value = static_cast<int32_t>(value);
    take_code(at.pos);
  } else if ((v.type & KIC_CONSTANT) && string && v.sym && v.sym->kind == KIC_STRING_CONST) {
    k.kind = KicCase::kString;
    k.value = v.sym->offset;
    take_code(at.pos);
  } else {
    k.kind = KicCase::kCode;
    k.type = t ? t : KIC_LONG;
    k.code = take_code(at.pos);
  }
  for (const KicCase& other : frame.sw.cases) {
    if (other.kind != k.kind || (k.kind != KicCase::kLong && k.kind != KicCase::kString)) continue;
    if (other.value != k.value) continue;
    if (k.kind == KicCase::kLong)
      report_error("Duplicate value '%d' in case.", k.value);
    else
      report_error("Duplicate value '%s' in case.", v.sym->name);
    return;
  }
  k.body = code_length();
  count_jump_target(k.body);
  // kept sorted: longs unsigned, strings bytewise
  auto less = [](const KicCase& a, const KicCase& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.kind == KicCase::kLong) return static_cast<uint32_t>(a.value) < static_cast<uint32_t>(b.value);
    if (a.kind == KicCase::kString) {
      const kic_symbol* x = string_by_offset(a.value);
      const kic_symbol* y = string_by_offset(b.value);
      return x && y && compare_bytes(x->name, y->name) < 0;
    }
    return false;
  };
  auto it = std::upper_bound(frame.sw.cases.begin(), frame.sw.cases.end(), k, less);
  frame.sw.cases.insert(it, std::move(k));
}

void case_default() {
  ParserState& p = ps();
  if (p.cases.empty()) return;
  CaseFrame& frame = p.cases.back();
  if (frame.has_default) {
    report_error("Duplicate default in case.");
    return;
  }
  frame.has_default = true;
  KicCase k;
  k.kind = KicCase::kDefault;
  k.body = code_length();
  count_jump_target(k.body);
  frame.sw.cases.insert(frame.sw.cases.begin(), std::move(k));
}

Cell case_item(Cell list, const Cell& body) {
  set_reachable();
  patch_jumps(body.t, code_length());
  list.f = append_jump_list(body.f, list.f);
  list.c = append_jump_list(body.c, list.c);
  return list;
}

Cell case_end(const Cell& selector, const Cell& dispatch, Cell items, const Cell& leave) {
  ParserState& p = ps();
  (void)selector;
  Cell c;
  if (!p.cases.empty()) {
    CaseFrame frame = std::move(p.cases.back());
    p.cases.pop_back();
    frame.sw.to_dispatch = dispatch.t;
    emit_case_switch(frame.sw);
  }
  c.t = append_jump_list(leave.t, items.f);
  c.c = items.c;
  control_structure(KIC_CS_ENDCASE);
  close_loop();
  set_reachable();
  return c;
}

// ---- SQL blocks --------------------------------------------------------------------------------

namespace {

SqlBlock* sql_block() { return ps().sql.empty() ? nullptr : &ps().sql.back(); }

int section_index(int which) {
  switch (which) {
    case K_SELECTDO: return 0;
    case K_SELECTEOS: return 1;
    case K_SELECTEMPTY:
    case K_UPDATEEMPTY:
    case K_DELETEEMPTY: return 2;
    default: return 3;
  }
}

const char* section_name(int which) {
  switch (which) {
    case K_SELECTDO: return "SELECTDO";
    case K_SELECTEOS: return "SELECTEOS";
    case K_SELECTEMPTY: return "SELECTEMPTY";
    case K_SELECTERROR: return "SELECTERROR";
    case K_UPDATEEMPTY: return "UPDATEEMPTY";
    case K_UPDATEERROR: return "UPDATEERROR";
    case K_DELETEEMPTY: return "DELETEEMPTY";
    default: return "DELETEERROR";
  }
}

}  // namespace

void sql_begin(int kind) {
  ParserState& p = ps();
  control_structure(kind == K_SELECT ? KIC_CS_SELECT : kind == K_UPDATE ? KIC_CS_UPDATE : KIC_CS_DELETE);
  SqlBlock b;
  b.kind = kind;
  b.id = sql_id_stack(-3);
  p.sql.push_back(b);
  p.loops.push_back(Loop{true, static_cast<int>(p.sql.size()) - 1});
}

void sql_text() {
  SqlBlock* b = sql_block();
  if (!b) return;
  const char* head = b->kind == K_SELECT ? "select " : b->kind == K_UPDATE ? "update " : "delete ";
  std::string text = head;
  const int32_t first = b->kind == K_SELECT ? 352 : 361;
  const int32_t last = b->kind == K_SELECT ? 358 : b->kind == K_UPDATE ? 366 : 367;
  const int line = kic_state.line;
  const int end = capture_sql_text(&text, 8192 - 1, first, last);
  ps().true_line = kic_state.line;  // the capture read on to the end keyword
  if (end < 0)
    report_error("Buffer %d Kb too small for %s statement.", 8, head[0] == 's' ? "select" : head[0] == 'u' ? "update" : "delete");
  if (!b->id) return;
  KicDiagAt at_line(nullptr, line);
  b->failures = emit_sql_parse(b->id, text.c_str(), &b->statement);
}

void sql_bind_open() {
  SqlBlock* b = sql_block();
  if (b && b->id) push_symbol(b->id);
}

void sql_bind(int which, const Cell& position, const Cell& v) {
  SqlBlock* b = sql_block();
  (void)position;
  (void)v;
  if (!b) return;
  const char* name = which == K_SELECTBIND ? "sql.select.bind" : which == K_WHEREBIND ? "sql.where.bind" : "sql.bind.input";
  emit_op_16_8(OP_JSR, builtin_function(name)->number, 3);
  b->failures = append_jump_list(emit_branch(OP_TBNE), b->failures);
}

void sql_exec() {
  SqlBlock* b = sql_block();
  if (!b || !b->id) return;
  b->failures = bind_host_variables(b->statement, b->id, b->failures);
  b->statement = nullptr;
  push_symbol(b->id);
  emit_op_16_8(OP_JSR, builtin_function("sql.exec")->number, 1);
  if (b->kind == K_SELECT) {
    b->failures = append_jump_list(emit_branch(OP_TBNE), b->failures);
    b->fetch = code_length();
    emit_op(OP_RESETBUF);
    push_symbol(b->id);
    emit_op_16_8(OP_JSR, builtin_function("sql.fetch")->number, 1);
    emit_op_8(OP_PUSHBYTE, 110);
    b->to_eos = emit_branch(OP_EQ21);
    emit_op_8(OP_PUSHBYTE, 111);
    b->to_empty = emit_branch(OP_EQ21);
    b->failures = append_jump_list(emit_branch(OP_TBNE), b->failures);
  } else {
    emit_op_8(OP_PUSHBYTE, 111);
    b->to_empty = emit_branch(OP_EQ21);
    b->failures = append_jump_list(emit_branch(OP_TBNE), b->failures);
  }
}

void sql_section(int which) {
  SqlBlock* b = sql_block();
  if (!b) return;
  const int i = section_index(which);
  if (b->sections[i].present) report_error("%s already present.", section_name(which));
  b->current = i;
  b->sections[i].present = true;
  b->sections[i].start = code_length();
  set_reachable();
}

void sql_section_end(const Cell& list) {
  SqlBlock* b = sql_block();
  if (!b || b->current < 0) return;
  SqlSection& s = b->sections[b->current];
  s.ended = statement_unreachable();
  s.end = append_jump_list(list.t, append_jump_list(emit_branch(OP_BRA), s.end));
  s.breaks = append_jump_list(list.f, s.breaks);
  s.continues = append_jump_list(list.c, s.continues);
  b->current = -1;
}

Cell sql_end(const Cell& skip) {
  ParserState& p = ps();
  Cell c;
  if (p.sql.empty()) return c;
  SqlBlock b = p.sql.back();
  p.sql.pop_back();
  close_loop();
  // skip: the jump behind the execution, to the do-section (select) or the end
  const bool select = b.kind == K_SELECT;
  KicJumpList to_end = select ? KIC_NO_JUMPS : skip.t;
  if (select) {
    SqlSection& d = b.sections[0];
    if (!d.present) {
      if (b.sections[1].present) {
        report_warning(16, "Missing selectdo; loop until selecteos.");
        d.start = code_length();
        if (b.fetch >= 0) emit_branch_to(OP_BRA, b.fetch);
      } else {
        report_warning(16, "Missing selectdo; break generated.");
        d.start = code_length();
        to_end = append_jump_list(emit_branch(OP_BRA), to_end);
      }
    }
    for (int i = 1; i < 4; ++i) {
      if (!b.sections[i].present) {
        b.sections[i].start = code_length();
        to_end = append_jump_list(emit_branch(OP_BRA), to_end);
      }
    }
  } else {
    for (int i = 2; i < 4; ++i) {
      if (!b.sections[i].present) {
        b.sections[i].start = code_length();
        to_end = append_jump_list(emit_branch(OP_BRA), to_end);
      }
    }
  }
  if (select) patch_jumps(skip.t, b.sections[0].start);
  if (b.id) {
    patch_jumps(b.failures, b.sections[3].start);
    patch_jumps(b.to_empty, b.sections[2].start);
    if (select) patch_jumps(b.to_eos, b.sections[1].start);
    if (select && b.fetch >= 0) {
      patch_jumps(append_jump_list(b.sections[0].end, b.sections[0].continues), b.fetch);
      patch_jumps(b.sections[3].continues, b.fetch);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (!(select && i == 0)) to_end = append_jump_list(b.sections[i].end, to_end);
    to_end = append_jump_list(b.sections[i].breaks, to_end);
    if (!(select && (i == 0 || i == 3))) discard_jumps(b.sections[i].continues);
  }
  c.t = to_end;
  c.num = select ? 1 : 0;
  c.pos = b.sections[0].start;
  c.ended = select && (b.sections[0].ended || b.sections[1].ended) && b.sections[2].ended && b.sections[3].ended &&
            b.sections[0].present;
  if (b.id) {
    // the end code runs once the block's jumps land here
    patch_jumps(c.t, code_length());
    c.t = KIC_NO_JUMPS;
    push_symbol(b.id);
    KicJumpList skip = emit_branch(OP_TBEQ);
    push_symbol(b.id);
    emit_op_16_8(OP_JSR_P, builtin_function("sql.break")->number, 1);
    patch_jumps(skip, code_length());
  } else {
    discard_jumps(c.t);
    c.t = KIC_NO_JUMPS;
  }
  control_structure(b.kind == K_SELECT ? KIC_CS_ENDSELECT : b.kind == K_UPDATE ? KIC_CS_ENDUPDATE : KIC_CS_ENDDELETE);
  if (c.ended)
    mark_unreachable();
  else
    set_reachable();
  return c;
}

// ---- Compilation -----------------------------------------------------------------------------

void reset_parser() {
  ParserState& p = ps();
  p = ParserState{};
}

}  // namespace kicparse

// ---- Entry and back end ------------------------------------------------------------------------

namespace {

// After the source: an empty object initialiser when the program has none.
void supply_object_initialiser() {
  kic_symbol* init = find_symbol_by_kind(nullptr, "__initialize_object", KIC_FUNCTION_NAME);
  if (!init || init->coded) return;
  kic_symbol* saved = kic_state.current_scope;
  init->declared = 1;
  kic_state.current_scope = init;
  if (!init->used) number_function(init);
  begin_function_body(init);
  end_function_body(init);
  kic_state.current_scope = saved;
}

void frame_then_source() {
  emit_program_frame();
  kicparse::ps().main_next = true;
}

void dll_main_body() {
  kic_symbol* main_fn = kic_main_function();
  if (!main_fn || main_fn->coded) return;
  kic_state.current_scope = main_fn;
  main_fn->declared = 1;
  begin_function_body(main_fn);
  if (kic_symbol* message = find_symbol_by_kind(nullptr, "message", KIC_FUNCTION_NAME)) {
    if (!message->used) number_function(message);
    add_call(main_fn, message);
    char text[512];
    std::snprintf(text, sizeof text, "Can't execute DLL '%s' as main program.", kic_state.object_name.c_str());
    kic_symbol* s = find_or_add_constant(text, KIC_STRING_CONST);
    if (!s->used) number_string(s);
    push_string_offset(static_cast<uint32_t>(s->offset));
    emit_op_8_16(OP_S_JSR_P, 1, message->number);
  }
  end_function_body(main_fn);
  kic_state.current_scope = kic_state.global_scope;
}

const KicBackEnd kBackEnd{allocate_code_buffer, frame_then_source, kic_parse, dll_main_body, generate_object_code};

}  // namespace

void kic_install_parser() {
  kicparse::reset_parser();
  reset_statements();
  clear_postponed_checks();
  kic_set_back_end(&kBackEnd);
}

int kic_parse() {
  kicparse::ps().true_line = kic_state.line;
  const int result = kicparse::run_grammar();
  kicparse::ParserState& p = kicparse::ps();
  if (p.main_next) {
    p.main_next = false;
    supply_object_initialiser();
  }
  return result == 0 ? 0 : 1;
}
