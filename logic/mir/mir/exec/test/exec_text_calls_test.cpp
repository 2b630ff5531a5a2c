// Texts and other values through the loop's common paths: elements of a
// string array read from their position on, strings given to functions by
// value (copied and padded as an assignment copies them), built-ins called
// on such texts, DOUBLEs by value and by reference, and calls whose result
// an operation takes. Each case gives its known result
// or error fused, unfused, in the debug loop and through the general entry
// and return, at slice lengths that end between a call and its entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "logic/mir/mir/builtins/bi_string.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/test/exec_fuse_run.h"

namespace exec_text_calls_test {

using namespace exec_fuse_run;

// Callees (before the cases, so that they are called by B_JSR): each gives
// its string parameter, taken by value, followed by "|".
enum : int {
  SHOW4,   // show4(t4 by value), t4 a string of 4
  SHOW16,  // show16(t16 by value), t16 a fixed-length string of 16 (padded with blanks)
  SHOW17,  // show17(t17 by value), t17 a string of 17
  TWICE,   // twice(a, b) = a + b (not one operation: it has a frame)
  BUMPED,  // bumped(x by reference, b): x = x + b, then x * b (TXY_MUL before RET)
  SCALED,  // scaled(f, n), f a DOUBLE by value: f = f * n; f
  DBUMP,   // dbump(g by reference, n), g a DOUBLE: g = g + n; no result (P calls)
  DLEAF,   // dleaf(h by reference, a, b), h a DOUBLE: a + b, one TXY_ADD
  kCallees
};

struct TextVars {
  int sa;         // a string array of 3 elements of 6
  int res;        // a string of 200: what a case builds
  int i, s, t;    // LONGs
  int d;          // a DOUBLE
  int fixed;      // a fixed-length string of 8
  int strip, len; // built-ins
  int da;         // a DOUBLE array of 3 x 3
  uint32_t half;  // the DOUBLE constant 1.5
  uint32_t bar, empty, blank, ab, four, six, sixteen, seventeen, spaced;
};

struct TextCase {
  const char* name;
  void (*build)(Asm& a, const TextVars& v);
  const char* result;  // the result when it finishes
  const char* error;   // else a part of the error it raises
};

// res = "" first; then each piece appended (res = res & piece).
void start(Asm& a, const TextVars& v) { a.op(OP_PUSH_B, {u(v.res)}).op(OP_PUSHS, {v.empty}).op(OP_MOVE); }
template <typename Piece>
void append(Asm& a, const TextVars& v, Piece piece) {
  a.op(OP_PUSH_B, {u(v.res)}).op(OP_PUSH_B, {u(v.res)});
  piece();
  a.op(OP_CAT).op(OP_MOVE);
}
void push_element(Asm& a, const TextVars& v, uint8_t position, uint8_t index) {
  a.op(OP_PUSHBYTE, {position}).op(OP_PUSHBYTE, {index}).op(OP_POFF, {u(v.sa)});
}
void fill(Asm& a, const TextVars& v) {
  a.op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {1}).op(OP_POFF, {u(v.sa)}).op(OP_PUSHS, {v.ab}).op(OP_MOVE);
  a.op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {2}).op(OP_POFF, {u(v.sa)}).op(OP_PUSHS, {v.six}).op(OP_MOVE);
  a.op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {3}).op(OP_POFF, {u(v.sa)}).op(OP_PUSHS, {v.blank}).op(OP_MOVE);
}

// Each element from its first position (the blank one kept), the full one
// from its third and its last, then the full one assigned from its second
// position (the rest of the element padded).
void elements_read(Asm& a, const TextVars& v) {
  fill(a, v);
  start(a, v);
  for (auto [position, index] : {std::pair<uint8_t, uint8_t>{1, 1}, {1, 2}, {1, 3}, {3, 2}, {6, 2}}) {
    append(a, v, [&] { push_element(a, v, position, index); });
    append(a, v, [&] { a.op(OP_PUSHS, {v.bar}); });
  }
  push_element(a, v, 2, 2);
  a.op(OP_PUSHS, {v.ab}).op(OP_MOVE);
  append(a, v, [&] { push_element(a, v, 1, 2); });
  a.op(OP_PUSH_B, {u(v.res)});
}

// The index and position from variables, in a loop over every element.
void elements_in_a_loop(Asm& a, const TextVars& v) {
  fill(a, v);
  start(a, v);
  j_loop(a, v.i, 1, 3, [&](Asm& b) {
    append(b, v, [&] { b.op(OP_PUSHBYTE, {1}).op(OP_PUSH_B, {u(v.i)}).op(OP_POFF, {u(v.sa)}); });
    append(b, v, [&] { b.op(OP_PUSHS, {v.bar}); });
  });
  a.op(OP_PUSH_B, {u(v.res)});
}

// Out of bounds: an index of 0, past the last element, negative; a position
// of 0 and past the element's length.
void element_index_0(Asm& a, const TextVars& v) { push_element(a, v, 1, 0); }
void element_index_4(Asm& a, const TextVars& v) { push_element(a, v, 1, 4); }
void element_index_negative(Asm& a, const TextVars& v) {
  a.op(OP_PUSHBYTE, {1}).op(OP_PUSHNEGB, {1}).op(OP_POFF, {u(v.sa)});
}
void element_position_0(Asm& a, const TextVars& v) { push_element(a, v, 0, 1); }
void element_position_7(Asm& a, const TextVars& v) { push_element(a, v, 7, 1); }

// A DOUBLE index: the general read converts it.
void element_double_index(Asm& a, const TextVars& v) {
  fill(a, v);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2}).op(OP_MOVE);
  a.op(OP_PUSHBYTE, {3}).op(OP_PUSH_B, {u(v.d)}).op(OP_POFF, {u(v.sa)});
}

// An element given to strip$ and len, and its stripped text to a function
// by value: the order line of a price list.
void elements_to_builtins(Asm& a, const TextVars& v) {
  fill(a, v);
  start(a, v);
  j_loop(a, v.i, 1, 3, [&](Asm& b) {
    append(b, v, [&] {
      b.op(OP_PUSHBYTE, {1}).op(OP_PUSH_B, {u(v.i)}).op(OP_POFF, {u(v.sa)}).op(OP_JSR_B, {u(v.strip), 1});
      b.call(OP_B_JSR, 1, SHOW4);
    });
    append(b, v, [&] {
      b.op(OP_PUSHBYTE, {1}).op(OP_PUSH_B, {u(v.i)}).op(OP_POFF, {u(v.sa)}).op(OP_JSR_B, {u(v.len), 1});
    });
  });
  a.op(OP_PUSH_B, {u(v.res)});
}

// res = res & callee(text) for each text given.
void show_each(Asm& a, const TextVars& v, int callee, std::initializer_list<uint32_t> texts) {
  start(a, v);
  for (uint32_t text : texts) append(a, v, [&] { a.op(OP_PUSHS, {text}).call(OP_B_JSR, 1, callee); });
  a.op(OP_PUSH_B, {u(v.res)});
}

// Into a string of 4: a longer text first (the next copies must not keep
// its bytes), the empty text, a short one, a blank, one of exactly 4, and
// texts of 6 cut to 4 (the last with blanks inside and behind).
void by_value_into_4(Asm& a, const TextVars& v) {
  show_each(a, v, SHOW4, {v.six, v.empty, v.ab, v.blank, v.four, v.six, v.spaced});
}
// Into a fixed string of 16 (the longest copied without the library):
// padded with blanks to 16 each time; 17 cut to 16.
void by_value_into_16(Asm& a, const TextVars& v) {
  show_each(a, v, SHOW16, {v.seventeen, v.empty, v.ab, v.sixteen, v.blank, v.seventeen});
}
// Into a string of 17.
void by_value_into_17(Asm& a, const TextVars& v) {
  show_each(a, v, SHOW17, {v.seventeen, v.ab, v.sixteen, v.empty, v.seventeen});
}
// A fixed-length variable (its text padded with blanks) and an element of
// the array (a pointer into it) as the actuals.
void by_value_from_variables(Asm& a, const TextVars& v) {
  fill(a, v);
  a.op(OP_PUSH_B, {u(v.fixed)}).op(OP_PUSHS, {v.ab}).op(OP_MOVE);
  start(a, v);
  append(a, v, [&] { a.op(OP_PUSH_B, {u(v.fixed)}).call(OP_B_JSR, 1, SHOW4); });
  append(a, v, [&] { a.op(OP_PUSH_B, {u(v.fixed)}).call(OP_B_JSR, 1, SHOW16); });
  append(a, v, [&] { push_element(a, v, 1, 2); a.call(OP_B_JSR, 1, SHOW4); });
  append(a, v, [&] { push_element(a, v, 3, 2); a.call(OP_B_JSR, 1, SHOW17); });
  append(a, v, [&] { a.op(OP_PUSH_B, {u(v.res)}).call(OP_B_JSR, 1, SHOW4); });
  a.op(OP_PUSH_B, {u(v.res)});
}

// s = (s + twice(i, 3)) * 2 \ 7 for i = 1 .. 20 (4, as in Python: s = (s +
// i + 3) * 2 % 7): a LONG result taken by the operation behind the call,
// not by a MOVE; then s = twice(twice(s, 1), 10) (15); then with a body
// ending in TXY_MUL and a reference parameter: t = 1, s = s + bumped(t, i)
// for i = 1 .. 5 (t 16; s 15 + 2*1 + 4*2 + 7*3 + 11*4 + 16*5 = 170), s & t.
void result_taken_by_an_operation(Asm& a, const TextVars& v) {
  set(a, v.s, 0);
  j_loop(a, v.i, 1, 20, [&](Asm& b) {
    b.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3});
    b.call(OP_B_JSR, 2, TWICE).op(OP_ADD).op(OP_PUSHBYTE, {2}).op(OP_MUL).op(OP_PUSHBYTE, {7}).op(OP_MOD);
    b.op(OP_MOVE);
  });
  // And as the argument of another call.
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSHBYTE, {1}).call(OP_B_JSR, 2, TWICE);
  a.op(OP_PUSHBYTE, {10}).call(OP_B_JSR, 2, TWICE).op(OP_MOVE);
  set(a, v.t, 1);
  j_loop(a, v.i, 1, 5, [&](Asm& b) {
    b.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.i)});
    b.call(OP_B_JSR, 2, BUMPED).op(OP_ADD).op(OP_MOVE);
  });
  a.op(OP_TXY_CAT, {u(v.s), u(v.t)});
}

// DOUBLEs by value and by reference: d = 0 (all its bits zero) given by
// value, then 1.5; added to by reference in a variable, a negative
// constant, an element of an array (a pointer into it) and an expression
// (a temporary: d keeps its value); with two LONGs to a one-operation
// function. e = scaled(1.5, 4) = 6, d = 1.5 + 2 - 5 = -1.5, t = 15, da(2, 3)
// = 1: e * 1000 + d * 10 + t + da(2, 3) * 100 + s (scaled(0, 3) = 0).
void doubles_by_value_and_reference(Asm& a, const TextVars& v) {
  const int e = v.res;  // reused: a string, assigned the DOUBLE's text
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {3}).call(OP_B_JSR, 2, SCALED).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHFP_B, {v.half}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(e)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {4}).call(OP_B_JSR, 2, SCALED).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2}).call(OP_B_JSR_P, 2, DBUMP);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHNEGB, {5}).call(OP_B_JSR_P, 2, DBUMP);
  a.op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {3}).op(OP_POFF, {u(v.da)}).op(OP_PUSHBYTE, {1}).call(OP_B_JSR_P, 2, DBUMP);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2}).op(OP_MUL).op(OP_PUSHBYTE, {1}).call(OP_B_JSR_P, 2, DBUMP);
  a.op(OP_PUSH_B, {u(v.t)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {7}).op(OP_PUSHBYTE, {8});
  a.call(OP_B_JSR, 3, DLEAF).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(e)}).op(OP_TO_LONG).op(OP_PUSHINT, {1000}).op(OP_MUL);
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {10}).op(OP_MUL).op(OP_ADD).op(OP_TTX_ADD, {u(v.t)});
  a.op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {3}).op(OP_POFF, {u(v.da)}).op(OP_PUSHBYTE, {100}).op(OP_MUL).op(OP_ADD);
  a.op(OP_TTX_ADD, {u(v.s)});
}
// A DOUBLE result taken by an operation: d = 1.5 / 3, then d = d +
// scaled(d, 2) ten times (d * 3 each time: 0.5 * 3^10), then d * 2.
void double_result_in_an_operation(Asm& a, const TextVars& v) {
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHFP_B, {v.half}).op(OP_PUSHBYTE, {3}).op(OP_DIV).op(OP_MOVE);
  j_loop(a, v.i, 1, 10, [&](Asm& b) {
    b.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2});
    b.call(OP_B_JSR, 2, SCALED).op(OP_ADD).op(OP_MOVE);
  });
  a.op(OP_PUSH_B, {u(v.d)}).op(OP_PUSHBYTE, {2}).op(OP_MUL);
}
// A LONG given for the DOUBLE: the general entry's error.
void double_given_a_long(Asm& a, const TextVars& v) {
  a.op(OP_PUSH_B, {u(v.s)}).op(OP_PUSH_B, {u(v.i)}).op(OP_PUSHBYTE, {3}).call(OP_B_JSR, 2, SCALED).op(OP_MOVE);
}

const TextCase kTextCases[] = {
    {"elements_read", elements_read, "ab|cdefgh| |efgh|h|cab", nullptr},
    {"elements_in_a_loop", elements_in_a_loop, "ab|cdefgh| |", nullptr},
    {"element_index_0", element_index_0, nullptr, "sa index 0 out of dims [1] 3"},
    {"element_index_4", element_index_4, nullptr, "sa index 4 out of dims [1] 3"},
    {"element_index_negative", element_index_negative, nullptr, "sa index -1 out of dims [1] 3"},
    {"element_position_0", element_position_0, nullptr, "sa index 0 out of dims [0] 6"},
    {"element_position_7", element_position_7, nullptr, "sa index 7 out of dims [0] 6"},
    {"element_double_index", element_double_index, "efgh", nullptr},
    {"elements_to_builtins", elements_to_builtins, "ab|2cdef|6|1", nullptr},
    {"by_value_into_4", by_value_into_4, "cdef||ab| |abcd|cdef|a  b|", nullptr},
    {"by_value_into_16", by_value_into_16,
     "abcdefghijklmnop|                |ab              |abcdefghijklmnop|                |abcdefghijklmnop|",
     nullptr},
    {"by_value_into_17", by_value_into_17, "abcdefghijklmnopq|ab|abcdefghijklmnop||abcdefghijklmnopq|", nullptr},
    {"by_value_from_variables", by_value_from_variables, "ab  |ab              |cdef|efgh|ab  |", nullptr},
    {"result_taken_by_an_operation", result_taken_by_an_operation, "17016", nullptr},
    {"doubles_by_value_and_reference", doubles_by_value_and_reference, "6100", nullptr},
    {"double_result_in_an_operation", double_result_in_an_operation, "59049", nullptr},
    {"double_given_a_long", double_given_a_long, nullptr, "Arg error scaled(sf): (|LONG, expected: |DOUBLE)"},
};

EXEC_PROGRAM(text_programs) {
  Program p;
  TextVars v{};
  const int t4 = p.string_var("t4", 4), t16 = p.string_var("t16", 16, symflags::FIXED),
            t17 = p.string_var("t17", 17), ta = p.long_var("ta"), tb = p.long_var("tb");
  v.bar = p.str("|");
  for (auto [callee, formal] : {std::pair{"show4", t4}, {"show16", t16}, {"show17", t17}}) {
    Asm show;
    show.op(OP_PUSH_B, {u(formal)}).op(OP_PUSHS, {v.bar}).op(OP_CAT);
    p.function(callee, show, {formal});
  }
  Asm twice;
  twice.op(OP_PUSH_B, {u(ta)}).op(OP_PUSH_B, {u(tb)}).op(OP_ADD);
  p.function("twice", twice, {ta, tb});
  const int bx = p.long_var("bx"), bb = p.long_var("bb");
  Asm bumped;
  bumped.op(OP_XXY_ADD, {u(bx), u(bb)}).op(OP_TXY_MUL, {u(bx), u(bb)});
  p.function("bumped", bumped, {bx, bb}, {}, {true, false});
  const int sf = p.double_var("sf"), sn = p.long_var("sn");
  Asm scaled;
  scaled.op(OP_PUSH_B, {u(sf)}).op(OP_PUSH_B, {u(sf)}).op(OP_PUSH_B, {u(sn)}).op(OP_MUL).op(OP_MOVE);
  scaled.op(OP_PUSH_B, {u(sf)});
  p.function("scaled", scaled, {sf, sn});
  const int dg = p.double_var("dg"), dn = p.long_var("dn");
  Asm dbump;
  dbump.op(OP_PUSH_B, {u(dg)}).op(OP_PUSH_B, {u(dg)}).op(OP_PUSH_B, {u(dn)}).op(OP_ADD).op(OP_MOVE);
  p.function("dbump", dbump, {dg, dn}, {}, {true, false});
  const int dh = p.double_var("dh"), la = p.long_var("la"), lb = p.long_var("lb");
  Asm dleaf;
  dleaf.op(OP_TXY_ADD, {u(la), u(lb)});
  p.function("dleaf", dleaf, {dh, la, lb}, {}, {true, false, false});
  v.sa = p.string_array("sa", {3}, 6);
  v.res = p.string_var("res", 200);
  v.i = p.long_var("i");
  v.s = p.long_var("s");
  v.t = p.long_var("t");
  v.d = p.double_var("d");
  v.da = p.double_array("da", {3, 3});
  v.half = static_cast<uint32_t>(p.dbl("1.5"));
  v.fixed = p.string_var("fixed", 8, symflags::FIXED);
  v.strip = p.builtin("strip$");
  v.len = p.builtin("len");
  v.empty = p.str("");
  v.blank = p.str(" ");
  v.ab = p.str("ab");
  v.four = p.str("abcd");
  v.six = p.str("cdefgh");
  v.sixteen = p.str("abcdefghijklmnop");
  v.seventeen = p.str("abcdefghijklmnopq");
  v.spaced = p.str("a  b  ");
  for (const TextCase& c : kTextCases) {
    Asm a;
    c.build(a, v);
    p.function(c.name, a, {}, {v.sa, v.res, v.i, v.s, v.t, v.d, v.fixed, v.da});
  }
  return p;
}

class TextCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_clear_builtins();
    exec_register_table(string_builtins);
  }
  void TearDown() override { exec_clear_builtins(); }
};

TEST_F(TextCalls, KnownResultsAndErrorsInEveryLoopAndPath) {
  for (int32_t slice : {1024, 2, 3, 4, 5, 7}) {
    for (int k = 0; k < static_cast<int>(std::size(kTextCases)); ++k) {
      const TextCase& c = kTextCases[k];
      SCOPED_TRACE(std::string(c.name) + " slice " + std::to_string(slice));
      expect_known(text_programs, kCallees + k, slice, c.result, c.error);
    }
  }
}

// A number's text in a concatenation is copied whole, however long: a
// DOUBLE near its largest is written with more than 300 digits, on either
// side of the concatenation and on both.
EXEC_PROGRAM(long_number_texts) {
  Program p;
  const int d = p.double_var("d");
  const int e = p.double_var("e");
  const uint32_t x = p.str("x");
  const int big = p.dbl("1e308");
  const int low = p.dbl("-1.7976931348623157e308");
  const auto set = [&](Asm& a) {
    a.op(OP_PUSH_B, {u(d)}).op(OP_PUSHFP_B, {u(big)}).op(OP_MOVE);
    a.op(OP_PUSH_B, {u(e)}).op(OP_PUSHFP_B, {u(low)}).op(OP_MOVE);
  };
  Asm left, right, both;
  set(left);
  left.op(OP_PUSHS, {x}).op(OP_PUSH_B, {u(d)}).op(OP_CAT);
  set(right);
  right.op(OP_PUSH_B, {u(e)}).op(OP_PUSHS, {x}).op(OP_CAT);
  set(both);
  both.op(OP_PUSH_B, {u(d)}).op(OP_PUSH_B, {u(e)}).op(OP_CAT);
  p.function("text_then_number", left, {}, {d, e});
  p.function("number_then_text", right, {}, {d, e});
  p.function("number_then_number", both, {}, {d, e});
  return p;
}

TEST(LongNumberTexts, AreConcatenatedWhole) {
  char big[400], low[400];
  std::snprintf(big, sizeof big, "%.0f", 1e308);  // integral: written without a fraction
  std::snprintf(low, sizeof low, "%.0f", -1.7976931348623157e308);
  const std::string expected[] = {std::string("x") + big, std::string(low) + "x", std::string(big) + low};
  for (Mode mode : {FUSED, UNFUSED, DEBUG_LOOP}) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE("function " + std::to_string(k) + " mode " + std::to_string(mode));
      const Outcome o = run(long_number_texts(), k, mode, 1024);
      EXPECT_EQ(o.rc, 0) << o.errors;
      EXPECT_EQ(o.result, expected[k]);
    }
  }
}

}  // namespace exec_text_calls_test
