// Generic objects and argument lists: pairs into requests (skipped
// attributes, the text limit, counts capped at the value's size, negative
// counts), placeholders and the reply's values back into the variables,
// argument lists by value and by reference, their errors and their print,
// the class queries and get.class.name$.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/ds_link/ds_gfx.h"
#include "logic/mir/ds_link/test/ds_requests.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_texts.h"

using namespace dltest;

namespace {

// Attribute numbers whose values are texts. There are eleven, one more than a request takes, so
// the last, 200, is the one expected to be dropped.
const std::vector<std::string> kTextAttrs = {"11", "14", "15", "22", "62", "105", "187", "188", "189", "197", "200"};
// The names for the first ten numbers above, in the same order: entry k is the name of number k.
// The eleventh needs none because it never reaches a request.
const std::vector<std::string> kTextNames = {"DsNstring",     "DsNname",     "DsNtitle",   "DsNmnemonic",
                                             "DsNserverVersion", "DsNmirror", "DsNevents", "DsNoinp",
                                             "DsNoptions",    "DsNobjectClassName"};

// Emits a move into the program: the variable is pushed first, then the value. Nothing is set
// while the program is built, so the place of the call among the other emitted calls decides when
// the variable changes.
void assign(Prog& g, int var, int32_t value) {
  g.var(var).num(value);
  g.a.op(OP_MOVE);
}

}  // namespace

// The arguments after the object are pairs of attribute number and value, and some attributes take
// a count as a third argument. The expected requests show the pairs in the order given.
TEST(DsObject, PairsIntoRequests) {
  // Builds " DsNstring=t0 DsNname=t1" and so on up to t9, the values the eleven-pair row gives to
  // the first ten attributes.
  std::string ten;
  for (size_t k = 0; k < kTextNames.size(); ++k) ten += " " + kTextNames[k] + "=t" + std::to_string(k);
  const std::vector<RequestCase> cases = {
      {"class, parent and DsNx 5 send three attributes; an odd last attribute is ignored",
       [](Prog& g) { g.num(4).num(3).num(3).num(5).num(4).say_call("create.object", 5); },
       "",
       {"CreateObject {P} 11 DsNobjectType=4 DsNparent=3 DsNx=5"},
       {"11"}},
      {"attribute 0 and DsNwindowName (without -windownames) are skipped",
       [](Prog& g) { g.num(40).num(0).num(9).num(251).text("w1").num(3).num(2).callp("change.object", 7); },
       "",
       {"ChangeObject {P} 40 DsNx=2"},
       {}},
      {"an eleventh text pair is left out",
       [](Prog& g) {
         g.num(40);
         // The value carries its index, so a pair that was lost, swapped or sent in place of
         // another would show in the request.
         for (size_t k = 0; k < kTextAttrs.size(); ++k) g.num(std::stoi(kTextAttrs[k])).text("t" + std::to_string(k));
         g.callp("change.object", 1 + 2 * static_cast<int>(kTextAttrs.size()));
       },
       "",
       {"ChangeObject {P} 40" + ten},
       {}},
      {"bytes: count 3 sends 3, count 10 sends the 6 there are, a negative count sends nothing",
       [](Prog& g) {
         // DsNdata takes a text and a count. The count is capped at the text's 6 bytes, so 10
         // sends 616263646566. With -1 the attribute is left out, but its text and count are still
         // consumed; otherwise the following pair 3, 1 would not be read as DsNx=1.
         g.num(40).num(33).text("abcdef").num(3).callp("change.object", 4);
         g.num(40).num(33).text("abcdef").num(10).callp("change.object", 4);
         g.num(40).num(33).text("abcdef").num(-1).num(3).num(1).callp("change.object", 6);
       },
       "",
       {"ChangeObject {P} 40 DsNdata=hex:616263", "ChangeObject {P} 40 DsNdata=hex:616263646566",
        "ChangeObject {P} 40 DsNx=1"},
       {}},
      {"long and point arrays: counts capped at the array's rows",
       [](Prog& g) {
         // The count that follows the array is 9 in the first call and is cut to the 4 elements.
         // In the second it is 2 and is used as given.
         const int a = g.larr("a", 4);
         g.fill(a, {1, 2, 3, 4});
         g.num(40).num(196).var(a).num(9).callp("change.object", 4);
         g.num(40).num(196).var(a).num(2).callp("change.object", 4);
       },
       "",
       {"ChangeObject {P} 40 DsNobjectClassList=[1 2 3 4]", "ChangeObject {P} 40 DsNobjectClassList=[1 2]"},
       {}},
      {"a sub-object by id, and one with a new id",
       [](Prog& g) {
         // The id 77 given by the caller does not use up a generated one, so the next sub-object
         // still gets 11. The last call has a parent but no id: it answers 0 and sends nothing.
         g.num(40).num(77).num(3).num(3).num(8).say_call("create.sub.object.by.id", 5);
         g.num(40).num(2).say_call("create.sub.object", 2);
         g.num(40).say_call("create.sub.object.by.id", 1);
       },
       "",
       {"CreateSubObject {P} 77 DsNparent=40 DsNobjectType=3 DsNx=8",
        "CreateSubObject {P} 11 DsNparent=40 DsNobjectType=2"},
       {"77", "11", "0"}},
  };
  for (const RequestCase& c : cases) run_case(c);
}

// With -windownames the window name reaches the request.
TEST(DsObject, WindowNamesWithTheOption) {
  // The setting outlives the test, so it is switched off again below. The row of PairsIntoRequests
  // that expects attribute 251 to be skipped depends on it being off.
  ds_set_window_names(true);
  run_case({"DsNwindowName sent",
            [](Prog& g) { g.num(40).num(251).text("w1").num(3).num(2).callp("change.object", 5); },
            "",
            {"ChangeObject {P} 40 DsNwindowName=w1 DsNx=2"},
            {}});
  ds_set_window_names(false);
}

// Lists are numbered from 1 within a process, which is why the rows can use constants such as 1, 2
// and 3 for lists they have just created.
TEST(DsObject, RepliesIntoVariablesAndArgumentLists) {
  const std::vector<RequestCase> cases = {
      {"get.object with a long array stores the count copied",
       [](Prog& g) {
         // Attribute 196 takes the array and a variable for the count. The reply has seven values
         // and the array five elements, so five are copied and n becomes 5, the number copied and
         // not the number received. The pair for DsNx is then read from its right place.
         const int a = g.larr("a", 5), n = g.lvar("n"), x = g.lvar("x");
         g.num(40).num(196).var(a).var(n).num(3).var(x).say_call("get.object", 6);
         g.show(a).var(n).callp("t.log", 1).var(x).callp("t.log", 1);
       },
       R"j({"class": 3, "type": "GetObject", "process": {P}, "object": 40, "attrs": [["DsNobjectClassList", [9, 8, 7, 6, 5, 4, 3]], ["DsNx", 12]]})j" "\n",
       {"GetObject {P} 40 DsNobjectClassList=[] DsNx=0"},
       {"1", "[9 8 7 6 5]", "5", "12"}},
      {"query.object on a reply error gives 0 and sends once",
       [](Prog& g) {
         const int x = g.lvar("x");
         // The request carries the variable's present value, hence DsNx=4. After the error reply
         // the variable must still be 4, which the second logged value checks.
         assign(g, x, 4);
         g.num(40).num(3).var(x).say_call("query.object", 3).var(x).callp("t.log", 1);
       },
       R"({"class": 5, "type": "QueryObject", "process": {P}, "object": 40})" "\n",
       {"QueryObject {P} 40 DsNx=4"},
       {"0", "4"}},
      {"add.ref.arg sends the variable's value at the time of change.object",
       [](Prog& g) {
         const int v = g.lvar("v"), l = g.lvar("l");
         assign(g, v, 5);
         g.say_call("create.arglist", 0);
         // The result of create.arglist was logged, not stored, so l is set by hand to 1, the
         // number of the first list.
         assign(g, l, 1);
         g.var(l).num(3).var(v).say_call("add.ref.arg", 3);
         g.var(l).num(11).text("by value").say_call("add.arg", 3);
         // The change lies between add.ref.arg and the request. The request shows 9 and not 5, so
         // the list holds a reference to v and reads it when the request is built.
         assign(g, v, 9);
         // Attribute 68 has a list as its value. The list's entries are put into the request as if
         // they had been passed as pairs.
         g.num(40).num(68).var(l).callp("change.object", 3);
         // The first call removes the text entry and answers 1. The second finds nothing to remove
         // and answers 0, and the next request has DsNx alone.
         g.var(l).num(11).say_call("delete.arg", 2).var(l).num(11).say_call("delete.arg", 2);
         g.num(40).num(68).var(l).callp("change.object", 3);
         // Destroying a list answers 1, and so does destroying number 1234, which was never
         // created.
         g.var(l).say_call("destroy.arglist", 1).num(1234).say_call("destroy.arglist", 1);
       },
       "",
       {"ChangeObject {P} 40 DsNx=9 DsNstring=by value", "ChangeObject {P} 40 DsNx=9"},
       {"1", "1", "1", "1", "0", "1", "1"}},
      {"texts of 31, 32 and 33 bytes in lists go whole, with nothing after them",
       [](Prog& g) {
         // The three results 1, 2 and 3 open the log and are the list numbers used below.
         g.say_call("create.arglist", 0).say_call("create.arglist", 0).say_call("create.arglist", 0);
         // The three lengths lie just below, at and just above 32 bytes. A text cut short, or one
         // running on into the bytes after it, would differ from the expected request.
         g.num(1).num(11).text(std::string(31, 'a')).say_call("add.arg", 3);
         // DsNdataType first, in the bucket the text then goes before: the
         // text's link after it is not null.
         g.num(2).num(34).num(5).say_call("add.arg", 3);
         g.num(2).num(11).text(std::string(32, 'b')).say_call("add.arg", 3);
         g.num(3).num(11).text(std::string(33, 'c')).say_call("add.arg", 3);
         // The loop runs while the program is built and emits three calls, one for each list.
         for (int l = 1; l <= 3; ++l) g.num(40).num(68).num(l).callp("change.object", 3);
       },
       "",
       {"ChangeObject {P} 40 DsNstring=" + std::string(31, 'a'),
        "ChangeObject {P} 40 DsNstring=" + std::string(32, 'b') + " DsNdataType=5",
        "ChangeObject {P} 40 DsNstring=" + std::string(33, 'c')},
       {"1", "2", "3", "1", "1", "1", "1"}},
      {"a second add.arg of one attribute is MR_TYPE_REDECL",
       [](Prog& g) {
         g.say_call("create.arglist", 0);
         // The first add.arg is logged as 1. The second, for the same attribute 3, raises the
         // run-time error before its result can be logged, so the log ends after two values.
         g.num(1).num(3).num(7).say_call("add.arg", 3).num(1).num(3).num(8).say_call("add.arg", 3);
       },
       "",
       {},
       {"1", "1"},
       {"Type 3 already present in list of arguments 1 in process {P}"}},
      {"an unknown list in a request is MR_NOARGLIST; nothing is sent",
       [](Prog& g) { g.num(40).num(3).num(1).num(68).num(6).callp("change.object", 5); },
       "",
       {},
       {},
       {"List of arguments in process {P} not found"}},
      {"a list inside a list is refused",
       [](Prog& g) { g.say_call("create.arglist", 0).num(1).num(68).num(1).say_call("add.arg", 3); },
       "",
       {},
       {"1"},
       {"List of arguments as element of a list of arguments not allowed"}},
  };
  for (const RequestCase& c : cases) run_case(c);
}

// A language file may give a run-time error's text a "%": it is shown as it
// stands, never read as a format (which would read arguments not there).
TEST(DsObject, ErrorTextFromALanguageFileIsNoFormat) {
  // The message is a global pointer that other tests share. It is kept here and put back at the
  // end, because the row that expects the normal text would fail after this test otherwise.
  const char* const saved = MR_NESTED_ARGLIST;
  // The expected error is this same text, character for character. Used as a format, each %s would
  // read an argument that was not passed and %n would write through one.
  MR_NESTED_ARGLIST = "100% nested: %s %s %n";
  run_case({"a list inside a list, its text with format directives",
            [](Prog& g) { g.say_call("create.arglist", 0).num(1).num(68).num(1).say_call("add.arg", 3); },
            "",
            {},
            {"1"},
            {"100% nested: %s %s %n"}});
  MR_NESTED_ARGLIST = saved;
}

// The class queries send a request with no attributes and take what they need from the reply. A
// wrong argument count answers 0 without a request, so each row expects a single request.
TEST(DsObject, ClassQueriesAndProgramId) {
  const std::vector<RequestCase> cases = {
      {"get.object.class.list fills the count and at most the array's size",
       [](Prog& g) {
         // n receives the server's count 5, though the array has room for 3. A caller must
         // therefore bound its loop by the array's size too.
         const int n = g.lvar("n"), a = g.larr("a", 3);
         g.var(n).var(a).say_call("get.object.class.list", 2).var(n).callp("t.log", 1).show(a);
         // The array is missing from this call, so the result is 0.
         g.var(n).say_call("get.object.class.list", 1);
       },
       R"j({"class": 3, "type": "GetObjectClassList", "process": {P}, "object": 0, "attrs": [["DsNnumObjectClasses", 5], ["DsNobjectClassList", [1, 2, 3, 4, 5]]]})j" "\n",
       {"GetObjectClassList {P} 0"},
       {"1", "5", "[1 2 3]", "0"}},
      {"get.event.class, get.resource.class and a wrong argument count",
       [](Prog& g) {
         // The names come back as texts and need string variables. They are entered in g.vars by
         // hand, as Prog is used here through g.p.
         const int name = g.p.string_var("name", 40), mname = g.p.string_var("mname", 40), mask = g.lvar("mask");
         g.vars.push_back(name);
         g.vars.push_back(mname);
         g.num(4).var(name).var(mname).var(mask).say_call("get.event.class", 4);
         g.var(name).callp("t.log", 1).var(mname).callp("t.log", 1).var(mask).callp("t.log", 1);
         // This call has too few arguments and answers 0. The class name after it comes without a
         // request to the server.
         g.num(4).var(name).say_call("get.resource.class", 2);
         g.say_call("get.class.name$", 0);
       },
       R"j({"class": 3, "type": "GetEventClass", "process": {P}, "object": 4, "attrs": [["DsNeventName", "DsNkeyPress"], ["DsNeventMaskName", "DsNkeyPressMask"], ["DsNeventMask", 1]]})j" "\n",
       {"GetEventClass {P} 4"},
       {"1", "DsNkeyPress", "DsNkeyPressMask", "1", "0", "Kelo.Application"}},
  };
  for (const RequestCase& c : cases) run_case(c);
}

// The list has one entry of each kind: a number, a text, a reference to a variable and an array.
// They are added with callp, so the log holds just the results of create.arglist and
// print.arglist.
TEST(DsObject, PrintArglist) {
  const RequestCase c = {"print.arglist",
                         [](Prog& g) {
                           const int v = g.lvar("v"), a = g.larr("a", 2);
                           g.fill(a, {6, 7});
                           assign(g, v, 9);
                           g.say_call("create.arglist", 0);
                           g.num(1).num(3).num(7).callp("add.arg", 3);
                           g.num(1).num(11).text("abc").callp("add.arg", 3);
                           g.num(1).num(4).var(v).callp("add.ref.arg", 3);
                           g.num(1).num(196).var(a).callp("add.arg", 3);
                           g.num(1).say_call("print.arglist", 1);
                         },
                         "",
                         {},
                         {"1", "1"}};
  // The list is printed to the error output, which run_case returns. No display request is
  // expected.
  const std::string err = run_case(c);
  // Each piece is searched for on its own, so the order of the entries is not checked. The
  // reference must show 9, the value assigned to v.
  for (const char* line : {":Type: 3", ":Long: 7", ":Type: 11", ":String: abc", ":Ref to symbol:", ":Ref long: 9",
                           ":Long array:", ":6", ":7", ":---------------"})
    EXPECT_NE(err.find(line), std::string::npos) << line << " in " << err;
}
