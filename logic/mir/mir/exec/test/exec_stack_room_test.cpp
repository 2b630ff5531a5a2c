// The symbol stack's room at function entries: a call entered with room for
// its body's deepest point runs on the dispatch copy, whose pushes test no
// limit; one entered without it tests every push. A recursion that climbs to
// the stack's end, an expression deeper than the whole stack and a call
// whose deepest path is never taken give the same results, errors, failing
// instruction and slice counts fused, unfused and in the debug loop.
#include <gtest/gtest.h>

#include <string>

#include "logic/mir/mir/exec/test/exec_fuse_run.h"
#include "logic/mir/mir/vm/vm_symbol.h"

namespace exec_stack_room_test {

using namespace exec_fuse_run;

namespace {

// Functions in this order, the callees before their callers (B_JSR).
enum : int {
  ONE,    // one() = 1
  WIDE,   // wide() = i + i + .. + i, 40 values on the stack at its deepest
  CLIMB,  // climb(): five values left, one() kept, wide() dropped, five more, climb() again: to the stack's end
  DEEPX,  // deepx(): s = i + .. + i with 4200 values pushed before the first ADD: deeper than the stack
  TALL,   // tall(): 7, or (never taken, z being 0) a sum of 3800 pushed values
  SOME,   // some(): five values left, some() again while n counts down, then s = tall(); s + 1 on the way back
  CLIMB_CASE,
  DEEP_CASE,
  TALL_CASE,
};

constexpr int kCasesAt = CLIMB_CASE;
constexpr const char* kCaseNames[] = {"climb", "deep expression", "tall"};

// Five values left on the stack, each i + 2 (PUSH_B, PUSHBYTE, ADD).
void five_values(Asm& a, int i) {
  for (int k = 0; k < 5; ++k) a.op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {2}).op(OP_ADD);
}

// A sum of `count` pushes of i, every value pushed before the first ADD.
void pushed_sum(Asm& a, int i, int count) {
  for (int k = 0; k < count; ++k) a.op(OP_PUSH_B, {u(i)});
  for (int k = 1; k < count; ++k) a.op(OP_ADD);
}

EXEC_PROGRAM(stack_room) {
  Program p;
  const int s = p.long_var("s"), i = p.long_var("i"), n = p.long_var("n"), z = p.long_var("z");
  const std::vector<int> globals = {s, i, n, z};
  Asm one;
  one.op(OP_PUSHBYTE, {1});
  p.function("one", one);
  Asm wide;
  pushed_sum(wide, i, 40);
  p.function("wide", wide, {}, {}, {}, globals);
  // No parameters and no locals: it may be active more than once.
  Asm climb;
  five_values(climb, i);
  climb.call(OP_B_JSR_0, 0, ONE).call(OP_B_JSR_0P, 0, WIDE).op(OP_X_INCR, {u(s)});
  five_values(climb, i);
  climb.call(OP_B_JSR_0P, 0, CLIMB);
  p.function("climb", climb, {}, {}, {}, globals);
  Asm deepx;
  deepx.op(OP_PUSH_B, {u(s)});
  pushed_sum(deepx, i, 4200);
  deepx.op(OP_MOVE);
  p.function("deepx", deepx, {}, {}, {}, globals);
  Asm tall;
  tall.op(OP_PUSH_B, {u(z)}).br(OP_TBEQ, "shallow");
  pushed_sum(tall, i, 3800);
  tall.br(OP_BRA, "out").label("shallow").op(OP_PUSHBYTE, {7}).label("out");
  p.function("tall", tall, {}, {}, {}, globals);
  Asm some;
  five_values(some, i);
  some.op(OP_X_DECR, {u(n)}).op(OP_PUSH_B, {u(n)}).br(OP_F_TBNE, "more");
  some.op(OP_PUSH_B, {u(s)}).call(OP_B_JSR_0, 0, TALL).op(OP_MOVE);
  some.br(OP_F_BRA, "done").label("more").call(OP_B_JSR_0P, 0, SOME).label("done").op(OP_X_INCR, {u(s)});
  p.function("some", some, {}, {}, {}, globals);
  auto start = [&](Asm& a, uint32_t rounds) {
    a.op(OP_PUSH_B, {u(s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
    a.op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
    a.op(OP_PUSH_B, {u(z)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
    a.op(OP_PUSH_B, {u(n)}).op(OP_PUSHLONG, {rounds}).op(OP_MOVE);
  };
  Asm climb_case;
  start(climb_case, 0);
  climb_case.call(OP_B_JSR_0P, 0, CLIMB).op(OP_PUSH_B, {u(s)});
  p.function("climb_case", climb_case, {}, {s, i, n, z});
  Asm deep_case;
  start(deep_case, 0);
  deep_case.call(OP_B_JSR_0P, 0, DEEPX).op(OP_PUSH_B, {u(s)});
  p.function("deep_case", deep_case, {}, {s, i, n, z});
  Asm tall_case;
  start(tall_case, 100);
  tall_case.call(OP_B_JSR_0P, 0, SOME).op(OP_PUSH_B, {u(s)});
  p.function("tall_case", tall_case, {}, {s, i, n, z});
  return p;
}

TEST(StackRoom, SameOutcomeFusedUnfusedAndInTheDebugLoop) {
  for (int32_t slice : {1024, 2, 3, 5, 7, 13}) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(kCaseNames[k]) + " slice " + std::to_string(slice));
      const Outcome fused = run(stack_room(), kCasesAt + k, FUSED, slice);
      EXPECT_EQ(fused, run(stack_room(), kCasesAt + k, UNFUSED, slice));
      if (slice == 1024 || slice == 3) {
        EXPECT_EQ(fused, run(stack_room(), kCasesAt + k, DEBUG_LOOP, slice));
      }
    }
  }
}

TEST(StackRoom, OverflowsStopAtTheirPushAndACallWithoutRoomRunsOn) {
  // The recursion and the expression stop at a push inside their function;
  // the call whose deep path is not taken returns, and so do its callers:
  // s = tall() = 7, then each of the 100 levels adds 1.
  for (int k = 0; k < 2; ++k) {
    const Outcome o = run(stack_room(), kCasesAt + k, FUSED, 1024);
    EXPECT_EQ(o.rc, -1) << kCaseNames[k];
    EXPECT_NE(o.errors.find("Symbol stack overflow"), std::string::npos) << o;
    EXPECT_GE(o.failed_at, 0) << kCaseNames[k];
  }
  long starts[SOME + 1];  // each callee's code offset
  {
    Machine m;
    ASSERT_TRUE(m.load(stack_room()));
    for (int f = 0; f <= SOME; ++f) starts[f] = m.object()->funtab[f].code - m.object()->code;
  }
  // The recursion's last wide() finds no room for its 40 values.
  const long at_climb = run(stack_room(), CLIMB_CASE, FUSED, 1024).failed_at;
  EXPECT_GT(at_climb, starts[WIDE]);
  EXPECT_LT(at_climb, starts[DEEPX]);
  const long at_deepx = run(stack_room(), DEEP_CASE, FUSED, 1024).failed_at;
  EXPECT_GT(at_deepx, starts[DEEPX]);
  EXPECT_LT(at_deepx, starts[TALL]);
  EXPECT_EQ(run(stack_room(), TALL_CASE, FUSED, 1024).result, "107");
}

// Symbols whose shape comes with their link: a dictionary field the
// object took for an array of strings that the dictionary gives as a plain
// string, and a second COMMON declaration of three dimensions linked to a
// first one of one. Each element read leaves more on the stack than the
// object's records say; a loop of them climbs to the stack's end, and the
// calls that read them test every push, fused as unfused.
Symbol g_field{};
char g_field_text[16] = "abcdefghij";

Symbol* link_plain_string(proces_header*, Symbol*, const char*) {
  g_field.flags = symflags::STRING;
  g_field.v.p = g_field_text;
  g_field.base = g_field_text;
  g_field.end = g_field_text + 10;
  g_field.length = 10;
  g_field.ndims = 1;
  g_field.name = "rcd.tcust.name";
  return &g_field;
}

// grow(): 20,000 rounds of `indices`, the element read of `element` and a
// POP (NOPs between, so that the fused forms do not take them). With
// `operations` (COMMON only) the rounds read the element in the shapes of
// the fused forms instead: with an index one on, and as t = a(i, w, i) + t,
// whose MOVE assigns to w when the element takes one index.
Program linked_shape(bool common, bool operations = false) {
  Program p;
  const int i = p.long_var("i"), n = p.long_var("n"), t = p.long_var("t"), w = p.long_var("w");
  std::vector<int> symbols = {i, n, t, w};
  int element, indices;
  Asm body;
  set(body, i, 1);
  set(body, n, 0);
  if (common) {
    const int storage = p.symbol(symflags::COMMON | symflags::ARRAY | symflags::LONG, "cc", 0, {10});
    element = p.symbol(symflags::COMMON | symflags::ARRAY | symflags::LONG, "cc", 0, {2, 2, 2});
    symbols.insert(symbols.end(), {storage, element});
    body.op(OP_PUSH_B, {u(i)}).op(OP_POFF, {u(storage)}).op(OP_POP);
    indices = 3;
  } else {
    element = p.symbol(symflags::DD_NAME | symflags::ARRAY | symflags::STRING, "rcd.tcust.name");
    symbols.push_back(element);
    indices = 2;
  }
  body.br(OP_F_BRA, "test").label("top");
  if (operations) {
    body.op(OP_PUSH_B, {u(i)}).op(OP_PUSH_B, {u(i)}).op(OP_TX_INCR, {u(i)}).op(OP_POFF, {u(element)}).op(OP_POP);
    body.op(OP_PUSH_B, {u(t)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSH_B, {u(w)}).op(OP_PUSH_B, {u(i)});
    body.op(OP_POFF, {u(element)}).op(OP_TTX_ADD, {u(t)}).op(OP_MOVE).op(OP_X_INCR, {u(n)});
  } else {
    for (int k = 0; k < indices; ++k) body.op(OP_PUSH_B, {u(i)}).op(OP_NOP);
    body.op(OP_POFF, {u(element)}).op(OP_NOP).op(OP_POP).op(OP_X_INCR, {u(n)});
  }
  body.label("test").op(OP_PUSH_B, {u(n)}).op(OP_PUSHLONG, {20000}).br(OP_B_CBLT, "top");
  body.op(OP_PUSH_B, {u(n)});
  p.function("grow", body, {}, {}, {}, symbols);
  Asm outer;
  outer.call(OP_B_JSR_0, 0, 0);
  p.function("outer", outer);
  return p;
}

// The error and the failing instruction of grow() run as `mode`, the
// dictionary linking its field as a plain string; the function's deepest
// point as the loader recorded it.
Outcome run_linked(bool common, Mode mode, uint32_t* max_depth, bool operations = false) {
  Machine m;
  MirHooks hooks = mir_hooks();  // the machine's, restored when it ends
  hooks.file_field_link = link_plain_string;
  mir_replace_hooks_for_test(hooks);
  Outcome o;
  if (!m.load(linked_shape(common, operations))) {
    o.errors = "load failed: " + m.all_errors();
    return o;
  }
  *max_depth = m.object()->object->functions[0].max_depth;
  exec_set_fusing(mode == FUSED);
  o.rc = m.call(1, {}, &o.slices);
  exec_set_fusing(1);
  o.errors = m.all_errors();
  const oip* obj = m.object();
  if (o.rc != 0 && cpu.pc >= obj->code && cpu.pc < obj->code + obj->code_size) o.failed_at = cpu.pc - obj->code;
  return o;
}

TEST(StackRoom, ElementsOfSymbolsShapedAtTheirLinkTestEveryPush) {
  for (bool common : {false, true}) {
    SCOPED_TRACE(common ? "COMMON of another rank" : "dictionary field of another shape");
    uint32_t depth = 0;
    const Outcome unfused = run_linked(common, UNFUSED, &depth);
    EXPECT_EQ(unfused.rc, -1);
    EXPECT_NE(unfused.errors.find("Symbol stack overflow 4000"), std::string::npos) << unfused;
    EXPECT_EQ(run_linked(common, FUSED, &depth), unfused);
    EXPECT_EQ(depth, UINT32_MAX);  // no promise of room
  }
}

// The fused forms' shapes of element reads over a COMMON linked with
// another rank run as the instructions do, each push testing its room.
TEST(StackRoom, ElementOperationsOnACommonOfAnotherRankAsUnfused) {
  uint32_t depth = 0;
  const Outcome unfused = run_linked(true, UNFUSED, &depth, true);
  EXPECT_EQ(unfused.rc, -1);
  EXPECT_NE(unfused.errors.find("Symbol stack overflow 4000"), std::string::npos) << unfused;
  EXPECT_EQ(run_linked(true, FUSED, &depth, true), unfused);
  EXPECT_EQ(depth, UINT32_MAX);
}

// t = g(i, i) + c(i, i) where c is a COMMON declared with two dimensions
// but linked with the one of its first declaration: c takes one index, so
// the ADD adds i and c(i) and the MOVE assigns to g(i, i), with t left
// below. The element g(i, i) read ahead of c stays a place, fused as
// unfused (as a value, the MOVE would assign to a temporary): the result
// is g(1, 1) = 1 + c(1) = 42.
Program pair_over_a_common_of_another_rank() {
  Program p;
  const int i = p.long_var("i"), t = p.long_var("t");
  const int g = p.long_array("g", {3, 3});
  const int storage = p.symbol(symflags::COMMON | symflags::ARRAY | symflags::LONG, "cp", 0, {10});
  const int c = p.symbol(symflags::COMMON | symflags::ARRAY | symflags::LONG, "cp", 0, {2, 5});
  Asm body;
  set(body, i, 1);
  body.op(OP_PUSH_B, {u(i)}).op(OP_POFF, {u(storage)}).op(OP_PUSHBYTE, {41}).op(OP_MOVE);
  body.op(OP_PUSH_B, {u(t)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSH_B, {u(i)}).op(OP_POFF, {u(g)});
  body.op(OP_PUSH_B, {u(i)}).op(OP_PUSH_B, {u(i)}).op(OP_POFF, {u(c)}).op(OP_ADD).op(OP_MOVE);
  body.op(OP_NOP).op(OP_PUSH_B, {u(i)}).op(OP_PUSH_B, {u(i)}).op(OP_POFF, {u(g)}).op(OP_PUSHBYTE, {0}).op(OP_ADD);
  p.function("pair", body, {}, {}, {}, {i, t, g, storage, c});
  return p;
}

TEST(StackRoom, ElementAheadOfACommonOfAnotherRankStaysAPlace) {
  for (bool fused : {false, true}) {
    SCOPED_TRACE(fused ? "fused" : "unfused");
    Machine m;
    ASSERT_TRUE(m.load(pair_over_a_common_of_another_rank())) << m.all_errors();
    exec_set_fusing(fused);
    const int rc = m.call(0);
    exec_set_fusing(1);
    ASSERT_EQ(rc, 0) << m.all_errors();
    EXPECT_EQ(m.lval(), 42);
  }
}

// A COMMON that is no array links only with its own flags, so a substring
// of a COMMON string takes one position whatever the link: the function
// keeps its deepest point (and runs on the dispatch copy), a COMMON array
// does not. cs(i) at the position `at`, then i + 2 the result; 11 lies
// past the string's 10 characters.
Program common_substring(bool array, uint32_t at) {
  Program p;
  const int i = p.long_var("i");
  const int c = array ? p.symbol(symflags::COMMON | symflags::ARRAY | symflags::LONG, "ca", 0, {10})
                      : p.symbol(symflags::COMMON | symflags::STRING, "cs", 10);
  Asm body;
  set(body, i, at);
  body.op(OP_PUSH_B, {u(i)}).op(OP_POFF, {u(c)}).op(OP_NOP).op(OP_POP).op(OP_PUSH_B, {u(i)});
  body.op(OP_PUSHBYTE, {2}).op(OP_ADD);
  p.function("sub", body, {}, {}, {}, {i, c});
  return p;
}

TEST(StackRoom, ASubstringOfACommonStringKeepsTheDeepestPoint) {
  const struct {
    bool array;
    uint32_t at;
    uint32_t depth;
    int rc;
  } cases[] = {{false, 3, 2, 0}, {false, 10, 2, 0}, {false, 11, 2, -1}, {true, 3, UINT32_MAX, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.array ? "array" : "string") + " at " + std::to_string(c.at));
    Outcome outcomes[2];
    for (bool fused : {false, true}) {
      Machine m;
      ASSERT_TRUE(m.load(common_substring(c.array, c.at))) << m.all_errors();
      EXPECT_EQ(m.object()->object->functions[0].max_depth, c.depth);
      exec_set_fusing(fused);
      Outcome& o = outcomes[fused];
      o.rc = m.call(0, {}, &o.slices);
      exec_set_fusing(1);
      o.errors = m.all_errors();
      if (o.rc == 0) o.result = std::to_string(m.lval());
    }
    EXPECT_EQ(outcomes[0].rc, c.rc) << outcomes[0];
    if (c.rc == 0) {
      EXPECT_EQ(outcomes[0].result, std::to_string(c.at + 2));
    }
    EXPECT_EQ(outcomes[1], outcomes[0]);
  }
}

// A COMMON declared as a STRING and again as a LONG: the link refuses the
// second declaration when the function's symbols are made, at its first
// call, and the call fails with the linker's message instead of running
// with a symbol that has no storage.
TEST(StackRoom, ACommonOfOtherFlagsFailsItsFunction) {
  Program p;
  const int i = p.long_var("i");
  const int text = p.symbol(symflags::COMMON | symflags::STRING, "cs", 10);
  const int number = p.symbol(symflags::COMMON | symflags::LONG, "cs");
  Asm body;
  set(body, i, 3);
  body.op(OP_PUSH_B, {u(i)}).op(OP_POFF, {u(text)}).op(OP_POP).op(OP_PUSH_B, {u(number)});
  p.function("use", body, {}, {}, {}, {i, text, number});
  Machine m;
  ASSERT_TRUE(m.load(p)) << m.all_errors();
  EXPECT_EQ(m.call(0), -1);
  const std::string errors = m.all_errors();
  EXPECT_NE(errors.find("Common cs different types"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("No memory"), std::string::npos) << errors;
}

}  // namespace

}  // namespace exec_stack_room_test
