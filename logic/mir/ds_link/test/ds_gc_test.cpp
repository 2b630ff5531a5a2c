// Graphic contexts and font sets: masked value arrays into requests, the
// replies back into the arrays, the create-then-get pair of load.font,
// reply errors, and the fixed answers of list.fonts and get.typeface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/ds_link/test/ds_requests.h"

using namespace dltest;


// Each row holds a name, a function that builds the program, the server's replies, the expected
// requests and the expected log. A say_call logs the call's result and a callp does not, so the
// log column mixes those results with what t.log and show write.
TEST(DsGc, MaskedArraysRepliesAndFixedAnswers) {
  const std::vector<RequestCase> cases = {
      {"create.gc with mask 0x82 sends elements 1 and 7 only",
       [](Prog& g) {
         // Element i holds 10 + i, so the request reveals which elements were picked: 0x82 is bits
         // 1 and 7, giving 11 and 17. The mask itself goes along as 130.
         const int v = g.larr("v", 11);
         g.fill(v, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
         g.num(3).num(0x82).var(v).say_call("create.gc", 3);
       },
       "",
       {"CreateObject {P} 11 DsNobjectType=22 DsNparent=3 DsNgcMask=130 DsNgcForeground=11 DsNgcFontSet=17"},
       {"11"}},
      {"change.gc with 3 elements and all bits sends three",
       [](Prog& g) {
         // The mask 0x7FF covers eleven elements but the array has three. The mask goes out
         // unchanged as 2047, and the array's size limits the values.
         const int v = g.larr("v", 3);
         g.fill(v, {1, 2, 3});
         g.num(40).num(0x7FF).var(v).callp("change.gc", 3);
       },
       "",
       {"ChangeObject {P} 40 DsNgcMask=2047 DsNgcFunction=1 DsNgcForeground=2 DsNgcBackground=3"},
       {}},
      {"get.gc: absent attributes are 0, present ones add their bit",
       [](Prog& g) {
         // The reply's own mask 64 is kept and each attribute that arrives adds the bit of its
         // element: 64 + 1 + 2 + 1024 = 1091. Bit 64 belongs to element 6, which stays 0 because
         // the reply brings no value for it.
         const int v = g.larr("v", 11), m = g.lvar("m");
         g.num(40).var(m).var(v).say_call("get.gc", 3).var(m).callp("t.log", 1).show(v);
       },
       R"j({"class": 3, "type": "GetObject", "process": {P}, "object": 40, "attrs": [["DsNgcMask", 64], ["DsNgcFunction", 6], ["DsNgcForeground", 7], ["DsNgcJoinStyle", 9]]})j" "\n",
       {"GetObject {P} 40 DsNgcFunction=0 DsNgcForeground=0 DsNgcBackground=0 DsNgcFillColor=0 DsNgcLineWidth=0 "
        "DsNgcLineStyle=0 DsNgcFillStyle=0 DsNgcFontSet=0 DsNgcTextStyle=0 DsNgcCapStyle=0 DsNgcJoinStyle=0"},
       {"1", std::to_string(64 | 1 | 2 | 0x400), "[6 7 0 0 0 0 0 0 0 0 9]"}},
      {"text.extends after a reply error gives 0 and sends once",
       [](Prog& g) {
         // A reply of class 5 is an error, one of class 3 carries values. The single expected
         // request shows that the call is not repeated after the error.
         const int wd = g.lvar("wd"), ht = g.lvar("ht");
         g.num(0).num(50).text("Hello").var(wd).var(ht).say_call("text.extends", 5);
       },
       R"({"class": 5, "type": "QueryObject", "process": {P}, "object": 50})" "\n",
       {"QueryObject {P} 50 DsNstring=Hello"},
       {"0"}},
      {"text.extends sets width and height",
       [](Prog& g) {
         const int wd = g.lvar("wd"), ht = g.lvar("ht");
         g.num(0).num(50).text("Hello").var(wd).var(ht).say_call("text.extends", 5);
         g.var(wd).callp("t.log", 1).var(ht).callp("t.log", 1);
       },
       R"j({"class": 3, "type": "QueryObject", "process": {P}, "object": 50, "attrs": [["DsNwidth", 33], ["DsNheight", 12]]})j" "\n",
       {"QueryObject {P} 50 DsNstring=Hello"},
       {"1", "33", "12"}},
      {"load.font creates, asks at once, and takes the reply's object",
       [](Prog& g) {
         const int v = g.larr("v", 9), out = g.larr("out", 9);
         // Element 0 has no attribute of its own: its 1 is not sent although bit 0 is set, and it
         // comes back as 0. The spacing of 0 is sent, because the mask decides and not the value.
         g.fill(v, {1, 700, 2, 14, 10, 0, 8, 11, 9});
         g.num(3).num(0x1FF).var(v).var(out).say_call("load.font", 4).show(out);
       },
       R"j({"class": 3, "type": "GetObject", "process": {P}, "object": 11, "attrs": [["DsNfsWeight", 700], ["DsNfsHeight", 14], ["DsNfsMaWidth", 9]]})j" "\n",
       {"CreateObject {P} 11 DsNobjectType=28 DsNparent=3 DsNfsWeight=700 DsNfsSlant=2 DsNfsHeight=14 DsNfsPoints=10 "
        "DsNfsSpacing=0 DsNfsWidth=8 DsNfsBaseline=11 DsNfsMaWidth=9",
        "GetObject {P} 11 DsNobjectType=28 DsNfsWeight=0 DsNfsSlant=0 DsNfsHeight=0 DsNfsPoints=0 DsNfsSpacing=0 "
        "DsNfsWidth=0 DsNfsBaseline=0 DsNfsMaWidth=0"},
       {"11", "[0 700 0 14 0 0 0 0 9]"}},
      {"load.font on a reply error gives 0",
       [](Prog& g) {
         // With mask 0 the create request carries no font attributes, but the get request still
         // asks for all eight. The error arrives after both have gone out.
         const int v = g.larr("v", 9), out = g.larr("out", 2);
         g.num(3).num(0).var(v).var(out).say_call("load.font", 4);
       },
       R"({"class": 5, "type": "GetObject", "process": {P}, "object": 11})" "\n",
       {"CreateObject {P} 11 DsNobjectType=28 DsNparent=3",
        "GetObject {P} 11 DsNobjectType=28 DsNfsWeight=0 DsNfsSlant=0 DsNfsHeight=0 DsNfsPoints=0 DsNfsSpacing=0 "
        "DsNfsWidth=0 DsNfsBaseline=0 DsNfsMaWidth=0"},
       {"0"}},
      {"list.fonts and get.typeface answer without a request",
       [](Prog& g) {
         const int a = g.lvar("a"), b = g.lvar("b"), t = g.lvar("t"), n = g.lvar("n");
         g.var(a).var(b).var(t).var(n).say_call("list.fonts", 4).var(n).callp("t.log", 1);
         g.num(1).num(2).var(t).var(n).say_call("get.typeface", 4);
       },
       "",
       {},
       {"-1", "0", "0"}},
  };
  // New ids start at 11 again in each row, so rows can be added or moved without renumbering the
  // others.
  for (const RequestCase& c : cases) run_case(c);
}
