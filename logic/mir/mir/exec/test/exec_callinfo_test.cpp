// The binding record of a function (made at its first call, then used by
// the loop's inline entry and return): later calls bind and return as the
// first did, whatever kinds the arguments have, a reloaded object binds its
// own symbols, the recursion rule and binding errors are unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/exec_call_int.h"
#include "logic/mir/mir/exec/exec_fuse.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;
using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

using exectest::u;

// Symbols by index: 0 a, 1 b, 2 d (double), 3 n, 4 x, 5 v, 6 arr(3).
enum : int { A, B, D, N, X, V, ARR };
// Functions by position:
//   0 sub(a, b) = a - b (the compiler's TXY_SUB)
//   1 mixed(a, d) = a + d (a double parameter behind a long one)
//   2 rec(n): n when 0, else rec(n - 1)
//   3 element: arr(2) = 7; sub(arr(2), 3) (an array element as argument)
//   4 incr(x by reference): x := x + 1; x
//   5 twice: v = 5; incr(v) unused; incr(v) unused; v
//   6 statement: sub(9, 2) unused by B_JSR_P; 11
//   7 nested: sub(sub(50, 8), 2) by B_JSR
enum : int { SUB, MIXED, REC, ELEMENT, INCR, TWICE, STATEMENT, NESTED };

EXEC_PROGRAM(bound) {
  Program p;
  const int a = p.long_var("a"), b = p.long_var("b"), d = p.double_var("d"), n = p.long_var("n"),
            x = p.long_var("x"), v = p.long_var("v"), arr = p.long_array("arr", {3});
  Asm sub;
  sub.op(OP_TXY_SUB, {u(a), u(b)});
  p.function("sub", sub, {a, b});
  Asm mixed;
  mixed.op(OP_PUSH, {u(a)}).op(OP_PUSH, {u(d)}).op(OP_ADD);
  p.function("mixed", mixed, {a, d});
  Asm rec;
  rec.op(OP_PUSH, {u(n)}).br(OP_F_TBNE, "again").op(OP_PUSH, {u(n)}).op(OP_RET);
  rec.label("again").op(OP_PUSH, {u(n)}).op(OP_PUSHBYTE, {1}).op(OP_SUB).op(OP_S_JSR, {1, REC});
  p.function("rec", rec, {n});
  Asm element;
  element.op(OP_PUSHBYTE, {2}).op(OP_POFF, {u(arr)}).op(OP_PUSHBYTE, {7}).op(OP_MOVE);
  element.op(OP_PUSHBYTE, {2}).op(OP_POFF, {u(arr)}).op(OP_PUSHBYTE, {3}).op(OP_S_JSR, {2, SUB});
  p.function("element", element, {}, {arr});
  Asm incr;
  incr.op(OP_X_INCR, {u(x)}).op(OP_PUSH, {u(x)});
  p.function("incr", incr, {x}, {}, {true});
  Asm twice;
  twice.op(OP_PUSH, {u(v)}).op(OP_PUSHBYTE, {5}).op(OP_MOVE);
  twice.op(OP_PUSH, {u(v)}).op(OP_S_JSR_P, {1, INCR}).op(OP_PUSH, {u(v)}).op(OP_S_JSR_P, {1, INCR});
  twice.op(OP_PUSH, {u(v)});
  p.function("twice", twice, {}, {v});
  Asm statement;
  statement.op(OP_PUSHBYTE, {9}).op(OP_PUSHBYTE, {2}).call(OP_B_JSR_P, 2, SUB).op(OP_PUSHBYTE, {11});
  p.function("statement", statement);
  Asm nested;
  nested.op(OP_PUSHBYTE, {50}).op(OP_PUSHBYTE, {8}).call(OP_B_JSR, 2, SUB).op(OP_PUSHBYTE, {2});
  nested.call(OP_B_JSR, 2, SUB);
  p.function("nested", nested);
  return p;
}

// sub as above, then 1 and a call by F_JSR_0 behind the end of the code.
EXEC_PROGRAM(call_outside) {
  Program p;
  const int a = p.long_var("a"), b = p.long_var("b");
  Asm sub;
  sub.op(OP_TXY_SUB, {u(a), u(b)});
  p.function("sub", sub, {a, b});
  Asm outside;
  outside.op(OP_PUSHBYTE, {1}).op(OP_F_JSR_0, {0xFFF0});
  p.function("outside", outside);
  return p;
}

class CallInfo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_.load(bound())); }
  // The call's long result, or a marker with the errors.
  std::string long_call(int position, std::initializer_list<kvmtest::Arg> args = {}) {
    if (m_.call(position, args) < 0) return "failed: " + m_.all_errors();
    if (cpu.adres_sp != cpu.adres_base || cpu.sym_sp != cpu.sym_base + 1) return "stacks left unbalanced";
    return std::to_string(m_.lval());
  }
  Machine m_;
};

// The first call makes the record, the later ones take the loop's inline
// paths: every round gives the same results and balanced stacks.
TEST_F(CallInfo, LaterCallsBindAndReturnAsTheFirst) {
  const struct {
    int position;
    int argc;
    int32_t first, second;
    const char* expected;
  } cases[] = {
      {SUB, 2, 20, 1, "19"},   {SUB, 2, INT32_MIN, 1, "2147483647"},
      {ELEMENT, 0, 0, 0, "4"}, {TWICE, 0, 0, 0, "7"},
      {STATEMENT, 0, 0, 0, "11"}, {NESTED, 0, 0, 0, "40"},
      {REC, 1, 0, 0, "0"},
  };
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) {
      const std::string got = c.argc == 2   ? long_call(c.position, {c.first, c.second})
                              : c.argc == 1 ? long_call(c.position, {c.first})
                                            : long_call(c.position);
      EXPECT_EQ(got, c.expected) << c.position << " " << round;
    }
}

// A long bound inline, then a double parameter: the entry leaves the
// binding to the general rule, which binds both.
TEST_F(CallInfo, MixedKindsAreBoundByTheAssignmentRule) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(m_.call(MIXED, {2, 0.5}), 0) << m_.all_errors();
    EXPECT_DOUBLE_EQ(m_.dval(), 2.5);
    ASSERT_EQ(m_.call(MIXED, {-4, 0.25}), 0) << m_.all_errors();
    EXPECT_DOUBLE_EQ(m_.dval(), -3.75);
  }
}

// A function whose record exists is still refused a second activation,
// and the active call's parameter keeps its value.
TEST_F(CallInfo, RecursionIsRefusedOnceTheRecordExists) {
  ASSERT_EQ(long_call(REC, {0}), "0");
  EXPECT_EQ(m_.call(REC, {1}), -1);
  ASSERT_EQ(m_.errors().size(), 2u) << m_.all_errors();
  EXPECT_EQ(m_.errors()[0], "Function 'rec'; Recursion not possible refcount=2.\n");
  EXPECT_EQ(m_.errors()[1], "Recursion not yet implemented\n");
  EXPECT_EQ(get_lval(m_.var(N)), 1);
}

// A text for a long parameter after calls that bound inline: the error of
// the binding rule, with the first parameter bound, the function's frame on
// the adres stack and its arguments on the symbol stack, as every failed
// entry leaves them.
TEST_F(CallInfo, BindingErrorLeavesTheEntryAsBefore) {
  ASSERT_EQ(long_call(SUB, {3, 2}), "1");
  ASSERT_EQ(long_call(SUB, {3, 2}), "1");
  EXPECT_EQ(m_.call(SUB, {5, "text"}), -1);
  ASSERT_EQ(m_.errors().size(), 1u) << m_.all_errors();
  EXPECT_EQ(m_.errors()[0].rfind("Arg error sub(b): (", 0), 0u) << m_.errors()[0];
  EXPECT_EQ(get_lval(m_.var(A)), 5);
  EXPECT_EQ(get_lval(m_.var(B)), 2);
  EXPECT_EQ(cpu.adres_sp - cpu.adres_base, 1);
  EXPECT_EQ(cpu.adres_sp->fstart, m_.object()->funtab[SUB].code);
  EXPECT_EQ(cpu.sym_sp - cpu.sym_base, 2);
  EXPECT_EQ(m_.object()->funtab[SUB].refcount, 1);
}

// Too few arguments: the count error, whether or not the record exists.
TEST_F(CallInfo, TooFewArgumentsAfterTheRecordExists) {
  ASSERT_EQ(long_call(SUB, {3, 2}), "1");
  EXPECT_EQ(m_.call(SUB, {4}), -1);
  ASSERT_EQ(m_.errors().size(), 1u) << m_.all_errors();
  EXPECT_EQ(m_.errors()[0], "Illegal number of args (1) for function sub expected 2.\n");
}

// A call whose target lies outside the code pushes no frame: the error of
// a corrupt object, with the caller's frame and stack as they were.
// A call behind the end of the code never runs: the loader refuses the
// object.
TEST(CallTargets, CallOutsideTheCodeIsRefusedAtLoad) {
  Machine m;
  const std::string bytes = exectest::object_bytes(call_outside());
  ASSERT_FALSE(bytes.empty());
  std::string error;
  EXPECT_EQ(exectest::load_object(m.proc(), bytes, "exectest_outside", &error), nullptr);
  EXPECT_NE(error.find("Illegal object '/x/exectest' (error type 3)"), std::string::npos) << error;
  EXPECT_NE(error.find("call of code offset"), std::string::npos) << error;
}

// The same object loaded again is a new record of the process: its calls
// bind its own symbols, never the first record's.
TEST_F(CallInfo, ReloadedObjectBindsItsOwnSymbols) {
  oip* first = m_.object();
  ASSERT_EQ(long_call(SUB, {20, 1}), "19");
  ASSERT_EQ(long_call(TWICE, {}), "7");
  ASSERT_TRUE(m_.load(bound()));
  ASSERT_NE(m_.object(), first);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(long_call(NESTED, {}), "40");  // sub called whole, without a frame
    ASSERT_EQ(long_call(SUB, {9, 4}), "5");
    ASSERT_EQ(long_call(TWICE, {}), "7");
  }
  // The new record's one operation reads the new symbols.
  const ExecCallInfo* info = m_.object()->funtab[SUB].call;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->leaf, OP_TXY_SUB);
  EXPECT_EQ(info->leaf_x, m_.var(A));
  EXPECT_EQ(info->leaf_y, m_.var(B));
  EXPECT_EQ(first->funtab[SUB].call->leaf_x, first->symtab[A]);
  EXPECT_EQ(get_lval(m_.var(A)), 9);
  EXPECT_EQ(get_lval(first->symtab[A]), 20);
  EXPECT_EQ(get_lval(first->symtab[B]), 1);
  EXPECT_EQ(first->funtab[SUB].refcount, 0);
  EXPECT_EQ(m_.object()->funtab[SUB].refcount, 0);
}

}  // namespace

// g() calls h(d) through the general entry (a double parameter), which
// leaves the loop and comes back, then returns a long inline into the call
// stub of exec_call, which lies outside the object's code: the loop must
// dispatch there on the stub itself, not on the object's dispatch copy.
EXEC_PROGRAM(back_to_stub) {
  Program p;
  const int d = p.double_var("d"), e = p.double_var("e");
  Asm h;
  h.op(OP_PUSH, {u(e)});
  p.function("h", h, {e});
  Asm g;
  g.op(OP_PUSH, {u(d)}).op(OP_S_JSR_P, {1, 0}).op(OP_PUSHBYTE, {7});
  g.op(OP_PUSH, {u(d)}).op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_POP);
  p.function("g", g, {}, {d});
  return p;
}

TEST(CallInfoStub, InlineReturnIntoTheCallStubAfterACallOut) {
  Machine m;
  ASSERT_TRUE(m.load(back_to_stub()));
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(m.call(1, {}), 0) << m.all_errors() << " round " << round;
    EXPECT_EQ(m.lval(), 7) << round;
    EXPECT_EQ(cpu.adres_sp, cpu.adres_base) << round;
  }
}

// Which frames may return inline is decided at their entry: a function
// entered from exec_call's stub returns through the general path (its
// return lies outside the object's code), one called from the object's
// code, by the fused call or by the call and SUB_TEXT unfused, inline.
// The built-in reports it: bit k for the frame k + 1 above the base frame.
namespace {
int bi_inline_frames(int) {
  int32_t bits = 0;
  for (const AdresEntry* f = cpu.adres_base + 1; f <= cpu.adres_sp; ++f)
    if (f->entry != nullptr) bits |= 1 << (f - cpu.adres_base - 1);
  ret_lval(bits);
  return 1;
}
const ExecBuiltin kInlineFrames[] = {{"inline.frames", bi_inline_frames}};
}  // namespace

EXEC_PROGRAM(entered_frames) {
  Program p;
  const int a = p.long_var("a"), frames = p.builtin("inline.frames");
  Asm leaf;  // leaf(a) = inline.frames()
  leaf.op(OP_JSR_0, {u(frames)});
  p.function("leaf", leaf, {a});
  Asm mid;  // mid() = leaf(1)
  mid.op(OP_PUSHBYTE, {1}).call(OP_B_JSR, 1, 0);
  p.function("mid", mid);
  return p;
}

TEST(CallInfoFrames, InlineReturnDecidedAtTheEntry) {
  exec_register_builtins(kInlineFrames, 1);
  for (const int fusing : {1, 0}) {
    exec_set_fusing(fusing);
    Machine m;
    ASSERT_TRUE(m.load(entered_frames()));
    // The first calls make the records through the general entry.
    ASSERT_EQ(m.call(1), 0) << m.all_errors();
    EXPECT_EQ(m.lval(), 0) << fusing;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(m.call(1), 0) << m.all_errors();
      EXPECT_EQ(m.lval(), 2) << fusing << " " << round;
      EXPECT_EQ(cpu.adres_sp, cpu.adres_base);
      EXPECT_EQ(m.object()->funtab[0].refcount, 0);
      EXPECT_EQ(m.object()->funtab[1].refcount, 0);
    }
  }
  exec_set_fusing(1);
  exec_clear_builtins();
}

// A function with a string by value among LONGs and a string by reference
// is entered inline too: the text copied into the parameter (cut to its
// length), the caller's string shared, the frame marked as entered inline.
EXEC_PROGRAM(text_value_frames) {
  Program p;
  const int t = p.string_var("t", 4), b = p.long_var("b"), r = p.string_var("r", 10), x = p.string_var("x", 10),
            frames = p.builtin("inline.frames");
  const uint32_t six = p.str("abcdef");
  Asm leaf;  // leaf(t, b, r by reference) = inline.frames()
  leaf.op(OP_JSR_0, {u(frames)});
  p.function("leaf", leaf, {t, b, r}, {}, {false, false, true});
  Asm mid;  // mid() = leaf("abcdef", 2, x)
  mid.op(OP_PUSHS, {six}).op(OP_PUSHBYTE, {2}).op(OP_PUSH_B, {u(x)}).call(OP_B_JSR, 3, 0);
  p.function("mid", mid, {}, {x});
  return p;
}

TEST(CallInfoFrames, StringByValueEnteredInline) {
  exec_register_builtins(kInlineFrames, 1);
  for (const int fusing : {1, 0}) {
    exec_set_fusing(fusing);
    Machine m;
    ASSERT_TRUE(m.load(text_value_frames()));
    ASSERT_EQ(m.call(1), 0) << m.all_errors();
    EXPECT_EQ(m.lval(), 0) << fusing;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(m.call(1), 0) << m.all_errors();
      EXPECT_EQ(m.lval(), 2) << fusing << " " << round;
      // The parameter t (the first symbol of the program) holds its copy.
      const Symbol* t = m.var(0);
      ASSERT_NE(t->v.p, nullptr);
      EXPECT_EQ(std::string(t->v.p, strnlen(t->v.p, 4)), "abcd") << fusing;
      EXPECT_EQ(cpu.adres_sp, cpu.adres_base);
    }
  }
  exec_set_fusing(1);
  exec_clear_builtins();
}
