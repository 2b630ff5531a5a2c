// Statements: function bodies with their header and link record, the
// control-structure stack, SQL block variables, labels and GOTO, the
// missing-RETURN checks, reachability, the SQL statement of a block and
// undeclared names.
//
// SUB_LINK record behind a function (SUB_TEXT + L):
//   OFFSET  SIZE  MEANING
//   0       1     SUB_LINK opcode
//   1       4     R: length of the record
//   5       1     P: arguments
//   6       2     locals
//   8       2     referenced globals
//   10      2*n   numbers of the arguments (0x8000 by reference), locals, globals
#include "logic/kic/kic_stmt.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen_int.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_symbol.h"
#include "logic/mir/mir/obj/kobj_code.h"

using namespace kicgen;

namespace {

// Turns the statements of each function into code and keeps the state that spans them in one
// static record. begin_function_body writes the header and resets the per-function fields, the
// statement routines add structures, labels, SQL blocks and returns, and end_function_body checks
// the returns before it emits the closing RET and the link record. Forward jumps are collected per
// label until define_label patches them, and check_labels reports and drops what is left. A
// function's copy of a global takes over the global's number, so both stand for one variable.
struct Open {
  int kind;
  int line;
};

// Lives through a whole compilation; begin_function_body resets only the reachability and return
// fields. loops counts the structures CONTINUE may address and breakables those BREAK may leave,
// so an ON CASE raises only the second.
struct Statements {
  std::vector<Open> open;   // at most KIC_MAX_STRUCTURES
  int beyond = 0;           // structures opened past the limit
  int loops = 0, breakables = 0;
  std::vector<kic_symbol*> sql;  // at most KIC_MAX_SQL_BLOCKS
  int sql_beyond = 0;
  int sql_serial = 0;
  bool unreachable = false;
  bool no_end_check = false;
  bool value_return = false;
  // Code length right behind the latest RETURN with a value, or -1 while the function has none.
  // check_returns compares it with the end of the code.
  int32_t last_return_end = -1;
  // Unpatched forward jumps per label. An entry also tells that the label already has its number,
  // so it stays, emptied, once the label is defined.
  std::map<const kic_symbol*, KicJumpList> label_jumps;
  // Labels defined in unreachable code and not yet the target of a GOTO. A later GOTO takes its
  // label out again, so the set is final only when check_labels runs.
  std::set<const kic_symbol*> not_reached;
  const KicSqlCheck* sql_check = nullptr;
  std::string global_description;
};

Statements& st() {
  static Statements s;
  return s;
}

const char* missing_text(int kind) {
  switch (kind) {
    case KIC_CS_IF: return "'ENDIF' on 'IF'";
    case KIC_CS_FOR: return "'ENDFOR' on 'FOR'";
    case KIC_CS_WHILE: return "'ENDWHILE' on 'WHILE'";
    case KIC_CS_REPEAT: return "'UNTIL' on 'REPEAT'";
    case KIC_CS_ON_CASE: return "'ENDCASE' on 'ON CASE'";
    case KIC_CS_SELECT: return "'ENDSELECT' on 'SELECT'";
    case KIC_CS_UPDATE: return "'ENDUPDATE' on 'UPDATE'";
    case KIC_CS_DELETE: return "'ENDDELETE' on 'DELETE'";
    default: return "?";
  }
}

// Past the limit only the counter grows, which keeps later closings balanced. The error appears
// when the counter leaves 0, so one deep nest reports it once however far it goes.
void push_structure(int kind) {
  Statements& s = st();
  if (static_cast<int>(s.open.size()) >= KIC_MAX_STRUCTURES) {
    if (s.beyond++ == 0)
      report_error("Control structures nested too deep (more than %d).", KIC_MAX_STRUCTURES);
    return;
  }
  s.open.push_back(Open{kind, kic_state.line});
}

// Structures past the limit are the innermost ones, so they are taken off the counter before any
// stored entry is popped. The kind being closed is not compared with the entry, and an empty stack
// is left as it is.
void pop_structure() {
  Statements& s = st();
  if (s.beyond > 0)
    --s.beyond;
  else if (!s.open.empty())
    s.open.pop_back();
}

// Undoes the two increments of a loop. The guards keep the counts from going negative on a closing
// without an opening, which would make a later BREAK or CONTINUE in a real loop look illegal.
void leave_loop() {
  Statements& s = st();
  if (s.loops > 0) --s.loops;
  if (s.breakables > 0) --s.breakables;
}

// Overwrites four bytes already emitted, high byte first: 0x112 becomes 00 00 01 12. Nothing is
// appended, so the space must have been reserved before.
void emit_32_at(int32_t position, uint32_t value) {
  uint8_t* p = at(position);
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// Returns the callees in the reverse of the list's order, because each one is inserted at the
// front.
std::vector<kic_symbol*> ref_list(void* head) {
  std::vector<kic_symbol*> out;
  for (KicCall* c = static_cast<KicCall*>(head); c; c = c->next) out.insert(out.begin(), c->callee);
  return out;
}

kic_symbol* global_variable(const char* name) {
  for (kic_symbol* s = first_symbol(name); s; s = s->next_same_name)
    if (s->scope == nullptr && s->kind == KIC_IDENTIFIER) return s;
  return nullptr;
}

kic_symbol* global_table(const char* name) {
  for (kic_symbol* s = first_symbol(name); s; s = s->next_same_name)
    if (s->scope == nullptr && (s->flags & KIC_TABLE)) return s;
  return nullptr;
}

// Numbers the global on its first use and lets the function's symbol share that number. Setting
// used on the local makes the next lookup return it at once instead of coming here again.
void use_global(kic_symbol* function, kic_symbol* local, kic_symbol* global) {
  if (!global->used) number_variable(global);
  if (function) add_used_symbol(function, global);
  local->number = global->number;
  local->used = 1;
}

}  // namespace

// The SQL check and the end-check option are settings, not state of one compilation, so they are
// carried over. Everything else starts afresh, including the serial number: the first SQL block is
// sql_id__1 again.
void reset_statements() {
  const KicSqlCheck* check = st().sql_check;
  const bool no_end = st().no_end_check;
  st() = Statements{};
  st().sql_check = check;
  st().no_end_check = no_end;
}

void set_no_end_check(bool on) { st().no_end_check = on; }

// ---- Function bodies --------------------------------------------------------------

void begin_function_body(kic_symbol* function) {
  Statements& s = st();
  if (function->coded) report_error("Function '%s' already declared.", function->name);
  function->coded = 1;
  // Must be taken before the opcode is emitted, so that the offset points at SUB_TEXT itself.
  function->offset = code_cursor() + code_length();
  emit_op(OP_SUB_TEXT);
  // Placeholder for the length, which is known only at the end; end_function_body fills it in at
  // position 1, right behind the opcode.
  emit_32(0);
  emit_16(function->number);
  for (kic_symbol* a = function->next_argument; a; a = a->next_argument) {
    if (a->used)
      report_error("Argument '%s' for function '%s' already used.", a->name, function->name);
    else
      number_variable(a);
  }
  add_check_function(function);  // reachability
  // Applies only when a main function is known and this is another one. The extern function is
  // then entered as a call of the main function and gets a prototype, the node where
  // set_description stores its text.
  if ((function->flags & KIC_EXTERN) && kic_main_function() && function != kic_main_function()) {
    kic_state.compiling_dll = 1;  // a source that defines an extern function is a DLL object
    if (!function->used) number_function(function);
    add_call(kic_main_function(), function);
    add_prototype_sorted(function, nullptr);
  }
  set_label_check(check_labels);
  reset_last_operands();
  // Each function starts reachable and without a RETURN, otherwise the state of the previous body
  // would cause a false warning or hide a missing RETURN.
  s.unreachable = false;
  s.value_return = false;
  s.last_return_end = -1;
}

// Relies on being called after the RET is emitted: the code length then is the position just
// behind it, and code that follows is unreachable until something makes it reachable again.
void note_value_return() {
  st().value_return = true;
  st().last_return_end = code_length();
  mark_unreachable();
}

void end_function_body(kic_symbol* function) {
  // Has to run before the closing RET is added, because the check compares the code length with
  // the end of the last RETURN.
  if (function != kic_main_function()) check_returns(function, st().no_end_check);
  emit_op(OP_RET);
  // The length field is filled twice. The first value is the size before end_function_code, the
  // second the length that call returns, which is the one that stays.
  emit_32_at(1, static_cast<uint32_t>(code_length()));
  const int32_t length = end_function_code(0);
  emit_32_at(1, static_cast<uint32_t>(length));
  advance_code_cursor();

  // Both lists are copied out before the record is begun, since their sizes go into its head in
  // front of the numbers.
  const std::vector<kic_symbol*> locals = ref_list(function->second_refs);
  const std::vector<kic_symbol*> globals = ref_list(function->first_refs);
  std::vector<uint16_t> arguments;
  for (kic_symbol* a = function->next_argument; a; a = a->next_argument)
    arguments.push_back(static_cast<uint16_t>(a->number | ((a->flags & KIC_REF_ARG) ? KOBJ_REF_BY_REFERENCE : 0)));
  const uint32_t refs = static_cast<uint32_t>(arguments.size() + locals.size() + globals.size());
  emit_op(OP_SUB_LINK);
  // Every reference takes two bytes: two arguments, one local and three globals make 6 references
  // and add 12 bytes to the fixed head.
  emit_32(KOBJ_TRAILER_HEAD + 2 * refs);
  emit_byte(static_cast<uint8_t>(arguments.size()));
  emit_16(static_cast<uint32_t>(locals.size()));
  emit_16(static_cast<uint32_t>(globals.size()));
  for (uint16_t a : arguments) emit_16(a);
  for (kic_symbol* v : locals) emit_16(v->number);
  for (kic_symbol* v : globals) emit_16(v->number);
  advance_code_cursor();
  reset_last_operands();
  function_scope_ended(function);
}

// Separates two cases: no RETURN with a value anywhere, which is always an error for a typed
// function, and a path that can run off the end, which the option switches off.
void check_returns(kic_symbol* function, bool no_end_check) {
  const uint32_t types = KIC_LONG | KIC_DOUBLE | KIC_STRING | KIC_ENUM | KIC_BITSET | KIC_EXT_SYM;
  // A function with none of these type flags returns no value, so there is nothing to check.
  if (!(function->flags & types)) return;
  Statements& s = st();
  if (!s.value_return) {
    report_error("Missing RETURN(..) in function '%s'", function->name);
    return;
  }
  if (no_end_check) return;
  // Debug code gives the closing brace a LINE instruction of its own after
  // the last statement; unless something jumps to it, it does not make the
  // end reachable.
  int32_t end = code_length();
  const int32_t line_size = kobj_fixed_size(OP_LINE);
  if (s.last_return_end >= 0 && end - s.last_return_end == line_size &&
      function_code()[s.last_return_end] == OP_LINE && jump_target_count(s.last_return_end) == 0)
    end = s.last_return_end;
  // The end is covered only if the last RETURN stands directly before it and nothing jumps there.
  // With the only RETURN inside an IF, the jump around the IF body lands at the end and the error
  // is reported.
  if (jump_target_count(code_length()) > 0 || s.last_return_end != end)
    report_error("Missing RETURN(..) at end of function '%s'", function->name);
}

// ---- Control structures -----------------------------------------------------------

int control_structure(int kind) {
  Statements& s = st();
  switch (kind) {
    case KIC_CS_IF: push_structure(kind); return 0;
    case KIC_CS_FOR:
    case KIC_CS_WHILE:
    case KIC_CS_REPEAT:
      ++s.loops;
      ++s.breakables;
      push_structure(kind);
      return 0;
    // Counts for BREAK but not for CONTINUE: a CONTINUE in an ON CASE outside any loop is refused,
    // while inside a loop it passes because of that loop.
    case KIC_CS_ON_CASE:
      ++s.breakables;
      push_structure(kind);
      return 0;
    case KIC_CS_SELECT:
    case KIC_CS_UPDATE:
    case KIC_CS_DELETE:
      // An SQL block behaves as a loop for BREAK and CONTINUE and also gets its own variable,
      // which the matching END kind takes off again.
      sql_id_stack(-1);
      ++s.loops;
      ++s.breakables;
      push_structure(kind);
      return 0;
    case KIC_CS_ENDIF: pop_structure(); return 0;
    case KIC_CS_ENDCASE:
      if (s.breakables > 0) --s.breakables;
      pop_structure();
      return 0;
    case KIC_CS_ENDFOR:
    case KIC_CS_ENDWHILE:
    case KIC_CS_UNTIL:
      leave_loop();
      pop_structure();
      return 0;
    case KIC_CS_ENDSELECT:
    case KIC_CS_ENDUPDATE:
    case KIC_CS_ENDDELETE:
      sql_id_stack(-2);
      leave_loop();
      pop_structure();
      return 0;
    case KIC_CS_BREAK:
      if (s.breakables > 0) return 0;
      report_error("Illegal 'BREAK'.");
      return 1;
    case KIC_CS_CONTINUE:
      if (s.loops > 0) return 0;
      report_error("Illegal 'CONTINUE'.");
      return 1;
    case KIC_CS_END: {
      const bool were_open = !s.open.empty() || s.beyond > 0;
      // Goes from the innermost structure outwards. Those past the limit have no entry and
      // therefore no line of their own here, but they still count for the result.
      for (auto it = s.open.rbegin(); it != s.open.rend(); ++it)
        report_error("Missing '%s' at line %d.", missing_text(it->kind), it->line);
      s.open.clear();
      s.beyond = 0;
      s.loops = s.breakables = 0;
      sql_id_stack(0);
      return were_open ? 1 : 0;
    }
    default: return structure_depth();
  }
}

int structure_depth() { return static_cast<int>(st().open.size()) + st().beyond; }

kic_symbol* sql_id_stack(int operation) {
  Statements& s = st();
  switch (operation) {
    case 0:
      s.sql.clear();
      s.sql_beyond = 0;
      return nullptr;
    case -1: {
      if (static_cast<int>(s.sql.size()) >= KIC_MAX_SQL_BLOCKS) {
        if (s.sql_beyond++ == 0) report_error("SQL blocks nested too deep (more than %d).", KIC_MAX_SQL_BLOCKS);
        return nullptr;
      }
      char name[32];
      // Numbered by a serial, not by depth, so two blocks one after the other get sql_id__1 and
      // sql_id__2 and never share a variable.
      std::snprintf(name, sizeof name, "sql_id__%d", ++s.sql_serial);
      kic_symbol* v = new_symbol(nullptr, name, KIC_LONG | KIC_IDENT_NAME, KIC_IDENTIFIER, 0, 0, 0, 1);
      number_variable(v);
      // A global the function's code uses: its trailer lists it, so that
      // the machine makes it before the block runs.
      if (kic_state.current_scope) add_used_symbol(kic_state.current_scope, v);
      s.sql.push_back(v);
      return v;
    }
    case -2: {
      // Blocks past the limit have no variable. They are closed first, being the innermost, so the
      // stored variables stay matched to their own blocks.
      if (s.sql_beyond > 0) {
        --s.sql_beyond;
        return nullptr;
      }
      if (s.sql.empty()) return nullptr;
      kic_symbol* v = s.sql.back();
      s.sql.pop_back();
      return v;
    }
    // Null also while the innermost block is past the limit; the top of the stack would belong to
    // an outer block.
    case -3: return s.sql.empty() || s.sql_beyond > 0 ? nullptr : s.sql.back();
    // Emits one call per stored block, innermost first, and leaves the stack as it is, because the
    // blocks are still open for the statements that follow in the source.
    case -4:
      for (auto it = s.sql.rbegin(); it != s.sql.rend(); ++it) {
        push_symbol(*it);
        emit_op_16_8(OP_JSR_P, builtin_function("sql.break")->number, 1);
      }
      return nullptr;
    default: return nullptr;
  }
}

// ---- Reachability and labels ----------------------------------------------------------

void mark_unreachable() { st().unreachable = true; }

bool statement_unreachable() { return st().unreachable; }
void set_reachable() { st().unreachable = false; }

// Clears the mark before warning, so a run of unreachable statements gives one warning, at its
// first statement.
void statement_start() {
  if (!st().unreachable) return;
  st().unreachable = false;
  report_warning(5, "Statement not reached");
}

void emit_goto(kic_symbol* label) {
  Statements& s = st();
  emit_op(OP_RESETBUF);
  // A label already defined has a known offset and is branched to at once. Otherwise the branch
  // joins the label's list and waits for define_label.
  if (label->declared) {
    emit_branch_to(OP_BRA, label->offset);
  } else {
    // The first GOTO ahead of the label gives it its number; later ones find it used or listed and
    // must not number it again.
    if (!label->used && s.label_jumps.find(label) == s.label_jumps.end()) number_label(label);
    KicJumpList& jumps = s.label_jumps.try_emplace(label, KIC_NO_JUMPS).first->second;
    const KicJumpList branch = emit_branch(OP_BRA);
    jumps = append_jump_list(branch, jumps);
  }
  label->used = 1;
  // A jump back to the label proves it is reached after all. For a label behind a RETURN with a
  // GOTO further down, this removes the warning that check_labels would give.
  s.not_reached.erase(label);
  mark_unreachable();
}

void define_label(kic_symbol* label) {
  Statements& s = st();
  // Has to be read before the entry is written below, since that entry would make every label look
  // as if a GOTO had numbered it.
  const bool named = s.label_jumps.count(label) != 0;
  if (!named) number_label(label);
  label->flags |= KIC_LABEL_NAME;
  label->declared = 1;
  label->offset = code_length();
  auto it = s.label_jumps.find(label);
  // Every GOTO seen so far is directed here. The list is then emptied, so check_labels finds
  // nothing left to discard for this label.
  if (it != s.label_jumps.end()) it->second = patch_jumps(it->second, label->offset);
  s.label_jumps[label] = KIC_NO_JUMPS;
  // Only a candidate for the warning, as a GOTO further down may still reach it. Code behind the
  // label counts as reachable either way.
  if (s.unreachable && !label->used) s.not_reached.insert(label);
  s.unreachable = false;
}

// Registered by begin_function_body as the label check. Besides reporting, it drops all label
// state, so the next function can use the same names.
void check_labels() {
  Statements& s = st();
  for (kic_symbol* l = kic_list(KIC_LABELS)->head; l; l = l->next_in_section) {
    // Places the message at the label's own source and line instead of the compiler's current
    // position.
    KicDiagAt at_label(l->source, l->line);
    if (l->used && !l->declared) report_error("Jump to unknown label '%s'", l->name);
    else if (l->declared && s.not_reached.count(l)) report_warning(5, "Label '%s' not reached", l->name);
  }
  // Jumps to labels that were never defined have no target to patch, so their lists are given up.
  for (auto& [label, jumps] : s.label_jumps) discard_jumps(jumps);
  s.label_jumps.clear();
  s.not_reached.clear();
  clear_labels();
}

// ---- SQL blocks --------------------------------------------------------------------------

void kic_set_sql_check(const KicSqlCheck* check) { st().sql_check = check; }

void close_sql_check_session() {
  if (const KicSqlCheck* check = st().sql_check; check && check->close_session) check->close_session();
}

namespace {
void push_string_constant(const char* text) {
  kic_symbol* s = find_or_add_constant(text, KIC_STRING_CONST);
  // A constant gets its offset when it is numbered, so this must come before the offset is pushed.
  if (!s->used) number_string(s);
  push_string_offset(static_cast<uint32_t>(s->offset));
}
}  // namespace

// Emits code that parses the text at run time only while the block's variable is still zero,
// stores the result there and takes the failure jump if it stays zero. The same text also goes
// through the compile-time check, whose statement serves bind_host_variables.
KicJumpList emit_sql_parse(kic_symbol* sql_variable, const char* text, void** statement) {
  const KicSqlCheck* check = st().sql_check;
  *statement = nullptr;
  // The code below uses check without a further test and so relies on report_fatal not returning.
  if (!check || !check->open_session || check->open_session() != 0) report_fatal("Failed to initialize SQL");
  push_symbol(sql_variable);
  // Skips the parse when the variable already holds a statement, for example when the block is run
  // a second time.
  KicJumpList parsed = emit_branch(OP_TBNE);
  push_symbol(sql_variable);
  push_string_constant(text);
  emit_op_16_8(OP_JSR, builtin_function("sql.parse")->number, 1);
  emit_op(OP_MOVE);
  push_symbol(sql_variable);
  KicJumpList failure = emit_branch(OP_TBEQ);
  patch_jumps(parsed, code_length());
  if (check->parse) *statement = check->parse(text, kic_state.line, 0);
  return failure;
}

KicJumpList bind_host_variable(kic_symbol* sql_variable, const char* name, const char* bind_function,
                               KicJumpList failures) {
  // Looked up before anything is pushed, so an unknown name leaves no half-built call in the code.
  kic_symbol* host = lookup_host_variable(name);
  if (!host) {
    report_error("SQL host variable ':%s' not declared.", name);
    return failures;
  }
  push_symbol(sql_variable);
  push_string_constant(name);
  push_symbol(host);
  emit_op_16_8(OP_JSR, builtin_function(bind_function)->number, 3);
  // A nonzero result of the bind call counts as failure and joins the jumps that the caller
  // patches together.
  return append_jump_list(failures, emit_branch(OP_TBNE));
}

KicJumpList bind_host_variables(void* statement, kic_symbol* sql_variable, KicJumpList failures) {
  const KicSqlCheck* check = st().sql_check;
  if (!statement || !check) return failures;
  // Null, empty and digit-led names are passed over: a parameter named "1" has no host variable to
  // bind, "item" has.
  const auto bindable = [](const char* name) { return name && name[0] && !(name[0] >= '0' && name[0] <= '9'); };
  const int columns = check->result_columns ? check->result_columns(statement) : 0;
  for (int i = 0; i < columns; ++i) {
    const char* name = check->result_column_name(statement, i);
    if (bindable(name)) failures = bind_host_variable(sql_variable, name, "sql.select.bind", failures);
  }
  const int parameters = check->parameters ? check->parameters(statement) : 0;
  for (int i = 0; i < parameters; ++i) {
    const char* name = check->parameter_name(statement, i);
    if (bindable(name)) failures = bind_host_variable(sql_variable, name, "sql.where.bind", failures);
  }
  // The statement must not be used after this, and the names read from it above are needed only
  // until here.
  if (check->close) check->close(statement);
  return failures;
}

kic_symbol* lookup_host_variable(const char* name) {
  // A name that globally is a domain, function, macro or keyword cannot be a host variable, even
  // if a variable of that name exists too.
  for (kic_symbol* s = first_symbol(name); s; s = s->next_same_name) {
    if (s->scope != nullptr) continue;
    if (s->kind == KIC_DOMAIN_NAME || s->kind == KIC_FUNCTION_NAME || (s->flags & (KIC_MACRO_FLAG | KIC_KEYWORD)))
      return nullptr;
  }
  kic_symbol* function = kic_state.current_scope;
  kic_symbol* global = global_variable(name);
  kic_symbol* local = function ? find_symbol_by_kind(function, name, KIC_IDENTIFIER) : global;
  // The search may hand back the global itself. Inside a function it is dropped, so that the
  // function gets its own copy below.
  if (local && local->scope == nullptr && function) local = nullptr;
  if (!local) {
    if (global) {
      // With used and declared cleared, the copy passes both early returns and reaches use_global,
      // which gives it the global's number.
      local = copy_symbol(function, global);
      local->used = 0;
      local->declared = 0;
    } else {
      const size_t n = std::strlen(name);
      // A trailing $ makes an unknown name a string that needs no declaration: "name$" is numbered
      // as a variable, while "name" has to be found in the dictionary.
      const bool text = n > 0 && name[n - 1] == '$';
      local = new_symbol(function, name, KIC_IDENT_NAME | (text ? KIC_STRING : 0u), KIC_IDENTIFIER);
      if (text) {
        local->dim_count = 1;
        local->declared = 1;
      }
    }
  }
  if (local->used) return local;
  if (local->declared) {
    number_variable(local);
    // Only true locals are recorded with the function here; globals, statics and externs are not.
    if (function && !(local->flags & (uint32_t{KIC_GLOBAL} | KIC_STATIC | KIC_EXTERN)) && local->scope != nullptr)
      add_used_symbol2(function, local);
    return local;
  }
  if (!global) {
    // An enumerate constant resolves without error but is no variable, so it cannot be bound.
    if (resolve_undeclared(local) != 0 || local->kind == KIC_ENUM_CONSTANT) return nullptr;
    if (!local->used) number_variable(local);
    return local;
  }
  use_global(function, local, global);
  return local;
}

// ---- Undeclared names, externals, descriptions ---------------------------------------

namespace {

const KicColumn* column_of(const char* name) {
  const KicDictionary* d = kic_dictionary();
  return d && d->ddcolumn ? d->ddcolumn(name) : nullptr;
}

// "rcd." followed by a declared table.
bool is_table_record(const char* name) {
  if (std::strncmp(name, "rcd.", 4) != 0 || !name[4]) return false;
  // The table may be written with or without its leading t: "rcd.abc001" is accepted if abc001 or
  // tabc001 is declared.
  const std::string table = std::string("t") + (name + 4);
  return global_table(name + 4) || global_table(table.c_str());
}

// Gives the number of the lowest set bit: 8 gives 3 and 12 gives 2. Zero gives 0, the same as a
// value with bit 0 set.
int lowest_bit(int32_t value) {
  for (int bit = 0; bit < 32; ++bit)
    if (static_cast<uint32_t>(value) >> bit & 1u) return bit;
  return 0;
}

}  // namespace

int resolve_undeclared(kic_symbol* symbol) {
  const char* name = symbol->name;
  if (const KicColumn* column = column_of(name)) {
    char table[16];
    // The table name is a t and the first eight characters of the column name, so a column
    // "abcde001.item" needs table "tabcde001".
    std::snprintf(table, sizeof table, "t%.8s", name);
    if (!global_table(table)) {
      report_error("Table '%s' not declared for column '%s'", table, name);
      return -1;
    }
    const uint32_t type = kic_symflag_of_column(column);
    if (type & KIC_COMBINED) {
      report_error("Use of COMBINED type column '%s' not allowed.", name);
      return -1;
    }
    const int32_t depth = column->depth > 0 ? column->depth : 1;
    // The symbol is made global even when it was met inside a function, as a dictionary field is
    // the same variable everywhere.
    symbol->scope = nullptr;
    symbol->flags = type | KIC_DD_NAME | KIC_EXTERN;
    symbol->declared = 1;
    symbol->dim_count = 0;
    if (type & KIC_STRING) {
      // The column length covers all its elements: length 40 with depth 4 gives the dimensions 10
      // and 4, and with depth 1 just 40.
      symbol->dims[symbol->dim_count++] = column->length / depth;
      symbol->flags |= KIC_FIXED;
    }
    if (depth > 1) symbol->dims[symbol->dim_count++] = depth;
    if (type & (KIC_ENUM | KIC_BITSET)) symbol->domain = column->domain;
    return 0;
  }
  if (is_table_record(name)) {
    symbol->scope = nullptr;
    symbol->flags = uint32_t{KIC_DD_NAME} | KIC_EXTERN | KIC_STRING | KIC_FIXED;
    symbol->declared = 1;
    symbol->dim_count = 1;
    return 0;
  }
  const KicDictionary* d = kic_dictionary();
  if (std::strchr(name, '.') && std::strlen(name) > 4 && d && d->dddomain_from_enum_keyw) {
    // The domains of the package, named by the first two characters, are read before the search so
    // that it can find the constant.
    if (d->read_domain_list) {
      char package[3];
      std::snprintf(package, sizeof package, "%2.2s", name);
      d->read_domain_list(package);
    }
    int32_t value = 0;
    if (const KicDomain* domain = d->dddomain_from_enum_keyw(name, &value)) {
      const uint32_t type = kic_symflag_of_domain(domain);
      symbol->scope = nullptr;
      symbol->kind = KIC_ENUM_CONSTANT;
      symbol->flags = type | KIC_IDENT_NAME;
      symbol->domain = domain;
      // A bitset constant is kept as a bit number, not as a mask: value 8 becomes 3. An enumerate
      // value is stored unchanged.
      symbol->offset = (type & KIC_BITSET) ? lowest_bit(value) : value;
      symbol->declared = 1;
      return 0;
    }
  }
  report_error("'%s' not declared", name);
  return -1;
}

bool is_call_ahead(const kic_symbol* symbol, int next_char) {
  return next_char == '(' && !column_of(symbol->name) && !is_table_record(symbol->name);
}

const char* domain_name_of(const kic_symbol* symbol) {
  if (symbol->domain && symbol->domain->name) return symbol->domain->name;
  if (const KicColumn* column = column_of(symbol->name))
    if (column->domain && column->domain->name) return column->domain->name;
  report_error("'%s' has no domain.", symbol->name);
  return "";
}

// Ties an external to the global of the same name, which must agree in type, domain and
// dimensions. On a difference both symbols are printed and the local stays unnumbered; without a
// global, a copy is added for it.
void declare_external(kic_symbol* local) {
  kic_symbol* function = kic_state.current_scope;
  kic_symbol* global = global_variable(local->name);
  if (global && global != local) {
    const uint32_t types = KIC_LONG | KIC_DOUBLE | KIC_STRING | KIC_BOOL | KIC_EXT_SYM | KIC_ENUM | KIC_BITSET;
    bool differs = (global->flags & types) != (local->flags & types) || global->dim_count != local->dim_count ||
                   global->domain != local->domain;
    for (int i = 0; !differs && i < 4; ++i) differs = global->dims[i] != local->dims[i];
    if (differs) {
      report_error("External '%s' differs from global declaration at %s(%d).", local->name,
                   global->source ? global->source : "", global->line);
      print_symbol_row(local);
      print_symbol_row(global);
      return;
    }
    use_global(function, local, global);
    return;
  }
  report_warning(12, "External variable '%s' added in external symbol table.", local->name);
  kic_symbol* copy = copy_symbol(nullptr, local);
  // Cleared so that use_global gives the new global a number of its own.
  copy->used = 0;
  copy->declared = 1;
  use_global(function, local, copy);
}

const std::string& global_description() { return st().global_description; }

void set_description(const char* text, bool quiet) {
  Statements& s = st();
  kic_symbol* scope = kic_state.current_scope;
  if (scope == nullptr || scope == kic_state.global_scope) {
    // An empty text counts as none, so a description can still follow one that was empty.
    if (!s.global_description.empty()) {
      report_error("Global description already present.");
      return;
    }
    s.global_description = text ? text : "";
    return;
  }
  // The text is kept at the function's prototype. An extern function without a prototype node
  // drops out of the loop to the error below, which quiet suppresses.
  if (scope->flags & KIC_EXTERN) {
    for (KicNode* n = kic_prototypes(); n; n = n->next) {
      if (n->symbol != scope) continue;
      if (!n->description.empty()) {
        report_error("Description for function '%s' already present.", scope->name);
        return;
      }
      n->description = text ? text : "";
      return;
    }
  }
  if (!quiet) report_error("Description only possible for 'function extern'.");
}
