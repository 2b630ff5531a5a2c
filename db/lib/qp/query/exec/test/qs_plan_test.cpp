// The optimiser and the views over memdbms rows: join order by dependency,
// the "Try table" exchange, ORDER BY streamed in index order or sorted,
// MAX by one descending read and what rules the MIN/MAX optimisation out,
// no second planning on re-execution, row limits, OR-ed searches with the
// duplicate check, and the generated plan as the driver log shows it.
#include <regex>

#include "db/lib/qp/query/exec/test/qs_fixture.h"

namespace {

using qstest::Builder;
using qstest::QsTest;
using qstest::g_log_level;
using qstest::g_trace;

// cust (c_id, name), index 1 (c_id); ord (o_id, c_id, amt), index 1 (o_id),
// 2 (c_id) and 3 (amt) with duplicates.
class Plan : public QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    cust_ = table("cust", {{"c_id", 3, 4}, {"name", 6, 6}}, {{1, 0, {0}}}, {{1, "ann"}, {2, "bob"}, {3, "cid"}});
    ord_ = table("ord", {{"o_id", 3, 4}, {"c_id", 3, 4}, {"amt", 3, 4}}, {{1, 0, {0}}, {2, 1, {1}}, {3, 1, {2}}},
                 {{10, 2, 50}, {11, 1, 70}, {12, 2, 20}, {13, 3, 90}, {14, 1, 10}});
    g_log_level = 0x400;
  }
  // Masks what differs between runs: addresses and node ids.
  static std::string masked(const std::string& text) {
    std::string out = std::regex_replace(text, std::regex("0x[0-9a-f]+"), "ADDR");
    out = std::regex_replace(out, std::regex("\\[-?[0-9]+\\] "), "[N] ");
    out = std::regex_replace(out, std::regex("next_eval -?[0-9]+ next -?[0-9]+"), "next_eval N next N");
    out = std::regex_replace(out, std::regex("Sql id [0-9]+"), "Sql id N");
    out = std::regex_replace(out, std::regex("QID : [0-9]+"), "QID : N");
    return out;
  }
  dbs_dd* cust_ = nullptr;
  dbs_dd* ord_ = nullptr;
};

TEST_F(Plan, JoinReadsTheLowerDependencyFirstAndTheOtherThroughItsIndex) {
  Builder q(session_->id);
  qs_table* c = q.table(cust_, "c", 1);
  qs_table* o = q.table(ord_, "o", 2);
  q.select({q.column(c, "name"), q.column(o, "o_id")});
  q.where(q.leaf(q.col(o, "c_id"), QP_EQ, q.col(c, "c_id")));
  XQ_SQL_TRACE = 0x800;
  mark_journal();
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  EXPECT_EQ(rows, (std::vector<std::string>{"ann|11", "ann|14", "bob|10", "bob|12", "cid|13"}));
  // cust by a full scan, ord for each cust row from db_ge on its c_id: the
  // inner table is read again from its first row for every outer row
  EXPECT_EQ(reads(), (std::vector<int>{1, 11, 5, 5, 5, 11, 5, 5, 5, 11, 5, 5}));
  const std::string plan = masked(g_trace);
  EXPECT_NE(plan.find("Generated Query Execution Tree:\n"), std::string::npos);
  EXPECT_NE(plan.find("Table View on 'cust'\n"), std::string::npos);
  EXPECT_NE(plan.find("SrchOper for FTS on cust compnr logic:000 physic:000, index unknown\n"), std::string::npos) << plan;
  EXPECT_NE(plan.find("SrchOper for ord compnr logic:000 physic:000, index 2 (mode 0)\n"), std::string::npos) << plan;
  EXPECT_EQ(q.close(), 0);
}

TEST_F(Plan, EqualDependencyTriesTheNextTableFirst) {
  Builder q(session_->id);
  qs_table* c = q.table(cust_, "c", 1);
  qs_table* o = q.table(ord_, "o", 1);
  q.select({q.column(c, "name"), q.column(o, "o_id")});
  q.where(q.leaf(q.col(o, "c_id"), QP_EQ, q.col(c, "c_id")));
  XQ_SQL_TRACE = 0x8000;
  mark_journal();
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  EXPECT_NE(g_trace.find("Try table ord before cust\n"), std::string::npos);
  // ord by a full scan, cust by one exact read of its unique key per row
  EXPECT_EQ(rows, (std::vector<std::string>{"bob|10", "ann|11", "bob|12", "cid|13", "ann|14"}));
  EXPECT_EQ(reads(), (std::vector<int>{1, 13, 5, 13, 5, 13, 5, 13, 5, 13, 5}));
  EXPECT_EQ(q.close(), 0);
}

TEST_F(Plan, OrderByStreamedInIndexOrderOrSortedByTheTopView) {
  {
    // ORDER BY the leading column of the search's index: streamed
    Builder q(session_->id);
    qs_table* o = q.table(ord_, "o");
    q.select({q.column(o, "c_id"), q.column(o, "o_id")});
    q.where(q.leaf(q.col(o, "c_id"), QP_GE, q.lng(2)));
    q.order_by({{1, false}});
    std::vector<std::string> rows;
    ASSERT_EQ(q.run(&rows), 0);
    EXPECT_EQ(rows, (std::vector<std::string>{"2|10", "2|12", "3|13"}));
    EXPECT_EQ(q.query()->main_block->view->kind, 5);
    EXPECT_EQ(q.close(), 0);
  }
  {
    // descending along the index of a full scan: streamed backward
    Builder q(session_->id);
    qs_table* o = q.table(ord_, "o");
    q.select({q.column(o, "amt")});
    q.order_by({{1, true}});
    mark_journal();
    std::vector<std::string> rows;
    ASSERT_EQ(q.run(&rows), 0);
    EXPECT_EQ(rows, (std::vector<std::string>{"90", "70", "50", "20", "10"}));
    EXPECT_EQ(reads().front(), 3);  // db_last
    EXPECT_EQ(q.close(), 0);
  }
  {
    // ORDER BY a column of the second table: collected and sorted
    Builder q(session_->id);
    qs_table* c = q.table(cust_, "c", 1);
    qs_table* o = q.table(ord_, "o", 2);
    q.select({q.column(c, "name"), q.column(o, "amt")});
    q.where(q.leaf(q.col(o, "c_id"), QP_EQ, q.col(c, "c_id")));
    q.order_by({{2, false}});
    XQ_SQL_TRACE = 0x8000;
    std::vector<std::string> rows;
    ASSERT_EQ(q.run(&rows), 0);
    EXPECT_EQ(rows, (std::vector<std::string>{"ann|10", "bob|20", "bob|50", "ann|70", "cid|90"}));
    EXPECT_NE(g_trace.find("Fails because not first evaluated table\n"), std::string::npos);
    EXPECT_EQ(q.query()->main_block->view->kind, 4);
    // executed again: the store is emptied first, not added to
    std::vector<std::string> again;
    ASSERT_EQ(q.run(&again), 0);
    EXPECT_EQ(again, rows);
    EXPECT_EQ(q.close(), 0);
  }
}

TEST_F(Plan, MaxIsOneDescendingRead) {
  Builder q(session_->id);
  qs_table* o = q.table(ord_, "o");
  q.select({q.column(o, "amt", 2)});  // MAX(amt)
  XQ_SQL_TRACE = 0x800;
  mark_journal();
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  EXPECT_EQ(rows, (std::vector<std::string>{"90"}));
  EXPECT_EQ(reads(), (std::vector<int>{3}));
  EXPECT_NE(g_trace.find("candidate max optimisation\n"), std::string::npos);
  EXPECT_NE(g_trace.find("optim min/max for fts: index 3 chosen.\n"), std::string::npos);
  EXPECT_NE(masked(g_trace).find("View returns at most 1 rows\n"), std::string::npos);
  EXPECT_EQ(q.close(), 0);
}

TEST_F(Plan, WhatRulesTheMinMaxOptimisationOut) {
  {
    Builder q(session_->id);
    qs_table* o = q.table(ord_, "o");
    q.select({q.column(o, "amt", 1), q.column(o, "amt", 2)});  // MIN(amt), MAX(amt)
    XQ_SQL_TRACE = 0x800;
    g_trace.clear();
    ASSERT_EQ(qs_exec_query(q.qid(), 0), 0);
    EXPECT_NE(g_trace.find("no min/max optimisation: more than 1 column in select\n"), std::string::npos);
    EXPECT_EQ(q.query()->main_block->flags & 0xC0000u, 0u);
    EXPECT_EQ(q.close(), 0);
  }
  {
    // a constant condition with an OR before the table
    Builder q(session_->id);
    qs_table* o = q.table(ord_, "o");
    q.select({q.column(o, "amt", 2)});
    q.where(q.any({q.leaf(q.lng(1), QP_EQ, q.lng(1)), q.leaf(q.lng(1), QP_EQ, q.lng(2))}));
    XQ_SQL_TRACE = 0x800;
    g_trace.clear();
    ASSERT_EQ(qs_exec_query(q.qid(), 0), 0);
    EXPECT_NE(g_trace.find("table preceeded by a search condition containing an OR; min/max optimisation cancelled\n"),
              std::string::npos)
        << g_trace;
    EXPECT_EQ(q.query()->main_block->flags & 0xC0000u, 0u);
    EXPECT_EQ(q.close(), 0);
  }
}

TEST_F(Plan, ReExecutionDoesNotPlanAgain) {
  Builder q(session_->id);
  qs_table* o = q.table(ord_, "o");
  q.select({q.column(o, "o_id")});
  q.where(q.leaf(q.col(o, "c_id"), QP_EQ, q.lng(1)));
  XQ_SQL_TRACE = 0x800;
  std::vector<std::string> first, second;
  ASSERT_EQ(q.run(&first), 0);
  ASSERT_EQ(q.run(&second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, (std::vector<std::string>{"11", "14"}));
  size_t plans = 0;
  for (size_t at = g_trace.find("Generated Query Execution Tree"); at != std::string::npos;
       at = g_trace.find("Generated Query Execution Tree", at + 1))
    ++plans;
  EXPECT_EQ(plans, 1u);
  EXPECT_EQ(q.close(), 0);
}

TEST_F(Plan, StreamedViewStopsAtItsRowLimitWithoutReadingFurther) {
  Builder q(session_->id);
  qs_table* o = q.table(ord_, "o");
  q.select({q.column(o, "o_id")});
  q.query()->max_rows = 3;
  mark_journal();
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  EXPECT_EQ(rows, (std::vector<std::string>{"10", "11", "12"}));
  EXPECT_EQ(reads(), (std::vector<int>{1, 5, 5}));
  EXPECT_EQ(q.close(), 0);
}

TEST_F(Plan, OredSearchesDeliverARowMatchingBothOnce) {
  Builder q(session_->id);
  qs_table* o = q.table(ord_, "o");
  q.select({q.column(o, "o_id")});
  // c_id = 2 OR amt = 50: row 10 matches both branches
  q.where(q.any({q.leaf(q.col(o, "c_id"), QP_EQ, q.lng(2)), q.leaf(q.col(o, "amt"), QP_EQ, q.lng(50))}));
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  EXPECT_EQ(rows, (std::vector<std::string>{"10", "12"}));
  EXPECT_EQ(q.close(), 0);
}

// A hinted index with mode 2 makes the search read descending.
TEST_F(Plan, IndexHintWithDescendingMode) {
  Builder q(session_->id);
  qs_table* o = q.table(ord_, "o");
  q.select({q.column(o, "o_id")});
  q.where(q.leaf(q.col(o, "c_id"), QP_GE, q.lng(2)));
  q.current();
  qp_attr* hints = qp_attr_new(q.query()->mem_id);
  const uint8_t parts[] = {2};
  ASSERT_EQ(qp_attr_add_value(hints, o, parts, 1, 2, q.query()->mem_id), 0);
  q.query()->main_block->hints = hints;
  mark_journal();
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  EXPECT_EQ(rows, (std::vector<std::string>{"13", "12", "10"}));
  EXPECT_EQ(reads(), (std::vector<int>{3, 7, 7, 7}));
  EXPECT_EQ(q.close(), 0);
}

// The whole plan of a key query as the driver log shows it (trace bit
// 0x800), node ids and addresses masked.
TEST_F(Plan, GeneratedPlanDump) {
  Builder q(session_->id);
  qs_table* o = q.table(ord_, "o");
  q.select({q.column(o, "o_id")});
  q.where(q.all({q.leaf(q.col(o, "c_id"), QP_EQ, q.lng(1)), q.leaf(q.col(o, "amt"), QP_GT, q.lng(5))}));
  XQ_SQL_TRACE = 0x800;
  g_trace.clear();
  ASSERT_EQ(qs_exec_query(q.qid(), 0), 0);
  const std::string path = ksetest::source_dir() + "/db/lib/qp/query/exec/test/plan_key.txt";
  if (std::getenv("QS_WRITE_GOLDEN")) ksetest::write_file(path, masked(g_trace));  // after a reviewed change
  const std::string golden = ksetest::read_file(path);
  EXPECT_EQ(masked(g_trace), golden);
  EXPECT_EQ(q.close(), 0);
}

}  // namespace
