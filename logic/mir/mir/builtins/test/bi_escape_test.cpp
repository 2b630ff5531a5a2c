// Escape built-ins called as the instruction loop calls them: every byte
// of every control string, the 8-bit wrap, the 224-byte limit of texts,
// and the Base64 form of the bar code against base64(1).
#include "logic/mir/mir/builtins/bi_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

class BiEscape : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : escape_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  std::string str(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.sval(m.call(name, args)); }
  // A call with the arguments of a table row.
  std::string str(const char* name, const std::vector<kvmtest::Arg>& a) {
    switch (a.size()) {
      case 0: return str(name, {});
      case 1: return str(name, {a[0]});
      case 2: return str(name, {a[0], a[1]});
      case 3: return str(name, {a[0], a[1], a[2]});
      case 4: return str(name, {a[0], a[1], a[2], a[3]});
      default: return str(name, {a[0], a[1], a[2], a[3], a[4]});
    }
  }
  kvmtest::Machine m;
};

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

struct Case {
  const char* builtin;
  std::vector<kvmtest::Arg> args;
  std::string out;
};

TEST_F(BiEscape, BytesOfEachSequence) {
  const std::string t223(223, 'x'), t224(224, 'x');
  const std::vector<Case> cases = {
      {"bs$", {}, B({8})},
      {"bs$", {3}, B({8, 8, 8})},
      {"bs$", {-3}, ""},
      {"fs$", {2}, B({12, 12})},
      {"lf$", {0}, ""},
      {"lf$", {}, B({10})},
      {"cs$", {5}, B({27, 7})},
      {"cs$", {}, B({27, 2})},
      {"cs$", {254}, B({27, 0})},  // wraps to 8 bits
      {"cf$", {120}, B({3})},
      {"cf$", {117}, B({0})},
      {"cp$", {10, 300}, B({27, 9, 10, 27, 11, 44})},
      {"fg$", {4}, B({27, 0x34})},
      {"bg$", {4}, B({27, 0x3C})},
      {"sf$", {1}, B({27, 0x21})},
      {"tab$", {100}, B({27, 0x14, 34, 69})},
      {"tab$", {0}, B({27, 0x14, 33, 33})},
      {"pc$", {3}, B({27, 0x13, 0x23})},
      {"pf$", {3}, B({27, 0x15, 0x23})},
      {"delch$", {2}, B({27, 0x1A, 2})},
      {"deleteln$", {1}, B({27, 0x17, 1})},
      {"insch$", {"ab"}, B({27, 27, 'a', 'b', 27, 0x1C})},
      {"insertln$", {"ab"}, B({27, 0x18, 'a', 'b'})},
      {"pp$", {"ab"}, B({27, 0x22, 0x22, 'a', 'b'})},
      {"pp$", {t223}, B({27, 0x22, 0xFF}) + t223},
      {"pp$", {t224}, ""},
      {"bc$", {0x41, 2, "ab"}, B({27, 0x18, 0x21, 0x22, 0x22, 0x60, 'a', 'b'})},
      {"bc$", {0xC5, 2, t224}, ""},
      {"bc$", {1, 2, "ab", 3, 4}, B({27, 0x17, 0x21, 0x22, 0x22, 0x23, 0x24, 'a', 'b'})},
      {"bc$", {1, 2, t224, 3, 4}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(c.builtin, c.args), c.out) << c.builtin << " case " << (&c - cases.data());
  }
  EXPECT_TRUE(m.errors.empty());
}

// The four-argument bar code carries its numbers as 16 big-endian bytes in
// Base64, as base64(1) writes them, before the text.
TEST_F(BiEscape, BarCodeInBase64) {
  ksetest::RunResult r =
      ksetest::run_shell("printf '\\000\\000\\000\\007\\377\\377\\377\\376\\000\\000\\000\\003\\000\\001\\000\\000' | base64");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = r.out.substr(0, r.out.find('\n'));
  ASSERT_EQ(expected.size(), 24u);
  EXPECT_EQ(str("bc$", {7, -2, "abc", 65536}), B({27, 0x19}) + expected + "abc");
  // No 224-byte limit in this form.
  EXPECT_EQ(str("bc$", {7, -2, std::string(300, 'y'), 65536}).size(), 2u + 24 + 300);
}

// Texts from variables: a variable's storage is longer than its text, and
// only the text counts (a 300-byte variable of 223 bytes is no 224-byte
// text).
TEST_F(BiEscape, TextsFromVariablesEndAtTheirZeroByte) {
  const std::string t223(223, 'x');
  Symbol* long_one = m.string_var("t", 300, t223.c_str());
  Symbol* short_one = m.string_var("s", 40, "ab");
  EXPECT_EQ(str("pp$", {long_one}), B({27, 0x22, 0xFF}) + t223);
  EXPECT_EQ(str("insch$", {short_one}), B({27, 27}) + "ab" + B({27, 0x1C}));
  EXPECT_EQ(str("insertln$", {short_one}), B({27, 0x18}) + "ab");
}

}  // namespace
