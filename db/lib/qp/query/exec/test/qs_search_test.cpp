// Search operations over memdbms rows, as one table of cases: the bounds a
// condition list gives (which wins, which conflict, which are inclusive),
// the reads they make (memdbms journal), the key of the first read, and
// the rows delivered.
#include <functional>

#include "db/lib/qp/query/exec/test/qs_fixture.h"

namespace qs_search_test {

namespace {

using qstest::Builder;
using qstest::QsTest;

// Writes two lowercase digits a byte, high half first, so that keys compare as plain text: byte
// 200 is 12 * 16 + 8 and gives "c8". The unsigned element type keeps the shift inside the 16
// digits for bytes of 128 and more.
std::string hex(const unsigned char* p, int n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// tabs: a, b long; s text(6); y byte; u long. Index 1 (u) unique, 2 (a, b),
// 3 (s), 4 (y), the last three with duplicates.
class Search : public QsTest {
 protected:
  // Adds the rows with u numbered 1 to 8 in the order listed, so a result names its rows by u. The
  // row with the smallest a, (3, 9), comes last on purpose of the data: index 2 starts at u = 8
  // while index 1 starts at u = 1, so the order of the rows delivered tells which index was read.
  void SetUp() override {
    QsTest::SetUp();
    dd_ = table("tabs", {{"a", 3, 4}, {"b", 3, 4}, {"s", 6, 6}, {"y", 1, 1}, {"u", 3, 4}},
                {{1, 0, {4}}, {2, 1, {0, 1}}, {3, 1, {2}}, {4, 1, {3}}},
                {{4, 1, "ab", 10, 1}, {5, 1, "abc", 200, 2}, {5, 2, "b", 20, 3}, {6, 0, "abc", 255, 4},
                 {6, 5, "c", 0, 5}, {7, 1, "d", 127, 6}, {8, 1, "e", 128, 7}, {3, 9, "abc", 200, 8}});
    saved_exec_row_ = static_server.slot.exec_row;
    // The string is static and outlives a test, so a key left by the test before would keep the
    // hook from recording.
    first_key_.clear();
    // The hook reaches its state through the static members because it captures nothing. It takes
    // the key from the cursor's row before passing the action on; afterwards the row could hold
    // what was found and not what was asked for. A non-empty first_key_ stops later reads from
    // replacing the first.
    static_server.slot.exec_row = [](DbsCursor* c, int32_t action, int32_t argument) {
      if (first_key_.empty() && c->index) {
        unsigned char key[64];
        dbs_dict_get_key(key, c->row, c->index);
        first_key_ = hex(key, dbs_dict_key_length(c->index));
      }
      return saved_exec_row_(c, action, argument);
    };
  }
  // The slot belongs to the global server and not to the fixture, so the saved function goes back
  // before the base class tears down.
  void TearDown() override {
    static_server.slot.exec_row = saved_exec_row_;
    QsTest::TearDown();
  }

  dbs_dd* dd_ = nullptr;
  static inline DbsExecRowOp saved_exec_row_ = nullptr;
  static inline std::string first_key_;
};

struct Case {
  const char* name;
  // A function and not a finished tree, because the nodes are made with the Builder and table of
  // the query that runs the case.
  std::function<_qp_expr_node*(Builder&, qs_table*)> where;
  std::vector<std::string> rows;  // u of each row delivered
  // Usually one longer than rows, since the read that meets the end or the first row past the
  // bound counts too. A filtered row adds a read as well: for a = 6 with s other than "c", the
  // reads are (6, 0) delivered, (6, 5) filtered and (7, 1) ending the search, three reads for one
  // row.
  std::vector<int> reads;         // row actions in order
  const char* first_key;          // of the first read, "" for none
};

TEST_F(Search, BoundsReadsAndRows) {
  // In the expected keys of index 2 the second half is the bound's fill for b. For a > 5 it is
  // 7fffffff, the largest long, so action 9 passes every row with a = 5 and lands on (6, 0); for a
  // >= 7 it is 80000000, the smallest, so action 11 cannot skip a row with a = 7. Rows are
  // expected in index order, backward for a <= 5: u = 3, 2, 1, 8.
  const Case cases[] = {
      {"a >= 5 AND a > 5: the exclusive bound wins",
       [](Builder& q, qs_table* t) { return q.all({q.leaf(q.col(t, "a"), QP_GE, q.lng(5)), q.leaf(q.col(t, "a"), QP_GT, q.lng(5))}); },
       {"4", "5", "6", "7"}, {9, 5, 5, 5, 5}, "000000057fffffff"},
      {"a = 5 AND a = 6: no row can match, nothing is read",
       [](Builder& q, qs_table* t) { return q.all({q.leaf(q.col(t, "a"), QP_EQ, q.lng(5)), q.leaf(q.col(t, "a"), QP_EQ, q.lng(6))}); },
       {}, {}, ""},
      {"a > 5 AND a < 5: conflict",
       [](Builder& q, qs_table* t) { return q.all({q.leaf(q.col(t, "a"), QP_GT, q.lng(5)), q.leaf(q.col(t, "a"), QP_LT, q.lng(5))}); },
       {}, {}, ""},
      {"a <= 5 runs backward from db_le",
       [](Builder& q, qs_table* t) { return q.leaf(q.col(t, "a"), QP_LE, q.lng(5)); },
       {"3", "2", "1", "8"}, {19, 7, 7, 7, 7}, "000000057fffffff"},
      {"a >= 5 positions at (5, smallest b) with db_ge",
       [](Builder& q, qs_table* t) { return q.leaf(q.col(t, "a"), QP_GE, q.lng(7)); },
       {"6", "7"}, {11, 5, 5}, "0000000780000000"},
      {"an inclusive upper bound is delivered and db_next goes on",
       [](Builder& q, qs_table* t) { return q.all({q.leaf(q.col(t, "a"), QP_GE, q.lng(5)), q.leaf(q.col(t, "a"), QP_LE, q.lng(6))}); },
       {"2", "3", "4", "5"}, {11, 5, 5, 5, 5}, "0000000580000000"},
      {"BETWEEN gives both inclusive bounds",
       [](Builder& q, qs_table* t) { return q.leaf(q.col(t, "a"), QP_BETWEEN, q.range(q.lng(6), q.lng(7))); },
       {"4", "5", "6"}, {11, 5, 5, 5}, "0000000680000000"},
      {"the whole unique index: db_eq once",
       [](Builder& q, qs_table* t) { return q.leaf(q.col(t, "u"), QP_EQ, q.lng(3)); },
       {"3"}, {13}, "00000003"},
      {"a key equality on both parts of a duplicate index",
       [](Builder& q, qs_table* t) { return q.all({q.leaf(q.col(t, "b"), QP_EQ, q.lng(1)), q.leaf(q.col(t, "a"), QP_EQ, q.lng(5))}); },
       {"2"}, {11, 5}, "0000000500000001"},
      {"a short text bound is padded with blanks",
       [](Builder& q, qs_table* t) { return q.leaf(q.col(t, "s"), QP_EQ, q.str("ab")); },
       {"1"}, {11, 5}, "616220202020"},
      {"byte keys compare unsigned: 200 is found",
       [](Builder& q, qs_table* t) { return q.leaf(q.col(t, "y"), QP_EQ, q.lng(200)); },
       {"2", "8"}, {11, 5, 5}, "c8"},
      {"byte keys: >= 128 reaches 128 .. 255",
       [](Builder& q, qs_table* t) { return q.leaf(q.col(t, "y"), QP_GE, q.lng(128)); },
       {"7", "2", "8", "4"}, {11, 5, 5, 5, 5}, "80"},
      {"byte keys: a real 300.7 bound becomes 255",
       [](Builder& q, qs_table* t) { return q.leaf(q.col(t, "y"), QP_GE, q.dbl(300.7)); },
       {"4"}, {11, 5}, "ff"},
      {"a condition of the table on itself stays a filter over a full scan",
       [](Builder& q, qs_table* t) { return q.leaf(q.col(t, "a"), QP_GT, q.col(t, "b")); },
       {"1", "2", "3", "4", "5", "6", "7"}, {1, 5, 5, 5, 5, 5, 5, 5, 5}, "00000000"},
      {"a filter after the key condition",
       [](Builder& q, qs_table* t) { return q.all({q.leaf(q.col(t, "a"), QP_EQ, q.lng(6)), q.leaf(q.col(t, "s"), QP_NE, q.str("c"))}); },
       {"4"}, {11, 5, 5}, "0000000680000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder q(session_->id);
    qs_table* t = q.table(dd_, "a");
    q.select({q.column(t, "u")});
    q.where(c.where(q, t));
    // The journal mark and the cleared key come after the query is built and right before it runs,
    // so that reads and key belong to this case alone. For conflicting bounds both must stay
    // empty.
    mark_journal();
    first_key_.clear();
    std::vector<std::string> rows;
    ASSERT_EQ(q.run(&rows), 0) << dbs_errno;
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(reads(), c.reads);
    EXPECT_EQ(first_key_, c.first_key);
    EXPECT_EQ(q.close(), 0);
  }
}

// A second run of a planned query prepares its ranges again from the bound
// values: re-execution reads afresh.
TEST_F(Search, ReExecutionPreparesTheRangeAgain) {
  // The same Builder runs twice with just the bound value changed in between, so a range kept from
  // the first run would deliver u = 2 and 3 again instead of 4 and 5.
  Builder q(session_->id);
  qs_table* t = q.table(dd_, "a");
  q.select({q.column(t, "u")});
  auto* bind = static_cast<qp_bindvar*>(qp_alloc(sizeof(qp_bindvar)));
  bind->value = q.lng(5);
  bind->param_no = 1;
  q.where(q.leaf(q.col(t, "a"), QP_EQ, q.op(BindVar, bind)));
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  EXPECT_EQ(rows, (std::vector<std::string>{"2", "3"}));
  // Changed in place: the condition tree points to this bind variable, so the planned query sees 6
  // without being built again.
  bind->value->value.lval = 6;
  rows.clear();
  ASSERT_EQ(q.run(&rows), 0);
  EXPECT_EQ(rows, (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(q.close(), 0);
}

// A row the DBMS layer returns before the requested key stops the query
// with 305.
TEST_F(Search, WrongRowFromTheLayerIs305) {
  static DbsExecRowOp inner;
  // Taken from the saved function and not from the slot, so the fixture's recording hook is
  // bypassed here. TearDown restores the slot even if an assertion fails.
  inner = saved_exec_row_;
  // The search for a >= 5 positions with action 11, which becomes 1 and brings (3, 9), the first
  // row of index 2. That lies before the requested key (5, smallest b), which a correct
  // positioning read cannot return.
  static_server.slot.exec_row = [](DbsCursor* c, int32_t action, int32_t argument) {
    // answer every positioning read with the first row of the index
    if (action == 9 || action == 11) action = 1;
    return inner(c, action, argument);
  };
  Builder q(session_->id);
  qs_table* t = q.table(dd_, "a");
  q.select({q.column(t, "u")});
  q.where(q.leaf(q.col(t, "a"), QP_GE, q.lng(5)));
  std::vector<std::string> rows;
  EXPECT_EQ(q.run(&rows), -1);
  // The wrong row must be caught before delivery: u = 8 may not reach the caller ahead of the
  // error.
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(q.query()->q_errno, 305);
  EXPECT_NE(std::string(q.query()->q_errtext).find("Wrong row returned for table tabs000"), std::string::npos);
  // A query that stopped with an error must still close normally.
  EXPECT_EQ(q.close(), 0);
}

}  // namespace

}  // namespace qs_search_test
