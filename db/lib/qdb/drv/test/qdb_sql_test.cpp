// The SQL generators against golden texts: key comparisons in every plan,
// iteration steps, ranges, settings and index options, binds and their
// limit, select items, ORDER BY, row statements, outer joins and the
// statement buffer's bound.
#include <string>
#include <vector>

#include "db/lib/qdb/drv/test/qdb_sql_fixture.h"

// dbms_idxopt is memdbms's, with the DB2 layer's answers: iteration from
// 0x100, filter from 0x200, nested from 0x80, key start never.

namespace {

using qdbtest::SqlGenTest;

class KeyCompare : public SqlGenTest {
 protected:
  void SetUp() override {
    SqlGenTest::SetUp();
    k_ = table("k", "a0", {"id", "k1", "k2", "k3"}, {1, 2, 3});
    b1_ = bind(1);
    b2_ = bind(2);
    b3_ = bind(3);
  }
  _qp_operand* keys(int n) {
    std::vector<_qp_operand*> parts;
    const char* names[] = {"k1", "k2", "k3"};
    for (int i = 0; i < n; ++i) parts.push_back(col(k_, names[i]));
    return combined(parts);
  }
  _qp_operand* values(int n) {
    std::vector<_qp_operand*> all = {b1_, b2_, b3_};
    all.resize(static_cast<size_t>(n));
    return combined(all);
  }
  std::string where(qp_db_plan* p) {
    const std::string text = select(p);
    const size_t at = text.find(" WHERE ");
    return at == std::string::npos ? text : text.substr(at + 7);
  }
  qp_db_plan* compare(int n, int32_t oper, bool with_index = false, int direction = 1) {
    qp_db_plan* p = plan({k_}, {qcol(k_, "id")}, leaf(keys(n), oper, values(n)));
    if (with_index) {
      p->index = dd_of(k_)->indexes;
      p->direction = direction;
    }
    return p;
  }
  void concat(const char* text) {
    QdbDialect d;
    d.concat_expr = text;
    qdb_set_dialect(d);
    qdb_settings_reset();
  }

  qs_table* k_ = nullptr;
  _qp_operand *b1_ = nullptr, *b2_ = nullptr, *b3_ = nullptr;
};

TEST_F(KeyCompare, PlansWriteTheirForms) {
  struct Case {
    const char* concat;
    int n;
    int32_t oper;
    const char* text;
  } cases[] = {
      {"", 2, QP_GT, "(a0.k1 >= :1 AND NOT(a0.k1 = :1 AND (a0.k2 <= :2)))"},
      {"FILTER", 3, QP_LE,
       "(a0.k1 <= :1 AND NOT(a0.k1 = :1 AND (a0.k2 > :2 OR a0.k2 = :2 AND (a0.k3 > :3))))"},
      {"nested", 2, QP_GE, "(a0.k1 > :1 OR a0.k1 = :1 AND (a0.k2 >= :2))"},
      {"nested", 3, QP_LT, "(a0.k1 < :1 OR a0.k1 = :1 AND (a0.k2 < :2 OR a0.k2 = :2 AND (a0.k3 < :3)))"},
      {"keystart", 2, QP_GE, "(a0.k1 >= :1 AND (a0.k1 > :1 OR (a0.k2 >= :2)))"},
      {"keystart", 2, QP_GT,
       "(a0.k1 >= :1 AND (a0.k1 > :1 OR (a0.k2 >= :2)) AND ( ( a0.k1 <> :1 OR a0.k2 <> :2 ) ))"},
      {"keystart", 3, QP_LE,
       "(a0.k1 <= :1 AND (a0.k1 < :1 OR (a0.k2 <= :2 AND (a0.k2 < :2 OR (a0.k3 <= :3)))))"},
      // one column: plain under every plan
      {"", 1, QP_GT, "a0.k1 > :1"},
      {"keystart", 1, QP_GE, "a0.k1 >= :1"},
      {"nested", 1, QP_LT, "a0.k1 < :1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.concat) + " " + std::to_string(c.n) + " " + std::to_string(c.oper));
    concat(c.concat);
    EXPECT_EQ(where(compare(c.n, c.oper)), c.text);
    EXPECT_EQ(request_.steps, 0);
  }
}

// A part that cannot be written fails the statement, and the plan's form
// says where: the last part of a nested form (a filter's rest is nested,
// with the complement), then the form around it; the key-start form and
// the iterative step name their own.
TEST_F(KeyCompare, AnUnwritablePartFailsWithThePlansTrace) {
  struct Case {
    const char* concat;
    std::vector<const char*> traces;
    bool iterates;  // the plan reads along the index the comparison drives
  } cases[] = {
      {"nested", {"\nError in last nested expr (operator 4).", "\nError in nested expr operator '>='."}, false},
      {"filter", {"\nError in last nested expr (operator 5).", "\nError in filter expr (operator 4)."}, false},
      {"keystart", {"\nError in keystart expr operator '>='."}, false},
      // step 1: k1 = :1 AND k2 >= (the part that cannot be written)
      {"iterative", {"\nError in iterative expr (op 4), expr #1."}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.concat);
    concat(c.concat);
    hooks_->clear();
    _qp_operand unwritable;
    unwritable.kind = 99;
    qp_db_plan* p = plan({k_}, {qcol(k_, "id")}, leaf(keys(2), QP_GE, combined({b1_, &unwritable})));
    if (c.iterates) {
      p->index = dd_of(k_)->indexes;
      p->direction = 1;
    }
    EXPECT_EQ(where(p), "ERROR");
    size_t at = 0;
    for (const char* trace : c.traces) {
      at = hooks_->text().find(trace, at);
      EXPECT_NE(at, std::string::npos) << trace << "\n" << hooks_->text();
    }
    EXPECT_TRUE(hooks_->flushed());
  }
}

TEST_F(KeyCompare, IterativeStepsEachTheirOwnStatement) {
  concat("iterative");
  const char* steps[] = {"(a0.k1 = :1 AND a0.k2 = :2 AND a0.k3 >= :3)", "(a0.k1 = :1 AND a0.k2 > :2)",
                         "(a0.k1 > :1)"};
  qp_db_plan* p = compare(3, QP_GE, true);
  EXPECT_EQ(where(p), steps[0]);
  EXPECT_EQ(request_.steps, 3);
  EXPECT_TRUE(p->flags & QP_PLAN_ITERATIVE);
  EXPECT_EQ(where_.count, 3);
  // the children open copies of the plan with their step
  for (int step = 2; step <= 3; ++step) {
    qp_db_plan copy = *p;
    copy.flags |= QP_PLAN_COPY;
    copy.iter_step = step;
    EXPECT_EQ(where(&copy), steps[step - 1]);
    EXPECT_EQ(where_.count, 4 - step);
  }
  // a descending read iterates over <, an ascending one does not
  EXPECT_EQ(where(compare(2, QP_LT, true, 2)), "(a0.k1 = :1 AND a0.k2 < :2)");
  EXPECT_EQ(where(compare(2, QP_LT, true, 1)), "(a0.k1 <= :1 AND NOT(a0.k1 = :1 AND (a0.k2 >= :2)))");
}

TEST_F(KeyCompare, SettingsAreReadOnce) {
  struct Case {
    const char* concat;
    const char* trace;
  } cases[] = {
      {"keystart/nested", "\nConcat expr = [5][1][3] "},
      {"iterative", "\nConcat expr = [2][3][3] "},
      {"NESTED/ITERATIVE", "\nConcat expr = [1][3][3] "},  // no iterative fall-back
      {"bogus", "\nConcat expr = [3][3][3] "},
  };
  for (const Case& c : cases) {
    hooks_->debug.clear();
    concat(c.concat);
    where(compare(2, QP_GT));
    EXPECT_NE(hooks_->debug.find(c.trace), std::string::npos) << c.concat << ": " << hooks_->debug;
    hooks_->debug.clear();
    where(compare(2, QP_GT));
    EXPECT_EQ(hooks_->debug.find("Concat expr"), std::string::npos);
  }
  setenv("BETWEEN_EXPR", "nested", 1);
  hooks_->debug.clear();
  concat("");
  where(compare(2, QP_GT));
  EXPECT_NE(hooks_->debug.find("\nConcat expr = [3][3][1] "), std::string::npos);
}

TEST_F(KeyCompare, IndexOptionsChooseThePlan) {
  // 0x100 asks for iteration even under the default plan
  qs_table* t = table("ki", "a0", {"id", "k1", "k2", "k3"}, {1, 2, 3}, 0x100);
  k_ = t;
  EXPECT_EQ(where(compare(3, QP_GT, true)), "(a0.k1 = :1 AND a0.k2 = :2 AND a0.k3 > :3)");
  EXPECT_EQ(request_.steps, 3);
  // two comparisons that could each drive it: none does
  qp_db_plan* p = plan({t}, {qcol(t, "id")},
                       chain({leaf(keys(3), QP_GE, values(3)), leaf(keys(2), QP_GT, combined({bind(7), bind(8)}))}));
  p->index = dd_of(t)->indexes;
  p->direction = 1;
  EXPECT_EQ(where(p).rfind("(a0.k1 >= :1 AND NOT(", 0), 0u);
  EXPECT_EQ(request_.steps, 0);
  EXPECT_FALSE(p->flags & QP_PLAN_ITERATIVE);
  // 0x80 nested, 0x200 filter, whatever the setting
  concat("keystart");
  k_ = table("kn", "a0", {"id", "k1", "k2", "k3"}, {1, 2, 3}, 0x80);
  EXPECT_EQ(where(compare(2, QP_GE, true)), "(a0.k1 > :1 OR a0.k1 = :1 AND (a0.k2 >= :2))");
  k_ = table("kf", "a0", {"id", "k1", "k2", "k3"}, {1, 2, 3}, 0x200);
  EXPECT_EQ(where(compare(2, QP_GE, true)), "(a0.k1 >= :1 AND NOT(a0.k1 = :1 AND (a0.k2 < :2)))");
}

TEST_F(KeyCompare, Ranges) {
  struct Case {
    int32_t oper;
    _qp_operand* lo;
    _qp_operand* hi;
    const char* text;
  } cases[] = {
      // equal first bounds: a1 = l1 first, then only the second parts
      {QP_BETWEEN, combined({b1_, b2_}), combined({b1_, b3_}), "a0.k1 = :1 AND a0.k2 >= :2 AND a0.k2 <= :3"},
      {QP_BETWEEN, combined({b1_, b2_}), combined({b3_, b2_}),
       "(a0.k1 >= :1 AND NOT(a0.k1 = :1 AND (a0.k2 < :2))) AND (a0.k1 <= :3 AND NOT(a0.k1 = :3 AND (a0.k2 > :2)))"},
      {QP_BETWEEN, combined({b1_, b2_}), combined({b1_, b2_}), "a0.k1 = :1 AND a0.k2 = :2"},
      {QP_NOT_BETWEEN, combined({b1_, b2_}), combined({b3_, b2_}),
       "((a0.k1 <= :1 AND NOT(a0.k1 = :1 AND (a0.k2 >= :2))) OR (a0.k1 >= :3 AND NOT(a0.k1 = :3 AND (a0.k2 <= :2))))"},
      {QP_INRANGE, combined({b1_, b2_}), combined({b1_, b3_}), "a0.k1 = :1 AND a0.k2 >= :2 AND a0.k2 <= :3"},
      {QP_INRANGE, combined({b2_, b1_}), combined({b3_, b3_}), "a0.k1 >= :1 AND a0.k2 >= :2 AND a0.k1 <= :3 AND a0.k2 <= :3"},
      {QP_NOT_INRANGE, combined({b1_, b2_}), combined({b3_, b3_}),
       "(a0.k1 < :1 OR a0.k2 < :2 OR a0.k1 > :3 OR a0.k2 > :3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(where(plan({k_}, {qcol(k_, "id")}, leaf(keys(2), c.oper, range(c.lo, c.hi)))), c.text);
  }
}

TEST_F(KeyCompare, IgnoringOrListsInTheIndexChoice) {
  qs_table* t = table("ko", "a0", {"k1", "k2", "k3"});
  auto* dd = const_cast<dbs_dd*>(dd_of(t));
  static dbs_index two[2];
  static dbs_column* p1[1];
  static dbs_column* p2[2];
  p1[0] = &dd->columns[0];
  p2[0] = &dd->columns[1];
  p2[1] = &dd->columns[2];
  two[0] = dbs_index{nullptr, p1, 0, 1, 1, 0, 1};
  two[1] = dbs_index{nullptr, p2, 0, 2, 2, 0, 1};
  dd->indexes = two;
  dd->nindexes = 2;
  // k1 = ? AND (k2 = ? OR k3 = ?): the OR list counts only when asked
  _qp_expr_node* w = chain({leaf(col(t, "k1"), QP_EQ, bind()),
                            inner(chain({leaf(col(t, "k2"), QP_EQ, bind(), QP_NODE_OR),
                                         leaf(col(t, "k3"), QP_EQ, bind(), QP_NODE_OR)}))});
  EXPECT_EQ(qdb_tree_collect(w, dd), &two[0]);
  setenv("HINT_IGNORE_OR", "0", 1);
  qdb_settings_reset();
  EXPECT_EQ(qdb_tree_collect(w, dd), &two[1]);
  EXPECT_EQ(qdb_tree_collect(leaf(col(t, "k3"), QP_EQ, bind()), dd), nullptr);
}

// ---------------------------------------------------------------------------

class SelectText : public SqlGenTest {
 protected:
  void SetUp() override {
    SqlGenTest::SetUp();
    t_ = table("tab", "a0", {"c1", "c2", "c3"});
  }
  qs_table* t_ = nullptr;
};

TEST_F(SelectText, BindLimitAndMarkers) {
  for (int count : {512, 513}) {
    std::vector<_qp_expr_node*> leaves;
    for (int i = 0; i < count; ++i) leaves.push_back(leaf(col(t_, "c1"), QP_EQ, bind(i)));
    hooks_->clear();
    const std::string text = select(plan({t_}, {qcol(t_, "c1")}, chain(leaves)));
    if (count == 512) {
      EXPECT_NE(text, "ERROR");
      EXPECT_EQ(where_.count, 512);
      EXPECT_EQ(operands_[511], static_cast<qp_expr*>(leaves[511]->child)->operand2);
    } else {
      EXPECT_EQ(text, "ERROR");
      EXPECT_NE(hooks_->text().find("MaxInputBinds"), std::string::npos) << hooks_->text();
      EXPECT_EQ(hooks_->dbs_errno, 215);
    }
  }
  // a bind used twice: two markers and two binds, or ":1" twice and one bind
  _qp_operand* b = bind(5);
  _qp_expr_node* w = chain({leaf(col(t_, "c1"), QP_EQ, b), leaf(col(t_, "c2"), QP_EQ, b)});
  EXPECT_EQ(select(plan({t_}, {qcol(t_, "c1")}, w)), "SELECT a0.c1 FROM tab a0 WHERE a0.c1 = :1 AND a0.c2 = :1");
  EXPECT_EQ(where_.count, 1);
  QdbDialect d;
  d.marker = "?";
  qdb_set_dialect(d);
  EXPECT_EQ(select(plan({t_}, {qcol(t_, "c1")}, w)), "SELECT a0.c1 FROM tab a0 WHERE a0.c1 = ? AND a0.c2 = ?");
  EXPECT_EQ(where_.count, 2);
  EXPECT_EQ(entries_[0].value, &static_cast<qp_bindvar*>(b->value.ptr)->value->value.lval);
  EXPECT_EQ(entries_[0].bind_flags & (QDB_BIND_FILLED | QDB_BIND_USED), QDB_BIND_FILLED | QDB_BIND_USED);
  EXPECT_EQ(entries_[0].word4, 3);
}

TEST_F(SelectText, ItemsOrderAndConditions) {
  struct Case {
    uint32_t prop1;
    std::vector<qp_column*> items;
    std::vector<qp_db_order> order;
    _qp_expr_node* where;
    const char* text;
  } cases[] = {
      {0, {qcol(t_, "c1"), qcol(t_, "c2")}, {{0, 0}, {1, 1}, {0, 1}}, nullptr,
       "SELECT a0.c1,a0.c2 FROM tab a0 ORDER BY 1,2 DESC"},
      {0, {qcol(t_, "c1", QPC_COUNT), qcol(t_, "c2", QPC_MAX), qcol(t_, "c3", QPC_AVG)}, {}, nullptr,
       "SELECT COUNT(*),MAX(a0.c2),AVG(a0.c3) FROM tab a0"},
      {QDB_P1_AVG_CAST, {qcol(t_, "c3", QPC_AVG)}, {}, nullptr, "SELECT AVG(CAST(a0.c3 AS DOUBLE)) FROM tab a0"},
      {QDB_P1_AVG_CAST | QDB_P1_CAST_FLOAT, {qcol(t_, "c3", QPC_AVG)}, {}, nullptr,
       "SELECT AVG(CAST(a0.c3 AS FLOAT)) FROM tab a0"},
      {0, {qcol(t_, "c1")}, {}, leaf(combined({col(t_, "c1"), col(t_, "c2")}), QP_NE, combined({bind(1), bind(2)})),
       "SELECT a0.c1 FROM tab a0 WHERE  ( a0.c1 <> :1 OR a0.c2 <> :2 ) "},
      {0, {qcol(t_, "c1")}, {}, leaf(col(t_, "c1"), QP_NE, bind(1)), "SELECT a0.c1 FROM tab a0 WHERE a0.c1 <> :1"},
      {0, {qcol(t_, "c1")}, {}, leaf(combined({col(t_, "c1"), col(t_, "c2")}), QP_EQ, combined({bind(1), bind(2)})),
       "SELECT a0.c1 FROM tab a0 WHERE a0.c1 = :1 AND a0.c2 = :2"},
      {0, {qcol(t_, "c1")}, {},
       chain({leaf(col(t_, "c1"), QP_GT, lng(3)), inner(chain({leaf(col(t_, "c2"), QP_LIKE, bind(0)),
                                                                 leaf(col(t_, "c3"), QP_IN, bind(0), QP_NODE_OR)}))}),
       "SELECT a0.c1 FROM tab a0 WHERE a0.c1 > 3 AND (a0.c2 LIKE :1 ESCAPE '\\' OR a0.c3 IN :2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QdbDialect d;
    d.prop1 = c.prop1;
    qdb_set_dialect(d);
    qp_db_plan* p = plan({t_}, c.items, c.where);
    if (!c.order.empty()) order(p, c.order);
    EXPECT_EQ(select(p), c.text);
  }
  EXPECT_EQ(entries_[0].bind_flags & QDB_BIND_LIKE, QDB_BIND_LIKE);
  EXPECT_EQ(entries_[1].bind_flags & QDB_BIND_LIKE, 0);
}

// A fixed value set: one typed bind per value.
TEST_F(SelectText, FixedSetsBecomeBindLists) {
  _qp_operand values[3] = {*lng(4), *lng(9), *lng(-1)};
  qp_bindvar elements[3]{};
  for (int i = 0; i < 3; ++i) {
    elements[i].value = &values[i];
    elements[i].bind_flags = 2;
    elements[i].data_type = 3;
    elements[i].data_size = 4;
  }
  qp_fix_set set{nullptr, 3, nullptr, elements, values};
  _qp_expr_node* w = leaf(col(t_, "c1"), QP_NOT_IN, op(QpsFixSet, &set));
  EXPECT_EQ(select(plan({t_}, {qcol(t_, "c2")}, w)), "SELECT a0.c2 FROM tab a0 WHERE a0.c1 NOT IN (:1,:2,:3)");
  ASSERT_EQ(where_.count, 3);
  EXPECT_EQ(entries_[2].value, &values[2].value.lval);
  EXPECT_EQ(entries_[2].bind_flags & QDB_BIND_TYPED, QDB_BIND_TYPED);
  EXPECT_EQ(entries_[2].word4, 3);
  QdbDialect d;
  d.marker = "?";
  qdb_set_dialect(d);
  EXPECT_EQ(select(plan({t_}, {qcol(t_, "c2")}, w)), "SELECT a0.c2 FROM tab a0 WHERE a0.c1 NOT IN (?,?,?)");
}

TEST_F(SelectText, TextPastTheBufferFailsTheOpen) {
  _qp_expr_node* w = chain({leaf(col(t_, "c1"), QP_EQ, bind(1)), leaf(col(t_, "c2"), QP_EQ, bind(2))});
  const std::string whole = select(plan({t_}, {qcol(t_, "c1")}, w));
  ASSERT_EQ(whole, "SELECT a0.c1 FROM tab a0 WHERE a0.c1 = :1 AND a0.c2 = :2");
  const int length = static_cast<int>(whole.size());
  for (int size : {8, 30, length}) {
    hooks_->clear();
    EXPECT_EQ(select(plan({t_}, {qcol(t_, "c1")}, w), size), "ERROR");
    for (size_t i = static_cast<size_t>(size); i < buffer_.size(); ++i) ASSERT_EQ(buffer_[i], 'Z') << size;
    EXPECT_NE(hooks_->text().find("statement buffer of " + std::to_string(size) + " bytes"), std::string::npos)
        << hooks_->text();
  }
  EXPECT_EQ(select(plan({t_}, {qcol(t_, "c1")}, w), length + 1), whole);
}

// ---------------------------------------------------------------------------

class RowStatements : public SqlGenTest {
 protected:
  void SetUp() override {
    SqlGenTest::SetUp();
    t_ = table("tab", "a0", {"c1", "c2", "c3"});
    table_.dd = const_cast<dbs_dd*>(dd_of(t_));
  }
  QdbBindList* list(std::vector<const char*> names, uint16_t flags = 0x01) {
    auto& e = bind_store_.emplace_back(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      e[i].column = dcol(t_, names[i]);
      e[i].bind_flags = flags;
    }
    return &lists_.emplace_back(QdbBindList{e.data(), static_cast<int32_t>(names.size()), 0});
  }
  std::string run(int kind, QdbBindList* set, QdbBindList* keys) {
    buffer_.assign(4096, 'Z');
    request_ = QdbOpenRequest{};
    request_.buffer = buffer_.data();
    request_.buffer_size = 4000;
    request_.where = keys;  // as the open hands a key list over
    int r = -1;
    if (kind == 2) {
      QdbInsertRequest ins{&table_, set, nullptr, 0};
      r = qdb_gen_insert(&ins, &request_);
    } else if (kind == 3) {
      QdbUpdateRequest up{table_.dd, nullptr, &table_, set, keys, 0, nullptr, 0};
      r = qdb_gen_update(&up, &request_);
    } else {
      QdbDeleteRequest del{table_.dd, nullptr, &table_, keys, 0, nullptr, 0};
      r = qdb_gen_delete(&del, &request_);
    }
    return r == 0 ? std::string(buffer_.data()) : "ERROR";
  }
  // A tree-form delete (kind 4) or update (3, of `set`) with the WHERE tree
  // `w`: its text, or "ERROR"; its binds in where_.
  std::string tree(int kind, _qp_expr_node* w, QdbBindList* set = nullptr) {
    buffer_.assign(512, 'Z');
    request_ = QdbOpenRequest{};
    request_.buffer = buffer_.data();
    request_.buffer_size = 500;
    where_ = QdbBindList{entries_, 0, 0};
    std::memset(entries_, 0, sizeof entries_);
    request_.where = &where_;
    request_.operands = operands_;
    int r;
    if (kind == 4) {
      QdbDeleteRequest del{table_.dd, nullptr, &table_, reinterpret_cast<QdbBindList*>(w), 1, nullptr, 0};
      r = qdb_gen_delete(&del, &request_);
    } else {
      QdbUpdateRequest up{table_.dd, nullptr, &table_, set, reinterpret_cast<QdbBindList*>(w), 1, nullptr, 0};
      r = qdb_gen_update(&up, &request_);
    }
    return r == 0 ? std::string(buffer_.data()) : "ERROR";
  }
  qs_table* t_ = nullptr;
  DbsTable table_{};
  std::deque<std::vector<dbs_in_bind>> bind_store_;
  std::deque<QdbBindList> lists_;
};

TEST_F(RowStatements, InsertUpdateDelete) {
  struct Case {
    const char* marker;
    uint32_t prop1;
    int kind;
    QdbBindList* set;
    QdbBindList* keys;
    const char* text;
  } cases[] = {
      {nullptr, 0, 2, list({"c1", "c2", "c3"}), nullptr, "INSERT INTO tab (c1,c2,c3) VALUES (:1,:2,:3)"},
      {"?", 0, 2, list({"c1", "c2"}), nullptr, "INSERT INTO tab (c1,c2) VALUES (?,?)"},
      {nullptr, 0, 3, list({"c2"}, 0x11), list({"c1"}), "UPDATE tab SET c2=c2+:1 WHERE c1=:2"},
      {"?", 0, 3, list({"c2", "c3"}, 0x11), list({"c1"}), "UPDATE tab SET c2=c2+ ?,c3=c3+ ? WHERE c1=?"},
      {nullptr, QDB_P1_DML_ALIAS, 3, list({"c2", "c3"}), list({"c1", "c2"}),
       "UPDATE tab a SET c2=:1,c3=:2 WHERE c1=:3 AND c2=:4"},
      {nullptr, 0, 4, nullptr, list({"c1"}), "DELETE FROM tab WHERE c1=:1"},
      {"?", QDB_P1_DML_ALIAS, 4, nullptr, list({"c1", "c3"}), "DELETE FROM tab a WHERE c1=? AND c3=?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QdbDialect d;
    d.marker = c.marker;
    d.prop1 = c.prop1;
    qdb_set_dialect(d);
    const int32_t keys = c.keys ? c.keys->count : 0;
    EXPECT_EQ(run(c.kind, c.set, c.keys), c.text);
    if (c.keys) {  // the key list's markers are its own binds
      EXPECT_EQ(c.keys->count, keys);
    }
  }
}

// A tree-form delete qualifies its columns with the alias "a".
TEST_F(RowStatements, TreeDeleteUsesTheAlias) {
  QdbDialect d;
  d.prop1 = QDB_P1_DML_ALIAS;
  qdb_set_dialect(d);
  _qp_expr_node* w = leaf(combined({col(t_, "c1"), col(t_, "c2")}), QP_GT, combined({bind(1), bind(2)}));
  EXPECT_EQ(tree(4, w), "DELETE FROM tab a WHERE (a.c1 >= :1 AND NOT(a.c1 = :1 AND (a.c2 <= :2)))");
  EXPECT_EQ(where_.count, 2);
  EXPECT_NE(hooks_->debug.find("\nInit complex delete done."), std::string::npos);
}

// A sub-query of a tree-form delete or update names its own table's columns
// with that table's alias, never with the statement's "a" (a column of the
// same name in both tables would compare the statement's row with itself),
// and the statement's table, which it refers to, as the DBMS names it:
// "a", or the table's name where the DBMS puts no alias.
TEST_F(RowStatements, SubQueriesNameTheirOwnTables) {
  std::snprintf(t_->alias, sizeof t_->alias, "a");
  qs_table* u = table("sub", "a0", {"c1", "c4"});
  // c1 IN (SELECT u.c1 FROM sub WHERE u.c4 < ? AND u.c1 = t.c2)
  _qp_expr_node* inner_where = chain({leaf(col(u, "c4"), QP_LT, bind(100)), leaf(col(u, "c1"), QP_EQ, col(t_, "c2"))});
  qp_column* item = qcol(u, "c1");
  _qps_query block{};
  block.out_cols = &item;
  block.n_out = 1;
  block.tables = u;
  block.where = inner_where;
  _qp_expr_node* w = leaf(col(t_, "c1"), QP_IN, op(QpSubquery, &block));
  struct Case {
    uint32_t prop1;
    int kind;
    const char* text;
  } cases[] = {
      {QDB_P1_DML_ALIAS, 4, "DELETE FROM tab a WHERE a.c1 IN (SELECT a0.c1 FROM sub a0 WHERE a0.c4 < ? AND a0.c1 = a.c2)"},
      {QDB_P1_DML_ALIAS, 3,
       "UPDATE tab a SET c3=? WHERE a.c1 IN (SELECT a0.c1 FROM sub a0 WHERE a0.c4 < ? AND a0.c1 = a.c2)"},
      {0, 4, "DELETE FROM tab WHERE c1 IN (SELECT a0.c1 FROM sub a0 WHERE a0.c4 < ? AND a0.c1 = tab.c2)"},
      {0, 3, "UPDATE tab SET c3=? WHERE c1 IN (SELECT a0.c1 FROM sub a0 WHERE a0.c4 < ? AND a0.c1 = tab.c2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QdbDialect d;
    d.marker = "?";
    d.prop1 = c.prop1;
    qdb_set_dialect(d);
    EXPECT_EQ(tree(c.kind, w, list({"c3"})), c.text) << hooks_->text();
    EXPECT_EQ(where_.count, 1);
  }
}

// ---------------------------------------------------------------------------

class OuterJoins : public SqlGenTest {
 protected:
  void SetUp() override {
    SqlGenTest::SetUp();
    for (int i = 0; i < 5; ++i) {
      names_[i] = "oj" + std::to_string(i + 1);
      aliases_[i] = "a" + std::to_string(i);
      t_[i] = table(names_[i].c_str(), aliases_[i].c_str(), {"id", "x", "y"});
    }
  }
  void dialect(uint32_t prop2, uint32_t prop1 = 0, const char* marker = nullptr) {
    QdbDialect d;
    d.prop1 = prop1;
    d.prop2 = prop2;
    d.marker = marker;
    d.single_row_table = "sysibm.sysdummy1";
    qdb_set_dialect(d);
  }
  _qp_expr_node* ref(int missing, const char* c1, int kept, const char* c2, int32_t oper = QP_REF_CLEAR) {
    return leaf(col(t_[missing], c1), oper, col(t_[kept], c2));
  }
  std::string names_[5], aliases_[5];
  qs_table* t_[5]{};
};

// A sub-query's own outer join goes into its FROM as an ANSI join (its
// WHERE then leaves the reference condition out, or keeps it relaxed), or
// stays in its WHERE in the "(+)" form: never an inner join.
TEST_F(OuterJoins, SubQueryJoinsInItsOwnFrom) {
  t_[1]->next = t_[2];
  qp_column* item = qcol(t_[1], "y");
  _qps_query block{};
  block.out_cols = &item;
  block.n_out = 1;
  block.tables = t_[1];
  block.where = chain({ref(2, "id", 1, "id"), leaf(col(t_[1], "y"), QP_GT, bind(1))});
  struct Case {
    uint32_t prop2;
    const char* text;
  } cases[] = {
      {QDB_P2_ANSI_OJ,
       "SELECT a0.id FROM oj1 a0 WHERE a0.x IN (SELECT a1.y FROM ( oj2 AS a1 LEFT  JOIN  oj3 AS a2 ON "
       "a2.id = a1.id) WHERE a1.y > :1)"},
      {QDB_P2_ANSI_OJ | QDB_P2_OJ_IN_WHERE,
       "SELECT a0.id FROM oj1 a0 WHERE a0.x IN (SELECT a1.y FROM ( oj2 AS a1 LEFT  JOIN  oj3 AS a2 ON a2.id = a1.id) "
       "WHERE (a2.id = a1.id OR a2.id IS NULL OR a1.id IS NULL) AND a1.y > :1)"},
      {0,
       "SELECT a0.id FROM oj1 a0 WHERE a0.x IN (SELECT a1.y FROM oj2 a1,oj3 a2 WHERE a2.id (+) = a1.id AND a1.y > :1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prop2);
    dialect(c.prop2);
    EXPECT_EQ(select(plan({t_[0]}, {qcol(t_[0], "id")}, leaf(col(t_[0], "x"), QP_IN, op(QpSubquery, &block)))), c.text)
        << hooks_->text();
  }
}

// A sub-query's outer join on a value (one row of nulls when no row
// matches) joins from a row of its own: the DBMS's single-row table in
// the ANSI form, the sub-query's own constant table in the "(+)" form,
// never the outer statement's (which holds the outer values).
TEST_F(OuterJoins, SubQueryOuterJoinOnAValueJoinsFromARowOfItsOwn) {
  qp_column* item = qcol(t_[1], "y");
  _qps_query block{};
  block.out_cols = &item;
  block.n_out = 1;
  block.tables = t_[1];
  block.where = leaf(col(t_[1], "id"), QP_REF_CLEAR, bind(7));
  struct Case {
    uint32_t prop2;
    const char* text;
  } cases[] = {
      {QDB_P2_ANSI_OJ,
       "SELECT a0.id FROM oj1 a0 WHERE a0.x IN (SELECT a1.y FROM ( sysibm.sysdummy1 CTab0 LEFT  JOIN  oj2 AS a1 ON "
       "a1.id = :1))"},
      {QDB_P2_CTAB,
       "SELECT a0.id FROM oj1 a0,( select :1 c0 from dual ) CTab  WHERE a0.y (+) = CTab.c0 AND a0.x IN (SELECT "
       "a1.y FROM oj2 a1,( select :2 c0 from dual ) CTab  WHERE a1.id (+) = CTab.c0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prop2);
    dialect(c.prop2);
    // in the "(+)" form the outer statement has a constant table too
    _qp_expr_node* where = leaf(col(t_[0], "x"), QP_IN, op(QpSubquery, &block));
    if (c.prop2 & QDB_P2_CTAB) where = chain({leaf(col(t_[0], "y"), QP_REF_CLEAR, bind(3)), where});
    EXPECT_EQ(select(plan({t_[0]}, {qcol(t_[0], "id")}, where)), c.text) << hooks_->text();
  }
}

TEST_F(OuterJoins, AnsiTrees) {
  struct Case {
    uint32_t prop2;
    int tables;
    _qp_expr_node* where;
    const char* text;
  } cases[] = {
      // two independent joins: two trees
      {QDB_P2_ANSI_OJ, 4, chain({ref(1, "x", 0, "x"), ref(3, "y", 2, "y")}),
       "SELECT a0.id FROM ( oj1 AS a0 LEFT  JOIN  oj2 AS a1 ON a1.x = a0.x),( oj3 AS a2 LEFT  JOIN  oj4 AS a3 ON a3.y = "
       "a2.y)"},
      // two conditions between the same tables: one ON clause; a chain
      {QDB_P2_ANSI_OJ | QDB_P2_ALIAS_NO_AS, 3,
       chain({ref(1, "x", 0, "x"), ref(1, "y", 0, "y"), ref(2, "x", 1, "y", QP_REF_SETUNREF)}),
       "SELECT a0.id FROM (( oj1 a0 LEFT  JOIN  oj2 a1 ON a1.x = a0.x AND a1.y = a0.y) LEFT  JOIN  oj3 a2 ON a2.x = "
       "a1.y)"},
      // an uninvolved table after the trees; other conditions stay in WHERE
      {QDB_P2_ANSI_OJ, 3, chain({ref(1, "x", 0, "x"), leaf(col(t_[2], "id"), QP_GT, lng(1))}),
       "SELECT a0.id FROM ( oj1 AS a0 LEFT  JOIN  oj2 AS a1 ON a1.x = a0.x),oj3 a2  WHERE a2.id > 1"},
      // the relaxed WHERE form on 0x40
      {QDB_P2_ANSI_OJ | QDB_P2_OJ_IN_WHERE, 2, ref(1, "x", 0, "x"),
       "SELECT a0.id FROM ( oj1 AS a0 LEFT  JOIN  oj2 AS a1 ON a1.x = a0.x) WHERE (a1.x = a0.x OR a1.x IS NULL OR a0.x "
       "IS NULL)"},
      // the "(+)" form
      {0, 2, chain({ref(1, "x", 0, "x"), leaf(col(t_[0], "id"), QP_LT, lng(9))}),
       "SELECT a0.id FROM oj1 a0,oj2 a1 WHERE a1.x (+) = a0.x AND a0.id < 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dialect(c.prop2);
    std::vector<qs_table*> tables(t_, t_ + c.tables);
    EXPECT_EQ(select(plan(tables, {qcol(t_[0], "id")}, c.where)), c.text);
  }
}

TEST_F(OuterJoins, BindValuesThroughTheConstantTable) {
  _qp_operand* b = bind(4);
  _qp_expr_node* w = chain({leaf(col(t_[1], "x"), QP_REF_CLEAR, b), ref(1, "y", 0, "y")});
  // property 0x200: the statement leaves the ANSI form for the constant table
  dialect(QDB_P2_ANSI_OJ | QDB_P2_CTAB);
  EXPECT_EQ(select(plan({t_[0], t_[1]}, {qcol(t_[0], "id")}, w)),
            "SELECT a0.id FROM oj1 a0,oj2 a1,( select :1 c0 from dual ) CTab  WHERE a1.x (+) = CTab.c0 AND a1.y (+) = "
            "a0.y");
  EXPECT_EQ(where_.count, 1);
  // on an ANSI DBMS without it, the bind gets a constant leaf in the tree
  hooks_->debug.clear();
  dialect(QDB_P2_ANSI_OJ, QDB_P1_CTAB_SELF, "?");
  EXPECT_EQ(select(plan({t_[0], t_[1]}, {qcol(t_[0], "id")}, leaf(col(t_[1], "x"), QP_REF_CLEAR, b))),
            "SELECT a0.id FROM ( sysibm.sysdummy1 CTab0 LEFT  JOIN  oj2 AS a1 ON  CTab0.X = CTab0.X AND a1.x = ?),oj1 "
            "a0 ");
  EXPECT_NE(hooks_->debug.find("AOJ: List of OJs = (dual -> a1)\n"), std::string::npos) << hooks_->debug;
}

// The single-row table of a constant leaf is the DBMS's, asked at every
// select; a DBMS without one fails the statement rather than send a text
// that cannot run. In the relaxed WHERE form the value alone before IS NULL
// gets the DBMS's typed marker.
std::string g_single_row;
int single_row_name(char* buffer, size_t size) {
  if (g_single_row.empty()) return -1;
  return std::snprintf(buffer, size, "%s", g_single_row.c_str());
}
int typed_marker(QdbSqlGen* gen, _qp_operand*) { return qdb_put(gen, "CAST(? AS INTEGER)") ? 0 : -1; }

TEST_F(OuterJoins, ConstantLeafTakesTheDbmsSingleRowTable) {
  _qp_operand* b = bind(4);
  static_cast<qp_bindvar*>(b->value.ptr)->bind_flags = 0;
  QdbDialect d;
  d.prop2 = QDB_P2_ANSI_OJ | QDB_P2_OJ_IN_WHERE;
  d.marker = "?";
  d.host_cast = typed_marker;
  d.single_row_table_name = single_row_name;
  qdb_set_dialect(d);
  for (const char* name : {"(select count(*) from syscat.tables where 0=1)", "grp.kelodual"}) {
    g_single_row = name;
    EXPECT_EQ(select(plan({t_[1]}, {qcol(t_[1], "id")}, leaf(col(t_[1], "x"), QP_REF_CLEAR, b))),
              std::string("SELECT a1.id FROM ( ") + name +
                  " CTab0 LEFT  JOIN  oj2 AS a1 ON a1.x = ?) WHERE (a1.x = ? OR a1.x IS NULL OR CAST(? AS INTEGER) IS "
                  "NULL)");
    EXPECT_EQ(where_.count, 3);
  }
  EXPECT_EQ(static_cast<qp_bindvar*>(b->value.ptr)->bind_flags, 0);
  // none from the operation, none as text: an error, not a text
  g_single_row.clear();
  for (bool text : {false, true}) {
    d.single_row_table_name = text ? nullptr : single_row_name;
    qdb_set_dialect(d);
    hooks_->clear();
    EXPECT_EQ(select(plan({t_[1]}, {qcol(t_[1], "id")}, leaf(col(t_[1], "x"), QP_REF_CLEAR, b))), "ERROR");
    EXPECT_NE(hooks_->text().find("no single-row table"), std::string::npos) << hooks_->text();
    EXPECT_EQ(hooks_->dbs_errno, 215);
  }
}

}  // namespace
