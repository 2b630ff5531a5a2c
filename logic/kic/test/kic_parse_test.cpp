// The parser: code shapes of the grammar's precedence and statements,
// syntax errors with their recovery, semantic errors, the error limit and
// the parse-stack limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "general/lib/al_1/mem/al_hash.h"
#include "logic/kic/test/kic_parse_util.h"

namespace kic_parse_test {

using kicparsetest::compile;
using kicparsetest::code_shapes;
using kicparsetest::kShapePrefix;
using kicparsetest::listing;
using kicparsetest::Shape;
using kicparsetest::shape_source;

namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// ---- Code shapes ------------------------------------------------------------------------

TEST(ParserCode, ShapesOfExpressionsAndStatements) {
  for (const Shape& s : code_shapes()) {
    auto c = compile(shape_source(s));
    EXPECT_EQ(c.diagnostics.find("Error"), std::string::npos) << s.body << "\n" << c.diagnostics;
    std::string code = listing("main");
    const std::string prefix = kShapePrefix;
    ASSERT_EQ(code.compare(0, prefix.size(), prefix), 0) << code;
    EXPECT_EQ(code.substr(prefix.size()), s.code) << s.body;
  }
}

// A text made for a call stays on the string buffer whatever the call gives
// back: a loop whose condition or IF hands one to a function of a long
// result resets the buffer once a round; one that only assigns, or hands a
// variable, does not.
TEST(ParserCode, LoopsResetTextsHandedToFunctionsOfALongResult) {
  const struct {
    const char* body;
    int resets;
  } kCases[] = {
      {"while size(s & \"x\") > a\na = a + 1\nendwhile", 1},
      {"repeat\na = a + 1\nuntil size(s & \"x\") < a", 1},
      {"for a = 1 to 3\nif size(s & \"x\") = 1 then\nbreak\nendif\nendfor", 1},
      {"for a = 1 to 3\non case size(s & \"x\")\ncase 1:\nb = 1\nendcase\nendfor", 1},
      // the inner loop resets its condition's texts, at each entry too
      {"while a < 3\nwhile size(s & \"x\") > a\na = a + 1\nendwhile\nendwhile", 1},
      {"while size(s) > a\na = a + 1\nendwhile", 0},
      {"for a = 1 to 3\nb = size(s & \"x\")\nendfor", 0},
      {"for a = 1 to 3\nif size(s) = 1 then\nb = 1\nendif\nendfor", 0},
  };
  for (const auto& k : kCases) {
    auto c = compile(std::string("function long size(string t(8))\n{\nreturn(1)\n}\nfunction main() {\n"
                                 "long a, b\nstring s(8)\na = 0\nb = 0\ns = \"\"\n") +
                     k.body + "\n}\n");
    EXPECT_EQ(c.diagnostics.find("Error"), std::string::npos) << k.body << "\n" << c.diagnostics;
    EXPECT_EQ(count_of(listing("main"), "RESETBUF"), k.resets) << k.body << "\n" << listing("main");
  }
}

// ---- Syntax errors -----------------------------------------------------------------------

struct Diagnosed {
  const char* source;
  const char* expected;  // a line of the diagnostics
};
const Diagnosed kSyntax[] = {
    // two chained comparisons
    {"function main() {\nlong a, b, c\nif a = b = c then\nendif\n}\n", "prog.kic(   3): Error: '=' not expected."},
    {"function main() {\nlong a, b, c\nif a <> b < c then\nendif\n}\n", "prog.kic(   3): Error: '<' not expected."},
    // an open IF at the end of the input
    {"function main() {\nlong a\nif a = 1 then\n", "prog.kic(   4): Error: Missing ''ENDIF' on 'IF'' at line 3."},
    {"function main() {\nlong a\nif a = 1 then\n", "Error: END-OF-PROGRAM at illegal level."},
    // recovery: the line is skipped, the next statements still compile and report
    {"function main() {\nlong a\na = = 1\nb = 1\n}\n", "prog.kic(   4): Error: 'b' not declared"},
    {"function main() {\nlong a\na = = 1\n}\n", "prog.kic(   3): Error: '=' not expected."},
    // PRINT needs a value
    {"function main() {\nprint\n}\n", "prog.kic(   3): Error: '}' not expected."},
    // "call" is a keyword the grammar never accepts
    {"function main() {\ncall x\n}\n", "prog.kic(   2): Error: 'call' not expected."},
};

const Diagnosed kSemantic[] = {
    {"table t12\nfunction main() {\n}\n", "prog.kic(   1): Error: Illegal Table name 't12'; syntax: tppmmmxxx."},
    {"function static long f() {\nreturn(1)\n}\nfunction main() {\n}\n", "Error: STATIC functions not yet implemented."},
    {"long a()\nfunction main() {\n}\n", "prog.kic(   1): Error: Empty subscript size not allowed."},
    {"long a(0)\nfunction main() {\n}\n", "Error: Subscript '0' not allowed."},
    {"long a(1,2,3,4,5)\nfunction main() {\n}\n", "Error: 'a' Max. 4 subscript allowed."},
    {"long b\nlong a(b)\nfunction main() {\n}\n", "Error: Only constants allowed for subscript."},
    {"function f(reference long a(3)) {\n}\nfunction main() {\n}\n",
     "Error: Use empty subscript () for reference argument."},
    {"function main() {\nlong a\nbreak\n}\n", "prog.kic(   3): Error: Illegal 'BREAK'."},
    {"function main() {\nlong a\na = 1\non case a\ncase 3:\ncase 3:\nendcase\n}\n",
     "prog.kic(   6): Error: Duplicate value '3' in case."},
    {"function main() {\nstring s(4)\ns = \"x\"\non case s\ncase 3:\nendcase\n}\n",
     "Error: Case value should have type STRING"},
    {"function main() {\nlong a\na = 1\non case a\ndefault:\ndefault:\nendcase\n}\n",
     "Error: Duplicate default in case."},
    {"function main() {\nreturn\n}\n", "prog.kic(   2): Error: RETURN not allowed in main."},
    {"function main() {\nreturn(1)\n}\n", "Error: RETURN(exp) not allowed in main."},
    {"function long f() {\nreturn\n}\nfunction main() {\n}\n", "Error: Function 'f' should return a value."},
    {"function f() {\nreturn(1)\n}\nfunction main() {\n}\n", "Error: Return value for void function 'f' not allowed."},
    {"function long f() {\nreturn(1)\n}\nfunction main() {\nlong a\na = f\n}\n",
     "prog.kic(   6): Error: Old fashioned function call: use 'f()'."},
    {"function f() {\nlong a\nreturn\na = 2\n}\nfunction main() {\n}\n", "prog.kic(   4): Warning(5): Statement not reached"},
    {"global long x\nfunction main() {\n}\n", "Error: GLOBAL only expected in system header."},
    {"function main() {\nlong a\nstring s(3)\ns = \"x\"\nif s then\nendif\n}\n", "Error: Boolean expression expected."},
    {"function main() {\nlong a(3)\nlong b\nb = a + 1\n}\n", "Error: Operations with arrays not allowed."},
    {"function main() {\nlong a\na = selectid\n}\n", "Error: SELECTID only expected in SELECT statement."},
    {"function f(...) {\n}\nfunction g() {\nf(...)\n}\nfunction main() {\n}\n",
     "Error: Function 'g' doesn't have varargs(...)"},
    {"function main() {\nfunction f() {\n}\n}\n", "Fatal Error: FUNCTION within function 'main' not expected."},
    {"function main() {\nlong a\nfor a = 1 to 2\nendfor\nstring s(2)\nfor s = 1 to 2\nendfor\n}\n",
     "Error: 's' not allowed as loop-variable."},
    {"function long f(long a) {\nreturn(a)\n}\nfunction long f(double a) {\nreturn(1)\n}\nfunction main() {\n}\n",
     "Error: Argument 'a' of function 'f' differs from line"},
    {"function main() {\nlong a\nlabel1:\nlabel1:\n}\n", "Error: Label 'label1' already defined."},
    {"function main() {\ngoto nowhere\n}\n", "Error: Jump to unknown label 'nowhere'"},
    {"function main() {\nlong a\nlong a\n}\n", "Error: 'a' already declared at"},
    {"extern long e\nextern double e\nfunction main() {\n}\n", "prog.kic(   2): Error: External 'e' differs from global"},
    {"function long f()\nfunction double f() {\nreturn(1)\n}\nfunction main() {\n}\n",
     "prog.kic(   2): Error: Inconsistency in type of function 'f' line"},
    {"function main() {\nlong a\nx = 1\n}\n", "prog.kic(   3): Error: 'x' not declared"},
    // an element of a string array without its character position
    {"function main() {\nstring names(8, 3), t(8)\nt = names(2)\n}\n",
     "prog.kic(   3): Error: Illegal number of subscripts for 'names'."},
    {"function main() {\nlong a(3, 4)\na(2) = 1\n}\n", "prog.kic(   3): Error: Illegal number of subscripts for 'a'."},
};

void expect_line(const Diagnosed& d) {
  auto c = compile(d.source);
  EXPECT_NE(c.diagnostics.find(d.expected), std::string::npos) << d.source << "\n---\n" << c.diagnostics;
}

TEST(ParserErrors, SyntaxErrorsWithTheirLines) {
  for (const Diagnosed& d : kSyntax) expect_line(d);
}

TEST(ParserErrors, SemanticErrors) {
  for (const Diagnosed& d : kSemantic) expect_line(d);
}

TEST(ParserErrors, OneReportPerRecovery) {
  // each bad line is reported once and the good ones between still compile
  auto c = compile("function main() {\nlong a\na = = 1\na = 1\na = ) 2\na = 2\n}\n");
  EXPECT_EQ(count_of(c.diagnostics, "Error:"), 2) << c.diagnostics;
  EXPECT_NE(c.diagnostics.find("prog.kic(   3): Error: '=' not expected."), std::string::npos);
  EXPECT_NE(c.diagnostics.find("prog.kic(   5): Error: ')' not expected."), std::string::npos);
}

TEST(ParserErrors, TheSixtyFirstErrorEndsTheCompilation) {
  std::string text = "function main() {\nlong a\n";
  for (int i = 0; i < 70; ++i) text += "a = = 1\n";
  text += "}\n";
  auto c = compile(text);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(count_of(c.diagnostics, "Error: '=' not expected."), 61);
  EXPECT_NE(c.diagnostics.find("-------- Too many errors, good bye.\n 61 ERRORS    REPORTED."), std::string::npos)
      << c.diagnostics;
}

TEST(ParserErrors, ParseStackLimit) {
  // well below the limit: nested parentheses compile
  std::string ok = "function main() {\nlong a\na = " + std::string(60, '(') + "1" + std::string(60, ')') + "\n}\n";
  auto c = compile(ok);
  EXPECT_EQ(c.diagnostics, "");
  // beyond 400 entries the error routine reports the token and the parse ends
  std::string deep = "function main() {\nlong a\na = " + std::string(400, '(') + "1" + std::string(400, ')') + "\n}\n";
  c = compile(deep);
  EXPECT_NE(c.diagnostics.find("prog.kic(   3): Error: '(' not expected."), std::string::npos) << c.diagnostics;
  EXPECT_EQ(count_of(c.diagnostics, "not expected"), 1) << c.diagnostics;
}

TEST(ParserErrors, DeepStatementNesting) {
  // 48 nested IFs fit the parse stack; the 49th IF is reported and ends the parse
  for (int depth : {48, 60}) {
    std::string text = "function main() {\nlong a\n";
    for (int i = 0; i < depth; ++i) text += "if a = 1 then\n";
    for (int i = 0; i < depth; ++i) text += "endif\n";
    text += "}\n";
    auto c = compile(text);
    if (depth == 48) {
      EXPECT_EQ(c.diagnostics, "");
    } else {
      EXPECT_EQ(c.diagnostics.find("prog.kic(  51): Error: 'if' not expected.\n"), 0u) << c.diagnostics;
      EXPECT_EQ(count_of(c.diagnostics, "not expected"), 1) << c.diagnostics;
    }
  }
}

// ---- Whole compilation -----------------------------------------------------------------------

TEST(ParserProgram, ObjectInitialiserSuppliedOnce) {
  auto c = compile("function main() {\n}\n");
  EXPECT_EQ(c.diagnostics, "");
  EXPECT_EQ(listing("__initialize_object"), "RET");
  c = compile("long g\nfunction __initialize_object() {\ng = 4\n}\nfunction main() {\n}\n");
  EXPECT_EQ(c.diagnostics, "");
  EXPECT_EQ(listing("__initialize_object"), "PUSH_B 00; PUSHBYTE 04; MOVE; RET");
}

TEST(ParserProgram, PrototypesAndCallsAhead) {
  // a call before the definition is checked when the definition arrives
  auto c = compile(
      "function main() {\nlong a\na = later(1, 2)\n}\nfunction long later(long x) {\nreturn(x)\n}\n");
  EXPECT_NE(c.diagnostics.find("prog.kic(   3): Error: 1 arguments expected for function 'later'"), std::string::npos)
      << c.diagnostics;
  c = compile("function long f(long x)\nfunction main() {\nlong a\na = f(1)\n}\n");
  EXPECT_NE(c.diagnostics.find("Unresolved reference to function 'f'."), std::string::npos) << c.diagnostics;
  c = compile("function long f(long x)\nfunction long f(long x) {\nreturn(x)\n}\nfunction main() {\nlong a\na = f(1)\n}\n");
  EXPECT_EQ(c.diagnostics, "");
}

TEST(ParserProgram, LocalsOfEndedFunctionsLeaveTheLookups) {
  // Every function has its own "i"; a lookup sees only the globals and the
  // locals of the function being compiled, while the unused-name warnings
  // and the ended functions' own scopes still see them all.
  std::string text = "long total\n";
  for (int f = 0; f < 40; ++f)
    text += "function long f" + std::to_string(f) + "(long a)\n{\n\tlong i, spare" + std::to_string(f) +
            "\n\ti = a + total\n\treturn(i)\n}\n";
  text += "function long f3(long a)\nlong i\nfunction main()\n{\n\tlong i\n\ti = f3(2)\n\ttotal = i\n}\n";
  auto c = compile(text);
  // the forty spares and the global "i" (main has its own)
  EXPECT_EQ(count_of(c.diagnostics, "declared but never used"), 41) << c.diagnostics;
  EXPECT_EQ(count_of(c.diagnostics, "prog.kic( 243): Warning(1): 'i' declared but never used."), 1) << c.diagnostics;
  EXPECT_EQ(count_of(c.diagnostics, "Error"), 0) << c.diagnostics;
  int seen = 0;
  for (kic_symbol* s = first_symbol("i"); s; s = s->next_same_name) ++seen;
  EXPECT_LE(seen, 3);  // the global, main's and at most one more
  int all = 0;
  for (auto* s = static_cast<kic_symbol*>(hash_search(kic_hash_table(), "i")); s; s = s->next_in_chain) ++all;
  EXPECT_EQ(all, 42);
  kic_symbol* f7 = find_symbol_by_kind(nullptr, "f7", KIC_FUNCTION_NAME);
  ASSERT_NE(f7, nullptr);
  kic_symbol* i7 = find_symbol_by_kind(f7, "i", KIC_IDENTIFIER);
  ASSERT_NE(i7, nullptr);
  EXPECT_EQ(i7->scope, f7);
}

TEST(ParserProgram, LineDirectiveAndIdent) {
  auto c = compile("function main() {\n#line 100 \"other.kic\"\nlong a\nx = 1\n}\n");
  EXPECT_NE(c.diagnostics.find("other.kic( 101): Error: 'x' not declared"), std::string::npos) << c.diagnostics;
  c = compile("#ident \"@(#) version 1\"\nfunction main() {\n}\n");
  EXPECT_EQ(c.diagnostics, "");
  ASSERT_NE(kic_idents(), nullptr);
  EXPECT_EQ(kic_idents()->text, "@(#) version 1");
}

}  // namespace

namespace {

// ---- Dictionary names and SQL blocks ----------------------------------------------------------

const KicDomain kColour{"pkcolour", 11, 0, nullptr};
const KicDomain kFlags{"pkflags", 12, 0, nullptr};

const KicDomain* enum_keyword(const char* name, int32_t* value) {
  if (std::string(name) == "pk.colour.red") {
    *value = 3;
    return &kColour;
  }
  if (std::string(name) == "pk.flags.b") {
    *value = 4;
    return &kFlags;
  }
  return nullptr;
}
const KicDomain* no_domain(const char*) { return nullptr; }
const KicColumn* no_column(const char*) { return nullptr; }

TEST(ParserNames, EnumerateConstantsFromTheDictionary) {
  static const KicDictionary dictionary{no_domain, nullptr, no_column, enum_keyword};
  kic_set_dictionary(&dictionary);
  auto c = compile("function main() {\nlong a, b\na = etol(pk.colour.red)\nb = etol(pk.flags.b)\n}\n");
  kic_set_dictionary(nullptr);
  EXPECT_EQ(c.diagnostics, "");
  EXPECT_EQ(listing("main"), "PUSH_B 00; PUSHBYTE 03; MOVE; PUSH_B 01; PUSHBYTE 04; MOVE; RET");
}

// The dictionary knows the one table "cibd001x" (declared as "tcibd001x").
int read_table(const char* name) { return std::string(name) == "cibd001x" ? 0 : -1; }

TEST(ParserNames, TablesAreCheckedInTheDictionary) {
  static const KicDictionary dictionary{nullptr, nullptr, nullptr, nullptr, read_table};
  kic_set_dictionary(&dictionary);
  auto known = compile("table tcibd001x\nfunction main() {\n}\n");
  auto unknown = compile("table tcibd002x\nfunction main() {\n}\n");
  auto illegal = compile("table tcibd\nfunction main() {\n}\n");
  kic_set_dictionary(nullptr);
  EXPECT_EQ(known.diagnostics, "");
  EXPECT_EQ(count_of(unknown.diagnostics, "prog.kic(   1): Error: Can't read dd for table 'tcibd002x'."), 1)
      << unknown.diagnostics;
  // an illegal name is not looked up
  EXPECT_EQ(count_of(illegal.diagnostics, "Error:"), 1) << illegal.diagnostics;
  EXPECT_NE(illegal.diagnostics.find("Illegal Table name 'tcibd'"), std::string::npos) << illegal.diagnostics;
}

int session_ok() { return 0; }
int session_refused() { return -1; }
int statement_marker;
void* parse_any(const char*, int, int) { return &statement_marker; }
int no_columns(void*) { return 0; }
void close_any(void*) {}

kicparsetest::Compiled compile_sql(const std::string& body, bool session_opens = true) {
  static const KicSqlCheck ok{session_ok, parse_any, no_columns, nullptr, nullptr, nullptr, close_any};
  static const KicSqlCheck refused{session_refused, parse_any, no_columns, nullptr, nullptr, nullptr, close_any};
  auto c = compile("function main() {\nlong i\ni = 0\n" + body + "\n}\n", KIC_OPT_OBJECT, [&] {
    kic_set_sql_check(session_opens ? &ok : &refused);
    // the SQL built-ins the blocks call, as the system header declares them
    for (const char* b : {"sql.parse", "sql.select.bind", "sql.where.bind", "sql.bind.input", "sql.exec",
                          "sql.fetch", "sql.break"}) {
      kic_symbol* f = new_symbol(nullptr, b, uint32_t{KIC_LONG} | KIC_FUNCTION | KIC_GLOBAL, KIC_FUNCTION_NAME, 0, 0,
                                 0, 1);
      f->dims[1] = 255;
    }
  });
  kic_set_sql_check(nullptr);
  return c;
}

TEST(ParserSql, SelectBlockCode) {
  auto c = compile_sql("select a from t\nselectdo\ni = i + 1\nendselect");
  EXPECT_EQ(c.diagnostics, "");
  // built-ins numbered as used: exit, #input, #output by the frame, then
  // sql.parse 3, sql.exec 4, sql.fetch 5, sql.break 6; i is 0, the block's
  // variable 1. The parse is skipped once done; a failure goes to the (empty)
  // error section at the end; 110 and 111 leave; the do-section loops back to
  // the fetch; the end breaks the statement.
  EXPECT_EQ(listing("main"),
            "PUSH_B 00; PUSHBYTE 00; MOVE; PUSH_B 01; F_TBNE 0D; PUSH_B 01; PUSHS_B 00; JSR_B 03 01; MOVE; "
            "PUSH_B 01; F_TBEQ 1D; PUSH_B 01; JSR_B 04 01; F_TBNE 16; RESETBUF; PUSH_B 01; JSR_B 05 01; "
            "PUSHBYTE 6E; F_EQ21 0C; PUSHBYTE 6F; F_EQ21 08; F_TBNE 06; X_INCR 00 00; B_BRA 14; PUSH_B 01; "
            "F_TBEQ 06; PUSH_B 01; JSR_P_B 06 01; RET");
}

TEST(ParserSql, SectionsAndTheirMessages) {
  const Diagnosed kCases[] = {
      {"select a from t\nendselect", "prog.kic(   5): Warning(16): Missing selectdo; break generated."},
      {"select a from t\nselecteos\nendselect", "Warning(16): Missing selectdo; loop until selecteos."},
      {"select a from t\nselectdo\nselectdo\nendselect", "prog.kic(   6): Error: SELECTDO already present."},
      {"select a from t\nselecteos\ncontinue\nendselect", "prog.kic(   6): Error: CONTINUE not allowed in SELECTEOS."},
      {"update t set a = 1\nupdateempty\ncontinue\nendupdate",
       "Error: CONTINUE not allowed in UPDATEEMPTY."},
      {"delete from t\ndeleteerror\ncontinue\nenddelete", "Error: CONTINUE not allowed in DELETEERROR."},
      {"select a from t\nselectdo\ngoto x\nx:\nendselect", "Error: GOTO not allowed in SELECT statement."},
  };
  for (const Diagnosed& d : kCases) {
    auto c = compile_sql(d.source);
    EXPECT_NE(c.diagnostics.find(d.expected), std::string::npos) << d.source << "\n---\n" << c.diagnostics;
  }
  // CONTINUE in the error section fetches the next row: accepted
  auto c = compile_sql("select a from t\nselectdo\nselecterror\ncontinue\nendselect");
  EXPECT_EQ(c.diagnostics, "");
  c = compile_sql("select a from t\nendselect", false);
  EXPECT_NE(c.diagnostics.find("Fatal Error: Failed to initialize SQL"), std::string::npos) << c.diagnostics;
}

}  // namespace

namespace {

// ---- The system header ---------------------------------------------------------------------------

TEST(ParserProgram, SystemHeaderPrototypesAndBuiltInCalls) {
  ksetest::TempDir dir;
  ksetest::write_file(dir.file("kic_global"),
                      "function global long len(const string s)\n"
                      "function global [long] put(string s, ...)\n"
                      "function global long pick(long a, [long b])\n"
                      "function global split(string s, reference long n)\n"
                      "global long errno\n");
  auto c = compile(
      "function main() {\nlong a, n\na = len(\"abc\")\nput(\"x\", 1, 2)\na = pick(1) + pick(1, 2)\nsplit(\"a b\", n)\n"
      "a = errno\n}\n",
      KIC_OPT_OBJECT, [&] { kic_state.include_dirs = {dir.path()}; });
  EXPECT_EQ(c.diagnostics, "");
  // built-ins after exit, #input, #output: len 3, put 4, pick 5, split 6; errno is
  // variable 2; the strings lie at 0, 6 and 10 of the pool
  EXPECT_EQ(listing("main"),
            "PUSH_B 00; PUSHS_B 00; JSR_B 03 01; MOVE; PUSHS_B 06; PUSHBYTE 01; PUSHBYTE 02; JSR_P_B 04 03; "
            "PUSH_B 00; PUSHBYTE 01; JSR_B 05 01; PUSHBYTE 01; PUSHBYTE 02; JSR_B 05 02; ADD; MOVE; PUSHS_B 0A; "
            "PUSH_B 01; JSR_P_B 06 02; XY_MOV_B 00 02; RET");
  // the same declarations outside the system header
  c = compile("function global long len(string s)\nfunction main() {\n}\n");
  EXPECT_NE(c.diagnostics.find("prog.kic(   1): Error: GLOBAL only expected in system header."), std::string::npos)
      << c.diagnostics;
}

}  // namespace

}  // namespace kic_parse_test
