// Random programs fused and unfused: ON CASE state machines and loops to
// variable bounds give the same results, errors, failing instruction and
// slice counts in every mode and slice length.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/test/exec_fuse_run.h"

namespace exec_fuse_random_test {

using namespace exec_fuse_run;

namespace {

// ---- ON CASE state machines ---------------------------------------------------

// Random functions of one shape: a round of i = 1 .. 30 computes a selector
// from s and i and dispatches through a case table (dense or by sorted
// keys, a base, a default behind the table or on a block) to blocks of
// statements the fuser fuses (v1 = ((v2 * k) + v1) mod k, three-variable
// sums, division and remainder by x that may be 0, whole loops over an
// element and their sums, an element op'd and assigned, or read with an
// index one on, steps); entries also land on a block's second
// statement and on an inner loop's step and test. Head values are random:
// x in 0 .. 3 (0 divides by zero), q in 1 .. 7 (7 is past the array's end).
constexpr int kCaseFunctions = 40;

// With wide set, the table's numbers take other kinds: the selector by a
// 16-bit number, a 16-bit count and keys, a negative 32-bit base and a
// step (values between the multiples take the default). With from_top set,
// the selector is left on the stack and a forward branch leads to the table,
// as the compiler emits an ON CASE; now and then it is a DOUBLE there. With
// expression set as well, the selector is s mod k (d mod k now and then).
void case_function(Asm& a, std::mt19937& rng, const Vars& v, int sel, bool wide = false, bool from_top = false,
                   bool expression = false) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  set(a, v.s, static_cast<uint32_t>(pick(100)));
  set(a, v.i, 1);
  set(a, v.x, static_cast<uint32_t>(pick(4)));
  set(a, v.r, static_cast<uint32_t>(pick(5)));
  set(a, v.z, static_cast<uint32_t>(1 + pick(7)));  // q
  set(a, v.t, 0);
  set(a, v.j, 1);
  a.br(OP_BRA, "top");
  std::vector<size_t> targets;  // code offsets of the places an entry may land on
  const int blocks = 2 + pick(4);
  int labels = 0;
  auto place = [&](const std::string& name) {
    a.label(name);
    targets.push_back(a.size());
  };
  for (int b = 0; b < blocks; ++b) {
    const int statements = 1 + pick(3);
    for (int k = 0; k < statements; ++k) {
      place("l" + std::to_string(labels++));
      switch (pick(8)) {
        case 0:  // s = (s + i * 3) mod 1000003
          a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
          a.op(OP_TTX_ADD, {u(v.s)}).op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
          break;
        case 1:  // t = (s - i) + r
          a.op(OP_PUSH_B, {u(v.t)}).op(OP_TXY_SUB, {u(v.s), u(v.i)}).op(OP_TTX_ADD, {u(v.r)}).op(OP_MOVE);
          break;
        case 2:  // s = s / x or s mod x (x may be 0), then s + t
          a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.x)});
          a.op(pick(2) ? OP_DIV : OP_MOD).op(OP_MOVE).op(OP_XXY_ADD, {u(v.s), u(v.t)});
          break;
        case 3: {  // arr(q, j) = i * j + r for j = 1 .. 6; entries on the step and the test
          const std::string n = std::to_string(labels++);
          set(a, v.j, 1);
          a.label("body" + n).op(OP_PUSH_B, {u(v.z)}).op(OP_PUSH_B, {u(v.j)}).op(OP_POFF, {u(v.arr)});
          a.op(OP_TXY_MUL, {u(v.i), u(v.j)}).op(OP_TTX_ADD, {u(v.r)}).op(OP_MOVE);
          place("step" + n);
          a.op(OP_X_INCR, {u(v.j)});
          place("test" + n);
          a.op(OP_PUSH_B, {u(v.j)}).op(OP_PUSHBYTE, {6}).br(OP_B_CBLE, "body" + n);
          break;
        }
        case 4: {  // s = s + arr(q, j) for j = 1 .. 6
          const std::string n = std::to_string(labels++);
          set(a, v.j, 1);
          a.label("sum" + n).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.z)}).op(OP_PUSH_B, {u(v.j)});
          a.op(OP_POFF, {u(v.arr)}).op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
          loop_end(a, v.j, OP_PUSHBYTE, 6, ("sum" + n).c_str(), ("sumtest" + n).c_str());
          break;
        }
        case 5:
          a.op(pick(2) ? OP_X_INCR : OP_X_DECR, {u(v.x)});
          break;
        case 7: {  // s = ((t + r) op arr(q, j)) op s, or s = (q + arr(x + 1, j)) op s
          const uint8_t ops[] = {OP_SUB, OP_MUL, OP_MOD};
          if (pick(2)) {
            a.op(OP_PUSH_B, {u(v.s)}).op(OP_TXY_ADD, {u(v.t), u(v.r)}).op(OP_PUSH_B, {u(v.z)}).op(OP_PUSH_B, {u(v.j)});
            a.op(OP_POFF, {u(v.arr)}).op(ops[pick(3)]);
          } else {
            a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.z)}).op(OP_TX_INCR, {u(v.x)}).op(OP_PUSH_B, {u(v.j)});
            a.op(OP_POFF, {u(v.arr)}).op(OP_ADD);
          }
          a.op(pick(2) ? OP_TTX_ADD : OP_TTX_SUB, {u(v.s)}).op(OP_MOVE);
          break;
        }
        default:  // t = t * 7 + s
          a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.t)}).op(OP_PUSHBYTE, {7}).op(OP_MUL);
          a.op(OP_TTX_ADD, {u(v.s)}).op(OP_MOVE);
          break;
      }
    }
    a.br(OP_BRA, "next");
  }
  // sel = (s + i) mod entries + 1: the one past the entries, and negative
  // sums, take the default.
  const int entries = 2 + pick(5);
  const int base = pick(3);
  if (from_top && expression) {
    a.label("top").op(OP_PUSH_B, {u(pick(4) == 0 ? v.d : v.s)}).op(OP_PUSHBYTE, {u(entries + 1 + base)}).op(OP_MOD);
    a.br(OP_F_BRA, "table").label("table");
  } else if (from_top) {
    a.label("top").op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_ADD);
    a.op(OP_PUSHBYTE, {u(entries + 1 + base)}).op(OP_MOD);
    if (pick(4) == 0) a.op(OP_PUSH_B, {u(v.d)}).op(OP_ADD);
    a.br(OP_F_BRA, "table").label("table");
  } else if (!wide) {
    a.label("top").op(OP_PUSH_B, {u(sel)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_ADD);
    a.op(OP_PUSHBYTE, {u(entries + 1 + base)}).op(OP_MOD).op(OP_MOVE);
  }
  // wide: sel = (s + i) mod ((entries + 2) * step) + base, base negative.
  const int step = wide ? 1 + pick(3) : 0;
  const int32_t wide_base = -1 - pick(70000);
  if (wide) {
    a.label("top").op(OP_PUSH_B, {u(sel)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_ADD);
    a.op(OP_PUSHINT, {u((entries + 2) * step)}).op(OP_MOD).op(OP_PUSHLONG, {static_cast<uint32_t>(wide_base)});
    a.op(OP_ADD).op(OP_MOVE);
  }
  const size_t at = a.size();
  auto distance = [&](size_t target) { return static_cast<uint32_t>(at + 1 - target); };
  const bool keyed = pick(2) != 0;
  const uint32_t fallback = pick(3) == 0 ? 0 : distance(targets[static_cast<size_t>(pick(static_cast<int>(targets.size())))]);
  std::vector<uint32_t> distances;
  for (int k = 0; k < entries; ++k)
    distances.push_back(distance(targets[static_cast<size_t>(pick(static_cast<int>(targets.size())))]));
  // From the top, 8-bit distances where they reach, as the compiler writes them.
  const bool short_targets = from_top && *std::max_element(distances.begin(), distances.end()) <= 0xFF;
  a.op(OP_SWITCH_T, {});
  if (from_top) {
    a.raw({KIND_TOP, KIND_LONG8, uint8_t(entries), KIND_LONG16, uint8_t(fallback >> 8), uint8_t(fallback), KIND_LONG8,
           uint8_t(base), KIND_LONG8, 0, uint8_t(keyed ? KIND_LONG8 : 0), short_targets ? KIND_LONG8 : KIND_LONG16});
  } else if (!wide) {
    a.raw({KIND_VAR8, uint8_t(sel), KIND_LONG8, uint8_t(entries), KIND_LONG16, uint8_t(fallback >> 8),
           uint8_t(fallback), KIND_LONG8, uint8_t(base), KIND_LONG8, 0, uint8_t(keyed ? KIND_LONG8 : 0), KIND_LONG16});
  } else {
    const auto b = static_cast<uint32_t>(wide_base);
    a.raw({KIND_VAR16, 0, uint8_t(sel), KIND_LONG16, 0, uint8_t(entries), KIND_LONG16, uint8_t(fallback >> 8),
           uint8_t(fallback), KIND_LONG32, uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b), KIND_LONG8,
           uint8_t(step), uint8_t(keyed ? KIND_LONG16 : 0), KIND_LONG16});
  }
  for (int k = 0; k < entries; ++k) {
    // Keys 0, 2, 3, 5, ... when keyed (every third is missing: the default).
    if (keyed && !wide) a.raw({uint8_t(k + k / 2)});
    if (keyed && wide) a.raw({0, uint8_t(k + k / 2)});
    const uint32_t d = distances[static_cast<size_t>(k)];
    if (short_targets)
      a.raw({uint8_t(d)});
    else
      a.raw({uint8_t(d >> 8), uint8_t(d)});
  }
  a.label("next");
  loop_end(a, v.i, OP_PUSHBYTE, 30, "top", "round_test");
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).op(OP_ADD);
}

Program case_programs_of(bool wide, bool from_top = false, bool expression = false) {
  Program p;
  Vars v{};
  v.s = p.long_var("s");
  v.i = p.long_var("i");
  v.j = p.long_var("j");
  v.r = p.long_var("r");
  v.t = p.long_var("t");
  v.x = p.long_var("x");
  v.z = p.long_var("q");
  v.arr = p.long_array("arr", {6, 6});
  v.d = p.double_var("d");
  const int sel = p.long_var("sel");
  std::mt19937 rng(expression ? 20261221 : from_top ? 20261220 : wide ? 20261219 : 20261218);
  for (int f = 0; f < kCaseFunctions; ++f) {
    Asm a;
    case_function(a, rng, v, sel, wide, from_top, expression);
    p.function("cases" + std::to_string(f), a, {}, {v.s, v.i, v.j, v.r, v.t, v.x, v.z, v.arr, sel, v.d});
  }
  return p;
}

EXEC_PROGRAM(case_programs) { return case_programs_of(false); }
EXEC_PROGRAM(wide_case_programs) { return case_programs_of(true); }
EXEC_PROGRAM(top_case_programs) { return case_programs_of(false, true); }
EXEC_PROGRAM(expression_case_programs) { return case_programs_of(false, true, true); }

// Fused and unfused, the same results, errors, failing instruction and
// slices; functions with case tables get fused sequences; some rounds end in
// a run-time error, most finish.
TEST(FusedCaseTables, RandomStateMachinesRunAsUnfused) {
  int finished = 0, failed = 0;
  for (int32_t slice : {1024, 3, 7}) {
    for (int f = 0; f < kCaseFunctions; ++f) {
      SCOPED_TRACE("function " + std::to_string(f) + " slice " + std::to_string(slice));
      const Outcome fused = run(case_programs(), f, FUSED, slice);
      EXPECT_EQ(fused, run(case_programs(), f, UNFUSED, slice));
      if (slice == 1024) (fused.rc == 0 ? finished : failed) += 1;
    }
  }
  EXPECT_GE(finished, kCaseFunctions / 3);
  EXPECT_GE(failed, 1);
  Machine m;
  ASSERT_TRUE(m.load(case_programs()));
  m.call(0);
  const uint8_t* copy = exec_dispatch_copy(m.object()->object);
  ASSERT_NE(copy, nullptr);
  int fused = 0;
  for (uint32_t at = 0; at < m.object()->code_size; ++at) fused += copy[at] >= EXEC_FUSE_FIRST;
  EXPECT_GT(fused, 4 * kCaseFunctions);
  // Every case table dispatches from its record.
  int tables = 0;
  for (uint32_t at = 0; at < m.object()->code_size; ++at) tables += copy[at] == FZ_SWITCH;
  EXPECT_EQ(tables, kCaseFunctions);
}

// Every function of programs() run fused and unfused with each slice length
// (and at the first also in the debug loop), with the same outcome: how many
// finished at the first.
int finished_alike(Program (*programs)(), std::initializer_list<int32_t> slices) {
  int finished = 0;
  for (int32_t slice : slices) {
    for (int f = 0; f < kCaseFunctions; ++f) {
      SCOPED_TRACE("function " + std::to_string(f) + " slice " + std::to_string(slice));
      const Outcome fused = run(programs(), f, FUSED, slice);
      EXPECT_EQ(fused, run(programs(), f, UNFUSED, slice));
      if (slice == *slices.begin()) {
        EXPECT_EQ(fused, run(programs(), f, DEBUG_LOOP, slice));
        finished += fused.rc == 0;
      }
    }
  }
  return finished;
}

// The case tables (or the other fused opcode op) that dispatch from their
// records once the program's first function has run; -1 when it has no
// dispatch copy.
int fused_tables(const Program& program, uint8_t op = FZ_SWITCH) {
  Machine m;
  if (!m.load(program)) return -1;
  m.call(0);
  const uint8_t* copy = exec_dispatch_copy(m.object()->object);
  if (copy == nullptr) return -1;
  int tables = 0;
  for (uint32_t at = 0; at < m.object()->code_size; ++at) tables += copy[at] == op;
  return tables;
}

// Tables with a 16-bit selector number, count and keys, a negative 32-bit
// base and a step: the same outcome fused, unfused and in the debug loop.
TEST(FusedCaseTables, RandomTablesOfOtherNumberKindsRunAsUnfused) {
  EXPECT_GE(finished_alike(wide_case_programs, {1024, 3}), kCaseFunctions / 3);
  EXPECT_EQ(fused_tables(wide_case_programs()), kCaseFunctions);
}

// Tables whose selector the code leaves on the stack (a DOUBLE in some
// functions), with 8-bit distances: the same outcome fused, unfused and
// in the debug loop, and every table dispatches from its record.
TEST(FusedCaseTables, RandomTablesOnTheTopRunAsUnfused) {
  EXPECT_GE(finished_alike(top_case_programs, {1024, 3, 7}), kCaseFunctions / 3);
  EXPECT_EQ(fused_tables(top_case_programs()), kCaseFunctions);
  // The branch to each table runs with its lookup.
  EXPECT_EQ(fused_tables(top_case_programs(), FZ_BSW), kCaseFunctions);
}

// Tables on s mod k (d mod k in some functions), as the compiler emits ON
// CASE i \ k: selector, branch and lookup in one; the same outcome fused,
// unfused and in the debug loop, with slices that end at each of the five.
TEST(FusedCaseTables, RandomTablesOnAnExpressionRunAsUnfused) {
  EXPECT_GE(finished_alike(expression_case_programs, {1024, 3, 4, 5, 6}), kCaseFunctions / 3);
  EXPECT_EQ(fused_tables(expression_case_programs()), kCaseFunctions);
  EXPECT_EQ(fused_tables(expression_case_programs(), FZ_PVKSW), kCaseFunctions);
}

// ---- Loops to variable bounds ----------------------------------------------

// Random loops whose test compares two variables: a FOR shape (step, then
// the test back to the body: B_ or long form) or a WHILE shape (the test at
// the top forward out: F_ or long form), any relation, 8- and 16-bit
// variable numbers, a double now and then; the step is on either side of
// the test or elsewhere, the body may move the bound, and start values lie
// at the ends of the long range, so that steps wrap at the bound. r caps
// every loop at 40 rounds.
constexpr int kBoundFunctions = 60;

// What the random loops to a bound share: their choices, their variables
// (i, j, h, x and now and then the DOUBLE d) and their start, i, j, h and x
// at values among them the ends of the long range, d at a small one, s
// and r 0.
struct LoopMaker {
  Asm& a;
  std::mt19937& rng;
  const Vars& v;
  static constexpr int32_t kValues[] = {0, 1, -1, 5, 30, INT32_MAX - 3, INT32_MAX, INT32_MIN + 2, INT32_MIN};

  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  // d one time in `one_in`.
  int var(int one_in) {
    const int vars[] = {v.i, v.j, v.h, v.x, v.d};
    return vars[pick(one_in) == 0 ? 4 : pick(4)];
  }
  void push(int n) { a.op(n > 255 || pick(3) == 0 ? OP_PUSH : OP_PUSH_B, {u(n)}); }
  void start() {
    for (int n : {v.i, v.j, v.x}) set(a, n, static_cast<uint32_t>(kValues[pick(9)]));
    set_w(a, v.h, static_cast<uint32_t>(kValues[pick(9)]));
    a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHLONG, {static_cast<uint32_t>(kValues[pick(5)])}).op(OP_MOVE);
    set(a, v.s, 0);
    set(a, v.r, 0);
  }
};

void bound_function(Asm& a, std::mt19937& rng, const Vars& v) {
  LoopMaker m{a, rng, v};
  auto pick = [&](int n) { return m.pick(n); };
  auto var = [&] { return m.var(10); };
  auto push = [&](int n) { m.push(n); };
  m.start();
  const int x = var(), y = var(), stepped = pick(3) == 0 ? var() : pick(2) ? x : y;
  const uint8_t step = pick(2) ? OP_X_INCR : OP_X_DECR;
  const int rel = pick(6);
  const bool long_form = pick(3) == 0;
  auto body = [&] {
    a.op(OP_XXY_ADD, {u(v.s), u(x)});
    a.op(OP_X_INCR, {u(v.r)}).op(OP_PUSH_B, {u(v.r)}).op(OP_PUSHBYTE, {40}).br(OP_F_CBGT, "out");
    switch (pick(4)) {
      case 0:  // the bound moves by a constant
        a.op(OP_PUSH_B, {u(y)}).op(OP_PUSH_B, {u(y)}).op(OP_PUSHBYTE, {u(1 + pick(3))});
        a.op(pick(2) ? OP_ADD : OP_SUB).op(OP_MOVE);
        break;
      case 1:  // by a step
        a.op(pick(2) ? OP_X_INCR : OP_X_DECR, {u(y)});
        break;
      default:
        break;
    }
  };
  if (pick(2)) {  // FOR: into the test, the body, the step, the test back
    a.br(OP_F_BRA, "test");
    a.label("body");
    body();
    a.op(step, {u(stepped)});
    a.label("test");
    push(x);
    push(y);
    a.br(static_cast<uint8_t>((long_form ? OP_CBGT : OP_B_CBGT) + rel), "body");
  } else {  // WHILE: the test at the top, out forward; the step, back
    a.label("top");
    push(x);
    push(y);
    a.br(static_cast<uint8_t>((long_form ? OP_CBGT : OP_F_CBGT) + rel), "out");
    body();
    a.op(step, {u(stepped)}).br(OP_B_BRA, "top");
  }
  a.label("out").op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.r)});
  for (int n : {v.i, v.j, v.h, v.x}) a.op(OP_TTX_ADD, {u(n)});
}

// `count` functions made by `make` from one seed, over the variables s, i,
// j, r, x, the DOUBLE d and h (a variable number above 255).
Program random_loops(uint32_t seed, int count, const char* name, void (*make)(Asm&, std::mt19937&, const Vars&)) {
  Program p;
  Vars v{};
  v.s = p.long_var("s");
  v.i = p.long_var("i");
  v.j = p.long_var("j");
  v.r = p.long_var("r");
  v.x = p.long_var("x");
  v.d = p.double_var("d");
  for (int k = 0; k < 250; ++k) p.long_var("pad" + std::to_string(k));
  v.h = p.long_var("h");
  std::mt19937 rng(seed);
  for (int f = 0; f < count; ++f) {
    Asm a;
    make(a, rng, v);
    p.function(name + std::to_string(f), a, {}, {v.s, v.i, v.j, v.r, v.x, v.d, v.h});
  }
  return p;
}

EXEC_PROGRAM(bound_programs) { return random_loops(20261219, kBoundFunctions, "bounds", bound_function); }

// Fused, unfused and in the debug loop: the same results, errors and
// slices, with slices that end inside the tests and steps; the tests and
// steps are fused.
TEST(FusedBounds, RandomLoopsToVariableBoundsRunAsUnfused) {
  for (int32_t slice : {1024, 2, 3, 4, 5}) {
    for (int f = 0; f < kBoundFunctions; ++f) {
      SCOPED_TRACE("function " + std::to_string(f) + " slice " + std::to_string(slice));
      const Outcome fused = run(bound_programs(), f, FUSED, slice);
      EXPECT_EQ(fused, run(bound_programs(), f, UNFUSED, slice));
      if (slice == 1024 || slice == 3) {
        EXPECT_EQ(fused, run(bound_programs(), f, DEBUG_LOOP, slice));
      }
      if (slice == 1024) {
        EXPECT_EQ(fused.rc, 0) << fused;
      }
    }
  }
  Machine m;
  ASSERT_TRUE(m.load(bound_programs()));
  m.call(0);
  const uint8_t* copy = exec_dispatch_copy(m.object()->object);
  ASSERT_NE(copy, nullptr);
  int tests = 0, steps = 0;
  for (uint32_t at = 0; at < m.object()->code_size; ++at) {
    tests += copy[at] == FZ_VCB;
    steps += copy[at] == FZ_XVCB || copy[at] == FZ_FVCB;
  }
  EXPECT_GE(tests, kBoundFunctions / 2);
  EXPECT_GE(steps, kBoundFunctions / 8);
}

// ---- Loops counting down, WHILE loops ---------------------------------------

// Random FOR loops with a negative constant step as the compiler writes
// them (v = v + -k, then (v - end) * -k tested against 0, the end a
// constant or a variable), any sign test, constants of every width and at
// the ends of the range (so that the test's operations wrap), a double
// loop variable now and then; and WHILE loops tested at the top against a
// constant or a variable whose end is a branch back to the test, the body
// ending in an assignment v = v op k. r caps every loop at 40 rounds.
constexpr int kDownFunctions = 60;

void down_function(Asm& a, std::mt19937& rng, const Vars& v) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const int32_t values[] = {0, 1, -1, 5, 30, 1000, INT32_MAX - 3, INT32_MAX, INT32_MIN + 2, INT32_MIN};
  const uint32_t constants[] = {1, 2, 3, 7, 255, 256, 1000, 0x7FFFFFFF, 0x80000000, 0, 0xFFFFFFFF};
  auto constant = [&](uint32_t k) {
    if (k <= 255 && pick(4) != 0)
      a.op(OP_PUSHBYTE, {k});
    else if (k <= 0xFFFF && pick(2) != 0)
      a.op(OP_PUSHINT, {k});
    else
      a.op(OP_PUSHLONG, {k});
  };
  const int vars[] = {v.i, v.j, v.h, v.x, v.d};
  auto var = [&] { return vars[pick(10) == 0 ? 4 : pick(4)]; };
  auto push = [&](int n) { a.op(n > 255 || pick(3) == 0 ? OP_PUSH : OP_PUSH_B, {u(n)}); };
  for (int n : {v.i, v.j, v.x}) set(a, n, static_cast<uint32_t>(values[pick(10)]));
  set_w(a, v.h, static_cast<uint32_t>(values[pick(10)]));
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHLONG, {static_cast<uint32_t>(values[pick(6)])}).op(OP_MOVE);
  set(a, v.s, 0);
  set(a, v.r, 0);
  const int x = var(), y = var();
  const uint32_t k = constants[pick(11)], end = static_cast<uint32_t>(values[pick(10)]);
  const bool to_variable = pick(2) != 0;
  auto guard = [&] {
    a.op(OP_XXY_ADD, {u(v.s), u(x)});
    a.op(OP_X_INCR, {u(v.r)}).op(OP_PUSH_B, {u(v.r)}).op(OP_PUSHBYTE, {40}).br(OP_F_CBGT, "out");
  };
  if (pick(2)) {  // FOR down: into the test, the body, the step, the test back
    const uint8_t tests[] = {OP_B_TBLE, OP_B_TBLE, OP_B_TBGT, OP_B_TBEQ, OP_B_TBNE, OP_TBLE, OP_TBGT};
    const uint8_t test = tests[pick(7)];
    a.br(OP_F_BRA, "test");
    a.label("body");
    guard();
    push(x);
    push(x);
    constant(k);
    a.op(OP_NEG).op(pick(4) ? OP_ADD : OP_SUB).op(OP_MOVE);
    a.label("test");
    push(x);
    if (to_variable)
      push(y);
    else
      constant(end);
    a.op(pick(5) ? OP_SUB : OP_ADD);
    constant(k);
    a.op(OP_NEG).op(pick(5) ? OP_MUL : OP_DIV).br(test, "body");
  } else {  // WHILE: the test at the top, out forward; v = v op k; back
    a.label("top");
    push(x);
    if (to_variable)
      push(y);
    else
      constant(end);
    a.br(static_cast<uint8_t>((pick(3) == 0 ? OP_CBGT : OP_F_CBGT) + pick(6)), "out");
    guard();
    push(x);
    push(x);
    constant(k);
    a.op(static_cast<uint8_t>(OP_ADD + pick(5))).op(OP_MOVE).br(OP_B_BRA, "top");
  }
  a.label("out").op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.r)});
  for (int n : {v.i, v.j, v.h, v.x}) a.op(OP_TTX_ADD, {u(n)});
}

EXEC_PROGRAM(down_programs) { return random_loops(20261225, kDownFunctions, "down", down_function); }

// Runs each of the first `count` functions of the programs at every slice
// length of `slices`, fused and unfused, and in the debug loop at those of
// `debug`: the same outcomes. Of the fused runs at the slice length
// `counted`, those that end without an error are added to *ended and their
// slices to *rounds.
void expect_loops_alike(Program (*programs)(), int count, std::initializer_list<int32_t> slices,
                        std::initializer_list<int32_t> debug, int32_t counted, int* ended, int* rounds) {
  for (int32_t slice : slices) {
    for (int f = 0; f < count; ++f) {
      SCOPED_TRACE("function " + std::to_string(f) + " slice " + std::to_string(slice));
      const Outcome fused = run(programs(), f, FUSED, slice);
      if (slice == counted) {
        *ended += fused.rc == 0;
        *rounds += fused.slices;
      }
      EXPECT_EQ(fused, run(programs(), f, UNFUSED, slice));
      if (std::find(debug.begin(), debug.end(), slice) != debug.end()) {
        EXPECT_EQ(fused, run(programs(), f, DEBUG_LOOP, slice));
      }
    }
  }
}

// Fused, unfused and in the debug loop: the same results, errors (a
// division by 0 or -1) and slices, with slices that end inside the tests
// and steps; the tests, steps and branches back are fused.
TEST(FusedCountDown, RandomLoopsRunAsUnfused) {
  int ended = 0, rounds = 0;
  expect_loops_alike(down_programs, kDownFunctions, {1024, 2, 3, 5, 6, 7, 13, 14}, {1024, 6}, 7, &ended, &rounds);
  Machine m;
  ASSERT_TRUE(m.load(down_programs()));
  m.call(0);
  const uint8_t* copy = exec_dispatch_copy(m.object()->object);
  ASSERT_NE(copy, nullptr);
  // Each FOR loop's step is fused with the test behind it (NFK, NFV).
  int counts[6] = {};
  const uint8_t forms[6] = {FZ_FTK, FZ_FTV, FZ_NFK, FZ_NFV, FZ_VKM, FZ_BCB};
  for (uint32_t at = 0; at < m.object()->code_size; ++at)
    for (int k = 0; k < 6; ++k) counts[k] += copy[at] == forms[k];
  for (int k = 0; k < 6; ++k) EXPECT_GE(counts[k], 3) << k;
  // Most end, many after several rounds (slices of 7 ticks).
  EXPECT_GE(ended, kDownFunctions / 2);
  EXPECT_GE(rounds, kDownFunctions * 10);
}

// ---- Steps of the variable a loop tests ------------------------------------

// Random FOR loops (step, then the test back to the body) and WHILE loops
// (the test at the top forward out; the step, back) whose test compares the
// variable just stepped, mostly as the compiler's FOR and WHILE do (x <= its
// bound back, x >= its bound out), now and then by another relation or with
// the bound first; the bound a constant of every width or a variable (now
// and then x itself), start values and bounds at the ends of the long
// range (steps wrap, loops run no round), steps up and down, a double now
// and then; the body may move x or the bound. r caps every loop at 40
// rounds.
constexpr int kSteppedFunctions = 60;

void stepped_function(Asm& a, std::mt19937& rng, const Vars& v) {
  LoopMaker m{a, rng, v};
  auto pick = [&](int n) { return m.pick(n); };
  auto push = [&](int n) { m.push(n); };
  m.start();
  const int x = m.var(12), y = pick(8) == 0 ? x : pick(6) == 0 ? v.d : m.var(12);
  const bool to_variable = pick(2) != 0, bound_first = pick(8) == 0;
  const uint32_t k = static_cast<uint32_t>(LoopMaker::kValues[pick(9)]);
  const uint8_t step = pick(3) ? OP_X_INCR : OP_X_DECR;
  auto test = [&](uint8_t first, int usual) {
    auto bound = [&] {
      if (to_variable)
        push(y);
      else if (k <= 255 && pick(2))
        a.op(OP_PUSHBYTE, {k});
      else if (k <= 0xFFFF && pick(2))
        a.op(OP_PUSHINT, {k});
      else
        a.op(OP_PUSHLONG, {k});
    };
    if (bound_first) bound();
    push(x);
    if (!bound_first) bound();
    const uint8_t form = pick(4) == 0 ? static_cast<uint8_t>(OP_CBGT) : first;
    return static_cast<uint8_t>(form + (pick(4) == 0 ? pick(6) : usual));
  };
  auto body = [&] {
    a.op(OP_XXY_ADD, {u(v.s), u(x)});
    a.op(OP_X_INCR, {u(v.r)}).op(OP_PUSH_B, {u(v.r)}).op(OP_PUSHBYTE, {40}).br(OP_F_CBGT, "out");
    switch (pick(5)) {
      case 0:  // x moves
        a.op(OP_PUSH_B, {u(x)}).op(OP_PUSH_B, {u(x)}).op(OP_PUSHBYTE, {u(1 + pick(3))});
        a.op(pick(2) ? OP_ADD : OP_SUB).op(OP_MOVE);
        break;
      case 1:  // the bound moves
        a.op(pick(2) ? OP_X_INCR : OP_X_DECR, {u(y)});
        break;
      default:
        break;
    }
  };
  if (pick(2)) {  // FOR: into the test, the body, the step, x <= the bound back
    a.br(OP_F_BRA, "test");
    a.label("body");
    body();
    a.op(step, {u(x)});
    a.label("test");
    a.br(test(OP_B_CBGT, 3), "body");
  } else {  // WHILE: x >= the bound out; the body, the step, back
    a.label("top");
    a.br(test(OP_F_CBGT, 1), "out");
    body();
    a.op(step, {u(x)}).br(OP_B_BRA, "top");
  }
  a.label("out").op(OP_PUSH_B, {u(v.s)}).op(OP_TTX_ADD, {u(v.r)});
  for (int n : {v.i, v.j, v.h, v.x}) a.op(OP_TTX_ADD, {u(n)});
}

EXEC_PROGRAM(stepped_programs) { return random_loops(20261226, kSteppedFunctions, "stepped", stepped_function); }

// Fused, unfused and in the debug loop: the same results, errors and
// slices, with slices that end inside the steps and tests; the steps of a
// FOR and of a WHILE with their known tests are fused as such.
TEST(FusedSteppedTests, RandomForAndWhileLoopsRunAsUnfused) {
  int ended = 0, rounds = 0;
  expect_loops_alike(stepped_programs, kSteppedFunctions, {1024, 2, 3, 4, 5, 6}, {1024, 4}, 5, &ended, &rounds);
  for (uint8_t form : {FZ_FCB, FZ_FVCB, FZ_WBCB, FZ_WBVCB})
    EXPECT_GE(fused_tables(stepped_programs(), form), 3) << +form;
  EXPECT_GE(ended, kSteppedFunctions / 2);
  EXPECT_GE(rounds, kSteppedFunctions * 10);
}

}  // namespace

}  // namespace exec_fuse_random_test
