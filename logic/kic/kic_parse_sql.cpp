// Actions of the application-language grammar for embedded SQL blocks
// (SELECT, UPDATE, DELETE): the statement checked through the SQL seam,
// its binds and its sections (do, end of set, empty, error).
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

// ---- SQL blocks --------------------------------------------------------------------------------

namespace {

// The pointer refers into ps().sql, so it is good only until the block is popped. Null means that
// no SQL block is open, and the actions below then do nothing.
SqlBlock* sql_block() { return ps().sql.empty() ? nullptr : &ps().sql.back(); }

// UPDATE and DELETE have no do or end-of-set section and share slots 2 and 3 with SELECT, which is
// why sql_end fills their sections from index 2.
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

// Pushes a block and a loop entry together; sql_end takes both off again. The block goes first,
// because the loop entry stores its index, which loop_jump uses to find the section a CONTINUE
// stands in.
void sql_begin(int kind) {
  ParserState& p = ps();
  control_structure(kind == K_SELECT ? KIC_CS_SELECT : kind == K_UPDATE ? KIC_CS_UPDATE : KIC_CS_DELETE);
  SqlBlock b;
  b.kind = kind;
  b.id = sql_id_stack(-3);
  p.sql.push_back(b);
  p.loops.push_back(Loop{true, static_cast<int>(p.sql.size()) - 1, p.string_leftovers});
}

void sql_text() {
  SqlBlock* b = sql_block();
  if (!b) return;
  const char* head = b->kind == K_SELECT ? "select " : b->kind == K_UPDATE ? "update " : "delete ";
  std::string text = head;
  // The capture stops at a keyword whose token number lies between first and last, both included.
  // The check relies on the numeric order of these token constants.
  const int32_t first = b->kind == K_SELECT ? K_WHEREBIND : K_BINDINPUT;
  const int32_t last = b->kind == K_SELECT ? K_ENDSELECT : b->kind == K_UPDATE ? K_ENDUPDATE : K_ENDDELETE;
  // Saved before the capture moves the line on, so that messages from emit_sql_parse carry the
  // line where the statement began.
  const int line = kic_state.line;
  const int end = capture_sql_text(&text, 8192 - 1, first, last);
  ps().true_line = kic_state.line;  // the capture read on to the end keyword
  if (end < 0)
    report_error("Buffer %d Kb too small for %s statement.", 8, head[0] == 's' ? "select" : head[0] == 'u' ? "update" : "delete");
  // Without an id the text has still been consumed, so the parser can go on with the next keyword,
  // but no code is generated.
  if (!b->id) return;
  KicDiagAt at_line(nullptr, line);
  b->failures = emit_sql_parse(b->id, text.c_str(), &b->statement);
}

// Pushes the block's id ahead of the position and value; together they make up the three arguments
// sql_bind passes to the builtin.
void sql_bind_open() {
  SqlBlock* b = sql_block();
  if (b && b->id) push_symbol(b->id);
}

// The position and value are already in the generated code, so their cells are not needed here.
// The branch on the result joins the failures, which sql_end leads to the error section.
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
  // Host variables are bound before the execute call, and their failure jumps extend the list that
  // sql_text began. The statement is then cleared because its use ends here.
  b->failures = bind_host_variables(b->statement, b->id, b->failures);
  b->statement = nullptr;
  push_symbol(b->id);
  emit_op_16_8(OP_JSR, builtin_function("sql.exec")->number, 1);
  if (b->kind == K_SELECT) {
    b->failures = append_jump_list(emit_branch(OP_TBNE), b->failures);
    // Start of the row loop: the end of the do section and its CONTINUE jumps come back to this
    // address, so the buffer reset and the fetch are repeated for the next row.
    b->fetch = code_length();
    emit_op(OP_RESETBUF);
    push_symbol(b->id);
    emit_op_16_8(OP_JSR, builtin_function("sql.fetch")->number, 1);
    // The fetch result is compared with 110, which leads to the end-of-set section, then with 111
    // for the empty section. What remains is tested by the last branch and goes to the error
    // section.
    emit_op_8(OP_PUSHBYTE, 110);
    b->to_eos = emit_branch(OP_EQ21);
    emit_op_8(OP_PUSHBYTE, 111);
    b->to_empty = emit_branch(OP_EQ21);
    b->failures = append_jump_list(emit_branch(OP_TBNE), b->failures);
  } else {
    // There is no fetch here, so the result of sql.exec itself is compared with 111 for the empty
    // section.
    emit_op_8(OP_PUSHBYTE, 111);
    b->to_empty = emit_branch(OP_EQ21);
    b->failures = append_jump_list(emit_branch(OP_TBNE), b->failures);
  }
}

void sql_section(int which) {
  SqlBlock* b = sql_block();
  if (!b) return;
  const int i = section_index(which);
  // A repeated section is reported but still recorded, so its start replaces the earlier one.
  if (b->sections[i].present) report_error("%s already present.", section_name(which));
  b->current = i;
  b->sections[i].present = true;
  b->sections[i].start = code_length();
  // Sections are entered through jumps patched in sql_end, so the code here counts as reachable
  // even if the previous section ended in a RETURN.
  set_reachable();
}

void sql_section_end(const Cell& list) {
  SqlBlock* b = sql_block();
  if (!b || b->current < 0) return;
  SqlSection& s = b->sections[b->current];
  // Read before the closing branch is emitted, so that it describes the section's own last
  // statement. The branch keeps control from running into the next section.
  s.ended = statement_unreachable();
  s.end = append_jump_list(list.t, append_jump_list(emit_branch(OP_BRA), s.end));
  s.breaks = append_jump_list(list.f, s.breaks);
  s.continues = append_jump_list(list.c, s.continues);
  // No section is current between sections, so a second call returns early and loop_jump finds no
  // section name to refuse.
  b->current = -1;
}

// Fills in missing sections, patches the jumps collected by the other actions, then emits the end
// code. The block is copied before the pop because its lists are needed to the end.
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
    // Without selectdo, a stub stands in for it. If selecteos exists, the stub branches back to
    // the fetch, so rows are read until the set ends; otherwise it leaves the block after the
    // first row.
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
    // An absent section becomes a single branch to the end, so the failure, empty and end-of-set
    // jumps below have a start address to land on.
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
      // Finishing the do section or using CONTINUE in it fetches the next row. CONTINUE in the
      // error section does the same, while falling off its end leaves the block.
      patch_jumps(append_jump_list(b.sections[0].end, b.sections[0].continues), b.fetch);
      patch_jumps(b.sections[3].continues, b.fetch);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (!(select && i == 0)) to_end = append_jump_list(b.sections[i].end, to_end);
    to_end = append_jump_list(b.sections[i].breaks, to_end);
    // These continue lists have no target. The two select sections left out had theirs patched to
    // the fetch above.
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
    // The id is tested at run time, and the branch jumps over the sql.break call.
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

}  // namespace kicparse
