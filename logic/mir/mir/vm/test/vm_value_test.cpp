// Value access: conversions between long, double and string, texts handed
// out and copied, results of built-ins, elements and substrings, arrays,
// and the copy rules of string symbols.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "logic/mir/mir/vm/testkit/kvmtest.h"

using namespace symflags;
using kvmtest::Machine;

namespace {

// Takes the whole declared length, so padding blanks and NULs after the text take part in the
// comparison. The symbol must hold a text address in v.p and a length of zero or more: -1 would
// turn into a huge size.
std::string bytes(const Symbol* s) { return std::string(s->v.p, static_cast<size_t>(s->length)); }

TEST(Conversions, LongFromEveryKind) {
  Machine m;
  // Blanks before the number are skipped and reading stops at the first character that cannot
  // belong to a whole number, so "12abc" gives 12 and "3.9" gives 3. Text without digits gives 0,
  // and values out of range stop at the int32 limits.
  struct Case {
    const char* text;
    int32_t expected;
  } texts[] = {
      {" 42 ", 42},
      {"42", 42},
      {"-17", -17},
      {"+8", 8},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"   ", 0},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
      {"3.9", 3},
  };
  for (const Case& c : texts) {
    Symbol* s = m.string_var("t", 20, c.text);
    EXPECT_EQ(get_lval(s), c.expected) << '"' << c.text << '"';
  }
  // The fraction is dropped toward zero, so -2.9 gives -2. Values past the int32 range give the
  // nearer limit and NaN gives 0. These need handling of their own, because a plain C++ cast of
  // such a double is undefined.
  struct DCase {
    double value;
    int32_t expected;
  } doubles[] = {
      {2.9, 2},
      {-2.9, -2},
      {0.99, 0},
      {-0.5, 0},
      {2147483647.9, INT32_MAX},
      {-2147483648.9, INT32_MIN},
      {1e10, INT32_MAX},
      {-1e10, INT32_MIN},
      {std::numeric_limits<double>::infinity(), INT32_MAX},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const DCase& c : doubles) EXPECT_EQ(get_lval(m.double_var("", c.value)), c.expected) << c.value;
  EXPECT_EQ(get_lval(m.long_var("", -5)), -5);
  // Text that is no number, and values that do not fit, convert quietly: none of the cases above
  // raises a run-time error.
  EXPECT_TRUE(m.errors.empty());
}

TEST(Conversions, DoubleFromEveryKindAndBack) {
  Machine m;
  EXPECT_EQ(get_dval(m.long_var("", -7)), -7.0);
  EXPECT_EQ(get_dval(m.string_var("", 20, "  2.5e3  ")), 2500.0);
  EXPECT_EQ(get_dval(m.string_var("", 20, "3,25")), 3.25);  // decimal comma
  EXPECT_EQ(get_dval(m.string_var("", 20, "x")), 0.0);
  // A double written into a string reads back within its six decimals.
  const double values[] = {0.0, 1.0, -2.5, 3.14159265, 1234567.125, -0.000123, 1e15, 98765.4321};
  // The tolerance is half a unit of the sixth decimal up to magnitude 1 and grows with the value
  // above that: about 0.62 for 1234567.125. Width 40 leaves room for 1e15 with its decimals, so
  // nothing is cut.
  for (double v : values) {
    Symbol* s = m.string_var("", 40, "", FIXED);
    put_dval(s, v);
    EXPECT_NEAR(get_dval(s), v, 5e-7 * std::max(1.0, std::fabs(v))) << v << " as '" << bytes(s) << "'";
  }
  // put_dval into a long truncates; into a double stores.
  Symbol* l = m.long_var("");
  put_dval(l, -3.99);
  EXPECT_EQ(l->v.l, -3);
  Symbol* d = m.double_var("");
  put_lval(d, 7);
  EXPECT_EQ(d->v.d, 7.0);
}

TEST(Conversions, TextIntoNumbersAndNumbersIntoText) {
  Machine m;
  Symbol* l = m.long_var("");
  put_sval(l, " 123 ", -1);
  EXPECT_EQ(l->v.l, 123);
  put_sval(l, "456789", 3);  // only the length given counts
  EXPECT_EQ(l->v.l, 456);
  Symbol* d = m.double_var("");
  put_sval(d, "0.125", -1);
  EXPECT_EQ(d->v.d, 0.125);
  // A null text counts as empty and still writes: the 0.125 stored just before has to become 0.
  put_sval(d, nullptr, -1);
  EXPECT_EQ(d->v.d, 0.0);

  // The flags decide what follows the digits in the target: FIXED fills up with blanks, no flag
  // fills up with NULs, and NOT_FIXED leaves the old bytes standing.
  Symbol* fixed = m.string_var("", 6, "", FIXED);
  put_lval(fixed, -42);
  EXPECT_EQ(bytes(fixed), "-42   ");
  Symbol* plain = m.string_var("", 6);
  put_lval(plain, 42);
  EXPECT_EQ(bytes(plain), std::string("42\0\0\0\0", 6));
  Symbol* loose = m.string_var("", 6, "abcdef", NOT_FIXED);
  put_lval(loose, 7);
  EXPECT_EQ(bytes(loose), "7bcdef");
  Symbol* narrow = m.string_var("", 3, "", FIXED);
  put_lval(narrow, 123456);
  EXPECT_EQ(bytes(narrow), "123");  // only the declared length is stored
}

TEST(Conversions, PointersAndArraysReadAtTheirAddress) {
  Machine m;
  Symbol* a = m.long_array("a", {3});
  int32_t one = 5, idx[1] = {2};
  Symbol elem{};
  // set_point turns elem into a pointer into the array's own storage. Indexes start at 1, so
  // element 2 lies at byte 4, where the memcpy below reads it without going through the symbol.
  ASSERT_EQ(set_point(&elem, a, idx), 0);
  put_lval(&elem, 77);
  std::memcpy(&one, a->v.p + 4, 4);
  EXPECT_EQ(one, 77);
  EXPECT_EQ(get_lval(&elem), 77);
  EXPECT_EQ(get_lval(a), 0);  // an array reads as its first element
  Symbol* d = m.double_array("d", {2});
  int32_t second[1] = {2};
  ASSERT_EQ(set_point(&elem, d, second), 0);
  put_sval(&elem, "1.5", -1);
  EXPECT_EQ(get_dval(&elem), 1.5);
  EXPECT_EQ(get_lval(&elem), 1);
}

TEST(StringAccess, GetSvalModesAndTheStringStack) {
  Machine m;
  cpu.str_top = cpu.str_base;
  char* text;
  int32_t length;
  Symbol* l = m.long_var("", 1234);
  ASSERT_EQ(get_sval(l, &text, &length, 0), 0);
  EXPECT_EQ(std::string(text, length), "1234");
  EXPECT_EQ(cpu.str_top, cpu.str_base);  // mode 0 leaves the top
  ASSERT_EQ(get_sval(l, &text, &length, 1), 0);
  EXPECT_EQ(cpu.str_top, text + 5);  // mode 1 moves past the text and its NUL

  // A string constant of the running object: mode 2 hands it out, mode 1 copies.
  static char pool[] = "\0\0hello";
  // The pool is two NULs, five letters and the closing NUL, 8 bytes in all. The constant's text
  // starts at offset 2, inside these bounds.
  cpu.string_pool = pool;
  cpu.string_pool_end = pool + sizeof pool;
  Symbol constant{};
  constant.flags = STRING;
  constant.v.p = pool + 2;
  constant.length = 5;
  ASSERT_EQ(get_sval(&constant, &text, &length, 2), 0);
  EXPECT_EQ(text, pool + 2);
  ASSERT_EQ(get_sval(&constant, &text, &length, 1), 0);
  EXPECT_NE(text, pool + 2);
  EXPECT_TRUE(vm_on_str_stack(text));
  EXPECT_EQ(std::string(text, length), "hello");
  // A variable: mode 0 gives the variable's own text.
  Symbol* v = m.string_var("", 8, "abc", FIXED);
  ASSERT_EQ(get_sval(v, &text, &length, 0), 0);
  EXPECT_EQ(text, v->v.p);
  EXPECT_EQ(length, 8);
  // Length -1 is the text up to its NUL; a string pointer (an element) is a
  // string.
  static char loose[] = "up to\0here";
  Symbol open{};
  open.flags = STRING;
  open.v.p = loose;
  open.length = -1;
  ASSERT_EQ(get_sval(&open, &text, &length, 0), 0);
  EXPECT_EQ(text, loose);
  EXPECT_EQ(length, 5);
  Symbol element = open;
  element.flags = PTR_STRING;
  element.length = 3;
  ASSERT_EQ(get_sval(&element, &text, &length, 0), 0);
  EXPECT_EQ(std::string(text, length), "up ");
  // The bounds sit in the global cpu, so they are taken back here and do not outlast this test.
  cpu.string_pool = cpu.string_pool_end = nullptr;
}

TEST(StringAccess, CopyIntoCallerBufferWithStripAndCut) {
  Machine m;
  char buf[16];
  Symbol* two = m.string_var("two", 5, "ab   ", FIXED);
  // The size passed counts the closing NUL, so 10 leaves room for nine characters. The result is 0
  // when nothing but blanks was left out and 1 when text was lost.
  EXPECT_EQ(_get_sval(two, buf, 10, SVAL_STRIP), 0);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(_get_sval(two, buf, 10, 0), 0);
  EXPECT_STREQ(buf, "ab   ");
  EXPECT_EQ(_get_sval(two, buf, 3, SVAL_STRIP), 0);  // only blanks are left out
  EXPECT_STREQ(buf, "ab");
  EXPECT_TRUE(m.messages.empty());

  Symbol* six = m.string_var("six", 6, "abcdef");
  EXPECT_EQ(_get_sval(six, buf, 4, 0), 1);
  EXPECT_STREQ(buf, "abc");
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].kind, 3);
  EXPECT_EQ(m.messages[0].text, "Possible cut of in _get_sval(six)\n");
  // SVAL_NOWARN silences only the message; the cut is still reported by the result 1, and the
  // message count stays at one.
  EXPECT_EQ(_get_sval(six, buf, 4, SVAL_NOWARN), 1);
  EXPECT_EQ(m.messages.size(), 1u);

  // Size 3 leaves two characters, "a ", and the strip then removes the blank.
  Symbol* blanks = m.string_var("", 6, "a b   ", FIXED);
  EXPECT_EQ(_get_sval(blanks, buf, 3, SVAL_STRIP), 1);  // "b" remains after the cut
  EXPECT_STREQ(buf, "a");
  // The exponent form has 21 characters here and buf holds 15 and a NUL, so the text is cut; the
  // 64 bytes of big take it whole.
  EXPECT_EQ(_get_sval(m.double_var("", 0.5), buf, sizeof buf, SVAL_EFORMAT | SVAL_NOWARN), 1);
  EXPECT_EQ(std::string(buf), std::string("5.000000000000000e-01").substr(0, 15));
  char big[64];
  EXPECT_EQ(_get_sval(m.double_var("", 0.5), big, sizeof big, SVAL_EFORMAT), 0);
  EXPECT_STREQ(big, "5.000000000000000e-01");
  // A NUL inside the declared length ends the text.
  Symbol* nul = m.string_var("", 8, "xy");
  EXPECT_EQ(_get_sval(nul, buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "xy");
}

TEST(Results, LongAndStringResultsInTheFirstSlot) {
  Machine m;
  Symbol* x = m.long_var("x", 3);
  // The arguments are a variable, a number and a text, and get_lval converts each one: 3 + 4 + 5 =
  // 12. The sum is complete before ret_lval writes the result.
  auto add_three = [](int argc) -> int {
    int32_t sum = 0;
    for (int k = 0; k < argc; ++k) sum += get_lval(vm_arg(k));
    ret_lval(sum);
    return 1;
  };
  Symbol* r = m.call(add_three, {x, 4, "5"});
  EXPECT_EQ(r->flags, LONG);
  EXPECT_EQ(r->v.l, 12);
  // prev_top leads to the variable passed first, while the result stands in a symbol of its own;
  // otherwise the 12 would have overwritten x.
  EXPECT_EQ(cpu.prev_top, x);
  EXPECT_EQ(x->v.l, 3);  // the variable itself is untouched

  // A text already on the string stack is not copied again.
  auto echo = [](int) -> int {
    char* text;
    int32_t length;
    get_sval(vm_arg(0), &text, &length, 1);
    // Taken after get_sval in mode 1 has moved the top past its copy, so only a move by
    // s_assign_top itself counts. Such a move would return -1, which the last_return check
    // catches.
    char* before = cpu.str_top;
    s_assign_top(text, length);
    return cpu.str_top == before ? 3 : -1;
  };
  r = m.call(echo, {"on the stack"});
  EXPECT_EQ(m.last_return(), 3);
  EXPECT_EQ(m.sval(r), "on the stack");
  auto literal = [](int) -> int {
    static const char text[] = "from elsewhere";
    char* before = cpu.str_top;
    s_assign_top(text, -1);
    // The length -1 means up to the NUL, and sizeof includes that NUL: 14 characters move the top
    // by 15 bytes.
    return cpu.str_top == before + sizeof text ? 3 : -1;
  };
  r = m.call(literal, {});
  EXPECT_EQ(m.last_return(), 3);
  EXPECT_EQ(r->flags, STRING);
  EXPECT_EQ(m.sval(r), "from elsewhere");
  auto null_text = [](int) -> int {
    // A null text gives an empty result, not an error. With 1 as third argument the result carries
    // VSS_STRING beside STRING.
    mbs_assign_top(nullptr, -1, 1);
    return 3;
  };
  r = m.call(null_text, {});
  EXPECT_EQ(r->flags, VSS_STRING | STRING);
  EXPECT_EQ(r->length, 0);
}

TEST(Results, FullStringStackIsARunTimeErrorNotAnOverrun) {
  Machine m;
  auto flood = [](int) -> int {
    // With its NUL each copy takes more than a third of the stack, so the third call at the latest
    // finds no room. The calls after it must fail as well, leaving the result empty and the top
    // within the stack.
    static std::string big(STR_STACK_SIZE / 3, 'x');
    for (int i = 0; i < 5; ++i) s_assign_top(big.data(), static_cast<int32_t>(big.size()));
    return 3;
  };
  Symbol* r = m.call(flood, {});
  ASSERT_FALSE(m.errors.empty());
  EXPECT_NE(m.errors[0].find("String stack overflow"), std::string::npos);
  EXPECT_LE(cpu.str_top, cpu.str_base + STR_STACK_SIZE);
  EXPECT_EQ(r->length, 0);
}

// A result whose text and NUL take exactly the bytes left fits; one byte
// more is the overflow, with the empty text and the stack where it was.
TEST(Results, AResultFillsTheStringStackToItsLastByte) {
  // A lambda without captures converts to a plain function pointer; these two are static so that
  // fill can reach them without capturing.
  static int32_t extra;
  static char* before;
  for (int32_t e : {0, 1}) {
    Machine m;
    extra = e;
    auto fill = [](int) -> int {
      static std::string big(STR_STACK_SIZE, 'y');
      before = cpu.str_top;
      // The 1 taken off is the place of the NUL. With 100 bytes left, extra 0 gives 99 characters
      // and a NUL, an exact fit; extra 1 gives 100 characters and needs 101 bytes.
      s_assign_top(big.data(), vm_str_left() - 1 + extra);
      return 3;
    };
    Symbol* r = m.call(fill, {});
    if (e == 0) {
      EXPECT_TRUE(m.errors.empty());
      EXPECT_EQ(cpu.str_top, cpu.str_base + STR_STACK_SIZE);
      EXPECT_EQ(r->length, static_cast<int32_t>(cpu.str_top - before) - 1);
      EXPECT_EQ(r->v.p[r->length], '\0');
    } else {
      ASSERT_FALSE(m.errors.empty());
      EXPECT_NE(m.errors[0].find("String stack overflow"), std::string::npos);
      EXPECT_EQ(cpu.str_top, before);
      EXPECT_EQ(r->length, 0);
    }
  }
}

TEST(SetPoint, ElementsOfALongArray) {
  Machine m;
  Symbol* a = m.long_array("a", {3, 4});
  Symbol p{};
  int32_t good[] = {2, 4};
  ASSERT_EQ(set_point(&p, a, good), 0);
  EXPECT_EQ(p.flags, POINTER | LONG);
  // Row 2, column 4 of a 3 by 4 array is element (2-1)*4 + (4-1) = 7 counted from 0, at byte 28.
  // The length is the number of elements from there to the end of the array, while base and end
  // keep the bounds of the whole array.
  EXPECT_EQ(p.v.p, a->v.p + 4 * 7);
  EXPECT_EQ(p.length, 12 - 7);
  EXPECT_EQ(p.base, a->v.p);
  EXPECT_EQ(p.end, a->end);
  // Each index is checked against its own dimension, not just the final offset: {2, 5} would be
  // element 8 of 12, inside the storage, and is still refused. INT32_MIN needs its check before 1
  // is subtracted, which would overflow.
  const int32_t bad[][2] = {{2, 5}, {0, 1}, {4, 1}, {1, 0}, {-1, 1}, {3, 5}, {INT32_MIN, 1}};
  for (const auto& b : bad) EXPECT_EQ(set_point(&p, a, b), -1) << b[0] << "," << b[1];
  int32_t last[] = {3, 4};
  ASSERT_EQ(set_point(&p, a, last), 0);
  EXPECT_EQ(p.v.p, a->v.p + 4 * 11);
  EXPECT_EQ(p.length, 1);

  Symbol* d = m.double_array("d", {2, 2, 2});
  // The offset is 1*4 + 0*2 + 1 = 5. The refused {1, 3, 1} below would give 4, again inside the
  // storage.
  int32_t i3[] = {2, 1, 2};
  ASSERT_EQ(set_point(&p, d, i3), 0);
  EXPECT_EQ(p.flags, POINTER | DOUBLE);
  EXPECT_EQ(p.v.p, d->v.p + 8 * 5);
  int32_t o3[] = {1, 3, 1};
  EXPECT_EQ(set_point(&p, d, o3), -1);
}

TEST(SetPoint, SubstringsOfStringsAndStringArrays) {
  Machine m;
  Symbol* s = m.string_var("s", 10, "abcdefghij", FIXED);
  Symbol p{};
  // For a plain string the two numbers are start position and length. Position 4 leaves seven of
  // the ten characters, so the length 20 is cut to 7; a start outside the string or a negative
  // length is refused instead.
  int32_t sub[] = {4, 20};
  ASSERT_EQ(set_point(&p, s, sub), 0);
  EXPECT_EQ(p.v.p, s->v.p + 3);
  EXPECT_EQ(p.length, 7);
  EXPECT_EQ(p.flags, s->flags | EXPR);
  EXPECT_EQ(p.base, s->v.p);
  const int32_t bad[][2] = {{0, 1}, {11, 1}, {1, -1}};
  for (const auto& b : bad) EXPECT_EQ(set_point(&p, s, b), -1);
  // Length 0 is valid and gives an empty substring.
  int32_t edge[] = {10, 0};
  ASSERT_EQ(set_point(&p, s, edge), 0);
  EXPECT_EQ(p.length, 0);

  // Three strings of five: character position, then the index, then the length.
  Symbol* arr = m.string_array("arr", {3, 5}, FIXED);
  EXPECT_EQ(arr->length, 5);
  // Character 2 of the third string: two strings of five come before it, and one character, so the
  // offset is 11.
  int32_t third[] = {2, 3, 2};
  ASSERT_EQ(set_point(&p, arr, third), 0);
  EXPECT_EQ(p.v.p, arr->v.p + 2 * 5 + 1);
  EXPECT_EQ(p.length, 2);
  EXPECT_EQ(p.flags, (arr->flags & ~(ARRAY | COMBINED)) | POINTER);
  put_sval(&p, "XYZ", -1);  // only the two characters pointed at change
  EXPECT_EQ(std::string(arr->v.p, 15), std::string(11, ' ') + "XY  ");
  // Position 6 would land on the first character of the second string, so it is checked against
  // the width of five and not against the storage.
  const int32_t bad_arr[][3] = {{1, 0, 1}, {1, 4, 1}, {6, 1, 1}, {1, 1, -1}};
  for (const auto& b : bad_arr) EXPECT_EQ(set_point(&p, arr, b), -1);
}

TEST(Arrays, DimensionsSizesAndStorage) {
  Machine m;
  Symbol* a = m.long_array("a", {2, 3});
  // Strides count elements, not bytes: element (i, j) lies at (i-1)*3 + (j-1), and the last
  // dimension has stride 1.
  const DimPair* pairs = sym_dims(a);
  EXPECT_EQ(pairs[0].stride, 3);
  EXPECT_EQ(pairs[0].size, 2);
  EXPECT_EQ(pairs[1].stride, 1);
  EXPECT_EQ(pairs[1].size, 3);
  EXPECT_EQ(a->length, 6);
  EXPECT_EQ(sym_size(a), 24);
  int32_t sizes[4] = {};
  EXPECT_EQ(get_dims(a, sizes), 2);
  EXPECT_EQ(sizes[0], 2);
  EXPECT_EQ(sizes[1], 3);

  Symbol* s = m.string_array("s", {4, 2, 7});
  // In a string array length is the width of one text, not the number of elements as in a long
  // array; sym_size gives the bytes of all texts.
  EXPECT_EQ(s->length, 7);
  EXPECT_EQ(sym_size(s), 4 * 2 * 7);
  EXPECT_EQ(std::string(s->v.p, 56), std::string(56, ' '));  // texts start blank
  EXPECT_EQ(get_dims(s, sizes), 3);
  EXPECT_EQ(sizes[0], 4);
  EXPECT_EQ(sizes[2], 7);
  // This form puts the text width first and the indexes after it, so {4, 2, 7} comes out as 7, 4,
  // 2.
  EXPECT_EQ(get_dims_4GL_notation(s, sizes), 3);
  EXPECT_EQ(sizes[0], 7);
  EXPECT_EQ(sizes[1], 4);
  EXPECT_EQ(sizes[2], 2);
  // A plain string counts as one dimension, its length, and a long has none.
  EXPECT_EQ(get_dims(m.string_var("", 9), sizes), 1);
  EXPECT_EQ(sizes[0], 9);
  EXPECT_EQ(get_dims(m.long_var(""), sizes), 0);

  char* address;
  int32_t size;
  Symbol* d = m.double_var("", 1);
  ASSERT_EQ(get_adrs_and_size(d, &address, &size), 0);
  EXPECT_EQ(size, 8);
  // A single number is stored in the symbol itself, so this address is good only as long as the
  // symbol exists.
  EXPECT_EQ(address, reinterpret_cast<char*>(&d->v));
  ASSERT_EQ(get_adrs_and_size(s, &address, &size), 0);
  EXPECT_EQ(size, 56);
  Symbol combined{};
  combined.flags = COMBINED;
  EXPECT_EQ(get_adrs_and_size(&combined, &address, &size), -1);
}

TEST(Arrays, GetAvalChecksKindAndDimensions) {
  Machine m;
  Symbol* a = m.long_array("a", {2, 3});
  char* base;
  int32_t sizes[4];
  // LONG is the element kind wanted, and several may be joined as in DOUBLE | STRING below; 2 is
  // the number of dimensions wanted. A wrong kind and a wrong count give the same message.
  ASSERT_EQ(get_aval(a, &base, LONG, 2, sizes), 0);
  EXPECT_EQ(base, a->v.p);
  EXPECT_EQ(sizes[0], 2);
  EXPECT_EQ(sizes[1], 3);
  EXPECT_TRUE(m.errors.empty());
  EXPECT_EQ(get_aval(a, &base, LONG, 1, sizes), -1);
  EXPECT_EQ(get_aval(a, &base, DOUBLE | STRING, 2, sizes), -1);
  EXPECT_EQ(get_aval(m.long_var("n"), &base, LONG, 1, sizes), -1);
  ASSERT_EQ(m.errors.size(), 3u);
  EXPECT_EQ(m.errors[0], "Type mismatch");
  EXPECT_EQ(m.errors[1], "Type mismatch");
  EXPECT_EQ(m.errors[2], "Not an array");
}

TEST(StringCopy, PaddingSubstringsAndMultibyteEnds) {
  Machine m;
  Symbol* fixed = m.string_var("", 8, "", FIXED);
  // The result counts the characters taken from the source, not the padding. _Unicpy goes by the
  // length alone and carries the NUL along, and STRIP_SYM drops the blanks at the end of the
  // source.
  EXPECT_EQ(_Strcpy(fixed, "ab\0cd", 5), 2);  // stops at the NUL
  EXPECT_EQ(bytes(fixed), "ab      ");
  EXPECT_EQ(_Unicpy(fixed, "ab\0cd", 5), 5);
  EXPECT_EQ(bytes(fixed), std::string("ab\0cd   ", 8));
  EXPECT_EQ(strcpy_flags(fixed, "xy   ", 5, STRIP_SYM), 2);
  EXPECT_EQ(bytes(fixed), "xy      ");

  // A substring of a variable string: the NULs before it turn into blanks.
  Symbol* var = m.string_var("", 8);
  Symbol sub{};
  // Characters 4 and 5 of an all-NUL string: Q goes to the first and a blank pads the second. The
  // three NULs in front become blanks, since a reader stopping at the first NUL would otherwise
  // find an empty text; the three behind stay.
  int32_t at[] = {4, 2};
  ASSERT_EQ(set_point(&sub, var, at), 0);
  _Strcpy(&sub, "Q", 1);
  EXPECT_EQ(bytes(var), std::string("   Q \0\0\0", 8));

  // Overlapping source and target move safely.
  Symbol* ov = m.string_var("", 8, "abcdefgh", NOT_FIXED);
  Symbol tail{};
  // The target is bytes 2 to 7 and the source bytes 0 to 5, so they share four bytes. A plain
  // forward copy would read bytes it had already overwritten and give "abababab".
  int32_t from3[] = {3, 6};
  ASSERT_EQ(set_point(&tail, ov, from3), 0);
  tail.flags |= FIXED;
  _Unicpy(&tail, ov->v.p, 6);
  EXPECT_EQ(bytes(ov), "ababcdef");

  // A multibyte target never keeps the first bytes of a four-byte character.
  Symbol* mb = m.string_var("", 5, "", FIXED | VSS_STRING);
  // The byte 9b starts a four-byte character. After "ab" only three of the five bytes are free, so
  // the character is left out whole and blanks fill its place.
  const char vss[] = "ab\x9b\x01\x02\x03";
  EXPECT_EQ(_Unicpy(mb, vss, 6), 2);
  EXPECT_EQ(bytes(mb), "ab   ");
}

TEST(Flags, TraceTextAndDictionaryTypes) {
  char buf[256];
  EXPECT_STREQ(sym_flag_text(LONG | ARRAY | TABLE, buf, sizeof buf), "|LONG|ARRAY|TABLE");
  EXPECT_STREQ(sym_flag_text(TABLE, buf, sizeof buf, true), "|ALLOCATED");
  EXPECT_STREQ(sym_flag_text(0, buf, sizeof buf), "");
  char small[8];
  // "|LONG" and its NUL take six of the eight bytes; "|DOUBLE" no longer fits and is dropped whole
  // rather than cut.
  EXPECT_STREQ(sym_flag_text(LONG | DOUBLE, small, sizeof small), "|LONG");
  // The place in this table is the dictionary type number. Type 14 is tested apart, for its STRING
  // bit only, and numbers outside the range give 0.
  const uint32_t expected[] = {0,    LONG, LONG, LONG, DOUBLE, DOUBLE, STRING,
                               LONG, LONG, LONG, LONG, LONG,   LONG,   COMBINED};
  for (int type = 0; type < 14; ++type) EXPECT_EQ(conv_to_symflag(type), expected[type]) << type;
  EXPECT_EQ(conv_to_symflag(15), 0u);
  EXPECT_EQ(conv_to_symflag(-1), 0u);
  EXPECT_EQ(conv_to_symflag(14) & STRING, STRING);
  // Type 4 is DOUBLE as in the table above; DD_NAME and ARRAY are added to it.
  EXPECT_EQ(symflag_of_column_type(4, true), DOUBLE | DD_NAME | ARRAY);
}

}  // namespace
