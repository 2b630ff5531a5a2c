// The instruction listing of a compilation: code the generator emitted,
// listed from the compiler's own tables (locals named with their function),
// and the listing file's head.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_dump.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/test/kic_test_util.h"
#include "logic/mir/mir/obj/kobj_code.h"

namespace {

std::string read_all(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    kic_state.options = KIC_OPT_OBJECT;
    allocate_code_buffer();
    reset_statements();
  }
  void TearDown() override {
    release_code_buffer();
    reset_statements();
    kic_state.current_scope = nullptr;
  }
  kictest::Compiler compiler_;
};

// f(long a, string &b) { l = l + 1; g = a; } as the generator emits it.
TEST_F(Listing, CompiledFunction) {
  kic_symbol* f = new_symbol(nullptr, "f", KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
  number_function(f);
  kic_state.current_scope = f;
  kictest::compile_sample_body(f);
  ASSERT_EQ(compiler_.diagnostics(), "");

  FILE* out = std::tmpfile();
  list_code(out, code_section(), static_cast<size_t>(code_section_length()));
  EXPECT_EQ(read_all(out),
            "\nfunction f:\n"
            "    0\tSUB_TEXT   size(14) funnr <0>\n"
            "    7\tX_INCR     f.l\n"
            "   10\tXY_MOV_B   g   f.a\n"
            "   13\tRET     \n"
            "   14\tSUB_LINK   2 arguments, 1 locals, 1 externs/global/statics:\n"
            "\t\t   (val)     a\n"
            "\t\t   (ref)     b\n"
            "\t\t   (loc)     l\n"
            "\t\t   (global)  g\n");
  std::fclose(out);
}

TEST_F(Listing, ListingFileHeadAndBadCode) {
  ksetest::TempDir dir;
  FILE* out = open_listing(dir.file("prog.lst").c_str(), "src/prog.kc");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  EXPECT_EQ(ksetest::read_file(dir.file("prog.lst")), "Instructions from programm: src/prog.kc\n\n");
  EXPECT_EQ(compiler_.run([&] { open_listing(dir.file("no/prog.lst").c_str(), "x"); }),
            ": Fatal Error: Can't open output file '" + dir.file("no/prog.lst") + "'.\n\n  1 ERROR     REPORTED.\n\nENDED");
  // CAT_N, LAST and a cut instruction cannot be listed.
  for (const std::string& code : {std::string("\x77\x01\x01\x00", 4), std::string("\x7a", 1), std::string("\x05\x01", 2)}) {
    FILE* f = std::tmpfile();
    EXPECT_NE(compiler_.run([&] {
      list_code(f, reinterpret_cast<const uint8_t*>(code.data()), code.size());
    }).find("Fatal Error: ERROR IN OBJECT CODE"), std::string::npos);
    std::fclose(f);
  }
}

}  // namespace
