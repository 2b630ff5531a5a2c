// Calls and returns (4GL functions by index and by relative address,
// reference parameters, unused results, the recursion rule, string results)
// and built-in calls through the calling convention with the families'
// handler tables.
#include <gtest/gtest.h>

#include <string>

#include "logic/mir/mir/builtins/bi_maths.h"
#include "logic/mir/mir/builtins/bi_string.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;
using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

using exectest::u;

// Functions by position:
//   0 add3(a, b, c) = a + b + c
//   1 by_index: add3(1, 2, 3) by S_JSR
//   2 backward: add3(10, 20, 30) by B_JSR
//   3 forward: later(5) by F_JSR_0-less F_JSR
//   4 later(a) = a * 2
//   5 incr(x by reference) x := x + 1
//   6 incr_value(x) x := x + 1
//   7 by_ref: v = 5; incr(v); v
//   8 by_value: v = 5; incr_value(v); v
//   9 unused: 9; add3(1, 2, 3) by S_JSR_P; (the 9 stays)
//  10 noval: nothing
//  11 call_noval: noval()
//  12 rec(n): rec(n)
//  13 name(): s = "abc"; s
//  14 name_then_change: name(); s = "zzz"; (the result stays "abc")
//  15 no_params: the call depth grows while depth < 3 (recursion without
//     parameters or locals is allowed)
EXEC_PROGRAM(calls) {
  Program p;
  const int a = p.long_var("a"), b = p.long_var("b"), c = p.long_var("c"), x = p.long_var("x"),
            v = p.long_var("v"), n = p.long_var("n"), s = p.string_var("s", 10);
  const uint32_t abc = p.str("abc"), zzz = p.str("zzz");
  Asm add3;
  add3.op(OP_PUSH, {u(a)}).op(OP_PUSH, {u(b)}).op(OP_ADD).op(OP_PUSH, {u(c)}).op(OP_ADD);
  p.function("add3", add3, {a, b, c});
  Asm by_index;
  by_index.op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {3}).op(OP_S_JSR, {3, 0});
  p.function("by_index", by_index);
  Asm backward;
  backward.op(OP_PUSHBYTE, {10}).op(OP_PUSHBYTE, {20}).op(OP_PUSHBYTE, {30}).call(OP_B_JSR, 3, 0);
  p.function("backward", backward);
  Asm forward;
  forward.op(OP_PUSHBYTE, {5}).call(OP_F_JSR, 1, 4);
  p.function("forward", forward);
  Asm later;
  later.op(OP_PUSH, {u(a)}).op(OP_PUSHBYTE, {2}).op(OP_MUL);
  p.function("later", later, {a});
  Asm incr;
  incr.op(OP_X_INCR, {u(x)}).op(OP_PUSH, {u(x)});
  p.function("incr", incr, {x}, {}, {true});
  p.function("incr_value", incr, {x}, {}, {false});
  for (int f : {5, 6}) {
    Asm caller;
    caller.op(OP_PUSH, {u(v)}).op(OP_PUSHBYTE, {5}).op(OP_MOVE);
    caller.op(OP_PUSH, {u(v)}).op(OP_S_JSR_P, {1, u(f)}).op(OP_PUSH, {u(v)});
    p.function(f == 5 ? "by_ref" : "by_value", caller, {}, {v});
  }
  Asm unused;
  unused.op(OP_PUSHBYTE, {9}).op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {3});
  unused.op(OP_S_JSR_P, {3, 0});
  p.function("unused", unused);
  p.function("noval", Asm());
  Asm call_noval;
  call_noval.op(OP_S_JSR_0, {10});
  p.function("call_noval", call_noval);
  Asm rec;
  rec.op(OP_PUSH, {u(n)}).op(OP_S_JSR, {1, 12});
  p.function("rec", rec, {n});
  Asm name;
  name.op(OP_PUSH, {u(s)}).op(OP_PUSHS, {abc}).op(OP_MOVE).op(OP_PUSH, {u(s)});
  p.function("name", name, {}, {s});
  Asm change;
  change.op(OP_S_JSR_0, {13}).op(OP_PUSH, {u(s)}).op(OP_PUSHS, {zzz}).op(OP_MOVE);
  p.function("name_then_change", change, {}, {s});
  return p;
}

class Calls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_.load(calls())); }
  Machine m_;
};

TEST_F(Calls, ResultReplacesTheArguments) {
  for (auto [f, expected] : {std::pair{1, 6}, {2, 60}, {3, 10}}) {
    ASSERT_EQ(m_.call(f), 0) << f << m_.all_errors();
    EXPECT_EQ(m_.lval(), expected) << f;
    // The caller's result is the one slot above the empty stack.
    EXPECT_EQ(cpu.sym_sp, cpu.sym_base + 1) << f;
    EXPECT_EQ(cpu.adres_sp, cpu.adres_base) << f;
  }
  // Called from outside with arguments.
  ASSERT_EQ(m_.call(0, {100, 20, 3}), 0);
  EXPECT_EQ(m_.lval(), 123);
}

TEST_F(Calls, ReferenceParametersAreCopiedBack) {
  ASSERT_EQ(m_.call(7), 0) << m_.all_errors();
  EXPECT_EQ(m_.lval(), 6);
  ASSERT_EQ(m_.call(8), 0) << m_.all_errors();
  EXPECT_EQ(m_.lval(), 5);
}

TEST_F(Calls, UnusedResultIsDropped) {
  ASSERT_EQ(m_.call(9), 0) << m_.all_errors();
  EXPECT_EQ(m_.lval(), 9);
  EXPECT_EQ(cpu.sym_sp, cpu.sym_base + 1);
}

TEST_F(Calls, MissingReturnValue) {
  EXPECT_EQ(m_.call(11), -1);
  ASSERT_EQ(m_.errors().size(), 1u);
  EXPECT_EQ(m_.errors()[0], "No return value");
}

// A function with parameters or locals may not be active twice; its
// parameters stay those of the active call.
TEST_F(Calls, RecursionOfAFunctionWithParametersIsRefused) {
  EXPECT_EQ(m_.call(12, {7}), -1);
  ASSERT_EQ(m_.errors().size(), 2u) << m_.all_errors();
  EXPECT_EQ(m_.errors()[0], "Function 'rec'; Recursion not possible refcount=2.\n");
  EXPECT_EQ(m_.errors()[1], "Recursion not yet implemented\n");
  EXPECT_EQ(get_lval(m_.var(5)), 7);
}

TEST_F(Calls, StringResultIsCopiedBeforeTheLocalChanges) {
  ASSERT_EQ(m_.call(14), 0) << m_.all_errors();
  EXPECT_EQ(m_.sval(), "abc");
  EXPECT_TRUE(vm_on_str_stack(m_.result()->v.p));
  EXPECT_EQ(std::string(m_.var(6)->v.p, 3), "zzz");
}

// ---- Built-ins ----------------------------------------------------------------

int g_repeats = 0;
int bi_answer(int) {
  ret_lval(42);
  return 1;
}
// Asks to be run again once (blocking), then returns its argument doubled.
int bi_twice(int) {
  if (g_repeats++ == 0) {
    cpu.run_flags |= REPEAT;
    vm_end_slice();
    return 4;
  }
  ret_lval(get_lval(vm_arg(0)) * 2);
  return 1;
}
const ExecBuiltin kTestBuiltins[] = {{"answer", bi_answer}, {"twice", bi_twice}};

//   0 abs(-5) by JSR          3 answer() by JSR_0_B, then 7 + it
//   1 len("hello") by JSR_B   4 twice(21) by JSR
//   2 strip$("ab  ") by JSR   5 nosuch()
//   6 7; abs(-1) by JSR_P_B (dropped)
EXEC_PROGRAM(builtins) {
  Program p;
  const int abs = p.builtin("abs"), len = p.builtin("len"), strip = p.builtin("strip$"),
            answer = p.builtin("answer"), twice = p.builtin("twice"), nosuch = p.builtin("nosuch");
  const uint32_t hello = p.str("hello"), padded = p.str("ab  ");
  Asm f0;
  f0.op(OP_PUSHNEGB, {5}).op(OP_JSR, {u(abs), 1});
  p.function("f0", f0);
  Asm f1;
  f1.op(OP_PUSHS, {hello}).op(OP_JSR_B, {u(len), 1});
  p.function("f1", f1);
  Asm f2;
  f2.op(OP_PUSHS, {padded}).op(OP_JSR, {u(strip), 1});
  p.function("f2", f2);
  Asm f3;
  f3.op(OP_PUSHBYTE, {7}).op(OP_JSR_0_B, {u(answer)}).op(OP_ADD);
  p.function("f3", f3);
  Asm f4;
  f4.op(OP_PUSHBYTE, {21}).op(OP_JSR, {u(twice), 1});
  p.function("f4", f4);
  Asm f5;
  f5.op(OP_JSR_0, {u(nosuch)});
  p.function("f5", f5);
  Asm f6;
  f6.op(OP_PUSHBYTE, {7}).op(OP_PUSHNEGB, {1}).op(OP_JSR_P_B, {u(abs), 1});
  p.function("f6", f6);
  return p;
}

class Builtins : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_clear_builtins();
    exec_register_table(maths_builtins);
    exec_register_table(string_builtins);
    exec_register_builtins(kTestBuiltins, 2);
    ASSERT_TRUE(m_.load(builtins()));
  }
  void TearDown() override { exec_clear_builtins(); }
  Machine m_;
};

TEST_F(Builtins, CalledThroughTheObjectsHandlerTable) {
  ASSERT_EQ(m_.call(0), 0) << m_.all_errors();
  EXPECT_EQ(m_.lval(), 5);
  ASSERT_EQ(m_.call(1), 0) << m_.all_errors();
  EXPECT_EQ(m_.lval(), 5);
  ASSERT_EQ(m_.call(2), 0) << m_.all_errors();
  EXPECT_EQ(m_.sval(), "ab");
  ASSERT_EQ(m_.call(3), 0) << m_.all_errors();
  EXPECT_EQ(m_.lval(), 49);
  ASSERT_EQ(m_.call(6), 0) << m_.all_errors();
  EXPECT_EQ(m_.lval(), 7);
  EXPECT_EQ(cpu.builtin_fn, nullptr);
  EXPECT_STREQ(exec_builtin_name(bi_answer), "answer");
}

// A handler registered under several names is named, in run-time errors, by
// the name registered first (the built-in table registers in table order);
// a registration again moves the name behind the others. The loader gets
// undefined_kshell_function for a name without a handler.
TEST(BuiltinNames, FirstRegisteredNameAndTheLoadersDefault) {
  static const auto shared = [](int) { return 5; };
  const ExecBuiltin rows[] = {{"zeta.first", shared}, {"alpha.second", shared}};
  exec_register_table(rows);
  EXPECT_STREQ(exec_builtin_name(shared), "zeta.first");
  exec_register_builtins(&rows[0], 1);
  EXPECT_STREQ(exec_builtin_name(shared), "alpha.second");
  EXPECT_STREQ(exec_builtin_name(nullptr), "");
  EXPECT_EQ(exec_builtin_for_loader("alpha.second"), static_cast<BuiltinFn>(shared));
  EXPECT_EQ(exec_builtin_for_loader("no.such.name"), undefined_kshell_function);
  exec_clear_builtins();
}

TEST_F(Builtins, RepeatedCallGetsTheSameArguments) {
  g_repeats = 0;
  int32_t slices = 0;
  ASSERT_EQ(m_.call(4, {}, &slices), 0) << m_.all_errors();
  EXPECT_EQ(g_repeats, 2);
  EXPECT_EQ(slices, 2);
  EXPECT_EQ(m_.lval(), 42);
}

TEST_F(Builtins, UndefinedBuiltinIsARunTimeError) {
  EXPECT_EQ(m_.call(5), -1);
  ASSERT_EQ(m_.errors().size(), 1u);
  EXPECT_EQ(m_.errors()[0], "(nosuch) undefined function");
}

}  // namespace
