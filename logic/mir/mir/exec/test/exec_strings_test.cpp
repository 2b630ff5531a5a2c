// Strings, substrings and elements, conversions, tests and branches, the
// case table and CAT_N: results checked against the texts and values the
// instructions must leave.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace exec_strings_test {

using namespace symflags;
using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

using exectest::u;

// Symbols of the strings program.
enum : int { FS, VS, NF, S, LA, SA, T, D };

//   0 fixed "ab" CAT "cd"          5 s(7) substring      10 la[2,3] = 7
//   1 variable "ab" CAT "cd"       6 s(1, 4) substring   11 la[2,4] (bound)
//   2 "a" CAT "b" CAT "c"          7 s(0)                12 sa[2] = "hey"
//   3 not-fixed "ab" over "xxxxxx" 8 s(12)               13 TO_LONG "12ab"
//   4 s(1,2) = "HE"                9 s(1,-1)             14 TO_LONG -2.7
//  15 CAT_N "ab" s "ef" (temporary) 16 CAT_N of two stack texts
//  17 CAT_N into t (t = "abc" first, then t itself and "!!")
EXEC_PROGRAM(strings) {
  Program p;
  p.string_var("fs", 4, FIXED);
  p.string_var("vs", 4);
  p.string_var("nf", 6);
  p.string_var("s", 11);
  p.long_array("la", {2, 3});
  p.string_array("sa", {3}, 5);
  p.string_var("t", 8);
  p.double_var("d");
  const uint32_t ab = p.str("ab"), cd = p.str("cd"), a = p.str("a"), b = p.str("b"), c = p.str("c"),
                 xs = p.str("xxxxxx"), hello = p.str("hello world"), he = p.str("HE"), hey = p.str("hey"),
                 num = p.str("12ab"), ef = p.str("ef"), abc = p.str("abc"), bang = p.str("!!");
  const int minus = p.dbl("-2.7");
  const std::vector<int> locals = {FS, VS, NF, S, LA, SA, T, D};
  auto fn = [&](const char* name, Asm body) { p.function(name, body, {}, locals); };
  auto set = [](Asm& code, int var, uint32_t text) { code.op(OP_PUSH, {u(var)}).op(OP_PUSHS, {text}).op(OP_MOVE); };
  {
    Asm x;
    set(x, FS, ab);
    x.op(OP_PUSH, {u(FS)}).op(OP_PUSHS, {cd}).op(OP_CAT);
    fn("fixed_cat", x);
  }
  {
    Asm x;
    set(x, VS, ab);
    x.op(OP_PUSH, {u(VS)}).op(OP_PUSHS, {cd}).op(OP_CAT);
    fn("var_cat", x);
  }
  {
    Asm x;
    x.op(OP_PUSHS, {a}).op(OP_PUSHS, {b}).op(OP_CAT).op(OP_PUSHS, {c}).op(OP_CAT);
    fn("cat_twice", x);
  }
  {
    Asm x;
    set(x, NF, xs);
    set(x, NF, ab);
    x.op(OP_PUSH, {u(NF)});
    fn("not_fixed", x);
  }
  {
    Asm x;
    set(x, S, hello);
    x.op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {2}).op(OP_POES, {u(S)}).op(OP_PUSHS, {he}).op(OP_MOVE);
    x.op(OP_PUSH, {u(S)});
    fn("assign_substring", x);
  }
  // s(pos) (count -2) or s(pos; count) of s = "hello world".
  auto substring = [&](int pos, int count, const char* name) {
    Asm x;
    set(x, S, hello);
    x.op(OP_PUSHBYTE, {u(pos)});
    if (count == -2) {
      x.op(OP_POFF, {u(S)});
    } else {
      x.op(count < 0 ? OP_PUSHNEGB : OP_PUSHBYTE, {u(count < 0 ? -count : count)}).op(OP_POES, {u(S)});
    }
    fn(name, x);
  };
  for (auto [pos, count] : {std::pair{7, -2}, {1, 4}, {0, -2}, {12, -2}, {1, -1}}) substring(pos, count, "substring");
  for (int second : {3, 4}) {
    Asm x;
    x.op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {u(second)}).op(OP_POFF, {u(LA)}).op(OP_PUSHBYTE, {7}).op(OP_MOVE);
    x.op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {u(second)}).op(OP_POFF, {u(LA)});
    fn("element", x);
  }
  {
    Asm x;  // position 1 below the index 2
    x.op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {2}).op(OP_POFF, {u(SA)}).op(OP_PUSHS, {hey}).op(OP_MOVE);
    x.op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {2}).op(OP_POFF, {u(SA)});
    fn("string_element", x);
  }
  {
    Asm x;
    x.op(OP_PUSHS, {num}).op(OP_TO_LONG);
    fn("to_long_text", x);
  }
  {
    Asm x;
    x.op(OP_PUSHFP_B, {u(minus)}).op(OP_TO_LONG);
    fn("to_long_double", x);
  }
  {
    Asm x;
    set(x, S, cd);
    x.op(OP_CAT_N, {}).raw({0, KIND_TOP, KIND_STR16, uint8_t(ab >> 8), uint8_t(ab), KIND_VAR16, 0, S, KIND_STR8,
                            uint8_t(ef), 0});
    fn("cat_n_temporary", x);
  }
  {
    Asm x;
    x.op(OP_PUSHBYTE, {1}).op(OP_PUSHS, {a}).op(OP_PUSHS, {b});
    x.op(OP_CAT_N, {}).raw({2, KIND_TOP, KIND_NEXT, KIND_NEXT, 0});
    fn("cat_n_stack", x);
  }
  {
    Asm x;
    set(x, T, abc);
    x.op(OP_CAT_N, {}).raw({0, KIND_VAR8, T, KIND_VAR8, T, KIND_STR8, uint8_t(bang), 0}).op(OP_PUSH, {u(T)});
    fn("cat_n_variable", x);
  }
  // 18.. substrings at the ends of s: its last character, counts of 0, past
  // the end and the whole text, and a count of 0 behind the end.
  for (auto [pos, count] : {std::pair{11, -2}, {11, 5}, {3, 0}, {3, 100}, {1, 11}, {12, 0}})
    substring(pos, count, "substring_end");
  // 24.. sa(position; index) after sa(1; k) = "ab", "hello", "x" for k = 1,
  // 2, 3: within the bounds, and out of them by index or position.
  for (auto [position, index] : {std::pair{1, 2}, {3, 2}, {5, 2}, {1, 3}, {2, 1}, {1, 0}, {1, 4}, {0, 2}, {6, 1}}) {
    Asm x;
    const uint32_t texts[] = {ab, hello, p.str("x")};
    for (uint32_t k = 1; k <= 3; ++k)
      x.op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {k}).op(OP_POFF, {u(SA)}).op(OP_PUSHS, {texts[k - 1]}).op(OP_MOVE);
    x.op(OP_PUSHBYTE, {u(position)}).op(OP_PUSHBYTE, {u(index)}).op(OP_POFF, {u(SA)});
    fn("string_element_at", x);
  }
  return p;
}

class Strings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_.load(strings())); }
  std::string run(int f) {
    EXPECT_EQ(m_.call(f), 0) << f << " " << m_.all_errors();
    Symbol* r = m_.result();
    if (!(r->flags & STRING)) return "<not a string>";
    return std::string(r->v.p, static_cast<size_t>(r->length));
  }
  std::string error_of(int f) {
    m_.vm().clear_reports();
    m_.proc()->state = PS_RUN;
    EXPECT_EQ(m_.call(f), -1) << f;
    return m_.errors().empty() ? "" : m_.errors()[0];
  }
  Machine m_;
};

TEST_F(Strings, ConcatenationKeepsBlanksOfFixedStrings) {
  EXPECT_EQ(run(0), "ab  cd");
  EXPECT_EQ(run(1), "abcd");
}

TEST_F(Strings, SecondConcatenationAppendsInPlace) {
  EXPECT_EQ(run(2), "abc");
  EXPECT_EQ(m_.result()->v.p, cpu.str_base);
  EXPECT_EQ(cpu.str_top - cpu.str_base, 4);  // "abc" and its NUL, no second copy
}

TEST_F(Strings, AssignmentPadsByTheTargetsFlags) {
  // NOT_FIXED is set at run time (the file's flag word has no room for it).
  EXPECT_EQ(run(3), "ab");
  m_.var(NF)->flags |= NOT_FIXED;
  EXPECT_EQ(run(3), "abxxxx");
  run(0);
  EXPECT_EQ(std::string(m_.var(FS)->v.p, 4), "ab  ");
  run(1);
  EXPECT_EQ(std::string(m_.var(VS)->v.p, 4), std::string("ab\0\0", 4));
}

// MOVE of a text into a string variable: cut at the target's length,
// padded by the target's flags, a multibyte target never keeping
// half a character; a number into a string and a text into a LONG take the
// general rule. Each case sets its target to "zzzzzz" first (a MOVE too).
// The source is the text itself, or (`from`) the variable `text` or the
// target's own tail from its third character after either was given it.
struct MoveCase {
  const char* what;
  int target;  // kMoves' symbol
  std::string text;
  std::string bytes;  // the target's after the MOVE
  int from = 0;
};
enum : int { MV_PLAIN, MV_FIXED, MV_NOT_FIXED, MV_VSS, MV_LONG, MV_NUMBER };
enum : int { FROM_TEXT = 1, FROM_OWN_TAIL };
const MoveCase kMoves[] = {
    {"empty", MV_PLAIN, "", std::string(6, '\0')},
    {"shorter", MV_PLAIN, "ab", std::string("ab\0\0\0\0", 6)},
    {"full length", MV_PLAIN, "abcdef", "abcdef"},
    {"longer than the variable", MV_PLAIN, "abcdefgh", "abcdef"},
    {"fixed: blanks behind", MV_FIXED, "ab", "ab    "},
    {"fixed, empty", MV_FIXED, "", "      "},
    {"fixed, longer", MV_FIXED, "abcdefgh", "abcdef"},
    {"not fixed: the rest stays", MV_NOT_FIXED, "ab", "abzzzz"},
    // (A NUL inside the text and multibyte characters cut at the end:
    // StringCopy in the vm tests; the object writer takes pool strings as
    // UTF-8 without NULs.)
    {"multibyte target", MV_VSS, "abcdefg", "abcde"},
    {"a number into a string", MV_NUMBER, "", std::string("42\0\0\0\0", 6)},
    {"a text into a LONG", MV_LONG, "17", std::string("\x11\0\0\0", 4)},
    {"a variable: its text up to its NUL", MV_PLAIN, "ab", std::string("ab\0\0\0\0", 6), FROM_TEXT},
    {"a full variable", MV_PLAIN, "abcdef", "abcdef", FROM_TEXT},
    {"a variable into a fixed one", MV_FIXED, "abc", "abc   ", FROM_TEXT},
    {"a variable into a multibyte one", MV_VSS, "abcdef", "abcde", FROM_TEXT},
    {"the target's own tail", MV_PLAIN, "abcdef", std::string("cdef\0\0", 6), FROM_OWN_TAIL},
    {"the own tail of a short text", MV_PLAIN, "abc", std::string("c\0\0\0\0\0", 6), FROM_OWN_TAIL},
    {"the own tail of a fixed one", MV_FIXED, "abcd", "cd    ", FROM_OWN_TAIL},
};

EXEC_PROGRAM(moves) {
  Program p;
  const int plain = p.string_var("plain", 6), fixed = p.string_var("fixed", 6, FIXED);
  const int not_fixed = p.string_var("not_fixed", 6), vss = p.string_var("vss", 5, FIXED | VSS_STRING);
  const int number = p.long_var("number"), text = p.string_var("text", 6);
  const int targets[] = {plain, fixed, not_fixed, vss, number, text};
  const uint32_t z = p.str("zzzzzz");
  const int forty_two = p.long_var("forty_two");
  for (const MoveCase& c : kMoves) {
    Asm x;
    const int target = targets[c.target];
    if (c.target != MV_LONG) x.op(OP_PUSH, {u(target)}).op(OP_PUSHS, {z}).op(OP_MOVE);
    if (c.from == FROM_TEXT) x.op(OP_PUSH, {u(text)}).op(OP_PUSHS, {p.str(c.text)}).op(OP_MOVE);
    if (c.from == FROM_OWN_TAIL) x.op(OP_PUSH, {u(target)}).op(OP_PUSHS, {p.str(c.text)}).op(OP_MOVE);
    x.op(OP_PUSH, {u(target)});
    if (c.target == MV_NUMBER) {
      x.op(OP_PUSH, {u(forty_two)});
    } else if (c.from == FROM_TEXT) {
      x.op(OP_PUSH, {u(text)});
    } else if (c.from == FROM_OWN_TAIL) {
      x.op(OP_PUSHBYTE, {3}).op(OP_POFF, {u(target)});
    } else {
      x.op(OP_PUSHS, {p.str(c.text)});
    }
    x.op(OP_MOVE).op(OP_PUSHBYTE, {0});
    p.function(c.what, x, {}, {plain, fixed, not_fixed, vss, number, text, forty_two});
  }
  return p;
}

TEST(StringMoves, CutPaddedAndKeptWhole) {
  Machine m;
  ASSERT_TRUE(m.load(moves()));
  const int targets[] = {0, 1, 2, 3, 4, 5};
  for (int position = 0; position < static_cast<int>(std::size(kMoves)); ++position) {
    const MoveCase& c = kMoves[position];
    SCOPED_TRACE(c.what);
    if (position == 0) {
      ASSERT_EQ(m.call(position), 0) << m.all_errors();  // the locals are made at the first call
    }
    m.var(2)->flags |= NOT_FIXED;  // set at run time: the file's flag word has no room for it
    m.var(6)->v.l = 42;
    ASSERT_EQ(m.call(position), 0) << m.all_errors();
    const Symbol* target = m.var(targets[c.target]);
    const size_t size = c.target == MV_LONG ? 4 : static_cast<size_t>(target->length);
    const char* bytes = c.target == MV_LONG ? reinterpret_cast<const char*>(&target->v.l) : target->v.p;
    EXPECT_EQ(std::string(bytes, size), c.bytes);
  }
  EXPECT_TRUE(m.errors().empty());
}

// CAT_N into a variable: the texts one behind the other, cut at the
// target's length; a multibyte target drops a character the cut split
// (a lead byte among the last three bytes written), and nothing is written
// behind the cut. The sources are variables so that they can hold any byte.
struct CatIntoCase {
  const char* what;
  bool multibyte;
  std::string pieces[3];
  std::string bytes;  // the target's after CAT_N
};
const std::string kLead = "\x9B";  // lead byte of a four-byte character
const CatIntoCase kCatInto[] = {
    {"fits", false, {"ab", "cd", ""}, std::string("abcd\0\0", 6)},
    {"cut at the length", false, {"abcd", "efgh", "ij"}, "abcdef"},
    {"bytes cut, not multibyte", false, {"ab", "c" + kLead + "xyz", ""}, "abc" + kLead + "xy"},
    {"a character cut", true, {"ab", "c" + kLead + "xyz", ""}, std::string("abc\0\0\0", 6)},
    {"a character cut in the first text", true, {"abc" + kLead + "xyz", "q", ""}, std::string("abc\0\0\0", 6)},
    {"a character cut, more texts behind", true, {"abcd", "e" + kLead + "x", "yz"}, std::string("abcde\0", 6)},
    {"a whole character kept", true, {"ab", kLead + "xyz", ""}, "ab" + kLead + "xyz"},
    {"full, then one more", true, {"ab", kLead + "xyz", "q"}, "ab" + kLead + "xyz"},
    {"multibyte, fits", true, {"a", kLead + "xyz", ""}, "a" + kLead + std::string("xyz\0", 4)},
};

EXEC_PROGRAM(cat_into) {
  Program p;
  const int plain = p.string_var("plain", 6), vss = p.string_var("vss", 6, VSS_STRING);
  const int a = p.string_var("a", 8), b = p.string_var("b", 8), c = p.string_var("c", 8);
  for (const CatIntoCase& k : kCatInto) {
    Asm x;
    const int target = k.multibyte ? vss : plain;
    x.op(OP_CAT_N, {}).raw({0, KIND_VAR8, uint8_t(target), KIND_VAR8, uint8_t(a), KIND_VAR8, uint8_t(b), KIND_VAR8,
                            uint8_t(c), 0});
    x.op(OP_PUSHBYTE, {0});
    p.function(k.what, x, {}, {plain, vss, a, b, c});
  }
  return p;
}

TEST(StringCatInto, CutAtTheTargetsLengthAndWholeCharacters) {
  Machine m;
  ASSERT_TRUE(m.load(cat_into()));
  ASSERT_EQ(m.call(0), 0) << m.all_errors();  // the locals are made at the first call
  m.var(1)->flags |= VSS_STRING;
  for (int position = 0; position < static_cast<int>(std::size(kCatInto)); ++position) {
    const CatIntoCase& k = kCatInto[position];
    SCOPED_TRACE(k.what);
    for (int piece = 0; piece < 3; ++piece) {
      Symbol* source = m.var(2 + piece);
      std::memset(source->v.p, 0, static_cast<size_t>(source->length));
      std::memcpy(source->v.p, k.pieces[piece].data(), k.pieces[piece].size());
    }
    ASSERT_EQ(m.call(position), 0) << m.all_errors();
    const Symbol* target = m.var(k.multibyte ? 1 : 0);
    EXPECT_EQ(std::string(target->v.p, static_cast<size_t>(target->length)), k.bytes);
  }
  EXPECT_TRUE(m.errors().empty());
}

// The string instructions' short copy moves as memmove does: every length
// around its 4-, 8- and 16-byte steps, onto itself and overlapping either way.
TEST(StringCopyBytes, MovesAsMemmoveForEveryLengthAndOverlap) {
  for (size_t n = 0; n <= 24; ++n) {
    for (int shift : {-5, -1, 0, 1, 3, 9, 30}) {
      char expected[96], got[96];
      for (int k = 0; k < 96; ++k) expected[k] = got[k] = static_cast<char>('A' + k % 50);
      const int from = 16, to = 16 + shift;
      std::memmove(expected + to, expected + from, n);
      move_bytes(got + to, got + from, n);
      EXPECT_EQ(std::string(got, 96), std::string(expected, 96)) << n << " bytes shifted by " << shift;
    }
  }
}

// The string test's compare gives the collating compare's answer (sign and
// value) for texts of other declared lengths, padded with blanks or NULs,
// equal up to one's end, empty, differing in case or in a byte above 127,
// and cut by their lengths inside equal bytes.
TEST(StringCompare, AsTheCollatingCompare) {
  struct Case {
    std::string a, b;
  };
  const Case cases[] = {
      {"bolt", "bolt"},
      {std::string("bolt\0\0\0\0\0\0", 10), "bolt"},
      {"bolt      ", "bolt"},
      {"bolt", "bolt      "},
      {"nut", "bolt"},
      {"washer", "washe"},
      {"wash", "washer"},
      {"", ""},
      {"", "a"},
      {"a", ""},
      {"   ", ""},
      {std::string("\0ab", 3), ""},
      {"Bolt", "bolt"},
      {"bolt", "bolT"},
      {"ab\xe9", "ab\xc9"},
      {"ab\xe9x", "abex"},
      {"nuts and bolts", "nuts and bolts"},
      {"nuts and bolts", "nuts and boltz"},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    const int la = static_cast<int>(c.a.size()), lb = static_cast<int>(c.b.size());
    for (int cut_a : {la, la > 2 ? 2 : la, 0}) {
      for (int cut_b : {lb, lb > 3 ? 3 : lb}) {
        const int want = iso_Strcmp_nul(c.a.data(), c.b.data(), cut_a, cut_b);
        const int got = exi::text_compare(c.a.data(), c.b.data(), cut_a, cut_b);
        EXPECT_EQ(got, want) << "'" << c.a << "' (" << cut_a << ") against '" << c.b << "' (" << cut_b << ")";
        EXPECT_EQ(sign(exi::text_compare(c.b.data(), c.a.data(), cut_b, cut_a)),
                  sign(iso_Strcmp_nul(c.b.data(), c.a.data(), cut_b, cut_a)));
      }
    }
  }
}

// XXY_CAT (`t = t & y` of two variables) appends in t's own data: cut at
// t's length as a string assignment cuts, so that a multibyte target never
// keeps the lead byte of a character the cut split.
TEST(StringAppendInPlace, CutAtTheTargetsLengthAndWholeCharacters) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::string before, text, after;
  };
  const std::string lead = "\x9B";
  const Case cases[] = {
      {"fits", 0, std::string("ab\0\0\0\0", 6), "cd", std::string("abcd\0\0", 6)},
      {"cut at the length", 0, std::string("ab\0\0\0\0", 6), "cdefgh", "abcdef"},
      {"no room: unchanged", 0, "abcdef", "x", "abcdef"},
      {"bytes cut, not multibyte", 0, std::string("ab\0\0\0\0", 6), "c" + lead + "xyz",
       "abc" + lead + "xy"},
      {"a character cut", VSS_STRING, std::string("ab\0\0\0\0", 6), "c" + lead + "xyz",
       std::string("abc\0\0\0", 6)},
      {"a whole character kept", VSS_STRING, std::string("ab\0\0\0\0", 6), lead + "xyz",
       "ab" + lead + "xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string target = c.before, text = c.text;
    Symbol x{}, y{};
    x.flags = STRING | c.flags;
    x.v.p = target.data();
    x.length = static_cast<int32_t>(target.size());
    y.flags = STRING;
    y.v.p = text.data();
    y.length = static_cast<int32_t>(text.size());
    ASSERT_EQ(exi::cat_into(&x, &y), exi::OK);
    EXPECT_EQ(target, c.after);
  }
}

TEST_F(Strings, Substrings) {
  EXPECT_EQ(std::string(run(4)), "HEllo world");
  EXPECT_EQ(run(5), "world");
  EXPECT_EQ(run(6), "hell");
  EXPECT_EQ(error_of(7), "s index 0 out of dims [0] 11");
  EXPECT_EQ(error_of(8), "s index 12 out of dims [0] 11");
  EXPECT_EQ(error_of(9), "Array bound error size -1 not in s");
}

TEST_F(Strings, SubstringsAtTheEnds) {
  EXPECT_EQ(run(18), "d");
  EXPECT_EQ(run(19), "d");
  EXPECT_EQ(run(20), "");
  EXPECT_EQ(run(21), "llo world");
  EXPECT_EQ(run(22), "hello world");
  EXPECT_EQ(error_of(23), "s index 12 out of dims [1] 11");
}

TEST_F(Strings, ArrayElements) {
  ASSERT_EQ(m_.call(10), 0) << m_.all_errors();
  EXPECT_EQ(m_.result()->flags, POINTER | LONG);
  EXPECT_EQ(m_.lval(), 7);
  const auto* data = reinterpret_cast<const int32_t*>(m_.var(LA)->v.p);
  EXPECT_EQ(data[1 * 3 + 2], 7);
  EXPECT_EQ(error_of(11), "la index 4 out of dims [2] 3");
  EXPECT_EQ(run(12), "hey\0\0" + std::string());
  EXPECT_EQ(std::string(m_.var(SA)->v.p + 5, 5), std::string("hey\0\0", 5));
}

TEST_F(Strings, StringArrayElementsAndTheirBounds) {
  EXPECT_EQ(run(24), std::string("hello"));
  EXPECT_EQ(m_.result()->flags & (POINTER | STRING | ARRAY), POINTER | STRING);
  EXPECT_EQ(run(25), std::string("llo"));
  EXPECT_EQ(run(26), std::string("o"));
  EXPECT_EQ(run(27), std::string("x"));
  EXPECT_EQ(run(28), std::string("b"));
  EXPECT_EQ(error_of(29), "sa index 0 out of dims [1] 3");
  EXPECT_EQ(error_of(30), "sa index 4 out of dims [1] 3");
  EXPECT_EQ(error_of(31).find("sa index 0 out of dims"), 0u);
  EXPECT_EQ(error_of(32).find("sa index 6 out of dims"), 0u);
}

TEST_F(Strings, ToLong) {
  ASSERT_EQ(m_.call(13), 0);
  EXPECT_EQ(m_.result()->flags, LONG);
  EXPECT_EQ(m_.lval(), 12);
  ASSERT_EQ(m_.call(14), 0);
  EXPECT_EQ(m_.lval(), -2);
}

TEST_F(Strings, CatN) {
  EXPECT_EQ(run(15), "abcdef");
  EXPECT_EQ(run(16), "ab");
  ASSERT_EQ(m_.call(17), 0) << m_.all_errors();
  EXPECT_EQ(std::string(m_.var(T)->v.p, 8), std::string("abc!!\0\0\0", 8));
}

// ---- Tests and branches -------------------------------------------------------

// Each function returns 1 when the branch is taken, else 0.
//   0 TBEQ 0.0   1 TBGT ""     2 CBEQ 0.1+0.2, 0.3   3 CBLT "abc", "abd"
//   4 F_TBNE -1  5 B_CBLT: count up to 5 by a backward branch
//   6 EQ21: selector 3 against 1, then 3: taken with both popped
EXEC_PROGRAM(branches) {
  Program p;
  const int zero = p.dbl("0.0"), d1 = p.dbl("0.1"), d2 = p.dbl("0.2"), d3 = p.dbl("0.3");
  const uint32_t empty = p.str(""), abc = p.str("abc"), abd = p.str("abd");
  auto taken = [](Asm& x, uint8_t op) {
    x.br(op, "yes").op(OP_PUSHBYTE, {0}).br(OP_BRA, "end").label("yes").op(OP_PUSHBYTE, {1}).label("end");
  };
  {
    Asm x;
    x.op(OP_PUSHFP_B, {u(zero)});
    taken(x, OP_TBEQ);
    p.function("tbeq", x);
  }
  {
    Asm x;
    x.op(OP_PUSHS, {empty});
    taken(x, OP_TBGT);
    p.function("tbgt", x);
  }
  {
    Asm x;
    x.op(OP_PUSHFP_B, {u(d1)}).op(OP_PUSHFP_B, {u(d2)}).op(OP_ADD).op(OP_PUSHFP_B, {u(d3)});
    taken(x, OP_CBEQ);
    p.function("cbeq", x);
  }
  {
    Asm x;
    x.op(OP_PUSHS, {abc}).op(OP_PUSHS, {abd});
    taken(x, OP_CBLT);
    p.function("cblt", x);
  }
  {
    Asm x;
    x.op(OP_PUSHNEGB, {1});
    taken(x, OP_F_TBNE);
    p.function("f_tbne", x);
  }
  {
    Asm x;
    const int count = p.long_var("count");
    x.op(OP_PUSH, {u(count)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
    x.label("top").op(OP_X_INCR, {u(count)}).op(OP_PUSH, {u(count)}).op(OP_PUSHBYTE, {5}).br(OP_B_CBLT, "top");
    x.op(OP_PUSH, {u(count)});
    p.function("count", x, {}, {count});
  }
  {
    Asm x;
    x.op(OP_PUSHBYTE, {3}).op(OP_PUSHBYTE, {1}).br(OP_EQ21, "one").op(OP_PUSHBYTE, {3}).br(OP_F_EQ21, "three");
    x.op(OP_POP).op(OP_PUSHBYTE, {0}).br(OP_BRA, "end").label("one").op(OP_PUSHBYTE, {11}).br(OP_BRA, "end");
    x.label("three").op(OP_PUSHBYTE, {33}).label("end");
    p.function("eq21", x);
  }
  return p;
}

TEST(Branches, TestsAndComparisons) {
  Machine m;
  ASSERT_TRUE(m.load(branches()));
  const int expected[] = {1, 0, 1, 1, 1, 5};
  for (int f = 0; f < 6; ++f) {
    ASSERT_EQ(m.call(f), 0) << f << m.all_errors();
    EXPECT_EQ(m.lval(), expected[f]) << f;
    EXPECT_EQ(cpu.sym_sp, cpu.sym_base + 1) << f;
  }
}

TEST(Branches, Eq21LeavesTheSelectorUntilItMatches) {
  Machine m;
  ASSERT_TRUE(m.load(branches()));
  ASSERT_EQ(m.call(6), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 33);
  EXPECT_EQ(cpu.sym_sp, cpu.sym_base + 1);
}

// ---- SWITCH_T ------------------------------------------------------------------

// BRA to the table; three cases returning 100, 101, 102; the table; the
// default returning 99. Case k starts at 3 + 5k; the table at 18.
Asm switch_function(uint8_t selector, std::vector<uint8_t> head, uint8_t key_kind, const std::vector<uint32_t>& keys) {
  Asm x;
  x.br(OP_BRA, "table");
  for (int k = 0; k < 3; ++k) x.op(OP_PUSHBYTE, {u(100 + k)}).br(OP_BRA, "end");
  x.label("table").op(OP_SWITCH_T, {});
  const int table = 18;
  x.raw({KIND_VAR8, selector});  // the parameter
  for (uint8_t b : head) x.raw({b});
  x.raw({key_kind, KIND_LONG16});
  const int key_bytes = kobj_operand_size(key_kind);
  for (int k = 0; k < 3; ++k) {
    if (key_bytes == 1) x.raw({uint8_t(keys[k])});
    if (key_bytes == 2) x.raw({uint8_t(keys[k] >> 8), uint8_t(keys[k])});
    const int value = table + 1 - (3 + 5 * k);
    x.raw({uint8_t(value >> 8), uint8_t(value)});
  }
  x.op(OP_PUSHBYTE, {99}).label("end");
  return x;
}

// N 3, D 0, B, S as one-byte numbers.
std::vector<uint8_t> numbers(int base, int step) {
  return {KIND_LONG8, 3, KIND_LONG8, 0, KIND_LONG8, uint8_t(base), KIND_LONG8, uint8_t(step)};
}

EXEC_PROGRAM(switches) {
  Program p;
  const int sel = p.long_var("sel");
  (void)sel;
  p.function("dense", switch_function(0, numbers(10, 0), 0, {}), {0});
  p.function("dense_step", switch_function(0, numbers(10, 2), 0, {}), {0});
  p.function("keys", switch_function(0, numbers(0, 0), KIND_LONG8, {3, 8, 20}), {0});
  const int dsel = p.double_var("dsel");
  (void)dsel;
  const uint32_t d1 = u(p.dbl("0.1")), d3 = u(p.dbl("0.3")), d5 = u(p.dbl("0.5"));
  Asm dx = switch_function(1, numbers(0, 0), KIND_DOUBLE8, {d1, d3, d5});
  p.function("doubles", dx, {1});
  const int ssel = p.string_var("ssel", 10);
  (void)ssel;
  const uint32_t apple = p.str("apple"), kiwi = p.str("kiwi"), pear = p.str("pear");
  p.function("texts", switch_function(2, numbers(0, 0), KIND_STR8, {apple, kiwi, pear}), {2});
  return p;
}

TEST(Switch, CaseTables) {
  Machine m;
  ASSERT_TRUE(m.load(switches()));
  struct Case {
    int function;
    kvmtest::Arg selector;
    int expected;
  };
  const Case cases[] = {
      {0, 10, 100}, {0, 12, 102}, {0, 9, 99},      {0, 13, 99},     {1, 10, 100},       {1, 12, 101},
      {1, 11, 99},  {1, 16, 99},  {2, 8, 101},     {2, 20, 102},    {2, 5, 99},         {3, 0.1 + 0.2, 101},
      {3, 0.4, 99}, {4, "kiwi", 101}, {4, "apple", 100}, {4, "zzz", 99},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(m.call(c.function, {c.selector}), 0) << c.function << m.all_errors();
    EXPECT_EQ(m.lval(), c.expected) << c.function << " " << c.expected;
  }
}

}  // namespace

}  // namespace exec_strings_test
