// Memory and array built-ins called as the instruction loop calls them:
// copies, fills and compares stay inside both variables' storage.
#include "logic/mir/mir/builtins/bi_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logic/mir/mir/builtins/bi_bytes.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace {

// Runs the handlers in memory_builtins by name on symbols built by the test machine, and checks
// three things after a call: the result symbol through m.lval, the raw storage through longs or
// bytes, and the messages collected in m.errors. SetUp registers the handlers before each test
// body, since m.call is given nothing but the name. Messages pile up in m.errors while the tests
// look at the front one, so a test that has provoked an error calls m.clear_reports before it
// checks the next one.
class BiMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : memory_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  // Views the storage as 32-bit elements without a bounds check, so the index must stay within the
  // extent the symbol was made with.
  int32_t* longs(Symbol* s) { return reinterpret_cast<int32_t*>(s->v.p); }
  // The length is explicit so that NUL bytes and trailing blanks take part in the comparison; n
  // must not exceed the storage.
  std::string bytes(Symbol* s, int n) { return std::string(s->v.p, static_cast<size_t>(n)); }
  kvmtest::Machine m;
};

TEST_F(BiMemory, CopyMem) {
  Symbol* a = m.string_var("a", 6, "abcdef");
  Symbol* b = m.string_var("b", 4, "wxyz");
  EXPECT_EQ(m.lval(m.call("copy.mem", {a, b})), 0);  // as much as fits: 4 bytes
  EXPECT_EQ(bytes(a, 6), "wxyzef");
  // Both sides already start with "wx" after the first copy, so b keeps its text and the result is
  // the telling part here.
  EXPECT_EQ(m.lval(m.call("copy.mem", {b, a, 2})), 0);
  EXPECT_EQ(bytes(b, 4), "wxyz");
  // A count below both lengths limits the copy: "12" replaces "wx" and the '3' is not taken.
  m.call("copy.mem", {a, m.string_var("c", 3, "123"), 2});
  EXPECT_EQ(bytes(a, 6), "12yzef");
  // Long arrays: the count is in elements; never past the smaller array.
  Symbol* la = m.long_array("la", {3});
  Symbol* lb = m.long_array("lb", {5});
  for (int i = 0; i < 5; ++i) longs(lb)[i] = i + 1;
  // The target holds 3 elements and the source 5, so elements 1 to 3 are copied and la[2] becomes
  // 3.
  EXPECT_EQ(m.lval(m.call("copy.mem", {la, lb})), 0);
  EXPECT_EQ(longs(la)[2], 3);
  EXPECT_EQ(m.lval(m.call("copy.mem", {lb, la, 1})), 0);
  // Plain longs take the value.
  Symbol* x = m.long_var("x", 1);
  EXPECT_EQ(m.lval(m.call("copy.mem", {x, m.long_var("y", 42)})), 0);
  EXPECT_EQ(m.lval(x), 42);
  EXPECT_TRUE(m.errors.empty());
  // Mismatched types: the error and -1, nothing copied.
  Symbol* d = m.double_array("d", {3});
  EXPECT_EQ(m.lval(m.call("copy.mem", {la, d})), -1);
  ASSERT_FALSE(m.errors.empty());
  EXPECT_EQ(m.errors.front(), "copy.mem type mismatch - src 02 != dst 01");
  m.clear_reports();
  // A negative count is an error of its own; it is not read as "no count given".
  EXPECT_EQ(m.lval(m.call("copy.mem", {a, b, -1})), -1);
  EXPECT_FALSE(m.errors.empty());
}

TEST_F(BiMemory, CopyMemOverlapping) {
  Symbol* a = m.string_var("a", 8, "abcdefgh");
  Symbol* p = m.make("", symflags::STRING, 0);
  const int32_t at[] = {3, 6};  // position 3, six characters
  // Lays p over positions 3 to 8 of a, so both symbols address the same bytes.
  ASSERT_EQ(set_point(p, a, at), 0);
  // Source "abcd" and target "cdef" share the bytes "cd". A plain forward byte copy would read
  // bytes it had just overwritten and give "abababgh"; the expected text needs a copy that allows
  // for overlap.
  EXPECT_EQ(m.lval(m.call("copy.mem", {p, a, 4})), 0);
  EXPECT_EQ(bytes(a, 8), "ababcdgh");
}

TEST_F(BiMemory, SetMem) {
  Symbol* s = m.string_var("s", 7, "abcdefg");
  // Without a count the pattern repeats as often as it fits: three times "xy" fills 6 of the 7
  // bytes, and the 'g' stays.
  EXPECT_EQ(m.lval(m.call("set.mem", {s, "xy"})), 0);
  EXPECT_EQ(bytes(s, 7), "xyxyxyg");  // whole copies only
  // The count is in copies of the pattern, and bytes after the last copy are left alone.
  EXPECT_EQ(m.lval(m.call("set.mem", {s, "-", 2})), 0);
  EXPECT_EQ(bytes(s, 7), "--xyxyg");
  // An explicit count of 0 writes nothing, unlike a missing count, which fills the variable.
  EXPECT_EQ(m.lval(m.call("set.mem", {s, "*", 0})), 0);
  EXPECT_EQ(bytes(s, 7), "--xyxyg");
  EXPECT_EQ(m.lval(m.call("set.mem", {s, ""})), 0);
  EXPECT_EQ(bytes(s, 7), std::string(7, '\0'));
  Symbol* l = m.long_array("l", {4});
  // Three of the four elements are set; the last must still be 0.
  EXPECT_EQ(m.lval(m.call("set.mem", {l, 7, 3})), 0);
  EXPECT_EQ(longs(l)[2], 7);
  EXPECT_EQ(longs(l)[3], 0);
  EXPECT_EQ(m.lval(m.call("set.mem", {l, 9, 100})), 0);  // at most the elements held
  EXPECT_EQ(longs(l)[3], 9);
  Symbol* d = m.double_array("d", {2});
  EXPECT_EQ(m.lval(m.call("set.mem", {d, 2.5})), 0);
  EXPECT_EQ(reinterpret_cast<double*>(d->v.p)[1], 2.5);
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiMemory, CmpMem) {
  // A count of -1 stands for calling cmp.mem without its third argument. The "\xff" row requires
  // bytes to compare as unsigned, since as signed chars 0xff would sort below 0x01. "abcd" against
  // "ab" gives 0 because just the 2 bytes both hold are compared.
  struct Case {
    const char *a, *b;
    int32_t count, want;
  } cases[] = {
      {"abc", "abc", -1, 0}, {"abc", "abd", -1, -1},      {"abd", "abc", -1, 1},
      {"abc", "abd", 2, 0},  {"ab\xff", "ab\x01", -1, 1}, {"abcd", "ab", -1, 0},
  };
  for (const Case& c : cases) {
    Symbol* a = m.string_var("", static_cast<int32_t>(std::strlen(c.a)), c.a);
    Symbol* b = m.string_var("", static_cast<int32_t>(std::strlen(c.b)), c.b);
    Symbol* r = c.count < 0 ? m.call("cmp.mem", {a, b}) : m.call("cmp.mem", {a, b, c.count});
    EXPECT_EQ(m.lval(r), c.want) << c.a << " " << c.b;
  }
  // Plain longs report equal or different, not an order: 5 against 7 gives 1, although 5 is the
  // smaller.
  EXPECT_EQ(m.lval(m.call("cmp.mem", {m.long_var("x", 5), m.long_var("y", 7)})), 1);
  EXPECT_EQ(m.lval(m.call("cmp.mem", {m.long_var("x", 7), m.long_var("y", 7)})), 0);
  // Both variables occupy 8 bytes, so matching sizes alone do not make the result 0.
  EXPECT_EQ(m.lval(m.call("cmp.mem", {m.long_array("la", {2}), m.string_var("s", 8)})), 1);
}

TEST_F(BiMemory, ArrayInfoAndSize) {
  Symbol* out = m.long_array("out", {4});
  Symbol* n = m.long_var("n");
  // For a string array the string length comes first, then the extents: {3, 5, 12} is reported as
  // 12, 3, 5. The count in n includes the length.
  m.call("array.info", {m.string_array("sa", {3, 5, 12}), n, out});
  EXPECT_EQ(m.lval(n), 3);
  EXPECT_EQ(std::vector<int32_t>(longs(out), longs(out) + 4), (std::vector<int32_t>{12, 3, 5, 0}));
  // out still holds 12, 3, 5, 0 from the call before, so the 0 in its third element shows that
  // unused elements are cleared.
  m.call("array.info", {m.long_array("la", {2, 7}), n, out});
  EXPECT_EQ(std::vector<int32_t>(longs(out), longs(out) + 4), (std::vector<int32_t>{2, 7, 0, 0}));
  Symbol* small = m.long_array("small", {2});
  longs(small)[1] = 99;
  m.call("array.info", {m.long_array("l3", {4, 5, 6}), n, small});  // only what the array holds
  EXPECT_EQ(longs(small)[1], 5);
  EXPECT_TRUE(m.errors.empty());
  m.call("array.info", {out, n, m.long_var("x")});
  ASSERT_FALSE(m.errors.empty());
  EXPECT_EQ(m.errors.front(), "array.info() variable 'x' must be a long array");
  // 3 * 2 doubles of 8 bytes give 48; the string array below gives 3 * 5 = 15.
  EXPECT_EQ(m.lval(m.call("array.get.size.in.bytes", {m.double_array("d", {3, 2})})), 48);
  EXPECT_EQ(m.lval(m.call("array.get.size.in.bytes", {m.string_array("s", {3, 5})})), 15);
}

TEST_F(BiMemory, NullifyAndNotFixed) {
  Symbol* x = m.long_var("x", 5);
  m.call("nullify.symbol", {x});
  EXPECT_EQ(m.lval(x), 0);
  Symbol* s = m.string_var("s", 4, "abcd");
  m.call("not.fixed", {s});
  EXPECT_TRUE(s->flags & symflags::NOT_FIXED);
}

TEST_F(BiMemory, ManyToString) {
  Symbol* dst = m.string_var("dst", 40);
  Symbol* l = m.long_array("l", {2});
  longs(l)[0] = 1;
  longs(l)[1] = 0x01020304;
  Symbol* d = m.double_array("d", {2});
  reinterpret_cast<double*>(d->v.p)[0] = 1.0;
  reinterpret_cast<double*>(d->v.p)[1] = -2.0;
  Symbol* s = m.string_array("s", {2, 4});
  // The first string is padded with blanks, which are dropped on output: it takes 3 bytes with its
  // NUL, while "wxyz" takes 5.
  std::memcpy(s->v.p, "ab  wxyz", 8);
  // L, B, f, S per record: 4 + 1 + 4 + text and NUL.
  EXPECT_EQ(m.lval(m.call("many.to.string", {dst, "LBfS", 2, l, l, d, s})), 2 * 9 + 3 + 5);
  uint8_t one[4];
  // The expected float bytes come from the bytes_store_float helper, so this test checks their
  // place in the record rather than their encoding.
  bytes_store_float(one, 1.0);
  // The same array l feeds both L and B. L stores the long with its high byte first and B stores
  // its low byte, so 0x01020304 becomes 1 2 3 4 followed by 4.
  std::string want =
      std::string("\0\0\0\1\1", 5) + std::string(reinterpret_cast<char*>(one), 4) + std::string("ab\0", 3);
  bytes_store_float(one, -2.0);
  want += std::string("\1\2\3\4\4", 5) + std::string(reinterpret_cast<char*>(one), 4) + std::string("wxyz\0", 5);
  EXPECT_EQ(bytes(dst, static_cast<int>(want.size())), want);
  EXPECT_TRUE(m.errors.empty());
  // Each row is run with the single long array l of two elements, so the format or the record
  // count alone causes the error.
  struct Case {
    const char* format;
    int32_t records;
    const char* error;
  } cases[] = {
      {"LL", 1, "many.to.string(): number of supplied arrays (1) does not match expected format elements (2)"},
      {"D", 1, "many.to.string(format element 1): 'LONG' expected 'DOUBLE' ('D')"},
      {"X", 1, "many.to.string(): Illegal type 'X' (element 1)"},
      {"L", 3, "many.to.string(): array 'l' holds 2 elements, 3 records asked"},
  };
  for (const Case& c : cases) {
    m.clear_reports();
    EXPECT_EQ(m.lval(m.call("many.to.string", {dst, c.format, c.records, l})), -1);
    ASSERT_FALSE(m.errors.empty());
    EXPECT_EQ(m.errors.front(), c.error);
  }
  m.clear_reports();
  // The first L fills 4 of the 6 bytes and the second would need 8 in total, so the message names
  // element 2.
  EXPECT_EQ(m.lval(m.call("many.to.string", {m.string_var("tiny", 6), "L", 2, l})), -1);
  ASSERT_FALSE(m.errors.empty());
  EXPECT_EQ(m.errors.front(), "many.to.string(): dest. buffer too small (size 6) for type 'L'(nr. 1) element 2");
}

TEST_F(BiMemory, ArrayToString) {
  // Two records of three strings of four characters: "ab", "-", "cd", then three blank strings.
  Symbol* s = m.string_array("s", {2, 3, 4});
  std::memcpy(s->v.p,
              "ab  -   cd      "
              "        ",
              24);
  Symbol* dst = m.string_var("dst", 30);
  // Mode 1 trims the strings. The one equal to the last argument "-" comes out as a single blank,
  // so it differs from an empty field. The lengths are 8 for the first record and 3 for the
  // second; the result 11 leaves out the closing NUL.
  EXPECT_EQ(m.lval(m.call("array.to.string", {s, dst, 1, "\n", ";", "-"})), 11);
  EXPECT_EQ(bytes(dst, 12), std::string("ab; ;cd\n;;\n\0", 12));
  // Mode 3 also drops the separators of empty fields at the end of a record, so the blank second
  // record shrinks to its "\n": 8 + 1 = 9.
  EXPECT_EQ(m.lval(m.call("array.to.string", {s, dst, 3, "\n", ";", "-"})), 9);
  EXPECT_EQ(bytes(dst, 10), std::string("ab; ;cd\n\n\0", 10));
  // Mode 0 keeps the full width: 6 * 4 characters, 4 field separators and 2 record separators make
  // 30. This fills dst exactly, so no room for a NUL is demanded.
  EXPECT_EQ(m.lval(m.call("array.to.string", {s, dst, 0, "|", ",", "-"})), 30);
  EXPECT_TRUE(m.errors.empty());
  EXPECT_EQ(m.lval(m.call("array.to.string", {s, m.string_var("small", 29), 0, "|", ",", "-"})), -1);
  ASSERT_FALSE(m.errors.empty());
  EXPECT_EQ(m.errors.front(), "array.to.string(): destination buffer too small!");
}

// A based long stepped over a long array: whole elements, never past the end.
TEST_F(BiMemory, BaseNextStaysInsideTheStorage) {
  Symbol* a = m.long_array("a", {4});
  for (int i = 0; i < 4; ++i) longs(a)[i] = 10 * (i + 1);
  Symbol* p = m.make("p", symflags::POINTER | symflags::LONG, 0);
  const int32_t first[] = {1};
  ASSERT_EQ(set_point(p, a, first), 0);
  // Without a count the step is one element, from 10 to 20.
  m.call("base.next", {p});
  EXPECT_EQ(m.lval(p), 20);
  m.call("base.next", {p, 2});
  EXPECT_EQ(m.lval(p), 40);
  EXPECT_TRUE(m.errors.empty());
  m.call("base.next", {p});
  ASSERT_FALSE(m.errors.empty());
  EXPECT_EQ(m.errors.front(), "base.next: 'p' moved by 1 elements would leave its storage");
  EXPECT_EQ(m.lval(p), 40);
  m.clear_reports();
  // Stepping back is refused even though the element before still lies inside the array.
  m.call("base.next", {p, -1});
  EXPECT_FALSE(m.errors.empty());
  EXPECT_EQ(m.lval(p), 40);
}

TEST_F(BiMemory, AllocMemGrowsKeepingContents) {
  // A based string starts without storage of its own; alloc.mem supplies it, filled with blanks.
  Symbol* s = m.make("bs", symflags::STRING | symflags::BASED, 0);
  EXPECT_EQ(m.lval(m.call("alloc.mem", {s, 10})), 0);
  EXPECT_EQ(bytes(s, 10), std::string(10, ' '));
  std::memcpy(s->v.p, "0123456789", 10);
  EXPECT_EQ(m.lval(m.call("alloc.mem", {s, 20})), 0);
  EXPECT_EQ(s->length, 20);
  EXPECT_EQ(bytes(s, 20), "0123456789" + std::string(10, ' '));
  EXPECT_TRUE(m.errors.empty());
  // Size 0 reports an error yet returns 0, so the result alone does not reveal it.
  EXPECT_EQ(m.lval(m.call("alloc.mem", {s, 0})), 0);
  ASSERT_FALSE(m.errors.empty());
  EXPECT_EQ(m.errors.front(), "Illegal value for size argument (0) for sym 'bs'");
  m.clear_reports();
  // A second extent does not fit a plain string, and this time the result is -1.
  EXPECT_EQ(m.lval(m.call("alloc.mem", {s, 5, 5})), -1);
  ASSERT_FALSE(m.errors.empty());
  EXPECT_EQ(m.errors.front(), "Program error in alloc memory sym 'bs'");
  m.call("free.mem", {s});
  EXPECT_EQ(s->v.p, nullptr);
  m.call("free.mem", {s});  // nothing left to free
  EXPECT_EQ(m.lval(m.call("alloc.mem", {m.long_var("x"), 4})), -1);
}

// With -dbgfun every alloc.mem and free.mem writes its line: new storage,
// storage moved by a reallocation (with the old address), storage freed.
TEST_F(BiMemory, FunctionTraceOfAllocAndFree) {
  Symbol* s = m.make("traced", symflags::STRING | symflags::BASED, 0);
  const uint32_t saved = DEBUG_LEVEL;
  DEBUG_LEVEL |= 0x10;
  testing::internal::CaptureStderr();
  m.call("alloc.mem", {s, 10});
  // The address is noted before the next call, because growing to 4000 replaces the block and the
  // trace line must name both addresses.
  const void* first = s->v.p;
  m.call("alloc.mem", {s, 4000});
  const void* second = s->v.p;
  m.call("free.mem", {s});
  m.call("free.mem", {s});  // nothing to free: no line
  const std::string log = testing::internal::GetCapturedStderr();
  // Restored before the first ASSERT, which could leave the test early and keep tracing on for
  // later tests.
  DEBUG_LEVEL = saved;
  char want[3][160];
  std::snprintf(want[0], sizeof want[0], "alloc.mem:\t%p [size       10] (traced) in \n", first);
  std::snprintf(want[1], sizeof want[1], "alloc.mem:\t%p [size     4000] realloc of %p (traced) in \n", second, first);
  std::snprintf(want[2], sizeof want[2], "free.mem:\t%p (traced)\n", second);
  // The search resumes at the previous hit, so the three lines must appear in this order.
  size_t at = 0;
  for (const char* line : want) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing: " << line << "\n" << log;
  }
  // Starting one past the last hit skips the line of the first free.mem; another match would come
  // from the second call.
  EXPECT_EQ(log.find("free.mem", at + 1), std::string::npos) << log;
  // Without the option: silent.
  testing::internal::CaptureStderr();
  m.call("alloc.mem", {s, 10});
  m.call("free.mem", {s});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BiMemory, CreateNewSymbol) {
  Symbol* old = m.long_var("taken", 7);
  // Refusals have distinct codes: -4 for a name already in use, -6 for an empty name, -3 for type
  // 4. Types 3 and 5 are accepted.
  struct Case {
    const char* name;
    int32_t type;
    int32_t want;
  } cases[] = {
      {"taken", 3, -4}, {"", 3, -6}, {"n4", 4, -3}, {"n3", 3, 0}, {"d5", 5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(m.lval(m.call("create.new.symbol", {c.name, c.type})), c.want) << c.name;
  EXPECT_EQ(m.lval(m.call("create.new.symbol", {std::string(256, 'x').c_str(), 3})), -7);
  // A long in place of the name gives -2.
  EXPECT_EQ(m.lval(m.call("create.new.symbol", {5, 3})), -2);
  // The refused attempt on "taken" must leave the existing variable's value alone.
  EXPECT_EQ(m.lval(old), 7);
  EXPECT_EQ(m.lval(m.call("create.new.symbol", {"s", 6, 5, 3})), 0);
  Symbol* s = get_symbol("s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(m.lval(m.call("array.get.size.in.bytes", {s})), 15);
  EXPECT_EQ(bytes(s, 15), std::string(15, ' '));
  EXPECT_TRUE(s->flags & symflags::FIXED);
  EXPECT_EQ(m.lval(m.call("create.new.symbol", {"la", 3, 2, 3})), 0);
  EXPECT_EQ(m.lval(m.call("array.get.size.in.bytes", {get_symbol("la")})), 24);
  // With 0x100 added to the type the symbol is created without storage, and alloc.mem has to
  // provide it before the bytes can be read.
  EXPECT_EQ(m.lval(m.call("create.new.symbol", {"b", 6 | 0x100, 8})), 0);
  EXPECT_EQ(get_symbol("b")->v.p, nullptr);
  EXPECT_EQ(m.lval(m.call("alloc.mem", {get_symbol("b"), 8})), 0);
  EXPECT_EQ(bytes(get_symbol("b"), 8), std::string(8, ' '));
  EXPECT_TRUE(m.errors.empty());
}

}  // namespace
