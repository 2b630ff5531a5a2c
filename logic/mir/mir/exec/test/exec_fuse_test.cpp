// Fused instructions: the pass marks the sequences it may fuse and leaves
// the code's bytes alone, and every program of a table of arithmetic,
// compares, element reads and stores and the errors inside them gives the
// same results, errors, failing instruction and slice counts fused
// (ordinary loop), unfused (ordinary loop with fusing off) and in the debug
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

namespace exec_fuse_test {

using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

using exectest::u;
using namespace exec_fuse_run;

// ---- The table of programs -------------------------------------------------

// s = (s + i * 3) mod 1000003 for i = 1 .. 3000 (the benchmark's loop).
void int_loop(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 1);
  a.br(OP_F_BRA, "test");
  a.label("loop").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
  a.op(OP_TTX_ADD, {u(v.s)}).op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
  loop_end(a, v.i, OP_PUSHINT, 3000, "loop", "test");
  a.op(OP_PUSH_B, {u(v.s)});
}

// 3 rounds of arr(i, j) = i * j + r over 6 x 6, then s = s + arr(i, j).
void array2d(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.r, 1);
  a.label("round");
  set(a, v.i, 1);
  a.label("fill_i");
  set(a, v.j, 1);
  a.label("fill_j").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH, {u(v.j)}).op(OP_POFF, {u(v.arr)});
  a.op(OP_TXY_MUL, {u(v.i), u(v.j)}).op(OP_TTX_ADD, {u(v.r)}).op(OP_MOVE);
  loop_end(a, v.j, OP_PUSHBYTE, 6, "fill_j", "fill_j_test");
  loop_end(a, v.i, OP_PUSHBYTE, 6, "fill_i", "fill_i_test");
  set(a, v.i, 1);
  a.label("sum_i");
  set(a, v.j, 1);
  a.label("sum_j").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
  a.op(OP_POFF, {u(v.arr)}).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
  // The element's value mod 7, added again (a pointer on the top).
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
  a.op(OP_PUSHBYTE, {7}).op(OP_MOD).op(OP_MOVE).op(OP_XXY_ADD, {u(v.s), u(v.t)});
  // arr(i, j) = arr(i, j) + r: the element is the target.
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)}).op(OP_TTX_ADD, {u(v.r)}).op(OP_MOVE);
  loop_end(a, v.j, OP_PUSHBYTE, 6, "sum_j", "sum_j_test");
  loop_end(a, v.i, OP_PUSHBYTE, 6, "sum_i", "sum_i_test");
  loop_end(a, v.r, OP_PUSHBYTE, 3, "round", "round_test");
  a.op(OP_PUSH_B, {u(v.s)});
}

// For i = 1 .. 11: i rel 5 (long form) and i rel 7 (F_ form) decide what is
// added; the loop itself ends with B_CBLT. The relation is the caller's.
template <uint8_t Rel>
void relation(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 0);
  a.label("top").op(OP_X_INCR, {u(v.i)});
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {5}).br(Rel, "a").op(OP_XXY_ADD, {u(v.s), u(v.i)});
  a.label("a").op(OP_PUSH, {u(v.i)}).op(OP_PUSHINT, {7}).br(static_cast<uint8_t>(Rel - OP_CBGT + OP_F_CBGT), "b");
  a.op(OP_XXY_ADD, {u(v.s), u(v.s)});
  a.label("b").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHLONG, {12}).br(OP_B_CBLT, "top");
  // And once B_ with the relation: i (12) rel 12 runs the block below twice
  // at most, counted in i.
  a.label("again").op(OP_X_INCR, {u(v.s)});
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHLONG, {0x7FFFFFF0}).op(OP_PUSHBYTE, {0}).op(OP_MUL).op(OP_POP).op(OP_POP);
  a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {14}).br(static_cast<uint8_t>(Rel - OP_CBGT + OP_B_CBGT), "again");
  a.op(OP_PUSH_B, {u(v.s)});
}

// The relation between pairs at the ends of the LONG range and around 0,
// as two variables and as a variable and a constant, in the long and the F_
// form: s doubles before each test and gains 1 where it does not branch.
template <uint8_t Rel>
void relation_extremes(Asm& a, const Vars& v) {
  const uint32_t pairs[][2] = {{0x80000000, 0x7FFFFFFF}, {0x7FFFFFFF, 0x80000000}, {0x80000000, 0x80000000},
                               {0x7FFFFFFF, 0x7FFFFFFF}, {0xFFFFFFFF, 0},          {0, 0xFFFFFFFF}};
  set(a, v.s, 0);
  int k = 0;
  for (const auto& pair : pairs) {
    set(a, v.x, pair[0]);
    set(a, v.z, pair[1]);
    for (int form = 0; form < 4; ++form, ++k) {
      const std::string skip = "skip" + std::to_string(k);
      const uint8_t op = form % 2 == 0 ? Rel : static_cast<uint8_t>(Rel - OP_CBGT + OP_F_CBGT);
      a.op(OP_XXY_ADD, {u(v.s), u(v.s)}).op(OP_PUSH_B, {u(v.x)});
      if (form < 2)
        a.op(OP_PUSH_B, {u(v.z)});
      else
        a.op(OP_PUSHLONG, {pair[1]});
      a.br(op, skip).op(OP_X_INCR, {u(v.s)}).label(skip);
    }
  }
  a.op(OP_PUSH_B, {u(v.s)});
}

// Results that wrap, INT_MIN / -1 and mod -1, a constant pushed after
// something that is not a variable.
void wraps(Asm& a, const Vars& v) {
  set(a, v.x, 0x7FFFFFFF);
  set(a, v.s, 0);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_MOVE);  // INT_MIN
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH, {u(v.x)}).op(OP_PUSHLONG, {65536}).op(OP_MUL).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.r)}).op(OP_TXY_ADD, {u(v.s), u(v.s)}).op(OP_PUSHLONG, {0xFFFFFFFF}).op(OP_DIV).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_TXY_ADD, {u(v.x), u(v.x)}).op(OP_PUSHLONG, {0xFFFFFFFF}).op(OP_MOD).op(OP_MOVE);
  set(a, v.z, 0xFFFFFFFF);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_DIV, {u(v.z)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_TTX_DIV, {u(v.z)}).op(OP_PUSHBYTE, {7}).op(OP_ADD);
  a.op(OP_MOVE).op(OP_X_INCR, {u(v.x)}).op(OP_X_DECR, {u(v.s)});
  // s + t + r + j + i
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.t)}).op(OP_TTX_SUB, {u(v.r)}).op(OP_TTX_ADD, {u(v.j)});
  a.op(OP_TTX_MUL, {u(v.i)});
}

// Each form with a constant (P2VK, KOP, KOPM, TKM, PVK, VKXM) dividing
// INT_MIN by -1: the fused forms keep no operation for a constant -1 (nor
// 0), so that the instructions' own handlers run it; the sum on the top.
void constant_divisors(Asm& a, const Vars& v) {
  constexpr uint32_t kMinusOne = 0xFFFFFFFF;
  set(a, v.x, 0x80000000);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHLONG, {kMinusOne}).op(OP_DIV).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {3}).op(OP_ADD);
  a.op(OP_PUSHLONG, {kMinusOne}).op(OP_DIV).op(OP_PUSHLONG, {kMinusOne}).op(OP_MOD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.r)}).op(OP_PUSH_B, {u(v.x)}).op(OP_TTX_ADD, {u(v.s)}).op(OP_PUSHLONG, {kMinusOne});
  a.op(OP_DIV).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHLONG, {kMinusOne}).op(OP_MOD);
  a.op(OP_TTX_ADD, {u(v.r)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHLONG, {kMinusOne}).op(OP_DIV).op(OP_TTX_ADD, {u(v.s)}).op(OP_TTX_ADD, {u(v.t)});
  a.op(OP_TTX_ADD, {u(v.r)}).op(OP_TTX_ADD, {u(v.j)});
}

// Every operation by a constant on the ends of the LONG range: as the
// first operation of an assignment with a variable (VKXM), of one with a
// second constant (VKXK), and pushed on its own. s takes every result in a
// way that no later step can cancel (times 31, plus).
void constant_ops_extremes(Asm& a, const Vars& v) {
  const uint32_t values[] = {0x80000000, 0x7FFFFFFF, 0xFFFFFFF9};
  const uint32_t constants[] = {7, 0xFFFFFFFE, 0x80000000};
  const uint8_t ops[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD};
  set(a, v.s, 0);
  for (uint32_t x : values) {
    set(a, v.x, x);
    for (uint32_t k : constants) {
      for (uint8_t op : ops) {
        a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHLONG, {k}).op(op).op(OP_TTX_ADD, {u(v.s)});
        a.op(OP_MOVE);
        a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {31}).op(OP_MUL).op(OP_TTX_ADD, {u(v.x)});
        a.op(OP_MOVE);
        a.op(OP_PUSH_B, {u(v.r)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHLONG, {k}).op(op).op(OP_TTX_SUB, {u(v.x)});
        a.op(OP_PUSHBYTE, {3}).op(op).op(OP_MOVE).op(OP_XXY_ADD, {u(v.s), u(v.r)});
        a.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHLONG, {k}).op(op).op(OP_TTX_ADD, {u(v.s)}).op(OP_POP);
      }
    }
  }
  a.op(OP_PUSH_B, {u(v.s)});
}

// Operands and targets that are no plain LONG: a double, a text.
void kinds(Asm& a, const Vars& v) {
  set(a, v.i, 3);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_TXY_MUL, {u(v.i), u(v.i)}).op(OP_PUSHBYTE, {2}).op(OP_DIV).op(OP_MOVE);  // 4
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2}).op(OP_MUL).op(OP_MOVE);            // 8
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {9}).br(OP_F_CBEQ, "equal");
  a.op(OP_PUSHBYTE, {1}).br(OP_F_BRA, "done");
  a.label("equal").op(OP_PUSHBYTE, {2});
  a.label("done").op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.i)}).op(OP_TTX_MUL, {u(v.i)}).op(OP_MOVE);  // text = 9
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.text)}).op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_TXY_MUL, {u(v.i), u(v.i)}).op(OP_TTX_ADD, {u(v.i)}).op(OP_MOVE);  // 12
  a.op(OP_X_INCR, {u(v.d)}).op(OP_X_DECR, {u(v.text)});                                              // 13, 8
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.t)}).op(OP_PUSH_B, {u(v.d)}).op(OP_ADD).op(OP_TTX_ADD, {u(v.text)});
}

// Elements of a 1-D array as places and as values: vec(j) = (j * 5) mod 6 +
// 1 and arr(i, j) = i + j written; then for i = 1 .. 6, j = 1 .. 8 the
// pairs vec(j) < vec(i) and arr(i, i) >= vec(j) counted (elements
// compared), s = s + arr(vec(j), i) (an element as an index), s = vec(j) *
// 3 + s (an operation behind a constant), t = vec(j) * i (TTX_op) added,
// and vec(j) = vec(j) (a place and a value); 1662 in Python.
void elements1d(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.j, 1);
  a.label("fill").op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {5});
  a.op(OP_MUL).op(OP_PUSHBYTE, {6}).op(OP_MOD).op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_MOVE);
  loop_end(a, v.j, OP_PUSHBYTE, 8, "fill", "fill_test");
  set(a, v.i, 1);
  a.label("rows");
  set(a, v.j, 1);
  a.label("cells").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
  a.op(OP_TXY_ADD, {u(v.i), u(v.j)}).op(OP_MOVE);
  loop_end(a, v.j, OP_PUSHBYTE, 6, "cells", "cells_test");
  loop_end(a, v.i, OP_PUSHBYTE, 6, "rows", "rows_test");
  set(a, v.i, 1);
  a.label("outer");
  set(a, v.j, 1);
  a.label("inner").op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH, {u(v.i)}).op(OP_POFF, {u(v.vec)});
  a.br(OP_F_CBGE, "not_less").op(OP_X_INCR, {u(v.s)});
  // arr(i + 0, i) >= vec(j): the same form with a 2-D array.
  a.label("not_less").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {0}).op(OP_ADD).op(OP_PUSH_B, {u(v.i)});
  a.op(OP_POFF, {u(v.arr)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).br(OP_F_CBLT, "smaller");
  a.op(OP_X_INCR, {u(v.s)});
  a.label("smaller").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)});
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_POFF, {u(v.arr)}).op(OP_ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
  a.op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_TTX_MUL, {u(v.i)}).op(OP_MOVE);
  a.op(OP_XXY_ADD, {u(v.s), u(v.t)});
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_MOVE);
  loop_end(a, v.j, OP_PUSHBYTE, 8, "inner", "inner_test");
  loop_end(a, v.i, OP_PUSHBYTE, 6, "outer", "outer_test");
  a.op(OP_PUSH_B, {u(v.s)});
}
// Elements of a DOUBLE array as values: da(i, j) = i / j, then for every
// cell the pairs da(j, i) < da(i, j) counted and d = da(i, j) * i + d; s + d
// (237.95 in Python).
void double_elements(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 1);
  a.label("rows");
  set(a, v.j, 1);
  a.label("cells").op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.i)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.da)}).op(OP_PUSH_B, {u(v.d)});
  a.op(OP_TTX_DIV, {u(v.j)}).op(OP_MOVE);
  loop_end(a, v.j, OP_PUSHBYTE, 6, "cells", "cells_test");
  loop_end(a, v.i, OP_PUSHBYTE, 6, "rows", "rows_test");
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  set(a, v.i, 1);
  a.label("outer");
  set(a, v.j, 1);
  a.label("inner").op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.i)}).op(OP_POFF, {u(v.da)});
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.da)});
  a.br(OP_F_CBGE, "not_less").op(OP_X_INCR, {u(v.s)});
  a.label("not_less").op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.da)});
  a.op(OP_TTX_MUL, {u(v.i)}).op(OP_TTX_ADD, {u(v.d)}).op(OP_MOVE);
  loop_end(a, v.j, OP_PUSHBYTE, 6, "inner", "inner_test");
  loop_end(a, v.i, OP_PUSHBYTE, 6, "outer", "outer_test");
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_TTX_ADD, {u(v.s)});
}
// A 1-D element compared with an index outside 1 .. 8 (0, 9, INT_MIN), the
// second of the two elements or (First) the first: the run-time error of
// its POFF.
template <uint32_t Index, bool First = false>
void element1d_bound(Asm& a, const Vars& v) {
  set(a, v.i, Index);
  set(a, v.j, 1);
  const int first = First ? v.i : v.j, second = First ? v.j : v.i;
  a.op(OP_PUSH_B, {u(first)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(second)}).op(OP_POFF, {u(v.vec)});
  a.br(OP_F_CBGE, "skip").op(OP_X_INCR, {u(v.s)});
  a.label("skip").op(OP_PUSH_B, {u(v.s)});
}
// An element of vec as an index of arr outside its bounds (vec(8) = 7).
void element1d_index_out_of_range(Asm& a, const Vars& v) {
  set(a, v.j, 8);
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSHBYTE, {7}).op(OP_MOVE);
  set(a, v.s, 0);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)});
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)}).op(OP_ADD).op(OP_MOVE);
}

// Run-time errors inside sequences.
void divide_by_zero(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  a.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {0}).op(OP_DIV);
}
void mod_zero_into(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_TXY_ADD, {u(v.x), u(v.x)}).op(OP_PUSHINT, {0}).op(OP_MOD).op(OP_MOVE);
}
void divide_by_zero_variable(Asm& a, const Vars& v) {
  set(a, v.z, 0);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.x)}).op(OP_TTX_DIV, {u(v.z)}).op(OP_MOVE);
}
void index_out_of_range(Asm& a, const Vars& v) {
  set(a, v.i, 2);
  set(a, v.j, 7);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
}
// Each round leaves a slot on the stack until it overflows.
void overflow_push(Asm& a, const Vars& v) {
  a.label("top").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).br(OP_B_BRA, "top");
}
void overflow_compare(Asm& a, const Vars& v) {
  set(a, v.i, 1);
  a.label("top").op(OP_PUSHBYTE, {1}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {0}).br(OP_B_CBGE, "top");
}
void overflow_element(Asm& a, const Vars& v) {
  set(a, v.i, 1);
  set(a, v.j, 1);
  a.label("top").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)}).br(OP_B_BRA, "top");
}
void pushed_mod_zero(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {0}).op(OP_MOD).op(OP_MOVE);
}
void top_op_then_divide_by_zero(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.x)}).op(OP_TTX_ADD, {u(v.x)}).op(OP_PUSHBYTE, {0}).op(OP_DIV);
  a.op(OP_MOVE);
}
void three_variables_divide_by_zero(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  set(a, v.z, 0);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_TXY_DIV, {u(v.x), u(v.z)}).op(OP_TTX_ADD, {u(v.x)}).op(OP_MOVE);
}
void element_out_of_range(Asm& a, const Vars& v) {
  set(a, v.i, 7);
  set(a, v.j, 1);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
  a.op(OP_TTX_ADD, {u(v.x)}).op(OP_MOVE);
}
void element_into_element_out_of_range(Asm& a, const Vars& v) {
  set(a, v.i, 2);
  set(a, v.j, 1);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
  a.op(OP_X_INCR, {u(v.j)}).op(OP_X_DECR, {u(v.i)}).op(OP_TXY_MUL, {u(v.j), u(v.j)}).op(OP_TXY_MUL, {u(v.j), u(v.j)});
  a.op(OP_TTX_MUL, {u(v.j)}).op(OP_POP).op(OP_POP);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH, {u(v.j)}).op(OP_POFF, {u(v.arr)}).op(OP_TTX_ADD, {u(v.r)}).op(OP_MOVE);
  a.op(OP_X_DECR, {u(v.i)});
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH, {u(v.j)}).op(OP_POFF, {u(v.arr)});
  a.op(OP_TTX_ADD, {u(v.r)}).op(OP_MOVE);
}
void element_store_out_of_range(Asm& a, const Vars& v) {
  set(a, v.i, 7);
  set(a, v.j, 1);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
  a.op(OP_TXY_MUL, {u(v.x), u(v.x)}).op(OP_TTX_ADD, {u(v.x)}).op(OP_MOVE);
}
void element_store_divide_by_zero(Asm& a, const Vars& v) {
  set(a, v.i, 1);
  set(a, v.j, 1);
  set(a, v.z, 0);
  a.op(OP_PUSH, {u(v.i)}).op(OP_PUSH, {u(v.j)}).op(OP_POFF, {u(v.arr)});
  a.op(OP_TXY_MUL, {u(v.x), u(v.x)}).op(OP_TTX_DIV, {u(v.z)}).op(OP_MOVE);
}
void overflow_two(Asm& a, const Vars& v) {
  a.label("top").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
  a.br(OP_B_BRA, "top");
}
// A branch into the middle of what would be a sequence.
void into_the_middle(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.i, 0);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).br(OP_F_BRA, "mid");
  a.label("top").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)});
  a.label("mid").op(OP_PUSHBYTE, {3}).op(OP_ADD).op(OP_MOVE);
  a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {40}).br(OP_B_CBLT, "top");
  a.op(OP_PUSH_B, {u(v.s)});
}

// v1 = ((v2 op1 k1) op2 X) op3 k2 in every operand form: variables by byte
// and by 16-bit number (one above 255), constants of each width, every
// operation at each place, results that wrap, a constant -1 (the general
// path divides); the sum of all, each term taken mod 1000.
void expressions(Asm& a, const Vars& v) {
  const uint8_t ops[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD};
  const struct {
    uint8_t push;
    uint32_t value;
  } consts[] = {{OP_PUSHBYTE, 7}, {OP_PUSHINT, 40000}, {OP_PUSHLONG, 0x7FFFFFF1}, {OP_PUSHLONG, 0xFFFFFFFF}};
  set(a, v.s, 0);
  set(a, v.x, 123457);
  set_w(a, v.h, 9);
  int n = 0;
  for (int w1 = 0; w1 < 2; ++w1)
    for (int w2 = 0; w2 < 2; ++w2)
      for (int c1 = 0; c1 < 4; ++c1)
        for (int c2 = 0; c2 < 4; ++c2) {
          const int target = w1 ? v.h : v.t, source = w2 ? v.h : v.x, x = (n % 3 == 0) ? v.h : v.x;
          if (w1) a.op(OP_PUSH, {u(target)});
          else a.op(OP_PUSH_B, {u(target)});
          if (w2) a.op(OP_PUSH, {u(source)});
          else a.op(OP_PUSH_B, {u(source)});
          a.op(consts[c1].push, {consts[c1].value}).op(ops[n % 5]);
          a.op(static_cast<uint8_t>(OP_TTX_ADD + (n / 5) % 5), {u(x)});
          a.op(consts[c2].push, {consts[c2].value}).op(ops[(n / 2 + 3) % 5]).op(OP_MOVE);
          // s = s + target mod 1000; h back to 9 when it was the target
          a.op(OP_PUSH_B, {u(v.r)}).op(OP_PUSH, {u(target)}).op(OP_PUSHINT, {1000}).op(OP_MOD).op(OP_MOVE);
          a.op(OP_XXY_ADD, {u(v.s), u(v.r)});
          if (w1) set_w(a, v.h, 9);
          ++n;
        }
  a.op(OP_PUSH_B, {u(v.s)});
}

// v1 = (v2 op1 k1) op2 X in every operand form, then errors at each
// operation and operands of other kinds: a double source, X and target, a
// text target, a remainder by an X of 0, a constant 0.
void short_expressions(Asm& a, const Vars& v) {
  const uint8_t ops[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD};
  const struct {
    uint8_t push;
    uint32_t value;
  } consts[] = {{OP_PUSHBYTE, 7}, {OP_PUSHINT, 40000}, {OP_PUSHLONG, 0x7FFFFFF1}, {OP_PUSHLONG, 0xFFFFFFFF}};
  set(a, v.s, 0);
  set(a, v.x, 123457);
  set_w(a, v.h, 9);
  for (int n = 0; n < 40; ++n) {
    const int target = n % 2 ? v.h : v.t, source = n % 4 >= 2 ? v.h : v.x, x = (n % 3 == 0) ? v.h : v.x;
    a.op(n % 2 ? OP_PUSH : OP_PUSH_B, {u(target)}).op(n % 4 >= 2 ? OP_PUSH : OP_PUSH_B, {u(source)});
    a.op(consts[n % 4].push, {consts[n % 4].value}).op(ops[n % 5]);
    a.op(static_cast<uint8_t>(OP_TTX_ADD + (n / 5) % 5), {u(x)}).op(OP_MOVE);
    a.op(OP_PUSH_B, {u(v.r)}).op(OP_PUSH, {u(target)}).op(OP_PUSHINT, {1000}).op(OP_MOD).op(OP_MOVE);
    a.op(OP_XXY_ADD, {u(v.s), u(v.r)});
    if (n % 2) set_w(a, v.h, 9);
  }
  set(a, v.i, 2);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2}).op(OP_ADD).op(OP_TTX_ADD, {u(v.x)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.r)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {2}).op(OP_ADD).op(OP_TTX_ADD, {u(v.d)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_TTX_SUB, {u(v.i)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_TTX_ADD, {u(v.i)});
  a.op(OP_MOVE);
  a.op(OP_XXY_ADD, {u(v.s), u(v.t)}).op(OP_XXY_ADD, {u(v.s), u(v.r)});
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.d)}).op(OP_TTX_ADD, {u(v.text)}).op(OP_POP);
  set(a, v.z, 0);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {7}).op(OP_MOD).op(OP_TTX_MOD, {u(v.z)});
  a.op(OP_MOVE);
}
void short_expression_divide_by_zero(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  a.op(OP_PUSH, {u(v.h)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHINT, {0}).op(OP_DIV).op(OP_TTX_ADD, {u(v.x)}).op(OP_MOVE);
}

// Errors at each operation of the sequence, and operands of other kinds.
void expression_divide_by_zero_first(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {0}).op(OP_DIV);
  a.op(OP_TTX_ADD, {u(v.x)}).op(OP_PUSHBYTE, {3}).op(OP_ADD).op(OP_MOVE);
}
void expression_divide_by_zero_variable(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  set(a, v.z, 0);
  a.op(OP_PUSH, {u(v.h)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHINT, {2}).op(OP_MUL);
  a.op(OP_TTX_MOD, {u(v.z)}).op(OP_PUSHBYTE, {3}).op(OP_ADD).op(OP_MOVE);
}
void expression_divide_by_zero_last(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH, {u(v.x)}).op(OP_PUSHLONG, {2}).op(OP_MUL);
  a.op(OP_TTX_ADD, {u(v.x)}).op(OP_PUSHLONG, {0}).op(OP_MOD).op(OP_MOVE);
}
void expression_kinds(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  set(a, v.i, 2);
  // a double source, a double X, a double target, a text target
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2}).op(OP_ADD);
  a.op(OP_TTX_ADD, {u(v.x)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_MOVE);  // 21
  a.op(OP_PUSH_B, {u(v.r)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {2}).op(OP_ADD);
  a.op(OP_TTX_ADD, {u(v.d)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_MOVE);  // 21
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {2}).op(OP_ADD);
  a.op(OP_TTX_ADD, {u(v.i)}).op(OP_PUSHBYTE, {4}).op(OP_DIV).op(OP_MOVE);  // 2
  a.op(OP_PUSH_B, {u(v.text)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {2}).op(OP_ADD);
  a.op(OP_TTX_ADD, {u(v.i)}).op(OP_PUSHBYTE, {4}).op(OP_MUL).op(OP_MOVE);  // "36"
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.t)}).op(OP_TTX_ADD, {u(v.r)}).op(OP_TTX_ADD, {u(v.d)});
  a.op(OP_TTX_ADD, {u(v.text)});
}
// Branches into the sequence (at its second operation and at its second
// constant), and out of the loop from before it.
void expression_entered_inside(Asm& a, const Vars& v) {
  set(a, v.s, 1);
  set(a, v.i, 0);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {5}).br(OP_F_BRA, "second");
  a.label("top").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
  a.label("second").op(OP_TTX_ADD, {u(v.s)});
  a.label("constant").op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
  a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {30}).br(OP_B_CBLT, "top");
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {60}).br(OP_F_CBGE, "out");
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.i)}).op(OP_X_INCR, {u(v.i)});
  a.br(OP_B_BRA, "constant");
  a.label("out").op(OP_PUSH_B, {u(v.s)});
}

template <int Bad>
void elements3d(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.x, 1);
  a.label("planes");
  j_loop(a, v.i, 1, 4, [&v](Asm& b) {
    j_loop(b, v.j, 1, 5, [&v](Asm& c) {
      c.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.cube)});
      c.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {100}).op(OP_MUL).op(OP_TXY_MUL, {u(v.i), u(v.j)}).op(OP_ADD);
      c.op(OP_MOVE);
    });
  });
  loop_end(a, v.x, OP_PUSHBYTE, 3, "planes", "planes_test");
  set(a, v.x, 1);
  a.label("sums");
  j_loop(a, v.i, 1, 4, [&v](Asm& b) {
    j_loop(b, v.j, 1, 5, [&v](Asm& c) {
      c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.i)});
      c.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.cube)}).op(OP_ADD).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_PUSH_B, {u(v.s)}).op(OP_POP).op(OP_POP);
    });
  });
  loop_end(a, v.x, OP_PUSHBYTE, 3, "sums", "sums_test");
  // x is 4 now: the first index out of range; i and j at their ends.
  set(a, v.i, Bad == 1 ? 5 : 4);
  set(a, v.j, Bad == 0 ? 6 : 5);
  if (Bad != 2) set(a, v.x, 3);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
  a.op(OP_POFF, {u(v.cube)}).op(OP_ADD);
}

// Elements of cube (3 x 4 x 5) as the 3-D twin reads them: cube(x, i, j) =
// (37x + 11i + 5j) mod 17 and arr(i, j) = 10i + j; then over x 1..2, i
// 1..3, j 1..4 each neighbour one on (TX_INCR as the first, middle and last
// index) compared with the cell, the larger added to s as s = cube(..) op s
// (the target pushed before the indices), z = cube(x, i, j) * x, the cell
// one back (TX_DECR of t = x + 1), h and arr(i, j) behind an index one on
// (a 2-D element behind a pushed first index), x and vec(j + 1) (another
// rank: the instructions alone; vec(j) = 3j) and d = cube(x, i, j) + d
// into a DOUBLE.
// Bad: 0 to 2 a TX_INCR past the end of the last, middle or first index,
// 3 a TX_DECR to 0, 4 and 5 s = cube(..) + s with the first index past its
// end and the last at 0; 6 none.
template <int Bad>
void neighbours3d(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.x, 1);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.label("fill");
  j_loop(a, v.i, 1, 4, [&v](Asm& b) {
    j_loop(b, v.j, 1, 5, [&v](Asm& c) {
      c.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.cube)});
      c.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {37}).op(OP_MUL).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {11});
      c.op(OP_MUL).op(OP_ADD).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {5}).op(OP_MUL).op(OP_ADD);
      c.op(OP_PUSHBYTE, {17}).op(OP_MOD).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)}).op(OP_PUSH_B, {u(v.i)});
      c.op(OP_PUSHBYTE, {10}).op(OP_MUL).op(OP_TTX_ADD, {u(v.j)}).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.x)}).op(OP_TTX_MUL, {u(v.j)}).op(OP_MOVE);
    });
  });
  loop_end(a, v.x, OP_PUSHBYTE, 3, "fill", "fill_test");
  set(a, v.x, 1);
  a.label("sums");
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_TX_INCR, {u(v.x)}).op(OP_MOVE);
  set(a, v.i, 1);
  a.label("rows");
  {
    j_loop(a, v.j, 1, 4, [&v](Asm& c) {
      const uint8_t ops[] = {OP_TTX_ADD, OP_TTX_SUB, OP_TTX_ADD};
      for (int k = 0; k < 3; ++k) {
        const std::string skip = "n3d" + std::to_string(k) + "_" + std::to_string(Bad);
        for (int d = 0; d < 3; ++d) {
          const int var = d == 0 ? v.x : d == 1 ? v.i : v.j;
          if (d == 2 - k) c.op(OP_TX_INCR, {u(var)});
          else c.op(OP_PUSH_B, {u(var)});
        }
        c.op(OP_POFF, {u(v.cube)});
        c.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.cube)});
        c.br(OP_F_CBLE, skip);
        c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
        c.op(OP_POFF, {u(v.cube)}).op(ops[k], {u(v.s)}).op(OP_MOVE).label(skip);
      }
      c.op(OP_PUSH_B, {u(v.z)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
      c.op(OP_POFF, {u(v.cube)}).op(OP_TTX_MUL, {u(v.x)}).op(OP_MOVE).op(OP_XXY_ADD, {u(v.s), u(v.z)});
      c.op(OP_PUSH_B, {u(v.s)}).op(OP_TX_DECR, {u(v.t)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
      c.op(OP_POFF, {u(v.cube)}).op(OP_TTX_MUL, {u(v.s)}).op(OP_PUSHINT, {10007}).op(OP_MOD).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.x)}).op(OP_TX_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
      c.op(OP_POFF, {u(v.arr)}).op(OP_ADD).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.s)}).op(OP_TX_INCR, {u(v.x)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
      c.op(OP_POFF, {u(v.arr)}).op(OP_SUB).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.x)}).op(OP_TX_INCR, {u(v.j)}).op(OP_POFF, {u(v.vec)});
      c.op(OP_ADD).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
      c.op(OP_POFF, {u(v.cube)}).op(OP_TTX_ADD, {u(v.d)}).op(OP_MOVE);
    });
  }
  // The rows' and planes' loops end in long branches: their bodies are long.
  a.op(OP_X_INCR, {u(v.i)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).br(OP_CBLE, "rows");
  a.op(OP_X_INCR, {u(v.x)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSHBYTE, {2}).br(OP_CBLE, "sums");
  // x is 3 now: the last plane; i and j the last of their extents.
  set(a, v.i, 4);
  set(a, v.j, Bad == 3 ? 1 : Bad == 5 ? 0 : 5);
  if (Bad == 1 || Bad == 2) set(a, v.j, 4);
  if (Bad == 2) set(a, v.i, 3);
  if (Bad == 4) set(a, v.x, 4);
  if (Bad <= 3) {
    a.op(OP_PUSH_B, {u(v.s)});
    for (int d = 0; d < 3; ++d) {
      const int var = d == 0 ? v.x : d == 1 ? v.i : v.j;
      if (d == 2 - Bad) a.op(OP_TX_INCR, {u(var)});
      else if (Bad == 3 && d == 2) a.op(OP_TX_DECR, {u(var)});
      else a.op(OP_PUSH_B, {u(var)});
    }
    a.op(OP_POFF, {u(v.cube)}).op(OP_ADD);
  } else {
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
    a.op(OP_POFF, {u(v.cube)}).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.d)}).op(OP_TO_LONG);
  }
}

// The top op an element of a 2-D array, then op X and assigned (one
// dispatch fused each), by every operation: arr(i, j) = 7i - 3j and da(i,
// j) = i / j, at the first and last index of each dimension and inside
// (the last element at the end),
// below them a LONG constant, a DOUBLE, a pointer to vec(j) and a string
// (NOPs keep the pushes of the top apart from the read); the results added
// to s, d or x, assigned to them, to vec(j) and to the string; and x op
// vec(j) (one dimension: the element read alone). Bad: 1 a LONG
// division by an element 0, 2 a DOUBLE overflow (2^512 * 2^512), 3 the first
// index 0, 4 the last past its end, 5 a DOUBLE division by an element 0.0;
// with every operand a DOUBLE held, 6 d = (d + da(6, 6)) * d overflowing
// ((2^512 + 2^512) * 2^512), and d = (da(i, j) op da(j, i)) op2 d with 7 op2
// dividing by d = 0.0, 8 op dividing by an element 0.0, 9 op overflowing
// (2^512 * 2^512); 0 none.
template <int Bad>
void element_ops(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.x, 5);
  set(a, v.i, 1);
  a.label("rows");
  set(a, v.j, 1);
  a.label("cells").op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)}).op(OP_PUSH_B, {u(v.i)});
  a.op(OP_PUSHBYTE, {7}).op(OP_MUL).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_SUB).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.i)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.da)}).op(OP_PUSH_B, {u(v.d)});
  a.op(OP_TTX_DIV, {u(v.j)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.j)}).op(OP_MOVE);
  loop_end(a, v.j, OP_PUSHBYTE, 6, "cells", "cells_test");
  loop_end(a, v.i, OP_PUSHBYTE, 6, "rows", "rows_test");
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {3}).op(OP_MOVE);
  if (Bad == 1) a.op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {2}).op(OP_POFF, {u(v.arr)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  if (Bad == 5) a.op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {2}).op(OP_POFF, {u(v.da)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  const int corners[][2] = {{1, 6}, {6, 1}, {2, 2}};
  for (const auto& c : corners) {
    // The cases that fail run only the part up to their error.
    if ((Bad != 0 && Bad != 1 && Bad != 5) || (Bad != 0 && c[0] != 2)) continue;
    set(a, v.i, static_cast<uint32_t>(c[0]));
    set(a, v.j, static_cast<uint32_t>(c[1]));
    for (uint8_t op = OP_ADD; op <= OP_MOD; ++op) {
      for (int below = 0; below < 4; ++below) {
        for (int array : {v.arr, v.da}) {
          {
            const int tail = (op + below + (array == v.da)) % 2;
            // The target: the sum of its kind, vec(j) (a pointer to a LONG)
            // or, for ADD, the string.
            const int sum = array == v.arr && below != 1 ? v.s : v.d;
            const int target = (op + below) % 3;
            if (target == 1)
              a.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)});
            else
              a.op(OP_PUSH_B, {u(target == 2 && op == OP_ADD ? v.text : sum)});
            if (below == 0) a.op(OP_PUSHLONG, {1000003});
            if (below == 1) a.op(OP_PUSH_B, {u(v.d)}).op(OP_NOP);
            if (below == 2) a.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)});
            if (below == 3) a.op(OP_PUSH_B, {u(v.text)}).op(OP_NOP);
            a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(array)}).op(op);
            // Assigned in the same dispatch, or with a further operation
            // (the element op alone).
            if (tail == 1) a.op(OP_TTX_SUB, {u(v.x)});
            const uint8_t outer = tail == 0 && (op + below) % 2 ? OP_TTX_SUB : OP_TTX_ADD;
            a.op(outer, {u(tail == 1 ? v.d : sum)}).op(OP_MOVE);
          }
        }
      }
    }
    a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_SUB);
    a.op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
  }
  if (Bad == 2) {
    a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2}).op(OP_MOVE);
    for (int k = 0; k < 9; ++k) a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.d)}).op(OP_TTX_MUL, {u(v.d)}).op(OP_MOVE);
    a.op(OP_PUSHBYTE, {6}).op(OP_PUSHBYTE, {6}).op(OP_POFF, {u(v.da)}).op(OP_PUSH_B, {u(v.d)}).op(OP_MOVE);
  }
  if (Bad >= 6) {
    const bool huge = Bad == 6 || Bad == 9;
    a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {huge ? 2u : 0u}).op(OP_MOVE);
    if (huge)
      for (int k = 0; k < 9; ++k) a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.d)}).op(OP_TTX_MUL, {u(v.d)}).op(OP_MOVE);
    if (huge) a.op(OP_PUSHBYTE, {6}).op(OP_PUSHBYTE, {6}).op(OP_POFF, {u(v.da)}).op(OP_PUSH_B, {u(v.d)}).op(OP_MOVE);
    if (Bad == 8) a.op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {2}).op(OP_POFF, {u(v.da)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
    set(a, v.i, Bad == 8 ? 2 : 6);
    set(a, v.j, Bad == 8 ? 2 : 6);
    // The top pushed apart from the read (6), or read as a value by the
    // read that pushes the target (7, 8, 9).
    a.op(OP_PUSH_B, {u(v.d)});
    if (Bad == 6)
      a.op(OP_PUSH_B, {u(v.d)}).op(OP_NOP).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
    else
      a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.da)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.i)});
    a.op(OP_POFF, {u(v.da)});
    a.op(Bad == 6 ? OP_ADD : Bad == 8 ? OP_DIV : OP_MUL);
    a.op(Bad == 6 ? OP_TTX_MUL : Bad == 7 ? OP_TTX_DIV : OP_TTX_ADD, {u(v.d)}).op(OP_MOVE);
  }
  set(a, v.i, Bad == 3 ? 0 : 6);
  set(a, v.j, Bad == 4 ? 7 : 6);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_NOP).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.da)});
  a.op(OP_MUL).op(OP_TTX_ADD, {u(v.s)});
}

// A 2-D element followed by a further element of two pushed indices and
// the operation or test that takes them: the first is read as a value
// where the further array takes both indices (2-D: d = d + da(i, j) *
// da(j, i) and arr(i, j) < arr(j, i)), or the element as its first index
// (3-D: s = s + cube(arr(i, j), i, j)); behind an array of one dimension
// (arr(i, j) = x + vec(j), the ADD taking x and vec(j)) it stays the
// MOVE's target. Over every index of each array, first and last among
// them. Bad: 1 the first element's index 0, 2 the further element's first
// index past its end, 3 negative, 4 a DOUBLE index (1.5), 5 the element
// past the 3-D array's first extent as its index; 0 none.
template <int Bad>
void element_pairs(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.x, 2);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  // arr(i, j) = (i + j) mod 3 + 1, da(i, j) = i / j (of LONGs), vec(j) = j.
  j_loop(a, v.i, 1, 6, [&](Asm& b) {
    j_loop(b, v.j, 1, 6, [&](Asm& c) {
      c.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)}).op(OP_TXY_ADD, {u(v.i), u(v.j)});
      c.op(OP_PUSHBYTE, {3}).op(OP_MOD).op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.i)}).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.da)}).op(OP_PUSH_B, {u(v.t)});
      c.op(OP_TTX_DIV, {u(v.j)}).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.j)}).op(OP_MOVE);
    });
  });
  // cube(h, i, j) = 100h + 10i + j.
  j_loop(a, v.z, 1, 3, [&](Asm& b) {
    j_loop(b, v.i, 1, 4, [&](Asm& c) {
      j_loop(c, v.j, 1, 5, [&](Asm& e) {
        e.op(OP_PUSH_B, {u(v.z)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.cube)});
        e.op(OP_PUSH_B, {u(v.z)}).op(OP_PUSHBYTE, {100}).op(OP_MUL).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {10});
        e.op(OP_MUL).op(OP_ADD).op(OP_TTX_ADD, {u(v.j)}).op(OP_MOVE);
      });
    });
  });
  auto products = [&](Asm& c) {
    c.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.da)});
    c.op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.i)}).op(OP_POFF, {u(v.da)}).op(OP_MUL).op(OP_TTX_ADD, {u(v.d)});
    c.op(OP_MOVE);
  };
  static int tests = 0;
  auto compare = [&](Asm& c, int index) {
    const std::string skip = "pair_skip" + std::to_string(++tests);
    c.op(OP_XXY_ADD, {u(v.s), u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
    c.op(OP_PUSH_B, {u(index)}).op(OP_PUSH_B, {u(v.i)}).op(OP_POFF, {u(v.arr)}).br(OP_F_CBLT, skip);
    c.op(OP_X_INCR, {u(v.s)}).label(skip);
    c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
  };
  auto indexed = [&](Asm& c) {
    c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
    c.op(OP_POFF, {u(v.arr)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.cube)}).op(OP_ADD);
    c.op(OP_MOVE);
  };
  j_loop(a, v.i, 1, 6, [&](Asm& b) {
    j_loop(b, v.j, 1, 6, [&](Asm& c) {
      products(c);
      c.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.j)}).op(OP_MOVE);
      compare(c, v.t);
    });
  });
  j_loop(a, v.i, 1, 4, [&](Asm& b) { j_loop(b, v.j, 1, 5, indexed); });
  // arr(i, j) = x + vec(j), then s = s + arr(i, j) * i.
  j_loop(a, v.i, 1, 6, [&](Asm& b) {
    j_loop(b, v.j, 1, 6, [&](Asm& c) {
      c.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)}).op(OP_PUSH_B, {u(v.x)});
      c.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_ADD).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
      c.op(OP_TTX_MUL, {u(v.i)}).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
    });
  });
  if (Bad == 1) {
    set(a, v.i, 0);
    set(a, v.j, 1);
    products(a);
  }
  if (Bad == 2 || Bad == 3) {
    set(a, v.i, 3);
    set(a, v.j, 6);
    set(a, v.t, Bad == 2 ? 7 : static_cast<uint32_t>(-1));
    compare(a, v.t);
  }
  if (Bad == 4) {
    set(a, v.i, 2);
    set(a, v.j, 2);
    a.op(OP_PUSH_B, {u(v.r)}).op(OP_PUSH_B, {u(v.i)}).op(OP_MOVE);
    a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {3}).op(OP_MOVE);
    a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.d)}).op(OP_TTX_DIV, {u(v.r)}).op(OP_MOVE);
    compare(a, v.d);
  }
  if (Bad == 5) {
    set(a, v.i, 2);
    set(a, v.j, 3);
    a.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)}).op(OP_PUSHBYTE, {4}).op(OP_MOVE);
    indexed(a);
  }
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.d)}).op(OP_TO_LONG);
}

// Elements of a 1-D LONG array one on and one back from their index
// (TX_INCR, TX_DECR and POFF, as a(i + 1) and a(i - 1) compile): vec(i) =
// 3i, then over i 2..7 s = s + vec(i + 1) * vec(i - 1) (read as values)
// and vec(i - 1) = vec(i + 1) - i (a place), then reads behind the same
// pair that are no element of one dimension: arr(j, i - 1) of a 2-D array,
// text(i + 1) and text(i - 1) of a string compared, and vec(d + 1) of a
// DOUBLE d = 3. Bad: 1 vec(9), one past the end; 2 vec(0); 0 none.
template <int Bad>
void stepped_elements(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.j, 2);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {3}).op(OP_MOVE);
  j_loop(a, v.i, 1, 8, [&](Asm& b) {
    b.op(OP_PUSH_B, {u(v.i)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
    b.op(OP_MOVE);
  });
  static int tests = 0;
  j_loop(a, v.i, 2, 7, [&](Asm& b) {
    b.op(OP_PUSH_B, {u(v.s)}).op(OP_TX_INCR, {u(v.i)}).op(OP_POFF, {u(v.vec)}).op(OP_TX_DECR, {u(v.i)});
    b.op(OP_POFF, {u(v.vec)}).op(OP_MUL).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
    b.op(OP_TX_DECR, {u(v.i)}).op(OP_POFF, {u(v.vec)}).op(OP_TX_INCR, {u(v.i)}).op(OP_POFF, {u(v.vec)});
    b.op(OP_TTX_SUB, {u(v.i)}).op(OP_MOVE);
    b.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.j)}).op(OP_TX_DECR, {u(v.i)}).op(OP_POFF, {u(v.arr)});
    b.op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
    const std::string skip = "stepped_skip" + std::to_string(++tests);
    b.op(OP_TX_INCR, {u(v.i)}).op(OP_POFF, {u(v.text)});
    b.op(OP_TX_DECR, {u(v.i)}).op(OP_POFF, {u(v.text)}).br(OP_F_CBNE, skip);
    b.op(OP_X_INCR, {u(v.s)}).label(skip);
    b.op(OP_PUSH_B, {u(v.s)}).op(OP_TX_INCR, {u(v.d)}).op(OP_POFF, {u(v.vec)}).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
  });
  if (Bad != 0) {
    set(a, v.i, Bad == 1 ? 8 : 1);
    a.op(OP_PUSH_B, {u(v.s)}).op(Bad == 1 ? OP_TX_INCR : OP_TX_DECR, {u(v.i)}).op(OP_POFF, {u(v.vec)});
    a.op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
  }
  a.op(OP_PUSH_B, {u(v.s)});
}

// An element of a 1-D LONG array compared with a variable: every relation
// in the long, F_ and B_ forms over vec(1..8) against x = 3, then against
// a DOUBLE and a 2-D element whose first index is an expression (both run
// as the element read alone); s doubles and gains 1 where a test does not
// branch. With Out the last read is past the end.
template <bool Out>
void element_var_tests(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.x, 3);
  set(a, v.j, 1);
  a.label("fill").op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {3});
  a.op(OP_MOD).op(OP_PUSHBYTE, {2}).op(OP_ADD).op(OP_MOVE);
  loop_end(a, v.j, OP_PUSHBYTE, 8, "fill", "fill_test");
  set(a, v.j, 1);
  a.label("each");
  int n = 0;
  for (uint8_t first : {uint8_t{OP_CBGT}, uint8_t{OP_F_CBGT}, uint8_t{OP_B_CBGT}}) {
    for (int rel = 0; rel < 6; ++rel) {
      const std::string skip = "es" + std::to_string(++n), back = "eb" + std::to_string(n);
      const uint8_t op = static_cast<uint8_t>(first + rel);
      a.op(OP_XXY_ADD, {u(v.s), u(v.s)});
      if (first == OP_B_CBGT) a.br(OP_F_BRA, back + "t").label(back).br(OP_F_BRA, skip).label(back + "t");
      a.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(rel % 2 ? OP_PUSH : OP_PUSH_B, {u(v.x)});
      a.br(op, first == OP_B_CBGT ? back : skip).op(OP_X_INCR, {u(v.s)}).label(skip);
    }
  }
  a.op(OP_X_INCR, {u(v.j)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {8}).br(OP_CBLE, "each");
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {4}).op(OP_MOVE);
  set(a, v.j, 3);
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.d)}).br(OP_F_CBGE, "d_ge");
  a.op(OP_X_INCR, {u(v.s)}).label("d_ge");
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {0}).op(OP_ADD).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
  a.op(OP_PUSH_B, {u(v.x)}).br(OP_F_CBNE, "arr_ne").op(OP_X_INCR, {u(v.s)}).label("arr_ne");
  set(a, v.j, Out ? 9 : 8);
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.x)}).br(OP_F_CBEQ, "last");
  a.op(OP_X_INCR, {u(v.s)}).label("last").op(OP_PUSH_B, {u(v.s)});
}

// v = (X op Y) op k: every pair of operations, a constant divisor of 0 and
// -1 (the instructions' error), wrapping, a DOUBLE operand and a DOUBLE
// target (the general path); s sums the results. Zero divides by the
// variable z = 0 in the last statement.
template <bool Zero>
void xy_k_moves(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.x, 0x7FFFFFF0);
  set(a, v.z, Zero ? 0 : 7);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {3}).op(OP_MOVE);
  for (uint8_t op1 = OP_TXY_ADD; op1 <= OP_TXY_MOD; ++op1) {
    for (uint8_t op2 = OP_ADD; op2 <= OP_MOD; ++op2) {
      for (uint32_t k : {3u, 1000003u}) {
        a.op(OP_PUSH_B, {u(v.t)}).op(op1, {u(v.x), u(v.z)}).op(OP_PUSHLONG, {k}).op(op2).op(OP_MOVE);
        a.op(OP_XXY_ADD, {u(v.s), u(v.t)});
      }
    }
  }
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_TXY_MUL, {u(v.x), u(v.d)}).op(OP_PUSHBYTE, {5}).op(OP_MOD).op(OP_MOVE);
  a.op(OP_XXY_ADD, {u(v.s), u(v.t)});
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_TXY_ADD, {u(v.x), u(v.z)}).op(OP_PUSHBYTE, {5}).op(OP_SUB).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_TXY_DIV, {u(v.s), u(v.z)}).op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.t)}).op(OP_TTX_ADD, {u(v.d)}).op(OP_TO_LONG);
}
// The constant divisors 0 and -1 the fused form leaves to the instructions.
void xy_k_divide_by_zero(Asm& a, const Vars& v) {
  set(a, v.x, 5);
  set(a, v.z, 2);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_TXY_ADD, {u(v.x), u(v.z)}).op(OP_PUSHLONG, {0xFFFFFFFF}).op(OP_DIV).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_TXY_ADD, {u(v.x), u(v.z)}).op(OP_PUSHBYTE, {0}).op(OP_MOD).op(OP_MOVE);
}

// Elements assigned to variables: x = vec(j) into a LONG (one dispatch
// fused), into a DOUBLE, and s = arr(i, j) of a 2-D array (both run as the
// element read), summed; with Out the last index is past the end.
template <bool Out>
void element_moves(Asm& a, const Vars& v) {
  set(a, v.s, 0);
  set(a, v.j, 1);
  a.label("fill").op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {7});
  a.op(OP_MUL).op(OP_PUSHBYTE, {5}).op(OP_MOD).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)}).op(OP_PUSH_B, {u(v.j)}).op(OP_MOVE);
  loop_end(a, v.j, OP_PUSHBYTE, 6, "fill", "fill_test");
  set(a, v.j, 1);
  a.label("each").op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {3}).op(OP_MUL).op(OP_TTX_ADD, {u(v.x)});
  a.op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)}).op(OP_MOVE);
  a.op(OP_XXY_ADD, {u(v.s), u(v.t)});
  loop_end(a, v.j, OP_PUSHBYTE, 6, "each", "each_test");
  set(a, v.j, Out ? 9 : 8);
  a.op(OP_PUSH_B, {u(v.x)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.x)}).op(OP_TTX_ADD, {u(v.d)}).op(OP_TO_LONG);
}

// FOR loops with a negative constant step as the compiler emits them: the
// step v = v + -k, the test (v - end) * -k against 0 (TBLE), to a constant
// and to a variable bound, with 8- and 16-bit variables; a constant negated
// into a variable.
const FuseCase kCases[] = {
    {"int_loop", int_loop},
    {"array2d", array2d},
    {"elements1d", elements1d},
    {"double_elements", double_elements},
    {"element1d_zero", element1d_bound<0>},
    {"element1d_past_end", element1d_bound<9>},
    {"element1d_min", element1d_bound<0x80000000>},
    {"element1d_first_zero", element1d_bound<0, true>},
    {"element1d_first_past_end", element1d_bound<9, true>},
    {"element1d_index_out_of_range", element1d_index_out_of_range},
    {"CBGT", relation<OP_CBGT>},
    {"CBGE", relation<OP_CBGE>},
    {"CBLT", relation<OP_CBLT>},
    {"CBLE", relation<OP_CBLE>},
    {"CBEQ", relation<OP_CBEQ>},
    {"CBNE", relation<OP_CBNE>},
    {"CBGT_extremes", relation_extremes<OP_CBGT>},
    {"CBGE_extremes", relation_extremes<OP_CBGE>},
    {"CBLT_extremes", relation_extremes<OP_CBLT>},
    {"CBLE_extremes", relation_extremes<OP_CBLE>},
    {"CBEQ_extremes", relation_extremes<OP_CBEQ>},
    {"CBNE_extremes", relation_extremes<OP_CBNE>},
    {"wraps", wraps},
    {"kinds", kinds},
    {"divide_by_zero", divide_by_zero},
    {"mod_zero_into", mod_zero_into},
    {"divide_by_zero_variable", divide_by_zero_variable},
    {"index_out_of_range", index_out_of_range},
    {"into_the_middle", into_the_middle},
    {"pushed_mod_zero", pushed_mod_zero},
    {"top_op_then_divide_by_zero", top_op_then_divide_by_zero},
    {"three_variables_divide_by_zero", three_variables_divide_by_zero},
    {"element_out_of_range", element_out_of_range},
    {"element_store_out_of_range", element_store_out_of_range},
    {"element_into_element_out_of_range", element_into_element_out_of_range},
    {"element_store_divide_by_zero", element_store_divide_by_zero},
    {"expressions", expressions},
    {"expression_divide_by_zero_first", expression_divide_by_zero_first},
    {"expression_divide_by_zero_variable", expression_divide_by_zero_variable},
    {"expression_divide_by_zero_last", expression_divide_by_zero_last},
    {"expression_kinds", expression_kinds},
    {"expression_entered_inside", expression_entered_inside},
    {"short_expressions", short_expressions},
    {"short_expression_divide_by_zero", short_expression_divide_by_zero},
    {"elements3d_last_out", elements3d<0>},
    {"elements3d_middle_out", elements3d<1>},
    {"elements3d_first_out", elements3d<2>},
    {"element_var_tests", element_var_tests<false>},
    {"element_var_test_past_end", element_var_tests<true>},
    {"element_moves", element_moves<false>},
    {"element_move_past_end", element_moves<true>},
    {"xy_k_moves", xy_k_moves<false>},
    {"xy_k_moves_zero", xy_k_moves<true>},
    {"xy_k_divide_by_zero", xy_k_divide_by_zero},
    {"constant_divisors", constant_divisors},
    {"constant_ops_extremes", constant_ops_extremes},
};

// The cases the loader refuses (their stack grows round by round, or an
// element read takes another number of indices than its variable has):
// loaded without that check (UncheckedStackDepths), they run unfused even
// with fusing on, every push testing its room.
const FuseCase kUncheckedCases[] = {
    {"overflow_push", overflow_push},
    {"overflow_compare", overflow_compare},
    {"overflow_element", overflow_element},
    {"overflow_two", overflow_two},
};

EXEC_PROGRAM(fuse_cases) { return cases_program(kCases); }
EXEC_PROGRAM(fuse_cases_unchecked) { return cases_program(kUncheckedCases); }

// The two tables: the loader's and the unchecked ones.
const CaseTables kTables{fuse_cases, kCases, fuse_cases_unchecked, kUncheckedCases};

Outcome result(const char* name) { return table_result(kTables, name); }
void same_outcome(std::initializer_list<int32_t> slices) { same_outcomes(kTables, slices); }

TEST(Fused, SameOutcomeAsUnfusedAndTheDebugLoop) { same_outcome({1024, 2, 3}); }
TEST(Fused, SameOutcomeAsUnfusedInLongerSlices) { same_outcome({4, 5, 7, 8, 9}); }
// Around the 10 ticks of a whole loop's round over an element.
TEST(Fused, SameOutcomeAsUnfusedAroundALoopRound) { same_outcome({10, 11, 12, 21}); }

// The element reads with an operation or a store of their own, in a
// program of their own (their code is long: every load of the main table
// would walk it).
const FuseCase kElementCases[] = {
    {"neighbours3d_last_past_end", neighbours3d<0>},
    {"neighbours3d_middle_past_end", neighbours3d<1>},
    {"neighbours3d_first_past_end", neighbours3d<2>},
    {"neighbours3d_back_to_0", neighbours3d<3>},
    {"neighbours3d_sum_first_out", neighbours3d<4>},
    {"neighbours3d_sum_last_0", neighbours3d<5>},
    {"neighbours3d", neighbours3d<6>},
    {"element_ops", element_ops<0>},
    {"element_ops_divide_by_zero", element_ops<1>},
    {"element_ops_overflow", element_ops<2>},
    {"element_ops_first_0", element_ops<3>},
    {"element_ops_last_past_end", element_ops<4>},
    {"element_ops_divide_by_zero_double", element_ops<5>},
    {"element_ops_double_overflow", element_ops<6>},
    {"element_ops_double_divide_by_zero", element_ops<7>},
    {"element_ops_double_element_0", element_ops<8>},
    {"element_ops_double_product_overflow", element_ops<9>},
    {"element_pairs", element_pairs<0>},
    {"element_pairs_first_0", element_pairs<1>},
    {"element_pairs_further_past_end", element_pairs<2>},
    {"element_pairs_further_negative", element_pairs<3>},
    {"element_pairs_double_index", element_pairs<4>},
    {"element_pairs_index_past_end", element_pairs<5>},
    {"stepped_elements", stepped_elements<0>},
    {"stepped_elements_past_end", stepped_elements<1>},
    {"stepped_elements_at_0", stepped_elements<2>},
};
EXEC_PROGRAM(fuse_element_cases) { return cases_program(kElementCases); }
const CaseTables kElementTables{fuse_element_cases, kElementCases, fuse_cases_unchecked, {}};

TEST(Fused, ElementOperationsSameOutcomeAsUnfusedAndTheDebugLoop) {
  same_outcomes(kElementTables, {1024, 2, 3, 4, 5, 6, 7, 8, 9, 11});
}

TEST(Fused, ElementOperationsResultsAndErrors) {
  auto element_result = [](const char* name) { return table_result(kElementTables, name); };
  // Against Python: the neighbours of every cell along each index.
  EXPECT_EQ(element_result("neighbours3d").result, "-7029");
  // Against Python.
  EXPECT_EQ(element_result("element_pairs").result, "275837");
  // The same s doubled (551662) and the compare of arr(2, 2) = 4 with
  // arr(1.5, 2) = 4, which counts one, then d = 1.5 added.
  const Outcome double_index = element_result("element_pairs_double_index");
  EXPECT_EQ(double_index.rc, 0) << double_index;
  EXPECT_EQ(double_index.result, "551664") << double_index;  // 551664.5 truncated
  // Against Python (the texts compare equal each round, vec(d + 1) is vec(4)).
  const Outcome stepped = element_result("stepped_elements");
  EXPECT_EQ(stepped.result, "1278") << stepped;
  for (const char* name : {"element_pairs_first_0", "element_pairs_further_past_end", "element_pairs_further_negative",
                           "element_pairs_index_past_end", "stepped_elements_past_end", "stepped_elements_at_0"}) {
    const Outcome range = element_result(name);
    EXPECT_EQ(range.rc, -1) << name;
    EXPECT_GE(range.failed_at, 0) << name;
    EXPECT_FALSE(range.errors.empty()) << name;
  }
  // Every operation by every kind below the element runs to its end.
  const Outcome ops = element_result("element_ops");
  EXPECT_EQ(ops.rc, 0) << ops;
  EXPECT_EQ(ops.errors, "") << ops;
  for (const char* name : {"element_ops_divide_by_zero", "element_ops_overflow", "element_ops_divide_by_zero_double",
                           "element_ops_double_overflow", "element_ops_double_divide_by_zero",
                           "element_ops_double_element_0", "element_ops_double_product_overflow"})
    EXPECT_NE(element_result(name).errors.find("float exception"), std::string::npos) << name;
  for (const char* name : {"neighbours3d_last_past_end", "neighbours3d_middle_past_end", "neighbours3d_first_past_end",
                           "neighbours3d_back_to_0", "neighbours3d_sum_first_out", "neighbours3d_sum_last_0",
                           "element_ops_first_0", "element_ops_last_past_end"}) {
    const Outcome range = element_result(name);
    EXPECT_EQ(range.rc, -1) << name;
    EXPECT_GE(range.failed_at, 0) << name;
    EXPECT_FALSE(range.errors.empty()) << name;
  }
}

TEST(Fused, ExpectedResultsAndErrors) {
  // The same loops in Python: 504461 and 1881.
  EXPECT_EQ(result("int_loop").result, "504461");
  EXPECT_EQ(result("array2d").result, "1881");
  EXPECT_EQ(result("elements1d").result, "1662");
  EXPECT_EQ(result("double_elements").result, "237.95");
  for (const char* name : {"divide_by_zero", "mod_zero_into", "divide_by_zero_variable", "pushed_mod_zero",
                           "xy_k_moves_zero", "xy_k_divide_by_zero",
                           "top_op_then_divide_by_zero", "three_variables_divide_by_zero",
                           "element_store_divide_by_zero"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(result(name).errors.find("float exception"), std::string::npos);
  }
  for (const char* name : {"overflow_push", "overflow_compare", "overflow_element", "overflow_two"})
    EXPECT_NE(result(name).errors.find("Symbol stack overflow"), std::string::npos) << name;
  for (const char* name : {"index_out_of_range", "element_out_of_range", "element_store_out_of_range",
                           "element_into_element_out_of_range", "element1d_zero", "element1d_past_end",
                           "element1d_min", "element1d_first_zero", "element1d_first_past_end",
                           "element1d_index_out_of_range", "element_var_test_past_end", "element_move_past_end",
                           "elements3d_last_out",
                           "elements3d_middle_out", "elements3d_first_out"}) {
    const Outcome range = result(name);
    EXPECT_EQ(range.rc, -1) << name;
    EXPECT_GE(range.failed_at, 0) << name;
    EXPECT_FALSE(range.errors.empty()) << name;
  }
  // The first round enters at "mid" (s = s + 3), the others set s = i + 3.
  EXPECT_EQ(result("into_the_middle").result, "42");
  for (const char* name : {"expression_divide_by_zero_first", "expression_divide_by_zero_variable",
                           "expression_divide_by_zero_last", "short_expressions", "short_expression_divide_by_zero"}) {
    const Outcome zero = result(name);
    EXPECT_NE(zero.errors.find("float exception"), std::string::npos) << name;
    EXPECT_GE(zero.failed_at, 0) << name;
  }
  EXPECT_EQ(result("constant_divisors").errors, "");
  // Against Python (division truncating towards 0, results wrapping).
  EXPECT_EQ(result("constant_ops_extremes").result, "-563045868");
  // Against Python: a 1 bit for each test that does not branch, four tests
  // a pair.
  const std::pair<const char*, const char*> extremes[] = {
      {"CBGT_extremes", "15794160"}, {"CBGE_extremes", "15728880"}, {"CBLT_extremes", "1048335"},
      {"CBLE_extremes", "983055"},   {"CBEQ_extremes", "16711935"}, {"CBNE_extremes", "65280"}};
  for (const auto& [name, bits] : extremes) EXPECT_EQ(result(name).result, bits) << name;
  // 21 + 21 + 2 + 36
  EXPECT_EQ(result("expression_kinds").result, "80");
  // Against Python: 144 tests of vec(j) = j mod 3 + 2 against 3, then the
  // DOUBLE, the 2-D element (0) and vec(8), wrapped.
  EXPECT_EQ(result("element_var_tests").result, "1772413840");
  // Against Python: vec(j) = 7j mod 5 and arr(j, j) = j for j = 1 .. 6.
  EXPECT_EQ(result("element_moves").result, "1411");
}

// The loop's code is fused: the dispatch copy differs from the code only at
// the first bytes of sequences, and the debug loop leaves no copy.
TEST(Fused, OneCopyPerObjectWithTheCodeUntouched) {
  Machine m;
  ASSERT_TRUE(m.load(fuse_cases()));
  const std::string before(reinterpret_cast<const char*>(m.object()->code), m.object()->code_size);
  const uint32_t saved_debug = DEBUG_LEVEL;
  DEBUG_LEVEL |= DBG_CPU;
  ASSERT_EQ(m.call(0), 0);
  DEBUG_LEVEL = saved_debug;
  EXPECT_EQ(exec_dispatch_copy(m.object()->object), nullptr);
  ASSERT_EQ(m.call(0), 0);
  const uint8_t* copy = exec_dispatch_copy(m.object()->object);
  ASSERT_NE(copy, nullptr);
  int fused = 0;
  for (uint32_t at = 0; at < m.object()->code_size; ++at) fused += copy[at] >= EXEC_FUSE_FIRST;
  EXPECT_GT(fused, 20);
  EXPECT_EQ(before, std::string(reinterpret_cast<const char*>(m.object()->code), m.object()->code_size));
  ASSERT_EQ(m.call(1), 0);
  EXPECT_EQ(exec_dispatch_copy(m.object()->object), copy);
  // A pc at the code's end (a branch there) dispatches inside the copy: on
  // LAST, which ends the slice.
  EXPECT_EQ(copy[m.object()->code_size], OP_LAST);
}

// A reloaded object gets its own copy and records, and runs as the first.
TEST(Fused, AReloadedObjectHasItsOwnCopyAndRecords) {
  Machine m;
  ASSERT_TRUE(m.load(fuse_cases()));
  ASSERT_EQ(m.call(0), 0);
  EXPECT_EQ(m.sval(), "504461");
  const oic* first = m.object()->object;
  const uint8_t* copy = exec_dispatch_copy(first);
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(m.load(fuse_cases()));
  ASSERT_NE(m.object()->object, first);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(m.call(0), 0);
    EXPECT_EQ(m.sval(), "504461");
  }
  const uint8_t* second = exec_dispatch_copy(m.object()->object);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, copy);
  EXPECT_EQ(0, std::memcmp(second, copy, m.object()->code_size));
}


}  // namespace

}  // namespace exec_fuse_test
