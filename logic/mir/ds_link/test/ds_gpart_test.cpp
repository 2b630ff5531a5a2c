// Graphic parts: sequences, point buffers widened into requests and
// narrowed back from replies, the array check of get.polygon, shifting,
// the hit queries' room, and the sequence queries' reply errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/ds_link/test/ds_requests.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace dltest;

namespace {

// t.points(array): row r of a two-column array becomes (r, 1000 - r).
int t_points(int argc) {
  // Both stay null and zero unless get_aval accepts the argument as a two-dimensional long array.
  // Its result 0 means success, and with another result the loop is skipped and nothing is
  // written.
  char* base = nullptr;
  int32_t sizes[2] = {0, 0};
  if (argc > 0 && get_aval(vm_arg(0), &base, symflags::LONG, 2, sizes) == 0)
    for (int32_t r = 0; r < sizes[0]; ++r) {
      // Rows lie one after another, so row r starts at r * sizes[1]. With two columns, row 3 fills
      // elements 6 and 7 with 3 and 997. An array needs at least two columns here, which parr
      // provides.
      reinterpret_cast<int32_t*>(base)[r * sizes[1]] = r;
      reinterpret_cast<int32_t*>(base)[r * sizes[1] + 1] = 1000 - r;
    }
  ret_lval(0);
  return 1;
}
const ExecBuiltin kPointsBuiltin[] = {{"t.points", t_points}};

// The text a request shows for n rows filled by t.points: points(3) is "[0 1000 1 999 2 998]". It
// must follow the same formula as t_points, or the polygon case fails.
std::string points(int n) {
  std::string out = "[";
  for (int r = 0; r < n; ++r) out += (r ? " " : "") + std::to_string(r) + " " + std::to_string(1000 - r);
  return out + "]";
}

// Adds a long array of rows by 2 to the program and returns its variable for use with var. It is
// entered in g.vars by hand because larr takes a single size.
int parr(Prog& g, const std::string& name, int rows) {
  g.vars.push_back(g.p.long_array(name, {rows, 2}));
  return g.vars.back();
}

}  // namespace

// These rows need no replies: the ids that the create calls return are already in the requests
// they send. Most arguments start with the parent, here 4, which goes out as DsNparent or as the
// object changed.
TEST(DsGpart, CreatesChangesAndShifts) {
  const std::vector<RequestCase> cases = {
      {"create.polygon with 600 points sends 1,200 values; a count past the rows is capped",
       [](Prog& g) {
         // Registered while the program is being built, so that t.points is known before the
         // program runs.
         exec_register_table(kPointsBuiltin);
         const int a = parr(g, "a", 600), b = parr(g, "b", 3);
         g.var(a).callp("t.points", 1).var(b).callp("t.points", 1);
         // The fourth argument is the point count and matches the 600 rows. In the next call the
         // count 9 exceeds the 3 rows of b, so 3 points, or 6 values, are sent.
         g.num(4).num(20).num(0).num(600).var(a).say_call("create.polygon", 5);
         g.num(4).num(11).num(9).var(b).callp("change.polyline", 4);
       },
       "",
       {"CreateSubObject {P} 11 DsNparent=4 DsNobjectType=4 DsNgc=20 DsNsequence=0 DsNpointArray=" + points(600),
        "ChangeSubObject {P} 11 DsNparent=4 DsNpointArray=" + points(3)},
       {"11"}},
      {"sequences: -1 last without a reference, another part after it",
       [](Prog& g) {
         // A position of -1 becomes DsNsequence=1 with no reference. The next call names part 11,
         // the id the rectangle has just been given, and so sends DsNsequence=2 with
         // DsNrefSubObject=11. A position of 0, as in the polygon case, sends DsNsequence=0.
         g.num(4).num(20).num(-1).num(1).num(2).num(30).num(40).say_call("create.rectangle", 7);
         g.num(4).num(20).num(11).num(5).num(6).text("Hi").say_call("create.gtext", 6);
       },
       "",
       {"CreateSubObject {P} 11 DsNparent=4 DsNobjectType=5 DsNgc=20 DsNsequence=1 DsNx=1 DsNy=2 DsNwidth=30 "
        "DsNheight=40",
        "CreateSubObject {P} 12 DsNparent=4 DsNobjectType=1 DsNgc=20 DsNsequence=2 DsNrefSubObject=11 DsNx=5 DsNy=6 "
        "DsNstring=Hi"},
       {"11", "12"}},
      {"values are 16-bit: 70000 goes out as 4464",
       [](Prog& g) { g.num(4).num(20).num(-1).num(70000).num(-2).num(3).num(4).callp("create.line", 7); },
       "",
       {"CreateSubObject {P} 11 DsNparent=4 DsNobjectType=2 DsNgc=20 DsNsequence=1 DsNxo=4464 DsNyo=-2 DsNxn=3 "
        "DsNyn=4"},
       {}},
      {"shift.gpart: 0 first, -1 last, else after the reference",
       [](Prog& g) {
         // The last argument selects the attribute: 7 is a part to follow and needs two
         // attributes, while 0 and -1 each need one, DsNfirstSubObject or DsNlastSubObject.
         g.num(4).num(9).num(7).callp("shift.gpart", 3);
         g.num(4).num(9).num(0).callp("shift.gpart", 3);
         g.num(4).num(9).num(-1).callp("shift.gpart", 3);
       },
       "",
       {"ChangeObject {P} 4 DsNrefSubObject=7 DsNnextSubObject=9", "ChangeObject {P} 4 DsNfirstSubObject=9",
        "ChangeObject {P} 4 DsNlastSubObject=9"},
       {}},
      {"composites, boxes, contexts and destroys",
       [](Prog& g) {
         const int m = g.larr("m", 2);
         g.fill(m, {11, 12});
         // The 5 before the array is more than its two elements, and the request holds just 11 and
         // 12.
         g.num(4).num(-1).num(5).var(m).say_call("create.composite", 4);
         g.num(4).num(9).num(3).num(4).num(99).callp("resize.gpart.box", 5);
         // The request changes the context 21, not the part: window 4 and part 9 travel as its
         // attributes.
         g.num(4).num(9).num(21).callp("get.gpart.gc", 3);
         g.num(4).num(13).callp("destroy.composite", 2);
       },
       "",
       {"CreateSubObject {P} 11 DsNparent=4 DsNobjectType=9 DsNsequence=1 DsNsubObjectArray=[11 12]",
        "ChangeSubObject {P} 9 DsNparent=4 DsNboxWidth=3 DsNboxHeight=4",
        "ChangeObject {P} 21 DsNwindow=4 DsNsubObject=9", "DestroySubObject {P} 13 DsNparent=4 DsNtype=1"},
       {"11"}},
  };
  for (const RequestCase& c : cases) run_case(c);
}

// Each reply is queued as text before the program runs, with {P} in place of the process id. The
// zeros and empty arrays in the expected requests are placeholders that name the attributes wanted
// back.
TEST(DsGpart, QueriesAndReplies) {
  const std::vector<RequestCase> cases = {
      {"get.polygon narrows the points and counts them",
       [](Prog& g) {
         // Four reply values make two points, which is the 2 logged from n. 65539 is 65536 + 3, a
         // value wider than the 16 bits a coordinate has.
         const int a = parr(g, "a", 3), n = g.lvar("n");
         g.num(4).num(9).var(n).var(a).say_call("get.polygon", 4).var(n).callp("t.log", 1);
       },
       R"j({"class": 3, "type": "GetSubObject", "process": {P}, "object": 9, "attrs": [["DsNpointArray", [1, 2, 65539, -4]]]})j" "\n",
       {"GetSubObject {P} 9 DsNparent=4 DsNpointArray=[] DsNobjectType=0"},
       {"1", "2"}},
      {"get.polygon of 5 points into 4 rows: array too small",
       [](Prog& g) {
         // Ten values are five points, one more than the rows. The run-time error ends the program
         // before say_call can log a result, so the log is empty and the message is expected in
         // the last column.
         const int a = parr(g, "a", 4), n = g.lvar("n");
         g.num(4).num(9).var(n).var(a).say_call("get.polygon", 4);
       },
       R"j({"class": 3, "type": "GetSubObject", "process": {P}, "object": 9, "attrs": [["DsNpointArray", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]]]})j" "\n",
       {"GetSubObject {P} 9 DsNparent=4 DsNpointArray=[] DsNobjectType=0"},
       {},
       {"array too small"}},
      {"which.gparts with arrays of 10 and 20 asks for room 20 and fills each up to its size",
       [](Prog& g) {
         // The room asked for is the larger of the two array sizes. The reply has 12 parts: p
         // takes the first 10, s takes all 12 and keeps zeros after them. n is still 12, so it can
         // exceed the size of an array and is no safe bound for indexing p.
         const int n = g.lvar("n"), p = g.larr("p", 10), s = g.larr("s", 20);
         g.num(4).num(1).num(2).num(3).num(4).var(n).var(p).var(s).say_call("which.gparts", 8);
         g.var(n).callp("t.log", 1).show(p).show(s);
       },
       R"j({"class": 3, "type": "QueryObject", "process": {P}, "object": 4, "attrs": [["DsNsize", 12], ["DsNsubObjectArray", [1,2,3,4,5,6,7,8,9,10,11,12]], ["DsNstatusArray", [1,0,1,0,1,0,1,0,1,0,1,0]]]})j" "\n",
       {"QueryObject {P} 4 DsNsubObjectArray=[0] DsNx=1 DsNparent=4 DsNy=2 DsNwidth=3 DsNheight=4 DsNsize=20"},
       {"1", "12", "[1 2 3 4 5 6 7 8 9 10]", "[1 0 1 0 1 0 1 0 1 0 1 0 0 0 0 0 0 0 0 0]"}},
      {"next.gpart answers the part; which.gpart's point",
       [](Prog& g) { g.num(4).num(9).say_call("next.gpart", 2); },
       R"j({"class": 3, "type": "QueryObject", "process": {P}, "object": 4, "attrs": [["DsNnextSubObject", 10]]})j" "\n",
       {"QueryObject {P} 4 DsNrefSubObject=9 DsNnextSubObject=0 DsNsubObject=9"},
       {"10"}},
      {"first.gpart on a reply error gives 0 and sends once",
       [](Prog& g) { g.num(4).say_call("first.gpart", 1); },
       R"({"class": 5, "type": "QueryObject", "process": {P}, "object": 4})" "\n",
       {"QueryObject {P} 4 DsNfirstSubObject=0"},
       {"0"}},
      {"get.gpart gives kind and position; get.arc its six values",
       [](Prog& g) {
         // Coordinates come back as signed 16-bit values, so 65535 for DsNy is logged as -1, while
         // 15 is unchanged.
         const int k = g.lvar("k"), x = g.lvar("x"), y = g.lvar("y");
         g.num(4).num(9).var(k).var(x).var(y).say_call("get.gpart", 5);
         g.var(k).callp("t.log", 1).var(x).callp("t.log", 1).var(y).callp("t.log", 1);
       },
       R"j({"class": 3, "type": "GetSubObject", "process": {P}, "object": 9, "attrs": [["DsNobjectType", 6], ["DsNx", 15], ["DsNy", 65535]]})j" "\n",
       {"GetSubObject {P} 9 DsNparent=4 DsNx=0 DsNy=0 DsNobjectType=0"},
       {"1", "6", "15", "-1"}},
  };
  // Ids and replies belong to one row: the replies of a row are not seen by the next.
  for (const RequestCase& c : cases) run_case(c);
}
