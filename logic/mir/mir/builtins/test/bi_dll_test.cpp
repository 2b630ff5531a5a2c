// DLL-object built-ins run by the instruction loop: a DLL object written by
// the object writer peer, its functions called by name, by number and from
// call texts with long, double and string arguments and results, reference
// arguments (variables and array elements) and the rebuilt call text;
// missing functions, too few and extra arguments, syntax errors, and
// objects of another host refused.
#include "logic/mir/mir/builtins/bi_dll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "test/support/kse_test.h"

using namespace symflags;
using exectest::Asm;
using exectest::Program;

namespace {

// Builds DLL objects and a calling program from byte code, loads them into a test machine and runs
// the DLL built-ins inside its instruction loop. dll_lib and dll_typed are the called objects;
// caller_program holds a function for each way of calling, which the tests select by index. BiDll
// loads the library and the caller, and its call texts travel in and out through one shared string
// variable. The XML fixtures build on it: they hand request documents to the same caller as node
// handles and compare the document that comes back.
uint32_t u(int v) { return static_cast<uint32_t>(v); }

// Added to an argument's type in a prototype to mark it as passed by reference. The {true} list
// given to function() says the same for the code, so both have to change together.
constexpr uint32_t kRef = 0x8000000;

// The DLL object "odll":
//   0 add(a, b) = a + b          1 twice(d) = d + d
//   2 greet(s) = "hi " + s       3 bump(x by reference): x := x + 1, x
//   4 seven() = 7
EXEC_PROGRAM(dll_lib) {
  Program p;
  p.make_dll();
  // Parameters are symbols of the object: they are declared first, and function() then takes their
  // numbers.
  const int a = p.long_var("a"), b = p.long_var("b"), d = p.double_var("d"), s = p.string_var("s", 40),
            x = p.long_var("x");
  const uint32_t hi = p.str("hi ");
  Asm add, twice, greet, bump, seven;
  // The value left on the stack is the function's result: with 2 and 3 pushed, OP_ADD leaves 5.
  add.op(OP_PUSH, {u(a)}).op(OP_PUSH, {u(b)}).op(OP_ADD);
  p.function("add", add, {a, b});
  twice.op(OP_PUSH, {u(d)}).op(OP_PUSH, {u(d)}).op(OP_ADD);
  p.function("twice", twice, {d});
  greet.op(OP_PUSHS, {hi}).op(OP_PUSH, {u(s)}).op(OP_CAT);
  p.function("greet", greet, {s});
  // The variable is raised before it is pushed, so the result and the changed argument agree: 5
  // gives 6 in both places.
  bump.op(OP_X_INCR, {u(x)}).op(OP_PUSH, {u(x)});
  p.function("bump", bump, {x}, {}, {true});
  seven.op(OP_PUSHBYTE, {7});
  p.function("seven", seven);
  // 5 keep(v(3) by reference) = 0; 6 wrap(w by reference): w := "<b>" & w &
  // "</b>", 0; 7 count(h) = the number of children of node h.
  const int v = p.long_array("v", {3}), w = p.string_var("w", 200), h = p.long_var("h");
  const uint32_t open_b = p.str("<b>"), close_b = p.str("</b>");
  Asm keep, wrap, count;
  keep.op(OP_PUSHBYTE, {0});
  p.function("keep", keep, {v}, {}, {true});
  // The first push of w is the target of the OP_MOVE on the next line; the second is its old
  // value. With w = "t" the stack goes from "<b>t" to "<b>t</b>", which is then stored in w.
  wrap.op(OP_PUSH, {u(w)}).op(OP_PUSHS, {open_b}).op(OP_PUSH, {u(w)}).op(OP_CAT).op(OP_PUSHS, {close_b}).op(OP_CAT);
  wrap.op(OP_MOVE).op(OP_PUSHBYTE, {0});
  p.function("wrap", wrap, {w}, {}, {true});
  // The operands of OP_JSR are the built-in's number and the count of arguments on the stack.
  count.op(OP_PUSH, {u(h)}).op(OP_JSR, {u(p.builtin("xmlgetnumchilds")), 1});
  p.function("count", count, {h});
  // The second argument is the function's number, which has to match its place in the function()
  // calls above: add was defined first and is 0, count last and is 7. A function inserted in the
  // middle shifts the numbers after it.
  p.prototype("add", 0, LONG, {{"a", LONG}, {"b", LONG}});
  p.prototype("twice", 1, DOUBLE, {{"d", DOUBLE}});
  p.prototype("greet", 2, STRING, {{"s", STRING, {40}}});
  p.prototype("bump", 3, LONG, {{"x", LONG | kRef}});
  p.prototype("seven", 4, LONG, {});
  p.prototype("keep", 5, LONG, {{"v", LONG | kRef, {3}}});
  p.prototype("wrap", 6, LONG, {{"w", STRING | kRef, {200}}});
  p.prototype("count", 7, LONG, {{"h", LONG}});
  return p;
}

// The DLL object "tdll": one function whose result and arguments carry
// domains of the fixture dictionary (and one it does not know).
EXEC_PROGRAM(dll_typed) {
  Program p;
  p.make_dll();
  const int a = p.long_var("a");
  Asm body;
  body.op(OP_PUSH, {u(a)});
  p.function("typed", body, {a});
  // The signature is built from this prototype, and no caller function runs typed. The last text
  // is the domain of the result; the others belong to the arguments.
  p.prototype("typed", 0, DOUBLE,
              {{"amount", DOUBLE, {}, "tcamnt"},
               {"day", LONG, {}, "tcdate"},
               {"yes", LONG, {}, "tcyesno"},
               {"small", LONG, {}, "tcbyte"},
               {"code", STRING, {3}, "tcitem"},
               {"opts", LONG | kRef, {}, "tcopts"},
               {"ratio", DOUBLE, {}, "tcfloat"},
               {"comp", LONG, {}, "tccomp"},
               {"other", LONG, {}, "tcnosuch"}},
              "tcamnt");
  return p;
}

// The calling program: one function per case, each returning what the
// built-in call gave.
Program caller_program() {
  Program p;
  // These numbers serve as the first operand of OP_JSR in the bodies below.
  const int exec_dll = p.builtin("exec_dll_function"), exec_fn = p.builtin("exec_function"),
            parse = p.builtin("parse_and_exec_function"), load = p.builtin("load_dll"),
            getfn = p.builtin("get_function");
  const int id = p.long_var("id"), text = p.string_var("text", 80);
  const uint32_t odll = p.str("odll"), remote = p.str("otherhost!odll"), add = p.str("add"),
                 twice = p.str("twice"), greet = p.str("greet"), bob = p.str("bob"), nosuch = p.str("nosuch");
  // 1.25 and 4.0 have exact binary forms, so their doubles 2.5 and 8.0 can be compared without
  // rounding trouble.
  const int quarter = p.dbl("1.25"), four = p.dbl("4.0");
  // One assembler object serves for the bodies in turn. It is replaced by an empty one before a
  // new body; otherwise the code of the previous case would run first.
  Asm f;
  // 0: add(2, 3)
  f = Asm();
  // The count of 4 includes the DLL name and the function name, so add itself receives two
  // arguments.
  f.op(OP_PUSHS, {odll}).op(OP_PUSHS, {add}).op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {3}).op(OP_JSR, {u(exec_dll), 4});
  p.function("f_add", f);
  // 1: twice(1.25)
  f = Asm();
  f.op(OP_PUSHS, {odll}).op(OP_PUSHS, {twice}).op(OP_PUSHFP, {u(quarter)}).op(OP_JSR, {u(exec_dll), 3});
  p.function("f_twice", f);
  // 2: greet("bob")
  f = Asm();
  f.op(OP_PUSHS, {odll}).op(OP_PUSHS, {greet}).op(OP_PUSHS, {bob}).op(OP_JSR, {u(exec_dll), 3});
  p.function("f_greet", f);
  // 3: nosuch()
  f = Asm();
  f.op(OP_PUSHS, {odll}).op(OP_PUSHS, {nosuch}).op(OP_JSR, {u(exec_dll), 2});
  p.function("f_nosuch", f);
  // 4: add(2): too few
  f = Asm();
  // Three values on the stack less the two names leave a single argument for add.
  f.op(OP_PUSHS, {odll}).op(OP_PUSHS, {add}).op(OP_PUSHBYTE, {2}).op(OP_JSR, {u(exec_dll), 3});
  p.function("f_few", f);
  // 5: add(2, 3, 4): the extra argument is accepted
  f = Asm();
  f.op(OP_PUSHS, {odll}).op(OP_PUSHS, {add}).op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {3}).op(OP_PUSHBYTE, {4});
  f.op(OP_JSR, {u(exec_dll), 5});
  p.function("f_extra", f);
  // 6: the object of another host
  f = Asm();
  f.op(OP_PUSHS, {remote}).op(OP_PUSHS, {add}).op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {3}).op(OP_JSR, {u(exec_dll), 4});
  p.function("f_remote", f);
  // 7: parse_and_exec_function("odll", text)
  f = Asm();
  // The text is a reference parameter, so the rebuilt call text reaches the variable the test
  // passed in, not a copy that ends with the function.
  f.op(OP_PUSHS, {odll}).op(OP_PUSH, {u(text)}).op(OP_JSR, {u(parse), 2});
  p.function("f_parse", f, {text}, {}, {true});
  // 8: id = load_dll("odll", 1); exec_function(id, get_function(id, "twice"), 4.0)
  f = Asm();
  // id is pushed first as the target; OP_MOVE then stores the result of load_dll in it.
  f.op(OP_PUSH, {u(id)}).op(OP_PUSHS, {odll}).op(OP_PUSHBYTE, {1}).op(OP_JSR, {u(load), 2}).op(OP_MOVE);
  // id is pushed twice: the upper one is used up by get_function together with "twice", the lower
  // one stays as the first argument of exec_function. The stack then holds id, function number and
  // 4.0, hence the count of 3.
  f.op(OP_PUSH, {u(id)}).op(OP_PUSH, {u(id)}).op(OP_PUSHS, {twice}).op(OP_JSR, {u(getfn), 2});
  f.op(OP_PUSHFP, {u(four)}).op(OP_JSR, {u(exec_fn), 3});
  p.function("f_number", f, {}, {id});
  // 9: id = load_dll("odll"); exec_function(id, 0)
  f = Asm();
  f.op(OP_PUSH, {u(id)}).op(OP_PUSHS, {odll}).op(OP_JSR, {u(load), 1}).op(OP_MOVE);
  // Zero is not a valid function number here, although add has number 0 in its prototype: the
  // tests expect "Function not found." for it.
  f.op(OP_PUSH, {u(id)}).op(OP_PUSHBYTE, {0}).op(OP_JSR, {u(exec_fn), 2});
  p.function("f_number0", f, {}, {id});
  // 10: remote load_dll
  f = Asm();
  f.op(OP_PUSHS, {remote}).op(OP_JSR, {u(load), 1});
  p.function("f_load_remote", f);
  // 11: add(2, 3) as a statement (result unused), then 9
  f = Asm();
  // OP_JSR_P is the call form for a result nobody uses. The 9 pushed afterwards becomes the
  // function's result and shows that the caller carries on normally.
  f.op(OP_PUSHS, {odll}).op(OP_PUSHS, {add}).op(OP_PUSHBYTE, {2}).op(OP_PUSHBYTE, {3}).op(OP_JSR_P, {u(exec_dll), 4});
  f.op(OP_PUSHBYTE, {9});
  p.function("f_unused", f);
  // 12: xmlexecutedllmethod(doc)
  const int doc = p.long_var("doc");
  f = Asm();
  // The document is passed as a long that holds its node handle.
  f.op(OP_PUSH, {u(doc)}).op(OP_JSR, {u(p.builtin("xmlexecutedllmethod")), 1});
  p.function("f_xml", f, {doc});
  // 13: xmldllsignature("odll")
  f = Asm();
  f.op(OP_PUSHS, {odll}).op(OP_JSR, {u(p.builtin("xmldllsignature")), 1});
  p.function("f_signature", f);
  // 14: xmldllsignature("tdll")
  f = Asm();
  f.op(OP_PUSHS, {p.str("tdll")}).op(OP_JSR, {u(p.builtin("xmldllsignature")), 1});
  p.function("f_signature_typed", f);
  return p;
}

EXEC_PROGRAM(dll_caller) { return caller_program(); }

// Indexes into the caller's functions, in the order in which caller_program defines them. A new
// case has to be added at the same place in both, or the tests run the wrong function.
enum { F_ADD, F_TWICE, F_GREET, F_NOSUCH, F_FEW, F_EXTRA, F_REMOTE, F_PARSE, F_NUMBER, F_NUMBER0, F_LOAD_REMOTE,
       F_UNUSED, F_XML, F_SIGNATURE, F_SIGNATURE_TYPED };

class BiDll : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three tables are needed: the DLL calls, the XML calls on DLLs, and the tree functions,
    // because count in the library calls xmlgetnumchilds. They are registered before the objects
    // that use them are loaded.
    exec_register_table(dll_builtins);
    exec_register_table(xmldll_builtins);
    exec_register_table(xml_tree_builtins);
    const std::string bytes = exectest::object_bytes(dll_lib());
    KobjError e{};
    // The object is loaded from memory under the name "odll", so later calls that name it find it
    // without an object file on disk.
    oic* o = object_from_bytes("odll", "/x/exectest", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                               &e, 0, 0);
    ASSERT_NE(o, nullptr) << e.text << " " << e.detail;
    ASSERT_TRUE(m.load(dll_caller()));
    text = m.vm().string_var("calltext", 1000);
  }
  // The call text variable passed to parse_and_exec_function.
  void set_text(const std::string& call) { put_sval(text, call.c_str(), -1); }
  // The symbol's length can reach beyond the text, so the result is cut at the first zero byte;
  // without one the full length is returned.
  std::string text_now() {
    std::string t(text->v.p, static_cast<size_t>(text->length));
    return t.substr(0, t.find('\0'));
  }
  // Returns the status of the machine's run, not the answer of the built-in. A syntax error in the
  // call text still gives 0 here, and its code -3 is found in m.lval().
  int parse(const std::string& call) {
    set_text(call);
    return m.call(F_PARSE, {text});
  }

  exectest::Machine m;
  Symbol* text = nullptr;
};

TEST_F(BiDll, CallsByNameWithLongDoubleAndStringArguments) {
  ASSERT_EQ(m.call(F_ADD), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 5);
  ASSERT_EQ(m.call(F_TWICE), 0) << m.all_errors();
  EXPECT_DOUBLE_EQ(m.dval(), 2.5);
  ASSERT_EQ(m.call(F_GREET), 0) << m.all_errors();
  EXPECT_EQ(m.sval(), "hi bob");
  // The third argument, 4, has no effect: the result is still 2 + 3.
  ASSERT_EQ(m.call(F_EXTRA), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 5);
  ASSERT_EQ(m.call(F_UNUSED), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 9);
  // The caller's object is current again after each call.
  EXPECT_EQ(kobj_current(), m.object());

  // A missing function is an ordinary result and not a run-time error: the run ends with 0, the
  // built-in returns -2, and the machine's error list stays empty.
  ASSERT_EQ(m.call(F_NOSUCH), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), -2);
  EXPECT_STREQ(dll_last_error(), "Function not found.");
  EXPECT_TRUE(m.errors().empty()) << m.all_errors();
}

TEST_F(BiDll, TooFewArgumentsIsTheRunTimeError) {
  // Unlike a missing function, a missing argument stops the caller's run. The message counts add's
  // own arguments, without the two names, and the rfind at position 0 compares just its beginning.
  EXPECT_EQ(m.call(F_FEW), -1);
  ASSERT_FALSE(m.errors().empty());
  EXPECT_EQ(m.errors()[0].rfind("Illegal number of args (1) for function add expected 2.", 0), 0u)
      << m.all_errors();
}

TEST_F(BiDll, ByNumberAfterLoadDll) {
  ASSERT_EQ(m.call(F_NUMBER), 0) << m.all_errors();
  // The handle from load_dll and the number from get_function lead to twice(4.0), which is 8.
  EXPECT_DOUBLE_EQ(m.dval(), 8.0);
  ASSERT_EQ(m.call(F_NUMBER0), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), -2);
}

TEST_F(BiDll, ObjectsOfAnotherHostAreRefused) {
  // The two built-ins refuse differently: the call by name returns -1, while load_dll returns 0 in
  // place of an object number.
  ASSERT_EQ(m.call(F_REMOTE), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), -1);
  ASSERT_EQ(m.call(F_LOAD_REMOTE), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 0);
  bool told = false;
  for (const kvmtest::Message& msg : m.vm().messages)
    told = told || msg.text.find("otherhost!odll") != std::string::npos;
  EXPECT_TRUE(told);
}

// What the outside-call process reported to the display server.
struct DllReport {
  std::string arguments, result;
  int32_t code;
  // Comparing whole reports lets the tests compare whole lists, so a report too many fails as well
  // as a wrong one.
  bool operator==(const DllReport&) const = default;
};
// Global because the hook is a plain function and has no test object to write to.
std::vector<DllReport> g_reports;

void keep_report(const char* arguments, const char* result, int32_t code) {
  g_reports.push_back({arguments, result, code});
}

// Only the outside-call process reports its calls: a failed call at once
// with its error text and code (the code is then reset), a started one
// when its outermost call returns, with the result as text and, for a
// call text, the text rebuilt from the arguments' values after the call.
TEST_F(BiDll, TheOutsideCallProcessReportsEveryCallItMakes) {
  // The present hooks are copied and one entry is replaced, so the others keep working; the old
  // set is put back at the end of the test.
  MirHooks hooks = mir_hooks();
  hooks.dll_report = keep_report;
  const MirHooks before = mir_replace_hooks_for_test(hooks);
  g_reports.clear();
  // With 0 this machine's process is not the outside one: nothing is reported, and the error code
  // of the missing function stays readable afterwards.
  dll_set_outside_process(0);
  ASSERT_EQ(m.call(F_ADD), 0) << m.all_errors();
  ASSERT_EQ(m.call(F_NOSUCH), 0) << m.all_errors();
  EXPECT_TRUE(g_reports.empty());
  EXPECT_EQ(dll_last_error_code(), -2);

  // From here on the machine's own process counts as the outside one.
  dll_set_outside_process(m.proc()->pid);
  Symbol* v = m.vm().long_var("v", 5);
  // The arguments text is filled just for call texts that ran; calls by name or number, and call
  // texts that failed, leave it empty. Results arrive as text, doubles with fifteen decimals and
  // an exponent. v starts at 5, and the single bump case raises it to 6.
  const struct {
    int function;  // -1: the call text
    const char* text;
    DllReport report;
  } kCases[] = {
      {F_ADD, "", {"", "5", 0}},
      {F_TWICE, "", {"", "2.500000000000000e+00", 0}},
      {F_GREET, "", {"", "hi bob", 0}},
      {F_NUMBER, "", {"", "8.000000000000000e+00", 0}},
      {-1, "bump(v)", {"bump(6)", "6", 0}},
      {-1, "seven()", {"seven()", "7", 0}},
      {F_NOSUCH, "", {"", "Function not found.", -2}},
      {F_NUMBER0, "", {"", "Function not found.", -2}},
      {-1, "add 1", {"", "'(' not expected.", -3}},
      {-1, "add(1,2) 3", {"", "Superfluous tokens.", -3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.function < 0 ? c.text : std::to_string(c.function));
    g_reports.clear();
    ASSERT_EQ(c.function < 0 ? parse(c.text) : m.call(c.function), 0) << m.all_errors();
    // Exactly one report is expected per call. The code is 0 again afterwards even for the failed
    // cases, because reporting resets it.
    EXPECT_EQ(g_reports, std::vector<DllReport>{c.report});
    EXPECT_EQ(dll_last_error_code(), 0);
  }
  EXPECT_EQ(get_lval(v), 6);
  // The calls are counted down again: the next outermost call reports.
  g_reports.clear();
  ASSERT_EQ(m.call(F_ADD), 0) << m.all_errors();
  EXPECT_EQ(g_reports, (std::vector<DllReport>{{"", "5", 0}}));

  // The process number and the hooks outlive the test, so both are put back for the tests that
  // follow.
  dll_set_outside_process(0);
  mir_replace_hooks_for_test(before);
}

// Call texts: values, references to variables and array elements, the
// rebuilt text, and the syntax errors with their codes.
TEST_F(BiDll, CallTexts) {
  Symbol* v = m.vm().long_var("v", 5);
  Symbol* arr = m.vm().long_array("arr", {3, 4});
  // Subscripts start at 1 and the last one runs fastest: in this 3 by 4 array, arr(2,3) is (2 - 1)
  // * 4 + (3 - 1), element 6.
  reinterpret_cast<int32_t*>(arr->v.p)[1 * 4 + 2] = 10;  // arr(2,3)

  ASSERT_EQ(parse("bump(v)"), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 6);
  EXPECT_EQ(get_lval(v), 6);
  EXPECT_EQ(text_now(), "bump(6)");

  ASSERT_EQ(parse("bump(arr(2,3))"), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 11);
  EXPECT_EQ(reinterpret_cast<int32_t*>(arr->v.p)[1 * 4 + 2], 11);
  EXPECT_EQ(text_now(), "bump(11)");

  ASSERT_EQ(parse("twice(-1.5)"), 0) << m.all_errors();
  EXPECT_DOUBLE_EQ(m.dval(), -3.0);
  // An argument passed by value comes back as it was written, since the function cannot change it.
  EXPECT_EQ(text_now(), "twice(-1.5)");

  ASSERT_EQ(parse("greet(\"x\")"), 0) << m.all_errors();
  EXPECT_EQ(m.sval(), "hi x");
  EXPECT_EQ(text_now(), "greet(\"x\")");

  ASSERT_EQ(parse("seven()"), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 7);

  // Code -2 stands for a function that does not exist, -3 for a text that cannot be read or
  // resolved. arr(0,1) is out of range because subscripts start at 1.
  const struct {
    const char* text;
    int32_t code;
    const char* error;
  } kErrors[] = {
      {"nosuch(1)", -2, "Function not found."},
      {"add 1", -3, "'(' not expected."},
      {"add(1,2) 3", -3, "Superfluous tokens."},
      {"add(1 2)", -3, "Unexpected token, expected ','"},
      {"add(1,)", -3, "Unexpected token, expected INT, REAL or STR."},
      {"bump(nothere)", -3, "Symbol is unknown or inaccessible"},
      {"bump(arr(0,1))", -3, "Subscript out of range"},
      {"bump(arr(1 2))", -3, "',' expected"},
      {"bump(arr(1,x))", -3, "Subscript value expected"},
      {"", -3, "General syntax error."},
      {"1(2)", -3, "General syntax error."},
  };
  for (const auto& c : kErrors) {
    // Faulty texts are results for the caller and no run-time errors: the run's status is 0, and
    // the error list is still empty after the loop.
    ASSERT_EQ(parse(c.text), 0) << c.text << ": " << m.all_errors();
    EXPECT_EQ(m.lval(), c.code) << c.text;
    EXPECT_STREQ(dll_last_error(), c.error) << c.text;
  }
  EXPECT_TRUE(m.errors().empty()) << m.all_errors();
  // More arguments than a call frame counts: a run-time error, no call.
  std::string many = "add(1";
  // One argument plus 299 more makes 300, above the limit of 255. This case does end in a run-time
  // error, so the message list is checked instead of the result.
  for (int i = 0; i < 299; ++i) many += ",1";
  parse(many + ")");
  ASSERT_FALSE(m.errors().empty());
  EXPECT_NE(m.errors()[0].find("at most 255"), std::string::npos) << m.all_errors();
}

// An XML method call: the call document read into the process's context,
// the method run, the document written back.
struct XmlCall {
  int32_t rc;
  std::string doc;
};

class BiXmlDll : public BiDll {
 protected:
  // Ends the XML use of the process whose context holds the documents read by run(). A derived
  // fixture that overrides this has to call it.
  void TearDown() override { xml_end_process(m.proc()); }
  XmlCall run(const std::string& request) {
    char error[XML_ERROR_TEXT_SIZE] = "";
    // The request is read into the process's own context because the built-in receives just a
    // handle. The answer is added to this same tree, so writing doc afterwards shows both request
    // and answer.
    XmlNode* doc = xmlReadBuffer(request.data(), static_cast<int32_t>(request.size()), error,
                                 xml_process_context(m.proc()));
    EXPECT_NE(doc, nullptr) << error;
    EXPECT_EQ(m.call(F_XML, {static_cast<int32_t>(xmlGetNodeHandle(doc))}), 0) << m.all_errors();
    XmlCall out{m.lval(), ""};
    char buf[4096];
    const int32_t n = xmlWriteBuffer(buf, sizeof buf, doc, doc, 0);
    // If nothing could be written the text stays empty, and the comparisons in the tests then
    // fail.
    if (n > 0) out.doc.assign(buf, static_cast<size_t>(n));
    // Cuts off the XML declaration, so the result can be compared directly with the request text.
    const size_t body = out.doc.find("?>");
    if (body != std::string::npos) out.doc.erase(0, body + 2);
    return out;
  }
};

// method is a complete element with its attributes, while params is just the content of the
// parameters element. The language is a parameter so that a wrong one can be tried.
std::string call_doc(const std::string& method, const std::string& params, const std::string& language = "KeloDLL") {
  return "<constructor language=\"" + language + "\"><dll>odll</dll>" + method + "<parameters>" + params +
         "</parameters></constructor>";
}

TEST_F(BiXmlDll, ResultDocuments) {
  // The function's result is written when the method has scope "out": add gives 42 with it and an
  // empty element without. Arguments with scope "inout" follow inside the method's element, so
  // bump with 9 yields 10 both as result and as x.
  const struct {
    std::string method, params, tuple;
  } kCases[] = {
      {"<method dt=\"i4\" scope=\"out\">add</method>", "<a dt=\"i4\">2</a><b dt=\"int\">40</b>",
       "<tuple><old><add>42</add></old></tuple>"},
      {"<method dt=\"i4\">add</method>", "<a dt=\"i4\">2</a><b dt=\"i4\">40</b>", "<tuple><old><add/></old></tuple>"},
      {"<method dt=\"i4\" scope=\"out\">bump</method>", "<x dt=\"i4\" scope=\"inout\">9</x>",
       "<tuple><old><bump>10<x>10</x></bump></old></tuple>"},
      {"<method dt=\"string\" scope=\"out\">greet</method>", "<s>Ann</s>",
       "<tuple><old><greet>hi Ann</greet></old></tuple>"},
      {"<method dt=\"r8\" scope=\"out\">twice</method>", "<d dt=\"r8\">1.25</d>",
       "<tuple><old><twice>2.5</twice></old></tuple>"},
      {"<method dt=\"i4\" scope=\"out\">seven</method>", "", "<tuple><old><seven>7</seven></old></tuple>"},
      // ct "array": the elements by their index into a temporary array,
      // written back one element per index.
      {"<method dt=\"i4\" scope=\"out\">keep</method>",
       "<v dt=\"i4\" ct=\"array\" scope=\"inout\"><x2>39</x2><x0>1</x0></v>",
       "<tuple><old><keep>0<v><e0>1</e0><e1>0</e1><e2>39</e2></v></keep></old></tuple>"},
      {"<method dt=\"i4\">keep</method>", "<v dt=\"i4\" ct=\"array\" dims=\"3\" scope=\"inout\"><x1>-4</x1></v>",
       "<tuple><old><keep><v><e0>0</e0><e1>-4</e1><e2>0</e2></v></keep></old></tuple>"},
      // ct "elements": a text argument gets the children as XML text, and
      // its value after the call comes back as children.
      {"<method dt=\"i4\">wrap</method>", "<w ct=\"elements\" scope=\"inout\"><y a=\"1\">t</y><z/></w>",
       "<tuple><old><wrap><w><b><y a=\"1\">t</y><z/></b></w></wrap></old></tuple>"},
      // A long argument gets a copy held by a node: here its two children.
      {"<method dt=\"i4\" scope=\"out\">count</method>", "<h dt=\"i4\" ct=\"elements\"><p/><q><r/></q></h>",
       "<tuple><old><count>2</count></old></tuple>"},
  };
  for (const auto& c : kCases) {
    const std::string request = call_doc(c.method, c.params);
    const XmlCall r = run(request);
    EXPECT_EQ(r.rc, 0) << request;
    // The answer becomes the last child of the constructor: 14 is the length of its closing tag,
    // which is cut off and put back after the tuple.
    std::string want = request.substr(0, request.size() - 14) + c.tuple + "</constructor>";
    const size_t empty = want.find("<parameters></parameters>");
    // The writer prints an element without content as one short tag. The 25 replaced characters
    // are the opening and closing tags together; this concerns the call of seven, which has no
    // parameters.
    if (empty != std::string::npos) want.replace(empty, 25, "<parameters/>");
    EXPECT_EQ(r.doc, want);
  }
}

TEST_F(BiXmlDll, FaultyRequestsAreClearErrors) {
  const std::string add = "<method dt=\"i4\" scope=\"out\">add</method>";
  const std::string keep = "<method dt=\"i4\">keep</method>";
  const std::string two = "<a dt=\"i4\">2</a><b dt=\"i4\">3</b>";
  // The codes tell the stages apart: -1 when the DLL cannot be loaded, -2 for an unknown method or
  // a wrong number of arguments, -3 for a fault in the document or an argument. The XML call
  // refuses a third argument for add, which exec_dll_function accepts. Array indexes start at 0
  // here, so with dims 3 the element e3 is already outside.
  const struct {
    std::string request;
    int32_t rc;
    std::string error;
  } kCases[] = {
      {"<request><x/></request>", -3, "tag <constructor> not found"},
      {"<constructor language=\"KeloDLL\"><method>add</method></constructor>", -3, "tag <constructor><dll> not found"},
      {"<constructor language=\"KeloDLL\"><dll/><method>add</method></constructor>", -3, "tag <dll> has no data"},
      {"<constructor language=\"KeloDLL\"><dll>odll</dll></constructor>", -3, "tag <constructor><method> not found"},
      {call_doc(add, two, "KeloSQL"), -3, "attribute language has wrong value (not KeloDLL)"},
      {call_doc("<method dt=\"long\">add</method>", two), -3, "wrong or unknown dt attribute (long) in <method>"},
      {"<constructor language=\"KeloDLL\"><dll>nodll</dll>" + add + "</constructor>", -1, "can't load dll 'nodll'"},
      {call_doc("<method>nope</method>", ""), -2, "methodName 'nope' unknown in dll 'odll'"},
      {call_doc(add, two + "<c dt=\"i4\">4</c>"), -2, "Illegal number of args (3) for 'odll'.'add' expected 2"},
      {call_doc(add, "<a dt=\"i4\" scope=\"out\">2</a><b dt=\"i4\">3</b>"), -3,
       "error with argument 'a' in 'odll'.'add': scope mismatch callByRef is false"},
      {call_doc(add, "<a dt=\"i4\" ct=\"list\">2</a><b dt=\"i4\">3</b>"), -3,
       "error with argument 'a' in 'odll'.'add': not supported Ct types"},
      {call_doc(add, "<a dt=\"i4\" ct=\"array\"><e0>2</e0></a><b dt=\"i4\">3</b>"), -3,
       "error with argument 'a' in 'odll'.'add': Number of dimensions doesn't match 4Gl 0 Xml 1"},
      {call_doc(add, "<a dt=\"i4\" ct=\"array\">2</a><b dt=\"i4\">3</b>"), -3,
       "error with argument 'a' in 'odll'.'add': problems with calculating dimensions"},
      {call_doc(keep, "<v dt=\"i4\" ct=\"array\" scope=\"inout\"><e0><f0>1</f0></e0></v>"), -3,
       "error with argument 'v' in 'odll'.'keep': Number of dimensions doesn't match 4Gl 1 Xml 2"},
      {call_doc(keep, "<v dt=\"i4\" ct=\"array\" dims=\"3\"><e3>1</e3></v>"), -3,
       "error with argument 'v' in 'odll'.'keep': Invalid index number (indexNo 3, noOfElem 3)"},
      {call_doc(keep, "<v dt=\"i4\" ct=\"array\"><ex>1</ex></v>"), -3,
       "error with argument 'v' in 'odll'.'keep': internal error"},
      {call_doc(keep, "<v dt=\"i4\" ct=\"array\" dims=\"2,x\"><e0>1</e0></v>"), -3,
       "error with argument 'v' in 'odll'.'keep': problems with calculating dimensions"},
      {call_doc(keep, "<v dt=\"i4\" ct=\"array\" dims=\"5253125\"><e0>1</e0></v>"), -3,
       "error with argument 'v' in 'odll'.'keep': problems with memory allocation"},
      {call_doc("<method dt=\"i4\">bump</method>", "<x dt=\"i4\" ct=\"elements\" scope=\"inout\"><y/></x>"), -3,
       "error with argument 'x' in 'odll'.'bump': callByRef not allowed for CtElements to LONG arguments"},
      {call_doc("<method dt=\"r8\">twice</method>", "<d dt=\"r8\" ct=\"elements\"><y/></d>"), -3,
       "error with argument 'd' in 'odll'.'twice': not supported Ct types"},
      {call_doc("<method dt=\"i4\">wrap</method>",
                "<w ct=\"elements\" scope=\"inout\"><y>" + std::string(300, 'z') + "</y></w>"), -3,
       "error with argument 'w' in 'odll'.'wrap': too large for internal buffer, use long argument"},
  };
  for (const auto& c : kCases) {
    const XmlCall r = run(c.request);
    EXPECT_EQ(r.rc, c.rc) << c.request;
    std::string escaped;
    // The document holds the message with its markup characters escaped, so 'nodll' appears
    // between two &apos; entities. The three characters handled are the ones these messages
    // contain that need it.
    for (char ch : c.error) escaped += ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : ch == '\'' ? "&apos;" : std::string(1, ch);
    const std::string want = "<error TYPE=\"Enumeration\"><elem>" + escaped + "</elem></error>";
    EXPECT_NE(r.doc.find(want), std::string::npos) << c.request << "\n" << r.doc;
    // A failed call must not leave a result tuple beside the error.
    EXPECT_EQ(r.doc.find("<tuple>"), std::string::npos) << r.doc;
  }
}

TEST_F(BiXmlDll, SignatureDocument) {
  ASSERT_EQ(m.call(F_SIGNATURE), 0) << m.all_errors();
  // The built-in returns the handle of a new node, which has to be turned back into a node before
  // it can be written.
  XmlNode* sig = xmlGetHandleNode(static_cast<uint32_t>(m.lval()));
  ASSERT_NE(sig, nullptr);
  char buf[4096];
  const int32_t n = xmlWriteBuffer(buf, sizeof buf, sig, sig, 0);
  ASSERT_GT(n, 0);
  const std::string text(buf, static_cast<size_t>(n));
  // Single parts are looked for, so other methods can be added to the library without touching
  // this test. The element size 40 is the declared length of s, and x has scope "inout" because
  // its prototype carries kRef.
  for (const char* part :
       {"<DllSignature dllName=\"odll\">",
        "<MethodSignature methodName=\"add\" datatype=\"i4\"><Parameter parameterName=\"a\" scope=\"in\" "
        "datatype=\"i4\"/><Parameter parameterName=\"b\" scope=\"in\" datatype=\"i4\"/></MethodSignature>",
        "<Parameter parameterName=\"x\" scope=\"inout\" datatype=\"i4\"/>",
        "<Parameter parameterName=\"s\" scope=\"in\" datatype=\"string\" arrayDepth=\"1\" elementSize=\"40\"/>",
        "<MethodSignature methodName=\"seven\" datatype=\"i4\"/>"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// Arguments with domains: the data type of the domain's dictionary type;
// a domain the dictionary does not know leaves the argument's kind.
class BiXmlDllDictionary : public BiXmlDll {
 protected:
  void SetUp() override {
    BiXmlDll::SetUp();
    // The base setup comes first because it registers the built-ins and loads the caller. The
    // dictionary is read from this fixture's own installation and is in place before the signature
    // asks for the domains.
    ASSERT_TRUE(dbc_fixture::load(inst.root(), "/bin/mir_builtins_test"));
    const std::string bytes = exectest::object_bytes(dll_typed());
    KobjError e{};
    ASSERT_NE(object_from_bytes("tdll", "/x/exectest", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                &e, 0, 0),
              nullptr)
        << e.text;
  }
  // The XML side is ended while the dictionary is still loaded, the reverse of the setup order.
  void TearDown() override {
    BiXmlDll::TearDown();
    dbc_fixture::forget();
  }
  ksetest::Installation inst;
};

TEST_F(BiXmlDllDictionary, SignatureDataTypesFromDomains) {
  ASSERT_EQ(m.call(F_SIGNATURE_TYPED), 0) << m.all_errors();
  XmlNode* sig = xmlGetHandleNode(static_cast<uint32_t>(m.lval()));
  ASSERT_NE(sig, nullptr);
  char buf[4096];
  const int32_t n = xmlWriteBuffer(buf, sizeof buf, sig, sig, 0);
  ASSERT_GT(n, 0);
  const std::string text(buf, static_cast<size_t>(n));
  // A known domain decides the type, whatever the prototype's kind says: ratio is a DOUBLE but
  // becomes r4, and the LONG arguments day and comp become date and i2. other has an unknown
  // domain and falls back to i4 from its kind LONG.
  const std::string want =
      "<DllSignature dllName=\"tdll\"><MethodSignature methodName=\"typed\" datatype=\"r8\">"
      "<Parameter parameterName=\"amount\" scope=\"in\" datatype=\"r8\"/>"
      "<Parameter parameterName=\"day\" scope=\"in\" datatype=\"date\"/>"
      "<Parameter parameterName=\"yes\" scope=\"in\" datatype=\"ui1\"/>"
      "<Parameter parameterName=\"small\" scope=\"in\" datatype=\"ui1\"/>"
      "<Parameter parameterName=\"code\" scope=\"in\" datatype=\"string\" arrayDepth=\"1\" elementSize=\"3\"/>"
      "<Parameter parameterName=\"opts\" scope=\"inout\" datatype=\"i4\"/>"
      "<Parameter parameterName=\"ratio\" scope=\"in\" datatype=\"r4\"/>"
      "<Parameter parameterName=\"comp\" scope=\"in\" datatype=\"i2\"/>"
      "<Parameter parameterName=\"other\" scope=\"in\" datatype=\"i4\"/>"
      "</MethodSignature></DllSignature>";
  EXPECT_NE(text.find(want), std::string::npos) << text;
}

}  // namespace
