// An element read tests its array's shape by the code the array keeps, so
// every change of an array's data, extents or link must leave that code
// right. Programs that allocate, grow, free and remake arrays, null them,
// place them over another array's storage, pass them by reference, and read
// COMMON arrays of two shapes and a dictionary field, reading elements in
// the fused forms' shapes before and after each change: the same results,
// errors, failing instructions and slice counts fused, unfused, through the
// general call path and in the debug loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/mir/builtins/bi_memory.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/test/exec_fuse_run.h"
#include "logic/mir/mir/vm/vm_symbol.h"

namespace exec_shape_test {

using namespace exec_fuse_run;

namespace {

struct ShapeVars {
  int s, t, h, i, j, k;
  int b;     // BASED LONG array of one dimension
  int m;     // BASED LONG array of two
  int dm;    // BASED DOUBLE array of two
  int c3;    // BASED LONG array of three
  int vec;   // LONG array of 8
  int grid;  // LONG array of 3 x 4
  int cc1;   // COMMON "cc" of 12
  int cc2;   // COMMON "cc" again, declared 3 x 4: it takes the first one's shape
  int qty;   // a dictionary field, linked as a LONG array of 6
  int alloc, free, nullify, set, bytes;
};

int g_shape_labels = 0;
std::string shape_label(const char* what) { return what + std::to_string(++g_shape_labels); }

// for j = 1 .. n: arr(j) = j * j + 1.
void fill1(Asm& a, const ShapeVars& v, int arr, uint32_t n) {
  j_loop(a, v.j, 1, n, [&](Asm& c) {
    c.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(arr)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.j)}).op(OP_MUL);
    c.op(OP_PUSHBYTE, {1}).op(OP_ADD).op(OP_MOVE);
  });
}

// s = s + arr(2) first (an element away from the data's start, which a
// stale shape would read through a null pointer), then for j = 1 .. n:
// t = arr(j), s = s + t; s + 1 where arr(j) < arr(2) (two elements
// compared); s = arr(j) * 3 + s.
void read1(Asm& a, const ShapeVars& v, int arr, uint32_t n) {
  set(a, v.k, 2);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.k)}).op(OP_POFF, {u(arr)}).op(OP_MOVE);
  a.op(OP_XXY_ADD, {u(v.s), u(v.t)});
  j_loop(a, v.j, 1, n, [&](Asm& c) {
    const std::string skip = shape_label("not_less");
    c.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(arr)}).op(OP_MOVE);
    c.op(OP_XXY_ADD, {u(v.s), u(v.t)});
    c.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(arr)}).op(OP_PUSH_B, {u(v.k)}).op(OP_POFF, {u(arr)});
    c.br(OP_F_CBGE, skip).op(OP_X_INCR, {u(v.s)});
    c.label(skip).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(arr)}).op(OP_PUSHBYTE, {3});
    c.op(OP_MUL).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
  });
}

// arr(i, j) = i * 10 + j over rows x cols.
void fill2(Asm& a, const ShapeVars& v, int arr, uint32_t rows, uint32_t cols) {
  j_loop(a, v.i, 1, rows, [&](Asm& r) {
    j_loop(r, v.j, 1, cols, [&](Asm& c) {
      c.op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(arr)}).op(OP_PUSH_B, {u(v.i)});
      c.op(OP_PUSHBYTE, {10}).op(OP_MUL).op(OP_PUSH_B, {u(v.j)}).op(OP_ADD).op(OP_MOVE);
    });
  });
}

// s = s + arr(2, 2) first (as read1), then over rows x cols: s = s +
// arr(i, j); t = arr(i, j) mod 7, s = s + t; and for a square array s = s +
// arr(i, j) * arr(j, i).
void read2(Asm& a, const ShapeVars& v, int arr, uint32_t rows, uint32_t cols) {
  set(a, v.k, 2);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.k)}).op(OP_PUSH_B, {u(v.k)}).op(OP_POFF, {u(arr)});
  a.op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
  j_loop(a, v.i, 1, rows, [&](Asm& r) {
    j_loop(r, v.j, 1, cols, [&](Asm& c) {
      c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(arr)});
      c.op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
      c.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(arr)});
      c.op(OP_PUSHBYTE, {7}).op(OP_MOD).op(OP_MOVE).op(OP_XXY_ADD, {u(v.s), u(v.t)});
      if (rows == cols) {
        c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)});
        c.op(OP_POFF, {u(arr)}).op(OP_PUSH_B, {u(v.j)}).op(OP_PUSH_B, {u(v.i)}).op(OP_POFF, {u(arr)});
        c.op(OP_MUL).op(OP_ADD).op(OP_MOVE);
      }
    });
  });
}

// arr(h, i, j) = h * 100 + i * 10 + j, then s = s + arr(h, i, j) and
// s = s + arr(h, i, j + 1) short of the last j.
void fill_read3(Asm& a, const ShapeVars& v, int arr, uint32_t n1, uint32_t n2, uint32_t n3) {
  j_loop(a, v.h, 1, n1, [&](Asm& x) {
    j_loop(x, v.i, 1, n2, [&](Asm& y) {
      j_loop(y, v.j, 1, n3, [&](Asm& c) {
        c.op(OP_PUSH_B, {u(v.h)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(arr)});
        c.op(OP_PUSH_B, {u(v.h)}).op(OP_PUSHBYTE, {100}).op(OP_MUL).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {10});
        c.op(OP_MUL).op(OP_ADD).op(OP_PUSH_B, {u(v.j)}).op(OP_ADD).op(OP_MOVE);
      });
    });
  });
  j_loop(a, v.h, 1, n1, [&](Asm& x) {
    j_loop(x, v.i, 1, n2, [&](Asm& y) {
      j_loop(y, v.j, 1, n3, [&](Asm& c) {
        const std::string last = shape_label("last");
        c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.h)}).op(OP_PUSH_B, {u(v.i)});
        c.op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(arr)}).op(OP_ADD).op(OP_MOVE);
        c.op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHLONG, {n3}).br(OP_F_CBGE, last);
        c.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.h)}).op(OP_PUSH_B, {u(v.i)});
        c.op(OP_TX_INCR, {u(v.j)}).op(OP_POFF, {u(arr)}).op(OP_ADD).op(OP_MOVE).label(last);
      });
    });
  });
}

// alloc.mem(arr, sizes...), free.mem(arr) and nullify.symbol(arr), their
// results dropped.
void alloc(Asm& a, const ShapeVars& v, int arr, std::vector<uint32_t> sizes) {
  a.op(OP_PUSH_B, {u(arr)});
  for (uint32_t n : sizes) a.op(OP_PUSHBYTE, {n});
  a.op(OP_JSR_P, {u(v.alloc), u(static_cast<int>(sizes.size()) + 1)});
}
void release(Asm& a, const ShapeVars& v, int arr) { a.op(OP_PUSH_B, {u(arr)}).op(OP_JSR_P, {u(v.free), 1}); }
void nullify(Asm& a, const ShapeVars& v, int arr) { a.op(OP_PUSH_B, {u(arr)}).op(OP_JSR_P, {u(v.nullify), 1}); }

// s = s + f(arr) for the function at position f of one array argument.
void add_call(Asm& a, const ShapeVars& v, int arr, int f) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(arr)}).call(OP_B_JSR, 1, f);
  a.op(OP_ADD).op(OP_MOVE);
}

// alloc.mem(b, n), then fill1 and read1 over it.
void made1(Asm& a, const ShapeVars& v, uint32_t n) {
  alloc(a, v, v.b, {n});
  fill1(a, v, v.b, n);
  read1(a, v, v.b, n);
}

// alloc.mem(arr, rows, cols), then fill2 and read2 over it.
void made2(Asm& a, const ShapeVars& v, int arr, uint32_t rows, uint32_t cols) {
  alloc(a, v, arr, {rows, cols});
  fill2(a, v, arr, rows, cols);
  read2(a, v, arr, rows, cols);
}

// The functions before the cases (B_JSR calls them).
enum : int {
  SUM1,   // sum1(fa() by reference, 1-D of 8): read1 over it, its s; s is 0 at its start
  SUM2,   // sum2(fm() by reference, 3 x 4): read2 over it, its s
  DROP1,  // drop1(fb() by reference, BASED 1-D of 8): read1 over it, free.mem(fb), its s
  DROP2,  // drop2(gm() by reference, BASED 3 x 4): read2 over it, free.mem(gm), read2 again
  DROPB,  // dropb(fb() by reference): free.mem(b) on the global itself, its s
  GROWB,  // growb(fb() by reference): alloc.mem(b, 40) on the global itself, fill1 over it, its s
  REMAKEB,  // remakeb(fb() by reference): free.mem(b), alloc.mem(b, 40), fill1 over it, its s
  GROWF,  // growf(fb() by reference): alloc.mem(fb, 40) on the parameter, fill1 over it, its s
  // The parameter read after a change of its global inside the call, and
  // the global read after a change through the parameter:
  READFREEB,  // readfreeb(fb() by reference): read1 over it, free.mem(b), read1 over fb again
  READGROWB,  // readgrowb(fb() by reference): alloc.mem(b, 40), fill1 over b, read1 over fb, its s
  SHRINKB,    // shrinkb(fb() by reference): free.mem(b), alloc.mem(b, 6), fill1 over b, its s
  GROWFREAD,  // growfread(fb() by reference): alloc.mem(fb, 40), fill1 over fb, read1 over b, its s
  READGROWP,  // readgrowp(fq() by reference): alloc.mem(b, 40), fill1 over b, read1 over fq, its s
  PASSB,      // passb(fp() by reference): s + readgrowp(fp), then read1 over fp after it
  GROWQ,      // growq(fq() by reference): alloc.mem(fq, 40), fill1 over fq, read1 over b, its s
  PASSF,      // passf(fp() by reference): s + growq(fp), then read1 over fp after it
  READGROWDM,  // readgrowdm(fdm() by reference, DOUBLE 3 x 3): alloc.mem(dm, 4, 4), fill2 over dm, read2 over fdm
  READFREEM,  // readfreem(fgm() by reference, 3 x 4): read2 over it, free.mem(m), read2 over fgm again
  kShapeCasesAt,
};

struct ShapeCase {
  const char* name;
  void (*build)(Asm& a, const ShapeVars& v);
  const char* result;  // null: the run stops with this error text instead
  const char* error;
};

const ShapeCase kShapeCases[] = {
    {"allocated", [](Asm& a, const ShapeVars& v) { made1(a, v, 5); }, "246", nullptr},
    {"grown",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 3);
       made1(a, v, 7);
     },
     nullptr, nullptr},
    {"freed",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 3);
       release(a, v, v.b);
       read1(a, v, v.b, 3);
     },
     nullptr, "Use of NULL pointer"},
    {"remade",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 3);
       release(a, v, v.b);
       made1(a, v, 6);
     },
     nullptr, nullptr},
    {"nullified",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 4);
       nullify(a, v, v.b);
       read1(a, v, v.b, 4);
     },
     nullptr, "Use of NULL pointer"},
    {"resized 2-D",
     [](Asm& a, const ShapeVars& v) {
       for (auto [rows, cols] : {std::pair<uint32_t, uint32_t>{2, 3}, {4, 2}, {3, 3}}) {
         made2(a, v, v.m, rows, cols);
       }
       release(a, v, v.m);
       read2(a, v, v.m, 3, 3);
     },
     nullptr, "Use of NULL pointer"},
    {"DOUBLE 2-D",
     [](Asm& a, const ShapeVars& v) {
       made2(a, v, v.dm, 3, 3);
       made2(a, v, v.dm, 2, 4);
       release(a, v, v.dm);
       read2(a, v, v.dm, 2, 4);
     },
     nullptr, "Use of NULL pointer"},
    {"3-D",
     [](Asm& a, const ShapeVars& v) {
       alloc(a, v, v.c3, {2, 3, 4});
       fill_read3(a, v, v.c3, 2, 3, 4);
       alloc(a, v, v.c3, {3, 2, 2});
       fill_read3(a, v, v.c3, 3, 2, 2);
       release(a, v, v.c3);
       fill_read3(a, v, v.c3, 3, 2, 2);
     },
     nullptr, "Use of NULL pointer"},
    {"by reference",
     [](Asm& a, const ShapeVars& v) {
       fill1(a, v, v.vec, 8);
       add_call(a, v, v.vec, SUM1);
       alloc(a, v, v.b, {8});
       fill1(a, v, v.b, 8);
       add_call(a, v, v.b, SUM1);
       fill2(a, v, v.grid, 3, 4);
       add_call(a, v, v.grid, SUM2);
       alloc(a, v, v.m, {3, 4});
       fill2(a, v, v.m, 3, 4);
       add_call(a, v, v.m, SUM2);
     },
     nullptr, nullptr},
    {"freed through its reference",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, DROP1);
       read1(a, v, v.b, 8);
     },
     nullptr, "Use of NULL pointer"},
    {"freed through its global during the call",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, DROPB);
       read1(a, v, v.b, 8);
     },
     nullptr, "Use of NULL pointer"},
    // The global's new block is the one the caller reads after the return,
    // not the parameter's freed one.
    {"regrown through its global during the call",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, GROWB);
       read1(a, v, v.b, 40);
     },
     "90434", nullptr},
    {"freed and made anew through its global during the call",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, REMAKEB);
       read1(a, v, v.b, 40);
     },
     "90434", nullptr},
    {"regrown through its reference",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, GROWF);
       read1(a, v, v.b, 40);
     },
     "90434", nullptr},
    // A parameter is another name for its actual: what the callee does to
    // the global is seen through the parameter at once, and the other way
    // round, however the two are nested.
    {"read by reference after a free through its global",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, READFREEB);
     },
     nullptr, "Use of NULL pointer"},
    {"read by reference after a regrowth through its global",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, READGROWB);
       read1(a, v, v.b, 40);
     },
     "267886", nullptr},
    // Freed and made smaller, at the same address (the pool carves the new
    // block where the freed one lay): its size in bytes and set.mem's fill
    // are the new block's, not the old extent.
    {"freed and made smaller through its global during the call",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, SHRINKB);
       a.op(OP_PUSH_B, {u(v.b)}).op(OP_PUSHBYTE, {7}).op(OP_JSR_P, {u(v.set), 2});
       read1(a, v, v.b, 6);
       a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.b)}).op(OP_JSR, {u(v.bytes), 1});
       a.op(OP_ADD).op(OP_MOVE);
     },
     "1907", nullptr},
    {"global read after a regrowth through its reference",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, GROWFREAD);
       read1(a, v, v.b, 40);
     },
     "267886", nullptr},
    {"passed on by reference and regrown through its global",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, PASSB);
       read1(a, v, v.b, 40);
     },
     "624498", nullptr},
    {"passed on by reference and regrown through the last reference",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, PASSF);
       read1(a, v, v.b, 40);
     },
     "624498", nullptr},
    {"DOUBLE 2-D read by reference after a regrowth through its global",
     [](Asm& a, const ShapeVars& v) {
       made2(a, v, v.dm, 3, 3);
       add_call(a, v, v.dm, READGROWDM);
       read2(a, v, v.dm, 4, 4);
     },
     nullptr, nullptr},
    {"2-D read by reference after a free through its global",
     [](Asm& a, const ShapeVars& v) {
       made2(a, v, v.m, 3, 4);
       add_call(a, v, v.m, READFREEM);
     },
     nullptr, "Use of NULL pointer"},
    // A parameter keeps no ALLOCATED mark from an earlier call's actual:
    // regrown while it stands for a fixed array, it gets a new block
    // instead of reallocating the array's own storage.
    {"regrown through its reference, then a fixed array given",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 8);
       add_call(a, v, v.b, GROWF);
       fill1(a, v, v.vec, 8);
       add_call(a, v, v.vec, GROWF);
       read1(a, v, v.vec, 8);
     },
     "4270", nullptr},
    {"read by reference after its free",
     [](Asm& a, const ShapeVars& v) {
       alloc(a, v, v.m, {3, 4});
       fill2(a, v, v.m, 3, 4);
       add_call(a, v, v.m, SUM2);
       add_call(a, v, v.m, DROP2);
     },
     nullptr, "Use of NULL pointer"},
    {"placed over another array",
     [](Asm& a, const ShapeVars& v) {
       made1(a, v, 5);
       fill1(a, v, v.vec, 8);
       // b over vec(3) .. vec(7).
       a.op(OP_PUSH_B, {u(v.b)}).op(OP_PUSHBYTE, {3}).op(OP_POFF, {u(v.vec)}).op(OP_BASE);
       read1(a, v, v.b, 5);
     },
     nullptr, nullptr},
    {"COMMON of two shapes",
     [](Asm& a, const ShapeVars& v) {
       fill1(a, v, v.cc1, 12);
       read2(a, v, v.cc2, 3, 4);
       read1(a, v, v.cc1, 12);
     },
     nullptr, nullptr},
    {"dictionary field",
     [](Asm& a, const ShapeVars& v) {
       fill1(a, v, v.qty, 6);
       read1(a, v, v.qty, 6);
     },
     nullptr, nullptr},
};

ShapeVars shape_vars(Program& p) {
  using namespace symflags;
  ShapeVars v{};
  v.s = p.long_var("s");
  v.t = p.long_var("t");
  v.h = p.long_var("h");
  v.i = p.long_var("i");
  v.j = p.long_var("j");
  v.k = p.long_var("k");
  v.b = p.symbol(BASED | ARRAY | LONG, "b", 0, {4});
  v.m = p.symbol(BASED | ARRAY | LONG, "m", 0, {2, 2});
  v.dm = p.symbol(BASED | ARRAY | DOUBLE, "dm", 0, {2, 2});
  v.c3 = p.symbol(BASED | ARRAY | LONG, "c3", 0, {2, 2, 2});
  v.vec = p.long_array("vec", {8});
  v.grid = p.long_array("grid", {3, 4});
  v.cc1 = p.symbol(COMMON | ARRAY | LONG, "cc", 0, {12});
  v.cc2 = p.symbol(COMMON | ARRAY | LONG, "cc", 0, {3, 4});
  v.qty = p.symbol(DD_NAME | ARRAY | LONG, "rcd.tstock.qty");
  v.alloc = p.builtin("alloc.mem");
  v.free = p.builtin("free.mem");
  v.nullify = p.builtin("nullify.symbol");
  v.set = p.builtin("set.mem");
  v.bytes = p.builtin("array.get.size.in.bytes");
  return v;
}

EXEC_PROGRAM(shape_programs) {
  Program p;
  const ShapeVars v = shape_vars(p);
  const std::vector<int> globals = {v.s, v.t, v.h, v.i, v.j, v.k};
  const int fa = p.long_array("fa", {8}), fm = p.long_array("fm", {3, 4});
  Asm sum1;
  set(sum1, v.s, 0);
  read1(sum1, v, fa, 8);
  sum1.op(OP_PUSH_B, {u(v.s)});
  p.function("sum1", sum1, {fa}, {}, {true}, globals);
  Asm sum2;
  set(sum2, v.s, 0);
  read2(sum2, v, fm, 3, 4);
  sum2.op(OP_PUSH_B, {u(v.s)});
  p.function("sum2", sum2, {fm}, {}, {true}, globals);
  const int fb = p.symbol(symflags::BASED | symflags::ARRAY | symflags::LONG, "fb", 0, {8});
  const int gm = p.symbol(symflags::BASED | symflags::ARRAY | symflags::LONG, "gm", 0, {3, 4});
  Asm drop1;
  read1(drop1, v, fb, 8);
  release(drop1, v, fb);
  drop1.op(OP_PUSH_B, {u(v.s)});
  p.function("drop1", drop1, {fb}, {}, {true}, globals);
  Asm drop2;
  read2(drop2, v, gm, 3, 4);
  release(drop2, v, gm);
  read2(drop2, v, gm, 3, 4);
  drop2.op(OP_PUSH_B, {u(v.s)});
  p.function("drop2", drop2, {gm}, {}, {true}, globals);
  std::vector<int> with_b = globals;
  with_b.push_back(v.b);
  Asm dropb;
  release(dropb, v, v.b);
  dropb.op(OP_PUSH_B, {u(v.s)});
  p.function("dropb", dropb, {fb}, {}, {true}, with_b);
  Asm growb;
  alloc(growb, v, v.b, {40});
  fill1(growb, v, v.b, 40);
  growb.op(OP_PUSH_B, {u(v.s)});
  p.function("growb", growb, {fb}, {}, {true}, with_b);
  Asm remakeb;
  release(remakeb, v, v.b);
  alloc(remakeb, v, v.b, {40});
  fill1(remakeb, v, v.b, 40);
  remakeb.op(OP_PUSH_B, {u(v.s)});
  p.function("remakeb", remakeb, {fb}, {}, {true}, with_b);
  Asm growf;
  alloc(growf, v, fb, {40});
  fill1(growf, v, fb, 40);
  growf.op(OP_PUSH_B, {u(v.s)});
  p.function("growf", growf, {fb}, {}, {true}, globals);
  Asm readfreeb;
  read1(readfreeb, v, fb, 8);
  release(readfreeb, v, v.b);
  read1(readfreeb, v, fb, 8);
  readfreeb.op(OP_PUSH_B, {u(v.s)});
  p.function("readfreeb", readfreeb, {fb}, {}, {true}, with_b);
  Asm readgrowb;
  alloc(readgrowb, v, v.b, {40});
  fill1(readgrowb, v, v.b, 40);
  read1(readgrowb, v, fb, 40);
  readgrowb.op(OP_PUSH_B, {u(v.s)});
  p.function("readgrowb", readgrowb, {fb}, {}, {true}, with_b);
  Asm shrinkb;
  release(shrinkb, v, v.b);
  alloc(shrinkb, v, v.b, {6});
  fill1(shrinkb, v, v.b, 6);
  shrinkb.op(OP_PUSH_B, {u(v.s)});
  p.function("shrinkb", shrinkb, {fb}, {}, {true}, with_b);
  Asm growfread;
  alloc(growfread, v, fb, {40});
  fill1(growfread, v, fb, 40);
  read1(growfread, v, v.b, 40);
  growfread.op(OP_PUSH_B, {u(v.s)});
  p.function("growfread", growfread, {fb}, {}, {true}, with_b);
  const int fp = p.symbol(symflags::BASED | symflags::ARRAY | symflags::LONG, "fp", 0, {8});
  const int fq = p.symbol(symflags::BASED | symflags::ARRAY | symflags::LONG, "fq", 0, {8});
  Asm readgrowp;
  alloc(readgrowp, v, v.b, {40});
  fill1(readgrowp, v, v.b, 40);
  read1(readgrowp, v, fq, 40);
  readgrowp.op(OP_PUSH_B, {u(v.s)});
  p.function("readgrowp", readgrowp, {fq}, {}, {true}, with_b);
  Asm passb;
  add_call(passb, v, fp, READGROWP);
  read1(passb, v, fp, 40);
  passb.op(OP_PUSH_B, {u(v.s)});
  p.function("passb", passb, {fp}, {}, {true}, with_b);
  Asm growq;
  alloc(growq, v, fq, {40});
  fill1(growq, v, fq, 40);
  read1(growq, v, v.b, 40);
  growq.op(OP_PUSH_B, {u(v.s)});
  p.function("growq", growq, {fq}, {}, {true}, with_b);
  Asm passf;
  add_call(passf, v, fp, GROWQ);
  read1(passf, v, fp, 40);
  passf.op(OP_PUSH_B, {u(v.s)});
  p.function("passf", passf, {fp}, {}, {true}, with_b);
  std::vector<int> with_arrays = with_b;
  with_arrays.insert(with_arrays.end(), {v.m, v.dm});
  const int fdm = p.symbol(symflags::BASED | symflags::ARRAY | symflags::DOUBLE, "fdm", 0, {3, 3});
  Asm readgrowdm;
  alloc(readgrowdm, v, v.dm, {4, 4});
  fill2(readgrowdm, v, v.dm, 4, 4);
  read2(readgrowdm, v, fdm, 4, 4);
  readgrowdm.op(OP_PUSH_B, {u(v.s)});
  p.function("readgrowdm", readgrowdm, {fdm}, {}, {true}, with_arrays);
  const int fgm = p.symbol(symflags::BASED | symflags::ARRAY | symflags::LONG, "fgm", 0, {3, 4});
  Asm readfreem;
  read2(readfreem, v, fgm, 3, 4);
  release(readfreem, v, v.m);
  read2(readfreem, v, fgm, 3, 4);
  readfreem.op(OP_PUSH_B, {u(v.s)});
  p.function("readfreem", readfreem, {fgm}, {}, {true}, with_arrays);
  std::vector<int> all = globals;
  all.insert(all.end(), {v.b, v.m, v.dm, v.c3, v.vec, v.grid, v.cc1, v.cc2, v.qty});
  for (const ShapeCase& c : kShapeCases) {
    Asm a;
    set(a, v.s, 0);
    c.build(a, v);
    a.op(OP_PUSH_B, {u(v.s)});
    p.function(c.name, a, {}, {}, {}, all);
  }
  return p;
}

// The dictionary's field: a LONG array of 6 of its own, made anew at each
// link.
Symbol g_stock_qty{};
DimPair g_stock_qty_pairs[1];
int32_t g_stock_qty_data[6];

Symbol* link_stock_qty(proces_header*, Symbol*, const char* name) {
  if (std::string(name) != "rcd.tstock.qty") return nullptr;
  g_stock_qty = Symbol{};
  g_stock_qty.flags = symflags::LONG | symflags::ARRAY;
  g_stock_qty.v.p = reinterpret_cast<char*>(g_stock_qty_data);
  g_stock_qty_pairs[0] = DimPair{1, 6};
  g_stock_qty.dim_end = g_stock_qty_pairs + 1;
  g_stock_qty.end = reinterpret_cast<char*>(g_stock_qty_data + 6);
  g_stock_qty.length = 6;
  g_stock_qty.ndims = 1;
  g_stock_qty.name = "rcd.tstock.qty";
  g_stock_qty.qid = -1;
  return &g_stock_qty;
}

class ArrayShapes : public ::testing::Test {
 protected:
  void SetUp() override { exec_register_table(memory_builtins); }
  void TearDown() override { exec_clear_builtins(); }
  static Outcome run_case(int k, Mode mode, int32_t slice) {
    return run(shape_programs(), kShapeCasesAt + k, mode, slice, nullptr, link_stock_qty);
  }
};

TEST_F(ArrayShapes, ElementsReadAfterEveryChangeAsUnfused) {
  for (int32_t slice : {1024, 3, 7, 13}) {
    for (int k = 0; k < static_cast<int>(std::size(kShapeCases)); ++k) {
      const ShapeCase& c = kShapeCases[k];
      SCOPED_TRACE(std::string(c.name) + " slice " + std::to_string(slice));
      const Outcome fused = run_case(k, FUSED, slice);
      if (c.error != nullptr) {
        EXPECT_NE(fused.rc, 0);
        EXPECT_NE(fused.errors.find(c.error), std::string::npos) << fused;
      } else {
        EXPECT_EQ(fused.rc, 0) << fused;
        if (c.result != nullptr) {
          EXPECT_EQ(fused.result, c.result);
        }
      }
      EXPECT_EQ(fused, run_case(k, UNFUSED, slice));
      if (slice == 1024 || slice == 3) {
        EXPECT_EQ(fused, run_case(k, GENERAL, slice));
        EXPECT_EQ(fused, run_case(k, DEBUG_LOOP, slice));
      }
    }
  }
}

}  // namespace

}  // namespace exec_shape_test
