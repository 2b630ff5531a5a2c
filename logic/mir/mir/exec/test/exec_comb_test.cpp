// Combined fields in the assignment rule: plain and combined strings in both
// directions copy the smaller size as raw bytes and pad nothing; a field
// backed by a record is read from its image made current and written into
// its image, which is then spread back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_hooks.h"

using namespace symflags;

namespace {

std::string bytes(const Symbol* s) { return std::string(s->v.p, static_cast<size_t>(s->length)); }

void set_bytes(Symbol* s, const std::string& b) { std::memcpy(s->v.p, b.data(), b.size()); }

TEST(CombinedFields, AssignmentCopiesTheSmallerSizeAsBytes) {
  struct Case {
    const char* what;
    uint32_t target_flags, source_flags;
    std::string target, source, expected;
  } cases[] = {
      // Packed data with NUL bytes comes over whole, up to the target's size.
      {"string from combined", 0, COMBINED, std::string("=====", 5), std::string("ab\0cdefg", 8),
       std::string("ab\0cd", 5)},
      {"longer string from combined", 0, COMBINED, "==========", "wxyz", "wxyz======"},
      {"combined from string", COMBINED, 0, "....", "hello!", "hell"},
      {"longer combined from string", COMBINED, 0, "......", "abc", "abc..."},
      {"combined from combined", COMBINED, COMBINED, std::string("12345678", 8), std::string("a\0b", 3),
       std::string("a\0b45678", 8)},
      {"fixed combined from string", COMBINED | FIXED, 0, "      ", "xy", "xy    "},
  };
  for (const Case& c : cases) {
    kvmtest::Machine m;
    Symbol* target = m.string_var("t", static_cast<int32_t>(c.target.size()), "", c.target_flags);
    Symbol* source = m.string_var("s", static_cast<int32_t>(c.source.size()), "", c.source_flags);
    set_bytes(target, c.target);
    set_bytes(source, c.source);
    EXPECT_EQ(mv_symbols(target, source), 0) << c.what;
    EXPECT_EQ(bytes(target), c.expected) << c.what;
    EXPECT_TRUE(m.errors.empty()) << c.what;
  }
}

// A record: the image of 6 bytes behind the symbol named "rec".
char g_image[6];
int g_fills = 0, g_extracts = 0;
bool record(Symbol* s, char** image, int32_t* size) {
  if (std::strcmp(s->name, "rec") != 0) return false;
  *image = g_image;
  *size = sizeof g_image;
  return true;
}
void fill(Symbol*) {
  ++g_fills;
  std::memcpy(g_image, "FILLED", 6);
}
void extract(Symbol*) { ++g_extracts; }

TEST(CombinedFields, RecordsAreFilledBeforeAndSpreadAfter) {
  kvmtest::Machine m;
  MirHooks hooks = mir_hooks();
  hooks.comb_record = record;
  hooks.comb_fill = fill;
  hooks.comb_extract = extract;
  const MirHooks saved = mir_replace_hooks_for_test(hooks);
  Symbol* rec = m.string_var("rec", 3, "", COMBINED);  // its own bytes are not used
  Symbol* plain = m.string_var("plain", 10, "");
  Symbol* other = m.string_var("other", 4, "", COMBINED);
  set_bytes(plain, "0123456789");
  set_bytes(other, "wxyz");

  EXPECT_EQ(mv_symbols(plain, rec), 0);
  EXPECT_EQ(bytes(plain), "FILLED6789");
  EXPECT_EQ(g_fills, 1);

  set_bytes(plain, "abcdefghij");
  EXPECT_EQ(mv_symbols(rec, plain), 0);
  EXPECT_EQ(std::string(g_image, 6), "abcdef");
  EXPECT_EQ(g_extracts, 1);

  EXPECT_EQ(mv_symbols(other, rec), 0);  // filled again, 4 bytes
  EXPECT_EQ(bytes(other), "FILL");
  set_bytes(other, "wxyz");
  EXPECT_EQ(mv_symbols(rec, other), 0);
  EXPECT_EQ(std::string(g_image, 6), "wxyzED");  // 4 bytes written over the image
  EXPECT_EQ(g_extracts, 2);
  EXPECT_EQ(g_fills, 2);
  mir_replace_hooks_for_test(saved);
}

}  // namespace
