// The parser: sources compiled through the grammar and the back half.
#include <gtest/gtest.h>

#include <cstdlib>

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
namespace {
TEST(ParserDebug, Dump) {
  const char* src = std::getenv("KIC_SRC");
  if (!src) GTEST_SKIP();
  auto c = compile(ksetest::read_file(src));
  std::printf("%s\n", c.diagnostics.c_str());
  for (kic_symbol* f = kic_list(KIC_FUNCTIONS)->head; f; f = f->next_in_section)
    std::printf("%d %s: %s\n", f->number, f->name, listing(f->name).c_str());
  for (kic_symbol* v = kic_list(KIC_VARIABLES)->head; v; v = v->next_in_section)
    std::printf("var %d %s %x scope %s\n", v->number, v->name, v->flags, v->scope ? v->scope->name : "-");
}
}  // namespace
