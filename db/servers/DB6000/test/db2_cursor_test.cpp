// The cursor slots on the test cluster with the query processor's trees:
// the generated text (casts, MOD, SUBSTR, DOUBLE divisors, hints), the rows
// delivered into the bound columns against psql's answer to the same
// question, aggregates, the hint options of a select, and array fetches and
// inserts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs_profile.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "db/servers/DB6000/test/db2_table_fixture.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"

namespace db2_cursor_test {

namespace {

int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}
// The lines of a text in ascending numeric order (rows without ORDER BY).
std::string sorted(const std::string& text) {
  std::vector<long> v;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    v.push_back(std::stol(text.substr(at, nl - at)));
  std::sort(v.begin(), v.end());
  std::string out;
  for (long x : v) out += std::to_string(x) + "\n";
  return out;
}
std::string be32s(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                     static_cast<char>(u)};
}

// A query tree over one table of the fixture, built by hand as the query
// processor hands it to the driver.
class Tree {
 public:
  Tree(Table& t, DbsSession* s, int32_t pool) : t_(t) {
    std::snprintf(table_.name, sizeof table_.name, "%s", t.dd.table_name);
    std::snprintf(table_.alias, sizeof table_.alias, "a");
    table_.dd.dd = &t.dd;
    tables_[0] = &table_;
    plan_.session = s;
    plan_.tables = tables_;
    plan_.table_count = 1;
    plan_.subquery_tables = tables_;
    plan_.flags = QP_PLAN_TREE;
    plan_.result_pool = pool;
  }
  dbs_column* dcol(const char* name) {
    for (auto& c : t_.cols)
      if (std::strcmp(c.name, name) == 0) return &c;
    ADD_FAILURE() << name;
    return nullptr;
  }
  qp_column* qcol(const char* name, int32_t code = 0) {
    qp_column& c = cols_.emplace_back();
    c.table = &table_;
    c.column = dcol(name);
    c.code = code;
    return &c;
  }
  // A select item with its bound column (`type` and `size`: the column's,
  // unless given).
  qp_column* item(const char* name, int32_t code = 0, int type = 0, int size = 0) {
    qp_column* c = name ? qcol(name, code) : &cols_.emplace_back();
    if (!name) {
      c->table = &table_;
      c->code = code;
    }
    qp_bound_col& b = bounds_.emplace_back();
    b.column = c->column;
    b.type = static_cast<int16_t>(type ? type : c->column->type);
    b.size = static_cast<int16_t>(size ? size : c->column->size);
    b.value = values_.emplace_back(static_cast<size_t>(b.size) + 8, 0).data();
    b.state = 1;
    c->bind = &b;
    items_.push_back(c);
    plan_.columns = items_.data();
    plan_.column_count = static_cast<intptr_t>(items_.size());
    return c;
  }
  _qp_operand* op(int32_t kind, void* value) {
    _qp_operand& o = ops_.emplace_back();
    o.kind = kind;
    o.value.ptr = value;
    return &o;
  }
  _qp_operand* col(const char* name) { return op(QpColumn, qcol(name)); }
  _qp_operand* lng(int32_t v) {
    _qp_operand* o = op(QpLong, nullptr);
    o->value.lval = v;
    return o;
  }
  _qp_operand* dbl(double v) {
    qp_real& r = reals_.emplace_back();
    r.value = v;
    return op(QpDouble, &r);
  }
  _qp_operand* str(const char* v) { return op(QpString, const_cast<char*>(v)); }
  // A parameter of the statement; with `column` typed by that column.
  _qp_operand* bind(_qp_operand* value, const char* column = nullptr) {
    qp_bindvar& b = binds_.emplace_back();
    b.value = value;
    b.param_no = 1;
    if (column) {
      b.column = qcol(column);
      b.bind_flags = 1;
    }
    return op(BindVar, &b);
  }
  _qp_operand* sub(int32_t oper, _qp_operand* a, _qp_operand* b, _qp_operand* size = nullptr) {
    qp_subexpr& s = subs_.emplace_back();
    s.op = static_cast<uint8_t>(oper);
    s.operand1 = a;
    s.operand2 = b;
    s.operand4 = size;
    return op(QpSubexpr, &s);
  }
  // Conditions joined by AND, each first checked by the layer's condition
  // check as the query processor does (0: DB2 evaluates it).
  void where(std::vector<std::tuple<_qp_operand*, int32_t, _qp_operand*>> leaves) {
    _qp_expr_node* prev = nullptr;
    for (auto& [a, oper, b] : leaves) {
      EXPECT_EQ(db2_check_condition(oper, a, b), 0);
      qp_expr& e = exprs_.emplace_back();
      e.operand1 = a;
      e.operand2 = b;
      e.oper = oper;
      _qp_expr_node& n = nodes_.emplace_back();
      n.flags = QP_NODE_LEAF | QP_NODE_AND;
      n.child = &e;
      if (prev)
        prev->next = &n;
      else
        plan_.conditions = &n;
      prev = &n;
    }
  }
  qp_db_plan* plan() { return &plan_; }

 private:
  Table& t_;
  qs_table table_{};
  qs_table* tables_[2] = {};
  qp_db_plan plan_{};
  std::vector<qp_column*> items_;
  std::deque<qp_column> cols_;
  std::deque<qp_bound_col> bounds_;
  std::deque<std::vector<unsigned char>> values_;
  std::deque<_qp_operand> ops_;
  std::deque<qp_real> reals_;
  std::deque<qp_bindvar> binds_;
  std::deque<qp_subexpr> subs_;
  std::deque<qp_expr> exprs_;
  std::deque<_qp_expr_node> nodes_;
};

class Db2Cursors : public Db2Tables {
 protected:
  int32_t pool = 0;
  void TearDown() override {
    if (pool > 0) mal_free_id(pool);
    Db2Tables::TearDown();
  }
  // A table "kgrp.t<name>001" with rows 1..n: s = k, d = 1.5 k,
  // str = 'v<k>', dt = 2020-01-01 + k.
  bool filled(Table& t, int n) {
    if (db2_handle_ddinfo(s, &t.dd, nullptr) != 0 || action(t, DBS_T_CREATE_TABLE) != 0) return false;
    ksetest::psql(std::string("INSERT INTO ") + t.dd.phys_name +
                      " SELECT g, 1, g, 0, g * 1.5, 'v' || g, DATE '2020-01-01' + g, '\\x00000000', 'w', "
                      "TIMESTAMP '2020-01-01 00:00:00', 0, 0 FROM generate_series(1, " +
                      std::to_string(n) + ") g",
                  nullptr, "kelo");
    pool = mal_reserve_id(0, 1024);
    return pool > 0;
  }
  // The rows of a tree: the first select item's value as a long, each
  // followed by "\n"; "ERROR <code>" when a call fails.
  std::string rows(qp_db_plan* plan, int32_t* end_code = nullptr) {
    void* cursor = nullptr;
    if (static_server.slot.open_cursor(1, &cursor, plan) != 0) return "ERROR open " + std::to_string(r.dbs_errno);
    std::string out;
    int32_t n = 0;
    if (static_server.slot.exec_cursor(cursor, 0, &n) != 0) {
      out = "ERROR exec " + std::to_string(r.dbs_errno);
    } else {
      while (static_server.slot.fetch_cursor(cursor) == 0) out += std::to_string(be32(plan->columns[0]->bind->value)) + "\n";
      if (end_code) *end_code = r.dbs_errno;
    }
    static_server.slot.close_cursor(cursor);
    return out;
  }
  // The text the session's connection sent last, when it names `table`.
  static std::string sent_last(const char* table) {
    return ksetest::psql("SELECT query FROM pg_stat_activity WHERE usename = 'kuser1' AND pid <> pg_backend_pid() "
                         "AND query LIKE '%" + std::string(table) + "%'");
  }
  std::string last_sql() {
    const size_t at = r.log.rfind("\nSQL> ");
    if (at == std::string::npos) return "";
    const size_t end = r.log.find('\n', at + 1);
    return r.log.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
  }
};

// Conditions of a tree in DB2's SQL: each statement's text, and its rows
// equal what psql answers to the same question.
TEST_F(Db2Cursors, TreeConditionsGiveThePsqlRows) {
  ASSERT_TRUE(start("dtr")) << r.text();
  Table t(s, "dtr");
  ASSERT_TRUE(filled(t, 6)) << r.text();
  log_mode(DBS_LOG_SQL);
  const int32_t jan3 = date_to_num(2020, 1, 3);
  struct Case {
    const char* name;
    std::function<void(Tree&)> build;
    const char* where;  // the generated WHERE clause
    const char* psql;   // the same rows asked of psql
  };
  const std::vector<Case> cases = {
      {"parameter", [](Tree& q) { q.where({{q.col("k"), QP_GT, q.bind(q.lng(3))}}); }, "a.t_k > ?", "t_k > 3"},
      {"two parameters typed by a cast",
       [](Tree& q) { q.where({{q.bind(q.lng(2)), QP_EQ, q.bind(q.lng(2))}, {q.col("k"), QP_LT, q.bind(q.lng(3))}}); },
       "CAST(? AS INTEGER)  = CAST(? AS INTEGER)  AND a.t_k < ?", "t_k < 3"},
      {"division in floating point",
       [](Tree& q) { q.where({{q.sub(QP_DIV, q.col("k"), q.bind(q.lng(2))), QP_GT, q.bind(q.lng(1))}}); },
       "(a.t_k / CAST(? AS DOUBLE)) > ?", "t_k / 2.0 > 1"},
      {"MOD", [](Tree& q) { q.where({{q.sub(QP_MOD, q.col("k"), q.bind(q.lng(2))), QP_EQ, q.bind(q.lng(0))}}); },
       "MOD(a.t_k,?) = ?", "mod(t_k, 2) = 0"},
      {"SUBSTR",
       [](Tree& q) {
         q.where({{q.sub(QP_INDEX, q.col("str"), q.bind(q.lng(2)), q.bind(q.lng(1))), QP_EQ, q.bind(q.str("5"))}});
       },
       "SUBSTR(a.t_str,?,?) = ?", "substr(t_str, 2, 1) = '5'"},
      {"date parameter",
       [jan3](Tree& q) { q.where({{q.col("dt"), QP_GE, q.bind(q.lng(jan3), "dt")}}); }, "a.t_dt >= ?",
       "t_dt >= DATE '2020-01-03'"},
      {"text parameter", [](Tree& q) { q.where({{q.col("str"), QP_EQ, q.bind(q.str("v4"), "str")}}); }, "a.t_str = ?",
       "t_str = 'v4'"},
      {"real parameter on a long column", [](Tree& q) { q.where({{q.col("k"), QP_LE, q.bind(q.dbl(2.2))}}); },
       "a.t_k <= ?", "t_k <= 2.2"},
      // a text column keeps its trailing blanks inside a concatenation
      {"concatenation of a text column",
       [](Tree& q) {
         q.where({{q.sub(QP_CONCAT, q.col("str"), q.bind(q.str("z"))), QP_EQ, q.bind(q.str("v4        z"))}});
       },
       "(RPAD(a.t_str,10) || ?) = ?", "rpad(t_str, 10) || 'z' = 'v4        z'"},
      {"concatenations ending in a text column",
       [](Tree& q) {
         q.where({{q.sub(QP_CONCAT, q.sub(QP_CONCAT, q.col("str"), q.bind(q.str("-"))), q.col("str")), QP_EQ,
                   q.bind(q.str("v5        -v5"))}});
       },
       "((RPAD(a.t_str,10) || ?) || a.t_str) = ?", "rpad(t_str, 10) || '-' || t_str = 'v5        -v5'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree q(t, s, pool);
    q.item("k");
    c.build(q);
    const std::string got = sorted(rows(q.plan()));
    EXPECT_EQ(got, ksetest::psql(std::string("SELECT t_k FROM kgrp.tdtr001 WHERE ") + c.psql + " ORDER BY t_k",
                                 nullptr, "kelo"))
        << r.text();
    EXPECT_EQ(last_sql(), std::string("SELECT a.t_k FROM kgrp.tdtr001 a WHERE ") + c.where + " OPTIMIZE FOR 5 ROWS ");
  }
}

// Aggregates into their bound columns; SUM over no rows ends the set (110);
// a locking select has FOR UPDATE and no row goal.
TEST_F(Db2Cursors, AggregatesAndLockingSelects) {
  ASSERT_TRUE(start("dag")) << r.text();
  Table t(s, "dag");
  ASSERT_TRUE(filled(t, 6)) << r.text();
  log_mode(DBS_LOG_SQL);
  {
    Tree q(t, s, pool);
    q.item(nullptr, QPC_COUNT, DBS_T_LONG, 4);
    q.item("s", QPC_MAX);
    qp_column* avg = q.item(nullptr, QPC_AVG, DBS_T_DOUBLE, 8);
    avg->column = q.dcol("d");
    q.where({{q.col("k"), QP_GT, q.bind(q.lng(2))}});
    EXPECT_EQ(rows(q.plan()), "4\n") << r.text();
    EXPECT_EQ(q.plan()->columns[1]->bind->value[1], 6);
    EXPECT_EQ(double_out(q.plan()->columns[2]->bind->value), 6.75);
    EXPECT_EQ(q.plan()->columns[2]->bind->state, 3);
  }
  {
    Tree q(t, s, pool);
    q.item("s", QPC_SUM);
    q.where({{q.col("k"), QP_LT, q.bind(q.lng(0))}});
    int32_t end = 0;
    EXPECT_EQ(rows(q.plan(), &end), "");
    EXPECT_EQ(end, 110);
    EXPECT_EQ(last_sql(), "SELECT SUM(a.t_s) FROM kgrp.tdag001 a WHERE a.t_k < ? OPTIMIZE FOR 5 ROWS ");
  }
  {
    Tree q(t, s, pool);
    q.item("k");
    q.where({{q.col("k"), QP_EQ, q.bind(q.lng(4))}});
    q.plan()->flags |= QP_PLAN_LOCK;
    EXPECT_EQ(rows(q.plan()), "4\n") << r.text();
    EXPECT_EQ(last_sql(), "SELECT a.t_k FROM kgrp.tdag001 a WHERE a.t_k = ? FOR UPDATE");
  }
}

// A query's row limit of 1 with hint bit 0x2: no FETCH FIRST clause, the
// handle returns one row at most; a limit of 2 is written as FETCH FIRST.
TEST_F(Db2Cursors, RowLimitsOfAQuery) {
  ASSERT_EQ(al_setres_by_name("db2_hints", "03", 1), 0);
  ASSERT_TRUE(start("drl")) << r.text();
  Table t(s, "drl");
  ASSERT_TRUE(filled(t, 6)) << r.text();
  log_mode(DBS_LOG_SQL);
  QsQuery query{};
  for (int limit : {1, 2}) {
    SCOPED_TRACE(limit);
    query.max_rows = limit;
    Tree q(t, s, pool);
    q.item("k");
    q.where({{q.col("k"), QP_GT, q.bind(q.lng(2))}});
    q.plan()->query = &query;
    EXPECT_EQ(rows(q.plan()), limit == 1 ? "3\n" : "3\n4\n") << r.text();
    EXPECT_EQ(last_sql(), limit == 1 ? "SELECT a.t_k FROM kgrp.tdrl001 a WHERE a.t_k > ? OPTIMIZE FOR 1 ROWS "
                                     : "SELECT a.t_k FROM kgrp.tdrl001 a WHERE a.t_k > ? FETCH FIRST 2 ROWS ONLY "
                                       "OPTIMIZE FOR 2 ROWS ");
  }
}

// A select by every column of a unique key is read whole, without a cursor
// of the DBMS (an exchange less per read); a select by another column reads
// through one. A cursor's row limit reaches its handle as MAX_ROWS, and a
// handle taken over by another cursor keeps none of it.
TEST_F(Db2Cursors, SmallResultsAndRowLimitsReachTheDbms) {
  ASSERT_EQ(al_setres_by_name("db2_max_open_handles", "11", 1), 0);
  ASSERT_TRUE(start("dsm")) << r.text();
  Table t(s, "dsm");
  ASSERT_TRUE(filled(t, 30)) << r.text();
  auto last_sent = []() { return sent_last("tdsm001"); };
  for (const char* column : {"k", "s"}) {
    SCOPED_TRACE(column);
    dbs_column* key = nullptr;
    for (dbs_column& c : t.cols)
      if (std::strcmp(c.name, column) == 0) key = &c;
    ASSERT_NE(key, nullptr);
    DbsStmt* sel = dbs_stmt_new(DBS_STMT_SELECT, DBS_SF_KEYS | DBS_SF_ALL_OUTPUTS, &key, 1, nullptr, 0);
    sel->pool = pool;
    ASSERT_EQ(dbs_stmt_open(&t.table, sel), 0) << r.text();
    char value[4] = {0, 0, 0, 7};  // 7 in the stored form (a long, or a short in its first two bytes)
    if (key->size == 2) value[0] = 0, value[1] = 7;
    char row[128];
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(dbs_stmt_exec(sel, value, nullptr, 0), 0) << r.text();
      ASSERT_EQ(dbs_stmt_fetch(sel, row), 0) << r.text();
      EXPECT_EQ(be32(reinterpret_cast<const unsigned char*>(row)), 7);
    }
    const std::string sent = last_sent();
    if (key == &t.cols[0])
      EXPECT_EQ(sent.find("declare"), std::string::npos) << sent;
    else
      EXPECT_NE(sent.find("declare"), std::string::npos) << sent;
    dbs_stmt_close(sel);
    dbs_stmt_free(sel);
  }
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
  // a row limit of 4, then a cursor without one on the same handle
  Tree limited(t, s, pool);
  limited.item("k");
  limited.where({{limited.col("k"), QP_GT, limited.bind(limited.lng(0))}});
  void* cursor = nullptr;
  ASSERT_EQ(static_server.slot.open_cursor(1, &cursor, limited.plan()), 0) << r.text();
  qdb_set_cursor_row_limit(static_cast<QdbCursor*>(cursor), 4);
  int32_t n = 0;
  ASSERT_EQ(static_server.slot.exec_cursor(cursor, 0, &n), 0) << r.text();
  int fetched = 0;
  while (static_server.slot.fetch_cursor(cursor) == 0) ++fetched;
  EXPECT_EQ(fetched, 4);
  // broken: its handle waits on the break list; ten more cursors fill the
  // session's handles, so the next one takes that handle over
  ASSERT_EQ(static_server.slot.break_cursor(cursor), 0) << r.text();
  std::deque<Tree> fillers;
  std::vector<void*> opened = {cursor};
  for (int i = 0; i < 10; ++i) {
    Tree& f = fillers.emplace_back(t, s, pool);
    f.item("k");
    f.where({{f.col("k"), QP_GT, f.bind(f.lng(i))}});
    void* other = nullptr;
    ASSERT_EQ(static_server.slot.open_cursor(1, &other, f.plan()), 0) << r.text();
    opened.push_back(other);
  }
  Tree all(t, s, pool);
  all.item("k");
  all.where({{all.col("k"), QP_GT, all.bind(all.lng(0))}});
  log_mode(DBS_LOG_DEBUG);
  r.debug.clear();
  ASSERT_EQ(static_server.slot.open_cursor(1, &cursor, all.plan()), 0) << r.text();
  opened.push_back(cursor);
  EXPECT_NE(r.debug.find("from break list"), std::string::npos) << r.debug;  // the limited one's handle
  ASSERT_EQ(static_server.slot.exec_cursor(cursor, 0, &n), 0) << r.text();
  fetched = 0;
  while (static_server.slot.fetch_cursor(cursor) == 0) ++fetched;
  EXPECT_EQ(fetched, 30);
  for (void* c : opened) static_server.slot.close_cursor(c);
}

// An update or a delete by every column of the unique index changes one
// row at most: it goes to the DBMS with its values in its text (and its
// savepoint in the same exchange), changes the row psql then shows (a text
// with a quote and a backslash kept whole) and counts a key without a row
// as no row; by a key with duplicates the statement stays prepared.
TEST_F(Db2Cursors, UpdatesAndDeletesByTheUniqueKeyChangeOneRowInOneExchange) {
  ASSERT_TRUE(start("dud")) << r.text();
  Table t(s, "dud");
  ASSERT_TRUE(filled(t, 30)) << r.text();
  dbs_column* values[2] = {&t.cols[2], &t.cols[5]};  // s, str
  const std::string str = "it's a\\b  ";  // 10 bytes
  const std::string set = std::string{0, 77} + str;
  struct Case {
    int32_t kind;
    int key_column;  // 0 k (unique index 1), 2 s (index 2, duplicates)
    int32_t key;
    bool changed;
    bool prepared;  // sent with parameters ("$1")
  } cases[] = {
      {DBS_STMT_UPDATE, 0, 7, true, false},  {DBS_STMT_UPDATE, 0, 999, false, false},
      {DBS_STMT_DELETE, 0, 8, true, false},  {DBS_STMT_DELETE, 0, 8, false, false},
      {DBS_STMT_UPDATE, 2, 9, true, true},   {DBS_STMT_DELETE, 2, 10, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " by " + t.cols[c.key_column].name + " " + std::to_string(c.key));
    dbs_column* key = &t.cols[c.key_column];
    const bool update = c.kind == DBS_STMT_UPDATE;
    DbsStmt* st = dbs_stmt_new(c.kind, update ? DBS_SF_KEYS | DBS_SF_VALUES : DBS_SF_KEYS, &key, 1,
                               update ? values : nullptr, update ? 2 : 0);
    st->pool = pool;
    ASSERT_EQ(dbs_stmt_open(&t.table, st), 0) << r.text();
    std::string k = be32s(c.key);
    if (key->size == 2) k = k.substr(2);
    const int done = dbs_stmt_exec(st, k.data(), update ? const_cast<char*>(set.data()) : nullptr, 0);
    if (c.changed) {
      EXPECT_EQ(done, 0) << r.text();
    } else {
      EXPECT_EQ(done, -1);
      EXPECT_EQ(dbs_errno, DBS_E_NOT_FOUND);
    }
    const std::string sent = sent_last("tdud001");
    EXPECT_EQ(sent.find("$1") != std::string::npos, c.prepared) << sent;
    dbs_stmt_close(st);
    dbs_stmt_free(st);
  }
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
  EXPECT_EQ(ksetest::psql("SELECT t_k, t_s, rtrim(t_str) FROM kgrp.tdud001 WHERE t_k BETWEEN 6 AND 11 ORDER BY t_k", nullptr,
                          "kelo"),
            "6|6|v6\n7|77|it's a\\b\n9|77|it's a\\b\n11|11|v11\n");
}

// A grouped select is read whole first (the DBMS may then plan it with
// parallel workers, never for a cursor), and so is one of aggregates alone
// (one row); a grouped result of more than one block of rows is read again
// through a cursor and delivers every group once; a plain select reads
// through a cursor.
TEST_F(Db2Cursors, GroupedSelectsAreReadWholeFirst) {
  ASSERT_TRUE(start("dgw")) << r.text();
  Table t(s, "dgw");
  ASSERT_TRUE(filled(t, 1500)) << r.text();
  auto last_sent = []() { return sent_last("tdgw001"); };
  int16_t first[] = {0}, second[] = {1};
  struct Case {
    const char* what;
    std::function<void(Tree&)> build;
    const char* psql;  // the same question: its first column
    bool cursor;       // the last text sent declares a cursor
  } cases[] = {
      {"COUNT grouped by c (one group)",
       [&](Tree& q) {
         q.item(nullptr, QPC_COUNT, DBS_T_LONG, 4);
         q.item("c");
         q.plan()->group_map = second;
         q.plan()->group_count = 1;
       },
       "SELECT count(*) FROM kgrp.tdgw001 GROUP BY t_c", false},
      {"COUNT alone",
       [&](Tree& q) {
         q.item(nullptr, QPC_COUNT, DBS_T_LONG, 4);
         q.where({{q.col("k"), QP_GT, q.bind(q.lng(100))}});
       },
       "SELECT count(*) FROM kgrp.tdgw001 WHERE t_k > 100", false},
      {"k grouped by k (1500 groups)",
       [&](Tree& q) {
         q.item("k");
         q.item(nullptr, QPC_COUNT, DBS_T_LONG, 4);
         q.plan()->group_map = first;
         q.plan()->group_count = 1;
       },
       "SELECT t_k FROM kgrp.tdgw001 GROUP BY t_k", true},
      {"k, not grouped",
       [&](Tree& q) {
         q.item("k");
         q.where({{q.col("k"), QP_GT, q.bind(q.lng(1400))}});
       },
       "SELECT t_k FROM kgrp.tdgw001 WHERE t_k > 1400", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree q(t, s, pool);
    c.build(q);
    // the text sent is looked at while the first row is read
    void* cursor = nullptr;
    ASSERT_EQ(static_server.slot.open_cursor(1, &cursor, q.plan()), 0) << r.text();
    int32_t n = 0;
    ASSERT_EQ(static_server.slot.exec_cursor(cursor, 0, &n), 0) << r.text();
    std::string got, sent;
    for (bool first_row = true; static_server.slot.fetch_cursor(cursor) == 0; first_row = false) {
      if (first_row) sent = last_sent();
      got += std::to_string(be32(q.plan()->columns[0]->bind->value)) + "\n";
    }
    static_server.slot.close_cursor(cursor);
    EXPECT_EQ(sorted(got), sorted(ksetest::psql(c.psql))) << r.text();
    EXPECT_EQ(sent.find("declare") != std::string::npos, c.cursor) << sent;
    EXPECT_NE(sent.find("tdgw001"), std::string::npos) << sent;
  }
}

// Array fetch: a scan and a tree read their rows in blocks of the array
// size and deliver every row once.
TEST_F(Db2Cursors, ArrayFetchDeliversEveryRowOnce) {
  ASSERT_EQ(al_setres_by_name("db2_array_fetch", "1", 1), 0);
  ASSERT_EQ(al_setres_by_name("db2_max_array_size", "7", 1), 0);
  ASSERT_TRUE(start("daf")) << r.text();
  Table t(s, "daf");
  ASSERT_TRUE(filled(t, 25)) << r.text();
  log_mode(DBS_LOG_DEBUG);
  EXPECT_EQ(scan_after_break(t, pool), 25) << r.text();
  EXPECT_NE(r.debug.find("\nFetching 7 rows from DBMS."), std::string::npos);
  Tree q(t, s, pool);
  q.item("k");
  q.where({{q.col("k"), QP_GT, q.bind(q.lng(3))}});
  std::string expected;
  for (int k = 4; k <= 25; ++k) expected += std::to_string(k) + "\n";
  r.debug.clear();
  EXPECT_EQ(rows(q.plan()), expected) << r.text();
  size_t blocks = 0;
  for (size_t at = 0; (at = r.debug.find("\nFetched 7 rows from DBMS.", at)) != std::string::npos; ++at) ++blocks;
  EXPECT_EQ(blocks, 3u);  // 22 rows: 7, 7, 7, 1
  EXPECT_NE(r.debug.find("\nFetched 1 rows from DBMS."), std::string::npos);
}

// While a request is profiled, a tree's prepare, execute and fetches go to
// the profile log with the statement as "parse", "exec" and "multi_fetch".
TEST_F(Db2Cursors, RequestProfilingTimesThePrepareExecuteAndFetch) {
  ASSERT_TRUE(start("dpf")) << r.text();
  Table t(s, "dpf");
  ASSERT_TRUE(filled(t, 3)) << r.text();
  const std::string log = inst.path("log/db2prof.log");
  static_server.profile_log_name = const_cast<char*>(log.c_str());
  static_server.profile_threshold = 0;
  ASSERT_EQ(dbs_profile_open(), 0);
  dbs_profile_start(nullptr, 1);
  Tree q(t, s, pool);
  q.item("k");
  EXPECT_EQ(rows(q.plan()), "1\n2\n3\n") << r.text();
  dbs_profile_stop();
  dbs_profile_close();
  static_server.profile_log_name = nullptr;
  const std::string text = ksetest::read_file(log);
  for (const char* name : {"parse", "exec", "multi_fetch"})
    EXPECT_NE(text.find(std::string("\nTime (") + name + ") : "), std::string::npos) << name << "\n" << text;
  EXPECT_NE(text.find("SQL statement:\nSELECT"), std::string::npos) << text;
}

// Array insert: rows are buffered up to the array size and sent together;
// duplicates inside an array are passed over, the others stored; the flush
// sends what is left.
TEST_F(Db2Cursors, ArrayInsertOfTenThousandRowsWithThreeDuplicates) {
  ASSERT_EQ(al_setres_by_name("db2_array_insert", "1", 1), 0);
  ASSERT_EQ(al_setres_by_name("db2_max_array_size", "500", 1), 0);
  ASSERT_TRUE(start("dan")) << r.text();
  Table t(s, "dan");
  ASSERT_TRUE(filled(t, 0)) << r.text();
  DbsStmt* ins = dbs_stmt_new(DBS_STMT_INSERT, DBS_SF_ALL_VALUES, nullptr, 0, nullptr, 0);
  ins->pool = pool;
  ASSERT_EQ(dbs_stmt_open(&t.table, ins), 0) << r.text();
  char row[128] = {0};
  std::memset(row + t.cols[5].offset, ' ', t.cols[5].size);
  std::memset(row + t.cols[8].offset, ' ', t.cols[8].size);
  log_mode(DBS_LOG_DEBUG);
  int buffered = 0;
  for (int i = 1; i <= 10000; ++i) {
    const int key = i == 100 || i == 5000 || i == 9999 ? i - 1 : i;  // three duplicates
    std::memcpy(row + t.cols[0].offset, be32s(key).data(), 4);
    ASSERT_EQ(dbs_stmt_exec(ins, nullptr, row, 1), 0) << i << r.text();
    if (i == 1) buffered = static_cast<int>(r.debug.find("\nRow buffered for array insert.") != std::string::npos);
  }
  EXPECT_EQ(buffered, 1);
  ASSERT_EQ(dbs_stmt_exec(ins, nullptr, nullptr, 8), 0) << r.text();
  ASSERT_EQ(dbs_stmt_exec(ins, nullptr, nullptr, 8), 0) << r.text();  // nothing left: nothing sent
  EXPECT_NE(r.debug.find("\nNo rows in buffer."), std::string::npos);
  EXPECT_EQ(dbs_stmt_close(ins), 0);
  dbs_stmt_free(ins);
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
  EXPECT_EQ(ksetest::psql("SELECT count(*), count(DISTINCT t_k), max(t_k) FROM kgrp.tdan001", nullptr, "kelo"),
            "9997|9997|10000\n");
}

}  // namespace

namespace {

// Dropping a table frees the handles of the session's statements on it
// (open and parked ones); such a statement prepares again at its next
// execution, on the table created anew. Statements on other tables keep
// their handles.
TEST_F(Db2Cursors, DropTableFreesTheHandlesOfItsStatements) {
  ASSERT_TRUE(start("ddr")) << r.text();
  ksetest::psql("DROP TABLE IF EXISTS kgrp.tdds001", nullptr, "kelo");
  Table t(s, "ddr");
  Table other(s, "dds");
  ASSERT_TRUE(filled(t, 3)) << r.text();
  ASSERT_EQ(db2_handle_ddinfo(s, &other.dd, nullptr), 0);
  ASSERT_EQ(action(other, DBS_T_CREATE_TABLE), 0) << r.text();
  Db2Session* ds = db2_session_of(s);
  auto scan = [&](Table& tab) {
    DbsStmt* st = dbs_stmt_new(DBS_STMT_SELECT, DBS_SF_ALL_OUTPUTS, nullptr, 0, nullptr, 0);
    st->pool = pool;
    EXPECT_EQ(dbs_stmt_open(&tab.table, st), 0) << r.text();
    return st;
  };
  DbsStmt* parked = scan(t);   // executed and broken: its handle on the break list
  DbsStmt* running = scan(t);  // executed, a row fetched: on the open list
  DbsStmt* kept = scan(other);
  char row[128];
  ASSERT_EQ(dbs_stmt_exec(parked, nullptr, nullptr, 0), 0) << r.text();
  ASSERT_EQ(dbs_stmt_break(parked), 0);
  ASSERT_EQ(dbs_stmt_exec(running, nullptr, nullptr, 0), 0) << r.text();
  ASSERT_EQ(dbs_stmt_fetch(running, row), 0) << r.text();
  ASSERT_EQ(dbs_stmt_exec(kept, nullptr, nullptr, 0), 0) << r.text();
  EXPECT_EQ(ds->open_count + ds->break_count, 3);
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
  log_mode(DBS_LOG_DEBUG);
  ASSERT_EQ(action(t, DBS_T_DROP_TABLE), 0) << r.text();
  EXPECT_EQ(ds->open_count + ds->break_count, 1);  // the other table's statement only
  EXPECT_NE(r.debug.find("L2 Drop Victim"), std::string::npos);
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  ksetest::psql("INSERT INTO kgrp.tddr001 SELECT g, 1, g, 0, 0, 'x', '2020-01-01', '\\x00000000', 'w', "
                "'2020-01-01 00:00:00', 0, 0 FROM generate_series(7, 8) g",
                nullptr, "kelo");
  r.debug.clear();
  for (DbsStmt* st : {parked, running}) {
    ASSERT_EQ(dbs_stmt_exec(st, nullptr, nullptr, 0), 0) << r.text();
    int n = 0;
    while (dbs_stmt_fetch(st, row) == 0) ++n;
    EXPECT_EQ(n, 2);
  }
  EXPECT_NE(r.debug.find("\nCursor detached: re-opening"), std::string::npos);
  for (DbsStmt* st : {parked, running, kept}) {
    EXPECT_EQ(dbs_stmt_close(st), 0);
    dbs_stmt_free(st);
  }
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
  EXPECT_EQ(action(other, DBS_T_DROP_TABLE), 0) << r.text();
}

}  // namespace

namespace {

// A key comparison over the two columns of index 2 under the iterative
// plan: a family of statements, the parent's rows, then each step's, and
// the end of the rows; the same rows as psql's row comparison. Executed
// again, the family delivers them again.
TEST_F(Db2Cursors, IterativeKeyComparisonRunsAFamily) {
  ASSERT_TRUE(start("dit")) << r.text();
  Table t(s, "dit");
  ASSERT_TRUE(filled(t, 6)) << r.text();
  for (dbs_column& c : t.cols) c.flags |= DBS_COL_HEAD;  // each a key column of its own
  static_server.concat_expr = const_cast<char*>("iterative");
  qdb_settings_reset();
  log_mode(DBS_LOG_SQL | DBS_LOG_DEBUG);
  Tree q(t, s, pool);
  q.item("k");
  _qp_operand* key_parts[] = {q.col("s"), q.col("str"), nullptr};
  _qp_operand* value_parts[] = {q.bind(q.lng(3), "s"), q.bind(q.str("v3"), "str"), nullptr};
  qp_index_col key_cols{&t.ix[1], 0, 2, key_parts, 1};
  qp_index_col value_cols{&t.ix[1], 0, 2, value_parts, 1};
  _qp_operand* keys = q.op(QpIndexCol, &key_cols);
  _qp_operand* values = q.op(QpIndexCol, &value_cols);
  q.where({{keys, QP_GE, values}});
  void* cursor = nullptr;
  ASSERT_EQ(static_server.slot.open_cursor(1, &cursor, q.plan()), 0) << r.text();
  auto* c = static_cast<QdbCursor*>(cursor);
  EXPECT_EQ(c->plan & (QDB_PLAN_ITER | QDB_PLAN_PARENT), QDB_PLAN_ITER | QDB_PLAN_PARENT);
  EXPECT_EQ(c->steps, 2);
  EXPECT_EQ(q.plan()->index, &t.ix[1]);  // the index of the key condition
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    int32_t n = 0;
    ASSERT_EQ(static_server.slot.exec_cursor(cursor, 0, &n), 0) << r.text();
    std::string got;
    while (static_server.slot.fetch_cursor(cursor) == 0) got += std::to_string(be32(q.plan()->columns[0]->bind->value)) + "\n";
    EXPECT_EQ(r.dbs_errno, 110);
    EXPECT_EQ(got, ksetest::psql("SELECT t_k FROM kgrp.tdit001 WHERE (t_s, t_str) >= (3, 'v3') ORDER BY t_s, t_str",
                                 nullptr, "kelo"));
  }
  EXPECT_EQ(static_server.slot.close_cursor(cursor), 0);
  EXPECT_EQ(db2_session_of(s)->open_count, 0);
  static_server.concat_expr = nullptr;
  qdb_settings_reset();
}

}  // namespace

namespace {

// The read path of trees on the SQLite data source (one session): rows
// stored through the insert statement, then read by conditions with
// parameters, casts, MOD and SUBSTR, and an aggregate.
TEST_F(Db2Cursors, TreesOnSqlite) {
  write_users(true, "ksqlite");
  ASSERT_TRUE(start()) << r.text();
  Table t(s, "dsl");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0);
  action(t, DBS_T_DROP_TABLE);
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  pool = mal_reserve_id(0, 1024);
  DbsStmt* ins = dbs_stmt_new(DBS_STMT_INSERT, DBS_SF_ALL_VALUES, nullptr, 0, nullptr, 0);
  ins->pool = pool;
  ASSERT_EQ(dbs_stmt_open(&t.table, ins), 0) << r.text();
  for (int k = 1; k <= 6; ++k) {
    unsigned char row[128] = {0};
    std::memcpy(row + t.cols[0].offset, be32s(k).data(), 4);
    row[t.cols[2].offset + 1] = static_cast<unsigned char>(k);
    double_in(1.5 * k, row + t.cols[4].offset);
    float_in(0, row + t.cols[3].offset);
    std::memset(row + t.cols[5].offset, ' ', t.cols[5].size);
    row[t.cols[5].offset] = 'v';
    row[t.cols[5].offset + 1] = static_cast<unsigned char>('0' + k);
    std::memcpy(row + t.cols[6].offset, be32s(date_to_num(2020, 1, 1) + k).data(), 4);
    std::memset(row + t.cols[8].offset, ' ', t.cols[8].size);
    ASSERT_EQ(dbs_stmt_exec(ins, nullptr, row, 0), 0) << k << r.text();
  }
  EXPECT_EQ(dbs_stmt_close(ins), 0);
  dbs_stmt_free(ins);
  const int32_t jan4 = date_to_num(2020, 1, 4);
  struct Case {
    const char* name;
    std::function<void(Tree&)> build;
    const char* rows;
  };
  const std::vector<Case> cases = {
      {"parameter", [](Tree& q) { q.where({{q.col("k"), QP_GT, q.bind(q.lng(4))}}); }, "5\n6\n"},
      {"division in floating point",
       [](Tree& q) { q.where({{q.sub(QP_DIV, q.col("k"), q.bind(q.lng(2))), QP_GT, q.bind(q.lng(2))}}); }, "5\n6\n"},
      {"MOD", [](Tree& q) { q.where({{q.sub(QP_MOD, q.col("k"), q.bind(q.lng(3))), QP_EQ, q.bind(q.lng(0))}}); },
       "3\n6\n"},
      {"SUBSTR",
       [](Tree& q) {
         q.where({{q.sub(QP_INDEX, q.col("str"), q.bind(q.lng(2)), q.bind(q.lng(1))), QP_EQ, q.bind(q.str("2"))}});
       },
       "2\n"},
      {"date", [jan4](Tree& q) { q.where({{q.col("dt"), QP_LT, q.bind(q.lng(jan4), "dt")}}); }, "1\n2\n"},
      {"text", [](Tree& q) { q.where({{q.col("str"), QP_EQ, q.bind(q.str("v5"), "str")}}); }, "5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree q(t, s, pool);
    q.item("k");
    c.build(q);
    EXPECT_EQ(sorted(rows(q.plan())), c.rows) << r.text();
  }
  Tree q(t, s, pool);
  q.item(nullptr, QPC_COUNT, DBS_T_LONG, 4);
  q.where({{q.col("k"), QP_GE, q.bind(q.lng(2))}});
  EXPECT_EQ(rows(q.plan()), "5\n") << r.text();
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
  EXPECT_EQ(action(t, DBS_T_DROP_TABLE), 0) << r.text();
}

}  // namespace

namespace {

// An open that fails after the statement was generated (its table is
// missing) gives its cursor up: no handle stays on the session's lists
// for a cursor nobody holds, and the next statements steal nothing from it.
TEST_F(Db2Cursors, FailedOpenLeavesNoHandle) {
  ASSERT_EQ(al_setres_by_name("db2_max_open_handles", "2", 1), 0);
  ASSERT_TRUE(start("dfo")) << r.text();
  Table t(s, "dfo");
  ASSERT_TRUE(filled(t, 3)) << r.text();
  Table missing(s, "dfm");
  ASSERT_EQ(db2_handle_ddinfo(s, &missing.dd, nullptr), 0);
  ksetest::psql("DROP TABLE IF EXISTS kgrp.tdfm001", nullptr, "kelo");
  Db2Session* ds = db2_session_of(s);
  for (int i = 0; i < 3; ++i) {
    Tree q(missing, s, pool);
    q.item("k");
    q.where({{q.col("k"), QP_GT, q.bind(q.lng(0))}});
    const std::string got = rows(q.plan());
    EXPECT_EQ(got.rfind("ERROR", 0), 0u) << got;
    EXPECT_EQ(ds->open_count + ds->break_count, 0);
    ASSERT_EQ(db2_exec_session(s, DBS_D_ABORT), 0) << r.text();
  }
  // the handles of the session still serve
  Tree q(t, s, pool);
  q.item("k");
  q.where({{q.col("k"), QP_GT, q.bind(q.lng(1))}});
  EXPECT_EQ(sorted(rows(q.plan())), "2\n3\n") << r.text();
}

// While an error message is being built, the values of a statement (its
// WHERE binds, the fetched row) go into the message as the DBMS section's
// value lines, with the driver log off.
TEST_F(Db2Cursors, ValueLinesGoIntoAMessageBeingBuilt) {
  ASSERT_TRUE(start("dvm")) << r.text();
  Table t(s, "dvm");
  ASSERT_TRUE(filled(t, 3)) << r.text();
  Tree q(t, s, pool);
  q.item("k");
  q.where({{q.col("k"), QP_EQ, q.bind(q.lng(2))}});
  dbs_new_message(__FILE__, __LINE__, "values");
  EXPECT_EQ(rows(q.plan()), "2\n") << r.text();
  // the system log's records of the test process go to its standard error
  testing::internal::CaptureStderr();
  dbs_flush_message(__FILE__, __LINE__);
  const std::string logs = testing::internal::GetCapturedStderr();
  // (the bind of a value has no column of its own)
  for (const char* line : {"----- DBMS Where Input ----", "Bind nr 1 : Special    : [0x", "----- DBMS Output Row ----",
                           "Bind nr 1 : k          : [0x", " long    : <2>"})
    EXPECT_NE(logs.find(line), std::string::npos) << line << "\n" << logs;
  EXPECT_EQ(ksetest::read_file(log_path).find("DBMS Where Input"), std::string::npos);
}

}  // namespace

}  // namespace db2_cursor_test
