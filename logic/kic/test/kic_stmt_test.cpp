// Statements: a function's header and link record as the loader reads them,
// the control-structure stack with BREAK/CONTINUE rules and its nesting
// limits, labels, RETURN checks, SQL block variables and the SQL seam.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/test/kic_test_util.h"
#include "logic/mir/mir/obj/kobj_code.h"

namespace kic_stmt_test {

namespace {

using Bytes = std::vector<uint8_t>;

using kictest::hex;

// Statements, symbols and code live in global state, so each test starts from what SetUp builds
// and hands back what TearDown releases. The tests call the functions that the parser would call,
// in the parser's order, and then look at code bytes and messages.
class Statements : public ::testing::Test {
 protected:
  void SetUp() override {
    kic_state.options = KIC_OPT_OBJECT;
    declare_predefined_functions();
    allocate_code_buffer();
    reset_statements();
    // No SQL check is present unless a test installs one; this also drops a table that an earlier
    // test left behind.
    kic_set_sql_check(nullptr);
  }
  void TearDown() override {
    release_code_buffer();
    reset_statements();
    // function() leaves the scope on its symbol. Clearing it keeps the next test from starting
    // inside a function of this one.
    kic_state.current_scope = nullptr;
  }
  // Runs f and returns the diagnostics. If the compilation ends on the way, the text has "ENDED"
  // in it, and the test goes on.
  std::string run(const std::function<void()>& f) { return compiler_.run(f); }
  // Declares a function, numbers it and makes it the current scope. With a type such as KIC_LONG
  // in the flags the function must return a value, which MissingReturns relies on; with 0 it need
  // not.
  kic_symbol* function(const char* name, uint32_t flags = 0) {
    kic_symbol* f = new_symbol(nullptr, name, flags | KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
    number_function(f);
    kic_state.current_scope = f;
    return f;
  }
  // Declares a built-in only. Its number comes later, with builtin_function or the first call, so
  // the order of these decides the numbers in the expected code.
  kic_symbol* builtin(const char* name) {
    return new_symbol(nullptr, name, uint32_t{KIC_LONG} | KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
  }
  kictest::Compiler compiler_;
};

// f(long a, string &b) { l = l + 1; g = a; }: header, body and link record,
// read back with the loader's own trailer reader.
TEST_F(Statements, FunctionHeaderAndLinkRecord) {
  kic_symbol* f = function("f");
  kictest::compile_sample_body(f);

  EXPECT_EQ(compiler_.diagnostics(), "");
  // The header's length 0E is 14: 7 bytes of header, 34 00 02 (l, variable 2, plus 1), 11 03 00
  // (g, variable 3, from a, variable 0) and the closing 76. The link record's length 12 is 18, and
  // 14 + 18 gives the 32 bytes of the section.
  ASSERT_EQ(code_section_length(), 32);
  EXPECT_EQ(hex(code_section(), 32),
            "79 00 00 00 0E 00 02 34 00 02 11 03 00 76 "
            "75 00 00 00 12 02 00 01 00 01 00 00 80 01 00 02 00 03");
  KobjTrailer t{};
  ASSERT_EQ(kobj_read_trailer(code_section(), 32, 0, &t), 0);
  EXPECT_EQ(t.number, 2);
  EXPECT_EQ(t.arguments, 2);
  EXPECT_EQ(t.locals, 1);
  EXPECT_EQ(t.externals, 1);
  // As the first function it starts at offset 0 of the section, and the buffer of the function's
  // own code is empty again, ready for the next one.
  EXPECT_EQ(f->offset, 0);
  EXPECT_EQ(code_length(), 0);
}

TEST_F(Statements, FunctionDeclaredTwiceAndArgumentUsedTwice) {
  kic_symbol* f = function("f");
  kic_symbol* a = new_symbol(f, "a", KIC_LONG, KIC_IDENTIFIER, 0, 0, 0, 1);
  chain_argument(f, f, a);
  begin_function_body(f);
  end_function_body(f);
  // Both messages come from this second start: the function is known by now, and its argument "a"
  // belongs to the first declaration.
  begin_function_body(f);
  // No source is open and the line is 0, so the messages start with a bare colon instead of a file
  // and line.
  EXPECT_EQ(compiler_.diagnostics(),
            ": Error: Function 'f' already declared.\n: Error: Argument 'a' for function 'f' already used.\n");
}

// One row for control_structure: the calls made in turn and the answer of the last, 0 for accepted
// and 1 for an error.
struct StructureCase {
  const char* name;
  std::vector<int> kinds;  // control_structure calls, the last one checked
  int result;
  const char* message;  // "" for none
};

// BREAK may leave a loop or an ON CASE, CONTINUE needs a loop and looks through an ON CASE to find
// one, and an IF serves neither. A closed loop no longer counts. The last row asks with 999, which
// is answered with the depth, 3 for the three open structures.
TEST_F(Statements, BreakAndContinueRules) {
  const StructureCase cases[] = {
      {"break in on case", {KIC_CS_ON_CASE, KIC_CS_BREAK}, 0, ""},
      {"continue in on case", {KIC_CS_ON_CASE, KIC_CS_CONTINUE}, 1, ": Error: Illegal 'CONTINUE'.\n"},
      {"continue in on case in a loop", {KIC_CS_WHILE, KIC_CS_ON_CASE, KIC_CS_CONTINUE}, 0, ""},
      {"break outside", {KIC_CS_IF, KIC_CS_BREAK}, 1, ": Error: Illegal 'BREAK'.\n"},
      {"break after the loop", {KIC_CS_FOR, KIC_CS_ENDFOR, KIC_CS_BREAK}, 1, ": Error: Illegal 'BREAK'.\n"},
      {"continue in select", {KIC_CS_SELECT, KIC_CS_CONTINUE}, 0, ""},
      {"continue after repeat", {KIC_CS_REPEAT, KIC_CS_UNTIL, KIC_CS_CONTINUE}, 1, ": Error: Illegal 'CONTINUE'.\n"},
      {"depth", {KIC_CS_IF, KIC_CS_WHILE, KIC_CS_ON_CASE, 999}, 3, ""},
  };
  for (const StructureCase& c : cases) {
    kictest::Compiler compiler;
    // Several rows leave structures open. Without the reset, the ON CASE of the first row would
    // still be open for the rows that follow.
    reset_statements();
    int r = -1;
    for (int k : c.kinds) r = control_structure(k);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(compiler.diagnostics(), c.message) << c.name;
  }
}

// The line is set by hand, so each structure remembers another one. KIC_CS_END reports the
// innermost first, each with the line of its opening, and empties the stack: the second call finds
// nothing and gives 0.
TEST_F(Statements, OpenStructuresReportedAtTheEnd) {
  kic_state.line = 3;
  control_structure(KIC_CS_IF);
  kic_state.line = 5;
  control_structure(KIC_CS_ON_CASE);
  kic_state.line = 9;
  EXPECT_EQ(control_structure(KIC_CS_END), 1);
  EXPECT_EQ(compiler_.diagnostics(),
            "(   9): Error: Missing ''ENDCASE' on 'ON CASE'' at line 5.\n"
            "(   9): Error: Missing ''ENDIF' on 'IF'' at line 3.\n");
  EXPECT_EQ(control_structure(KIC_CS_END), 0);
  // Puts the line back to 0, the value at which messages show no position.
  kic_state.line = 0;
}

// Sixty structures deep: one clear error, the structures beyond the limit
// are counted and closed again, nothing is overrun.
TEST_F(Statements, NestingBeyondTheLimitsIsAnError) {
  // Even steps open an IF, odd ones a WHILE, so the innermost of the 60 is a WHILE. The depth goes
  // on counting past the limit of 51, and the 9 structures beyond it give one message between
  // them.
  for (int i = 0; i < 60; ++i) control_structure(i % 2 ? KIC_CS_WHILE : KIC_CS_IF);
  EXPECT_EQ(structure_depth(), 60);
  EXPECT_EQ(control_structure(KIC_CS_BREAK), 0);
  // Closes in reverse order, so that each end meets its own kind. The depth returning to 0 shows
  // that those beyond the limit were counted down too, and BREAK is illegal again.
  for (int i = 59; i >= 0; --i) control_structure(i % 2 ? KIC_CS_ENDWHILE : KIC_CS_ENDIF);
  EXPECT_EQ(structure_depth(), 0);
  EXPECT_EQ(control_structure(KIC_CS_BREAK), 1);
  EXPECT_EQ(compiler_.diagnostics(),
            ": Error: Control structures nested too deep (more than 51).\n: Error: Illegal 'BREAK'.\n");

  kictest::Compiler compiler;
  reset_statements();
  // SQL blocks have a lower limit, 50, so 60 SELECTs pass both limits. Asked with -3, sql_id_stack
  // gives the variable of the current block, and null inside a block that got none.
  for (int i = 0; i < 60; ++i) control_structure(KIC_CS_SELECT);
  EXPECT_EQ(sql_id_stack(-3), nullptr);  // inside a block beyond the limit
  // Ten ends bring 60 blocks down to 50, the deepest that has a variable, hence sql_id__50.
  for (int i = 0; i < 10; ++i) control_structure(KIC_CS_ENDSELECT);
  ASSERT_NE(sql_id_stack(-3), nullptr);
  EXPECT_STREQ(sql_id_stack(-3)->name, "sql_id__50");
  // Ends the 50 blocks still open with a message for each, so the text is searched for the two
  // limit errors instead of being compared whole.
  EXPECT_EQ(control_structure(KIC_CS_END), 1);
  const std::string d = compiler.diagnostics();
  EXPECT_NE(d.find("Error: SQL blocks nested too deep (more than 50).\n"), std::string::npos) << d;
  EXPECT_NE(d.find("Error: Control structures nested too deep (more than 51).\n"), std::string::npos) << d;
  EXPECT_EQ(sql_id_stack(-3), nullptr);
}

// A RETURN inside two nested SELECT blocks breaks both, innermost first.
TEST_F(Statements, SqlVariablesAndBreaks) {
  builtin("sql.break");  // built-in number 0
  control_structure(KIC_CS_SELECT);
  control_structure(KIC_CS_SELECT);
  kic_symbol* inner = sql_id_stack(-3);
  ASSERT_NE(inner, nullptr);
  EXPECT_STREQ(inner->name, "sql_id__2");
  EXPECT_EQ(inner->flags, uint32_t{KIC_LONG | KIC_IDENT_NAME});
  // With -4, sql_id_stack writes a sql.break call for each open block and leaves the blocks open;
  // the ENDSELECTs below still close them.
  sql_id_stack(-4);
  const uint16_t n1 = find_symbol_by_kind(nullptr, "sql_id__1", KIC_IDENTIFIER)->number;
  const uint16_t n2 = inner->number;
  char expected[64];
  // For each block 01 00 n pushes its variable, and 6F 00 00 01 calls built-in 0, sql.break, with
  // one argument. The inner number n2 comes first. The high byte of the number is written as 00,
  // so the pattern holds for numbers below 256.
  std::snprintf(expected, sizeof expected, "01 00 %02X 6F 00 00 01 01 00 %02X 6F 00 00 01", n2, n1);
  EXPECT_EQ(hex(function_code(), static_cast<size_t>(code_length())), expected);
  control_structure(KIC_CS_ENDSELECT);
  control_structure(KIC_CS_ENDSELECT);
  // The numbers of closed blocks are not used again: after two SELECTs the UPDATE gets sql_id__3.
  control_structure(KIC_CS_UPDATE);
  EXPECT_STREQ(sql_id_stack(-3)->name, "sql_id__3");
}

// SetUp has left no SQL check, so parsing a statement is a fatal error. It reaches the test as
// text with "ENDED" in it.
TEST_F(Statements, SqlBlockWithoutSqlCheckFailsCleanly) {
  control_structure(KIC_CS_SELECT);
  void* statement = nullptr;
  const std::string d = run([&] { emit_sql_parse(sql_id_stack(-3), "select a from t", &statement); });
  EXPECT_NE(d.find("Fatal Error: Failed to initialize SQL\n"), std::string::npos) << d;
  EXPECT_NE(d.find("ENDED"), std::string::npos);
}

// A fake SQL check: one statement with the result columns and parameters given.
struct FakeStatement {
  std::vector<const char*> columns, parameters;
  bool closed = false;
};
// The table of the check holds plain function pointers, so the functions share this one object;
// fake_parse gives its address for whatever text it gets. A test fills it before the parse and
// reads "closed" afterwards.
FakeStatement fake;
int fake_open() { return 0; }
int fake_open_fails() { return -1; }
void* fake_parse(const char*, int, int) { return &fake; }
int fake_columns(void* s) { return static_cast<int>(static_cast<FakeStatement*>(s)->columns.size()); }
const char* fake_column(void* s, int i) { return static_cast<FakeStatement*>(s)->columns[i]; }
int fake_parameters(void* s) { return static_cast<int>(static_cast<FakeStatement*>(s)->parameters.size()); }
const char* fake_parameter(void* s, int i) { return static_cast<FakeStatement*>(s)->parameters[i]; }
void fake_close(void* s) { static_cast<FakeStatement*>(s)->closed = true; }

TEST_F(Statements, SqlParseAndBindCode) {
  // A check that is present but fails to open gives the same fatal error as no check at all.
  const KicSqlCheck failing{fake_open_fails, fake_parse, fake_columns, fake_column,
                            fake_parameters, fake_parameter, fake_close};
  kic_set_sql_check(&failing);
  control_structure(KIC_CS_SELECT);
  void* statement = nullptr;
  EXPECT_NE(run([&] { emit_sql_parse(sql_id_stack(-3), "select a from t", &statement); })
                .find("Fatal Error: Failed to initialize SQL"),
            std::string::npos);

  // The first compilation has ended with the fatal error. A new Compiler takes over, and the steps
  // of SetUp are repeated for it.
  kictest::Compiler compiler;
  declare_predefined_functions();
  allocate_code_buffer();
  reset_statements();
  const KicSqlCheck check{fake_open, fake_parse, fake_columns, fake_column, fake_parameters, fake_parameter, fake_close};
  kic_set_sql_check(&check);
  builtin("sql.parse");        // 0
  builtin("sql.select.bind");  // 1
  builtin("sql.where.bind");   // 2
  // Fixes the numbers 0, 1 and 2 in this order; the expected bytes below contain them.
  for (const char* b : {"sql.parse", "sql.select.bind", "sql.where.bind"}) builtin_function(b);
  kic_symbol* f = function("f");
  begin_function_body(f);
  // begin_function_body has already written the header, so the code of the statement is measured
  // from here.
  const int32_t body = code_length();
  control_structure(KIC_CS_SELECT);
  kic_symbol* v = sql_id_stack(-3);
  // One column with a usable name, one named "1", one without a name, and a parameter "id" that is
  // declared nowhere: only the first of them can be bound.
  fake = FakeStatement{{"name$", "1", nullptr}, {"id"}};
  KicJumpList failures = emit_sql_parse(v, "select name from t where id = :id", &statement);
  EXPECT_EQ(statement, &fake);
  const uint8_t* p = function_code() + body;
  char expected[128];
  // PUSH v, TBNE +14 (behind the parse), PUSH v, PUSHS_B 0, JSR sql.parse 1,
  // MOVE, PUSH v, TBEQ (failure, pending).
  std::snprintf(expected, sizeof expected, "01 00 %02X 39 00 12 01 00 %02X 0C 00 6D 00 00 01 0F 01 00 %02X 38 00 00",
                v->number, v->number, v->number);
  // A branch distance counts from its operand field. 00 12 at body + 4 therefore leads to body +
  // 22, behind these 22 bytes: a statement that is parsed already skips both the parse and the
  // test for its failure. The last branch has no target yet, and its field at body + 20 is the
  // pending one.
  EXPECT_EQ(hex(p, 22), expected);
  EXPECT_EQ(pending_fields(failures), std::vector<int32_t>{body + 20});

  const int32_t binds = code_length();
  // Takes over the list of failure jumps and returns it with its own added, so that one patch can
  // later send them all to the same place. It also closes the statement.
  failures = bind_host_variables(statement, v, failures);
  EXPECT_TRUE(fake.closed);
  // The test has not declared name$. The binding creates it as a string in the function, and the
  // column's name becomes a string constant for the call.
  kic_symbol* name = find_symbol_by_kind(f, "name$", KIC_IDENTIFIER);
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->flags & KIC_STRING);
  kic_symbol* text = find_symbol_by_kind(nullptr, "name$", KIC_STRING_CONST);
  ASSERT_NE(text, nullptr);
  // Pushes the statement's variable, the column's name and the host variable, then calls built-in
  // 1, sql.select.bind, with three arguments. The jump is 39 here and 38 behind the parse: a bind
  // fails on a result other than zero, a parse on zero.
  std::snprintf(expected, sizeof expected, "01 00 %02X 0C %02X 01 00 %02X 6D 00 01 03 39 00 00", v->number,
                text->offset, name->number);
  EXPECT_EQ(hex(function_code() + binds, 15), expected);
  EXPECT_EQ(code_length(), binds + 15);  // "1" and ":id" bound nothing
  EXPECT_EQ(pending_fields(failures).size(), 2u);
  EXPECT_EQ(compiler.diagnostics(), ": Error: 'id' not declared\n: Error: SQL host variable ':id' not declared.\n");
  // The two jumps get no target in this test, so the list is given up instead of patched.
  discard_jumps(failures);
}

TEST_F(Statements, LabelsAndGoto) {
  kic_symbol* f = function("f");
  begin_function_body(f);
  kic_symbol* ahead = new_symbol(f, "ahead", KIC_LABEL_NAME, KIC_LABEL);
  kic_symbol* never = new_symbol(f, "never", KIC_LABEL_NAME, KIC_LABEL);
  kic_symbol* lonely = new_symbol(f, "lonely", KIC_LABEL_NAME, KIC_LABEL);
  emit_goto(ahead);  // 7: RESETBUF, BRA
  // The code before this point ended in an unconditional jump and no label has come since, which
  // gives the "Statement not reached" warning.
  statement_start();
  emit_op_16(OP_X_INCR, 300);
  define_label(ahead);  // 14
  emit_goto(ahead);     // backwards
  define_label(lonely);
  emit_goto(never);
  // Distances count from the operand field again. The forward jump has its field at 9, and 9 + 5
  // is 14, where "ahead" is defined. The backward one has its field at 16, and FF FE is -2, which
  // gives 14 too. Between them stands 34 01 2C, the increment with 300 as 01 2C.
  EXPECT_EQ(hex(function_code() + 7, 12), "03 41 00 05 34 01 2C 03 41 FF FE 03");
  // A jump to a label that is never defined can be reported only here, when the whole body has
  // been seen.
  end_function_body(f);
  EXPECT_EQ(compiler_.diagnostics(),
            ": Warning(5): Statement not reached\n"
            ": Warning(5): Label 'lonely' not reached\n"
            ": Error: Jump to unknown label 'never'\n");
}

// Three functions that must return a value. f has no RETURN at all, g has one but its end can
// still be reached, and h ends in one and gives no message. The first two get different texts.
TEST_F(Statements, MissingReturns) {
  kic_symbol* f = function("f", KIC_LONG);
  begin_function_body(f);
  end_function_body(f);
  kic_symbol* g = function("g", KIC_LONG);
  begin_function_body(g);
  push_long_constant(1);
  KicJumpList skip = emit_branch(OP_TBEQ);
  push_long_constant(2);
  emit_op(OP_RET);
  note_value_return();
  // Sends the pending jump to the end of the code, behind the RET. This jump makes the end of g
  // reachable; without it g would look like h.
  patch_jumps(skip, code_length());  // the IF falls through to the end
  end_function_body(g);
  kic_symbol* h = function("h", KIC_LONG);
  begin_function_body(h);
  push_long_constant(2);
  emit_op(OP_RET);
  note_value_return();
  end_function_body(h);
  EXPECT_EQ(compiler_.diagnostics(),
            ": Error: Missing RETURN(..) in function 'f'\n: Error: Missing RETURN(..) at end of function 'g'\n");
}

// An external is matched with the global symbol of its name. The same type takes over the global's
// number and marks it as used, an unknown name is added with a warning, and another type is an
// error that names the place of the global declaration, here a.kic(4).
TEST_F(Statements, ExternalsAndDescriptions) {
  kic_symbol* g = new_symbol(nullptr, "count", KIC_LONG, KIC_IDENTIFIER, 0, 0, 0, 1);
  g->source = "a.kic";
  g->line = 4;
  kic_symbol* f = function("f");
  kic_symbol* same = new_symbol(f, "count", KIC_LONG, KIC_IDENTIFIER, 0, 0, 0, 1);
  declare_external(same);
  EXPECT_TRUE(g->used);
  EXPECT_EQ(same->number, g->number);
  kic_symbol* fresh = new_symbol(f, "fresh", KIC_LONG, KIC_IDENTIFIER, 0, 0, 0, 1);
  declare_external(fresh);
  EXPECT_TRUE(fresh->used);
  kic_symbol* other = new_symbol(f, "count", KIC_DOUBLE, KIC_IDENTIFIER, 0, 0, 0, 1);
  declare_external(other);
  // Inside f, which is not an extern function, these two calls give a single error between them.
  // With no scope set, the next description is taken as the global one and the one after it is
  // refused.
  set_description("not here", true);
  set_description("not here", false);
  kic_state.current_scope = nullptr;
  set_description("the object", false);
  set_description("again", false);
  EXPECT_EQ(compiler_.diagnostics(),
            ": Warning(12): External variable 'fresh' added in external symbol table.\n"
            ": Error: External 'count' differs from global declaration at a.kic(4).\n"
            ": Error: Description only possible for 'function extern'.\n"
            ": Error: Global description already present.\n");
}

}  // namespace

namespace {

// A small dictionary: columns of table "tcustomer" and a package "pk" with
// an enumerate and a set domain.
const KicDomain kColour{"colour", 11, 0, nullptr};
const KicDomain kFlags{"flags", 12, 0, nullptr};
// The third value is the whole length and the fourth the number of elements: 30 and 3 make strings
// of 10, checked below as dimensions 10 and 3. The table of a column is "t" with the first eight
// letters of its name, so customername belongs to tcustomer and orderamount to torderamo.
const KicColumn kColumns[] = {
    {"customername", 6, 40, 1, nullptr},  // string
    {"customercode", 6, 30, 3, nullptr},  // three strings of 10
    {"customertint", 11, 0, 1, &kColour},
    {"customerblob", 13, 0, 1, nullptr},  // combined
    {"orderamount", 3, 0, 1, nullptr},    // table "torderamo" not declared
};
// Counts the reads of package "pk". enum_constant knows no name while it is 0, so the constants
// resolve only if the package is read first.
int packages_read = 0;
const KicColumn* column(const char* name) {
  for (const KicColumn& c : kColumns)
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}
int read_package(const char* code) {
  if (std::strcmp(code, "pk") == 0) ++packages_read;
  return 0;
}
const KicDomain* enum_constant(const char* name, int32_t* value) {
  if (packages_read == 0) return nullptr;
  // The comma expression stores the value first and then returns the domain.
  if (std::strcmp(name, "pk.colour.red") == 0) return *value = 2, &kColour;
  if (std::strcmp(name, "pk.flags.third") == 0) return *value = 8, &kFlags;
  return nullptr;
}
const KicDictionary kDictionary{nullptr, read_package, column, enum_constant};

TEST_F(Statements, UndeclaredNamesFromTheDictionary) {
  kic_set_dictionary(&kDictionary);
  // Declaring the table is what makes the customer columns usable; torderamo is left out on
  // purpose for the error below.
  new_symbol(nullptr, "tcustomer", KIC_TABLE, KIC_IDENTIFIER, 0, 0, 0, 1);
  kic_symbol* f = function("f");
  // Makes a name as it stands before its meaning is known: in the function's scope and without
  // type flags.
  const auto undeclared = [&](const char* name) { return new_symbol(f, name, 0, KIC_IDENTIFIER); };

  kic_symbol* name = undeclared("customername");
  ASSERT_EQ(resolve_undeclared(name), 0);
  // A name found in the dictionary moves from the function to the global scope.
  EXPECT_EQ(name->scope, nullptr);
  EXPECT_EQ(name->flags, uint32_t{KIC_STRING} | KIC_FIXED | KIC_DD_NAME | KIC_EXTERN);
  EXPECT_EQ(name->dim_count, 1);
  EXPECT_EQ(name->dims[0], 40);
  kic_symbol* code = undeclared("customercode");
  ASSERT_EQ(resolve_undeclared(code), 0);
  EXPECT_EQ(code->dim_count, 2);
  EXPECT_EQ(code->dims[0], 10);
  EXPECT_EQ(code->dims[1], 3);
  kic_symbol* tint = undeclared("customertint");
  ASSERT_EQ(resolve_undeclared(tint), 0);
  EXPECT_EQ(tint->domain, &kColour);
  EXPECT_STREQ(domain_name_of(tint), "colour");
  kic_symbol* record = undeclared("rcd.customer");
  ASSERT_EQ(resolve_undeclared(record), 0);
  EXPECT_EQ(record->flags, uint32_t{KIC_DD_NAME} | KIC_EXTERN | KIC_STRING | KIC_FIXED);
  kic_symbol* red = undeclared("pk.colour.red");
  ASSERT_EQ(resolve_undeclared(red), 0);
  EXPECT_EQ(red->kind, KIC_ENUM_CONSTANT);
  EXPECT_EQ(red->flags, uint32_t{KIC_ENUM} | KIC_IDENT_NAME);
  // A constant has no storage, so the offset holds its value. For a set it is the bit number
  // instead: pk.flags.third has the value 8, which is bit 3.
  EXPECT_EQ(red->offset, 2);
  kic_symbol* third = undeclared("pk.flags.third");
  ASSERT_EQ(resolve_undeclared(third), 0);
  EXPECT_EQ(third->offset, 3);  // the bit number of the set's value
  EXPECT_EQ(compiler_.diagnostics(), "");

  // An unknown name before "(" is taken as a call of a function still to come. A dictionary column
  // or record before "(" is not, and neither is an unknown name before "[".
  EXPECT_TRUE(is_call_ahead(undeclared("later"), '('));
  EXPECT_FALSE(is_call_ahead(undeclared("customername"), '('));
  EXPECT_FALSE(is_call_ahead(undeclared("rcd.customer"), '('));
  EXPECT_FALSE(is_call_ahead(undeclared("later"), '['));

  // Each failure gives -1 and one message: a combined column, a column whose table is not
  // declared, and a name that the dictionary does not have. Asking for the domain of such a name
  // gives an empty text and a message as well.
  EXPECT_EQ(resolve_undeclared(undeclared("customerblob")), -1);
  EXPECT_EQ(resolve_undeclared(undeclared("orderamount")), -1);
  EXPECT_EQ(resolve_undeclared(undeclared("nothing")), -1);
  EXPECT_STREQ(domain_name_of(undeclared("nothing")), "");
  EXPECT_EQ(compiler_.diagnostics(),
            ": Error: Use of COMBINED type column 'customerblob' not allowed.\n"
            ": Error: Table 'torderamo' not declared for column 'orderamount'\n"
            ": Error: 'nothing' not declared\n"
            ": Error: 'nothing' has no domain.\n");
  // The dictionary is global, so it is taken out again for the tests that follow.
  kic_set_dictionary(nullptr);
}

}  // namespace

}  // namespace kic_stmt_test
