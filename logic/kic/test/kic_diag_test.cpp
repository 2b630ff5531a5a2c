// Compiler diagnostics: the exact forms of error and warning lines, the
// summary and exit status, suppression, the error limit, and the driver.
#include <gtest/gtest.h>

#include <string>

#include "logic/kic/kic_macro.h"
#include "logic/kic/test/kic_test_util.h"

using kictest::Compiler;
using kictest::Scan;

namespace {

// Scans a faulty source and ends the compilation as the driver does.
Scan compile(const std::string& source, uint32_t mask = 0, bool off_after_errors = true) {
  ksetest::TempDir dir;
  Compiler compiler;
  kic_state.suppression_mask = mask;
  kic_state.warnings_off_after_errors = off_after_errors;
  Scan s = compiler.scan_text(dir, "prog.src", source);
  // A negative status means that the scan reached the end of the source without ending the
  // compilation. The summary has not been written in that case, so end_compilation is called here
  // and its exit status caught.
  if (s.status < 0) {
    try {
      end_compilation();
    } catch (const kictest::Ended& e) {
      s.status = e.status;
    }
    // Fetched again, because the summary was added after scan_text had stored its copy.
    s.diagnostics = compiler.diagnostics();
  }
  return s;
}

TEST(KicDiag, LinesAndSummaries) {
  struct Case {
    std::string source;
    uint32_t mask;
    std::string diagnostics;
    int status;
  } cases[] = {
      {"a\n", 0, "", 0},
      {"\n\n\n\n\n\n1e+\n", 0, "prog.src(   7): Error: Digit(s) expected in exponent\n  1 ERROR     REPORTED.\n\n", 1},
      {"#pragma warning one\n", 0, "prog.src(   1): Warning(15): one\n  1 warning   reported.\n", 0},
      {"#pragma warning one\n#pragma warning two\n", 0,
       "prog.src(   1): Warning(15): one\nprog.src(   2): Warning(15): two\n  2 warnings  reported.\n", 0},
      {"#pragma warning one\n", 1u << 14, "  1 warning   suppressed due to  -w option(s).\n", 0},
      {"1e+\n#pragma warning a\n#pragma warning b\n", 0,
       "prog.src(   1): Error: Digit(s) expected in exponent\n"
       "  2 warnings  suppressed due to errors.\n  1 ERROR     REPORTED.\n\n",
       1},
      {"1e+ 2e+\n", 0,
       "prog.src(   1): Error: Digit(s) expected in exponent\n"
       "prog.src(   1): Error: Digit(s) expected in exponent\n  2 ERRORS    REPORTED.\n\n",
       1},
      {"#pragma nowarnings\n#pragma warning a\n", 0, "", 0},
      {"#define m(a) a 1e+\nm(x)\n", 0,
       "prog.src(   2): Error: Digit(s) expected in exponent (While expanding macro 'm')\n"
       "  1 ERROR     REPORTED.\n\n",
       1},
  };
  for (const Case& c : cases) {
    Scan s = compile(c.source, c.mask);
    EXPECT_EQ(s.diagnostics, c.diagnostics) << c.source;
    EXPECT_EQ(s.status, c.status) << c.source;
  }
  // With warnings left on after errors, the warning after an error prints.
  Scan s = compile("1e+\n#pragma warning late\n", 0, false);
  // Both counts appear in the summary, warnings before errors, and the warning now counts as
  // reported instead of suppressed.
  EXPECT_EQ(s.diagnostics,
            "prog.src(   1): Error: Digit(s) expected in exponent\n"
            "prog.src(   2): Warning(15): late\n  1 warning   reported.\n  1 ERROR     REPORTED.\n\n");
}

TEST(KicDiag, TheSixtyFirstErrorEndsTheCompilation) {
  std::string source;
  // One error per line, so the number of the last line printed shows where the scan stopped.
  for (int i = 0; i < 70; ++i) source += "1e+\n";
  Scan s = compile(source);
  std::string expect;
  for (int i = 1; i <= 61; ++i) {
    char line[80];
    // The line number is padded to four places, as in the compiler's own format.
    std::snprintf(line, sizeof line, "prog.src(%4d): Error: Digit(s) expected in exponent\n", i);
    expect += line;
  }
  // The 61st error is still printed in full. The notice and the summary follow, and the remaining
  // nine lines are not scanned.
  expect += "-------- Too many errors, good bye.\n 61 ERRORS    REPORTED.\n\n";
  EXPECT_EQ(s.diagnostics, expect);
  EXPECT_EQ(s.status, 1);
  // 60 errors: the compilation goes on to its end.
  source.clear();
  for (int i = 0; i < 60; ++i) source += "1e+\n";
  s = compile(source + "x\n");
  // The last token lies behind all sixty errors, which proves that the scan went on past them.
  EXPECT_EQ(s.tokens.back(), "x");
  EXPECT_EQ(s.diagnostics.substr(s.diagnostics.size() - 25), " 60 ERRORS    REPORTED.\n\n");
}

TEST(KicDiag, PositionsAndOtherForms) {
  Compiler compiler;
  // No source is set yet, so the position before the colon is left out.
  write_diagnostic("plain %d", 1);
  // Only the last part of the path appears in messages.
  kic_state.source_name = "/some/dir/file.src";
  // Five digits exceed the padded width and are printed whole.
  kic_state.line = 12345;
  write_diagnostic("wide");
  kic_state.line = 3;
  report_sql_error(4, "bad column");
  EXPECT_EQ(kic_state.line, 3);
  try {
    report_fatal("stop %s", "now");
  } catch (const kictest::Ended& e) {
    EXPECT_EQ(e.status, 1);
  }
  // The summary counts the SQL error and the fatal one. Lines from write_diagnostic are plain
  // output and do not count.
  EXPECT_EQ(compiler.diagnostics(),
            ": plain 1\nfile.src(12345): wide\nfile.src(   6): Error SQL: bad column\n"
            "file.src(   3): Fatal Error: stop now\n  2 ERRORS    REPORTED.\n\n");
}

TEST(KicDiag, UnexpectedToken) {
  Compiler compiler;
  kic_state.source_name = "p.src";
  kic_state.line = 2;
  report_unexpected_token(KIC_IDENTIFIER, "abc", nullptr);
  // The callback is asked at the end of the input. True selects the message about the illegal
  // level, and false falls back to the general form with the token's text.
  report_unexpected_token(KIC_EOF, "END-OF-FILE", [] { return true; });
  report_unexpected_token(KIC_EOF, "END-OF-FILE", [] { return false; });
  EXPECT_EQ(compiler.diagnostics(),
            "p.src(   2): Error: 'abc' not expected.\n"
            "p.src(   2): Error: END-OF-PROGRAM at illegal level.\n"
            "p.src(   2): Error: 'END-OF-FILE' not expected.\n");
}

TEST(KicDiag, VariantAndByteComparison) {
  struct Case {
    const char* name;
    char variant;
  } cases[] = {{"pabc3", '3'}, {"pabc", '0'}, {"dir/p3", '0'}, {"xabc3", '0'}};
  // The final digit counts only if the name as given starts with p. A directory in front is not
  // stripped, so dir/p3 yields 0 like a name without a digit.
  for (const Case& c : cases) {
    Compiler compiler;
    EXPECT_EQ(default_variant(c.name), c.variant) << c.name;
  }
  Compiler compiler;
  kic_state.variant = '7';
  // A variant already set takes precedence over the 1 in the name.
  EXPECT_EQ(default_variant("p1"), '7');
  // Bytes compare as unsigned values: 0xE9 is 233 and sorts behind z with 122. As a signed char it
  // would be negative and sort first.
  EXPECT_GT(compare_bytes("\xE9", "z"), 0);
  EXPECT_EQ(compare_bytes("abc", "abc"), 0);
  EXPECT_LT(compare_bytes("ab", "abc"), 0);
}

// The driver: the global include, the source, the end-of-input checks and
// the exit status, run as the compiler's main program runs them.
TEST(KicDiag, CompileSource) {
  ksetest::TempDir dir;
  ksetest::write_file(dir.file("inc/kic_global"), "#define gmacro 5\n");
  // The source does not include kic_global itself, so the first condition can hold only if the
  // driver read that file beforehand. The second #if is left open on purpose.
  ksetest::write_file(dir.file("prog.src"), "#if gmacro > 4\nok\n#endif\n#if 1\n");
  Compiler compiler;
  kic_set_back_end(nullptr);  // the scanner alone, whatever test ran before in this process
  kic_state.include_dirs = {dir.file("inc")};
  int status = -1;
  try {
    compile_source(dir.file("prog.src").c_str());
    end_compilation();
  } catch (const kictest::Ended& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  // The missing #endif is noticed behind the last line, at 5, but names the line of the #if. With
  // no back end nothing supplies the initialisation function, and its error carries no source
  // position.
  EXPECT_EQ(compiler.diagnostics(),
            "prog.src(   5): Error: missing #endif on #if.. at line 4\n"
            ": Error: Unresolved reference to function '__initialize_object'.\n"
            "  2 ERRORS    REPORTED.\n\n");
  EXPECT_EQ(kic_main_function()->number, 0);
  kic_symbol* init = find_symbol_by_kind(nullptr, "__initialize_object", KIC_FUNCTION_NAME);
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->number, 1);
  // The driver records main as the caller of the initialisation function. The two numbers are
  // those the program frame calls.
  ASSERT_NE(kic_main_function()->calls, nullptr);
  EXPECT_EQ(kic_main_function()->calls->callee, init);
}

TEST(KicDiag, UnresolvedFunction) {
  Compiler compiler;
  kic_state.options = KIC_OPT_OBJECT;
  // Must precede the declaration of the predefined functions; otherwise the initialisation
  // function would be reported as unresolved too.
  kic_state.use_stdlib = 0;
  declare_predefined_functions();
  kic_state.source_name = "p.src";
  kic_state.line = 9;
  kic_symbol* f = new_symbol(nullptr, "nowhere", KIC_FUNCTION, KIC_FUNCTION_NAME);
  number_function(f);
  // Marks main as having code, so that the only function left to complain about is nowhere.
  kic_main_function()->coded = 1;
  kic_state.line = 1;
  resolve_functions();
  EXPECT_EQ(compiler.diagnostics(), "p.src(   9): Error: Unresolved reference to function 'nowhere'.\n");
  // Reporting at the symbol's line changes the current line only for the time of the message.
  EXPECT_EQ(kic_state.line, 1);
}

}  // namespace
