// The parser: sources compiled through the grammar and the back half.
#include <gtest/gtest.h>

#include "logic/kic/test/kic_parse_util.h"

using kicparsetest::compile;
using kicparsetest::listing;

namespace {

TEST(Parser, Smoke) {
  auto c = compile("long g\nfunction main() {\n  g = 1 + 2\n  if g > 2 then\n    g = g + 1\n  endif\n}\n");
  EXPECT_EQ(c.diagnostics, "");
  EXPECT_EQ(listing("main"), "");
}

}  // namespace
