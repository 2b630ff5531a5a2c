// Argument vectors: splitting at separators, trimming, merging runs,
// double quotes, the caller's vector and string2argv.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_arg.h"

namespace {

std::vector<std::string> fields(ArgList list) {
  std::vector<std::string> out;
  for (char** p = list; p && *p; ++p) out.push_back(*p);
  return out;
}

using V = std::vector<std::string>;

TEST(ArgList, MakeArglist) {
  struct Case {
    const char* text;
    const char* seps;
    const char* trim;
    int merge;
    V expected;
  } cases[] = {
      {"a b\tc", " \t", "", 0, {"a", "b", "c"}},
      {"a  b", " \t", "", 0, {"a", "", "b"}},
      {"a,b,", ",", "", 0, {"a", "b", ""}},          // a final separator: a final empty field
      {",,a,,b,,", ",", "", 1, {"a", "b"}},          // merged runs, none at the ends
      {" a , b ,c ", ",", " ", 0, {"a", "b", "c"}},  // trim characters cut at both ends
      {"a , ,b", ",", " ", 1, {"a", "", "b"}},       // a blank is not a separator
      {"x y  z", " ", " ", 0, {"x", "y", "z"}},      // separator and trim: runs merge
      {"in side,x", ",", " ", 0, {"in side", "x"}},  // trim characters inside stay
      {"one", ",", "", 0, {"one"}},
  };
  for (const Case& c : cases) {
    ArgList l = make_arglist(c.text, c.seps, c.trim, c.merge);
    EXPECT_EQ(fields(l), c.expected) << c.text;
    destroy_arglist(l);
  }
  EXPECT_EQ(make_arglist("", " ", "", 0), nullptr);
  EXPECT_EQ(make_arglist(nullptr, " ", "", 0), nullptr);
}

TEST(ArgList, SplitString) {
  struct Case {
    const char* text;
    V expected;
  } cases[] = {
      {"  a  b  ", {"a", "b"}},
      {"x \"a b\" y", {"x", "a b", "y"}},
      {"\" padded \" z", {" padded ", "z"}},  // quoted blanks are not trimmed
      {"cmd \"\"", {"cmd", ""}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    ArgList l = split_string(c.text);
    EXPECT_EQ(fields(l), c.expected) << c.text;
    destroy_arglist(l);
  }
}

TEST(ArgList, CallersVectorAndBuffer) {
  char* vector[4];
  char buffer[16];
  char text[] = "a:b:c";
  ASSERT_NE(fill_arglist(vector, 3, buffer, sizeof buffer, text, ":", "", 0), nullptr);
  EXPECT_EQ(fields(vector), (V{"a", "b", "c"}));
  EXPECT_STREQ(text, "a:b:c");  // split in the buffer, the text stays
  EXPECT_EQ(fill_arglist(vector, 2, buffer, sizeof buffer, text, ":", "", 0), nullptr);  // too many fields
  EXPECT_EQ(fill_arglist(vector, 3, buffer, 5, text, ":", "", 0), nullptr);              // no room for the NUL
  ASSERT_NE(fill_arglist(vector, 3, buffer, 6, text, ":", "", 0), nullptr);
  ASSERT_NE(modify_arglist(vector, 3, text, ":", "", 0), nullptr);
  EXPECT_EQ(fields(vector), (V{"a", "b", "c"}));
  EXPECT_EQ(std::memcmp(text, "a\0b\0c", 6), 0);  // cut in place
}

TEST(ArgList, String2Argv) {
  char text[] = "run \"a b\" c";
  char* vector[8];
  int count = 1;
  vector[0] = const_cast<char*>("first");
  ASSERT_EQ(string2argv(text, 8, vector, &count), 0);
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(vector[1], "run");
  EXPECT_STREQ(vector[2], "\"a b\"");  // quotes stay in the field
  EXPECT_STREQ(vector[3], "c");
  char more[] = "1 2 3";
  count = 0;
  EXPECT_EQ(string2argv(more, 2, vector, &count), -1);
  EXPECT_EQ(count, 2);
}

}  // namespace
