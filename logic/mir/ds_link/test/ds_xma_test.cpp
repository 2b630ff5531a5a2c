// The object bridge: type-36 events read from the display are answered by
// XmaReply requests, with errors while no bridge is registered and through
// the registered operations otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/ds_link/ds_xma.h"
#include "logic/mir/ds_link/test/ds_requests.h"
#include "logic/mir/ds_link/test/ds_world.h"

using namespace dltest;

namespace {

// Checks the path from a type-36 display event through the bridge functions to the XmaReply
// request. The b_ functions below stand in for a real bridge: they append their arguments as text
// to this shared list, and b_get also sends a result back. run_requests feeds such events to a
// waiting process in a fresh World and returns the raw display output, from which the tests pick
// the replies. Because the list and the registered bridge outlive a World, the second test clears
// the one and resets the other itself.
std::vector<std::string> calls;

void b_open(int32_t c) { calls.push_back("open " + std::to_string(c)); }
void b_create(int32_t t, int32_t o, int32_t c, const char* s) {
  calls.push_back("create " + std::to_string(t) + " " + std::to_string(o) + " " + std::to_string(c) + " " + s);
}
void b_get(int32_t t, int32_t o, int32_t c) {
  calls.push_back("get " + std::to_string(t) + " " + std::to_string(o) + " " + std::to_string(c));
  // Answers from inside the callback. The three bytes of "ref" come back in the reply as
  // hex:726566.
  DsXMASendGetObjectRefResult(t, o, c, "ref", 3);
}
// No data length is passed for this kind, so two bytes are read and the test data must hold at
// least that many. A null string is logged as "-".
void b_bind(int32_t t, int32_t o, int32_t c, const char* s, const void* d) {
  calls.push_back("bind " + std::to_string(t) + " " + std::to_string(o) + " " + std::to_string(c) + " " +
                  (s ? s : "-") + " " + std::string(static_cast<const char*>(d), 2));
}
// Here the length comes along, so exactly n bytes are logged.
void b_invoke(int32_t t, int32_t o, int32_t c, const char* s, const void* d, int32_t n) {
  calls.push_back("invoke " + std::to_string(t) + " " + std::to_string(o) + " " + std::to_string(c) + " " + s + " " +
                  std::string(static_cast<const char*>(d), static_cast<size_t>(n)));
}
void b_release(int32_t t, int32_t o, int32_t c) {
  calls.push_back("release " + std::to_string(t) + " " + std::to_string(o) + " " + std::to_string(c));
}
void b_close(int32_t t, int32_t c) { calls.push_back("close " + std::to_string(t) + " " + std::to_string(c)); }

// Runs one waiting process, feeding the requests (attribute lists, JSON)
// as type-36 events of object 5 for its group, then the key that ends it.
std::string run_requests(const std::vector<std::string>& attrs) {
  // A new World for each call, so the returned output holds nothing from an earlier run.
  World w;
  Prog g;
  const int ev = g.larr("ev", 3);
  g.var(ev).callp("next.event", 1);
  EXPECT_TRUE(w.add("oxma", g.done()));
  const int32_t pid = w.start("oxma");
  // The events are addressed to the process group, which is known only once the process has been
  // started.
  const std::string group = std::to_string(w.group(pid));
  std::string lines;
  for (const std::string& a : attrs)
    lines += R"({"class": 10, "type": 36, "target": )" + group + R"(, "object": 5, "attrs": )" + a + "}\n";
  // The program takes a single event. The requests before it are handled while next.event waits,
  // and this key press is what lets the call return and the process end.
  lines += R"({"class": 4, "type": "DsNkeyPress", "target": )" + group + R"(, "values": [1, 2, 3]})" "\n";
  w.feed(lines);
  w.run();
  return w.sent();
}

// The order matters: the tests index the replies by it, and entry 4, the invoke, is used alone
// later. That entry carries no DsNmode. The hex data 7a7a is "zz" and 616263 is "abc". Mode 9
// matches no kind.
const std::vector<std::string> kAllKinds = {
    R"([["DsNmode", 0], ["DsNcontext", 4]])",
    R"([["DsNmode", 1], ["DsNcontext", 4], ["DsNstring", "Excel.Sheet"]])",
    R"([["DsNmode", 2], ["DsNcontext", 4]])",
    R"([["DsNmode", 3], ["DsNcontext", 4], ["DsNstring", "id"], ["DsNdata", {"hex": "7a7a"}]])",
    R"([["DsNcontext", 4], ["DsNstring", "Calc"], ["DsNdata", {"hex": "616263"}]])",
    R"([["DsNmode", 5], ["DsNcontext", 4]])",
    R"([["DsNmode", 6], ["DsNcontext", 4]])",
    R"([["DsNmode", 9]])",
};

}  // namespace

// Without a bridge: each kind's error code, DsNmode left out for invoke,
// object 0 for open and close; an open with context 0 carries no context.
TEST(DsXma, WithoutABridgeEveryRequestIsAnError) {
  std::vector<std::string> kinds = kAllKinds;
  kinds.push_back(R"([["DsNmode", 0]])");
  const std::string g = "DsNstring=DS Bridge is not running";
  const std::vector<std::string> replies = requests_of(run_requests(kinds), "XmaReply");
  // Nine requests go in and eight replies come out, because mode 9 gets none.
  ASSERT_EQ(replies.size(), 8u) << ::testing::PrintToString(replies);
  // Compared as a whole, since target and object are both 0 here. The replies that follow are
  // searched from the object number on, which leaves their target unchecked.
  EXPECT_EQ(replies[0], "XmaReply 0 0 DsNcontext=4 DsNmode=0 DsNerror=1 " + g);
  EXPECT_NE(replies[1].find(" 5 DsNcontext=4 DsNmode=1 DsNerror=1 " + g), std::string::npos) << replies[1];
  EXPECT_NE(replies[2].find(" 5 DsNcontext=4 DsNmode=2 DsNerror=1 " + g), std::string::npos) << replies[2];
  EXPECT_NE(replies[3].find(" 5 DsNcontext=4 DsNmode=3 DsNerror=2 " + g), std::string::npos) << replies[3];
  EXPECT_NE(replies[4].find(" 5 DsNcontext=4 DsNerror=2 " + g), std::string::npos) << replies[4];
  EXPECT_NE(replies[5].find(" 5 DsNcontext=4 DsNmode=5 DsNerror=3 " + g), std::string::npos) << replies[5];
  EXPECT_NE(replies[6].find(" 0 DsNcontext=4 DsNmode=6 DsNerror=3 " + g), std::string::npos) << replies[6];
  // kind 9 does nothing; the open without a context:
  EXPECT_EQ(replies[7], "XmaReply 0 0 DsNmode=0 DsNerror=1 " + g);
}

// A registered bridge gets each kind's arguments; after the reset the
// requests are errors again.
TEST(DsXma, ARegisteredBridgeGetsTheArgumentsUntilTheReset) {
  const DsXmaBridge bridge{b_open, b_create, b_get, b_bind, b_invoke, b_release, b_close};
  // The list is shared by the whole test program, so leftovers would spoil the count below.
  calls.clear();
  SetDsXMABridgeFunctionVector(&bridge);
  const std::vector<std::string> replies = requests_of(run_requests(kAllKinds), "XmaReply");
  // Eight requests make seven calls, as mode 9 reaches no function. The assertion also guards the
  // access to calls[1] below.
  ASSERT_EQ(calls.size(), 7u) << ::testing::PrintToString(calls);
  // "create " is 7 characters long, so the target runs from position 7 to the next space: in
  // "create 12 5 4 Excel.Sheet" that space is at 9, which gives "12".
  const std::string target = calls[1].substr(7, calls[1].find(' ', 7) - 7);
  EXPECT_EQ(calls, (std::vector<std::string>{"open 4", "create " + target + " 5 4 Excel.Sheet",
                                             "get " + target + " 5 4", "bind " + target + " 5 4 id zz",
                                             "invoke " + target + " 5 4 Calc abc", "release " + target + " 5 4",
                                             "close " + target + " 4"}));
  // Only b_get sends a result, so the other six calls leave no reply.
  EXPECT_EQ(replies, (std::vector<std::string>{"XmaReply " + target + " 5 DsNcontext=4 DsNmode=2 DsNdata=hex:726566"}));
  // The registration does not end with the World, so without the reset the next run would still
  // reach these functions.
  ResetDsXMABridgeFunctionVector();
  calls.clear();
  const std::vector<std::string> again = requests_of(run_requests({kAllKinds[4]}), "XmaReply");
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find("DsNerror=2 DsNstring=DS Bridge is not running"), std::string::npos) << again[0];
}
