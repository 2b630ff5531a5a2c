// Fused calls and returns: value and reference arguments, frames and
// activations, against the unfused loop, the debug loop and the general
// call path.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/exec_trace.h"
#include "logic/mir/mir/exec/test/exec_fuse_run.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace exec_fuse_call_test {

using namespace exec_fuse_run;

namespace {

// ---- Calls and returns ------------------------------------------------------

// Functions called by the cases, in this order before them (so that the
// cases call them by B_JSR as the compiler does):
enum : int {
  ADD,      // add(a, b) = a + b: TXY_ADD, RET
  HALF,     // half(a) = a \ 2: the result pushed by DIV, then RET
  QUOT,     // quot(a, b) = a \ b: TXY_DIV, RET
  INCR,     // incr(x by reference): x := x + 1; x
  SCALE,    // scale(f) = f * 2 with a double parameter
  FIVE,     // five() = 5, no arguments
  INNER,    // inner(a) = add(a, 1) + 0: a call inside a called function
  REC,      // rec(n) = n when 0, else rec(n - 1)
  FOREVER,  // forever() calls itself until the adres stack is full
  DEEP,     // deep(): s = add(s, 1), then deep() again, down to the adres stack's end
  PILE,     // pile(): s = add(s, 1) with nine values left below, then pile() again
  BUMPQ,    // bumpq(x by reference, b): x = x \ b (XXY_DIV); called for no result
  ADDT,     // addt(a) = a + t, t not a parameter (a LONG)
  ADDD,     // addd(a) = a + d, d not a parameter (a DOUBLE)
  BUMPA,    // bumpa(x by reference, b): x = x + b (XXY_ADD); called for no result
  DEEPB,    // deepb(): bumpa(s, 1), then deepb() again, down to the adres stack's end
  kCallees
};

struct CallVars {
  int a, b, x, f, n, s, i, t, d;
};

struct CallCase {
  const char* name;
  void (*build)(Asm& a, const CallVars& v);
};

// s = add(s, i mod 7) for i = 1 .. 40: the benchmark's loop.
void calls_loop(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
  a.br(OP_F_BRA, "test");
  a.label("loop").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {7});
  a.op(OP_MOD).call(OP_B_JSR, 2, ADD).op(OP_MOVE).op(OP_X_INCR, {u(v.i)});
  a.label("test").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {40}).br(OP_B_CBLE, "loop");
  a.op(OP_PUSH_B, {u(v.s)});
}

// Results unused (P forms), results inside an expression, no arguments,
// a call inside a called function, and a call as the last instruction
// before a RET-less end: s = sum of (add(i, 2) * half(i) + inner(i)) + five().
void calls_mixed(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
  a.label("loop").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).call(OP_B_JSR_P, 2, ADD);
  a.op(OP_PUSH_B, {u(v.i)}).call(OP_B_JSR_P, 1, HALF).call(OP_B_JSR_0P, 0, FIVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)});
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {2}).call(OP_B_JSR, 2, ADD);
  a.op(OP_PUSH_B, {u(v.i)}).call(OP_B_JSR, 1, HALF).op(OP_MUL);
  a.op(OP_PUSH_B, {u(v.i)}).call(OP_B_JSR, 1, INNER).op(OP_ADD).op(OP_ADD).op(OP_MOVE);
  a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {12}).br(OP_B_CBLE, "loop");
  a.op(OP_PUSH_B, {u(v.t)}).call(OP_B_JSR_0, 0, FIVE).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.t)});
}

// A reference parameter, a double parameter and a double target: the
// general entry and assignment. t = incr(t) four times, d = scale(d), then
// d = add(t, t).
void calls_general(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {3}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.label("loop").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).call(OP_B_JSR, 1, INCR).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.d)}).call(OP_B_JSR, 1, SCALE).op(OP_MOVE);
  a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {4}).br(OP_B_CBLT, "loop");
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.s)}).call(OP_B_JSR, 2, ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)});
}

void calls_recursion(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {2}).call(OP_B_JSR, 1, REC).op(OP_MOVE);
}

void calls_divide_by_zero(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {9}).op(OP_PUSHBYTE, {3}).call(OP_B_JSR, 2, QUOT).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {9}).op(OP_PUSHBYTE, {0}).call(OP_B_JSR, 2, QUOT).op(OP_MOVE);
}

void calls_adres_overflow(Asm& a, const CallVars&) { a.call(OP_B_JSR_0, 0, FOREVER); }

// Calls without a count inside expressions: a dropped result left on the
// stack, or a used one lost, changes what the operations take. s = 1 + 2
// with five() dropped in between, then s = s * five().
void calls_without_count_in_expressions(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {1}).call(OP_B_JSR_0P, 0, FIVE);
  a.op(OP_PUSHBYTE, {2}).op(OP_ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).call(OP_B_JSR_0, 0, FIVE).op(OP_MUL).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)});
}

// A one-operation callee called where the adres stack or the symbol stack
// is full, with too few or too many arguments, with a DOUBLE argument, and
// failing in its operation (a reference parameter divided by zero).
void calls_leaf_at_adres_end(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE).call(OP_B_JSR_0P, 0, DEEP);
}
void calls_leaf_at_symbol_end(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE).call(OP_B_JSR_0P, 0, PILE);
}
void calls_leaf_too_few_arguments(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {4}).call(OP_B_JSR, 1, ADD).op(OP_MOVE).op(OP_PUSH_B, {u(v.s)});
}
void calls_leaf_too_many_arguments(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {4}).op(OP_PUSHBYTE, {5}).op(OP_PUSHBYTE, {6});
  a.call(OP_B_JSR, 3, ADD).op(OP_MOVE).op(OP_PUSH_B, {u(v.s)});
}
void calls_leaf_without_arguments(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).call(OP_B_JSR_0, 0, ADD).op(OP_MOVE).op(OP_PUSH_B, {u(v.s)});
}
void calls_leaf_double_argument(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {3}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {4}).call(OP_B_JSR, 2, ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)});
}
void calls_leaf_reference_fails(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {9}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {2}).call(OP_B_JSR_P, 2, BUMPQ);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {0}).call(OP_B_JSR_P, 2, BUMPQ);
  a.op(OP_PUSH_B, {u(v.t)});
}

// One-operation callees whose second operand is not a parameter: a LONG,
// then a DOUBLE (the operation runs unfused).
void calls_leaf_other_operand(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {5}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {7}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).call(OP_B_JSR, 1, ADDT).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.s)}).call(OP_B_JSR, 1, ADDD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_TTX_ADD, {u(v.s)});
}

// The adding callee of a LONG by reference: called in a loop (s = 0;
// bumpa(s, i) for i = 1 .. 40, then bumpa(9, s) with a temporary), and
// where the adres stack is full.
void calls_pair_reference_loop(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
  a.label("loop").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).call(OP_B_JSR_P, 2, BUMPA);
  a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {40}).br(OP_B_CBLE, "loop");
  a.op(OP_PUSHBYTE, {9}).op(OP_PUSH_B, {u(v.s)}).call(OP_B_JSR_P, 2, BUMPA);
  a.op(OP_PUSH_B, {u(v.s)});
}
void calls_pair_reference_at_adres_end(Asm& a, const CallVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE).call(OP_B_JSR_0P, 0, DEEPB);
}

const CallCase kCallCases[] = {
    {"calls_loop", calls_loop},
    {"calls_mixed", calls_mixed},
    {"calls_general", calls_general},
    {"calls_recursion", calls_recursion},
    {"calls_divide_by_zero", calls_divide_by_zero},
    {"calls_adres_overflow", calls_adres_overflow},
    {"calls_leaf_at_adres_end", calls_leaf_at_adres_end},
    {"calls_leaf_at_symbol_end", calls_leaf_at_symbol_end},
    {"calls_leaf_too_few_arguments", calls_leaf_too_few_arguments},
    {"calls_leaf_too_many_arguments", calls_leaf_too_many_arguments},
    {"calls_leaf_without_arguments", calls_leaf_without_arguments},
    {"calls_leaf_double_argument", calls_leaf_double_argument},
    {"calls_leaf_reference_fails", calls_leaf_reference_fails},
    {"calls_leaf_other_operand", calls_leaf_other_operand},
    {"calls_pair_reference_loop", calls_pair_reference_loop},
    {"calls_pair_reference_at_adres_end", calls_pair_reference_at_adres_end},
    {"calls_without_count_in_expressions", calls_without_count_in_expressions},
};

EXEC_PROGRAM(call_cases) {
  Program p;
  CallVars v{};
  v.a = p.long_var("a");
  v.b = p.long_var("b");
  v.x = p.long_var("x");
  v.f = p.double_var("f");
  v.n = p.long_var("n");
  v.s = p.long_var("s");
  v.i = p.long_var("i");
  v.t = p.long_var("t");
  v.d = p.double_var("d");
  Asm add;
  add.op(OP_TXY_ADD, {u(v.a), u(v.b)});
  p.function("add", add, {v.a, v.b});
  Asm half;
  half.op(OP_PUSH_B, {u(v.a)}).op(OP_PUSHBYTE, {2}).op(OP_DIV);
  p.function("half", half, {v.a});
  Asm quot;
  quot.op(OP_TXY_DIV, {u(v.a), u(v.b)});
  p.function("quot", quot, {v.a, v.b});
  Asm incr;
  incr.op(OP_X_INCR, {u(v.x)}).op(OP_PUSH_B, {u(v.x)});
  p.function("incr", incr, {v.x}, {}, {true});
  Asm scale;
  scale.op(OP_PUSH_B, {u(v.f)}).op(OP_PUSHBYTE, {2}).op(OP_MUL);
  p.function("scale", scale, {v.f});
  Asm five;
  five.op(OP_PUSHBYTE, {5});
  p.function("five", five);
  Asm inner;  // its own parameter n: add's are bound by the inner call
  inner.op(OP_PUSH_B, {u(v.n)}).op(OP_PUSHBYTE, {1}).call(OP_B_JSR, 2, ADD).op(OP_PUSHBYTE, {0}).op(OP_ADD);
  p.function("inner", inner, {v.n});
  Asm rec;
  rec.op(OP_PUSH_B, {u(v.n)}).br(OP_F_TBNE, "again").op(OP_PUSH_B, {u(v.n)}).op(OP_RET);
  rec.label("again").op(OP_PUSH_B, {u(v.n)}).op(OP_PUSHBYTE, {1}).op(OP_SUB).call(OP_B_JSR, 1, REC);
  p.function("rec", rec, {v.n});
  Asm forever;
  forever.call(OP_B_JSR_0P, 0, FOREVER);
  p.function("forever", forever);
  Asm deep;  // no parameters and no locals: it may be active more than once
  deep.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {1}).call(OP_B_JSR, 2, ADD).op(OP_MOVE);
  deep.call(OP_B_JSR_0P, 0, DEEP);
  p.function("deep", deep, {}, {}, {}, {v.s});
  Asm pile;
  for (int k = 0; k < 9; ++k) pile.op(OP_PUSH_B, {u(v.s)});
  pile.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {1}).call(OP_B_JSR, 2, ADD).op(OP_MOVE);
  pile.call(OP_B_JSR_0P, 0, PILE);
  p.function("pile", pile, {}, {}, {}, {v.s});
  Asm bumpq;
  bumpq.op(OP_XXY_DIV, {u(v.x), u(v.b)});
  p.function("bumpq", bumpq, {v.x, v.b}, {}, {true, false});
  Asm addt;
  addt.op(OP_TXY_ADD, {u(v.a), u(v.t)});
  p.function("addt", addt, {v.a}, {}, {}, {v.t});
  Asm addd;
  addd.op(OP_TXY_ADD, {u(v.a), u(v.d)});
  p.function("addd", addd, {v.a}, {}, {}, {v.d});
  Asm bumpa;
  bumpa.op(OP_XXY_ADD, {u(v.x), u(v.b)});
  p.function("bumpa", bumpa, {v.x, v.b}, {}, {true, false});
  Asm deepb;
  deepb.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {1}).call(OP_B_JSR_P, 2, BUMPA).call(OP_B_JSR_0P, 0, DEEPB);
  p.function("deepb", deepb, {}, {}, {}, {v.s});
  for (const CallCase& c : kCallCases) {
    Asm a;
    c.build(a, v);
    p.function(c.name, a, {}, {v.s, v.i, v.t, v.d});
  }
  return p;
}

// Fused calls give what the unfused calls and the debug loop give, with
// slices ending between a call and its entry or a return and its MOVE.
TEST(FusedCalls, SameOutcomeAsUnfusedAndTheDebugLoop) {
  for (int32_t slice : {1024, 2, 3, 4, 5, 6, 7, 11}) {
    for (int k = 0; k < static_cast<int>(std::size(kCallCases)); ++k) {
      SCOPED_TRACE(std::string(kCallCases[k].name) + " slice " + std::to_string(slice));
      const Outcome fused = run(call_cases(), kCallees + k, FUSED, slice);
      EXPECT_EQ(fused, run(call_cases(), kCallees + k, UNFUSED, slice));
      if (slice == 1024 || slice == 3) {
        EXPECT_EQ(fused, run(call_cases(), kCallees + k, DEBUG_LOOP, slice));
      }
    }
  }
}

TEST(FusedCalls, ExpectedResultsAndErrors) {
  auto result = [](int k) { return run(call_cases(), kCallees + k, FUSED, 1024); };
  // The same sums in Python: sum(i % 7 for i in range(1, 41)) is 120;
  // sum((i + 2) * (i // 2) + i + 1 for i in range(1, 13)) + 5 is 474.
  EXPECT_EQ(result(0).result, "120");
  EXPECT_EQ(result(1).result, "474");
  // t: 1 + 4; d: 3 * 2^4, then t + s with s = incr's last result, 5.
  EXPECT_EQ(result(2).result, "10");
  EXPECT_NE(result(3).errors.find("Function 'rec'; Recursion not possible refcount=2.\n"), std::string::npos)
      << result(3).errors;
  EXPECT_NE(result(4).errors.find("float exception"), std::string::npos) << result(4).errors;
  EXPECT_NE(result(5).errors.find("adres_stack overflow entries > "), std::string::npos) << result(5).errors;
  // The one-operation callee: at the adres stack's end, at the symbol
  // stack's (its operation's push overflows), with too few arguments, too
  // many (the first two are its parameters: 4 + 5), none, a DOUBLE, and
  // its operation failing.
  EXPECT_NE(result(6).errors.find("adres_stack overflow entries > "), std::string::npos) << result(6).errors;
  EXPECT_NE(result(7).errors.find("Symbol stack overflow"), std::string::npos) << result(7).errors;
  EXPECT_NE(result(8).errors.find("Illegal number of args (1) for function add expected 2."), std::string::npos)
      << result(8).errors;
  EXPECT_EQ(result(9).result, "9");
  EXPECT_NE(result(10).errors.find("Illegal number of args (0) for function add expected 2."), std::string::npos)
      << result(10).errors;
  EXPECT_NE(result(11).errors.find("Arg error add(a): (|DOUBLE, expected: |LONG)"), std::string::npos)
      << result(11).errors;
  EXPECT_NE(result(12).errors.find("float exception"), std::string::npos) << result(12).errors;
  // s = 3 + t = 8, t = s + d = 15, then t + s.
  EXPECT_EQ(result(13).result, "23");
  // 1 + 2 + ... + 40; the temporary's sum is dropped.
  EXPECT_EQ(result(14).result, "820");
  EXPECT_NE(result(15).errors.find("adres_stack overflow entries > "), std::string::npos) << result(15).errors;
  // (1 + 2) * 5.
  EXPECT_EQ(result(16).result, "15");
}

// After the calls, no frame is left and no function counts as active.
TEST(FusedCalls, FramesAndActivationsBalance) {
  Machine m;
  ASSERT_TRUE(m.load(call_cases()));
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(m.call(kCallees), 0) << m.all_errors();
    ASSERT_EQ(m.call(kCallees + 1), 0) << m.all_errors();
    EXPECT_EQ(cpu.adres_sp, cpu.adres_base);
    EXPECT_EQ(cpu.sym_sp, cpu.sym_base + 1);
    for (int k = 0; k < kCallees; ++k) EXPECT_EQ(m.object()->funtab[k].refcount, 0) << k;
  }
  const uint8_t* copy = exec_dispatch_copy(m.object()->object);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[m.object()->funtab[ADD].code - m.object()->code + 7], FZ_TXY_RET);
}

// ---- Built-ins inside fused code -------------------------------------------

// Built-ins of one LONG argument answering it + 1: plainly, after ending
// the slice, after asking once to run again (every other call), or
// refusing 7 with a run-time error.
int bi_next(int) {
  ret_lval(get_lval(vm_arg(0)) + 1);
  return 1;
}
int bi_next_yielding(int argc) {
  vm_end_slice();
  return bi_next(argc);
}
int g_next_calls = 0;
int bi_next_again(int argc) {
  if (g_next_calls++ % 2 == 0) {
    cpu.run_flags |= REPEAT;
    vm_end_slice();
    return 4;
  }
  return bi_next(argc);
}
int bi_next_refusing(int argc) {
  if (get_lval(vm_arg(0)) == 7) {
    mul_kvs_error("next refused 7");
    ret_lval(0);
    return 1;
  }
  return bi_next(argc);
}
const ExecBuiltin kNextBuiltins[] = {{"next.plain", bi_next},
                                     {"next.yielding", bi_next_yielding},
                                     {"next.again", bi_next_again},
                                     {"next.refusing", bi_next_refusing}};

// One function per built-in: s = s * 3 + next(i) for i = 1 .. 12 among
// fused forms, then s.
EXEC_PROGRAM(next_calls) {
  Program p;
  const int s = p.long_var("s"), i = p.long_var("i");
  for (const ExecBuiltin& b : kNextBuiltins) {
    const int next = p.builtin(b.name);
    Asm a;
    set(a, s, 0);
    j_loop(a, i, 1, 12, [&](Asm& x) {
      x.op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(s)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
      x.op(OP_PUSH_B, {u(i)}).op(OP_JSR_B, {u(next), 1}).op(OP_ADD).op(OP_MOVE);
    });
    a.op(OP_PUSH_B, {u(s)});
    p.function(b.name, a, {}, {s, i});
  }
  return p;
}

// The loop goes on behind a built-in's call on its dispatch copy as the
// unfused loop, the general call path and the debug loop go on behind it,
// when the built-in ends the slice, asks to run again or raises an error.
TEST(FusedCalls, BehindABuiltinAsUnfused) {
  exec_register_builtins(kNextBuiltins, static_cast<int>(std::size(kNextBuiltins)));
  int32_t want = 0;
  for (int32_t k = 1; k <= 12; ++k) want = want * 3 + k + 1;
  const std::string sum = std::to_string(want);
  for (const int32_t slice : {1024, 2, 3, 5}) {
    for (int k = 0; k < static_cast<int>(std::size(kNextBuiltins)); ++k) {
      SCOPED_TRACE(std::string(kNextBuiltins[k].name) + " slice " + std::to_string(slice));
      g_next_calls = 0;
      const bool refusing = k == 3;
      expect_known(next_calls, k, slice, refusing ? nullptr : sum.c_str(), refusing ? "next refused 7" : nullptr);
    }
  }
}

// ---- A trace or the profiler switched on while fused code runs ------------

// Built-ins that switch on the flow trace or the profiler from inside the
// running function, as a program's own call of the debug options does.
int bi_watch_flow(int) {
  DEBUG_LEVEL |= DBG_FLOW;
  ret_lval(0);
  return 1;
}
int bi_watch_profile(int) {
  cpu.run_flags |= PROFILED;
  ret_lval(0);
  return 1;
}
const ExecBuiltin kWatchBuiltins[] = {{"watch.flow", bi_watch_flow}, {"watch.profile", bi_watch_profile}};

// The profiler's entries (by function number) and returns.
int g_entered[3];
int g_left;
void count_entry(oip*, int32_t number, AdresEntry* frame) {
  if (number >= 0 && number < 3) ++g_entered[number];
  frame->profiled = 1;
}
void count_return(AdresEntry*) { ++g_left; }

// 0 add(a, b) = a + b; 1 wbump(t by reference, k): t = t + k; 2 inc(a) =
// a + 1 (a frame); 3 and 4: three rounds of s = add(s, i), wbump(s, i),
// s = inc(s), the trace (3) or the profiler (4) switched on, three rounds
// more, then s.
EXEC_PROGRAM(watched_calls) {
  Program p;
  const int a = p.long_var("a"), b = p.long_var("b"), t = p.long_var("t"), k = p.long_var("k");
  const int s = p.long_var("s"), i = p.long_var("i");
  const int flow = p.builtin("watch.flow"), profile = p.builtin("watch.profile");
  Asm add;
  add.op(OP_TXY_ADD, {u(a), u(b)});
  p.function("add", add, {a, b});
  Asm bump;
  bump.op(OP_XXY_ADD, {u(t), u(k)});
  p.function("wbump", bump, {t, k}, {}, {true, false});
  Asm inc;
  inc.op(OP_PUSH_B, {u(a)}).op(OP_PUSHBYTE, {1}).op(OP_ADD);
  p.function("inc", inc, {a});
  for (const int hook : {flow, profile}) {
    Asm x;
    set(x, s, 0);
    for (int half = 0; half < 2; ++half) {
      const std::string loop = "loop" + std::to_string(half), test = "test" + std::to_string(half);
      set(x, i, 1);
      x.label(loop).op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).call(OP_B_JSR, 2, 0).op(OP_MOVE);
      x.op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).call(OP_B_JSR_P, 2, 1);
      x.op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(s)}).call(OP_B_JSR, 1, 2).op(OP_MOVE);
      loop_end(x, i, OP_PUSHBYTE, 3, loop.c_str(), test.c_str());
      if (half == 0) x.op(OP_JSR_0P, {u(hook)});
    }
    x.op(OP_PUSH_B, {u(s)});
    p.function(hook == flow ? "traced" : "profiled", x, {}, {s, i});
  }
  return p;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Switched on by a built-in in the middle of a slice, the trace and the
// profiler see every entry and return behind it, fused as unfused: the
// fused calls and returns leave them to the general path.
TEST(FusedCalls, TraceAndProfilerSwitchedOnMidSliceSeeEveryCall) {
  exec_register_builtins(kWatchBuiltins, 2);
  // s grows by 2i + 1 each round: 3, 8, 15, then 18, 23, 30.
  std::string traces[2];
  for (const Mode mode : {FUSED, UNFUSED}) {
    exectest::StderrCapture capture;
    const Outcome o = run(watched_calls(), 3, mode, 1024);
    EXPECT_EQ(o.result, "30") << o;
    // Without the line numbers and the object's name.
    static const std::regex varying("B:[0-9]+:|exectest[0-9]+");
    traces[mode == FUSED ? 0 : 1] = std::regex_replace(capture.text(), varying, "");
  }
  EXPECT_EQ(traces[0], traces[1]);
  EXPECT_EQ(count_of(traces[0], "Flow: -->> "), 9u) << traces[0];
  EXPECT_EQ(count_of(traces[0], "Flow: <<-- "), 10u) << traces[0];
  for (const Mode mode : {FUSED, UNFUSED}) {
    SCOPED_TRACE(mode == FUSED ? "fused" : "unfused");
    Machine m;
    ASSERT_TRUE(m.load(watched_calls()));
    // The machine's own hooks with the profiler's.
    MirHooks hooks = mir_hooks();
    hooks.prof_enter = count_entry;
    hooks.prof_leave = count_return;
    const MirHooks saved = mir_replace_hooks_for_test(hooks);
    g_entered[0] = g_entered[1] = g_entered[2] = g_left = 0;
    exec_set_fusing(mode == FUSED);
    const int rc = m.call(4);
    cpu.run_flags &= ~static_cast<uint32_t>(PROFILED);
    exec_set_fusing(1);
    mir_replace_hooks_for_test(saved);
    ASSERT_EQ(rc, 0) << m.all_errors();
    EXPECT_EQ(m.lval(), 30);
    EXPECT_EQ(g_entered[0], 3);
    EXPECT_EQ(g_entered[1], 3);
    EXPECT_EQ(g_entered[2], 3);
    EXPECT_EQ(g_left, 9);
  }
  exec_clear_builtins();
}

// ---- Calls with reference arguments ----------------------------------------

// Functions with reference parameters, called by the random programs below
// (before them, so that they are called by B_JSR):
enum : int {
  BUMP,     // bump(t by reference, b): t = t + b; no result (P calls)
  SWAP,     // swap(p, q by reference): p = p + q; q = p - q; p - q
  TWICE,    // twice(x by reference): x = x + x; x itself as the result
  APPEND,   // append(text by reference, k): text = text & "ab"; k + 1
  DSCALE,   // dscale(d by reference): d = d * 2 (a LONG actual is refused)
  ASET,     // aset(a() by reference, k): a(k, 1) = a(k, 1) + k; a(k, 1)
  kRefCallees
};
constexpr int kRefFunctions = 24;

struct RefVars {
  int s, t, x, text, d, arr, i;
};

// Six rounds of four to eight random calls of the functions above, with
// variables, temporaries and one variable twice as the actual arguments;
// the result the text and the variables concatenated.
void ref_function(Asm& a, std::mt19937& rng, const RefVars& v, uint32_t start) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const int longs[] = {v.s, v.t, v.x};
  auto long_actual = [&]() {
    if (pick(5) == 0)
      a.op(OP_PUSHBYTE, {u(pick(9))});  // a temporary by reference
    else
      a.op(OP_PUSH_B, {u(longs[pick(3)])});
  };
  set(a, v.s, 1);
  set(a, v.t, 2);
  set(a, v.x, 3);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {3}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {start}).op(OP_MOVE);
  set(a, v.i, 1);
  a.label("round");
  const int calls = 4 + pick(5);
  for (int k = 0; k < calls; ++k) {
    const int target = longs[pick(3)];
    switch (pick(12)) {
      case 0:
      case 1:
        long_actual();
        a.op(OP_PUSH_B, {u(v.i)}).call(OP_B_JSR_P, 2, BUMP);
        break;
      case 2:
      case 3: {
        a.op(OP_PUSH_B, {u(target)});
        const int first = longs[pick(3)];
        a.op(OP_PUSH_B, {u(first)});
        if (pick(4) == 0)
          a.op(OP_PUSH_B, {u(first)});  // the same variable twice
        else
          long_actual();
        a.call(OP_B_JSR, 2, SWAP).op(OP_MOVE);
        break;
      }
      case 4:
      case 5:
        a.op(OP_PUSH_B, {u(target)});
        long_actual();
        a.call(OP_B_JSR, 1, TWICE).op(OP_MOVE);
        break;
      case 6:
      case 7:
        a.op(OP_PUSH_B, {u(target)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.i)});
        a.call(OP_B_JSR, 2, APPEND).op(OP_MOVE);
        break;
      case 8:
        a.op(OP_PUSH_B, {u(pick(8) == 0 ? v.s : v.d)}).call(OP_B_JSR_P, 1, DSCALE);
        break;
      case 9:  // the result unused
        a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.i)}).call(OP_B_JSR_P, 2, APPEND);
        break;
      default:  // k = i mod 4 + 1
        a.op(OP_PUSH_B, {u(target)}).op(OP_PUSH_B, {u(v.arr)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {4});
        a.op(OP_MOD).op(OP_PUSHBYTE, {1}).op(OP_ADD).call(OP_B_JSR, 2, ASET).op(OP_MOVE);
        break;
    }
    // Keep the numbers small: s = s mod 1000.
    if (pick(3) == 0) a.op(OP_PUSH_B, {u(target)}).op(OP_PUSH_B, {u(target)}).op(OP_PUSHINT, {1000}).op(OP_MOD).op(OP_MOVE);
  }
  loop_end(a, v.i, OP_PUSHBYTE, 6, "round", "round_test");
  // The result: text & s & t & x & d & a(1..4, 1).
  a.op(OP_TXY_CAT, {u(v.text), u(v.s)}).op(OP_PUSH_B, {u(v.t)}).op(OP_CAT).op(OP_PUSH_B, {u(v.x)}).op(OP_CAT);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_CAT);
  for (uint32_t k = 1; k <= 4; ++k)
    a.op(OP_PUSHBYTE, {k}).op(OP_PUSHBYTE, {1}).op(OP_POFF, {u(v.arr)}).op(OP_CAT);
}

EXEC_PROGRAM(ref_programs) {
  Program p;
  const int rt = p.long_var("rt"), rb = p.long_var("rb"), rp = p.long_var("rp"), rq = p.long_var("rq"),
            rx = p.long_var("rx"), rs = p.string_var("rs", 40), rk = p.long_var("rk"), rd = p.double_var("rd"),
            ra = p.long_array("ra", {4, 4});
  const uint32_t ab = p.str("ab");
  Asm bump;
  bump.op(OP_XXY_ADD, {u(rt), u(rb)});
  p.function("bump", bump, {rt, rb}, {}, {true, false});
  Asm swap;
  swap.op(OP_XXY_ADD, {u(rp), u(rq)}).op(OP_PUSH_B, {u(rq)}).op(OP_TXY_SUB, {u(rp), u(rq)}).op(OP_MOVE);
  swap.op(OP_TXY_SUB, {u(rp), u(rq)});
  p.function("swap", swap, {rp, rq}, {}, {true, true});
  Asm twice;
  twice.op(OP_XXY_ADD, {u(rx), u(rx)}).op(OP_PUSH_B, {u(rx)});
  p.function("twice", twice, {rx}, {}, {true});
  Asm append;
  append.op(OP_CAT_N, {}).raw({0, KIND_VAR8, uint8_t(rs), KIND_VAR8, uint8_t(rs), KIND_STR8, uint8_t(ab), 0});
  append.op(OP_PUSH_B, {u(rk)}).op(OP_PUSHBYTE, {1}).op(OP_ADD);
  p.function("append", append, {rs, rk}, {}, {true, false});
  Asm dscale;
  dscale.op(OP_PUSH_B, {u(rd)}).op(OP_PUSH_B, {u(rd)}).op(OP_PUSHBYTE, {2}).op(OP_MUL).op(OP_MOVE);
  p.function("dscale", dscale, {rd}, {}, {true});
  Asm aset;
  aset.op(OP_PUSH_B, {u(rk)}).op(OP_PUSHBYTE, {1}).op(OP_POFF, {u(ra)});
  aset.op(OP_PUSH_B, {u(rk)}).op(OP_PUSHBYTE, {1}).op(OP_POFF, {u(ra)}).op(OP_TTX_ADD, {u(rk)}).op(OP_MOVE);
  aset.op(OP_PUSH_B, {u(rk)}).op(OP_PUSHBYTE, {1}).op(OP_POFF, {u(ra)});
  p.function("aset", aset, {ra, rk}, {}, {true, false});
  RefVars v{};
  v.s = p.long_var("s");
  v.t = p.long_var("t");
  v.x = p.long_var("x");
  v.text = p.string_var("text", 40);
  v.d = p.double_var("d");
  v.arr = p.long_array("arr", {4, 4});
  v.i = p.long_var("i");
  const uint32_t start = p.str("x");
  std::mt19937 rng(20261219);
  for (int f = 0; f < kRefFunctions; ++f) {
    Asm a;
    ref_function(a, rng, v, start);
    p.function("refs" + std::to_string(f), a, {}, {v.s, v.t, v.x, v.text, v.d, v.arr, v.i});
  }
  return p;
}

// Calls with reference arguments give the same results and errors fused,
// unfused, in the debug loop and through the general entry and return,
// with slices ending between a call and its entry or a return and its MOVE.
TEST(FusedCalls, RandomReferenceCallsRunAsTheGeneralPath) {
  int finished = 0, failed = 0;
  for (int32_t slice : {1024, 2, 3, 5}) {
    for (int f = 0; f < kRefFunctions; ++f) {
      SCOPED_TRACE("function " + std::to_string(f) + " slice " + std::to_string(slice));
      const Outcome fused = run(ref_programs(), kRefCallees + f, FUSED, slice);
      EXPECT_EQ(fused, run(ref_programs(), kRefCallees + f, UNFUSED, slice));
      EXPECT_EQ(fused, run(ref_programs(), kRefCallees + f, GENERAL, slice));
      if (slice == 1024 || slice == 3) {
        EXPECT_EQ(fused, run(ref_programs(), kRefCallees + f, DEBUG_LOOP, slice));
      }
      if (slice == 1024) (fused.rc == 0 ? finished : failed) += 1;
    }
  }
  EXPECT_GE(finished, kRefFunctions / 2);
  EXPECT_GE(failed, 1);
}

// ---- Reference calls with known results -------------------------------------

// Callees of the cases below (before them, so that they are called by B_JSR):
enum : int {
  KBUMP,     // kbump(t by reference, b): t = t + b; no result (P calls)
  KTEXTADD,  // ktextadd(text by reference, a, b): text = text & "ab"; a + b
  KQREF,     // kqref(y, x by reference): x = x \ y; x (y = 0 fails inside)
  KRREF,     // krref(n by reference): n when 0, else n = n - 1 and krref(n)
  KADDTEXT,  // kaddtext(text by reference, a, b): a + b, one TXY_ADD
  KDIVREF,   // kdivref(x by reference, y): x \ y, one TXY_DIV (y = 0 fails inside)
  KSTRBUMP,  // kstrbump(text by reference, t by reference, b): t = t + b, one XXY_ADD (P calls)
  KSHORTEN,  // kshorten(text by reference, a, b): text = "y"; a + b
  KEMPTY,    // kempty(text by reference, a, b): text = ""; a + b
  KBOTH,     // kboth(p by reference, q by reference): q = q + p, one XXY_ADD (P calls)
  KTEXTDIV,  // ktextdiv(text by reference, a, b): a \ b, one TXY_DIV (b = 0 fails in it)
  KARRADD,   // karradd(r() by reference, a, b): a + b, one TXY_ADD
  KARRSET,   // karrset(r() by reference, k): r(k) = r(k) + k; r(k)
  KFOUR,     // kfour(text by reference, a, r() by reference, b): a - b, one TXY_SUB
  KFIVE,     // kfive(text by reference, a, b, c, d): a + b, one TXY_ADD (bound by the loop)
  KTEXTVAL,  // ktextval(text(4) by value, a, b): text = text & "ab"; a + b
  KVALLEAF,  // kvalleaf(text by value, a, b): a + b, one TXY_ADD
  KPRICE,    // kprice(q, text by value, t by reference, n by reference): n = n + 1; t = t + q; q * q
  kKnownCallees
};

struct KnownVars {
  int s, t, i, text, arr, d;
  int n;           // a LONG
  int fixed;       // a fixed-length string of 8
  int narrow;      // a string of 4
  int darr;        // a DOUBLE array of 4
  int row;         // a LONG array of one dimension
  int cube;        // a LONG array of three dimensions
  uint32_t start;  // the string "x"
  int kv;          // ktextval's string parameter
  uint32_t six;    // the string "abcdef"
};

struct KnownCase {
  const char* name;
  void (*build)(Asm& a, const KnownVars& v);
  const char* result;  // the result when it finishes
  const char* error;   // else a part of the error it raises
};

// s = 0; kbump(s, i mod 7) for i = 1 .. 30, the result dropped: the sum of
// i mod 7 is 4 * 21 + 1 + 2.
void known_bump_loop(Asm& a, const KnownVars& v) {
  set(a, v.s, 0);
  set(a, v.i, 1);
  a.label("loop").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {7}).op(OP_MOD);
  a.call(OP_B_JSR_P, 2, KBUMP);
  loop_end(a, v.i, OP_PUSHBYTE, 30, "loop", "test");
  a.op(OP_PUSH_B, {u(v.s)});
}

// text = "x"; s = callee(text, s, i) for i = 1 .. 5; text & s (text: the
// string variable `text` unless another is named).
void string_loop(Asm& a, const KnownVars& v, int callee, int text = -1) {
  if (text < 0) text = v.text;
  a.op(OP_PUSH_B, {u(text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  set(a, v.s, 0);
  set(a, v.i, 1);
  a.label("loop").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(text)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)});
  a.call(OP_B_JSR, 3, callee).op(OP_MOVE);
  loop_end(a, v.i, OP_PUSHBYTE, 5, "loop", "test");
  a.op(OP_TXY_CAT, {u(text), u(v.s)});
}

// text = "x"; s = 0; then s = callee(text, s, i) for each callee in turn,
// i counting from 1; text & s.
void string_calls(Asm& a, const KnownVars& v, int text, std::initializer_list<int> callees) {
  a.op(OP_PUSH_B, {u(text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  set(a, v.s, 0);
  int i = 0;
  for (int callee : callees) {
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(text)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {uint32_t(++i)});
    a.call(OP_B_JSR, 3, callee).op(OP_MOVE);
  }
  a.op(OP_TXY_CAT, {u(text), u(v.s)});
}

// The callee lengthens the string twice, then shortens it.
void known_string_shortened(Asm& a, const KnownVars& v) { string_calls(a, v, v.text, {KTEXTADD, KTEXTADD, KSHORTEN}); }

// The callee lengthens the string, then empties it.
void known_string_emptied(Asm& a, const KnownVars& v) { string_calls(a, v, v.text, {KTEXTADD, KEMPTY}); }

// A fixed-length string lengthened past its length, shortened and emptied.
void known_fixed_lengthened(Asm& a, const KnownVars& v) { string_loop(a, v, KTEXTADD, v.fixed); }
void known_fixed_shortened(Asm& a, const KnownVars& v) { string_calls(a, v, v.fixed, {KTEXTADD, KSHORTEN}); }
void known_fixed_emptied(Asm& a, const KnownVars& v) { string_calls(a, v, v.fixed, {KTEXTADD, KEMPTY, KADDTEXT}); }

// text = "x"; s = 0; kstrbump(text, s, i) for i = 1 .. 5, then
// kstrbump(text & "x", s, 4) and kstrbump(fixed, s, 3): a one-operation
// function with a string and a LONG by reference; text & s.
void known_leaf_two_refs(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.fixed)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  set(a, v.s, 0);
  set(a, v.i, 1);
  a.label("loop").op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)});
  a.call(OP_B_JSR_P, 3, KSTRBUMP);
  loop_end(a, v.i, OP_PUSHBYTE, 5, "loop", "test");
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_CAT).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {4});
  a.call(OP_B_JSR_P, 3, KSTRBUMP);
  a.op(OP_PUSH_B, {u(v.fixed)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).call(OP_B_JSR_P, 3, KSTRBUMP);
  a.op(OP_TXY_CAT, {u(v.text), u(v.s)});
}

// kaddtext(fixed, 4, 5) and kaddtext(fixed & "x", s, 1): a fixed-length
// string and an expression of one to a one-operation function; s & fixed.
void known_leaf_fixed(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.fixed)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.fixed)}).op(OP_PUSHBYTE, {4}).op(OP_PUSHBYTE, {5});
  a.call(OP_B_JSR, 3, KADDTEXT).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.fixed)}).op(OP_PUSHS, {v.start}).op(OP_CAT);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {1}).call(OP_B_JSR, 3, KADDTEXT).op(OP_MOVE);
  a.op(OP_TXY_CAT, {u(v.s), u(v.fixed)});
}

// The loop with ktextadd, which lengthens the caller's string each time.
void known_string_changed(Asm& a, const KnownVars& v) { string_loop(a, v, KTEXTADD); }

// arr(2, 1) = 10; kbump(arr(2, 1), 5) twice: an array element by reference.
void known_element(Asm& a, const KnownVars& v) {
  auto element = [&]() { a.op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {1}).op(OP_POFF, {u(v.arr)}); };
  element();
  a.op(OP_PUSHBYTE, {10}).op(OP_MOVE);
  for (int k = 0; k < 2; ++k) {
    element();
    a.op(OP_PUSHBYTE, {5}).call(OP_B_JSR_P, 2, KBUMP);
  }
  element();
}

// t = 90; s = kqref(3, t) twice, then t & s: 10 and 10.
void known_quotient(Asm& a, const KnownVars& v) {
  set(a, v.t, 90);
  for (int k = 0; k < 2; ++k)
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).op(OP_PUSH_B, {u(v.t)}).call(OP_B_JSR, 2, KQREF).op(OP_MOVE);
  a.op(OP_TXY_CAT, {u(v.t), u(v.s)});
}

// t = 9; s = kqref(3, t); s = kqref(0, t): the second fails in the callee.
void known_error_inside(Asm& a, const KnownVars& v) {
  set(a, v.t, 9);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).op(OP_PUSH_B, {u(v.t)}).call(OP_B_JSR, 2, KQREF).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {0}).op(OP_PUSH_B, {u(v.t)}).call(OP_B_JSR, 2, KQREF).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)});
}

// t = 0; s = krref(t): no recursion needed, t itself; then t = 2 and
// s = krref(t), which calls itself while active.
void known_recursion(Asm& a, const KnownVars& v) {
  set(a, v.t, 0);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).call(OP_B_JSR, 1, KRREF).op(OP_MOVE);
  set(a, v.t, 2);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).call(OP_B_JSR, 1, KRREF).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)});
}

// The loop with kaddtext, a one-operation function.
void known_string_leaf(Asm& a, const KnownVars& v) { string_loop(a, v, KADDTEXT); }

// t = 9; s = kdivref(t, 3); t = s + t; s = kdivref(t, 0): the second fails
// in the callee.
void known_leaf_error(Asm& a, const KnownVars& v) {
  set(a, v.t, 9);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {3}).call(OP_B_JSR, 2, KDIVREF).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_TXY_ADD, {u(v.s), u(v.t)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {0}).call(OP_B_JSR, 2, KDIVREF).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)});
}

// t = 40; s = kdivref(t, 3) with the slices ending anywhere: 13 & 40.
void known_leaf_quotient(Asm& a, const KnownVars& v) {
  set(a, v.t, 40);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {3}).call(OP_B_JSR, 2, KDIVREF).op(OP_MOVE);
  a.op(OP_TXY_CAT, {u(v.s), u(v.t)});
}

// text = "x"; s = kaddtext(text & "x", 4, 5) & text: an expression by
// reference to a one-operation function.
void known_leaf_expression(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_CAT);
  a.op(OP_PUSHBYTE, {4}).op(OP_PUSHBYTE, {5}).call(OP_B_JSR, 3, KADDTEXT).op(OP_MOVE);
  a.op(OP_TXY_CAT, {u(v.s), u(v.text)});
}

// s = 3, t = 4; kboth(s, t), kboth(s, s), kboth(t, s): both parameters
// by reference, the operation's target the second, one variable twice
// (copied back in order: the second's value wins); t & s.
void known_pair_both_refs(Asm& a, const KnownVars& v) {
  set(a, v.s, 3);
  set(a, v.t, 4);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).call(OP_B_JSR_P, 2, KBOTH);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).call(OP_B_JSR_P, 2, KBOTH);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.s)}).call(OP_B_JSR_P, 2, KBOTH);
  a.op(OP_TXY_CAT, {u(v.t), u(v.s)});
}

// t = 5; kbump(7, 2) with a temporary, kbump(t, 2), then kbump(d, 2): a
// DOUBLE for the LONG by reference, refused as the general entry refuses it.
void known_pair_double_reference(Asm& a, const KnownVars& v) {
  set(a, v.t, 5);
  a.op(OP_PUSHBYTE, {7}).op(OP_PUSHBYTE, {2}).call(OP_B_JSR_P, 2, KBUMP);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {2}).call(OP_B_JSR_P, 2, KBUMP);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2}).call(OP_B_JSR_P, 2, KBUMP);
  a.op(OP_PUSH_B, {u(v.t)});
}

// The loop with ktextadd on a string of 4, which it lengthens past its
// length.
void known_narrow_lengthened(Asm& a, const KnownVars& v) { string_loop(a, v, KTEXTADD, v.narrow); }

// s = ktextadd(text & "x", s, 4): the callee lengthens an expression, the
// caller's text is unchanged; text & s.
void known_expression_written(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  set(a, v.s, 3);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_CAT);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {4}).call(OP_B_JSR, 3, KTEXTADD).op(OP_MOVE);
  a.op(OP_TXY_CAT, {u(v.text), u(v.s)});
}

// s = ktextdiv(text, 9, 3), then s = ktextdiv(text, s, 0): a one-operation
// function with a string by reference whose operation fails.
void known_leaf_shared_fails(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  for (uint32_t divisor : {3u, 0u}) {
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHBYTE, {9}).op(OP_PUSHBYTE, {divisor});
    a.call(OP_B_JSR, 3, KTEXTDIV).op(OP_MOVE);
  }
  a.op(OP_PUSH_B, {u(v.s)});
}

// s = ktextdiv(text, 8, 2), then s = ktextdiv(t, 8, 4): a LONG for the
// string by reference is refused by the binding.
void known_long_for_string(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  for (int actual : {v.text, v.t}) {
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(actual)}).op(OP_PUSHBYTE, {8}).op(OP_PUSHBYTE, {2});
    a.call(OP_B_JSR, 3, KTEXTDIV).op(OP_MOVE);
  }
  a.op(OP_PUSH_B, {u(v.s)});
}

// Strings by value: s = ktextval(text, s, i) for i = 1 .. 5 with text "x"
// (the callee's copy gains "ab" each call, the caller's text stays), then
// once with "abcdef", longer than the parameter; text & s & the copy.
void known_text_by_value(Asm& a, const KnownVars& v) {
  string_loop(a, v, KTEXTVAL);
  a.op(OP_TTX_CAT, {u(v.kv)});
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.six}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {1});
  a.call(OP_B_JSR, 3, KTEXTVAL).op(OP_MOVE);
  a.op(OP_TTX_CAT, {u(v.text)}).op(OP_TTX_CAT, {u(v.s)}).op(OP_TTX_CAT, {u(v.kv)});
}
// A one-operation callee with a string by value given a variable, an
// expression and a fixed-length string; then a LONG, which it refuses.
void known_text_by_value_leaf(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.fixed)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  string_loop(a, v, KVALLEAF);
  for (int k = 0; k < 3; ++k) {
    a.op(OP_PUSH_B, {u(v.s)});
    if (k == 0) a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_CAT);
    if (k == 1) a.op(OP_PUSH_B, {u(v.fixed)});
    if (k == 2) a.op(OP_PUSH_B, {u(v.t)});
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).call(OP_B_JSR, 3, KVALLEAF).op(OP_MOVE);
  }
  a.op(OP_PUSH_B, {u(v.s)});
}

// s = s + kprice(i, text, t, n) for i = 1 .. 5, the LONGs by reference
// behind a value and a string by value, their actuals not the call's first
// arguments: s & t & n, the sums of i * i and of i, and the count.
void known_price(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  set(a, v.s, 0);
  set(a, v.t, 0);
  set(a, v.n, 0);
  set(a, v.i, 1);
  a.label("loop").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.text)});
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.n)}).call(OP_B_JSR, 4, KPRICE).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
  loop_end(a, v.i, OP_PUSHBYTE, 5, "loop", "test");
  a.op(OP_TXY_CAT, {u(v.s), u(v.t)}).op(OP_TTX_CAT, {u(v.n)});
}

// s = karradd(arr, s, i) for i = 1 .. 5, then karrset(arr, k) for k = 1 .. 3
// (the callee writes the caller's array): s & arr(1) & arr(3), 15, 1 and 3.
void known_array_shared(Asm& a, const KnownVars& v) {
  set(a, v.s, 0);
  set(a, v.i, 1);
  a.label("loop").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.arr)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)});
  a.call(OP_B_JSR, 3, KARRADD).op(OP_MOVE);
  loop_end(a, v.i, OP_PUSHBYTE, 5, "loop", "test");
  for (uint32_t k = 1; k <= 3; ++k)
    a.op(OP_PUSH_B, {u(v.arr)}).op(OP_PUSHBYTE, {k}).call(OP_B_JSR_P, 2, KARRSET);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {1}).op(OP_POFF, {u(v.arr)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).op(OP_PUSHBYTE, {1}).op(OP_POFF, {u(v.arr)}).op(OP_MOVE);
  a.op(OP_TXY_CAT, {u(v.s), u(v.t)}).op(OP_PUSH_B, {u(v.i)}).op(OP_CAT);
}

// s = karradd(arr, 1, 2), then s = karradd(darr, 1, 2): a DOUBLE array for
// the LONG array by reference is refused by the binding.
void known_array_of_other_kind(Asm& a, const KnownVars& v) {
  for (int actual : {v.arr, v.darr}) {
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(actual)}).op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {2});
    a.call(OP_B_JSR, 3, KARRADD).op(OP_MOVE);
  }
  a.op(OP_PUSH_B, {u(v.s)});
}

// The two-dimensional array by reference given arrays of one and of three
// dimensions (after one of its own rank), through the one-operation call,
// the frame and the four-parameter binding: one of one dimension is refused
// by the binding (its pairs would be read before the actual's); one of
// three binds, the formal seeing its first plane.
void array_rank_call(Asm& a, const KnownVars& v, int actual, int callee) {
  if (callee == KARRSET) {
    a.op(OP_PUSH_B, {u(actual)}).op(OP_PUSHBYTE, {1}).call(OP_B_JSR_P, 2, KARRSET);
    return;
  }
  a.op(OP_PUSH_B, {u(v.s)});
  if (callee == KFOUR) a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHBYTE, {9});
  a.op(OP_PUSH_B, {u(actual)}).op(OP_PUSHBYTE, {1});
  if (callee == KARRADD) a.op(OP_PUSHBYTE, {2});
  a.call(OP_B_JSR, callee == KFOUR ? 4 : 3, callee).op(OP_MOVE);
}
template <int kCallee, bool kCube>
void known_array_of_other_rank(Asm& a, const KnownVars& v) {
  for (int actual : {v.arr, kCube ? v.cube : v.row}) array_rank_call(a, v, actual, kCallee);
  a.op(OP_PUSH_B, {u(v.s)});
}

// s = kfour(text, 9, arr, i) for i = 1 .. 5, then s = kfour(text & "x", s,
// arr, 2) and s = kfour(text, s, darr, 1): four parameters, two of them
// sharing, the last call refused by the binding of the third.
void known_leaf_four(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  set(a, v.i, 1);
  a.label("loop").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHBYTE, {9});
  a.op(OP_PUSH_B, {u(v.arr)}).op(OP_PUSH_B, {u(v.i)}).call(OP_B_JSR, 4, KFOUR).op(OP_MOVE);
  loop_end(a, v.i, OP_PUSHBYTE, 5, "loop", "test");
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_CAT);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.arr)}).op(OP_PUSHBYTE, {2}).call(OP_B_JSR, 4, KFOUR).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.arr)});
  a.op(OP_PUSHBYTE, {1}).call(OP_B_JSR, 4, KFOUR).op(OP_MOVE).op(OP_TXY_CAT, {u(v.t), u(v.text)});
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.darr)});
  a.op(OP_PUSHBYTE, {1}).call(OP_B_JSR, 4, KFOUR).op(OP_MOVE);
}

// s = kaddtext(text, 4, 5), then s = kaddtext(text, 4): too few arguments
// for a one-operation function with a string by reference.
void known_shared_too_few(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHBYTE, {4}).op(OP_PUSHBYTE, {5});
  a.call(OP_B_JSR, 3, KADDTEXT).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHBYTE, {4}).call(OP_B_JSR, 2, KADDTEXT).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)});
}

// t = 1; s = kstrbump(text, t, 4): the one-operation function of no result
// with a string by reference called for one (its MOVE behind), which it
// does not give.
void known_leaf_result_of_none(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  set(a, v.t, 1);
  set(a, v.s, 7);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {4});
  a.call(OP_B_JSR, 3, KSTRBUMP).op(OP_MOVE).op(OP_TXY_CAT, {u(v.t), u(v.s)});
}

// The one-operation function with a string by reference, called once (its
// record made), then with its result taken otherwise than by a MOVE, for no
// result, and with one argument too many (the frame each time): s =
// kaddtext(text, 4, 5); s = kaddtext(text, s, 1) + 1; kaddtext(text, s, 2)
// for no result; t = kaddtext(text, s, 5, 6); then t & s.
void known_shared_result_taken(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHBYTE, {4}).op(OP_PUSHBYTE, {5});
  a.call(OP_B_JSR, 3, KADDTEXT).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {1});
  a.call(OP_B_JSR, 3, KADDTEXT).op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {2}).call(OP_B_JSR_P, 3, KADDTEXT);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {5});
  a.op(OP_PUSHBYTE, {6}).call(OP_B_JSR, 4, KADDTEXT).op(OP_MOVE).op(OP_TXY_CAT, {u(v.t), u(v.s)});
}

// s = kfive(text, s, i, 0, 0) for i = 1 .. 5, then s = kfive(text & "x",
// s, 1, 0, 0): five parameters, one sharing (too many for a binding by
// shape); text & s.
void five_call(Asm& a, const KnownVars& v, int third) {
  a.op(OP_PUSH_B, {u(third)}).op(OP_PUSHBYTE, {0}).op(OP_PUSHBYTE, {0}).call(OP_B_JSR, 5, KFIVE).op(OP_MOVE);
}
void known_five(Asm& a, const KnownVars& v) {
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_MOVE);
  set(a, v.s, 0);
  set(a, v.t, 1);
  set(a, v.i, 1);
  a.label("loop").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.s)});
  five_call(a, v, v.i);
  loop_end(a, v.i, OP_PUSHBYTE, 5, "loop", "test");
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHS, {v.start}).op(OP_CAT).op(OP_PUSH_B, {u(v.s)});
  five_call(a, v, v.t);
  a.op(OP_TXY_CAT, {u(v.text), u(v.s)});
}

// s = kfive(s, s, 1, 0, 0): a LONG for the string, which the loop's binding
// leaves to the entry to refuse.
void known_five_refused(Asm& a, const KnownVars& v) {
  set(a, v.s, 2);
  set(a, v.t, 1);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)});
  five_call(a, v, v.t);
  a.op(OP_PUSH_B, {u(v.s)});
}

// Two-parameter one-operation callees that miss the whole call's key: a
// result taken otherwise than the body leaves it takes the frame, more
// arguments than parameters take the general one-operation call: s =
// kdivref(s, 3) + 1 (14); t = s + 1 (15) with kdivref(s, 4) dropped between
// t's push and the rest; t = kdivref(s, 2, 9) (7), then kbump(t, s) (21);
// t & s.
void known_pair_result_taken(Asm& a, const KnownVars& v) {
  set(a, v.s, 40);
  set(a, v.t, 3);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).call(OP_B_JSR, 2, KDIVREF);
  a.op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {4}).call(OP_B_JSR_P, 2, KDIVREF);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {9});
  a.call(OP_B_JSR, 3, KDIVREF).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.s)}).call(OP_B_JSR_P, 2, KBUMP);
  a.op(OP_TXY_CAT, {u(v.t), u(v.s)});
}

// t = kbump(s, t): the result of a one-operation body that leaves none,
// assigned.
void known_pair_none_taken(Asm& a, const KnownVars& v) {
  set(a, v.s, 5);
  set(a, v.t, 6);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).call(OP_B_JSR, 2, KBUMP).op(OP_MOVE);
  a.op(OP_TXY_CAT, {u(v.t), u(v.s)});
}

const KnownCase kKnownCases[] = {
    {"known_bump_loop", known_bump_loop, "87", nullptr},
    {"known_string_changed", known_string_changed, "xababababab15", nullptr},
    {"known_element", known_element, "20", nullptr},
    {"known_quotient", known_quotient, "1010", nullptr},
    {"known_error_inside", known_error_inside, nullptr, "float exception"},
    {"known_recursion", known_recursion, nullptr, "Function 'krref'; Recursion not possible refcount=2.\n"},
    {"known_string_leaf", known_string_leaf, "x15", nullptr},
    {"known_leaf_error", known_leaf_error, nullptr, "float exception"},
    {"known_leaf_quotient", known_leaf_quotient, "1340", nullptr},
    {"known_leaf_expression", known_leaf_expression, "9x", nullptr},
    {"known_string_shortened", known_string_shortened, "y6", nullptr},
    {"known_string_emptied", known_string_emptied, "3", nullptr},
    {"known_fixed_lengthened", known_fixed_lengthened, "x       15", nullptr},
    {"known_fixed_shortened", known_fixed_shortened, "y       3", nullptr},
    {"known_fixed_emptied", known_fixed_emptied, "        6", nullptr},
    {"known_leaf_two_refs", known_leaf_two_refs, "x22", nullptr},
    {"known_leaf_fixed", known_leaf_fixed, "10x       ", nullptr},
    {"known_pair_both_refs", known_pair_both_refs, "713", nullptr},
    {"known_pair_double_reference", known_pair_double_reference, nullptr, "Arg error kbump(kt)"},
    {"known_narrow_lengthened", known_narrow_lengthened, "xaba15", nullptr},
    {"known_expression_written", known_expression_written, "x7", nullptr},
    {"known_leaf_shared_fails", known_leaf_shared_fails, nullptr, "float exception"},
    {"known_long_for_string", known_long_for_string, nullptr, "Arg error ktextdiv(ks6): (|LONG, expected: |STRING)"},
    {"known_array_shared", known_array_shared, "1513", nullptr},
    {"known_array_of_other_kind", known_array_of_other_kind, nullptr,
     "Arg error karradd(kr): (|DOUBLE|ARRAY, expected: |LONG|ARRAY)"},
    {"known_row_for_array", known_array_of_other_rank<KARRADD, false>, nullptr,
     "Arg error karradd(kr): (|LONG|ARRAY, expected: |LONG|ARRAY)"},
    {"known_cube_for_array", known_array_of_other_rank<KARRADD, true>, "3", nullptr},
    {"known_row_written", known_array_of_other_rank<KARRSET, false>, nullptr,
     "Arg error karrset(kr2): (|LONG|ARRAY, expected: |LONG|ARRAY)"},
    {"known_cube_written", known_array_of_other_rank<KARRSET, true>, "0", nullptr},
    {"known_row_of_four", known_array_of_other_rank<KFOUR, false>, nullptr,
     "Arg error kfour(kr3): (|LONG|ARRAY, expected: |LONG|ARRAY)"},
    {"known_leaf_four", known_leaf_four, nullptr, "Arg error kfour(kr3): (|DOUBLE|ARRAY, expected: |LONG|ARRAY)"},
    {"known_leaf_result_of_none", known_leaf_result_of_none, nullptr, "No return value"},
    {"known_shared_too_few", known_shared_too_few, nullptr,
     "Illegal number of args (2) for function kaddtext expected 3."},
    {"known_shared_result_taken", known_shared_result_taken, "1611", nullptr},
    {"known_text_by_value", known_text_by_value, "x15xababcdef16abcd", nullptr},
    {"known_text_by_value_leaf", known_text_by_value_leaf, nullptr, "Arg error kvalleaf(kv2): (|LONG, expected: |STRING)"},
    {"known_five", known_five, "x16", nullptr},
    {"known_five_refused", known_five_refused, nullptr, "Arg error kfive(ks9): (|LONG, expected: |STRING)"},
    {"known_pair_result_taken", known_pair_result_taken, "2114", nullptr},
    {"known_price", known_price, "55155", nullptr},
    {"known_pair_none_taken", known_pair_none_taken, nullptr, "No return value"},
};

EXEC_PROGRAM(known_programs) {
  Program p;
  const int kt = p.long_var("kt"), kb = p.long_var("kb"), ks = p.string_var("ks", 40), ka = p.long_var("ka"),
            kc = p.long_var("kc"), kx = p.long_var("kx"), ky = p.long_var("ky"), kn = p.long_var("kn"),
            ks2 = p.string_var("ks2", 40), ka2 = p.long_var("ka2"), kc2 = p.long_var("kc2"),
            kp = p.long_var("kp"), kq = p.long_var("kq");
  const uint32_t start = p.str("x");
  const uint32_t ab = p.str("ab");
  Asm bump;
  bump.op(OP_XXY_ADD, {u(kt), u(kb)});
  p.function("kbump", bump, {kt, kb}, {}, {true, false});
  Asm textadd;
  textadd.op(OP_CAT_N, {}).raw({0, KIND_VAR8, uint8_t(ks), KIND_VAR8, uint8_t(ks), KIND_STR8, uint8_t(ab), 0});
  textadd.op(OP_TXY_ADD, {u(ka), u(kc)});
  p.function("ktextadd", textadd, {ks, ka, kc}, {}, {true, false, false});
  Asm qref;
  qref.op(OP_XXY_DIV, {u(kx), u(ky)}).op(OP_PUSH_B, {u(kx)});
  p.function("kqref", qref, {ky, kx}, {}, {false, true});
  Asm rref;
  rref.op(OP_PUSH_B, {u(kn)}).br(OP_F_TBNE, "again").op(OP_PUSH_B, {u(kn)}).op(OP_RET);
  rref.label("again").op(OP_PUSH_B, {u(kn)}).op(OP_PUSH_B, {u(kn)}).op(OP_PUSHBYTE, {1}).op(OP_SUB).op(OP_MOVE);
  rref.op(OP_PUSH_B, {u(kn)}).call(OP_B_JSR, 1, KRREF);
  p.function("krref", rref, {kn}, {}, {true});
  Asm addtext;
  addtext.op(OP_TXY_ADD, {u(ka2), u(kc2)});
  p.function("kaddtext", addtext, {ks2, ka2, kc2}, {}, {true, false, false});
  Asm divref;
  divref.op(OP_TXY_DIV, {u(kp), u(kq)});
  p.function("kdivref", divref, {kp, kq}, {}, {true, false});
  const int ks3 = p.string_var("ks3", 40), kt3 = p.long_var("kt3"), kb3 = p.long_var("kb3");
  Asm strbump;
  strbump.op(OP_XXY_ADD, {u(kt3), u(kb3)});
  p.function("kstrbump", strbump, {ks3, kt3, kb3}, {}, {true, true, false});
  const uint32_t y = p.str("y"), none = p.str("");
  const int ks4 = p.string_var("ks4", 40), ka4 = p.long_var("ka4"), kc4 = p.long_var("kc4");
  Asm shorten;
  shorten.op(OP_PUSH_B, {u(ks4)}).op(OP_PUSHS, {y}).op(OP_MOVE).op(OP_TXY_ADD, {u(ka4), u(kc4)});
  p.function("kshorten", shorten, {ks4, ka4, kc4}, {}, {true, false, false});
  const int ks5 = p.string_var("ks5", 40), ka5 = p.long_var("ka5"), kc5 = p.long_var("kc5");
  Asm empty;
  empty.op(OP_PUSH_B, {u(ks5)}).op(OP_PUSHS, {none}).op(OP_MOVE).op(OP_TXY_ADD, {u(ka5), u(kc5)});
  p.function("kempty", empty, {ks5, ka5, kc5}, {}, {true, false, false});
  const int kp6 = p.long_var("kp6"), kq6 = p.long_var("kq6");
  Asm both;
  both.op(OP_XXY_ADD, {u(kq6), u(kp6)});
  p.function("kboth", both, {kp6, kq6}, {}, {true, true});
  const int ks6 = p.string_var("ks6", 40), ka6 = p.long_var("ka6"), kc6 = p.long_var("kc6");
  Asm textdiv;
  textdiv.op(OP_TXY_DIV, {u(ka6), u(kc6)});
  p.function("ktextdiv", textdiv, {ks6, ka6, kc6}, {}, {true, false, false});
  const int kr = p.long_array("kr", {4, 4}), ka7 = p.long_var("ka7"), kc7 = p.long_var("kc7");
  Asm arradd;
  arradd.op(OP_TXY_ADD, {u(ka7), u(kc7)});
  p.function("karradd", arradd, {kr, ka7, kc7}, {}, {true, false, false});
  const int kr2 = p.long_array("kr2", {4, 4}), kk = p.long_var("kk");
  Asm arrset;
  auto element = [&]() { arrset.op(OP_PUSH_B, {u(kk)}).op(OP_PUSHBYTE, {1}).op(OP_POFF, {u(kr2)}); };
  element();
  element();
  arrset.op(OP_TTX_ADD, {u(kk)}).op(OP_MOVE);
  element();
  p.function("karrset", arrset, {kr2, kk}, {}, {true, false});
  const int ks8 = p.string_var("ks8", 40), ka8 = p.long_var("ka8"), kr3 = p.long_array("kr3", {4, 4}),
            kc8 = p.long_var("kc8");
  Asm four;
  four.op(OP_TXY_SUB, {u(ka8), u(kc8)});
  p.function("kfour", four, {ks8, ka8, kr3, kc8}, {}, {true, false, true, false});
  const int ks9 = p.string_var("ks9", 40), ka9 = p.long_var("ka9"), kb9 = p.long_var("kb9"),
            kc9 = p.long_var("kc9"), kd9 = p.long_var("kd9");
  Asm five;
  five.op(OP_TXY_ADD, {u(ka9), u(kb9)});
  p.function("kfive", five, {ks9, ka9, kb9, kc9, kd9}, {}, {true, false, false, false, false});
  const int kv = p.string_var("kv", 4), ka10 = p.long_var("ka10"), kc10 = p.long_var("kc10");
  Asm textval;
  textval.op(OP_CAT_N, {}).raw({0, KIND_VAR8, uint8_t(kv), KIND_VAR8, uint8_t(kv), KIND_STR8, uint8_t(ab), 0});
  textval.op(OP_TXY_ADD, {u(ka10), u(kc10)});
  p.function("ktextval", textval, {kv, ka10, kc10}, {}, {false, false, false});
  const int kv2 = p.string_var("kv2", 40), ka11 = p.long_var("ka11"), kc11 = p.long_var("kc11");
  Asm valleaf;
  valleaf.op(OP_TXY_ADD, {u(ka11), u(kc11)});
  p.function("kvalleaf", valleaf, {kv2, ka11, kc11}, {}, {false, false, false});
  const int kq12 = p.long_var("kq12"), kv12 = p.string_var("kv12", 10), kt12 = p.long_var("kt12"),
            kn12 = p.long_var("kn12");
  Asm price;
  price.op(OP_X_INCR, {u(kn12)});
  price.op(OP_PUSH_B, {u(kt12)}).op(OP_TXY_ADD, {u(kt12), u(kq12)}).op(OP_MOVE);
  price.op(OP_TXY_MUL, {u(kq12), u(kq12)});
  p.function("kprice", price, {kq12, kv12, kt12, kn12}, {}, {false, false, true, true});
  KnownVars v{};
  v.s = p.long_var("s");
  v.t = p.long_var("t");
  v.i = p.long_var("i");
  v.n = p.long_var("n");
  v.text = p.string_var("text", 40);
  v.arr = p.long_array("arr", {4, 4});
  v.fixed = p.string_var("fixed", 8, symflags::FIXED);
  v.d = p.double_var("d");
  v.narrow = p.string_var("narrow", 4);
  v.darr = p.double_array("darr", {4, 4});
  v.row = p.long_array("row", {4});
  v.cube = p.long_array("cube", {4, 4, 4});
  v.start = start;
  v.kv = kv;
  v.six = p.str("abcdef");
  for (const KnownCase& c : kKnownCases) {
    Asm a;
    c.build(a, v);
    p.function(c.name, a, {}, {v.s, v.t, v.i, v.text, v.arr, v.fixed, v.d, v.narrow, v.darr, v.row, v.cube, v.n}, {},
               {v.kv});
  }
  return p;
}

// Reference calls give their known results and errors fused, unfused, in
// the debug loop and through the general entry and return, with slices
// ending between a call and its entry or a return and its MOVE.
TEST(FusedCalls, ReferenceCallsGiveTheirResults) {
  for (int32_t slice : {1024, 2, 3, 4, 5}) {
    for (int k = 0; k < static_cast<int>(std::size(kKnownCases)); ++k) {
      const KnownCase& c = kKnownCases[k];
      SCOPED_TRACE(std::string(c.name) + " slice " + std::to_string(slice));
      expect_known(known_programs, kKnownCallees + k, slice, c.result, c.error);
    }
  }
}

// ---- The debugger reading shared formals ------------------------------------

// Symbols the line hook below shows: the string formals of kwatch and kwleaf.
int g_watched[2];
std::string g_watch_log;

// The debugger's view at each line: the line and each watched formal as it
// shows it (its text, and whether it is fixed; "-" before its function's
// first call made it).
void watch_line(int32_t line, const char*) {
  const oip* o = kobj_current();
  g_watch_log += std::to_string(line) + ":";
  for (int index : g_watched) {
    Symbol* formal = o->symtab[index];
    if (formal == nullptr) {
      g_watch_log += "- ";
      continue;
    }
    char value[300];
    g_watch_log += std::string(print_sym_contents(formal, nullptr, value)) +
                   ((formal->flags & symflags::FIXED) != 0 ? "F " : " ");
  }
  g_watch_log += "\n";
}

// kwatch(text by reference, a, b) = a + b, stopping at its line 5 first;
// kwleaf(text by reference, a, b) = a + b, one operation (called without a
// frame). The caller calls each with its text, its text grown, an
// expression and a fixed string, and stops at its own line 9 behind each
// call: the debugger sees the formal of the function it stops in, and that
// of a function called before, as the unfused loop leaves them.
EXEC_PROGRAM(watched_programs) {
  Program p;
  const int wt = p.string_var("wt", 40), wa = p.long_var("wa"), wb = p.long_var("wb");
  const int ws = p.string_var("ws", 40), wa2 = p.long_var("wa2"), wb2 = p.long_var("wb2");
  g_watched[0] = wt;
  g_watched[1] = ws;
  Asm watch;
  watch.op(OP_LINE, {5, 0}).op(OP_TXY_ADD, {u(wa), u(wb)});
  p.function("kwatch", watch, {wt, wa, wb}, {}, {true, false, false});
  Asm leaf;
  leaf.op(OP_TXY_ADD, {u(wa2), u(wb2)});
  p.function("kwleaf", leaf, {ws, wa2, wb2}, {}, {true, false, false});
  const int s = p.long_var("s"), i = p.long_var("i"), text = p.string_var("text", 40),
            fixed = p.string_var("fixed", 8, symflags::FIXED);
  const uint32_t x = p.str("x"), y = p.str("y"), z = p.str("z");
  Asm a;
  auto call = [&](int callee, auto push_text) {
    a.op(OP_PUSH_B, {u(s)});
    push_text();
    a.op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).call(OP_B_JSR, 3, callee).op(OP_MOVE).op(OP_LINE, {9, 0});
  };
  a.op(OP_PUSH_B, {u(text)}).op(OP_PUSHS, {x}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(fixed)}).op(OP_PUSHS, {x}).op(OP_MOVE);
  set(a, s, 0);
  set(a, i, 1);
  a.label("loop");
  for (int callee : {0, 1}) {
    call(callee, [&] { a.op(OP_PUSH_B, {u(text)}); });
    call(callee, [&] { a.op(OP_PUSH_B, {u(text)}).op(OP_PUSHS, {z}).op(OP_CAT); });
    call(callee, [&] { a.op(OP_PUSH_B, {u(fixed)}); });
  }
  a.op(OP_PUSH_B, {u(text)}).op(OP_PUSH_B, {u(text)}).op(OP_PUSHS, {y}).op(OP_CAT).op(OP_MOVE);
  loop_end(a, i, OP_PUSHBYTE, 3, "loop", "test");
  a.op(OP_TXY_CAT, {u(text), u(s)});
  p.function("watching", a, {}, {s, i, text, fixed});
  return p;
}

TEST(FusedCalls, TheDebuggerSeesTheSharedFormalsAsUnfused) {
  for (int32_t slice : {1024, 3, 5}) {
    SCOPED_TRACE("slice " + std::to_string(slice));
    std::string logs[4];
    Outcome outcomes[4];
    for (Mode mode : {FUSED, UNFUSED, DEBUG_LOOP, GENERAL}) {
      g_watch_log.clear();
      outcomes[mode] = run(watched_programs(), 2, mode, slice, watch_line);
      logs[mode] = g_watch_log;
    }
    // Six calls a round, each adding i: s = 6 * (1 + 2 + 3) = 36.
    EXPECT_EQ(outcomes[FUSED].result, "xyyy36") << outcomes[FUSED].errors;
    // Inside kwatch given an expression; behind kwleaf given an expression
    // in the second round, then the fixed string (kwatch's formal as its
    // last call, with the fixed string, left it).
    for (const char* seen : {"5:\"xz\" ", "9:\"x       \"F \"xyz\" \n9:\"x       \"F \"x       \"F \n"})
      EXPECT_NE(logs[FUSED].find(seen), std::string::npos) << seen << "\n" << logs[FUSED];
    for (Mode mode : {UNFUSED, DEBUG_LOOP, GENERAL}) {
      EXPECT_EQ(outcomes[FUSED], outcomes[mode]) << mode;
      EXPECT_EQ(logs[FUSED], logs[mode]) << mode;
    }
  }
}

}  // namespace

}  // namespace exec_fuse_call_test
