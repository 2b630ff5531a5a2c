// Source scanner: tokens of every class, continued lines and comments, the
// directives, and macro expansion with conditionals checked against the C
// preprocessor (cpp -P) where the two languages agree.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "logic/kic/kic_macro.h"
#include "logic/kic/test/kic_test_util.h"

using kictest::Compiler;
using kictest::join;
using kictest::Scan;

namespace {

// Splits C preprocessor output into tokens written as the scanner's tokens.
std::vector<std::string> c_tokens(const std::string& text) {
  // One index walks the text and each branch consumes at least one character, so the loop ends.
  // White space, line ends included, only separates tokens, which keeps the line layout of cpp's
  // output out of the comparison.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    if (std::isspace(c)) {
      ++i;
    } else if (std::isalpha(c) || c == '_') {
      // Names here are letters, digits and underscores only. The scanner also takes points and "$"
      // into a name, so a source with "a.b" would give three tokens here and one there; such
      // sources belong in DiffersFromC.
      size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      out.push_back(text.substr(i, j - i));
      i = j;
    } else if (std::isdigit(c)) {
      // Only runs of decimal digits: "0x1F" would come out as "0" and "x1F", and "1.5" as three
      // tokens. The compared sources therefore keep to plain integers.
      size_t j = i;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      out.push_back(text.substr(i, j - i));
      i = j;
    } else if (c == '"') {
      // The token keeps both quotes, as the scanner's joined text does. A closing quote must
      // follow, since its position gives the start of the next token; there is no escape for a
      // quote inside.
      size_t j = text.find('"', i + 1);
      out.push_back(text.substr(i, j - i + 1));
      i = j + 1;
    } else {
      // At the last character substr gives a single character, which equals none of the three
      // operators and falls to the branch below. Other C pairs such as "==" or "&&" would be split
      // in two.
      std::string two = text.substr(i, 2);
      if (two == "<=" || two == ">=" || two == "<>") {
        out.push_back(two);
        i += 2;
      } else {
        out.push_back(std::string(1, static_cast<char>(c)));
        ++i;
      }
    }
  }
  return out;
}

// Each row holds a source, the token texts joined by blanks and the token kinds. The texts are
// those after normalizing: names in lower case, "007" as 7, "0x1F" as 31, "=<" as "<=" and "><" as
// "<>", while doubles stay as written. "=" and "eq" have the kind K_EQ of their own, apart from
// the other comparisons, which share K_RELOP.
TEST(KicScan, TokenClasses) {
  struct Case {
    std::string source;
    std::string tokens;
    std::vector<int> kinds;
  } cases[] = {
      {"Abc ABC abc", "abc abc abc", {K_IDENTIFIER, K_IDENTIFIER, K_IDENTIFIER}},
      {"kse.dir$x", "kse.dir$ x", {K_IDENTIFIER, K_IDENTIFIER}},
      {"\xC9t\xC9", "\xE9t\xE9", {K_IDENTIFIER}},
      {"007 0x1F 0", "7 31 0", {K_LONG_CONST, K_LONG_CONST, K_LONG_CONST}},
      {"1. .5 1e10 2.5E-3", "1. .5 1e10 2.5E-3", {K_DOUBLE_CONST, K_DOUBLE_CONST, K_DOUBLE_CONST, K_DOUBLE_CONST}},
      {"\"a\"\"b\" \"\"", "\"a\"b\" \"\"", {K_STRING_CONST, K_STRING_CONST}},
      {"<= =< => >= <> >< < > =",
       "<= <= >= >= <> <> < > =",
       {K_RELOP, K_RELOP, K_RELOP, K_RELOP, K_RELOP, K_RELOP, K_RELOP, K_RELOP, K_EQ}},
      {"& ( ) * + , - / : ; ? [ \\ ] { }",
       "& ( ) * + , - / : ; ? [ \\ ] { }",
       {K_CONCAT, K_LPAREN, K_RPAREN, K_MULOP, K_ADDOP, K_COMMA, K_ADDOP, K_MULOP, K_COLON, K_SEMICOLON, K_QUESTION,
        K_LBRACKET, K_MULOP, K_RBRACKET, K_LBRACE, K_RBRACE}},
      {"if Else ENDIF eq ne", "if else endif eq ne", {K_IF, K_ELSE, K_ENDIF, K_EQ, K_RELOP}},
      {"a ... b", "a ... b", {K_IDENTIFIER, K_ELLIPSIS, K_IDENTIFIER}},
      {"a | comment\nb", "a b", {K_IDENTIFIER, K_IDENTIFIER}},
      {"a +\n^ b", "a + b", {K_IDENTIFIER, K_ADDOP, K_IDENTIFIER}},
      {"\"ab\n^cd\"", "\"abcd\"", {K_STRING_CONST}},
      {"lab: x\n  12: y", "lab : x 12 : y", {K_LABEL, K_COLON, K_IDENTIFIER, K_LABEL, K_COLON, K_IDENTIFIER}},
      {"- 2147483648", "- 2147483648", {K_ADDOP, K_LONG_CONST}},
  };
  ksetest::TempDir dir;
  for (const Case& c : cases) {
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "t.src", c.source);
    // Text and kinds are checked apart because the text alone cannot tell a label from a name:
    // "lab" before a colon must be K_LABEL, the "x" behind it K_IDENTIFIER.
    EXPECT_EQ(join(s.tokens), c.tokens) << c.source;
    EXPECT_EQ(s.kinds, c.kinds) << c.source;
    EXPECT_EQ(s.diagnostics, "") << c.source;
  }
}

// A table of sources and the diagnostics each gives (the scan goes on).
struct DiagCase {
  std::string source;
  std::string diagnostics;
};
// Compares the whole diagnostic text, so a second, unexpected message fails a case just as a
// missing one does. It suits only errors the scan survives; those that end the compilation have
// tests of their own.
void expect_diagnostics(const std::vector<DiagCase>& cases) {
  ksetest::TempDir dir;
  for (const DiagCase& c : cases) {
    // A new Compiler for each source keeps the messages of one case out of the next.
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "t.src", c.source);
    EXPECT_EQ(s.diagnostics, c.diagnostics) << c.source;
    // Status -1 means that nothing ended the compilation; the tests of fatal errors expect 1.
    EXPECT_EQ(s.status, -1) << c.source;
  }
}

TEST(KicScan, ErrorsOfTokens) {
  expect_diagnostics({
      {"\n\n2147483648", "t.src(   3): Error: Long constant '2147483648' too large (MAX 2147483647).\n"},
      {"-2147483649", "t.src(   1): Error: Long constant '-2147483649' too large (MAX -2147483648).\n"},
      {"0x1FFFFFFFF", "t.src(   1): Error: Hexadecimal constant: '0x1FFFFFFFF' cannot be converted to long.\n"},
      {"1e400", "t.src(   1): Error: Exponent too large (Max. 307).\n"},
      {"1e+", "t.src(   1): Error: Digit(s) expected in exponent\n"},
      {"a . b", "t.src(   1): Error: Digit(s) expected after '.'\n"},
      {"\"abc\nx", "t.src(   1): Error: '\"' expected at end of string.\n"},
  });
}

// Unlike the errors of the table above, an illegal character stops the scan at once: the "c"
// behind it is not reached, the closing summary is part of the text and the status is 1.
TEST(KicScan, IllegalCharacterEndsTheCompilation) {
  ksetest::TempDir dir;
  Compiler compiler;
  Scan s = compiler.scan_text(dir, "t.src", "a\n b @ c");
  EXPECT_EQ(s.diagnostics,
            "t.src(   2): Error: Illegal char ASCII: @ (64)\n"
            "-------- Too many errors, good bye.\n"
            "  1 ERROR     REPORTED.\n\n");
  EXPECT_EQ(s.status, 1);
  Compiler again;
  s = again.scan_text(dir, "t.src", "a\x01");
  // A control character is shown as a blank, with its code in brackets. The 45 characters compared
  // are exactly this first message without its line end; the summary behind it is left out.
  EXPECT_EQ(s.diagnostics.substr(0, 45), "t.src(   1): Error: Illegal char ASCII:   (1)");
}

// Sources both languages accept: the scanner's tokens equal those of cpp -P.
TEST(KicScan, AgreesWithTheCPreprocessor) {
  ksetest::TempDir dir;
  ksetest::write_file(dir.file("hdr.h"), "#define hval 42\n#define twice(x) ((x) + (x))\n");
  // The header is named by its full path, so neither cpp nor the scanner depends on a search
  // directory.
  const std::string include = "#include \"" + dir.file("hdr.h") + "\"\n";
  // The sources keep to what both languages treat alike. Some points they pin down: the brackets
  // in f((p, q), r) protect the inner comma, an unknown name in #if counts as 0, a skipped #if
  // takes its nested #if and #else with it, and k(1) gives "1 + 7" though k2 is defined after k.
  // Including the header twice is harmless in C as well, because its definitions are repeated
  // unchanged.
  const std::vector<std::string> sources = {
      "#define n 10\nx = n + 1;\n",
      "#define f(a, b) a * b + a\ny = f(1, 2);\nz = f((p, q), r);\n",
      "#define g(a) [a]\n#define h g\nh(3) g(g(4))\n",
      "#define e\na e b\n",
      "#define s(a) \"lit\" a\ns(1)\n",
      "#if 1\na\n#else\nb\n#endif\n",
      "#if 0\na\n#elif 2 > 1\nb\n#else\nc\n#endif\n",
      "#define v 3\n#if v > 2\n#if v < 3\nin\n#else\nout\n#endif\n#endif\n",
      "#if (2 + 3) * 2 > 9\nyes\n#endif\n#if nothing\nno\n#endif\n",
      "#define d\n#ifdef d\none\n#endif\n#ifndef d\ntwo\n#endif\n#ifndef u\nthree\n#endif\n",
      "#define m 1\n#undef m\n#ifdef m\nstill\n#else\ngone\n#endif\n",
      include + "a = hval; b = twice(a);\n",
      include + include + "c = hval;\n",
      "#if 0\n#if 1\nx\n#else\ny\n#endif\nz\n#endif\nw\n",
      "#define k(x) x + k2\n#define k2 7\nk(1)\n",
  };
  // One shell runs every cpp at once.
  std::string command;
  // Each command ends in "&", so the cpp runs go on side by side, each with its own input and
  // output file. The "wait" added at the end holds the shell until all of them are done; without
  // it the outputs could be read half written.
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string t = dir.file("t" + std::to_string(i));
    ksetest::write_file(t + ".src", sources[i]);
    command += "cpp -P " + t + ".src > " + t + ".out & ";
  }
  ksetest::RunResult cpp = ksetest::run_shell(command + "wait");
  // The status is that of "wait", which is 0 once the background runs have ended. What each cpp
  // produced is judged by the token comparison below.
  ASSERT_EQ(cpp.status, 0) << cpp.err;
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string t = dir.file("t" + std::to_string(i));
    Compiler compiler;
    Scan s = compiler.scan_file(t + ".src");
    // Both sides are joined to one string, so a failure prints two readable lines instead of two
    // vectors.
    EXPECT_EQ(join(s.tokens), join(c_tokens(ksetest::read_file(t + ".out")))) << sources[i];
    EXPECT_EQ(s.diagnostics, "") << sources[i];
  }
}

// Where the language differs from C: the language's own result.
TEST(KicScan, DiffersFromC) {
  // Each row gives a source, its tokens, its diagnostics and the rule behind the difference, which
  // is printed on failure. In the first row "a.b" is one name, so the parameter "a" inside it is
  // not replaced and only the second "a" becomes x. The "##" rows show that blanks around it
  // matter: "a ## b" stays two tokens, "a##b" becomes one.
  struct Case {
    std::string source;
    std::string tokens;
    std::string diagnostics;
    const char* why;
  } cases[] = {
      {"#define p(a) a.b a\np(x)\n", "a.b x", "", "a name runs over points"},
      {"#define c(a, b) a ## b\nc(x, y) c(x,y)\n", "x y x y", "", "## only removes itself"},
      {"#define j(a,b) a##b\nj(x, y)\n", "xy", "", "## joins what touches it"},
      {"#define q(a) \"a\"\nq(1)\n", "\"1\"", "", "parameters are replaced in strings"},
      {"#define r(a, ...) a: ...\nr(1,2,3)\n", "1 : 2 , 3", "", "the rest joined by commas"},
      {"#define X 1\n#if x = 1\nyes\n#endif\n", "yes", "", "names fold; = compares"},
      {"#define l 5 | comment\nl\n", "5", "", "| comments in a macro text"},
      {"#define w 1 +\n^ 2\nw\n", "1 + 2", "", "^ continues a macro text"},
      {"#define o(a) 1\n#define o(a, b) 2\no(x) o(x, y)\n", "1 2", "", "overloads by count"},
      {"#define t 1\n#define t 2\nt\n", "2",
       "t.src(   2): Warning(18): Macro 't' redefined.\n  1 warning   reported.\n", "redefinition warns"},
  };
  ksetest::TempDir dir;
  for (const Case& c : cases) {
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "t.src", c.source);
    std::string summary;
    // The line with the number of warnings is written by end_compilation, not by the scan. It is
    // called here by hand, the Ended it throws in the tests is caught, and the diagnostics are
    // fetched again with the summary in them. Rows without a warning keep the text of the scan.
    if (kic_state.warning_count) {
      try {
        end_compilation();
      } catch (const kictest::Ended&) {
      }
      s.diagnostics = compiler.diagnostics();
    }
    EXPECT_EQ(join(s.tokens), c.tokens) << c.why;
    EXPECT_EQ(s.diagnostics, c.diagnostics) << c.why;
  }
}

// Builds n lines "#if 1", then "deep", then n lines "#endif". The k-th #if stands on line k, so
// the line in an error tells the depth at which it arose.
std::string nested_ifs(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "#if 1\n";
  s += "deep\n";
  for (int i = 0; i < n; ++i) s += "#endif\n";
  return s;
}

TEST(KicScan, NestingLimits) {
  ksetest::TempDir dir;
  {
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "n.src", nested_ifs(49));
    EXPECT_EQ(join(s.tokens), "deep");
    EXPECT_EQ(s.status, -1);
  }
  {
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "n.src", nested_ifs(50));
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.diagnostics,
              "n.src(  50): Fatal Error: Nesting of conditional #if.. too deep\n"
              "  1 ERROR     REPORTED.\n\n");
  }
  {
    // Self-reference is not stopped as in C: the input stack overflows.
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "r.src", "#define a b\n#define b a\n\na\n");
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.diagnostics,
              "r.src(   4): Fatal Error: Macro recursion / Preprocessor stack overflow "
              "(While expanding macro 'a')\n  1 ERROR     REPORTED.\n\n");
  }
  {
    // An include cycle is cut by reading each file once.
    ksetest::write_file(dir.file("c1.src"), "one\n#include \"" + dir.file("c2.src") + "\"\n");
    // The scanned source itself does not count as included. So c1 gives "one", c2 gives "two", c1
    // is read once more as an include and gives the second "one", and only its include of c2 is
    // skipped; then c2 goes on with "end2".
    ksetest::write_file(dir.file("c2.src"), "two\n#include \"" + dir.file("c1.src") + "\"\nend2\n");
    Compiler compiler;
    Scan s = compiler.scan_file(dir.file("c1.src"));
    EXPECT_EQ(join(s.tokens), "one two one end2");
    EXPECT_EQ(s.status, -1);
  }
  {
    // 100 nested includes are read; the 101st input overflows.
    for (int i = 0; i < 101; ++i)
      ksetest::write_file(dir.file("i" + std::to_string(i) + ".src"),
                          "#include \"" + dir.file("i" + std::to_string(i + 1) + ".src") + "\"\n");
    // Replaces the last file of the loop, whose include would name i101.src, a file that is not
    // written. The chain now ends here.
    ksetest::write_file(dir.file("i100.src"), "bottom\n");
    Compiler compiler;
    // From i1.src to i100.src 100 inputs are open at once, which still fits. Starting at i0.src,
    // i99.src is already the 100th, so its include of i100.src is refused and the message names
    // i99.src.
    Scan s = compiler.scan_file(dir.file("i1.src"));
    EXPECT_EQ(join(s.tokens), "bottom");
    Compiler overflow;
    s = overflow.scan_file(dir.file("i0.src"));
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.diagnostics,
              "i99.src(   1): Fatal Error: Macro recursion / Preprocessor stack overflow\n"
              "  1 ERROR     REPORTED.\n\n");
  }
}

TEST(KicScan, DirectiveErrors) {
  expect_diagnostics({
      {"#if 1\n#else\n#elif 1\n#endif\n", "t.src(   3): Error: #elif: Not allowed in #else block\n"},
      {"#elif 1\n", "t.src(   1): Error: #elif: Not in conditional #if.. block\n"},
      {"#else\n", "t.src(   1): Error: #else: Not in conditional #if.. block\n"},
      {"\n#endif\n", "t.src(   2): Error: #endif: Not in conditional #if.. block\n"},
      {"#if\n#endif\n", "t.src(   1): Error: #if: Missing argument after '#if'\n"},
      {"#ifdef\n#endif\n", "t.src(   1): Error: #ifdef: Missing argument after '#ifdef'\n"},
      {"\n#if 1\n", "t.src(   3): Error: missing #endif on #if.. at line 2\n"},
      {"#if a := 1\n#endif\n", "t.src(   1): Error: Assingment not possible in #if\n"},
      {"#include (x)\n", "t.src(   1): Error: #include (file) not expected, use \"file\" or <file>\n"},
      {"#include x\n", "t.src(   1): Error: #include: Filename not specified\n"},
      {"#include \"x\n", "t.src(   1): Error: #include: Missing '\"'\n"},
      {"#include <x\n", "t.src(   1): Error: #include: Missing '>'\n"},
      {"#define\n", "t.src(   1): Error: #define: Missing macro name.\n"},
      {"#undef\n", "t.src(   1): Error: #undef: Missing macro name.\n"},
      {"#undef m\n", "t.src(   1): Error: #undef: Macro 'm' not defined.\n"},
      {"#define m(a,b) a\n#undef m(a)\n", "t.src(   2): Error: #undef: Macro 'm(a)' not defined.\n"},
      {"#define m(..., a) a\n", "t.src(   1): Error: Marco 'm': ellipsis '...' should be the last argument.\n"},
      {"#pragma bogus 1\n", "t.src(   1): Error: Unknown #pragma bogus 1\n"},
      {"#pragma used thing x\n", "t.src(   1): Error: Unknown #pragma used thing x\n"},
      {"#pragma used table\n", "t.src(   1): Error: Unknown #pragma used table\n"},
      {"#pragma notransactions\n#pragma notransactions\n",
       "t.src(   2): Error: '#pragma notransactions'  already defined.\n"},
      {"#pragma warning look here\n", "t.src(   1): Warning(15): look here\n"},
  });
}

TEST(KicScan, Pragmas) {
  ksetest::TempDir dir;
  Compiler compiler;
  kic_state.where_used_kinds = ~0u;
  Scan s = compiler.scan_text(dir, "t.src",
                              "#pragma variant=3\n#pragma sticky\n#pragma notransactions\n"
                              "#pragma nokic_stdlib\n#pragma used dll \"mydll\"\n"
                              "#pragma nowarnings\n#pragma warning hidden\n#pragma nodebug\nx\n");
  EXPECT_EQ(s.diagnostics, "");
  // The variant is kept as the character '3', not as the number 3.
  EXPECT_EQ(kic_state.variant, '3');
  EXPECT_EQ(kic_state.sticky, 1);
  EXPECT_EQ(kic_state.transactions, 0);
  EXPECT_EQ(kic_state.use_stdlib, 0);
  ASSERT_NE(kic_dll_list(), nullptr);
  EXPECT_EQ(kic_dll_list()->name, "mydll");
  EXPECT_EQ(kic_state.warning_count, 0);
  EXPECT_EQ(kic_state.suppressed_count, 0);
}

// Only the first line is compared, as the summary follows it. The macro cases show that a call
// must match the declared count: "m" without brackets fails for one parameter, and m(1) fails
// where two must stand before the ellipsis. A line break inside a string argument is reported on
// the line after the break, here 3.
TEST(KicScan, FatalPragmaAndMacroUseErrors) {
  struct Case {
    std::string source;
    std::string first_line;
  } cases[] = {
      {"#pragma fatal stop here\n", "t.src(   1): Fatal Error: stop here"},
      {"#define m(a) a\nm\n", "t.src(   2): Fatal Error: Macro 'm': Illegal number of arguments."},
      {"#define m(a, b, ...) a\nm(1)\n",
       "t.src(   2): Fatal Error: Macro 'm': Illegal number of arguments before ellipsis ( ,...)."},
      {"#define m(a) a\nm(\"x\ny\")\n", "t.src(   3): Fatal Error: Macro 'm': New-line in string argument 1"},
  };
  ksetest::TempDir dir;
  for (const Case& c : cases) {
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "t.src", c.source);
    EXPECT_EQ(s.status, 1) << c.source;
    EXPECT_EQ(s.diagnostics.substr(0, s.diagnostics.find('\n')), c.first_line) << c.source;
  }
}

TEST(KicScan, IncludeDirectoriesAndMark) {
  ksetest::TempDir dir;
  ksetest::write_file(dir.file("d3/inc.h"), "third\n");
  ksetest::write_file(dir.file("d1/other.h"), "first\n");
  Compiler compiler;
  // The directories are searched in this order. No file is written to d2, and the search passes
  // over it to d3.
  kic_state.include_dirs = {dir.file("d1"), dir.file("d2"), dir.file("d3")};
  Scan s = compiler.scan_text(dir, "t.src", "#include <inc.h>\n#include <other.h>\n#include <none.h>\nz\n");
  EXPECT_EQ(join(s.tokens), "third first z");
  EXPECT_EQ(s.diagnostics, "");
  std::string path;
  int mark = -1;
  // The result is 1 for a file found, 0 for one not found and -1 for the standard library when it
  // is switched off. In these cases the mark is 0 for a file of the first directory and 1 for one
  // from d3.
  EXPECT_EQ(find_include_file(kic_state.include_dirs, "inc.h", &path, &mark), 1);
  EXPECT_EQ(path, dir.file("d3") + "/inc.h");
  EXPECT_EQ(mark, 1);
  EXPECT_EQ(find_include_file(kic_state.include_dirs, "other.h", &path, &mark), 1);
  EXPECT_EQ(mark, 0);
  EXPECT_EQ(find_include_file(kic_state.include_dirs, "none.h", &path, &mark), 0);
  // When nothing is found, the path holds the last candidate tried, not the value of the call
  // before.
  EXPECT_EQ(path, dir.file("d3") + "/none.h");
  kic_state.use_stdlib = 0;
  EXPECT_EQ(find_include_file(kic_state.include_dirs, "kic_stdlib", &path, &mark), -1);
  EXPECT_EQ(compiler.diagnostics(), "t.src(   5): Warning(13): System library <kic_stdlib> NOT included !.\n");
}

TEST(KicScan, LineDirectivesAndCaptures) {
  ksetest::TempDir dir;
  {
    Compiler compiler;
    Scan s = compiler.scan_text(dir, "t.src", "#line 12 \"f\"\n# 7 \"g\"\n#other x\nx # y\n#ident \"id\"\n");
    EXPECT_EQ(join(s.tokens), "# 12 \"f\" # 7 \"g\" # other x x # y # \"id\"");
    // Token 0 is the "#" of "#line", token 10 the one in the middle of "x # y", token 12 that of
    // "#ident". The words "line" and "ident" are swallowed, an unknown word such as "other" stays
    // a token, and only #ident has a kind of its own.
    EXPECT_EQ(s.kinds[0], KIC_LINE_DIRECTIVE);
    EXPECT_EQ(s.kinds[10], KIC_LINE_DIRECTIVE);
    EXPECT_EQ(s.kinds[12], KIC_IDENT_DIRECTIVE);
  }
  Compiler compiler;
  ksetest::write_file(dir.file("c.src"),
                      "dllusage\nSome Text | dropped\n^ more\nenddllusage after\n"
                      "#define tab tppmmm001\nselect * from tab where a = \"x\"\"y\" selectdo rest\n"
                      "functionusage\nno end\ndllusage\n");
  // The source is pushed directly and read token by token, because the captures have to be called
  // between two tokens, right behind the keyword that opens their text.
  push_source(dir.file("c.src").c_str(), 0);
  ASSERT_EQ(scan_token(), K_DLLUSAGE);
  std::string text;
  EXPECT_TRUE(capture_description(0, &text));
  // The text starts behind "dllusage" and ends before "enddllusage". Capitals stay as written, the
  // "|" comment is dropped and the "^" line is joined to the one before.
  EXPECT_EQ(text, "\nSome Text   more\n");
  EXPECT_EQ(scan_token(), KIC_IDENTIFIER);  // after
  ASSERT_EQ(scan_token(), K_SELECT);
  std::string sql;
  // "select" has been read already, so the text starts at "*". Macros are expanded in it, here tab
  // to tppmmm001, while the doubled quotes in the string stay as they are.
  EXPECT_EQ(capture_sql_text(&sql, 8192, K_SELECTBIND, K_SELECTEOS), K_SELECTDO);
  EXPECT_EQ(sql, "* from tppmmm001  where a = \"x\"\"y\" ");  // blanks after a line's first name are read
  EXPECT_EQ(scan_token(), K_SELECTDO);                        // selectdo, read ahead by the capture
  EXPECT_EQ(current_token_text(), "selectdo");
  EXPECT_EQ(scan_token(), KIC_IDENTIFIER);
  ASSERT_EQ(scan_token(), K_FUNCTIONUSAGE);
  EXPECT_FALSE(capture_description(1, &text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(compiler.diagnostics(), "c.src(   9): Error: Missing 'endfunctionusage' for 'functionusage' at line 7.\n");
  // The keyword that stopped the capture is not lost: it is the next token.
  EXPECT_EQ(scan_token(), K_DLLUSAGE);
}

}  // namespace
