// Actions of the application-language grammar, the shared part: the
// helpers the action files use, the token reader with the parser's name
// rules, the error recovery, the markers, and the compiler's entry.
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

// The newest jump of a false list when it is the last instruction emitted.
bool last_branch_is_newest(KicJumpList list) {
  // A negative list holds no jump, so there is nothing to invert.
  if (list < 0) return false;
  const std::vector<int32_t> fields = pending_fields(list);
  // The list gives the address of each jump's two-byte field, newest first. With 40 bytes of code,
  // a branch that ends the code has its field at 38 and its opcode at 37.
  if (fields.empty() || fields[0] != code_length() - 2) return false;
  // a conditional branch (the BRA of a constant false condition has no inverse)
  const uint8_t op = function_code()[fields[0] - 1];
  return op >= OP_TBGT && op <= OP_CBNE && kobj_itab[op].related != KOBJ_OP_NONE;
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------

ParserState& ps() {
  // One state shared by the action files. reset_parser assigns over it, so references taken
  // earlier stay valid.
  static ParserState s;
  return s;
}

kic_symbol* scope_function() {
  kic_symbol* s = kic_state.current_scope;
  return s == kic_state.global_scope ? nullptr : s;
}

// Differs from scope_function while a head is read: param_open has already entered the function's
// scope, but no body is open, so this still gives null.
kic_symbol* body_function() { return ps().in_body ? ps().function : nullptr; }

// A long constant pushed from `start` to the end of the code.
bool constant_at(int32_t start, uint32_t* value) {
  // Decodes the emitted bytes instead of trusting the expression's type. The whole stretch must be
  // exactly one push: PUSHINT 1 44 gives 300, while two pushes or a push with an operator behind
  // it fail. On failure *value is left untouched, so callers preset it.
  const int32_t n = code_length() - start;
  if (start < 0 || n <= 0) return false;
  const uint8_t* p = function_code() + start;
  if (n == 2 && p[0] == OP_PUSHBYTE) *value = p[1];
  else if (n == 3 && p[0] == OP_PUSHINT) *value = static_cast<uint32_t>(p[1]) << 8 | p[2];
  else if (n == 5 && p[0] == OP_PUSHLONG) *value = kobj_be32(p + 1);
  else return false;
  return true;
}

void push_text_constant(const char* text) {
  kic_symbol* s = find_or_add_constant(text, KIC_STRING_CONST);
  // The constant must be numbered before its offset is used; a constant already in use keeps the
  // offset it has.
  if (!s->used) number_string(s);
  push_string_offset(static_cast<uint32_t>(s->offset));
}

Cell text_cell(const char* text) {
  Cell c;
  // Taken before the push, so that the cell marks the start of the pushing code.
  c.pos = code_length();
  push_text_constant(text);
  c.sym = find_or_add_constant(text, KIC_STRING_CONST);
  c.type = KIC_STRING | KIC_CONSTANT;
  c.dims = 1;
  return c;
}

void reference_global(kic_symbol* global) {
  kic_symbol* f = body_function();
  // The set lets each global through once per body; body_open empties it for the next function.
  if (f && ps().referenced.insert(global).second) add_used_symbol(f, global);
}

// An unprototyped function's result used where `type` is expected.
void expect_result(const Cell& c, uint32_t type, const KicDomain* domain, int dims) {
  // A declared function's type is already known. For others the expected type is queued, and
  // param_close has it checked once the head has been read.
  if (c.sym && c.sym->kind == KIC_FUNCTION_NAME && !c.sym->declared)
    postpone_call_check(c.sym, 0, KicOperand{type, dims, domain, nullptr}, 0, KIC_CALL_USED);
}

bool kic_file() {
  // The folder does not count: "inc/kic_x" passes, "kic_x/main" does not. Without a source name
  // the answer is false.
  const char* name = kic_state.source_name ? al_basename(kic_state.source_name) : "";
  return std::strncmp(name, "kic_", 4) == 0;
}

void line_in_debug() {
  if (!(kic_state.options & KIC_OPT_DEBUG) || !line_information() || !kic_state.source_name) return;
  kic_symbol* file = find_or_add_constant(kic_state.source_name, KIC_STRING_CONST);
  if (!file->used) number_string(file);
  // Uses true_line, since kic_state.line may have been moved for a diagnostic. The file name was
  // numbered just above because the instruction carries its offset.
  emit_op_16_24(OP_LINE, static_cast<uint32_t>(ps().true_line), static_cast<uint32_t>(file->offset));
}

// The jump taken when a condition in jump form holds (it falls through when
// true): its last branch inverted, or a BRA behind it.
KicJumpList jump_when_true(KicJumpList* when_false) {
  // Without a conditional branch at the very end of the code there is nothing to invert, and a
  // separate BRA has to carry the true case.
  if (!last_branch_is_newest(*when_false)) return emit_branch(OP_BRA);
  // The inverted branch must leave the false list, or it would later be patched to the false
  // target as well. Older jumps stay in *when_false.
  KicJumpList last = take_newest_jump(when_false);
  close_branch(last, code_length() - 2);
  return last;
}

Cell to_jump(Cell e, bool strict) {
  const uint32_t t = base_type(e.type);
  // A comparison is already in jump form; a second test would find no value to work on.
  if (t == KIC_BOOL) return e;
  if (is_array(e) && strict) {
    report_error("Boolean expression expected. Array name not allowed.");
  } else if (t & (KIC_ENUM | KIC_BITSET)) {
    report_error("Enumerate can't be used as boolean.");
  } else if (t == KIC_STRING) {
    report_error(strict ? "Boolean expression expected." : "String can't be used as boolean.");
  } else if (t == 0) {
    // Type 0 comes from a function whose head has not been seen; its use as a condition asks for a
    // long.
    expect_result(e, KIC_LONG, nullptr, 0);
  }
  uint32_t v = 0;
  // A constant condition is decided here and its push taken back. 0 becomes an unconditional BRA
  // in the false list; 1 leaves no code at all, so the true part simply follows.
  if ((e.type & KIC_CONSTANT) && t == KIC_LONG && constant_at(e.pos, &v)) {
    take_code(e.pos);
    if (v == 0) e.f = emit_branch(OP_BRA);
  } else {
    // Types reported above get here too, so the parse can go on with a cell in proper jump form.
    e.f = emit_branch(OP_TBEQ);
  }
  e.t = KIC_NO_JUMPS;
  e.type = KIC_BOOL;
  return e;
}

uint8_t arithmetic_op(const char* text) {
  // Looks at the first character alone, and whatever is not + - * or / becomes OP_MOD, so callers
  // must pass arithmetic operators.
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
  // Each operator maps to its opposite. "<" gives CBGE: 3 < 5 falls through into the true part, 5
  // < 3 jumps.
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

// Remembers the leftover count at entry. If it was 4 then and is 6 now, loop_leaves_texts reports
// that the innermost loop has left texts behind.
void open_loop(bool loop) { ps().loops.push_back(Loop{loop, -1, ps().string_leftovers}); }
bool loop_leaves_texts() {
  const ParserState& p = ps();
  return !p.loops.empty() && p.loops.back().leftovers_at != p.string_leftovers;
}
void close_loop() {
  // The stack can be empty here, because body_end and body_open clear it.
  if (!ps().loops.empty()) ps().loops.pop_back();
}

// Jumps back to a loop head with the string buffer reset when needed: the
// NOP at `head` becomes RESETBUF.
void reset_buffer_at(int32_t head) {
  // RESETBUF is one byte but put_16 writes two, so the byte behind the NOP is read first and
  // written back unchanged.
  const uint32_t next = head + 1 < code_length() ? function_code()[head + 1] : 0;
  if (head + 1 < code_length()) put_16(head, static_cast<uint32_t>(OP_RESETBUF) << 8 | next);
}

void call_builtin_dropped(const char* name, int count) {
  kic_symbol* f = builtin_function(name);
  // A call without arguments uses the instruction that carries no count byte.
  if (count)
    emit_op_16_8(OP_JSR_P, f->number, static_cast<uint32_t>(count));
  else
    emit_op_16(OP_JSR_0P, f->number);
}

// ---- Token reader ------------------------------------------------------------------

int next_token(Cell* value, int* line) {
  ParserState& p = ps();
  // A diagnostic may have moved kic_state.line through set_diagnostic_line, so the scanner's own
  // position is put back before it reads on. The new position is then saved in true_line.
  kic_state.line = p.true_line;
  const int before = p.true_line;
  int32_t kind = scan_token();
  p.true_line = kic_state.line;
  p.first_on_line = p.true_line != before;
  // The serial identifies this token; syntax_error and skip_line_after_error compare it with
  // kept_serial.
  ++p.token_serial;
  *line = p.true_line;
  kic_symbol* s = current_symbol();
  if (kind == KIC_IDENTIFIER && s) {
    kic_symbol* scope = kic_state.current_scope;
    if (s->scope == nullptr && scope != nullptr && !p.declaring) {
      // a variable of the function hides the global one
      if (kic_symbol* local = find_symbol_by_kind(scope, s->name, KIC_IDENTIFIER)) s = local;
    }
    // A name that is neither declared nor used may be a function called before its head, or a
    // dotted enum constant. While a declaration or head is being read it is simply a new name, and
    // no guess is made.
    if (!p.declaring && !p.head && !s->declared && !s->used) {
      // A declared global variable of the same name rules out both guesses.
      bool global_namesake = false;
      for (kic_symbol* g = first_symbol(s->name); g; g = g->next_same_name)
        if (g != s && g->scope == nullptr && g->kind == KIC_IDENTIFIER && g->declared) global_namesake = true;
      // Peeks at the next nonblank character without consuming it, so the scanner's position is
      // unchanged for the next token.
      if (!global_namesake && is_call_ahead(s, scan_peek_nonblank())) {
        // a call of a function declared later
        s = new_symbol(nullptr, s->name, KIC_FUNCTION, KIC_FUNCTION_NAME);
        // Needs a dot and at least five characters: "ab.cd" is looked up, "a.bc" is not. Without a
        // dictionary the name stays an identifier.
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
  // Where the code stood when the token was read, which lets later actions find what was emitted
  // from there on.
  value->pos = code_length();
  return kind;
}

// Lasts until the next token: next_token restores the line from true_line.
void set_diagnostic_line(int line) { kic_state.line = line; }

void syntax_error() {
  ParserState& p = ps();
  kic_state.line = p.true_line;
  if (p.token_serial == p.kept_serial) return;  // reported when it was kept
  report_unexpected_token(kic_state.current_token, current_token_text().c_str(),
                          [] { return control_structure(KIC_CS_END) != 0; });
}

// Returns 0 at the end of input, 1 when the current token is kept to start a new construct, and 2
// when the rest of the line was thrown away.
int skip_line_after_error(bool top_level) {
  ParserState& p = ps();
  kic_state.line = p.true_line;
  int how = 0;
  if (kic_state.current_token != KIC_EOF) {
    // A token is kept once at most. If it fails again its line is skipped, otherwise recovery
    // would stay on the same token forever.
    if (p.first_on_line && p.token_serial != p.kept_serial) {
      // the bad construct ended on an earlier line: this token starts anew
      p.kept_serial = p.token_serial;
      how = 1;
    } else {
      int c;
      while ((c = scan_getc(false)) != '\n' && c != KIC_END) {
      }
      // The line end goes back to the scanner, so that it is still met in the normal way.
      if (c == '\n') scan_raw_ungetc(c);
      p.true_line = kic_state.line;
      how = 2;
    }
  }
  // The broken construct may have left these set. The next name would then be read as a label or
  // as a name being declared.
  set_label_mode(false);
  p.declaring = false;
  p.calls.clear();
  if (top_level) {
    // Ends the open body in the code generator as well; with in_body still set, the next FUNCTION
    // would be a fatal error in function_kw.
    if (p.function && p.in_body) {
      end_function_body(p.function);
      p.in_body = false;
    }
    p.function = nullptr;
    p.head = false;
    // An error in a head drops the function. Inside a body neither branch applies, and function
    // and scope stay as they are.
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
  // Asked before the BRA is emitted, since that jump itself changes what can be reached.
  c.ended = statement_unreachable();
  c.t = emit_branch(OP_BRA);
  // Behind the jump: with 100 bytes of code, the three-byte BRA puts pos at 103.
  c.pos = code_length();
  return c;
}

Cell op_mark(const Cell& before) {
  Cell c;
  c.sym = before.sym;
  // Constants are left out because one symbol serves all uses of the same constant.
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
  // Taken before line_in_debug, so a jump back to this position passes the LINE instruction again.
  c.pos = code_length();
  // The first statement behind REPEAT is the loop head, so the loop is opened here and its
  // position counted as a jump target.
  if (warn && before.token == K_REPEAT) {
    control_structure(KIC_CS_REPEAT);
    open_loop(true);
    count_jump_target(c.pos);
  }
  line_in_debug();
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
  // Without a prototype there is no symbol to fill in; with a body of its own the program needs
  // nothing.
  if (!init || init->coded) return;
  kic_symbol* saved = kic_state.current_scope;
  init->declared = 1;
  function_scope_opened(init);
  kic_state.current_scope = init;
  // A call may already have numbered it. The number has to exist before the body begins.
  if (!init->used) number_function(init);
  begin_function_body(init);
  end_function_body(init);
  kic_state.current_scope = saved;
}

void frame_then_source() {
  emit_program_frame();
  // Marks the next kic_parse run as the one for the source; the run for "kic_global" must not
  // supply an initialiser.
  kicparse::ps().main_next = true;
}

void dll_main_body() {
  kic_symbol* main_fn = kic_main_function();
  if (!main_fn || main_fn->coded) return;
  function_scope_opened(main_fn);
  kic_state.current_scope = main_fn;
  main_fn->declared = 1;
  begin_function_body(main_fn);
  // Without a declared "message" function the body stays empty.
  if (kic_symbol* message = find_symbol_by_kind(nullptr, "message", KIC_FUNCTION_NAME)) {
    if (!message->used) number_function(message);
    add_call(main_fn, message);
    char text[512];
    // The buffer limits the text to 511 characters; a longer object name is cut.
    std::snprintf(text, sizeof text, "Can't execute DLL '%s' as main program.", kic_state.object_name.c_str());
    kic_symbol* s = find_or_add_constant(text, KIC_STRING_CONST);
    if (!s->used) number_string(s);
    push_string_offset(static_cast<uint32_t>(s->offset));
    // The argument is on the stack by now; the 1 is the argument count.
    emit_op_8_16(OP_S_JSR_P, 1, message->number);
  }
  end_function_body(main_fn);
  kic_state.current_scope = kic_state.global_scope;
}

// The driver keeps a pointer to this table, so it has static lifetime. The entries go by position
// and must follow the order of KicBackEnd.
const KicBackEnd kBackEnd{allocate_code_buffer, frame_then_source, kic_parse, dll_main_body, generate_object_code};

}  // namespace

void kic_install_parser() {
  kicparse::reset_parser();
  reset_statements();
  clear_postponed_checks();
  kic_set_back_end(&kBackEnd);
}

int kic_parse() {
  // next_token copies true_line back into kic_state.line, so a value left from the previous input
  // would give wrong line numbers.
  kicparse::ps().true_line = kic_state.line;
  const int result = kicparse::run_grammar();
  kicparse::ParserState& p = kicparse::ps();
  // Done even when the parse gave up, and the flag is cleared so that it happens once.
  if (p.main_next) {
    p.main_next = false;
    supply_object_initialiser();
  }
  return result == 0 ? 0 : 1;
}

