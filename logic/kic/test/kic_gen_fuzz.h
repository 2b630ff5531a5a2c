// Random programs through the back half of the compiler: functions of
// random nested statements (IF, loops, ON CASE with random values, labels,
// RETURN, SQL blocks, BREAK and CONTINUE, nesting past the limits) and
// random expressions, emitted as the parser's actions would emit them, then
// closed, optimised and checked: every function's code walks instruction by
// instruction, its link record reads back, and every branch and case table
// lands on an instruction of its function. Shared by the short test run and
// the long manual run (build/test-bin/kic_gen_fuzz <seconds>).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/kic_switch.h"
#include "logic/kic/kic_symbol.h"
#include "logic/kic/kic_typecheck.h"
#include "logic/mir/mir/obj/kobj_code.h"

namespace kicgenfuzz {

// Thrown in place of ending the process, and caught in Program::compile, so a fatal error costs
// one program and the run goes on.
struct Ended {
  int status;
};
inline void exit_hook(int status) { throw Ended{status}; }

inline void* statement_of(const char*, int, int) {
  static int statement;
  return &statement;
}
inline int no_columns(void*) { return 1; }
inline const char* column_name(void*, int) { return "host$"; }
inline void close_statement(void*) {}
inline int session_ok() { return 0; }

// The command line of the long runs: [seconds (60)] [seed (1)] [diagnostics
// file (none)]; the diagnostics go to that file and a fatal error throws
// Ended. False (reported) when the file cannot be written.
inline bool start_run(int argc, char** argv, int* seconds, unsigned* seed) {
  *seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  *seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
  const char* diagnostics = argc > 3 ? argv[3] : "/dev/null";
  FILE* sink = std::fopen(diagnostics, "w");
  if (!sink) {
    std::perror(diagnostics);
    return false;
  }
  kic_set_diag_output(sink);
  kic_set_exit_hook(exit_hook);
  return true;
}

// The targets of a SWITCH_T operation (distances back from behind it).
inline std::vector<int64_t> switch_targets(const uint8_t* p) {
  // p is at the opcode. One sized operand is skipped, then come four sized numbers: the first is
  // the entry count, the second a target of its own, the last two are passed over. Then follow one
  // size code for keys, one for distances, and count entries of key and distance. Numbers are
  // big-endian, so bytes 01 2C give 300. A distance of 0 means no target and is left out.
  std::vector<int64_t> out;
  const uint8_t* q = p + 1;
  q += 1 + kobj_operand_size(*q);
  uint32_t count = 0;
  for (int pair = 0; pair < 4; ++pair) {
    const int n = kobj_operand_size(*q++);
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | q[i];
    if (pair == 0) count = v;
    if (pair == 1 && v) out.push_back(v);
    q += n;
  }
  const int ks = kobj_operand_size(q[0]), ts = kobj_operand_size(q[1]);
  q += 2;
  for (uint32_t i = 0; i < count; ++i, q += ks + ts) {
    uint32_t v = 0;
    for (int b = 0; b < ts; ++b) v = v << 8 | q[ks + b];
    if (v) out.push_back(v);
  }
  return out;
}

// The first fault of the functions at these code offsets, or "": every
// function's code walks instruction by instruction, its link record reads
// back, and every branch and case table lands on an instruction of its
// function.
inline std::string check_code(const std::vector<uint32_t>& offsets) {
  const uint8_t* code = code_section();
  const uint32_t size = static_cast<uint32_t>(code_section_length());
  for (uint32_t offset : offsets) {
    KobjTrailer t{};
    if (kobj_read_trailer(code, size, offset, &t) != 0) return "trailer at " + std::to_string(offset);
    // Marks the offsets, relative to the function, where an instruction begins. Targets are
    // gathered during the walk and tested only after it, because a forward branch points at code
    // whose starts are not yet marked.
    std::vector<bool> starts(t.length + 1, false);
    std::vector<std::pair<uint32_t, int64_t>> targets;
    for (uint32_t p = offset + 7; p < offset + t.length;) {
      starts[p - offset] = true;
      // The bytes left in the function go in as the limit. A size of 0 or less is reported as a
      // fault, which also guarantees that p moves forward on each round.
      const int64_t n = sizeof_instruction(code + p, offset + t.length - p);
      if (n <= 0) return "instruction at " + std::to_string(p);
      const uint8_t op = code[p];
      // Distances count from the operand at p + 1. With the opcode at 100, a 16-bit operand FF F0
      // (-16) leads to 85, an F_ form with 10 leads to 111, and a B_ form with 10 leads back to
      // 91.
      if (op >= OP_TBGT && op <= OP_BRA)
        targets.emplace_back(p, p + 1 + static_cast<int16_t>(code[p + 1] << 8 | code[p + 2]));
      else if (op >= OP_F_TBGT && op <= OP_F_BRA)
        targets.emplace_back(p, p + 1 + code[p + 1]);
      else if (op >= OP_B_TBGT && op <= OP_B_BRA)
        targets.emplace_back(p, static_cast<int64_t>(p) + 1 - code[p + 1]);
      else if (op == OP_SWITCH_T)
        for (int64_t target : switch_targets(code + p)) targets.emplace_back(p, p + 1 - target);
      p += static_cast<uint32_t>(n);
    }
    for (const auto& [from, to] : targets)
      if (to < offset + 7 || to >= offset + t.length || !starts[to - offset])
        return "branch at " + std::to_string(from) + " to " + std::to_string(to);
  }
  return "";
}

// Generates and compiles one random program per call of compile(). The compiler's state is global,
// so check() speaks of the latest compilation only, and has to run while its code buffer still
// exists. The generator is held by reference and must outlive the object.
class Program {
 public:
  explicit Program(std::mt19937& rng) : rng_(rng) {}

  // Compiles one random program; true when it ran to its end.
  bool compile() {
    reset_symbol_table();
    init_compiler_state();
    clear_postponed_checks();
    // One program in four is compiled for an object, three in eight with listing and debug, and
    // three in eight with no options.
    kic_state.options = pick(4) ? KIC_OPT_OBJECT : pick(2) ? KIC_OPT_LISTING | KIC_OPT_DEBUG : 0;
    declare_predefined_functions();
    for (const char* b : {"sql.break", "sql.parse", "sql.select.bind", "sql.where.bind", "chr$", "bit.and"})
      new_symbol(nullptr, b, uint32_t{KIC_LONG} | KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
    // Static, so that the pointer handed to kic_set_sql_check stays valid after compile() has
    // returned.
    static const KicSqlCheck check{session_ok, statement_of, no_columns, column_name, nullptr, nullptr,
                                   close_statement};
    kic_set_sql_check(pick(8) ? nullptr : &check);
    // Drawn once per program: half of them avoid the statements that report errors, so that enough
    // compilations end without one and have code worth checking.
    clean_ = pick(2);
    allocate_code_buffer();
    reset_statements();
    offsets_.clear();
    try {
      if (pick(2)) emit_program_frame();
      frame_ = code_section_length();
      for (int v = 0; v < 6; ++v) {
        // g2 and g5 are strings and the other four are longs. ON CASE relies on globals_[0] being
        // a long.
        kic_symbol* g = new_symbol(nullptr, ("g" + std::to_string(v)).c_str(), v % 3 == 2 ? KIC_STRING : KIC_LONG,
                                   KIC_IDENTIFIER, 0, 0, 0, 1);
        number_variable(g);
        globals_.push_back(g);
      }
      const int functions = 1 + static_cast<int>(rng_() % 5);
      for (int f = 0; f < functions; ++f) function(f);
      control_structure(KIC_CS_END);
    } catch (const Ended&) {
      cleanup();
      return false;
    }
    cleanup();
    return true;
  }

  // The first fault of the code section, or "" (only meaningful for a
  // compilation without errors).
  std::string check() const { return check_code(offsets_); }

 private:
  // A construct that BREAK can leave. CONTINUE looks only at entries with loop set and goes to
  // their start, so ON CASE can leave start at 0. The breaks list collects forward jumps until the
  // end of the construct is known.
  struct Breakable {
    bool loop;
    int32_t start;
    KicJumpList breaks = KIC_NO_JUMPS;
  };
  std::mt19937& rng_;
  std::vector<kic_symbol*> globals_, locals_, labels_;
  std::vector<Breakable> open_;
  std::vector<uint32_t> offsets_;
  int32_t frame_ = 0;
  int sql_depth_ = 0;
  int serial_ = 0;
  bool clean_ = false;  // no statement that reports an error

  // pick(n) is true one time in n, and any(n) gives 0 to n - 1. Both take a remainder by n, so n
  // must not be 0.
  bool pick(int n) { return rng_() % static_cast<unsigned>(n) == 0; }
  int any(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  // Serves the normal end and the thrown one. After a throw open_ may still hold constructs whose
  // jump lists were not patched, so these are discarded first. offsets_ is kept because check()
  // needs it afterwards.
  void cleanup() {
    for (Breakable& b : open_) discard_jumps(b.breaks);
    open_.clear();
    globals_.clear();
    locals_.clear();
    labels_.clear();
    sql_depth_ = 0;
    kic_state.current_scope = nullptr;
  }

  bool has_loop() const {
    for (const Breakable& b : open_)
      if (b.loop) return true;
    return false;
  }

  kic_symbol* variable() {
    if (!locals_.empty() && pick(2)) return locals_[static_cast<size_t>(any(static_cast<int>(locals_.size())))];
    return globals_[static_cast<size_t>(any(static_cast<int>(globals_.size())))];
  }

  void function(int index) {
    const std::string name = "f" + std::to_string(index);
    kic_symbol* f = new_symbol(nullptr, name.c_str(), (pick(2) ? KIC_LONG : 0u) | KIC_FUNCTION, KIC_FUNCTION_NAME,
                               0, 0, 0, 1);
    number_function(f);
    kic_state.current_scope = f;
    // The chain of arguments starts at the function itself: the first argument is hung behind f,
    // each later one behind its predecessor.
    kic_symbol* previous = f;
    const int arguments = any(4);
    for (int a = 0; a < arguments; ++a) {
      kic_symbol* arg = new_symbol(f, ("a" + std::to_string(a)).c_str(), KIC_LONG | (pick(3) ? KIC_REF_ARG : 0u),
                                   KIC_IDENTIFIER, 0, 0, 0, 1);
      chain_argument(f, previous, arg);
      previous = arg;
    }
    f->dims[0] = f->dims[1] = arguments;
    // Taken before begin_function_body emits anything, so the offset is that of the function's
    // first byte, where check_code expects it.
    offsets_.push_back(static_cast<uint32_t>(code_section_length()));
    begin_function_body(f);
    locals_.clear();
    for (kic_symbol* a = f->next_argument; a; a = a->next_argument) locals_.push_back(a);
    for (int l = 0; l < 2; ++l) {
      kic_symbol* v = new_symbol(f, ("l" + std::to_string(l)).c_str(), KIC_LONG, KIC_IDENTIFIER, 0, 0, 0, 1);
      number_variable(v);
      add_used_symbol2(f, v);
      locals_.push_back(v);
    }
    labels_.clear();
    // Three labels exist per function but start undeclared; statement kind 2 defines them or jumps
    // to them.
    for (int l = 0; l < 3; ++l)
      labels_.push_back(new_symbol(f, ("L" + std::to_string(l)).c_str(), KIC_LABEL_NAME, KIC_LABEL));
    block(0, 1 + any(6));
    // A function with a LONG result closes with a value return, whatever its random statements did
    // before.
    if (f->flags & KIC_LONG) {
      expression(2);
      emit_op(OP_RET);
      note_value_return();
    }
    end_function_body(f);
  }

  void block(int depth, int statements) {
    for (int i = 0; i < statements; ++i) {
      statement_start();
      statement(depth);
    }
  }

  // Pushes a value: constants, variables, folded arithmetic, concatenation,
  // negation, conditions as values and calls.
  void expression(int depth) {
    // Beyond depth 3 only constants and variables are left to choose, which ends the recursion.
    const int kind = depth > 3 ? any(3) : any(8);
    switch (kind) {
      // One constant in three is small: usually 1 or 2, and 0 in one of twenty of these. The
      // others take all 32 random bits.
      case 0: push_long_constant(pick(3) ? static_cast<uint32_t>(pick(20) ? 0 : 1 + any(2)) : static_cast<uint32_t>(rng_())); break;
      case 1:
      case 2: push_symbol(variable()); break;
      case 3: {
        // The start of each operand's code is noted before it is emitted, since fold_arithmetic is
        // given both positions along with the operator.
        const int32_t a = code_length();
        expression(depth + 1);
        const int32_t b = code_length();
        expression(depth + 1);
        fold_arithmetic(static_cast<uint8_t>(OP_ADD + any(5)), a, b);
        break;
      }
      case 4:
        expression(depth + 1);
        expression(depth + 1);
        emit_operand_operator(OP_CAT, OP_TTX_CAT, OP_TXY_CAT);
        break;
      case 5:
        expression(depth + 1);
        emit_negate();
        break;
      case 6: {
        // The condition's list jumps when it holds; the plain branch right behind it is reached
        // only when it does not, and so forms the false list.
        KicJumpList t = condition(depth + 1), f = emit_branch(OP_BRA);
        materialise_condition(t, f, KIC_BOOL);
        break;
      }
      default:
        expression(depth + 1);
        // The function number, 0 to 3, need not belong to a function of this program: the code is
        // walked but not run.
        emit_op_16_8(OP_S_JSR, static_cast<uint32_t>(any(4)), 1);
        break;
    }
  }

  // A compare; the list jumps when it holds.
  KicJumpList condition(int depth) {
    expression(depth);
    // Half of the conditions test a single value with one of four T branches; the rest push a
    // second value and compare the two with one of six C branches.
    if (pick(2)) return emit_branch(static_cast<uint8_t>(OP_TBGT + any(4)));
    expression(depth);
    return emit_branch(static_cast<uint8_t>(OP_CBGT + any(6)));
  }

  void typecheck() {
    static const uint32_t types[] = {0, KIC_LONG, KIC_DOUBLE, KIC_STRING, KIC_BOOL, KIC_ENUM, KIC_BITSET};
    KicOperand l{types[any(7)], any(2), nullptr, nullptr}, r{types[any(7)], any(2), nullptr, nullptr};
    // An operand without a type gets the current function as its symbol. Argument checks further
    // down skip type 0 by starting at index 1.
    if (l.type == 0) l.symbol = kic_state.current_scope;
    if (r.type == 0) r.symbol = kic_state.current_scope;
    type_of_operation(KIC_OR + any(9), "op", any(2) ? KIC_OPERATION_DIVIDE : 0, l, r);
    check_call_count(kic_state.current_scope, any(5), pick(2) ? KIC_CALL_USED : KIC_CALL_DISCARDED);
    check_call_argument(kic_state.current_scope, KicOperand{types[1 + any(6)], any(2), nullptr, variable()},
                        1 + any(4));
  }

  void statement(int depth) {
    // Kinds 0 to 2 hold no nested block. Past depth 8 seven statements in eight are limited to
    // them, so nesting dies out but can still go deeper now and then. Kinds 12 and 13 share the
    // default.
    const int kind = depth > 8 && !pick(8) ? any(3) : any(14);
    switch (kind) {
      case 0: {
        const int32_t start = code_length();
        push_symbol(variable());
        expression(0);
        optimise_assignment(start, code_length());
        break;
      }
      case 1:
        if (!clean_) typecheck();
        break;
      case 2: {
        kic_symbol* l = labels_[static_cast<size_t>(any(3))];
        // A clean program defines a label at its first use, so its gotos lead only to labels
        // already defined.
        if (clean_ && !l->declared)
          define_label(l);
        else if (!l->declared && pick(2))
          define_label(l);
        else
          emit_goto(l);
        break;
      }
      case 3: {  // IF [ELSE] ENDIF
        KicJumpList skip = condition(0);
        // The branch just emitted has a two-byte operand, which begins at code_length() - 2. The
        // list that comes back is used for the failing condition: here it skips the body, in WHILE
        // it leaves the loop, in REPEAT it goes back to the start.
        skip = close_branch(skip, code_length() - 2);
        control_structure(KIC_CS_IF);
        block(depth + 1, any(3));
        if (pick(2)) {
          // The jump over the ELSE part is emitted before skip is patched, so a failing condition
          // lands behind it. Its list then takes skip's place, and one patch at the end serves
          // both forms.
          KicJumpList over = emit_branch(OP_BRA);
          patch_jumps(skip, code_length());
          block(depth + 1, any(3));
          skip = over;
        }
        control_structure(KIC_CS_ENDIF);
        patch_jumps(skip, code_length());
        break;
      }
      case 4:
      case 5: {  // WHILE or REPEAT
        const bool is_while = kind == 4;
        const int32_t start = code_length();
        count_jump_target(start);
        open_.push_back(Breakable{true, start});
        KicJumpList leave = KIC_NO_JUMPS;
        if (is_while) {
          leave = condition(0);
          leave = close_branch(leave, code_length() - 2);
        }
        control_structure(is_while ? KIC_CS_WHILE : KIC_CS_REPEAT);
        block(depth + 1, any(4));
        if (is_while) {
          emit_branch_to(OP_BRA, start);
        } else {
          KicJumpList again = condition(0);
          patch_jumps(close_branch(again, code_length() - 2), start);
        }
        control_structure(is_while ? KIC_CS_ENDWHILE : KIC_CS_UNTIL);
        // For REPEAT leave is empty and only the BREAK jumps remain. Patching settles the list, so
        // the entry can be dropped.
        patch_jumps(append_jump_list(leave, open_.back().breaks), code_length());
        open_.pop_back();
        break;
      }
      case 6: {  // ON CASE
        KicCaseSwitch sw;
        sw.selector_start = code_length();
        if (pick(2))
          push_symbol(variable());
        else
          expression(1);
        sw.selector_end = code_length();
        // The bodies come before the dispatch code, which needs the finished list of cases. The
        // selector therefore branches over them, and emit_case_switch receives that branch in
        // to_dispatch.
        sw.to_dispatch = emit_branch(OP_BRA);
        control_structure(KIC_CS_ON_CASE);
        open_.push_back(Breakable{false, 0});
        const int cases = any(6);
        const int32_t base = pick(2) ? any(50) : static_cast<int32_t>(rng_());
        // Values climb from base, which ordinary cases do not use. With base 7 and step 1 the
        // usual run is 8, 9, 10; a step of 150 times 40 leaves a gap of 6000. Dense and sparse
        // sets both occur.
        const int32_t step = pick(3) ? 1 : 1 + any(200);
        int32_t value = base;
        for (int c = 0; c < cases; ++c) {
          KicCase k;
          if (pick(6)) {
            k.kind = KicCase::kDefault;
          } else if (pick(8)) {
            k.kind = KicCase::kCode;
            k.code = {OP_PUSH, 0, static_cast<uint8_t>(globals_[0]->number)};
            k.type = KIC_LONG;
          } else {
            k.kind = KicCase::kLong;
            value += pick(4) ? step * (1 + any(40)) : step;
            k.value = !clean_ && pick(40) ? base : value;  // now and then a duplicate
          }
          k.body = code_length();
          block(depth + 1, any(2));
          // open_.back() is looked up again after the body, because nested constructs push onto
          // the vector and may move its elements.
          open_.back().breaks = append_jump_list(open_.back().breaks, emit_branch(OP_BRA));
          sw.cases.push_back(k);
        }
        emit_case_switch(sw);
        control_structure(KIC_CS_ENDCASE);
        patch_jumps(open_.back().breaks, code_length());
        open_.pop_back();
        break;
      }
      case 7:
      case 8: {  // BREAK, CONTINUE
        const bool is_break = kind == 7;
        if (clean_ && (is_break ? open_.empty() : !has_loop())) break;
        // A nonzero result means the statement was refused, so no branch is emitted.
        if (control_structure(is_break ? KIC_CS_BREAK : KIC_CS_CONTINUE) != 0) break;
        // Searched from the innermost construct outwards. BREAK takes the first entry of either
        // kind, while CONTINUE passes over ON CASE until it meets a loop.
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
          if (is_break) {
            it->breaks = append_jump_list(it->breaks, emit_branch(OP_BRA));
            break;
          }
          if (it->loop) {
            emit_branch_to(OP_BRA, it->start);
            break;
          }
        }
        mark_unreachable();
        break;
      }
      case 9: {  // RETURN
        if (sql_depth_ > 0) sql_id_stack(-4);
        if (kic_state.current_scope->flags & KIC_LONG) {
          expression(1);
          emit_op(OP_RET);
          note_value_return();
        } else {
          emit_op(OP_RET);
          mark_unreachable();
        }
        break;
      }
      case 10: {  // SELECT ... ENDSELECT
        control_structure(KIC_CS_SELECT);
        kic_symbol* v = sql_id_stack(-3);
        // Without a variable for the statement no body is generated, but KIC_CS_ENDSELECT below
        // still closes the structure.
        if (v) {
          void* parsed = nullptr;
          // The serial number makes each statement text differ from the last. The failure list is
          // passed on through the binding, and its jumps land behind the block together with the
          // BREAKs.
          KicJumpList failures = emit_sql_parse(v, ("select a from t" + std::to_string(++serial_)).c_str(), &parsed);
          failures = bind_host_variables(parsed, v, failures);
          const int32_t fetch = code_length();
          count_jump_target(fetch);
          open_.push_back(Breakable{true, fetch});
          // Raised only around the body, so that a RETURN in there makes its extra sql_id_stack
          // call first.
          ++sql_depth_;
          block(depth + 1, any(3));
          --sql_depth_;
          emit_branch_to(OP_BRA, fetch);
          patch_jumps(append_jump_list(failures, open_.back().breaks), code_length());
          open_.pop_back();
        }
        control_structure(KIC_CS_ENDSELECT);
        break;
      }
      case 11: {  // deep nesting, now and then past the limit
        const int n = !clean_ && pick(4) ? 60 : 5;
        for (int i = 0; i < n; ++i) control_structure(KIC_CS_IF);
        block(depth + 1, 1);
        for (int i = 0; i < n; ++i) control_structure(KIC_CS_ENDIF);
        break;
      }
      default: {
        expression(0);
        // The value is dropped, so the statement leaves nothing on the stack.
        emit_op(OP_POP);
        break;
      }
    }
  }
};

}  // namespace kicgenfuzz
