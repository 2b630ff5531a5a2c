// key.compare against a Python struct peer written from the row image
// types, on random images of every type, and its edge cases.
#include "logic/mir/mir/builtins/bi_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

// Each test gets its own Machine with the key built-ins registered. compare() lays the two images
// and the key list out as program variables and calls key.compare by name, so the tests pass
// through the built-in's argument handling too.
class BiKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : keys_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  // A string variable holding exactly these bytes.
  Symbol* image(const std::string& bytes) {
    // The length is taken from the bytes, not from a terminator, since images hold zero bytes:
    // be32(1) starts with three of them.
    Symbol* s = m.string_var("", static_cast<int32_t>(bytes.size()));
    std::memcpy(s->v.p, bytes.data(), bytes.size());
    return s;
  }
  // The list is flat, three numbers to a part: start position counted from 1, length in bytes,
  // type. An empty list still gets an array of three elements, and compare() then passes 0 parts.
  Symbol* keys(const std::vector<int32_t>& k) {
    Symbol* a = m.long_array("", {static_cast<int32_t>(k.empty() ? 3 : k.size())});
    if (!k.empty()) std::memcpy(a->v.p, k.data(), k.size() * 4);
    return a;
  }
  // A negative count means as many parts as the list holds, so six numbers give 2. An explicit
  // count lets a test claim fewer or more than that.
  int32_t compare(const std::string& a, const std::string& b, const std::vector<int32_t>& k, int32_t parts = -1) {
    if (parts < 0) parts = static_cast<int32_t>(k.size() / 3);
    return m.lval(m.call("key.compare", {image(a), image(b), keys(k), parts}));
  }
  kvmtest::Machine m;
};

// Integers lie in the images with the high byte first: -2 becomes ff ff ff fe. Shifting the
// unsigned copy keeps the bit pattern of negative values.
std::string be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}
// Copies the value's bytes as the machine stores them, which is little-endian only on a
// little-endian host.
template <typename T>
std::string le(T v) {
  std::string s(sizeof v, '\0');
  std::memcpy(s.data(), &v, sizeof v);
  return s;
}

TEST_F(BiKeys, EdgeCases) {
  // A NaN on either side, or on both, gives -1, so swapping the images does not flip the sign in
  // those cases.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::string a, b;
    std::vector<int32_t> keys;
    int32_t want;
  } cases[] = {
      {"long 1 against -1", be32(1), be32(-1), {1, 4, 3}, 1},
      {"long -1 against 1", be32(-1), be32(1), {1, 4, 3}, -1},
      {"no parts", be32(1), be32(2), {}, 0},
      {"a NaN first", le(nan), le(1.0), {1, 8, 5}, -1},
      {"a NaN second", le(1.0), le(nan), {1, 8, 5}, -1},
      {"both NaN", le(nan), le(nan), {1, 8, 5}, -1},
      {"equal doubles go on", le(2.5) + be32(1), le(2.5) + be32(0), {1, 8, 5, 9, 4, 3}, 1},
      {"float little-endian", le(1.5f), le(-1.5f), {1, 4, 4}, 1},
      {"short big-endian", std::string("\x80\x00", 2), std::string("\x7f\xff", 2), {1, 2, 2}, -1},
      {"type 13 ends the walk", be32(1) + be32(1), be32(1) + be32(2), {1, 4, 3, 1, 8, 13, 5, 4, 3}, 0},
      {"type 15 ends the walk", be32(1), be32(2), {1, 4, 15}, 0},
      {"type 0 ends the walk", be32(1), be32(2), {1, 4, 0}, 0},
      {"text", "abcx", "abdx", {1, 4, 6}, -1},
      {"text only its length", "abcx", "abcy", {1, 3, 14}, 0},
      {"first difference wins", be32(5) + be32(1), be32(4) + be32(9), {5, 4, 3, 1, 4, 3}, -1},
      {"part past the images ends the walk", be32(1), be32(2), {3, 4, 3}, 0},
  };
  // A text part's order is VSSmbs_strncmp's result as it is: its sign counts.
  for (const Case& c : cases) {
    const int32_t got = compare(c.a, c.b, c.keys);
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.what;
  }
  // The count of parts limits the walk, and so does the key array's size.
  EXPECT_EQ(compare(be32(1) + be32(1), be32(1) + be32(2), {1, 4, 3, 5, 4, 3}, 1), 0);
  // Both parts in the array are walked although 99 are claimed: the first is equal and the second,
  // 1 against 2, gives -1.
  EXPECT_EQ(compare(be32(1) + be32(1), be32(1) + be32(2), {1, 4, 3, 5, 4, 3}, 99), -1);
  EXPECT_TRUE(m.errors.empty());
}

// Random images of every type, several parts each, the second image a copy
// of the first with some parts changed: both implementations get the same
// cases and must give the same order.
TEST_F(BiKeys, RandomImagesAgreeWithThePythonPeer) {
  // The fixed seed repeats the same trials on each run of a build, so a failing image can be
  // reproduced.
  std::mt19937 rng(5173);
  struct Trial {
    std::string a, b;
    std::vector<int32_t> keys;
  };
  std::vector<Trial> trials;
  for (int t = 0; t < 600; ++t) {
    Trial tr;
    const int parts = 1 + static_cast<int>(rng() % 5);
    for (int p = 0; p < parts; ++p) {
      int32_t type = 1 + static_cast<int32_t>(rng() % 14);
      // Half of the drawn 13s stay; the others become 0 or 15 to 19, so types outside 1..14 occur
      // as well.
      if (type == 13 && rng() % 2) type = rng() % 2 ? 0 : 15 + static_cast<int32_t>(rng() % 5);
      int32_t length = 0;
      std::string va, vb;
      // The second value is a plain copy half of the time, so that later parts get a chance to
      // decide. The length must be set before this call, because the text maker reads it.
      auto maybe = [&](auto make) {
        va = make();
        vb = rng() % 2 ? make() : va;
      };
      switch (type) {
        case 1: case 6: case 11: case 14:
          length = 1 + static_cast<int32_t>(rng() % 6);
          maybe([&] {
            std::string s(static_cast<size_t>(length), 'a');
            // Three letters only, so that short texts often share a prefix or are equal.
            for (char& ch : s) ch = static_cast<char>('a' + rng() % 3);
            return s;
          });
          break;
        case 2:
          length = 2;
          // The last two bytes of the big-endian form are the low half, a big-endian short.
          maybe([&] { return be32(static_cast<int32_t>(rng())).substr(2); });
          break;
        case 4:
          length = 4;
          maybe([&] {
            const uint32_t r = rng() % 10;
            float f = r == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(static_cast<int>(rng() % 7) - 3) / 2;
            return le(f);
          });
          break;
        case 5:
          length = 8;
          maybe([&] {
            const uint32_t r = rng() % 10;
            // -0.0 can meet 0.0 here: equal as numbers, different in their bytes.
            double d = r == 0 ? std::numeric_limits<double>::quiet_NaN() : r == 1 ? -0.0 : std::ldexp(static_cast<int>(rng() % 9) - 4, static_cast<int>(rng() % 5) - 2);
            return le(d);
          });
          break;
        default:  // the 32-bit integer types, 13 and the types outside 1..14
          length = 4;
          // The small values run from -2 to 2: the unsigned subtraction wraps and the cast brings
          // it back below zero.
          maybe([&] { return be32(static_cast<int32_t>(rng() % 2 ? rng() : rng() % 5 - 2)); });
          break;
      }
      // The start must be taken before the part is appended: after a 3-byte first part the next
      // one starts at 4. It holds for both images, as va and vb have the same length.
      tr.keys.insert(tr.keys.end(), {static_cast<int32_t>(tr.a.size()) + 1, length, type});
      tr.a += va;
      tr.b += vb;
    }
    trials.push_back(tr);
  }
  std::ostringstream input;
  for (const Trial& tr : trials) {
    // One line per trial: both images in hex, then the key numbers in decimal. The answers are
    // read back in the same order.
    input << ksetest::hex(tr.a.data(), tr.a.size()) << ' ' << ksetest::hex(tr.b.data(), tr.b.size());
    for (int32_t k : tr.keys) input << ' ' << k;
    input << '\n';
  }
  int status = -1;
  const std::string peer = ksetest::source_dir() + "/test/peers/keycompare/key_compare.py";
  std::istringstream out(ksetest::shell_output("python3 " + ksetest::shell_quote(peer), &status, input.str()));
  ASSERT_EQ(status, 0);
  int differing = 0;
  for (const Trial& tr : trials) {
    // If the peer's output ends early, 99 stays, which no sign equals, and the trial fails.
    int want = 99;
    out >> want;
    const int32_t got = compare(tr.a, tr.b, tr.keys);
    const int32_t got_sign = (got > 0) - (got < 0);
    EXPECT_EQ(got_sign, want) << ksetest::hex(tr.a.data(), tr.a.size()) << " " << ksetest::hex(tr.b.data(), tr.b.size());
    if (want != 0) ++differing;
  }
  EXPECT_GT(differing, 200);  // the cases reach past equal parts and differ often
  EXPECT_LT(differing, 550);
}

}  // namespace
