// Tables read for several companies: a company-number specification in a
// query tree (a text list, one company, a set, a bound value, a sub-query's
// set) over a table that exists in companies 1 and 2. The rows are checked
// against the same question asked of SQLite over the same generated rows,
// one SQLite table per company joined with UNION ALL.
#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/exec/test/qs_fixture.h"
#include "db/lib/qp/query/exec/test/qs_sqlite_rows.h"
#include "db/lib/qp/rds/qp_rds_query.h"

namespace qs_compnr_test {

namespace {

using qstest::Builder;
using qstest::g_trace;
using qstest::QsTest;
using qstest::Val;

// t1 (k, v, w) in company 1 (k 1-30) and company 2 (k 20-50): index 1 on
// k, index 2 on v with duplicates, w without an index; SQLite's c1 and c2
// hold the same rows.
class Companies : public QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    for (int c = 1; c <= 2; ++c) {
      const std::string n = std::to_string(c);
      exec("CREATE TABLE c" + n + " (k INTEGER, v INTEGER, w INTEGER)");
      std::vector<std::vector<Val>> rows;
      for (int k = c == 1 ? 1 : 20; k <= (c == 1 ? 30 : 50); ++k) {
        const int v = (k * 11 + c * 7) % 40, w = (k * 7 + c * 3) % 30;
        rows.push_back({k, v, w});
        exec("INSERT INTO c" + n + " VALUES (" + std::to_string(k) + "," + std::to_string(v) + "," +
             std::to_string(w) + ")");
      }
      t1_[c] = table("t1", {{"k", 3, 4}, {"v", 3, 4}, {"w", 3, 4}}, {{1, 0, {0}}, {2, 1, {1}}}, rows, c);
      ASSERT_NE(t1_[c], nullptr);
    }
    // the companies a sub-query delivers
    cos_ = table("cos", {{"c", 3, 4}}, {{1, 0, {0}}}, {{1}, {2}});
  }
  void TearDown() override {
    sqlite3_close(db_);
    QsTest::TearDown();
  }
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  std::vector<std::string> query(const std::string& sql) { return qstest::sqlite_rows(db_, sql); }

  // The condition "the company of `a` is one of `spec`".
  static _qp_expr_node* company_leaf(Builder& q, qs_table* a, _qp_operand* spec) {
    auto* record = static_cast<qp_compnr_spec*>(qp_alloc(sizeof(qp_compnr_spec)));
    record->spec = spec;
    return q.leaf(q.op(QpsCompnrTbl, a), QP_COMPNR, q.op(QpCompnrOper, record));
  }
  // A set of integers (the store of a QpSet operand).
  static _qp_operand* long_set(Builder& q, std::vector<int32_t> values) {
    rds* set = qp_rds_open_value_set(QpLong, 4, q.query()->mem_id);
    for (int32_t v : values) {
      unsigned char row[4];
      qp_put_be32(row, v);
      EXPECT_EQ(qp_rds_put_unique(set, row), 0);
    }
    return q.op(QpSet, set);
  }
  static _qp_operand* bound(Builder& q, _qp_operand* value) {
    auto* var = static_cast<qp_bindvar*>(qp_alloc(sizeof(qp_bindvar)));
    var->value = value;
    var->param_no = 1;
    var->bind_flags = 2;
    return q.op(BindVar, var);
  }

  sqlite3* db_ = nullptr;
  dbs_dd* t1_[3] = {};
  dbs_dd* cos_ = nullptr;
};

// How a case names the companies of t1.
struct Spec {
  const char* name;
  std::function<_qp_operand*(Builder&, const dbs_dd* cos)> make;
  const char* tables;  // the SQLite tables of those companies
};

TEST_F(Companies, RowsOfEveryNamedCompanyInTheOrderOfTheUnion) {
  const Spec specs[] = {
      {"text list", [](Builder& q, const dbs_dd*) { return q.str("001,002"); }, "c1 c2"},
      {"one company's text", [](Builder& q, const dbs_dd*) { return q.str("002"); }, "c2"},
      {"set", [](Builder& q, const dbs_dd*) { return long_set(q, {1, 2}); }, "c1 c2"},
      {"bound text", [](Builder& q, const dbs_dd*) { return bound(q, q.str("001,002")); }, "c1 c2"},
      {"bound company", [](Builder& q, const dbs_dd*) { return bound(q, q.lng(2)); }, "c2"},
      {"sub-query's set",
       [](Builder& q, const dbs_dd* cos) {
         _qps_query* sub = q.sub(0x800);
         qs_table* s = q.table(cos, "s", 1, sub);
         q.select({q.column(s, "c")}, sub);
         return q.op(QpSubquery, sub);
       },
       "c1 c2"},
  };
  // the other conditions: none, a filter (a full scan a company), a range
  // of the index (an index search a company)
  struct Filter {
    const char* sql;
    std::function<_qp_expr_node*(Builder&, qs_table*)> make;
  } filters[] = {
      {"", nullptr},
      {" WHERE w > 20", [](Builder& q, qs_table* a) { return q.leaf(q.col(a, "w"), QP_GT, q.lng(20)); }},
      {" WHERE k >= 25", [](Builder& q, qs_table* a) { return q.leaf(q.col(a, "k"), QP_GE, q.lng(25)); }},
  };
  for (const Spec& spec : specs)
    for (const Filter& filter : filters)
      for (bool ordered : {false, true}) {
        Builder q(session_->id);
        qs_table* a = q.table(t1_[1], "a");
        q.select({q.column(a, "k"), q.column(a, "v")});
        _qp_expr_node* company = company_leaf(q, a, spec.make(q, cos_));
        q.where(filter.make ? q.all({company, filter.make(q, a)}) : company);
        if (ordered) q.order_by({{2, true}, {1, false}});
        std::string sql;
        for (const char* t = spec.tables; *t;) {
          const std::string name(t, 2);
          if (!sql.empty()) sql += " UNION ALL ";
          sql += "SELECT k, v FROM " + name + filter.sql;
          t += t[2] ? 3 : 2;
        }
        if (ordered) sql += " ORDER BY 2 DESC, 1";
        std::vector<std::string> rows;
        ASSERT_EQ(q.run(&rows), 0) << sql << ": " << (q.query()->q_errtext ? q.query()->q_errtext : "");
        EXPECT_EQ(rows, query(sql)) << spec.name << ": " << sql;
        // executed again: the companies are read from the first again
        std::vector<std::string> again;
        ASSERT_EQ(q.run(&again), 0) << sql;
        EXPECT_EQ(again, rows) << spec.name << ": " << sql << " (again)";
        EXPECT_EQ(q.close(), 0);
      }
}

TEST_F(Companies, PlanListsThePrunedTablesAndReadsEachCompany) {
  Builder q(session_->id);
  qs_table* a = q.table(t1_[1], "a");
  q.select({q.column(a, "k")});
  q.where(q.all({company_leaf(q, a, q.str("001,002")), q.leaf(q.col(a, "w"), QP_GT, q.lng(20))}));
  XQ_SQL_TRACE = 0x800 | 0x2000;
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  EXPECT_EQ(rows, query("SELECT k FROM c1 WHERE w > 20 UNION ALL SELECT k FROM c2 WHERE w > 20"));
  EXPECT_NE(g_trace.find("Pruned company number expressions\n   Table = t1 (alias a)\n"), std::string::npos) << g_trace;
  // a full scan, after the company leaf, of the physical table of each company
  EXPECT_NE(g_trace.find("FullTableScan for table t1"), std::string::npos);
  EXPECT_EQ(a->tflags & T_COMPNR_SPEC, T_COMPNR_SPEC);
  ASSERT_NE(a->compnr_spec, nullptr);
  auto* entry = static_cast<qp_expr*>(qp_list_first(a->compnr_spec));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->oper, QP_COMPNR);
  EXPECT_EQ(qp_list_next(a->compnr_spec), nullptr);
  auto* view = static_cast<QsView*>(a->view);
  ASSERT_TRUE(view->expr && (view->expr->flags & QP_NODE_LEAF));
  EXPECT_EQ(static_cast<qp_expr*>(view->expr->child), entry);
  EXPECT_EQ(static_cast<qp_expr*>(view->expr->next_eval->child)->oper, QP_SEARCH);
  EXPECT_EQ(q.close(), 0);
}

TEST_F(Companies, CompanyConditionsThatContradictAreQueryErrors) {
  struct Case {
    const char* name;
    std::function<_qp_expr_node*(Builder&, qs_table*)> where;
    const char* error;
  } cases[] = {
      {"two AND-ed", [](Builder& q, qs_table* a) {
         return q.all({company_leaf(q, a, q.str("001")), company_leaf(q, a, q.str("002"))});
       },
       "Multiple AND's for t1._compnr not allowed"},
      {"one beside an OR list of another", [](Builder& q, qs_table* a) {
         return q.all({company_leaf(q, a, q.str("001,002")),
                       q.any({company_leaf(q, a, q.str("001")), q.leaf(q.col(a, "v"), QP_GT, q.lng(5))})});
       },
       "Companynr specification not allowed in OR condition"},
  };
  for (const Case& c : cases) {
    Builder q(session_->id);
    qs_table* a = q.table(t1_[1], "a");
    q.select({q.column(a, "k")});
    q.where(c.where(q, a));
    std::vector<std::string> rows;
    EXPECT_EQ(q.run(&rows), -1) << c.name;
    const std::string text = q.query()->q_errtext ? q.query()->q_errtext : "";
    EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(q.close(), 0);
  }
  // company conditions only in the branches of an OR list are no
  // specification: the table is not read company by company
  Builder q(session_->id);
  qs_table* a = q.table(t1_[1], "a");
  q.select({q.column(a, "k")});
  q.where(q.any({company_leaf(q, a, q.str("001")), q.leaf(q.col(a, "v"), QP_GT, q.lng(5))}));
  q.current();
  ASSERT_EQ(qs_prune_compnr(q.query()), 0);
  EXPECT_EQ(a->tflags & T_COMPNR_SPEC, 0u);
  EXPECT_EQ(q.query()->pruned, nullptr);
  EXPECT_EQ(q.close(), 0);
}

// A table whose conditions lack its company condition gets a company leaf
// of its own: one set of every entry, or the single entry's companies.
TEST_F(Companies, CompanyLeafMadeFromTheSpecification) {
  Builder q(session_->id);
  qs_table* a = q.table(t1_[1], "a");
  q.current();
  _qp_expr_node* first = company_leaf(q, a, q.str("002,001"));
  _qp_expr_node* second = company_leaf(q, a, q.lng(3));
  auto* e1 = static_cast<qp_expr*>(first->child);
  auto* e2 = static_cast<qp_expr*>(second->child);
  ASSERT_EQ(qp_list_new(&a->compnr_spec, q.query()->mem_id), 0);
  qp_list_push(a->compnr_spec, e2);
  qp_list_push(a->compnr_spec, e1);
  XQ_SQL_TRACE = 0x10;
  _qp_expr_node* filter = q.leaf(q.col(a, "v"), QP_GT, q.lng(1));
  _qp_expr_node* list = filter;
  ASSERT_EQ(make_fts_srch_with_compnr(&list, a), 0);
  ASSERT_NE(list, filter);
  EXPECT_EQ(list->next, filter);
  EXPECT_EQ(list->level, 1);
  auto* made = static_cast<qp_expr*>(list->child);
  EXPECT_EQ(made->oper, QP_COMPNR);
  EXPECT_EQ(made->operand1->kind, QpsCompnrTbl);
  auto* spec = static_cast<qp_compnr_spec*>(made->operand2->value.ptr);
  ASSERT_NE(spec->set, nullptr);
  std::vector<int32_t> companies;
  unsigned char row[8];
  for (int32_t i = 0; qp_rds_row_at(spec->set, i, row) == 0; ++i) companies.push_back(qp_get_be32(row));
  EXPECT_EQ(companies, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_NE(g_trace.find("Evaluated CompnrSet in make_fts_srch_with_compnr() for t1\n"), std::string::npos) << g_trace;
  EXPECT_EQ(e1->oper, QP_COMPNR_CHK);
  EXPECT_EQ(e2->oper, QP_COMPNR_CHK);
  // a list that holds the company condition is left as it is
  _qp_expr_node* own = list;
  made->oper = QP_COMPNR;
  ASSERT_EQ(make_fts_srch_with_compnr(&list, a), 0);
  EXPECT_EQ(list, own);
  // one entry: the new leaf reads that entry's companies
  qp_list_free(a->compnr_spec);
  ASSERT_EQ(qp_list_new(&a->compnr_spec, q.query()->mem_id), 0);
  qp_list_push(a->compnr_spec, e2);
  _qp_expr_node* single = filter;
  filter->next = nullptr;
  ASSERT_EQ(make_fts_srch_with_compnr(&single, a), 0);
  auto* one = static_cast<qp_compnr_spec*>(static_cast<qp_expr*>(single->child)->operand2->value.ptr);
  EXPECT_EQ(one->spec, static_cast<qp_compnr_spec*>(e2->operand2->value.ptr)->spec);
  EXPECT_EQ(one->set, nullptr);
  // no specification at all: an internal inconsistency
  qs_table* b = q.table(t1_[1], "b");
  _qp_expr_node* none = filter;
  EXPECT_EQ(make_fts_srch_with_compnr(&none, b), -1);
  EXPECT_EQ(q.close(), 0);
}

// Company conditions in the branches of an OR list: one full scan a branch,
// right after the branch's company condition, each branch an alternative
// of its own (split-OR), counted as an OR-ed search of the table.
TEST_F(Companies, OneFullScanPerBranchAfterItsCompanyCondition) {
  Builder q(session_->id);
  qs_table* a = q.table(t1_[1], "a");
  q.current();
  _qp_expr_node* company1 = company_leaf(q, a, q.str("001"));
  _qp_expr_node* filter = q.leaf(q.col(a, "w"), QP_GT, q.lng(5));
  _qp_expr_node* company2 = company_leaf(q, a, q.str("002"));
  company1->level = company2->level = 1;
  auto* condition2 = static_cast<qp_expr*>(company2->child);
  filter->level = 6;
  _qp_expr_node* first = q.all({company1, filter});
  _qp_expr_node* ored = q.any({first, company2});
  _qp_expr_node* list = qp_node_push_down(ored, 0);
  QsView view{};
  view.table = a;
  view.expr = list;
  XQ_SQL_TRACE = 0x800;
  ASSERT_EQ(qs_make_or_fts_srchs(q.query()->main_block, &view, list), 0);
  EXPECT_NE(g_trace.find("Multiple srch opers; min/max optimisation cancelled\n"), std::string::npos);
  EXPECT_EQ(a->n_or_srch, 2);
  auto is_scan = [](const _qp_expr_node* n) {
    if (!n || !(n->flags & QP_NODE_LEAF)) return false;
    auto* e = static_cast<const qp_expr*>(n->child);
    return e->oper == QP_SEARCH && e->operand1 && e->operand1->kind == QpSrchOper &&
           static_cast<const srch_oper*>(e->operand1->value.ptr)->mode == SRCH_FTS;
  };
  auto* branch1 = static_cast<_qp_expr_node*>(list->child);
  ASSERT_NE(branch1, nullptr);
  _qp_expr_node* branch2 = branch1->next;
  ASSERT_NE(branch2, nullptr);
  for (const _qp_expr_node* b : {branch1, branch2}) {
    EXPECT_EQ(b->flags & (QP_NODE_OR | QP_NODE_SPLIT), QP_NODE_SPLIT);
    EXPECT_FALSE(b->flags & QP_NODE_LEAF);
  }
  // the first branch: its company condition, the scan, its filter
  auto* head1 = static_cast<_qp_expr_node*>(branch1->child);
  EXPECT_EQ(head1, company1);
  EXPECT_TRUE(is_scan(head1->next));
  EXPECT_EQ(head1->next->next, filter);
  // the second, a leaf pushed down: its company condition and the scan
  auto* head2 = static_cast<_qp_expr_node*>(branch2->child);
  ASSERT_TRUE(head2 && (head2->flags & QP_NODE_LEAF));
  EXPECT_EQ(static_cast<qp_expr*>(head2->child), condition2);
  EXPECT_TRUE(is_scan(head2->next));
  EXPECT_EQ(head2->next->next, nullptr);
  EXPECT_EQ(q.close(), 0);
}

// Company conditions only in the branches of an OR list: every branch that
// names the table's companies is read by a full scan of its own after its
// company condition (a row two branches give comes once, within its
// company); an OR list where a branch does not name them is a query error
// (that branch would read the company the branch before it left).
TEST_F(Companies, OrBranchesReadTheCompaniesTheyName) {
  using Make = std::function<_qp_expr_node*(Builder&, qs_table*)>;
  auto col = [](Builder& q, qs_table* a, const char* c, int32_t oper, int32_t v) {
    return q.leaf(q.col(a, c), oper, q.lng(v));
  };
  struct Case {
    const char* name;
    Make where;
    const char* sql;  // null: a query error
  } cases[] = {
      {"a filter and a company alone",
       [&](Builder& q, qs_table* a) {
         return q.any({q.all({company_leaf(q, a, q.str("001")), col(q, a, "w", QP_GT, 5)}),
                       company_leaf(q, a, q.str("002"))});
       },
       "SELECT k FROM c1 WHERE w > 5 UNION ALL SELECT k FROM c2"},
      {"index conditions in the branches",
       [&](Builder& q, qs_table* a) {
         return q.any({q.all({company_leaf(q, a, q.str("002")), col(q, a, "k", QP_LE, 22)}),
                       q.all({company_leaf(q, a, q.str("001")), col(q, a, "k", QP_GE, 25)})});
       },
       "SELECT k FROM c2 WHERE k <= 22 UNION ALL SELECT k FROM c1 WHERE k >= 25"},
      {"one company twice, beside a filter",
       [&](Builder& q, qs_table* a) {
         return q.all({col(q, a, "k", QP_GT, 3),
                       q.any({q.all({company_leaf(q, a, q.str("001")), col(q, a, "w", QP_GT, 20)}),
                              q.all({company_leaf(q, a, q.str("001")), col(q, a, "v", QP_LT, 9)})})});
       },
       "SELECT k FROM c1 WHERE k > 3 AND w > 20 UNION ALL SELECT k FROM c1 WHERE k > 3 AND v < 9 AND NOT w > 20"},
      {"a branch without a company",
       [&](Builder& q, qs_table* a) {
         return q.any({company_leaf(q, a, q.str("002")), col(q, a, "w", QP_GT, 5)});
       },
       nullptr},
      {"a second company in a branch",
       [&](Builder& q, qs_table* a) {
         return q.any({q.all({company_leaf(q, a, q.str("001")),
                              q.any({company_leaf(q, a, q.str("002")), col(q, a, "v", QP_LT, 3)})}),
                       company_leaf(q, a, q.str("002"))});
       },
       nullptr},
      {"a company deeper in a branch",
       [&](Builder& q, qs_table* a) {
         return q.any({q.all({col(q, a, "w", QP_GT, 5), q.any({company_leaf(q, a, q.str("001")), col(q, a, "v", QP_LT, 3)})}),
                       company_leaf(q, a, q.str("002"))});
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder q(session_->id);
    qs_table* a = q.table(t1_[1], "a");
    q.select({q.column(a, "k")});
    q.where(c.where(q, a));
    std::vector<std::string> rows;
    if (!c.sql) {
      EXPECT_EQ(q.run(&rows, 1), -1);
      const std::string text = q.query()->q_errtext ? q.query()->q_errtext : "";
      EXPECT_NE(text.find("Companynr specification of t1._compnr not allowed in OR condition"), std::string::npos)
          << text;
      EXPECT_EQ(q.close(), 0);
      continue;
    }
    // the branches in the order the plan takes them
    std::vector<std::string> want = query(c.sql);
    ASSERT_FALSE(want.empty());
    std::sort(want.begin(), want.end());
    for (int round = 0; round < 2; ++round) {
      rows.clear();
      ASSERT_EQ(q.run(&rows, 1), 0) << (q.query()->q_errtext ? q.query()->q_errtext : "");
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, want) << round;
    }
    EXPECT_EQ(q.close(), 0);
  }
}

// ORDER BY over several companies is sorted (the index order holds within
// one company); MIN or MAX by one read is refused.
TEST_F(Companies, OrderAndMaxOverSeveralCompanies) {
  {
    Builder q(session_->id);
    qs_table* a = q.table(t1_[1], "a");
    q.select({q.column(a, "k")});
    q.where(company_leaf(q, a, q.str("001,002")));
    q.order_by({{1, false}});
    XQ_SQL_TRACE = 0x8000;
    std::vector<std::string> rows;
    ASSERT_EQ(q.run(&rows), 0);
    EXPECT_EQ(rows, query("SELECT k FROM c1 UNION ALL SELECT k FROM c2 ORDER BY 1"));
    EXPECT_NE(g_trace.find(" Fails: possibly more than 1 company (table t1)\n"), std::string::npos) << g_trace;
    EXPECT_EQ(q.close(), 0);
  }
  struct Case {
    const char* name;
    std::function<_qp_operand*(Builder&)> spec;
    const char* sql;
    const char* trace;
  } cases[] = {
      {"two companies", [](Builder& q) { return q.str("001,002"); },
       "SELECT MAX(v) FROM (SELECT v FROM c1 UNION ALL SELECT v FROM c2)",
       "no min/max optimisation: possibly selected from more than 1 company\n"},
      {"one bound company", [](Builder& q) { return bound(q, q.lng(2)); }, "SELECT MAX(v) FROM c2",
       "candidate max optimisation\n"},
  };
  for (const Case& c : cases) {
    Builder q(session_->id);
    qs_table* a = q.table(t1_[1], "a");
    q.select({q.column(a, "v", 2)});  // MAX(v)
    q.group_by({});
    q.where(company_leaf(q, a, c.spec(q)));
    XQ_SQL_TRACE = 0x800;
    g_trace.clear();
    std::vector<std::string> rows;
    ASSERT_EQ(q.run(&rows), 0) << c.name;
    EXPECT_EQ(rows, query(c.sql)) << c.name;
    EXPECT_NE(g_trace.find(c.trace), std::string::npos) << c.name << ": " << g_trace;
    EXPECT_EQ(q.close(), 0);
  }
}

}  // namespace

}  // namespace qs_compnr_test
