// An independent check of the row-level road: each case is a query tree and
// the same query in SQL; the tree runs over generated rows in memdbms, the
// SQL over the same rows in SQLite, and both must give the same rows (in
// the same order under ORDER BY).
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <set>

#include "db/lib/dbs/test/dbs_perm_request.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/exec/test/qs_fixture.h"
#include "db/lib/qp/query/exec/test/qs_sqlite_rows.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace qs_sqlite_test {

namespace {

using qstest::Builder;
using qstest::QsTest;
using qstest::Val;

const char* const kTexts[] = {"aa", "ab", "b", "ba", "c", "cab"};

struct SubCase;

// A query over t1 (alias a) and t2 (alias b) on the DBMS road, built by
// `build`, and the same question in SQL.
struct JoinCase {
  const char* sql;
  std::function<void(Builder&, qs_table*, qs_table*)> build;
  bool ordered;
  bool a_second = false;  // b is read first, a per row of b
  // with the tables read apart (one table a statement, or a keeping
  // per-company duplicate keys) a branch tests the table read second: a
  // clear error (the other branches' rows of the first table meet the
  // same rows of the second)
  bool apart_refused = false;
};

// The condition "company of table a is `number`".
_qp_expr_node* company_leaf(Builder& q, qs_table* a, int32_t number) {
  auto* spec = static_cast<qp_compnr_spec*>(qp_alloc(sizeof(qp_compnr_spec)));
  spec->spec = q.lng(number);
  return q.leaf(q.op(QpsCompnrTbl, a), QP_COMPNR, q.op(QpCompnrOper, spec));
}

class Sqlite : public QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("CREATE TABLE t1 (k INTEGER, g INTEGER, v INTEGER, s TEXT)");
    exec("CREATE TABLE t2 (id INTEGER, t1k INTEGER, w INTEGER)");
    std::vector<std::vector<Val>> rows1, rows2;
    for (int k = 1; k <= 60; ++k) {
      const int g = k % 7, v = (k * 37) % 50;
      const char* s = kTexts[(k * 5) % 6];
      rows1.push_back({k, g, v, s});
      exec("INSERT INTO t1 VALUES (" + std::to_string(k) + "," + std::to_string(g) + "," + std::to_string(v) + ",'" +
           s + "')");
    }
    for (int id = 1; id <= 100; ++id) {
      const int t1k = (id * 13) % 70, w = (id * 7) % 30;
      rows2.push_back({id, t1k, w});
      exec("INSERT INTO t2 VALUES (" + std::to_string(id) + "," + std::to_string(t1k) + "," + std::to_string(w) + ")");
    }
    t1_ = table("t1", {{"k", 3, 4}, {"g", 3, 4}, {"v", 3, 4}, {"s", 6, 6}}, {{1, 0, {0}}, {2, 1, {1, 2}}, {3, 1, {3}}},
                rows1);
    t2_ = table("t2", {{"id", 3, 4}, {"t1k", 3, 4}, {"w", 3, 4}}, {{1, 0, {0}}, {2, 1, {1}}}, rows2);
  }
  void TearDown() override {
    sqlite3_close(db_);
    QsTest::TearDown();
  }
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  std::vector<std::string> query(const std::string& sql) { return qstest::sqlite_rows(db_, sql); }

  void run_cases(bool dbms);
  // The query of a join case in `q`.
  void build_join(Builder& q, const JoinCase& c) {
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", c.a_second ? 2 : 1);
    qs_table* b = q.table(t2_, "b", c.a_second ? 1 : 2);
    c.build(q, a, b);
  }
  // The query's rows equal SQLite's for `sql` twice (each branch's
  // companies switched again the second time); with `statements` >= 0 the
  // first run opens that many statements.
  void expect_rows_twice(Builder& q, const char* sql, bool ordered, int statements = -1);
  void expect_same_rows(const SubCase& c);

  // t1 and t2 in companies 1 and 2, each with a physical table of its own.
  void make_companies();

  sqlite3* db_ = nullptr;
  dbs_dd* t1_ = nullptr;
  dbs_dd* t2_ = nullptr;
};

// A query over t1 (alias a) built by `build` and the same question in SQL.
struct SubCase {
  const char* sql;
  std::function<void(Builder&, qs_table*)> build;
  std::vector<std::string> statements = {};  // opened, in order (each once)
};

struct Tables {
  qs_table* a;  // t1
  qs_table* b;  // t2, or null
};

struct Case {
  const char* sql;
  bool join;
  std::function<void(Builder&, Tables)> build;  // select list, where, order by
  bool ordered;
};

using B = Builder;

// Every case; with `dbms` the query is read through DBMS expressions.
void Sqlite::run_cases(bool dbms) {
  auto k = [](B& q, qs_table* t) { return q.col(t, "k"); };
  const Case cases[] = {
      {"SELECT k FROM t1 WHERE k = 5", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(k(q, t.a), QP_EQ, q.lng(5))); }},
      {"SELECT k, s FROM t1 WHERE k > 50", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k"), q.column(t.a, "s")}); q.where(q.leaf(k(q, t.a), QP_GT, q.lng(50))); }},
      {"SELECT k FROM t1 WHERE k >= 10 AND k < 15", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(k(q, t.a), QP_GE, q.lng(10)), q.leaf(k(q, t.a), QP_LT, q.lng(15))})); }},
      {"SELECT k FROM t1 WHERE k <= 3", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(k(q, t.a), QP_LE, q.lng(3))); }},
      {"SELECT k FROM t1 WHERE k BETWEEN 20 AND 25", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(k(q, t.a), QP_BETWEEN, q.range(q.lng(20), q.lng(25)))); }},
      {"SELECT k, g FROM t1 WHERE g = 3", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k"), q.column(t.a, "g")}); q.where(q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(3))); }},
      {"SELECT k, v FROM t1 WHERE g = 3 AND v > 20", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.a, "v")});
         q.where(q.all({q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(3)), q.leaf(q.col(t.a, "v"), QP_GT, q.lng(20))}));
       }},
      {"SELECT k FROM t1 WHERE g = 3 AND v >= 10 AND v <= 40", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         q.where(q.all({q.leaf(q.col(t.a, "v"), QP_GE, q.lng(10)), q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(3)),
                        q.leaf(q.col(t.a, "v"), QP_LE, q.lng(40))}));
       }},
      {"SELECT k FROM t1 WHERE g >= 5", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(q.col(t.a, "g"), QP_GE, q.lng(5))); }},
      {"SELECT k FROM t1 WHERE g < 2 AND k > 30", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(q.col(t.a, "g"), QP_LT, q.lng(2)), q.leaf(k(q, t.a), QP_GT, q.lng(30))})); }},
      {"SELECT k FROM t1 WHERE s = 'ab'", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(q.col(t.a, "s"), QP_EQ, q.str("ab"))); }},
      {"SELECT k, s FROM t1 WHERE s > 'b'", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k"), q.column(t.a, "s")}); q.where(q.leaf(q.col(t.a, "s"), QP_GT, q.str("b"))); }},
      {"SELECT k FROM t1 WHERE s <= 'ab'", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(q.col(t.a, "s"), QP_LE, q.str("ab"))); }},
      {"SELECT k FROM t1 WHERE s = 'ab' AND k > 10", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(q.col(t.a, "s"), QP_EQ, q.str("ab")), q.leaf(k(q, t.a), QP_GT, q.lng(10))})); }},
      {"SELECT k FROM t1 WHERE v = 0", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(q.col(t.a, "v"), QP_EQ, q.lng(0))); }},
      {"SELECT k FROM t1 WHERE v > 45 AND g = 1", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(q.col(t.a, "v"), QP_GT, q.lng(45)), q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(1))})); }},
      {"SELECT k FROM t1 WHERE k <> 5 AND k < 8", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(k(q, t.a), QP_NE, q.lng(5)), q.leaf(k(q, t.a), QP_LT, q.lng(8))})); }},
      {"SELECT k FROM t1 WHERE g > 3 OR (g = 3 AND v > 20)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         q.where(q.leaf(q.list(QpCombined, {q.col(t.a, "g"), q.col(t.a, "v")}), QP_GT, q.list(QpValueList, {q.lng(3), q.lng(20)})));
       }},
      {"SELECT k FROM t1 WHERE g = 2 AND v = 24", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         q.where(q.leaf(q.list(QpCombined, {q.col(t.a, "g"), q.col(t.a, "v")}), QP_EQ, q.list(QpValueList, {q.lng(2), q.lng(24)})));
       }},
      {"SELECT k FROM t1 WHERE g = 1 OR g = 4", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.any({q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(1)), q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(4))})); }},
      {"SELECT k FROM t1 WHERE k < 5 OR s = 'c'", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.any({q.leaf(k(q, t.a), QP_LT, q.lng(5)), q.leaf(q.col(t.a, "s"), QP_EQ, q.str("c"))})); }},
      {"SELECT k FROM t1 WHERE k > 10 AND k > 20 AND k < 30 AND k <= 25", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         q.where(q.all({q.leaf(k(q, t.a), QP_GT, q.lng(10)), q.leaf(k(q, t.a), QP_GT, q.lng(20)), q.leaf(k(q, t.a), QP_LT, q.lng(30)),
                        q.leaf(k(q, t.a), QP_LE, q.lng(25))}));
       }},
      {"SELECT k FROM t1 WHERE 1 = 1 AND k = 7", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.all({q.leaf(q.lng(1), QP_EQ, q.lng(1)), q.leaf(k(q, t.a), QP_EQ, q.lng(7))})); }},
      {"SELECT k FROM t1 WHERE 1 = 2", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(q.lng(1), QP_EQ, q.lng(2))); }},
      {"SELECT t1.k, t2.id FROM t1, t2 WHERE t2.t1k = t1.k", true,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k"), q.column(t.b, "id")}); q.where(q.leaf(q.col(t.b, "t1k"), QP_EQ, k(q, t.a))); }},
      {"SELECT t1.k, t2.id FROM t1, t2 WHERE t2.t1k = t1.k AND t1.g = 2", true,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.b, "id")});
         q.where(q.all({q.leaf(q.col(t.b, "t1k"), QP_EQ, k(q, t.a)), q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(2))}));
       }},
      {"SELECT t1.k, t2.w FROM t1, t2 WHERE t1.k = t2.t1k AND t2.w > 20", true,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.b, "w")});
         q.where(q.all({q.leaf(k(q, t.a), QP_EQ, q.col(t.b, "t1k")), q.leaf(q.col(t.b, "w"), QP_GT, q.lng(20))}));
       }},
      {"SELECT t1.k, t2.id FROM t1, t2 WHERE t2.w = t1.v AND t1.k < 10", true,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.b, "id")});
         q.where(q.all({q.leaf(q.col(t.b, "w"), QP_EQ, q.col(t.a, "v")), q.leaf(k(q, t.a), QP_LT, q.lng(10))}));
       }},
      {"SELECT k FROM t1 WHERE k > 5 ORDER BY k DESC", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "k")}); q.where(q.leaf(k(q, t.a), QP_GT, q.lng(5))); q.order_by({{1, true}}); },
       true},
      {"SELECT g, k FROM t1 WHERE g >= 3 ORDER BY g, k", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "g"), q.column(t.a, "k")}); q.where(q.leaf(q.col(t.a, "g"), QP_GE, q.lng(3))); q.order_by({{1, false}, {2, false}}); },
       true},
      {"SELECT s, k FROM t1 ORDER BY s, k", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "s"), q.column(t.a, "k")}); q.order_by({{1, false}, {2, false}}); }, true},
      {"SELECT t1.k, t2.id FROM t1, t2 WHERE t2.t1k = t1.k ORDER BY t2.id", true,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.b, "id")});
         q.where(q.leaf(q.col(t.b, "t1k"), QP_EQ, k(q, t.a)));
         q.order_by({{2, false}});
       },
       true},
      {"SELECT g, COUNT(k), SUM(v), MIN(k), MAX(v) FROM t1 GROUP BY g", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "g"), q.column(t.a, "k", 7), q.column(t.a, "v", 3), q.column(t.a, "k", 1), q.column(t.a, "v", 2)});
         q.group_by({1});
       }},
      // an average of integers is an integer (truncated)
      {"SELECT s, COUNT(k), CAST(AVG(v) AS INTEGER) FROM t1 WHERE k > 10 GROUP BY s", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "s"), q.column(t.a, "k", 7), q.column(t.a, "v", 5)});
         q.where(q.leaf(k(q, t.a), QP_GT, q.lng(10)));
         q.group_by({1});
       }},
      {"SELECT COUNT(k), SUM(v), CAST(AVG(k) AS INTEGER) FROM t1 WHERE g = 3", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k", 7), q.column(t.a, "v", 3), q.column(t.a, "k", 5)});
         q.where(q.leaf(q.col(t.a, "g"), QP_EQ, q.lng(3)));
         q.group_by({});
       }},
      {"SELECT g, CAST(AVG(v) AS INTEGER) FROM t1 GROUP BY g", false,
       [&](B& q, Tables t) { q.select({q.column(t.a, "g"), q.column(t.a, "v", 5)}); q.group_by({1}); }},
      // GROUP BY with ORDER BY: the groups sorted (by an aggregate too)
      {"SELECT g, COUNT(k) FROM t1 WHERE k > 3 GROUP BY g ORDER BY 2 DESC, 1", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "g"), q.column(t.a, "k", 7)});
         q.where(q.leaf(k(q, t.a), QP_GT, q.lng(3)));
         q.group_by({1});
         q.order_by({{2, true}, {1, false}});
       },
       true},
      {"SELECT s, CAST(AVG(v) AS INTEGER), MAX(k) FROM t1 GROUP BY s ORDER BY 2, 1 DESC", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "s"), q.column(t.a, "v", 5), q.column(t.a, "k", 2)});
         q.group_by({1});
         q.order_by({{2, false}, {1, true}});
       },
       true},
      {"SELECT g, COUNT(k) FROM t1 GROUP BY g HAVING COUNT(k) > 8", false,
       [&](B& q, Tables t) {
         qp_column* count = q.column(t.a, "k", 7);
         q.select({q.column(t.a, "g"), count});
         q.group_by({1});
         q.having(q.leaf(q.op(QpColumn, count), QP_GT, q.lng(8)), {count});
       }},
      {"SELECT g, SUM(v) FROM t1 WHERE k < 50 GROUP BY g HAVING MAX(k) > 46 AND g <> 2", false,
       [&](B& q, Tables t) {
         qp_column* max = q.column(t.a, "k", 2);
         qp_column* g = q.column(t.a, "g");
         q.select({g, q.column(t.a, "v", 3)});
         q.where(q.leaf(k(q, t.a), QP_LT, q.lng(50)));
         q.group_by({1});
         q.having(q.all({q.leaf(q.op(QpColumn, max), QP_GT, q.lng(46)), q.leaf(q.op(QpColumn, g), QP_NE, q.lng(2))}), {max, g});
       }},
      {"SELECT COUNT(k) FROM t1 WHERE k > 100", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k", 7)});
         q.where(q.leaf(k(q, t.a), QP_GT, q.lng(100)));
         q.group_by({});
       }},
      {"SELECT t1.g, COUNT(t2.id), SUM(t2.w) FROM t1, t2 WHERE t2.t1k = t1.k GROUP BY t1.g", true,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "g"), q.column(t.b, "id", 7), q.column(t.b, "w", 3)});
         q.where(q.leaf(q.col(t.b, "t1k"), QP_EQ, k(q, t.a)));
         q.group_by({1});
       }},
      {"SELECT k FROM t1 WHERE k IN (SELECT t1k FROM t2 WHERE w > 25)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "w"), QP_GT, q.lng(25)), sub);
         q.where(q.leaf(k(q, t.a), QP_IN, q.op(QpSubquery, sub)));
       }},
      {"SELECT k FROM t1 WHERE k IN (SELECT t1k FROM t2 GROUP BY t1k HAVING COUNT(id) > 1)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         qp_column* count = q.column(b, "id", 7);
         q.select({q.column(b, "t1k")}, sub);
         q.group_by({1}, sub);
         q.having(q.leaf(q.op(QpColumn, count), QP_GT, q.lng(1)), {count}, sub);
         q.where(q.leaf(k(q, t.a), QP_IN, q.op(QpSubquery, sub)));
       }},
      {"SELECT k FROM t1 WHERE k IN (SELECT COUNT(id) FROM t2 GROUP BY t1k)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "id", 7), q.column(b, "t1k")}, sub);
         q.group_by({2}, sub);
         q.where(q.leaf(k(q, t.a), QP_IN, q.op(QpSubquery, sub)));
       }},
      {"SELECT k, v FROM t1 WHERE v < (SELECT MAX(w) FROM t2 WHERE t1k = 3 GROUP BY t1k)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.a, "v")});
         _qps_query* sub = q.sub(0x400);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "w", 2), q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "t1k"), QP_EQ, q.lng(3)), sub);
         q.group_by({2}, sub);
         q.where(q.leaf(q.col(t.a, "v"), QP_LT, q.op(QpSubquery, sub)));
       }},
      {"SELECT k FROM t1 WHERE EXISTS (SELECT t1k FROM t2 WHERE t2.t1k = t1.k GROUP BY t1k HAVING COUNT(id) > 1)",
       false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x1000);
         qs_table* b = q.table(t2_, "b", 1, sub);
         qp_column* count = q.column(b, "id", 7);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "t1k"), QP_EQ, k(q, t.a)), sub);
         q.group_by({1}, sub);
         q.having(q.leaf(q.op(QpColumn, count), QP_GT, q.lng(1)), {count}, sub);
         q.where(q.leaf(nullptr, QP_EXISTS, q.op(QpSubquery, sub)));
       }},
      {"SELECT k FROM t1 WHERE k < 20 AND k NOT IN (SELECT t1k FROM t2 WHERE w < 10)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "w"), QP_LT, q.lng(10)), sub);
         q.where(q.all({q.leaf(k(q, t.a), QP_LT, q.lng(20)), q.leaf(k(q, t.a), QP_NOT_IN, q.op(QpSubquery, sub))}));
       }},
      {"SELECT k FROM t1 WHERE EXISTS (SELECT id FROM t2 WHERE t2.t1k = t1.k AND t2.w > 20)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k")});
         _qps_query* sub = q.sub(0x1000);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "id")}, sub);
         q.where(q.all({q.leaf(q.col(b, "t1k"), QP_EQ, k(q, t.a)), q.leaf(q.col(b, "w"), QP_GT, q.lng(20))}), sub);
         q.where(q.leaf(nullptr, QP_EXISTS, q.op(QpSubquery, sub)));
       }},
      {"SELECT k, v FROM t1 WHERE v > (SELECT w FROM t2 WHERE id = 7)", false,
       [&](B& q, Tables t) {
         q.select({q.column(t.a, "k"), q.column(t.a, "v")});
         _qps_query* sub = q.sub(0x400);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "w")}, sub);
         q.where(q.leaf(q.col(b, "id"), QP_EQ, q.lng(7)), sub);
         q.where(q.leaf(q.col(t.a, "v"), QP_GT, q.op(QpSubquery, sub)));
       }},
      {"SELECT MAX(k) FROM t1", false, [&](B& q, Tables t) { q.select({q.column(t.a, "k", 2)}); }},
      {"SELECT MIN(g) FROM t1", false, [&](B& q, Tables t) { q.select({q.column(t.a, "g", 1)}); }},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ++run;
    Builder q(session_->id);
    if (dbms) q.query()->query_flags |= 0x04;
    Tables t{q.table(t1_, "a", 1), c.join ? q.table(t2_, "b", 2) : nullptr};
    c.build(q, t);
    std::vector<std::string> ours;
    ASSERT_EQ(q.run(&ours), 0) << dbs_errno;
    std::vector<std::string> theirs = query(c.sql);
    if (!c.ordered) {
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
    }
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(q.close(), 0);
  }
  EXPECT_GT(run, 30);
}

TEST_F(Sqlite, TreesAndSqlGiveTheSameRows) { run_cases(false); }

// A DBMS layer on SQLite: its cursors are the query layer's, each holding
// a prepared SQLite statement of the generated text; a fetched row's
// values go into the plan's bound columns as stored rows hold them.
struct SqliteLayer {
  static inline sqlite3* db = nullptr;
  static inline std::vector<std::string> texts;
  // A form this DBMS cannot take: a statement holding it is refused at
  // open, as a DBMS without it would.
  static inline std::string refused;

  static int open(int32_t kind, void** handle, void* record) {
    char buffer[8192];
    QdbOpenRequest r{};
    r.buffer = buffer;
    r.buffer_size = sizeof buffer;
    QdbCursor* c = nullptr;
    if (kind != 1 || qdb_open_select_cursor(static_cast<qp_db_plan*>(record), &c, &r) != 0) return -1;
    texts.emplace_back(buffer);
    if (!refused.empty() && texts.back().find(refused) != std::string::npos) {
      dbs_errno = 1001;
      return -1;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, buffer, -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << buffer << ": " << sqlite3_errmsg(db);
      dbs_errno = 1001;
      return -1;
    }
    c->dbms_cursor = st;
    c->copy = static_cast<qp_db_plan*>(record);  // the plan whose columns a fetch fills
    *handle = c;
    return 0;
  }
  static sqlite3_stmt* stmt(void* handle) { return static_cast<sqlite3_stmt*>(static_cast<QdbCursor*>(handle)->dbms_cursor); }
  // The WHERE binds' current values: a column's as the row holds it.
  static int exec(void* handle, int32_t, int32_t*) {
    auto* c = static_cast<QdbCursor*>(handle);
    sqlite3_stmt* st = stmt(handle);
    if (sqlite3_reset(st) != SQLITE_OK) return -1;
    const auto* e = c->where ? static_cast<const QdbBind*>(c->where->entries) : nullptr;
    for (int i = 0; e && i < c->where->count; ++i) {
      const auto* v = static_cast<const unsigned char*>(e[i].value);
      const int type = (e[i].bind_flags & QDB_BIND_COLUMN) ? e[i].column->type : e[i].word4;
      const bool raw = (e[i].bind_flags & QDB_BIND_COLUMN) != 0;
      int r;
      if (type == DBS_T_STRING) {
        std::string text = raw ? std::string(reinterpret_cast<const char*>(v), e[i].column->size)
                               : std::string(reinterpret_cast<const char*>(v));
        while (!text.empty() && text.back() == ' ') text.pop_back();
        r = sqlite3_bind_text(st, i + 1, text.c_str(), -1, SQLITE_TRANSIENT);
      } else {
        int32_t n;
        if (raw) {
          n = static_cast<int32_t>((uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3]);
        } else {
          std::memcpy(&n, v, 4);
        }
        r = sqlite3_bind_int(st, i + 1, n);
      }
      if (r != SQLITE_OK) return -1;
    }
    return 0;
  }
  static int brk(void* handle) { return exec(handle, 0, nullptr); }
  static int close(void* handle) {
    sqlite3_finalize(stmt(handle));
    return 0;
  }
  static int fetch(void* handle) {
    sqlite3_stmt* st = stmt(handle);
    if (sqlite3_step(st) != SQLITE_ROW) {
      dbs_errno = 110;
      return -1;
    }
    const qp_db_plan* plan = static_cast<QdbCursor*>(handle)->copy;
    for (int i = 0; i < plan->column_count; ++i) {
      qp_bound_col* b = plan->columns[i]->bind;
      if (b->type == DBS_T_STRING) {
        std::memset(b->value, ' ', static_cast<size_t>(b->size));
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        std::memcpy(b->value, text, std::min<size_t>(std::strlen(text), static_cast<size_t>(b->size)));
      } else {
        const auto v = static_cast<uint32_t>(sqlite3_column_int(st, i));
        for (int k = 0; k < 4; ++k) b->value[k] = static_cast<unsigned char>(v >> (24 - 8 * k));
      }
      b->state = 3;
    }
    return 0;
  }
};

// The SQLite layer in the server record's cursor slots while in scope.
class SqliteSlots {
 public:
  SqliteSlots(sqlite3* db, const dbs_dd* t1, const dbs_dd* t2) : saved_(static_server.slot) {
    static_server.slot.open_cursor = SqliteLayer::open;
    static_server.slot.exec_cursor = SqliteLayer::exec;
    static_server.slot.fetch_cursor = SqliteLayer::fetch;
    static_server.slot.break_cursor = SqliteLayer::brk;
    static_server.slot.close_cursor = SqliteLayer::close;
    SqliteLayer::db = db;
    SqliteLayer::texts.clear();
    SqliteLayer::refused.clear();
    // the tables under the DBMS names the layer gave them
    for (const dbs_dd* dd : {t1, t2}) expose(db, dd, dd->table_name);
    QdbDialect d;
    d.align = no_gap;
    qdb_set_dialect(d);
  }
  ~SqliteSlots() {
    static_server.slot = saved_;
    qdb_set_dialect(QdbDialect{});
  }
  // The SQLite table `source` under the DBMS names of a dictionary.
  static void expose(sqlite3* db, const dbs_dd* dd, const std::string& source) {
    std::string view = "CREATE VIEW " + std::string(dd->phys_name) + " AS SELECT ";
    for (int i = 0; i < dd->ntotal; ++i)
      view += std::string(i ? "," : "") + dd->columns[i].name + " AS " + dd->columns[i].dbms_name;
    EXPECT_EQ(sqlite3_exec(db, (view + " FROM " + source).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  SqliteSlots(const SqliteSlots&) = delete;
  SqliteSlots& operator=(const SqliteSlots&) = delete;

 private:
  static int no_gap(int, int32_t) { return 0; }
  DbsSlots saved_;
};

// t1 in companies 1 and 2 (keys 1-30 and 20-50, other values), its
// physical tables c1 and c2 in SQLite; t2 in the same companies (ids 1-40
// and 25-70, their t1k meeting keys of both companies of t1, most keys
// more than once), its physical tables d1 and d2.
void Sqlite::make_companies() {
  for (int c = 1; c <= 2; ++c) {
    const std::string n = std::to_string(c);
    std::vector<std::vector<Val>> rows1, rows2;
    exec("CREATE TABLE c" + n + " (k INTEGER, g INTEGER, v INTEGER, s TEXT)");
    for (int k = c == 1 ? 1 : 20; k <= (c == 1 ? 30 : 50); ++k) {
      const int g = (k + c) % 5, v = (k * 11 + c * 7) % 40;
      const char* text = kTexts[(k + c) % 6];
      rows1.push_back({k, g, v, text});
      exec("INSERT INTO c" + n + " VALUES (" + std::to_string(k) + "," + std::to_string(g) + "," +
           std::to_string(v) + ",'" + text + "')");
    }
    exec("CREATE TABLE d" + n + " (id INTEGER, t1k INTEGER, w INTEGER)");
    for (int id = c == 1 ? 1 : 25; id <= (c == 1 ? 40 : 70); ++id) {
      const int t1k = 10 + (id * 3 + c) % 30, w = (id * 7 + c * 5) % 20;
      rows2.push_back({id, t1k, w});
      exec("INSERT INTO d" + n + " VALUES (" + std::to_string(id) + "," + std::to_string(t1k) + "," +
           std::to_string(w) + ")");
    }
    const dbs_dd* a = table("t1", {{"k", 3, 4}, {"g", 3, 4}, {"v", 3, 4}, {"s", 6, 6}}, {{1, 0, {0}}, {2, 1, {1, 2}}},
                            rows1, c);
    const dbs_dd* b = table("t2", {{"id", 3, 4}, {"t1k", 3, 4}, {"w", 3, 4}}, {{1, 0, {0}}, {2, 1, {1}}}, rows2, c);
    ASSERT_TRUE(a && b);
    SqliteSlots::expose(db_, a, "c" + n);
    SqliteSlots::expose(db_, b, "d" + n);
  }
}

// The query's rows equal SQLite's for the SQL, in any order; the layer's
// statement texts are those of this run.
void Sqlite::expect_same_rows(const SubCase& c) {
  SqliteLayer::texts.clear();
  Builder q(session_->id);
  qs_table* a = q.table(t1_, "a", 1);
  c.build(q, a);
  std::vector<std::string> ours;
  ASSERT_EQ(q.run(&ours), 0) << dbs_errno;
  std::vector<std::string> theirs = query(c.sql);
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(q.close(), 0);
}

void Sqlite::expect_rows_twice(Builder& q, const char* sql, bool ordered, int statements) {
  std::vector<std::string> theirs = query(sql);
  ASSERT_FALSE(theirs.empty());
  if (!ordered) std::sort(theirs.begin(), theirs.end());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> ours;
    ASSERT_EQ(q.run(&ours), 0) << dbs_errno;
    if (!ordered) std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, theirs);
    if (round == 0 && statements >= 0) {
      EXPECT_EQ(static_cast<int>(SqliteLayer::texts.size()), statements);
    }
  }
}

// With one table a statement, a join reads the second table per row of
// the first, the first table's values bound into the second's statement.
TEST_F(Sqlite, DbmsExpressionsOfOneTableEach) {
  SqliteSlots layer(db_, t1_, t2_);
  static_server.tables_joined = 1;
  run_cases(true);
  static_server.tables_joined = 0;
  auto has = [](const std::string& text) {
    return std::any_of(SqliteLayer::texts.begin(), SqliteLayer::texts.end(),
                       [&](const std::string& t) { return t == text; });
  };
  EXPECT_TRUE(has("SELECT b.t_id FROM t2000 b WHERE b.t_t1k = :1"));
  // each statement gets its own tables' index hints and the others
  for (bool index_hints : {true, false}) {
    static_server.tables_joined = 1;
    Builder q(session_->id);
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    qs_table* b = q.table(t2_, "b", 2);
    q.select({q.column(a, "k"), q.column(b, "id")});
    q.where(q.leaf(q.col(b, "t1k"), QP_EQ, q.col(a, "k")));
    qp_attr* hints = qp_attr_new(q.query()->mem_id);
    qp_attr_set3(hints, 50);
    const uint8_t parts[] = {1};
    if (index_hints) {
      ASSERT_EQ(qp_attr_add_value(hints, a, parts, 1, 2, q.query()->mem_id), 0);
      ASSERT_EQ(qp_attr_add_value(hints, b, parts, 1, 1, q.query()->mem_id), 0);
    }
    q.query()->main_block->hints = hints;
    std::vector<std::string> rows;
    ASSERT_EQ(q.run(&rows), 0);
    static_server.tables_joined = 0;
    int plans = 0;
    for (qp_db_srch* s = q.query()->db_srchs; s; s = s->next, ++plans) {
      const qp_attr* h = s->plan->hints;
      ASSERT_NE(h, nullptr);
      EXPECT_NE(h, hints);
      EXPECT_EQ(h->present, index_hints ? 0x09u : 0x08u);
      EXPECT_EQ(h->array_size, 50);
      if (!index_hints) continue;
      auto* e = static_cast<qp_index_hint*>(qp_list_first(h->index_hints));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->table, s->plan->tables[0]);
      EXPECT_EQ(qp_list_next(h->index_hints), nullptr);
    }
    EXPECT_EQ(plans, 2);
    q.close();
  }
  EXPECT_TRUE(has("SELECT b.t_w FROM t2000 b WHERE :1 = b.t_t1k AND b.t_w > 20"));
}

// A condition the DBMS cannot evaluate (slot 21 says so) is tested by the
// query processor after each row.
int no_not_equal(int32_t oper, _qp_operand*, _qp_operand*) { return oper == QP_NE ? 1 : 0; }

TEST_F(Sqlite, ConditionsTheDbmsCannotEvaluateComeAfter) {
  SqliteSlots layer(db_, t1_, t2_);
  static_server.driver_properties |= DBS_PROP_SQL;
  static_server.slot.check_condition = reinterpret_cast<DbsAnySlot>(no_not_equal);
  Builder q(session_->id);
  EXPECT_EQ(q.query()->query_flags & 0x04, 0x04);  // an SQL driver's query
  qs_table* a = q.table(t1_, "a", 1);
  q.select({q.column(a, "k")});
  q.where(q.all({q.leaf(q.col(a, "k"), QP_NE, q.lng(5)), q.leaf(q.col(a, "k"), QP_LT, q.lng(8))}));
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  static_server.driver_properties &= ~DBS_PROP_SQL;
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3", "4", "6", "7"}));
  EXPECT_EQ(SqliteLayer::texts.back(), "SELECT a.t_k FROM t1000 a WHERE a.t_k < 8");
  q.close();
}

// A condition with a sub-query that the DBMS cannot evaluate is tested by
// the query processor after the rows, and its sub-query runs as a query of
// its own: DBMS expressions with their own statements, the outer row's
// values bound into them (executed again for each outer row), a sub-query
// that reads only its own tables once; such a sub-query's own conditions
// may hold another.
int refuse_some(int32_t oper, _qp_operand*, _qp_operand*) {
  return oper == QP_NE || oper == QP_NOT_IN || oper == QP_EXISTS;
}

TEST_F(Sqlite, SubQueriesTheQueryProcessorTestsRunTheirOwnStatements) {
  SqliteSlots layer(db_, t1_, t2_);
  static_server.driver_properties |= DBS_PROP_SQL;
  static_server.slot.check_condition = reinterpret_cast<DbsAnySlot>(refuse_some);
  const SubCase cases[] = {
      {"SELECT k, v FROM t1 WHERE k < 30 AND v <> (SELECT w FROM t2 WHERE id = 7)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k"), q.column(a, "v")});
         _qps_query* sub = q.sub(0x400);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "w")}, sub);
         q.where(q.leaf(q.col(b, "id"), QP_EQ, q.lng(7)), sub);
         q.where(q.all({q.leaf(q.col(a, "k"), QP_LT, q.lng(30)), q.leaf(q.col(a, "v"), QP_NE, q.op(QpSubquery, sub))}));
       },
       {"SELECT a.t_k,a.t_v FROM t1000 a WHERE a.t_k < 30", "SELECT b.t_w FROM t2000 b WHERE b.t_id = 7"}},
      {"SELECT k, v FROM t1 WHERE v <> (SELECT w FROM t2 WHERE t2.id = t1.k)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k"), q.column(a, "v")});
         _qps_query* sub = q.sub(0x400);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "w")}, sub);
         q.where(q.leaf(q.col(b, "id"), QP_EQ, q.col(a, "k")), sub);
         q.where(q.leaf(q.col(a, "v"), QP_NE, q.op(QpSubquery, sub)));
       },
       {"SELECT a.t_k,a.t_v FROM t1000 a", "SELECT b.t_w FROM t2000 b WHERE b.t_id = :1"}},
      {"SELECT k FROM t1 WHERE k < 40 AND k NOT IN (SELECT t1k FROM t2 WHERE w > 20)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "w"), QP_GT, q.lng(20)), sub);
         q.where(q.all({q.leaf(q.col(a, "k"), QP_LT, q.lng(40)), q.leaf(q.col(a, "k"), QP_NOT_IN, q.op(QpSubquery, sub))}));
       },
       {"SELECT a.t_k FROM t1000 a WHERE a.t_k < 40", "SELECT b.t_t1k FROM t2000 b WHERE b.t_w > 20"}},
      // EXISTS stops at the first row: executed again for the next outer row
      {"SELECT k FROM t1 WHERE EXISTS (SELECT id FROM t2 WHERE t2.t1k = t1.k AND t2.w > 10)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x1000);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "id")}, sub);
         q.where(q.all({q.leaf(q.col(b, "t1k"), QP_EQ, q.col(a, "k")), q.leaf(q.col(b, "w"), QP_GT, q.lng(10))}), sub);
         q.where(q.leaf(nullptr, QP_EXISTS, q.op(QpSubquery, sub)));
       },
       {"SELECT a.t_k FROM t1000 a", "SELECT b.t_id FROM t2000 b WHERE b.t_t1k = :1 AND b.t_w > 10"}},
      // the sub-query's own refused condition holds a sub-query of its own
      {"SELECT k, v FROM t1 WHERE k < 25 AND v <> (SELECT w FROM t2 WHERE t2.id = t1.k AND t2.w <> "
       "(SELECT w FROM t2 c WHERE c.id = 9))",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k"), q.column(a, "v")});
         _qps_query* sub = q.sub(0x400);
         qs_table* b = q.table(t2_, "b", 1, sub);
         _qps_query* inner = q.sub(0x400);
         inner->parent = sub;
         qs_table* c = q.table(t2_, "c", 1, inner);
         q.select({q.column(c, "w")}, inner);
         q.where(q.leaf(q.col(c, "id"), QP_EQ, q.lng(9)), inner);
         q.select({q.column(b, "w")}, sub);
         q.where(q.all({q.leaf(q.col(b, "id"), QP_EQ, q.col(a, "k")),
                        q.leaf(q.col(b, "w"), QP_NE, q.op(QpSubquery, inner))}),
                 sub);
         q.where(q.all({q.leaf(q.col(a, "k"), QP_LT, q.lng(25)), q.leaf(q.col(a, "v"), QP_NE, q.op(QpSubquery, sub))}));
       },
       {"SELECT a.t_k,a.t_v FROM t1000 a WHERE a.t_k < 25", "SELECT b.t_w FROM t2000 b WHERE b.t_id = :1",
        "SELECT c.t_w FROM t2000 c WHERE c.t_id = 9"}},
  };
  for (const SubCase& c : cases) {
    SCOPED_TRACE(c.sql);
    expect_same_rows(c);
    EXPECT_EQ(SqliteLayer::texts, c.statements);
  }
  static_server.driver_properties &= ~DBS_PROP_SQL;
}

// A sub-query written into a statement's text holds only conditions the
// DBMS takes: one whose own conditions (or those of a sub-query inside it,
// or its HAVING) the DBMS refuses is run by the query processor with
// statements of its own, the refused condition tested on their rows. Rows
// the query processor filters are grouped by the query processor too.
int refuse_not_equal(int32_t oper, _qp_operand*, _qp_operand*) { return oper == QP_NE; }

TEST_F(Sqlite, RefusedConditionsInSubQueriesAndUnderGrouping) {
  SqliteSlots layer(db_, t1_, t2_);
  static_server.driver_properties |= DBS_PROP_SQL;
  static_server.slot.check_condition = reinterpret_cast<DbsAnySlot>(refuse_not_equal);
  SqliteLayer::refused = "<>";
  const SubCase cases[] = {
      {"SELECT k FROM t1 WHERE k IN (SELECT t1k FROM t2 WHERE w <> 7)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "w"), QP_NE, q.lng(7)), sub);
         q.where(q.leaf(q.col(a, "k"), QP_IN, q.op(QpSubquery, sub)));
       }},
      // correlated, the refused condition naming the outer row
      {"SELECT k FROM t1 WHERE k < 30 AND EXISTS (SELECT id FROM t2 WHERE t2.t1k = t1.k AND t2.w <> t1.v)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x1000);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "id")}, sub);
         q.where(q.all({q.leaf(q.col(b, "t1k"), QP_EQ, q.col(a, "k")), q.leaf(q.col(b, "w"), QP_NE, q.col(a, "v"))}),
                 sub);
         q.where(q.all({q.leaf(q.col(a, "k"), QP_LT, q.lng(30)), q.leaf(nullptr, QP_EXISTS, q.op(QpSubquery, sub))}));
       }},
      // the refusal two sub-queries deep
      {"SELECT k FROM t1 WHERE k IN (SELECT t1k FROM t2 WHERE id IN (SELECT id FROM t2 c WHERE c.w <> 3 AND c.id < 60))",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         _qps_query* inner = q.sub(0x800);
         inner->parent = sub;
         qs_table* c = q.table(t2_, "c", 1, inner);
         q.select({q.column(c, "id")}, inner);
         q.where(q.all({q.leaf(q.col(c, "w"), QP_NE, q.lng(3)), q.leaf(q.col(c, "id"), QP_LT, q.lng(60))}), inner);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "id"), QP_IN, q.op(QpSubquery, inner)), sub);
         q.where(q.leaf(q.col(a, "k"), QP_IN, q.op(QpSubquery, sub)));
       }},
      // in one branch of an OR
      {"SELECT k FROM t1 WHERE k < 3 OR k IN (SELECT t1k FROM t2 WHERE w <> 7 AND id > 80)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.all({q.leaf(q.col(b, "w"), QP_NE, q.lng(7)), q.leaf(q.col(b, "id"), QP_GT, q.lng(80))}), sub);
         q.where(q.any({q.leaf(q.col(a, "k"), QP_LT, q.lng(3)), q.leaf(q.col(a, "k"), QP_IN, q.op(QpSubquery, sub))}));
       }},
      // a sub-query's HAVING
      {"SELECT k FROM t1 WHERE k IN (SELECT t1k FROM t2 GROUP BY t1k HAVING COUNT(id) <> 1)",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k")});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         qp_column* count = q.column(b, "id", 7);
         q.select({q.column(b, "t1k")}, sub);
         q.group_by({1}, sub);
         q.having(q.leaf(q.op(QpColumn, count), QP_NE, q.lng(1)), {count}, sub);
         q.where(q.leaf(q.col(a, "k"), QP_IN, q.op(QpSubquery, sub)));
       }},
      // the query's own HAVING: the query processor groups
      {"SELECT g, COUNT(k) FROM t1 GROUP BY g HAVING COUNT(k) <> 9",
       [&](Builder& q, qs_table* a) {
         qp_column* count = q.column(a, "k", 7);
         q.select({q.column(a, "g"), count});
         q.group_by({1});
         q.having(q.leaf(q.op(QpColumn, count), QP_NE, q.lng(9)), {count});
       }},
      // rows the query processor filters are grouped after the filter
      {"SELECT g, COUNT(k), SUM(v) FROM t1 WHERE k <> 5 AND k < 40 GROUP BY g",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "g"), q.column(a, "k", 7), q.column(a, "v", 3)});
         q.where(q.all({q.leaf(q.col(a, "k"), QP_NE, q.lng(5)), q.leaf(q.col(a, "k"), QP_LT, q.lng(40))}));
         q.group_by({1});
       }},
      {"SELECT COUNT(k), MAX(v) FROM t1 WHERE v <> 49",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "k", 7), q.column(a, "v", 2)});
         q.where(q.leaf(q.col(a, "v"), QP_NE, q.lng(49)));
       }},
      {"SELECT g, COUNT(k) FROM t1 WHERE k IN (SELECT t1k FROM t2 WHERE w <> 7) GROUP BY g",
       [&](Builder& q, qs_table* a) {
         q.select({q.column(a, "g"), q.column(a, "k", 7)});
         _qps_query* sub = q.sub(0x800);
         qs_table* b = q.table(t2_, "b", 1, sub);
         q.select({q.column(b, "t1k")}, sub);
         q.where(q.leaf(q.col(b, "w"), QP_NE, q.lng(7)), sub);
         q.where(q.leaf(q.col(a, "k"), QP_IN, q.op(QpSubquery, sub)));
         q.group_by({1});
       }},
  };
  for (const SubCase& c : cases) {
    SCOPED_TRACE(c.sql);
    expect_same_rows(c);
    for (const std::string& text : SqliteLayer::texts) EXPECT_EQ(text.find("<>"), std::string::npos) << text;
  }
  static_server.driver_properties &= ~DBS_PROP_SQL;
}

// Branches of an OR list that each carry a company-number condition are
// statements of their own, each reading its company's physical table: the
// rows of all branches (a row that two branches give comes once), sorted
// and grouped by the query processor, and the same again when executed
// once more (each branch's company switched back).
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
TEST_F(Sqlite, GroupsOfARestrictedUserCountOnlyHisRows) {
  SqliteSlots layer(db_, t1_, t2_);
  auto read_roles = [](const std::vector<dbsperm::Role>& roles) {
    std::string bytes = dbsperm::permission(roles);
    AlStream* in = sopenFixedByteArray(bytes.data(), static_cast<int32_t>(bytes.size()), "r");
    ASSERT_NE(in, nullptr);
    dbs_read_roles(in);
    sclose(in);
  };
  read_roles({{"r1", {{{"t1:*c", 2, "k > 40"}}}}});
  for (char user : {'U', 'S'}) {
    SCOPED_TRACE(user);
    dbs_set_user_type(user);
    SqliteLayer::texts.clear();
    Builder q(session_->id);
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    a->tflags |= 0x10000;  // its rows need the permission check
    q.select({q.column(a, "g"), q.column(a, "k", 7), q.column(a, "v", 3)});
    q.group_by({1});
    std::vector<std::string> ours;
    ASSERT_EQ(q.run(&ours), 0) << dbs_errno;
    std::vector<std::string> theirs = query(user == 'S' ? "SELECT g, COUNT(k), SUM(v) FROM t1 GROUP BY g"
                                                        : "SELECT g, COUNT(k), SUM(v) FROM t1 WHERE k > 40 GROUP BY g");
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
    ASSERT_EQ(SqliteLayer::texts.size(), 1u);
    EXPECT_EQ(SqliteLayer::texts[0].find("GROUP BY") != std::string::npos, user == 'S') << SqliteLayer::texts[0];
    EXPECT_EQ(q.close(), 0);
  }
  read_roles({});
  dbs_set_user_type(0);
}

// A query executed again in the middle of its rows: its statement is
// broken and executed again, and every row comes once more (no internal
// error on the way).
TEST_F(Sqlite, ExecutedAgainInTheMiddleOfItsRows) {
  SqliteSlots layer(db_, t1_, t2_);
  Builder q(session_->id);
  q.query()->query_flags |= 0x04;
  qs_table* a = q.table(t1_, "a", 1);
  q.select({q.column(a, "k")});
  q.where(q.leaf(q.col(a, "k"), QP_LT, q.lng(6)));
  ASSERT_EQ(qs_exec_query(q.qid(), 0), 0);
  unsigned char row[8];
  ASSERT_EQ(qs_fetch_row(q.qid(), row), 0);
  ASSERT_EQ(qs_fetch_row(q.qid(), row), 0);
  dbs_errno = 0;
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0) << dbs_errno;
  EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(SqliteLayer::texts, std::vector<std::string>{"SELECT a.t_k FROM t1000 a WHERE a.t_k < 6"});
  EXPECT_EQ(q.close(), 0);
}

// A table read for a reference action by REF (clrunref): its statement
// compares by equality, and its view first checks that the key it refers
// by is filled (the operator stays in the override for the masking).
TEST_F(Sqlite, ReferenceCheckTableChecksItsKeyFirst) {
  SqliteSlots layer(db_, t1_, t2_);
  static_server.driver_properties |= DBS_PROP_SQL;
  Builder q(session_->id);
  qs_table* a = q.table(t1_, "a", 1);
  q.select({q.column(a, "k")});
  _qp_expr_node* ref = q.leaf(q.lng(5), QP_REF_CLRUNREF, q.col(a, "k"));
  _qp_expr_node* other = q.leaf(q.col(a, "k"), QP_REF_CLRUNREF, q.lng(5));
  q.where(ref);
  a->ref = static_cast<qp_expr*>(ref->child);
  qp_list_new(&a->ref_exprs, q.query()->mem_id);
  qp_list_push(a->ref_exprs, other->child);
  qs_table_mark_ref_check(a);
  std::vector<std::string> rows;
  EXPECT_EQ(q.run(&rows), 0);
  static_server.driver_properties &= ~DBS_PROP_SQL;
  EXPECT_EQ(a->ref->oper, QP_EQ);
  EXPECT_EQ(static_cast<qp_expr*>(other->child)->oper, QP_EQ);
  EXPECT_EQ(a->ref_override, QP_REF_CLRUNREF);
  auto* view = static_cast<QsView*>(a->view);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->expr, nullptr);
  auto* first = static_cast<qp_expr*>(view->expr->child);
  ASSERT_EQ(first->oper, QP_CHKFILLED);
  ASSERT_EQ(first->operand1->kind, QpsFillChk);
  EXPECT_EQ(static_cast<qp_fill_chk*>(first->operand1->value.ptr)->table, a);
  EXPECT_EQ(static_cast<qp_fill_chk*>(first->operand1->value.ptr)->check, a->ref->operand2);
  q.close();
}

// The same cases read through DBMS expressions: each table group one
// generated statement run by SQLite.
TEST_F(Sqlite, DbmsExpressionsGiveTheSameRows) {
  SqliteSlots layer(db_, t1_, t2_);
  run_cases(true);
  // one statement per query: the join in one, ORDER BY by the DBMS
  auto has = [](const std::string& text) {
    return std::any_of(SqliteLayer::texts.begin(), SqliteLayer::texts.end(),
                       [&](const std::string& t) { return t == text; });
  };
  EXPECT_TRUE(has("SELECT a.t_k,b.t_id FROM t1000 a,t2000 b WHERE b.t_t1k = a.t_k")) << SqliteLayer::texts.size();
  EXPECT_TRUE(has("SELECT a.t_k FROM t1000 a WHERE a.t_k > 5 ORDER BY 1 DESC"));
  // GROUP BY, HAVING and aggregates by the DBMS
  EXPECT_TRUE(has("SELECT a.t_g,COUNT(*) FROM t1000 a GROUP BY a.t_g HAVING COUNT(*) > 8"));
  EXPECT_TRUE(has("SELECT MAX(a.t_k) FROM t1000 a"));
  // which lets GROUP BY and ORDER BY go together
  {
    Builder q(session_->id);
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", 1);
    q.select({q.column(a, "g"), q.column(a, "k", 7)});
    q.group_by({1});
    q.order_by({{2, true}, {1, false}});
    std::vector<std::string> ours;
    ASSERT_EQ(q.run(&ours), 0);
    EXPECT_EQ(ours, query("SELECT g, COUNT(k) FROM t1 GROUP BY g ORDER BY 2 DESC, 1"));
    EXPECT_EQ(SqliteLayer::texts.back(), "SELECT a.t_g,COUNT(*) FROM t1000 a GROUP BY a.t_g ORDER BY 2 DESC,1");
    q.close();
  }
  // sub-queries are part of the text, a correlated one naming the outer alias
  EXPECT_TRUE(has("SELECT a.t_k FROM t1000 a WHERE EXISTS (SELECT b.t_id FROM t2000 b WHERE b.t_t1k = a.t_k AND b.t_w > 20)"));
}

// The plan dump shows the table view's program with its DBMS search.
TEST_F(Sqlite, DbmsExpressionPlanDump) {
  SqliteSlots layer(db_, t1_, t2_);
  Builder q(session_->id);
  q.query()->query_flags |= 0x04;
  qs_table* a = q.table(t1_, "a", 1);
  q.select({q.column(a, "k"), q.column(a, "s")});
  q.where(q.all({q.leaf(q.col(a, "k"), QP_GT, q.lng(50)), q.leaf(q.col(a, "s"), QP_EQ, q.str("ab"))}));
  q.order_by({{1, true}});
  XQ_SQL_TRACE = 0x800;
  qstest::g_trace.clear();
  std::vector<std::string> rows;
  ASSERT_EQ(q.run(&rows), 0);
  XQ_SQL_TRACE = 0;
  EXPECT_EQ(rows, (std::vector<std::string>{"59|ab", "53|ab"}));
  const size_t at = qstest::g_trace.find("DbExpr:");
  ASSERT_NE(at, std::string::npos) << qstest::g_trace;
  std::string dump = std::regex_replace(qstest::g_trace.substr(at), std::regex("\\[-?[0-9]+\\]"), "[#]");
  dump = std::regex_replace(dump, std::regex("next_eval -?[0-9]+ next -?[0-9]+"), "next_eval # next #");
  dump = dump.substr(0, dump.rfind('\n', dump.find("GroupBy:")) + 1);
  EXPECT_EQ(dump,
            "DbExpr:\n"
            "               Tables:\n"
            "                  t1 (a) dep 1 flag 010\n"
            "               Expression:\n"
            "                  [#]  flag 011 cost 3 next_eval # next #\n"
            "                     Operand1: Index Col key 1 mode 1 equal 1 order 0\n"
            "                        t1(a).k\n"
            "                     Operator: >\n"
            "                     Operand2: '50'\n"
            "                  AND (011)\n"
            "                  [#]  flag 011 cost 4 next_eval # next #\n"
            "                     Operand1: Index Col key 3 mode 2 equal 1 order 0\n"
            "                        t1(a).s\n"
            "                     Operator: =\n"
            "                     Operand2: 'ab'\n"
            "               OutCols:\n"
            "                  t1(a).k\n"
            "                  t1(a).s\n"
            "               OrderBy:\n"
            "                  0(D) \n");
  EXPECT_EQ(SqliteLayer::texts.back(), "SELECT a.t_k,a.t_s FROM t1000 a WHERE a.t_k > 50 AND a.t_s = 'ab' ORDER BY 1 DESC");
  q.close();
}


}  // namespace

}  // namespace qs_sqlite_test
