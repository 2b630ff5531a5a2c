// Generated code run by the instruction loop: folded constants agree with
// the loop's own arithmetic, increments and in-place assignments count, and
// ON CASE tables dispatch to the right bodies after the jump optimisation
// has compacted the function.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_switch.h"
#include "logic/mir/mir/exec/test/exec_asm.h"

using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

// Runs `emit` as a function body through the generator (jumps optimised as
// for an object) and appends the result to an assembler body.
Asm generated(const std::function<void()>& emit) {
  const uint32_t options = kic_state.options;
  kic_state.options = KIC_OPT_OBJECT;
  allocate_code_buffer();
  emit();
  const int32_t n = end_function_code(0);
  Asm a;
  for (int32_t i = 0; i < n; ++i) a.raw({function_code()[i]});
  release_code_buffer();
  kic_state.options = options;
  return a;
}

// ---- Constant folding against the loop's arithmetic ---------------------------------

struct Arith {
  uint8_t op;
  uint32_t a, b;
};
const Arith kArith[] = {
    {OP_ADD, 2, 3},          {OP_ADD, 0xffffffffu, 1},  {OP_ADD, 0x7fffffffu, 1}, {OP_SUB, 5, 3},
    {OP_SUB, 70000, 4465},   {OP_MUL, 70000, 70000},    {OP_MUL, 65536, 65536},   {OP_DIV, 1000000, 7},
    {OP_MOD, 1000000, 7},    {OP_DIV, 255, 1},          {OP_MUL, 1, 123456},      {OP_ADD, 1, 65535},
};

// Function 2k: the folded constant; function 2k+1: PUSHLONG a, PUSHLONG b
// and the plain operation, computed by the loop.
EXEC_PROGRAM(folding) {
  Program p;
  for (const Arith& c : kArith) {
    p.function("folded", generated([&] {
                 push_long_constant(c.a);
                 const int32_t b = code_length();
                 push_long_constant(c.b);
                 fold_arithmetic(c.op, 0, b);
               }));
    Asm plain;
    plain.op(OP_PUSHLONG, {c.a}).op(OP_PUSHLONG, {c.b}).op(c.op);
    p.function("plain", plain);
  }
  return p;
}

TEST(GeneratedCode, FoldedConstantsAgreeWithTheLoop) {
  Machine m;
  ASSERT_TRUE(m.load(folding()));
  for (size_t k = 0; k < sizeof kArith / sizeof kArith[0]; ++k) {
    ASSERT_EQ(m.call(static_cast<int>(2 * k + 1)), 0) << m.all_errors();
    const int32_t expected = m.lval();
    ASSERT_EQ(m.call(static_cast<int>(2 * k)), 0) << m.all_errors();
    EXPECT_EQ(m.lval(), expected) << k;
  }
}

// ---- Increments and in-place assignments -----------------------------------------------

// i = i + 1; i = i + 1; j = i; j = j + i; i = i - 1; j = -j; push i * j
EXEC_PROGRAM(increments) {
  Program p;
  const int i = p.long_var("i"), j = p.long_var("j");
  const auto assign_op = [](int target, uint8_t op, const std::function<void()>& a, const std::function<void()>& b) {
    const int32_t start = code_length();
    push_number(target);
    const int32_t left = code_length();
    a();
    const int32_t right = code_length();
    b();
    fold_arithmetic(op, left, right);
    optimise_assignment(start, code_length());
  };
  p.function("count", generated([&] {
               assign_op(i, OP_ADD, [&] { push_number(i); }, [] { push_long_constant(1); });
               assign_op(i, OP_ADD, [] { push_long_constant(1); }, [&] { push_number(i); });
               int32_t start = code_length();
               push_number(j);
               push_number(i);
               optimise_assignment(start, code_length());
               assign_op(j, OP_ADD, [&] { push_number(j); }, [&] { push_number(i); });
               assign_op(i, OP_SUB, [&] { push_number(i); }, [] { push_long_constant(1); });
               start = code_length();
               push_number(j);
               push_number(j);
               emit_negate();
               optimise_assignment(start, code_length());
               const int32_t left = code_length();
               push_number(i);
               const int32_t right = code_length();
               push_number(j);
               fold_arithmetic(OP_MUL, left, right);
             }),
             {}, {i, j});
  return p;
}

TEST(GeneratedCode, IncrementsAndInPlaceAssignments) {
  Machine m;
  ASSERT_TRUE(m.load(increments()));
  ASSERT_EQ(m.call(0), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), -4);  // i = 1, j = -4
  // The body used the in-place forms only: X_INCR twice, XY_MOV_B, XXY_ADD,
  // X_DECR, X_NEG, TXY_MUL (and the RET behind).
  const uint8_t* body = m.object()->code + 7;
  const uint8_t ops[] = {OP_X_INCR, OP_X_INCR, OP_XY_MOV_B, OP_XXY_ADD, OP_X_DECR, OP_X_NEG, OP_TXY_MUL, OP_RET};
  for (uint8_t op : ops) {
    ASSERT_EQ(*body, op);
    body += kobj_itab[op].size;
  }
}

// ---- ON CASE ------------------------------------------------------------------------------

// r = the 1-based index of the case the argument x selects (9 for the
// default, 0 when no case and no default): the dispatch through the table
// the generator chose for the values.
Asm case_function(int x, int r, const std::vector<int32_t>& values, bool with_default, bool far_bodies) {
  return generated([&] {
    const int32_t clear = code_length();
    push_number(r);
    push_long_constant(0);
    optimise_assignment(clear, code_length());
    KicCaseSwitch sw;
    sw.selector_start = code_length();
    push_number(x);
    sw.selector_end = code_length();
    sw.to_dispatch = emit_branch(OP_BRA);
    KicJumpList ends = KIC_NO_JUMPS;
    const auto body = [&](uint32_t result) {
      const int32_t start = code_length();
      push_number(r);
      push_long_constant(result);
      optimise_assignment(start, code_length());
      if (far_bodies)  // long bodies: 16-bit distances in the table
        for (int k = 0; k < 100; ++k) emit_op_16(OP_X_INCR, static_cast<uint32_t>(x));
      ends = append_jump_list(ends, emit_branch(OP_BRA));
    };
    for (size_t k = 0; k < values.size(); ++k) {
      KicCase c;
      c.kind = KicCase::kLong;
      c.value = values[k];
      c.body = code_length();
      body(static_cast<uint32_t>(k + 1));
      sw.cases.push_back(c);
    }
    if (with_default) {
      KicCase c;
      c.body = code_length();
      body(9);
      sw.cases.push_back(c);
    }
    emit_case_switch(sw);
    patch_jumps(ends, code_length());
    push_number(r);
  });
}

struct CaseTable {
  std::vector<int32_t> values;
  bool with_default, far;
  std::vector<std::pair<int32_t, int32_t>> runs;  // selector, result
};
const CaseTable kTables[] = {
    {{10, 20, 30}, false, false, {{10, 1}, {20, 2}, {30, 3}, {15, 0}, {0, 0}, {40, 0}, {-10, 0}}},
    {{10, 20, 30}, true, false, {{10, 1}, {20, 2}, {30, 3}, {25, 9}, {31, 9}}},
    {{1, 2, 1000}, true, false, {{1, 1}, {2, 2}, {1000, 3}, {3, 9}, {999, 9}, {0, 9}}},
    {{3, 5, 9}, false, false, {{3, 1}, {5, 2}, {7, 0}, {9, 3}, {4, 0}}},
    {{-5, 0, 5}, true, false, {{-5, 1}, {0, 2}, {5, 3}, {-4, 9}}},
    {{100000, 200000, 900000}, true, true, {{100000, 1}, {200000, 2}, {900000, 3}, {300000, 9}}},
    {{7}, true, true, {{7, 1}, {8, 9}}},
};

EXEC_PROGRAM(cases) {
  Program p;
  const int x = p.long_var("x"), r = p.long_var("r");
  for (const CaseTable& t : kTables)
    p.function("sel", case_function(x, r, t.values, t.with_default, t.far), {x}, {r});
  return p;
}

TEST(GeneratedCode, CaseTablesDispatch) {
  Machine m;
  ASSERT_TRUE(m.load(cases()));
  for (size_t f = 0; f < sizeof kTables / sizeof kTables[0]; ++f) {
    for (const auto& [selector, result] : kTables[f].runs) {
      ASSERT_EQ(m.call(static_cast<int>(f), {selector}), 0) << m.all_errors();
      EXPECT_EQ(m.lval(), result) << "table " << f << " selector " << selector;
    }
  }
}

}  // namespace
