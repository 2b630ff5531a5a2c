// Actions of the application-language grammar for statements: assignments,
// PRINT and INPUT, RETURN, the loops, IF and ON CASE, with their jumps
// patched when the construct closes.
#include <algorithm>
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

// ---- Statements -------------------------------------------------------------------------------

Cell stmt_list_add(Cell list, const Cell& at, const Cell& s) {
  // For statements, t holds jumps to whatever follows, f the breaks and c the continues. The
  // list's open t jumps land at the start of the new statement, whose own t jumps then replace
  // them, while breaks and continues pile up for the enclosing construct.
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
  // A string's last dimension is its length, so a subscripted string target still has one
  // dimension left, while a subscripted number has none.
  if (subs.num > 0) left_dims = (tt & KIC_STRING) ? 1 : 0;
  // A base type of 0 means the value's type is not known here, so the expected type, domain and
  // dimensions go to expect_result instead of the checks below.
  if (base_type(v.type) == 0) {
    expect_result(v, tt, t->domain, left_dims);
  } else {
    check_assignment_types(tt, op && op->name ? op->name : "=", v.type, t->domain, v.domain);
    // One dimension of a string is its characters, so a string counts as an array only from two
    // dimensions up, a number from one.
    const bool left_array = (tt & KIC_STRING) ? left_dims > 1 : left_dims > 0;
    if (left_array || is_array(v))
      check_array_assignment(tt, left_dims, v.dims, t, v.sym && v.sym->kind == KIC_IDENTIFIER ? v.sym : nullptr);
    // The conversion must follow the value's code and come before the optimisation, which works on
    // the whole assignment from at.pos to the current end.
    if (tt == KIC_LONG && base_type(v.type) == KIC_DOUBLE) emit_op(OP_TO_LONG);
  }
  optimise_assignment(at.pos, code_length());
  return c;
}

Cell base_stmt(const Cell& target, const Cell& at_var, const Cell& subs) {
  kic_symbol* x = target.sym;
  kic_symbol* y = at_var.sym;
  // The checks need both symbols. OP_BASE is emitted in either case, also after a reported error.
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
  // The flags are set even when an error was reported above.
  s->flags |= KIC_COMMON | KIC_EXTERN;
}

// Pushes the target's symbol ahead of the value's code, so the destination is already on the stack
// when the value follows.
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

// A null v stands for a RETURN without a value. Code outside a function body is treated like main,
// and a function whose type bits are 0 is void.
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
  // The same request gave sql_begin its block id. The follow-up call stays ahead of OP_RET, since
  // code placed behind the return would not be reached from it.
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
  // A nonzero result means the jump is not allowed here, and the empty cell returned carries no
  // jumps.
  if (control_structure(is_break ? KIC_CS_BREAK : KIC_CS_CONTINUE) != 0) return c;
  if (!is_break) {
    ParserState& p = ps();
    // Searches from the innermost entry outwards. ON CASE entries are not loops and are passed
    // over, so a CONTINUE inside a case belongs to the loop around it. The first real loop decides
    // and ends the search.
    for (auto it = p.loops.rbegin(); it != p.loops.rend(); ++it) {
      if (!it->loop) continue;
      if (it->sql >= 0 && it->sql < static_cast<int>(p.sql.size())) {
        const SqlBlock& b = p.sql[static_cast<size_t>(it->sql)];
        // Both tables are indexed by section number, and null means CONTINUE is allowed. In a
        // SELECT that holds for the do and error sections, whose continues sql_end sends to the
        // fetch.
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
  // The target is not known yet: f and c travel up through the statement lists until the enclosing
  // construct patches them.
  if (is_break)
    c.f = emit_branch(OP_BRA);
  else
    c.c = emit_branch(OP_BRA);
  mark_unreachable();
  c.ended = true;
  return c;
}

// The else part is entered by the condition's false jumps, so it is reachable even when the then
// part ended in a RETURN or BREAK.
void if_else(const Cell&) { set_reachable(); }

Cell else_part(const Cell& skip, const Cell& else_at, Cell list) {
  Cell c = list;
  // num set to 1 tells if_end that an else part exists, and pos is where the condition's false
  // jumps go. The statement counts as ended only if both parts ended.
  c.num = 1;
  c.pos = else_at.pos;
  c.t = append_jump_list(list.t, skip.t);
  c.ended = skip.ended && statement_unreachable();
  return c;
}

Cell if_end(const Cell& cond, const Cell& then_at, Cell then_list, const Cell& else_cell) {
  patch_jumps(cond.t, then_at.pos);
  // Counts the condition's text as left in the string buffer, so that the enclosing loop knows it
  // must reset the buffer.
  if (cond.strbuf) ++ps().string_leftovers;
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
    // Without an else part, a false condition simply goes on behind the statement, so the code
    // there is reachable whatever the then part did.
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
  // Placeholder at the loop head. while_end turns it into a buffer reset if one is needed, without
  // moving the code that follows.
  emit_op(OP_NOP);
  return c;
}

Cell while_end(const Cell& head, const Cell& cond, const Cell& body_at, Cell body) {
  patch_jumps(cond.t, body_at.pos);
  // The condition's texts, and those the body's IF and ON CASE statements
  // leave, go at the loop head on every round.
  const bool reset = cond.strbuf || loop_leaves_texts();
  if (reset) reset_buffer_at(head.pos);
  // With no reset needed, later rounds skip the placeholder: for a head at 40 they return to 41,
  // otherwise to 40.
  const int32_t target = reset ? head.pos : head.pos + 1;
  patch_jumps(append_jump_list(body.t, body.c), target);
  emit_branch_to(OP_BRA, target);
  Cell c;
  c.t = append_jump_list(cond.f, body.f);
  control_structure(KIC_CS_ENDWHILE);
  close_loop();
  set_reachable();
  return c;
}

// Marks the start of the UNTIL condition, where the body's end and its CONTINUE jumps arrive, with
// a placeholder that repeat_end may turn into a buffer reset.
Cell repeat_until() {
  Cell c;
  c.pos = code_length();
  emit_op(OP_NOP);
  control_structure(KIC_CS_UNTIL);
  return c;
}

Cell repeat_end(const Cell& body_at, Cell body, const Cell& until, Cell cond) {
  patch_jumps(append_jump_list(body.t, body.c), until.pos);
  if (cond.strbuf || loop_leaves_texts()) reset_buffer_at(until.pos);
  // A false condition starts the body again; a true one and the breaks leave the loop.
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
  // Lifts the limit's code out of the output and keeps it, because for_end emits it in the test
  // below the body. num is its index in kept, and what remains here is the initial assignment.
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
  // In the returned cell pos is the step's value, not a code address, and num is the index of its
  // kept code, with -1 for none.
  c.pos = 1;  // the constant step
  c.num = -1;
  if (!step) return c;
  uint32_t v = 0;
  // The constant is read from the code before take_code removes it.
  const bool constant = (step->type & KIC_CONSTANT) && base_type(step->type) == KIC_LONG && constant_at(step->pos, &v);
  c = *step;
  c.num = static_cast<int32_t>(p.kept.size());
  p.kept.push_back(take_code(step->pos));
  c.type = constant ? (KIC_LONG | KIC_CONSTANT) : base_type(step->type);
  c.pos = static_cast<int32_t>(v);
  return c;
}

// The generated loop has the body first, then the increment, then the test at the bottom. CONTINUE
// lands in front of the increment, and the jump emitted before the body goes straight to the test,
// so the first round does not add the step.
Cell for_end(const Cell& var, const Cell& limit, const Cell& skip, const Cell& step, const Cell& body_at, Cell body) {
  ParserState& p = ps();
  kic_symbol* v = var.sym;
  const uint16_t n = v ? v->number : 0;
  patch_jumps(append_jump_list(body.t, body.c), code_length());
  if (limit.strbuf || step.strbuf || loop_leaves_texts()) emit_op(OP_RESETBUF);
  line_in_debug();
  const bool constant = (step.type & KIC_CONSTANT) != 0;
  const uint32_t s = static_cast<uint32_t>(step.pos);
  const std::vector<uint8_t> none;
  const std::vector<uint8_t>& step_code = step.num >= 0 ? p.kept[static_cast<size_t>(step.num)] : none;
  if (constant && s == 1) {
    emit_op_16(OP_X_INCR, n);
  } else {
    // Pushed twice: once as the destination of the move, once as the operand of the addition.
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
    // The sign of a constant step picks the comparison: a step of -2 is held as an unsigned number
    // but is negative after the cast, so the loop runs while the variable is at or above the
    // limit.
    emit_branch_to(static_cast<int32_t>(s) >= 0 ? OP_CBLE : OP_CBGE, body_at.pos);
  } else {
    // The sign is known only at run time, so the test is (variable - limit) * step <= 0. With
    // variable 7, limit 5 and step -1 this is -2 and the loop goes on; with step 1 it is 2 and it
    // stops. The step's code therefore runs both in the increment and here.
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
  if (v.strbuf) ++p.string_leftovers;
  p.cases.push_back(std::move(frame));
  control_structure(KIC_CS_ON_CASE);
  // The entry is marked as no loop: BREAK ends the case, while CONTINUE passes through it.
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
  // The value's code has just been generated at at.pos. Each kind takes it out again, so that only
  // the bodies stay in line and the values go to the switch.
  if ((v.type & KIC_CONSTANT) && t == KIC_LONG && constant_at(at.pos, &value)) {
    k.kind = KicCase::kLong;
    k.value = static_cast<int32_t>(value);
    take_code(at.pos);
  } else if ((v.type & KIC_CONSTANT) && string && v.sym && v.sym->kind == KIC_STRING_CONST) {
    k.kind = KicCase::kString;
    // String constants are identified by their offset, which is enough for the duplicate check
    // below.
    k.value = v.sym->offset;
    take_code(at.pos);
  } else {
    k.kind = KicCase::kCode;
    k.type = t ? t : KIC_LONG;
    k.code = take_code(at.pos);
  }
  // Values computed by code cannot be compared here, so duplicates are looked for among long and
  // string constants only. A duplicate is reported and gets no entry.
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
    // The unsigned order puts negative values last: -1, 3 and 10 are kept as 3, 10, -1.
    if (a.kind == KicCase::kLong) return static_cast<uint32_t>(a.value) < static_cast<uint32_t>(b.value);
    if (a.kind == KicCase::kString) {
      const kic_symbol* x = string_by_offset(a.value);
      const kic_symbol* y = string_by_offset(b.value);
      return x && y && compare_bytes(x->name, y->name) < 0;
    }
    return false;
  };
  // upper_bound places an entry behind its equals, so values computed by code keep their source
  // order.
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
  // Put at the front, which agrees with the sorted insertion in case_value only while kDefault is
  // the lowest kind.
  frame.sw.cases.insert(frame.sw.cases.begin(), std::move(k));
}

Cell case_item(Cell list, const Cell& body) {
  set_reachable();
  // A body that ends without BREAK runs on into the code that follows it, the next body if there
  // is one.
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
    // The switch is emitted behind the bodies. The jump after the selector leads to it, and the
    // leave jump takes the last body past it.
    frame.sw.to_dispatch = dispatch.t;
    emit_case_switch(frame.sw);
  }
  // Breaks end here and become ordinary jumps to the next statement, while continues are handed on
  // to the loop outside.
  c.t = append_jump_list(leave.t, items.f);
  c.c = items.c;
  control_structure(KIC_CS_ENDCASE);
  close_loop();
  set_reachable();
  return c;
}

}  // namespace kicparse
