// Fused instructions: the pass marks the sequences it may fuse and leaves
// the code's bytes alone, and every program of a table gives the same
// results, errors, failing instruction and slice counts fused (ordinary
// loop), unfused (ordinary loop with fusing off) and in the debug loop, for
// time slices that end inside the sequences.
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

// The functions of the table in order; Vars filled for the builders.
struct Case {
  const char* name;
  void (*build)(Asm& a, const Vars& v);
};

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
// A 1-D element compared with an index outside 1 .. 8 (0, 9, INT_MIN):
// the run-time error of its POFF.
template <uint32_t Index>
void element1d_bound(Asm& a, const Vars& v) {
  set(a, v.i, Index);
  set(a, v.j, 1);
  a.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.vec)}).op(OP_PUSH_B, {u(v.i)}).op(OP_POFF, {u(v.vec)});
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

// Whole counting loops over a 2-D element (fused as one, see exec_fuse.h):
// the body at "jb", entered at the test "jt" as the compiler emits them.
void j_loop(Asm& a, int var, uint32_t first, uint32_t last, const std::function<void(Asm&)>& body) {
  static int count = 0;
  const std::string n = std::to_string(++count), b = "jb" + n, t = "jt" + n;
  set(a, var, first);
  a.br(OP_F_BRA, t);
  a.label(b);
  body(a);
  loop_end(a, var, OP_PUSHLONG, last, b.c_str(), t.c_str());
}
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

const Case kCases[] = {
    {"int_loop", int_loop},
    {"array2d", array2d},
    {"elements1d", elements1d},
    {"double_elements", double_elements},
    {"element1d_zero", element1d_bound<0>},
    {"element1d_past_end", element1d_bound<9>},
    {"element1d_min", element1d_bound<0x80000000>},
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
    {"overflow_push", overflow_push},
    {"overflow_compare", overflow_compare},
    {"overflow_element", overflow_element},
    {"into_the_middle", into_the_middle},
    {"pushed_mod_zero", pushed_mod_zero},
    {"top_op_then_divide_by_zero", top_op_then_divide_by_zero},
    {"three_variables_divide_by_zero", three_variables_divide_by_zero},
    {"element_out_of_range", element_out_of_range},
    {"overflow_two", overflow_two},
    {"element_store_out_of_range", element_store_out_of_range},
    {"element_into_element_out_of_range", element_into_element_out_of_range},
    {"element_store_divide_by_zero", element_store_divide_by_zero},
    {"expressions", expressions},
    {"expression_divide_by_zero_first", expression_divide_by_zero_first},
    {"expression_divide_by_zero_variable", expression_divide_by_zero_variable},
    {"expression_divide_by_zero_last", expression_divide_by_zero_last},
    {"expression_kinds", expression_kinds},
    {"expression_entered_inside", expression_entered_inside},
    {"steps_GT", steps<OP_CBGT>},
    {"steps_GE", steps<OP_CBGE>},
    {"steps_LT", steps<OP_CBLT>},
    {"steps_LE", steps<OP_CBLE>},
    {"steps_EQ", steps<OP_CBEQ>},
    {"steps_NE", steps<OP_CBNE>},
    {"step_kinds", step_kinds},
    {"overflow_step", overflow_step},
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
    {"loop_text_array", loop_not_array<&Vars::text>},
    {"loop_long_array", loop_not_array<&Vars::s>},
    {"loop_divide_by_zero", loop_divide_by_zero},
    {"loop_divide_by_minus_one", loop_divide_by_minus_one},
    {"loop_target_is_index", loop_target_is_index},
    {"short_expressions", short_expressions},
    {"short_expression_divide_by_zero", short_expression_divide_by_zero},
    {"bounds_GT", bounds<OP_CBGT>},
    {"bounds_GE", bounds<OP_CBGE>},
    {"bounds_LT", bounds<OP_CBLT>},
    {"bounds_LE", bounds<OP_CBLE>},
    {"bounds_EQ", bounds<OP_CBEQ>},
    {"bounds_NE", bounds<OP_CBNE>},
    {"bound_overflow", bound_overflow},
    {"bound_kinds", bound_kinds},
    {"overflow_variable_test", overflow_variable_test},
    {"overflow_variable_step", overflow_variable_step},
    {"while_loops", while_loops},
    {"overflow_step_back", overflow_step_back},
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
    {"negative_steps", negative_steps},
    {"negative_step_extremes", negative_step_extremes},
    {"negative_step_divide_by_zero", negative_step_divide_by_zero},
    {"overflow_negative_step", overflow_negative_step},
    {"overflow_negated", overflow_negated},
    {"overflow_while_constant", overflow_while<false>},
    {"overflow_while_variable", overflow_while<true>},
    {"top_tested_whiles", top_tested_whiles},
    {"on_case_expression", on_case<CASE_EXPRESSION>},
    {"on_case_variable", on_case<CASE_VARIABLE>},
    {"on_case_top", on_case<CASE_TOP>},
    {"on_case_double", on_case<CASE_DOUBLE>},
    {"on_case_zero", on_case<CASE_ZERO>},
    {"on_case_inside", on_case<CASE_INSIDE>},
    {"on_case_overflow", on_case<CASE_OVERFLOW>},
    {"on_case_sub", on_case<CASE_SUB>},
    {"on_case_mod_minus_one", on_case<CASE_MOD_MINUS_ONE>},
    {"on_case_wrap", on_case<CASE_WRAP>},
    {"on_case_wide", on_case_wide},
    {"case_bodies", case_bodies},
    {"set_and_branch", set_and_branch},
    {"set_overflow", set_overflow},
    {"constant_divisors", constant_divisors},
    {"constant_ops_extremes", constant_ops_extremes},
};

// Its overflow cases grow the stack round by round, which the loader
// refuses: the tests load it without that check (UncheckedStackDepths).
EXEC_PROGRAM(fuse_cases) {
  Program p;
  Vars v{};
  v.s = p.long_var("s");
  v.i = p.long_var("i");
  v.j = p.long_var("j");
  v.r = p.long_var("r");
  v.t = p.long_var("t");
  v.x = p.long_var("x");
  v.z = p.long_var("z");
  v.d = p.double_var("d");
  v.text = p.string_var("text", 20);
  v.arr = p.long_array("arr", {6, 6});
  v.da = p.double_array("da", {6, 6});
  v.vec = p.long_array("vec", {8});
  v.cube = p.long_array("cube", {3, 4, 5});
  for (int k = 0; k < 250; ++k) p.long_var("pad" + std::to_string(k));
  v.h = p.long_var("h");
  for (const Case& c : kCases) {
    Asm a;
    c.build(a, v);
    p.function(c.name, a, {}, {v.s, v.i, v.j, v.r, v.t, v.x, v.z, v.d, v.text, v.arr, v.h, v.da, v.vec, v.cube});
  }
  return p;
}

Outcome run(int position, Mode mode, int32_t slice) { return run(fuse_cases(), position, mode, slice); }

// Every case fused, unfused and (at two slice lengths) in the debug loop,
// with the slice lengths given.
void same_outcome(std::initializer_list<int32_t> slices) {
  exectest::UncheckedStackDepths unchecked;
  for (int32_t slice : slices) {
    for (int position = 0; position < static_cast<int>(std::size(kCases)); ++position) {
      SCOPED_TRACE(std::string(kCases[position].name) + " slice " + std::to_string(slice));
      const Outcome fused = run(position, FUSED, slice);
      const Outcome unfused = run(position, UNFUSED, slice);
      EXPECT_EQ(fused, unfused);
      if (slice == 1024 || slice == 4) {
        EXPECT_EQ(fused, run(position, DEBUG_LOOP, slice));
      }
    }
  }
}

TEST(Fused, SameOutcomeAsUnfusedAndTheDebugLoop) { same_outcome({1024, 2, 3}); }
TEST(Fused, SameOutcomeAsUnfusedInLongerSlices) { same_outcome({4, 5, 7, 8, 9}); }
// Around the 10 ticks of a whole loop's round over an element.
TEST(Fused, SameOutcomeAsUnfusedAroundALoopRound) { same_outcome({10, 11, 12, 21}); }

TEST(Fused, ExpectedResultsAndErrors) {
  exectest::UncheckedStackDepths unchecked;
  auto result = [](const char* name) {
    for (int position = 0; position < static_cast<int>(std::size(kCases)); ++position)
      if (std::string(kCases[position].name) == name) return run(position, FUSED, 1024);
    return Outcome{};
  };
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
  for (const char* name : {"overflow_push", "overflow_compare", "overflow_element", "overflow_two", "overflow_step",
                           "overflow_variable_test", "overflow_variable_step", "overflow_step_back",
                           "overflow_negative_step", "overflow_negated", "overflow_while_constant",
                           "overflow_while_variable"})
    EXPECT_NE(result(name).errors.find("Symbol stack overflow"), std::string::npos) << name;
  for (const char* name : {"index_out_of_range", "element_out_of_range", "element_store_out_of_range",
                           "element_into_element_out_of_range", "element1d_zero", "element1d_past_end",
                           "element1d_min", "element1d_index_out_of_range", "element_var_test_past_end", "element_move_past_end",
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
  // Against Python: the wrapping loop's 20 rounds sum to 70 (wrapped), and
  // i ends at -2^31 + 13.
  EXPECT_EQ(result("bound_overflow").result, std::to_string(70 + INT32_MIN + 13));
  // 0 + 1 + .. + 8, then 9 + 8 + .. + 2, then i up to the double 5.
  EXPECT_EQ(result("while_loops").result, "85");
  // Against Python: six loops from 1000 down to 1 or 4 by -1, -3, -300,
  // then s + -7; 1 + .. + 50, 7 + .. + 30, five times 50.
  EXPECT_EQ(result("negative_steps").result, "93191");
  EXPECT_EQ(result("top_tested_whiles").result, "1969");
  // Against Python: 144 tests of vec(j) = j mod 3 + 2 against 3, then the
  // DOUBLE, the 2-D element (0) and vec(8), wrapped.
  EXPECT_EQ(result("element_var_tests").result, "1772413840");
  // Against Python: vec(j) = 7j mod 5 and arr(j, j) = j for j = 1 .. 6.
  EXPECT_EQ(result("element_moves").result, "1411");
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
  ASSERT_TRUE(m.load(fuse_cases()));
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
  // Each WHILE loop's last step runs with its branch back and its test.
  EXPECT_EQ(count("while_loops", FZ_XBVCB), 2);
  EXPECT_EQ(count("while_loops", FZ_XBCB), 1);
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

// The loop's code is fused: the dispatch copy differs from the code only at
// the first bytes of sequences, and the debug loop leaves no copy.
TEST(Fused, OneCopyPerObjectWithTheCodeUntouched) {
  exectest::UncheckedStackDepths unchecked;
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
  exectest::UncheckedStackDepths unchecked;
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
// for each pair and each relation s doubles and gains 1 where the test does
// not branch; texts that differ in length, in trailing blanks, one empty,
// beyond the variable's length (cut at it), a VSS string and a LONG
// against a constant (both run the compare's general path).
EXEC_PROGRAM(string_tests) {
  Program p;
  const int s = p.long_var("s"), n = p.long_var("n");
  const int text = p.string_var("text", 6), vss = p.string_var("vss", 6, symflags::VSS_STRING);
  const std::pair<const char*, const char*> pairs[] = {
      {"bolt", "bolt"}, {"bolt", "nut"}, {"nut", "bolt"}, {"bolt", "bolts"}, {"", ""},   {"", "a"},
      {"a", ""},        {"ab ", "ab"},   {"ab", "ab "}, {"washer", "washers"}, {"Bolt", "bolt"}};
  Asm a;
  a.op(OP_PUSH_B, {u(s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  int k = 0;
  auto test = [&](int var, uint32_t constant, uint8_t rel) {
    const std::string skip = "s" + std::to_string(++k), back = "b" + std::to_string(k);
    a.op(OP_XXY_ADD, {u(s), u(s)});
    const bool backward = rel >= OP_B_CBGT;
    if (backward) a.br(OP_F_BRA, back + "t").label(back).br(OP_F_BRA, skip).label(back + "t");
    a.op(OP_PUSH_B, {u(var)}).op(OP_PUSHS_B, {constant}).br(rel, backward ? back : skip);
    a.op(OP_X_INCR, {u(s)}).label(skip);
  };
  for (const auto& [value, constant] : pairs) {
    const uint32_t v = p.str(value), c = p.str(constant);
    a.op(OP_PUSH_B, {u(text)}).op(OP_PUSHS_B, {v}).op(OP_MOVE);
    for (uint8_t rel = OP_F_CBGT; rel <= OP_F_CBNE; ++rel) test(text, c, rel);
    test(text, c, OP_CBEQ);
    test(text, c, OP_B_CBLT);
    a.op(OP_PUSH_B, {u(vss)}).op(OP_PUSHS_B, {v}).op(OP_MOVE);
    test(vss, c, OP_F_CBEQ);
    test(vss, c, OP_F_CBGT);
  }
  a.op(OP_PUSH_B, {u(n)}).op(OP_PUSHBYTE, {12}).op(OP_MOVE);
  test(n, p.str("12"), OP_F_CBEQ);
  test(n, p.str("7"), OP_F_CBLT);
  a.op(OP_PUSH_B, {u(s)});
  p.function("strings", a, {}, {s, n, text, vss});
  return p;
}

// DOUBLE constants op a variable (one dispatch fused), summed into a
// DOUBLE: every operation by a LONG, a DOUBLE and a string (PUSHFP_B and
// PUSHFP; MOD and the string take the general path); the top op a variable
// into a DOUBLE, a DOUBLE element and a LONG; then (functions 1 to 3) a
// division by 0.0 and overflows, whose errors the instructions raise.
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
  p.function("doubles", a, {}, {d, l, x, text, e, one});
  p.function("by_zero", y, {}, {x});
  p.function("overflow", z, {}, {x});
  p.function("overflow_into", w, {}, {x});
  return p;
}

TEST(Fused, DoubleConstantsOpAVariableAsUnfused) {
  for (int position = 0; position < 4; ++position) {
    for (int32_t slice : {1024, 2, 3}) {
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

}  // namespace exec_fuse_test
