// DBMS search records: the steps of a plan's cursor through fake query-layer
// cursor slots (every call journalled), the deadline, re-execution and
// reopening, the company switch, the masking states of reference reads,
// the update-query break and close, and the "DbExpr:" dump.
#include <string>
#include <vector>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/exec/test/qs_fixture.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qp/rds/qp_rds.h"
#include "db/lib/qp/rds/qp_rds_query.h"

namespace {

using qstest::Builder;
using qstest::Col;
using qstest::Idx;

// The DBMS side: a cursor per open; each execution delivers `rows` rows.
struct FakeDbms {
  static inline std::vector<std::string> calls;
  static inline int rows = 2;
  static inline int delivered = 0;
  static inline int fetch_error = 0;  // non-zero: the next fetch fails with it
  static inline int break_error = -1; // >= 0: break fails with this dbs_errno
  static inline int opens = 0;
  static inline qp_db_plan* plan = nullptr;
  static inline int null_state_row = 0;  // 1-based row whose columns come back undefined
  static inline int token[8];

  static void reset() {
    calls.clear();
    rows = 2;
    delivered = 0;
    fetch_error = 0;
    break_error = -1;
    opens = 0;
    plan = nullptr;
    null_state_row = 0;
  }
  static int open(int32_t kind, void** cursor, void* record) {
    calls.push_back("open " + std::to_string(kind));
    plan = static_cast<qp_db_plan*>(record);
    *cursor = &token[opens++ % 8];
    return 0;
  }
  static int close(void*) {
    calls.push_back("close");
    return 0;
  }
  static int exec(void*, int32_t, int32_t*) {
    calls.push_back("exec");
    delivered = 0;
    return 0;
  }
  static int fetch(void*) {
    calls.push_back("fetch");
    if (fetch_error) {
      dbs_errno = fetch_error;
      return -1;
    }
    if (delivered >= rows) {
      dbs_errno = 110;
      return -1;
    }
    ++delivered;
    for (int i = 0; i < plan->column_count; ++i)
      plan->columns[i]->bind->state = delivered == null_state_row ? 1 : 3;
    return 0;
  }
  static int brk(void*) {
    calls.push_back("break");
    if (break_error >= 0) {
      dbs_errno = break_error;
      return -1;
    }
    return 0;
  }
};

class DbSearch : public qstest::QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    saved_ = static_server.slot;
    static_server.slot.open_cursor = FakeDbms::open;
    static_server.slot.close_cursor = FakeDbms::close;
    static_server.slot.exec_cursor = FakeDbms::exec;
    static_server.slot.fetch_cursor = FakeDbms::fetch;
    static_server.slot.break_cursor = FakeDbms::brk;
    FakeDbms::reset();
    dd_ = table("dbsa", {{"a", DBS_T_LONG, 4}, {"b", DBS_T_LONG, 4}}, {{1, 0, {0}}});
    ref_dd_ = table("dbsb", {{"k", DBS_T_LONG, 4}, {"v", DBS_T_LONG, 4}}, {{1, 1, {0}}});
    session_->state |= DBS_SES_TRANS;  // the transaction is running: opens add no start
  }
  void TearDown() override {
    static_server.slot = saved_;
    QsTest::TearDown();
  }

  // A plan over one table with its two columns as output, in a search
  // record at the head of the query's list, under a table view.
  qp_db_srch* search(Builder& b, qs_table* t, uint32_t vflags = 0) {
    b.current();
    QsQuery* q = b.query();
    auto* view = qs_view_new(q);
    view->vflags = vflags;
    view->table = t;
    t->view = view;
    auto* plan = static_cast<qp_db_plan*>(qp_alloc(sizeof(qp_db_plan)));
    plan->session = session_;
    plan->query = q;
    plan->tables = static_cast<qs_table**>(qp_alloc(2 * sizeof(void*)));
    plan->tables[0] = t;
    plan->table_count = 1;
    plan->subquery_tables = plan->tables;
    plan->column_count = 2;
    plan->columns = static_cast<qp_column**>(qp_alloc(2 * sizeof(void*)));
    view->ext_cols.cols = static_cast<qp_bound_col**>(qp_alloc(2 * sizeof(void*)));
    view->ext_cols.count = 2;
    const char* names[] = {t->dd.dd == dd_ ? "a" : "k", t->dd.dd == dd_ ? "b" : "v"};
    for (int i = 0; i < 2; ++i) {
      plan->columns[i] = b.column(t, names[i]);
      plan->columns[i]->bind = static_cast<qp_bound_col*>(qp_alloc(sizeof(qp_bound_col)));
      plan->columns[i]->bind->state = 1;
      view->ext_cols.cols[i] = plan->columns[i]->bind;
    }
    plan->flags = QP_PLAN_TREE;
    plan->result_pool = q->mem_id;
    auto* s = static_cast<qp_db_srch*>(qp_alloc(sizeof(qp_db_srch)));
    s->plan = plan;
    s->state = QP_DBS_NEW;
    s->flags = QP_DBS_SELECT;
    s->next = q->db_srchs;
    q->db_srchs = s;
    return s;
  }
  static std::string calls() {
    std::string out;
    for (const auto& c : FakeDbms::calls) out += (out.empty() ? "" : ",") + c;
    FakeDbms::calls.clear();
    return out;
  }

  DbsSlots saved_{};
  dbs_dd* dd_ = nullptr;
  dbs_dd* ref_dd_ = nullptr;
};

// One row per step and 1 at the end; the next round re-executes the broken
// cursor, or reopens it when the view rebuilds its result.
TEST_F(DbSearch, StepsRowsThenEndThenRunsAgain) {
  struct Case {
    uint32_t vflags;
    const char* second_round;
    int state_after;
  } cases[] = {
      {0, "exec,fetch,fetch,fetch,break", QP_DBS_OPENED},
      {0x4000, "open 1,exec,fetch,fetch,fetch,close", QP_DBS_NEW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vflags);
    Builder b(session_->id);
    qs_table* t = b.table(dd_, "a0");
    qp_db_srch* s = search(b, t, c.vflags);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(qp_db_search_step(s), 0);
      EXPECT_EQ(s->plan->columns[0]->bind->state, 3);
      EXPECT_EQ(qp_db_search_step(s), 0);
      EXPECT_EQ(qp_db_search_step(s), 1);
      EXPECT_EQ(s->state, c.state_after);
      if (round == 0)
        EXPECT_EQ(calls(), std::string("open 1,exec,fetch,fetch,fetch,") + (c.vflags ? "close" : "break"));
      else
        EXPECT_EQ(calls(), c.second_round);
    }
    // the binding was filled from the view before the first open
    EXPECT_EQ(FakeDbms::plan, s->plan);
    ASSERT_EQ(s->plan->binding, &s->plan->bound);
    EXPECT_EQ(s->plan->bound.count, 2);
    EXPECT_EQ(s->plan->bound.cols, static_cast<QsView*>(t->view)->ext_cols.cols);
    // closing the query closes a cursor still open
    b.close();
    EXPECT_EQ(calls(), c.vflags ? "" : "close");
  }
}

// A duplicate check that cannot be made (here: a table without a first
// index) fails the step with its error; it took every row for one seen
// before, and the search ended as if there were none.
TEST_F(DbSearch, FailingDuplicateCheckIsAnError) {
  for (uint32_t flags : {0x4000u | 0x20u, 0x20u}) {
    SCOPED_TRACE(flags);
    Builder b(session_->id);
    qs_table* t = b.table(dd_, "a0");
    qp_db_srch* s = search(b, t);
    t->tflags |= flags;
    dbs_dd no_index = *dd_;
    no_index.nindexes = 0;
    t->dd.dd = &no_index;
    EXPECT_EQ(qp_db_search_step(s), -1);
    ASSERT_NE(b.query()->q_errtext, nullptr);
    EXPECT_NE(std::string(b.query()->q_errtext).find("No first index for the duplicate check of dbsa"),
              std::string::npos)
        << b.query()->q_errtext;
    EXPECT_EQ(calls(), "open 1,exec,fetch");
    t->dd.dd = dd_;
    b.close();
    FakeDbms::reset();
  }
}

TEST_F(DbSearch, PassedDeadlineFailsWithoutTheDbms) {
  Builder b(session_->id);
  qp_db_srch* s = search(b, b.table(dd_, "a0"));
  b.query()->deadline = 1;  // long past
  EXPECT_EQ(qp_db_search_step(s), -1);
  EXPECT_EQ(b.query()->q_errno, 313);
  EXPECT_EQ(calls(), "");
  b.query()->deadline = 0;
  b.query()->q_errno = 0;
  EXPECT_EQ(qp_db_search_step(s), 0);
  EXPECT_EQ(calls(), "open 1,exec,fetch");
  b.close();
}

TEST_F(DbSearch, CompanySwitchReopensTheCursor) {
  Builder b(session_->id);
  qs_table* t = b.table(dd_, "a0");
  qp_db_srch* s = search(b, t);
  FakeDbms::rows = 1;
  EXPECT_EQ(qp_db_search_step(s), 0);
  EXPECT_EQ(qp_db_search_step(s), 1);
  calls();
  t->tflags |= 0x8000;  // the company switch changed the physical table
  EXPECT_EQ(qp_db_search_step(s), 0);
  EXPECT_EQ(calls(), "close,open 1,exec,fetch");
  EXPECT_EQ(t->tflags & 0x8000, 0u);
  b.close();
}

TEST_F(DbSearch, FetchErrorIsTheQueryError) {
  Builder b(session_->id);
  qp_db_srch* s = search(b, b.table(dd_, "a0"));
  FakeDbms::fetch_error = 1042;
  EXPECT_EQ(qp_db_search_step(s), -1);
  EXPECT_EQ(b.query()->q_errno, 1042);
  EXPECT_EQ(s->state, QP_DBS_FETCHING);
  FakeDbms::fetch_error = 0;
  EXPECT_EQ(qp_db_search_step(s), 0);
  b.close();
}

// A reference read: no referring row masks the columns by the operator and
// answers once more before the end; undefined columns of a fetched row get
// their table's masking state.
TEST_F(DbSearch, ReferenceReadsMaskTheColumns) {
  struct Case {
    int32_t oper;
    uint8_t override_oper;
    int rows, null_row;
    std::vector<int> results;
    int state;
  } cases[] = {
      {QP_REF_CLEAR, 0, 0, 0, {0, 1}, 4},
      {QP_REF_SETUNREF, 0, 0, 0, {0, 1}, 5},
      {QP_REF_SETUNREF, QP_REF_CLEAR, 0, 0, {0, 1}, 4},
      {QP_REF_SETUNREF, 0, 1, 1, {0, 1}, 5},  // a row with undefined columns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oper * 100 + c.override_oper);
    Builder b(session_->id);
    qs_table* t = b.table(ref_dd_, "a0");
    t->tflags |= 0x800 | 0x10;
    t->ref = static_cast<qp_expr*>(qp_alloc(sizeof(qp_expr)));
    t->ref->oper = c.oper;
    t->ref_override = c.override_oper;
    qp_db_srch* s = search(b, t);
    FakeDbms::rows = c.rows;
    FakeDbms::null_state_row = c.null_row;
    for (int r : c.results) EXPECT_EQ(qp_db_search_step(s), r);
    EXPECT_EQ(s->plan->columns[1]->bind->state, c.state);
    FakeDbms::delivered = 0;
    b.close();
  }
}

TEST_F(DbSearch, UpdateQueryBreakAndClose) {
  Builder b(session_->id);
  qs_table* t = b.table(dd_, "a0");
  qp_db_srch* first = search(b, t);
  qp_db_srch* second = search(b, t);
  QsQuery* q = b.query();
  EXPECT_EQ(update_query_handled_by_dbms(q), 0);
  q->update_flags |= 0x02;
  EXPECT_EQ(update_query_handled_by_dbms(q), 1);
  ASSERT_EQ(qp_db_search_step(first), 0);
  ASSERT_EQ(qp_db_search_step(second), 0);
  calls();
  int32_t mode = 0x200 | 0x400;
  qstest::g_log_level = mode;
  qstest::g_trace.clear();
  EXPECT_EQ(break_update_query(q), 0);
  EXPECT_EQ(first->flags & 0x3f, QP_DBS_BROKEN | QP_DBS_SELECT);
  FakeDbms::break_error = 1050;
  EXPECT_EQ(break_update_query(q), -1);
  EXPECT_EQ(q->q_errno, 1050);
  EXPECT_EQ(close_update_query(q), 0);
  EXPECT_EQ(first->cursor, nullptr);
  EXPECT_EQ(first->flags & 0x3f, QP_DBS_CLOSED | QP_DBS_SELECT);
  EXPECT_NE(second->cursor, nullptr);  // only the first search's cursor
  EXPECT_EQ(calls(), "break,break,close");
  EXPECT_NE(qstest::g_trace.find("break_update_query\nbreak_update_db_expr_cursor\n"), std::string::npos)
      << qstest::g_trace;
  EXPECT_NE(qstest::g_trace.find("close_update_query\nclose_update_db_expr\nclose_update_db_expr_cursor\n"),
            std::string::npos);
  qstest::g_log_level = 0x400;
  b.close();
}

TEST_F(DbSearch, DumpsThePlan) {
  Builder b(session_->id);
  qs_table* t = b.table(dd_, "a0");
  qp_db_srch* s = search(b, t);
  qp_db_plan* p = s->plan;
  p->conditions = b.leaf(b.col(t, "a"), QP_GT, b.lng(5));
  p->order_count = 2;
  p->order_map = static_cast<qp_db_order*>(qp_alloc(2 * sizeof(qp_db_order)));
  p->order_map[0] = {1, 0};
  p->order_map[1] = {0, 1};
  p->group_count = 1;
  p->group_map = static_cast<int16_t*>(qp_alloc(sizeof(int16_t)));
  p->having = b.leaf(b.col(t, "b"), QP_EQ, b.lng(2));
  qstest::g_trace.clear();
  XQ_SQL_TRACE = 1;
  qp_dump_db_srch(s, 0);
  EXPECT_EQ(qstest::g_trace,
            "DbExpr:\n"
            "Tables:\n"
            "   dbsa (a0) dep 1 flag 00\n"
            "Expression:\n"
            "   [" + std::to_string(p->conditions->id) + "]  flag 011 cost 0 next_eval -1 next -1\n"
            "      Operand1: dbsa(a0).a\n"
            "      Operator: >\n"
            "      Operand2: '5'\n"
            "OutCols:\n"
            "   dbsa(a0).a\n"
            "   dbsa(a0).b\n"
            "OrderBy:\n"
            "   1(A) 0(D) \n"
            "GroupBy:\n"
            "   0 \n"
            "Having:\n"
            "   [" + std::to_string(p->having->id) + "]  flag 011 cost 0 next_eval -1 next -1\n"
            "      Operand1: dbsa(a0).b\n"
            "      Operator: =\n"
            "      Operand2: '2'\n");
  b.close();
}

// A one-column store as a fixed set of typed binds; refilled from the
// store as it is now.
TEST_F(DbSearch, FixedSetsFromAStore) {
  Builder b(session_->id);
  b.current();
  struct Case {
    RdsColumn column;
    std::vector<std::string> rows;
    int16_t type;
    std::vector<std::string> values;
  } cases[] = {
      {{RDS_LONG, 0, 0, 4, 0, 1}, {std::string("\0\0\0\x07", 4), std::string("\xff\xff\xff\xfe", 4)}, 3, {"7", "-2"}},
      {{RDS_TEXT, 0, 0, 3, 0, 1}, {"ab ", "xyz"}, 6, {"ab ", "xyz"}},
  };
  for (const Case& c : cases) {
    rds* store = qp_rds_open(c.column.width, c.column.width, 1, &c.column, b.query()->mem_id, RDS_ROWS);
    ASSERT_NE(store, nullptr);
    for (const auto& r : c.rows) ASSERT_EQ(qp_rds_put(store, reinterpret_cast<const unsigned char*>(r.data())), 0);
    _qp_operand* operand = b.op(QpsFixSet, nullptr);
    ASSERT_EQ(qs_gen_fix_set(operand, store), 0);
    ASSERT_EQ(operand->kind, QpsFixSet);
    auto* set = static_cast<qp_fix_set*>(operand->value.ptr);
    ASSERT_EQ(set->count, static_cast<int32_t>(c.values.size()));
    for (int i = 0; i < set->count; ++i) {
      const qp_bindvar& e = set->elements[i];
      EXPECT_EQ(e.bind_flags, 2);
      EXPECT_EQ(e.data_type, c.type);
      EXPECT_EQ(e.data_size, c.column.width);
      const std::string got = e.value->kind == QpLong ? std::to_string(e.value->value.lval)
                                                      : std::string(static_cast<const char*>(e.value->value.ptr));
      EXPECT_EQ(got, c.values[static_cast<size_t>(i)]);
    }
    ASSERT_EQ(qp_rds_put(store, reinterpret_cast<const unsigned char*>(c.rows[0].data())), 0);
    ASSERT_EQ(qs_fill_fix_set(set), 0);  // the rebuild the evaluator refills through
    EXPECT_EQ(set->count, static_cast<int32_t>(c.values.size()) + 1);
    rds_close(store);
  }
  b.close();
}

}  // namespace
