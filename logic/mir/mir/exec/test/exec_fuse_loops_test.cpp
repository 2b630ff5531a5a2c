// Fused loops: counting loops' steps and tests, whole loops over an
// element, loops to a variable bound, WHILE loops, FOR loops counting down
// and ON CASE's selector, branch and table give the same results, errors,
// failing instruction and slice counts fused, unfused and in the debug
// loop, for time slices that end inside the sequences.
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

namespace exec_fuse_loops_test {

using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

using exectest::u;
using namespace exec_fuse_run;

// ---- The table of programs -------------------------------------------------

// Steps and tests of loops in every form: X_DECR of a 16-bit variable
// tested forward with F_ (relation Rel), X_INCR tested with the long form
// forward and back, a test on another variable, all inside a loop of 16
// rounds whose own test is entered by a jump.
template <uint8_t Rel>
void steps(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 0);
  set_w(a, v.h, 20);
  set(a, v.j, 250);
  a.br(OP_F_BRA, "test");
  a.label("top").op(OP_X_DECR, {u(v.h)}).op(OP_PUSH, {u(v.h)}).op(OP_PUSHINT, {12});
  a.br(static_cast<uint8_t>(Rel - OP_CBGT + OP_F_CBGT), "skip").op(OP_XXY_ADD, {u(v.s), u(v.h)});
  a.label("skip").op(OP_X_INCR, {u(v.j)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHLONG, {258});
  a.br(Rel, "skip2").op(OP_XXY_ADD, {u(v.s), u(v.j)});
  a.label("skip2");
  set(a, v.r, 0);
  a.label("inner").op(OP_XXY_ADD, {u(v.s), u(v.i)});
  a.op(OP_X_INCR, {u(v.r)}).op(OP_PUSH_B, {u(v.r)}).op(OP_PUSHBYTE, {2}).br(OP_CBLT, "inner");
  a.op(OP_X_INCR, {u(v.r)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).br(Rel, "inner_out");
  a.op(OP_XXY_ADD, {u(v.s), u(v.r)});
  a.label("inner_out").op(OP_X_INCR, {u(v.i)});
  a.label("test").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {16}).br(OP_B_CBLT, "top");
  a.op(OP_PUSH_B, {u(v.s)});
}

// A step on a double, a test of a double, a stack that fills up while a
// step and test run.
void step_kinds(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 0);
  a.label("top").op(OP_X_INCR, {u(v.d)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {5}).br(OP_F_CBGT, "out");
  a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {9}).br(OP_B_CBLT, "top");
  a.label("out").op(OP_X_DECR, {u(v.d)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {0}).br(OP_F_CBLT, "end");
  a.op(OP_XXY_ADD, {u(v.s), u(v.i)}).br(OP_B_BRA, "out");
  // Tests against the ends of the long range: never, never, always, always.
  a.label("end").op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHLONG, {0x7FFFFFFF});
  a.br(OP_F_CBGT, "wrong").op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHLONG, {0x80000000});
  a.br(OP_F_CBLT, "wrong").op(OP_X_DECR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHLONG, {0x80000000});
  a.br(OP_F_CBGE, "right").label("wrong").op(OP_PUSHBYTE, {99}).op(OP_RET);
  a.label("right").op(OP_X_DECR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHLONG, {0x7FFFFFFF});
  a.br(OP_F_CBLE, "right2").op(OP_PUSHBYTE, {98}).op(OP_RET);
  a.label("right2").op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.i)});
}
void overflow_step(Asm& a, const Vars& v) {
  set(a, v.i, 0);
  a.label("top").op(OP_PUSHBYTE, {1}).op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {0});
  a.br(OP_B_CBGE, "top");
}

// Whole counting loops over a 2-D element (fused as one, see exec_fuse.h),
// built with j_loop.
// arr(i, j) = (x op1 y) op2 z, the indices pushed by push; arr(i, j) =
// i * j + r; s = s + arr(i, j).
auto store_op(int i, int j, int arr, uint8_t op1, int x, int y, uint8_t op2, int z, uint8_t push = OP_PUSH_B) {
  return [=](Asm& a) {
    a.op(push, {u(i)}).op(push, {u(j)}).op(OP_POFF, {u(arr)});
    a.op(op1, {u(x), u(y)}).op(op2, {u(z)}).op(OP_MOVE);
  };
}
auto store(const Vars& v, int arr) { return store_op(v.i, v.j, arr, OP_TXY_MUL, v.i, v.j, OP_TTX_ADD, v.r); }
auto load(const Vars& v, int arr) {
  return [&v, arr](Asm& a) {
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(arr)});
    a.op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
  };
}
// Rows 3 and 6 (the last) filled and summed, with results that wrap.
void loop_rows(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.r, 0x7FFFFFF0);
  for (uint32_t row : {3u, 6u}) {
    set(a, v.i, row);
    j_loop(a, v.j, 1, 6, store(v, v.arr));
    j_loop(a, v.j, 1, 6, load(v, v.arr));
  }
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.j)});
}
// The index runs past the extent on the 7th round, or starts at 0.
void loop_store_past_end(Asm& a, const Vars& v) {
  set(a, v.i, 2);
  j_loop(a, v.j, 1, 7, store(v, v.arr));
}
void loop_load_past_end(Asm& a, const Vars& v) {
  set(a, v.i, 6);
  j_loop(a, v.j, 1, 6, store(v, v.arr));
  j_loop(a, v.j, 1, 7, load(v, v.arr));
}
void loop_from_zero(Asm& a, const Vars& v) {
  set(a, v.i, 1);
  j_loop(a, v.j, 0, 3, store(v, v.arr));
}
// A first index out of range: -1, INT_MIN, 7.
template <uint32_t Row>
void loop_row(Asm& a, const Vars& v) {
  set(a, v.i, Row);
  j_loop(a, v.j, 1, 3, load(v, v.arr));
}
// Downward: 6 .. 1, then 6 .. 0 (0 is out of range).
void loop_down(Asm& a, const Vars& v) {
  set(a, v.i, 4);
  set(a, v.s, 0);
  for (uint32_t last : {1u, 0u}) {
    set(a, v.j, 6);
    a.label(last ? "b1" : "b0");
    store(v, v.arr)(a);
    load(v, v.arr)(a);
    a.op(OP_X_DECR, {u(v.j)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {last}).br(OP_B_CBGE, last ? "b1" : "b0");
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_POP);
    set(a, v.j, 6);
    a.label(last ? "c1" : "c0");
    store(v, v.arr)(a);
    a.op(OP_X_DECR, {u(v.j)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {last}).br(OP_B_CBGE, last ? "c1" : "c0");
    j_loop(a, v.j, 1, 6, load(v, v.arr));
  }
}
// Variables by 16-bit number (one above 255) as indices, operands, step and target.
void loop_wide(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 5);
  set(a, v.r, 3);
  j_loop(a, v.h, 1, 6, store_op(v.i, v.h, v.arr, OP_TXY_SUB, v.h, v.r, OP_TTX_MUL, v.h, OP_PUSH));
  j_loop(a, v.h, 1, 6, [&v](Asm& x) {
    x.op(OP_PUSH, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH, {u(v.h)}).op(OP_POFF, {u(v.arr)});
    x.op(OP_TTX_SUB, {u(v.s)}).op(OP_MOVE);
  });
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.h)});
}
// Another kind of array, a text (its characters by two indices) and a long
// named as the array.
void loop_double_array(Asm& a, const Vars& v) {
  set(a, v.i, 2);
  set(a, v.s, 0);
  j_loop(a, v.j, 1, 6, store(v, v.da));
  j_loop(a, v.j, 1, 6, load(v, v.da));
  a.op(OP_PUSH_B, {u(v.s)});
}
template <int Vars::*Array>
void loop_not_array(Asm& a, const Vars& v) {
  set(a, v.i, 1);
  j_loop(a, v.j, 1, 6, store(v, v.*Array));
}
// t = arr(1, j) / t: 0 / 5, then 0 / 0 on the second round. And a division
// by -1, which the general path does.
void loop_divide_by_zero(Asm& a, const Vars& v) {
  set(a, v.i, 1);
  set(a, v.t, 5);
  j_loop(a, v.j, 1, 6, [&v](Asm& x) {
    x.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
    x.op(OP_TTX_DIV, {u(v.t)}).op(OP_MOVE);
  });
}
// Whole FOR loops of v1 = (v2 op k) op X (fused as one, see exec_fuse.h),
// entered at their test as the compiler writes them, v1 and the stepped
// variable added to s behind each: to a constant and to a variable bound, a
// sum that wraps, the stepped variable and the bound as the target, a
// division by -1 (that round left to the instructions), a DOUBLE operand
// (every round left to them) and no round.
struct VkxLoop {
  uint32_t from, to;
  int bound;  // 0: the constant, else the variable
  int v1, v2;
  uint32_t k;
  uint8_t op1, op2;
  int x;
};
void vkx_loop(Asm& a, const Vars& v, const VkxLoop& l) {
  static int count = 0;
  const std::string n = std::to_string(++count), body = "vb" + n, test = "vt" + n;
  if (l.bound != 0) set(a, l.bound, l.to);
  set(a, v.i, l.from);
  a.br(OP_F_BRA, test).label(body);
  a.op(OP_PUSH_B, {u(l.v1)}).op(OP_PUSH_B, {u(l.v2)}).op(l.k > 255 ? OP_PUSHLONG : OP_PUSHBYTE, {l.k}).op(l.op1);
  a.op(l.op2, {u(l.x)}).op(OP_MOVE);
  a.op(OP_X_INCR, {u(v.i)}).label(test).op(OP_PUSH_B, {u(v.i)});
  if (l.bound != 0)
    a.op(OP_PUSH_B, {u(l.bound)});
  else
    a.op(OP_PUSHLONG, {l.to});
  a.br(OP_B_CBLE, body);
}
void vkx_loops(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.x, 1);
  set(a, v.t, 3);
  set(a, v.r, 0);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {5}).op(OP_MOVE);
  const VkxLoop loops[] = {{1, 20, 0, v.s, v.i, 7, OP_MOD, OP_TTX_ADD, v.s},
                           {1, 15, v.z, v.t, v.t, 65599, OP_MUL, OP_TTX_ADD, v.i},
                           {1, 30, 0, v.i, v.i, 2, OP_MUL, OP_TTX_ADD, v.x},
                           {1, 20, v.z, v.z, v.z, 1, OP_SUB, OP_TTX_SUB, v.r},
                           {0xFFFFFFFD, 0xFFFFFFFF, 0, v.t, v.t, 100, OP_ADD, OP_TTX_DIV, v.i},
                           {1, 5, 0, v.t, v.i, 2, OP_MUL, OP_TTX_ADD, v.d},
                           {5, 1, v.z, v.t, v.i, 3, OP_ADD, OP_TTX_MUL, v.i}};
  for (const VkxLoop& l : loops) {
    vkx_loop(a, v, l);
    a.op(OP_XXY_ADD, {u(v.s), u(l.v1)}).op(OP_XXY_ADD, {u(v.s), u(v.i)});
  }
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.t)});
}
// A round dividing by the stepped variable at 0: the instructions' error.
void vkx_divide_by_zero(Asm& a, const Vars& v) {
  set(a, v.t, 7);
  vkx_loop(a, v, {0xFFFFFFFE, 3, v.z, v.t, v.t, 100, OP_ADD, OP_TTX_DIV, v.i});
}
void loop_divide_by_minus_one(Asm& a, const Vars& v) {
  set(a, v.i, 3);
  set(a, v.z, 0xFFFFFFFF);
  set(a, v.s, 0);
  j_loop(a, v.j, 1, 6, store_op(v.i, v.j, v.arr, OP_TXY_SUB, v.i, v.j, OP_TTX_DIV, v.z));
  j_loop(a, v.j, 1, 6, load(v, v.arr));
  a.op(OP_PUSH_B, {u(v.s)});
}
// The target is the loop's own index: j = arr(1, j) + j after a fill.
void loop_target_is_index(Asm& a, const Vars& v) {
  set(a, v.i, 1);
  set(a, v.r, 1);
  j_loop(a, v.j, 1, 6, store(v, v.arr));
  j_loop(a, v.j, 1, 6, [&v](Asm& x) {
    x.op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
    x.op(OP_TTX_ADD, {u(v.j)}).op(OP_MOVE);
  });
  a.op(OP_PUSH_B, {u(v.j)});
}

// Loops to a variable bound that the body moves: for i = 0 while i < h
// (16-bit), a test of j against i in the F_ form with the relation, one of
// h against i in the long form, the bound stepped down inside; then a loop
// down in the B_ form whose step is on the bound itself, capped by r.
template <uint8_t Rel>
void bounds(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 0);
  set(a, v.j, 10);
  set_w(a, v.h, 14);
  a.br(OP_F_BRA, "test");
  a.label("top").op(OP_XXY_ADD, {u(v.s), u(v.i)});
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.i)}).br(static_cast<uint8_t>(Rel - OP_CBGT + OP_F_CBGT), "skip");
  a.op(OP_X_DECR, {u(v.h)});
  a.label("skip").op(OP_PUSH, {u(v.h)}).op(OP_PUSH_B, {u(v.i)}).br(Rel, "skip2").op(OP_XXY_ADD, {u(v.s), u(v.h)});
  a.label("skip2").op(OP_X_INCR, {u(v.i)});
  a.label("test").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH, {u(v.h)}).br(OP_B_CBLT, "top");
  set(a, v.r, 0);
  a.label("down").op(OP_XXY_ADD, {u(v.s), u(v.j)}).op(OP_X_INCR, {u(v.r)});
  a.op(OP_PUSH_B, {u(v.r)}).op(OP_PUSHBYTE, {40}).br(OP_F_CBGT, "out");
  a.op(OP_X_DECR, {u(v.j)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.i)});
  a.br(static_cast<uint8_t>(Rel - OP_CBGT + OP_B_CBGT), "down");
  a.label("out").op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.j)}).op(OP_TTX_ADD, {u(v.h)});
}

// i from 0x7FFFFFFA to the largest long: the step wraps at the bound and
// the loop goes on from the smallest, until r caps it.
void bound_overflow(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.r, 0);
  set(a, v.i, 0x7FFFFFFA);
  set(a, v.x, 0x7FFFFFFF);
  a.label("top").op(OP_XXY_ADD, {u(v.s), u(v.i)}).op(OP_X_INCR, {u(v.r)});
  a.op(OP_PUSH_B, {u(v.r)}).op(OP_PUSHBYTE, {20}).br(OP_F_CBGE, "out");
  a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.x)}).br(OP_B_CBLE, "top");
  a.label("out").op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.i)});
}

// Bounds and steps that are no LONG (a double, a text), and stacks that
// fill up in a test of two variables and in a step and such a test.
void bound_kinds(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 0);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {5}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHBYTE, {3}).op(OP_MOVE);
  a.label("top").op(OP_XXY_ADD, {u(v.s), u(v.i)});
  a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.d)}).br(OP_B_CBLT, "top");
  a.label("by_text").op(OP_XXY_ADD, {u(v.s), u(v.d)});
  a.op(OP_X_DECR, {u(v.d)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.d)}).br(OP_B_CBLT, "by_text");
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.d)});
}
// WHILE loops whose last step branches back to their test: against a
// variable up, against a constant down, against a double bound (no LONG),
// and one that leaves a value on the stack each round until it is full.
void while_loops(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 0);
  set(a, v.j, 9);
  a.label("up").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).br(OP_F_CBGE, "up_end");
  a.op(OP_XXY_ADD, {u(v.s), u(v.i)}).op(OP_X_INCR, {u(v.i)}).br(OP_B_BRA, "up");
  a.label("up_end").label("down").op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {2}).br(OP_F_CBLT, "down_end");
  a.op(OP_XXY_ADD, {u(v.s), u(v.j)}).op(OP_X_DECR, {u(v.j)}).br(OP_BRA, "down");
  a.label("down_end");
  set(a, v.i, 0);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {5}).op(OP_MOVE);
  a.label("by_double").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.d)}).br(OP_F_CBGE, "double_end");
  a.op(OP_X_INCR, {u(v.i)}).br(OP_B_BRA, "by_double");
  a.label("double_end").op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.i)});
}
void overflow_step_back(Asm& a, const Vars& v) {
  set(a, v.i, 0);
  set(a, v.j, 0x7FFFFFFF);
  a.label("top").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).br(OP_F_CBGE, "out");
  a.op(OP_PUSHBYTE, {1}).op(OP_X_INCR, {u(v.i)}).br(OP_B_BRA, "top");
  a.label("out").op(OP_PUSH_B, {u(v.i)});
}
void overflow_variable_test(Asm& a, const Vars& v) {
  set(a, v.i, 1);
  set(a, v.j, 0);
  a.label("top").op(OP_PUSHBYTE, {1}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).br(OP_B_CBGE, "top");
}
void overflow_variable_step(Asm& a, const Vars& v) {
  set(a, v.i, 1);
  set(a, v.j, 0);
  a.label("top").op(OP_PUSHBYTE, {1}).op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
  a.br(OP_B_CBGT, "top");
}

// ---- ON CASE: the selector, the branch over the cases, the table ----------

// How an ON CASE's selector is computed before its branch to the table.
enum CaseShape {
  CASE_EXPRESSION,  // i mod 4 on the top (PVKSW)
  CASE_VARIABLE,    // t = i mod 4, the table on t (BSW)
  CASE_TOP,         // i itself on the top (BSW from the top)
  CASE_DOUBLE,      // d = i, d mod 4 on the top; and a table on d
  CASE_ZERO,        // i mod 0 on the top
  CASE_INSIDE,      // entries land on the selector's constant and on the branch
  CASE_OVERFLOW,    // each round leaves a slot behind
  CASE_SUB,         // i - 2 on the top: below and above the table's range
  CASE_MOD_MINUS_ONE,  // i mod -1 on the top: the instruction's own remainder
  CASE_WRAP,        // i * 2^30 on the top, wrapping to INT32_MIN and on
};

// for i = 0 .. 11: on case selector: 0 s = s + i, 1 s = s * 3, 2 s = s + 1,
// default s = s - 7 (s the result).
template <CaseShape Shape>
void on_case(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 0);
  a.label("top");
  if (Shape == CASE_OVERFLOW) a.op(OP_PUSHBYTE, {9});
  if (Shape == CASE_DOUBLE) a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.i)}).op(OP_MOVE);
  const int selector = Shape == CASE_DOUBLE ? v.d : v.i;
  if (Shape == CASE_VARIABLE) a.op(OP_PUSH_B, {u(v.t)});
  if (Shape == CASE_TOP) {
    a.op(OP_PUSH_B, {u(v.i)});
  } else {
    a.op(OP_PUSH_B, {u(selector)}).label("constant");
    if (Shape == CASE_SUB)
      a.op(OP_PUSHBYTE, {2}).op(OP_SUB);
    else if (Shape == CASE_MOD_MINUS_ONE)
      a.op(OP_PUSHLONG, {0xFFFFFFFF}).op(OP_MOD);
    else if (Shape == CASE_WRAP)
      a.op(OP_PUSHLONG, {0x40000000}).op(OP_MUL);
    else
      a.op(OP_PUSHBYTE, {Shape == CASE_ZERO ? 0u : 4u}).op(OP_MOD);
  }
  if (Shape == CASE_VARIABLE) a.op(OP_MOVE);
  a.label("branch").br(OP_F_BRA, "table");
  std::vector<size_t> cases;
  cases.push_back(a.size());
  a.op(OP_XXY_ADD, {u(v.s), u(v.i)}).br(OP_BRA, "next");
  cases.push_back(a.size());
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_MOVE);
  // Entered inside: case 1 steps i and branches to the branch with i on
  // the top (2, 6, 10: case 2, then the default); case 2 steps i and
  // computes i mod 4 again from the constant on (3: the default).
  if (Shape == CASE_INSIDE) a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).br(OP_BRA, "branch");
  a.br(OP_BRA, "next");
  cases.push_back(a.size());
  if (Shape == CASE_INSIDE) {
    a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).br(OP_BRA, "constant");
  } else {
    a.op(OP_X_INCR, {u(v.s)}).br(OP_BRA, "next");
  }
  const size_t fallback = a.size();
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {7}).op(OP_SUB).op(OP_MOVE).br(OP_BRA, "next");
  a.label("table");
  const size_t at = a.size();
  auto back = [&](size_t target) { return static_cast<uint8_t>(at + 1 - target); };
  a.op(OP_SWITCH_T, {});
  if (Shape == CASE_VARIABLE)
    a.raw({KIND_VAR8, uint8_t(v.t)});
  else
    a.raw({KIND_TOP});
  a.raw({KIND_LONG8, 3, KIND_LONG8, back(fallback), KIND_LONG8, 0, KIND_LONG8, 0, 0, KIND_LONG8});
  for (size_t c : cases) a.raw({back(c)});
  a.label("next");
  if (Shape == CASE_OVERFLOW) a.br(OP_BRA, "top");
  loop_end(a, v.i, OP_PUSHBYTE, 11, "top", "round");
  if (Shape == CASE_DOUBLE) {
    // A table on the DOUBLE variable itself (12.0: the default).
    a.br(OP_F_BRA, "dtable");
    const size_t dcase = a.size();
    a.op(OP_X_INCR, {u(v.s)}).label("dtable");
    const size_t dat = a.size();
    a.op(OP_SWITCH_T, {}).raw({KIND_VAR8, uint8_t(v.d), KIND_LONG8, 1, KIND_LONG8, 0, KIND_LONG8, 0, KIND_LONG8, 0, 0,
                                KIND_LONG8, static_cast<uint8_t>(dat + 1 - dcase)});
  }
  a.op(OP_PUSH_B, {u(v.s)});
}
// for i = 0 .. 11: on case i mod 7 over a table of six entries, entries 1
// and 4 empty (the default's): entry k sets s = s * 3 + (k + 1), the default
// s = s - 7. Entries 0 to 3 are found by compares, the others by the index.
void on_case_wide(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 0);
  a.label("top").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {7}).op(OP_MOD).br(OP_F_BRA, "table");
  std::vector<size_t> cases;
  for (uint32_t k = 0; k < 6; ++k) {
    cases.push_back(a.size());
    if (k == 1 || k == 4) continue;
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
    a.op(OP_PUSHBYTE, {k + 1}).op(OP_ADD).op(OP_MOVE).br(OP_BRA, "next");
  }
  const size_t fallback = a.size();
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {7}).op(OP_SUB).op(OP_MOVE).br(OP_BRA, "next");
  a.label("table");
  const size_t at = a.size();
  a.op(OP_SWITCH_T, {}).raw({KIND_TOP, KIND_LONG8, 6, KIND_LONG8, static_cast<uint8_t>(at + 1 - fallback), KIND_LONG8,
                              0, KIND_LONG8, 0, 0, KIND_LONG8});
  for (uint32_t k = 0; k < 6; ++k) a.raw({k == 1 || k == 4 ? uint8_t{0} : static_cast<uint8_t>(at + 1 - cases[k])});
  a.label("next");
  loop_end(a, v.i, OP_PUSHBYTE, 11, "top", "round");
  a.op(OP_PUSH_B, {u(v.s)});
}
// ON CASE whose bodies end in an assignment and their break (the forms that
// take the branch too): for i = 0 .. 11 on case i mod 4: 0 s = ((s + i * 3)
// + s) mod 1000003 (long BRA); 1 t = (x + 9) + i, wrapping past INT32_MAX,
// F_BRA onto a BRA; 2 the same as 0 with the DOUBLE d for i (a sequence
// that runs unfused), its branch a jump target; default s = (s + i) - t,
// B_BRA onto that branch. Then once more with a division by 0 at the end of
// the sequence, which must fail where the unfused loop fails.
void case_bodies(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.t, 0);
  set(a, v.i, 0);
  set(a, v.x, 0x7FFFFFF0);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2}).op(OP_MOVE);
  a.label("top").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {4}).op(OP_MOD).br(OP_F_BRA, "table");
  auto body = [&](int source, uint8_t bra, const char* to) {
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(source)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_TTX_ADD, {u(v.s)});
    a.op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE).br(bra, to);
  };
  std::vector<size_t> cases;
  cases.push_back(a.size());
  body(v.i, OP_BRA, "next");
  cases.push_back(a.size());
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {9}).op(OP_ADD).op(OP_TTX_ADD, {u(v.i)});
  a.op(OP_MOVE).br(OP_F_BRA, "hop");
  a.label("hop").br(OP_F_BRA, "next");
  cases.push_back(a.size());
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_TTX_ADD, {u(v.s)});
  a.op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE).label("break2").br(OP_BRA, "next");
  const size_t fallback = a.size();
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_TTX_SUB, {u(v.t)});
  a.op(OP_MOVE).br(OP_B_BRA, "break2");
  a.label("table");
  const size_t at = a.size();
  auto back = [&](size_t target) { return static_cast<uint8_t>(at + 1 - target); };
  a.op(OP_SWITCH_T, {}).raw({KIND_TOP, KIND_LONG8, 3, KIND_LONG8, back(fallback), KIND_LONG8, 0, KIND_LONG8, 0, 0, KIND_LONG8});
  for (size_t c : cases) a.raw({back(c)});
  a.label("next");
  loop_end(a, v.i, OP_PUSHBYTE, 11, "top", "round");
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_TTX_ADD, {u(v.s)});
  a.op(OP_PUSHBYTE, {0}).op(OP_MOD).op(OP_MOVE).br(OP_F_BRA, "end");
  a.label("end").op(OP_PUSH_B, {u(v.s)});
}
// v = k and a branch (a FOR loop's start) into a DOUBLE, a string, a
// 16-bit variable (INT32_MIN), through every branch form, two rounds; then
// the same leaving a slot behind each time until the stack overflows.
void set_and_branch(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.j, 0);
  a.label("top").op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {5}).op(OP_MOVE).br(OP_F_BRA, "a");
  a.label("a").op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHINT, {700}).op(OP_MOVE).br(OP_BRA, "b");
  a.label("b").op(OP_PUSH, {u(v.h)}).op(OP_PUSHLONG, {0x80000000}).op(OP_MOVE).br(OP_F_BRA, "c");
  a.label("c").op(OP_XXY_ADD, {u(v.s), u(v.h)});
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE).br(OP_F_BRA, "test");
  a.label("loop").op(OP_XXY_ADD, {u(v.s), u(v.i)});
  loop_end(a, v.i, OP_PUSHBYTE, 5, "loop", "test");
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {0}).br(OP_F_CBNE, "out");
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE).br(OP_B_BRA, "top");
  a.label("out").op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.d)}).op(OP_TTX_ADD, {u(v.text)});
}
void set_overflow(Asm& a, const Vars& v) {
  a.label("top").op(OP_PUSHBYTE, {9}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE).br(OP_B_BRA, "top");
}
// A 3-D array written and read through its elements (the first index
// pushed before the two of the fused read), then read at an index out of
// its range (the last, the middle or the first: Bad is 0, 1 or 2), which
// stops it with the error of the unfused read.
void negative_steps(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.z, 4);
  int n = 0;
  for (uint32_t step : {1u, 3u, 300u}) {
    for (bool to_variable : {false, true}) {
      const std::string body = "nb" + std::to_string(++n), test = "nt" + std::to_string(n);
      const int var = to_variable ? v.h : v.i;
      const uint8_t push = to_variable ? OP_PUSH : OP_PUSH_B;
      a.op(push, {u(var)}).op(OP_PUSHINT, {1000}).op(OP_MOVE).br(OP_F_BRA, test);
      // s = (s * 3 + var) mod 1000003
      a.label(body).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
      a.op(OP_TTX_ADD, {u(var)}).op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
      a.op(push, {u(var)}).op(push, {u(var)}).op(step > 255 ? OP_PUSHINT : OP_PUSHBYTE, {step}).op(OP_NEG);
      a.op(OP_ADD).op(OP_MOVE);
      a.label(test).op(push, {u(var)});
      if (to_variable)
        a.op(OP_PUSH_B, {u(v.z)});
      else
        a.op(OP_PUSHBYTE, {1});
      a.op(OP_SUB).op(step > 255 ? OP_PUSHINT : OP_PUSHBYTE, {step}).op(OP_NEG).op(OP_MUL).br(OP_B_TBLE, body);
    }
  }
  a.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {7}).op(OP_NEG).op(OP_MOVE).op(OP_XXY_ADD, {u(v.s), u(v.x)});
  a.op(OP_PUSH_B, {u(v.s)});
}
// The same forms at the ends of the range and with other kinds: the
// operations wrap as the instructions do, a DOUBLE loop variable or target
// runs them unfused, every sign test of the three forms branches as
// unfused. s doubles before each test and gains 1 where it does not branch.
void negative_step_extremes(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  const uint32_t values[] = {0x7FFFFFFF, 0x80000000, 0, 1, 0xFFFFFFFF};
  const uint32_t constants[] = {0x80000000, 1, 0, 0xFFFFFFFF};
  const uint8_t tests[] = {OP_TBGT, OP_F_TBLE, OP_B_TBEQ, OP_F_TBNE};
  int n = 0;
  for (uint32_t x : values) {
    set(a, v.x, x);
    for (uint32_t k : constants) {
      for (uint8_t tb : tests) {
        const std::string skip = "ns" + std::to_string(++n), back = "nk" + std::to_string(n);
        a.op(OP_XXY_ADD, {u(v.s), u(v.s)});
        // A backward test branches to a block that goes on at skip.
        if (tb == OP_B_TBEQ) a.br(OP_F_BRA, back + "t").label(back).br(OP_F_BRA, skip).label(back + "t");
        a.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHLONG, {k}).op(OP_SUB).op(OP_PUSHLONG, {k}).op(OP_NEG).op(OP_MUL);
        a.br(tb, tb == OP_B_TBEQ ? back : skip).op(OP_X_INCR, {u(v.s)}).label(skip);
      }
    }
    // v = v op -k wrapping, into a LONG and a DOUBLE.
    a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHLONG, {0x80000000}).op(OP_NEG).op(OP_SUB).op(OP_MOVE);
    a.op(OP_XXY_ADD, {u(v.s), u(v.t)});
    a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {2}).op(OP_NEG).op(OP_MUL).op(OP_MOVE);
  }
  // A DOUBLE loop variable: 5.0 down to 1 step -1.
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {5}).op(OP_MOVE);
  a.label("dtop").op(OP_XXY_ADD, {u(v.s), u(v.s)});
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {1}).op(OP_NEG).op(OP_ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {1}).op(OP_SUB).op(OP_PUSHBYTE, {1}).op(OP_NEG).op(OP_MUL);
  a.br(OP_B_TBLE, "dtop");
  a.op(OP_PUSH_B, {u(v.s)});
}
// A FOR loop of the fixtures below: from `from` to `to` by k, the end the
// constant `to` or a variable (bound) set to it.
struct CountedLoop {
  uint32_t from, to, k;
  int bound;  // 0: the constant, else the variable
};
// Each loop entered at its test, as the compiler writes it: r caps it at 20
// rounds, each round sums s = (s * 3 + i) mod 1000003, then the step and
// the test that step_and_test writes (the label `test` on the test, which
// branches back to `body`); r is added to s behind it.
void counted_loops(Asm& a, const Vars& v, const std::vector<CountedLoop>& loops,
                   const std::function<void(const CountedLoop&, const std::string& body, const std::string& test)>&
                       step_and_test) {
  static int count = 0;
  set(a, v.s, 0);
  for (const CountedLoop& l : loops) {
    const std::string n = std::to_string(++count), body = "cb" + n, test = "ct" + n, out = "co" + n;
    if (l.bound != 0) a.op(OP_PUSH_B, {u(l.bound)}).op(OP_PUSHLONG, {l.to}).op(OP_MOVE);
    set(a, v.r, 0);
    set(a, v.i, l.from);
    a.br(OP_F_BRA, test);
    a.label(body).op(OP_X_INCR, {u(v.r)}).op(OP_PUSH_B, {u(v.r)}).op(OP_PUSHBYTE, {20}).br(OP_F_CBGT, out);
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
    a.op(OP_TTX_ADD, {u(v.i)}).op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
    a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.i)});
    step_and_test(l, body, test);  // from the step's constant on
    a.label(out).op(OP_XXY_ADD, {u(v.s), u(v.r)});
  }
  a.op(OP_PUSH_B, {u(v.s)});
}
// The end of a loop's test: the bound pushed.
void push_bound(Asm& a, const CountedLoop& l) {
  if (l.bound != 0)
    a.op(OP_PUSH_B, {u(l.bound)});
  else
    a.op(OP_PUSHLONG, {l.to});
}
// FOR loops counting down, v = v + -k and (v - end) * -k against 0, the
// step and the test in one dispatch: one whose start lies below its end
// (no round), one down to LONG's least value (the last step wraps to the
// greatest, the test wraps), a step of 2^31 - 1 whose test wraps at once, a
// bound variable below 0, a step larger than the distance (one round) and
// a DOUBLE bound (the test runs unfused behind the fused step).
void down_loops(Asm& a, const Vars& v) {
  counted_loops(a, v,
                {{5, 10, 1, 0},
                 {0x80000005, 0x80000000, 1, 0},
                 {0x7FFFFFF0, 0x80000010, 0x7FFFFFFF, v.z},
                 {3, 0xFFFFFFFD, 2, v.z},
                 {100, 1, 300, 0},
                 {6, 2, 1, v.d}},
                [&](const CountedLoop& l, const std::string& body, const std::string& test) {
                  a.op(OP_PUSHLONG, {l.k}).op(OP_NEG).op(OP_ADD).op(OP_MOVE).label(test);
                  a.op(OP_PUSH_B, {u(v.i)});
                  push_bound(a, l);
                  a.op(OP_SUB).op(OP_PUSHLONG, {l.k}).op(OP_NEG).op(OP_MUL).br(OP_B_TBLE, body);
                });
}
// FOR loops counting up by a constant other than 1, v = v + k and v against
// the end, in one dispatch: no round, a loop past LONG's greatest value
// (the step wraps and the loop goes on until r stops it), a bound
// variable, a step that leaves both ends at once, one round, and a DOUBLE
// bound (the test runs unfused behind the fused step).
void up_loops(Asm& a, const Vars& v) {
  counted_loops(a, v,
                {{5, 1, 2, 0},
                 {0x7FFFFFF0, 0x7FFFFFFF, 5, 0},
                 {1, 10, 3, v.z},
                 {0xFFFFFFF6, 0xFFFFFFFF, 0x7FFFFFFF, v.z},
                 {1, 5, 300, 0},
                 {0, 3, 2, v.d}},
                [&](const CountedLoop& l, const std::string& body, const std::string& test) {
                  a.op(l.k > 255 ? OP_PUSHLONG : OP_PUSHBYTE, {l.k}).op(OP_ADD).op(OP_MOVE).label(test);
                  a.op(OP_PUSH_B, {u(v.i)});
                  push_bound(a, l);
                  a.br(OP_B_CBLE, body);
                });
}
// The test's operation by a negated 0: the division's error where the
// instructions raise it.
void negative_step_divide_by_zero(Asm& a, const Vars& v) {
  set(a, v.i, 5);
  a.label("top").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {1}).op(OP_SUB).op(OP_PUSHBYTE, {0}).op(OP_NEG);
  a.op(OP_MOD).br(OP_B_TBNE, "top");
}
// Stacks that fill up while a negative step, a FOR test, a negated constant
// and a WHILE loop's branch back to its test run.
void overflow_negative_step(Asm& a, const Vars& v) {
  set(a, v.i, 0);
  a.label("top").op(OP_PUSHBYTE, {1});
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {1}).op(OP_NEG).op(OP_SUB).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {0}).op(OP_SUB).op(OP_PUSHBYTE, {1}).op(OP_NEG).op(OP_MUL);
  a.br(OP_B_TBLE, "top");
}
void overflow_negated(Asm& a, const Vars&) { a.label("top").op(OP_PUSHBYTE, {7}).op(OP_NEG).br(OP_B_BRA, "top"); }
template <bool Variable>
void overflow_while(Asm& a, const Vars& v) {
  set(a, v.i, 0);
  set(a, v.j, 0x7FFFFFFF);
  a.label("top").op(OP_PUSH_B, {u(v.i)});
  if (Variable)
    a.op(OP_PUSH_B, {u(v.j)});
  else
    a.op(OP_PUSHLONG, {0x7FFFFFFF});
  a.br(OP_F_CBGE, "out").op(OP_PUSHBYTE, {1}).op(OP_X_INCR, {u(v.i)}).op(OP_NOP).br(OP_B_BRA, "top");
  a.label("out").op(OP_PUSH_B, {u(v.i)});
}
// Top-tested WHILE loops whose end is a branch back to the test (against
// a constant and a variable), the branch itself a jump target, and one
// whose variable is a DOUBLE.
void top_tested_whiles(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 0);
  a.label("w1").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {50}).br(OP_F_CBGE, "w1_end");
  a.op(OP_X_INCR, {u(v.i)}).op(OP_XXY_ADD, {u(v.s), u(v.i)}).br(OP_B_BRA, "w1");
  a.label("w1_end");
  set(a, v.j, 0);
  set(a, v.z, 30);
  a.label("w2").op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH, {u(v.z)}).br(OP_F_CBGE, "w2_end");
  a.op(OP_X_INCR, {u(v.j)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {7}).br(OP_F_CBLT, "w2_next");
  a.op(OP_XXY_ADD, {u(v.s), u(v.j)});
  a.label("w2_next").br(OP_B_BRA, "w2");
  a.label("w2_end").op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.label("w3").op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {5}).br(OP_F_CBGE, "w3_end");
  a.op(OP_X_INCR, {u(v.d)}).op(OP_XXY_ADD, {u(v.s), u(v.i)}).br(OP_B_BRA, "w3");
  a.label("w3_end").op(OP_PUSH_B, {u(v.s)});
}

const FuseCase kCases[] = {
    {"steps_GT", steps<OP_CBGT>},
    {"steps_GE", steps<OP_CBGE>},
    {"steps_LT", steps<OP_CBLT>},
    {"steps_LE", steps<OP_CBLE>},
    {"steps_EQ", steps<OP_CBEQ>},
    {"steps_NE", steps<OP_CBNE>},
    {"step_kinds", step_kinds},
    {"loop_rows", loop_rows},
    {"loop_store_past_end", loop_store_past_end},
    {"loop_load_past_end", loop_load_past_end},
    {"loop_from_zero", loop_from_zero},
    {"loop_row_minus_one", loop_row<0xFFFFFFFF>},
    {"loop_row_min", loop_row<0x80000000>},
    {"loop_row_past_end", loop_row<7>},
    {"loop_down", loop_down},
    {"loop_wide", loop_wide},
    {"loop_double_array", loop_double_array},
    {"loop_divide_by_zero", loop_divide_by_zero},
    {"vkx_loops", vkx_loops},
    {"vkx_divide_by_zero", vkx_divide_by_zero},
    {"loop_divide_by_minus_one", loop_divide_by_minus_one},
    {"loop_target_is_index", loop_target_is_index},
    {"bounds_GT", bounds<OP_CBGT>},
    {"bounds_GE", bounds<OP_CBGE>},
    {"bounds_LT", bounds<OP_CBLT>},
    {"bounds_LE", bounds<OP_CBLE>},
    {"bounds_EQ", bounds<OP_CBEQ>},
    {"bounds_NE", bounds<OP_CBNE>},
    {"bound_overflow", bound_overflow},
    {"bound_kinds", bound_kinds},
    {"while_loops", while_loops},
    {"negative_steps", negative_steps},
    {"negative_step_extremes", negative_step_extremes},
    {"negative_step_divide_by_zero", negative_step_divide_by_zero},
    {"down_loops", down_loops},
    {"up_loops", up_loops},
    {"top_tested_whiles", top_tested_whiles},
    {"on_case_expression", on_case<CASE_EXPRESSION>},
    {"on_case_variable", on_case<CASE_VARIABLE>},
    {"on_case_top", on_case<CASE_TOP>},
    {"on_case_double", on_case<CASE_DOUBLE>},
    {"on_case_zero", on_case<CASE_ZERO>},
    {"on_case_inside", on_case<CASE_INSIDE>},
    {"on_case_sub", on_case<CASE_SUB>},
    {"on_case_mod_minus_one", on_case<CASE_MOD_MINUS_ONE>},
    {"on_case_wrap", on_case<CASE_WRAP>},
    {"on_case_wide", on_case_wide},
    {"case_bodies", case_bodies},
    {"set_and_branch", set_and_branch},
};

// The cases the loader refuses (their stack grows round by round, or an
// element read takes another number of indices than its variable has):
// loaded without that check (UncheckedStackDepths), they run unfused even
// with fusing on, every push testing its room.
const FuseCase kUncheckedCases[] = {
    {"overflow_step", overflow_step},
    {"loop_text_array", loop_not_array<&Vars::text>},
    {"loop_long_array", loop_not_array<&Vars::s>},
    {"overflow_variable_test", overflow_variable_test},
    {"overflow_variable_step", overflow_variable_step},
    {"overflow_step_back", overflow_step_back},
    {"overflow_negative_step", overflow_negative_step},
    {"overflow_negated", overflow_negated},
    {"overflow_while_constant", overflow_while<false>},
    {"overflow_while_variable", overflow_while<true>},
    {"on_case_overflow", on_case<CASE_OVERFLOW>},
    {"set_overflow", set_overflow},
};

EXEC_PROGRAM(fuse_loop_cases) { return cases_program(kCases); }
EXEC_PROGRAM(fuse_loop_cases_unchecked) { return cases_program(kUncheckedCases); }

// The two tables: the loader's and the unchecked ones.
const CaseTables kTables{fuse_loop_cases, kCases, fuse_loop_cases_unchecked, kUncheckedCases};

Outcome result(const char* name) { return table_result(kTables, name); }
void same_outcome(std::initializer_list<int32_t> slices) { same_outcomes(kTables, slices); }

TEST(FusedLoops, SameOutcomeAsUnfusedAndTheDebugLoop) { same_outcome({1024, 2, 3}); }
TEST(FusedLoops, SameOutcomeAsUnfusedInLongerSlices) { same_outcome({4, 5, 7, 8, 9}); }
// Around the 10 ticks of a whole loop's round over an element.
TEST(FusedLoops, SameOutcomeAsUnfusedAroundALoopRound) { same_outcome({10, 11, 12, 21}); }
// Around the 13 ticks of a FOR loop's negative step and its test.
TEST(FusedLoops, SameOutcomeAsUnfusedAroundADownRound) { same_outcome({13, 14, 15, 27}); }

TEST(FusedLoops, ExpectedResultsAndErrors) {
  for (const char* name : {"overflow_step", "overflow_variable_test", "overflow_variable_step", "overflow_step_back",
                           "overflow_negative_step", "overflow_negated", "overflow_while_constant",
                           "overflow_while_variable"})
    EXPECT_NE(result(name).errors.find("Symbol stack overflow"), std::string::npos) << name;
  // s = 5 * 6 after the double loops, i back at 5 after the end tests.
  EXPECT_EQ(result("step_kinds").result, "35");
  // Whole loops over an element, against Python: 189 + 12 * 0x7FFFFFF0 + 7
  // wraps to 4; (3 - j) / -1 summed is 3; j goes 1, 3, 4, 9, 10.
  EXPECT_EQ(result("loop_rows").result, "4");
  EXPECT_EQ(result("loop_divide_by_minus_one").result, "3");
  EXPECT_EQ(result("loop_target_is_index").result, "10");
  for (const char* name : {"loop_store_past_end", "loop_load_past_end", "loop_from_zero", "loop_row_minus_one",
                           "loop_row_min", "loop_row_past_end", "loop_down", "loop_long_array"}) {
    const Outcome range = result(name);
    EXPECT_EQ(range.rc, -1) << name;
    EXPECT_GE(range.failed_at, 0) << name;
    EXPECT_FALSE(range.errors.empty()) << name;
  }
  EXPECT_NE(result("loop_divide_by_zero").errors.find("float exception"), std::string::npos);
  // Whole loops of v1 = (v2 op k) op X, against Python: 147, 86973253
  // (wrapped), i 46, z 10, -14495608, 15 and no round, each with i added.
  EXPECT_EQ(result("vkx_loops").result, "72477977");
  const Outcome vkx_zero = result("vkx_divide_by_zero");
  EXPECT_NE(vkx_zero.errors.find("float exception"), std::string::npos);
  EXPECT_GE(vkx_zero.failed_at, 0);
  // Against Python: the wrapping loop's 20 rounds sum to 70 (wrapped), and
  // i ends at -2^31 + 13.
  EXPECT_EQ(result("bound_overflow").result, std::to_string(70 + INT32_MIN + 13));
  // 0 + 1 + .. + 8, then 9 + 8 + .. + 2, then i up to the double 5.
  EXPECT_EQ(result("while_loops").result, "85");
  // Against Python: six loops from 1000 down to 1 or 4 by -1, -3, -300,
  // then s + -7; 1 + .. + 50, 7 + .. + 30, five times 50.
  EXPECT_EQ(result("negative_steps").result, "93191");
  EXPECT_EQ(result("top_tested_whiles").result, "1969");
  // Against Python: 0, 6, 20 (capped), 4, 1 and 5 rounds.
  EXPECT_EQ(result("down_loops").result, "732365");
  // Against Python: 0, 20 (capped), 4, 1, 1 and 2 rounds.
  EXPECT_EQ(result("up_loops").result, "-608240");
  const Outcome zero_step = result("negative_step_divide_by_zero");
  EXPECT_NE(zero_step.errors.find("float exception"), std::string::npos);
  EXPECT_GE(zero_step.failed_at, 0);
  // ON CASE against Python: -18 by i mod 4 (also from a DOUBLE), -62 by i,
  // -59 entered inside; a division by zero, an overflow.
  for (const char* name : {"on_case_expression", "on_case_variable", "on_case_double"})
    EXPECT_EQ(result(name).result, "-18") << name;
  EXPECT_EQ(result("on_case_top").result, "-62");
  // By i - 2 (-2 and -1 to the default), by i mod -1 (always 0), by i * 2^30
  // (0 every fourth round, 2^30, INT32_MIN, -2^30 to the default).
  EXPECT_EQ(result("on_case_sub").result, "-84");
  EXPECT_EQ(result("on_case_mod_minus_one").result, "66");
  EXPECT_EQ(result("on_case_wrap").result, "-51");
  EXPECT_EQ(result("on_case_inside").result, "-59");
  // Over six entries, two of them empty, and past them.
  EXPECT_EQ(result("on_case_wide").result, "-3963");
  EXPECT_NE(result("on_case_zero").errors.find("float exception"), std::string::npos);
  EXPECT_NE(result("on_case_overflow").errors.find("Symbol stack overflow"), std::string::npos);
  // Twice INT32_MIN (wrapped: 0), twice 1 + .. + 5, then 5 and 700 added.
  EXPECT_EQ(result("set_and_branch").result, "735");
  EXPECT_NE(result("set_overflow").errors.find("Symbol stack overflow"), std::string::npos);
  const Outcome bodies = result("case_bodies");
  EXPECT_NE(bodies.errors.find("float exception"), std::string::npos);
  EXPECT_GE(bodies.failed_at, 0);
  // The fused forms in a function's part of the copy, once it has run.
  Machine m;
  ASSERT_TRUE(m.load(fuse_loop_cases()));
  auto count = [&](const char* name, uint8_t op) -> long {
    int position = 0;
    while (std::string(kCases[position].name) != name) ++position;
    m.call(position);
    const uint8_t* copy = exec_dispatch_copy(m.object()->object);
    if (copy == nullptr) return -1;
    const uint32_t from = static_cast<uint32_t>(m.object()->funtab[position].code - m.object()->code);
    const uint32_t to = position + 1 < m.object()->nfun
                            ? static_cast<uint32_t>(m.object()->funtab[position + 1].code - m.object()->code)
                            : m.object()->code_size;
    return std::count(copy + from, copy + to, op);
  };
  // Each WHILE loop's last step runs with its branch back and its test:
  // those of i < a bound with the known exit test i >= the bound.
  EXPECT_EQ(count("while_loops", FZ_WBVCB), 2);
  EXPECT_EQ(count("while_loops", FZ_XBVCB), 0);
  EXPECT_EQ(count("while_loops", FZ_XBCB), 1);
  // Each FOR loop's negative step runs with its test, to a constant or a
  // variable.
  EXPECT_EQ(count("down_loops", FZ_NFK), 3);
  EXPECT_EQ(count("down_loops", FZ_NFV), 3);
  EXPECT_EQ(count("up_loops", FZ_PFK), 3);
  EXPECT_EQ(count("up_loops", FZ_PFV), 3);
  // Each ON CASE's selector and branch run with the table's lookup.
  EXPECT_EQ(count("on_case_expression", FZ_PVKSW), 1);
  EXPECT_EQ(count("on_case_wide", FZ_PVKSW), 1);
  for (const char* name : {"on_case_sub", "on_case_mod_minus_one", "on_case_wrap"})
    EXPECT_EQ(count(name, FZ_PVKSW), 1) << name;
  // Each case body's assignment runs fused, its break on its own.
  EXPECT_EQ(count("case_bodies", FZ_VKXK), 3);
  EXPECT_EQ(count("case_bodies", FZ_VKXM), 2);
  // Every v = k before a branch, whatever the target's kind (a FOR loop's
  // start, the others), and each case's set-up's.
  EXPECT_EQ(count("set_and_branch", FZ_VKMB), 5);
  for (const char* name : {"on_case_variable", "on_case_top", "on_case_inside"})
    EXPECT_EQ(count(name, FZ_BSW), 1) << name;
  EXPECT_EQ(count("on_case_double", FZ_PVKSW), 1);
  EXPECT_EQ(count("on_case_double", FZ_BSW), 1);
  EXPECT_EQ(count("on_case_inside", FZ_PVKSW), 0);
}

}  // namespace

}  // namespace exec_fuse_loops_test
