// Views and the walker over memdbms rows: scalar sub-queries (one value,
// none, too many), EXISTS reading no further than its first row, an
// evaluation stack that grows past its first capacity, and the levels,
// company-number checks and column collection of the walker.
#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/exec/test/qs_fixture.h"

namespace {

using qstest::Builder;
using qstest::QsTest;

// t1 (k, v), index 1 (k); t2 (id, t1k, w), index 1 (id), 2 (t1k).
class Views : public QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    t1_ = table("vt1", {{"k", 3, 4}, {"v", 3, 4}}, {{1, 0, {0}}}, {{1, 10}, {2, 20}, {3, 30}, {4, 20}});
    t2_ = table("vt2", {{"id", 3, 4}, {"t1k", 3, 4}, {"w", 3, 4}}, {{1, 0, {0}}, {2, 1, {1}}},
                {{1, 1, 20}, {2, 1, 30}, {3, 1, 40}, {4, 3, 20}, {5, 9, 10}});
  }
  // A sub-query block of the main block.
  _qps_query* sub_block(Builder& q, uint32_t flags) {
    q.current();
    _qps_query* b = qs_new_block(q.query()->mem_id);
    b->parent = q.query()->main_block;
    b->flags = flags;
    return b;
  }
  dbs_dd* t1_ = nullptr;
  dbs_dd* t2_ = nullptr;
};

TEST_F(Views, ScalarSubQueryOneValueNoneOrTooMany) {
  struct Case {
    int32_t id_or_t1k;
    bool by_t1k;
    int result;  // 0 rows compared, -1 failure
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {4, false, 0, {"2", "4"}},  // w of id 4 is 20: k 2 and 4 have v 20
      {99, false, 0, {}},         // no row: NULL, which equals nothing
      {1, true, -1, {}},          // three rows of t1k 1
  };
  for (const Case& c : cases) {
    Builder q(session_->id);
    qs_table* a = q.table(t1_, "a");
    q.select({q.column(a, "k")});
    _qps_query* sub = sub_block(q, 0x02 | 0x400);
    qs_table* b = q.table(t2_, "b", 1, sub);
    q.select({q.column(b, "w")}, sub);
    q.where(q.leaf(q.col(b, c.by_t1k ? "t1k" : "id"), QP_EQ, q.lng(c.id_or_t1k)), sub);
    q.where(q.leaf(q.col(a, "v"), QP_EQ, q.op(QpSubquery, sub)));
    std::vector<std::string> rows;
    EXPECT_EQ(q.run(&rows), c.result) << c.id_or_t1k;
    EXPECT_EQ(rows, c.rows) << c.id_or_t1k;
    if (c.result < 0) {
      EXPECT_NE(std::string(q.query()->q_errtext).find("Subquery should return just 1 result"), std::string::npos);
    }
    EXPECT_EQ(q.close(), 0);
  }
}

TEST_F(Views, ExistsStopsReadingAfterItsFirstRow) {
  Builder q(session_->id);
  qs_table* a = q.table(t1_, "a");
  q.select({q.column(a, "k")});
  _qps_query* sub = sub_block(q, 0x02 | 0x1000);
  qs_table* b = q.table(t2_, "b", 1, sub);
  q.select({q.column(b, "w")}, sub);
  q.where(q.leaf(q.col(b, "t1k"), QP_EQ, q.col(a, "k")), sub);
  q.where(q.leaf(nullptr, QP_EXISTS, q.op(QpSubquery, sub)));
  mark_journal();
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0) << q.query()->q_errtext;
  EXPECT_EQ(rows, (std::vector<std::string>{"1", "3"}));
  // t1 by a full scan (1, then 5 for each further row); for each of its rows
  // one positioning read of t2 (11), and for k 1 and 3, which have rows in
  // t2, no read after the first row
  EXPECT_EQ(reads(), (std::vector<int>{1, 11, 5, 11, 5, 11, 5, 11, 5}));
  EXPECT_EQ(q.close(), 0);
}

// A program pushed beyond the stack's first capacity: the stack grows by
// 32 entries and keeps its contents.
TEST_F(Views, StackGrowsPastItsFirstCapacity) {
  Builder q(session_->id);
  qs_table* a = q.table(t1_, "a");
  q.select({q.column(a, "k")});
  // 40 nested single-member AND lists around one filter: v > 15
  _qp_expr_node* node = q.leaf(q.col(a, "v"), QP_GT, q.lng(15));
  for (int i = 0; i < 40; ++i) {
    q.current();
    _qp_expr_node* outer = qp_node_new(q.query()->mem_id);
    outer->flags = QP_NODE_AND;
    outer->child = node;
    node = outer;
  }
  q.where(node);
  ASSERT_EQ(qs_exec_query(q.qid(), 0), 0);
  // shrink the first capacity of the table view to force growth
  for (auto* v = static_cast<QsView*>(q.query()->views); v; v = v->next_view) {
    v->capacity = 1;
    v->base = static_cast<_qp_expr_node**>(qp_alloc(sizeof(void*)));
  }
  unsigned char dst[4];
  std::vector<std::string> rows;
  while (qs_fetch_row(q.qid(), dst) == 0) rows.push_back(std::to_string(dst[3]));
  EXPECT_EQ(dbs_errno, 110);
  EXPECT_EQ(rows, (std::vector<std::string>{"2", "3", "4"}));
  int grown = 0;
  for (auto* v = static_cast<QsView*>(q.query()->views); v; v = v->next_view) grown = std::max(grown, v->capacity);
  EXPECT_EQ(grown, 1 + 32 + 32);
  EXPECT_EQ(q.close(), 0);
}

// The walker: levels of lists, the company-number check, columns used.
TEST_F(Views, WalkerLevelsCompanyChecksAndColumns) {
  Builder q(session_->id);
  qs_table* a = q.table(t2_, "a");
  q.current();
  a->tflags |= 0x80;
  struct Case {
    const char* name;
    _qp_expr_node* list;
    int level;
  };
  auto key_eq = [&] { return q.leaf(q.col(a, "id"), QP_EQ, q.lng(5)); };       // unique key: 3
  auto filter = [&] { return q.leaf(q.col(a, "w"), QP_GT, q.lng(5)); };        // no index: 6
  const Case cases[] = {
      {"AND of a key equality and a filter", q.all({filter(), key_eq()}), 3},
      {"OR of the same two", q.any({key_eq(), filter()}), 6},
      {"<> on a key column", q.leaf(q.col(a, "id"), QP_NE, q.lng(5)), 6},
      {"a column of another table", q.leaf(q.lng(1), QP_EQ, q.col(q.table(t1_, "b"), "k")), 8},
  };
  for (const Case& c : cases) {
    void* ctx[3] = {a, a->block, nullptr};
    EXPECT_EQ(qp_walk_list(c.list, WALK_LEVEL, ctx, 1), c.level) << c.name;
    EXPECT_EQ(c.list->level, c.level) << c.name;
  }
  // a constant leaf has level 0 (an AND list of constants alone keeps 8)
  EXPECT_EQ(qs_node_level(q.leaf(q.lng(1), QP_EQ, q.lng(2)), a, a->block, 1), 0);
  // a company-number condition of the table inside an OR list
  auto* tbl = q.op(QpsCompnrTbl, a);
  _qp_expr_node* ored = q.any({q.leaf(tbl, QP_COMPNR, q.lng(1)), filter()});
  EXPECT_EQ(qs_refers_compnr_cond(ored, a), 3);
  EXPECT_NE(std::string(q.query()->q_errtext).find("Companynr specification not allowed in OR condition"),
            std::string::npos);
  // An SQL driver tests a condition on a table read for a reference action
  // after the statement (7) unless it is one of the reference's own
  // expressions.
  {
    const uint32_t saved = static_server.driver_properties;
    static_server.driver_properties |= DBS_PROP_SQL;
    _qp_expr_node* own = key_eq();
    _qp_expr_node* other = filter();
    qp_list_new(&a->ref_exprs, q.query()->mem_id);
    qp_list_push(a->ref_exprs, own->child);
    EXPECT_EQ(qs_node_level(own, a, a->block, 1), 3);
    EXPECT_EQ(qs_node_level(other, a, a->block, 1), 7);
    a->ref_exprs = nullptr;
    EXPECT_EQ(qs_node_level(other, a, a->block, 1), 6);
    static_server.driver_properties = saved;
  }
  // columns used, each once
  std::vector<qp_column*> cols;
  qs_collect_cols(q.all({filter(), filter(), key_eq()}), a, &cols, 0);
  EXPECT_EQ(cols.size(), 2u);
  EXPECT_EQ(q.close(), 0);
}

}  // namespace

namespace {

// Bind variables take their type from what they are compared with.
TEST_F(Views, BindVariablesAreTypedByWhatTheyMeet) {
  Builder q(session_->id);
  qs_table* a = q.table(t1_, "a");
  auto bind = [&](_qp_operand* value) {
    q.current();
    auto* b = static_cast<qp_bindvar*>(qp_alloc(sizeof(qp_bindvar)));
    b->value = value;
    b->param_no = 1;
    return q.op(BindVar, b);
  };
  auto var = [](_qp_operand* o) { return static_cast<qp_bindvar*>(o->value.ptr); };
  _qp_operand* col = q.col(a, "v");
  // compared with a column: bound to it
  _qp_operand* b1 = bind(q.lng(5));
  qs_bind_types(b1, col);
  EXPECT_EQ(var(b1)->bind_flags & 3, 1);
  EXPECT_EQ(var(b1)->column, static_cast<qp_column*>(col->value.ptr));
  // compared with anything else: typed from its own value
  _qp_operand* b2 = bind(q.dbl(2.5));
  qs_bind_types(b2, q.lng(1));
  EXPECT_EQ(var(b2)->bind_flags, 2);
  EXPECT_EQ(var(b2)->data_type, 5);
  EXPECT_EQ(var(b2)->data_size, 8);
  _qp_operand* b3 = bind(q.str("abcdefg"));
  qs_bind_types(b3, nullptr);
  EXPECT_EQ(var(b3)->data_type, 6);
  EXPECT_EQ(var(b3)->data_size, 7);
  // a range of two bind variables against a column binds both
  _qp_operand* lo = bind(q.lng(1));
  _qp_operand* hi = bind(q.lng(9));
  qs_bind_types(q.range(lo, hi), col);
  EXPECT_EQ(var(lo)->bind_flags & 3, 1);
  EXPECT_EQ(var(hi)->bind_flags & 3, 1);
  EXPECT_EQ(q.close(), 0);
}

}  // namespace

namespace {

// A column's binding in its table's view: the same dictionary column with
// the same value kind and function group.
TEST_F(Views, ViewBindingOfAColumn) {
  Builder q(session_->id);
  qs_table* a = q.table(t1_, "a");
  qp_column* k = q.column(a, "k");
  q.select({k});
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  ASSERT_NE(k->bind, nullptr);
  qp_column copy = *k;
  copy.bind = nullptr;
  EXPECT_EQ(qp_view_bind_for_column(&copy), k->bind);
  copy.code |= QPC_MAX;  // another function group
  EXPECT_EQ(qp_view_bind_for_column(&copy), nullptr);
  qp_column unbound = *q.column(a, "v");
  unbound.bind = nullptr;
  EXPECT_EQ(qp_view_bind_for_column(&unbound), nullptr);  // not in the view
  EXPECT_EQ(qp_view_bind_for_column(nullptr), nullptr);
  EXPECT_EQ(q.close(), 0);
}

}  // namespace
