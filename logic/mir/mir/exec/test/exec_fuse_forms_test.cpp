// Fused forms outside the tables: a case table on an empty stack, slice
// ends inside straight-line sequences, string variables compared with
// string constants and DOUBLE constants op a variable, each fused as
// unfused and in the debug loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_fuse.h"
#include "logic/mir/mir/exec/exec_fuse_call.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/exec/test/exec_fuse_run.h"

namespace exec_fuse_forms_test {

using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

using exectest::u;
using namespace exec_fuse_run;

// A branch to a table on the top with nothing pushed: the loader refuses
// it; loaded without that check, the table finds no selector, fused,
// unfused and in the debug loop alike (the messages name the object, which
// each run loads anew).
EXEC_PROGRAM(empty_stack_case) {
  Program p;
  const int s = p.long_var("s");
  Asm a;
  set(a, s, 0);
  a.br(OP_F_BRA, "table").op(OP_X_INCR, {u(s)});
  a.label("table");
  a.op(OP_SWITCH_T, {}).raw({KIND_TOP, KIND_LONG8, 1, KIND_LONG8, 0, KIND_LONG8, 0, KIND_LONG8, 0, 0, KIND_LONG8, 4});
  a.op(OP_PUSH_B, {u(s)});
  p.function("empty", a, {}, {s});
  return p;
}

TEST(Fused, ACaseTableOnAnEmptyStack) {
  EXPECT_NE(Machine().refusal(empty_stack_case()).find("SWITCH_T needs 1, the symbol stack holds 0"), std::string::npos);
  exectest::UncheckedStackDepths unchecked;
  auto unnamed = [](Outcome o) {
    for (size_t at = o.errors.find("exectest"); at != std::string::npos; at = o.errors.find("exectest", at + 1))
      while (at + 8 < o.errors.size() && std::isdigit(static_cast<unsigned char>(o.errors[at + 8])))
        o.errors.erase(at + 8, 1);
    return o;
  };
  for (int32_t slice : {1024, 2, 3}) {
    SCOPED_TRACE(slice);
    const Outcome fused = unnamed(exec_fuse_run::run(empty_stack_case(), 0, FUSED, slice));
    EXPECT_EQ(fused.rc, -1);
    EXPECT_NE(fused.errors.find("corrupted object"), std::string::npos) << fused;
    EXPECT_EQ(fused, unnamed(exec_fuse_run::run(empty_stack_case(), 0, UNFUSED, slice)));
    EXPECT_EQ(fused, unnamed(exec_fuse_run::run(empty_stack_case(), 0, DEBUG_LOOP, slice)));
  }
  Machine m;
  ASSERT_TRUE(m.load(empty_stack_case()));
  m.call(0);
  const uint8_t* copy = exec_dispatch_copy(m.object()->object);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::count(copy, copy + m.object()->code_size, FZ_BSW), 1);
}
// Straight-line sequences: one slice ends exactly where the unfused loop
// ends it, for every slice length, and resumes from there.
EXEC_PROGRAM(straight_line) {
  Program p;
  const int i = p.long_var("i");
  Asm a;
  for (int k = 0; k < 400; ++k) a.op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {3}).op(OP_ADD).op(OP_POP);
  a.op(OP_LAST).op(OP_PUSH_B, {u(i)});
  p.function("straight", a, {}, {i});
  return p;
}

TEST(Fused, SliceBoundariesFallWhereTheyFellUnfused) {
  Machine m;
  ASSERT_TRUE(m.load(straight_line()));
  ASSERT_EQ(m.call(0), 0) << m.all_errors();  // its local is made at the first call
  const uint8_t* start = m.object()->code + 7;
  const uint8_t* copy = exec_dispatch_copy(m.object()->object);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy[7], FZ_PVK);
  auto slices_of = [&](int32_t slice, bool fused) {
    exec_set_fusing(fused);
    std::vector<long> stops;
    cpu.pc = start;
    cpu.sym_sp = cpu.sym_base;
    const uint8_t* last = start + 400 * 6;  // LAST ends the last slice, resuming behind it
    while (cpu.pc <= last) {
      cpu.slice = slice;
      kelo_cpu();
      stops.push_back(cpu.pc - start);
      stops.push_back(cpu.sym_sp - cpu.sym_base);
    }
    exec_set_fusing(1);
    return stops;
  };
  // 1023 instructions: 255 rounds of four, then PUSH_B, PUSHBYTE, ADD.
  cpu.pc = start;
  cpu.slice = 1024;
  kelo_cpu();
  EXPECT_EQ(cpu.pc - start, 255 * 6 + 5);
  for (int32_t slice = 2; slice <= 12; ++slice) {
    SCOPED_TRACE(slice);
    EXPECT_EQ(slices_of(slice, true), slices_of(slice, false));
  }
  EXPECT_EQ(slices_of(1024, true), slices_of(1024, false));
}

// String variables compared with string constants (one dispatch fused):
// for each pair and each relation s doubles and gains 1 and w gains the
// test's number where the test does not branch; texts that differ in length, in trailing blanks, one empty,
// blank ones, texts filling the variable's length and beyond it (cut at
// it), a VSS string and a LONG
// against a constant (both run the compare's general path).
EXEC_PROGRAM(string_tests) {
  Program p;
  const int s = p.long_var("s"), n = p.long_var("n"), w = p.long_var("w");
  const int text = p.string_var("text", 6), vss = p.string_var("vss", 6, symflags::VSS_STRING);
  // Declared longer and shorter than most values and constants: a value cut
  // to three bytes, and one with room for blanks behind it.
  const int narrow = p.string_var("narrow", 3), wide = p.string_var("wide", 12);
  const std::pair<const char*, const char*> pairs[] = {
      {"bolt", "bolt"}, {"bolt", "nut"}, {"nut", "bolt"}, {"bolt", "bolts"}, {"", ""},   {"", "a"},
      {"a", ""},        {"ab ", "ab"},   {"ab", "ab "}, {"washer", "washers"}, {"Bolt", "bolt"},
      {"   ", ""},      {"", "  "},      {"  ", "  "},  {"washer", "washer"},  {"washer", "washe"},
      {"wash", "washer"}, {"wash  ", "wash"}, {"washer  ", "washer"}, {"bolt", " bolt"}, {" ", ""}};
  Asm a;
  a.op(OP_PUSH_B, {u(s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(w)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  int k = 0;
  auto test = [&](int var, uint32_t constant, uint8_t rel) {
    const std::string skip = "s" + std::to_string(++k), back = "b" + std::to_string(k);
    a.op(OP_XXY_ADD, {u(s), u(s)});
    const bool backward = rel >= OP_B_CBGT;
    if (backward) a.br(OP_F_BRA, back + "t").label(back).br(OP_F_BRA, skip).label(back + "t");
    // Constants beyond the first 256 bytes of the pool in the wide form.
    a.op(OP_PUSH_B, {u(var)}).op(constant > 255 ? OP_PUSHS : OP_PUSHS_B, {constant}).br(rel, backward ? back : skip);
    a.op(OP_X_INCR, {u(s)});
    // s keeps only the last 32 tests: w adds up the numbers of all that
    // did not branch.
    a.op(OP_PUSH_B, {u(w)}).op(OP_PUSH_B, {u(w)}).op(OP_PUSHLONG, {u(k)}).op(OP_ADD).op(OP_MOVE).label(skip);
  };
  for (const auto& [value, constant] : pairs) {
    const uint32_t v = p.str(value), c = p.str(constant);
    a.op(OP_PUSH_B, {u(text)}).op(v > 255 ? OP_PUSHS : OP_PUSHS_B, {v}).op(OP_MOVE);
    for (uint8_t rel = OP_F_CBGT; rel <= OP_F_CBNE; ++rel) test(text, c, rel);
    test(text, c, OP_CBEQ);
    test(text, c, OP_B_CBLT);
    a.op(OP_PUSH_B, {u(vss)}).op(v > 255 ? OP_PUSHS : OP_PUSHS_B, {v}).op(OP_MOVE);
    test(vss, c, OP_F_CBEQ);
    test(vss, c, OP_F_CBGT);
    for (const int declared : {narrow, wide}) {
      a.op(OP_PUSH_B, {u(declared)}).op(v > 255 ? OP_PUSHS : OP_PUSHS_B, {v}).op(OP_MOVE);
      test(declared, c, OP_F_CBEQ);
      test(declared, c, OP_F_CBLT);
      test(declared, c, OP_B_CBGE);
    }
  }
  a.op(OP_PUSH_B, {u(n)}).op(OP_PUSHBYTE, {12}).op(OP_MOVE);
  test(n, p.str("12"), OP_F_CBEQ);
  test(n, p.str("7"), OP_F_CBLT);
  a.op(OP_XXY_ADD, {u(s), u(w)}).op(OP_PUSH_B, {u(s)});
  p.function("strings", a, {}, {s, n, w, text, vss, narrow, wide});
  return p;
}

// DOUBLE constants op a variable (one dispatch fused), summed into a
// DOUBLE: every operation by a LONG, a DOUBLE and a string (PUSHFP_B and
// PUSHFP; MOD and the string take the general path); the top op a variable
// into a DOUBLE, a DOUBLE element and a LONG; the top op such a constant
// op a variable; two such constants op a variable and the operation between
// them, alone and op Z into a target; then (functions 1 to 8) divisions by
// 0.0 and overflows, whose errors the instructions raise.
EXEC_PROGRAM(double_constant_tests) {
  Program p;
  const int d = p.double_var("d"), l = p.long_var("l"), x = p.double_var("x");
  const int text = p.string_var("text", 6);
  const uint32_t half = uint32_t(p.dbl("0.5")), big = uint32_t(p.dbl("1e308")), zero = uint32_t(p.dbl("0.0"));
  for (int k = 0; k < 300; ++k) p.dbl(std::to_string(k) + ".25");
  const uint32_t wide = 299;  // "298.25", reached by PUSHFP
  Asm a;
  a.op(OP_PUSH_B, {u(d)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(l)}).op(OP_PUSHBYTE, {7}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(x)}).op(OP_PUSHFP_B, {half}).op(OP_PUSHBYTE, {3}).op(OP_ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(text)}).op(OP_PUSHBYTE, {9}).op(OP_MOVE);
  for (int operand : {l, x, text}) {
    for (uint8_t op = OP_TTX_ADD; op <= OP_TTX_MOD; ++op) {
      for (bool is_wide : {false, true}) {
        a.op(OP_PUSH_B, {u(d)}).op(OP_PUSH_B, {u(d)});
        if (is_wide)
          a.op(OP_PUSHFP, {wide});
        else
          a.op(OP_PUSHFP_B, {half});
        a.op(op, {u(operand)}).op(OP_ADD).op(OP_MOVE);
      }
    }
  }
  // target = top op X into a DOUBLE, a DOUBLE element and a LONG, by each
  // operation and operand.
  const int e = p.double_array("e", {2, 2}), one = p.long_var("one");
  a.op(OP_PUSH_B, {u(one)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
  for (int operand : {l, x, text}) {
    for (uint8_t op = OP_TTX_ADD; op <= OP_TTX_MOD; ++op) {
      a.op(OP_PUSH_B, {u(d)}).op(OP_PUSH_B, {u(x)}).op(op, {u(operand)}).op(OP_MOVE);
      a.op(OP_PUSH_B, {u(one)}).op(OP_PUSH_B, {u(one)}).op(OP_POFF, {u(e)}).op(OP_PUSH_B, {u(d)});
      a.op(op, {u(operand)}).op(OP_MOVE);
      a.op(OP_PUSH_B, {u(l)}).op(OP_PUSH_B, {u(x)}).op(op, {u(operand)}).op(OP_MOVE);
      a.op(OP_XXY_ADD, {u(l), u(one)});
    }
  }
  // The top op2 (a constant op X), one dispatch fused: every operation with a
  // LONG, a DOUBLE element (its pointer) and a string below.
  for (uint8_t op2 = OP_ADD; op2 <= OP_MOD; ++op2) {
    for (int below = 0; below < 3; ++below) {
      a.op(OP_PUSH_B, {u(d)});
      if (below == 0) a.op(OP_PUSH_B, {u(l)});
      if (below == 1) a.op(OP_PUSH_B, {u(one)}).op(OP_PUSH_B, {u(one)}).op(OP_POFF, {u(e)});
      if (below == 2) a.op(OP_PUSH_B, {u(text)});
      a.op(OP_PUSHFP_B, {half}).op(OP_TTX_MUL, {u(x)}).op(op2).op(OP_TTX_ADD, {u(d)}).op(OP_MOVE);
    }
  }
  // (a constant op X) op3 (a constant op2 Y), one dispatch fused: every
  // operation between, each first one and a second by a LONG, a DOUBLE and
  // a string.
  for (uint8_t op3 = OP_ADD; op3 <= OP_MOD; ++op3) {
    for (uint8_t op = OP_TTX_ADD; op <= OP_TTX_MOD; ++op) {
      for (int operand : {l, x, text}) {
        const int second = operand == x ? l : operand == l ? text : x;
        a.op(OP_PUSH_B, {u(d)}).op(OP_PUSH_B, {u(d)}).op(OP_PUSHFP_B, {half}).op(op, {u(operand)});
        a.op(OP_PUSHFP, {wide}).op(operand == x ? OP_TTX_MUL : OP_TTX_SUB, {u(second)}).op(op3);
        a.op(OP_ADD).op(OP_MOVE);
      }
    }
  }
  // That sum op Z assigned, one dispatch fused: into a DOUBLE, a DOUBLE
  // element and a LONG (which the form leaves to the instructions), by
  // every operation and a LONG, a DOUBLE and a string; each result added
  // to d.
  const int t = p.double_var("t"), lt = p.long_var("lt");
  for (int target : {t, e, lt}) {
    for (uint8_t op4 = OP_TTX_ADD; op4 <= OP_TTX_MOD; ++op4) {
      for (int operand : {l, x, text}) {
        if (target == e)
          a.op(OP_PUSH_B, {u(one)}).op(OP_PUSH_B, {u(one)}).op(OP_POFF, {u(e)});
        else
          a.op(OP_PUSH_B, {u(target)});
        a.op(OP_PUSHFP_B, {half}).op(OP_TTX_MUL, {u(x)}).op(OP_PUSHFP, {wide}).op(OP_TTX_SUB, {u(l)}).op(OP_ADD);
        a.op(op4, {u(operand)}).op(OP_MOVE);
        a.op(OP_PUSH_B, {u(d)}).op(OP_PUSH_B, {u(d)});
        if (target == e)
          a.op(OP_PUSH_B, {u(one)}).op(OP_PUSH_B, {u(one)}).op(OP_POFF, {u(e)}).op(OP_ADD);
        else
          a.op(OP_TTX_ADD, {u(target)});
        a.op(OP_MOVE);
      }
    }
  }
  a.op(OP_PUSH_B, {u(d)}).op(OP_PUSH_B, {u(one)}).op(OP_PUSH_B, {u(one)}).op(OP_POFF, {u(e)}).op(OP_ADD);
  a.op(OP_TTX_ADD, {u(l)});
  Asm y;
  y.op(OP_PUSH_B, {u(x)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE).op(OP_PUSHFP_B, {half}).op(OP_TTX_DIV, {u(x)});
  Asm z;
  z.op(OP_PUSH_B, {u(x)}).op(OP_PUSHFP_B, {big}).op(OP_MOVE).op(OP_PUSHFP_B, {big}).op(OP_TTX_MUL, {u(x)});
  z.op(OP_PUSHFP_B, {zero}).op(OP_TTX_ADD, {u(x)});
  Asm w;  // x * x into x overflows
  w.op(OP_PUSH_B, {u(x)}).op(OP_PUSHFP_B, {big}).op(OP_MOVE).op(OP_PUSH_B, {u(x)}).op(OP_PUSH_B, {u(x)});
  w.op(OP_TTX_MUL, {u(x)}).op(OP_MOVE).op(OP_PUSH_B, {u(x)});
  // Two constants op a variable and their operation: the second divides by
  // 0.0, the operation between divides by 0.0, the operation between
  // overflows.
  Asm y2, y3, z2;
  y2.op(OP_PUSH_B, {u(x)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE).op(OP_PUSHFP_B, {half}).op(OP_TTX_ADD, {u(x)});
  y2.op(OP_PUSHFP_B, {half}).op(OP_TTX_DIV, {u(x)}).op(OP_ADD);
  y3.op(OP_PUSH_B, {u(x)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE).op(OP_PUSHFP_B, {half}).op(OP_TTX_ADD, {u(x)});
  y3.op(OP_PUSHFP_B, {zero}).op(OP_TTX_MUL, {u(x)}).op(OP_DIV);
  z2.op(OP_PUSH_B, {u(x)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE).op(OP_PUSHFP_B, {big}).op(OP_TTX_MUL, {u(x)});
  z2.op(OP_PUSHFP_B, {big}).op(OP_TTX_ADD, {u(x)}).op(OP_MUL);
  // That sum op Z assigned: Z is 0.0 for a division, Z overflows the sum.
  Asm y4, z4;
  y4.op(OP_PUSH_B, {u(x)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE).op(OP_PUSH_B, {u(t)}).op(OP_PUSHFP_B, {half});
  y4.op(OP_TTX_ADD, {u(x)}).op(OP_PUSHFP_B, {half}).op(OP_TTX_ADD, {u(x)}).op(OP_ADD).op(OP_TTX_DIV, {u(x)});
  y4.op(OP_MOVE);
  z4.op(OP_PUSH_B, {u(x)}).op(OP_PUSHFP_B, {big}).op(OP_MOVE).op(OP_PUSH_B, {u(t)}).op(OP_PUSHFP_B, {half});
  z4.op(OP_TTX_MUL, {u(x)}).op(OP_PUSHFP_B, {half}).op(OP_TTX_MUL, {u(x)}).op(OP_ADD).op(OP_TTX_MUL, {u(x)});
  z4.op(OP_MOVE);
  p.function("doubles", a, {}, {d, l, x, text, e, one, t, lt});
  p.function("by_zero", y, {}, {x});
  p.function("overflow", z, {}, {x});
  p.function("overflow_into", w, {}, {x});
  p.function("second_by_zero", y2, {}, {x});
  p.function("between_by_zero", y3, {}, {x});
  p.function("between_overflows", z2, {}, {x});
  p.function("sum_op_by_zero", y4, {}, {x, t});
  p.function("sum_op_overflows", z4, {}, {x, t});
  return p;
}

TEST(Fused, DoubleConstantsOpAVariableAsUnfused) {
  for (int position = 0; position < 9; ++position) {
    for (int32_t slice : {1024, 2, 3, 5, 7}) {
      SCOPED_TRACE(std::to_string(position) + " slice " + std::to_string(slice));
      const Outcome fused = run(double_constant_tests(), position, FUSED, slice);
      EXPECT_EQ(fused, run(double_constant_tests(), position, UNFUSED, slice));
      EXPECT_EQ(fused, run(double_constant_tests(), position, DEBUG_LOOP, slice));
      if (position == 0) {
        EXPECT_EQ(fused.rc, 0) << fused;
      }
      if (position > 0) {
        EXPECT_EQ(fused.rc, -1);
        EXPECT_GE(fused.failed_at, 0);
      }
    }
  }
  // Every sum of two constants op a variable is marked (the cases above run
  // the forms, not only the instructions): 75 and 3 alone, 45 and 2 op Z
  // into a target.
  Machine m;
  ASSERT_TRUE(m.load(double_constant_tests()));
  m.call(0);
  const uint8_t* copy = exec_dispatch_copy(m.object()->object);
  ASSERT_NE(copy, nullptr);
  EXPECT_GE(std::count(copy, copy + m.object()->code_size, FZ_FK2), 78);
  EXPECT_GE(std::count(copy, copy + m.object()->code_size, FZ_FK2M), 47);
}

TEST(Fused, StringTestsAgainstConstantsAsUnfused) {
  for (int32_t slice : {1024, 2, 3, 4, 5}) {
    SCOPED_TRACE(slice);
    const Outcome fused = run(string_tests(), 0, FUSED, slice);
    EXPECT_EQ(fused.errors, "");
    EXPECT_EQ(fused, run(string_tests(), 0, UNFUSED, slice));
    EXPECT_EQ(fused, run(string_tests(), 0, DEBUG_LOOP, slice));
  }
  Machine m;
  ASSERT_TRUE(m.load(string_tests()));
  ASSERT_EQ(m.call(0), 0) << m.all_errors();
  const uint8_t* copy = exec_dispatch_copy(m.object()->object);
  ASSERT_NE(copy, nullptr);
  const uint32_t size = m.object()->code_size;
  EXPECT_GT(std::count(copy, copy + size, uint8_t{FZ_VSCB}), 11 * 10 - 1);
}

}  // namespace

}  // namespace exec_fuse_forms_test
