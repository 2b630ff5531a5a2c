// The row-level road against SQLite for tables of several companies: OR
// branches naming companies, sub-queries of such tables, company switches
// and joins whose tables are read apart.
#include "db/lib/qp/query/exec/test/qs_sqlite_fixture.h"

namespace qs_sqlite_test {

namespace {

TEST_F(Sqlite, OrBranchesOfCompaniesAreStatementsOfTheirOwn) {
  SqliteSlots layer(db_, t1_, t2_);
  ASSERT_NO_FATAL_FAILURE(make_companies());
  auto company = [](Builder& q, qs_table* a, int32_t number) { return company_leaf(q, a, number); };
  struct OrCase {
    const char* sql;
    std::function<void(Builder&, qs_table*)> build;
    int statements;  // opened at the first execution
    bool ordered;
  } cases[] = {
      {"SELECT k, s FROM c1 WHERE k < 10 UNION ALL SELECT k, s FROM c2 WHERE k > 45",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k"), q.column(a, "s")});
         q.where(q.any({q.all({company(q, a, 1), q.leaf(q.col(a, "k"), QP_LT, q.lng(10))}),
                        q.all({company(q, a, 2), q.leaf(q.col(a, "k"), QP_GT, q.lng(45))})}));
       },
       2, false},
      // a condition outside the OR list goes into every branch's statement;
      // the same keys in both companies are different rows
      {"SELECT k, v FROM c1 WHERE v > 10 UNION ALL SELECT k, v FROM c2 WHERE v > 10",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k"), q.column(a, "v")});
         q.where(q.all({q.leaf(q.col(a, "v"), QP_GT, q.lng(10)), q.any({company(q, a, 1), company(q, a, 2)})}));
       },
       2, false},
      // a condition outside the OR list and each branch's own: a branch's
      // statement holds its own conditions alone
      {"SELECT k, v FROM c1 WHERE v > 10 AND k < 12 UNION ALL SELECT k, v FROM c2 WHERE v > 10 AND k > 40",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k"), q.column(a, "v")});
         q.where(q.all({q.leaf(q.col(a, "v"), QP_GT, q.lng(10)),
                        q.any({q.all({company(q, a, 1), q.leaf(q.col(a, "k"), QP_LT, q.lng(12))}),
                               q.all({company(q, a, 2), q.leaf(q.col(a, "k"), QP_GT, q.lng(40))})})}));
       },
       2, false},
      // two branches of one company that overlap: each row once
      {"SELECT k FROM c1 WHERE k < 12 OR g = 3",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         q.where(q.any({q.all({company(q, a, 1), q.leaf(q.col(a, "k"), QP_LT, q.lng(12))}),
                        q.all({company(q, a, 1), q.leaf(q.col(a, "g"), QP_EQ, q.lng(3))})}));
       },
       2, false},
      // ORDER BY over the rows of both statements
      {"SELECT v, k FROM (SELECT v, k FROM c1 WHERE k < 8 UNION ALL SELECT v, k FROM c2 WHERE k > 44) "
       "ORDER BY v DESC, k",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "v"), q.column(a, "k")});
         q.where(q.any({q.all({company(q, a, 1), q.leaf(q.col(a, "k"), QP_LT, q.lng(8))}),
                        q.all({company(q, a, 2), q.leaf(q.col(a, "k"), QP_GT, q.lng(44))})}));
         q.order_by({{1, true}, {2, false}});
       },
       2, true},
      // GROUP BY over the rows of both statements
      {"SELECT g, COUNT(k), SUM(v) FROM (SELECT g, k, v FROM c1 UNION ALL SELECT g, k, v FROM c2) GROUP BY g",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "g"), q.column(a, "k", 7), q.column(a, "v", 3)});
         q.where(q.any({company(q, a, 1), company(q, a, 2)}));
         q.group_by({1});
       },
       2, false},
      // one company alone: no split, one statement
      {"SELECT k FROM c2 WHERE k > 40",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         q.where(q.all({company(q, a, 2), q.leaf(q.col(a, "k"), QP_GT, q.lng(40))}));
       },
       1, false},
  };
  for (const OrCase& c : cases) {
    SCOPED_TRACE(c.sql);
    SqliteLayer::texts.clear();
    Builder q(session_->id);
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    c.build(q, a);
    ASSERT_NO_FATAL_FAILURE(expect_rows_twice(q, c.sql, c.ordered, c.statements));
    for (const std::string& text : SqliteLayer::texts)
      EXPECT_TRUE(text.find("t1001") != std::string::npos || text.find("t1002") != std::string::npos) << text;
    EXPECT_EQ(q.close(), 0);
  }
  EXPECT_TRUE(std::any_of(SqliteLayer::texts.begin(), SqliteLayer::texts.end(), [](const std::string& t) {
    return t == "SELECT a.t_k FROM t1002 a WHERE a.t_k > 40";
  }));
}

// A sub-query whose table names its companies ("001,002", a specification
// of the table) under an outer query, on both roads: it reads each
// company's physical table in turn, on an SQL driver in statements of its
// own.
TEST_F(Sqlite, SubQueryOfATableOfSeveralCompanies) {
  SqliteSlots layer(db_, t1_, t2_);
  ASSERT_NO_FATAL_FAILURE(make_companies());
  const char* sql =
      "SELECT id, w FROM t2 WHERE t1k IN (SELECT k FROM c1 WHERE v > 10 UNION ALL SELECT k FROM c2 WHERE v > 10)";
  for (bool dbms : {false, true}) {
    SCOPED_TRACE(dbms ? "DBMS road" : "row road");
    SqliteLayer::texts.clear();
    Builder q(session_->id);
    if (dbms) {
      static_server.driver_properties |= DBS_PROP_SQL;
      q.query()->query_flags |= 0x04;
    }
    qs_table* b = q.table(t2_, "b", 1);
    _qps_query* sub = q.sub(0x800);
    qs_table* a = q.table(t1_, "a", 1, sub);
    auto* spec = static_cast<qp_compnr_spec*>(qp_alloc(sizeof(qp_compnr_spec)));
    spec->spec = q.str("001,002");
    q.select({q.column(a, "k")}, sub);
    q.where(q.all({q.leaf(q.op(QpsCompnrTbl, a), QP_COMPNR, q.op(QpCompnrOper, spec)),
                   q.leaf(q.col(a, "v"), QP_GT, q.lng(10))}),
            sub);
    q.select({q.column(b, "id"), q.column(b, "w")});
    q.where(q.leaf(q.col(b, "t1k"), QP_IN, q.op(QpSubquery, sub)));
    ASSERT_NO_FATAL_FAILURE(expect_rows_twice(q, sql, false));
    if (dbms) {
      // the outer statement once, the sub-query's own statements once a
      // company and execution (its condition is tested by the query
      // processor: no statement reads two companies' tables)
      const std::vector<std::string> once = {"SELECT b.t_id,b.t_w,b.t_t1k FROM t2000 b",
                                             "SELECT a.t_k FROM t1001 a WHERE a.t_v > 10",
                                             "SELECT a.t_k FROM t1002 a WHERE a.t_v > 10"};
      std::vector<std::string> want = once;
      want.insert(want.end(), once.begin() + 1, once.end());
      EXPECT_EQ(SqliteLayer::texts, want);
    }
    EXPECT_EQ(q.close(), 0);
    static_server.driver_properties &= ~DBS_PROP_SQL;
  }
}

// A sub-query over a table read company by company ends the statement of
// the tables before it: its condition is tested right after their rows, and
// a table of a later level is read only for the rows that passed it (not
// joined into the first statement with the test left to the end).
TEST_F(Sqlite, SubQueryByCompanyIsTestedBetweenTheStatements) {
  SqliteSlots layer(db_, t1_, t2_);
  ASSERT_NO_FATAL_FAILURE(make_companies());
  exec("CREATE TABLE t3 (x INTEGER, y INTEGER)");
  std::vector<std::vector<Val>> rows3;
  for (int y = 0; y < 30; y += 2) {
    rows3.push_back({y * 10, y});
    exec("INSERT INTO t3 VALUES (" + std::to_string(y * 10) + "," + std::to_string(y) + ")");
  }
  const dbs_dd* t3 = table("t3", {{"x", 3, 4}, {"y", 3, 4}}, {{1, 0, {1}}}, rows3);
  ASSERT_NE(t3, nullptr);
  SqliteSlots::expose(db_, t3, "t3");
  static_server.driver_properties |= DBS_PROP_SQL;
  Builder q(session_->id);
  q.query()->query_flags |= 0x04;
  qs_table* b = q.table(t2_, "b", 1);
  _qps_query* sub = q.sub(0x800);
  qs_table* a = q.table(t1_, "a", 1, sub);
  qs_table* c = q.table(t3, "c", 2);
  auto* spec = static_cast<qp_compnr_spec*>(qp_alloc(sizeof(qp_compnr_spec)));
  spec->spec = q.str("001,002");
  q.select({q.column(a, "k")}, sub);
  q.where(q.all({q.leaf(q.op(QpsCompnrTbl, a), QP_COMPNR, q.op(QpCompnrOper, spec)),
                 q.leaf(q.col(a, "v"), QP_GT, q.lng(10))}),
          sub);
  q.select({q.column(b, "id"), q.column(c, "x")});
  q.where(q.all({q.leaf(q.col(c, "y"), QP_EQ, q.col(b, "w")), q.leaf(q.col(b, "t1k"), QP_IN, q.op(QpSubquery, sub))}));
  ASSERT_NO_FATAL_FAILURE(expect_rows_twice(q,
                                            "SELECT b.id, c.x FROM t2 b, t3 c WHERE c.y = b.w AND b.t1k IN "
                                            "(SELECT k FROM c1 WHERE v > 10 UNION ALL SELECT k FROM c2 WHERE v > 10)",
                                            false));
  // the block's program: b's rows, the sub-query's test, c's rows per row
  auto* top = static_cast<QsView*>(q.query()->main_block->view);
  std::vector<int32_t> program;
  for (_qp_expr_node* n = top->expr; n; n = n->next)
    program.push_back((n->flags & QP_NODE_LEAF) ? static_cast<qp_expr*>(n->child)->oper : -1);
  EXPECT_EQ(program, (std::vector<int32_t>{QP_DBVIEW, QP_IN, QP_DBVIEW, QP_ENDQ}));
  EXPECT_NE(b->view, c->view);
  EXPECT_EQ(q.close(), 0);
  static_server.driver_properties &= ~DBS_PROP_SQL;
}

// A sub-query written into the outer statement's text reads its table's
// physical table: executed again in a company where only that table's
// physical table differs, the statement is opened again with the new
// table in its text, not executed as it was.
TEST_F(Sqlite, CompanySwitchOfASubQueryTableOpensTheStatementAgain) {
  SqliteSlots layer(db_, t1_, t2_);
  ASSERT_NO_FATAL_FAILURE(make_companies());
  // t2 of every company is the one of company 1; t1 is the company's own
  const QpDdLookup saved = qp_replace_dd_lookup_for_test([](int32_t sid, const char* name, int company, qp_table_dd* out) {
    dbs_dd* dd = dbs_dict_get_dd(dbs_find_session(sid), name, std::strcmp(name, "t2") == 0 ? 1 : company);
    if (!dd) return -1;
    const dbs_index* first = dbs_dict_get_index(dd, 1);
    *out = qp_table_dd{dd, static_cast<int16_t>(company), dd->phys_company, first ? first->parts[0] : nullptr};
    return 0;
  });
  static_server.driver_properties |= DBS_PROP_SQL;
  Builder q(session_->id);
  q.query()->query_flags |= 0x04;
  qs_table* b = q.table(dbs_dict_get_dd(session_, "t2", 1), "b", 1);
  _qps_query* sub = q.sub(0x800);
  qs_table* a = q.table(dbs_dict_get_dd(session_, "t1", 1), "a", 1, sub);
  q.select({q.column(a, "k")}, sub);
  q.where(q.leaf(q.col(a, "v"), QP_GT, q.lng(10)), sub);
  q.select({q.column(b, "id"), q.column(b, "w")});
  q.where(q.leaf(q.col(b, "t1k"), QP_IN, q.op(QpSubquery, sub)));
  for (int company : {1, 2, 1}) {
    SCOPED_TRACE(company);
    SqliteLayer::texts.clear();
    const std::string c = std::to_string(company);
    std::vector<std::string> ours, theirs = query("SELECT id, w FROM d1 WHERE t1k IN (SELECT k FROM c" + c +
                                                  " WHERE v > 10)");
    ASSERT_EQ(q.run(&ours, static_cast<int16_t>(company)), 0) << dbs_errno;
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
    // opened each time with the company's t1 in the sub-query
    EXPECT_EQ(SqliteLayer::texts, std::vector<std::string>{"SELECT b.t_id,b.t_w FROM t2001 b WHERE b.t_t1k IN "
                                                           "(SELECT a.t_k FROM t100" + c + " a WHERE a.t_v > 10)"});
  }
  EXPECT_EQ(q.close(), 0);
  qp_replace_dd_lookup_for_test(saved);
  static_server.driver_properties &= ~DBS_PROP_SQL;
}

// The columns each group's statements deliver, traced by kind: external
// (read by the block), internal (the group's own tests after the rows) and
// compare (the duplicate check's keys). A group whose statement the block
// needs no column of delivers the column that stands for a row of its
// table: the first column of its first index.
TEST_F(Sqlite, StatementColumnsOfEachGroupByKind) {
  SqliteSlots layer(db_, t1_, t2_);
  exec("CREATE TABLE t3 (x INTEGER, y INTEGER)");
  exec("INSERT INTO t3 VALUES (7, 1), (8, 2)");
  const dbs_dd* t3 = table("t3", {{"x", 3, 4}, {"y", 3, 4}}, {{1, 0, {1}}}, {{7, 1}, {8, 2}});
  ASSERT_NE(t3, nullptr);
  SqliteSlots::expose(db_, t3, "t3");
  static_server.driver_properties |= DBS_PROP_SQL;
  static_server.tables_joined = 1;
  auto outcols = [] {
    // the view's address masked
    return std::regex_replace(qstest::g_trace, std::regex("Outcols for 0x[0-9a-f]+"), "Outcols for V");
  };
  {
    Builder q(session_->id);
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    q.table(t3, "c", 2);
    q.select({q.column(a, "k")});
    q.where(q.leaf(q.col(a, "k"), QP_LT, q.lng(3)));
    XQ_SQL_TRACE = 0x08;
    qstest::g_trace.clear();
    ASSERT_NO_FATAL_FAILURE(expect_rows_twice(q, "SELECT k FROM t1, t3 WHERE k < 3", false));
    XQ_SQL_TRACE = 0;
    const std::string trace = outcols();
    EXPECT_NE(trace.find("Ext Outcols for V\n   t1(a).k\nInt Outcols for V\nCmp Outcols for V\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Ext Outcols for V\n   t3(c).y\nInt Outcols for V\nCmp Outcols for V\n"), std::string::npos)
        << trace;
    EXPECT_NE(std::find(SqliteLayer::texts.begin(), SqliteLayer::texts.end(), "SELECT c.t_y FROM t3000 c"),
              SqliteLayer::texts.end());
    EXPECT_EQ(q.close(), 0);
  }
  static_server.tables_joined = 0;
  {
    // a table that keeps per-company duplicate keys: its first index
    // compares the rows
    Builder q(session_->id);
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    a->tflags |= T_DUP_KEYS;
    q.select({q.column(a, "v")});
    q.where(q.leaf(q.col(a, "g"), QP_EQ, q.lng(2)));
    XQ_SQL_TRACE = 0x08;
    qstest::g_trace.clear();
    ASSERT_NO_FATAL_FAILURE(expect_rows_twice(q, "SELECT v FROM t1 WHERE g = 2", false));
    XQ_SQL_TRACE = 0;
    const std::string trace = outcols();
    EXPECT_NE(trace.find("Ext Outcols for V\n   t1(a).v\nInt Outcols for V\nCmp Outcols for V\n   t1(a).k\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(q.close(), 0);
  }
  static_server.driver_properties &= ~DBS_PROP_SQL;
}

// An OR list whose members are not all OR branches (a UNION member among
// them) cannot be read one search or statement a branch: planning fails
// with the member's flags traced, on both roads.
TEST_F(Sqlite, OrListWithAnotherMemberIsRefused) {
  SqliteSlots layer(db_, t1_, t2_);
  struct Case {
    const char* name;
    bool dbms;
    std::function<_qp_expr_node*(Builder&, qs_table*)> branches;  // the second is made a UNION member
    const char* trace;
  } cases[] = {
      {"index search a branch", false,
       [](Builder& q, qs_table* a) {
         return q.any({q.leaf(q.col(a, "k"), QP_EQ, q.lng(1)), q.leaf(q.col(a, "k"), QP_EQ, q.lng(2))});
       },
       "Expected OrList, found 8\n"},
      {"statement a company branch", true,
       [](Builder& q, qs_table* a) {
         return q.any({q.all({company_leaf(q, a, 1), q.leaf(q.col(a, "v"), QP_GT, q.lng(5))}),
                       q.all({company_leaf(q, a, 2), q.leaf(q.col(a, "v"), QP_LT, q.lng(9))})});
       },
       "Expected OrList, found 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dbms) static_server.driver_properties |= DBS_PROP_SQL;
    Builder q(session_->id);
    if (c.dbms) q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    q.select({q.column(a, "k")});
    _qp_expr_node* list = c.branches(q, a);
    list->next->flags &= static_cast<uint8_t>(~(QP_NODE_OR | QP_NODE_AND));
    q.where(list);
    qstest::g_trace.clear();
    std::vector<std::string> rows;
    EXPECT_EQ(q.run(&rows), -1);
    EXPECT_NE(qstest::g_trace.find(c.trace), std::string::npos) << qstest::g_trace;
    EXPECT_EQ(q.close(), 0);
    static_server.driver_properties &= ~DBS_PROP_SQL;
  }
}

// Two OR branches of table a: company c1 with `own1`, company c2 with `own2`.
_qp_expr_node* branches(Builder& q, qs_table* a, int32_t c1, _qp_expr_node* own1, int32_t c2, _qp_expr_node* own2) {
  return q.any({q.all({company_leaf(q, a, c1), own1}), q.all({company_leaf(q, a, c2), own2})});
}
// b's rows of a's key.
_qp_expr_node* joined(Builder& q, qs_table* a, qs_table* b) { return q.leaf(q.col(b, "t1k"), QP_EQ, q.col(a, "k")); }

// The same OR list in a query that joins a second table: the statement of
// several tables cannot read two companies' physical tables at once, so the
// table with the OR list is a group of its own whose branches are
// statements of their own, and the joined table is read for each of its
// rows (the first table's values bound). Before, the company conditions
// went into the joined statement's text and its writer failed with "Error
// in basic expr.".
TEST_F(Sqlite, OrBranchesOfCompaniesInAJoinReadTheirTableAlone) {
  SqliteSlots layer(db_, t1_, t2_);
  ASSERT_NO_FATAL_FAILURE(make_companies());
  const JoinCase cases[] = {
      {"SELECT a.k, b.id FROM c1 a, t2 b WHERE b.t1k = a.k AND a.k < 10 "
       "UNION ALL SELECT a.k, b.id FROM c2 a, t2 b WHERE b.t1k = a.k AND a.k > 45",
       [](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(a, "k"), q.column(b, "id")});
         q.where(q.all({joined(q, a, b),
                        branches(q, a, 1, q.leaf(q.col(a, "k"), QP_LT, q.lng(10)), 2, q.leaf(q.col(a, "k"), QP_GT, q.lng(45)))}));
       },
       false},
      // conditions on both tables outside the OR list; keys of both
      // companies meet the same rows of b
      {"SELECT a.k, a.v, b.w FROM c1 a, t2 b WHERE b.t1k = a.k AND b.w > 10 AND a.v > 5 "
       "UNION ALL SELECT a.k, a.v, b.w FROM c2 a, t2 b WHERE b.t1k = a.k AND b.w > 10 AND a.v > 5",
       [](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(a, "k"), q.column(a, "v"), q.column(b, "w")});
         q.where(q.all({joined(q, a, b), q.leaf(q.col(b, "w"), QP_GT, q.lng(10)),
                        q.leaf(q.col(a, "v"), QP_GT, q.lng(5)), q.any({company_leaf(q, a, 1), company_leaf(q, a, 2)})}));
       },
       false},
      // two overlapping branches of one company: a row of a once, with
      // every row of b it meets
      {"SELECT a.k, b.id FROM c1 a, t2 b WHERE b.t1k = a.k AND (a.k < 12 OR a.g = 3)",
       [](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(a, "k"), q.column(b, "id")});
         q.where(q.all({joined(q, a, b),
                        branches(q, a, 1, q.leaf(q.col(a, "k"), QP_LT, q.lng(12)), 1, q.leaf(q.col(a, "g"), QP_EQ, q.lng(3)))}));
       },
       false},
      // ORDER BY over the rows of both companies
      {"SELECT k, id FROM (SELECT a.k, b.id FROM c1 a, t2 b WHERE b.t1k = a.k AND a.k < 15 "
       "UNION ALL SELECT a.k, b.id FROM c2 a, t2 b WHERE b.t1k = a.k AND a.k > 40) ORDER BY id, k",
       [](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(a, "k"), q.column(b, "id")});
         q.where(q.all({joined(q, a, b),
                        branches(q, a, 1, q.leaf(q.col(a, "k"), QP_LT, q.lng(15)), 2, q.leaf(q.col(a, "k"), QP_GT, q.lng(40)))}));
         q.order_by({{2, false}, {1, false}});
       },
       true},
      // the table with the OR list read per row of the other: its branches
      // bind the other's values
      {"SELECT b.id, a.v FROM t2 b, c1 a WHERE a.k = b.t1k AND b.id < 40 AND a.v < 20 "
       "UNION ALL SELECT b.id, a.v FROM t2 b, c2 a WHERE a.k = b.t1k AND b.id < 40 AND a.g = 1",
       [](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(b, "id"), q.column(a, "v")});
         q.where(q.all({q.leaf(q.col(a, "k"), QP_EQ, q.col(b, "t1k")), q.leaf(q.col(b, "id"), QP_LT, q.lng(40)),
                        branches(q, a, 1, q.leaf(q.col(a, "v"), QP_LT, q.lng(20)), 2, q.leaf(q.col(a, "g"), QP_EQ, q.lng(1)))}));
       },
       false, true},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.sql);
    SqliteLayer::texts.clear();
    Builder q(session_->id);
    build_join(q, c);
    ASSERT_NO_FATAL_FAILURE(expect_rows_twice(q, c.sql, c.ordered));
    // a's two statements read one company each, alone; b's reads b alone
    for (const std::string& text : SqliteLayer::texts) {
      const bool reads_a = text.find("t1001") != std::string::npos || text.find("t1002") != std::string::npos;
      EXPECT_NE(reads_a, text.find("t2000") != std::string::npos) << text;
    }
    EXPECT_EQ(std::set<std::string>(SqliteLayer::texts.begin(), SqliteLayer::texts.end()).size(), 3u);
    EXPECT_EQ(q.close(), 0);
  }
}

// Company conditions of both joined tables. In one statement (the DBMS
// joins both) each OR branch is a statement of its own reading the
// physical tables of the branch's companies, and a pair of rows that two
// branches give comes once (told apart by both tables' keys and
// companies); with one table a statement the first table's branches
// switch the second table's company before it is read per row. Before,
// the second table's company condition went into the first table's
// statement text (its writer failed) or was tested after the rows were
// read from the company the table was in.
TEST_F(Sqlite, OrBranchesNamingCompaniesOfBothJoinedTables) {
  SqliteSlots layer(db_, t1_, t2_);
  ASSERT_NO_FATAL_FAILURE(make_companies());
  auto both = [](Builder& q, qs_table* a, int32_t ca, qs_table* b, int32_t cb, std::vector<_qp_expr_node*> own) {
    own.insert(own.begin(), {company_leaf(q, a, ca), company_leaf(q, b, cb)});
    return q.all(own);
  };
  const JoinCase cases[] = {
      {"SELECT a.k, b.id FROM c1 a, d1 b WHERE b.t1k = a.k "
       "UNION ALL SELECT a.k, b.id FROM c2 a, d2 b WHERE b.t1k = a.k",
       [&](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(a, "k"), q.column(b, "id")});
         q.where(q.all({joined(q, a, b), q.any({both(q, a, 1, b, 1, {}), both(q, a, 2, b, 2, {})})}));
       },
       false},
      // crossed companies, each branch with conditions of its own on
      // either table
      {"SELECT a.k, a.v, b.w FROM c1 a, d2 b WHERE b.t1k = a.k AND a.k < 25 "
       "UNION ALL SELECT a.k, a.v, b.w FROM c2 a, d1 b WHERE b.t1k = a.k AND b.w > 5",
       [&](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(a, "k"), q.column(a, "v"), q.column(b, "w")});
         q.where(q.all({joined(q, a, b),
                        q.any({both(q, a, 1, b, 2, {q.leaf(q.col(a, "k"), QP_LT, q.lng(25))}),
                               both(q, a, 2, b, 1, {q.leaf(q.col(b, "w"), QP_GT, q.lng(5))})})}));
       },
       false, false, true},
      // the same rows of a with b of either company: different rows
      {"SELECT a.k, b.id, b.w FROM c1 a, d1 b WHERE b.t1k = a.k "
       "UNION ALL SELECT a.k, b.id, b.w FROM c1 a, d2 b WHERE b.t1k = a.k",
       [&](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(a, "k"), q.column(b, "id"), q.column(b, "w")});
         q.where(q.all({joined(q, a, b), q.any({both(q, a, 1, b, 1, {}), both(q, a, 1, b, 2, {})})}));
       },
       false},
      // overlapping branches of the same companies: a pair once, while a
      // row of a still meets every row of b its branches give
      {"SELECT a.k, b.id FROM c1 a, d1 b WHERE b.t1k = a.k AND (b.w < 12 OR (b.w > 6 AND a.k < 20))",
       [&](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(a, "k"), q.column(b, "id")});
         q.where(q.all({joined(q, a, b),
                        q.any({both(q, a, 1, b, 1, {q.leaf(q.col(b, "w"), QP_LT, q.lng(12))}),
                               both(q, a, 1, b, 1,
                                    {q.leaf(q.col(b, "w"), QP_GT, q.lng(6)), q.leaf(q.col(a, "k"), QP_LT, q.lng(20))})})}));
       },
       false, false, true},
      // a condition outside the OR list, ORDER BY over all branches
      {"SELECT k, id FROM (SELECT a.k, b.id FROM c2 a, d1 b WHERE b.t1k = a.k AND a.v > 8 "
       "UNION ALL SELECT a.k, b.id FROM c2 a, d2 b WHERE b.t1k = a.k AND a.v > 8) ORDER BY id DESC, k",
       [&](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(a, "k"), q.column(b, "id")});
         q.where(q.all({joined(q, a, b), q.leaf(q.col(a, "v"), QP_GT, q.lng(8)),
                        q.any({both(q, a, 2, b, 1, {}), both(q, a, 2, b, 2, {})})}));
         q.order_by({{2, true}, {1, false}});
       },
       true},
      // GROUP BY over the pairs of both statements
      {"SELECT w, COUNT(k), SUM(v) FROM (SELECT b.w, a.k, a.v FROM c1 a, d1 b WHERE b.t1k = a.k "
       "UNION ALL SELECT b.w, a.k, a.v FROM c2 a, d2 b WHERE b.t1k = a.k) GROUP BY w",
       [&](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(b, "w"), q.column(a, "k", 7), q.column(a, "v", 3)});
         q.where(q.all({joined(q, a, b), q.any({both(q, a, 1, b, 1, {}), both(q, a, 2, b, 2, {})})}));
         q.group_by({1});
       },
       false},
      // b read first: its statement's branches name a's companies too
      {"SELECT b.id, a.g FROM d1 b, c1 a WHERE a.k = b.t1k AND b.id < 30 "
       "UNION ALL SELECT b.id, a.g FROM d2 b, c2 a WHERE a.k = b.t1k AND b.id < 60",
       [&](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(b, "id"), q.column(a, "g")});
         q.where(q.all({q.leaf(q.col(a, "k"), QP_EQ, q.col(b, "t1k")),
                        q.any({both(q, b, 1, a, 1, {q.leaf(q.col(b, "id"), QP_LT, q.lng(30))}),
                               both(q, b, 2, a, 2, {q.leaf(q.col(b, "id"), QP_LT, q.lng(60))})})}));
       },
       false, true},
      // no OR list: one company of each table
      {"SELECT a.k, b.id FROM c2 a, d1 b WHERE b.t1k = a.k AND a.k > 22",
       [&](Builder& q, qs_table* a, qs_table* b) {
         q.select({q.column(a, "k"), q.column(b, "id")});
         q.where(q.all({joined(q, a, b), both(q, a, 2, b, 1, {q.leaf(q.col(a, "k"), QP_GT, q.lng(22))})}));
       },
       false},
  };
  // both tables in one statement; one table a statement; a keeping
  // per-company duplicate keys (a statement of its own, its duplicate key
  // kept per company)
  enum Mode { kJoined, kOneTableEach, kDupKeys };
  const char* const names[] = {"both tables in a statement", "one table a statement", "a with duplicate keys"};
  for (Mode mode : {kJoined, kOneTableEach, kDupKeys}) {
    SCOPED_TRACE(names[mode]);
    static_server.tables_joined = mode == kOneTableEach ? 1 : 0;
    const bool apart = mode != kJoined;
    for (const JoinCase& c : cases) {
      SCOPED_TRACE(c.sql);
      SqliteLayer::texts.clear();
      Builder q(session_->id);
      build_join(q, c);
      if (mode == kDupKeys) q.query()->all_tables[0]->tflags |= 0x4000;  // a
      if (apart && c.apart_refused) {
        std::vector<std::string> ours;
        EXPECT_EQ(q.run(&ours), -1);
        EXPECT_TRUE(ours.empty());
        ASSERT_NE(q.query()->q_errtext, nullptr);
        EXPECT_NE(std::string(q.query()->q_errtext).find("has a condition of a table read in a later statement"),
                  std::string::npos)
            << q.query()->q_errtext;
        EXPECT_TRUE(SqliteLayer::texts.empty());
        EXPECT_EQ(q.close(), 0);
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(expect_rows_twice(q, c.sql, c.ordered));
      // every statement reads the physical tables of named companies, both
      // tables in one unless they are read apart
      for (const std::string& text : SqliteLayer::texts) {
        EXPECT_EQ(text.find("t1000"), std::string::npos) << text;
        EXPECT_EQ(text.find("t2000"), std::string::npos) << text;
        const bool reads_a = text.find("t1001") != std::string::npos || text.find("t1002") != std::string::npos;
        const bool reads_b = text.find("t2001") != std::string::npos || text.find("t2002") != std::string::npos;
        EXPECT_EQ(reads_a && reads_b, !apart) << text;
      }
      EXPECT_EQ(q.close(), 0);
    }
    // a branch that leaves b's company unnamed would read b in the company
    // another branch left it in: a clear error, no statement
    SqliteLayer::texts.clear();
    Builder q(session_->id);
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    qs_table* b = q.table(t2_, "b", 2);
    if (mode == kDupKeys) a->tflags |= 0x4000;
    q.select({q.column(a, "k"), q.column(b, "id")});
    q.where(q.all({joined(q, a, b), q.any({both(q, a, 1, b, 2, {}), company_leaf(q, a, 2)})}));
    std::vector<std::string> ours;
    EXPECT_EQ(q.run(&ours), -1);
    ASSERT_NE(q.query()->q_errtext, nullptr);
    EXPECT_NE(std::string(q.query()->q_errtext).find("name the companies of different tables"), std::string::npos)
        << q.query()->q_errtext;
    EXPECT_TRUE(SqliteLayer::texts.empty());
    EXPECT_EQ(q.close(), 0);
  }
  static_server.tables_joined = 0;
}

// A user whose roles let him see some rows of a table: the permission
// conditions are tested on the statement's rows, so the DBMS does not
// group or count them; a superuser's query still groups in the DBMS.
}  // namespace

}  // namespace qs_sqlite_test
