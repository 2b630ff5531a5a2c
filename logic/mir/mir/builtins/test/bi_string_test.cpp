// String built-ins called as the instruction loop calls them: tables of
// cases per built-in, single-byte and multibyte text, numbers where text is
// expected, and results too large for the string stack.
#include "logic/mir/mir/builtins/bi_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace {

// Two 4-byte characters of the internal multibyte code.
const std::string MB1 = std::string("\x9B\x01\x02\x03", 4);
const std::string MB2 = std::string("\x9B\x01\x02\x04", 4);

class BiString : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : string_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  // A multibyte string variable holding exactly `text`.
  Symbol* mb(const std::string& text) {
    Symbol* s = m.string_var("", static_cast<int32_t>(text.size()), "", symflags::VSS_STRING);
    std::memcpy(s->v.p, text.data(), text.size());
    return s;
  }
  std::string str(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.sval(m.call(name, args)); }
  int32_t num(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  kvmtest::Machine m;
};

struct TextCase {
  const char* builtin;
  std::string in;
  std::string out;
};

TEST_F(BiString, OneTextInOneTextOut) {
  const TextCase cases[] = {
      {"shiftl$", "  ab c ", "ab c "},
      {"shiftl$", "", ""},
      {"shiftl$", "   ", ""},
      {"shiftr$", "ab  ", "  ab"},
      {"shiftr$", "", ""},
      {"shiftr$", " a b ", "  a b"},
      {"shiftc$", "ab    ", "  ab  "},
      {"shiftc$", "x", "x"},
      {"strip$", "ab  ", "ab"},
      {"strip$", "  ", ""},
      {"strip$", " a b", " a b"},
      {"tolower$", "AbC-1", "abc-1"},
      {"toupper$", "AbC-1", "ABC-1"},
      {"toupper$", "", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(str(c.builtin, {c.in}), c.out) << c.builtin << "('" << c.in << "')";
  EXPECT_TRUE(m.errors.empty());
}

// strip$ of a string variable holding exactly the bytes given: runs of
// blanks of every width around the steps of eight and four, a text filling
// its declared length, blanks before and behind a NUL, and other bytes that
// only look like blanks.
TEST_F(BiString, StripOfStringVariables) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" ", ""},
      {"bolt", "bolt"},
      {"bolt      ", "bolt"},
      {"washer    ", "washer"},
      {"ab   ", "ab"},
      {"ab       ", "ab"},
      {"ab        ", "ab"},
      {"ab         ", "ab"},
      {"ab            ", "ab"},
      {"ab                 ", "ab"},
      {"                 ", ""},
      {"a  b    ", "a  b"},
      {"a   b   c", "a   b   c"},
      {"  x", "  x"},
      {std::string("ab  \0  cd", 10), "ab"},
      {std::string("ab\0     ", 8), "ab"},
      {std::string("\0        ", 9), ""},
      {"ab\t   ", "ab\t"},
      {"ab\xa0    ", "ab\xa0"},
      {"ab   !    ", "ab   !"},
  };
  for (const auto& [in, out] : cases) {
    Symbol* v = m.string_var("", static_cast<int32_t>(in.size()), "");
    std::memcpy(v->v.p, in.data(), in.size());
    Symbol* r = m.call("strip$", {v});
    EXPECT_EQ(m.sval(r), out) << "'" << in << "'";
    EXPECT_EQ(r->length, static_cast<int32_t>(out.size())) << "'" << in << "'";
    // The result is a copy: the variable keeps its text.
    EXPECT_EQ(std::string(v->v.p, in.size()), in);
  }
  EXPECT_TRUE(m.errors.empty());
}

struct LongCase {
  const char* builtin;
  std::string a;
  std::string b;
  int32_t out;
};

TEST_F(BiString, TestsCodesLengthsAndSearch) {
  const LongCase cases[] = {
      {"isdigit", "007", "", 1},
      {"isdigit", "-5", "", 1},
      {"isdigit", "", "", 0},
      {"isdigit", "-", "", 0},
      {"isdigit", "5 ", "", 0},
      {"isdigit", "5-", "", 0},
      {"isdigit", std::string("12\0x", 4), "", 1},  // a NUL ends the scan
      {"isspace", "", "", 1},
      {"isspace", "   ", "", 1},
      {"isspace", " x ", "", 0},
      {"asc", "A", "", 65},
      {"asc", "AB", "", 131},
      {"asc", std::string("A\0B", 3), "", 131},  // a NUL does not end the sum
      {"asc", "\xFF", "", 255},
      {"len", "abc", "", 3},
      {"len", "", "", 0},
      {"len", std::string("ab\0c", 4), "", 2},
      {"len.in.bytes", "abc", "", 3},
      {"pos", "abcabc", "bc", 2},
      {"rpos", "abcabc", "bc", 5},
      {"pos", "abcabc", "", 0},
      {"rpos", "abcabc", "", 0},
      {"pos", "ab", "abc", 0},
      {"pos", "abc", "x", 0},
      {"pos", "abc", "abc", 1},
      {"rpos", "aaa", "aa", 2},
      {"pos", "", "", 0},
      {"pos", std::string("ab\0bc", 5), "bc", 0},  // the text ends at a NUL
      {"rpos", std::string("bc\0bc", 5), "bc", 1},
      {"pos", "abc", std::string("b\0x", 3), 2},   // and so does the pattern
      {"pos", "ab  ", " ", 3},                      // blanks are text
      {"rpos", "ab  ", " ", 4},
      {"pos", "abcab", "ab", 1},
      {"rpos", "abcab", "ab", 4},                    // at the very end
      {"rpos", "abab", "abab", 1},
      {"pos", "xxab", "ab", 3},
      // One byte, as a separator is looked for: first, last, none, cut at a NUL.
      {"pos", ",a,b", ",", 1},
      {"rpos", "a,b,", ",", 4},
      {"pos", "a,b,", ",", 2},
      {"rpos", ",ab", ",", 1},
      {"pos", "ab", ",", 0},
      {"rpos", "ab", ",", 0},
      {"rpos", std::string("a,b\0,", 5), ",", 2},
      {"pos", std::string("ab\0,", 4), ",", 0},
      {"pos", "a\xE4" "b\xE4", "\xE4", 2},
      {"rpos", "a\xE4" "b\xE4", "\xE4", 4},
  };
  for (const LongCase& c : cases) {
    int32_t got =
        c.b.empty() && c.builtin[0] != 'p' && c.builtin[0] != 'r' ? num(c.builtin, {c.a}) : num(c.builtin, {c.a, c.b});
    EXPECT_EQ(got, c.out) << c.builtin << "('" << c.a << "', '" << c.b << "')";
  }
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiString, ChrCodes) {
  EXPECT_EQ(str("chr$", {65}), "A");
  EXPECT_EQ(str("chr$", {0}), std::string(1, '\0'));
  EXPECT_EQ(str("chr$", {256}), std::string(1, '\0'));
  Symbol* r = m.call("chr$", {257});
  EXPECT_EQ(m.sval(r), std::string("\0\0\x01\x01", 4));
  EXPECT_TRUE(r->flags & symflags::VSS_STRING);
  r = m.call("chr$", {-1});
  EXPECT_EQ(m.sval(r), "\xFF\xFF\xFF\xFF");
  EXPECT_TRUE(r->flags & symflags::VSS_STRING);
  EXPECT_FALSE(m.call("chr$", {65})->flags & symflags::VSS_STRING);
}

// Multibyte text counts in characters and keeps its flag where the result
// keeps it.
TEST_F(BiString, MultibyteText) {
  const std::string text = "a" + MB1 + "b" + MB1 + "b";
  EXPECT_EQ(num("len", {mb(text)}), 5);
  EXPECT_EQ(num("len.in.bytes", {mb(text)}), 11);
  EXPECT_EQ(num("pos", {mb(text), MB1 + "b"}), 2);
  EXPECT_EQ(num("rpos", {mb(text), MB1 + "b"}), 4);
  EXPECT_EQ(num("pos", {mb(text), "b"}), 3);
  EXPECT_EQ(num("rpos", {mb(text), "a"}), 1);
  EXPECT_EQ(num("pos", {mb(text), mb(MB2)}), 0);
  EXPECT_EQ(num("rpos", {mb(MB1), mb(MB1 + MB1)}), 0);
  EXPECT_EQ(num("asc", {mb(MB1)}), static_cast<int32_t>(0x9B010203u));
  EXPECT_EQ(num("asc", {mb("A" + MB1.substr(0, 3))}), 65);  // a cut character adds nothing
  Symbol* r = m.call("shiftl$", {mb("  " + MB1)});
  EXPECT_EQ(m.sval(r), MB1);
  EXPECT_TRUE(r->flags & symflags::VSS_STRING);
  r = m.call("string.set$", {mb(MB1), 2});
  EXPECT_EQ(m.sval(r), MB1 + MB1);
  EXPECT_TRUE(r->flags & symflags::VSS_STRING);
  r = m.call("strip$", {mb(MB1 + "  ")});
  EXPECT_EQ(m.sval(r), MB1);
  EXPECT_TRUE(r->flags & symflags::VSS_STRING);
  EXPECT_FALSE(m.call("strip$", {"a "})->flags & symflags::VSS_STRING);
}

TEST_F(BiString, NumbersWhereTextIsExpected) {
  EXPECT_EQ(str("strip$", {42}), "42");
  EXPECT_EQ(str("shiftl$", {-7}), "-7");
  EXPECT_EQ(num("len", {12345}), 5);
  EXPECT_EQ(num("isdigit", {-12}), 1);
  EXPECT_EQ(str("string.set$", {12, 3}), "121212");
  EXPECT_EQ(num("pos", {12312, 12}), 1);
  EXPECT_EQ(num("rpos", {12312, 12}), 4);
}

TEST_F(BiString, ConcatAndSet) {
  EXPECT_EQ(str("concat$", {",", "a", 12, "b"}), "a,12,b");
  EXPECT_EQ(str("concat$", {",", "a"}), "a");
  EXPECT_EQ(str("concat$", {"-+", "", ""}), "-");
  EXPECT_EQ(str("concat$", {"", "a", "b"}), std::string("a\0b", 3));
  EXPECT_EQ(str("concat$", {" ", std::string("x\0y", 3), -3}), "x -3");
  EXPECT_EQ(str("concat$", {";", 2.5, 1.0 / 3}), "2.5;0.33333333333333");
  EXPECT_EQ(str("concat$", {";", 1e300}).size(), 301u);
  EXPECT_EQ(str("concat$", {";"}), ";");   // the separator alone is the result
  Symbol* v = m.string_var("v", 4, "ab");  // NUL-padded: the value ends at the first NUL
  EXPECT_EQ(str("concat$", {"/", v, v}), "ab/ab");
  EXPECT_EQ(str("string.set$", {"ab", 3}), "ababab");
  EXPECT_EQ(str("string.set$", {"x", 4}), "xxxx");
  EXPECT_EQ(str("string.set$", {"ab", 0}), "");
  EXPECT_EQ(str("string.set$", {"ab", -5}), "");
  EXPECT_EQ(str("string.set$", {"", 5}), "");
  EXPECT_TRUE(m.errors.empty());
}

// Results larger than the string stack: a run-time error naming the
// built-in and the empty text, never a write past the stack.
TEST_F(BiString, ResultsBeyondTheStringStack) {
  EXPECT_EQ(str("string.set$", {"abcd", 1 << 20}), "");
  ASSERT_EQ(m.errors.size(), 1u);
  EXPECT_NE(m.errors[0].find("string.set$"), std::string::npos) << m.errors[0];
  m.clear_reports();
  EXPECT_EQ(str("string.set$", {"ab", INT32_MAX}), "");
  EXPECT_EQ(m.errors.size(), 1u);
  m.clear_reports();
  const std::string text(40000, 'x');
  Symbol* big = m.string_var("big", 40000, text.c_str());
  EXPECT_EQ(str("concat$", {",", big, big, big, big}), "");
  ASSERT_EQ(m.errors.size(), 1u);
  EXPECT_NE(m.errors[0].find("concat$"), std::string::npos) << m.errors[0];
  m.clear_reports();
  EXPECT_EQ(str("concat$", {",", big, big}).size(), 80001u);
  EXPECT_TRUE(m.errors.empty());
}

struct ScanCase {
  std::string text;
  std::string format;
  int32_t count;
  std::vector<std::string> fields;  // the text of each assigned output
};

// string.scan into three text outputs; the fields a format assigns and the
// count it returns.
TEST_F(BiString, ScanFields) {
  const ScanCase cases[] = {
      {"12-7/x", "%d-%d/%s", 3, {"12", "7", "x"}},
      {"a,b,c,d", "%s,%s,%s,%s", 3, {"a", "b", "c"}},  // outputs run out
      {"ab cd", "%s", 1, {"ab cd"}},                   // the last conversion takes the rest
      {"ab cd", "%s%s", 2, {"ab", "cd"}},              // "%" after a conversion: a blank delimiter
      {"  x", " %s", 1, {"x"}},                        // a literal skips all its occurrences
      {"x", "---%s", 1, {"x"}},                        // and none is accepted
      {"12ab", "%d%s", 2, {"12", "ab"}},               // a non-digit ends a number, not consumed
      {"1-2-3", "%d%s", 2, {"1-2", "3"}},              // a second minus is consumed
      {"1.5.2", "%f%s", 2, {"1.5", "2"}},
      {"1.5", "%d%s", 2, {"1", ".5"}},
      {",b", "%s,%s", 2, {"", "b"}},  // an empty field before its delimiter
      {"", "%s", 0, {}},
      {"x", "%d", 0, {}},  // a field that takes nothing ends the scan
      {"abc", "%", 0, {}},
  };
  for (const ScanCase& c : cases) {
    Symbol* out[3] = {m.string_var("o1", 8, "?"), m.string_var("o2", 8, "?"), m.string_var("o3", 8, "?")};
    EXPECT_EQ(num("string.scan", {c.text, c.format, out[0], out[1], out[2]}), c.count) << c.text << " / " << c.format;
    for (size_t k = 0; k < c.fields.size(); ++k) {
      std::string got = m.sval(out[k]);
      EXPECT_EQ(got.substr(0, got.find('\0')), c.fields[k]) << c.text << " / " << c.format << " output " << k;
    }
  }
  EXPECT_TRUE(m.errors.empty());
}

// Number outputs receive the field's value; an empty field gives 0.
TEST_F(BiString, ScanIntoNumbers) {
  Symbol* l = m.long_var("l", 99);
  Symbol* d = m.double_var("d", 9.5);
  Symbol* e = m.long_var("e", 99);
  EXPECT_EQ(num("string.scan", {"-42;2.25;;", "%d;%f;%d;", l, d, e}), 3);
  EXPECT_EQ(get_lval(l), -42);
  EXPECT_EQ(get_dval(d), 2.25);
  EXPECT_EQ(get_lval(e), 0);
  Symbol* a = m.long_array("a", {3});
  Symbol* elem = m.make("", symflags::POINTER | symflags::LONG, 0);
  const int32_t index[] = {2};
  ASSERT_EQ(set_point(elem, a, index), 0);
  EXPECT_EQ(num("string.scan", {"x=17", "x=%d", elem}), 1);
  EXPECT_EQ(get_lval(elem), 17);
}

// In multibyte text a 4-byte character always belongs to the field, also
// when one of its bytes is the delimiter.
TEST_F(BiString, ScanMultibyte) {
  const std::string odd = std::string("\x9B\x01,\x02", 4);
  Symbol* o1 = m.string_var("o1", 8);
  Symbol* o2 = m.string_var("o2", 8);
  EXPECT_EQ(num("string.scan", {mb("a" + odd + ",b"), "%s,%s", o1, o2}), 2);
  EXPECT_EQ(m.sval(o1).substr(0, 5), "a" + odd);
  EXPECT_EQ(m.sval(o2).substr(0, 1), "b");
}

}  // namespace
