// The instruction loop on programs written by the object writer peer: the
// opcode table, long arithmetic with wrap-around, time slices, the division
// errors, the stack limits and the instruction trace.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_fuse.h"
#include "logic/mir/mir/exec/exec_messages.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/vm/vm_error.h"

namespace exec_loop_test {

using namespace symflags;
using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

// The mnemonics of the instruction set as published (opcode order), held
// against the table the loop, the loader and the code generator share.
TEST(OpcodeTable, RowsMatchTheInstructionSet) {
  const char* names[] = {
      "NOP", "PUSH", "PUSH_B", "RESETBUF", "PUSHBYTE", "PUSHINT", "PUSHLONG", "PUSHNEGB", "PUSHNEGI", "PUSHNEGL",
      "PUSHFP_B", "PUSHFP", "PUSHS_B", "PUSHS", "PUSHS_3B", "MOVE", "XY_MOVE", "XY_MOV_B", "POFF", "POES", "POP",
      "ADD", "SUB", "MUL", "DIV", "MOD", "CAT", "NEG", "INCR", "DECR", "TTX_ADD", "TTX_SUB", "TTX_MUL", "TTX_DIV",
      "TTX_MOD", "TTX_CAT", "TXY_ADD", "TXY_SUB", "TXY_MUL", "TXY_DIV", "TXY_MOD", "TXY_CAT", "TX_NEG", "TX_INCR",
      "TX_DECR", "XXY_ADD", "XXY_SUB", "XXY_MUL", "XXY_DIV", "XXY_MOD", "XXY_CAT", "X_NEG", "X_INCR", "X_DECR",
      "TBGT", "TBLE", "TBEQ", "TBNE", "EQ21", "CBGT", "CBGE", "CBLT", "CBLE", "CBEQ", "CBNE", "BRA", "F_TBGT",
      "F_TBLE", "F_TBEQ", "F_TBNE", "F_EQ21", "F_CBGT", "F_CBGE", "F_CBLT", "F_CBLE", "F_CBEQ", "F_CBNE", "F_BRA",
      "B_TBGT", "B_TBLE", "B_TBEQ", "B_TBNE", "B_EQ21", "B_CBGT", "B_CBGE", "B_CBLT", "B_CBLE", "B_CBEQ", "B_CBNE",
      "B_BRA", "BASE", "LINE", "TO_LONG", "F_JSR", "F_JSR_0", "F_JSR_P", "F_JSR_0P", "B_JSR", "B_JSR_0", "B_JSR_P",
      "B_JSR_0P", "I_JSR", "I_JSR_0", "I_JSR_P", "I_JSR_0P", "S_JSR", "S_JSR_0", "S_JSR_P", "S_JSR_0P", "JSR",
      "JSR_0", "JSR_P", "JSR_0P", "JSR_B", "JSR_0_B", "JSR_P_B", "JSR_0P_B", "SUB_LINK", "RET", "CAT_N",
      "SWITCH_T", "SUB_TEXT", "LAST", "PUSH_PR"};
  static_assert(sizeof names / sizeof names[0] == KOBJ_OPCODES);
  for (int op = 0; op < KOBJ_OPCODES; ++op) {
    EXPECT_STREQ(kobj_itab[op].mnemonic, names[op]) << op;
    EXPECT_STREQ(pr_instruction_name(op), names[op]);
    EXPECT_EQ(kobj_itab[op].size, kobj_fixed_size(static_cast<uint8_t>(op))) << op;
  }
  EXPECT_EQ(OP_RET, 0x76);
  EXPECT_EQ(kobj_itab[OP_LAST].size, 0);
  EXPECT_EQ(kobj_itab[OP_SUB_TEXT].size, 7);
  EXPECT_EQ(kobj_itab[OP_LINE].size, 6);
  EXPECT_EQ(kobj_itab[OP_JSR_P_B].size, 3);
}

// sum = 0; i = 1; loop: sum += i; i++; while i <= limit; return sum.
Program summing(uint32_t limit, bool short_branch) {
  Program p;
  const int sum = p.long_var("sum"), i = p.long_var("i");
  Asm a;
  a.op(OP_PUSH, {uint32_t(sum)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.op(OP_PUSH, {uint32_t(i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
  a.label("loop").op(OP_XXY_ADD, {uint32_t(sum), uint32_t(i)}).op(OP_X_INCR, {uint32_t(i)});
  a.op(OP_PUSH, {uint32_t(i)}).op(OP_PUSHLONG, {limit});
  a.br(short_branch ? OP_B_CBLE : OP_CBLE, "loop");
  a.op(OP_PUSH, {uint32_t(sum)});
  p.function("sum", a, {}, {sum, i});
  return p;
}

EXEC_PROGRAM(sum_65535) { return summing(65535, true); }
EXEC_PROGRAM(sum_65536) { return summing(65536, false); }
EXEC_PROGRAM(sum_10) { return summing(10, true); }

TEST(Loop, SumOfOneTo65535IntoALong) {
  Machine m;
  ASSERT_TRUE(m.load(sum_65535()));
  int32_t slices = 0;
  ASSERT_EQ(m.call(0, {}, &slices), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 2147450880);
  EXPECT_GE(slices, 65535 * 5 / 1023);  // five instructions a round: many slices ended and the loop went on
}

TEST(Loop, SumPastTwoToThe31WrapsAround) {
  Machine m;
  ASSERT_TRUE(m.load(sum_65536()));
  ASSERT_EQ(m.call(0), 0) << m.all_errors();
  // 65536 * 65537 / 2 = 2147516416, taken modulo 2^32 as a signed long.
  EXPECT_EQ(m.lval(), static_cast<int32_t>(static_cast<uint32_t>(2147516416u)));
  EXPECT_EQ(m.lval(), -2147450880);
}

// Straight-line NOPs: the slice counts as the loop counts.
EXEC_PROGRAM(nops) {
  Program p;
  Asm a;
  for (int i = 0; i < 3000; ++i) a.op(OP_NOP);
  a.op(OP_LAST).op(OP_NOP).op(OP_PUSH_PR, {7}).op(OP_NOP);
  p.function("nops", a);
  return p;
}

class Slice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_.load(nops()));
    start_ = m_.object()->code + 7;
  }
  // Runs one slice from `at` with `slice` ticks; the instructions executed.
  long run(const uint8_t* at, int32_t slice) {
    cpu.pc = at;
    cpu.slice = slice;
    kelo_cpu();
    return cpu.pc - at;
  }
  Machine m_;
  const uint8_t* start_ = nullptr;
};

TEST_F(Slice, TimeSliceOf1024Runs1023Instructions) {
  EXPECT_EQ(run(start_, 1024), 1023);
  EXPECT_EQ(run(start_, 2), 1);
  EXPECT_EQ(run(start_, 1), 0);
  EXPECT_EQ(run(start_, 0), 0);
  EXPECT_EQ(run(start_, -5), 0);
}

TEST_F(Slice, LastEndsTheSliceAndResumesBehindIt) {
  const uint8_t* last = start_ + 3000;
  EXPECT_EQ(run(last - 2, 100), 3);  // two NOPs and LAST, consumed
  EXPECT_EQ(cpu.pc, last + 1);
  // PUSH_PR has no behaviour: it ends the slice like LAST.
  EXPECT_EQ(run(last + 1, 4), 2);
  EXPECT_EQ(cpu.pc, last + 3);
}

TEST_F(Slice, DebugLoopCountsTheSame) {
  cpu.pc = start_;
  cpu.slice = 1024;
  kelo_cpu_debug();
  EXPECT_EQ(cpu.pc - start_, 1023);
}

// a op b for longs and doubles, one function per case.
struct Operand {
  bool is_double;
  double value;
};
struct ArithCase {
  uint8_t op;
  Operand a, b;
  bool is_long;
  double expected;
};
constexpr Operand L(double v) { return {false, v}; }
constexpr Operand D(double v) { return {true, v}; }
const ArithCase kArith[] = {
    {OP_DIV, L(7), L(2), true, 3},
    {OP_DIV, L(7), D(2), false, 3.5},
    {OP_MOD, L(-7), L(2), true, -1},
    {OP_MOD, L(7), L(-2), true, 1},
    {OP_DIV, L(-7), L(2), true, -3},
    {OP_DIV, L(INT32_MIN), L(-1), true, INT32_MIN},
    {OP_MOD, L(INT32_MIN), L(-1), true, 0},
    {OP_ADD, L(INT32_MAX), L(1), true, INT32_MIN},
    {OP_SUB, L(INT32_MIN), L(1), true, INT32_MAX},
    {OP_MUL, L(65536), L(65536), true, 0},
    {OP_MUL, L(46341), L(46341), true, -2147479015.0},
    {OP_MOD, D(7.5), L(2), false, 1.5},
    {OP_ADD, D(0.1), D(0.2), false, 0.1 + 0.2},
    {OP_SUB, L(3), D(0.5), false, 2.5},
    {OP_DIV, D(1), L(4), false, 0.25},
    {OP_MUL, L(3), D(-0.5), false, -1.5},
    {OP_ADD, D(1e308), D(-1e308), false, 0},
};


void push(Program& p, Asm& a, Operand o) {
  char text[64];
  if (o.is_double) {
    std::snprintf(text, sizeof text, "%.17g", o.value);
    a.op(OP_PUSHFP, {uint32_t(p.dbl(text))});
  } else if (o.value < 0) {
    a.op(OP_PUSHNEGL, {static_cast<uint32_t>(-static_cast<int64_t>(o.value))});
  } else {
    a.op(OP_PUSHLONG, {static_cast<uint32_t>(o.value)});
  }
}

EXEC_PROGRAM(arith_cases) {
  Program p;
  for (const ArithCase& c : kArith) {
    Asm a;
    push(p, a, c.a);
    push(p, a, c.b);
    a.op(c.op);
    p.function(kobj_itab[c.op].mnemonic, a);
  }
  return p;
}

// DOUBLE operations that overflow or divide by zero, on the stack and with
// TTX_op (the second operand a variable): the floating-point error.
struct FailCase {
  uint8_t op;
  Operand a, b;
};
const FailCase kDoubleFailures[] = {
    {OP_MUL, D(1e308), D(10)},     {OP_ADD, D(1e308), D(1e308)}, {OP_SUB, D(-1e308), D(1e308)},
    {OP_DIV, D(1), L(0)},          {OP_DIV, D(1), D(0)},         {OP_MUL, L(2), D(1e308)},
    {OP_TTX_MUL, D(1e308), D(10)}, {OP_TTX_DIV, D(3), L(0)},     {OP_TTX_ADD, D(1e308), D(1e308)},
};

EXEC_PROGRAM(double_failures) {
  Program p;
  const int l = p.long_var("l"), d = p.double_var("d");
  for (const FailCase& c : kDoubleFailures) {
    Asm a;
    push(p, a, c.a);
    if (c.op >= OP_TTX_ADD && c.op <= OP_TTX_MOD) {
      const int x = c.b.is_double ? d : l;
      a.op(OP_PUSH, {uint32_t(x)});
      push(p, a, c.b);
      a.op(OP_MOVE).op(c.op, {uint32_t(x)});
    } else {
      push(p, a, c.b);
      a.op(c.op);
    }
    p.function(kobj_itab[c.op].mnemonic, a, {}, {l, d});
  }
  return p;
}

TEST(Arithmetic, DoubleOverflowAndDivisionByZeroFail) {
  for (int position = 0; position < static_cast<int>(std::size(kDoubleFailures)); ++position) {
    SCOPED_TRACE(position);
    Machine m;
    ASSERT_TRUE(m.load(double_failures()));
    EXPECT_EQ(m.call(position), -1);
    ASSERT_EQ(m.errors().size(), 1u) << m.all_errors();
    EXPECT_EQ(m.errors()[0], "float exception in 'exectest'");
  }
}

// Assignments into DOUBLE variables and elements: a LONG converted, a
// DOUBLE and an element copied, a DOUBLE into a LONG truncated.
EXEC_PROGRAM(double_moves) {
  Program p;
  const int d = p.double_var("d"), e = p.double_array("e", {3}), l = p.long_var("l");
  const uint32_t half = uint32_t(p.dbl("0.5"));
  Asm a;
  a.op(OP_PUSH, {uint32_t(d)}).op(OP_PUSHBYTE, {7}).op(OP_MOVE);                          // d = 7
  a.op(OP_PUSHBYTE, {1}).op(OP_POFF, {uint32_t(e)}).op(OP_PUSH, {uint32_t(d)});
  a.op(OP_PUSHFP, {half}).op(OP_MUL).op(OP_MOVE);                                          // e(1) = 3.5
  a.op(OP_PUSHBYTE, {2}).op(OP_POFF, {uint32_t(e)});
  a.op(OP_PUSHBYTE, {1}).op(OP_POFF, {uint32_t(e)}).op(OP_MOVE);                           // e(2) = e(1)
  a.op(OP_PUSH, {uint32_t(l)}).op(OP_PUSHBYTE, {2}).op(OP_POFF, {uint32_t(e)}).op(OP_MOVE);  // l = 3
  a.op(OP_PUSHBYTE, {3}).op(OP_POFF, {uint32_t(e)}).op(OP_PUSH, {uint32_t(l)}).op(OP_MOVE);  // e(3) = 3
  a.op(OP_PUSH, {uint32_t(d)}).op(OP_PUSHBYTE, {2}).op(OP_POFF, {uint32_t(e)});
  a.op(OP_TTX_ADD, {uint32_t(l)}).op(OP_MOVE);                                              // d = 6.5
  a.op(OP_PUSH, {uint32_t(d)});
  p.function("f", a, {}, {d, e, l});
  return p;
}

TEST(Arithmetic, DoublesAssignedByTheAssignmentRule) {
  Machine m;
  ASSERT_TRUE(m.load(double_moves()));
  ASSERT_EQ(m.call(0), 0) << m.all_errors();
  EXPECT_EQ(m.result()->flags & KIND_MASK, DOUBLE);
  EXPECT_DOUBLE_EQ(m.dval(), 6.5);
  EXPECT_EQ(m.var(2)->v.l, 3);
  double e[3];
  std::memcpy(e, m.var(1)->v.p, sizeof e);
  EXPECT_DOUBLE_EQ(e[0], 3.5);
  EXPECT_DOUBLE_EQ(e[1], 3.5);
  EXPECT_DOUBLE_EQ(e[2], 3.0);
}

TEST(Arithmetic, LongsWrapAndDoublesMix) {
  Machine m;
  ASSERT_TRUE(m.load(arith_cases()));
  int position = 0;
  for (const ArithCase& c : kArith) {
    SCOPED_TRACE(position);
    ASSERT_EQ(m.call(position++), 0) << m.all_errors();
    EXPECT_EQ((m.result()->flags & KIND_MASK) == LONG, c.is_long);
    if (c.is_long)
      EXPECT_EQ(m.lval(), static_cast<int32_t>(static_cast<int64_t>(c.expected)));
    else
      EXPECT_DOUBLE_EQ(m.dval(), c.expected);
  }
}

// The same operations in every form: stack, TTX, TXY, XXY and unary ones.
EXEC_PROGRAM(every_form) {
  Program p;
  const int x = p.long_var("x"), y = p.long_var("y"), r = p.long_array("r", {12});
  Asm a;
  // x = 45; y = -7
  a.op(OP_PUSH, {uint32_t(x)}).op(OP_PUSHBYTE, {45}).op(OP_MOVE);
  a.op(OP_PUSH, {uint32_t(y)}).op(OP_PUSHNEGB, {7}).op(OP_MOVE);
  int k = 1;
  // r[k] = <expr>: push target element, then the value, MOVE.
  auto element = [&](Asm& code) { code.op(OP_PUSHBYTE, {uint32_t(k++)}).op(OP_POFF, {uint32_t(r)}); };
  element(a);
  a.op(OP_PUSH, {uint32_t(x)}).op(OP_TTX_SUB, {uint32_t(y)}).op(OP_MOVE);  // 52
  element(a);
  a.op(OP_TXY_MUL, {uint32_t(x), uint32_t(y)}).op(OP_MOVE);  // -315
  element(a);
  a.op(OP_TXY_DIV, {uint32_t(x), uint32_t(y)}).op(OP_MOVE);  // -6
  element(a);
  a.op(OP_TXY_MOD, {uint32_t(x), uint32_t(y)}).op(OP_MOVE);  // 3
  element(a);
  a.op(OP_TX_NEG, {uint32_t(y)}).op(OP_MOVE);  // 7
  element(a);
  a.op(OP_TX_INCR, {uint32_t(x)}).op(OP_MOVE);  // 46
  element(a);
  a.op(OP_PUSH, {uint32_t(y)}).op(OP_DECR).op(OP_MOVE);  // -8
  element(a);
  a.op(OP_PUSH, {uint32_t(x)}).op(OP_NEG).op(OP_MOVE);  // -45
  a.op(OP_XXY_SUB, {uint32_t(x), uint32_t(y)});         // x = 52
  a.op(OP_X_DECR, {uint32_t(y)});                       // y = -8
  a.op(OP_X_NEG, {uint32_t(y)});                        // y = 8
  a.op(OP_XXY_MOD, {uint32_t(x), uint32_t(y)});         // x = 4
  a.op(OP_PUSH, {uint32_t(x)});
  p.function("f", a, {}, {x, y, r});
  return p;
}

TEST(Arithmetic, EveryFormGivesTheSameResult) {
  Machine m;
  ASSERT_TRUE(m.load(every_form()));
  ASSERT_EQ(m.call(0), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 4);
  const int r = 2;
  const int32_t expected[] = {52, -315, -6, 3, 7, 46, -8, -45};
  const auto* data = reinterpret_cast<const int32_t*>(m.var(r)->v.p);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], expected[i]) << i;
}

EXEC_PROGRAM(incr_max) {
  Program p;
  const int x = p.long_var("x");
  Asm a;
  a.op(OP_PUSH, {uint32_t(x)}).op(OP_PUSHLONG, {0x7FFFFFFF}).op(OP_MOVE).op(OP_X_INCR, {uint32_t(x)});
  a.op(OP_PUSH, {uint32_t(x)});
  p.function("f", a, {}, {x});
  return p;
}

TEST(Arithmetic, IncrOfTheLargestLongWrapsToTheSmallest) {
  Machine m;
  ASSERT_TRUE(m.load(incr_max()));
  ASSERT_EQ(m.call(0), 0);
  EXPECT_EQ(m.lval(), INT32_MIN);
}

// Elements of a 2-D LONG array as operands: in arithmetic, as targets and
// sources of MOVE, element to element. A whole array as the target of a
// LONG is the assignment rule's type error and leaves the array in place.
EXEC_PROGRAM(elements) {
  Program p;
  const int r = p.long_array("r", {3, 4}), x = p.long_var("x");
  auto at = [&](Asm& code, int i, int j) {
    code.op(OP_PUSHBYTE, {uint32_t(i)}).op(OP_PUSHBYTE, {uint32_t(j)}).op(OP_POFF, {uint32_t(r)});
  };
  Asm a;
  at(a, 2, 3);
  a.op(OP_PUSHBYTE, {40}).op(OP_MOVE);  // r[2,3] = 40
  at(a, 1, 1);
  at(a, 2, 3);
  a.op(OP_PUSHBYTE, {2}).op(OP_ADD).op(OP_MOVE);  // r[1,1] = r[2,3] + 2
  at(a, 3, 4);
  at(a, 1, 1);
  at(a, 2, 3);
  a.op(OP_MUL).op(OP_MOVE);  // r[3,4] = r[1,1] * r[2,3]
  a.op(OP_PUSH, {uint32_t(x)});
  at(a, 3, 4);
  at(a, 1, 1);
  a.op(OP_SUB).op(OP_MOVE);  // x = r[3,4] - r[1,1]
  at(a, 1, 2);
  at(a, 3, 4);
  a.op(OP_MOVE);  // r[1,2] = r[3,4]
  a.op(OP_PUSH, {uint32_t(x)});
  p.function("elements", a, {}, {r, x});
  Asm whole;
  whole.op(OP_PUSH, {uint32_t(r)}).op(OP_PUSHBYTE, {5}).op(OP_MOVE).op(OP_PUSHBYTE, {0});
  p.function("whole_array", whole, {}, {r, x});
  return p;
}

TEST(Arithmetic, ArrayElementsAsOperandsAndTargets) {
  Machine m;
  ASSERT_TRUE(m.load(elements()));
  ASSERT_EQ(m.call(0), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 1638);
  const auto* data = reinterpret_cast<const int32_t*>(m.var(0)->v.p);
  EXPECT_EQ(data[1 * 4 + 2], 40);
  EXPECT_EQ(data[0], 42);
  EXPECT_EQ(data[2 * 4 + 3], 1680);
  EXPECT_EQ(data[1], 1680);

  const char* before = m.var(0)->v.p;
  EXPECT_EQ(m.call(1), -1);
  ASSERT_FALSE(m.errors().empty());
  EXPECT_NE(m.errors()[0].find("mv_symbols error : INCOMPATIBLE TYPES"), std::string::npos) << m.all_errors();
  EXPECT_EQ(m.var(0)->v.p, before);
}

// x / 0 in a process: the float exception is its run-time error; the
// process ends, the machine does not.
EXEC_PROGRAM(divisions) {
  Program p;
  p.str("x = a / b");
  const int a = p.long_var("a"), b = p.long_var("b"), c = p.double_var("c"), d = p.double_var("d");
  for (uint8_t op : {OP_DIV, OP_MOD}) {
    Asm code;
    code.op(OP_LINE, {17, 0}).op(OP_PUSH, {uint32_t(a)}).op(OP_PUSH, {uint32_t(b)}).op(op);
    p.function("longs", code, {a, b});
    Asm dcode;
    dcode.op(OP_LINE, {17, 0}).op(OP_PUSH, {uint32_t(c)}).op(OP_PUSH, {uint32_t(d)}).op(op);
    p.function("doubles", dcode, {c, d});
  }
  return p;
}

TEST(Arithmetic, DivisionByZeroEndsTheProcessNotTheMachine) {
  for (int f : {0, 2}) {
    Machine m;
    ASSERT_TRUE(m.load(divisions()));
    EXPECT_EQ(m.call(f, {5, 0}), -1);
    ASSERT_EQ(m.errors().size(), 1u) << m.all_errors();
    EXPECT_EQ(m.errors()[0], "float exception in 'exectest'");
    EXPECT_TRUE(m.stopped());
    // With a debugger record the line is named.
    int debugger = 1;
    m.proc()->debugger = &debugger;
    m.proc()->state = PS_RUN;
    m.vm().clear_reports();
    EXPECT_EQ(m.call(f + 1, {5.0, 0.0}), -1);
    ASSERT_EQ(m.errors().size(), 1u);
    EXPECT_EQ(m.errors()[0], "float exception in 'exectest' at line 17");
    m.proc()->debugger = nullptr;
  }
  // The machine goes on with the next program.
  Machine m;
  ASSERT_TRUE(m.load(sum_10()));
  ASSERT_EQ(m.call(0), 0);
  EXPECT_EQ(m.lval(), 55);
}

// Each stack limit is met by a program and ends it with the run-time error.
EXEC_PROGRAM(push_forever) {
  Program p;
  Asm a;
  a.label("again").op(OP_PUSHBYTE, {1}).br(OP_B_BRA, "again");
  p.function("f", a);
  return p;
}

TEST(StackLimits, SymbolStackOverflowEndsTheProcess) {
  // The loader refuses a loop that grows the stack; loaded without that
  // check, the loop's own guard ends it.
  EXPECT_NE(Machine().refusal(push_forever()).find("code offset 7: paths meet with 0 and 1 on the symbol stack"),
            std::string::npos);
  exectest::UncheckedStackDepths unchecked;
  Machine m;
  ASSERT_TRUE(m.load(push_forever()));
  EXPECT_EQ(m.call(0), -1);
  ASSERT_FALSE(m.errors().empty());
  EXPECT_NE(m.errors()[0].find("Symbol stack overflow"), std::string::npos) << m.errors()[0];
  EXPECT_LT(cpu.sym_sp, cpu.sym_end);
}

// A function without parameters or locals may call itself: until the
// adres stack is full.
EXEC_PROGRAM(deep) {
  Program p;
  Asm a;
  a.op(OP_S_JSR_0P, {0});
  p.function("deep", a);
  return p;
}

TEST(StackLimits, AdresStackOverflowEndsTheProcess) {
  Machine m;
  ASSERT_TRUE(m.load(deep()));
  EXPECT_EQ(m.call(0), -1);
  ASSERT_FALSE(m.errors().empty());
  EXPECT_EQ(m.errors()[0], "adres_stack overflow entries > 500\n");
  EXPECT_EQ(cpu.adres_sp, cpu.adres_end - 1);
}

// Calls that name more arguments than the stack holds (one value pushed,
// five arguments): a built-in call, a call by function number, a relative
// call and its fused form.
EXEC_PROGRAM(short_arguments) {
  Program p;
  const int mesg = p.builtin("kvs.mesg$");  // registered by the loop itself
  Asm callee, by_builtin, by_number, relative;
  callee.op(OP_PUSHBYTE, {1});
  p.function("callee", callee);
  by_builtin.op(OP_PUSHBYTE, {1}).op(OP_JSR, {static_cast<uint32_t>(mesg), 5});
  p.function("by_builtin", by_builtin);
  by_number.op(OP_PUSHBYTE, {1}).op(OP_S_JSR, {5, 0});
  p.function("by_number", by_number);
  relative.op(OP_PUSHBYTE, {1}).call(OP_B_JSR, 5, 0);
  p.function("relative", relative);
  return p;
}

TEST(StackLimits, CallsWithMoreArgumentsThanTheStackHoldsEndTheProcess) {
  // The loader refuses such calls; loaded without that check, the loop's
  // own guard ends them.
  EXPECT_NE(Machine().refusal(short_arguments()).find("needs 5, the symbol stack holds 1"), std::string::npos);
  exectest::UncheckedStackDepths unchecked;
  for (const int fusing : {1, 0}) {
    exec_set_fusing(fusing);
    for (int position : {1, 2, 3}) {
      Machine m;
      ASSERT_TRUE(m.load(short_arguments()));
      EXPECT_EQ(m.call(position), -1) << position;
      ASSERT_FALSE(m.errors().empty()) << position;
      EXPECT_NE(m.errors()[0].find("Symbol stack underflow"), std::string::npos) << position << ": " << m.errors()[0];
    }
  }
  exec_set_fusing(1);
}

EXEC_PROGRAM(cat_forever) {
  Program p;
  const uint32_t text = p.str(std::string(1000, 'x'));
  Asm a;
  a.op(OP_PUSHS, {text});
  a.label("again").op(OP_PUSHS, {text}).op(OP_CAT).br(OP_B_BRA, "again");
  p.function("f", a);
  return p;
}

TEST(StackLimits, ConcatenationBeyondTheStringStackEndsTheProcess) {
  Machine m;
  ASSERT_TRUE(m.load(cat_forever()));
  EXPECT_EQ(m.call(0), -1);
  ASSERT_FALSE(m.errors().empty());
  EXPECT_NE(m.errors()[0].find("String stack overflow"), std::string::npos) << m.errors()[0];
  EXPECT_LE(cpu.str_top, cpu.str_base + STR_STACK_SIZE);
}

// Two-parameter function called with one argument; a SUB_LINK entry (behind
// the functions, called through a variable holding its code offset) with
// one parameter, called with one and with none.
EXEC_PROGRAM(arg_counts) {
  Program p;
  const int a1 = p.long_var("a1"), a2 = p.long_var("a2"), target = p.long_var("target");
  Asm callee;
  callee.op(OP_PUSH, {uint32_t(a1)});
  const int two = p.function("two", callee, {a1, a2});
  Asm caller;
  caller.op(OP_PUSHBYTE, {1}).op(OP_S_JSR, {1, uint32_t(two)});
  p.function("caller", caller);
  for (int argc : {1, 0}) {
    Asm linked;  // target = offset of the SUB_LINK entry; call it
    linked.op(OP_PUSH, {uint32_t(target)}).op(OP_PUSHLONG, {0}).op(OP_MOVE);
    if (argc) linked.op(OP_PUSHBYTE, {41});
    linked.op(argc ? OP_I_JSR : OP_I_JSR_0, argc ? std::initializer_list<uint32_t>{1, uint32_t(target)}
                                                 : std::initializer_list<uint32_t>{uint32_t(target)});
    p.function(argc ? "link1" : "link0", linked, {}, {target, a1});
  }
  // SUB_LINK {R = 12, P 1, C2 0, C3 0, a1}; body: a1 + 1; RET.
  p.tail({OP_SUB_LINK, 0, 0, 0, 12, 1, 0, 0, 0, 0, 0, uint8_t(a1), OP_PUSH, 0, uint8_t(a1), OP_PUSHBYTE, 1, OP_ADD,
          OP_RET});
  return p;
}

TEST(Entries, ArgumentCounts) {
  Machine m;
  ASSERT_TRUE(m.load(arg_counts()));
  EXPECT_EQ(m.call(1), -1);
  ASSERT_FALSE(m.errors().empty());
  EXPECT_EQ(m.errors()[0], "Illegal number of args (1) for function two expected 2.\n");
}

TEST(Entries, SubLinkEntryBindsItsParameters) {
  Program p = arg_counts();
  Machine m;
  ASSERT_TRUE(m.load(p));
  // The code offset of the entry goes into the PUSHLONG operand of link1.
  const uint32_t entry = p.function_offset(4);
  auto* code = const_cast<uint8_t*>(m.object()->funtab[2].code);
  for (int f : {2, 3}) {
    code = const_cast<uint8_t*>(m.object()->funtab[f].code);
    code[7 + 3 + 1] = static_cast<uint8_t>(entry >> 24);
    code[7 + 3 + 2] = static_cast<uint8_t>(entry >> 16);
    code[7 + 3 + 3] = static_cast<uint8_t>(entry >> 8);
    code[7 + 3 + 4] = static_cast<uint8_t>(entry);
  }
  ASSERT_EQ(m.call(2), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 42);
  EXPECT_EQ(m.call(3), -1);
  ASSERT_FALSE(m.errors().empty());
  EXPECT_EQ(m.errors()[0], "Argc problem in SUB_LINK\n");
}

// A call through a variable goes only to an entry: a code offset inside a
// function's body (here behind the SUB_TEXT of "two") is corrupt code, and
// nothing of the body runs.
TEST(Entries, CallThroughAVariableIntoABodyIsRefused) {
  Program p = arg_counts();
  Machine m;
  ASSERT_TRUE(m.load(p));
  const uint32_t inside = p.function_offset(0) + 7;
  auto* code = const_cast<uint8_t*>(m.object()->funtab[2].code);
  for (int k = 0; k < 4; ++k) code[7 + 3 + 1 + k] = static_cast<uint8_t>(inside >> (24 - 8 * k));
  EXPECT_EQ(m.call(2), -1);
  ASSERT_FALSE(m.errors().empty());
  EXPECT_EQ(m.errors()[0].rfind("corrupted object (", 0), 0u) << m.errors()[0];
  EXPECT_EQ(cpu.adres_sp - cpu.adres_base, 1);  // the call pushed no frame of its own
}

// With -dbginstr every instruction prints one line; RET shows as 166.
EXEC_PROGRAM(two_plus_three) {
  Program p;
  Asm a;
  a.op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {3}).op(OP_ADD);
  p.function("f", a);
  return p;
}

TEST(DebugLoop, InstructionTraceLinePerInstruction) {
  Machine m;
  ASSERT_TRUE(m.load(two_plus_three()));
  const uint32_t saved = DEBUG_LEVEL;
  DEBUG_LEVEL = DBG_CPU | DBG_INSTR;
  std::string text;
  {
    exectest::StderrCapture capture;
    ASSERT_EQ(m.call(0), 0);
    text = capture.text();
  }
  DEBUG_LEVEL = saved;
  EXPECT_EQ(m.lval(), 5);
  // S_JSR (the call), SUB_TEXT, 3 in the body, RET, LAST.
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 7) << text;
  EXPECT_NE(text.find("instr 166:RET       ) s_stack  1 a_stack  1"), std::string::npos) << text;
  EXPECT_NE(text.find("instr 171:SUB_TEXT  )"), std::string::npos) << text;
  EXPECT_NE(text.find(":(00002):2 line 0 pc 0x"), std::string::npos) << text;
  EXPECT_EQ(text.find("pc 0x0x"), std::string::npos) << text;  // the address once behind "0x"
}

}  // namespace

}  // namespace exec_loop_test
