// Actions of the application-language grammar for expressions and calls:
// values, operators, constants and calls emitted through the code
// generator, conditions carried as pending-jump lists in the value cells.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// ---- Expressions ---------------------------------------------------------------------------

Cell var_name(kic_symbol* s) {
  // Only identifies the variable and gives it a number; the push waits for subscripts_end, which
  // knows how many subscripts followed. A null symbol yields a cell of type 0.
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
  // Three cases: already used, so it has its number; declared but not yet used, so it gets one
  // now; or not declared, so it has to be looked up first.
  if (s->used) {
    if (s->scope == nullptr) reference_global(s);
  } else if (s->declared) {
    // Numbers are handed out on first use, so the number must exist before subscripts_end puts it
    // into an instruction. Only plain locals, not global, static or extern, join the function's
    // list of used symbols.
    number_variable(s);
    if (s->scope == nullptr)
      reference_global(s);
    else if (f && !(s->flags & (uint32_t{KIC_GLOBAL} | KIC_STATIC | KIC_EXTERN)))
      add_used_symbol2(f, s);
  } else {
    // An undeclared symbol may stand for a declared global of the same name. The loop does not
    // stop at a match, so the last one in the chain wins.
    kic_symbol* global = nullptr;
    for (kic_symbol* g = first_symbol(s->name); g; g = g->next_same_name)
      if (g != s && g->scope == nullptr && g->kind == KIC_IDENTIFIER && g->declared) global = g;
    if (global) {
      if (!global->used) number_variable(global);
      reference_global(global);
      // Copying number, flags, dimensions and domain makes this symbol emit the same variable as
      // the global. Marking it used and declared sends later references through the short path at
      // the top.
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
  // Storage flags are masked off here: the cell carries only the bits that describe the value's
  // type.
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
    // For a bitset the offset is a bit position, for an enum the value itself: offset 3 pushes 8
    // for a bitset and 3 for an enum.
    const uint32_t v = static_cast<uint32_t>(s->offset);
    push_long_constant((s->flags & KIC_BITSET) ? 1u << (v & 31) : v);
    if (count) report_error("Illegal number of subscripts for '%s'.", s->name);
    return c;
  }
  // Without subscripts the whole variable is pushed, which for an array means the array itself;
  // num stays 0, and var_ref then leaves the variable's type and dimensions alone.
  if (count == 0) {
    push_symbol(s);
    return c;
  }
  const bool string = (s->flags & KIC_STRING) != 0;
  if (string_part && !string) report_error("';' only allowed in strings.");
  // A string's length is its last dimension: an element of a string array
  // takes its character position too (POFF reads one value per dimension).
  if (count != s->dim_count) report_error("Illegal number of subscripts for '%s'.", s->name);
  emit_op_16(string_part ? OP_POES : OP_POFF, s->number);
  reset_last_operands();
  return c;
}

Cell var_ref(const Cell& var, const Cell& subs) {
  Cell c = var;
  // Subscripts reduce the variable to one element: a string element still has one dimension, its
  // length, and a numeric element has none.
  if (subs.num > 0) {
    c.dims = (c.type & KIC_STRING) ? 1 : 0;
    // The symbol stays only for a string with a single dimension. For an array of strings it
    // describes the whole array, not the element, so it is dropped.
    c.sym = var.sym && (var.type & KIC_STRING) ? var.sym : nullptr;
    if (c.sym && c.sym->dim_count != 1) c.sym = nullptr;
  }
  return c;
}

Cell value(Cell e) {
  // A comparison or logical expression exists only as pending jumps. Materialising it uses up both
  // lists, so they are cleared, and the cell goes on as an ordinary long.
  if (base_type(e.type) == KIC_BOOL) {
    e.type = materialise_condition(e.t, e.f, KIC_BOOL) ? KIC_LONG : KIC_LONG;
    e.t = e.f = KIC_NO_JUMPS;
  }
  return e;
}

Cell num_expr(Cell e, bool index) {
  e = value(e);
  uint32_t t = base_type(e.type);
  // Type 0 is the result of a function without a prototype: the use as a number settles it as a
  // long, and expect_result is told so.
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
    // Forced to a plain long even after an error, so later actions see a usable index. A long
    // constant keeps its constant flag; a double constant lost it in the conversion above.
    e.type = KIC_LONG | (e.type & KIC_CONSTANT);
    e.dims = 0;
  }
  return e;
}

Cell condition(Cell e, bool strict) { return to_jump(e, strict); }

Cell arith_mark(Cell left, kic_symbol* op) {
  // Materialising may emit code, so it has to happen now, before the code of the right operand.
  // The operator travels in the cell until binary reads it.
  Cell c = value(left);
  c.op = op;
  return c;
}

Cell logic_mark(Cell left, kic_symbol* op) {
  Cell c = to_jump(left, false);
  c.op = op;
  // The left operand in jump form falls through when true. OR needs the opposite: true must jump
  // past the right operand, and false must continue into it.
  if (op && op->kind == KIC_OR) {
    // Must run before code_length() is read below, since it may append a BRA; the false jumps have
    // to land behind that, where the right operand starts.
    c.t = append_jump_list(jump_when_true(&c.f), c.t);
    patch_jumps(c.f, code_length());
    c.f = KIC_NO_JUMPS;
  } else {
    // For AND the true jumps land on the right operand, which starts here. The false jumps stay
    // pending until logical joins them with those of the right side.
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
  // A comparison leaves no value: it emits the branch taken when it is false and returns that as
  // the false list. The true case falls through, so the true list stays empty.
  if (kind == KIC_EQ || kind == KIC_RELOP) {
    c.f = emit_branch(comparison_branch(text));
    c.type = KIC_BOOL;
    return c;
  }
  if (type & (KIC_ENUM | KIC_BITSET)) {
    emit_set_operator(left.domain, text, right.domain);
    c.type = base_type(type);
    // An empty set constant has no domain of its own, so the result takes the domain of whichever
    // side has one.
    c.domain = left.domain ? left.domain : right.domain;
    return c;
  }
  // The two positions mark where each operand's code begins, which folding needs to tell them
  // apart. For 2 + 3 the left part is the push of 2 and the right part the push of 3.
  fold_arithmetic(arithmetic_op(text), left.pos, right.pos);
  c.type = type ? type : KIC_LONG;
  uint32_t v = 0;
  // The constant flag may stay only if the code from the start of the expression really is one
  // pushed long constant; otherwise later actions would take computed code for a constant.
  if ((c.type & KIC_CONSTANT) && !constant_at(c.pos, &v)) c.type &= ~static_cast<uint32_t>(KIC_CONSTANT);
  return c;
}

// AND: the left operand's false jumps join the result's; OR: its true jumps.
Cell logical(const Cell& left, Cell right, bool is_or) {
  right = to_jump(right, false);
  Cell c;
  c.pos = left.pos;
  c.type = KIC_BOOL;
  // The left operand's remaining list was kept by logic_mark and shares its target with the right
  // one's: true for OR, false for AND. The other list of the left side was already patched there.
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
  // Negation swaps the lists. The operand falls through when true, so that path is first turned
  // into a jump, which becomes the false list; e.f is read only afterwards because the call may
  // change it.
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
  // The constant flag is dropped, so a signed number is not marked constant even when its operand
  // was. An unknown type becomes a long.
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
  // The text is joined at run time, so the result is never constant, even for two literals, and it
  // occupies the string buffer.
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
  // Must come first: it may emit code, and the jump that skips the second branch has to land
  // behind all of it.
  second = value(second);
  patch_jumps(cond.f, second_start.pos);
  patch_jumps(skip.t, code_length());
  Cell c = first;
  c.pos = cond.pos;
  c.t = c.f = KIC_NO_JUMPS;
  // An untyped function result on one side takes type, domain and dimensions from the other. If
  // both are known they are checked against each other and the first one's type is the result.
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
  // Only the low 32 bits are kept, and num holds the same bits as a signed number: 4294967295 is
  // stored there as -1.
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
    // The number decides the instruction, so it must be assigned first. Numbers up to 255 fit the
    // byte form, 256 and above take the 16-bit one.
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
  // The clock is read when the action runs, so date and time are those of the compilation and end
  // up as fixed texts in the code. At 9:05:07 the time text is 090507.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  switch (kind) {
    case K_T_FILE: return text_cell(kic_state.source_name ? kic_state.source_name : "");
    case K_T_LINE: {
      Cell c;
      c.pos = code_length();
      push_long_constant(static_cast<uint32_t>(kic_state.line));
      c.type = KIC_LONG | KIC_CONSTANT;
      c.num = kic_state.line;
      return c;
    }
    case K_T_DATE:
      std::snprintf(text, sizeof text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      return text_cell(text);
    case K_T_TIME:
      std::snprintf(text, sizeof text, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
      return text_cell(text);
    case K_T_FUNCTION: return text_cell(body_function() ? body_function()->name : "");
    default: return text_cell(kic_state.object_name.c_str());
  }
}

Cell domain_of(kic_symbol* name) { return text_cell(name ? domain_name_of(name) : ""); }

Cell enum_const(kic_symbol* s) {
  Cell c;
  c.pos = code_length();
  if (!s) return c;
  const uint32_t v = static_cast<uint32_t>(s->offset);
  // The mask keeps the shift count within 0 to 31, as a shift by 32 or more is undefined in C++.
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
    // A value is pushed even after the error, so the surrounding expression still finds its
    // operand.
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
  // Carries both the enum and the bitset bit and no domain, which lets binary adopt the domain of
  // the other operand.
  c.type = KIC_ENUM | KIC_BITSET | KIC_CONSTANT;
  return c;
}

Cell etol(Cell e) {
  e = value(e);
  const uint32_t t = base_type(e.type);
  if (t == 0) expect_result(e, KIC_BITSET, nullptr, 0);
  else if (!(t & (KIC_ENUM | KIC_BITSET))) report_error("Enumerate/Bitset expression expected.");
  // Only the cell's type changes, not the value: a bitset constant pushed as 8 becomes the long
  // constant 8.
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
  // Records before any argument is compiled whether the result is wanted and where the call's code
  // begins; call_end reads both.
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
  // Calls nest, so each has its own frame. In f(g(1), 2) the frame of g lies on top while its
  // argument is counted, and call_end removes it before f counts its first argument.
  ps().calls.push_back(CallFrame{f, 0});
  c.sym = f;
  return c;
}

void call_argument(const Cell& a) {
  if (ps().calls.empty()) return;
  CallFrame& call = ps().calls.back();
  // An argument's texts stay on the string buffer whatever the result is.
  if (a.strbuf) call.strbuf = true;
  const int n = ++call.count;
  // Reported once, at the 256th argument; later ones are counted but not checked, and call_end
  // caps the emitted count at 255.
  if (n == 256) report_error("Max 255 arguments expected for function '%s'.", call.function->name);
  if (n > 255) return;
  Cell arg = a;
  // A typed call result is checked as a plain value, without the called function's symbol. With
  // type 0 the symbol stays, as it is all that identifies the operand.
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
  // The argument passed is one more than dims[0] of the function being compiled: with dims[0] at
  // 2, the constant 3 is pushed.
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
  // Without a declaration nothing can be compared yet, so the check is postponed; -1 in place of
  // an argument number marks the entry for the count.
  if (f->declared)
    check_call_count(f, call.count, kind);
  else
    postpone_call_check(f, -1, KicOperand{}, call.count, kind);
  const uint32_t n = f->number, count = static_cast<uint32_t>(std::min(call.count, 255));
  // Built-ins and the program's own functions have separate instruction families. Each has a form
  // without a count for empty argument lists and a _P form for a discarded result. The operand
  // order differs too: JSR takes number then count, S_JSR count then number.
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
  // A result of unknown type may turn out to be a string, so it counts as using the buffer. An
  // argument's texts count as well, even when the result is a number.
  c.strbuf = c.type == 0 || (c.type & KIC_STRING) || call.strbuf;
  return c;
}

// The call is already emitted, so the statement starts with a fresh cell: its jump lists must be
// empty, as a statement reads t and f as end and break lists.
Cell call_stmt(const Cell&) { return Cell{}; }

}  // namespace kicparse
