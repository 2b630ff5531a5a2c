// Macro table: definitions, overloads by parameter count, the rest
// parameter, #undef by signature, -D options and the size limits.
#include <gtest/gtest.h>

#include <string>

#include "logic/kic/kic_macro.h"
#include "logic/kic/test/kic_test_util.h"

using kictest::Compiler;
using kictest::join;
using kictest::Scan;

namespace {

// Feeds small sources through the macro preprocessor and compares the resulting tokens,
// diagnostics and final status with fixed values. Each source is scanned by a Compiler through a
// temporary directory, and the returned Scan carries all three results; a status of -1 goes with
// the runs that finish normally. Macros given as options are entered after the Compiler exists and
// before the scan that uses them. Where only the leading diagnostic matters, the text is cut at
// its first newline, and text without a newline is kept whole.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(KicMacro, Expansions) {
  struct Case {
    std::string source;
    std::string tokens;
    std::string diagnostics;
  } cases[] = {
      {"#define m 1\n#define m 1\nm\n", "1", ""},
      {"#define m(a) a\n#define m(a, b) b\n#undef m(x, y)\nm(3)\n", "3", ""},
      {"#define m(a) <a>\n#define m(a, b) b\n#undef m(x)\nm(3, 4)\n", "4", ""},
      {"#define m 5\n#define m(a) a\nm m(6)\n", "5 6", ""},
      {"#define m(a, ...) a ...\nm(1)\n", "1", ""},
      {"#define m() 7\nm()\n", "7", ""},
      {"#define m(a) a\nm ( 8 ) m(\"x,y\") m((1,2))\n", "8 \"x,y\" ( 1 , 2 )", ""},
      {"#define m(a) a\nm(1 | comment\n^, 2)\n", "", ""},
      {"#define m(a) [a]\nm(1\n)\n", "[ 1 ]", ""},
      {"#define Up 9\nup UP\n", "9 9", ""},
      {"#define e\n#if e = \"\"\nempty\n#endif\n", "empty", ""},
  };
  ksetest::TempDir dir;
  for (const Case& c : cases) {
    // Nearly all the sources define m, so every case runs under a Compiler of its own.
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "t.src", c.source);
    // An empty token string marks a source whose scan must not end with -1; its tokens and
    // diagnostics are then not compared.
    if (c.tokens.empty()) {
      EXPECT_NE(s.status, -1) << c.source;
      continue;
    }
    EXPECT_EQ(join(s.tokens), c.tokens) << c.source;
    EXPECT_EQ(s.diagnostics, c.diagnostics) << c.source;
  }
}

TEST(KicMacro, ArgumentLimits) {
  std::string args255, args256;
  // The comma is left out before the first number, and the arguments run 0 to 9 repeatedly, so the
  // first one is 0, which is what the macro expands to below.
  for (int i = 0; i < 255; ++i) args255 += (i ? "," : "") + std::to_string(i % 10);
  args256 = args255 + ",0";
  ksetest::TempDir dir;
  {
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "t.src", "#define m(a, ...) a\nm(" + args255 + ")\n");
    EXPECT_EQ(join(s.tokens), "0");
    EXPECT_EQ(s.status, -1);
  }
  {
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "t.src", "#define m(a, ...) a\nm(" + args256 + ")\n");
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(first_line(s.diagnostics), "t.src(   2): Fatal Error: Maximum number of macro arguments (255) exceeded");
  }
  {
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "t.src", "#define m(a) a\nm(" + std::string(5000, 'x') + ")\n");
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(first_line(s.diagnostics), "t.src(   2): Fatal Error: Macro 'm': Argument 1 too large");
  }
  {
    // An expansion past 81,920 bytes is refused with an error.
    std::string body;
    // The 90 uses of x set the sizes: 900 bytes give 90 * 901 = 81,090, just under the limit,
    // while 1,000 bytes give 90 * 1,001 = 90,090, over it.
    for (int i = 0; i < 90; ++i) body += " x";
    std::string source = "#define a(x)" + body + "\n#define b(x) a(x) 1\n";
    source += "a(" + std::string(900, 'y') + ") b(" + std::string(1000, 'y') + ")\n";
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "t.src", source);
    EXPECT_EQ(s.diagnostics,
              "t.src(   3): Error: Macro 'a': expansion longer than 81920 bytes. (While expanding macro 'b')\n");
    // The first call leaves 90 tokens; the refused one inside b adds none, but the 1 after it
    // still arrives, making 91.
    EXPECT_EQ(s.tokens.size(), 91u);
  }
  {
    Compiler compiler;
    // The literal is split because a, b and c are hex digits and would otherwise be read as part
    // of the \x9B escape.
    Scan s = compiler.scan_text(dir, "t.src",
                                "#define m(a) a\nm(\x9B"
                                "abc)\nz\n");
    EXPECT_EQ(s.diagnostics, "");
    EXPECT_EQ(join(s.tokens),
              "\x9B"
              "abc z");
  }
  {
    Compiler compiler;
    // The length is passed explicitly because building the string from the literal alone would
    // stop at the embedded zero byte.
    Scan s = compiler.scan_text(dir, "t.src",
                                std::string("#define m(a) a\nm(\x9B"
                                            "a\0b)\nz\n",
                                            22));
    EXPECT_EQ(first_line(s.diagnostics),
              "t.src(   2): Error: Corrupted multibyte character detected in macro argument");
  }
}

TEST(KicMacro, OptionMacros) {
  ksetest::TempDir dir;
  Compiler compiler;
  define_option_macro("LEVEL=3");
  define_option_macro("FLAG");
  define_release_macro();
  Scan s = compiler.scan_text(dir, "t.src", "level flag rel6_2\n");
  EXPECT_EQ(join(s.tokens), "3 1 1");
  std::string idents;
  for (KicNode* n = kic_idents(); n; n = n->next) idents += n->text + ";";
  EXPECT_EQ(idents, "@(#)-DLEVEL=3;@(#)-DFLAG;@(#)-DREL6_2;");
  // Looking up the lower-case spelling finds the macro defined as LEVEL; the assertion stops the
  // test before a null result is dereferenced.
  ASSERT_NE(find_macro("level"), nullptr);
  EXPECT_EQ(*macro_text(find_macro("level")), "3");
}

}  // namespace
