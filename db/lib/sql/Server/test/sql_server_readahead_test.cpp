// Rows read ahead between requests: every script of requests gives the
// same replies, packet by packet, with the agent reading ahead after each
// reply as without it; the values that repeat (codes 3) across the point
// where a short Fetch cuts the rows read ahead decode as before.
#include "db/lib/sql/Server/test/sql_agent_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A fetch failing with "HY000" 215 when it would give row failAt (0-based)
// of an execution; -1 never.
class FailingFetch : public MemFetch {
 public:
  FailingFetch(std::shared_ptr<Table> table, int failAt) : MemFetch(std::move(table)), _failAt(failAt) {}

 protected:
  void DoExec() override {
    _served = 0;
    MemFetch::DoExec();
  }
  int DoFetch() override {
    if (_served == _failAt) throw SQLException("HY000", 215, SQLString("row failed"));
    const int r = MemFetch::DoFetch();
    if (r) ++_served;
    return r;
  }

 private:
  int _failAt;
  int _served = 0;
};

class AheadLeaves : public Leaves {
 public:
  int failAt = -1;
  std::unique_ptr<SQLRSFetch> MakeFetch(const char* name, int, const SQLIndexHints*) override {
    auto it = tables.find(name);
    if (it == tables.end()) throw SQLExKDBError(513);
    return std::make_unique<FailingFetch>(it->second, failAt);
  }
};

// 30 rows whose values repeat over several rows: an integer key, a group
// number, a text longer than 16 bytes and one of 8, a real and a column
// null in every fifth row.
std::shared_ptr<Table> RepeatingRows() {
  auto t = std::make_shared<Table>("tab1", std::vector<Column>{{"k", SQL_INTEGER},
                                                               {"g", SQL_INTEGER},
                                                               {"l", SQL_STRING, 40},
                                                               {"s", SQL_STRING, 8},
                                                               {"r", SQL_REAL},
                                                               {"n", SQL_INTEGER}});
  for (int i = 0; i < 30; ++i)
    t->rows.push_back({Int(i), Int(i / 4), Str("a text past sixteen bytes " + std::to_string(i / 3)),
                       Str(i / 2 % 2 ? "odd" : "even"), Real(i / 6 + 0.5), i % 5 ? Int(i / 5) : Null()});
  return t;
}

constexpr int kColumns = 6;

// One agent running a script: "O<id>" prepares, attaches and executes,
// "F<id>:<n>" fetches n rows, "B<id>" breaks, "C<id>" closes, "A<id>"
// attaches, "E<id>" executes, "M<id>:<n>" sets a row limit, "D<id>"
// destroys; several separated by '+' go in one request.
class ScriptAgent {
 public:
  ScriptAgent(std::shared_ptr<Table> table, int failAt, bool ahead) : _ahead(ahead) {
    leaves.tables["tab1    "] = std::move(table);
    leaves.failAt = failAt;
    agent.SetLeaves(&leaves);
    if (ahead) agent.SetReadAhead(true);
  }
  // The replies of a step, one text per packet; with read-ahead, the rows
  // then read ahead are counted.
  std::vector<std::string> Step(const std::string& step) {
    Request r;
    std::stringstream parts(step);
    std::string op;
    while (std::getline(parts, op, '+')) {
      const int32_t id = std::stoi(op.substr(1));
      const size_t colon = op.find(':');
      const int32_t n = colon == std::string::npos ? 0 : std::stoi(op.substr(colon + 1));
      switch (op[0]) {
        case 'O': r.Prepare(id).Int(id, SQLNWTPacketAttach, 7).Stmt(id, SQLNWTPacketExec); break;
        case 'F': r.Int(id, SQLNWTPacketFetch, n); break;
        case 'B': r.Stmt(id, SQLNWTPacketBreak); break;
        case 'C': r.Stmt(id, SQLNWTPacketClose); break;
        case 'A': r.Int(id, SQLNWTPacketAttach, 7); break;
        case 'E': r.Stmt(id, SQLNWTPacketExec); break;
        case 'M': r.Int(id, SQLNWTPacketSetMaxRows, n); break;
        case 'T': r.Int(id, SQLNWTPacketSetTimeOut, n); break;
        case 'D': r.Stmt(id, SQLNWTPacketDestroy); break;
        default: ADD_FAILURE() << "unknown step " << op;
      }
    }
    const char* bytes;
    int32_t length;
    r.s.GetString(&bytes, &length);
    const char* reply;
    int32_t n;
    EXPECT_EQ(agent.HandleRequest(bytes, length, &reply, &n), 0);
    std::vector<std::string> texts = Decode(reply, n, kColumns);
    if (_ahead) {
      agent.ReadAhead();
      for (int32_t id = 1; id <= 2; ++id) readAhead += agent.RowsReadAhead(id);
    }
    return texts;
  }

  AheadLeaves leaves;
  SQLNetAgentServer agent;
  int readAhead = 0;  // rows found read ahead after the steps

 private:
  bool _ahead;
};

struct Script {
  const char* name;
  int failAt;
  std::vector<std::string> steps;
  bool readsAhead;  // whether rows are read ahead at some step
};

TEST(AgentReadAhead, ScriptsGiveTheSameReplies) {
  const Script scripts[] = {
      // The end inside a packet read ahead (30 = 4 x 7 + 2), then asked again.
      {"end inside", -1, {"O1", "F1:7", "F1:7", "F1:7", "F1:7", "F1:7", "F1:7"}, true},
      // The end right after a packet: the rows read ahead are none, then the end.
      {"end at a boundary", -1, {"O1", "F1:5", "F1:5", "F1:5", "F1:5", "F1:5", "F1:5", "F1:5", "F1:5"}, true},
      // A Fetch asking exactly the rows left: the end comes with the next.
      {"exactly the rest", -1, {"O1", "F1:8", "F1:8", "F1:8", "F1:6", "F1:6"}, true},
      // Fewer rows than were read ahead, then more: values repeated across
      // every cut, a null column, the long text.
      {"sizes vary", -1, {"O1", "F1:7", "F1:3", "F1:1", "F1:2", "F1:0", "F1:9", "F1:4", "F1:2", "F1:1", "F1:20"}, true},
      // One row a Fetch: each cut leaves all but one row.
      {"one a time", -1, {"O1", "F1:6", "F1:1", "F1:1", "F1:1", "F1:1", "F1:1", "F1:1", "F1:30"}, true},
      // An error inside the packet read ahead: the rows before it go with
      // a Fetch only when it asks no further.
      {"error inside, asked past it", 12, {"O1", "F1:5", "F1:5", "F1:5", "F1:5"}, true},
      {"error inside, asked up to it", 12, {"O1", "F1:5", "F1:5", "F1:2", "F1:1", "F1:5"}, true},
      {"error at a boundary", 10, {"O1", "F1:5", "F1:5", "F1:5", "F1:5"}, true},
      // Fetches go on after the error held was answered, and a Fetch of no
      // rows between packets takes none of the rows held.
      {"error, then fetched on", 12, {"O1", "F1:5", "F1:5", "F1:5", "F1:5", "F1:30"}, true},
      {"no rows asked between", -1, {"O1", "F1:5", "F1:0", "F1:5", "F1:0", "F1:30"}, true},
      // A break, close or new execution between Fetches drops the rows read ahead.
      {"break and again", -1, {"O1", "F1:4", "F1:4", "B1+E1", "F1:4", "F1:4"}, true},
      {"break, close, attach", -1, {"O1", "F1:4", "F1:4", "B1+C1", "A1+E1", "F1:8", "F1:4"}, true},
      {"fetch and break in one request", -1, {"O1", "F1:4", "F1:4+B1", "E1", "F1:4"}, true},
      {"destroy", -1, {"O1", "F1:4", "F1:4", "D1", "F1:4", "O1", "F1:4"}, true},
      // Two cursors read in turn, and both in one request.
      {"two cursors", -1, {"O1", "O2", "F1:6", "F2:4", "F1:6", "F2:4", "F1:3+F2:3", "F2:30", "F1:30"}, true},
      // A row limit: never read ahead.
      {"row limit", -1, {"O1+M1:12", "F1:5", "F1:5", "F1:5"}, false},
      // A row limit given while rows are held: those past it are dropped,
      // the end comes where the limit puts it.
      {"limit inside the rows held", -1, {"O1", "F1:5", "M1:7", "F1:5", "F1:5"}, true},
      {"limit at the end of the rows held", -1, {"O1", "F1:5", "M1:10", "F1:5", "F1:5"}, true},
      {"limit before the rows held", -1, {"O1", "F1:5", "M1:3", "F1:5", "F1:5"}, true},
      {"limit past the rows held", -1, {"O1", "F1:5", "M1:12", "F1:5", "F1:5", "F1:5"}, true},
      {"limit after a cut", -1, {"O1", "F1:6", "F1:2", "M1:10", "F1:5", "F1:5"}, true},
      {"cut after a limit", -1, {"O1", "F1:5", "M1:9", "F1:2", "F1:1", "F1:5"}, true},
      {"limit with the fetch", -1, {"O1", "F1:5+M1:7", "F1:5", "F1:5"}, false},
      // A limit that ends the set on the fetch that failed while reading
      // ahead, and one after it.
      {"limit at the error held", 10, {"O1", "F1:6", "M1:10", "F1:6", "F1:6"}, true},
      {"limit past the error held", 8, {"O1", "F1:6", "M1:10", "F1:6", "F1:6"}, true},
      // A time-out far ahead given while rows are held leaves them.
      {"time-out while held", -1, {"O1", "F1:5", "T1:3600", "F1:5", "F1:5"}, true},
      // One already past fails the Fetch as the tree's fetch would; the
      // rows come after the time-out is cleared.
      {"time-out passed while held", -1, {"O1", "F1:5", "T1:-5", "F1:0", "F1:5", "F1:5", "T1:0", "F1:5", "F1:5"}, true},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    ScriptAgent live(RepeatingRows(), s.failAt, false);
    ScriptAgent ahead(RepeatingRows(), s.failAt, true);
    for (size_t i = 0; i < s.steps.size(); ++i) {
      SCOPED_TRACE(s.steps[i]);
      EXPECT_EQ(ahead.Step(s.steps[i]), live.Step(s.steps[i]));
    }
    EXPECT_EQ(ahead.readAhead > 0, s.readsAhead);
  }
}

// The rows themselves, so that the scripts above cannot agree on a wrong
// reply: one cut and a row limit against the table's rows.
TEST(AgentReadAhead, ACutKeepsTheRowsAndTheirRepeatedValues) {
  ScriptAgent ahead(RepeatingRows(), -1, true);
  ahead.Step("O1");
  ahead.Step("F1:4");
  ASSERT_EQ(ahead.agent.RowsReadAhead(1), 4);
  EXPECT_EQ(ahead.Step("F1:1"), (Texts{"ResultSet 1 1 (4,1,'a text past sixteen bytes 1','even',0.500000,0)"}));
  // Row 5 repeats the group, the long text, the real and the text of row
  // 4: they are sent as values, the first row of this Fetch.
  EXPECT_EQ(ahead.Step("F1:2"), (Texts{"ResultSet 1 2 (5,1,'a text past sixteen bytes 1','even',0.500000,NULL) "
                                       "(6,1,'a text past sixteen bytes 2','odd',1.500000,1)"}));
}

// A row limit of 7 given after a packet of 5, with 5 more rows held: the
// next Fetch gets rows 5 and 6 and the end of set.
TEST(AgentReadAhead, ALimitCutsTheRowsHeld) {
  ScriptAgent ahead(RepeatingRows(), -1, true);
  ahead.Step("O1");
  ahead.Step("F1:5");
  ASSERT_EQ(ahead.agent.RowsReadAhead(1), 5);
  ahead.Step("M1:7");
  EXPECT_EQ(ahead.agent.RowsReadAhead(1), 2);
  EXPECT_EQ(ahead.Step("F1:5"), (Texts{"ResultSet 1 2 (5,1,'a text past sixteen bytes 1','even',0.500000,NULL) "
                                       "(6,1,'a text past sixteen bytes 2','odd',1.500000,1)",
                                       "EndOfSet 1"}));
}

// An agent left at its default, and one switched off again, read no row
// ahead when asked to.
TEST(AgentReadAhead, OffReadsNothingAhead) {
  for (const bool switchedOff : {false, true}) {
    SCOPED_TRACE(switchedOff ? "switched off" : "default");
    ScriptAgent plain(RepeatingRows(), -1, switchedOff);
    if (switchedOff) plain.agent.SetReadAhead(false);
    plain.Step("O1");
    plain.Step("F1:4");
    plain.agent.ReadAhead();
    EXPECT_EQ(plain.agent.RowsReadAhead(1), 0);
    EXPECT_EQ(plain.Step("F1:2"), (Texts{"ResultSet 1 2 (4,1,'a text past sixteen bytes 1','even',0.500000,0) "
                                         "(5,1,'a text past sixteen bytes 1','even',0.500000,NULL)"}));
  }
}

}  // namespace
